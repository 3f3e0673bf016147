// The renderer front: the gr_* functions every drawing operation, transfer and
// scanout goes through. It owns the choice of the active backend table and
// adds interlaced-field row skipping, the HD texture hooks and the bracket
// around CPU-to-VRAM uploads. Front functions never fail.
#pragma once

#include <cstdint>

#include "gpu/renderer_backend.h"

extern "C" {

// Selection and lifecycle. Kinds: 0 software, 1 OpenGL, 2 Vulkan.
void gr_set_backend(int32_t kind);
int32_t gr_backend(void);
void gr_refresh_backend(void);
void gr_init(uint16_t* vram);
// The active table (for diagnostics and tests).
const RendererBackend* gr_active_table(void);
// Where the front finds a hardware renderer (kind 1 OpenGL, 2 Vulkan): the
// function that answers its table (null when unavailable) and its extras.
// Null puts back the renderer's own; tests stand in renderers of their own.
// Takes effect at the next gr_set_backend or gr_refresh_backend.
void gr_set_hardware_source(int32_t kind, const RendererBackend* (*table)(void), const RendererExtras* extras);

void gr_set_scale(int32_t scale);
int32_t gr_scale(void);
void gr_set_texture_filter(int32_t on);
int32_t gr_texture_filter(void);
void gr_set_semi_transparency(int32_t enabled, int32_t mode);
void gr_set_mask_bits(int32_t set_mask, int32_t check_mask);
void gr_set_texture_window(uint32_t value);
void gr_set_color_modulation(int32_t r, int32_t g, int32_t b, int32_t raw);
void gr_set_precise_triangle(int32_t armed, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                             int32_t x2, int32_t y2);
void gr_set_perspective_triangle(int32_t enabled, float z0, float z1, float z2);
void gr_set_dither(int32_t on);
void gr_set_depth_triangle(int32_t enabled, float z0, float z1, float z2);
// The GTE projection behind the triangle drawn next, for frame generation
// (keys 0: a vertex without one); screen positions as the triangle's.
void gr_fg_source(const uint32_t keys[3], const int32_t view[9], const int32_t proj[3], const int32_t xs[3],
                  const int32_t ys[3]);
// Whether the renderer draws with PGXP depth (set by the renderer); the
// triangle preparation hands depths over only then.
void gr_set_depth_wanted(int32_t on);
int32_t gr_depth_wanted(void);

void gr_fill_rect(int32_t x, int32_t y, int32_t w, int32_t h, uint16_t colour);
void gr_copy_rect(int32_t sx, int32_t sy, int32_t dx, int32_t dy, int32_t w, int32_t h);
void gr_draw_flat_triangle(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                           uint16_t colour);
void gr_draw_gouraud_triangle(int32_t x0, int32_t y0, uint16_t c0, int32_t x1, int32_t y1,
                              uint16_t c1, int32_t x2, int32_t y2, uint16_t c2);
void gr_draw_textured_triangle(int32_t x0, int32_t y0, int32_t u0, int32_t v0, int32_t x1,
                               int32_t y1, int32_t u1, int32_t v1, int32_t x2, int32_t y2,
                               int32_t u2, int32_t v2, uint16_t clut_x, uint16_t clut_y,
                               uint16_t page);
void gr_draw_shaded_textured_triangle(int32_t x0, int32_t y0, int32_t u0, int32_t v0, uint32_t c0,
                                      int32_t x1, int32_t y1, int32_t u1, int32_t v1, uint32_t c1,
                                      int32_t x2, int32_t y2, int32_t u2, int32_t v2, uint32_t c2,
                                      uint16_t clut_x, uint16_t clut_y, uint16_t page,
                                      int32_t raw);
void gr_draw_flat_rect(int32_t x, int32_t y, int32_t w, int32_t h, uint16_t colour);
void gr_draw_textured_rect(int32_t x, int32_t y, int32_t w, int32_t h, int32_t u, int32_t v,
                           uint16_t clut_x, uint16_t clut_y, uint16_t page);
void gr_draw_textured_rect_scaled(int32_t x, int32_t y, int32_t w, int32_t h, int32_t u0,
                                  int32_t v0, int32_t u1, int32_t v1, uint16_t clut_x,
                                  uint16_t clut_y, uint16_t page);
void gr_draw_line(int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint16_t colour);
void gr_draw_shaded_line(int32_t x0, int32_t y0, uint16_t c0, int32_t x1, int32_t y1,
                         uint16_t c1);

int32_t gr_render_display(uint32_t* out, int32_t stride, int32_t x, int32_t y, int32_t w,
                          int32_t h);
int32_t gr_render_display_hires(uint32_t* out, int32_t stride, int32_t x, int32_t y, int32_t w,
                                int32_t h);

void gr_vram_write(int32_t x, int32_t y, uint16_t pixel);
uint16_t gr_vram_read(int32_t x, int32_t y);
void gr_vram_upload_begin(int32_t x, int32_t y, int32_t w, int32_t h);
void gr_vram_upload_commit(int32_t x, int32_t y, int32_t w, int32_t h, const uint16_t* pixels);
void gr_vram_transfer_in(int32_t x, int32_t y, int32_t w, int32_t h, const uint16_t* pixels);
void gr_vram_transfer_out(int32_t x, int32_t y, int32_t w, int32_t h, uint16_t* dst);
void gr_vram_upload_set_open(int32_t flag);
// Brings the authoritative VRAM up to date with what a hardware backend has
// drawn on its own surfaces (nothing to do for the software rasteriser);
// callers that read VRAM directly (snapshots, digests) call it first.
void gr_sync_cpu(void);

void gr_set_draw_area(int32_t left, int32_t top, int32_t right, int32_t bottom);
void gr_get_draw_area(int32_t* left, int32_t* top, int32_t* right, int32_t* bottom);
void gr_set_draw_offset(int32_t x, int32_t y);

void gr_wide_configure(int32_t width, int32_t margin);
void gr_wide_set_view(int32_t enabled, int32_t shift, int32_t left, int32_t right);
void gr_wide_set_target(int32_t id);
void gr_wide_disable_target(void);
void gr_wide_clear(int32_t id, int32_t y, int32_t h, uint16_t colour);
void gr_wide_clear_margins(int32_t id, int32_t y, int32_t h, uint16_t colour, int32_t sides);
int32_t gr_render_wide_display(uint32_t* out, int32_t stride, int32_t id, int32_t y, int32_t h);
int32_t gr_wide_dump_full(uint32_t* out, int32_t capacity, int32_t* width, int32_t* height,
                          int32_t id);
int32_t gr_wide_supported(void);
void gr_wide_feedback_rect(int32_t src_id, int32_t src_x, int32_t src_y, int32_t dst_x,
                           int32_t dst_y, int32_t w, int32_t h, int32_t r, int32_t g, int32_t b,
                           int32_t raw, int32_t mode);
void gr_display_mode_changed(void);

// Mod texture banks, drawn only by the OpenGL renderer: 1 when bank `id`
// is the texture source now (0 restores the normal one), 0 on any other
// renderer or when the bank cannot be had.
int32_t gr_select_texture_bank(int32_t id);
int32_t gr_select_texture_bank_live_clut(int32_t id);
// 1 when the renderer draws mod texture banks now (the OpenGL renderer
// outside its HD texture and dual-raster modes).
int32_t gr_texture_banks_supported(void);

// The OpenGL renderer's replacement textures and render thread, told
// whichever renderer draws (it keeps its mode for when it is chosen); no
// effect without the renderer.
void gr_clear_hd_texture_cache(void);
int32_t gr_hd_texture_cached(uint64_t key_a, uint64_t key_b, uint32_t* w, uint32_t* h);
void gr_set_hd_texture_mode(int32_t on);
void gr_render_thread_sync(const char* reason);

// Triangles from clip-space vertices, drawn only by the OpenGL renderer:
// whether it can draw them now (0 on any other renderer), and the draw.
int32_t gr_projective_supported(void);
void gr_draw_projected_triangle(const GlProjectedVertex vertices[3], uint32_t texpage, uint16_t clut_x,
                                uint16_t clut_y, int32_t raw, int32_t blend, int32_t perspective);

// The reference raster path: only the software backend at scale 1 draws it
// (else 0, nothing drawn). Cache control always reaches the software caches.
struct SwSourceTexture;
int32_t gr_draw_source_triangle(const int32_t xs[3], const int32_t ys[3], const uint32_t colours[3], int32_t shaded,
                                int32_t dither, int32_t interlace_skip, int32_t parity, const SwSourceTexture* texture,
                                int32_t* cost);
struct SwSourceBlock;
int32_t gr_draw_source_block(const SwSourceBlock* block, int32_t* cost);
void gr_source_texture_control(int32_t kind, uint32_t value);

}  // extern "C"
