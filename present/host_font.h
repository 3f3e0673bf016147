// The host's own drawing kit for its panels and the on-screen display: an
// 8 x 8 bitmap font of 95 glyphs (codes 32..126, one byte per row, bit 0 the
// leftmost pixel), text, a stroked rectangle and the pad-button glyphs.
// Images are 0xAARRGGBB, row-major, no row padding; every pixel is clipped.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {
// The glyph of a character code 32..126 (others: "?").
const uint8_t* host_font_glyph(int code);
// The font's code for the character at text[*at] (UTF-8), moving *at past
// it: 32..126 as they are; the dashes, the minus sign and the curly quotes as
// "-", "'" and '"', the multiplication sign as "x"; any other character one
// "?" (-1 at the end of the text).
int host_font_next(const char* text, size_t* at);
// Whether every character of `text` is drawn as itself or one of the
// stand-ins above (no "?" for a character the font lacks).
int host_font_draws(const char* text);
}

namespace FennrelMenu {

// One target image with the button row of its panel.
struct HostCanvas {
    uint32_t* pixels;
    int width;
    int height;
    int button_row;         // top row of the pad-button glyphs
    uint32_t circle_inner;  // fills the inside of the Circle glyph

    void put(int x, int y, uint32_t colour) {
        if (x >= 0 && y >= 0 && x < width && y < height) pixels[y * width + x] = colour;
    }
    void fill_rect(int x, int y, int w, int h, uint32_t colour);
    // Panel text: a..z drawn as A..Z, codes outside 32..90 as "?"; each font
    // pixel a scale x scale block, 8 x scale advance, only set bits painted.
    void draw_text(int x, int y, const char* text, uint32_t colour, int scale);
    // The whole font (codes 32..126; others as "?").
    void draw_text_full(int x, int y, const char* text, uint32_t colour, int scale);
    void stroke_rect(int x, int y, int w, int h, uint32_t colour);
    // 'o' Circle, 's' Square, 't' Triangle, 'x' Cross, anything else the d-pad.
    void draw_psx_button(int x, int kind);
};

}  // namespace FennrelMenu
