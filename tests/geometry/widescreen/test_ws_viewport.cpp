// Split-screen local viewports: the split decision from the GPU's idle
// counters and the state gate, the layout of the local half, the width
// substitution of the projection renderer and the width-site cap.
#include <vector>

#include "gpu/device/gpu_fixture.h"
#include "ws_fixture.h"

namespace {

using namespace ws_test;

class WsViewport : public WsTest {
protected:
    // Drawing areas over the left and the right half of a display `w`
    // pixels wide, then a vertical blank: both idle counters 0.
    void split_frame(uint32_t w = 320) {
        const uint32_t half = w / 2;
        gpu_test::gp0({0xE3000000u, 0xE4000000u | (half - 1) | 239u << 10});
        gpu_test::gp0({0xE3000000u | half, 0xE4000000u | (w - 1) | 239u << 10});
        gpu_vblank_tick();
    }
};

TEST_F(WsViewport, LayoutAtSixteenNine) {
    wide(WS_MODE_NATIVE_WIDE);
    gpu_ws_set_netplay_local_viewport(1, 1);
    // Both counters at 255 after a reset: no split, no layout.
    EXPECT_EQ(gpu_last_frame_vertical_split_screen(), 0);
    EXPECT_EQ(ws_local_viewport_layout(nullptr, nullptr, nullptr, nullptr), 0);
    split_frame();
    int32_t active = 0, left = 0, right = 0;
    gpu_vertical_split_debug(&active, &left, &right);
    EXPECT_EQ(active, 1);
    EXPECT_EQ(left, 0);
    EXPECT_EQ(right, 0);
    int32_t base = 0, width = 0, present = 0, offset = 0;
    ASSERT_EQ(ws_local_viewport_layout(&base, &width, &present, &offset), 1);
    EXPECT_EQ(base, 160);  // the right half
    EXPECT_EQ(width, 160);
    EXPECT_EQ(present, 426);
    EXPECT_EQ(offset, 133);
    EXPECT_EQ(gpu_ws_netplay_local_viewport_base_x(), 160);
    EXPECT_EQ(gpu_ws_netplay_local_viewport_width(), 426);
    EXPECT_EQ(ws_nw_configured_offset(), 133);
    // A gate whose word does not match: no layout; an empty value list is no gate.
    const uint32_t values[] = {5};
    gpu_ws_set_local_viewport_state_gate(0x80030000u, values, 1);
    psx_write_word(0x80030000u, 4);
    EXPECT_EQ(ws_local_viewport_layout(nullptr, nullptr, nullptr, nullptr), 0);
    gpu_ws_set_local_viewport_state_gate(0x80030000u, values, 0);
    EXPECT_EQ(ws_local_viewport_layout(nullptr, nullptr, nullptr, nullptr), 1);
    // At 4:3 there is never a layout.
    wide(WS_MODE_NATIVE_WIDE, 4, 3);
    EXPECT_EQ(ws_local_viewport_layout(nullptr, nullptr, nullptr, nullptr), 0);
}

TEST_F(WsViewport, LayoutOfEveryDisplayWidth) {
    // The local half widened to 16:9 and centred: present = half + 2 * offset.
    struct Case {
        uint32_t gp1_mode;
        int32_t width, present, offset;
    } cases[] = {
        {0x08000000u, 256, 340, 106},
        {0x08000001u, 320, 426, 133},
        {0x08000041u, 364, 484, 151},  // the 368 mode over the standard range shows 364
        {0x08000002u, 512, 682, 213},
        {0x08000003u, 640, 852, 266},
    };
    wide(WS_MODE_NATIVE_WIDE);
    for (int port : {0, 1}) {
        gpu_ws_set_netplay_local_viewport(1, port);
        for (const Case& c : cases) {
            gpu_write_gp1(c.gp1_mode);
            split_frame(uint32_t(c.width));
            int32_t base = -1, width = 0, present = 0, offset = 0;
            ASSERT_EQ(ws_local_viewport_layout(&base, &width, &present, &offset), 1) << c.width;
            EXPECT_EQ(base, port ? c.width / 2 : 0) << c.width;
            EXPECT_EQ(width, c.width / 2) << c.width;
            EXPECT_EQ(present, c.present) << c.width;
            EXPECT_EQ(offset, c.offset) << c.width;
        }
    }
    // A 24-bit or a disabled display has no layout.
    gpu_write_gp1(0x08000011u);
    EXPECT_EQ(ws_local_viewport_layout(nullptr, nullptr, nullptr, nullptr), 0);
    gpu_write_gp1(0x08000001u);
    gpu_write_gp1(0x03000001u);
    EXPECT_EQ(ws_local_viewport_layout(nullptr, nullptr, nullptr, nullptr), 0);
}

TEST_F(WsViewport, WidthSubstitutionInSquash) {
    wide(WS_MODE_SQUASH);
    gpu_ws_set_netplay_local_viewport(1, 0);
    split_frame();
    EXPECT_EQ(psx_ws_local_viewport_width(160), 214u);
    EXPECT_EQ(psx_ws_local_viewport_width(100), 100u);  // not half the display
    gpu_write_gp1(0x08000000);  // 256 wide
    EXPECT_EQ(psx_ws_local_viewport_width(160), 160u);
    // Width sites: the first 16 of more.
    std::vector<uint32_t> sites;
    for (uint32_t i = 0; i < 20; ++i) sites.push_back(0x80040000u + 4 * i);
    gpu_ws_set_local_viewport_width_sites(sites.data(), 20);
    EXPECT_EQ(psx_ws_is_local_viewport_width_site(sites[15] | 0xA0000000u), 1);
    EXPECT_EQ(psx_ws_is_local_viewport_width_site(sites[16]), 0);
}

}  // namespace
