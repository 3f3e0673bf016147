#include "core/bus/mod_memory.h"

#include <cstring>

#include "core/clock/clock.h"
#include "core/bus/memory.h"
#include "present/render_pass.h"

namespace {
uint32_t bump(uint32_t& used, uint32_t capacity, uint32_t length, uint32_t alignment) {
    if (!length) return UINT32_MAX;
    if (!alignment) alignment = 4;
    if (alignment & (alignment - 1)) return UINT32_MAX;
    const uint64_t start = (uint64_t(used) + alignment - 1) & ~uint64_t(alignment - 1);
    if (start + length > capacity) return UINT32_MAX;
    used = uint32_t(start + length);
    return uint32_t(start);
}
}  // namespace

extern "C" {

uint64_t g_render_pass_dropped_writes[8];

uint32_t psx_mod_memory_alloc(uint32_t length, uint32_t alignment) {
    const uint32_t off = bump(g_mod_memory_used, PSX_MOD_MEMORY_BYTES, length, alignment);
    return off == UINT32_MAX ? 0 : 0x9F000000u + off;
}

uint32_t psx_mod_gpu_dma_memory_alloc(uint32_t length, uint32_t alignment) {
    const uint32_t off = bump(g_mod_gpu_dma_memory_used, PSX_MOD_GPU_DMA_BYTES, length, alignment);
    return off == UINT32_MAX ? 0 : 0x80800000u + off;
}

int psx_mod_gpu_dma_memory_contains(uint32_t address, uint32_t length) {
    const uint32_t p = address & 0x1FFFFFFFu;
    if (p < 0x00800000u || p >= 0x01000000u) return 0;
    return uint64_t(p - 0x00800000u) + length <= g_mod_gpu_dma_memory_used;
}

uint32_t psx_mod_gpu_dma_resolve_address(uint32_t address) {
    if ((address & 0x800000u) && psx_mod_gpu_dma_memory_contains(0x00800000u | (address & 0x7FFFFCu), 4))
        return address & 0xFFFFFCu;
    return address & g_psx_ram_mask & 0x7FFFFCu;
}

uint32_t psx_gpu_packet_key(uint32_t address) {
    if (((address >> 23) & 0x3F) == 1 && psx_mod_gpu_dma_memory_contains(0x00800000u | (address & 0x7FFFFCu), 4))
        return address & 0xFFFFFCu;
    return address & g_psx_ram_mask & 0x7FFFFCu;
}

int psx_mod_memory_begin_session(int flag) {
    if (!flag) return 1;
    return psx_mod_memory_reset_session();
}

int psx_mod_memory_reset_session(void) {
    if (g_psx_render_pass_active) return 0;
    std::memset(memory_get_mod_memory_ptr(), 0, PSX_MOD_MEMORY_BYTES);
    std::memset(memory_get_mod_gpu_dma_memory_ptr(), 0, PSX_MOD_GPU_DMA_BYTES);
    g_mod_memory_used = 0;
    g_mod_gpu_dma_memory_used = 0;
    return 1;
}

int render_pass_store(uint32_t address, uint32_t value, uint32_t width) {
    const int r = render_pass_store_to(nullptr, address, value, width);
    if (r >= 0) ++g_render_pass_dropped_writes[r & 7];
    return r;
}

}  // extern "C"
