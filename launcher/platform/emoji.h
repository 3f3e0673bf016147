// Emoji in player names and chat: a scanner that finds the next emoji
// sequence in UTF-8 text (keycaps, flag pairs, variation selector, skin
// tones, tag sequences and zero-width-joiner chains), and the colour side.
// This build has no colour-emoji glyph backend; the only emoji it paints in
// colour are national flags, cut from a 26 x 26 sprite sheet (row: first
// letter, column: second letter) loaded from a PNG at start-up.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// A rendered emoji: RGBA rows top-down; marl_emoji_free releases them.
struct EmojiImage {
    int32_t width;
    int32_t height;
    uint8_t* pixels;
};

// 1 and the byte range of the next sequence at or after `offset`, else 0.
int marl_emoji_scan(const char* text, size_t length, size_t offset, size_t* out_start, size_t* out_length);
const char* marl_emoji_backend_name(void);
int marl_emoji_backend_available(void);
const char* marl_emoji_freetype_name(void);
int marl_emoji_render_win32(const char* text, size_t length, int32_t height, EmojiImage* out);
int marl_emoji_render_freetype(const char* text, size_t length, int32_t height, EmojiImage* out);
// 1 and a colour picture (only flags with a loaded sheet), else 0 with the
// image cleared.
int marl_emoji_render(const char* text, size_t length, int32_t height, EmojiImage* out);
void marl_emoji_free(EmojiImage* image);
// 1 when a sheet was loaded; a sheet of the wrong size leaves the old one.
int marl_emoji_flags_load(const char* path);
int marl_emoji_flags_available(void);
// 1 when the 8 bytes are exactly one regional-indicator pair.
int marl_emoji_flags_code(const char* text, size_t length, char* out_first, char* out_second);
int marl_emoji_flags_has(int first, int second);
int marl_emoji_flags_render(int first, int second, int32_t height, EmojiImage* out);

}  // extern "C"

namespace fennrel::emoji_scan {
// Bytes consumed (0 only for an empty input); malformed bytes give U+FFFD, 1.
size_t utf8_decode(const unsigned char* bytes, size_t length, uint32_t* out);
// Length of the emoji element starting there, 0 when none starts there.
size_t scan_element(const unsigned char* bytes, size_t length);
int is_emoji_text_default(uint32_t code_point);
int is_emoji_presentation(uint32_t code_point);
// The loaded sheet's cell size (0 x 0 without one), for tests.
void flags_cell_size(int32_t* width, int32_t* height);
// Drops the loaded sheet (tests).
void flags_unload();
}  // namespace fennrel::emoji_scan
