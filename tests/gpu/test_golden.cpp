// A fixed scene of every kind of primitive drawn into VRAM through the
// renderer front, scanned out and compared with a checked-in picture. On a
// difference the actual picture is written next to the build for a person
// to look at.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gpu/renderer_front.h"
#include "gpu/golden_compare.h"
#include "gpu/scene_textures.h"

namespace {

constexpr int kW = 320, kH = 240;

using gpu_scene::upload_textures;

uint16_t rgb(int r, int g, int b) { return gpu_scene::rgb15(r, g, b); }

void draw_scene() {
    gr_set_draw_area(0, 0, kW - 1, kH - 1);
    gr_set_semi_transparency(0, 0);
    gr_set_mask_bits(0, 0);
    gr_set_texture_window(0);
    gr_set_color_modulation(128, 128, 128, 0);
    gr_fill_rect(0, 0, kW, kH, rgb(2, 3, 8));

    gr_draw_flat_triangle(10, 10, 110, 20, 40, 100, rgb(31, 20, 0));
    gr_draw_gouraud_triangle(120, 10, rgb(31, 0, 0), 210, 30, rgb(0, 31, 0), 140, 110, rgb(0, 0, 31));
    // 4-bit checker, palette at (640, 480), page 10 4-bit.
    gr_draw_textured_triangle(220, 10, 0, 0, 310, 10, 31, 0, 220, 100, 0, 31, 640, 480, 10);
    gr_set_color_modulation(200, 200, 255, 0);
    gr_draw_textured_triangle(310, 10, 31, 0, 310, 100, 31, 31, 220, 100, 0, 31, 640, 480, 10);
    gr_set_color_modulation(128, 128, 128, 0);
    // Shaded textured 15-bit gradient.
    gr_draw_shaded_textured_triangle(10, 120, 0, 0, 0x808080, 100, 125, 63, 0, 0x3030FF, 30, 200, 0,
                                     63, 0xFF8040, 0, 0, 12 | (2 << 7), 0);
    // Semi-transparent flat triangle (mode 0) across the first two.
    gr_set_semi_transparency(1, 0);
    gr_draw_flat_triangle(60, 60, 180, 70, 90, 130, rgb(0, 31, 31));
    // Semi-transparent flat rectangle (mode 1, additive).
    gr_set_semi_transparency(1, 1);
    gr_draw_flat_rect(110, 120, 60, 30, rgb(8, 8, 20));
    // Textured sprite (8-bit) and a semi-transparent 15-bit sprite (mode 2 on
    // its bit-15 texels).
    gr_set_semi_transparency(0, 0);
    gr_draw_textured_rect(180, 120, 64, 48, 0, 0, 640, 481, 11 | (1 << 7));
    gr_set_semi_transparency(1, 2);
    gr_draw_textured_rect(200, 150, 64, 40, 0, 0, 0, 0, 12 | (2 << 7));
    gr_set_semi_transparency(1, 3);
    gr_draw_textured_rect_scaled(250, 120, 64, 32, 32, 0, 64, 16, 0, 0, 12 | (2 << 7));
    gr_set_semi_transparency(0, 0);
    // Opaque flat rectangle with the mask bit set, then a rectangle that
    // respects it.
    gr_set_mask_bits(1, 0);
    gr_draw_flat_rect(110, 160, 30, 20, rgb(31, 31, 31));
    gr_set_mask_bits(0, 1);
    gr_draw_flat_rect(120, 170, 40, 20, rgb(31, 0, 16));
    gr_set_mask_bits(0, 0);
    // Lines: a fan of mono lines and a shaded frame.
    for (int i = 0; i <= 8; ++i) gr_draw_line(60, 230, 10 + i * 12, 205, rgb(31, 31, 0));
    gr_draw_shaded_line(120, 200, rgb(31, 0, 0), 310, 235, rgb(0, 0, 31));
    gr_draw_shaded_line(120, 235, rgb(0, 31, 0), 310, 200, rgb(31, 31, 31));
    gr_draw_line(319, 0, 319, 239, rgb(16, 16, 16));
    // A VRAM copy of the Gouraud corner, overlapping its own source.
    gr_copy_rect(130, 30, 150, 40, 40, 40);
}

std::vector<uint8_t> scanout_rgb() {
    std::vector<uint32_t> argb(kW * kH);
    EXPECT_EQ(gr_render_display(argb.data(), kW * 4, 0, 0, kW, kH), kW * kH);
    return gpu_golden::argb_to_rgb(argb);
}

TEST(GpuGolden, SceneMatchesTheCheckedInPicture) {
    std::vector<uint16_t> vram(1024 * 512, 0);
    gr_set_backend(0);
    gr_init(vram.data());
    gr_set_scale(1);
    upload_textures();
    draw_scene();
    const std::vector<uint8_t> actual = scanout_rgb();

    gpu_golden::expect_matches(actual, kW, kH, "scene");
}

}  // namespace
