// A texture pack in the DuckStation layout: a folder with "replacements"
// (images named by DuckTextureKey file names), an optional config.yaml and
// "dumps", into which the pack writes the textures it sees drawn. The pack
// tracks which VRAM areas hold which uploaded texture data, matches draws to
// replacement entries, decodes their images on a worker thread and writes
// texture dumps on the same thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "replace/hd/draw_records.h"
#include "replace/hd/duck_config.h"
#include "replace/hd/duck_names.h"

struct DuckTexturePack;

extern "C" {

struct DuckTexturePackInfo {
    const char* root;
    const char* message;
    uint64_t entries;
    uint64_t duplicates;
    uint64_t warnings;
    uint64_t dumps_queued;
    uint64_t pending_dump_sources;
    uint64_t pending_palette_records;
    uint64_t snapshot_bytes;
    uint64_t decoded_images;
    uint64_t decode_evictions;
    uint64_t decoded_bytes;
};
static_assert(sizeof(DuckTexturePackInfo) == 96);

// One part of a draw a replacement entry covers.
struct DuckTextureMatch {
    DuckTextureKey texture_key;
    uint64_t entry;    // index in the pack's entries + 1; the image key
    const char* path;  // owned by the pack
    int32_t place_x, place_y;
    uint16_t place_w, place_h;
    int32_t cover_x, cover_y;
    uint16_t cover_w, cover_h;
};

// Borrowed decoded pixels; `holder` keeps them alive until released.
struct DuckTexturePixels {
    const uint8_t* pixels;
    uint32_t width, height, stride;
    void* holder;
};

// Opening and the accessors. create: 1 with *out, or 0 and a message.
int32_t duck_texture_pack_create(const char* root, DuckTexturePack** out, char* msg, size_t size);
void duck_texture_pack_destroy(DuckTexturePack* pack);
void duck_texture_pack_get_info(DuckTexturePack* pack, DuckTexturePackInfo* out);
void duck_texture_pack_get_config(DuckTexturePack* pack, DuckTexturePackConfig* out);
bool duck_texture_pack_linear_filter(DuckTexturePack* pack);
uint64_t duck_texture_pack_revision(DuckTexturePack* pack);

// Tracking of VRAM uploads (vram: the whole 1024 x 512 halfwords).
uint64_t duck_texture_hash_rect(const uint16_t* vram, uint64_t words, uint32_t x, uint32_t y, uint32_t w,
                                uint32_t h);
bool duck_texture_pack_track_upload(DuckTexturePack* pack, uint32_t x, uint32_t y, uint32_t w, uint32_t h,
                                    const uint16_t* vram, uint64_t words);
void duck_texture_pack_invalidate(DuckTexturePack* pack, uint32_t x, uint32_t y, uint32_t w, uint32_t h);
void duck_texture_pack_reset_tracking(DuckTexturePack* pack);

// VRAM copies and carried-over tracking.
int32_t duck_texture_pack_begin_copy(DuckTexturePack* pack, uint32_t sx, uint32_t sy, uint32_t dx, uint32_t dy,
                                     uint32_t w, uint32_t h, const uint16_t* vram, uint64_t words);
int32_t duck_texture_pack_end_copy(DuckTexturePack* pack, const uint16_t* vram, uint64_t words);
int32_t duck_texture_pack_copy_tracking(DuckTexturePack* dst, DuckTexturePack* src);

// Matching: 1 with parts, 0 none, 2 ambiguous, -1 error or budget.
int32_t duck_texture_pack_match_parts(DuckTexturePack* pack, const HdTextureDrawQuery* query, int32_t semi,
                                      DuckTextureMatch* parts, size_t capacity, size_t* count);
int32_t duck_texture_pack_match(DuckTexturePack* pack, const HdTextureDrawQuery* query, DuckTextureMatch* out);
int32_t duck_texture_pack_match_draw(DuckTexturePack* pack, const HdTextureDrawQuery* query, int32_t semi,
                                     DuckTextureMatch* out);

// Decoding and preload.
int32_t duck_texture_pack_request_decode(DuckTexturePack* pack, uint64_t entry);
int32_t duck_texture_pack_acquire_decoded(DuckTexturePack* pack, uint64_t entry, DuckTexturePixels* out);
void duck_texture_pixels_release(DuckTexturePixels* pixels);
void duck_texture_pack_set_decode_budget(DuckTexturePack* pack, uint64_t bytes);
int32_t duck_texture_pack_preload(DuckTexturePack* pack, uint64_t cap, uint32_t threads,
                                  TexturePreloadStats* stats);

// Dumping.
int32_t duck_texture_pack_dump_draw(DuckTexturePack* pack, const HdTextureDrawQuery* query, int32_t semi,
                                    char* msg, size_t size);
int32_t duck_texture_pack_checkpoint_dumps(DuckTexturePack* pack, char* msg, size_t size);
int32_t duck_texture_pack_flush_dumps(DuckTexturePack* pack, char* msg, size_t size);
void duck_texture_pack_reset_dump(DuckTexturePack* pack);

}  // extern "C"

namespace duck_pack {
// The sampled VRAM rectangle of a query (x, y, w, h); false for an invalid
// query.
bool query_rect(const HdTextureDrawQuery& q, uint32_t* x, uint32_t* y, uint32_t* w, uint32_t* h);
// Writes an RGBA8 image as a PNG of stored deflate blocks to an open file
// descriptor; false on a write or allocation failure.
bool write_png_fd(int fd, const uint8_t* rgba, uint32_t width, uint32_t height);
}  // namespace duck_pack
