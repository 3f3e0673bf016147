// Frames fast forward does not show: their primitives are drawn by the
// software rasteriser into the CPU copy of VRAM instead of by GL, which on a
// CPU rasteriser (Mesa's llvmpipe) costs several times as much; the CPU copy
// stays the truth of everything the guest reads. When a shown frame comes,
// the area drawn meanwhile goes back to the GL surfaces as an upload (at the
// native scale: above 1x, what the shown frame does not draw again keeps the
// 1x pixels until it is drawn again).
//
// Only the plain configuration takes this road: no render thread, no CPU
// authority mode of its own (24-bit display, dual raster, HD textures), no
// wide or high-resolution targets, no texture bank, no bloom marking, no
// frame blending and no open render pass.
#include <algorithm>

#include "render/gl/gl_internal.h"
#include "render/gl/thread/gl_thread.h"
#include "render/gl_render_thread.h"
#include "render/gl_renderer.h"

namespace glr {

namespace {

bool unshown_eligible() {
    return s.ready && s.vram && !s.hd_mode && !s.dual_raster && !s.auth24 && !s.hires && s.wide.width == 0 &&
           !wide_draw_active() && !s.bank_active && !s.bloom_marking && !interp_enabled() && !pass_transaction_open();
}

}  // namespace

void unshown_note(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    x0 = std::max(x0, 0), y0 = std::max(y0, 0);
    x1 = std::min(x1, kVramW - 1), y1 = std::min(y1, kVramH - 1);
    if (x1 < x0 || y1 < y0) return;
    rect_union(s.unshown_rect, s.unshown_rect_valid, Rect{x0, y0, x1, y1});
}

void unshown_note_area() { unshown_note(s.area_l, s.area_t, s.area_r, s.area_b); }

void unshown_end() {
    if (!s.unshown) return;
    s.unshown = false;
    if (s.unshown_rect_valid) {
        const Rect r = s.unshown_rect;
        up_add(r.x0, r.y0, r.x1, r.y1);
        s.unshown_pixels += uint64_t(r.x1 - r.x0 + 1) * uint64_t(r.y1 - r.y0 + 1);
    }
    s.unshown_rect_valid = false;
}

}  // namespace glr

using namespace glr;

extern "C" {

void gl_renderer_set_unshown_frame(int32_t on) {
    // The render thread owns the GL state while it runs: it draws every frame.
    if (gl_renderer_render_thread_active()) return;
    const bool want = on != 0 && unshown_eligible();
    if (want == s.unshown) return;
    flush_batches(212);
    if (!want) {
        unshown_end();
        return;
    }
    // What GL drew that the CPU copy lacks comes back first: the software
    // rasteriser draws over it and samples its textures there.
    flush_cpu_upload();
    ensure_cpu();
    s.unshown = true;
    s.unshown_rect_valid = false;
    ++s.unshown_spans;
}

void gl_renderer_fast_forward_frame(int32_t to_shown) {
    // At 1x the software rasteriser's picture is the GL one's within a step,
    // so even the frame a double-buffered game shows next may be drawn that
    // way; above 1x the two frames before a shown one are drawn by GL, so
    // the picture shown is at the internal resolution.
    const int32_t keep = s.render_scale > 1 ? 2 : 1;
    gl_renderer_set_unshown_frame(to_shown > keep ? 1 : 0);
}

void gl_renderer_unshown_counts(uint64_t* spans, uint64_t* prims, uint64_t* pixels_uploaded) {
    if (spans) *spans = s.unshown_spans;
    if (prims) *prims = s.unshown_prims;
    if (pixels_uploaded) *pixels_uploaded = s.unshown_pixels;
}

}  // extern "C"
