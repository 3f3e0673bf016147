// The GPU-facing hooks of the HD texture front end: what the renderer front
// (and the OpenGL render thread replaying its texture notes) reports of VRAM
// writes and textured draws, passed to the open session.
#include "replace/gpu_hd_textures.h"

extern "C" {

int32_t gpu_hd_textures_active(void) { return hd_front::active(); }
int32_t gpu_hd_textures_dump_enabled(void) { return hd_front::dump_enabled(); }

void gpu_hd_textures_set_vram(uint16_t* vram) {
    hd_front::set_bound_vram(vram);
    gpu_hd_textures_reset_tracking();
}

void gpu_hd_textures_invalidate(int32_t x, int32_t y, int32_t w, int32_t h) { hd_front::invalidate(x, y, w, h); }

void gpu_hd_textures_begin_upload(int32_t x, int32_t y, int32_t w, int32_t h) { hd_front::invalidate(x, y, w, h); }

void gpu_hd_textures_track_upload(int32_t x, int32_t y, int32_t w, int32_t h, const uint16_t*) {
    hd_front::track_upload(x, y, w, h);
}

void gpu_hd_textures_begin_copy(int32_t sx, int32_t sy, int32_t dx, int32_t dy, int32_t w, int32_t h) {
    hd_front::begin_copy(sx, sy, dx, dy, w, h);
}

void gpu_hd_textures_end_copy(void) { hd_front::end_copy(); }

void gpu_hd_textures_observe_draw(uint16_t page, uint16_t clut_x, uint16_t clut_y, const int32_t* uv_rect,
                                  uint32_t texture_window, int32_t semi_transparency_enabled) {
    hd_front::observe_draw(page, clut_x, clut_y, uv_rect, texture_window, semi_transparency_enabled);
}

}  // extern "C"
