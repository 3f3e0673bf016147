// MDEC ports at 0x1F801820 (data/command) and 0x1F801824 (status/control).
#pragma once

#include <cstdint>

extern "C" {

// C-linkage calls for port access, word transfer by DMA, the source clock and transfer
// diagnostics. Address bit 2 selects status/control, so 0x1F801824 reads the status and 0x1F801820
// the data port.
uint32_t mdec_read(uint32_t address);
void mdec_write(uint32_t address, uint32_t value);
int mdec_dma_write_ready(void);
int mdec_dma_read_ready(void);
void mdec_dma_write_word(uint32_t word);
uint32_t mdec_dma_write_words(const uint32_t* words, uint32_t count);
uint32_t mdec_dma_read_word(void);
int mdec_source_active(void);
void mdec_source_advance(uint32_t cycles);
// A null pointer is accepted; otherwise the position is stored through it.
uint32_t mdec_source_dma_read(uint32_t* position_out);
void mdec_debug_dma_in_start(uint32_t address, uint32_t words);
void mdec_debug_dma_in_end(uint32_t address, uint32_t words);
void mdec_debug_dma_out_start(uint32_t address, uint32_t words);
void mdec_debug_dma_out_end(uint32_t address, uint32_t words);
uint64_t mdec_debug_input_words(void);

}  // extern "C"
