// The HD texture front end as the renderer front calls it: upload tracking,
// invalidation of overwritten VRAM, copies and the texture dumper's view of
// textured draws. A texture pack session makes it active.
#pragma once

#include <cstdint>

extern "C" {

int32_t gpu_hd_textures_active(void);
int32_t gpu_hd_textures_dump_enabled(void);
void gpu_hd_textures_set_vram(uint16_t* vram);
void gpu_hd_textures_invalidate(int32_t x, int32_t y, int32_t w, int32_t h);
void gpu_hd_textures_begin_upload(int32_t x, int32_t y, int32_t w, int32_t h);
void gpu_hd_textures_track_upload(int32_t x, int32_t y, int32_t w, int32_t h,
                                  const uint16_t* pixels);
void gpu_hd_textures_begin_copy(int32_t sx, int32_t sy, int32_t dx, int32_t dy, int32_t w,
                                int32_t h);
void gpu_hd_textures_end_copy(void);
// uv_rect: u_lo, v_lo, u_hi, v_hi, inclusive, each 0..255.
void gpu_hd_textures_observe_draw(uint16_t page, uint16_t clut_x, uint16_t clut_y,
                                  const int32_t* uv_rect, uint32_t texture_window,
                                  int32_t semi_transparency_enabled);

}  // extern "C"
