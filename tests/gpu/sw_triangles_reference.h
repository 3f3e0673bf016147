// The software rasteriser's triangle rows as they were drawn before the
// span writers were specialised: one scalar loop per pixel, every attribute
// interpolated with a divide. Kept as the reference the span writers must
// match pixel for pixel (test_sw_triangle_reference); the set-up and the
// per-target drawing are the library's own.
#pragma once

#include <algorithm>
#include <utility>

#include "gpu/soft/sw_internal.h"
#include "gpu/soft/sw_renderer.h"
#include "gpu/soft/sw_triangle_setup.h"

namespace sw_ref {

using namespace sw;

// The clamp comes after the conversion to an integer, so a channel whose interpolation strays just
// past either end still fits the 0..255 modulation range.
inline int32_t ch8(float c) { return clamp_i(ftrunc(c), 0, 255); }

// floor(n / d) for d > 0.
inline __int128 floor_div(__int128 n, __int128 d) { return n / d - ((n % d != 0 && n < 0) ? 1 : 0); }

// A Gouraud channel on the triangle's plane at the pixel (x, y), by
// barycentric weights in integers, truncated and clamped to 0..31.
inline int32_t plane_channel(const Vtx& a, const Vtx& b, const Vtx& c, float Vtx::*ch, int32_t x, int32_t y) {
    using W = __int128;
    // Twice the signed area: the sign follows the winding, which is why the divide below handles
    // both signs. The 128-bit type leaves the products far from overflow.
    const W area = W(b.x - a.x) * (c.y - a.y) - W(c.x - a.x) * (b.y - a.y);
    // Collinear vertices span no plane, so the first vertex's channel is used instead of dividing
    // by zero.
    if (area == 0) return clamp_i(int32_t(a.*ch), 0, 31);
    // w1 equals area at b and is zero at a and c; w2 does the same for c. They stay undivided so
    // that no precision is lost before the single division.
    const W w1 = W(x - a.x) * (c.y - a.y) - W(c.x - a.x) * (y - a.y);
    const W w2 = W(b.x - a.x) * (y - a.y) - W(x - a.x) * (b.y - a.y);
    // The weight of a is what remains, so the three always sum to area. With a (0,0) = 0, b (4,0)
    // = 31 and c (0,4) = 0, the pixel (1,0) has area 16, w1 4, w2 0 and n 124; 124 / 16 floors to
    // 7.
    const W n = W(int32_t(a.*ch)) * (area - w1 - w2) + W(int32_t(b.*ch)) * w1 + W(int32_t(c.*ch)) * w2;
    // floor_div needs a positive divisor, so a negative area has both operands negated, which
    // leaves the quotient the same.
    const W q = area > 0 ? floor_div(n, area) : floor_div(-n, -area);
    return int32_t(q < 0 ? 0 : (q > 31 ? 31 : q));
}

// Walks the rows between the long edge (top to bottom) and whichever short edge covers the row.
// Vertices come by value because the sort below swaps them. Coverage is half open: the bottom row
// and the right-hand column are left out, so triangles sharing an edge do not both draw it.
template <Kind K>
inline void raster(const Target& t, Vtx v0, Vtx v1, Vtx v2, const Prim& pr) {
    // Order by y: top, middle, bottom.
    if (v1.y < v0.y) std::swap(v0, v1);
    // After this the largest y is in v2, but the new v1 may be above v0, hence the repeated first
    // comparison: 3,2,1 goes to 2,3,1, then 2,1,3, then 1,2,3.
    if (v2.y < v1.y) std::swap(v1, v2);
    if (v1.y < v0.y) std::swap(v0, v1);
    const Vtx &top = v0, &mid = v1, &bot = v2;
    const int64_t height = static_cast<int64_t>(bot.y) - top.y;
    // With the vertices sorted, zero height means all three lie on one row. Returning here also
    // keeps the division by height below valid.
    if (height <= 0) return;
    const Edge e_long = make_edge(top.x, top.y, bot.x, bot.y);
    const Edge e_tm = make_edge(top.x, top.y, mid.x, mid.y);
    // A short edge of zero height is built but not evaluated: with mid level with top no row
    // counts as upper, and with mid level with bot every row does.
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
        // left and right stay unclipped because the interpolation below measures from them;
        // clipping moves only x_begin and x_end, so the draw area cannot change a pixel's
        // attributes.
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
            // The attributes are swapped by the same test as the x positions, so L belongs to left
            // whichever side the long edge is on.
            const EdgeAttr& L = long_left ? al : as;
            const EdgeAttr& R = long_left ? as : al;
            const float span = static_cast<float>(right - left);
            for (int32_t x = x_begin; x <= x_end; ++x) {
                // Runs from 0 up to just under 1: left 10 and right 14 give 0, 0.25, 0.5 and 0.75.
                const float tt = static_cast<float>(x - left) / span;
                if constexpr (K == Kind::Gouraud) {
                    // Gouraud channels come from the plane through all three vertices and do not
                    // use L, R or tt.
                    const int32_t r = plane_channel(top, mid, bot, &Vtx::r, x, y);
                    const int32_t gg = plane_channel(top, mid, bot, &Vtx::gg, x, y);
                    const int32_t b = plane_channel(top, mid, bot, &Vtx::b, x, y);
                    put_untextured(t, x, y, static_cast<uint16_t>(r | (gg << 5) | (b << 10)));
                } else {
                    float u = L.u + (R.u - L.u) * tt;
                    float v = L.v + (R.v - L.v) * tt;
                    if (pr.persp) {
                        const float zz = L.z + (R.z - L.z) * tt;
                        // Dividing the interpolated uz and vz by the interpolated z gives the
                        // perspective-correct coordinates. When z is too near zero to divide by,
                        // the affine u and v above stand.
                        if (zz > 1e-12f) {
                            u = (L.uz + (R.uz - L.uz) * tt) / zz;
                            v = (L.vz + (R.vz - L.vz) * tt) / zz;
                        }
                    }
                    int32_t cr = mr, cg = mg, cb = mb, raw = pr.raw;
                    if constexpr (K == Kind::ShadedTextured) {
                        cr = ch8(L.r + (R.r - L.r) * tt);
                        cg = ch8(L.gg + (R.gg - L.gg) * tt);
                        cb = ch8(L.b + (R.b - L.b) * tt);
                    }
                    // The unfiltered path wraps into the 256-texel page, so 256 reads 0 and -1
                    // reads 255. The filtered path hands over unwrapped coordinates shifted by the
                    // target's filter offset.
                    const uint16_t texel = pr.filter
                                               ? texel_fetch_bilinear(pr.tex, u + fo, v + fo)
                                               : texel_fetch(pr.tex, ftrunc(u) & 255, ftrunc(v) & 255);
                    put_textured_gated(t, x, y, texel, cr, cg, cb, raw);
                }
            }
        }
    }
}

inline void draw_flat_triangle(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                               uint16_t colour) {
    Vtx v[3] = {};
    set_positions(v, x0, y0, x1, y1, x2, y2);
    Prim pr{};
    pr.colour = colour;
    draw_triangle(v, pr, &raster<Kind::Flat>);
}

inline void draw_gouraud_triangle(int32_t x0, int32_t y0, uint16_t c0, int32_t x1, int32_t y1, uint16_t c1,
                                  int32_t x2, int32_t y2, uint16_t c2) {
    Vtx v[3] = {};
    set_positions(v, x0, y0, x1, y1, x2, y2);
    split555(c0, &v[0]);
    split555(c1, &v[1]);
    split555(c2, &v[2]);
    // A default Prim is enough, since the Gouraud rows take their colour from the vertices.
    draw_triangle(v, Prim{}, &raster<Kind::Gouraud>);
}

inline void draw_textured_triangle(int32_t x0, int32_t y0, int32_t u0, int32_t v0, uint32_t c0, int32_t x1,
                                   int32_t y1, int32_t u1, int32_t v1, uint32_t c1, int32_t x2, int32_t y2,
                                   int32_t u2, int32_t v2, uint32_t c2, uint16_t clut_x, uint16_t clut_y,
                                   uint16_t page, int32_t raw, bool shaded) {
    Vtx v[3] = {};
    set_positions(v, x0, y0, x1, y1, x2, y2);
    // The colours are split even for an unshaded draw; the Textured kind then ignores them and
    // uses the global modulation.
    split888(c0, &v[0]);
    split888(c1, &v[1]);
    split888(c2, &v[2]);
    const int32_t u[3] = {u0, u1, u2}, vv[3] = {v0, v1, v2};
    Prim pr;
    // Nothing is drawn when the set-up refuses the triangle; otherwise it has filled in pr, which
    // starts uninitialised here.
    if (textured_setup(v, u, vv, clut_x, clut_y, page, raw, &pr))
        draw_triangle(v, pr, shaded ? &raster<Kind::ShadedTextured> : &raster<Kind::Textured>);
}

}  // namespace sw_ref
