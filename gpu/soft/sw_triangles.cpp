// Software triangles: one edge-walk scan converter in 32.32 fixed point,
// shared by flat, Gouraud, textured and shaded textured triangles, drawn into
// the native, scaled and wide targets, with a span writer specialised for
// each primitive kind and drawing state.
#include <algorithm>
#include <utility>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "gpu/soft/sw_internal.h"
#include "gpu/soft/sw_lanes.h"
#include "gpu/soft/sw_renderer.h"
#include "gpu/soft/sw_triangle_setup.h"
#include "gpu/soft/uv_limits.h"

namespace sw {
namespace {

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

struct SpanCtx {
    uint16_t* row;    // the target row
    uint16_t* end;    // one past its last pixel
    uint16_t check;   // 0x8000 when masked pixels are kept
    uint16_t set;     // 0x8000 when drawn pixels get the mask bit
};

inline SpanCtx span_ctx(const Target& t, int32_t y) {
    uint16_t* row = t.buf + static_cast<ptrdiff_t>(y) * t.width;
    return SpanCtx{row, row + t.width, static_cast<uint16_t>(g.check_mask ? 0x8000 : 0),
                   static_cast<uint16_t>(g.set_mask ? 0x8000 : 0)};
}

// Writes the first n (1..8) of eight pixels of the colours `colour` (bit 15
// clear) from p; answers whether any was written. Semi: -1 opaque, 0..3 the
// blend mode applied to every pixel.
template <int Semi>
inline bool put_plain8(const SpanCtx& c, uint16_t* p, int32_t n, S8 colour) {
    const bool room = c.end - p >= 8;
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

template <int Semi>
struct FlatSpans {
    using Setup = NoSetup;
    static void run(const Target& t, int32_t y, int32_t xb, int32_t xe, int32_t, int32_t, const Attr&,
                    const Attr&, const Prim& pr, const Setup&) {
        const SpanCtx c = span_ctx(t, y);
        const uint16_t colour = pr.colour & 0x7FFF;
        if (Semi < 0 && !c.check) {
            std::fill(c.row + xb, c.row + xe + 1, static_cast<uint16_t>(colour | c.set));
            mark_row(t, y);
            return;
        }
        bool wrote = false;
        const S8 col = splat8(static_cast<int16_t>(colour));
        for (int32_t x = xb; x <= xe; x += 8) wrote |= put_plain8<Semi>(c, c.row + x, std::min(8, xe - x + 1), col);
        if (wrote) mark_row(t, y);
    }

    static void run_pair(const Target& a, const Target& b, int32_t dx, int32_t y, int32_t ab, int32_t ae,
                         int32_t bb, int32_t be, int32_t left, int32_t right, const Attr& L, const Attr& R,
                         const Prim& pr, const Setup& su) {
        if (ab <= ae) run(a, y, ab, ae, left, right, L, R, pr, su);
        if (bb <= be) run(b, y, bb + dx, be + dx, left + dx, right + dx, L, R, pr, su);
    }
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

template <int Semi>
struct GouraudSpans {
    using Setup = NoSetup;
    static void wide_spans(const SpanCtx& c, const Target& t, int32_t y, int32_t xb, int32_t xe,
                           const ColourPlane& pl) {
        bool wrote = false;
        for (int32_t x = xb; x <= xe; x += 8) {
            S8 col = splat8(0);
            const int32_t n = std::min(8, xe - x + 1);
            for (int32_t i = 0; i < n; ++i)
                col[i] = static_cast<int16_t>(wide_plane_channel(pl, 0, x + i, y) |
                                              wide_plane_channel(pl, 1, x + i, y) << 5 |
                                              wide_plane_channel(pl, 2, x + i, y) << 10);
            wrote |= put_plain8<Semi>(c, c.row + x, n, col);
        }
        if (wrote) mark_row(t, y);
    }

    // The plane's colours along one row from column x, eight pixels at a
    // time: each channel's quotient and remainder are stepped across the
    // row by the whole and fractional parts of nx / area, so the floor of
    // every pixel's quotient comes out exactly without a division.
    struct RowColours {
        int64_t q[3], r[3], qx[3], rx[3];
        int64_t area;
        RowColours() : q{}, r{}, qx{}, rx{}, area(1) {}
        RowColours(const ColourPlane& pl, int32_t y, int32_t x) : area(pl.area) {
            const double inv = 1.0 / static_cast<double>(pl.area);
            for (int i = 0; i < 3; ++i) {
                const int64_t n = pl.base[i] + pl.ny[i] * (int64_t{y} - pl.y0) + pl.nx[i] * (int64_t{x} - pl.x0);
                floor_div(n, area, inv, &q[i], &r[i]);
                floor_div(pl.nx[i], area, inv, &qx[i], &rx[i]);
            }
        }
        static int64_t clamp31(int64_t v) { return v < 0 ? 0 : (v > 31 ? 31 : v); }
        // The colours of the next eight pixels.
        S8 eight() {
            S8 out = splat8(0);
            for (int lane = 0; lane < 8; ++lane) {
                out[lane] = static_cast<int16_t>(clamp31(q[0]) | clamp31(q[1]) << 5 | clamp31(q[2]) << 10);
                for (int i = 0; i < 3; ++i) {
                    r[i] += rx[i];
                    const bool carry = r[i] >= area;
                    r[i] -= carry ? area : 0;
                    q[i] += qx[i] + carry;
                }
            }
            return out;
        }
    };

    // RowColours in 32-bit lanes, eight pixels a step: lane k holds pixel
    // k of the eight, its quotient and remainder stepped by those of 8 nx / area.
    struct LaneColours {
        I4 q[3][2] = {}, r[3][2] = {}, sq[3] = {}, sr[3] = {};
        I4 area = {}, area_less = {};  // area, area - 1
        // Whether the plane's lanes serve columns x .. x + len - 1 of row y
        // (every quotient on the way stays far inside the 32-bit range);
        // if so, starts at column x.
        bool start(const ColourPlane& pl, int32_t y, int32_t x, int32_t len) {
            if (!pl.lanes) return false;
            const double inv = 1.0 / static_cast<double>(pl.area);
            int64_t q0[3], r0[3];
            for (int i = 0; i < 3; ++i) {
                const int64_t n = pl.base[i] + pl.ny[i] * (int64_t{y} - pl.y0) + pl.nx[i] * (int64_t{x} - pl.x0);
                floor_div(n, pl.area, inv, &q0[i], &r0[i]);
                const int64_t reach = (q0[i] < 0 ? -q0[i] : q0[i]) + (int64_t{len} + 16) * pl.lane_qmax;
                if (reach >= (int64_t{1} << 30)) return false;
            }
            area = splat(static_cast<int32_t>(pl.area));
            area_less = area - 1;
            for (int i = 0; i < 3; ++i) {
                sq[i] = splat(pl.step_q[i]), sr[i] = splat(pl.step_r[i]);
                for (int h = 0; h < 2; ++h) {
                    I4 lq, lr;
                    __builtin_memcpy(&lq, pl.lane_q[i] + 4 * h, 16);
                    __builtin_memcpy(&lr, pl.lane_r[i] + 4 * h, 16);
                    I4 rr = splat(static_cast<int32_t>(r0[i])) + lr;
                    const I4 carry = rr > area_less;  // all ones where the remainder reached the area
                    r[i][h] = rr - (carry & area);
                    q[i][h] = splat(static_cast<int32_t>(q0[i])) + lq - carry;
                }
            }
            return true;
        }
        // The colours of the next eight pixels.
        S8 eight() {
            const S8 out = pack_clamp31(q[0][0], q[0][1]) | pack_clamp31(q[1][0], q[1][1]) << 5 |
                           pack_clamp31(q[2][0], q[2][1]) << 10;
            for (int i = 0; i < 3; ++i)
                for (int h = 0; h < 2; ++h) {
                    const I4 rr = r[i][h] + sr[i];
                    const I4 carry = rr > area_less;
                    r[i][h] = rr - (carry & area);
                    q[i][h] = q[i][h] + sq[i] - carry;
                }
            return out;
        }
    };

    static void run(const Target& t, int32_t y, int32_t xb, int32_t xe, int32_t, int32_t, const Attr&,
                    const Attr&, const Prim& pr, const Setup&) {
        const SpanCtx c = span_ctx(t, y);
        const ColourPlane& pl = pr.plane;
        if (pl.wide) {
            wide_spans(c, t, y, xb, xe, pl);
            return;
        }
        LaneColours lc;
        if (lc.start(pl, y, xb, xe - xb + 1)) {
            bool wrote = false;
            for (int32_t x = xb; x <= xe; x += 8)
                wrote |= put_plain8<Semi>(c, c.row + x, std::min(8, xe - x + 1), lc.eight());
            if (wrote) mark_row(t, y);
            return;
        }
        RowColours rc(pl, y, xb);
        bool wrote = false;
        for (int32_t x = xb; x <= xe; x += 8) wrote |= put_plain8<Semi>(c, c.row + x, std::min(8, xe - x + 1), rc.eight());
        if (wrote) mark_row(t, y);
    }

    static void run_pair(const Target& a, const Target& b, int32_t dx, int32_t y, int32_t ab, int32_t ae,
                         int32_t bb, int32_t be, int32_t, int32_t, const Attr&, const Attr&, const Prim& pr,
                         const Setup&) {
        const ColourPlane& pl = pr.plane;
        if (pl.wide) {  // only saturated positions: no need to share the work
            if (ab <= ae) wide_spans(span_ctx(a, y), a, y, ab, ae, pl);
            if (bb <= be) {
                ColourPlane moved = pl;
                moved.x0 += dx;
                wide_spans(span_ctx(b, y), b, y, bb + dx, be + dx, moved);
            }
            return;
        }
        // The pieces run on from one to the next, so one stepper walks them all.
        const int32_t ub = ab > ae ? bb : (bb > be ? ab : std::min(ab, bb));
        const int32_t ue = ab > ae ? be : (bb > be ? ae : std::max(ae, be));
        LaneColours lc;
        const bool lanes = lc.start(pl, y, ub, ue - ub + 1);
        RowColours rc = lanes ? RowColours() : RowColours(pl, y, ub);
        const SpanCtx ca = span_ctx(a, y), cb = span_ctx(b, y);
        alignas(16) int16_t colours[kChunk + 8];
        bool wrote_a = false, wrote_b = false;
        for_pieces(ab, ae, bb, be, [&](int32_t cs, int32_t ce) {
            int32_t gx = cs;
            for (; gx <= ce; gx += 8) {
                const S8 col = lanes ? lc.eight() : rc.eight();
                __builtin_memcpy(colours + (gx - cs), &col, 16);
            }
            clear_tail(colours, gx - cs);
            auto put = [&](const SpanCtx& c, int32_t xb, int32_t xe, int32_t shift) {
                bool wrote = false;
                for (int32_t x = xb; x <= xe; x += 8) {
                    S8 col;
                    __builtin_memcpy(&col, colours + (x - cs), 16);
                    wrote |= put_plain8<Semi>(c, c.row + x + shift, std::min(8, xe - x + 1), col);
                }
                return wrote;
            };
            wrote_a |= put(ca, std::max(cs, ab), std::min(ce, ae), 0);
            wrote_b |= put(cb, std::max(cs, bb), std::min(ce, be), dx);
        });
        if (wrote_a) mark_row(a, y);
        if (wrote_b) mark_row(b, y);
    }
};

// The per-span interpolation of a textured span, four pixels at a time.
// The left end's attributes and the differences to the right end are kept
// as they come, four to a vector; each use spreads the one it needs across
// the lanes, so a writer pays only for the attributes it reads.
struct TexInterp {
    F4 l_lo, l_hi, d_lo, d_hi;
    int32_t left;
    float span;
    bool persp;

    TexInterp(int32_t l, int32_t right, const Attr& L, const Attr& R, bool p)
        : l_lo(L.lo), l_hi(L.hi), d_lo(R.lo - L.lo), d_hi(R.hi - L.hi), left(l),
          span(static_cast<float>(right - l)), persp(p) {}
    template <int I>
    static F4 lane(F4 v) {
        return __builtin_shufflevector(v, v, I, I, I, I);
    }

    // u, v and the fraction of the four pixels from x.
    void uv(int32_t x, F4* u, F4* v, F4* tt) const {
        *tt = fractions(x, left, span);
        *u = lane<0>(l_lo) + lane<0>(d_lo) * *tt;
        *v = lane<1>(l_lo) + lane<1>(d_lo) * *tt;
        if (persp) {
            const F4 zz = lane<3>(l_hi) + lane<3>(d_hi) * *tt;
            const I4 use = zz > splat(1e-12f);
            *u = use ? (lane<1>(l_hi) + lane<1>(d_hi) * *tt) / zz : *u;
            *v = use ? (lane<2>(l_hi) + lane<2>(d_hi) * *tt) / zz : *v;
        }
    }
    // 8-bit colours of eight pixels from the fractions of their two halves.
    void colours8(F4 t0, F4 t1, S8* cr, S8* cg, S8* cb) const {
        const F4 lr = lane<2>(l_lo), dr = lane<2>(d_lo), lg = lane<3>(l_lo), dg = lane<3>(d_lo), lb = lane<0>(l_hi),
                 db = lane<0>(d_hi);
        *cr = pack_clamp255(__builtin_convertvector(lr + dr * t0, I4), __builtin_convertvector(lr + dr * t1, I4));
        *cg = pack_clamp255(__builtin_convertvector(lg + dg * t0, I4), __builtin_convertvector(lg + dg * t1, I4));
        *cb = pack_clamp255(__builtin_convertvector(lb + db * t0, I4), __builtin_convertvector(lb + db * t1, I4));
    }
    // 8-bit colours. A lane out of int range (or NaN) converts to INT_MIN,
    // which the clamp takes to 0 as it takes ftrunc's 0.
    void colours(F4 tt, I4* cr, I4* cg, I4* cb) const {
        *cr = vclamp255(__builtin_convertvector(lane<2>(l_lo) + lane<2>(d_lo) * tt, I4));
        *cg = vclamp255(__builtin_convertvector(lane<3>(l_lo) + lane<3>(d_lo) * tt, I4));
        *cb = vclamp255(__builtin_convertvector(lane<0>(l_hi) + lane<0>(d_hi) * tt, I4));
    }
};

// The texture window on truncated coordinates. Coordinates out of int range
// convert to INT_MIN, whose low byte is 0 as ftrunc's 0 is.
struct TexWindow {
    I4 and_u, or_u, and_v, or_v;  // the low byte's mask folded into the window's
    TexWindow()
        : and_u(splat(255 & ~(g.tw_mask_x * 8))), or_u(splat((g.tw_off_x & g.tw_mask_x) * 8)),
          and_v(splat(255 & ~(g.tw_mask_y * 8))), or_v(splat((g.tw_off_y & g.tw_mask_y) * 8)) {}
    I4 u(F4 f) const { return (__builtin_convertvector(f, I4) & and_u) | or_u; }
    I4 v(F4 f) const { return (__builtin_convertvector(f, I4) & and_v) | or_v; }
};

// Depth: 0 4-bit, 1 8-bit, 2 15-bit, -1 bilinear filtering (any depth).
// Semi: -1 opaque, 0..3 the mode for texels with bit 15; the filtering
// writers read the mode from the state (Semi -2).
// Shaded: per-pixel colours; Mod: texels are modulated (off for raw
// texturing and for the neutral colour 128,128,128, whose product is the texel).
template <bool Shaded, bool Mod, int Depth, int Semi>
struct TexSpans {
    // The texture window and the flat modulation.
    struct Setup {
        TexWindow win;
        S8 flat_r, flat_g, flat_b;
        explicit Setup(const Prim&) : win(), flat_r(splat8(g.mod_r)), flat_g(splat8(g.mod_g)), flat_b(splat8(g.mod_b)) {}
    };

    static void run(const Target& t, int32_t y, int32_t xb, int32_t xe, int32_t left, int32_t right,
                    const Attr& L, const Attr& R, const Prim& pr, const Setup& su) {
        if constexpr (Depth >= 0) {
            if (!span_reads_own_pixels<Depth>(t, pr.tex, y, xb, xe)) {
                run8(t, y, xb, xe, left, right, L, R, pr, su);
                return;
            }
        }
        run_ordered(t, y, xb, xe, left, right, L, R, pr, su);
    }

    // What the writers of one span share: interpolation, texture window and source.
    struct Source {
        TexInterp ip;
        const TexWindow& win;
        const Tex& tx;
        const S8 &flat_r, &flat_g, &flat_b;
        // The palette from its first entry: in VRAM where its row holds it
        // whole, else wrapped around the row into `wrapped`.
        const uint16_t* pal;
        uint16_t wrapped[Depth == 1 ? 256 : 16];
        Source(int32_t left, int32_t right, const Attr& L, const Attr& R, const Prim& pr, const Setup& su)
            : ip(left, right, L, R, pr.persp), win(su.win), tx(pr.tex), flat_r(su.flat_r), flat_g(su.flat_g),
              flat_b(su.flat_b), pal(tx.clut_row + tx.clut_x) {
            constexpr int32_t entries = Depth == 1 ? 256 : 16;
            if (Depth < 2 && tx.clut_x + entries > kVramW) {
                for (int32_t i = 0; i < entries; ++i) wrapped[i] = tx.clut_row[(tx.clut_x + i) & 1023];
                pal = wrapped;
            }
        }
        Source(const Source&) = delete;

        // The texels at eight window-applied coordinates (0..255), as
        // fetch_texel() gives them: the VRAM addresses (of the byte holding
        // the palette index for 4- and 8-bit texels) are worked out four
        // lanes at a time, leaving only the loads to each lane. Every address
        // is masked into VRAM, so lanes past a span's end may be fetched and
        // dropped.
        S8 fetch8(I4 iu0, I4 iv0, I4 iu1, I4 iv1, bool half) const {
            alignas(16) int32_t at[8];
            alignas(16) int16_t nib[8];  // 4-bit: the index's shift in its byte
            const I4 py = splat(tx.py), px = splat(tx.px);
            auto addresses = [&](I4 iu, I4 iv, int32_t* a) {
                const I4 row = ((iv + py) & 511) << 10;
                I4 addr;
                if constexpr (Depth == 2) {
                    addr = row | ((px + iu) & 1023);
                } else if constexpr (Depth == 1) {
                    addr = (row | ((px + (iu >> 1)) & 1023)) << 1 | (iu & 1);
                } else {
                    addr = (row | ((px + (iu >> 2)) & 1023)) << 1 | ((iu >> 1) & 1);
                }
                __builtin_memcpy(a, &addr, 16);
            };
            addresses(iu0, iv0, at);
            addresses(iu1, iv1, at + 4);
            if constexpr (Depth == 0) {
                const S8 shift = pack_clamp255((iu0 & 1) << 2, (iu1 & 1) << 2);
                __builtin_memcpy(nib, &shift, 16);
            }
            // Lanes 4..7 stay 0 for a half.
            S8 texel = splat8(0);
            auto four = [&](int32_t from) {
                if constexpr (Depth == 2) {
                    const uint16_t* vram = g.vram;
                    for (int i = from; i < from + 4; ++i) texel[i] = static_cast<int16_t>(vram[at[i]]);
                } else {
                    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(g.vram);
                    for (int i = from; i < from + 4; ++i) {
                        int32_t idx = bytes[at[i]];
                        if constexpr (Depth == 0) idx = (idx >> nib[i]) & 15;
                        texel[i] = static_cast<int16_t>(pal[idx]);
                    }
                }
            };
            four(0);
            if (!half) four(4);
            return texel;
        }

        // The texels of the first n (1..8) of the eight pixels from x (0 in
        // the lanes past them) and their colours before blending (bit 15 clear).
        // Up to four pixels take only the first half's interpolation and texels.
        void eight(int32_t x, int32_t n, S8* texel_out, S8* colour_out) const {
            F4 u0, v0, t0, u1, v1, t1;
            const bool half = n <= 4;
            ip.uv(x, &u0, &v0, &t0);
            if (half)
                u1 = v1 = splat(0.0f), t1 = t0;
            else
                ip.uv(x + 4, &u1, &v1, &t1);
            S8 texel = fetch8(win.u(u0), win.v(v0), win.u(u1), win.v(v1), half);
            if (n < 8) texel &= first_lanes(n);
            if constexpr (Mod) {
                S8 cr = flat_r, cg = flat_g, cb = flat_b;
                if constexpr (Shaded) {
                    ip.colours8(t0, t1, &cr, &cg, &cb);
                }
                *colour_out = modulate8(texel, cr, cg, cb);
            } else {
                *colour_out = texel & splat8(0x7FFF);
            }
            *texel_out = texel;
        }
    };

    // Writes the first n (1..8) of eight pixels from p; the lanes past them
    // have texel 0. Answers whether any was written.
    static bool put8(uint16_t* p, int32_t n, bool room, S8 texel, S8 out, S8 check, S8 set) {
        const S8 zero = splat8(0);
        const S8 dest = load8_room(p, n, room);
        // Lanes kept as they are: transparent texels (and the lanes past
        // the span, whose texel is 0) and masked pixels.
        const S8 keep = (texel == zero) | ((dest & check) != zero);
        const S8 semi_texel = texel >> 15;  // all ones where the texel has bit 15
        if constexpr (Semi >= 0) out = (semi_texel != zero) ? blend8<Semi>(dest, out) : out;
        const S8 drawn = out | (texel & splat8(static_cast<int16_t>(0x8000))) | set;
        store8_room(p, n, keep ? dest : drawn, dest, room);
        return any8(~keep);
    }

    // Eight pixels at a time: texels fetched first, then the pixels drawn together.
    static void run8(const Target& t, int32_t y, int32_t xb, int32_t xe, int32_t left, int32_t right,
                     const Attr& L, const Attr& R, const Prim& pr, const Setup& su) {
        const SpanCtx c = span_ctx(t, y);
        const Source src(left, right, L, R, pr, su);
        const S8 check = splat8(static_cast<int16_t>(c.check)), set = splat8(static_cast<int16_t>(c.set));
        bool wrote = false;
        for (int32_t x = xb; x <= xe; x += 8) {
            const int32_t n = std::min(8, xe - x + 1);
            S8 texel, out;
            src.eight(x, n, &texel, &out);
            wrote |= put8(c.row + x, n, c.end - (c.row + x) >= 8, texel, out, check, set);
        }
        if (wrote) mark_row(t, y);
    }

    // run8 into two targets. Only for spans whose writes cannot change a
    // texel or palette entry the primitive reads.
    static void run_pair(const Target& a, const Target& b, int32_t dx, int32_t y, int32_t ab, int32_t ae,
                         int32_t bb, int32_t be, int32_t left, int32_t right, const Attr& L, const Attr& R,
                         const Prim& pr, const Setup& su) {
        static_assert(Depth >= 0, "filtered spans are drawn one target at a time");
        const SpanCtx ca = span_ctx(a, y), cb = span_ctx(b, y);
        const Source src(left, right, L, R, pr, su);
        const S8 check = splat8(static_cast<int16_t>(ca.check)), set = splat8(static_cast<int16_t>(ca.set));
        alignas(16) int16_t texels[kChunk + 8], colours[kChunk + 8];
        bool wrote_a = false, wrote_b = false;
        for_pieces(ab, ae, bb, be, [&](int32_t cs, int32_t ce) {
            int32_t gx = cs;
            for (; gx <= ce; gx += 8) {
                S8 texel, out;
                src.eight(gx, std::min(8, ce - gx + 1), &texel, &out);
                __builtin_memcpy(texels + (gx - cs), &texel, 16);
                __builtin_memcpy(colours + (gx - cs), &out, 16);
            }
            clear_tail(texels, gx - cs);
            clear_tail(colours, gx - cs);
            auto put = [&](const SpanCtx& c, int32_t xb, int32_t xe, int32_t shift) {
                bool wrote = false;
                for (int32_t x = xb; x <= xe; x += 8) {
                    const int32_t n = std::min(8, xe - x + 1);
                    S8 texel, out;
                    __builtin_memcpy(&texel, texels + (x - cs), 16);
                    __builtin_memcpy(&out, colours + (x - cs), 16);
                    if (n < 8) texel &= first_lanes(n);
                    uint16_t* p = c.row + x + shift;
                    wrote |= put8(p, n, c.end - p >= 8, texel, out, check, set);
                }
                return wrote;
            };
            wrote_a |= put(ca, std::max(cs, ab), std::min(ce, ae), 0);
            wrote_b |= put(cb, std::max(cs, bb), std::min(ce, be), dx);
        });
        if (wrote_a) mark_row(a, y);
        if (wrote_b) mark_row(b, y);
    }

    // One pixel after another, each texel fetched just before its pixel is written.
    static void run_ordered(const Target& t, int32_t y, int32_t xb, int32_t xe, int32_t left, int32_t right,
                            const Attr& L, const Attr& R, const Prim& pr, const Setup& su) {
        const SpanCtx c = span_ctx(t, y);
        const TexInterp ip(left, right, L, R, pr.persp);
        const TexWindow& win = su.win;
        const Tex& tx = pr.tex;
        const int32_t mr = g.mod_r, mg = g.mod_g, mb = g.mod_b;
        const float fo = filter_offset(t.scale);
        bool wrote = false;
        for (int32_t x = xb; x <= xe; x += kLanes) {
            F4 u, v, tt;
            ip.uv(x, &u, &v, &tt);
            I4 cr = splat(mr), cg = splat(mg), cb = splat(mb);
            if constexpr (Shaded) ip.colours(tt, &cr, &cg, &cb);
            I4 iu{}, iv{};
            if constexpr (Depth >= 0) {
                iu = win.u(u);
                iv = win.v(v);
            }
            const int32_t n = std::min(kLanes, xe - x + 1);
            for (int32_t i = 0; i < n; ++i) {
                uint16_t texel;
                if constexpr (Depth < 0)
                    texel = texel_fetch_bilinear(tx, u[i] + fo, v[i] + fo);
                else
                    texel = fetch_texel<Depth>(tx, iu[i], iv[i]);
                if (texel == 0) continue;
                uint16_t* p = c.row + x + i;
                const uint16_t d = *p;
                if (d & c.check) continue;
                uint16_t out;
                if constexpr (Mod)
                    out = modulate(texel, cr[i], cg[i], cb[i]);
                else
                    out = texel & 0x7FFF;
                if constexpr (Semi >= 0) {
                    if (texel & 0x8000) out = blend_pixels(d, out, Semi);
                } else if constexpr (Semi == -2) {
                    if (g.semi && (texel & 0x8000)) out = blend_pixels(d, out, g.mode);
                }
                *p = static_cast<uint16_t>(out | (texel & 0x8000) | c.set);
                wrote = true;
            }
        }
        if (wrote) mark_row(t, y);
    }
};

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
    Prim shaded{};
    const Prim* prim = &pr;
    if constexpr (K == Kind::Gouraud) {
        shaded = pr;
        shaded.plane = colour_plane(top, mid, bot);
        set_plane_lanes(&shaded.plane);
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

template <bool Shaded, bool Mod>
struct TexPick {
    static constexpr Kind K = Shaded ? Kind::ShadedTextured : Kind::Textured;
    template <int Depth>
    static Rasters by_semi(int semi) {
        switch (semi) {
            case 0: return rasters<K, TexSpans<Shaded, Mod, Depth, 0>>();
            case 1: return rasters<K, TexSpans<Shaded, Mod, Depth, 1>>();
            case 2: return rasters<K, TexSpans<Shaded, Mod, Depth, 2>>();
            case 3: return rasters<K, TexSpans<Shaded, Mod, Depth, 3>>();
            default: return rasters<K, TexSpans<Shaded, Mod, Depth, -1>>();
        }
    }
    static Rasters pick(int depth, bool filter, int semi) {
        if (filter) return Rasters{&raster<K, TexSpans<Shaded, Mod, -1, -2>>, nullptr};
        switch (depth) {
            case 0: return by_semi<0>(semi);
            case 1: return by_semi<1>(semi);
            default: return by_semi<2>(semi);
        }
    }
};

// The raster functions of a textured primitive. A raw primitive is drawn
// as an unshaded, unmodulated one: its texels go through as they are.
Rasters pick_textured(const Prim& pr, bool shaded) {
    const int semi = semi_mode();
    if (pr.raw) return TexPick<false, false>::pick(pr.tex.depth, pr.filter, semi);
    if (shaded) return TexPick<true, true>::pick(pr.tex.depth, pr.filter, semi);
    if (g.mod_r == 128 && g.mod_g == 128 && g.mod_b == 128)
        return TexPick<false, false>::pick(pr.tex.depth, pr.filter, semi);
    return TexPick<false, true>::pick(pr.tex.depth, pr.filter, semi);
}

void draw(Vtx v[3], const Prim& pr, Rasters r) { draw_triangle(v, pr, r.one, r.pair); }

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

void draw_triangle(Vtx v[3], const Prim& pr, RasterFn raster_fn, RasterPairFn pair_fn) {
    // Positions far outside anything drawable are saturated so that edge and
    // span arithmetic cannot overflow; every pixel they could cover is clipped.
    for (int i = 0; i < 3; ++i) {
        v[i].x = scale_coord(v[i].x);
        v[i].y = scale_coord(v[i].y);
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

void sw_draw_flat_triangle(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                           uint16_t colour) {
    sw::Vtx v[3] = {};
    sw::set_positions(v, x0, y0, x1, y1, x2, y2);
    sw::Prim pr{};
    pr.colour = colour;
    sw::draw(v, pr, sw::by_semi<sw::Kind::Flat, sw::FlatSpans>(sw::semi_mode()));
}

void sw_draw_gouraud_triangle(int32_t x0, int32_t y0, uint16_t c0, int32_t x1, int32_t y1,
                              uint16_t c1, int32_t x2, int32_t y2, uint16_t c2) {
    sw::Vtx v[3] = {};
    sw::set_positions(v, x0, y0, x1, y1, x2, y2);
    sw::split555(c0, &v[0]);
    sw::split555(c1, &v[1]);
    sw::split555(c2, &v[2]);
    const sw::Prim pr{};
    sw::draw(v, pr, sw::by_semi<sw::Kind::Gouraud, sw::GouraudSpans>(sw::semi_mode()));
}

void sw_draw_textured_triangle(int32_t x0, int32_t y0, int32_t u0, int32_t v0, int32_t x1,
                               int32_t y1, int32_t u1, int32_t v1, int32_t x2, int32_t y2,
                               int32_t u2, int32_t v2, uint16_t clut_x, uint16_t clut_y,
                               uint16_t page) {
    sw::Vtx v[3] = {};
    sw::set_positions(v, x0, y0, x1, y1, x2, y2);
    const int32_t u[3] = {u0, u1, u2}, vv[3] = {v0, v1, v2};
    sw::Prim pr;
    if (sw::textured_setup(v, u, vv, clut_x, clut_y, page, g.raw, &pr))
        sw::draw(v, pr, sw::pick_textured(pr, false));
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
        sw::draw(v, pr, sw::pick_textured(pr, true));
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
