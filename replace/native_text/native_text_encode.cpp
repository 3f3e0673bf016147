// Translations into a game's own glyph codes (words wrapped into lines and
// pages, ends marked by flag bits), and accented glyphs composed into a
// 4-bit font atlas from the letters it already has.
#include <algorithm>
#include <array>
#include <cstdio>

#include "replace/native_text/native_text.h"

namespace FennrelV4 {

namespace {

// 32768 codes of two bytes each, 64 KiB in all.
constexpr size_t kMaxCodes = 65536 / 2;

bool fail(std::string& error, const char* message) {
    error = message;
    return false;
}

}  // namespace

// Builds the codes in a local list and hands them over at the end, so after a failure `codes` is
// empty and `error` holds the reason. `n` counts the codes on the current line, `lines` the
// finished lines of the current page.
bool native_text_encode(const std::string& text, const std::map<uint32_t, uint16_t>& glyph_map,
                        const NativeTextLayout& layout, std::vector<uint16_t>& codes, std::string& error) {
    codes.clear();
    error.clear();
    const uint32_t per_line = layout.glyphs_per_line, per_page = layout.lines_per_page;
    if (per_line == 0 || per_line > 1024 || per_page == 0 || per_page > 128)
        return fail(error, "Invalid native text layout");
    std::vector<uint32_t> chars;
    if (!native_text_utf8(text, chars, error)) return false;
    if (chars.empty()) return fail(error, "Empty translated message");

    std::vector<uint16_t> out;
    uint32_t n = 0, lines = 0;
    const uint16_t every = uint16_t(layout.glyph_bits | layout.extra_glyph_bits);
    // A line ends inside the text: its last code carries the line or, when
    // the page is full, the page mark.
    auto end_line = [&] {
        // With two lines to a page, the first break makes `lines` 1 and sets the line bits; the
        // second makes it 2, sets the page bits and starts again from 0. Callers check that n is
        // not 0, since back() needs a code to mark.
        if (++lines >= per_page) {
            out.back() |= layout.page_break_bits;
            lines = 0;
        } else {
            out.back() |= layout.line_break_bits;
        }
        n = 0;
    };
    auto append = [&](uint16_t code) {
        out.push_back(uint16_t(code | every));
        ++n;
        return out.size() <= kMaxCodes;
    };
    for (size_t i = 0; i < chars.size(); ++i) {
        const uint32_t c = chars[i];
        if (c == 0x0A || c == 0x0C) {
            // A break is a flag on the code before it, so one at the start of the text or right
            // after another has nothing to sit on: "A\n\nB" fails at the second line feed.
            if (out.empty() || n == 0) return fail(error, "Empty translated line/page");
            if (c == 0x0C) {
                out.back() |= layout.page_break_bits;
                lines = 0;
                n = 0;
            } else {
                end_line();
            }
            continue;
        }
        if (c == 0x20) {
            size_t word = 0;
            for (size_t k = i + 1; k < chars.size() && chars[k] != 0x20 && chars[k] != 0x0A && chars[k] != 0x0C; ++k)
                ++word;
            if (word > per_line) return fail(error, "A translated word exceeds the native line width");
            // A space that would open a line is dropped.
            if (n == 0) continue;
            // The space and the whole next word must fit. With 10 codes to a line and 5 used, a
            // word of 4 fits (5 + 1 + 4 = 10); a word of 5 makes 11, so the line ends here and the
            // break mark takes the place of the space.
            if (uint64_t(n) + 1 + word > per_line) {
                end_line();
                continue;
            }
            if (!append(layout.space_glyph)) return fail(error, "Translated message exceeds native buffer limit");
            continue;
        }
        // Words after a space were measured there; this catches a word that opens the text or
        // follows a line or page break.
        if (n == per_line) return fail(error, "A translated word exceeds the native line width");
        const auto it = glyph_map.find(c);
        if (it == glyph_map.end()) {
            char b[40];
            std::snprintf(b, sizeof b, "Unsupported native glyph U+%04X", unsigned(c));
            error = b;
            return false;
        }
        if (!append(it->second)) return fail(error, "Translated message exceeds native buffer limit");
    }
    if (out.empty() || n == 0) return fail(error, "Translation ends with an empty line/page");
    out.back() |= uint16_t(layout.page_break_bits | layout.end_bits);
    codes = std::move(out);
    return true;
}

namespace {

// The index counts pixels through the whole atlas, two to a byte, with the even one in the low
// nibble.
uint8_t nibble(const std::vector<uint8_t>& px, size_t index) {
    const uint8_t b = px[index / 2];
    return (index & 1) ? uint8_t(b >> 4) : uint8_t(b & 0x0F);
}

// Keeps the neighbouring pixel that shares the byte.
void set_nibble(std::vector<uint8_t>& px, size_t index, uint8_t v) {
    uint8_t& b = px[index / 2];
    b = (index & 1) ? uint8_t((b & 0x0F) | (v << 4)) : uint8_t((b & 0xF0) | (v & 0x0F));
}

}  // namespace

// Draws on a copy of the source cell and touches the atlas in the last loop, so a refusal leaves
// its pixels unchanged.
bool native_font_compose(NativeFontAtlas& atlas, uint16_t source_cell, uint16_t target_cell, NativeGlyphMark mark,
                         std::string& error, uint32_t strip_rows) {
    error.clear();
    const uint32_t W = atlas.width, H = atlas.height, cw = atlas.cell_width, ch = atlas.cell_height;
    // An even width makes a row a whole number of bytes; together with the exact size test this
    // keeps the pixel indexes below inside the buffer.
    if (W == 0 || H == 0 || cw == 0 || ch == 0 || W % cw || H % ch || (W & 1) || cw > 64 || ch > 64 ||
        atlas.pixels.size() != uint64_t(W) * H / 2)
        return fail(error, "Invalid native font atlas");
    const uint32_t columns = W / cw, cells = columns * (H / ch);
    if (source_cell >= cells || target_cell >= cells || source_cell == target_cell || strip_rows >= ch)
        return fail(error, "Glyph cell outside native atlas");

    // With W = 128 and cells of 16 by 16 there are 8 columns, so cell 10 is column 2 of row 1 and
    // starts at x = 32, y = 16.
    auto origin = [&](uint32_t cell) { return std::array<uint32_t, 2>{cell % columns * cw, cell / columns * ch}; };
    const auto src = origin(source_cell), dst = origin(target_cell);
    std::vector<uint8_t> glyph(size_t(cw) * ch);
    std::array<uint32_t, 16> counts{};
    int top = -1, bottom = -1;
    for (uint32_t y = 0; y < ch; ++y) {
        for (uint32_t x = 0; x < cw; ++x) {
            if (nibble(atlas.pixels, size_t(dst[1] + y) * W + dst[0] + x) != 0)
                return fail(error, "Destination glyph cell is occupied");
            const uint8_t v = nibble(atlas.pixels, size_t(src[1] + y) * W + src[0] + x);
            glyph[size_t(y) * cw + x] = v;
            if (v) {
                ++counts[v];
                if (top < 0) top = int(y);
                bottom = int(y);
            }
        }
    }
    // Blanks the top rows of the copy and measures the letter again, so that the mark is placed by
    // what is left of it.
    if (strip_rows != 0) {
        top = bottom = -1;
        for (uint32_t y = 0; y < ch; ++y)
            for (uint32_t x = 0; x < cw; ++x) {
                uint8_t& v = glyph[size_t(y) * cw + x];
                if (y < strip_rows) v = 0;
                if (v) {
                    if (top < 0) top = int(y);
                    bottom = int(y);
                }
            }
    }
    if (top < 0) return fail(error, "Source font glyph is blank");
    // The mark takes the letter's most frequent non-zero colour index; in a tie the lowest index
    // stays, because the comparison is strict.
    uint8_t colour = 1;
    for (uint8_t c = 2; c < 16; ++c)
        if (counts[c] > counts[colour]) colour = c;

    const int cx = int(cw / 2);
    auto paint = [&](int x, int y) {
        if (x >= 0 && y >= 0 && x < int(cw) && y < int(ch)) glyph[size_t(y) * cw + size_t(x)] = colour;
    };
    if (mark == inverted) {
        // Reversing the row-by-row array is a half turn: in a cell of 8 by 12, pixel (0, 0) lands
        // on (7, 11).
        std::reverse(glyph.begin(), glyph.end());
    } else if (mark == cedilla) {
        // The tail takes three rows under the lowest pixel: in a cell 16 high, bottom = 12 ends it
        // on row 15, and bottom = 13 is refused.
        if (cw < 8 || ch < 12 || bottom + 3 >= int(ch)) return fail(error, "No native-font room for cedilla");
        paint(cx, bottom + 1);
        paint(cx + 1, bottom + 2);
        paint(cx, bottom + 3);
        paint(cx - 1, bottom + 3);
    } else {
        if (cw < 8 || ch < 12) return fail(error, "Native cell too small for an accent");
        // An accent needs three free rows above the letter. With top = 1 the letter moves down by
        // 2; in a cell 16 high, bottom = 13 then ends on row 15, while bottom = 14 is refused.
        const int shift = top < 3 ? 3 - top : 0;
        if (shift + bottom >= int(ch)) return fail(error, "No native-font headroom for accent");
        if (shift > 0) {
            // Runs from the last row up, so a row is read before it is overwritten.
            for (int y = int(ch) - 1; y >= 0; --y)
                for (uint32_t x = 0; x < cw; ++x)
                    glyph[size_t(y) * cw + x] = y >= shift ? glyph[size_t(y - shift) * cw + x] : uint8_t(0);
        }
        // The marks use rows y0 and y0 + 1, which leaves row y0 + 2 blank above the letter.
        const int y0 = top + shift - 3;
        switch (mark) {
        case acute:
            paint(cx, y0), paint(cx + 1, y0), paint(cx - 1, y0 + 1), paint(cx, y0 + 1);
            break;
        case grave:
            paint(cx - 2, y0), paint(cx - 1, y0), paint(cx - 1, y0 + 1), paint(cx, y0 + 1);
            break;
        case circumflex:
            paint(cx, y0), paint(cx + 1, y0), paint(cx - 1, y0 + 1), paint(cx + 2, y0 + 1);
            break;
        case tilde:
            paint(cx - 1, y0), paint(cx, y0), paint(cx + 3, y0);
            paint(cx - 2, y0 + 1), paint(cx + 1, y0 + 1), paint(cx + 2, y0 + 1);
            break;
        default:  // diaeresis, and any value without a mark of its own
            paint(cx - 2, y0), paint(cx - 1, y0), paint(cx + 2, y0), paint(cx + 3, y0);
            break;
        }
    }
    for (uint32_t y = 0; y < ch; ++y)
        for (uint32_t x = 0; x < cw; ++x)
            set_nibble(atlas.pixels, size_t(dst[1] + y) * W + dst[0] + x, glyph[size_t(y) * cw + x]);
    return true;
}

}  // namespace FennrelV4
