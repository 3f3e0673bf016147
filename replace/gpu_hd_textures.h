// The HD texture front end: the one place through which the GPU side, the
// renderers, save states, mods and the debug server reach texture
// replacement. It owns at most one texture-pack session (a pack folder bound
// to its packs, a replace switch and a dump switch).
#pragma once

#include <cstddef>
#include <cstdint>

#include "replace/hd/draw_records.h"
#include "replace/hd_textures.h"

extern "C" {

struct GpuHdTexturesDiag {
    const char* root;
    int32_t active;
    int32_t replacements;
    int32_t dump;
    int32_t format;  // 1 Hashes.ini layout, 2 DuckStation layout
    uint64_t draw_queries;
    uint64_t matched_draws;
    uint64_t ready_draws;
    uint64_t applied_draws;
    uint64_t dumped_textures;
    uint64_t replacement_count;
    const char* diagnostic;
    uint64_t pending_dump_sources;
    uint64_t composition_hits;
    uint64_t composition_builds;
    uint64_t composition_pixels;
    uint64_t gl_uploads;
    uint64_t gl_evictions;
    uint64_t decoded_images;
    uint64_t decode_evictions;
    uint64_t decoded_bytes;
};

// The session.
bool gpu_hd_textures_configure(const char* root, int32_t replace, int32_t dump, char* msg, size_t size);
bool gpu_hd_textures_reload(char* msg, size_t size);
void gpu_hd_textures_shutdown(void);
void gpu_hd_textures_set_dump_enabled(int32_t on);
void gpu_hd_textures_reset_tracking(void);
int32_t gpu_hd_textures_replacements_enabled(void);
void gpu_hd_textures_get_diag(GpuHdTexturesDiag* diag);
void gpu_hd_textures_debug_uploads_at(int32_t x, int32_t y, char* out, size_t size);
void gpu_hd_textures_bind_vram(uint16_t* vram);
void gpu_hd_textures_suppress_dumps(int32_t on);
uint64_t gpu_hd_textures_generation(void);

// Save states and restaging.
void gpu_hd_textures_restage(void);
bool gpu_hd_textures_residency_save(uint8_t** out, size_t* length);
bool gpu_hd_textures_residency_load(const uint8_t* record, size_t length);
// Why the last residency_load refused ("the record is damaged", "another
// texture pack", "VRAM differs"), or "" after a load that took.
const char* gpu_hd_textures_residency_refusal(void);

// Draw acquisition. uv: u_start, v_start, u_end, v_end (inclusive).
int32_t gpu_hd_textures_acquire_draw(uint16_t texpage, uint16_t clut_x, uint16_t clut_y, const int32_t* uv,
                                     uint32_t texture_window, int32_t semi, GpuHdTextureImage* image);
// The OpenGL renderer's form: skips decoding when the renderer already
// holds the texture for this key and generation.
int32_t gpu_hd_textures_acquire_gl_image(uint16_t texpage, uint16_t clut_x, uint16_t clut_y, const int32_t* uv,
                                         uint32_t texture_window, int32_t semi, GpuHdTextureImage* image);
void gpu_hd_textures_release_image(GpuHdTextureImage* image);

// Installation check of a DuckStation-layout pack for a game.
bool gpu_hd_textures_validate_install(const char* selected, const char* game_id, char* pack_dir, size_t pack_size,
                                      char* message, size_t message_size);

}  // extern "C"

// Used by the GPU-facing hooks (hd_textures.cpp).
namespace hd_front {
uint16_t* bound_vram();
void set_bound_vram(uint16_t* vram);
bool has_session();
int32_t active();
int32_t dump_enabled();
void invalidate(int32_t x, int32_t y, int32_t w, int32_t h);
void track_upload(int32_t x, int32_t y, int32_t w, int32_t h);
void begin_copy(int32_t sx, int32_t sy, int32_t dx, int32_t dy, int32_t w, int32_t h);
void end_copy();
void observe_draw(uint16_t texpage, uint16_t clut_x, uint16_t clut_y, const int32_t* uv, uint32_t texture_window,
                  int32_t semi);
void note_applied();
void note_gl_cache(bool evicted);
// The query of a draw; false when it cannot be built.
bool build_query(uint16_t texpage, uint16_t clut_x, uint16_t clut_y, const int32_t* uv, uint32_t texture_window,
                 HdTextureDrawQuery* q);
}  // namespace hd_front
