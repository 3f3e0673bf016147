// The table of renderer operations. Every drawing operation, VRAM transfer and
// scanout reaches a renderer through one constant RendererBackend; only the
// renderer front (gpu/renderer_front.h) calls through a table.
//
// Coordinates are signed VRAM pixel coordinates that already include the
// drawing offset. col15 colours are BGR555 (bit 15 clear), col24 colours are
// 0xBBGGRR. clut_x, clut_y and page are the palette position and the texture
// page attribute (bits 0-3 page x / 64, bit 4 page y / 256, bits 5-6
// semi-transparency mode, bits 7-8 colour depth).
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

struct RendererBackend {
    const char* name;  // "software", "opengl" or "vulkan"
    void (*init)(uint16_t* vram);
    void (*set_scale)(int32_t scale);
    int32_t (*scale)(void);
    void (*set_texture_filter)(int32_t on);
    int32_t (*texture_filter)(void);
    void (*set_semi_transparency)(int32_t enabled, int32_t mode);
    void (*set_mask_bits)(int32_t set_mask, int32_t check_mask);
    void (*set_texture_window)(uint32_t value);
    void (*set_color_modulation)(int32_t r, int32_t g, int32_t b, int32_t raw);
    // Optional from here: a null slot is skipped by the front.
    void (*set_precise_triangle)(int32_t armed, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                                 int32_t x2, int32_t y2);
    void (*set_perspective_triangle)(int32_t enabled, float z0, float z1, float z2);
    void (*set_dither)(int32_t on);
    void (*set_skip_field)(int32_t parity);
    // Mandatory.
    void (*fill_rect)(int32_t x, int32_t y, int32_t w, int32_t h, uint16_t colour);
    void (*copy_rect)(int32_t sx, int32_t sy, int32_t dx, int32_t dy, int32_t w, int32_t h);
    void (*draw_flat_triangle)(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2,
                               int32_t y2, uint16_t colour);
    void (*draw_gouraud_triangle)(int32_t x0, int32_t y0, uint16_t c0, int32_t x1, int32_t y1,
                                  uint16_t c1, int32_t x2, int32_t y2, uint16_t c2);
    void (*draw_textured_triangle)(int32_t x0, int32_t y0, int32_t u0, int32_t v0, int32_t x1,
                                   int32_t y1, int32_t u1, int32_t v1, int32_t x2, int32_t y2,
                                   int32_t u2, int32_t v2, uint16_t clut_x, uint16_t clut_y,
                                   uint16_t page);
    void (*draw_shaded_textured_triangle)(int32_t x0, int32_t y0, int32_t u0, int32_t v0,
                                          uint32_t c0, int32_t x1, int32_t y1, int32_t u1,
                                          int32_t v1, uint32_t c1, int32_t x2, int32_t y2,
                                          int32_t u2, int32_t v2, uint32_t c2, uint16_t clut_x,
                                          uint16_t clut_y, uint16_t page, int32_t raw);
    void (*draw_flat_rect)(int32_t x, int32_t y, int32_t w, int32_t h, uint16_t colour);
    void (*draw_textured_rect)(int32_t x, int32_t y, int32_t w, int32_t h, int32_t u, int32_t v,
                               uint16_t clut_x, uint16_t clut_y, uint16_t page);
    void (*draw_textured_rect_scaled)(int32_t x, int32_t y, int32_t w, int32_t h, int32_t u0,
                                      int32_t v0, int32_t u1, int32_t v1, uint16_t clut_x,
                                      uint16_t clut_y, uint16_t page);
    void (*draw_line)(int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint16_t colour);
    void (*draw_shaded_line)(int32_t x0, int32_t y0, uint16_t c0, int32_t x1, int32_t y1,
                             uint16_t c1);
    int32_t (*render_display)(uint32_t* out, int32_t stride, int32_t x, int32_t y, int32_t w,
                              int32_t h);
    int32_t (*render_display_hires)(uint32_t* out, int32_t stride, int32_t x, int32_t y,
                                    int32_t w, int32_t h);
    void (*vram_write)(int32_t x, int32_t y, uint16_t pixel);
    uint16_t (*vram_read)(int32_t x, int32_t y);
    void (*vram_transfer_in)(int32_t x, int32_t y, int32_t w, int32_t h, const uint16_t* pixels);
    void (*vram_transfer_out)(int32_t x, int32_t y, int32_t w, int32_t h, uint16_t* dst);
    void (*set_draw_area)(int32_t left, int32_t top, int32_t right, int32_t bottom);
    void (*get_draw_area)(int32_t* left, int32_t* top, int32_t* right, int32_t* bottom);
    void (*set_draw_offset)(int32_t x, int32_t y);
    // Optional wide-target operations.
    void (*wide_configure)(int32_t width, int32_t margin);
    void (*wide_set_view)(int32_t enabled, int32_t shift, int32_t left, int32_t right);
    void (*wide_set_target)(int32_t id);
    void (*wide_disable_target)(void);
    void (*wide_clear)(int32_t id, int32_t y, int32_t h, uint16_t colour);
    void (*wide_clear_margins)(int32_t id, int32_t y, int32_t h, uint16_t colour, int32_t sides);
    int32_t (*render_wide_display)(uint32_t* out, int32_t stride, int32_t id, int32_t y,
                                   int32_t h);
    int32_t (*wide_dump_full)(uint32_t* out, int32_t capacity, int32_t* width, int32_t* height,
                              int32_t id);
    void (*set_depth_triangle)(int32_t enabled, float z0, float z1, float z2);
    void (*hd_texture_note)(int32_t kind, int32_t a, int32_t b, int32_t c, int32_t d, int32_t e,
                            int32_t f);
    void (*vram_upload_open)(int32_t open);
    void (*wide_feedback_rect)(int32_t src_id, int32_t src_x, int32_t src_y, int32_t dst_x,
                               int32_t dst_y, int32_t w, int32_t h, int32_t r, int32_t g,
                               int32_t b, int32_t raw, int32_t mode);
    void (*display_mode_changed)(void);
};

// One vertex of a triangle given in homogeneous clip space: x and y in VRAM
// pixels times w (the draw offset already applied as offset x w), w, the
// texture coordinate and the colour (0..1, 0.5 neutral).
struct GlProjectedVertex {
    double x, y, w, u, v, r, g, b;
};

// What a hardware renderer offers beyond its table: mod texture banks, its
// cache of replacement textures, the hand-back of its render thread and
// triangles drawn from clip-space vertices. Any slot may be null. Only the
// renderer front calls these (its gr_ functions of the same names).
struct RendererExtras {
    // 1 when bank `id` is the texture source now (0 restores the normal one).
    int32_t (*select_texture_bank)(int32_t id);
    // The same for a bank whose palette is read live from VRAM.
    int32_t (*select_texture_bank_live_clut)(int32_t id);
    void (*clear_hd_texture_cache)(void);
    // 1 and the size when a replacement texture for the pair is cached.
    int32_t (*hd_texture_cached)(uint64_t key_a, uint64_t key_b, uint32_t* w, uint32_t* h);
    void (*set_hd_texture_mode)(int32_t on);
    // Parks a running render thread so that the caller may touch shared state.
    void (*render_thread_sync)(const char* reason);
    // Whether projected triangles can be drawn now.
    int32_t (*projective_supported)(void);
    // Draws a textured triangle from clip-space vertices; `blend` is the
    // semi-transparency mode or -1.
    void (*draw_projected_triangle)(const GlProjectedVertex vertices[3], uint32_t texpage, uint16_t clut_x,
                                    uint16_t clut_y, int32_t raw, int32_t blend, int32_t perspective);
    // Whether bank draws can be sampled now.
    int32_t (*texture_banks_supported)(void);
};

// Kinds of hd_texture_note.
enum : int32_t {
    HD_NOTE_OVERWRITTEN = 0,
    HD_NOTE_UPLOAD_LANDED = 1,
    HD_NOTE_UPLOAD_BEGIN = 2,
    HD_NOTE_COPY_BEGIN = 3,
    HD_NOTE_COPY_END = 4,
};

}  // extern "C"

// 47 pointer-sized slots in fixed order: the name, then 46 operations.
static_assert(sizeof(RendererBackend) == 47 * sizeof(void*));
static_assert(offsetof(RendererBackend, name) == 0 * sizeof(void*));
static_assert(offsetof(RendererBackend, init) == 1 * sizeof(void*));
static_assert(offsetof(RendererBackend, set_color_modulation) == 9 * sizeof(void*));
static_assert(offsetof(RendererBackend, set_skip_field) == 13 * sizeof(void*));
static_assert(offsetof(RendererBackend, fill_rect) == 14 * sizeof(void*));
static_assert(offsetof(RendererBackend, draw_shaded_line) == 24 * sizeof(void*));
static_assert(offsetof(RendererBackend, render_display) == 25 * sizeof(void*));
static_assert(offsetof(RendererBackend, vram_transfer_out) == 30 * sizeof(void*));
static_assert(offsetof(RendererBackend, set_draw_offset) == 33 * sizeof(void*));
static_assert(offsetof(RendererBackend, wide_configure) == 34 * sizeof(void*));
static_assert(offsetof(RendererBackend, wide_dump_full) == 41 * sizeof(void*));
static_assert(offsetof(RendererBackend, set_depth_triangle) == 42 * sizeof(void*));
static_assert(offsetof(RendererBackend, hd_texture_note) == 43 * sizeof(void*));
static_assert(offsetof(RendererBackend, wide_feedback_rect) == 45 * sizeof(void*));
static_assert(offsetof(RendererBackend, display_mode_changed) == 46 * sizeof(void*));
static_assert(sizeof(GlProjectedVertex) == 64);
static_assert(sizeof(RendererExtras) == 9 * sizeof(void*));
