// The OpenGL side of frame generation on the render thread: the hold
// surface the real frame waits in, the generation surface an in-between
// frame is drawn into, the redraw of a recorded frame with its vertices
// moved to the in-between instant, and the control entry points.
//
// The in-between frame is drawn by swapping the renderer's VRAM surface for
// the generation surface (a copy of the newer real frame's picture), so
// that the ordinary drawing and present code draws and shows it; every
// bookkeeping field those paths touch (dirty and read-back rectangles, the
// last present) is put back afterwards, so the real frame's state is as it
// was. Under the reprojection method the picture is first warped from the
// saved real-frame copies (gl_reproject.cpp) and only moving HUD elements
// and small moving objects are redrawn over it.
//
// A wide frame (native widescreen) is drawn the same way: the wide surface
// made for the frame's display x is swapped for the wide generation surface
// as well, the replay aims the recorded wide-target commands at it, and the
// wide present shows it. Under reprojection the wide picture is warped
// straight into the wide generation surface. The high-resolution window
// mode keeps the real frames: its picture lives in tiles a replay does not
// draw into.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <vector>

#include "platform/sdl/sdl_video.h"
#include "present/framegen/fg_camera.h"
#include "present/framegen/fg_engine.h"
#include "present/framegen/fg_hud.h"
#include "render/gl/gl_hires.h"
#include "render/gl/gl_internal.h"
#include "render/gl/thread/gl_reproject.h"
#include "render/gl/thread/gl_thread.h"
#include "render/gl/thread/render_ring.h"
#include "render/gl_frame_gen.h"
#include "render/gl_render_thread.h"
#include "render/gl_renderer.h"

namespace glr {

namespace {

void del_tex(GLuint& t) {
    if (t) gl.DeleteTextures(1, &t);
    t = 0;
}
void del_fbo(GLuint& f) {
    if (f) gl.DeleteFramebuffers(1, &f);
    f = 0;
}
void del_rb(GLuint& r) {
    if (r) gl.DeleteRenderbuffers(1, &r);
    r = 0;
}

struct FgGl {
    GLuint gen_fbo = 0, gen_tex = 0, gen_ds = 0;
    int32_t gen_scale = 0;
    // The wide generation surface, made for (scale, wide width).
    GLuint wgen_fbo = 0, wgen_tex = 0, wgen_ds = 0;
    int32_t wgen_scale = 0, wgen_width = 0;
    GLuint hold_fbo = 0, hold_tex = 0;
    int32_t hold_w = 0, hold_h = 0;
    bool capturing = false, captured = false;
};
FgGl fgl;

void free_gen() {
    del_fbo(fgl.gen_fbo);
    del_rb(fgl.gen_ds);
    del_tex(fgl.gen_tex);
    fgl.gen_scale = 0;
}
void free_wide_gen() {
    del_fbo(fgl.wgen_fbo);
    del_rb(fgl.wgen_ds);
    del_tex(fgl.wgen_tex);
    fgl.wgen_scale = fgl.wgen_width = 0;
}
void free_hold() {
    del_fbo(fgl.hold_fbo);
    del_tex(fgl.hold_tex);
    fgl.hold_w = fgl.hold_h = 0;
}

bool ensure_gen() {
    const int32_t S = std::max(s.surface_scale, 1);
    if (fgl.gen_scale == S && fgl.gen_fbo) return true;
    free_gen();
    fgl.gen_tex = make_tex(GL_RGBA8, 1024 * S, 512 * S, GL_RGBA, GL_UNSIGNED_BYTE);
    gl.GenRenderbuffers(1, &fgl.gen_ds);
    gl.BindRenderbuffer(GL_RENDERBUFFER, fgl.gen_ds);
    gl.RenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, 1024 * S, 512 * S);
    gl.BindRenderbuffer(GL_RENDERBUFFER, 0);
    if (!make_fbo(&fgl.gen_fbo, fgl.gen_tex, fgl.gen_ds)) {
        free_gen();
        return false;
    }
    fgl.gen_scale = S;
    // Warm: a cleared surface, so its first use costs no more than the rest.
    GLint stencil_mask = 0xFF, depth_mask = GL_TRUE;
    gl.GetIntegerv(GL_STENCIL_WRITEMASK, &stencil_mask);
    gl.GetIntegerv(GL_DEPTH_WRITEMASK, &depth_mask);
    gl.BindFramebuffer(GL_FRAMEBUFFER, fgl.gen_fbo);
    gl.Disable(GL_SCISSOR_TEST);
    gl.ClearColor(0, 0, 0, 0);
    gl.ClearDepth(1.0);
    gl.ClearStencil(0);
    gl.StencilMask(0xFF);
    gl.DepthMask(GL_TRUE);
    gl.Clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    gl.StencilMask(GLuint(stencil_mask));
    gl.DepthMask(depth_mask ? GL_TRUE : GL_FALSE);
    gl.BindFramebuffer(GL_FRAMEBUFFER, 0);
    gl.Flush();
    FgEngine& e = fg_engine();
    if (!e.cost_ready) fg_cost_init(&e.cost, 2.0, 16.0), e.cost_ready = 1;
    fg_cost_cold(&e.cost, 2);
    return true;
}

// The wide generation surface at scale R for the current wide width.
bool ensure_wide_gen(int32_t R) {
    if (fgl.wgen_fbo && fgl.wgen_scale == R && fgl.wgen_width == s.wide.width) return true;
    free_wide_gen();
    if (s.wide.width < 1 || !wide_alloc_surface(R, &fgl.wgen_tex, &fgl.wgen_ds, &fgl.wgen_fbo)) return false;
    fgl.wgen_scale = R, fgl.wgen_width = s.wide.width;
    gl.BindFramebuffer(GL_FRAMEBUFFER, 0);
    gl.Flush();
    FgEngine& e = fg_engine();
    if (!e.cost_ready) fg_cost_init(&e.cost, 2.0, 16.0), e.cost_ready = 1;
    fg_cost_cold(&e.cost, 2);
    return true;
}

bool ensure_hold(int32_t W, int32_t H) {
    if (fgl.hold_fbo && fgl.hold_w == W && fgl.hold_h == H) return true;
    free_hold();
    fgl.hold_tex = make_tex(GL_RGBA8, W, H, GL_RGBA, GL_UNSIGNED_BYTE);
    if (!make_fbo(&fgl.hold_fbo, fgl.hold_tex, 0)) {
        free_hold();
        return false;
    }
    fgl.hold_w = W, fgl.hold_h = H;
    return true;
}

uint64_t fg_wait_ns() {
    RenderThreadStats st{};
    rt_get_stats(&st);
    return st.backpressure_ns + st.ring_full_ns;
}

int host_capture(uint16_t id, const uint8_t* payload, uint32_t len) {
    int32_t W = 0, H = 0;
    psx_sdl_window_pixel_size(s.window, &W, &H);
    if (W <= 0 || H <= 0 || !ensure_hold(W, H)) {
        rth_present_record(id, payload, len);
        return 0;
    }
    fgl.capturing = true;
    fgl.captured = false;
    s.forced = std::max(s.forced, 1);
    rth_present_record(id, payload, len);
    fgl.capturing = false;
    return fgl.captured ? 1 : 0;
}

void host_show_held() {
    int32_t W = 0, H = 0;
    psx_sdl_window_pixel_size(s.window, &W, &H);
    const GLuint target = window_fbo();
    gl.BindFramebuffer(GL_READ_FRAMEBUFFER, fgl.hold_fbo);
    gl.BindFramebuffer(GL_DRAW_FRAMEBUFFER, target);
    gl.Disable(GL_SCISSOR_TEST);
    if (W != fgl.hold_w || H != fgl.hold_h) {
        gl.Viewport(0, 0, W, H);
        gl.ClearColor(0, 0, 0, 1);
        gl.Clear(GL_COLOR_BUFFER_BIT);
    }
    gl.BlitFramebuffer(0, 0, fgl.hold_w, fgl.hold_h, 0, 0, fgl.hold_w, fgl.hold_h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    gl.BindFramebuffer(GL_FRAMEBUFFER, 0);
    const auto t0 = std::chrono::steady_clock::now();
    present_swap_now();
    fg_note_swap(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
}

void apply_state(const FgDrawState& d) {
    const RendererBackend& B = GL_BACKEND;
    B.set_semi_transparency(d.semi_on, d.semi_mode);
    B.set_mask_bits(d.set_mask, d.check_mask);
    B.set_texture_window(uint32_t(d.twin_mx | d.twin_my << 5 | d.twin_ox << 10 | d.twin_oy << 15));
    B.set_color_modulation(d.mod_r, d.mod_g, d.mod_b, d.mod_raw);
    B.set_draw_area(d.area_x1, d.area_y1, d.area_x2, d.area_y2);
    B.set_draw_offset(d.off_x, d.off_y);
}

void clear_triangle_flags() {
    const RendererBackend& B = GL_BACKEND;
    if (B.set_precise_triangle) B.set_precise_triangle(0, 0, 0, 0, 0, 0, 0);
    if (B.set_perspective_triangle) B.set_perspective_triangle(0, 0, 0, 0);
    if (B.set_depth_triangle) B.set_depth_triangle(0, 0, 0, 0);
}

uint32_t w_(const uint8_t* p, uint32_t i) {
    uint32_t v;
    std::memcpy(&v, p + 4 * i, 4);
    return v;
}
int32_t i_(const uint8_t* p, uint32_t i) { return int32_t(w_(p, i)); }
float f_(const uint8_t* p, uint32_t i) {
    float f;
    std::memcpy(&f, p + 4 * i, 4);
    return f;
}

// Over a reprojected picture: where a small textured object that moves on
// its own (not with its view's camera) is at `phase`, between its older
// position (held by its placement) and its newest one. A view's objects are
// drawn only after a camera-placed triangle of that view was met, so the
// warp's own geometry behind them comes first. False: not drawn.
bool object_position(const FgPrim& p, const FgVertexPlacement* pl, uint16_t id, const FgFrameRecord* base,
                     uint32_t index, double phase, uint32_t& seen, float fx[3], float fy[3]) {
    if (!pl) return false;
    int v = -1;
    for (int k = 0; k < 3; ++k)
        if (pl[k].view >= 0) {
            v = pl[k].view;
            break;
        }
    const uint32_t bit = 1u << (v >= 0 && v < 4 ? v : 4);
    if (!(seen & bit)) {
        if (pl[0].kind == 1 || pl[1].kind == 1 || pl[2].kind == 1) seen |= bit;
        return false;
    }
    if (!(id == FGC_TEX_TRI || id == FGC_SHADED_TEX_TRI || id == FGC_PROJECTED)) return false;
    if (!rp_is_car(&base->prims, index)) return false;
    const float ex = std::max({p.sx[0], p.sx[1], p.sx[2]}) - std::min({p.sx[0], p.sx[1], p.sx[2]});
    const float ey = std::max({p.sy[0], p.sy[1], p.sy[2]}) - std::min({p.sy[0], p.sy[1], p.sy[2]});
    if (ex > 96 || ey > 64) return false;
    const double t = phase;
    for (int k = 0; k < 3; ++k) {
        const double Z = p.Z[k], Pz = pl[k].Z;
        const double Zt = Pz + (Z - Pz) * t;
        if (!(Z >= 1) || !(Zt >= 1)) return false;
        const double H = p.H[k];
        const double px = pl[k].X + (p.X[k] - pl[k].X) * t, py = pl[k].Y + (p.Y[k] - pl[k].Y) * t;
        fx[k] = float(p.sx[k] + px / Zt * H - p.X[k] / Z * H);
        fy[k] = float(p.sy[k] + py / Zt * H - p.Y[k] / Z * H);
    }
    return true;
}

// Replays `base` into the current VRAM surface with its triangles at `xs`,
// `ys` (display-relative; null: where they were recorded). Over a
// reprojected picture (`warped`) only the moving HUD elements (`hud`
// bytes set, at xs/ys) and small moving objects are drawn; rectangles,
// lines and fills are already in the picture. `wide` says that the wide
// surface of the base's display x stands for the wide generation surface:
// the wide-target commands aimed at that display x draw into it; every
// other wide target (another buffer's real picture) is left alone.
void replay(const FgFrameRecord* base, const float* xs, const float* ys, bool warped = false,
            const uint8_t* hud = nullptr, double phase = 1.0, bool wide = false) {
    const RendererBackend& B = GL_BACKEND;
    apply_state(base->state);
    clear_triangle_flags();
    int32_t wide_x = base->state.wide_active ? base->state.wide_target : -1;
    auto aim_wide = [&] {
        flush_batches();
        if (wide && wide_x == base->disp_x && B.wide_set_target) B.wide_set_target(wide_x);
        else if (B.wide_disable_target) B.wide_disable_target();
    };
    if (B.wide_set_view)
        B.wide_set_view(base->state.wide_view[0], base->state.wide_view[1], base->state.wide_view[2],
                        base->state.wide_view[3]);
    aim_wide();
    // Wide clears only into the wide generation surface, over a redrawn
    // (not a warped) picture. The clear's own display x must be the
    // display's as well, not only the target's: a clear naming another
    // display x would land in the real surface of another buffer, whose
    // picture is still to be shown.
    auto wide_clear_ok = [&](int32_t key) { return !warped && wide && wide_x == base->disp_x && key == base->disp_x; };
    bool drawn = false;
    int32_t ax1 = base->state.area_x1, ay1 = base->state.area_y1, ax2 = base->state.area_x2,
            ay2 = base->state.area_y2;
    uint32_t seen_views = 0;
    const FgEngine& e = fg_engine();
    const FgVertexPlacement* place =
        e.placement && base->prims.count <= e.placement_cap ? e.placement : nullptr;
    auto overlaps = [&] {
        return !warped && ax2 >= base->disp_x && ax1 < base->disp_x + base->disp_w && ay2 >= base->disp_y &&
               ay1 < base->disp_y + base->disp_h;
    };
    for (uint32_t c = 0; c < base->count; ++c) {
        const FgCmdView v = fg_record_cmd(base, c);
        const uint8_t* p = v.payload;
        auto need = [&](uint32_t words) { return v.len >= words * 4; };
        switch (v.id) {
            case FGC_SEMI: if (need(2)) B.set_semi_transparency(i_(p, 0), i_(p, 1) & 3); break;
            case FGC_MASK: if (need(2)) B.set_mask_bits(i_(p, 0), i_(p, 1)); break;
            case FGC_TWIN: if (need(1)) B.set_texture_window(w_(p, 0)); break;
            case FGC_MOD: if (need(4)) B.set_color_modulation(i_(p, 0), i_(p, 1), i_(p, 2), i_(p, 3)); break;
            case FGC_PERSP:
                if (need(4) && B.set_perspective_triangle)
                    B.set_perspective_triangle(i_(p, 0) && f_(p, 1) > 0 && f_(p, 2) > 0 && f_(p, 3) > 0, f_(p, 1),
                                               f_(p, 2), f_(p, 3));
                break;
            case FGC_DEPTH_TRI:
                if (need(4) && B.set_depth_triangle)
                    B.set_depth_triangle(i_(p, 0) && f_(p, 1) > 0 && f_(p, 2) > 0 && f_(p, 3) > 0, f_(p, 1),
                                         f_(p, 2), f_(p, 3));
                break;
            case FGC_DITHER: if (need(1) && B.set_dither) B.set_dither(i_(p, 0) != 0); break;
            case FGC_SKIP_FIELD: if (need(1) && B.set_skip_field) B.set_skip_field(i_(p, 0)); break;
            case FGC_DRAW_AREA:
                if (need(4)) {
                    ax1 = i_(p, 0), ay1 = i_(p, 1), ax2 = i_(p, 2), ay2 = i_(p, 3);
                    B.set_draw_area(ax1, ay1, ax2, ay2);
                }
                break;
            case FGC_DRAW_OFFSET: if (need(2)) B.set_draw_offset(i_(p, 0), i_(p, 1)); break;
            case FGC_WIDE_VIEW:
                if (need(4) && B.wide_set_view) B.wide_set_view(i_(p, 0), i_(p, 1), i_(p, 2), i_(p, 3));
                break;
            case FGC_WIDE_TARGET:
                if (need(1)) wide_x = i_(p, 0), aim_wide();
                break;
            case FGC_WIDE_DISABLE:
                flush_batches();
                wide_x = -1;
                if (B.wide_disable_target) B.wide_disable_target();
                break;
            case FGC_WIDE_CLEAR:
                if (need(4) && B.wide_clear && wide_clear_ok(i_(p, 0)))
                    B.wide_clear(i_(p, 0), i_(p, 1), i_(p, 2), uint16_t(w_(p, 3)));
                break;
            case FGC_WIDE_MARGINS:
                if (need(5) && B.wide_clear_margins && wide_clear_ok(i_(p, 0)))
                    B.wide_clear_margins(i_(p, 0), i_(p, 1), i_(p, 2), uint16_t(w_(p, 3)), i_(p, 4));
                break;
            case FGC_FILL:
                // The first fill clears the frame: the copied real picture is the background.
                if (need(5) && drawn && !warped) {
                    const int32_t x = i_(p, 0), y = i_(p, 1), w = i_(p, 2), h = i_(p, 3);
                    if (x < base->disp_x + base->disp_w && x + w > base->disp_x && y < base->disp_y + base->disp_h &&
                        y + h > base->disp_y)
                        B.fill_rect(x, y, w, h, uint16_t(w_(p, 4)));
                }
                drawn = true;
                break;
            case FGC_FLAT_RECT:
                if (need(5) && overlaps()) B.draw_flat_rect(i_(p, 0), i_(p, 1), i_(p, 2), i_(p, 3), uint16_t(w_(p, 4))), drawn = true;
                break;
            case FGC_TEX_RECT:
                if (need(9) && overlaps())
                    B.draw_textured_rect(i_(p, 0), i_(p, 1), i_(p, 2), i_(p, 3), i_(p, 4), i_(p, 5), uint16_t(w_(p, 6)),
                                         uint16_t(w_(p, 7)), uint16_t(w_(p, 8))),
                        drawn = true;
                break;
            case FGC_TEX_RECT_SCALED:
                if (need(11) && overlaps())
                    B.draw_textured_rect_scaled(i_(p, 0), i_(p, 1), i_(p, 2), i_(p, 3), i_(p, 4), i_(p, 5), i_(p, 6),
                                                i_(p, 7), uint16_t(w_(p, 8)), uint16_t(w_(p, 9)), uint16_t(w_(p, 10))),
                        drawn = true;
                break;
            case FGC_LINE:
                if (need(5) && overlaps()) B.draw_line(i_(p, 0), i_(p, 1), i_(p, 2), i_(p, 3), uint16_t(w_(p, 4))), drawn = true;
                break;
            case FGC_SHADED_LINE:
                if (need(6) && overlaps())
                    B.draw_shaded_line(i_(p, 0), i_(p, 1), uint16_t(w_(p, 2)), i_(p, 3), i_(p, 4), uint16_t(w_(p, 5))),
                        drawn = true;
                break;
            case FGC_FLAT_TRI:
            case FGC_GOURAUD_TRI:
            case FGC_TEX_TRI:
            case FGC_SHADED_TEX_TRI:
            case FGC_PROJECTED: {
                const int32_t pi = base->prim_map ? base->prim_map[c] : -1;
                const uint32_t words[] = {7, 9, 15, 19};
                const uint32_t len_need =
                    v.id == FGC_PROJECTED ? uint32_t(sizeof(GlProjectedVertex) * 3 + 24) : words[v.id - FGC_FLAT_TRI] * 4;
                if (pi < 0 || v.len < len_need) {
                    clear_triangle_flags();
                    break;
                }
                const FgPrim& pr = base->prims.items[pi];
                float fx[3], fy[3];
                bool bad = false;
                if (warped && !(hud && hud[pi])) {
                    if (!object_position(pr, place ? place + pi * 3 : nullptr, v.id, base, uint32_t(pi), phase,
                                         seen_views, fx, fy)) {
                        clear_triangle_flags();
                        break;
                    }
                } else {
                    for (int k = 0; k < 3; ++k) {
                        fx[k] = xs ? xs[pi * 3 + k] : pr.sx[k];
                        fy[k] = ys ? ys[pi * 3 + k] : pr.sy[k];
                    }
                }
                for (int k = 0; k < 3; ++k) {
                    if (std::isnan(fx[k]) || std::isnan(fy[k])) bad = true;
                    fx[k] += float(base->disp_x), fy[k] += float(base->disp_y);
                }
                if (bad) {
                    clear_triangle_flags();
                    break;
                }
                if (v.id == FGC_PROJECTED) {
                    // The recorded clip-space vertices, each moved on screen
                    // by its placement: x' = x + (placed - recorded) * w
                    // keeps w (and with it the perspective texturing).
                    GlProjectedVertex pv[3];
                    std::memcpy(pv, p, sizeof pv);
                    for (int k = 0; k < 3; ++k) {
                        pv[k].x += (double(fx[k]) - double(base->disp_x) - double(pr.sx[k])) * pv[k].w;
                        pv[k].y += (double(fy[k]) - double(base->disp_y) - double(pr.sy[k])) * pv[k].w;
                    }
                    const uint32_t at = uint32_t(sizeof pv / 4);
                    gl_renderer_draw_projected_triangle(pv, w_(p, at), uint16_t(w_(p, at + 1)), uint16_t(w_(p, at + 2)),
                                                        i_(p, at + 3), i_(p, at + 4), i_(p, at + 5));
                    clear_triangle_flags();
                    drawn = true;
                    break;
                }
                int32_t ix[3], iy[3];
                bool whole = true;
                for (int k = 0; k < 3; ++k) {
                    ix[k] = int32_t(std::floor(fx[k] + 0.5f)), iy[k] = int32_t(std::floor(fy[k] + 0.5f));
                    if (float(ix[k]) != fx[k] || float(iy[k]) != fy[k]) whole = false;
                }
                if (!whole && B.set_precise_triangle)
                    B.set_precise_triangle(1, int32_t(std::rint(fx[0] * 65536.0)), int32_t(std::rint(fy[0] * 65536.0)),
                                           int32_t(std::rint(fx[1] * 65536.0)), int32_t(std::rint(fy[1] * 65536.0)),
                                           int32_t(std::rint(fx[2] * 65536.0)), int32_t(std::rint(fy[2] * 65536.0)));
                switch (v.id) {
                    case FGC_FLAT_TRI: B.draw_flat_triangle(ix[0], iy[0], ix[1], iy[1], ix[2], iy[2], uint16_t(w_(p, 6))); break;
                    case FGC_GOURAUD_TRI:
                        B.draw_gouraud_triangle(ix[0], iy[0], uint16_t(w_(p, 2)), ix[1], iy[1], uint16_t(w_(p, 5)), ix[2],
                                                iy[2], uint16_t(w_(p, 8)));
                        break;
                    case FGC_TEX_TRI:
                        B.draw_textured_triangle(ix[0], iy[0], i_(p, 2), i_(p, 3), ix[1], iy[1], i_(p, 6), i_(p, 7), ix[2],
                                                 iy[2], i_(p, 10), i_(p, 11), uint16_t(w_(p, 12)), uint16_t(w_(p, 13)),
                                                 uint16_t(w_(p, 14)));
                        break;
                    default:
                        B.draw_shaded_textured_triangle(ix[0], iy[0], i_(p, 2), i_(p, 3), w_(p, 4), ix[1], iy[1], i_(p, 7),
                                                        i_(p, 8), w_(p, 9), ix[2], iy[2], i_(p, 12), i_(p, 13), w_(p, 14),
                                                        uint16_t(w_(p, 15)), uint16_t(w_(p, 16)), uint16_t(w_(p, 17)),
                                                        i_(p, 18));
                        break;
                }
                clear_triangle_flags();
                drawn = true;
                break;
            }
            // The widescreen composition state (33) changes nothing this
            // renderer draws; copies, transfers and presents are not redrawn.
            default: break;
        }
    }
    flush_batches();
    if (B.wide_disable_target) B.wide_disable_target();
}

// Edge fill: where the moved geometry uncovers a strip along a view's
// edge, the newer real frame's pixels are shown there. `real_fbo` holds the
// real picture and `gen_fbo` the generated one, display column 0 at
// `src_x` and `dst_x` respectively (the VRAM surfaces, or the wide ones).
void edge_fill(const FgFrameRecord* base, const FgFrameRecord* newer, GLuint real_fbo, GLuint gen_fbo, int32_t src_x,
               int32_t dst_x, int32_t y0, int32_t rows, int32_t S) {
    const FgEngine& e = fg_engine();
    const int32_t ny0 = std::max(newer->disp_y, 0);
    auto strip = [&](int32_t sx, int32_t sy, int32_t w, int32_t h) {
        if (w <= 0 || h <= 0) return;
        gl.BlitFramebuffer((src_x + sx) * S, (ny0 + sy) * S, (src_x + sx + w) * S, (ny0 + sy + h) * S, (dst_x + sx) * S,
                           (y0 + sy) * S, (dst_x + sx + w) * S, (y0 + sy + h) * S, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    };
    bool bound = false;
    for (uint32_t v = 0; v < e.fit.views && v < 4; ++v) {
        const float* b = e.fit.view[v].box;
        const float* m = e.margins + v * 4;
        if (!(m[0] > 0 || m[1] > 0 || m[2] > 0 || m[3] > 0)) continue;
        const int32_t rx0 = std::max(int32_t(std::floor(b[0])), 0);
        const int32_t rx1 = std::min(int32_t(std::floor(b[2])) + 1, base->disp_w);
        const int32_t ry0 = std::max(int32_t(std::floor(b[1])), 0);
        const int32_t ry1 = std::min(int32_t(std::floor(b[3])) + 1, rows);
        if (rx1 <= rx0 || ry1 <= ry0) continue;
        const int32_t vw = rx1 - rx0, vh = ry1 - ry0;
        auto k = [](float margin, int32_t limit) { return margin > 0 ? std::min(int32_t(margin) + 1, limit) : 0; };
        if (!bound) {
            gl.BindFramebuffer(GL_READ_FRAMEBUFFER, real_fbo);
            gl.BindFramebuffer(GL_DRAW_FRAMEBUFFER, gen_fbo);
            gl.Disable(GL_SCISSOR_TEST);
            bound = true;
        }
        const int32_t kl = k(m[0], vw), kt = k(m[1], vh), kr = k(m[2], vw), kb = k(m[3], vh);
        strip(rx0, ry0, kl, vh);
        strip(rx0, ry0, vw, kt);
        strip(rx1 - kr, ry0, kr, vh);
        strip(rx0, ry1 - kb, vw, kb);
    }
    if (bound) gl.BindFramebuffer(GL_FRAMEBUFFER, 0);
}

int record_number(const FgFrameRecord* r) {
    FgEngine& e = fg_engine();
    for (int i = 0; i < 4; ++i)
        if (r == &e.rec[i]) return i;
    return -1;
}

int host_generate(const FgGenRequest* rq) {
    FgEngine& e = fg_engine();
    const FgFrameRecord* base = rq->base;
    const FgFrameRecord* N = rq->newer;
    // The high-resolution window mode shows its picture from tiles a replay
    // does not draw into: the real frames are shown.
    if (!s.ready || cpu_authority() || s.hd_mode || hiw_on()) {
        ++e.reproject_fallback;
        return 0;
    }
    const int32_t y0 = std::max(base->disp_y, 0), y1 = std::min(base->disp_y + base->disp_h, 512);
    const int32_t ny0 = std::max(N->disp_y, 0), ny1 = std::min(N->disp_y + N->disp_h, 512);
    if (base->disp_x != N->disp_x || y1 - y0 != ny1 - ny0 || base->disp_w != N->disp_w || y1 <= y0) return 0;
    if (!e.stash || e.stash_len < kPresentHeader) return 0;
    // A wide frame: the wide surface made for its display x (the same for
    // both records of the pair, which share the display x).
    const bool wide = N->wide_present != 0;
    int32_t wslot = -1;
    if (wide) {
        if (s.wide.width < 1 || s.wide.width != N->wide_width) return 0;
        for (int32_t i = 0; i < kWideSlots; ++i)
            if (s.wide.slot[i].fbo && s.wide.slot[i].key == N->disp_x) wslot = i;
        if (wslot < 0) return 0;
    }
    // Reprojection runs for the newer frame as base after a good fit; its
    // saved copy then makes the starting picture.
    const bool reproject = rq->method == FG_METHOD_REPROJECT && base == N && rq->fit_ok;
    if (reproject && !rp_resources()) return 0;  // the method went back to the redraw; the next frame uses it
    const bool from_copy = reproject && rp_has_copy(record_number(N));
    flush_batches();
    flush_cpu_upload();
    pack_flush();
    if (!ensure_gen()) return 0;
    const int32_t S = std::max(s.surface_scale, 1);
    const int32_t R = wide ? std::max(s.wide.slot[wslot].scale, 1) : S;
    if (wide && !ensure_wide_gen(R)) return 0;
    const int32_t W = s.wide.width, M = s.wide.margin;
    // The newer real picture, as the background, at the base's rows: from
    // the real surfaces into the generation ones (or back over them when
    // the generation surfaces stand in for the real ones).
    auto newer_picture = [&](bool swapped) {
        gl.Disable(GL_SCISSOR_TEST);
        gl.BindFramebuffer(GL_READ_FRAMEBUFFER, swapped ? fgl.gen_fbo : s.hr_fbo);
        gl.BindFramebuffer(GL_DRAW_FRAMEBUFFER, swapped ? s.hr_fbo : fgl.gen_fbo);
        gl.BlitFramebuffer(N->disp_x * S, ny0 * S, (N->disp_x + N->disp_w) * S, ny1 * S, base->disp_x * S, y0 * S,
                           (base->disp_x + base->disp_w) * S, y1 * S, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        if (wide) {
            const GLuint real = swapped ? fgl.wgen_fbo : s.wide.slot[wslot].fbo;
            const GLuint gen = swapped ? s.wide.slot[wslot].fbo : fgl.wgen_fbo;
            gl.BindFramebuffer(GL_READ_FRAMEBUFFER, real);
            gl.BindFramebuffer(GL_DRAW_FRAMEBUFFER, gen);
            gl.BlitFramebuffer(0, ny0 * R, W * R, ny1 * R, 0, y0 * R, W * R, y1 * R, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        }
        gl.BindFramebuffer(GL_FRAMEBUFFER, 0);
    };
    if (!from_copy) newer_picture(false);
    // What the drawing and present paths change besides the picture.
    const Rect pack_pending = s.pack_pending, readback = s.readback;
    const bool pack_valid = s.pack_valid, readback_valid = s.readback_valid, readback_pending = s.readback_pending;
    const PresentDirty dirty = s.dirty;
    int32_t last_rect[4];
    std::memcpy(last_rect, s.last_rect, sizeof last_rect);
    const int32_t last_kind = s.last_kind, forced = s.forced;
    const uint64_t presents = s.presents, swaps = s.swaps;
    const GLuint wide_cur = s.wide.cur;
    const int32_t wide_key = s.wide.cur_key, view_on = s.wide.view_on, view_off = s.wide.view_off,
                  view_l = s.wide.view_l, view_r = s.wide.view_r;
    WideSlot real_slot{};
    std::swap(s.hr_fbo, fgl.gen_fbo);
    std::swap(s.hr_tex, fgl.gen_tex);
    std::swap(s.hr_ds, fgl.gen_ds);
    if (wide) {
        WideSlot& ws = s.wide.slot[wslot];
        real_slot = ws;
        std::swap(ws.fbo, fgl.wgen_fbo);
        std::swap(ws.tex, fgl.wgen_tex);
        std::swap(ws.ds, fgl.wgen_ds);
        // The copied picture's stencil does not mirror its mask bits yet.
        wst_add(wslot, 0, y0, W, y1);
    }
    const auto t0 = std::chrono::steady_clock::now();
    std::memset(e.margins, 0, sizeof e.margins);
    bool warped = false;
    if (reproject) {
        // A wide frame is warped over all its columns into the wide surface
        // (display column 0 at the margin); the centre is then not copied
        // from VRAM, and every redrawn element goes to the wide surface.
        warped = wide ? fg_reproject(base, rq->other, s.wide.slot[wslot].fbo, 0, y0, W, y1 - y0, R, rq->phase, M) == 1
                      : fg_reproject(base, rq->other, s.hr_fbo, base->disp_x, y0, base->disp_w, y1 - y0, S, rq->phase,
                                     0) == 1;
        if (!warped) newer_picture(true);  // drawn by the redraw instead
    }
    s.fg_wide_direct = wide && warped;
    // Vertex positions at the in-between instant.
    const float* xs = nullptr;
    const float* ys = nullptr;
    const uint8_t* hud = nullptr;
    if (!warped) {
        if (rq->fit_ok && e.placement && e.place_x && e.place_cap >= base->prims.count) {
            fg_cam_place(&base->prims, &e.fit, e.placement, e.place_x, e.place_y, e.margins, rq->phase);
            if (rq->other) fg_hud_lerp(&base->prims, &rq->other->prims, e.place_x, e.place_y, 1 - rq->phase, 24.0f);
            xs = e.place_x, ys = e.place_y;
        }
    } else {
        uint32_t nhud = 0;
        const uint8_t* bytes = rp_hud_bytes(&nhud);
        if (rq->other && bytes && nhud == base->prims.count && e.place_x && e.place_cap >= base->prims.count) {
            for (uint32_t i = 0; i < base->prims.count; ++i)
                for (int k = 0; k < 3; ++k)
                    e.place_x[i * 3 + k] = base->prims.items[i].sx[k], e.place_y[i * 3 + k] = base->prims.items[i].sy[k];
            fg_hud_lerp(&base->prims, &rq->other->prims, e.place_x, e.place_y, 1 - rq->phase, 24.0f);
            xs = e.place_x, ys = e.place_y, hud = bytes;
        }
    }
    replay(base, xs, ys, warped, hud, rq->phase, wide);
    edge_fill(base, N, fgl.gen_fbo, s.hr_fbo, N->disp_x, base->disp_x, y0, y1 - y0, S);
    if (wide) edge_fill(base, N, fgl.wgen_fbo, s.wide.slot[wslot].fbo, M, M, y0, y1 - y0, R);
    // The present of the real frame, shown from the generation surfaces.
    std::vector<uint8_t> rec(e.stash, e.stash + e.stash_len);
    const int32_t bx = base->disp_x, by = base->disp_y;
    std::memcpy(rec.data() + 13 * 4, &bx, 4);
    std::memcpy(rec.data() + 14 * 4, &by, 4);
    s.forced = std::max(s.forced, 1);
    rth_present_record(e.stash_id, rec.data(), uint32_t(rec.size()));
    const bool swapped = s.swaps != swaps;
    s.fg_wide_direct = false;
    std::swap(s.hr_fbo, fgl.gen_fbo);
    std::swap(s.hr_tex, fgl.gen_tex);
    std::swap(s.hr_ds, fgl.gen_ds);
    if (wide) {
        WideSlot& ws = s.wide.slot[wslot];
        std::swap(ws.fbo, fgl.wgen_fbo);
        std::swap(ws.tex, fgl.wgen_tex);
        std::swap(ws.ds, fgl.wgen_ds);
        ws.bx0 = real_slot.bx0, ws.by0 = real_slot.by0, ws.bx1 = real_slot.bx1, ws.by1 = real_slot.by1;
    }
    s.wide.cur = wide_cur, s.wide.cur_key = wide_key;
    s.wide.view_on = view_on, s.wide.view_off = view_off, s.wide.view_l = view_l, s.wide.view_r = view_r;
    s.pack_pending = pack_pending, s.pack_valid = pack_valid;
    s.readback = readback, s.readback_valid = readback_valid, s.readback_pending = readback_pending;
    s.dirty = dirty;
    std::memcpy(s.last_rect, last_rect, sizeof last_rect);
    s.last_kind = last_kind, s.forced = forced, s.presents = presents;
    apply_state(e.live);
    clear_triangle_flags();
    const double cpu = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    fg_cost_sample(cpu, 0);
    return swapped ? 1 : 0;
}

void host_scales(int32_t* scale, int32_t* ww, int32_t* wm) {
    *scale = std::max(s.surface_scale, 1);
    *ww = s.wide.width;
    *wm = s.wide.margin;
}

std::atomic<bool> g_hooked{false};

void install_host() {
    FgHost& h = fg_engine().host;
    h.now_ns = rt_now_ns;
    h.frames_ahead = rt_frames_ahead;
    h.bp_events = rt_backpressure_events;
    h.producer_wait_ns = fg_wait_ns;
    h.thread_running = [] { return int(gl_renderer_render_thread_active()); };
    h.present_normal = [](uint16_t id, const uint8_t* p, uint32_t len) { rth_present_record(id, p, len); };
    h.present_capture = host_capture;
    h.show_held = host_show_held;
    h.generate = host_generate;
    h.save_copy = [](const FgFrameRecord* record, int index) { rp_save_copy(record, index); };
    h.arm_tick = rt_tick_at;
    h.hires_window = [] { return hiw_on() ? 1 : 0; };
    h.scales = host_scales;
    g_hooked.store(true);
}

// Whether the engine holds this renderer's links: they are entered once, and
// again after the engine was shut down (which drops them with its history).
bool host_installed() { return g_hooked.load() && fg_engine().host.generate == host_generate; }

}  // namespace

GLuint fg_gen_surface() { return fgl.gen_fbo; }
GLuint fg_wide_gen_surface() { return fgl.wgen_fbo; }

GLuint fg_capture_fbo() { return fgl.capturing ? fgl.hold_fbo : 0; }

bool fg_capture_swap() {
    if (!fgl.capturing) return false;
    fgl.captured = true;
    return true;
}

void fg_rt_started() {
    if (!host_installed()) install_host();
    if (fg_engine().enabled) fg_history_reset();
}

void fg_rt_releasing() {
    FgEngine& e = fg_engine();
    if (!e.enabled) return;
    if (e.pending) {
        if (e.next_index <= e.planned) ++e.flushed;
        fg_present_real();
    }
    e.reset_request = 1;
}

uint64_t fg_rt_tick(void*, uint64_t now) { return fg_tick(nullptr, now); }

void fg_context_closing() {
    free_gen();
    free_wide_gen();
    free_hold();
    rp_free();
}

}  // namespace glr

using namespace glr;

extern "C" {

void gl_renderer_set_frame_generation(int32_t on) {
    gl_rth_acquire("frame_generation");
    if (!host_installed()) install_host();
    fg_set_enabled(on);
    if (!on && s.context) {
        free_gen();
        free_wide_gen();
        free_hold();
        rp_free();
    }
}

int32_t gl_renderer_frame_generation(void) { return fg_engine().enabled; }

void gl_renderer_set_frame_generation_method(uint32_t method) {
    gl_rth_acquire("frame_generation_method");
    if (fg_set_method(method) && fg_engine().method == FG_METHOD_REPLAY) rp_free();
}

int32_t gl_renderer_frame_generation_method(void) { return fg_engine().method == FG_METHOD_REPROJECT ? 1 : 0; }

void gl_renderer_fg_source(const uint32_t keys[3], const int32_t view[9], const int32_t proj[3], const int32_t xs[3],
                           const int32_t ys[3]) {
    if (!fg_engine().enabled || !rth_record_mode()) return;
    auto* p = static_cast<uint8_t*>(rt_cmd_begin(FGC_SOURCE, 0, kFgSourceBytes));
    if (!p) return;  // the ring refused it: the triangle goes without
    int32_t xy[6] = {xs[0], ys[0], xs[1], ys[1], xs[2], ys[2]};
    std::memcpy(p, keys, 12);
    std::memcpy(p + 12, xy, 24);
    std::memcpy(p + 36, view, 36);
    std::memcpy(p + 72, proj, 12);
    rt_cmd_commit();
}

void gl_renderer_frame_gen_configure(double refresh_hz, double guest_hz) { fg_configure(refresh_hz, guest_hz); }
void gl_renderer_frame_gen_hold(int32_t kind, double seconds) { fg_hold(kind, seconds); }
double gl_renderer_frame_gen_real_share(void) { return fg_real_share(rth_record_mode()); }
void gl_renderer_frame_gen_counts(uint64_t* generated, uint64_t* real) { fg_counts(generated, real); }
void gl_renderer_frame_gen_costs(uint64_t* generated, uint64_t* samples, uint64_t* total_ns) {
    fg_costs(generated, samples, total_ns);
}
int32_t gl_renderer_frame_gen_json(char* buf, int32_t size) { return fg_json(buf, size); }

void gl_renderer_frame_gen_guest_frame(void) {
    fg_guest_frame(double(rt_now_ns()) * 1e-9);
}

}  // extern "C"
