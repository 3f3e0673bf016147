// The software menu renderer's drawing primitives, each clipped to the
// buffer (0xAARRGGBB pixels, rows `stride` bytes apart).
#pragma once

#include <cstdint>

#include "menu/runtime_ui/runtime_ui.h"

namespace fennrel::menu_sw {

// The 5 x 7 glyph of a code (a..z folded to A..Z; others the fallback):
// row r in bits 5r..5r+4, bit 4 the leftmost column.
uint64_t glyph_bits(int code);
// Fills, opaquely at alpha 255, else blending (alpha x colour + (255 -
// alpha) x old) / 255 per channel.
void rect(uint32_t* pixels, int width, int height, int stride, int x, int y, int w, int h, uint32_t colour,
          int alpha);
// Four opaque bands of `thickness` inside the rectangle.
void outline(uint32_t* pixels, int width, int height, int stride, int x, int y, int w, int h, int thickness,
             uint32_t colour);
// Glyph cells of scale x scale pixels, 6 x scale apart; drawing stops before
// a glyph that would pass `right`. Bytes 0x80 and above are skipped.
void draw_text(uint32_t* pixels, int width, int height, int stride, int x, int y, int scale, uint32_t colour,
               const char* text, int right);
// The toast box at layout scale `scale`.
void render_toast_argb(MarlRuntimeUi* ui, uint32_t* pixels, int width, int height, int stride, int scale);

}  // namespace fennrel::menu_sw
