// High-resolution windows: when the requested internal scale does not fit
// the whole 1024 x 512 VRAM surface on this GPU (texture limit or memory
// budget), the surface stays at 1x and up to four column ranges of VRAM
// ("tiles") are kept at the full internal scale, each in its own
// framebuffer. The presentation asks for the displayed columns; every batch,
// fill, copy and upload that reaches the surface reaches the tiles it meets
// as well, so the displayed picture is drawn at the internal scale.
//
// Batches are drawn into the tiles when they are drawn into the surface
// (not queued for a later replay): batches are already flushed before every
// state change that would alter their result, so the tiles see the same
// order of draws either way.
#include <algorithm>
#include <cstdio>

#include "render/gl/gl_internal.h"
#include "render/gl/gl_hires.h"

namespace glr {

namespace {

struct Tiles {
    HiresTile tile[kHiresTiles];
    int32_t count = 0;
    bool fail_said = false, alloc_said = false;
    // The "high-resolution copy scratch" of copies into tiles.
    StageTexture copy_scratch{"high-resolution copy scratch"};
    GLuint copy_fbo = 0;
    int32_t copy_fbo_w = 0, copy_fbo_h = 0;
    uint64_t allocations = 0;
};
Tiles t;

int32_t scale() { return std::max(s.render_scale, 1); }

uint64_t tile_bytes(int32_t x0, int32_t x1) {
    const uint64_t S = uint64_t(scale());
    return 4096ull * S * S * uint64_t(x1 - x0);
}

void free_tile(HiresTile& h) {
    if (h.fbo) gl.DeleteFramebuffers(1, &h.fbo);
    if (h.ds) gl.DeleteRenderbuffers(1, &h.ds);
    if (h.tex) gl.DeleteTextures(1, &h.tex);
    h = HiresTile{};
}

float render_shift() { return 0.5f / float(scale()) - 1.0f / 64.0f; }
float surface_shift() { return 0.5f / float(std::max(s.surface_scale, 1)) - 1.0f / 64.0f; }

// A quad that covers any viewport the copy program draws into; the scissor
// picks the pixels.
void cover_quad() {
    const float v[12] = {-64.0f, -64.0f, 1088.0f, -64.0f, -64.0f, 576.0f,
                         1088.0f, -64.0f, -64.0f, 576.0f, 1088.0f, 576.0f};
    gl.BindVertexArray(s.vao_copy);
    gl.BindBuffer(GL_ARRAY_BUFFER, s.vbo_copy);
    gl.BufferData(GL_ARRAY_BUFFER, sizeof v, v, GL_STREAM_DRAW);
}

// Binds a tile for drawing with its viewport; the copy program maps the
// whole tile onto clip space (u_shift 0 here: the cover quad is far larger).
void bind_tile(const HiresTile& h) {
    const int32_t S = scale();
    gl.BindFramebuffer(GL_FRAMEBUFFER, h.fbo);
    gl.Viewport(0, 0, S * (h.x1 - h.x0), kVramH * S);
    gl.Enable(GL_SCISSOR_TEST);
}

// Scissors a tile to the native rectangle [x0, x1) x [y0, y1); false when
// nothing of it lies in the tile.
bool scissor_tile(const HiresTile& h, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    const int32_t S = scale();
    x0 = std::max(x0, h.x0), x1 = std::min(x1, h.x1);
    y0 = std::max(y0, 0), y1 = std::min(y1, kVramH);
    if (x0 >= x1 || y0 >= y1) return false;
    gl.Scissor(S * (x0 - h.x0), S * y0, S * (x1 - x0), S * (y1 - y0));
    return true;
}

void rebuild_tile_stencil(const HiresTile& h);

}  // namespace

bool hiw_on() { return s.hires && s.ready; }

int32_t hiw_count() { return t.count; }

const HiresTile* hiw_tile(int32_t i) { return i >= 0 && i < t.count ? &t.tile[i] : nullptr; }

const HiresTile* hiw_find(int32_t x0, int32_t x1) {
    for (int32_t i = 0; i < t.count; ++i)
        if (t.tile[i].x0 <= x0 && t.tile[i].x1 >= x1) return &t.tile[i];
    return nullptr;
}

bool stage_tex_grow(StageTexture& st, int32_t want_w, int32_t want_h) {
    if (st.tex && st.w >= want_w && st.h >= want_h) return true;
    const int32_t nw = std::max(st.w, want_w), nh = std::max(st.h, want_h);
    if (s.max_dim > 0 && (nw > s.max_dim || nh > s.max_dim)) {
        if (!st.reported) {
            std::printf("fennrel: GL %s %dx%d refused (GPU limit %d); kept at %dx%d\n", st.name, int(want_w),
                        int(want_h), int(s.max_dim), int(st.w), int(st.h));
            std::fflush(stdout);
            st.reported = true;
        }
        return false;
    }
    while (gl.GetError() != GL_NO_ERROR) {
    }
    if (!st.tex) {
        gl.GenTextures(1, &st.tex);
        gl.BindTexture(GL_TEXTURE_2D, st.tex);
        gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    }
    gl.ActiveTexture(GL_TEXTURE0);
    gl.BindTexture(GL_TEXTURE_2D, st.tex);
    gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, nw, nh, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    if (gl.GetError() != GL_NO_ERROR) {
        // The previous size's image comes back (its contents are scratch).
        if (st.w > 0 && st.h > 0)
            gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, st.w, st.h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        return false;
    }
    st.w = nw;
    st.h = nh;
    return true;
}

const HiresTile* hiw_alloc_tile(int32_t x0, int32_t x1, uint32_t replace_mask) {
    const int32_t S = scale();
    int32_t kept = 0;
    uint64_t kept_bytes = 0;
    for (int32_t i = 0; i < t.count; ++i)
        if (!(replace_mask & (1u << i))) {
            ++kept;
            kept_bytes += tile_bytes(t.tile[i].x0, t.tile[i].x1);
        }
    if (kept >= kHiresTiles) return nullptr;
    if (s.max_dim > 0 && (int64_t(S) * (x1 - x0) > s.max_dim || int64_t(kVramH) * S > s.max_dim)) return nullptr;
    if (s.budget > 0 && tile_bytes(x0, x1) + kept_bytes > s.budget) return nullptr;

    HiresTile h;
    h.x0 = x0;
    h.x1 = x1;
    const int32_t W = S * (x1 - x0), H = kVramH * S;
    while (gl.GetError() != GL_NO_ERROR) {
    }
    h.tex = make_tex(GL_RGBA8, W, H, GL_RGBA, GL_UNSIGNED_BYTE);
    gl.GenRenderbuffers(1, &h.ds);
    gl.BindRenderbuffer(GL_RENDERBUFFER, h.ds);
    gl.RenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, W, H);
    gl.BindRenderbuffer(GL_RENDERBUFFER, 0);
    if (gl.GetError() != GL_NO_ERROR || !make_fbo(&h.fbo, h.tex, h.ds) || gl.GetError() != GL_NO_ERROR) {
        free_tile(h);
        if (!t.alloc_said) {
            std::printf("fennrel: GL high-resolution window %dx%d failed to allocate; that display presents at 1x\n",
                        int(W), int(H));
            std::fflush(stdout);
            t.alloc_said = true;
        }
        return nullptr;
    }
    // The surface's columns scaled up, then what existing tiles drew at the
    // full scale, so drawn detail is kept.
    gl.Disable(GL_SCISSOR_TEST);
    gl.BindFramebuffer(GL_READ_FRAMEBUFFER, s.hr_fbo);
    gl.BindFramebuffer(GL_DRAW_FRAMEBUFFER, h.fbo);
    const int32_t SS = std::max(s.surface_scale, 1);
    gl.BlitFramebuffer(SS * x0, 0, SS * x1, kVramH * SS, 0, 0, W, H, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    for (int32_t i = 0; i < t.count; ++i) {
        const HiresTile& o = t.tile[i];
        const int32_t c0 = std::max(o.x0, x0), c1 = std::min(o.x1, x1);
        if (c0 >= c1) continue;
        gl.BindFramebuffer(GL_READ_FRAMEBUFFER, o.fbo);
        gl.BlitFramebuffer(S * (c0 - o.x0), 0, S * (c1 - o.x0), H, S * (c0 - x0), 0, S * (c1 - x0), H,
                           GL_COLOR_BUFFER_BIT, GL_NEAREST);
    }
    gl.BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    gl.BindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    int32_t n = 0;
    for (int32_t i = 0; i < t.count; ++i) {
        if (replace_mask & (1u << i)) free_tile(t.tile[i]);
        else t.tile[n++] = t.tile[i];
    }
    t.count = n;
    t.tile[t.count++] = h;
    ++t.allocations;
    rebuild_tile_stencil(h);
    std::printf("fennrel: GL high-resolution window x=[%d,%d) at %dx: %dx%d (%llu MiB; %d tile%s)\n", int(x0),
                int(x1), int(S), int(W), int(H), static_cast<unsigned long long>(tile_bytes(x0, x1) >> 20),
                int(t.count), t.count == 1 ? "" : "s");
    std::fflush(stdout);
    restore_state();
    return &t.tile[t.count - 1];
}

const HiresTile* hiw_ensure(int32_t x0, int32_t x1) {
    if (!hiw_on()) return nullptr;
    x0 = std::max(x0, 0);
    x1 = std::min(x1, kVramW);
    if (x0 >= x1) return nullptr;
    flush_batches(501);
    flush_cpu_upload();
    x0 &= ~63;
    x1 = std::min((x1 + 63) & ~63, kVramW);
    if (t.count == 0) {
        if (const HiresTile* h = hiw_alloc_tile(x0, x1, 0)) return h;
    } else {
        if (const HiresTile* h = hiw_find(x0, x1)) return h;
        int32_t u0 = x0, u1 = x1;
        uint32_t all = 0, overlap = 0;
        int32_t o0 = x0, o1 = x1;
        for (int32_t i = 0; i < t.count; ++i) {
            u0 = std::min(u0, t.tile[i].x0), u1 = std::max(u1, t.tile[i].x1);
            all |= 1u << i;
            if (t.tile[i].x0 < x1 && t.tile[i].x1 > x0) {
                overlap |= 1u << i;
                o0 = std::min(o0, t.tile[i].x0), o1 = std::max(o1, t.tile[i].x1);
            }
        }
        if (const HiresTile* h = hiw_alloc_tile(u0, u1, all)) return h;
        if (overlap && overlap != all)
            if (const HiresTile* h = hiw_alloc_tile(o0, o1, overlap)) return h;
        if (const HiresTile* h = hiw_alloc_tile(x0, x1, 0)) return h;
    }
    if (!t.fail_said) {
        std::printf("fennrel: GL high-resolution window [%d,%d) at %dx does not fit beside %d tile%s (GPU limit %d, "
                    "%llu MiB budget); that display presents at 1x\n",
                    int(x0), int(x1), int(scale()), int(t.count), t.count == 1 ? "" : "s", int(s.max_dim),
                    static_cast<unsigned long long>(s.budget >> 20));
        std::fflush(stdout);
        t.fail_said = true;
    }
    return nullptr;
}

void hiw_draw_batch(bool textured, const std::function<void()>& draw) {
    if (!hiw_on() || t.count == 0) return;
    const int32_t l = s.area_l, r = s.area_r + 1, top = s.area_t, b = s.area_b + 1;
    const GLint shift = textured ? s.ut.shift : s.uf.shift, xoff = textured ? s.ut.xoff : s.uf.xoff,
                xhalf = textured ? s.ut.xhalf : s.uf.xhalf;
    bool touched = false;
    for (int32_t i = 0; i < t.count; ++i) {
        const HiresTile& h = t.tile[i];
        if (r <= h.x0 || l >= h.x1 || b <= std::max(top, 0) || top >= kVramH) continue;
        bind_tile(h);
        scissor_tile(h, l, top, r, b);
        touched = true;
        gl.Uniform1f(shift, render_shift());
        gl.Uniform1f(xoff, -float(h.x0));
        gl.Uniform1f(xhalf, float(h.x1 - h.x0) * 0.5f);
        draw();
    }
    if (!touched) return;
    gl.Uniform1f(shift, surface_shift());
    gl.Uniform1f(xoff, 0.0f);
    gl.Uniform1f(xhalf, 512.0f);
    bind_surface_with_area();
}

void hiw_clear_rect(int32_t x, int32_t y, int32_t w, int32_t h, float r, float g, float b) {
    if (!hiw_on() || t.count == 0 || w <= 0 || h <= 0) return;
    for (int32_t i = 0; i < t.count; ++i) {
        const HiresTile& tl = t.tile[i];
        bind_tile(tl);
        if (!scissor_tile(tl, x, y, x + w, y + h)) continue;
        gl.ClearColor(r, g, b, 0.0f);
        gl.ClearStencil(0);
        gl.StencilMask(0xFF);
        gl.Clear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    }
    bind_surface_with_area();
}

void hiw_upload(const Rect* rects, int32_t count) {
    if (!hiw_on() || t.count == 0 || count <= 0) return;
    const int32_t S = scale();
    copy_program_begin(s.tex1x, 0, float(S), 0.0f, 0.0f);
    cover_quad();
    for (int32_t i = 0; i < t.count; ++i) {
        const HiresTile& h = t.tile[i];
        bind_tile(h);
        gl.Uniform2f(s.uc.src_off, float(h.x0), 0.0f);
        for (int32_t k = 0; k < count; ++k) {
            const Rect& r = rects[k];
            if (!scissor_tile(h, r.x0, r.y0, r.x1 + 1, r.y1 + 1)) continue;
            copy_program_passes(0, 0);
        }
    }
    gl.Uniform2f(s.uc.src_off, 0.0f, 0.0f);
}

void hiw_copy_rect(int32_t sx, int32_t sy, int32_t dx, int32_t dy, int32_t w, int32_t h) {
    if (!hiw_on() || t.count == 0 || w <= 0 || h <= 0) return;
    const int32_t S = scale(), SS = std::max(s.surface_scale, 1);
    // The union of the tile columns the destination meets.
    int32_t c0 = kVramW, c1 = 0;
    for (int32_t i = 0; i < t.count; ++i) {
        const int32_t a = std::max(t.tile[i].x0, dx), b = std::min(t.tile[i].x1, dx + w);
        if (a < b) c0 = std::min(c0, a), c1 = std::max(c1, b);
    }
    if (c0 >= c1) return;
    const int32_t chunk = s.max_dim > 0 ? std::max(1, s.max_dim / S) : c1 - c0;
    const bool backwards = sx < dx;
    const int32_t chunks = (c1 - c0 + chunk - 1) / chunk;
    for (int32_t n = 0; n < chunks; ++n) {
        const int32_t k = backwards ? chunks - 1 - n : n;
        const int32_t d0 = c0 + k * chunk, d1 = std::min(d0 + chunk, c1), cw = d1 - d0;
        const int32_t s0 = sx + (d0 - dx);
        if (!stage_tex_grow(t.copy_scratch, cw * S, h * S)) continue;  // the surface copy stands
        if (!t.copy_fbo || t.copy_fbo_w != t.copy_scratch.w || t.copy_fbo_h != t.copy_scratch.h) {
            if (t.copy_fbo) gl.DeleteFramebuffers(1, &t.copy_fbo);
            t.copy_fbo = 0;
            if (!make_fbo(&t.copy_fbo, t.copy_scratch.tex, 0)) continue;
            t.copy_fbo_w = t.copy_scratch.w, t.copy_fbo_h = t.copy_scratch.h;
        }
        // The source columns: from the surface scaled up, then at the full
        // scale from every tile that holds some of them.
        gl.Disable(GL_SCISSOR_TEST);
        gl.BindFramebuffer(GL_READ_FRAMEBUFFER, s.hr_fbo);
        gl.BindFramebuffer(GL_DRAW_FRAMEBUFFER, t.copy_fbo);
        gl.BlitFramebuffer(SS * s0, SS * sy, SS * (s0 + cw), SS * (sy + h), 0, 0, S * cw, S * h, GL_COLOR_BUFFER_BIT,
                           GL_NEAREST);
        for (int32_t i = 0; i < t.count; ++i) {
            const HiresTile& o = t.tile[i];
            const int32_t a = std::max(o.x0, s0), b = std::min(o.x1, s0 + cw);
            if (a >= b) continue;
            gl.BindFramebuffer(GL_READ_FRAMEBUFFER, o.fbo);
            gl.BlitFramebuffer(S * (a - o.x0), S * sy, S * (b - o.x0), S * (sy + h), S * (a - s0), 0, S * (b - s0),
                               S * h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        }
        gl.BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        gl.BindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
        // Into every tile the chunk meets, with the mask passes of the
        // surface copy.
        copy_program_begin(t.copy_scratch.tex, s.set_mask, 1.0f, 0.0f, 0.0f);
        cover_quad();
        for (int32_t i = 0; i < t.count; ++i) {
            const HiresTile& tl = t.tile[i];
            bind_tile(tl);
            if (!scissor_tile(tl, d0, dy, d1, dy + h)) continue;
            gl.Uniform2f(s.uc.src_off, float(S * (tl.x0 - d0)), -float(S * dy));
            copy_program_passes(s.set_mask, s.check_mask);
        }
        restore_state();
    }
    gl.BindFramebuffer(GL_FRAMEBUFFER, s.hr_fbo);
}

namespace {

// The stencil rebuild of the wide targets serves the tiles too; its counts
// stay the wide targets' own.
void rebuild_tile_stencil(const HiresTile& h) {
    const int32_t W = scale() * (h.x1 - h.x0), H = scale() * kVramH;
    const uint64_t rebuilds = s.wide.stencil_rebuilds, area = s.wide.stencil_area;
    rebuild_target_stencil_tiled(h.fbo, W, H, 0, 0, W, H);
    s.wide.stencil_rebuilds = rebuilds;
    s.wide.stencil_area = area;
}

}  // namespace

void hiw_rebuild_stencils() {
    for (int32_t i = 0; i < t.count; ++i) rebuild_tile_stencil(t.tile[i]);
}

void hiw_free_all() {
    for (int32_t i = 0; i < t.count; ++i) free_tile(t.tile[i]);
    if (t.copy_fbo) gl.DeleteFramebuffers(1, &t.copy_fbo);
    if (t.copy_scratch.tex) gl.DeleteTextures(1, &t.copy_scratch.tex);
    t = Tiles{};
}

void hiw_report(int32_t* tile_x0, int32_t* tile_w, int32_t* px_w, int32_t* px_h, int32_t* allocated,
                int32_t* count, int32_t* mib) {
    uint64_t bytes = 0;
    for (int32_t i = 0; i < t.count; ++i) bytes += tile_bytes(t.tile[i].x0, t.tile[i].x1);
    *count = t.count;
    *allocated = int32_t(t.allocations);
    *mib = int32_t(bytes >> 20);
    if (t.count > 0) {
        const HiresTile& h = t.tile[t.count - 1];
        *tile_x0 = h.x0;
        *tile_w = h.x1 - h.x0;
        *px_w = scale() * (h.x1 - h.x0);
        *px_h = scale() * kVramH;
    }
}

}  // namespace glr
