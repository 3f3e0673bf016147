// Mod arenas (bump allocators mapped where the console has nothing), the
// guest-memory side of render passes (arena pages journaled and rolled
// back), and the snapshot section of the arenas.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// Guest address of `length` zeroed bytes (alignment 0 or 1: none; else a
// power of two up to 4096), or 0.
uint32_t psx_mod_memory_alloc(uint32_t length, uint32_t alignment);
uint32_t psx_mod_gpu_dma_memory_alloc(uint32_t length, uint32_t alignment);
int psx_mod_gpu_dma_memory_contains(uint32_t address, uint32_t length);
uint32_t psx_mod_gpu_dma_resolve_address(uint32_t address);
// Whether a linked-list node's address word ends the list: bit 23 set (the
// libraries write 00FFFFFFh), unless it leads into the GPU-DMA arena.
int psx_mod_gpu_dma_list_end(uint32_t link);
uint32_t psx_gpu_packet_key(uint32_t address);
// Both empty the arenas (refused, 0, during a render pass).
int psx_mod_memory_begin_session(int flag);
int psx_mod_memory_reset_session(void);

// Every guest write while a render pass is active: refusal reason (>= 0) or
// negative when stored. Arena writes journal their pages first.
int render_pass_store(uint32_t address, uint32_t value, uint32_t width);
void render_pass_mod_arenas_rollback(void);
uint64_t render_pass_mod_arenas_hash(void);
extern uint64_t g_render_pass_dropped_writes[8];
extern uint64_t g_render_pass_mod_pages;

// Snapshot section of the arenas: version 1, the GPU-DMA arena size, the
// used lengths M and G, then the used bytes of each. Size 0 when both are
// empty. Read and validate accept only the layout the arenas have now.
enum { PSX_MOD_MEMORY_SECTION_HEADER = 16 };
uint32_t psx_mod_memory_snapshot_bytes(void);
uint32_t psx_mod_memory_layout_cookie(void);
void psx_mod_memory_snapshot_write(uint8_t* out);
int psx_mod_memory_snapshot_validate(const uint8_t* in, size_t size);
int psx_mod_memory_snapshot_read(const uint8_t* in, size_t size);

}  // extern "C"
