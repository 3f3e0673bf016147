// Displayed pixels as 8-bit RGB: the plain expansion, the screen colour
// tables, and 24-bit display reads, rows and frames.
#include <cstdlib>
#include <vector>

#include "gpu_fixture.h"

namespace {

using namespace gpu_test;

void rgb_at(int x, int y, uint8_t out[3]) {
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    gpu_display_pixel_rgb(&info, x, y, &out[0], &out[1], &out[2]);
}

TEST_F(GpuTest, ScreenKindsAndColourTables) {
    int32_t kind = 9;
    EXPECT_FALSE(screen_kind_from_name("CRT", &kind));
    EXPECT_FALSE(screen_kind_from_name(nullptr, &kind));
    EXPECT_EQ(kind, 9);
    EXPECT_TRUE(screen_kind_from_name("trinitron", &kind));
    EXPECT_EQ(kind, SCREEN_TRINITRON);

    // Raw: 5 bits to 8 by (c << 3) | (c >> 2).
    gpu_set_screen_kind(7);
    gp0({0xA0000000, vtx(0, 0), vtx(2, 1), 0x04217FFF});
    uint8_t c[3];
    rgb_at(0, 0, c);
    EXPECT_EQ(c[0], 255);
    EXPECT_EQ(c[2], 255);
    rgb_at(1, 0, c);
    EXPECT_EQ(c[0], 8);
    EXPECT_EQ(c[1], 8);
    EXPECT_EQ(c[2], 8);

    const ColorLutParams raw{SCREEN_RAW, -1.0, 0}, crt{SCREEN_CRT, -1.0, 0};
    uint8_t* pass = color_lut_create(&raw);
    uint8_t* tube = color_lut_create(&crt);
    ASSERT_TRUE(pass && tube);
    EXPECT_TRUE(color_lut_is_passthrough(pass));
    EXPECT_FALSE(color_lut_is_passthrough(tube));
    uint8_t r, g, b;
    color_lut_map555(pass, 0x0421, &r, &g, &b);
    EXPECT_EQ(r, 8);
    // The tube's black is its black level, 0.004 encoded: 13.
    color_lut_map555(tube, 0x8000, &r, &g, &b);
    EXPECT_EQ(r, 13);
    EXPECT_EQ(b, 13);
    color_lut_map555(tube, 0x7FFF, &r, &g, &b);
    EXPECT_LT(r, 255);
    EXPECT_GT(r, 200);
    color_lut_destroy(pass);
    color_lut_destroy(tube);

    // The kind set is the kind drawn at the next rebuild (the switch
    // PSX_SCREEN reaches the GPU through this setter); raw again after.
    gpu_set_screen_kind(SCREEN_TRINITRON);
    gp0({0xA0000000, vtx(0, 0), vtx(2, 1), 0x00000000});
    rgb_at(0, 0, c);
    EXPECT_GT(c[0], 0);  // Trinitron black level
    gpu_set_screen_kind(SCREEN_RAW);
    gp0({0xA0000000, vtx(0, 0), vtx(2, 1), 0x00000000});
    rgb_at(0, 0, c);
    EXPECT_EQ(c[0], 0);
}

TEST_F(GpuTest, TwentyFourBitRows) {
    // 24-bit, 320 wide: bytes of VRAM row 0 are red, green, blue in turn.
    gpu_write_gp1(0x08000011);
    gpu_write_gp1(0x06C60260);
    gpu_write_gp1(0x07040010);
    gp0({0xA0000000, vtx(0, 0), vtx(480, 1)});
    for (int i = 0; i < 240; ++i) gpu_write_gp0(0x00332211u + static_cast<uint32_t>(i) * 0x01010101u);
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    ASSERT_EQ(info.depth24, 1);
    uint8_t c[3];
    gpu_display_pixel_rgb(&info, 0, 0, &c[0], &c[1], &c[2]);
    EXPECT_EQ(c[0], 0x11);
    EXPECT_EQ(c[1], 0x22);
    EXPECT_EQ(c[2], 0x33);
    EXPECT_EQ(gpu_display_pixel_argb(&info, 1, 0), 0xFF001223u);  // bytes 3-5

    std::vector<uint32_t> row(320);
    gpu_depth24_present_row(&info, 0, row.data(), 320);
    EXPECT_EQ(row[0], 0xFF112233u);
    EXPECT_EQ(gpu_depth24_rgb_limit(0, 320), 320);
    EXPECT_EQ(gpu_depth24_rgb_limit(0, 0), 0);

    // Display x 1023 leaves no room for a pixel: black.
    gpu_write_gp1(0x05000000 | 1023);
    gpu_get_display_info(&info);
    gpu_display_pixel_rgb(&info, 0, 0, &c[0], &c[1], &c[2]);
    EXPECT_EQ(c[0] | c[1] | c[2], 0);
    gpu_depth24_present_row(&info, 0, row.data(), 320);
    for (uint32_t p : row) EXPECT_EQ(p, 0xFF000000u);

    // A changed vertical range holds presentation for three frames.
    gpu_write_gp1(0x05000000);
    gpu_write_gp1(0x07000000 | 20u | 250u << 10);
    int held = 0;
    for (int i = 0; i < 5; ++i) {
        gpu_vblank_tick();
        held += gpu_depth24_present_hold_tick();
    }
    EXPECT_EQ(held, 3);

    // A whole frame cropped to the picture: the part right of the last
    // upload's edge (240 VRAM columns = 160 pixels) stays black.
    gp0({0xA0000000, vtx(0, 0), vtx(240, 1)});
    for (int i = 0; i < 120; ++i) gpu_write_gp0(0x00332211u + static_cast<uint32_t>(i) * 0x01010101u);
    gpu_set_depth24_crop_to_picture(1);
    gpu_get_display_info(&info);
    EXPECT_EQ(info.screen_height, 230);
    std::vector<uint32_t> frame(320 * 480);
    EXPECT_EQ(gpu_depth24_stage_scanout(&info, frame.data(), 320, 0), 230);
    EXPECT_EQ(frame[0], 0xFF112233u);
    EXPECT_NE(frame[159], 0xFF000000u);
    EXPECT_EQ(frame[160], 0xFF000000u);
}

}  // namespace
