// Mod arenas (bump allocators mapped where the console has nothing) and the
// render-pass store that keeps a pass's writes away from the machine.
#pragma once

#include <cstdint>

extern "C" {

uint32_t psx_mod_memory_alloc(uint32_t length, uint32_t alignment);
uint32_t psx_mod_gpu_dma_memory_alloc(uint32_t length, uint32_t alignment);
int psx_mod_gpu_dma_memory_contains(uint32_t address, uint32_t length);
uint32_t psx_mod_gpu_dma_resolve_address(uint32_t address);
uint32_t psx_gpu_packet_key(uint32_t address);
int psx_mod_memory_begin_session(int flag);
int psx_mod_memory_reset_session(void);
// Every guest write while a render pass is active: refusal reason (>= 0) or negative when stored.
int render_pass_store(uint32_t address, uint32_t value, uint32_t width);
extern uint64_t g_render_pass_dropped_writes[8];

}  // extern "C"
