// The runtime menu drawn straight into a 32-bit ARGB buffer with a 5 x 7
// bitmap font, scaled in whole multiples of a 224-line layout.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "present/host_font.h"
#include "launcher/launcher_theme.h"
#include "menu/runtime_ui/runtime_ui.h"
#include "menu/runtime_ui/runtime_ui_sw.h"

namespace {

// A glyph from seven rows of five columns ('#' set): row r in bits 5r..5r+4,
// bit 4 the leftmost column.
constexpr uint64_t G(const char (&s)[36]) {
    // The array size 36 is 35 cells plus the string's terminating NUL, so a glyph drawn with a
    // cell too many or too few does not compile.
    uint64_t v = 0;
    for (int r = 0; r < 7; ++r)
        for (int c = 0; c < 5; ++c)
            if (s[r * 5 + c] == '#') v |= uint64_t(1) << (5 * r + (4 - c));
    return v;
}

constexpr uint64_t kFallbackGlyph = G(".###." "#...#" "...#." "..#.." "..#.." "....." "..#..");

// Codes 32..95; the characters without a glyph of their own use the fallback.
constexpr uint64_t kFont[64] = {
    G("....." "....." "....." "....." "....." "....." "....."),  // space
    G("..#.." "..#.." "..#.." "..#.." "..#.." "....." "..#.."),  // !
    kFallbackGlyph,                                              // "
    G(".#.#." ".#.#." "#####" ".#.#." "#####" ".#.#." ".#.#."),  // #
    kFallbackGlyph,                                              // $
    G("##..#" "##..#" "...#." "..#.." ".#..." "#..##" "#..##"),  // %
    kFallbackGlyph,                                              // &
    G("..#.." "..#.." ".#..." "....." "....." "....." "....."),  // '
    G("...#." "..#.." ".#..." ".#..." ".#..." "..#.." "...#."),  // (
    G(".#..." "..#.." "...#." "...#." "...#." "..#.." ".#..."),  // )
    kFallbackGlyph,                                              // *
    G("....." "..#.." "..#.." "#####" "..#.." "..#.." "....."),  // +
    G("....." "....." "....." "....." ".##.." "..#.." ".#..."),  // ,
    G("....." "....." "....." "#####" "....." "....." "....."),  // -
    G("....." "....." "....." "....." "....." ".##.." ".##.."),  // .
    G("....#" "...#." "...#." "..#.." ".#..." ".#..." "#...."),  // /
    G(".###." "#...#" "#..##" "#.#.#" "##..#" "#...#" ".###."),  // 0
    G("..#.." ".##.." "..#.." "..#.." "..#.." "..#.." ".###."),  // 1
    G(".###." "#...#" "....#" "...#." "..#.." ".#..." "#####"),  // 2
    G("#####" "...#." "..#.." "...#." "....#" "#...#" ".###."),  // 3
    G("...#." "..##." ".#.#." "#..#." "#####" "...#." "...#."),  // 4
    G("#####" "#...." "####." "....#" "....#" "#...#" ".###."),  // 5
    G("..##." ".#..." "#...." "####." "#...#" "#...#" ".###."),  // 6
    G("#####" "....#" "...#." "..#.." ".#..." ".#..." ".#..."),  // 7
    G(".###." "#...#" "#...#" ".###." "#...#" "#...#" ".###."),  // 8
    G(".###." "#...#" "#...#" ".####" "....#" "...#." ".##.."),  // 9
    G("....." ".##.." ".##.." "....." ".##.." ".##.." "....."),  // :
    kFallbackGlyph,                                              // ;
    G("...#." "..#.." ".#..." "#...." ".#..." "..#.." "...#."),  // <
    G("....." "....." "#####" "....." "#####" "....." "....."),  // =
    G(".#..." "..#.." "...#." "....#" "...#." "..#.." ".#..."),  // >
    G(".###." "#...#" "....#" "...#." "..#.." "....." "..#.."),  // ?
    kFallbackGlyph,                                              // @
    G(".###." "#...#" "#...#" "#####" "#...#" "#...#" "#...#"),  // A
    G("####." "#...#" "#...#" "####." "#...#" "#...#" "####."),  // B
    G(".###." "#...#" "#...." "#...." "#...." "#...#" ".###."),  // C
    G("###.." "#..#." "#...#" "#...#" "#...#" "#..#." "###.."),  // D
    G("#####" "#...." "#...." "####." "#...." "#...." "#####"),  // E
    G("#####" "#...." "#...." "####." "#...." "#...." "#...."),  // F
    G(".###." "#...#" "#...." "#.###" "#...#" "#...#" ".####"),  // G
    G("#...#" "#...#" "#...#" "#####" "#...#" "#...#" "#...#"),  // H
    G(".###." "..#.." "..#.." "..#.." "..#.." "..#.." ".###."),  // I
    G("..###" "...#." "...#." "...#." "...#." "#..#." ".##.."),  // J
    G("#...#" "#..#." "#.#.." "##..." "#.#.." "#..#." "#...#"),  // K
    G("#...." "#...." "#...." "#...." "#...." "#...." "#####"),  // L
    G("#...#" "##.##" "#.#.#" "#.#.#" "#...#" "#...#" "#...#"),  // M
    G("#...#" "#...#" "##..#" "#.#.#" "#..##" "#...#" "#...#"),  // N
    G(".###." "#...#" "#...#" "#...#" "#...#" "#...#" ".###."),  // O
    G("####." "#...#" "#...#" "####." "#...." "#...." "#...."),  // P
    G(".###." "#...#" "#...#" "#...#" "#.#.#" "#..#." ".##.#"),  // Q
    G("####." "#...#" "#...#" "####." "#.#.." "#..#." "#...#"),  // R
    G(".####" "#...." "#...." ".###." "....#" "....#" "####."),  // S
    G("#####" "..#.." "..#.." "..#.." "..#.." "..#.." "..#.."),  // T
    G("#...#" "#...#" "#...#" "#...#" "#...#" "#...#" ".###."),  // U
    G("#...#" "#...#" "#...#" "#...#" "#...#" ".#.#." "..#.."),  // V
    G("#...#" "#...#" "#...#" "#.#.#" "#.#.#" "#.#.#" ".#.#."),  // W
    G("#...#" "#...#" ".#.#." "..#.." ".#.#." "#...#" "#...#"),  // X
    G("#...#" "#...#" ".#.#." "..#.." "..#.." "..#.." "..#.."),  // Y
    G("#####" "....#" "...#." "..#.." ".#..." "#...." "#####"),  // Z
    G(".###." ".#..." ".#..." ".#..." ".#..." ".#..." ".###."),  // [
    kFallbackGlyph,                                              // backslash
    G(".###." "...#." "...#." "...#." "...#." "...#." ".###."),  // ]
    kFallbackGlyph,                                              // ^
    G("....." "....." "....." "....." "....." "....." "#####"),  // _
};

uint32_t colour_of(const LauncherTheme& t, int slot) {
    auto ch = [&](int i) {
        float v = t.colors[slot][i];
        if (v < 0) v = 0;
        if (v > 1) v = 1;
        return uint32_t(v * 255.0f);
    };
    return 0xFF000000u | ch(0) << 16 | ch(1) << 8 | ch(2);
}

int text_chars(const char* s) {
    int n = 0;
    for (; s && *s; ++s)
        if (static_cast<unsigned char>(*s) < 0x80) ++n;
    return n;
}

// stride is in bytes, hence the step through uint8_t; with padded rows it exceeds 4 * width. y
// must not be negative, since the cast to size_t would wrap it; rect clips first.
uint32_t* row_at(uint32_t* pixels, int stride, int y) {
    return reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(pixels) + size_t(y) * size_t(stride));
}

}  // namespace

namespace fennrel::menu_sw {

// Lower case is drawn with the capitals: 'a' is 97, becomes 65 and reads kFont[33]. Codes below
// 32, and those from 96 on that are not lower-case letters, get the fallback, so the index stays
// within 0 to 63.
uint64_t glyph_bits(int code) {
    if (code >= 'a' && code <= 'z') code -= 32;
    if (code < 32 || code > 95) return kFallbackGlyph;
    return kFont[code - 32];
}

void rect(uint32_t* pixels, int width, int height, int stride, int x, int y, int w, int h, uint32_t colour,
          int alpha) {
    // Clipping comes before any write, so callers may pass boxes partly or wholly outside the
    // buffer: x -3 with w 10 fills columns 0 to 6, and a zero or negative size fills nothing.
    int x0 = x < 0 ? 0 : x, y0 = y < 0 ? 0 : y;
    int x1 = x + w > width ? width : x + w, y1 = y + h > height ? height : y + h;
    if (x0 >= x1 || y0 >= y1 || alpha <= 0) return;
    if (alpha >= 255) {
        for (int yy = y0; yy < y1; ++yy) {
            uint32_t* p = row_at(pixels, stride, yy);
            for (int xx = x0; xx < x1; ++xx) p[xx] = colour;
        }
        return;
    }
    const uint32_t a = uint32_t(alpha), na = 255 - a;
    const uint32_t cr = colour >> 16 & 0xFF, cg = colour >> 8 & 0xFF, cb = colour & 0xFF;
    for (int yy = y0; yy < y1; ++yy) {
        uint32_t* p = row_at(pixels, stride, yy);
        for (int xx = x0; xx < x1; ++xx) {
            const uint32_t o = p[xx];
            // The weights add up to 255, so the result cannot exceed 255 and needs no clamp.
            // Colour 100 at alpha 230 over 200 gives (23000 + 5000) / 255 = 109.
            const uint32_t r = (a * cr + na * (o >> 16 & 0xFF)) / 255;
            const uint32_t g = (a * cg + na * (o >> 8 & 0xFF)) / 255;
            const uint32_t b = (a * cb + na * (o & 0xFF)) / 255;
            p[xx] = (o & 0xFF000000u) | r << 16 | g << 8 | b;
        }
    }
}

void outline(uint32_t* pixels, int width, int height, int stride, int x, int y, int w, int h, int t,
             uint32_t colour) {
    rect(pixels, width, height, stride, x, y, w, t, colour, 255);
    rect(pixels, width, height, stride, x, y + h - t, w, t, colour, 255);
    rect(pixels, width, height, stride, x, y, t, h, colour, 255);
    rect(pixels, width, height, stride, x + w - t, y, t, h, colour, 255);
}

// Each glyph is five cells wide and advances six. right is the first column the text may not
// touch, and a glyph that would cross it ends the text, so nothing is cut halfway: at scale 2, x
// 100 needs right to be 110 or more.
void draw_text(uint32_t* pixels, int width, int height, int stride, int x, int y, int scale, uint32_t colour,
               const char* text, int right) {
    if (!text) return;
    // Beyond ASCII: the host font's stand-ins (a dash, quotes); any other
    // character is skipped.
    for (size_t at = 0;;) {
        // Tested before host_font_next moves at on. It tells a '?' returned for a character beyond
        // ASCII, which is skipped without advancing x, from a '?' that is really in the text.
        const bool high = static_cast<unsigned char>(text[at]) >= 0x80;
        const int code = host_font_next(text, &at);
        if (code < 0) return;
        if (high && code == '?') continue;
        if (x + 5 * scale > right) return;
        const uint64_t bits = glyph_bits(code);
        for (int r = 0; r < 7; ++r)
            for (int col = 0; col < 5; ++col)
                if (bits >> (5 * r + (4 - col)) & 1)
                    rect(pixels, width, height, stride, x + col * scale, y + r * scale, scale, scale, colour, 255);
        x += 6 * scale;
    }
}

// Splits the toast into lines, measures them to size the box, then draws box and lines. It runs
// both with the menu closed and after the open menu is drawn, and expects its caller to have
// checked ui and the buffer.
void render_toast_argb(MarlRuntimeUi* ui, uint32_t* pixels, int width, int height, int stride, int c) {
    if (!marl_runtime_ui_toast_visible(ui)) return;
    const LauncherTheme t = launcher_theme_by_name(ui->desc.theme);
    // Lines: the title (when set), then the body split at each "\n".
    const char* starts[8];
    int lens[8];
    bool from_title[8];
    int lines = 0;
    if (ui->toast_title[0]) {
        starts[lines] = ui->toast_title;
        lens[lines] = int(std::strlen(ui->toast_title));
        from_title[lines++] = true;
    }
    const char* b = ui->toast_body;
    // Eight lines at most, the title included, and the rest are dropped. An empty line in the
    // middle is kept: two newlines between "a" and "b" give three lines, the second of length 0.
    while (*b && lines < 8) {
        const char* nl = std::strchr(b, '\n');
        const int len = nl ? int(nl - b) : int(std::strlen(b));
        starts[lines] = b;
        lens[lines] = len;
        from_title[lines++] = false;
        if (!nl) break;
        b = nl + 1;  // a final newline adds no line
    }
    if (lines == 0) return;
    int widest = 0;
    char line[320];
    for (int i = 0; i < lines; ++i) {
        std::memcpy(line, starts[i], size_t(lens[i]));
        line[lens[i]] = 0;
        const int n = text_chars(line);
        if (n > widest) widest = n;
    }
    // Six cells a character and four cells of padding on each side: 20 characters at c 2 give 240
    // + 16 = 256. The limit on the next line leaves at least c pixels free at each side, and
    // longer lines are cut by draw_text.
    int bw = widest * 6 * c + 8 * c;
    if (bw > width - 2 * c) bw = width - 2 * c;
    // Nine cells a line plus six: one line makes a box 15c high from 4c to 19c, and its 7c glyphs
    // at 8c to 15c leave 4c above and below.
    const int bx = (width - bw) / 2, by = 4 * c, bh = 6 * c + 9 * c * lines;
    rect(pixels, width, height, stride, bx, by, bw, bh, colour_of(t, 2), int(ui->opacity * 230.0f));
    outline(pixels, width, height, stride, bx, by, bw, bh, c / 2 > 1 ? c / 2 : 1, colour_of(t, 10));
    for (int k = 0; k < lines; ++k) {
        std::memcpy(line, starts[k], size_t(lens[k]));
        line[lens[k]] = 0;
        draw_text(pixels, width, height, stride, bx + 4 * c, 8 * c + 9 * c * k, c,
                  colour_of(t, from_title[k] ? 10 : 11), line, bx + bw - 4 * c);
    }
}

}  // namespace fennrel::menu_sw

extern "C" void marl_runtime_ui_render_argb8888(MarlRuntimeUi* ui, uint32_t* pixels, int width, int height,
                                                int stride) {
    using namespace fennrel::menu_sw;
    if (!ui || !pixels || width <= 0 || height <= 0 || stride < 4 * width) return;
    int c = height / 224;
    if (c < 1) c = 1;
    if (!ui->open) {
        render_toast_argb(ui, pixels, width, height, stride, c);
        return;
    }
    const LauncherTheme t = launcher_theme_by_name(ui->desc.theme);
    // The game behind the menu is darkened.
    const int f = int(ui->dim * 130.0f / (150.0f / 255.0f));
    const uint32_t keep = uint32_t(255 - (f < 0 ? 0 : (f > 255 ? 255 : f)));
    // The buffer is darkened in place, so it must hold a fresh frame at each call; drawing twice
    // over the same pixels would darken them twice.
    for (int y = 0; y < height; ++y) {
        uint32_t* p = row_at(pixels, stride, y);
        for (int x = 0; x < width; ++x) {
            const uint32_t o = p[x];
            p[x] = 0xFF000000u | ((o >> 16 & 0xFF) * keep / 255) << 16 | ((o >> 8 & 0xFF) * keep / 255) << 8 |
                   (o & 0xFF) * keep / 255;
        }
    }
    int pw = 244 * c;
    if (pw > width - 12 * c) pw = width - 12 * c;
    const int px = (width - pw) / 2;
    rect(pixels, width, height, stride, px, 6 * c, pw, height - 12 * c, colour_of(t, 2), int(ui->opacity * 238.0f));
    outline(pixels, width, height, stride, px, 6 * c, pw, height - 12 * c, c, colour_of(t, 10));
    const int L = px + 8 * c, R = px + pw - 8 * c;
    const char* title = ui->desc.title ? ui->desc.title : "Settings";
    draw_text(pixels, width, height, stride, L, 14 * c, c, colour_of(t, 10), title, R);
    // The right-hand text: inside a folder the breadcrumb, else the subtitle.
    char right[256];
    right[0] = 0;
    // The slashes in the path and the one added after the section name turn into arrows, so
    // section Video with path Display/Scaling reads "Video > Display > Scaling".
    if (ui->in_section && ui->folder_path[0] && ui->section_index < ui->section_count) {
        size_t w = 0;
        auto put = [&](const char* s) {
            // The bound of 252 leaves room for the widest step: an arrow begun at 251 ends at 254,
            // and the terminator still fits in 256.
            for (; *s && w < 252; ++s) {
                if (*s == '/') {
                    std::memcpy(right + w, " > ", 3);
                    w += 3;
                } else {
                    right[w++] = *s;
                }
            }
        };
        put(ui->section_names[ui->section_index]);
        put("/");
        put(ui->folder_path);
        right[w] = 0;
    } else if (ui->desc.subtitle) {
        std::strncpy(right, ui->desc.subtitle, sizeof right - 1);
        right[sizeof right - 1] = 0;
    }
    int w2 = 0;
    if (right[0]) {
        const int rw = 6 * c * text_chars(right);
        // Title and right-hand text share a line only if both fit with 4c between them. At c 1 and
        // a 244 panel there are 228 pixels: 37 characters need 226 and fit, 38 need 232 and go to
        // a second line, and w2 then moves the rule and the rows down by 10c.
        const bool second = 6 * c * (text_chars(title) + text_chars(right)) + 4 * c > pw - 16 * c;
        int rx = R - rw;
        if (rx < L) rx = L;
        draw_text(pixels, width, height, stride, rx, second ? 24 * c : 14 * c, c, colour_of(t, 12), right, R);
        if (second) w2 = 10 * c;
    }
    rect(pixels, width, height, stride, L, 30 * c + w2, pw - 16 * c, c, colour_of(t, 6), 255);
    // Rows, scrolled so that the selected one shows.
    const int y0 = 38 * c + w2;
    // Rows are 15c apart and stop above the lower rule. For 224 lines that is (224 - 34 - 38) / 15
    // = 10 rows, or 9 when w2 is 10.
    int v = (height - 34 * c - y0) / (15 * c);
    if (v < 1) v = 1;
    const size_t n = marl_runtime_ui_view_row_count(ui);
    const size_t s = marl_runtime_ui_view_selected_row(ui);
    // Once the selection passes the last visible row it is kept at the bottom: with 10 visible and
    // row 12 selected, first is 3 and rows 3 to 12 show.
    const size_t first = s < size_t(v) ? 0 : s - size_t(v) + 1;
    // Tested with first < n because the sizes are unsigned and n - first would wrap.
    const size_t shown = first < n ? (n - first < size_t(v) ? n - first : size_t(v)) : 0;
    for (size_t i = 0; i < shown; ++i) {
        const size_t idx = first + i;
        MarlRuntimeUiRow row;
        if (!marl_runtime_ui_view_row(ui, idx, &row)) continue;
        const int y = y0 + int(i) * 15 * c;
        const bool selected = idx == s;
        // Starts 3c above the text and is exactly one row pitch high, so it does not reach the
        // next row's text.
        if (selected) rect(pixels, width, height, stride, px + 4 * c, y - 3 * c, pw - 8 * c, 15 * c, colour_of(t, 5), 255);
        if (row.item) {
            char value[96];
            if (row.item->kind == MARL_RUNTIME_UI_TEXT) {
                // Text items show their value as a range does.
                int x = 0;
                if (marl_runtime_ui_current_value(ui, row.item, &x)) std::snprintf(value, sizeof value, "%d", x);
                else std::strcpy(value, "?");
            } else {
                std::memcpy(value, row.value, sizeof value);
            }
            const bool lit = selected && row.enabled;
            int vx = R - 6 * c * text_chars(value);
            draw_text(pixels, width, height, stride, vx, y, c, colour_of(t, lit ? 10 : 12), value, R);
            draw_text(pixels, width, height, stride, L, y, c, colour_of(t, lit ? 11 : 12), row.label, vx - 8 * c);
        } else {
            draw_text(pixels, width, height, stride, L, y, c, colour_of(t, selected ? 11 : 12), row.label, R - 12 * c);
            draw_text(pixels, width, height, stride, R - 5 * c, y, c, colour_of(t, selected ? 10 : 12), ">", R);
        }
    }
    rect(pixels, width, height, stride, L, height - 38 * c, pw - 16 * c, c, colour_of(t, 6), 255);
    const char* hint = "UP/DOWN SELECT  LEFT/RIGHT CHANGE  ENTER ACCEPT";
    if (ui->in_section && s < n) {
        char fname[8];
        const MarlRuntimeUiItem* it = marl_runtime_ui_page_entry(ui, s, fname, sizeof fname);
        if (it && it->help && it->help[0]) hint = it->help;
        else if (!it) hint = "ENTER OPEN  ESC BACK";
    }
    // A hint wider than the panel: the keys in fewer words (the default), or
    // the help cut after its last whole word.
    char cut[160];
    if (L + 6 * c * text_chars(hint) > R) {
        // The panel leaves at most 228c, or 38 characters, and the default hint has 47, so it
        // always ends up here; the 32 character form takes 192c. The comparison is by text, so
        // this literal must stay equal to the one assigned above.
        if (std::strcmp(hint, "UP/DOWN SELECT  LEFT/RIGHT CHANGE  ENTER ACCEPT") == 0) {
            hint = "ARROWS MOVE/CHANGE  ENTER ACCEPT";
        } else {
            // Three characters are held back for the dots: at 38 characters, fit is 35, and the
            // cut moves back from there to a space, which the first dot replaces. With no space
            // found no dots are added, and draw_text stops the text at R.
            const int fit = (R - L) / (6 * c) - 3;
            std::snprintf(cut, sizeof cut, "%s", hint);
            int end = fit > 0 && fit < int(sizeof cut) ? fit : int(sizeof cut) - 1;
            while (end > 0 && cut[end] != ' ') --end;
            if (end > 0) std::snprintf(cut + end, sizeof cut - size_t(end), "...");
            hint = cut;
        }
    }
    draw_text(pixels, width, height, stride, L, height - 31 * c, c, colour_of(t, 12), hint, R);
    // Counts one per call, not by elapsed time, and only while the menu is open; the test for zero
    // keeps the count from wrapping.
    if (ui->status_frames) {
        int sx = R - 6 * c * text_chars(ui->status);
        if (sx < L) sx = L;  // a long status is cut at the last whole glyph
        draw_text(pixels, width, height, stride, sx, height - 18 * c, c, colour_of(t, 10), ui->status, R);
        --ui->status_frames;
    }
    // Last, so that the toast lies over the menu.
    render_toast_argb(ui, pixels, width, height, stride, c);
}
