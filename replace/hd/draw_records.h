// The plain records the texture packs, the HD texture front end and the
// renderers exchange: one textured draw as the packs see it, a replacement
// image lent to a renderer for one draw, and the report of a preload.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// Texels per VRAM halfword (S): 4 in mode 0, 2 in mode 1, 1 in mode 2.
struct HdTextureDrawQuery {
    uint16_t page_x;  // 0..960 in steps of 64
    uint16_t page_y;  // 0 or 256
    uint8_t mode;     // 0 four-bit palette, 1 eight-bit palette, 2 direct colour
    uint8_t u_min, u_max, v_min, v_max;  // sampled texel box, after the texture window
    uint16_t clut_x, clut_y;
    const uint16_t* vram;  // the CPU copy of VRAM
    uint64_t vram_words;   // 524288
};

struct GpuHdTextureImage {
    const uint8_t* pixels;  // RGBA8; null when the renderer already holds the texture
    int32_t width, height, stride;
    uint64_t key;         // identity for the renderer's texture cache
    uint64_t generation;  // session generation the image belongs to
    int32_t x, y, w, h;   // texel rectangle of the page the whole image spans
    int32_t kind;         // 1/5 Hashes.ini layout, 2/3 one DuckStation part, 4 composed
    void* lease;          // keeps the pixels alive until release
};

struct TexturePreloadStats {
    uint32_t total;
    uint32_t preloaded;
    uint32_t over_cap;
    uint32_t failed;
    uint32_t worker_errors;
    uint64_t bytes;
};

}  // extern "C"

static_assert(offsetof(HdTextureDrawQuery, clut_x) == 10);
static_assert(offsetof(HdTextureDrawQuery, vram) == 16);
static_assert(sizeof(HdTextureDrawQuery) == 32);
static_assert(offsetof(GpuHdTextureImage, key) == 24);
static_assert(offsetof(GpuHdTextureImage, lease) == 64);
static_assert(sizeof(TexturePreloadStats) == 32);

namespace hd_records {
inline constexpr uint64_t kVramWords = 524288;
inline int texels_per_word(int mode) { return mode == 0 ? 4 : mode == 1 ? 2 : 1; }
}  // namespace hd_records
