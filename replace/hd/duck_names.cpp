/*
 * Converts between texture file names and DuckTextureKey, and computes the hash the names carry.
 * Parsing splits a name at its dashes, reads each field with the strict number helpers and ends in
 * valid_key; formatting starts with valid_key, so both directions accept the same set of keys. The
 * hash function stands apart and keeps no state between calls. Nothing here allocates or throws
 * for bad input; failure comes back as false, or as 0 from the hash.
 */
#include "replace/hd/duck_names.h"

// The hash is compiled in from the header (no library to link).
#define XXH_INLINE_ALL
#include <xxhash.h>

#include <cstdio>
#include <cstring>
#include <string_view>

namespace duck_names {

bool image_extension(std::string_view path) {
    const size_t dot = path.rfind('.');
    if (dot == std::string_view::npos) return false;
    const std::string_view ext = path.substr(dot);
    // ".jpeg" is the longest accepted extension at 5 characters, so this test also keeps the copy
    // inside lower.
    if (ext.size() > 5) return false;
    char lower[6] = {};
    for (size_t i = 0; i < ext.size(); ++i) {
        const char c = ext[i];
        lower[i] = (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
    }
    const std::string_view e(lower, ext.size());
    return e == ".png" || e == ".jpg" || e == ".jpeg" || e == ".webp";
}

namespace {

// T must be unsigned. *out is written only after the whole text has been read, so a failed call
// leaves it alone.
template <class T>
bool read_number(std::string_view text, T* out, unsigned base) {
    if (text.empty()) return false;
    T v = 0;
    // Cast back to T because ~ widens a 16-bit value to int.
    const T max = T(~T(0));
    for (const char c : text) {
        unsigned d;
        if (c >= '0' && c <= '9') d = unsigned(c - '0');
        else if (base == 16 && c >= 'a' && c <= 'f') d = unsigned(c - 'a' + 10);
        else if (base == 16 && c >= 'A' && c <= 'F') d = unsigned(c - 'A' + 10);
        else return false;
        // Tested before multiplying, so v cannot wrap. For 16 bits, 65535 passes its last digit
        // (6553 against 65530 / 10 = 6553), and 65536 fails it (6553 against 65529 / 10 = 6552).
        if (v > (max - d) / base) return false;  // overflow of the result's width
        v = T(v * base + d);
    }
    *out = v;
    return true;
}

}  // namespace

// The type of the output pointer picks the base, so changing a field's width to or from 64 bits
// also changes how its text is read.
bool number(std::string_view text, uint64_t* out) { return read_number(text, out, 16); }
bool number(std::string_view text, uint32_t* out) { return read_number(text, out, 10); }
bool number(std::string_view text, uint16_t* out) { return read_number(text, out, 10); }

bool dimensions(std::string_view text, uint16_t* w, uint16_t* h) {
    const size_t x = text.find('x');
    if (x == std::string_view::npos) return false;
    uint16_t a = 0, b = 0;
    // The second number is everything after the first x, so "64x32x1" fails on its second x.
    if (!number(text.substr(0, x), &a) || !number(text.substr(x + 1), &b) || a == 0 || b == 0) return false;
    *w = a;
    *h = b;
    return true;
}

}  // namespace duck_names

namespace {

// Texels per VRAM word by mode.
constexpr uint32_t kTexelsPerWord[3] = {4, 2, 1};
constexpr const char* kModeName[3] = {"P4", "P8", "C16"};
constexpr size_t kNameMax = 192;

}  // namespace

bool valid_key(const DuckTextureKey& k) {
    if (k.texpage > 1 || k.mode > 2 || k.st > 1) return false;
    if (k.width < 1 || k.width > 1024 || k.height < 1 || k.height > 512) return false;
    if (k.region_width == 0 || k.region_height == 0) return false;
    // A P4 word holds 4 texels, so the region must start and end on a word boundary; an offset of
    // 6 would begin in the middle of a word.
    if (k.mode == 0 && ((k.offset_x % 4) != 0 || (k.region_width % 4) != 0)) return false;
    if (k.mode == 1 && ((k.offset_x % 2) != 0 || (k.region_width % 2) != 0)) return false;
    const uint32_t right = uint32_t(k.offset_x) + k.region_width;
    const uint32_t bottom = uint32_t(k.offset_y) + k.region_height;
    // The width is in words and the region in texels: a P4 texture 64 words wide has room for 256
    // texels.
    if (right > uint32_t(k.width) * kTexelsPerWord[k.mode] || bottom > k.height) return false;
    if (k.texpage) {
        // A page is 256 texels across, which takes 64, 128 or 256 words depending on the mode.
        constexpr uint16_t kPageWords[3] = {64, 128, 256};
        if (bottom > 256 || right > 256 || k.height != 256 || k.width != kPageWords[k.mode]) return false;
    }
    if (k.mode <= 1) {
        if (k.palette_min > k.palette_max) return false;
        // A P4 texel can index only 16 colours. P8 needs no such test, since the field's 8 bits
        // end at 255.
        if (k.mode == 0 && k.palette_max >= 16) return false;
    } else if (k.palette_hash != 0 || k.palette_min != 0 || k.palette_max != 0) {
        return false;
    }
    return true;
}

bool duck_texture_parse_name(const char* name, DuckTextureKey* key) {
    if (!name || !key) return false;
    // Reads one character past the limit at most, enough to tell a name that is too long from one
    // that just fits.
    std::string_view text(name, strnlen(name, kNameMax + 1));
    if (text.size() > kNameMax) return false;
    if (text.find_first_of("/\\") != std::string_view::npos) return false;
    if (text.find('.') != std::string_view::npos) {
        if (!duck_names::image_extension(text)) return false;
        text = text.substr(0, text.find('.'));
    }
    std::string_view f[10];
    size_t n = 0;
    for (size_t start = 0;;) {
        const size_t dash = text.find('-', start);
        // Checked before the store, so an eleventh field cannot be written past the array.
        if (n == 10) return false;
        f[n++] = text.substr(start, dash == std::string_view::npos ? std::string_view::npos : dash - start);
        if (dash == std::string_view::npos) break;
        start = dash + 1;
    }
    // Paletted names have 10 fields and direct colour 7, lacking the palette hash and the two
    // palette bounds. For example, texupload, P4, two hashes, 64x64, 0, 0, 256x64, P0 and 15 make
    // 10.
    if (n != 7 && n != 10) return false;
    DuckTextureKey k{};
    if (f[0] == "texpage") k.texpage = 1;
    else if (f[0] != "texupload") return false;
    std::string_view mode = f[1];
    if (mode.size() > 2 && mode.substr(0, 2) == "ST") {
        k.st = 1;
        mode.remove_prefix(2);
    }
    if (mode == "P4") k.mode = 0;
    else if (mode == "P8") k.mode = 1;
    else if (mode == "C16") k.mode = 2;
    else return false;
    // number accepts shorter text, so the length test is what demands leading zeros.
    if (f[2].size() != 16 || !duck_names::number(f[2], &k.texture_hash)) return false;
    size_t i = 3;
    if (k.mode <= 1) {
        if (n != 10 || f[3].size() != 16 || !duck_names::number(f[3], &k.palette_hash)) return false;
        i = 4;
    } else if (n != 7) {
        return false;
    }
    if (!duck_names::dimensions(f[i], &k.width, &k.height) || !duck_names::number(f[i + 1], &k.offset_x) ||
        !duck_names::number(f[i + 2], &k.offset_y) ||
        !duck_names::dimensions(f[i + 3], &k.region_width, &k.region_height))
        return false;
    if (k.mode <= 1) {
        uint32_t lo = 0, hi = 0;
        // The range is tested while the values are still 32 bits wide; narrowing first would turn
        // 256 into 0.
        if (f[i + 4].empty() || f[i + 4][0] != 'P' || !duck_names::number(f[i + 4].substr(1), &lo) ||
            !duck_names::number(f[i + 5], &hi) || lo > 255 || hi > 255)
            return false;
        k.palette_min = uint8_t(lo);
        k.palette_max = uint8_t(hi);
    }
    if (!valid_key(k)) return false;
    *key = k;
    return true;
}

bool duck_texture_format_name(const DuckTextureKey* key, char* buffer, size_t size) {
    if (!key || !buffer || size == 0 || !valid_key(*key)) return false;
    const DuckTextureKey& k = *key;
    const char* kind = k.texpage ? "texpage" : "texupload";
    const char* st = k.st ? "ST" : "";
    int n;
    if (k.mode <= 1) {
        n = std::snprintf(buffer, size, "%s-%s%s-%016llX-%016llX-%ux%u-%u-%u-%ux%u-P%u-%u", kind, st, kModeName[k.mode],
                          static_cast<unsigned long long>(k.texture_hash),
                          static_cast<unsigned long long>(k.palette_hash), unsigned(k.width), unsigned(k.height),
                          unsigned(k.offset_x), unsigned(k.offset_y), unsigned(k.region_width),
                          unsigned(k.region_height), unsigned(k.palette_min), unsigned(k.palette_max));
    } else {
        n = std::snprintf(buffer, size, "%s-%s%s-%016llX-%ux%u-%u-%u-%ux%u", kind, st, kModeName[k.mode],
                          static_cast<unsigned long long>(k.texture_hash), unsigned(k.width), unsigned(k.height),
                          unsigned(k.offset_x), unsigned(k.offset_y), unsigned(k.region_width),
                          unsigned(k.region_height));
    }
    // snprintf returns the length it needed, so a result of size or more means the name was cut
    // short.
    return n >= 0 && size_t(n) < size;
}

uint64_t duck_texture_hash_words_le(const uint16_t* words, size_t count) {
    if (count > 0x80000u || (!words && count != 0)) return 0;
    XXH3_state_t state;
    XXH3_64bits_reset(&state);
    uint8_t bytes[2048];
    // Words go in as low byte then high byte whatever the machine's byte order. Feeding 1024 words
    // at a time gives the same digest as one pass and keeps the buffer at 2048 bytes.
    for (size_t at = 0; at < count;) {
        const size_t chunk = count - at < 1024 ? count - at : 1024;
        for (size_t i = 0; i < chunk; ++i) {
            bytes[2 * i] = uint8_t(words[at + i]);
            bytes[2 * i + 1] = uint8_t(words[at + i] >> 8);
        }
        XXH3_64bits_update(&state, bytes, chunk * 2);
        at += chunk;
    }
    return XXH3_64bits_digest(&state);
}
