// The software triangle walker and what its span writers share: four- and
// eight-lane helpers, the attributes at a span's ends, the span context, the
// plain pixel writer, the two-target pieces, the Gouraud plane's lanes and
// the row walk itself. Not part of any exported interface.
#pragma once

#include <algorithm>
#include <utility>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "gpu/soft/sw_internal.h"
#include "gpu/soft/sw_lanes.h"
#include "gpu/soft/sw_triangle_setup.h"

namespace sw {
namespace tri {

// ---- Span writers ----
//
// The triangle walker hands each clipped span to a writer chosen once per
// primitive for its kind, blend mode, texture depth and modulation, so the
// per-pixel loop carries no tests of the drawing state. Attributes are
// interpolated four pixels at a time with the same single-precision steps
// the one-pixel formula takes (one rounding per operation, no contraction),
// so every pixel comes out exactly as a scalar loop would give it. Texels
// are fetched and pixels written one by one, in order, because a primitive
// may sample the VRAM it draws into.

constexpr int kLanes = 4;
typedef float F4 __attribute__((vector_size(4 * kLanes)));
typedef int32_t I4 __attribute__((vector_size(4 * kLanes)));

inline F4 splat(float f) { return F4{f, f, f, f}; }
inline I4 splat(int32_t i) { return I4{i, i, i, i}; }

inline I4 vclamp255(I4 v) {
    v = v < splat(0) ? splat(0) : v;
    return v > splat(255) ? splat(255) : v;
}

// The interpolation fraction (x - left) / (right - left) of the four pixels from x.
inline F4 fractions(int32_t x, int32_t left, float span) {
    const I4 lanes = {0, 1, 2, 3};
    return __builtin_convertvector(splat(x - left) + lanes, F4) / splat(span);
}

// Two groups of four 32-bit lanes as eight 16-bit ones, each taken to 0..255
// as vclamp255 takes it: saturating to the 16-bit range first keeps every
// lane on the same side of 0 and of 255.
inline S8 pack_clamp255(I4 a, I4 b) {
#if defined(__SSE2__)
    const S8 v = reinterpret_cast<S8>(_mm_packs_epi32(reinterpret_cast<__m128i>(a), reinterpret_cast<__m128i>(b)));
    return min8(max8(v, splat8(0)), splat8(255));
#else
    a = vclamp255(a), b = vclamp255(b);
    return __builtin_shufflevector(reinterpret_cast<S8>(a), reinterpret_cast<S8>(b), 0, 2, 4, 6, 8, 10, 12, 14);
#endif
}

// A textured triangle's attributes at one end of a span, as edge_attr()
// gives them, four lanes at a time: lo holds u, v, r, g and hi b, u z, v z, z.
struct Attr {
    F4 lo, hi;
};

// One edge's attributes from its first vertex, with the differences to its
// last: edge_attr() at fraction q is base + diff * q lane by lane, the same
// single-precision operations in the same order.
struct AttrEdge {
    F4 base_lo, base_hi, diff_lo, diff_hi;
    AttrEdge(const Vtx& a, const Vtx& b) {
        base_lo = F4{a.u, a.v, a.r, a.gg};
        base_hi = F4{a.b, a.u * a.z, a.v * a.z, a.z};
        diff_lo = F4{b.u, b.v, b.r, b.gg} - base_lo;
        diff_hi = F4{b.b, b.u * b.z, b.v * b.z, b.z} - base_hi;
    }
    Attr at(float q) const { return Attr{base_lo + diff_lo * splat(q), base_hi + diff_hi * splat(q)}; }
};

// The mask bits are whole words: kept in 16 bits, a bit was stored as a
// half word and read back as a word to be spread across the lanes, a load
// the store cannot forward (it stalled each row).
struct SpanCtx {
    uint16_t* row;    // the target row
    uint16_t* end;    // one past its last pixel
    int32_t check;    // 0x8000 when masked pixels are kept
    int32_t set;      // 0x8000 when drawn pixels get the mask bit
};

inline SpanCtx span_ctx(const Target& t, int32_t y) {
    uint16_t* row = t.buf + static_cast<ptrdiff_t>(y) * t.width;
    return SpanCtx{row, row + t.width, g.check_mask ? 0x8000 : 0, g.set_mask ? 0x8000 : 0};
}

// Writes the first n (1..8) of eight pixels of the colours `colour` (bit 15
// clear) from p; answers whether any was written. Semi: -1 opaque, 0..3 the
// blend mode applied to every pixel. Always inlined: called out of line (as
// the inliner chose for the two-target Gouraud writer) it costs more than
// the group's own work.
template <int Semi>
__attribute__((always_inline)) inline bool put_plain8(const SpanCtx& c, uint16_t* p, int32_t n, S8 colour) {
    const bool room = c.end - p >= 8;
    if constexpr (Semi < 0) {
        // Opaque with masked pixels not kept: every pixel is written as it
        // comes, whatever the row held.
        if (!c.check) {
            const S8 v = colour | splat8(static_cast<int16_t>(c.set));
            if (room && n == 8)
                __builtin_memcpy(p, &v, 16);
            else
                store8(p, n, v);
            return true;
        }
    }
    const S8 dest = load8_room(p, n, room);
    const S8 kept = (dest & splat8(static_cast<int16_t>(c.check))) != splat8(0);
    S8 v = colour;
    if constexpr (Semi >= 0) v = blend8<Semi>(dest, v);
    store8_room(p, n, kept ? dest : (v | splat8(static_cast<int16_t>(c.set))), dest, room);
    return any8(~kept & first_lanes(n));
}

// What a span writer works out once per primitive and target, before its
// rows: nothing for the untextured writers.
struct NoSetup {
    explicit NoSetup(const Prim&) {}
};

// Two targets drawn from one span walk: the span's pixels are worked out
// once, in pieces of kChunk, and written into each target where its clip
// lets them.
constexpr int32_t kChunk = 64;

// Columns ab..ae of target a and bb..be of target b (counted in a's
// columns; either range may be empty) together, in pieces: `piece(cs, ce)`
// for each.
template <class Piece>
inline void for_pieces(int32_t ab, int32_t ae, int32_t bb, int32_t be, Piece piece) {
    const int32_t ub = ab > ae ? bb : (bb > be ? ab : std::min(ab, bb));
    const int32_t ue = ab > ae ? be : (bb > be ? ae : std::max(ae, be));
    for (int32_t cs = ub; cs <= ue; cs += kChunk) piece(cs, std::min(ue, cs + kChunk - 1));
}

// A piece's values are written eight at a time from its start; a writer
// starting between two of those groups reads up to seven lanes past the
// last one written, which are set here (to 0, a transparent texel).
inline void clear_tail(int16_t* values, int32_t end) {
    const S8 zero = splat8(0);
    __builtin_memcpy(values + end, &zero, 16);
}

// floor(n / d) and its remainder (0 <= r < d) for d above 0 and |n| below
// 2^53: the double quotient through the reciprocal lands within two of the
// floor, and the exact integer remainder walks it the rest of the way.
inline void floor_div(int64_t n, int64_t d, double inv, int64_t* q, int64_t* r) {
    int64_t k = static_cast<int64_t>(static_cast<double>(n) * inv);
    int64_t rem = n - k * d;
    while (rem < 0) rem += d, --k;
    while (rem >= d) rem -= d, ++k;
    *q = k, *r = rem;
}

// Two groups of four 32-bit lanes as eight 16-bit ones, each taken to 0..31
// (saturating to the 16-bit range first keeps every lane on the same side of
// 0 and of 31).
inline S8 pack_clamp31(I4 a, I4 b) {
#if defined(__SSE2__)
    const S8 v = reinterpret_cast<S8>(_mm_packs_epi32(reinterpret_cast<__m128i>(a), reinterpret_cast<__m128i>(b)));
#else
    auto sat = [](I4 x) {
        x = x < splat(-32768) ? splat(-32768) : x;
        return x > splat(32767) ? splat(32767) : x;
    };
    a = sat(a), b = sat(b);
    const S8 v = __builtin_shufflevector(reinterpret_cast<S8>(a), reinterpret_cast<S8>(b), 0, 2, 4, 6, 8, 10, 12, 14);
#endif
    return min8(max8(v, splat8(0)), splat8(31));
}

// The lane offsets of a plane for eight-pixel stepping in 32-bit lanes,
// when its area allows them: pixel k's k nx / area stepped from 0 by the
// whole and fractional parts of nx / area.
inline void set_plane_lanes(ColourPlane* pl) {
    pl->lanes = false;
    if (pl->wide || pl->area >= (int64_t{1} << 30)) return;
    const double inv = 1.0 / static_cast<double>(pl->area);
    int64_t qmax = 0;
    for (int i = 0; i < 3; ++i) {
        int64_t qx, rx;
        floor_div(pl->nx[i], pl->area, inv, &qx, &rx);
        if (qx < -(int64_t{1} << 20) || qx > (int64_t{1} << 20)) return;
        qmax = std::max(qmax, qx < 0 ? -qx : qx);
        int64_t q = 0, r = 0;
        for (int k = 0; k < 8; ++k) {
            pl->lane_q[i][k] = static_cast<int32_t>(q), pl->lane_r[i][k] = static_cast<int32_t>(r);
            r += rx;
            const bool carry = r >= pl->area;
            r -= carry ? pl->area : 0;
            q += qx + carry;
        }
        pl->step_q[i] = static_cast<int32_t>(q), pl->step_r[i] = static_cast<int32_t>(r);
    }
    pl->lane_qmax = qmax + 1;
    pl->lanes = true;
}

// Walks the rows of one triangle and hands each clipped span to Spans::run;
// with Pair, to Spans::run_pair for `t` and for `b` (which has t's rows and
// row clip) with the triangle moved right by dx.
template <Kind K, class Spans, bool Pair>
void walk(const Target& t, const Target* b, int32_t dx, Vtx v0, Vtx v1, Vtx v2, const Prim& pr) {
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
    const Attr none{};
    // Textured: the edges' attributes and the fractions' divisors.
    const AttrEdge a_long(top, bot), a_tm(top, mid), a_mb(mid, bot);
    const float f_height = static_cast<float>(height);
    const float f_tm = static_cast<float>(std::max<int32_t>(1, mid.y - top.y));
    const float f_mb = static_cast<float>(std::max<int32_t>(1, bot.y - mid.y));
    // A Gouraud triangle's colours come from its plane in this target's
    // coordinates, not from its edges.
    ColourPlane plane;
    Prim shaded;
    const Prim* prim = &pr;
    if constexpr (K == Kind::Gouraud) {
        colour_plane(top, mid, bot, &plane);
        set_plane_lanes(&plane);
        shaded = pr;
        shaded.plane = &plane;
        prim = &shaded;
    }
    const typename Spans::Setup setup(*prim);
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
        // b's columns, counted in t's.
        int32_t b_begin = 0, b_end = -1;
        if constexpr (Pair) {
            b_begin = std::max(left, b->cl - dx);
            b_end = std::min(right - 1, b->cr - dx);
            if (x_begin > x_end && b_begin > b_end) continue;
        } else {
            if (x_begin > x_end) continue;
        }
        Attr sl = none, sr = none;
        if constexpr (K != Kind::Flat && K != Kind::Gouraud) {
            // Edge attributes.
            const float q = static_cast<float>(y - top.y) / f_height;
            const Attr al = a_long.at(q);
            const float qs = static_cast<float>(y - (upper ? top.y : mid.y)) / (upper ? f_tm : f_mb);
            const Attr as = (upper ? a_tm : a_mb).at(qs);
            sl = long_left ? al : as;
            sr = long_left ? as : al;
        }
        if constexpr (Pair)
            Spans::run_pair(t, *b, dx, y, x_begin, x_end, b_begin, b_end, left, right, sl, sr, *prim, setup);
        else
            Spans::run(t, y, x_begin, x_end, left, right, sl, sr, *prim, setup);
    }
}

template <Kind K, class Spans>
void raster(const Target& t, Vtx v0, Vtx v1, Vtx v2, const Prim& pr) {
    walk<K, Spans, false>(t, nullptr, 0, v0, v1, v2, pr);
}

template <Kind K, class Spans>
void raster_pair(const Target& a, const Target& b, int32_t dx, Vtx v0, Vtx v1, Vtx v2, const Prim& pr) {
    walk<K, Spans, true>(a, &b, dx, v0, v1, v2, pr);
}

// A primitive's raster functions: one target, and two in one walk (null
// where the writer draws one target at a time).
struct Rasters {
    RasterFn one;
    RasterPairFn pair;
};

template <Kind K, class Spans>
constexpr Rasters rasters() {
    return Rasters{&raster<K, Spans>, &raster_pair<K, Spans>};
}

// Blend mode of the state as a writer parameter: -1 opaque, else 0..3.
inline int semi_mode() { return g.semi ? (g.mode & 3) : -1; }

template <Kind K, template <int> class S>
Rasters by_semi(int semi) {
    switch (semi) {
        case 0: return rasters<K, S<0>>();
        case 1: return rasters<K, S<1>>();
        case 2: return rasters<K, S<2>>();
        case 3: return rasters<K, S<3>>();
        default: return rasters<K, S<-1>>();
    }
}

inline void draw(Vtx v[3], const Prim& pr, Rasters r) { draw_triangle(v, pr, r.one, r.pair); }

// The raster functions of a shaded textured primitive and of a flat one
// modulated by a colour other than the neutral one (sw_shaded_triangles.cpp).
Rasters pick_shaded_textured(int depth, bool filter, int semi);
Rasters pick_modulated_textured(int depth, bool filter, int semi);

}  // namespace tri
}  // namespace sw
