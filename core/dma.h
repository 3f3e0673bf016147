// DMA controller registers at 0x1F801080..0x1F8010FF.
#pragma once

#include <cstdint>

extern "C" {

extern uint32_t g_dma_exec_depth;  // > 0 while a DMA transfer executes guest stores
extern uint32_t g_dma_exec_pc;     // guest PC that started the executing transfer (0 = unknown)

void dma_init(void);
uint32_t dma_read(uint32_t addr);
void dma_write(uint32_t addr, uint32_t value);
void dma_write_masked(uint32_t addr, uint32_t value, uint32_t mask);
void dma_advance(uint32_t cycles);
uint32_t dma_cycles_to_internal_event(void);
uint32_t dma_cycles_to_irq(uint32_t imask);
uint32_t dma_cpu_read_penalty(void);
uint32_t dma_get_dpcr(void);
uint32_t dma_get_dicr(void);

}  // extern "C"
