// Replacement images of texture packs (PNG, JPEG, WebP): the format and
// size read from the header before anything is allocated (probing), then
// decoding to RGBA8. Pack images are outside files: every failure is a
// message, never a crash.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct TextureImageProbe {
    uint32_t width;
    uint32_t height;
    uint32_t format;  // 0 PNG, 1 JPEG, 2 WebP
};

struct DecodedTextureImage {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> pixels;  // width * height * 4: rows top down, R G B A
};

// True with *probe filled; false with *error set. Both are cleared first.
bool texture_image_probe(const uint8_t* data, size_t length, uint64_t byte_budget, TextureImageProbe* probe,
                         std::string* error);
// True with *image decoded; false with *error set and *image empty.
bool texture_image_decode(const uint8_t* data, size_t length, uint64_t byte_budget, DecodedTextureImage* image,
                          std::string* error);
