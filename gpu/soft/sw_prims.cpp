// Software rectangles, sprites, lines, fills, VRAM copies, single pixels and
// block transfers. Every operation keeps the scaled copy in step with VRAM and
// marks the VRAM rows it changes.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "gpu/soft/sw_internal.h"
#include "gpu/soft/sw_lanes.h"
#include "gpu/soft/sw_renderer.h"
#include "gpu/soft/uv_limits.h"

namespace sw {

// The clip edges cl, cr, ct and cb are inclusive, so the rectangle is first turned into inclusive
// last columns and rows: x = 10, w = 4 ends at column 13. Those sums are made in 64 bits because x
// + w may pass the 32-bit range before the clip brings it back.
void raster_flat_rect(const Target& t, int32_t x, int32_t y, int32_t w, int32_t h,
                      uint16_t colour) {
    if (w <= 0 || h <= 0) return;
    const int64_t xe = static_cast<int64_t>(x) + w - 1, ye = static_cast<int64_t>(y) + h - 1;
    const int32_t x0 = std::max(x, t.cl);
    const int32_t x1 = static_cast<int32_t>(std::min<int64_t>(xe, t.cr));
    const int32_t y0 = std::max(y, t.ct);
    const int32_t y1 = static_cast<int32_t>(std::min<int64_t>(ye, t.cb));
    // Only the columns need this test: an empty row range simply leaves the loop below without a
    // turn.
    if (x0 > x1) return;
    for (int32_t yy = y0; yy <= y1; ++yy) {
        if (!row_drawn(t, yy)) continue;
        for (int32_t xx = x0; xx <= x1; ++xx) put_untextured(t, xx, yy, colour);
    }
}

namespace {

// Rows i0..i1 and columns j0..j1 (all inside the clip) of an unfiltered
// textured rectangle. A row whose writes cannot change a texel or palette
// entry it reads is drawn eight pixels at a time, its texels fetched first;
// any other row one pixel after another.
// Mod: texels are modulated; Semi: -1 opaque, 0..3 the mode for texels with
// bit 15; Depth: 0 4-bit, 1 8-bit, 2 15-bit.
// With `b`, each group of eight texels also goes into b's row, dx columns to
// the right: b has t's rows, scale and clip of these rows and columns, and
// no row of t reads its own pixels (rect_pair_fits()).
template <bool Mod, int Semi, int Depth>
void textured_rect_rows(const Target& t, const Target* b, int32_t dx, int32_t x, int32_t y, int32_t i0, int32_t i1,
                        int32_t j0, int32_t j1, int32_t u, int32_t v, const Tex& tex) {
    const int32_t k = t.scale;
    const int32_t mr = g.mod_r, mg = g.mod_g, mb = g.mod_b, raw = g.raw;
    const S8 check = splat8(static_cast<int16_t>(g.check_mask ? 0x8000 : 0));
    const S8 set = splat8(static_cast<int16_t>(g.set_mask ? 0x8000 : 0));
    const S8 cr = splat8(static_cast<int16_t>(mr)), cg = splat8(static_cast<int16_t>(mg)),
             cb = splat8(static_cast<int16_t>(mb));
    const S8 zero = splat8(0), low15 = splat8(0x7FFF), bit15 = splat8(static_cast<int16_t>(0x8000));
    // The texture window in and/or form: the masked bits of a coordinate are cleared and the
    // offset's bits put in their place. With mask 1 and offset 1, and_u clears bit 3 and or_u sets
    // it, so column 3 reads column 11. A mask of 0 gives -1 and 0, which change nothing; the
    // `straight` test below relies on that.
    const int32_t and_u = ~(g.tw_mask_x * 8), or_u = (g.tw_off_x & g.tw_mask_x) * 8;
    const int32_t and_v = ~(g.tw_mask_y * 8), or_v = (g.tw_off_y & g.tw_mask_y) * 8;
    // Whether a row written is to be marked: else the writes do not find it out.
    const bool track = marks_rows(t) || (b && marks_rows(*b));
    for (int32_t i = i0; i <= i1; ++i) {
        const int32_t yy = y + i;
        if (!row_drawn(t, yy)) continue;
        // At scale k, k rows of the target share one texture row, and the row wraps at 256: with k
        // = 2, v = 254 and i = 5 this is 254 + 2 = 256, so row 0.
        const int32_t tv = ((v & 255) + i / k) & 255;
        // Fetching eight texels before storing any would hide a write from the texels after it in
        // the same group. Such a row therefore fetches and writes pixel by pixel, so a later texel
        // sees the earlier writes. This branch writes to t alone and leaves `b` out, which is why
        // the pair function rules it out beforehand.
        if (span_reads_own_pixels<Depth>(t, tex, yy, x + j0, x + j1)) {
            for (int32_t j = j0; j <= j1; ++j)
                put_textured_gated(t, x + j, yy, texel_fetch(tex, ((u & 255) + j / k) & 255, tv), mr, mg, mb, raw);
            continue;
        }
        // fetch_texel() and the straight reads take coordinates with the window already applied,
        // and the row is the same for the whole span, so it is done once here. The pixel by pixel
        // branch above hands over the plain tv instead.
        const int32_t wv = (tv & and_v) | or_v;
        // Both pointers are moved to the rectangle's own column 0, so that row + j is pixel j.
        // With x negative that lies before the row's start, and only j0..j1, which are inside the
        // clip, are read or written.
        uint16_t* row = t.buf + static_cast<ptrdiff_t>(yy) * t.width + x;
        uint16_t* brow = b ? b->buf + static_cast<ptrdiff_t>(yy) * b->width + x + dx : nullptr;
        // Texture column of pixel j: (u + j / k) & 255, stepped.
        int32_t q = (u & 255) + j0 / k, r = j0 % k;
        // One texel a pixel from a texture row that neither wraps nor meets
        // a window, over a whole palette: pixel j's texel (or palette index)
        // lies at `line[j]` (4-bit: in nibble j of `line`).
        const uint16_t* const trow = g.vram + ((wv + tex.py) & 511) * kVramW;
        // Holds only for k == 1, where q moves one column a pixel; `straight` asks for that before
        // it uses the value.
        const int32_t ub = q - j0;  // texture column of pixel 0
        // Texels in one 16-bit VRAM word, to turn a texture column into a word column.
        constexpr int32_t per_word = Depth == 2 ? 1 : (Depth == 1 ? 2 : 4);
        // Each condition stands for a mask that fetch_texel() applies and the straight reads leave
        // out: the wrap at texture column 256, the window, the wrap of the VRAM row and the wrap
        // of the palette. For 4-bit texels with ub + j1 = 255 the last word is tex.px + 63, so a
        // page at column 960 still fits. The vertical window needs no test, as wv already holds
        // it.
        const bool straight = k == 1 && and_u == -1 && or_u == 0 && ub + j1 <= 255 &&
                              tex.px + (ub + j1) / per_word <= kVramW - 1 &&
                              (Depth == 2 || tex.clut_x + (Depth == 1 ? 256 : 16) <= kVramW);
        bool wrote = false, wrote_b = false;
        for (int32_t j = j0; j <= j1; j += 8) {
            const int32_t n = std::min(8, j1 - j + 1);
            S8 texel = zero;
            if (straight) {
                const uint16_t* pal = tex.clut_row + tex.clut_x;
                auto at = [&](int32_t c) -> uint16_t {
                    if constexpr (Depth == 2) {
                        return trow[tex.px + c];
                    } else if constexpr (Depth == 1) {
                        // Byte c is the half word that fetch_texel() would shift out, which holds
                        // for little-endian memory, where the low byte comes first.
                        return pal[reinterpret_cast<const uint8_t*>(trow + tex.px)[c]];
                    } else {
                        // Even columns are the low nibble. Column 5 is the high nibble of byte 2,
                        // the same bits 4..7 of word 1 that fetch_texel() takes.
                        const uint8_t b = reinterpret_cast<const uint8_t*>(trow + tex.px)[c >> 1];
                        return pal[(b >> ((c & 1) * 4)) & 15];
                    }
                };
                // lanes8() calls its function for all eight lanes, so it serves full groups only;
                // a short last group must not read texels past j1.
                if (n == 8) {
                    texel = lanes8([&](int32_t l) { return at(ub + j + l); });
                } else {
                    for (int32_t l = 0; l < n; ++l) texel[l] = static_cast<int16_t>(at(ub + j + l));
                }
            } else {
                for (int32_t l = 0; l < n; ++l) {
                    // q runs on past 255, so it is wrapped first and the window is put on the
                    // wrapped column.
                    texel[l] = static_cast<int16_t>(fetch_texel<Depth>(tex, ((q & 255) & and_u) | or_u, wv));
                    // Steps the quotient and remainder of j / k without a division. With k = 3 and
                    // j0 = 4 they start at u + 1 and 1, so two pixels show that texel before q
                    // moves on.
                    if (++r == k) r = 0, ++q;
                }
            }
            // Both choices leave bit 15 clear, as blend8() requires; the texel's own bit is put
            // back when the pixel is stored.
            const S8 lit = Mod ? modulate8(texel, cr, cg, cb) : (texel & low15);
            auto put = [&](uint16_t* p) {
                // Each target blends with and tests its own pixels, so the destination is loaded
                // inside the lambda and not shared between the two rows.
                const S8 dest = load8(p, n);
                // A lane keeps its old pixel if the texel is 0 or the mask check finds bit 15 set
                // there. 0x8000 is not 0, so black with bit 15 is drawn. With the check off,
                // `check` is 0 and the second test cannot hold. The lanes past n have a zero texel
                // and so count as kept.
                const S8 keep = (texel == zero) | ((dest & check) != zero);
                S8 out = lit;
                // The signed shift spreads bit 15 over the lane, so only texels carrying that bit
                // are blended; the others are stored opaque even in a blending mode.
                if constexpr (Semi >= 0) out = ((texel >> 15) != zero) ? blend8<Semi>(dest, out) : out;
                store8(p, n, keep ? dest : (out | (texel & bit15) | set));
                // Answers whether a pixel was drawn. Lanes past n are kept ones, so they cannot
                // raise it, and without tracking the test is skipped and the row is not marked.
                return track && any8(~keep);
            };
            wrote |= put(row + j);
            if (brow) wrote_b |= put(brow + j);
        }
        if (wrote) mark_row(t, yy);
        if (wrote_b) mark_row(*b, yy);
    }
}

using RectRowsFn = void (*)(const Target&, const Target*, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                            int32_t, int32_t, int32_t, const Tex&);

// Turns the run-time mode into a template argument once per rectangle, so the pixel loops carry no
// test of it. Any value outside 0..3 means opaque.
template <bool Mod, int Depth>
RectRowsFn rect_rows_by_semi(int semi) {
    switch (semi) {
        case 0: return &textured_rect_rows<Mod, 0, Depth>;
        case 1: return &textured_rect_rows<Mod, 1, Depth>;
        case 2: return &textured_rect_rows<Mod, 2, Depth>;
        case 3: return &textured_rect_rows<Mod, 3, Depth>;
        default: return &textured_rect_rows<Mod, -1, Depth>;
    }
}

// Any depth other than 0 or 1 is drawn as 15-bit.
template <bool Mod>
RectRowsFn rect_rows_by_depth(int depth, int semi) {
    switch (depth) {
        case 0: return rect_rows_by_semi<Mod, 0>(semi);
        case 1: return rect_rows_by_semi<Mod, 1>(semi);
        default: return rect_rows_by_semi<Mod, 2>(semi);
    }
}

// Raw texturing and the neutral colour 128,128,128 leave texels as they are.
RectRowsFn pick_rect_rows(int depth) {
    const int semi = g.semi ? (g.mode & 3) : -1;
    // modulate8() works out (c * 128) >> 7 = c for the neutral colour, so leaving it out gives the
    // same pixels for less work.
    if (g.raw || (g.mod_r == 128 && g.mod_g == 128 && g.mod_b == 128)) return rect_rows_by_depth<false>(depth, semi);
    return rect_rows_by_depth<true>(depth, semi);
}

}  // namespace

// Draws one texel for every t.scale pixels each way; w and h are already in pixels of the target.
// i and j count from the rectangle's corner and not from the clip, so a clipped rectangle keeps
// its texture in place: with x = -4 and the clip starting at 0, j starts at 4 and, at scale 1, the
// first texel is u + 4.
void raster_textured_rect(const Target& t, int32_t x, int32_t y, int32_t w, int32_t h, int32_t u,
                          int32_t v, const Tex& tex) {
    if (w <= 0 || h <= 0) return;
    const int32_t k = t.scale;
    const bool filter = g.filter_effective != 0;
    const float fo = filter_offset(k);
    const int32_t mr = g.mod_r, mg = g.mod_g, mb = g.mod_b, raw = g.raw;
    const int32_t i0 = std::max<int64_t>(0, static_cast<int64_t>(t.ct) - y);
    const int32_t i1 = static_cast<int32_t>(std::min<int64_t>(h - 1, static_cast<int64_t>(t.cb) - y));
    const int32_t j0 = std::max<int64_t>(0, static_cast<int64_t>(t.cl) - x);
    const int32_t j1 = static_cast<int32_t>(std::min<int64_t>(w - 1, static_cast<int64_t>(t.cr) - x));
    if (i0 > i1 || j0 > j1) return;
    if (!filter) {
        // The row writer wants a range that is not empty and lies inside the clip, which the lines
        // above have made sure of.
        pick_rect_rows(tex.depth)(t, nullptr, 0, x, y, i0, i1, j0, j1, u, v, tex);
        return;
    }
    for (int32_t i = i0; i <= i1; ++i) {
        const int32_t yy = y + i;
        if (!row_drawn(t, yy)) continue;
        for (int32_t j = j0; j <= j1; ++j) {
            // Filtering takes fractional texture positions, so neighbouring pixels of a scaled
            // target differ: at k = 2, j = 3 lies 1.5 texels along, before the offset fo is added.
            const uint16_t texel = texel_fetch_bilinear(
                tex, static_cast<float>(u) + static_cast<float>(j) / static_cast<float>(k) + fo,
                static_cast<float>(v) + static_cast<float>(i) / static_cast<float>(k) + fo);
            put_textured_gated(t, x + j, yy, texel, mr, mg, mb, raw);
        }
    }
}

namespace {

// Whether no drawn row of the rectangle in `t` could change a texel or
// palette entry it reads.
template <int Depth>
bool rect_rows_read_nothing_drawn(const Target& t, const Tex& tex, int32_t y, int32_t i0, int32_t i1, int32_t xb,
                                  int32_t xe) {
    // Rows that are not drawn write nothing and so cannot conflict. One conflict is enough to
    // refuse the whole rectangle.
    for (int32_t i = i0; i <= i1; ++i)
        if (row_drawn(t, y + i) && span_reads_own_pixels<Depth>(t, tex, y + i, xb, xe)) return false;
    return true;
}

}  // namespace

// Draws the rectangle at x in `a` and at bx in `b` from one fetch of its texels. Every test comes
// before the first write, so false means that neither target has been touched and the caller must
// draw both in the ordinary way.
bool raster_textured_rect_pair(const Target& a, const Target& b, int32_t x, int32_t bx, int32_t y, int32_t w,
                               int32_t h, int32_t u, int32_t v, const Tex& tex) {
    if (w <= 0 || h <= 0 || g.filter_effective) return false;
    // One loop over rows serves both targets, so they must agree on the clip's rows, on the
    // skipped rows and on the scale.
    if (a.scale != 1 || b.scale != 1 || a.ct != b.ct || a.cb != b.cb || a.skip != b.skip) return false;
    const int32_t i0 = std::max<int64_t>(0, static_cast<int64_t>(a.ct) - y);
    const int32_t i1 = static_cast<int32_t>(std::min<int64_t>(h - 1, static_cast<int64_t>(a.cb) - y));
    const int32_t j0 = std::max<int64_t>(0, static_cast<int64_t>(a.cl) - x);
    const int32_t j1 = static_cast<int32_t>(std::min<int64_t>(w - 1, static_cast<int64_t>(a.cr) - x));
    if (i0 > i1 || j0 > j1) return false;
    // b's columns must be the same ones of the rectangle.
    if (std::max<int64_t>(0, static_cast<int64_t>(b.cl) - bx) != j0 ||
        std::min<int64_t>(w - 1, static_cast<int64_t>(b.cr) - bx) != j1)
        return false;
    bool apart = false;
    switch (tex.depth) {
        case 0: apart = rect_rows_read_nothing_drawn<0>(a, tex, y, i0, i1, x + j0, x + j1); break;
        case 1: apart = rect_rows_read_nothing_drawn<1>(a, tex, y, i0, i1, x + j0, x + j1); break;
        default: apart = rect_rows_read_nothing_drawn<2>(a, tex, y, i0, i1, x + j0, x + j1); break;
    }
    if (!apart) return false;
    // From here on b is described only by its distance from a's column.
    pick_rect_rows(tex.depth)(a, &b, bx - x, x, y, i0, i1, j0, j1, u, v, tex);
    return true;
}

// Stretches the texture range u0..u1, v0..v1 over w by h pixels, the end coordinates left out.
// With w = 64, u0 = 0 and u1 = 32, the last pixel reads 63 * 32 / 64 = 31. A range that runs
// backwards mirrors the texture: from 32 to 0 the same pixel reads 32 - 31 = 1.
void raster_textured_rect_scaled(const Target& t, int32_t x, int32_t y, int32_t w, int32_t h,
                                 int32_t u0, int32_t v0, int32_t u1, int32_t v1, const Tex& tex) {
    if (w <= 0 || h <= 0) return;
    const bool filter = g.filter_effective != 0;
    const float fo = filter_offset(t.scale);
    const int32_t mr = g.mod_r, mg = g.mod_g, mb = g.mod_b, raw = g.raw;
    // Only the rows and columns inside the clip rectangle are visited.
    const int32_t i0 = static_cast<int32_t>(std::max<int64_t>(0, int64_t{t.ct} - y));
    const int32_t i1 = static_cast<int32_t>(std::min<int64_t>(h - 1, int64_t{t.cb} - y));
    const int32_t m0 = static_cast<int32_t>(std::max<int64_t>(0, int64_t{t.cl} - x));
    const int32_t m1 = static_cast<int32_t>(std::min<int64_t>(w - 1, int64_t{t.cr} - x));
    for (int32_t i = i0; i <= i1; ++i) {
        const int64_t yy = static_cast<int64_t>(y) + i;
        // yy is inside the clip by now, so narrowing it loses nothing.
        if (!row_drawn(t, static_cast<int32_t>(yy))) continue;
        const int32_t tv = static_cast<int32_t>(((v0 & 255) + (static_cast<int64_t>(v1) - v0) * i / h) & 255);
        for (int32_t m = m0; m <= m1; ++m) {
            const int64_t xx = static_cast<int64_t>(x) + m;
            uint16_t texel;
            if (filter) {
                const float fu = static_cast<float>(u0) + static_cast<float>(int64_t{u1} - u0) *
                                                              static_cast<float>(m) /
                                                              static_cast<float>(w);
                const float fv = static_cast<float>(v0) + static_cast<float>(int64_t{v1} - v0) *
                                                              static_cast<float>(i) /
                                                              static_cast<float>(h);
                texel = texel_fetch_bilinear(tex, fu + fo, fv + fo);
            } else {
                // Multiplies before it divides, in 64 bits, so that the fraction is not lost and
                // the product cannot overflow. The final mask wraps sums below 0 or above 255 back
                // into the texture page.
                const int32_t tu = static_cast<int32_t>(
                    ((u0 & 255) + static_cast<int64_t>(m) * (static_cast<int64_t>(u1) - u0) / w) & 255);
                texel = texel_fetch(tex, tu, tv);
            }
            put_textured_gated(t, static_cast<int32_t>(xx), static_cast<int32_t>(yy), texel, mr,
                               mg, mb, raw);
        }
    }
}

namespace {

// Stores the limits in the shared state g, where they stay for all targets of the primitive. They
// are therefore set before the first target is drawn. The order of `out` is low u, low v, high u,
// high v.
void set_rect_limits(int32_t u0, int32_t v0, int32_t u1, int32_t v1) {
    int32_t out[4];
    gpu::rect_uv_limits(u0, v0, u1, v1, out);
    g.u_lo = out[0];
    g.v_lo = out[1];
    g.u_hi = out[2];
    g.v_hi = out[3];
}

// Wide mapping of a rectangle's x extent: left column and width in wide pixels.
void wide_rect_span(int32_t x, int32_t w, const Stretch& st, int64_t* wx, int64_t* ww) {
    // With a stretch both edges are mapped and the width is their difference. Two rectangles that
    // share an edge therefore still meet exactly, where a width scaled by itself could leave a gap
    // or an overlap. Without one the rectangle is only shifted and scaled: x = 10, d = 40 and s =
    // 2 give column 100.
    const int64_t s = g.scale, d = wide_shift_d();
    if (st.on) {
        const int64_t L = st.apply(x), R = st.apply(x + w);
        *wx = s * (L + d);
        *ww = s * (R - L);
    } else {
        *wx = s * (x + d);
        *ww = s * w;
    }
}

// One plotted line point: an s x s block at (bx, by) of a target.
void put_block(const Target& t, int64_t bx, int64_t by, int32_t s, uint16_t colour) {
    // The clip is tested in 64 bits, because a scaled position may not fit in 32; the casts come
    // after the test.
    for (int32_t i = 0; i < s; ++i) {
        const int64_t yy = by + i;
        if (yy < t.ct || yy > t.cb || !row_drawn(t, static_cast<int32_t>(yy))) continue;
        for (int32_t j = 0; j < s; ++j) {
            const int64_t xx = bx + j;
            if (xx < t.cl || xx > t.cr) continue;
            put_untextured(t, static_cast<int32_t>(xx), static_cast<int32_t>(yy), colour);
        }
    }
}

// Gathered once per line, so that plotting a point does not build the targets again. `scaled` and
// `wide` may be used only when their flags are set, and `d` is the wide shift in native columns.
struct LineTargets {
    Target native;
    Target scaled;
    Target wide;
    bool has_scaled, has_wide;
    int64_t d;
};

LineTargets line_targets() {
    LineTargets lt;
    lt.native = native_target();
    lt.has_scaled = g.scaled != nullptr;
    if (lt.has_scaled) lt.scaled = scaled_target();
    lt.has_wide = wide_target(&lt.wide);
    lt.d = wide_shift_d();
    return lt;
}

// One native point becomes a block of g.scale by g.scale pixels in the other targets. In the wide
// one it is shifted but not stretched, unlike a rectangle.
void plot(const LineTargets& lt, int32_t x, int32_t y, uint16_t colour) {
    if (gate(lt.native, x, y)) put_untextured(lt.native, x, y, colour);
    const int64_t s = g.scale;
    if (lt.has_scaled) put_block(lt.scaled, s * x, s * y, g.scale, colour);
    if (lt.has_wide) put_block(lt.wide, s * (x + lt.d), s * y, g.scale, colour);
}

// Integer line walk with both end points included; dy is held negative so that one error term
// serves both axes. From (0,0) to (3,1), err starts at 2 and the points are (0,0), (1,0), (2,1),
// (3,1). colour_at gets the number of the point and whether it is the last. A line of no length
// plots one point, which is the last.
template <typename ColourAt>
void walk_line(int32_t x0, int32_t y0, int32_t x1, int32_t y1, ColourAt colour_at) {
    const LineTargets lt = line_targets();
    const int64_t dx = std::llabs(static_cast<int64_t>(x1) - x0);
    const int64_t dy = -std::llabs(static_cast<int64_t>(y1) - y0);
    const int32_t sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
    int64_t err = dx + dy;
    int32_t x = x0, y = y0;
    for (int64_t k = 0;; ++k) {
        plot(lt, x, y, colour_at(k, x == x1 && y == y1));
        if (x == x1 && y == y1) break;
        // Both tests use the error from before either step, so x and y can move together for a
        // diagonal step.
        const int64_t e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            x += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y += sy;
        }
    }
}

// Scaled copy helpers.
inline uint16_t* scaled_at(int64_t x, int64_t y) {
    // C++ remainders keep the sign of the dividend, so negative positions are lifted back into
    // range: in a copy 2048 wide, -1 becomes 2047.
    const int64_t w = g.scaled_w, h = g.scaled_h;
    x %= w;
    if (x < 0) x += w;
    y %= h;
    if (y < 0) y += h;
    return g.scaled + y * w + x;
}

// Writes the value as it is, without clip or mask test; callers that need those make them on the
// native pixel.
void scaled_fill_block(int32_t vx, int32_t vy, uint16_t value) {
    const int32_t s = g.scale;
    for (int32_t i = 0; i < s; ++i)
        for (int32_t j = 0; j < s; ++j)
            *scaled_at(static_cast<int64_t>(vx) * s + j, static_cast<int64_t>(vy) * s + i) = value;
}

}  // namespace
}  // namespace sw

using sw::g;

extern "C" {

// Draws the same rectangle into the native target, then the scaled copy, then the wide target,
// each with its own clip. Scaled positions are multiplied in 64 bits before scale_coord() takes
// them.
void sw_draw_flat_rect(int32_t x, int32_t y, int32_t w, int32_t h, uint16_t colour) {
    if (w <= 0 || h <= 0) return;
    sw::raster_flat_rect(sw::native_target(), x, y, w, h, colour);
    const int32_t s = g.scale;
    if (g.scaled)
        sw::raster_flat_rect(sw::scaled_target(), sw::scale_coord(int64_t{x} * s),
                             sw::scale_coord(int64_t{y} * s), sw::scale_coord(int64_t{w} * s),
                             sw::scale_coord(int64_t{h} * s), colour);
    sw::Target wt;
    if (sw::wide_target(&wt)) {
        const int32_t n = g.wide_w - 2 * g.wide_m;
        int64_t wx, ww;
        // A rectangle that covers all n columns between the margins is widened over the margins
        // too. With wide_w = 400 and wide_m = 40, n is 320, and a rectangle of 320 columns
        // starting at wide_cur_id fills all 400.
        if (n >= 1 && x <= g.wide_cur_id && int64_t{x} + w - g.wide_cur_id >= n) {
            wx = 0;
            ww = int64_t{g.wide_w} * s;
        } else {
            sw::wide_rect_span(x, w, sw::wide_stretch(), &wx, &ww);
        }
        sw::raster_flat_rect(wt, sw::scale_coord(wx), sw::scale_coord(int64_t{y} * s),
                             sw::scale_coord(ww), sw::scale_coord(int64_t{h} * s), colour);
    }
}

void sw_draw_textured_rect(int32_t x, int32_t y, int32_t w, int32_t h, int32_t u, int32_t v,
                           uint16_t clut_x, uint16_t clut_y, uint16_t page) {
    if (w <= 0 || h <= 0) return;
    // The texture limits matter to filtering only. They are in native texels, so one setting does
    // for every target drawn below.
    if (g.filter_effective) sw::set_rect_limits(u, v, gpu::sat_add(u, w), gpu::sat_add(v, h));
    const sw::Tex tex = sw::make_tex(clut_x, clut_y, page);
    const int32_t s = g.scale;
    // The wide target's rectangle. The same rectangle moved sideways on a
    // target of native scale is drawn in one pass with the native one.
    sw::Target wt;
    const bool wide = sw::wide_target(&wt);
    sw::Stretch st{0.0f, 1.0f, 0};
    int64_t wx = 0, ww = 0;
    if (wide) {
        st = sw::wide_stretch();
        sw::wide_rect_span(x, w, st, &wx, &ww);
        // The single pass covers only the native and wide targets, so a scaled copy rules it out.
        // Without a stretch ww == w holds only at scale 1, and the scale_coord() comparisons make
        // sure that no coordinate would be altered. If the pair is refused, nothing has been drawn
        // and the separate calls below do all the work.
        if (!st.on && !g.scaled && ww == w && sw::scale_coord(wx) == wx && sw::scale_coord(y) == y &&
            sw::scale_coord(h) == h &&
            sw::raster_textured_rect_pair(sw::native_target(), wt, x, static_cast<int32_t>(wx), y, w, h, u, v, tex))
            return;
    }
    sw::raster_textured_rect(sw::native_target(), x, y, w, h, u, v, tex);
    if (g.scaled)
        sw::raster_textured_rect(sw::scaled_target(), sw::scale_coord(int64_t{x} * s),
                                 sw::scale_coord(int64_t{y} * s), sw::scale_coord(int64_t{w} * s),
                                 sw::scale_coord(int64_t{h} * s), u, v, tex);
    if (wide) {
        // A stretched rectangle no longer has a whole number of pixels per texel, so its texture
        // range is spread over the new width; a shifted one keeps the simple mapping.
        if (st.on)
            sw::raster_textured_rect_scaled(wt, sw::scale_coord(wx), sw::scale_coord(int64_t{y} * s),
                                            sw::scale_coord(ww), sw::scale_coord(int64_t{h} * s),
                                            u, v, gpu::sat_add(u, w), gpu::sat_add(v, h), tex);
        else
            sw::raster_textured_rect(wt, sw::scale_coord(wx), sw::scale_coord(int64_t{y} * s),
                                     sw::scale_coord(ww), sw::scale_coord(int64_t{h} * s), u, v,
                                     tex);
    }
}

void sw_draw_textured_rect_scaled(int32_t x, int32_t y, int32_t w, int32_t h, int32_t u0,
                                  int32_t v0, int32_t u1, int32_t v1, uint16_t clut_x,
                                  uint16_t clut_y, uint16_t page) {
    if (w <= 0 || h <= 0) return;
    if (g.filter_effective) sw::set_rect_limits(u0, v0, u1, v1);
    const sw::Tex tex = sw::make_tex(clut_x, clut_y, page);
    sw::raster_textured_rect_scaled(sw::native_target(), x, y, w, h, u0, v0, u1, v1, tex);
    const int32_t s = g.scale;
    if (g.scaled)
        sw::raster_textured_rect_scaled(sw::scaled_target(), sw::scale_coord(int64_t{x} * s),
                                        sw::scale_coord(int64_t{y} * s),
                                        sw::scale_coord(int64_t{w} * s),
                                        sw::scale_coord(int64_t{h} * s), u0, v0, u1, v1, tex);
    sw::Target wt;
    if (sw::wide_target(&wt)) {
        int64_t wx, ww;
        sw::wide_rect_span(x, w, sw::wide_stretch(), &wx, &ww);
        sw::raster_textured_rect_scaled(wt, sw::scale_coord(wx), sw::scale_coord(int64_t{y} * s),
                                        sw::scale_coord(ww), sw::scale_coord(int64_t{h} * s), u0,
                                        v0, u1, v1, tex);
    }
}

void sw_draw_line(int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint16_t colour) {
    sw::walk_line(x0, y0, x1, y1, [colour](int64_t, bool) { return colour; });
}

void sw_draw_shaded_line(int32_t x0, int32_t y0, uint16_t c0, int32_t x1, int32_t y1,
                         uint16_t c1) {
    // n is the longer side, which is also the number of steps walk_line() takes. The floor of 1
    // avoids a division by zero when both ends are the same point.
    const int64_t n = std::max<int64_t>(
        1, std::max(std::llabs(int64_t{x1} - x0), std::llabs(int64_t{y1} - y0)));
    const int32_t r0 = c0 & 31, g0 = (c0 >> 5) & 31, b0 = (c0 >> 10) & 31;
    const int32_t r1 = c1 & 31, g1 = (c1 >> 5) & 31, b1 = (c1 >> 10) & 31;
    sw::walk_line(x0, y0, x1, y1, [&](int64_t k, bool last) -> uint16_t {
        // The last point takes c1 itself, so a line of a single point shows the second colour. For
        // a channel from 0 to 31 with n = 4 the points are 0, 7, 15, 23 and then 31.
        if (last) return static_cast<uint16_t>(c1 & 0x7FFF);
        const int64_t r = r0 + k * (r1 - r0) / n;
        const int64_t gg = g0 + k * (g1 - g0) / n;
        const int64_t b = b0 + k * (b1 - b0) / n;
        return static_cast<uint16_t>(r | (gg << 5) | (b << 10));
    });
}

// Fills VRAM directly: it uses neither the clip nor the mask bits, stores `colour` with its bit 15
// as given, and wraps at the VRAM edges.
void sw_fill_rect(int32_t x, int32_t y, int32_t w, int32_t h, uint16_t colour) {
    if (w <= 0 || h <= 0) return;
    const int32_t bx = x & 1023, by = y & 511;
    // Rows and columns past one whole VRAM would only be written again.
    const int32_t cw = std::min(w, 1024), ch = std::min(h, 512);
    for (int32_t i = 0; i < ch; ++i) {
        uint16_t* row = g.vram + ((by + i) & 511) * sw::kVramW;
        if (bx + cw <= sw::kVramW) {
            std::fill(row + bx, row + bx + cw, colour);
        } else {
            for (int32_t j = 0; j < cw; ++j) row[(bx + j) & 1023] = colour;
        }
    }
    gpu_vram_dirty_mark_rect(bx, by, w, h);
    if (g.scaled) {
        // The scaled copy is filled by its own loop with the same wrap. At s = 2, bx = 1000 and w
        // = 40, columns 2000..2079 of a copy 2048 wide go on at 0..31.
        const int64_t s = g.scale;
        const int64_t rows = std::min<int64_t>(int64_t{h} * s, g.scaled_h);
        const int64_t cols = std::min<int64_t>(int64_t{w} * s, g.scaled_w);
        for (int64_t i = 0; i < rows; ++i) {
            const int64_t yy = (by * s + i) % g.scaled_h;
            uint16_t* row = g.scaled + yy * g.scaled_w;
            for (int64_t j = 0; j < cols; ++j) row[(bx * s + j) % g.scaled_w] = colour;
        }
    }
}

// Copies row by row from the top, wrapping at the VRAM edges. Each source row is read whole before
// its target row is written, so overlap within a row does no harm. Overlap between rows shows:
// copying row 0 onwards to row 1 onwards repeats row 0 downwards, because each row read has just
// been written.
void sw_copy_rect(int32_t sx, int32_t sy, int32_t dx, int32_t dy, int32_t w, int32_t h) {
    if (w <= 0 || h <= 0) return;
    // `line` holds 1024 pixels, so the width has to be limited before it is used.
    w = std::min(w, 1024);
    sx &= 1023, sy &= 511, dx &= 1023, dy &= 511;
    uint16_t line[1024];
    const int32_t s = g.scale;
    std::vector<uint16_t> block;
    bool scaled_ok = false;
    if (g.scaled) {
        // The buffer for the scaled rows may be large. If it cannot be had, the exception stops
        // here and the copy goes on in VRAM alone.
        try {
            block.resize(static_cast<size_t>(w) * s * s);
            scaled_ok = true;
        } catch (...) {
            scaled_ok = false;
        }
    }
    const uint16_t set = g.set_mask ? 0x8000 : 0;
    for (int32_t r = 0; r < h; ++r) {
        const uint16_t* src = g.vram + ((sy + (r & 511)) & 511) * sw::kVramW;
        for (int32_t j = 0; j < w; ++j) line[j] = src[(sx + j) & 1023];
        if (scaled_ok) {
            // Takes the s scaled rows of this native row before any of them is written, for the
            // same reason as `line`.
            for (int32_t i = 0; i < s; ++i)
                for (int32_t j = 0; j < w * s; ++j)
                    block[static_cast<size_t>(i) * w * s + j] =
                        *sw::scaled_at(int64_t{sx & 1023} * s + j, int64_t{(sy + (r & 511)) & 511} * s + i);
        }
        const int32_t drow = (dy + (r & 511)) & 511;
        uint16_t* dst = g.vram + drow * sw::kVramW;
        for (int32_t j = 0; j < w; ++j) {
            const int32_t dcol = (dx + j) & 1023;
            // The native pixel's mask bit decides for its whole block in the scaled copy, so both
            // skip the same pixels.
            if (g.check_mask && (dst[dcol] & 0x8000)) continue;
            dst[dcol] = line[j] | set;
            if (scaled_ok) {
                // Moves the scaled copy's own pixels, so detail finer than a native pixel survives
                // the copy.
                for (int32_t i = 0; i < s; ++i)
                    for (int32_t k = 0; k < s; ++k)
                        *sw::scaled_at(int64_t{dcol} * s + k, int64_t{drow} * s + i) =
                            block[static_cast<size_t>(i) * w * s + j * s + k] | set;
            }
        }
        if (g_psx_vram_dirty_tracking) gpu_vram_dirty_mark_row_impl(drow);
    }
}

// Stores the pixel unconditionally, bit 15 included, and repeats it over its block in the scaled
// copy.
void sw_vram_write(int32_t x, int32_t y, uint16_t pixel) {
    const int32_t vx = x & 1023, vy = y & 511;
    g.vram[vy * sw::kVramW + vx] = pixel;
    if (g_psx_vram_dirty_tracking) gpu_vram_dirty_mark_row_impl(vy);
    if (g.scaled) sw::scaled_fill_block(vx, vy, pixel);
}

// Tools may read a pixel before the GPU has bound its VRAM (a debug client
// early in the start-up): black, never a null read.
uint16_t sw_vram_read(int32_t x, int32_t y) { return g.vram ? g.vram[(y & 511) * sw::kVramW + (x & 1023)] : 0; }

// `pixels` holds h rows of w pixels with no gap between them. Whole VRAM, a block that does not
// wrap, and the general case each have their own path; none of them tests or sets mask bits.
void sw_vram_transfer_in(int32_t x, int32_t y, int32_t w, int32_t h, const uint16_t* pixels) {
    if (w <= 0 || h <= 0 || !pixels) return;
    if (x == 0 && y == 0 && w == sw::kVramW && h == sw::kVramH) {
        std::memmove(g.vram, pixels, sizeof(uint16_t) * sw::kVramW * sw::kVramH);
        gpu_vram_dirty_mark_all();
        if (g.scaled) {
            // The copy is rebuilt from the VRAM just written, so the memmove has to come first. At
            // s = 2, copy columns 6 and 7 both take native column 3.
            const int32_t s = g.scale;
            for (int32_t yy = 0; yy < g.scaled_h; ++yy) {
                const uint16_t* src = g.vram + (yy / s) * sw::kVramW;
                uint16_t* dst = g.scaled + static_cast<size_t>(yy) * g.scaled_w;
                for (int32_t xx = 0; xx < g.scaled_w; ++xx) dst[xx] = src[xx / s];
            }
        }
        return;
    }
    x &= 1023, y &= 511;
    // Whole rows can be copied only if nothing wraps and there is no scaled copy to fill pixel by
    // pixel.
    if (!g.scaled && (x & 1023) + w <= sw::kVramW && (y & 511) + h <= sw::kVramH &&
        x >= 0 && y >= 0 && x < sw::kVramW && y < sw::kVramH) {
        for (int32_t i = 0; i < h; ++i)
            std::memcpy(g.vram + (y + i) * sw::kVramW + x, pixels + static_cast<size_t>(i) * w,
                        sizeof(uint16_t) * w);
        gpu_vram_dirty_mark_rect(x, y, w, h);
        return;
    }
    for (int32_t i = 0; i < h; ++i) {
        const int32_t row = (y + (i & 511)) & 511;
        uint16_t* dst = g.vram + row * sw::kVramW;
        const uint16_t* src = pixels + static_cast<size_t>(i) * w;
        for (int32_t j = 0; j < w; ++j) {
            // Wraps past the right edge: x = 1020 with w = 8 writes columns 1020..1023 and then
            // 0..3.
            const int32_t col = (x + (j & 1023)) & 1023;
            dst[col] = src[j];
            if (g.scaled) sw::scaled_fill_block(col, row, src[j]);
        }
        if (g_psx_vram_dirty_tracking) gpu_vram_dirty_mark_row_impl(row);
    }
}

// Reads native VRAM only, even when a scaled copy exists. `dst` must have room for w * h pixels,
// and rows are packed as in sw_vram_transfer_in().
void sw_vram_transfer_out(int32_t x, int32_t y, int32_t w, int32_t h, uint16_t* dst) {
    if (w <= 0 || h <= 0 || !dst) return;
    if (x == 0 && y == 0 && w == sw::kVramW && h == sw::kVramH) {
        std::memmove(dst, g.vram, sizeof(uint16_t) * sw::kVramW * sw::kVramH);
        return;
    }
    x &= 1023, y &= 511;
    for (int32_t i = 0; i < h; ++i) {
        const uint16_t* src = g.vram + ((y + (i & 511)) & 511) * sw::kVramW;
        uint16_t* out = dst + static_cast<size_t>(i) * w;
        const int32_t bx = x & 1023;
        // A row that stays inside VRAM is one copy; any other is read pixel by pixel with the
        // wrap, and a width above 1024 repeats columns.
        if (bx + w <= sw::kVramW) {
            std::memcpy(out, src + bx, sizeof(uint16_t) * w);
        } else {
            for (int32_t j = 0; j < w; ++j) out[j] = src[(x + (j & 1023)) & 1023];
        }
    }
}

}  // extern "C"
