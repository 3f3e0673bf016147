// No texture pack session exists yet: the front end is inactive, keeps only
// the VRAM binding and ignores every note.
#include "replace/hd_textures.h"

namespace {
uint16_t* g_hd_vram = nullptr;
}

extern "C" {

int32_t gpu_hd_textures_active(void) { return 0; }
int32_t gpu_hd_textures_dump_enabled(void) { return 0; }
void gpu_hd_textures_set_vram(uint16_t* vram) { g_hd_vram = vram; }
void gpu_hd_textures_invalidate(int32_t, int32_t, int32_t, int32_t) {}
void gpu_hd_textures_begin_upload(int32_t, int32_t, int32_t, int32_t) {}
void gpu_hd_textures_track_upload(int32_t, int32_t, int32_t, int32_t, const uint16_t*) {}
void gpu_hd_textures_begin_copy(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) {}
void gpu_hd_textures_end_copy(void) {}
void gpu_hd_textures_observe_draw(uint16_t, uint16_t, uint16_t, const int32_t*, uint32_t,
                                  int32_t) {}

}  // extern "C"
