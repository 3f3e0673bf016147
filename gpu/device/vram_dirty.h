// Which of the 512 VRAM rows were written since the last clear, so a consumer
// that mirrors VRAM (the machine snapshot writer) can copy only changed rows.
// While tracking is off every query answers that all rows are dirty.
#pragma once

#include <cstdint>

extern "C" {

// Non-zero while tracking is on. Writers test it before marking a row.
extern int32_t g_psx_vram_dirty_tracking;

void gpu_vram_dirty_set_tracking(int32_t on);
int32_t gpu_vram_dirty_tracking(void);
// Sets the row's bit without looking at the tracking flag.
void gpu_vram_dirty_mark_row_impl(int32_t row);
void gpu_vram_dirty_mark_rows(int32_t first, int32_t count);
void gpu_vram_dirty_mark_all(void);
void gpu_vram_dirty_mark_rect(int32_t x, int32_t y, int32_t w, int32_t h);
void gpu_vram_dirty_clear(void);
int32_t gpu_vram_dirty_any(void);
int32_t gpu_vram_dirty_row_count(void);
// The 8 bitmap words: bit (r AND 63) of word r >> 6 is row r.
const uint64_t* gpu_vram_dirty_mask(void);
// PSX_NET_VRAM_DIRTY_VERIFY, read once per process.
int32_t gpu_vram_dirty_verify_enabled(void);

}  // extern "C"
