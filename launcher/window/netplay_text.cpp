// Emoji sequences to single private-use characters and back.
#include "launcher/window/netplay_text.h"

#include <cstring>
#include <map>
#include <string>

#include "launcher/platform/emoji.h"

namespace fennrel::netplay_ui {
namespace {

struct EmojiRegistry {
    std::vector<EmojiSprite> sprites;
    std::map<std::string, int> index;
    int pixel_height = 0;
    uint64_t total_bytes = 0;
    bool dirty = false;
};
EmojiRegistry& emoji_reg() {
    static EmojiRegistry r;
    return r;
}

// The UTF-8 form of a code point of the Basic Multilingual Plane.
int emo_put3(uint32_t cp, char* out) {
    out[0] = char(0xE0 | (cp >> 12));
    out[1] = char(0x80 | ((cp >> 6) & 0x3F));
    out[2] = char(0x80 | (cp & 0x3F));
    return 3;
}

// The code for a sequence, or 0 (stays text).
uint32_t emo_code_for(const char* seq, size_t n) {
    EmojiRegistry& r = emoji_reg();
    const std::string key(seq, n);
    if (auto it = r.index.find(key); it != r.index.end()) {
        const EmojiSprite& s = r.sprites[size_t(it->second)];
        return s.rendered ? s.code : 0;
    }
    if (int(r.sprites.size()) >= kEmojiMostSprites || r.total_bytes >= 8388608u) return 0;
    EmojiSprite s;
    s.sequence.assign(seq, seq + n);
    s.code = kEmojiFirstCode + uint32_t(r.sprites.size());
    EmojiImage img {};
    if (marl_emoji_render(seq, n, r.pixel_height, &img)) {
        s.width = img.width;
        s.height = img.height;
        s.pixels.assign(img.pixels, img.pixels + size_t(img.width) * size_t(img.height) * 4);
        s.rendered = true;
        marl_emoji_free(&img);
        r.total_bytes += s.pixels.size();
        r.dirty = true;
    }
    r.index[key] = int(r.sprites.size());
    r.sprites.push_back(std::move(s));
    return r.sprites.back().rendered ? r.sprites.back().code : 0;
}

}  // namespace

void emoji_set_pixel_height(int h) { emoji_reg().pixel_height = h; }
int emoji_pixel_height() { return emoji_reg().pixel_height; }
bool emoji_atlas_dirty() { return emoji_reg().dirty; }
void emoji_atlas_clean() { emoji_reg().dirty = false; }
const std::vector<EmojiSprite>& emoji_sprites() { return emoji_reg().sprites; }
void emoji_reset() {
    EmojiRegistry& r = emoji_reg();
    r.sprites.clear();
    r.index.clear();
    r.total_bytes = 0;
    r.dirty = false;
}

void emoji_display(const char* text, char* out, size_t size) {
    if (!out || size == 0) return;
    out[0] = 0;
    if (!text) return;
    const size_t len = std::strlen(text);
    size_t at = 0, used = 0;
    auto put = [&](const char* p, size_t n) {
        const size_t room = size - 1 - used;
        if (n > room) n = room;
        std::memcpy(out + used, p, n);
        used += n;
    };
    while (at < len && used < size - 1) {
        size_t start = len, n = 0;
        if (!marl_emoji_scan(text, len, at, &start, &n)) start = len, n = 0;
        put(text + at, start - at);
        if (start >= len) break;
        const uint32_t code = emoji_reg().pixel_height > 0 ? emo_code_for(text + start, n) : 0;
        if (code) {
            if (used + 3 > size - 1) break;  // never half a character
            char buf[3];
            put(buf, size_t(emo_put3(code, buf)));
        } else {
            put(text + start, n);
        }
        at = start + n;
    }
    out[used] = 0;
}

void emoji_restore(const char* text, char* out) {
    out[0] = 0;
    if (!text) return;
    const EmojiRegistry& r = emoji_reg();
    size_t used = 0;
    const size_t len = std::strlen(text);
    for (size_t at = 0; at < len;) {
        const unsigned char c = static_cast<unsigned char>(text[at]);
        size_t n = 1;
        if ((c & 0xE0) == 0xC0 && at + 2 <= len) n = 2;
        else if ((c & 0xF0) == 0xE0 && at + 3 <= len) n = 3;
        else if ((c & 0xF8) == 0xF0 && at + 4 <= len) n = 4;
        const char* piece = text + at;
        size_t piece_n = n;
        if (n == 3) {
            const uint32_t cp = (uint32_t(c & 0x0F) << 12) | (uint32_t(text[at + 1] & 0x3F) << 6) | uint32_t(text[at + 2] & 0x3F);
            if (cp >= kEmojiFirstCode && cp < kEmojiFirstCode + r.sprites.size()) {
                const EmojiSprite& s = r.sprites[cp - kEmojiFirstCode];
                piece = s.sequence.data();
                piece_n = s.sequence.size();
            }
        }
        if (used + piece_n > 1023) break;
        std::memcpy(out + used, piece, piece_n);
        used += piece_n;
        at += n;
    }
    out[used] = 0;
}

int emoji_input_redisplay(char* buffer, size_t size, int cursor) {
    if (!buffer || size == 0) return -1;
    char plain[1024], shown[1024];
    emoji_restore(buffer, plain);
    emoji_display(plain, shown, sizeof shown);
    const size_t shown_len = std::strlen(shown);
    if (std::strcmp(shown, buffer) == 0 || shown_len >= size) return -1;
    const size_t len = std::strlen(buffer);
    size_t at = cursor < 0 ? 0 : size_t(cursor);
    if (at > len) at = len;
    if (at > 1023) at = 1023;
    char head[1024];
    std::memcpy(head, buffer, at);
    head[at] = 0;
    emoji_restore(head, plain);
    emoji_display(plain, head, sizeof head);
    const int new_cursor = int(std::strlen(head));
    std::memcpy(buffer, shown, shown_len + 1);
    return new_cursor;
}

}  // namespace fennrel::netplay_ui
