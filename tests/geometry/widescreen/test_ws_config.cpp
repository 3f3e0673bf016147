// Widescreen configuration: the squash factor from the aspect, the side
// margin and its guards and override, the native-wide side offset and
// present width, the view anchor, the 320-unit conversion.
#include <algorithm>
#include <vector>

#include "gpu/renderer_front.h"
#include "gpu/soft/sw_renderer.h"
#include "ws_fixture.h"

namespace {

using namespace ws_test;

TEST_F(WsTest, FactorFromTheAspect) {
    struct Case {
        int32_t num, den, want_num, want_den;
    } cases[] = {{16, 9, 4, 3}, {21, 9, 7, 4}, {4, 3, 1, 1}, {1, 1, 3, 4}, {0, 0, 1, 1}};
    for (const Case& c : cases) {
        gpu_ws_configure(c.num, c.den, 0, 0, WS_MODE_SQUASH);
        int32_t n = 0, d = 0;
        gpu_ws_get_widen(&n, &d);
        EXPECT_EQ(n, c.want_num) << c.num << ":" << c.den;
        EXPECT_EQ(d, c.want_den) << c.num << ":" << c.den;
    }
    // (0, 0) is stored as 4:3.
    int32_t an = 0, ad = 0;
    gpu_ws_get_aspect(&an, &ad);
    EXPECT_EQ(an, 4);
    EXPECT_EQ(ad, 3);
    // Outside squash the factor is 1:1 whatever the aspect.
    wide(WS_MODE_NATIVE_WIDE);
    int32_t n = 0, d = 0;
    gpu_ws_get_widen(&n, &d);
    EXPECT_EQ(n, 1);
    EXPECT_EQ(d, 1);
}

TEST_F(WsTest, MarginGuardsAndOverride) {
    // Off: no margin.
    EXPECT_EQ(psx_ws_x_margin(), 0);
    // Squash at 16:9 on a 320-pixel display, in gameplay: 53, plus the guard.
    wide(WS_MODE_SQUASH);
    gameplay();
    EXPECT_EQ(psx_ws_x_margin(), 53);
    gpu_ws_set_cull_guard_pixels(7);
    EXPECT_EQ(psx_ws_x_margin(), 60);
    gpu_ws_set_activation_guard_pixels(5);
    EXPECT_EQ(psx_ws_activation_margin(), 65);
    // Guards are clamped to 0..256.
    gpu_ws_set_cull_guard_pixels(300);
    EXPECT_EQ(gpu_ws_cull_guard_pixels(), 256);
    gpu_ws_set_cull_guard_pixels(-5);
    EXPECT_EQ(gpu_ws_cull_guard_pixels(), 0);
    // Native wide: the side offset, 53.
    wide(WS_MODE_NATIVE_WIDE);
    EXPECT_EQ(ws_nw_configured_offset(), 53);
    EXPECT_EQ(psx_ws_x_margin(), 53);
    // An override of 0 wins even in native wide; -1 brings the computed one back.
    gpu_ws_set_margin_override(0);
    EXPECT_EQ(psx_ws_x_margin(), 0);
    gpu_ws_set_margin_override(-1);
    EXPECT_EQ(psx_ws_x_margin(), 53);
    // Native wide at 4:3: no offset, and the 1:1 factor gives no margin.
    wide(WS_MODE_NATIVE_WIDE, 4, 3);
    EXPECT_EQ(ws_nw_configured_offset(), 0);
    EXPECT_EQ(psx_ws_x_margin(), 0);
    // Local view only (outside its scope) has no margin.
    wide(WS_MODE_NATIVE_WIDE);
    gpu_ws_set_local_view_only(1);
    EXPECT_EQ(psx_ws_x_margin(), 0);
    gpu_ws_set_local_view_scope(1);
    EXPECT_EQ(psx_ws_x_margin(), 53);
}

// A drawing command keeps the display width and the side offset from one
// look at the display: asked in either order inside the command, they are
// what the same asks give outside one.
TEST_F(WsTest, CommandKeepsTheWidthAndOffsetAskedOutsideIt) {
    struct Case {
        int32_t mode, num, den;
        uint32_t gp1;  // display mode (horizontal resolution)
    } cases[] = {{WS_MODE_NATIVE_WIDE, 16, 9, 0x08000001}, {WS_MODE_NATIVE_WIDE, 16, 9, 0x08000000},
                 {WS_MODE_NATIVE_WIDE, 21, 9, 0x08000003}, {WS_MODE_NATIVE_WIDE, 4, 3, 0x08000001},
                 {WS_MODE_SQUASH, 16, 9, 0x08000002},      {WS_MODE_OFF, 16, 9, 0x08000001}};
    for (const Case& c : cases) {
        gpu_write_gp1(c.gp1);
        wide(c.mode, c.num, c.den);
        const int32_t width = gpu_ws_display_width(), offset = ws_nw_configured_offset(), extra = ws_nw_extra();
        for (int offset_first = 0; offset_first < 2; ++offset_first) {
            gpu_ws_command_memo(1);
            int32_t w = 0, o = 0;
            if (offset_first) o = ws_nw_configured_offset();
            w = gpu_ws_display_width();
            if (!offset_first) o = ws_nw_configured_offset();
            EXPECT_EQ(w, width) << c.mode << " " << c.num << ":" << c.den << " " << offset_first;
            EXPECT_EQ(o, offset) << c.mode << " " << c.num << ":" << c.den << " " << offset_first;
            EXPECT_EQ(ws_nw_extra(), extra);
            gpu_ws_command_memo(0);
        }
    }
    gpu_write_gp1(0x08000001);
}

TEST_F(WsTest, SquashMarginFollowsTheTimingWidth) {
    wide(WS_MODE_SQUASH);
    gameplay();
    gpu_write_gp1(0x08000000);  // 256 wide: half 128, (128 + 1) / 3 = 43
    EXPECT_EQ(psx_ws_x_margin(), 43);
    // A display range narrower than 64 pixels counts as 320 (half 160).
    gpu_write_gp1(0x06000000u | 0x200u | (0x300u << 12));  // 256 cycles / 10 + 2 = 27 -> 24 pixels
    EXPECT_EQ(psx_ws_x_margin(), 53);
}

TEST_F(WsTest, PresentWidthAndViewWindow) {
    wide(WS_MODE_NATIVE_WIDE);
    gameplay();
    EXPECT_EQ(ws_native_wide_active(), 1);
    EXPECT_EQ(ws_nw_extra(), 106);
    EXPECT_EQ(ws_nw_present_width(), 426);
    EXPECT_EQ(ws_view_enabled(), 0);  // no anchor
    // A manual anchor: shift clamped to the offset, margin doubled.
    gpu_ws_set_manual_view_anchor(1, 80);
    int32_t view[5] = {};
    gpu_ws_get_view_window(view, nullptr);
    EXPECT_EQ(view[0], 106);
    EXPECT_EQ(view[1], 0);
    EXPECT_EQ(view[2], 53);
    EXPECT_EQ(ws_view_enabled(), 1);
    EXPECT_EQ(psx_ws_x_margin(), 106);
    gpu_ws_set_manual_view_anchor(0, 0);
    EXPECT_EQ(psx_ws_x_margin(), 53);
    // Out of gameplay the frame is native 4:3: nothing wide.
    next_frame(46);
    EXPECT_EQ(gpu_ws_present_native_43(), 1);
    EXPECT_EQ(ws_nw_extra(), 0);
    EXPECT_EQ(ws_nw_present_width(), 320);
}

// A drawing area off the display that starts at a display origin set
// recently (the back buffer of a double-buffered game) gets a wide target
// of its own; an area at any other x gets none.
TEST_F(WsTest, DrawingAreaAtARecentDisplayOriginGetsAWideTarget) {
    gr_wide_configure(0, 0);  // no wide buffers left by earlier tests
    wide(WS_MODE_NATIVE_WIDE);
    gameplay();
    gpu_write_gp1(0x05000000u | 320u);  // the display shows x 320, then x 0
    gpu_write_gp1(0x05000000u);
    uint32_t origins[4] = {};
    const int32_t n = gpu_display_x_origins(origins);
    ASSERT_GE(n, 2);  // earlier displays of the process may be among them
    EXPECT_NE(std::find(origins, origins + n, 320u), origins + n);
    EXPECT_NE(std::find(origins, origins + n, 0u), origins + n);
    std::vector<uint32_t> out(2048u * 1024u);
    auto has_target = [&out](int32_t id) {
        return sw_wide_dump_full(out.data(), int32_t(out.size()), nullptr, nullptr, id) > 0;
    };
    EXPECT_FALSE(has_target(320));
    gpu_write_gp0(0xE3000000u | 320u);  // drawing area 320..639 x 0..239
    gpu_write_gp0(0xE4000000u | 639u | 239u << 10);
    EXPECT_TRUE(has_target(320));
    EXPECT_EQ(sw_wide_width(), 426);
    gpu_write_gp0(0xE3000000u | 512u);  // 512..639: no display origin there
    EXPECT_FALSE(has_target(512));
    // Four new distinct origins fill the list, oldest first; a fifth drops the oldest.
    for (uint32_t x : {64u, 128u, 192u, 256u, 448u}) gpu_write_gp1(0x05000000u | x);
    ASSERT_EQ(gpu_display_x_origins(origins), 4);
    EXPECT_EQ(origins[0], 128u);
    EXPECT_EQ(origins[3], 448u);
    gr_wide_configure(0, 0);
}

TEST_F(WsTest, MarginIn320Units) {
    wide(WS_MODE_SQUASH);
    gameplay();
    EXPECT_EQ(psx_ws_x_margin_320(), 53);  // a 320 display converts to itself
    gpu_write_gp1(0x08000003);             // 640 wide: half 320, margin 107
    EXPECT_EQ(psx_ws_x_margin(), 107);
    EXPECT_EQ(psx_ws_x_margin_320(), (107 * 160 + 160) / 320);
}

}  // namespace
