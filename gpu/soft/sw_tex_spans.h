// The software rasteriser's textured span writers, one for each texture
// depth, blend mode, shading and modulation, and the choice among them.
// Not part of any exported interface.
#pragma once

#include <algorithm>

#include "gpu/soft/sw_internal.h"
#include "gpu/soft/sw_lanes.h"
#include "gpu/soft/sw_span_walk.h"
#include "gpu/soft/sw_triangle_setup.h"

namespace sw {
namespace tri {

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

    // u, v and the fraction of the four pixels from x. Always inlined: it
    // runs for every four pixels, and a writer that calls it out of line
    // (as the inliner chooses for some once the program grows) pays about
    // a tenth more for its spans.
    __attribute__((always_inline)) void uv(int32_t x, F4* u, F4* v, F4* tt) const {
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
    static constexpr int32_t kEntries = Depth == 1 ? 256 : 16;

    // What holds for every row of the primitive: the texture window, the
    // flat modulation, the mask bits, the page origin and the palette. The
    // palette is read in VRAM from its first entry where its row holds it
    // whole; one that wraps around the row is copied into `wrapped` for each
    // span (an earlier span may have drawn into it).
    struct Setup {
        TexWindow win;
        S8 flat_r, flat_g, flat_b;
        S8 check, set;
        bool checks;  // masked pixels are kept
        // The texel addressing of fetch8(): the window's masks, and what is
        // added to a masked coordinate: the window's offset (in bits the
        // mask clears, so adding it sets them, as the window's OR does) and
        // the page origin in the address's unit, v's VRAM row and u's
        // halfword (15-bit), byte (8-bit) or nibble (4-bit) in the row.
        I4 and_u, and_v, add_u, add_v;
        const uint16_t* pal;  // null where the palette wraps
        mutable uint16_t wrapped[Depth < 2 ? kEntries : 1];
        explicit Setup(const Prim& pr)
            : win(), flat_r(splat8(g.mod_r)), flat_g(splat8(g.mod_g)), flat_b(splat8(g.mod_b)),
              check(splat8(static_cast<int16_t>(g.check_mask ? 0x8000 : 0))),
              set(splat8(static_cast<int16_t>(g.set_mask ? 0x8000 : 0))), checks(g.check_mask != 0),
              and_u(win.and_u), and_v(win.and_v),
              add_u(splat((g.tw_off_x & g.tw_mask_x) * 8 + pr.tex.px * (Depth == 2 ? 1 : (Depth == 1 ? 2 : 4)))),
              add_v(splat((g.tw_off_y & g.tw_mask_y) * 8 + pr.tex.py)),
              pal(Depth < 2 && pr.tex.clut_x + kEntries > kVramW ? nullptr : pr.tex.clut_row + pr.tex.clut_x) {}
        // The palette as it is now, from its first entry.
        const uint16_t* palette(const Tex& tx) const {
            if (pal) return pal;
            for (int32_t i = 0; i < kEntries; ++i) wrapped[i] = tx.clut_row[(tx.clut_x + i) & 1023];
            return wrapped;
        }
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
        const Setup& su;
        const uint16_t* pal;  // the palette from its first entry
        Source(int32_t left, int32_t right, const Attr& L, const Attr& R, const Prim& pr, const Setup& s)
            : ip(left, right, L, R, pr.persp), su(s), pal(Depth < 2 ? s.palette(pr.tex) : nullptr) {}
        Source(const Source&) = delete;

        // The texels at eight truncated coordinates, as fetch_texel() gives
        // them at the window-applied ones: the VRAM addresses (of the byte
        // holding the palette index for 4- and 8-bit texels) are worked out
        // four lanes at a time, leaving only the loads to each lane. Every
        // address lies in VRAM, so lanes past a span's end may be fetched and
        // dropped.
        // The window and the page origin go in together, one mask and one
        // add for each coordinate (Setup's and_* and add_*): the windowed v
        // (0..255) plus the page's row (0 or 256, make_tex()) is a VRAM row
        // that needs no mask, and for 4- and 8-bit texels u's byte in the
        // row (twice its halfword plus its byte within it) is masked to the
        // row's 2048 bytes, which wraps it around VRAM as fetch_texel() wraps
        // the halfword's column. The addresses are never negative (a
        // coordinate out of int range converts to INT_MIN, whose masked bits
        // are 0 as ftrunc's 0 is), so a lane's needs no sign extension.
        // Spilled: the addresses are read back from memory one by one
        // instead of each lane being taken out of its register. That
        // measures faster in the two-target writer and slower in the
        // one-target one (the same instructions otherwise).
        template <bool Spilled>
        S8 fetch8(I4 iu0, I4 iv0, I4 iu1, I4 iv1, bool half) const {
            alignas(16) int32_t at[8];
            alignas(16) int16_t nib[8];  // 4-bit: the index's shift in its byte
            const I4 and_u = su.and_u, and_v = su.and_v, add_u = su.add_u, add_v = su.add_v;
            auto addresses = [&](I4 iu, I4 iv, int32_t* a) {
                const I4 row = (iv & and_v) + add_v;
                const I4 col = (iu & and_u) + add_u;
                I4 addr;
                if constexpr (Depth == 2) {
                    addr = row << 10 | (col & 1023);
                } else if constexpr (Depth == 1) {
                    addr = row << 11 | (col & 2047);
                } else {
                    addr = row << 11 | ((col >> 1) & 2047);
                }
                __builtin_memcpy(a, &addr, 16);
            };
            addresses(iu0, iv0, at);
            addresses(iu1, iv1, at + 4);
            if constexpr (Spilled) __asm__("" : "+m"(at));
            if constexpr (Depth == 0) {
                // The window keeps u's lowest bit.
                const S8 shift = pack_clamp255((iu0 & 1) << 2, (iu1 & 1) << 2);
                __builtin_memcpy(nib, &shift, 16);
            }
            // Lanes 4..7 stay 0 for a half.
            S8 texel = splat8(0);
            auto four = [&](int32_t from) {
                if constexpr (Depth == 2) {
                    const uint16_t* vram = g.vram;
                    for (int i = from; i < from + 4; ++i)
                        texel[i] = static_cast<int16_t>(vram[static_cast<uint32_t>(at[i])]);
                } else {
                    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(g.vram);
                    for (int i = from; i < from + 4; ++i) {
                        int32_t idx = bytes[static_cast<uint32_t>(at[i])];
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
        // Always inlined, as uv() is: the writers' copies for tracked and
        // untracked rows made the inliner call it out of line.
        template <bool Spilled = false>
        __attribute__((always_inline)) void eight(int32_t x, int32_t n, S8* texel_out, S8* colour_out) const {
            F4 u0, v0, t0, u1, v1, t1;
            const bool half = n <= 4;
            ip.uv(x, &u0, &v0, &t0);
            if (half)
                u1 = v1 = splat(0.0f), t1 = t0;
            else
                ip.uv(x + 4, &u1, &v1, &t1);
            S8 texel = fetch8<Spilled>(__builtin_convertvector(u0, I4), __builtin_convertvector(v0, I4),
                                       __builtin_convertvector(u1, I4), __builtin_convertvector(v1, I4), half);
            if (n < 8) texel &= first_lanes(n);
            if constexpr (Mod) {
                S8 cr = su.flat_r, cg = su.flat_g, cb = su.flat_b;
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
    // have texel 0, so they keep the row's own pixels as a transparent texel
    // does and the store needs no mask of its own. With Track, answers
    // whether any was written (else false: the rows' writes are not marked,
    // and the test costs a fair share of a group's instructions). Check:
    // masked pixels are kept (`check` is 0x8000); without it the test of
    // the row's pixels is left out.
    template <bool Track, bool Check = true>
    __attribute__((always_inline)) static bool put8(uint16_t* p, int32_t n, bool room, S8 texel, S8 out, S8 check,
                                                    S8 set) {
        const S8 zero = splat8(0);
        const S8 dest = load8_room(p, n, room);
        // Lanes kept as they are: transparent texels (and the lanes past
        // the span, whose texel is 0) and masked pixels.
        S8 keep = texel == zero;
        if constexpr (Check) keep |= (dest & check) != zero;
        const S8 semi_texel = texel >> 15;  // all ones where the texel has bit 15
        if constexpr (Semi >= 0) out = (semi_texel != zero) ? blend8<Semi>(dest, out) : out;
        const S8 drawn = out | (texel & splat8(static_cast<int16_t>(0x8000))) | set;
        const S8 v = keep ? dest : drawn;
        if (room)
            __builtin_memcpy(p, &v, 16);
        else
            store8(p, n, v);
        if constexpr (Track) return any8(~keep);
        return false;
    }

    // Eight pixels at a time: texels fetched first, then the pixels drawn together.
    static void run8(const Target& t, int32_t y, int32_t xb, int32_t xe, int32_t left, int32_t right,
                     const Attr& L, const Attr& R, const Prim& pr, const Setup& su) {
        if (marks_rows(t))
            run8_rows<true>(t, y, xb, xe, left, right, L, R, pr, su);
        else
            run8_rows<false>(t, y, xb, xe, left, right, L, R, pr, su);
    }
    template <bool Track>
    static void run8_rows(const Target& t, int32_t y, int32_t xb, int32_t xe, int32_t left, int32_t right,
                          const Attr& L, const Attr& R, const Prim& pr, const Setup& su) {
        const SpanCtx c = span_ctx(t, y);
        const Source src(left, right, L, R, pr, su);
        const S8 check = su.check, set = su.set;
        bool wrote = false;
        for (int32_t x = xb; x <= xe; x += 8) {
            const int32_t n = std::min(8, xe - x + 1);
            S8 texel, out;
            src.eight(x, n, &texel, &out);
            wrote |= put8<Track>(c.row + x, n, c.end - (c.row + x) >= 8, texel, out, check, set);
        }
        if (wrote) mark_row(t, y);
    }

    // run8 into two targets. Only for spans whose writes cannot change a
    // texel or palette entry the primitive reads.
    static void run_pair(const Target& a, const Target& b, int32_t dx, int32_t y, int32_t ab, int32_t ae,
                         int32_t bb, int32_t be, int32_t left, int32_t right, const Attr& L, const Attr& R,
                         const Prim& pr, const Setup& su) {
        static_assert(Depth >= 0, "filtered spans are drawn one target at a time");
        if (marks_rows(a) || marks_rows(b))
            pair_rows<true>(a, b, dx, y, ab, ae, bb, be, left, right, L, R, pr, su);
        else
            pair_rows<false>(a, b, dx, y, ab, ae, bb, be, left, right, L, R, pr, su);
    }
    template <bool Track>
    static void pair_rows(const Target& a, const Target& b, int32_t dx, int32_t y, int32_t ab, int32_t ae,
                          int32_t bb, int32_t be, int32_t left, int32_t right, const Attr& L, const Attr& R,
                          const Prim& pr, const Setup& su) {
        const SpanCtx ca = span_ctx(a, y), cb = span_ctx(b, y);
        const Source src(left, right, L, R, pr, su);
        const S8 check = su.check, set = su.set;
        bool wrote_a = false, wrote_b = false;
        if (ab == bb && ae == be) {
            // Both clips take the whole span: each group of eight goes
            // straight into both rows.
            auto both = [&]<bool Check>() {
                for (int32_t x = ab; x <= ae; x += 8) {
                    const int32_t n = std::min(8, ae - x + 1);
                    S8 texel, out;
                    src.template eight<true>(x, n, &texel, &out);
                    uint16_t* pa = ca.row + x;
                    uint16_t* pb = cb.row + x + dx;
                    wrote_a |= put8<Track, Check>(pa, n, ca.end - pa >= 8, texel, out, check, set);
                    wrote_b |= put8<Track, Check>(pb, n, cb.end - pb >= 8, texel, out, check, set);
                }
            };
            if (su.checks)
                both.template operator()<true>();
            else
                both.template operator()<false>();
            if (wrote_a) mark_row(a, y);
            if (wrote_b) mark_row(b, y);
            return;
        }
        alignas(16) int16_t texels[kChunk + 8], colours[kChunk + 8];
        for_pieces(ab, ae, bb, be, [&](int32_t cs, int32_t ce) {
            int32_t gx = cs;
            for (; gx <= ce; gx += 8) {
                S8 texel, out;
                src.template eight<true>(gx, std::min(8, ce - gx + 1), &texel, &out);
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
                    wrote |= put8<Track>(p, n, c.end - p >= 8, texel, out, check, set);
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

}  // namespace tri
}  // namespace sw
