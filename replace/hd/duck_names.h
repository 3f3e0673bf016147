// DuckStation-layout texture names: the structured file name each
// replacement image and each dumped texture carries, the key it stands for,
// and the word hash used for the names' hashes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

struct DuckTextureKey {
    uint64_t texture_hash;
    uint64_t palette_hash;  // 0 for direct colour
    uint16_t width;          // VRAM words, 1..1024
    uint16_t height;         // rows, 1..512
    uint16_t offset_x;       // texels
    uint16_t offset_y;       // rows
    uint16_t region_width;   // texels
    uint16_t region_height;  // rows
    uint8_t texpage;         // 1 "texpage", 0 "texupload"
    uint8_t mode;            // 0 P4, 1 P8, 2 C16
    uint8_t st;              // semi-transparent draws ("ST" prefix)
    uint8_t palette_min;
    uint8_t palette_max;
    uint8_t reserved[3];
};
static_assert(sizeof(DuckTextureKey) == 40);

// Whether `key` describes a texture the names can stand for.
bool valid_key(const DuckTextureKey& key);

// Fills *key from a name (optionally with an image extension) and returns
// true; false, *key untouched, for anything else.
bool duck_texture_parse_name(const char* name, DuckTextureKey* key);
// The canonical name of a valid key (no extension) into buffer; false for an
// invalid key or a buffer too small.
bool duck_texture_format_name(const DuckTextureKey* key, char* buffer, size_t size);
// XXH3-64 (seed 0) of `count` 16-bit words in little-endian byte order; 0
// when count exceeds the whole of VRAM (0x80000 words) or words is null with
// a count.
uint64_t duck_texture_hash_words_le(const uint16_t* words, size_t count);

namespace duck_names {

// .png, .jpg, .jpeg, .webp in any letter case.
bool image_extension(std::string_view path);
// The whole text as one number: hexadecimal (either case) for 64 bits,
// decimal for 16 and 32 bits; no sign, blank or prefix, no overflow.
bool number(std::string_view text, uint64_t* out);
bool number(std::string_view text, uint32_t* out);
bool number(std::string_view text, uint16_t* out);
// "<w>x<h>", both 16-bit decimal numbers above 0.
bool dimensions(std::string_view text, uint16_t* w, uint16_t* h);

}  // namespace duck_names
