// The software rasteriser's triangle path as it was before its span writers
// were specialised: one scalar loop per pixel, every attribute interpolated
// with a divide. Kept as the reference the fast path must match pixel for
// pixel (test_sw_triangle_reference).
#pragma once

#include <algorithm>
#include <utility>

#include "gpu/soft/sw_internal.h"
#include "gpu/soft/sw_renderer.h"

namespace sw_ref {

using namespace sw;

enum class Kind { Flat, Gouraud, Textured, ShadedTextured };

struct Vtx {
    int32_t x, y;
    float u, v, z;
    float r, gg, b;  // 5-bit channels
};

struct Edge {
    int64_t start, step;
    int32_t ya;
    // floor of the 32.32 position on row y
    int32_t at(int32_t y) const {
        uint64_t p = static_cast<uint64_t>(start) +
                     static_cast<uint64_t>(step) * static_cast<uint64_t>(static_cast<int64_t>(y) - ya);
        return static_cast<int32_t>(static_cast<int64_t>(p) >> 32);
    }
};

inline Edge make_edge(int32_t xa, int32_t ya, int32_t xb, int32_t yb) {
    Edge e;
    e.ya = ya;
    e.start = static_cast<int64_t>(static_cast<uint64_t>(static_cast<int64_t>(xa)) << 32) +
              ((int64_t{1} << 32) - (int64_t{1} << 11));
    const int64_t dy = static_cast<int64_t>(yb) - ya;
    if (dy > 0) {
        const int64_t dx = static_cast<int64_t>(xb) - xa;
        const __int128 num = static_cast<__int128>(dx) * (static_cast<__int128>(1) << 32);
        __int128 q = num / dy;
        if (num % dy != 0) q += dx > 0 ? 1 : -1;
        e.step = static_cast<int64_t>(q);
    } else {
        e.step = 0;
    }
    return e;
}

// Attributes along one edge at a given fraction.
struct EdgeAttr {
    float u, v, uz, vz, z, r, gg, b;
};

template <Kind K>
inline EdgeAttr edge_attr(const Vtx& a, const Vtx& b, float q, bool persp) {
    EdgeAttr e{};
    if constexpr (K == Kind::Gouraud) {
        e.r = a.r + static_cast<float>(ftrunc((b.r - a.r) * q));
        e.gg = a.gg + static_cast<float>(ftrunc((b.gg - a.gg) * q));
        e.b = a.b + static_cast<float>(ftrunc((b.b - a.b) * q));
    }
    if constexpr (K == Kind::Textured || K == Kind::ShadedTextured) {
        e.u = a.u + (b.u - a.u) * q;
        e.v = a.v + (b.v - a.v) * q;
        if (persp) {
            e.uz = a.u * a.z + (b.u * b.z - a.u * a.z) * q;
            e.vz = a.v * a.z + (b.v * b.z - a.v * a.z) * q;
            e.z = a.z + (b.z - a.z) * q;
        }
    }
    if constexpr (K == Kind::ShadedTextured) {
        e.r = a.r + (b.r - a.r) * q;
        e.gg = a.gg + (b.gg - a.gg) * q;
        e.b = a.b + (b.b - a.b) * q;
    }
    return e;
}

struct Prim {
    uint16_t colour;  // flat
    Tex tex;
    int32_t raw;
    bool persp;
    bool filter;
};

inline int32_t ch5(float c) { return clamp_i(ftrunc(c), 0, 31); }

template <Kind K>
inline void raster(const Target& t, Vtx v0, Vtx v1, Vtx v2, const Prim& pr) {
    // Order by y: top, middle, bottom.
    if (v1.y < v0.y) std::swap(v0, v1);
    if (v2.y < v1.y) std::swap(v1, v2);
    if (v1.y < v0.y) std::swap(v0, v1);
    const Vtx &top = v0, &mid = v1, &bot = v2;
    const int64_t height = static_cast<int64_t>(bot.y) - top.y;
    if (height <= 0) return;
    const Edge e_long = make_edge(top.x, top.y, bot.x, bot.y);
    const Edge e_tm = make_edge(top.x, top.y, mid.x, mid.y);
    const Edge e_mb = make_edge(mid.x, mid.y, bot.x, bot.y);
    const int32_t y_begin = std::max(top.y, t.ct);
    const int32_t y_end = std::min(bot.y - 1, t.cb);
    const int32_t mr = g.mod_r, mg = g.mod_g, mb = g.mod_b;
    const float fo = filter_offset(t.scale);
    for (int32_t y = y_begin; y <= y_end; ++y) {
        if (!row_drawn(t, y)) continue;
        const int32_t xl = e_long.at(y);
        const bool upper = y < mid.y;
        const int32_t xs = upper ? e_tm.at(y) : e_mb.at(y);
        if (xl == xs) continue;
        const bool long_left = xl < xs;
        const int32_t left = long_left ? xl : xs;
        const int32_t right = long_left ? xs : xl;
        const int32_t x_begin = std::max(left, t.cl);
        const int32_t x_end = std::min(right - 1, t.cr);
        if (x_begin > x_end) continue;
        if constexpr (K == Kind::Flat) {
            for (int32_t x = x_begin; x <= x_end; ++x) put_untextured(t, x, y, pr.colour);
            continue;
        } else {
            // Edge attributes.
            const float q = static_cast<float>(y - top.y) / static_cast<float>(height);
            const EdgeAttr al = edge_attr<K>(top, bot, q, pr.persp);
            const Vtx& sa = upper ? top : mid;
            const Vtx& sb = upper ? mid : bot;
            const int32_t seg_h = std::max<int32_t>(1, sb.y - sa.y);
            const float qs = static_cast<float>(y - sa.y) / static_cast<float>(seg_h);
            const EdgeAttr as = edge_attr<K>(sa, sb, qs, pr.persp);
            const EdgeAttr& L = long_left ? al : as;
            const EdgeAttr& R = long_left ? as : al;
            const float span = static_cast<float>(right - left);
            for (int32_t x = x_begin; x <= x_end; ++x) {
                const float tt = static_cast<float>(x - left) / span;
                if constexpr (K == Kind::Gouraud) {
                    const int32_t r = clamp_i(static_cast<int32_t>(L.r) + ftrunc((R.r - L.r) * tt), 0, 31);
                    const int32_t gg = clamp_i(static_cast<int32_t>(L.gg) + ftrunc((R.gg - L.gg) * tt), 0, 31);
                    const int32_t b = clamp_i(static_cast<int32_t>(L.b) + ftrunc((R.b - L.b) * tt), 0, 31);
                    put_untextured(t, x, y, static_cast<uint16_t>(r | (gg << 5) | (b << 10)));
                } else {
                    float u = L.u + (R.u - L.u) * tt;
                    float v = L.v + (R.v - L.v) * tt;
                    if (pr.persp) {
                        const float zz = L.z + (R.z - L.z) * tt;
                        if (zz > 1e-12f) {
                            u = (L.uz + (R.uz - L.uz) * tt) / zz;
                            v = (L.vz + (R.vz - L.vz) * tt) / zz;
                        }
                    }
                    int32_t cr = mr, cg = mg, cb = mb, raw = pr.raw;
                    if constexpr (K == Kind::ShadedTextured) {
                        cr = ch5(L.r + (R.r - L.r) * tt);
                        cg = ch5(L.gg + (R.gg - L.gg) * tt);
                        cb = ch5(L.b + (R.b - L.b) * tt);
                    }
                    const uint16_t texel = pr.filter
                                               ? texel_fetch_bilinear(pr.tex, u + fo, v + fo)
                                               : texel_fetch(pr.tex, ftrunc(u) & 255, ftrunc(v) & 255);
                    put_textured_gated(t, x, y, texel, cr, cg, cb, raw);
                }
            }
        }
    }
}

template <Kind K>
inline void draw(Vtx v[3], const Prim& pr) {
    // Positions far outside anything drawable are saturated so that edge and
    // span arithmetic cannot overflow; every pixel they could cover is clipped.
    for (int i = 0; i < 3; ++i) {
        v[i].x = scale_coord(v[i].x);
        v[i].y = scale_coord(v[i].y);
    }
    raster<K>(native_target(), v[0], v[1], v[2], pr);
    if (g.scaled) {
        const int32_t s = g.scale;
        Vtx w[3] = {v[0], v[1], v[2]};
        for (int i = 0; i < 3; ++i) {
            if (g.precise_armed) {
                w[i].x = round_precise(s, g.precise_x[i]);
                w[i].y = round_precise(s, g.precise_y[i]);
            } else {
                w[i].x = scale_coord(static_cast<int64_t>(v[i].x) * s);
                w[i].y = scale_coord(static_cast<int64_t>(v[i].y) * s);
            }
        }
        raster<K>(scaled_target(), w[0], w[1], w[2], pr);
    }
    Target wt;
    if (wide_target(&wt)) {
        const int32_t s = g.scale;
        const int64_t d = wide_shift_d();
        Vtx w[3] = {v[0], v[1], v[2]};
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
        raster<K>(wt, w[0], w[1], w[2], pr);
    }
    g.precise_armed = 0;
    g.persp_armed = 0;
}

inline bool no_area(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    const int64_t p = (static_cast<int64_t>(x1) - x0) * (static_cast<int64_t>(y2) - y0);
    const int64_t q = (static_cast<int64_t>(x2) - x0) * (static_cast<int64_t>(y1) - y0);
    return p == q;
}

inline void split555(uint16_t c, Vtx* v) {
    v->r = static_cast<float>(c & 31);
    v->gg = static_cast<float>((c >> 5) & 31);
    v->b = static_cast<float>((c >> 10) & 31);
}

inline void split888(uint32_t c, Vtx* v) {
    v->r = static_cast<float>((c >> 3) & 31);
    v->gg = static_cast<float>((c >> 11) & 31);
    v->b = static_cast<float>((c >> 19) & 31);
}

inline void textured_common(Vtx v[3], int32_t u[3], int32_t vv[3], uint16_t clut_x, uint16_t clut_y,
                     uint16_t page, int32_t raw, bool shaded) {
    if (no_area(v[0].x, v[0].y, v[1].x, v[1].y, v[2].x, v[2].y)) {
        g.precise_armed = 0;
        g.persp_armed = 0;
        return;
    }
    Prim pr{};
    pr.tex = make_tex(clut_x, clut_y, page);
    pr.raw = raw;
    pr.persp = g.persp_armed != 0;
    pr.filter = g.filter_effective != 0;
    if (pr.filter)
        sw_tri_uv_limits(v[0].x, v[0].y, u[0], vv[0], v[1].x, v[1].y, u[1], vv[1], v[2].x,
                         v[2].y, u[2], vv[2]);
    for (int i = 0; i < 3; ++i) {
        v[i].u = static_cast<float>(u[i]);
        v[i].v = static_cast<float>(vv[i]);
        v[i].z = g.z[i];
    }
    if (shaded)
        draw<Kind::ShadedTextured>(v, pr);
    else
        draw<Kind::Textured>(v, pr);
}

using sw::g;

inline void draw_flat_triangle(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                           uint16_t colour) {
    Vtx v[3] = {};
    v[0].x = x0, v[0].y = y0, v[1].x = x1, v[1].y = y1, v[2].x = x2, v[2].y = y2;
    Prim pr{};
    pr.colour = colour;
    draw<Kind::Flat>(v, pr);
}

inline void draw_gouraud_triangle(int32_t x0, int32_t y0, uint16_t c0, int32_t x1, int32_t y1,
                              uint16_t c1, int32_t x2, int32_t y2, uint16_t c2) {
    Vtx v[3] = {};
    v[0].x = x0, v[0].y = y0, v[1].x = x1, v[1].y = y1, v[2].x = x2, v[2].y = y2;
    split555(c0, &v[0]);
    split555(c1, &v[1]);
    split555(c2, &v[2]);
    Prim pr{};
    draw<Kind::Gouraud>(v, pr);
}

inline void draw_textured_triangle(int32_t x0, int32_t y0, int32_t u0, int32_t v0, int32_t x1,
                               int32_t y1, int32_t u1, int32_t v1, int32_t x2, int32_t y2,
                               int32_t u2, int32_t v2, uint16_t clut_x, uint16_t clut_y,
                               uint16_t page) {
    Vtx v[3] = {};
    v[0].x = x0, v[0].y = y0, v[1].x = x1, v[1].y = y1, v[2].x = x2, v[2].y = y2;
    int32_t u[3] = {u0, u1, u2}, vv[3] = {v0, v1, v2};
    textured_common(v, u, vv, clut_x, clut_y, page, g.raw, false);
}

inline void draw_shaded_textured_triangle(int32_t x0, int32_t y0, int32_t u0, int32_t v0, uint32_t c0,
                                      int32_t x1, int32_t y1, int32_t u1, int32_t v1, uint32_t c1,
                                      int32_t x2, int32_t y2, int32_t u2, int32_t v2, uint32_t c2,
                                      uint16_t clut_x, uint16_t clut_y, uint16_t page,
                                      int32_t raw) {
    Vtx v[3] = {};
    v[0].x = x0, v[0].y = y0, v[1].x = x1, v[1].y = y1, v[2].x = x2, v[2].y = y2;
    split888(c0, &v[0]);
    split888(c1, &v[1]);
    split888(c2, &v[2]);
    int32_t u[3] = {u0, u1, u2}, vv[3] = {v0, v1, v2};
    textured_common(v, u, vv, clut_x, clut_y, page, raw, true);
}

}  // namespace sw_ref
