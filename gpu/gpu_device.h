// The GPU as a device of the machine: its ports, DMA feed, command queue and
// vertical-blank work.
#pragma once

#include <cstdint>

extern "C" {

int gpu_display_is_interlaced(void);
int gpu_dma_source_ll_ready(void);
uint32_t gpu_dma_vram_upload_words(void);
int gpu_draw_timing(void);
void gpu_set_draw_timing(int flag);
uint32_t gpu_queue_cycles_to_event(void);
int gpu_queue_has_space(void);
void gpu_queue_service(void);
// The guest clock started over (a new boot): the queue starts over with it.
void gpu_queue_reset_clock(void);
uint32_t gpu_read_gpuread(void);
uint32_t gpu_read_gpustat(void);
void gpu_set_gp0_source(uint32_t key);
uint32_t gpu_get_gp0_source(void);
void gpu_write_gp0(uint32_t word);
void gpu_write_gp1(uint32_t word);
// Observer of every GP0 word with the source key it came from (port or
// guest address); for tests and tools. Null removes it.
typedef void (*GpuGp0Observer)(uint32_t source, uint32_t word);
void gpu_set_gp0_observer(GpuGp0Observer observer);
void gpu_vblank_tick(void);
void gpu_vblank_flush_present(void);
void gpu_vblank_clear_deferred_present(void);
int gpu_video_standard_is_pal(void);

// Reference ("source") GPU timing model.
int source_gpu_runtime_active(void);
void source_gpu_runtime_advance(void);
uint32_t source_gpu_runtime_cycles_to_event(void);
uint32_t source_gpu_runtime_cycles_to_slice_deadline(void);
void source_gpu_runtime_dma_write(void);

}  // extern "C"
