// Triangle set-up shared by the software rasteriser's span writers and
// anything that walks triangles the same way: vertices, the 32.32 edge
// stepper, edge attributes and the per-target drawing of one primitive.
// Not part of any exported interface.
#pragma once

#include <cstdint>

#include "gpu/soft/sw_internal.h"

namespace sw {

enum class Kind { Flat, Gouraud, Textured, ShadedTextured };

struct Vtx {
    int32_t x, y;
    float u, v, z;
    float r, gg, b;  // Gouraud: 5-bit channels; shaded textured: 8-bit channels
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
        if (dx > -(int64_t{1} << 30) && dx < (int64_t{1} << 30)) {
            // dx 2^32 fits in 64 bits: the same quotient without the 128-bit division.
            const int64_t num = dx * (int64_t{1} << 32);
            int64_t q = num / dy;
            if (num % dy != 0) q += dx > 0 ? 1 : -1;
            e.step = q;
        } else {
            const __int128 num = static_cast<__int128>(dx) * (static_cast<__int128>(1) << 32);
            __int128 q = num / dy;
            if (num % dy != 0) q += dx > 0 ? 1 : -1;
            e.step = static_cast<int64_t>(q);
        }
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

// The colours of a Gouraud triangle as the console shades it: each channel on
// the triangle's plane, evaluated at the pixel's own (integer) position and
// truncated. Channel i at (x, y) is floor(n / area) with the exact integer
// n = base + nx (x - x0) + ny (y - y0) and area above 0. While every vertex
// lies within 2^20 of the origin each term stays below 2^51, exact in a
// double as well; a triangle reaching further (only saturated positions do)
// is evaluated in 128-bit integers (`wide`).
struct ColourPlane {
    int64_t base[3], nx[3], ny[3];
    int64_t area;
    int64_t bx, by, cx, cy;  // wide planes only
    int32_t x0, y0;
    bool wide;
    // Eight pixels a row at a time in 32-bit lanes (set by the span writer
    // for a plane whose area is below 2^30): pixel k's offset k nx / area
    // from the first of the eight as quotient and remainder, the step of
    // eight pixels, and a bound on |nx / area| + 1.
    bool lanes;
    int32_t lane_q[3][8], lane_r[3][8], step_q[3], step_r[3];
    int64_t lane_qmax;
};

// Sets *out to the plane of the triangle a, b, c. Only what the plane's
// kind reads is written (the edge vectors for a wide plane; the lanes are
// left to set_plane_lanes): a small triangle's set-up would otherwise spend
// much of its time clearing the lane tables.
inline void colour_plane(const Vtx& a, const Vtx& b, const Vtx& c, ColourPlane* out) {
    ColourPlane& p = *out;
    p.wide = false;
    p.lanes = false;
    constexpr int32_t kLim = 1 << 20;
    for (const Vtx* v : {&a, &b, &c})
        if (v->x < -kLim || v->x > kLim || v->y < -kLim || v->y > kLim) p.wide = true;
    p.x0 = a.x, p.y0 = a.y;
    const int64_t bx = int64_t{b.x} - a.x, by = int64_t{b.y} - a.y, cx = int64_t{c.x} - a.x, cy = int64_t{c.y} - a.y;
    const int64_t area = bx * cy - cx * by;  // below 2^59 at saturated positions
    const float ca[3] = {a.r, a.gg, a.b}, cb[3] = {b.r, b.gg, b.b}, cc[3] = {c.r, c.gg, c.b};
    const int64_t sign = area < 0 ? -1 : 1;
    for (int i = 0; i < 3; ++i) {
        const int64_t k0 = static_cast<int64_t>(ca[i]), d1 = static_cast<int64_t>(cb[i]) - k0,
                      d2 = static_cast<int64_t>(cc[i]) - k0;
        if (area == 0) {  // no plane: the first vertex's colour
            p.base[i] = k0, p.nx[i] = 0, p.ny[i] = 0;
            continue;
        }
        if (p.wide) {
            // Kept apart for the 128-bit evaluation: k0 in base, the
            // differences in nx and ny, the edge vectors below.
            p.base[i] = k0, p.nx[i] = d1, p.ny[i] = d2;
            continue;
        }
        p.base[i] = k0 * area * sign;
        p.nx[i] = (d1 * cy - d2 * by) * sign;
        p.ny[i] = (d2 * bx - d1 * cx) * sign;
    }
    if (area == 0) p.wide = false;
    p.area = area == 0 ? 1 : area * sign;
    if (p.wide) {
        // The edge vectors of the 128-bit evaluation, sign folded into them.
        p.bx = bx * sign, p.by = by * sign, p.cx = cx * sign, p.cy = cy * sign;
    }
}

// Channel i at (x, y) of a wide plane, in 128-bit integers.
inline int32_t wide_plane_channel(const ColourPlane& p, int i, int32_t x, int32_t y) {
    using W = __int128;
    const W dx = W(x) - p.x0, dy = W(y) - p.y0;
    const W n = W(p.base[i]) * p.area + W(p.nx[i]) * (dx * p.cy - W(p.cx) * dy) +
                W(p.ny[i]) * (W(p.bx) * dy - dx * p.by);
    W q = n / p.area;
    if (n % p.area != 0 && n < 0) --q;
    return q < 0 ? 0 : (q > 31 ? 31 : static_cast<int32_t>(q));
}

struct Prim {
    const ColourPlane* plane = nullptr;  // Gouraud (set per target by the walker)
    uint16_t colour;    // flat
    Tex tex;
    int32_t raw;
    bool persp;
    bool filter;
    bool textured = false;  // reads texels (from the native VRAM)
};

// Draws one triangle into the native, scaled and wide targets with the raster
// function `fn` (which walks its rows for one target), then disarms the
// one-primitive precise and perspective switches. With `pair` (which walks
// the rows once for two targets), the wide target is drawn in the same walk
// as the native or scaled target of its scale whenever it holds the same
// triangle moved sideways by whole pixels and the pictures cannot differ.
using RasterFn = void (*)(const Target&, Vtx, Vtx, Vtx, const Prim&);
using RasterPairFn = void (*)(const Target& a, const Target& b, int32_t dx, Vtx, Vtx, Vtx, const Prim&);
void draw_triangle(Vtx v[3], const Prim& pr, RasterFn fn, RasterPairFn pair = nullptr);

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
    v->r = static_cast<float>(c & 255);
    v->gg = static_cast<float>((c >> 8) & 255);
    v->b = static_cast<float>((c >> 16) & 255);
}

inline void set_positions(Vtx v[3], int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    v[0].x = x0, v[0].y = y0, v[1].x = x1, v[1].y = y1, v[2].x = x2, v[2].y = y2;
}

// The primitive record and texture coordinates of a textured triangle;
// false (with the one-primitive switches disarmed) when it has no area.
bool textured_setup(Vtx v[3], const int32_t u[3], const int32_t vv[3], uint16_t clut_x, uint16_t clut_y,
                    uint16_t page, int32_t raw, Prim* pr);

}  // namespace sw
