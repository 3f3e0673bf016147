// The MDEC source timing model of comparison runs (PSX_MDEC_SOURCE_MODEL).
// While it is on, every MDEC entry point forwards here.
#pragma once

#include <cstdint>

extern "C" {

// Reads PSX_MDEC_SOURCE_MODEL (from mdec_init): unset or empty leaves the
// model off; an unknown name ends the run with status 2.
void mdec_source_select(void);
// Tests only: the model off.
void mdec_source_test_off(void);
int32_t mdec_source_block_cost(void);
uint32_t mdec_source_read(uint32_t address);
void mdec_source_write(uint32_t address, uint32_t value);
void mdec_source_dma_write_word(uint32_t word);
uint32_t mdec_source_dma_write_words(const uint32_t* words, uint32_t count);
int mdec_source_write_ready(void);
int mdec_source_read_ready(void);
// The "SMF1" snapshot tail: 913 bytes with the model on, else none.
uint32_t mdec_source_tail_bytes(void);
void mdec_source_tail_write(uint8_t* out);
int mdec_source_tail_read(const uint8_t* tail, uint32_t size, int apply);

}  // extern "C"
