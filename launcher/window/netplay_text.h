// Emoji in displayed text: each emoji sequence becomes one private-use
// character (U+E000 + its index; this ImGui draws 16-bit glyph codes) that
// the launcher's font draws as a colour picture. Only sequences the
// platform renders in colour (flags from the sheet) are substituted; the
// rest stay as text, and so does every sequence past the 1,024th.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace fennrel::netplay_ui {

constexpr uint32_t kEmojiFirstCode = 0xE000;
constexpr int kEmojiMostSprites = 1024;

struct EmojiSprite {
    std::vector<char> sequence;
    uint32_t code = 0;
    int32_t width = 0, height = 0;
    std::vector<uint8_t> pixels;
    bool rendered = false;
    int glyph = -1;
};

// The pixel height emoji are rendered at (0 or less: no substitution).
void emoji_set_pixel_height(int height);
int emoji_pixel_height();
// Raised when a newly rendered sprite needs a place in the font atlas.
bool emoji_atlas_dirty();
void emoji_atlas_clean();
const std::vector<EmojiSprite>& emoji_sprites();
// Drops every sprite (tests).
void emoji_reset();

void emoji_display(const char* text, char* out, size_t size);
// Back to plain text; `out` holds 1024 bytes.
void emoji_restore(const char* text, char* out);
// Keeps an input field's text in the displayed form while the player types
// (a pasted or typed flag becomes its picture): the text of `buffer`
// (`size` bytes) is restored and displayed again; when that changes it and
// fits, the buffer takes the new text and the answer is the new cursor (the
// displayed length of the text before `cursor`). -1: nothing changed.
int emoji_input_redisplay(char* buffer, size_t size, int cursor);

}  // namespace fennrel::netplay_ui
