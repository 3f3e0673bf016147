// Wide render targets of the OpenGL renderer: in native widescreen mode the
// game's frame buffers are drawn a second time into surfaces wider than the
// 4:3 display area (up to four, one per display x the game shows), which
// then carry the extra columns the widened geometry reaches. The VRAM
// surface stays what the guest sees; wide surfaces exist only on the GPU.
//
// The mask bit lives in each surface's alpha channel; stencil bit 0 mirrors
// it for check-mask drawing and is rebuilt from alpha over the bounds that
// drawing with check-mask off has touched since the last rebuild.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "geometry/widescreen.h"
#include "geometry/ws_backdrop.h"
#include "render/gl/gl_internal.h"
#include "render/gl/gl_shaders.h"
#include "render/gl/thread/render_ring.h"
#include "render/gl_renderer.h"

namespace glr {

namespace {

// Longest side, in internal pixels, of one step of a stencil rebuild. It bounds the scratch
// texture: an area 5000 pixels wide is done in columns of 2048, 2048 and 904.
constexpr int32_t kTile = 2048;

// Zero has to be turned away first, because a free slot also holds fbo 0 and would match it.
int32_t slot_of_fbo(GLuint fbo) {
    if (!fbo) return -1;
    for (int32_t i = 0; i < kWideSlots; ++i)
        if (s.wide.slot[i].fbo == fbo) return i;
    return -1;
}

// The fbo test keeps free slots out: their key field means nothing, and 0 is a possible key.
int32_t slot_of_key(int32_t key) {
    for (int32_t i = 0; i < kWideSlots; ++i)
        if (s.wide.slot[i].fbo && s.wide.slot[i].key == key) return i;
    return -1;
}

void bounds_clear(WideSlot& w) { w.bx0 = w.by0 = w.bx1 = w.by1 = 0; }

bool bounds_empty(const WideSlot& w) { return w.bx0 >= w.bx1 || w.by0 >= w.by1; }

// Bounds are half-open, in unscaled wide-surface pixels. An empty slot takes the rectangle as it
// is, since a union with the cleared 0,0,0,0 would pull in the origin: adding columns 100 to 200
// would give 0 to 200.
void bounds_add(WideSlot& w, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    if (x0 >= x1 || y0 >= y1) return;
    if (bounds_empty(w)) {
        w.bx0 = x0, w.by0 = y0, w.bx1 = x1, w.by1 = y1;
        return;
    }
    w.bx0 = std::min(w.bx0, x0), w.by0 = std::min(w.by0, y0);
    w.bx1 = std::max(w.bx1, x1), w.by1 = std::max(w.by1, y1);
}

// Built on first use. After a failed build the program stays 0, so the next call tries again.
bool ensure_stencil_program() {
    if (s.prog.stencil_alpha) return true;
    s.prog.stencil_alpha = build_program_ex(shaders::kFullscreenVs, shaders::kStencilAlphaFs, 0);
    if (!s.prog.stencil_alpha) return false;
    s.usa.src = gl.GetUniformLocation(s.prog.stencil_alpha, "u_src");
    s.usa.off = gl.GetUniformLocation(s.prog.stencil_alpha, "u_off");
    return true;
}

// Takes the low five bits, so callers only shift the colour. In accurate mode 31 becomes 248/255,
// otherwise exactly 1.0; 16 becomes 128/255 or 16/31.
float clear_channel(int32_t v) { return s.accurate ? float((v & 31) << 3) / 255.0f : float(v & 31) / 31.0f; }

}  // namespace

// Either all three objects exist and the surface is cleared, or all three are deleted and set to
// 0. Both ways out leave the VRAM surface's framebuffer bound. The counter includes attempts that
// fail.
bool wide_alloc_surface(int32_t scale, GLuint* tex, GLuint* rb, GLuint* fbo) {
    const int32_t w = s.wide.width * scale, h = kVramH * scale;
    ++s.wide.allocs;
    // Drains errors left by earlier calls, so that the GetError check below speaks only for this
    // allocation.
    while (gl.GetError() != GL_NO_ERROR) {
    }
    *tex = make_tex(GL_RGBA8, w, h, GL_RGBA, GL_UNSIGNED_BYTE);
    gl.GenRenderbuffers(1, rb);
    gl.BindRenderbuffer(GL_RENDERBUFFER, *rb);
    gl.RenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, w, h);
    gl.BindRenderbuffer(GL_RENDERBUFFER, 0);
    *fbo = 0;
    gl.GenFramebuffers(1, fbo);
    gl.BindFramebuffer(GL_FRAMEBUFFER, *fbo);
    gl.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, *tex, 0);
    gl.FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, *rb);
    const GLenum status = gl.CheckFramebufferStatus(GL_FRAMEBUFFER);
    if (status == GL_FRAMEBUFFER_COMPLETE && gl.GetError() == GL_NO_ERROR) {
        // New storage has undefined contents, and a clear obeys the scissor and the stencil mask,
        // so both are opened up before it. Alpha and stencil start out agreeing at 0.
        gl.Disable(GL_SCISSOR_TEST);
        gl.ClearColor(0, 0, 0, 0);
        gl.ClearStencil(0);
        gl.StencilMask(0xFF);
        gl.Clear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
        gl.BindFramebuffer(GL_FRAMEBUFFER, s.hr_fbo);
        return true;
    }
    if (status != GL_FRAMEBUFFER_COMPLETE) std::printf("fennrel: GL FBO incomplete (0x%X)\n", unsigned(status));
    gl.BindFramebuffer(GL_FRAMEBUFFER, s.hr_fbo);
    gl.DeleteFramebuffers(1, fbo);
    gl.DeleteRenderbuffers(1, rb);
    gl.DeleteTextures(1, tex);
    *fbo = *rb = *tex = 0;
    return false;
}

// Finds the surface of a key or allocates one in the first free slot. The result is 0 when wide
// mode is off, the size exceeds the GPU limit, the allocation fails or every slot is taken; no
// slot is evicted for a new key. Callers treat 0 as having no wide target.
GLuint wide_fbo_for(int32_t key) {
    if (s.wide.width <= 0 || !s.ready) return 0;
    const int32_t found = slot_of_key(key);
    if (found >= 0) return s.wide.slot[found].fbo;
    const int32_t S = std::max(s.render_scale, 1);
    // Both sides are checked at the internal scale: a width of 700 at 8x needs 5600 pixels and is
    // refused under a limit of 4096.
    if (s.max_dim > 0 && (s.wide.width * S > s.max_dim || kVramH * S > s.max_dim)) {
        // Said once per width: glb_wide_configure resets the flag when the width changes.
        if (!s.wide.limit_said) {
            std::printf("fennrel: GL native-wide surface %dx%d at %dx exceeds the GPU limit %d; presenting 4:3\n",
                        int(s.wide.width * S), int(kVramH * S), int(S), int(s.max_dim));
            std::fflush(stdout);
            s.wide.limit_said = true;
        }
        return 0;
    }
    for (int32_t i = 0; i < kWideSlots; ++i) {
        WideSlot& w = s.wide.slot[i];
        if (w.fbo) continue;
        if (!wide_alloc_surface(S, &w.tex, &w.ds, &w.fbo)) return 0;
        // Filled in only after the allocation worked, so a failed slot still counts as free.
        w.key = key;
        // The scale the surface was made at. Stencil rebuilds, centre copies and readouts size
        // themselves by it.
        w.scale = S;
        bounds_clear(w);
        return w.fbo;
    }
    return 0;
}

// Without a context there is nothing to delete by, and the names are simply dropped. The current
// target is zeroed as well, so that no later draw binds a deleted framebuffer.
void wide_free_all() {
    for (WideSlot& w : s.wide.slot) {
        if (s.context) {
            if (w.fbo) gl.DeleteFramebuffers(1, &w.fbo);
            if (w.tex) gl.DeleteTextures(1, &w.tex);
            if (w.ds) gl.DeleteRenderbuffers(1, &w.ds);
        }
        w = WideSlot{};
    }
    s.wide.cur = 0;
}

bool wide_draw_active() { return s.ready && s.wide.cur != 0 && s.wide.width > 0 && s.wide.ablate != 1; }

// Added to a VRAM x, this gives the column in the current wide surface. With margin 40, no view
// offset and key 320 it is -280, so VRAM x 320 lands in column 40, the first one after the left
// margin.
int32_t wide_x_offset() { return s.wide.margin + s.wide.view_off - s.wide.cur_key; }

// Binds the current wide target with its viewport and scissor (view clips,
// draw-area rows).
void wide_target_begin_plain() {
    const int32_t R = std::max(s.render_scale, 1), W = s.wide.width;
    if (s.wide.ablate != 3) gl.BindFramebuffer(GL_FRAMEBUFFER, s.wide.cur);
    gl.Viewport(0, 0, R * W, kVramH * R);
    gl.Enable(GL_SCISSOR_TEST);
    // Columns are cut by the view clips, rows by the draw area, whose bottom row is inclusive,
    // hence the + 1. At R = 2 and W = 400, clips of 10 and 20 leave columns 20 to 760.
    const int32_t c0 = R * s.wide.view_l, c1 = R * (W - s.wide.view_r);
    const int32_t r0 = R * std::max(s.area_t, 0), r1 = R * std::min(s.area_b + 1, kVramH);
    // A negative size would be a GL error and leave the previous scissor in force; clamped to 0 it
    // draws nothing.
    gl.Scissor(c0, r0, std::max(c1 - c0, 0), std::max(r1 - r0, 0));
}

// Uniforms go to the program in use, so the flat or textured program matching the argument must be
// current before this call.
void wide_target_begin(bool textured) {
    const int32_t W = s.wide.width;
    wide_target_begin_plain();
    gl.Uniform1f(textured ? s.ut.xoff : s.uf.xoff, float(wide_x_offset()));
    gl.Uniform1f(textured ? s.ut.xhalf : s.uf.xhalf, float(W) * 0.5f);
    // Wide targets are at the internal scale, which differs from the
    // surface's while high-resolution windows carry the picture.
    if (s.hires)
        gl.Uniform1f(textured ? s.ut.shift : s.uf.shift, 0.5f / float(std::max(s.render_scale, 1)) - 1.0f / 64.0f);
}

// Counterpart of wide_target_begin: call it with the same argument while the same program is in
// use. Otherwise the wide offset and half width stay behind and displace the next draw into the
// VRAM surface.
void wide_target_end(bool textured) {
    gl.Uniform1f(textured ? s.ut.xoff : s.uf.xoff, 0.0f);
    gl.Uniform1f(textured ? s.ut.xhalf : s.uf.xhalf, 512.0f);
    // Goes back from the internal scale to the surface's. At a scale of 4 the shift is 0.125 -
    // 0.015625 = 0.109375.
    if (s.hires)
        gl.Uniform1f(textured ? s.ut.shift : s.uf.shift, 0.5f / float(std::max(s.surface_scale, 1)) - 1.0f / 64.0f);
    bind_surface_with_area();
}

// Takes half-open rectangles in unscaled wide columns and rows. Slot -1, as slot_of_fbo returns
// for an unknown target, is ignored, and so is a rectangle that clipping leaves empty.
void wst_add(int32_t slot, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    if (slot < 0 || slot >= kWideSlots) return;
    y0 = std::max(y0, 0), y1 = std::min(y1, kVramH);
    x0 = std::max(x0, 0), x1 = std::min(x1, s.wide.width);
    bounds_add(s.wide.slot[slot], x0, y0, x1, y1);
}

// Records the bounding box of a draw whose alpha writes leave stencil bit 0 behind. Each vertex
// starts with x and y, and the stride counts floats. The box may be larger than what was drawn,
// which costs rebuild work but not correctness, as the rebuild reads the real alpha.
void wst_note_draw(GLuint target, const float* v, int32_t count, int32_t stride, int32_t x_offset, bool check_mask,
                   float x_scale, float x_centre) {
    if (!target || count <= 0 || check_mask) return;
    const int32_t slot = slot_of_fbo(target);
    if (slot < 0) return;
    float x0 = v[0], x1 = v[0], y0 = v[1], y1 = v[1];
    for (int32_t i = 1; i < count; ++i) {
        const float* p = v + size_t(i) * size_t(stride);
        x0 = std::min(x0, p[0]), x1 = std::max(x1, p[0]);
        y0 = std::min(y0, p[1]), y1 = std::max(y1, p[1]);
    }
    // Repeats the backdrop stretch on the CPU. A positive scale stretches everything about the
    // centre; a negative one holds the middle and stretches only beyond it. With width 400, scale
    // -1.25 and centre 160 the held span is 0 to 320, so x = 340 becomes 345 and x = 100 stays.
    // With +1.25, x = 0 becomes -40.
    auto stretch = [&](float x) {
        if (x_scale >= 0.0f) return x_scale != 1.0f ? (x - x_centre) * x_scale + x_centre : x;
        const float k = -x_scale, h = float(s.wide.width) * 0.5f / k;
        const float lo = x_centre - h, hi = x_centre + h;
        if (x < lo) return lo + (x - lo) * k;
        if (x > hi) return hi + (x - hi) * k;
        return x;
    };
    // Mapping the two extremes is enough, because the stretch never reverses the order of two
    // points.
    x0 = stretch(x0), x1 = stretch(x1);
    // Limits the value before the cast: converting a float outside the range of int32_t is
    // undefined.
    auto clampi = [](float f) { return int32_t(std::clamp(f, -65536.0f, 65536.0f)); };
    // Pads the box by a few pixels on each side. y from 10.5 to 20.2 gives rows 8 to 24; taking
    // the maximum with 2 before subtracting 2 keeps the first row from going below 0.
    const int32_t ry0 = std::max(clampi(std::floor(y0)), 2) - 2, ry1 = std::min(clampi(std::ceil(y1)) + 3, kVramH);
    const int32_t cx0 = std::max(x_offset + clampi(std::floor(x0)) - 2, 0);
    const int32_t cx1 = std::min(x_offset + clampi(std::ceil(x1)) + 3, s.wide.width);
    bounds_add(s.wide.slot[slot], cx0, ry0, cx1, ry1);
}

// Stencil bit 0 of a rectangle (internal pixels) of a target from its alpha,
// in tiles of at most 2048 x 2048 through the scratch texture.
void rebuild_target_stencil_tiled(GLuint fbo, int32_t tw, int32_t th, int32_t x, int32_t y, int32_t w, int32_t h) {
    int32_t x0 = std::max(x, 0), y0 = std::max(y, 0);
    const int32_t x1 = std::min(x + w, tw), y1 = std::min(y + h, th);
    if (x0 >= x1 || y0 >= y1 || !ensure_stencil_program()) return;
    // The scratch texture only has to hold the largest tile: an area of 5000 x 1000 asks for 2048
    // x 1000.
    if (!grow_scratch(std::min(x1 - x0, kTile), std::min(y1 - y0, kTile))) return;
    for (int32_t ty = y0; ty < y1; ty += kTile)
        for (int32_t tx = x0; tx < x1; tx += kTile) {
            const int32_t cw = std::min(kTile, x1 - tx), ch = std::min(kTile, y1 - ty);
            // A blit obeys the scissor of the target it writes to, and the previous tile left one
            // set.
            gl.Disable(GL_SCISSOR_TEST);
            gl.BindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
            gl.BindFramebuffer(GL_DRAW_FRAMEBUFFER, s.scratch_fbo);
            // The alpha is copied out first because the pass below draws into this same target,
            // and sampling a texture that is attached to the framebuffer being drawn gives
            // undefined results.
            gl.BlitFramebuffer(tx, ty, tx + cw, ty + ch, 0, 0, cw, ch, GL_COLOR_BUFFER_BIT, GL_NEAREST);
            gl.BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
            gl.BindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
            gl.BindFramebuffer(GL_FRAMEBUFFER, fbo);
            gl.Viewport(0, 0, tw, th);
            gl.Enable(GL_SCISSOR_TEST);
            gl.Scissor(tx, ty, cw, ch);
            // Only bit 0 is cleared and rewritten; the other stencil bits keep their values. After
            // the clear, each fragment the program lets through sets the bit to 1.
            gl.StencilMask(1);
            gl.ClearStencil(0);
            gl.Clear(GL_STENCIL_BUFFER_BIT);
            gl.Enable(GL_STENCIL_TEST);
            gl.StencilFunc(GL_ALWAYS, 1, 1);
            gl.StencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
            gl.Disable(GL_BLEND);
            // The pass must change the stencil alone: the colour and alpha in the target are the
            // source being mirrored.
            gl.ColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
            gl.UseProgram(s.prog.stencil_alpha);
            gl.ActiveTexture(GL_TEXTURE0);
            gl.BindTexture(GL_TEXTURE_2D, s.scratch_tex);
            gl.Uniform1i(s.usa.src, 0);
            // The tile lies at 0,0 in the scratch texture but at tx,ty in the target, so the
            // program needs its origin.
            gl.Uniform2i(s.usa.off, tx, ty);
            gl.BindVertexArray(s.vao_empty);
            gl.DrawArrays(GL_TRIANGLES, 0, 3);
            gl.ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        }
    // Counts one rebuild per call however many tiles it took; the area is in internal pixels.
    ++s.wide.stencil_rebuilds;
    s.wide.stencil_area += uint64_t(x1 - x0) * uint64_t(y1 - y0);
    restore_state();
    gl.BindFramebuffer(GL_FRAMEBUFFER, s.hr_fbo);
}

// Brings one slot's stencil up to date and empties its bounds, so a second call with no drawing in
// between returns at once.
void wst_rebuild(int32_t slot) {
    if (slot < 0 || slot >= kWideSlots) return;
    WideSlot& w = s.wide.slot[slot];
    if (!w.fbo || bounds_empty(w)) return;
    const int32_t R = w.scale;
    // Bounds are unscaled and the rebuild wants internal pixels: columns 10 to 30 at scale 4
    // become x = 40 and a width of 80.
    rebuild_target_stencil_tiled(w.fbo, R * s.wide.width, R * kVramH, R * w.bx0, R * w.by0, R * (w.bx1 - w.bx0),
                                 R * (w.by1 - w.by0));
    bounds_clear(w);
}

void wide_rebuild_all_stencils() {
    for (int32_t i = 0; i < kWideSlots; ++i) wst_rebuild(i);
}

// Rebuilding waits until a check-mask draw needs the stencil, so a run of draws without the check
// costs nothing here. Call it before choosing program, target and blend state, because a rebuild
// replaces them all.
void wide_stencil_ready() {
    if (!s.wide.cur || !s.check_mask) return;
    wst_rebuild(slot_of_fbo(s.wide.cur));
}

// The widescreen machinery answers whether the primitive now drawn belongs
// to the widened backdrop; untextured lines never stretch (the software
// rasteriser plots them unstretched as well).
int32_t bd_prim_gate(bool untextured_line) {
    // 0 means no stretch. backdrop_stretch treats 2 as holding the middle and any other nonzero
    // value as a uniform stretch.
    if (s.wide.width <= 0 || !g_ws_bd_stretch_on || untextured_line) return 0;
    return psx_ws_prim_in_backdrop() & 3;
}

void backdrop_stretch(int32_t gate, float* factor, float* centre) {
    *factor = 1.0f;
    *centre = 0.0f;
    // n is the width of the 4:3 centre: 400 with margins of 40 leaves 320.
    const int32_t W = s.wide.width, n = W - 2 * s.wide.margin;
    if (gate == 0 || W <= 0 || n < 1) return;
    // A percentage of at least 1 overrides the natural ratio: 150 gives 1.5, while without one 400
    // / 320 gives 1.25.
    float k = g_ws_bd_stretch_pct >= 1 ? float(g_ws_bd_stretch_pct) / 100.0f : float(W) / float(n);
    // The sign carries the mode along with the factor; wst_note_draw decodes it the same way.
    if (gate == 2) k = -k;  // hold the middle, stretch the sides
    *factor = k;
    *centre = float(n) * 0.5f + float(s.wide.cur_key);
    if (k != 1.0f) ++s.wide.stretched;
    // What the debug server's backdrop-stretch reply shows.
    g_bdg_cur = uint32_t(s.wide.cur_key);
    g_bdg_base = uint32_t(n);
    g_bdg_w = uint32_t(W);
    g_bdg_off = s.wide.margin;
}

// True when the rectangle spans the centre from edge to edge. With key 320 and a centre of 320, x
// = 320 and w = 320 pass, while x = 321 does not. The sum is taken in 64 bits so that large values
// cannot overflow.
bool wide_full_width_rect(int32_t x, int32_t w) {
    if (!wide_draw_active()) return false;
    const int32_t centre = s.wide.width - 2 * s.wide.margin;
    return centre > 0 && x <= s.wide.cur_key && int64_t(x) + w - s.wide.cur_key >= centre;
}

// A flat rectangle that covers the 4:3 centre of the current wide target is
// the game clearing its frame: the wide target is cleared across its whole
// width, margins included, over the rectangle's rows inside the draw area.
void wide_full_width_clear(int32_t y, int32_t h, uint16_t colour, int32_t blend) {
    if (!wide_draw_active()) return;
    const int32_t slot = slot_of_fbo(s.wide.cur);
    // The quad writes alpha over these rows, so without the mask check its stencil counts as stale
    // from here on.
    if (!s.check_mask && slot >= 0) wst_add(slot, 0, y, s.wide.width, y + h);
    // Has to precede the state set up below, which a rebuild would overwrite.
    wide_stencil_ready();
    // Red sits in the lowest five bits, then green, then blue. Each is scaled by 8, so 31 becomes
    // 248/255.
    const float r = float((colour & 31) << 3) / 255.0f, g = float(((colour >> 5) & 31) << 3) / 255.0f,
                b = float(((colour >> 10) & 31) << 3) / 255.0f;
    const float W = float(s.wide.width), y0 = float(y), y1 = float(y + h), a = float(s.set_mask);
    const float v[6][kFlatFloats] = {{0, y0, r, g, b, a}, {W, y0, r, g, b, a}, {0, y1, r, g, b, a},
                                     {W, y0, r, g, b, a}, {0, y1, r, g, b, a}, {W, y1, r, g, b, a}};
    gl.UseProgram(s.prog.flat);
    wide_target_begin(false);
    // The quad is already in wide columns, 0 to W, so the VRAM-to-wide offset just set by
    // wide_target_begin must not be applied.
    gl.Uniform1f(s.uf.xoff, 0.0f);
    if (blend >= 0) apply_psx_blend(blend);
    else gl.Disable(GL_BLEND);
    mask_stencil(s.set_mask, s.check_mask);
    gl.BindVertexArray(s.vao_flat);
    gl.BindBuffer(GL_ARRAY_BUFFER, s.vbo_flat);
    gl.BufferData(GL_ARRAY_BUFFER, sizeof v, v, GL_STREAM_DRAW);
    if (s.wide.ablate != 2) gl.DrawArrays(GL_TRIANGLES, 0, 6);
    wide_target_end(false);
    restore_state();
}

}  // namespace glr

using namespace glr;

// ---- Backend slots ------------------------------------------------------------

void glb_wide_configure(int32_t width, int32_t margin) {
    // Queued primitives were meant for the present layout, so they are drawn before the width, the
    // margin or the surfaces change.
    if (s.ready) flush_batches(701);
    ++s.wide.configures;
    if (width < 1) {
        wide_free_all();
        s.wide.width = s.wide.margin = 0;
        return;
    }
    // Surface size depends on the width and not on the margin, so a change of margin alone keeps
    // the surfaces and their contents.
    if (width != s.wide.width) {
        wide_free_all();
        s.wide.limit_said = false;
    }
    s.wide.width = width;
    s.wide.margin = margin;
}

void glb_wide_set_view(int32_t enabled, int32_t offset, int32_t left, int32_t right) {
    // With the view off the other arguments are zeroed, so that repeated disabling compares equal
    // below and does not break up a batch.
    if (!enabled) offset = left = right = 0;
    const int32_t on = enabled ? 1 : 0;
    if (on == s.wide.view_on && offset == s.wide.view_off && left == s.wide.view_l && right == s.wide.view_r) return;
    // The offset and clips are read when a batch is drawn, so what is queued has to go out under
    // the old ones.
    if (s.ready) flush_batches(702);
    s.wide.view_on = on, s.wide.view_off = offset, s.wide.view_l = left, s.wide.view_r = right;
}

namespace glr {
namespace {

// The widescreen facts the fast wide path depends on (no split-screen local
// viewport width, no background that needs the full composite), noted on
// the emulation thread whenever a target is chosen and read by the batch
// flush, which may run on the render thread.
std::atomic<int32_t> g_ws_plain{1};

}  // namespace

void wide_fast_facts_note() {
    const bool plain = gpu_ws_netplay_local_viewport_width() <= 0 && !gpu_ws_background_requires_full_composite();
    // Relaxed order is enough: the flag stands alone and publishes no other data.
    g_ws_plain.store(plain ? 1 : 0, std::memory_order_relaxed);
}

// High-resolution windows keep drawing every batch into the wide target:
// their centre copy would have to gather the picture from the tiles.
bool wide_fast_path() {
    // While this holds, primitives inside the 4:3 centre can be left out of the wide surface and
    // wide_blit_center supplies them from the VRAM surface. A centre must exist for that, hence
    // the test on twice the margin.
    return wide_fast_on() && !s.hires && !s.fg_wide_direct && !s.wide.view_on && s.wide.width > 0 && 2 * s.wide.margin < s.wide.width &&
           g_ws_plain.load(std::memory_order_relaxed) != 0;
}

bool wide_fast_skips(const float* v, int32_t count, int32_t stride, int32_t gate) {
    // A stretched primitive lands elsewhere than its VRAM position, so a copy of the centre could
    // not stand in for it.
    if (gate != 0 || count <= 0 || !wide_fast_path()) return false;
    float lo = v[0], hi = v[0];
    for (int32_t i = 1; i < count; ++i) {
        const float x = v[size_t(i) * size_t(stride)];
        lo = std::min(lo, x), hi = std::max(hi, x);
    }
    const int32_t K = s.wide.cur_key, centre = s.wide.width - 2 * s.wide.margin;
    // With key 320 and a centre of 320, x from 320 to 638.5 is skipped, as 639 < 640. A right edge
    // at 639.5 rounds up to 640 and is still drawn into the wide target.
    return std::floor(lo) >= float(K) && std::ceil(hi) < float(K + centre);
}

void wide_blit_center(int32_t slot) {
    if (slot < 0 || slot >= kWideSlots || !wide_fast_path()) return;
    const WideSlot& w = s.wide.slot[slot];
    const int32_t M = s.wide.margin, K = w.key;
    // Also stops at the right edge of VRAM, so that the source columns K to K + c exist.
    const int32_t c = std::min(s.wide.width - 2 * M, kVramW - K);
    if (!w.fbo || K < 0 || c <= 0) return;
    // The copied centre's stencil no longer mirrors its mask bits.
    wst_add(slot, M, 0, M + c, kVramH);
    const int32_t R = std::max(w.scale, 1), S = std::max(s.surface_scale, 1);
    // The scissor would otherwise clip the blit.
    gl.Disable(GL_SCISSOR_TEST);
    gl.BindFramebuffer(GL_READ_FRAMEBUFFER, s.hr_fbo);
    gl.BindFramebuffer(GL_DRAW_FRAMEBUFFER, w.fbo);
    // Source and destination scales may differ. With both at 2, key 320, margin 40 and c = 320,
    // columns 640 to 1280 go to 80 to 720.
    gl.BlitFramebuffer(S * K, 0, S * (K + c), kVramH * S, R * M, 0, R * (M + c), kVramH * R, GL_COLOR_BUFFER_BIT,
                       GL_NEAREST);
    // Both bindings end at 0, so whatever draws next has to bind its own target.
    gl.BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    gl.BindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    ++s.wide.centre_copies;
}

}  // namespace glr

void glb_wide_set_target(int32_t key) {
    // The facts are gathered off the render thread only; there the last noted value is used.
    if (!rt_on_render_thread()) wide_fast_facts_note();
    if (!s.ready) {
        s.wide.cur = 0;
        return;
    }
    // Primitives already queued belong to the old target and must be drawn before it changes.
    flush_batches(703);
    // May be 0 when no surface can be had; wide_draw_active then answers false.
    s.wide.cur = wide_fbo_for(key);
    s.wide.cur_key = key;
    ++s.wide.target_changes;
}

void glb_wide_disable_target(void) {
    if (s.ready) flush_batches(704);
    s.wide.cur = 0;
}

namespace {

// Rows [r0, r1) of a wide surface at R, or false when none.
bool wide_rows(int32_t y, int32_t h, int32_t R, int32_t* r0, int32_t* r1) {
    *r0 = std::max(y * R, 0);
    *r1 = std::min((y + h) * R, kVramH * R);
    // A range wholly outside the surface comes out empty: y = -30 and h = 20 at R = 2 give r0 = 0
    // and r1 = -20.
    return *r0 < *r1;
}

// The scissor does the cutting, so the caller must have bound the target and enabled the scissor
// test. r0 and r1 are rows, while w is a width.
void wide_clear_rect(int32_t x, int32_t r0, int32_t w, int32_t r1, uint16_t colour) {
    gl.Scissor(x, r0, w, r1 - r0);
    gl.ClearColor(clear_channel(colour), clear_channel(colour >> 5), clear_channel(colour >> 10),
                  (colour & 0x8000) ? 1.0f : 0.0f);
    // Bit 15 goes into stencil and alpha alike, so the two agree after the clear and no bounds
    // need recording.
    gl.ClearStencil((colour & 0x8000) ? 1 : 0);
    gl.StencilMask(0xFF);
    gl.Clear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
}

}  // namespace

void glb_wide_clear(int32_t key, int32_t y, int32_t h, uint16_t colour) {
    if (!s.ready || s.wide.ablate == 1) return;
    // Both batches go first (not only the textured one): untextured
    // primitives wait in the textured batch too, and a clear must not
    // overtake them.
    flush_batches(705);
    // Creates the surface if the key has none yet. The current target stays as it was.
    const GLuint fbo = wide_fbo_for(key);
    if (!fbo) return;
    const int32_t R = std::max(s.render_scale, 1);
    int32_t r0 = 0, r1 = 0;
    if (!wide_rows(y, h, R, &r0, &r1)) return;
    gl.BindFramebuffer(GL_FRAMEBUFFER, fbo);
    gl.Viewport(0, 0, R * s.wide.width, kVramH * R);
    gl.Enable(GL_SCISSOR_TEST);
    wide_clear_rect(0, r0, R * s.wide.width, r1, colour);
    gl.Disable(GL_SCISSOR_TEST);
    gl.BindFramebuffer(GL_FRAMEBUFFER, s.hr_fbo);
    ++s.wide.clears;
}

void glb_wide_clear_margins(int32_t key, int32_t y, int32_t h, uint16_t colour, int32_t sides) {
    if (!s.ready || s.wide.ablate == 1 || s.wide.margin <= 0) return;
    flush_batches(706);
    const GLuint fbo = wide_fbo_for(key);
    if (!fbo) return;
    const int32_t R = std::max(s.render_scale, 1), full = R * s.wide.width, m = R * s.wide.margin;
    int32_t r0 = 0, r1 = 0;
    // Margins that meet or overlap leave no centre, and nothing is cleared: at R = 2, width 400
    // and margin 200, 2 * m equals the full 800.
    if (!wide_rows(y, h, R, &r0, &r1) || 2 * m >= full) return;
    gl.BindFramebuffer(GL_FRAMEBUFFER, fbo);
    gl.Viewport(0, 0, full, kVramH * R);
    gl.Enable(GL_SCISSOR_TEST);
    // Bit 0 of sides selects the left margin, bit 1 the right one; 3 clears both.
    if (sides & 1) wide_clear_rect(0, r0, m, r1, colour);
    if (sides & 2) wide_clear_rect(full - m, r0, m, r1, colour);
    gl.Disable(GL_SCISSOR_TEST);
    gl.BindFramebuffer(GL_FRAMEBUFFER, s.hr_fbo);
}

namespace {

// The surface of a key for a readout, with everything drawn so far.
int32_t readout_slot(int32_t key, bool flat_too) {
    if (!s.ready || !s.context || s.wide.width <= 0) return -1;
    // Only looks the key up: a readout does not create a surface.
    const int32_t slot = slot_of_key(key);
    if (slot < 0) return -1;
    if (flat_too) flush_flat_batch(707);
    flush_tex_batch(708);
    flush_cpu_upload();
    // On the fast path the wide surface may lack centre primitives, so the centre is copied in
    // before reading, once the batches above have reached the VRAM surface.
    wide_blit_center(slot);
    gl.Finish();
    return slot;
}

// Reads full rows, starting at an internal row, into a tightly packed buffer. Running out of
// memory is reported as false instead of letting the exception reach the caller.
bool read_rows(const WideSlot& w, int32_t first, int32_t width, int32_t rows, std::vector<uint32_t>& buf) {
    try {
        buf.resize(size_t(width) * size_t(rows));
    } catch (...) {
        return false;
    }
    gl.BindFramebuffer(GL_READ_FRAMEBUFFER, w.fbo);
    gl.ReadBuffer(GL_COLOR_ATTACHMENT0);
    gl.PixelStorei(GL_PACK_ALIGNMENT, 4);
    gl.ReadPixels(0, first, width, rows, GL_BGRA, GL_UNSIGNED_BYTE, buf.data());
    gl.BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    return true;
}

}  // namespace

int32_t glb_render_wide_display(uint32_t* out, int32_t stride, int32_t key, int32_t y, int32_t h) {
    if (!out) return 0;
    const int32_t slot = readout_slot(key, true);
    if (slot < 0) return 0;
    const WideSlot& w = s.wide.slot[slot];
    const int32_t S = w.scale, first = std::max(y * S, 0);
    // Cuts the request at the bottom of the surface; a request starting beyond it gives no rows.
    const int32_t rows = std::min(h * S, kVramH * S - first);
    if (rows <= 0) return 0;
    const int32_t width = S * s.wide.width;
    std::vector<uint32_t> buf;
    if (!read_rows(w, first, width, rows, buf)) return 0;
    for (int32_t r = 0; r < rows; ++r) {
        // The stride counts bytes, not pixels, and the product is formed in 64 bits.
        uint32_t* dst = reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(out) + int64_t(r) * stride);
        const uint32_t* src = buf.data() + size_t(r) * size_t(width);
        // Alpha holds the mask bit here, not opacity, so it is forced to opaque for display.
        for (int32_t i = 0; i < width; ++i) dst[i] = src[i] | 0xFF000000u;
    }
    return width * rows;
}

int32_t glb_wide_dump_full(uint32_t* out, int32_t capacity, int32_t* width_out, int32_t* height_out, int32_t key) {
    if (!out) return 0;
    const int32_t slot = readout_slot(key, false);
    if (slot < 0) return 0;
    const WideSlot& w = s.wide.slot[slot];
    const int32_t width = s.wide.width * w.scale;
    int32_t rows = kVramH * w.scale;
    // Capacity counts pixels and is cut to whole rows: 1000 pixels at a width of 400 give 2 rows.
    // Zero or less means no limit, and the caller's buffer must then hold the full surface.
    if (capacity > 0 && int64_t(capacity) < int64_t(width) * rows) rows = capacity / width;
    if (rows < 1) return 0;
    std::vector<uint32_t> buf;
    if (!read_rows(w, 0, width, rows, buf)) return 0;
    // Unlike glb_render_wide_display this keeps alpha as read, so the mask bits can be seen in the
    // dump.
    std::copy(buf.begin(), buf.end(), out);
    if (width_out) *width_out = width;
    if (height_out) *height_out = rows;
    return width * rows;
}

extern "C" {

// Mode 1 stops wide drawing and clears, 2 drops the draw call in wide_full_width_clear, and 3
// keeps wide_target_begin_plain from binding the wide surface. Any value outside 0 to 3 counts as
// 0.
void gl_renderer_set_ws_ablate(int32_t mode) { s.wide.ablate = (mode >= 0 && mode <= 3) ? mode : 0; }

int32_t gl_renderer_get_ws_ablate(void) { return s.wide.ablate; }

int32_t gl_renderer_wide_info(GlWideInfo* info) {
    if (!info) return 0;
    *info = GlWideInfo{};
    info->width = s.wide.width;
    info->margin = s.wide.margin;
    // The stored key outlives its target, so it is reported only while a target is set.
    info->current_key = s.wide.cur ? s.wide.cur_key : -1;
    for (const WideSlot& w : s.wide.slot) info->surfaces += w.fbo ? 1 : 0;
    info->configures = s.wide.configures;
    info->target_changes = s.wide.target_changes;
    info->clears = s.wide.clears;
    info->allocations = s.wide.allocs;
    info->stencil_rebuilds = s.wide.stencil_rebuilds;
    info->stencil_area = s.wide.stencil_area;
    info->fast_skips = s.wide.fast_skips;
    info->centre_copies = s.wide.centre_copies;
    return 1;
}

}  // extern "C"

// A rectangle of another wide surface drawn into the current target: the
// game reads back a frame it drew before (motion trails, screen wipes).
void glb_wide_feedback_rect(int32_t src_key, int32_t src_x, int32_t src_y, int32_t dst_x, int32_t dst_y, int32_t w,
                            int32_t h, int32_t r, int32_t g, int32_t b, int32_t raw, int32_t mode) {
    if (w <= 0 || h <= 0 || !s.ready || !s.wide.cur || s.wide.width <= 0) return;
    flush_batches(709);
    int32_t src = -1;
    for (int32_t i = 0; i < kWideSlots; ++i)
        if (s.wide.slot[i].fbo && s.wide.slot[i].key == src_key) {
            src = i;
            break;
        }
    // A surface cannot be its own source, since sampling the texture being drawn into is
    // undefined.
    if (src < 0 || s.wide.slot[src].fbo == s.wide.cur) return;
    // Completes the source's centre on the fast path. It changes framebuffer bindings, so it comes
    // before the target is set up.
    wide_blit_center(src);
    if (!s.prog.feedback) {
        s.prog.feedback = build_program_ex(shaders::kFeedbackVs, shaders::kFeedbackFs, 0);
        if (!s.prog.feedback) return;
        const GLuint p = s.prog.feedback;
        s.ufb = {gl.GetUniformLocation(p, "u_rect"),      gl.GetUniformLocation(p, "u_size"),
                 gl.GetUniformLocation(p, "u_src"),       gl.GetUniformLocation(p, "u_dst_scale"),
                 gl.GetUniformLocation(p, "u_src_delta"), gl.GetUniformLocation(p, "u_mod"),
                 gl.GetUniformLocation(p, "u_raw"),       gl.GetUniformLocation(p, "u_accurate")};
    }
    const int32_t R = std::max(s.render_scale, 1), W = s.wide.width;
    const int32_t x0 = s.wide.margin + s.wide.view_off + dst_x - s.wide.cur_key;
    // Each side is placed by its own surface's key. With margin 40 and no view offset, src_x 320
    // under key 320 and dst_x 0 under key 0 both give column 40, so the horizontal source delta is
    // 0.
    const int32_t sx = s.wide.margin + s.wide.view_off + src_x - src_key;
    gl.UseProgram(s.prog.feedback);
    wide_target_begin_plain();
    // The copy neither tests nor updates the stencil, which is why its rectangle is noted as stale
    // at the end.
    gl.Disable(GL_STENCIL_TEST);
    gl.ActiveTexture(GL_TEXTURE0);
    gl.BindTexture(GL_TEXTURE_2D, s.wide.slot[src].tex);
    gl.Uniform1i(s.ufb.src, 0);
    gl.Uniform4f(s.ufb.rect, float(x0), float(dst_y), float(x0 + w), float(dst_y + h));
    gl.Uniform2f(s.ufb.size, float(W), 512.0f);
    gl.Uniform1f(s.ufb.dst_scale, float(R));
    gl.Uniform2f(s.ufb.src_delta, float(sx - x0), float(src_y - dst_y));
    gl.Uniform3f(s.ufb.mod, float(r & 255), float(g & 255), float(b & 255));
    gl.Uniform1i(s.ufb.raw, raw ? 1 : 0);
    gl.Uniform1i(s.ufb.accurate, s.accurate);
    if (mode < 0) gl.Disable(GL_BLEND);
    else apply_psx_blend(mode);
    gl.BindVertexArray(s.vao_empty);
    gl.DrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    restore_state();
    gl.BindFramebuffer(GL_FRAMEBUFFER, s.hr_fbo);
    const int32_t slot = slot_of_fbo(s.wide.cur);
    if (slot >= 0) wst_add(slot, x0, dst_y, x0 + w, dst_y + h);
}
