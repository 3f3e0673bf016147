/*
 * Routes the gr_ calls to the backend table that is currently selected, and does the shared work
 * around each one. The static f holds that table, its kind and copies of the draw state that HD
 * texture dumping needs. A textured draw first offers its texture for dumping, then passes on the
 * skipped field parity, draws through the table, and last marks the covered area as overwritten
 * for HD texture tracking. Uploads, copies and fills report to the same tracking, either through
 * the backend's own note entry or directly. Table entries that a backend may leave null are tested
 * before use.
 */
#include "gpu/renderer_front.h"

#include "core/renderer_kind.h"

#include <algorithm>
#include <atomic>
#include <cstdio>

#include "gpu/soft/sw_internal.h"
#include "gpu/soft/sw_renderer.h"
#include "gpu/soft/uv_limits.h"
#include "render/gl_frame_gen.h"
#include "render/gl_renderer.h"
#include "render/vk_renderer.h"
#include "replace/hd_textures.h"

namespace {

// The kind is 0 for software, 1 for OpenGL and 2 for Vulkan, and must stay in step with table:
// several calls test kind before they use OpenGL extras or refresh the Vulkan CPU copy.
struct Front {
    const RendererBackend* table = &SW_BACKEND;
    // Where the hardware renderers' tables and extras come from.
    const RendererBackend* (*gl_table)(void) = gl_backend_get;
    const RendererBackend* (*vk_table)(void) = vk_backend_get;
    const RendererExtras* gl_extras = &GL_EXTRAS;
    int32_t kind = 0;
    // Parity last handed to set_skip_field. It goes back to -2 whenever the table is selected,
    // refreshed or initialised, so that the next draw sends the parity again even though the field
    // itself has not changed.
    int32_t last_skip = -2;
    int32_t offset_x = 0, offset_y = 0;
    uint32_t texture_window = 0;
    // Applies to one triangle only: gr_set_perspective_triangle sets it and after_triangle clears
    // it.
    int32_t perspective = 0;
    // Copy of the last enabled flag given to gr_set_semi_transparency, kept because hd_offer
    // passes it on with each observed texture.
    int32_t semi = 0;
};

Front f;

void use_software() {
    f.table = &SW_BACKEND;
    f.kind = 0;
}

// Tell a backend that skips rows itself which parity the current field skips,
// only when it changed.
void sync_skip_field() {
    // Returning here leaves last_skip untouched, so it only records what a backend has really been
    // told.
    if (!f.table->set_skip_field) return;
    const int32_t skip = gpu_raster_skipped_row();
    if (skip != f.last_skip) {
        f.last_skip = skip;
        f.table->set_skip_field(skip);
    }
}

// A backend with hd_texture_note does its own tracking and receives the event; for the others the
// shared tracker is told directly. Exactly one of the two hears about an overwrite.
void hd_note_overwritten(int32_t x, int32_t y, int32_t w, int32_t h) {
    if (f.table->hd_texture_note)
        f.table->hd_texture_note(HD_NOTE_OVERWRITTEN, x, y, w, h, 0, 0);
    else
        gpu_hd_textures_invalidate(x, y, w, h);
}

// Takes a box whose four edges are inclusive and clips it to the draw area, since pixels outside
// that area are not written. With x from 10 to 20 and a draw area ending at 15, the noted width is
// 15 - 10 + 1 = 6. A box wholly outside ends up with right < left or bottom < top and is dropped.
void hd_invalidate_draw(int32_t left, int32_t top, int32_t right, int32_t bottom) {
    if (!gpu_hd_textures_active()) return;
    int32_t al, at, ar, ab;
    f.table->get_draw_area(&al, &at, &ar, &ab);
    left = std::max(left, al);
    right = std::min(right, ar);
    top = std::max(top, at);
    bottom = std::min(bottom, ab);
    if (right >= left && bottom >= top) hd_note_overwritten(left, top, right - left + 1, bottom - top + 1);
}

// Decides whether a textured draw should be offered for dumping. OpenGL draws are not offered from
// here, and for Vulkan the read has to happen before the offer so that the offer works from
// current pixels.
bool hd_observing() {
    if (f.kind == 1 || !gpu_hd_textures_dump_enabled()) return false;
    if (f.kind == 2) (void)f.table->vram_read(0, 0);  // refreshes the Vulkan CPU copy
    return true;
}

// Uses the texture window and semi-transparency flag as last set, so the caller must set both
// before issuing the draw.
void hd_offer(uint16_t page, uint16_t clut_x, uint16_t clut_y, const int32_t lim[4]) {
    gpu_hd_textures_observe_draw(page, clut_x, clut_y, lim, f.texture_window, f.semi);
}

// Turns the three corners into the texture area the triangle can sample. It reads f.perspective,
// so it must run before after_triangle clears that flag.
void hd_observe_triangle(const int32_t x[3], const int32_t y[3], const int32_t u[3],
                         const int32_t v[3], uint16_t clut_x, uint16_t clut_y, uint16_t page) {
    if (!hd_observing()) return;
    int32_t lim[4];
    gpu::tri_uv_limits(x, y, u, v, f.perspective != 0, lim);
    hd_offer(page, clut_x, clut_y, lim);
}

// The end coordinates arrive as start plus size from gr_draw_textured_rect: u = 16 with w = 32
// gives u1 = 48.
void hd_observe_rect(int32_t u0, int32_t v0, int32_t u1, int32_t v1, uint16_t clut_x,
                     uint16_t clut_y, uint16_t page) {
    if (!hd_observing()) return;
    int32_t lim[4];
    gpu::rect_uv_limits(u0, v0, u1, v1, lim);
    hd_offer(page, clut_x, clut_y, lim);
}

void after_triangle(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    hd_invalidate_draw(std::min({x0, x1, x2}), std::min({y0, y1, y2}), std::max({x0, x1, x2}),
                       std::max({y0, y1, y2}));
    // Without this, a later triangle drawn without perspective would have its texture limits
    // worked out as if it had one. Rectangles and lines leave the flag alone.
    f.perspective = 0;
}

// Converts position and size to inclusive edges: x = 100 and w = 16 give a right edge of 115.
// Empty or negative sizes cover nothing and are skipped, and the saturating add keeps a rectangle
// near the integer limit from wrapping round to a negative edge.
void after_rect(int32_t x, int32_t y, int32_t w, int32_t h) {
    if (w >= 1 && h >= 1) hd_invalidate_draw(x, y, gpu::sat_add(x, int64_t{w} - 1), gpu::sat_add(y, int64_t{h} - 1));
}

}  // namespace

extern "C" {

// Selects the table but does not initialise it; gr_init does that for whichever table is current.
// A hardware kind whose table function returns null counts as unavailable, and
// psx_renderer_fallback picks the replacement, which may be software.
void gr_set_backend(int32_t kind) {
    f.last_skip = -2;
    // Slot 0 stays null because software is installed by use_software and never looked up here.
    // Both hardware table functions are called whatever kind was requested.
    const RendererBackend* table[3] = {nullptr, f.gl_table(), f.vk_table()};
    // Any kind other than the two hardware ones becomes software without consulting the fallback,
    // and the test further down keeps that case from printing a message.
    const int32_t got = kind == PSX_RENDERER_OPENGL || kind == PSX_RENDERER_VULKAN
                            ? psx_renderer_fallback(kind, [&](int32_t k) { return table[k] != nullptr; })
                            : PSX_RENDERER_SOFTWARE;
    if (got != PSX_RENDERER_SOFTWARE) {
        f.table = table[got];
        f.kind = got;
    } else {
        use_software();
    }
    if (got != kind && (kind == PSX_RENDERER_OPENGL || kind == PSX_RENDERER_VULKAN))
        std::printf("fennrel: renderer = %s requested but unavailable \u2014 falling back to %s\n",
                    psx_renderer_name(kind), psx_renderer_name(got));
    if (got != PSX_RENDERER_SOFTWARE) std::printf("fennrel: renderer = %s (%s)\n", psx_renderer_name(got), f.table->name);
    // Pushes the message out at once even when stdout is a buffered pipe or file.
    std::fflush(stdout);
}

int32_t gr_backend(void) { return f.kind; }

// Calls the software rasteriser directly instead of going through the table, so it accepts work
// only while software is active at scale 1. In any other case it returns 0 with a zero cost. The
// interlace settings come in as arguments, so sync_skip_field is not involved.
int32_t gr_draw_source_triangle(const int32_t xs[3], const int32_t ys[3], const uint32_t colours[3], int32_t shaded,
                                int32_t dither, int32_t interlace_skip, int32_t parity, const SwSourceTexture* texture,
                                int32_t* cost) {
    // Cleared before the checks so that a refused draw still leaves a defined cost.
    if (cost) *cost = 0;
    if (f.kind != 0 || f.table->scale() != 1) return 0;
    return sw_draw_source_triangle(xs, ys, colours, shaded, dither, interlace_skip, parity, texture, cost);
}

int32_t gr_draw_source_block(const SwSourceBlock* block, int32_t* cost) {
    if (cost) *cost = 0;
    if (f.kind != 0 || f.table->scale() != 1) return 0;
    return sw_draw_source_block(block, cost);
}

void gr_source_texture_control(int32_t kind, uint32_t value) { sw_source_texture_control(kind, value); }

// Passing null for table or extras restores the built-in source. New OpenGL extras apply at once,
// but a new table function is only called by the next gr_set_backend or, for OpenGL,
// gr_refresh_backend. The extras argument is ignored for kind 2.
void gr_set_hardware_source(int32_t kind, const RendererBackend* (*table)(void), const RendererExtras* extras) {
    if (kind == 1) {
        f.gl_table = table ? table : gl_backend_get;
        f.gl_extras = extras ? extras : &GL_EXTRAS;
    } else if (kind == 2) {
        f.vk_table = table ? table : vk_backend_get;
    }
}

const RendererBackend* gr_active_table(void) { return f.table; }

// Fetches the OpenGL table again without changing the kind. If the source now returns null, the
// previous table stays in use, so f.table is never null.
void gr_refresh_backend(void) {
    f.last_skip = -2;
    if (f.kind == 1) {
        if (const RendererBackend* t = f.gl_table()) f.table = t;
    }
}

// Select the backend first, since this initialises the current table. The HD texture code gets the
// same VRAM pointer as the backend. The zeroes below reset only the copies kept here; the
// backend's own draw state is whatever its init leaves.
void gr_init(uint16_t* vram) {
    f.last_skip = -2;
    gpu_hd_textures_set_vram(vram);
    f.table->init(vram);
    f.offset_x = f.offset_y = 0;
    f.texture_window = 0;
    f.perspective = 0;
    f.semi = 0;
}

void gr_set_scale(int32_t scale) { f.table->set_scale(scale); }
int32_t gr_scale(void) { return f.table->scale(); }
void gr_set_texture_filter(int32_t on) { f.table->set_texture_filter(on); }
int32_t gr_texture_filter(void) { return f.table->texture_filter(); }

void gr_set_semi_transparency(int32_t enabled, int32_t mode) {
    f.table->set_semi_transparency(enabled, mode);
    f.semi = enabled;
}

void gr_set_mask_bits(int32_t set_mask, int32_t check_mask) {
    f.table->set_mask_bits(set_mask, check_mask);
}

void gr_set_texture_window(uint32_t value) {
    f.table->set_texture_window(value);
    f.texture_window = value;
}

void gr_set_color_modulation(int32_t r, int32_t g, int32_t b, int32_t raw) {
    f.table->set_color_modulation(r, g, b, raw);
}

void gr_set_precise_triangle(int32_t armed, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                             int32_t x2, int32_t y2) {
    // A null entry means the backend does not have the feature, and the call then does nothing.
    // The other optional setters below follow the same rule.
    if (f.table->set_precise_triangle) f.table->set_precise_triangle(armed, x0, y0, x1, y1, x2, y2);
}

// Bypasses the table and calls the OpenGL renderer itself, hence the check on the active kind.
void gr_fg_source(const uint32_t keys[3], const int32_t view[9], const int32_t proj[3], const int32_t xs[3],
                  const int32_t ys[3]) {
    if (gr_backend() == 1) gl_renderer_fg_source(keys, view, proj, xs, ys);
}

void gr_set_perspective_triangle(int32_t enabled, float z0, float z1, float z2) {
    // All three depths must be positive for the flag to count: depths 1, 1 and 0 give 0 even when
    // enabled is set. The backend still receives the caller's values unchanged.
    f.perspective = (enabled && z0 > 0.0f && z1 > 0.0f && z2 > 0.0f) ? 1 : 0;
    if (f.table->set_perspective_triangle) f.table->set_perspective_triangle(enabled, z0, z1, z2);
}

void gr_set_dither(int32_t on) {
    if (f.table->set_dither) f.table->set_dither(on);
}

void gr_set_depth_triangle(int32_t enabled, float z0, float z1, float z2) {
    if (f.table->set_depth_triangle) f.table->set_depth_triangle(enabled, z0, z1, z2);
}

}  // extern "C"

namespace {
// Atomic so that it can be set and read from different threads. Relaxed order is enough because
// the flag announces no other data; a reader must not assume that anything written before it is
// visible.
std::atomic<int32_t> g_depth_wanted{0};
}

extern "C" {

void gr_set_depth_wanted(int32_t on) { g_depth_wanted.store(on ? 1 : 0, std::memory_order_relaxed); }

int32_t gr_depth_wanted(void) { return g_depth_wanted.load(std::memory_order_relaxed); }

void gr_fill_rect(int32_t x, int32_t y, int32_t w, int32_t h, uint16_t colour) {
    const int32_t skip = gpu_raster_skipped_row();
    // A negative value means that no rows are skipped, so the fill can go to the backend in one
    // piece.
    if (skip < 0) {
        f.table->fill_rect(x, y, w, h, colour);
    } else {
        // Fills only rows of the parity that is not skipped, one at a time. With y = 10, h = 4 and
        // skip = 0, the loop starts at i = 1 and fills rows 11 and 13. Rows wrap at 512, so y =
        // 510 fills 511 and then 1; as 512 is even, wrapping keeps the parity.
        for (int32_t i = ((y & 1) == skip) ? 1 : 0; i < h; i += 2)
            f.table->fill_rect(x, ((y & 511) + i) & 511, w, 1, colour);
    }
    // Notes the full rectangle, including rows the loop left alone.
    if (gpu_hd_textures_active()) hd_note_overwritten(x, y, w, h);
}

void gr_copy_rect(int32_t sx, int32_t sy, int32_t dx, int32_t dy, int32_t w, int32_t h) {
    if (!gpu_hd_textures_active()) {
        f.table->copy_rect(sx, sy, dx, dy, w, h);
        return;
    }
    // The two notes must enclose the copy. The first carries the destination before the source,
    // the reverse of copy_rect's own argument order.
    if (f.table->hd_texture_note) {
        f.table->hd_texture_note(HD_NOTE_COPY_BEGIN, dx, dy, w, h, sx, sy);
        f.table->copy_rect(sx, sy, dx, dy, w, h);
        f.table->hd_texture_note(HD_NOTE_COPY_END, 0, 0, 0, 0, 0, 0);
        return;
    }
    // The tracker works around the copy, so Vulkan's CPU copy is refreshed once before it and once
    // after it. Dropping either read would show the tracker stale pixels on that side.
    if (f.kind == 2) (void)f.table->vram_read(0, 0);
    gpu_hd_textures_begin_copy(sx, sy, dx, dy, w, h);
    f.table->copy_rect(sx, sy, dx, dy, w, h);
    if (f.kind == 2) (void)f.table->vram_read(0, 0);
    gpu_hd_textures_end_copy();
}

void gr_draw_flat_triangle(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                           uint16_t colour) {
    // The parity must reach the backend before the draw it applies to. Each triangle, rectangle
    // and line call below keeps this order.
    sync_skip_field();
    f.table->draw_flat_triangle(x0, y0, x1, y1, x2, y2, colour);
    after_triangle(x0, y0, x1, y1, x2, y2);
}

void gr_draw_gouraud_triangle(int32_t x0, int32_t y0, uint16_t c0, int32_t x1, int32_t y1,
                              uint16_t c1, int32_t x2, int32_t y2, uint16_t c2) {
    sync_skip_field();
    f.table->draw_gouraud_triangle(x0, y0, c0, x1, y1, c1, x2, y2, c2);
    after_triangle(x0, y0, x1, y1, x2, y2);
}

void gr_draw_textured_triangle(int32_t x0, int32_t y0, int32_t u0, int32_t v0, int32_t x1,
                               int32_t y1, int32_t u1, int32_t v1, int32_t x2, int32_t y2,
                               int32_t u2, int32_t v2, uint16_t clut_x, uint16_t clut_y,
                               uint16_t page) {
    const int32_t xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2}, us[3] = {u0, u1, u2},
                  vs[3] = {v0, v1, v2};
    // Offered before drawing because the triangle may overwrite the very VRAM that holds its
    // texture or palette, and because after_triangle resets the perspective flag.
    hd_observe_triangle(xs, ys, us, vs, clut_x, clut_y, page);
    sync_skip_field();
    f.table->draw_textured_triangle(x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, clut_x,
                                    clut_y, page);
    after_triangle(x0, y0, x1, y1, x2, y2);
}

void gr_draw_shaded_textured_triangle(int32_t x0, int32_t y0, int32_t u0, int32_t v0, uint32_t c0,
                                      int32_t x1, int32_t y1, int32_t u1, int32_t v1, uint32_t c1,
                                      int32_t x2, int32_t y2, int32_t u2, int32_t v2, uint32_t c2,
                                      uint16_t clut_x, uint16_t clut_y, uint16_t page,
                                      int32_t raw) {
    const int32_t xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2}, us[3] = {u0, u1, u2},
                  vs[3] = {v0, v1, v2};
    hd_observe_triangle(xs, ys, us, vs, clut_x, clut_y, page);
    sync_skip_field();
    f.table->draw_shaded_textured_triangle(x0, y0, u0, v0, c0, x1, y1, u1, v1, c1, x2, y2, u2, v2,
                                           c2, clut_x, clut_y, page, raw);
    after_triangle(x0, y0, x1, y1, x2, y2);
}

void gr_draw_flat_rect(int32_t x, int32_t y, int32_t w, int32_t h, uint16_t colour) {
    sync_skip_field();
    f.table->draw_flat_rect(x, y, w, h, colour);
    after_rect(x, y, w, h);
}

void gr_draw_textured_rect(int32_t x, int32_t y, int32_t w, int32_t h, int32_t u, int32_t v,
                           uint16_t clut_x, uint16_t clut_y, uint16_t page) {
    // Saturating adds keep a large size from overflowing the texture end coordinates.
    hd_observe_rect(u, v, gpu::sat_add(u, w), gpu::sat_add(v, h), clut_x, clut_y, page);
    sync_skip_field();
    f.table->draw_textured_rect(x, y, w, h, u, v, clut_x, clut_y, page);
    after_rect(x, y, w, h);
}

void gr_draw_textured_rect_scaled(int32_t x, int32_t y, int32_t w, int32_t h, int32_t u0,
                                  int32_t v0, int32_t u1, int32_t v1, uint16_t clut_x,
                                  uint16_t clut_y, uint16_t page) {
    hd_observe_rect(u0, v0, u1, v1, clut_x, clut_y, page);
    sync_skip_field();
    f.table->draw_textured_rect_scaled(x, y, w, h, u0, v0, u1, v1, clut_x, clut_y, page);
    after_rect(x, y, w, h);
}

void gr_draw_line(int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint16_t colour) {
    sync_skip_field();
    f.table->draw_line(x0, y0, x1, y1, colour);
    // Notes the bounding box of the line, so a diagonal marks more than the pixels it touches.
    // Swapped end points give the same box.
    hd_invalidate_draw(std::min(x0, x1), std::min(y0, y1), std::max(x0, x1), std::max(y0, y1));
}

void gr_draw_shaded_line(int32_t x0, int32_t y0, uint16_t c0, int32_t x1, int32_t y1,
                         uint16_t c1) {
    sync_skip_field();
    f.table->draw_shaded_line(x0, y0, c0, x1, y1, c1);
    hd_invalidate_draw(std::min(x0, x1), std::min(y0, y1), std::max(x0, x1), std::max(y0, y1));
}

int32_t gr_render_display(uint32_t* out, int32_t stride, int32_t x, int32_t y, int32_t w,
                          int32_t h) {
    return f.table->render_display(out, stride, x, y, w, h);
}

int32_t gr_render_display_hires(uint32_t* out, int32_t stride, int32_t x, int32_t y, int32_t w,
                                int32_t h) {
    return f.table->render_display_hires(out, stride, x, y, w, h);
}

void gr_vram_write(int32_t x, int32_t y, uint16_t pixel) {
    f.table->vram_write(x, y, pixel);
    if (gpu_hd_textures_active()) hd_note_overwritten(x, y, 1, 1);
}

uint16_t gr_vram_read(int32_t x, int32_t y) { return f.table->vram_read(x, y); }

// Opens an upload on backends that keep that state. It stays open until gr_vram_upload_commit or
// gr_vram_upload_set_open(0) closes it.
void gr_vram_upload_begin(int32_t x, int32_t y, int32_t w, int32_t h) {
    if (f.table->vram_upload_open) f.table->vram_upload_open(1);
    if (!gpu_hd_textures_active()) return;
    if (f.table->hd_texture_note)
        f.table->hd_texture_note(HD_NOTE_UPLOAD_BEGIN, x, y, w, h, 0, 0);
    else
        gpu_hd_textures_begin_upload(x, y, w, h);
}

void gr_vram_transfer_in(int32_t x, int32_t y, int32_t w, int32_t h, const uint16_t* pixels) {
    // The pixels go to the backend first, so the tracker hears of the upload only once it has
    // landed.
    f.table->vram_transfer_in(x, y, w, h, pixels);
    if (!gpu_hd_textures_active()) return;
    if (f.table->hd_texture_note)
        f.table->hd_texture_note(HD_NOTE_UPLOAD_LANDED, x, y, w, h, 0, 0);
    else
        gpu_hd_textures_track_upload(x, y, w, h, pixels);
}

// Closes the upload after the transfer, so the backend still sees it as open while the pixels
// arrive.
void gr_vram_upload_commit(int32_t x, int32_t y, int32_t w, int32_t h, const uint16_t* pixels) {
    gr_vram_transfer_in(x, y, w, h, pixels);
    if (f.table->vram_upload_open) f.table->vram_upload_open(0);
}

void gr_vram_transfer_out(int32_t x, int32_t y, int32_t w, int32_t h, uint16_t* dst) {
    f.table->vram_transfer_out(x, y, w, h, dst);
}

// The pixel is thrown away; the read is made for its effect of bringing the CPU copy up to date.
// Software needs no such step.
void gr_sync_cpu(void) {
    if (f.kind != 0) (void)f.table->vram_read(0, 0);
}

void gr_vram_upload_set_open(int32_t flag) {
    if (f.table->vram_upload_open) f.table->vram_upload_open(flag ? 1 : 0);
}

void gr_set_draw_area(int32_t left, int32_t top, int32_t right, int32_t bottom) {
    f.table->set_draw_area(left, top, right, bottom);
}

void gr_get_draw_area(int32_t* left, int32_t* top, int32_t* right, int32_t* bottom) {
    f.table->get_draw_area(left, top, right, bottom);
}

void gr_set_draw_offset(int32_t x, int32_t y) {
    f.table->set_draw_offset(x, y);
    f.offset_x = x;
    f.offset_y = y;
}

void gr_wide_configure(int32_t width, int32_t margin) {
    if (f.table->wide_configure) f.table->wide_configure(width, margin);
}

void gr_wide_set_view(int32_t enabled, int32_t shift, int32_t left, int32_t right) {
    if (f.table->wide_set_view) f.table->wide_set_view(enabled, shift, left, right);
}

void gr_wide_set_target(int32_t id) {
    if (f.table->wide_set_target) f.table->wide_set_target(id);
}

void gr_wide_disable_target(void) {
    if (f.table->wide_disable_target) f.table->wide_disable_target();
}

void gr_wide_clear(int32_t id, int32_t y, int32_t h, uint16_t colour) {
    if (f.table->wide_clear) f.table->wide_clear(id, y, h, colour);
}

void gr_wide_clear_margins(int32_t id, int32_t y, int32_t h, uint16_t colour, int32_t sides) {
    if (f.table->wide_clear_margins) f.table->wide_clear_margins(id, y, h, colour, sides);
}

int32_t gr_render_wide_display(uint32_t* out, int32_t stride, int32_t id, int32_t y, int32_t h) {
    return f.table->render_wide_display ? f.table->render_wide_display(out, stride, id, y, h) : 0;
}

int32_t gr_wide_dump_full(uint32_t* out, int32_t capacity, int32_t* width, int32_t* height,
                          int32_t id) {
    return f.table->wide_dump_full ? f.table->wide_dump_full(out, capacity, width, height, id) : 0;
}

// Support is judged by the display entry alone, so the other wide entries may still be null and
// keep their own checks.
int32_t gr_wide_supported(void) { return f.table->render_wide_display ? 1 : 0; }

void gr_wide_feedback_rect(int32_t src_id, int32_t src_x, int32_t src_y, int32_t dst_x,
                           int32_t dst_y, int32_t w, int32_t h, int32_t r, int32_t g, int32_t b,
                           int32_t raw, int32_t mode) {
    if (f.table->wide_feedback_rect)
        f.table->wide_feedback_rect(src_id, src_x, src_y, dst_x, dst_y, w, h, r, g, b, raw, mode);
}

void gr_display_mode_changed(void) {
    if (f.table->display_mode_changed) f.table->display_mode_changed();
}

int32_t gr_select_texture_bank(int32_t id) {
    // Texture banks exist only through the OpenGL extras; with other backends the answer is 0,
    // meaning that nothing was selected.
    if (f.kind != 1 || !f.gl_extras->select_texture_bank) return 0;
    return f.gl_extras->select_texture_bank(id);
}

int32_t gr_texture_banks_supported(void) {
    if (f.kind != 1 || !f.gl_extras->texture_banks_supported) return 0;
    return f.gl_extras->texture_banks_supported();
}

int32_t gr_select_texture_bank_live_clut(int32_t id) {
    if (f.kind != 1 || !f.gl_extras->select_texture_bank_live_clut) return 0;
    return f.gl_extras->select_texture_bank_live_clut(id);
}

void gr_clear_hd_texture_cache(void) {
    // Tests only the extras entry and not the active kind, so this and the next three calls reach
    // the OpenGL extras even while another backend draws.
    if (f.gl_extras->clear_hd_texture_cache) f.gl_extras->clear_hd_texture_cache();
}

int32_t gr_hd_texture_cached(uint64_t key_a, uint64_t key_b, uint32_t* w, uint32_t* h) {
    return f.gl_extras->hd_texture_cached ? f.gl_extras->hd_texture_cached(key_a, key_b, w, h) : 0;
}

void gr_set_hd_texture_mode(int32_t on) {
    if (f.gl_extras->set_hd_texture_mode) f.gl_extras->set_hd_texture_mode(on);
}

void gr_render_thread_sync(const char* reason) {
    if (f.gl_extras->render_thread_sync) f.gl_extras->render_thread_sync(reason);
}

int32_t gr_projective_supported(void) {
    // Requires the draw entry as well, so that a positive answer means gr_draw_projected_triangle
    // has something to call.
    if (f.kind != 1 || !f.gl_extras->projective_supported || !f.gl_extras->draw_projected_triangle) return 0;
    return f.gl_extras->projective_supported();
}

void gr_draw_projected_triangle(const GlProjectedVertex vertices[3], uint32_t texpage, uint16_t clut_x,
                                uint16_t clut_y, int32_t raw, int32_t blend, int32_t perspective) {
    // Draws nothing and reports nothing when unsupported, so callers should ask
    // gr_projective_supported first.
    if (f.kind == 1 && f.gl_extras->draw_projected_triangle)
        f.gl_extras->draw_projected_triangle(vertices, texpage, clut_x, clut_y, raw, blend, perspective);
}

}  // extern "C"
