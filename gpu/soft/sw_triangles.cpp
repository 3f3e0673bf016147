// Software triangles: one edge-walk scan converter in 32.32 fixed point
// (sw_span_walk.h), shared by flat, Gouraud, textured and shaded textured
// triangles, drawn into the native, scaled and wide targets, with a span
// writer specialised for each primitive kind and drawing state. This unit
// draws a triangle into its targets and holds the unmodulated textured
// writers; the others are built in units of their own.
#include <algorithm>
#include <utility>

#include "gpu/soft/sw_internal.h"
#include "gpu/soft/sw_lanes.h"
#include "gpu/soft/sw_renderer.h"
#include "gpu/soft/sw_span_walk.h"
#include "gpu/soft/sw_tex_spans.h"
#include "gpu/soft/sw_triangle_setup.h"
#include "gpu/soft/uv_limits.h"

namespace sw {
namespace tri {
namespace {

// The raster functions of a textured primitive. A raw primitive is drawn
// as an unshaded, unmodulated one: its texels go through as they are.
Rasters pick_textured(const Prim& pr, bool shaded) {
    const int semi = semi_mode();
    if (pr.raw) return TexPick<false, false>::pick(pr.tex.depth, pr.filter, semi);
    if (shaded) return pick_shaded_textured(pr.tex.depth, pr.filter, semi);
    if (g.mod_r == 128 && g.mod_g == 128 && g.mod_b == 128)
        return TexPick<false, false>::pick(pr.tex.depth, pr.filter, semi);
    return pick_modulated_textured(pr.tex.depth, pr.filter, semi);
}


// How far `b`'s triangle lies to the right of `a`'s when the two are the
// same triangle moved sideways by whole pixels on targets of one scale with
// the same rows and row clip: the walk then covers the same rows and spans
// with the same interpolation in both.
bool same_moved(const Target& a, const Vtx va[3], const Target& b, const Vtx vb[3], int32_t* dx) {
    if (a.scale != b.scale || a.ct != b.ct || a.cb != b.cb || a.skip != b.skip) return false;
    const int64_t d = int64_t{vb[0].x} - va[0].x;
    for (int i = 0; i < 3; ++i)
        if (vb[i].y != va[i].y || int64_t{vb[i].x} - va[i].x != d) return false;
    if (d < -(int64_t{1} << 24) || d > (int64_t{1} << 24)) return false;
    *dx = static_cast<int32_t>(d);
    return true;
}

// Whether drawing the triangle into `t` could change a texel or palette
// entry it reads (only the native VRAM holds them). Such a triangle draws
// each target in turn, so the later one reads what the earlier one wrote.
bool may_read_own_pixels(const Target& t, const Vtx v[3], const Prim& pr) {
    if (!pr.textured || t.buf != g.vram) return false;
    const int32_t y0 = std::max({std::min({v[0].y, v[1].y, v[2].y}), t.ct});
    const int32_t y1 = std::min({std::max({v[0].y, v[1].y, v[2].y}), t.cb});
    // Spans lie within the vertices' columns; one more on each side is margin.
    const int32_t x0 = static_cast<int32_t>(std::max<int64_t>(int64_t{std::min({v[0].x, v[1].x, v[2].x})} - 1, t.cl));
    const int32_t x1 = static_cast<int32_t>(std::min<int64_t>(int64_t{std::max({v[0].x, v[1].x, v[2].x})} + 1, t.cr));
    if (y0 > y1 || x0 > x1) return false;
    const Tex& tx = pr.tex;
    const int32_t page_w = tx.depth == 2 ? 256 : (tx.depth == 1 ? 128 : 64);
    if (y1 >= tx.py && y0 < tx.py + 256 && columns_meet(x0, x1, tx.px, page_w)) return true;
    if (tx.depth == 2) return false;
    const int32_t clut_y = static_cast<int32_t>((tx.clut_row - g.vram) / kVramW);
    return clut_y >= y0 && clut_y <= y1 && columns_meet(x0, x1, tx.clut_x & (kVramW - 1), tx.depth == 1 ? 256 : 16);
}

}  // namespace
}  // namespace tri

using tri::same_moved;
using tri::may_read_own_pixels;

void draw_triangle(Vtx v[3], const Prim& pr, RasterFn raster_fn, RasterPairFn pair_fn) {
    // Positions far outside anything drawable are saturated so that edge and
    // span arithmetic cannot overflow; every pixel they could cover is clipped.
    // A position is read and written one word at a time, and written only
    // when saturated: the caller has just stored the vertices field by
    // field, and a wider load of them waits for those stores to land.
    for (int i = 0; i < 3; ++i) {
        const int32_t x = v[i].x, y = v[i].y;
        const int32_t sx = scale_coord(x), sy = scale_coord(y);
        if (sx != x) v[i].x = sx;
        if (sy != y) v[i].y = sy;
    }
    const int32_t s = g.scale;
    // The wide target's positions.
    Target wt;
    const bool wide = wide_target(&wt);
    Vtx w[3] = {v[0], v[1], v[2]};
    if (wide) {
        const int64_t d = wide_shift_d();
        if (g.precise_armed) {
            for (int i = 0; i < 3; ++i) {
                w[i].x = scale_coord(s * d + round_precise(s, g.precise_x[i]));
                w[i].y = round_precise(s, g.precise_y[i]);
            }
        } else {
            const Stretch st = wide_stretch();
            for (int i = 0; i < 3; ++i) {
                const int64_t x = st.on ? st.apply(v[i].x) : v[i].x;
                w[i].x = scale_coord(s * (x + d));
                w[i].y = scale_coord(static_cast<int64_t>(v[i].y) * s);
            }
        }
    }
    // The wide target is drawn in the walk of the target of its scale when
    // it holds the same triangle moved sideways (no stretch) and, for the
    // native VRAM, the triangle cannot write what it reads.
    bool wide_pending = wide;
    int32_t dx = 0;
    const Target nt = native_target();
    if (wide_pending && pair_fn && same_moved(nt, v, wt, w, &dx) && !may_read_own_pixels(nt, v, pr)) {
        pair_fn(nt, wt, dx, v[0], v[1], v[2], pr);
        wide_pending = false;
    } else {
        raster_fn(nt, v[0], v[1], v[2], pr);
    }
    if (g.scaled) {
        Vtx sv[3] = {v[0], v[1], v[2]};
        for (int i = 0; i < 3; ++i) {
            if (g.precise_armed) {
                sv[i].x = round_precise(s, g.precise_x[i]);
                sv[i].y = round_precise(s, g.precise_y[i]);
            } else {
                sv[i].x = scale_coord(static_cast<int64_t>(v[i].x) * s);
                sv[i].y = scale_coord(static_cast<int64_t>(v[i].y) * s);
            }
        }
        const Target st = scaled_target();
        if (wide_pending && pair_fn && same_moved(st, sv, wt, w, &dx)) {
            pair_fn(st, wt, dx, sv[0], sv[1], sv[2], pr);
            wide_pending = false;
        } else {
            raster_fn(st, sv[0], sv[1], sv[2], pr);
        }
    }
    if (wide_pending) raster_fn(wt, w[0], w[1], w[2], pr);
    g.precise_armed = 0;
    g.persp_armed = 0;
}

bool textured_setup(Vtx v[3], const int32_t u[3], const int32_t vv[3], uint16_t clut_x, uint16_t clut_y,
                    uint16_t page, int32_t raw, Prim* pr) {
    if (no_area(v[0].x, v[0].y, v[1].x, v[1].y, v[2].x, v[2].y)) {
        g.precise_armed = 0;
        g.persp_armed = 0;
        return false;
    }
    *pr = Prim{};
    pr->tex = make_tex(clut_x, clut_y, page);
    pr->raw = raw;
    pr->persp = g.persp_armed != 0;
    pr->filter = g.filter_effective != 0;
    pr->textured = true;
    if (pr->filter)
        sw_tri_uv_limits(v[0].x, v[0].y, u[0], vv[0], v[1].x, v[1].y, u[1], vv[1], v[2].x,
                         v[2].y, u[2], vv[2]);
    for (int i = 0; i < 3; ++i) {
        v[i].u = static_cast<float>(u[i]);
        v[i].v = static_cast<float>(vv[i]);
        v[i].z = g.z[i];
    }
    return true;
}

}  // namespace sw

using sw::g;

extern "C" {

void sw_draw_textured_triangle(int32_t x0, int32_t y0, int32_t u0, int32_t v0, int32_t x1,
                               int32_t y1, int32_t u1, int32_t v1, int32_t x2, int32_t y2,
                               int32_t u2, int32_t v2, uint16_t clut_x, uint16_t clut_y,
                               uint16_t page) {
    sw::Vtx v[3] = {};
    sw::set_positions(v, x0, y0, x1, y1, x2, y2);
    const int32_t u[3] = {u0, u1, u2}, vv[3] = {v0, v1, v2};
    sw::Prim pr;
    if (sw::textured_setup(v, u, vv, clut_x, clut_y, page, g.raw, &pr))
        sw::tri::draw(v, pr, sw::tri::pick_textured(pr, false));
}

void sw_draw_shaded_textured_triangle(int32_t x0, int32_t y0, int32_t u0, int32_t v0, uint32_t c0,
                                      int32_t x1, int32_t y1, int32_t u1, int32_t v1, uint32_t c1,
                                      int32_t x2, int32_t y2, int32_t u2, int32_t v2, uint32_t c2,
                                      uint16_t clut_x, uint16_t clut_y, uint16_t page,
                                      int32_t raw) {
    sw::Vtx v[3] = {};
    sw::set_positions(v, x0, y0, x1, y1, x2, y2);
    sw::split888(c0, &v[0]);
    sw::split888(c1, &v[1]);
    sw::split888(c2, &v[2]);
    const int32_t u[3] = {u0, u1, u2}, vv[3] = {v0, v1, v2};
    sw::Prim pr;
    if (sw::textured_setup(v, u, vv, clut_x, clut_y, page, raw, &pr))
        sw::tri::draw(v, pr, sw::tri::pick_textured(pr, true));
}

void sw_tri_uv_limits(int32_t x0, int32_t y0, int32_t u0, int32_t v0, int32_t x1, int32_t y1,
                      int32_t u1, int32_t v1, int32_t x2, int32_t y2, int32_t u2, int32_t v2) {
    const int32_t x[3] = {x0, x1, x2}, y[3] = {y0, y1, y2};
    const int32_t u[3] = {u0, u1, u2}, v[3] = {v0, v1, v2};
    int32_t out[4];
    gpu::tri_uv_limits(x, y, u, v, g.persp_armed != 0, out);
    g.u_lo = out[0];
    g.v_lo = out[1];
    g.u_hi = out[2];
    g.v_hi = out[3];
}

}  // extern "C"
