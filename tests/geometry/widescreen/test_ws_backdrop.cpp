// Backdrop placement and preload: x placement in native wide and squash,
// the preload modes, and the ring with its JSON text.
#include <string>
#include <vector>

#include "ws_fixture.h"

namespace {

using namespace ws_test;

TEST_F(WsTest, BackdropXPlacement) {
    // Off, or at native 4:3: unchanged (sign-extended).
    EXPECT_EQ(psx_ws_backdrop_x(300), 300u);
    EXPECT_EQ(psx_ws_backdrop_x(0xFFF0), uint32_t(-16));
    wide(WS_MODE_NATIVE_WIDE);
    EXPECT_EQ(psx_ws_backdrop_x(300), 300u);  // no gameplay yet: native 4:3
    gameplay();
    EXPECT_EQ(psx_ws_backdrop_x(300), 346u);
    EXPECT_EQ(psx_ws_backdrop_x(160), 160u);
    EXPECT_EQ(psx_ws_backdrop_x(20), uint32_t(160 + (426 * -140 - 160) / 320));
    // Squash moves it toward the centre by 3/4.
    wide(WS_MODE_SQUASH);
    EXPECT_EQ(psx_ws_backdrop_x(280), 250u);
    // Seventeen sites keep the first sixteen.
    std::vector<uint32_t> sites;
    for (uint32_t i = 0; i < 17; ++i) sites.push_back(0x80040000u + 4 * i);
    psx_ws_set_backdrop_sites(sites.data(), 17);
    EXPECT_EQ(psx_ws_is_backdrop_site(sites[15] & 0x1FFFFFFFu), 1);
    EXPECT_EQ(psx_ws_is_backdrop_site(sites[16]), 0);
}

TEST_F(WsTest, BackdropPreloadModesAndRing) {
    // Off: the value, no ring record.
    EXPECT_EQ(psx_ws_backdrop_value(100, 1, 8), 100u);
    EXPECT_EQ(psx_ws_backdrop_ring_seq(), 0u);
    gpu_ws_set_auto_hooks(0, 1);
    wide(WS_MODE_NATIVE_WIDE);
    gameplay();
    EXPECT_EQ(psx_ws_backdrop_preload(), 1);
    gpu_ws_set_adaptive_backdrop_preload(1);
    EXPECT_EQ(g_ws_bd_margin, -2);
    // Adaptive: ceil(|step| * m / W) = ceil(100 * 53 / 320) = 17.
    EXPECT_EQ(psx_ws_backdrop_value(1000, 1, -100), 1017u);
    EXPECT_EQ(psx_ws_backdrop_value(1000, 0, 100), 983u);
    EXPECT_EQ(psx_ws_backdrop_value(32760, 1, 120), 32767u);
    EXPECT_EQ(psx_ws_backdrop_value(5, 0, 120), 0u);
    // Step 0 pushes nothing but still writes a record.
    EXPECT_EQ(psx_ws_backdrop_value(700, 1, 0), 700u);
    EXPECT_EQ(psx_ws_backdrop_ring_seq(), 5u);
    // Other negative values push to the limit; positive ones by a fixed amount.
    g_ws_bd_margin = -3;
    EXPECT_EQ(psx_ws_backdrop_value(700, 1, 8), 0x7FFFu);
    EXPECT_EQ(psx_ws_backdrop_value(700, 0, 8), 0u);
    g_ws_bd_margin = 40;
    EXPECT_EQ(psx_ws_backdrop_value(700, 0, 8), 660u);
    // The interpreter writes its own record: the flag skips this one.
    const uint32_t before = psx_ws_backdrop_ring_seq();
    g_ws_bd_from_interp = 1;
    psx_ws_backdrop_value(700, 1, 8);
    EXPECT_EQ(psx_ws_backdrop_ring_seq(), before);
    EXPECT_EQ(g_ws_bd_from_interp, 0u);
}

TEST_F(WsTest, RingJsonAfterSixHundredNotes) {
    for (uint32_t i = 0; i < 600; ++i) psx_ws_backdrop_ring_note(0x80040000u, 1, 4, i, i + 1, 0, 0, 0, 0, i);
    std::string text(300000, '\0');
    const int32_t n = psx_ws_backdrop_ring_json(text.data(), text.size());
    ASSERT_GT(n, 0);
    ASSERT_LT(size_t(n), text.size());
    text.resize(size_t(n));
    EXPECT_EQ(text.rfind("\"seq\":600,\"n\":512,\"ents\":[{", 0), 0u) << text.substr(0, 80);
    // The first entry is record 88.
    EXPECT_NE(text.find("\"o\":88,\"fin\":89,"), std::string::npos);
    EXPECT_LT(text.find("\"o\":88,"), text.find("\"o\":89,"));
    EXPECT_EQ(text.find("\"o\":87,"), std::string::npos);
    EXPECT_EQ(text.back(), ']');
    // A short buffer: the text stops early but still closes.
    char small[400];
    const int32_t m = psx_ws_backdrop_ring_json(small, sizeof small);
    ASSERT_GT(m, 0);
    ASSERT_LT(size_t(m), sizeof small);
    EXPECT_EQ(small[m - 1], ']');
}

}  // namespace
