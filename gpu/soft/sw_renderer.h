// The software rasteriser: the SW_BACKEND renderer table and the keeper of the
// authoritative native-resolution VRAM (1024 x 512 BGR555 pixels, bit 15 the
// mask bit). Hardware backends call these operations for readbacks and for
// their CPU-authority drawing.
#pragma once

#include <cstdint>

#include "gpu/renderer_backend.h"

extern "C" {

extern const RendererBackend SW_BACKEND;

// State and setters.
void sw_renderer_init(uint16_t* vram);
uint16_t* sw_renderer_rebind_vram(uint16_t* vram);
void sw_renderer_set_scale(int32_t scale);
int32_t sw_renderer_scale(void);
void sw_set_faithful_authority(int32_t on);
int32_t sw_faithful_authority(void);
void sw_set_texture_filter(int32_t on);
int32_t sw_texture_filter(void);
void sw_set_semi_transparency(int32_t enabled, int32_t mode);
void sw_set_mask_bits(int32_t set_mask, int32_t check_mask);
void sw_set_texture_window(uint32_t value);
void sw_set_color_modulation(int32_t r, int32_t g, int32_t b, int32_t raw);
void sw_set_precise_triangle(int32_t armed, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                             int32_t x2, int32_t y2);
void sw_set_perspective_triangle(int32_t enabled, float z0, float z1, float z2);
int32_t sw_perspective_triangle_count(void);
void sw_set_draw_area(int32_t left, int32_t top, int32_t right, int32_t bottom);
void sw_get_draw_area(int32_t* left, int32_t* top, int32_t* right, int32_t* bottom);
void sw_set_draw_offset(int32_t x, int32_t y);

// Triangles.
void sw_draw_flat_triangle(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                           uint16_t colour);
void sw_draw_gouraud_triangle(int32_t x0, int32_t y0, uint16_t c0, int32_t x1, int32_t y1,
                              uint16_t c1, int32_t x2, int32_t y2, uint16_t c2);
void sw_draw_textured_triangle(int32_t x0, int32_t y0, int32_t u0, int32_t v0, int32_t x1,
                               int32_t y1, int32_t u1, int32_t v1, int32_t x2, int32_t y2,
                               int32_t u2, int32_t v2, uint16_t clut_x, uint16_t clut_y,
                               uint16_t page);
void sw_draw_shaded_textured_triangle(int32_t x0, int32_t y0, int32_t u0, int32_t v0, uint32_t c0,
                                      int32_t x1, int32_t y1, int32_t u1, int32_t v1, uint32_t c1,
                                      int32_t x2, int32_t y2, int32_t u2, int32_t v2, uint32_t c2,
                                      uint16_t clut_x, uint16_t clut_y, uint16_t page,
                                      int32_t raw);
// UV clamp range of a triangle for bilinear filtering, stored in the state.
void sw_tri_uv_limits(int32_t x0, int32_t y0, int32_t u0, int32_t v0, int32_t x1, int32_t y1,
                      int32_t u1, int32_t v1, int32_t x2, int32_t y2, int32_t u2, int32_t v2);
// The stored UV limits (u_lo, v_lo, u_hi, v_hi); any pointer may be null.
void sw_get_uv_limits(int32_t* u_lo, int32_t* v_lo, int32_t* u_hi, int32_t* v_hi);

// Rectangles, lines, fills, copies and transfers.
void sw_draw_flat_rect(int32_t x, int32_t y, int32_t w, int32_t h, uint16_t colour);
void sw_draw_textured_rect(int32_t x, int32_t y, int32_t w, int32_t h, int32_t u, int32_t v,
                           uint16_t clut_x, uint16_t clut_y, uint16_t page);
void sw_draw_textured_rect_scaled(int32_t x, int32_t y, int32_t w, int32_t h, int32_t u0,
                                  int32_t v0, int32_t u1, int32_t v1, uint16_t clut_x,
                                  uint16_t clut_y, uint16_t page);
void sw_draw_line(int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint16_t colour);
void sw_draw_shaded_line(int32_t x0, int32_t y0, uint16_t c0, int32_t x1, int32_t y1,
                         uint16_t c1);
void sw_fill_rect(int32_t x, int32_t y, int32_t w, int32_t h, uint16_t colour);
void sw_copy_rect(int32_t sx, int32_t sy, int32_t dx, int32_t dy, int32_t w, int32_t h);
void sw_vram_write(int32_t x, int32_t y, uint16_t pixel);
uint16_t sw_vram_read(int32_t x, int32_t y);
void sw_vram_transfer_in(int32_t x, int32_t y, int32_t w, int32_t h, const uint16_t* pixels);
void sw_vram_transfer_out(int32_t x, int32_t y, int32_t w, int32_t h, uint16_t* dst);

// Scanout into 0xFF000000 | R8 << 16 | G8 << 8 | B8 rows.
int32_t sw_render_display(uint32_t* out, int32_t stride, int32_t x, int32_t y, int32_t w,
                          int32_t h);
int32_t sw_render_display_hires(uint32_t* out, int32_t stride, int32_t x, int32_t y, int32_t w,
                                int32_t h);
// The scaled VRAM copy (null at scale 1), (1024 s) x (512 s) pixels.
const uint16_t* sw_scaled_vram(void);

// Wide target.
void sw_wide_configure(int32_t width, int32_t margin);
void sw_wide_set_view(int32_t enabled, int32_t shift, int32_t left, int32_t right);
void sw_wide_set_target(int32_t id);
void sw_wide_disable_target(void);
void sw_wide_clear(int32_t id, int32_t y, int32_t h, uint16_t colour);
void sw_wide_clear_margins(int32_t id, int32_t y, int32_t h, uint16_t colour, int32_t sides);
int32_t sw_render_wide_display(uint32_t* out, int32_t stride, int32_t id, int32_t y, int32_t h);
int32_t sw_wide_dump_full(uint32_t* out, int32_t capacity, int32_t* width, int32_t* height,
                          int32_t id);
int32_t sw_wide_width(void);
void sw_wide_feedback_rect(int32_t src_id, int32_t src_x, int32_t src_y, int32_t dst_x,
                           int32_t dst_y, int32_t w, int32_t h, int32_t r, int32_t g, int32_t b,
                           int32_t raw, int32_t mode);
void sw_wide_emit_tile(int32_t band_top, int32_t x, int32_t y, int32_t u, int32_t v,
                       uint16_t clut_x, uint16_t clut_y, uint16_t page, uint32_t colour,
                       int32_t semi, int32_t mode, int32_t raw);

// ---- Reference raster path (reference-timing mode, native VRAM only) ----
// The texture of one triangle: u (bits 0-7) and v (bits 8-15) per vertex,
// the texture window, the page attribute (bits 0-4 page, 7-8 depth), the
// palette attribute, raw texture, and whether the palette is loaded (a
// polygon's first triangle).
struct SwSourceTexture {
    uint32_t uv[3];
    uint32_t window;
    uint16_t page;
    uint16_t palette;
    int32_t raw;
    int32_t load_palette;
};
// Answers 0 without drawing when the scaled copy, a wide target or a precise
// or perspective set-up is in the way; else 1, with the cycles the palette
// and texture cache loads cost in `cost`. Colours are 0xBBGGRR.
int32_t sw_draw_source_triangle(const int32_t xs[3], const int32_t ys[3], const uint32_t colours[3], int32_t shaded,
                                int32_t dither, int32_t interlace_skip, int32_t parity, const SwSourceTexture* texture,
                                int32_t* cost);
// One block command of the reference path (VRAM copy 80h, fill 02h,
// rectangles 60h-7Fh, lines 40h-5Fh): its words, the draw mode (E1h: bit 9
// dither, 12/13 texture x/y flip, 0-8 page), the texture window, the
// position of word 1 with the drawing offset applied, interlaced row
// skipping with the parity skipped, and the clip rectangle (inclusive).
struct SwSourceBlock {
    const uint32_t* words;
    uint32_t draw_mode;
    uint32_t window;
    int32_t x, y;
    int32_t interlace_skip;
    int32_t clip_left, clip_top, clip_right, clip_bottom;
    int32_t parity;
};
// Same refusal as triangles; else 1 with the texture loads' cycles in
// `cost` (0 for copies, fills and lines). Another command draws nothing: 0.
int32_t sw_draw_source_block(const SwSourceBlock* block, int32_t* cost);
// Cache maintenance: 0 initialisation, 1 GP0 01h, 2 a VRAM copy or upload,
// 3 GP0 E1h, 4 GP1 reset, 5 a textured polygon's page.
void sw_source_texture_control(int32_t kind, uint32_t value);
uint32_t sw_source_texture_snapshot_bytes(void);
void sw_source_texture_snapshot_write(uint8_t* buffer);
int32_t sw_source_texture_snapshot_read(const uint8_t* buffer, uint32_t length, int32_t apply);

}  // extern "C"
