// The OpenGL tests' fixture scenes: guest primitives through the renderer
// front that cover fills, uploads, copies, every blend mode, the mask bits,
// triangles of each kind, sprites, texture windows and lines.
#pragma once

#include "gpu/renderer_front.h"
#include "gpu/scene_textures.h"

namespace fennrel_test {

using gpu_scene::rgb15;

// The scene textures, with a semi-transparent entry in the 4-bit palette.
inline void upload_textures() { gpu_scene::upload_textures(/*semi_palette_entry=*/true); }

// The ground every scene starts from: the whole 320 x 240 drawing area,
// no offset, blending or mask bits, a dark fill and the scene textures.
inline void scene_ground() {
    gr_set_draw_area(0, 0, 319, 239);
    gr_set_draw_offset(0, 0);
    gr_set_semi_transparency(0, 0);
    gr_set_mask_bits(0, 0);
    gr_fill_rect(0, 0, 320, 240, rgb15(3, 4, 9));
    upload_textures();
}

// What is drawn exactly alike at 1x: fills, uploads, copies and untextured
// rectangles in every blend mode and with the mask bits.
inline void draw_block_scene() {
    scene_ground();
    gr_draw_flat_rect(10, 10, 100, 60, rgb15(31, 20, 2));
    for (int mode = 0; mode < 4; ++mode) {
        gr_set_semi_transparency(1, mode);
        gr_draw_flat_rect(20 + mode * 40, 40, 50, 50, rgb15(6 + mode * 5, 30 - mode * 6, 12));
    }
    gr_set_semi_transparency(0, 0);
    gr_set_mask_bits(1, 0);
    gr_draw_flat_rect(190, 20, 60, 40, rgb15(31, 31, 31));
    gr_set_mask_bits(0, 1);
    gr_draw_flat_rect(200, 30, 80, 50, rgb15(31, 0, 16));
    gr_set_mask_bits(0, 0);
    gr_fill_rect(1000, 500, 100, 30, rgb15(9, 9, 30));  // wraps to the left and top edges
    gr_copy_rect(10, 10, 150, 120, 120, 80);
    gr_copy_rect(640, 0, 20, 150, 64, 64);  // texture words copied as pixels
    gr_set_mask_bits(1, 0);
    gr_draw_flat_rect(0, 220, 320, 10, rgb15(0, 12, 0));
    gr_set_mask_bits(0, 1);
    gr_copy_rect(10, 10, 0, 200, 40, 30);  // blocked where the mask is set
    gr_set_mask_bits(0, 0);
}

// Everything else: triangles (flat, Gouraud with dithering, textured 4/8/15
// bit with modulation, blending and texture windows), sprites and lines.
inline void draw_full_scene() {
    draw_block_scene();
    gr_set_dither(1);
    gr_set_color_modulation(128, 128, 128, 0);
    gr_draw_flat_triangle(12, 100, 110, 112, 40, 190, rgb15(31, 20, 0));
    gr_draw_gouraud_triangle(120, 100, rgb15(31, 0, 0), 210, 120, rgb15(0, 31, 0), 140, 200, rgb15(0, 0, 31));
    gr_draw_textured_triangle(220, 100, 0, 0, 310, 100, 31, 0, 220, 190, 0, 31, 640, 480, 10);
    gr_set_color_modulation(200, 160, 255, 0);
    gr_draw_textured_triangle(310, 100, 31, 0, 310, 190, 31, 31, 220, 190, 0, 31, 640, 480, 10);
    gr_set_color_modulation(128, 128, 128, 0);
    gr_draw_shaded_textured_triangle(10, 130, 0, 0, 0x808080, 100, 135, 63, 0, 0x3030FF, 30, 230, 0, 63, 0xFF8040,
                                     0, 0, 12 | (2 << 7), 0);
    for (int mode = 0; mode < 4; ++mode) {
        gr_set_semi_transparency(1, mode);
        gr_draw_flat_triangle(60 + mode * 30, 60, 180 + mode * 20, 70, 90, 130, rgb15(0, 31, 31));
        gr_draw_textured_rect(180 + mode * 30, 150 - mode * 10, 64, 40, 0, 0, 0, 0, 12 | (2 << 7));
    }
    gr_set_semi_transparency(0, 0);
    gr_draw_textured_rect(110, 180, 64, 48, 0, 0, 640, 481, 11 | (1 << 7));
    gr_set_texture_window(0x3 | 0x3 << 5 | 0x1 << 10);  // 32-texel mask, offset
    gr_draw_textured_rect(250, 180, 64, 48, 4, 4, 640, 480, 10);
    gr_set_texture_window(0);
    gr_draw_textured_rect_scaled(250, 10, 64, 32, 32, 0, 64, 16, 0, 0, 12 | (2 << 7));
    for (int i = 0; i <= 8; ++i) gr_draw_line(60, 235, 10 + i * 12, 205, rgb15(31, 31, 0));
    gr_draw_shaded_line(120, 200, rgb15(31, 0, 0), 310, 235, rgb15(0, 0, 31));
    gr_set_dither(0);
}

}  // namespace fennrel_test
