// Live internal-scale changes: dynamic resolution's steps and the live
// internal-resolution setter. A step drains pending drawing, keeps a
// native-resolution copy of VRAM and high-resolution copies of the display
// and drawing areas, allocates the surface at the new scale, seeds it from
// the native copy, puts the kept areas back rescaled, carries the wide
// targets over and resets what depends on the scale. Everything here that
// touches GL runs where the context is: on the render thread (command 36)
// while the renderer records for one, else on the emulation thread.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gpu/gpu_device.h"
#include "platform/sdl/sdl_gl.h"
#include "platform/sdl/sdl_video.h"
#include "render/gl/gl_internal.h"
#include "render/gl/thread/gl_thread.h"
#include "render/gl/thread/render_ring.h"
#include "render/gl_dynres.h"
#include "render/gl_render_thread.h"
#include "render/gl_renderer.h"

namespace glr {

namespace {

constexpr const char* kDynVs = R"(#version 330 core
void main() {
    vec2 p = vec2(gl_VertexID == 1 ? 3.0 : -1.0, gl_VertexID == 2 ? 3.0 : -1.0);
    gl_Position = vec4(p, 0.0, 1.0);
}
)";
// Native copy: the high-resolution texel at the native pixel's first sub-pixel.
constexpr const char* kDynDownFs = R"(#version 330 core
uniform sampler2D u_hr;
uniform int u_s;
out vec4 frag;
void main() { frag = texelFetch(u_hr, ivec2(gl_FragCoord.xy) * u_s, 0); }
)";
// Seed: each native pixel fills a scale-by-scale block.
constexpr const char* kDynUpFs = R"(#version 330 core
uniform sampler2D u_src;
uniform int u_s;
out vec4 frag;
void main() { frag = texelFetch(u_src, ivec2(gl_FragCoord.xy) / u_s, 0); }
)";
// Rescale: each sub-pixel at the new scale takes the nearest sub-pixel of
// the old scale within the same native pixel.
constexpr const char* kDynRescaleFs = R"(#version 330 core
uniform sampler2D u_src;
uniform int u_old;
uniform int u_new;
uniform ivec2 u_off;
uniform ivec2 u_src_off;
out vec4 frag;
void main() {
    ivec2 d = ivec2(gl_FragCoord.xy) - u_off;
    ivec2 b = d / u_new;
    ivec2 r = d - b * u_new;
    frag = texelFetch(u_src, u_src_off + b * u_old + (r * u_old) / u_new, 0);
}
)";

struct DynState {
    bool wanted = false;
    int32_t ceiling = 0, pending = 0, recorded = 0;
    int timing = -1;
    GLuint down = 0, up = 0, rescale = 0, tex = 0, fbo = 0;
    GLint down_hr = -1, down_s = -1, up_src = -1, up_s = -1;
    GLint r_src = -1, r_old = -1, r_new = -1, r_off = -1, r_src_off = -1;
    int32_t fail_allocs = 0;       // tests
    int32_t fail_wide_allocs = 0;  // tests
    std::atomic<bool> lock{false};
    GlDynresStats stats{};
    uint64_t ledger[6] = {};
    uint64_t last_plain_swap = 0;
};
DynState dy;

void dyn_stats_lock() {
    while (dy.lock.exchange(true, std::memory_order_acquire)) {
    }
}
void dyn_stats_unlock() { dy.lock.store(false, std::memory_order_release); }

double dyn_ms_since(uint64_t t0) {
    const uint64_t f = psx_sdl_performance_frequency();
    return f ? double(psx_sdl_performance_counter() - t0) * 1000.0 / double(f) : 0.0;
}

bool dyn_timing_on() {
    if (dy.timing < 0) {
        const char* v = std::getenv("PSX_DYNRES_TIMING");
        dy.timing = (v && *v && *v != '0') ? 1 : 0;
    }
    return dy.timing == 1;
}

void dyn_timing_wait() {
    if (dyn_timing_on()) gl.Finish();
}

bool dyn_fixed_scale() { return s.hires || s.dual_raster; }

void dyn_count_refused() {
    dyn_stats_lock();
    ++dy.stats.refused;
    dyn_stats_unlock();
}

// The surface at `scale`: colour texture, depth-stencil and framebuffer.
bool dyn_alloc_surface(int32_t scale, GLuint* tex, GLuint* ds, GLuint* fbo) {
    *tex = *ds = *fbo = 0;
    if (dy.fail_allocs > 0) {
        --dy.fail_allocs;
        return false;
    }
    while (gl.GetError() != GL_NO_ERROR) {
    }
    *tex = make_tex(GL_RGBA8, kVramW * scale, kVramH * scale, GL_RGBA, GL_UNSIGNED_BYTE);
    gl.GenRenderbuffers(1, ds);
    gl.BindRenderbuffer(GL_RENDERBUFFER, *ds);
    gl.RenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, kVramW * scale, kVramH * scale);
    gl.BindRenderbuffer(GL_RENDERBUFFER, 0);
    if (gl.GetError() == GL_NO_ERROR && make_fbo(fbo, *tex, *ds) && gl.GetError() == GL_NO_ERROR) return true;
    if (*fbo) gl.DeleteFramebuffers(1, fbo);
    if (*ds) gl.DeleteRenderbuffers(1, ds);
    if (*tex) gl.DeleteTextures(1, tex);
    *tex = *ds = *fbo = 0;
    return false;
}

void dyn_draw_full(GLuint target, int32_t x, int32_t y, int32_t w, int32_t h) {
    gl.BindFramebuffer(GL_FRAMEBUFFER, target);
    gl.Viewport(x, y, w, h);
    gl.Disable(GL_SCISSOR_TEST);
    gl.Disable(GL_BLEND);
    gl.Disable(GL_STENCIL_TEST);
    gl.ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    gl.BindVertexArray(s.vao_empty);
    gl.DrawArrays(GL_TRIANGLES, 0, 3);
}

// Draws `w` x `h` native pixels kept at `from` in `src` (at src_x, src_y in
// texels) into `target` at native x, y and scale `to`.
void dyn_rescale_rect(GLuint src, int32_t src_x, int32_t src_y, GLuint target, int32_t x, int32_t y, int32_t w,
                  int32_t h, int32_t from, int32_t to) {
    gl.UseProgram(dy.rescale);
    gl.ActiveTexture(GL_TEXTURE0);
    gl.BindTexture(GL_TEXTURE_2D, src);
    gl.Uniform1i(dy.r_src, 0);
    gl.Uniform1i(dy.r_old, from);
    gl.Uniform1i(dy.r_new, to);
    gl.Uniform2i(dy.r_off, x * to, y * to);
    gl.Uniform2i(dy.r_src_off, src_x, src_y);
    dyn_draw_full(target, x * to, y * to, w * to, h * to);
}

struct DynRect {
    int32_t x = 0, y = 0, w = 0, h = 0;
};

bool dyn_clip_vram(DynRect& r) {
    const int32_t x0 = std::max(r.x, 0), y0 = std::max(r.y, 0);
    const int32_t x1 = std::min(r.x + r.w, kVramW), y1 = std::min(r.y + r.h, kVramH);
    if (x1 <= x0 || y1 <= y0) return false;
    r = DynRect{x0, y0, x1 - x0, y1 - y0};
    return true;
}

bool dyn_inside(const DynRect& a, const DynRect& b) {
    return a.x >= b.x && a.y >= b.y && a.x + a.w <= b.x + b.w && a.y + a.h <= b.y + b.h;
}

// Rescales a wide target's picture in place, from scale `old` to `to`, in
// strips of 64 rows through the stage texture. Shrinking runs from the first
// strip up and growing from the last strip down, so no strip is written over
// rows not yet read. False when the stage texture cannot hold a strip.
bool dyn_rescale_wide_in_place(const WideSlot& w, int32_t W, int32_t old, int32_t to) {
    constexpr int32_t kStrip = 64;
    if (!grow_scratch(W * old, kStrip * old)) return false;
    const int32_t strips = kVramH / kStrip;
    for (int32_t k = 0; k < strips; ++k) {
        const int32_t y = (to < old ? k : strips - 1 - k) * kStrip;
        gl.BindFramebuffer(GL_READ_FRAMEBUFFER, w.fbo);
        gl.BindFramebuffer(GL_DRAW_FRAMEBUFFER, s.scratch_fbo);
        gl.Disable(GL_SCISSOR_TEST);
        gl.BlitFramebuffer(0, y * old, W * old, (y + kStrip) * old, 0, 0, W * old, kStrip * old, GL_COLOR_BUFFER_BIT,
                           GL_NEAREST);
        gl.BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        gl.BindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
        // The strip sits at the stage's origin.
        dyn_rescale_rect(s.scratch_tex, 0, 0, w.fbo, 0, y, W, kStrip, old, to);
    }
    return true;
}

// The wide targets carried over to the new scale: a new surface takes the
// old one's picture, each sub-pixel at the new scale the nearest of the old
// scale. When no new surface can be made, a surface large enough for the new
// scale (the one it was made at is larger when shrinking, or was kept from
// before) is rescaled in place; otherwise the target is dropped and drawn
// again from scratch.
void dyn_carry_wide(int32_t from, int32_t to, uint64_t* reallocs) {
    if (s.wide.width <= 0) return;
    const int32_t W = s.wide.width;
    for (WideSlot& w : s.wide.slot) {
        if (!w.fbo) continue;
        GLuint tex = 0, ds = 0, fbo = 0;
        const bool was_current = s.wide.cur == w.fbo;
        const int32_t old = std::max(w.scale, 1);
        const int32_t room = std::max(w.alloc_scale, old);
        bool made = false;
        if (dy.fail_wide_allocs > 0) --dy.fail_wide_allocs;
        else made = wide_alloc_surface(to, &tex, &ds, &fbo);
        if (made) {
            dyn_rescale_rect(w.tex, 0, 0, fbo, 0, 0, W, kVramH, old, to);
            gl.DeleteFramebuffers(1, &w.fbo);
            gl.DeleteTextures(1, &w.tex);
            gl.DeleteRenderbuffers(1, &w.ds);
            w.fbo = fbo, w.tex = tex, w.ds = ds;
            w.scale = to;
            w.alloc_scale = to;
            // Its stencil no longer mirrors the mask bits anywhere.
            w.bx0 = 0, w.by0 = 0, w.bx1 = W, w.by1 = kVramH;
            if (was_current) s.wide.cur = fbo;
            ++*reallocs;
        } else if (to <= room && dyn_rescale_wide_in_place(w, W, old, to)) {
            w.alloc_scale = room;
            w.scale = to;
            w.bx0 = 0, w.by0 = 0, w.bx1 = W, w.by1 = kVramH;
        } else {
            gl.DeleteFramebuffers(1, &w.fbo);
            gl.DeleteTextures(1, &w.tex);
            gl.DeleteRenderbuffers(1, &w.ds);
            w = WideSlot{};
            if (was_current) s.wide.cur = 0;
        }
    }
    (void)from;
}

// The stage texture back to what the new scale needs: at most 1024 x 512
// at that scale, and from 3x up at most 2048 in each direction.
void dyn_shrink_stage(int32_t to) {
    int32_t lw = kVramW * to, lh = kVramH * to;
    if (to >= 3) lw = std::min(lw, 2048), lh = std::min(lh, 2048);
    if (!s.scratch_tex || (s.scratch_w <= lw && s.scratch_h <= lh)) return;
    const int32_t nw = std::min(s.scratch_w, lw), nh = std::min(s.scratch_h, lh);
    gl.DeleteFramebuffers(1, &s.scratch_fbo);
    gl.DeleteTextures(1, &s.scratch_tex);
    s.scratch_fbo = s.scratch_tex = 0;
    s.scratch_w = s.scratch_h = 0;
    grow_scratch(nw, nh);  // a failure leaves none; the next user grows it again
}

}  // namespace

int32_t dyn_resources() {
    if (!s.context) return 0;
    if (!dy.down) dy.down = build_program_ex(kDynVs, kDynDownFs, 0);
    if (!dy.up) dy.up = build_program_ex(kDynVs, kDynUpFs, 0);
    if (!dy.rescale) dy.rescale = build_program_ex(kDynVs, kDynRescaleFs, 0);
    if (!dy.down || !dy.up || !dy.rescale) return 0;
    dy.down_hr = gl.GetUniformLocation(dy.down, "u_hr");
    dy.down_s = gl.GetUniformLocation(dy.down, "u_s");
    dy.up_src = gl.GetUniformLocation(dy.up, "u_src");
    dy.up_s = gl.GetUniformLocation(dy.up, "u_s");
    dy.r_src = gl.GetUniformLocation(dy.rescale, "u_src");
    dy.r_old = gl.GetUniformLocation(dy.rescale, "u_old");
    dy.r_new = gl.GetUniformLocation(dy.rescale, "u_new");
    dy.r_off = gl.GetUniformLocation(dy.rescale, "u_off");
    dy.r_src_off = gl.GetUniformLocation(dy.rescale, "u_src_off");
    if (!dy.tex) {
        dy.tex = make_tex(GL_RGBA8, kVramW, kVramH, GL_RGBA, GL_UNSIGNED_BYTE);
        if (!make_fbo(&dy.fbo, dy.tex, 0)) {  // says "GL FBO incomplete (0x...)"
            if (dy.fbo) gl.DeleteFramebuffers(1, &dy.fbo);
            gl.DeleteTextures(1, &dy.tex);
            dy.fbo = dy.tex = 0;
            return 0;
        }
    }
    return 1;
}

// Applies a step where the GL context is. `display` (x, y, width, height,
// disabled) is the render thread's copy, or null for the live display.
int32_t dyn_apply(int32_t want, const int32_t* display) {
    if (dy.ceiling <= 0 || !s.context || !s.ready || s.hires) {
        dyn_count_refused();
        return 0;
    }
    const int32_t to = std::clamp(want, 1, dy.ceiling);
    const int32_t from = s.surface_scale;
    if (to == from) return 1;
    if (pass_transaction_open()) {
        dy.pending = to;
        dyn_stats_lock();
        ++dy.stats.deferred;
        dyn_stats_unlock();
        return 0;
    }
    const uint64_t t0 = psx_sdl_performance_counter();
    // Drain.
    flush_batches(420);
    flush_cpu_upload();
    pack_flush();
    dyn_timing_wait();
    const double drain_ms = dyn_ms_since(t0);
    const uint64_t t1 = psx_sdl_performance_counter();

    // The native copy.
    gl.UseProgram(dy.down);
    gl.ActiveTexture(GL_TEXTURE0);
    gl.BindTexture(GL_TEXTURE_2D, s.hr_tex);
    gl.Uniform1i(dy.down_hr, 0);
    gl.Uniform1i(dy.down_s, from);
    dyn_draw_full(dy.fbo, 0, 0, kVramW, kVramH);

    // The areas kept at high resolution: the display area, then the drawing
    // area when it is not dyn_inside it.
    DynRect kept[2];
    int32_t n = 0;
    int32_t disp_x = 0, disp_y = 0, disp_w = 0, disp_h = 0, off = 1;
    if (display) {
        disp_x = display[0], disp_y = display[1], disp_w = display[2], disp_h = display[3], off = display[4];
    } else {
        GpuDisplayInfo info{};
        gpu_get_display_info(&info);
        disp_x = info.display_x, disp_y = info.display_y, disp_w = info.width, disp_h = info.height;
        off = info.disabled;
    }
    DynRect disp{disp_x, disp_y, disp_w, disp_h};
    const bool have_disp = !off && disp_w > 0 && disp_h > 0 && dyn_clip_vram(disp);
    if (have_disp) kept[n++] = disp;
    DynRect area{s.area_l, s.area_t, s.area_r - s.area_l + 1, s.area_b - s.area_t + 1};
    if (area.w > 0 && area.h > 0 && dyn_clip_vram(area) && !(have_disp && dyn_inside(area, disp))) kept[n++] = area;
    const int32_t limit = s.max_dim > 0 ? s.max_dim : 1 << 30;
    int32_t m = 0;
    for (int32_t i = 0; i < n; ++i)
        if (kept[i].w * from <= limit && kept[i].h * from <= limit) kept[m++] = kept[i];
    n = m;
    if (n == 2 && ((kept[0].w + kept[1].w) * from > limit || std::max(kept[0].h, kept[1].h) * from > limit)) n = 1;
    if (n > 0) {
        const int32_t sw = (n == 2 ? kept[0].w + kept[1].w : kept[0].w) * from;
        const int32_t sh = (n == 2 ? std::max(kept[0].h, kept[1].h) : kept[0].h) * from;
        if (!grow_scratch(sw, sh)) n = 0;  // only their detail is lost: seeded from the native copy
    }
    int32_t stage_x[2] = {0, 0};
    for (int32_t i = 0, x = 0; i < n; ++i) {
        stage_x[i] = x;
        gl.BindFramebuffer(GL_READ_FRAMEBUFFER, s.hr_fbo);
        gl.BindFramebuffer(GL_DRAW_FRAMEBUFFER, s.scratch_fbo);
        gl.Disable(GL_SCISSOR_TEST);
        gl.BlitFramebuffer(kept[i].x * from, kept[i].y * from, (kept[i].x + kept[i].w) * from,
                           (kept[i].y + kept[i].h) * from, x, 0, x + kept[i].w * from, kept[i].h * from,
                           GL_COLOR_BUFFER_BIT, GL_NEAREST);
        x += kept[i].w * from;
    }
    gl.BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    gl.BindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    dyn_timing_wait();
    const double copy_ms = dyn_ms_since(t1);

    // The surface at the new scale. Drawing addresses the surface by its
    // scale, so a surface that cannot be made leaves the step refused and
    // the old surface, picture and scale in place (nothing is lost).
    GLuint tex = 0, ds = 0, fbo = 0;
    if (!dyn_alloc_surface(to, &tex, &ds, &fbo)) {
        dyn_count_refused();
        std::printf("fennrel: dynamic resolution %dx -> %dx refused (the surface could not be allocated)\n",
                    int(from), int(to));
        std::fflush(stdout);
        restore_state();
        bind_surface_with_area();
        gl.Disable(GL_SCISSOR_TEST);
        return 0;
    }
    // Seed from the native copy.
    gl.UseProgram(dy.up);
    gl.ActiveTexture(GL_TEXTURE0);
    gl.BindTexture(GL_TEXTURE_2D, dy.tex);
    gl.Uniform1i(dy.up_src, 0);
    gl.Uniform1i(dy.up_s, to);
    dyn_draw_full(fbo, 0, 0, kVramW * to, kVramH * to);
    dyn_timing_wait();
    const double native_ms = dyn_ms_since(t1);
    const uint64_t t2 = psx_sdl_performance_counter();
    // The kept areas back, rescaled.
    for (int32_t i = 0; i < n; ++i)
        dyn_rescale_rect(s.scratch_tex, stage_x[i], 0, fbo, kept[i].x, kept[i].y, kept[i].w, kept[i].h, from, to);
    dyn_timing_wait();
    const double rects_ms = dyn_ms_since(t2);
    gl.DeleteFramebuffers(1, &s.hr_fbo);
    gl.DeleteRenderbuffers(1, &s.hr_ds);
    gl.DeleteTextures(1, &s.hr_tex);
    s.hr_tex = tex, s.hr_ds = ds, s.hr_fbo = fbo;

    const uint64_t t3 = psx_sdl_performance_counter();
    uint64_t wide_reallocs = 0;
    dyn_carry_wide(from, to, &wide_reallocs);
    dyn_timing_wait();
    const double wide_ms = dyn_ms_since(t3);
    dyn_shrink_stage(to);

    // The new scale and what depends on it.
    s.surface_scale = to;
    s.render_scale = to;
    const float shift = 0.5f / float(to) - 1.0f / 64.0f;
    gl.UseProgram(s.prog.flat);
    gl.Uniform1f(s.uf.shift, shift);
    gl.UseProgram(s.prog.textured);
    gl.Uniform1f(s.ut.shift, shift);
    gl.UseProgram(s.prog.copy);
    gl.Uniform1f(s.uc.shift, shift);
    restore_state();
    wide_rebuild_all_stencils();
    rebuild_mask_stencil();
    s.fkey = FlatKey{};
    s.tkey = TexKey{};
    present_dirty_all(s.dirty);
    s.forced = 2;
    s.last_kind = -1;
    restore_state();

    const double total_ms = dyn_ms_since(t0);
    dyn_stats_lock();
    ++dy.stats.steps;
    ++dy.stats.hr_reallocs;
    dy.stats.wide_reallocs += wide_reallocs;
    dy.stats.last_from = from;
    dy.stats.last_to = to;
    dy.stats.last_ms = total_ms;
    dy.stats.drain_ms = drain_ms;
    dy.stats.native_ms = native_ms;
    dy.stats.rects_ms = rects_ms;
    dy.stats.wide_ms = wide_ms;
    dy.stats.rects = n;
    dyn_stats_unlock();
    if (dyn_timing_on()) {
        std::printf("fennrel: dynamic resolution %dx -> %dx in %.2f ms (drain %.2f, 1x+rects %.2f, reseed %.2f, "
                    "rects back %.2f, wide %.2f)\n",
                    int(from), int(to), total_ms, drain_ms, copy_ms, native_ms - copy_ms, rects_ms, wide_ms);
        std::fflush(stdout);
    }
    return 1;
}

// 1 when the step is left to the render thread.
int32_t dyn_record_step(int32_t scale) {
    if (!rth_record_mode()) return 0;  // a 24-bit display takes the context back ("depth24")
    if (scale == dy.recorded) return 1;
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    const uint32_t words[6] = {uint32_t(scale), uint32_t(info.disabled), uint32_t(info.display_x),
                               uint32_t(info.display_y), uint32_t(info.width), uint32_t(info.height)};
    if (!rth_rec_ints(RC_DYN_STEP, 0, 6, words)) {
        gl_rth_acquire("dyn_step");
        return 0;
    }
    dy.recorded = scale;
    rtb_note_scale(scale);
    return 1;
}

void dyn_replay(const void* payload, uint32_t len) {
    if (len < 24) return;
    int32_t w[6];
    std::memcpy(w, payload, sizeof w);
    const int32_t display[5] = {w[2], w[3], w[4], w[5], w[1]};
    dyn_apply(w[0], display);
}

void dyn_context_setup() {
    dy.ceiling = dy.pending = dy.recorded = 0;
    // The counters are the renderer's: a new context starts them again.
    dyn_stats_lock();
    dy.stats = GlDynresStats{};
    dyn_stats_unlock();
    dy.down = dy.up = dy.rescale = dy.tex = dy.fbo = 0;
    if (!dy.wanted || dyn_fixed_scale() || s.surface_scale < 2) return;
    if (!dyn_resources()) return;
    dy.ceiling = s.surface_scale;
    dy.recorded = s.surface_scale;
    std::printf("fennrel: GL dynamic resolution: levels 1x..%dx (surfaces allocated at the level, ceiling %dx)\n",
                int(dy.ceiling), int(dy.ceiling));
}

void dyn_drop_objects() {
    for (GLuint* p : {&dy.down, &dy.up, &dy.rescale})
        if (*p) gl.DeleteProgram(*p), *p = 0;
    if (dy.fbo) gl.DeleteFramebuffers(1, &dy.fbo);
    if (dy.tex) gl.DeleteTextures(1, &dy.tex);
    dy.fbo = dy.tex = 0;
    dy.ceiling = dy.pending = dy.recorded = 0;
}

void dyn_present_end() {
    if (dy.pending <= 0) return;
    const int32_t want = dy.pending;
    dy.pending = 0;
    dyn_apply(want, nullptr);
}

void dyn_ledger_plain_swap(uint64_t ticks) {
    if (!dy.wanted || dy.ceiling <= 0) return;
    dy.ledger[3] += ticks;
    ++dy.ledger[5];
    dy.last_plain_swap = ticks;
}

void dyn_ledger_blend_wait(uint64_t ticks) {
    if (dy.wanted && dy.ceiling > 0) dy.ledger[0] += ticks;
}

void dyn_ledger_render_pass(uint64_t ticks) {
    if (dy.wanted && dy.ceiling > 0) dy.ledger[1] += ticks;
}

void dyn_ledger_pair_swap(uint64_t ticks) {
    if (!dy.wanted || dy.ceiling <= 0) return;
    if (ticks > dy.last_plain_swap) dy.ledger[2] += ticks - dy.last_plain_swap;
    ++dy.ledger[4];
}

}  // namespace glr

using namespace glr;

extern "C" {

void gl_renderer_set_dynamic_resolution(int32_t on) {
    if (s.context && gl_renderer_render_thread_active()) gl_rth_acquire("set_dynamic_resolution");
    dy.wanted = on != 0;
    if (!s.context || !s.ready) return;
    if (dy.wanted) {
        if (dy.ceiling > 0 || dyn_fixed_scale() || s.surface_scale < 2) return;
        if (dyn_resources()) dy.ceiling = dy.recorded = s.surface_scale;
    } else if (dy.ceiling > 0) {
        dy.pending = dy.ceiling;
    }
}

int32_t gl_renderer_dynamic_resolution_ceiling(void) { return s.ready && dy.wanted ? dy.ceiling : 0; }

int32_t gl_renderer_internal_scale_live_capable(void) {
    return s.context && s.ready && !dyn_fixed_scale() ? 1 : 0;
}

int32_t gl_renderer_request_internal_scale(int32_t scale) {
    if (dy.ceiling <= 0 || !s.ready) return 0;
    const int32_t to = std::clamp(scale, 1, dy.ceiling);
    if (dyn_record_step(to)) return 1;
    dy.pending = to == s.surface_scale ? 0 : to;
    return 1;
}

int32_t gl_renderer_step_internal_scale_now(int32_t scale) {
    if (dy.ceiling <= 0 || !s.ready) return 0;
    const int32_t to = std::clamp(scale, 1, dy.ceiling);
    if (dyn_record_step(to)) return 1;
    dy.pending = 0;
    const bool done = dyn_apply(to, nullptr) && s.surface_scale == to;
    dy.recorded = s.surface_scale;  // what a render thread started later draws at
    return done ? 1 : 0;
}

int32_t gl_renderer_set_internal_scale_live(int32_t scale) {
    gl_rth_acquire("set_internal_scale_live");
    if (!s.context || !s.ready || dyn_fixed_scale() || pass_transaction_open()) return 0;
    int32_t n = std::clamp(scale, 1, 32);
    while (n > 1 && ((s.max_dim > 0 && int64_t(n) * kVramW > s.max_dim) ||
                     (s.budget > 0 && uint64_t(n) * uint64_t(n) * (4ull << 20) > s.budget)))
        --n;
    if (dy.ceiling <= 0) {
        if (!dyn_resources()) return 0;
        dy.ceiling = s.surface_scale;
    }
    const int32_t before = dy.ceiling;
    dy.ceiling = std::max(n, 1);
    if (!dyn_apply(n, nullptr) || s.surface_scale != n) {
        dy.ceiling = before;
        return 0;
    }
    dy.pending = 0;
    dy.recorded = n;
    s.req_scale = n;
    return n;
}

void gl_renderer_dynres_stats(GlDynresStats* out) {
    if (!out) return;
    dyn_stats_lock();
    *out = dy.stats;
    dyn_stats_unlock();
    const bool recorded = gl_renderer_render_thread_active() && !rt_on_render_thread() && !rt_held();
    out->scale = recorded ? dy.recorded : s.surface_scale;
    out->ceiling = s.ready && dy.wanted ? dy.ceiling : 0;
    out->pending = recorded ? 0 : dy.pending;
}

void gl_renderer_host_ledger(uint64_t out[6]) {
    if (!out) return;
    std::memcpy(out, dy.ledger, sizeof dy.ledger);
}

void gl_renderer_dynres_fail_surface_allocs(int32_t count) { dy.fail_allocs = std::max(count, 0); }
void gl_renderer_dynres_fail_wide_allocs(int32_t count) { dy.fail_wide_allocs = std::max(count, 0); }

}  // extern "C"
