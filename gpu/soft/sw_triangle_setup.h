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

// Draws one triangle into the native, scaled and wide targets with the raster
// function `fn` (which walks its rows for one target), then disarms the
// one-primitive precise and perspective switches.
using RasterFn = void (*)(const Target&, Vtx, Vtx, Vtx, const Prim&);
void draw_triangle(Vtx v[3], const Prim& pr, RasterFn fn);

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

inline void set_positions(Vtx v[3], int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    v[0].x = x0, v[0].y = y0, v[1].x = x1, v[1].y = y1, v[2].x = x2, v[2].y = y2;
}

// The primitive record and texture coordinates of a textured triangle;
// false (with the one-primitive switches disarmed) when it has no area.
bool textured_setup(Vtx v[3], const int32_t u[3], const int32_t vv[3], uint16_t clut_x, uint16_t clut_y,
                    uint16_t page, int32_t raw, Prim* pr);

}  // namespace sw
