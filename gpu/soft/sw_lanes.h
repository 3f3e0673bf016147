// Eight pixels at a time in 16-bit lanes for the software rasteriser's span
// and rectangle writers, and the test of whether a span may overwrite the
// texels it reads. Not part of any exported interface.
#pragma once

#include <cstddef>
#include <cstdint>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "gpu/soft/sw_internal.h"

namespace sw {

// Eight pixels in 16-bit lanes: modulation, blending and the mask bits with
// the same integer arithmetic as modulate() and blend_pixels().

typedef int16_t S8 __attribute__((vector_size(16)));
typedef uint16_t U8 __attribute__((vector_size(16)));

inline S8 splat8(int16_t i) { return S8{i, i, i, i, i, i, i, i}; }

inline S8 min8(S8 a, S8 b) { return a < b ? a : b; }
inline S8 max8(S8 a, S8 b) { return a > b ? a : b; }

// modulate() on eight texels: channels of 0..31 times colours of 0..255
// (products below 2^13, so 16-bit lanes hold them).
inline S8 modulate8(S8 texel, S8 cr, S8 cg, S8 cb) {
    const S8 m31 = splat8(31);
    const U8 tu = reinterpret_cast<U8>(texel);
    const S8 r = min8(((texel & m31) * cr) >> 7, m31);
    const S8 gg = min8(((reinterpret_cast<S8>(tu >> 5) & m31) * cg) >> 7, m31);
    const S8 b = min8(((reinterpret_cast<S8>(tu >> 10) & m31) * cb) >> 7, m31);
    return r | (gg << 5) | (b << 10);
}

// blend_pixels() on eight pixels; `src` has bit 15 clear.
template <int Mode>
inline S8 blend8(S8 dest, S8 src) {
    const S8 m31 = splat8(31), zero = splat8(0);
    const U8 du = reinterpret_cast<U8>(dest);
    const S8 br = dest & m31, bg = reinterpret_cast<S8>(du >> 5) & m31, bb = reinterpret_cast<S8>(du >> 10) & m31;
    const S8 fr = src & m31, fg = (src >> 5) & m31, fb = (src >> 10) & m31;
    S8 r, gg, b;
    if constexpr (Mode == 0) {
        r = (br + fr) >> 1, gg = (bg + fg) >> 1, b = (bb + fb) >> 1;
    } else if constexpr (Mode == 1) {
        r = min8(br + fr, m31), gg = min8(bg + fg, m31), b = min8(bb + fb, m31);
    } else if constexpr (Mode == 2) {
        r = max8(br - fr, zero), gg = max8(bg - fg, zero), b = max8(bb - fb, zero);
    } else {
        r = min8(br + (fr >> 2), m31), gg = min8(bg + (fg >> 2), m31), b = min8(bb + (fb >> 2), m31);
    }
    return r | (gg << 5) | (b << 10);
}

// The first n (1..8) pixels from p, the lanes past them 0.
inline S8 load8(const uint16_t* p, int32_t n) {
    S8 v = splat8(0);
    if (n == 8)
        __builtin_memcpy(&v, p, 16);
    else
        for (int32_t i = 0; i < n; ++i) v[i] = static_cast<int16_t>(p[i]);
    return v;
}

inline void store8(uint16_t* p, int32_t n, S8 v) {
    if (n == 8)
        __builtin_memcpy(p, &v, 16);
    else
        for (int32_t i = 0; i < n; ++i) p[i] = static_cast<uint16_t>(v[i]);
}

// Lanes 0..n-1 set.
inline S8 first_lanes(int32_t n) {
    const S8 lanes = {0, 1, 2, 3, 4, 5, 6, 7};
    return lanes < splat8(static_cast<int16_t>(n));
}

// load8 and store8 for a writer that may touch the whole eight pixels from p
// (`room`: the row goes on that far): one 16-byte load, and one store with
// the lanes past n given back the row's own pixels `dest`.
inline S8 load8_room(const uint16_t* p, int32_t n, bool room) {
    if (!room) return load8(p, n);
    S8 v;
    __builtin_memcpy(&v, p, 16);
    return v;
}

inline void store8_room(uint16_t* p, int32_t n, S8 v, S8 dest, bool room) {
    if (!room) return store8(p, n, v);
    if (n < 8) v = first_lanes(n) ? v : dest;
    __builtin_memcpy(p, &v, 16);
}

// Eight lanes of `lane(l)` (each 0..65535) for l = 0..7, put together in
// the vector register lane by lane. Filled by plain lane writes, the
// compiler packed them in two general registers and loaded the vector from
// the stack where they were stored, a load the two stores cannot forward.
template <class Lane>
__attribute__((always_inline)) inline S8 lanes8(Lane lane) {
#if defined(__SSE2__)
    __m128i v = _mm_cvtsi32_si128(static_cast<int32_t>(lane(0)));
    v = _mm_insert_epi16(v, static_cast<int32_t>(lane(1)), 1);
    v = _mm_insert_epi16(v, static_cast<int32_t>(lane(2)), 2);
    v = _mm_insert_epi16(v, static_cast<int32_t>(lane(3)), 3);
    v = _mm_insert_epi16(v, static_cast<int32_t>(lane(4)), 4);
    v = _mm_insert_epi16(v, static_cast<int32_t>(lane(5)), 5);
    v = _mm_insert_epi16(v, static_cast<int32_t>(lane(6)), 6);
    v = _mm_insert_epi16(v, static_cast<int32_t>(lane(7)), 7);
    return reinterpret_cast<S8>(v);
#else
    S8 v;
    for (int l = 0; l < 8; ++l) v[l] = static_cast<int16_t>(lane(l));
    return v;
#endif
}

inline bool any8(S8 m) {
    uint64_t w[2];
    __builtin_memcpy(w, &m, 16);
    return (w[0] | w[1]) != 0;
}

// One texel at window-applied coordinates u, v (0..255).
template <int Depth>
inline uint16_t fetch_texel(const Tex& tx, int32_t iu, int32_t iv) {
    const uint16_t* trow = g.vram + ((iv + tx.py) & 511) * kVramW;
    if constexpr (Depth == 2) {
        return trow[(tx.px + iu) & 1023];
    } else if constexpr (Depth == 1) {
        const uint16_t w = trow[(tx.px + (iu >> 1)) & 1023];
        return tx.clut_row[(tx.clut_x + ((w >> ((iu & 1) * 8)) & 0xFF)) & 1023];
    } else {
        const uint16_t w = trow[(tx.px + (iu >> 2)) & 1023];
        return tx.clut_row[(tx.clut_x + ((w >> ((iu & 3) * 4)) & 15)) & 1023];
    }
}

// Whether columns start .. start + len - 1 of a VRAM row (wrapping at 1024)
// meet columns xb .. xe (inside 0 .. 1023).
inline bool columns_meet(int32_t xb, int32_t xe, int32_t start, int32_t len) {
    const int32_t end = start + len - 1;
    if (end <= kVramW - 1) return xb <= end && xe >= start;
    return xe >= start || xb <= end - kVramW;
}

// Whether writing the span could change a texel or palette entry the
// primitive reads.
template <int Depth>
inline bool span_reads_own_pixels(const Target& t, const Tex& tx, int32_t y, int32_t xb, int32_t xe) {
    if (t.buf != g.vram) return false;
    constexpr int32_t page_w = Depth == 2 ? 256 : (Depth == 1 ? 128 : 64);
    if (y >= tx.py && y < tx.py + 256 && columns_meet(xb, xe, tx.px, page_w)) return true;
    if constexpr (Depth < 2) {
        if (tx.clut_row == g.vram + static_cast<ptrdiff_t>(y) * kVramW &&
            columns_meet(xb, xe, tx.clut_x & (kVramW - 1), Depth == 1 ? 256 : 16))
            return true;
    }
    return false;
}

}  // namespace sw
