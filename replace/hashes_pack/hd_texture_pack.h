// Texture packs in the Hashes.ini layout: replacement PNGs named after the
// CRC-32 of the words a game uploaded into VRAM and of the palette a draw
// uses ("<texture>-<palette>.png", "<texture>-index.png"), with an optional
// Hashes.ini that attaches a value text to a key. The pack tracks which
// upload lies where in VRAM, matches textured draws against it and decodes
// the replacement images on a worker thread.
//
// Every function accepts a null pack and then answers "nothing". Results of
// the int functions: -1 error or refusal, 0 nothing found or not ready, 1
// success, 2 ambiguous.
#pragma once

#include <cstddef>
#include <cstdint>

#include "replace/hd/draw_records.h"

struct HdTexturePack;

extern "C" {

struct HdTexturePackInfo {
    const char* root;
    const char* replacement_dir;
    uint64_t png_files;
    uint64_t usable_entries;
    uint64_t duplicate_keys;
    uint64_t ini_entries;
};

struct HdTextureEntryInfo {
    uint32_t texture_hash;
    uint32_t palette_hash;  // 0xFFFFFFFF: an "index" entry
    const char* path;
    const char* value;
};

struct HdTextureMatch {
    uint32_t texture_hash;
    uint32_t palette_hash;
    const char* path;
    const char* value;
    uint64_t serial;
    uint16_t width, height;
    uint16_t source_x, source_y;
};

struct HdTexturePixels {
    const uint8_t* pixels;  // RGBA8, rows top down
    uint32_t width, height, stride;
    void* lease;
};

// Opening and identity.
bool hd_texture_pack_create(const char* root, HdTexturePack** out, char* msg, size_t size);
void hd_texture_pack_destroy(HdTexturePack* pack);
void hd_texture_pack_get_info(const HdTexturePack* pack, HdTexturePackInfo* info);
uint32_t hd_texture_pack_identity(const HdTexturePack* pack);
bool hd_texture_pack_has_texture(const HdTexturePack* pack, uint32_t texture_hash);
int32_t hd_texture_pack_lookup(const HdTexturePack* pack, uint32_t texture_hash, uint32_t palette_hash,
                               HdTextureEntryInfo* info);

// Hashing.
uint32_t hd_texture_crc32_words_le(const uint16_t* words, size_t count);
uint32_t hd_texture_hash_clut(const uint16_t* vram, uint64_t vram_words, uint32_t clut_x, uint32_t clut_y,
                              uint32_t mode);

// Upload tracking.
bool hd_texture_pack_track_upload(HdTexturePack* pack, uint32_t x, uint32_t y, uint32_t w, uint32_t h,
                                  const uint16_t* words, size_t word_count, uint32_t* hash_out);
void hd_texture_pack_invalidate(HdTexturePack* pack, uint32_t x, uint32_t y, uint32_t w, uint32_t h);
void hd_texture_pack_reset_tracking(HdTexturePack* pack);
size_t hd_texture_pack_tracking_upload_count(const HdTexturePack* pack);
size_t hd_texture_pack_debug_uploads_at(const HdTexturePack* pack, uint32_t x, uint32_t y, char* out, size_t size);

// The "HDT1" tracking state.
bool hd_texture_pack_tracking_state_save(const HdTexturePack* pack, uint8_t** out, size_t* size);
bool hd_texture_pack_tracking_state_check(const uint8_t* blob, size_t size);
bool hd_texture_pack_tracking_state_load(HdTexturePack* pack, const uint8_t* blob, size_t size);

// Matching a draw.
int32_t hd_texture_pack_match(const HdTexturePack* pack, const HdTextureDrawQuery* query, HdTextureMatch* match);
int32_t hd_texture_pack_match_draw(const HdTexturePack* pack, uint16_t texpage, uint16_t clut_x, uint16_t clut_y,
                                   uint8_t u_min, uint8_t u_max, uint8_t v_min, uint8_t v_max, const uint16_t* vram,
                                   uint64_t vram_words, HdTextureMatch* match);

// Decoding and preloading.
void hd_texture_pack_set_decode_budget(HdTexturePack* pack, uint64_t bytes);
int32_t hd_texture_pack_request_decode(HdTexturePack* pack, uint32_t texture_hash, uint32_t palette_hash);
int32_t hd_texture_pack_acquire_decoded(HdTexturePack* pack, uint32_t texture_hash, uint32_t palette_hash,
                                        HdTexturePixels* pixels);
void hd_texture_pixels_release(HdTexturePixels* pixels);
int32_t hd_texture_pack_preload(HdTexturePack* pack, uint64_t allowance, uint32_t threads,
                                TexturePreloadStats* stats);

}  // extern "C"
