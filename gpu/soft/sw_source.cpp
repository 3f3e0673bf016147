// The reference raster path of the reference-timing mode: triangles scan-
// converted by exact edge intersection, colours and texture coordinates in
// 8-bit space with 12 fraction bits, the console's dither matrix, and the
// console's texture cache and palette cache (stale texels included), which
// report what their loads cost. Native VRAM only.
#include <algorithm>
#include <cstring>

#include "gpu/soft/sw_internal.h"
#include "gpu/soft/sw_renderer.h"

namespace sw {
namespace {

// The tag is the VRAM halfword address of data[0], a multiple of 4: row * 1024 plus the column.
// The largest is 511 * 1024 + 1020 = 524284, which is why the snapshot reader refuses tags above
// 0x7FFFF.
struct CacheLine {
    uint32_t tag;
    uint16_t data[4];
    uint32_t valid;
};

// Lines and palette are copies of VRAM taken at load time. Neither the pixel writer nor the copy
// and fill here refresh them, so a texel stays stale until its line is replaced or
// sw_source_texture_control() drops it.
struct TextureCache {
    CacheLine lines[256];
    uint16_t palette[256];
    // The tag holds the low 15 bits of the palette attribute, the size 16 or 256 entries. Both
    // must match for a reuse, because 16 loaded entries cannot serve an 8-bit texture.
    uint32_t palette_tag, palette_size, palette_valid;
    uint32_t page;
};

// Shared by every primitive drawn through this unit, so drawing order and the control calls
// between primitives decide which texels are seen and what is charged.
TextureCache tc{};

// Offsets in 8-bit colour steps, added before the cut to 5 bits. A channel of 5 becomes 8 >> 3 = 1
// where the offset is 3, and 1 >> 3 = 0 where it is -4.
constexpr int8_t kDither[4][4] = {{-4, 0, -3, 1}, {2, -2, 3, -1}, {-3, 1, -4, 0}, {3, -1, 2, -2}};

// State of one primitive: cost gathers palette and line loads while the rest stays fixed over its
// pixels. A null tex means untextured.
struct PixelState {
    int32_t cost;
    int32_t depth;  // 0 4-bit, 1 8-bit, 2 15-bit
    const SwSourceTexture* tex;
    bool dither;
    uint32_t page;
};

void invalidate_lines() {
    for (CacheLine& l : tc.lines) l.valid = 0;
}

// The attribute's low 6 bits give the column in steps of 16 and the next 9 the row: 0x42 reads
// from column 32 of row 1. A 15-bit texture has no palette and leaves the cached one alone.
void load_palette(PixelState& ps, uint32_t attribute) {
    if (ps.depth > 1) return;
    const uint32_t size = ps.depth == 0 ? 16 : 256;
    const uint32_t tag = attribute & 0x7FFF;
    if (tc.palette_valid && tc.palette_tag == tag && tc.palette_size == size) return;
    const uint32_t row = (attribute >> 6) & 511, col = (attribute & 63) * 16;
    // The column wraps within the row, so a 256-entry palette near the right edge continues at
    // column 0 of the same row.
    for (uint32_t k = 0; k < size; ++k) tc.palette[k] = g.vram[row * kVramW + ((col + k) & 1023)];
    tc.palette_tag = tag;
    tc.palette_size = size;
    tc.palette_valid = 1;
    // Assigned, not added: the callers load the palette before the first pixel, while the cost is
    // still 0.
    ps.cost = static_cast<int32_t>(size);
}

// Moves bit 10 up to the sign bit and shifts back arithmetically: 0x7FF gives -1, 0x400 gives
// -1024, and higher bits are dropped.
int32_t sext11(int32_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v) << 21) >> 21; }

// Draws one pixel: texture window, cache lookup, transparency, modulation, mask test, blend,
// store, in that order. Callers clip x beforehand, since only y is wrapped here.
void put_pixel(PixelState& ps, int32_t x, int32_t y, int32_t r, int32_t gg, int32_t b, int32_t u, int32_t v) {
    uint16_t texel = 0;
    if (ps.tex) {
        const uint32_t tw = ps.tex->window;
        const int32_t mx = tw & 31, my = (tw >> 5) & 31, ox = (tw >> 10) & 31, oy = (tw >> 15) & 31;
        // Window fields count in units of 8 texels: masked bits of the coordinate are replaced by
        // the offset's. With mask 1 and offset 1, u = 5 becomes 13, and 13 stays 13.
        u = (u & ~(mx * 8)) | ((ox & mx) * 8);
        v = (v & ~(my * 8)) | ((oy & my) * 8);
        // A halfword holds 4, 2 or 1 texels, so the shift is 2, 1 or 0 and u >> shift counts
        // halfwords.
        const int32_t shift = 2 - ps.depth;
        // May run past the row (page column 960 plus 255 is 1215); the masks on the tag and the
        // fetch wrap it to the row's start.
        const uint32_t c = static_cast<uint32_t>(u >> shift) + (ps.page & 15) * 64;
        const uint32_t row = (((ps.page >> 4) & 1) * 256 + static_cast<uint32_t>(v)) & 511;
        const uint32_t tag = (c & 0x3FC) + 1024 * row;
        // A line covers four halfwords. 4-bit textures use 64 rows of 4 lines, the deeper ones 32
        // rows of 8, so the index stays within 0..255. At 4 bits, u = 37 and v = 5 give 5 * 4 + 2
        // = 22.
        uint32_t index;
        if (ps.depth == 0)
            index = (v & 63) * 4 + ((u >> 4) & 3);
        else if (ps.depth == 1)
            index = (v & 31) * 8 + ((u >> 3) & 7);
        else
            index = (v & 31) * 8 + ((u >> 2) & 7);
        CacheLine& line = tc.lines[index & 255];
        // A hit compares addresses alone, so a VRAM write under a cached line goes unnoticed; this
        // is what yields stale texels.
        if (!line.valid || line.tag != tag) {
            for (uint32_t k = 0; k < 4; ++k) line.data[k] = g.vram[row * kVramW + (((c & 0x3FC) + k) & 1023)];
            line.valid = 1;
            line.tag = tag;
            ps.cost += 4;
        }
        const uint16_t half = line.data[(u >> shift) & 3];
        // Paletted texels sit lowest bits first: at 4 bits, u & 3 = 2 selects bits 8..11 of the
        // halfword.
        if (ps.depth == 2)
            texel = half;
        else if (ps.depth == 1)
            texel = tc.palette[(half >> (8 * (u & 1))) & 255];
        else
            texel = tc.palette[(half >> (4 * (u & 3))) & 15];
        // A texel of 0 is transparent, though the line load it caused is still charged. 0x8000 is
        // not 0 and gets drawn.
        if (texel == 0) return;
    }
    // The range test guards the two ends of VRAM only; an x outside its row would land in a
    // neighbouring row.
    const int32_t index = (y & 511) * kVramW + x;
    if (index < 0 || index >= kVramW * kVramH) return;
    uint16_t* p = g.vram + index;
    const int32_t d = ps.dither ? kDither[y & 3][x & 3] : 0;
    auto ch = [&](int32_t c8) { return std::clamp(c8 + d, 0, 255) >> 3; };
    uint16_t colour;
    // Raw texels skip both modulation and dither.
    if (ps.tex && ps.tex->raw) {
        colour = texel;
    } else if (ps.tex) {
        // A 5-bit texel times an 8-bit colour, shifted by 4, is on the 8-bit scale with 128 as
        // neutral: 31 * 128 >> 4 = 248, back to 31. Brighter results reach the clamp (31 * 255 >>
        // 4 = 494). Bit 15 is carried through for the blend test below.
        colour = static_cast<uint16_t>(ch(((texel & 31) * r) >> 4) | ch((((texel >> 5) & 31) * gg) >> 4) << 5 |
                                       ch((((texel >> 10) & 31) * b) >> 4) << 10 | (texel & 0x8000));
    } else {
        colour = static_cast<uint16_t>(ch(r) | ch(gg) << 5 | ch(b) << 10);
    }
    // Tests the pixel already in VRAM, so it has to come before the store.
    if (g.check_mask && (*p & 0x8000)) return;
    // Untextured pixels blend whenever semi is on; textured ones need the texel's bit 15, which
    // keep then puts back on the blended result.
    if (g.semi && (!ps.tex || (texel & 0x8000))) {
        const uint16_t keep = ps.tex ? 0x8000 : 0;
        colour = static_cast<uint16_t>(blend_pixels(*p, colour, g.mode) | keep);
    }
    *p = static_cast<uint16_t>(colour | (g.set_mask ? 0x8000 : 0));
}

void mark_row(int32_t y) {
    if (g_psx_vram_dirty_tracking) gpu_vram_dirty_mark_row_impl(y & 511);
}

// VRAM copy: rows in order, each in chunks of 128 pixels read whole before
// they are written, so a copy that overlaps to the right reads what its
// earlier chunks wrote.
void block_copy(const uint32_t* w) {
    // Columns and rows wrap at 1024 and 512. Copying from column 0 to column 1, the first chunk
    // writes columns 1..128, so the second one starts by reading the new value in column 128.
    const uint32_t sx = w[1] & 1023, sy = (w[1] >> 16) & 511, dx = w[2] & 1023, dy = (w[2] >> 16) & 511;
    uint32_t width = w[3] & 1023, height = (w[3] >> 16) & 511;
    // A size field of 0 means the full extent here, unlike the fill below, where 0 draws nothing.
    if (width == 0) width = 1024;
    if (height == 0) height = 512;
    uint16_t chunk[128];
    for (uint32_t i = 0; i < height; ++i) {
        const uint32_t srow = (sy + i) & 511, drow = (dy + i) & 511;
        for (uint32_t at = 0; at < width; at += 128) {
            const uint32_t n = std::min<uint32_t>(128, width - at);
            for (uint32_t k = 0; k < n; ++k) chunk[k] = g.vram[srow * kVramW + ((sx + at + k) & 1023)];
            for (uint32_t k = 0; k < n; ++k) {
                uint16_t& d = g.vram[drow * kVramW + ((dx + at + k) & 1023)];
                // Masked destination pixels are kept. The row is marked dirty further down even if
                // every pixel was.
                if (g.check_mask && (d & 0x8000)) continue;
                d = static_cast<uint16_t>(g.set_mask ? chunk[k] | 0x8000 : chunk[k]);
            }
        }
        mark_row(static_cast<int32_t>(drow));
    }
}

// Fill: 16-pixel columns, no clip and no mask; interlaced rows of the
// skipped parity stay.
void block_fill(const SwSourceBlock& b) {
    const uint32_t* w = b.words;
    // The start is rounded down to a multiple of 16 and the width up: 1 becomes 16, 1023 becomes
    // 1024, and 0 stays 0. The 0x7F0 mask leaves room for that 1024.
    const uint32_t x = w[1] & 0x3F0, y = (w[1] >> 16) & 511;
    const uint32_t width = ((w[2] & 1023) + 15) & 0x7F0, height = (w[2] >> 16) & 511;
    const uint32_t c = w[0];
    // Drops the low 3 bits of each channel and leaves bit 15 clear.
    const uint16_t colour = static_cast<uint16_t>(((c >> 3) & 31) | ((c >> 11) & 31) << 5 | ((c >> 19) & 31) << 10);
    for (uint32_t i = 0; i < height; ++i) {
        if (b.interlace_skip && static_cast<int32_t>((y + i) & 1) == b.parity) continue;
        const uint32_t row = (y + i) & 511;
        for (uint32_t k = 0; k < width; ++k) g.vram[row * kVramW + ((x + k) & 1023)] = colour;
        mark_row(static_cast<int32_t>(row));
    }
}

// Draws a fixed or free size rectangle through put_pixel() and returns the cache cost. Dither
// stays off, as ps.dither is never set.
int32_t block_rectangle(const SwSourceBlock& b) {
    const uint32_t* w = b.words;
    const uint32_t cmd = w[0];
    const bool textured = cmd & (1u << 26);
    int32_t width, height;
    switch ((cmd >> 27) & 3) {
    case 1: width = height = 1; break;
    case 2: width = height = 8; break;
    case 3: width = height = 16; break;
    default: {
        // Texture coordinates and palette occupy word 2 of a textured command, which pushes the
        // size to word 3.
        const uint32_t size = w[textured ? 3 : 2];
        width = static_cast<int32_t>(size & 1023);
        height = static_cast<int32_t>((size >> 16) & 511);
        break;
    }
    }
    PixelState ps{};
    SwSourceTexture tex{};
    int32_t u0 = 0, v0 = 0;
    if (textured) {
        tex.window = b.window;
        tex.page = static_cast<uint16_t>(b.draw_mode & 0x1FF);
        tex.palette = static_cast<uint16_t>(w[2] >> 16);
        tex.raw = (cmd >> 24) & 1;
        u0 = static_cast<int32_t>(w[2] & 0xFF);
        v0 = static_cast<int32_t>((w[2] >> 8) & 0xFF);
        ps.tex = &tex;
        ps.page = tex.page;
        // Depth code 3 is treated as 15-bit.
        ps.depth = std::min<int32_t>((tex.page >> 7) & 3, 2);
        load_palette(ps, tex.palette);
    }
    const bool xflip = b.draw_mode & (1u << 12), yflip = b.draw_mode & (1u << 13);
    const uint32_t colour = cmd & 0xFFFFFF;
    const int32_t r = colour & 0xFF, gg = (colour >> 8) & 0xFF, bb = (colour >> 16) & 0xFF;
    // Clip edges are inclusive. A zero width or height leaves an empty range and draws nothing.
    const int32_t left = std::max(b.x, b.clip_left), right = std::min(b.x + width - 1, b.clip_right);
    const int32_t top = std::max(b.y, b.clip_top), bottom = std::min(b.y + height - 1, b.clip_bottom);
    for (int32_t y = top; y <= bottom; ++y) {
        if (b.interlace_skip && (y & 1) == b.parity) continue;
        // Counted from the unclipped top, so clipping does not shift the texture; the coordinate
        // wraps at 256.
        const int32_t v = (yflip ? v0 - (y - b.y) : v0 + (y - b.y)) & 255;
        for (int32_t x = left; x <= right; ++x) {
            // A flipped row starts on the odd texel of the pair and counts down: u0 = 6 gives 7,
            // 6, 5.
            const int32_t u = (xflip ? (u0 | 1) - (x - b.x) : u0 + (x - b.x)) & 255;
            put_pixel(ps, x, y, r, gg, bb, u, v);
        }
        if (left <= right) mark_row(y);
    }
    return ps.cost;
}

// Floor of a / b for b > 0.
int64_t floor_div(int64_t a, int64_t b) {
    // C++ division truncates toward zero, so a negative inexact quotient is stepped down: -7 / 2
    // gives -3, then -4.
    int64_t q = a / b;
    if ((a % b) != 0 && (a < 0)) --q;
    return q;
}

// Steps k times along the longer axis and draws k + 1 points, both ends included; equal end points
// give a single pixel.
void block_line(const SwSourceBlock& b) {
    const uint32_t* w = b.words;
    const uint32_t cmd = w[0];
    const bool shaded = cmd & (1u << 28);
    // A shaded line carries its second colour in word 2, which moves the second vertex to word 3.
    const uint32_t v0 = w[1], v1 = w[shaded ? 3 : 2];
    // The end points as the command has them, moved by the drawing offset
    // (the record's position is word 1 with the offset applied). The
    // console offsets line vertices as it does every other primitive's;
    // without it a line would land away from the polygons it outlines.
    const int32_t ox = b.x - sext11(static_cast<int32_t>(v0)), oy = b.y - sext11(static_cast<int32_t>(v0 >> 16));
    int64_t x0 = sext11(static_cast<int32_t>(v0)), y0 = sext11(static_cast<int32_t>(v0 >> 16));
    int64_t x1 = sext11(static_cast<int32_t>(v1)), y1 = sext11(static_cast<int32_t>(v1 >> 16));
    uint32_t c0 = cmd & 0xFFFFFF, c1 = shaded ? (w[2] & 0xFFFFFF) : c0;
    int64_t dx = x1 - x0, dy = y1 - y0;
    if (dx > 1023 || dx < -1023 || dy > 511 || dy < -511) return;
    const int64_t k = std::max(dx < 0 ? -dx : dx, dy < 0 ? -dy : dy);
    // Lines run left to right, and a vertical one starts from its second point. Colours swap with
    // the points, and the rounding below depends on this direction.
    if (dx < 0 || (dx == 0 && k > 0)) {
        std::swap(x0, x1);
        std::swap(y0, y1);
        std::swap(c0, c1);
        dx = -dx;
        dy = -dy;
    }
    // 12 fraction bits, with the base set half a step up (2048).
    int32_t base[3], step[3];
    for (int ch = 0; ch < 3; ++ch) {
        const int32_t a = static_cast<int32_t>((c0 >> (8 * ch)) & 255), e = static_cast<int32_t>((c1 >> (8 * ch)) & 255);
        step[ch] = k ? static_cast<int32_t>((int64_t{e - a} * 4096) / k) : 0;
        base[ch] = a * 4096 + 2048;
    }
    PixelState ps{};
    ps.dither = (b.draw_mode >> 9) & 1;
    const int64_t ady = dy < 0 ? -dy : dy, sdy = dy < 0 ? -1 : (dy > 0 ? 1 : 0);
    for (int64_t i = 0; i <= k; ++i) {
        // Exact halves round down in x but away from the start in y. From (0,0) to (4,2) the
        // points are (0,0), (1,1), (2,1), (3,2), (4,2).
        const int64_t px = k ? x0 + floor_div(k - 1 + 2 * dx * i, 2 * k) : x0;
        const int64_t py = k ? y0 + sdy * floor_div(k + 2 * ady * i, 2 * k) : y0;
        // Positions wrap to 0..2047 before the clip test, so -1 becomes 2047 and not a column just
        // left of the screen.
        const int32_t x = static_cast<int32_t>((px + ox) & 0x7FF), y = static_cast<int32_t>((py + oy) & 0x7FF);
        if (x < b.clip_left || x > b.clip_right || y < b.clip_top || y > b.clip_bottom) continue;
        if (b.interlace_skip && (y & 1) == b.parity) continue;
        int32_t val[3];
        for (int ch = 0; ch < 3; ++ch)
            val[ch] = static_cast<int32_t>(
                ((static_cast<uint32_t>(base[ch]) + static_cast<uint32_t>(step[ch]) * static_cast<uint32_t>(i)) >> 12) &
                255);
        put_pixel(ps, x, y, val[0], val[1], val[2], 0, 0);
        mark_row(y);
    }
}

// Exact ceiling of a / b for b > 0.
int64_t ceil_div(int64_t a, int64_t b) {
    // Truncation already is the ceiling of a negative quotient, so only a positive one is stepped
    // up: 7 / 2 gives 4, -7 / 2 gives -3. Comparing the two signs also covers a negative b, which
    // the triangle walk passes for an edge listed bottom to top.
    int64_t q = a / b;
    if ((a % b) != 0 && ((a < 0) == (b < 0))) ++q;
    return q;
}

}  // namespace
}  // namespace sw

using namespace sw;

extern "C" {

// Applies cache events between primitives: 0 clears everything, 1 drops lines and palette, 2 lines
// alone, 3 lines if the page changed, 4 both with a new page, 5 a page change that looks at the
// depth. Other kinds do nothing.
void sw_source_texture_control(int32_t kind, uint32_t value) {
    // Keeps the page position (bits 0..4) and depth (bits 7..8); a change in the other bits does
    // not count as a new page.
    const uint32_t page = value & 0x19F;
    switch (kind) {
    case 0:
        tc = TextureCache{};
        break;
    case 1:
        invalidate_lines();
        tc.palette_valid = 0;
        break;
    case 2: invalidate_lines(); break;
    case 3:
        if (page != tc.page) {
            invalidate_lines();
            tc.page = page;
        }
        break;
    case 4:
        invalidate_lines();
        tc.palette_valid = 0;
        tc.page = page;
        break;
    case 5: {
        const uint32_t old_depth = (tc.page >> 7) & 3, new_depth = (page >> 7) & 3;
        if ((page & 0x1F) == (tc.page & 0x1F)) {
            if (old_depth == new_depth) break;
            // 8-bit and 15-bit textures place a given VRAM halfword in the same cache line, so the
            // lines stay usable across this switch. 4-bit ones use another layout and fall through
            // to the invalidation.
            if (old_depth >= 1 && new_depth >= 1) {
                tc.page = page;
                break;
            }
        }
        if (page != tc.page) {
            invalidate_lines();
            tc.page = page;
        }
        break;
    }
    default: break;
    }
}

// Returns 0 when the drawing state is not one this path handles, and 1 once the triangle is dealt
// with, even if no pixel came out.
int32_t sw_draw_source_triangle(const int32_t xs[3], const int32_t ys[3], const uint32_t colours[3], int32_t shaded,
                                int32_t dither, int32_t interlace_skip, int32_t parity, const SwSourceTexture* texture,
                                int32_t* cost) {
    if (cost) *cost = 0;
    if (g.scaled || g.wide_cur || g.precise_armed || g.persp_armed) return 0;
    PixelState ps{};
    ps.tex = texture;
    if (texture) {
        ps.page = texture->page;
        ps.depth = std::min<int32_t>((texture->page >> 7) & 3, 2);
        // Without the flag the triangle draws with whatever palette the cache holds. The load
        // precedes the size test, so a rejected triangle still changes the cache and reports its
        // cost.
        if (texture->load_palette) load_palette(ps, texture->palette);
    }
    ps.dither = dither && (texture || shaded);
    const int64_t x0 = xs[0], y0 = ys[0], x1 = xs[1], y1 = ys[1], x2 = xs[2], y2 = ys[2];
    // Twice the signed area. Its sign follows the winding, and dividing the gradients by it makes
    // either winding work.
    const int64_t area = (y2 - y0) * (x1 - x0) - (x2 - x0) * (y1 - y0);
    const int32_t minx = std::min({xs[0], xs[1], xs[2]}), maxx = std::max({xs[0], xs[1], xs[2]});
    const int32_t miny = std::min({ys[0], ys[1], ys[2]}), maxy = std::max({ys[0], ys[1], ys[2]});
    if (maxx - minx > 1023 || maxy - miny > 511 || area == 0) {
        if (cost) *cost = ps.cost;
        return 1;
    }
    // Picks a leftmost vertex as the origin of interpolation; x of 5, 5, 9 picks vertex 1, while
    // 5, 9, 5 picks vertex 0. The choice shows in the output, because truncated gradients are
    // multiplied by the distance from it.
    int core;
    if (xs[1] <= xs[0])
        core = xs[2] <= xs[1] ? 2 : 1;
    else
        core = xs[2] < xs[0] ? 2 : 0;
    // Quantities: r, g, b, u, v.
    int32_t q[5][3] = {};
    for (int i = 0; i < 3; ++i) {
        const uint32_t c = shaded ? colours[i] : colours[0];
        q[0][i] = c & 0xFF;
        q[1][i] = (c >> 8) & 0xFF;
        q[2][i] = (c >> 16) & 0xFF;
        if (texture) {
            q[3][i] = texture->uv[i] & 0xFF;
            q[4][i] = (texture->uv[i] >> 8) & 0xFF;
        }
    }
    int32_t base[5], ddx[5], ddy[5];
    for (int k = 0; k < 5; ++k) {
        const bool interpolated = k < 3 ? shaded != 0 : texture != nullptr;
        if (interpolated) {
            const int64_t q0 = q[k][0], q1 = q[k][1], q2 = q[k][2];
            // Gradient per pixel with 12 fraction bits, truncated toward zero. For (0,0), (10,0),
            // (0,10) with red 0, 100, 0 the area is 100 and ddx is 40960, or 10 per pixel; at x =
            // 3 the sum is 124928, which yields 30.
            ddx[k] = static_cast<int32_t>((((y2 - y0) * (q1 - q0) - (y1 - y0) * (q2 - q0)) * 4096) / area);
            ddy[k] = static_cast<int32_t>((((x1 - x0) * (q2 - q0) - (x2 - x0) * (q1 - q0)) * 4096) / area);
        } else {
            ddx[k] = ddy[k] = 0;
        }
        base[k] = q[k][core] * 4096 + 2048;
    }
    const int32_t cx = xs[core], cy = ys[core];
    // The bottom row is left out, so triangles stacked on a shared horizontal edge do not draw it
    // twice.
    for (int32_t y = miny; y < maxy; ++y) {
        const int32_t sy = sext11(y);
        if (sy < g.area_t || sy > g.area_b) continue;
        if (interlace_skip && (y & 1) == parity) continue;
        int64_t cross[3];
        int n = 0;
        for (int e = 0; e < 3; ++e) {
            const int64_t xa = xs[e], ya = ys[e], xb = xs[(e + 1) % 3], yb = ys[(e + 1) % 3];
            // Half-open in y: a vertex shared by two edges counts once as the walk passes it, and
            // a horizontal edge never matches, which also keeps the divisor from being 0.
            if (std::min(ya, yb) <= y && y < std::max(ya, yb))
                cross[n++] = ceil_div(xa * (yb - ya) + (xb - xa) * (y - ya), yb - ya);
        }
        if (n != 2) continue;
        // Pixels run from L up to but not including R, both rounded up, so neighbours sharing an
        // edge neither overlap nor leave a gap.
        int64_t L = std::min(cross[0], cross[1]), R = std::max(cross[0], cross[1]);
        // Shifts the whole span by a multiple of 2048 to bring its left end into -1024..1023; the
        // width is unchanged.
        const int64_t moved = sext11(static_cast<int32_t>(L)) - L;
        L += moved;
        R += moved;
        const int64_t from = std::max<int64_t>(L, g.area_l), to = std::min<int64_t>(R, int64_t{g.area_r} + 1);
        bool wrote = false;
        for (int64_t x = from; x < to; ++x) {
            int32_t val[5];
            for (int k = 0; k < 5; ++k) {
                // Unsigned arithmetic makes overflow wrap by definition. The 8-bit cut afterwards
                // wraps too, with no clamp.
                const uint32_t v = static_cast<uint32_t>(base[k]) +
                                   static_cast<uint32_t>(ddx[k]) * static_cast<uint32_t>(x - cx) +
                                   static_cast<uint32_t>(ddy[k]) * static_cast<uint32_t>(y - cy);
                val[k] = static_cast<int32_t>((v >> 12) & 255);
            }
            put_pixel(ps, static_cast<int32_t>(x), y, val[0], val[1], val[2], val[3], val[4]);
            wrote = true;
        }
        if (wrote && g_psx_vram_dirty_tracking) gpu_vram_dirty_mark_row_impl(y & 511);
    }
    if (cost) *cost = ps.cost;
    return 1;
}

// Dispatches on the command's top byte. Only rectangles report a cost; copies, fills and lines
// never touch the texture cache.
int32_t sw_draw_source_block(const SwSourceBlock* block, int32_t* cost) {
    if (cost) *cost = 0;
    if (g.scaled || g.wide_cur || g.precise_armed || g.persp_armed) return 0;
    if (!block || !block->words) return 0;
    const uint32_t op = block->words[0] >> 24;
    int32_t spent = 0;
    if (op == 0x80)
        block_copy(block->words);
    else if (op == 0x02)
        block_fill(*block);
    else if (op >= 0x60 && op <= 0x7F)
        spent = block_rectangle(*block);
    else if (op >= 0x40 && op <= 0x5F)
        block_line(*block);
    else
        return 0;
    if (cost) *cost = spent;
    return 1;
}

// 256 lines of 16 bytes, 512 bytes of palette and four 32-bit words: 4096 + 512 + 16.
uint32_t sw_source_texture_snapshot_bytes(void) { return 4624; }

// Written byte by byte, low byte first, so the layout does not depend on the host. The buffer must
// hold the full 4624 bytes, and the field order must match the reader.
void sw_source_texture_snapshot_write(uint8_t* b) {
    auto w32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) *b++ = static_cast<uint8_t>(v >> (8 * i));
    };
    auto w16 = [&](uint16_t v) {
        *b++ = static_cast<uint8_t>(v);
        *b++ = static_cast<uint8_t>(v >> 8);
    };
    for (const CacheLine& l : tc.lines) {
        w32(l.tag);
        for (uint16_t d : l.data) w16(d);
        w32(l.valid);
    }
    for (uint16_t p : tc.palette) w16(p);
    w32(tc.palette_tag);
    w32(tc.palette_size);
    w32(tc.palette_valid);
    w32(tc.page);
}

// Parses into a local copy and replaces the live cache only after every check passes, so a refused
// snapshot changes nothing. With apply at 0 it merely validates.
int32_t sw_source_texture_snapshot_read(const uint8_t* buf, uint32_t length, int32_t apply) {
    if (!buf || length != 4624) return 0;
    const uint8_t* b = buf;
    auto r32 = [&]() {
        const uint32_t v = uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
        b += 4;
        return v;
    };
    auto r16 = [&]() {
        const uint16_t v = static_cast<uint16_t>(b[0] | b[1] << 8);
        b += 2;
        return v;
    };
    TextureCache t{};
    for (CacheLine& l : t.lines) {
        l.tag = r32();
        for (uint16_t& d : l.data) d = r16();
        l.valid = r32();
        if (l.tag > 0x7FFFF || l.valid > 1) return 0;
    }
    for (uint16_t& p : t.palette) p = r16();
    t.palette_tag = r32();
    t.palette_size = r32();
    t.palette_valid = r32();
    t.page = r32();
    if (t.palette_tag >= 0x10000 || (t.palette_size != 0 && t.palette_size != 16 && t.palette_size != 256) ||
        t.palette_valid > 1 || (t.page & ~0x19Fu))
        return 0;
    if (apply) tc = t;
    return 1;
}

}  // extern "C"
