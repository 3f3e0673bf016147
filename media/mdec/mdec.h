// The MDEC movie decoder: data/command port at 0x1F801820, status/control at
// 0x1F801824, DMA channel 0 in and channel 1 out. A command's parameter
// words are buffered; a decode works block by block as each block's words
// arrive, and the output words each block completes (a macroblock's pixels
// row by row) are served from an output buffer at once.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

void mdec_init(void);

uint32_t mdec_read(uint32_t address);
void mdec_write(uint32_t address, uint32_t value);

int mdec_dma_write_ready(void);
int mdec_dma_read_ready(void);
void mdec_dma_write_word(uint32_t word);
// Takes words while no output is pending, at most 32 ahead of the decoder;
// returns as soon as a decode has produced output (channel 1 must drain it
// first). Returns the words taken.
uint32_t mdec_dma_write_words(const uint32_t* words, uint32_t count);
uint32_t mdec_dma_read_word(void);
uint32_t mdec_dma_read_words(uint32_t* out, uint32_t count);

// Activity getters.
uint64_t mdec_get_decode_count(void);
int mdec_recently_active(uint32_t frames);
int64_t mdec_color_age_cycles(void);

// The source timing model of comparison runs (media/mdec/mdec_source.h):
// whether it is on, its clock (guest cycles, from the DMA scheduler) and
// channel 1's next word with its placement offset in words (negative words
// land before the sequential address).
int mdec_source_active(void);
void mdec_source_advance(uint32_t cycles);
// Whether an advance would only top up the model's budget: no command under
// way and no input word waiting (or the model is off or has failed).
int mdec_source_idle(void);
uint32_t mdec_source_dma_read(int32_t* offset_out);

// Diagnostics for the debug server.
struct MdecDebugState {
    uint32_t command;
    uint32_t capacity, count, output_length, output_position;
    uint32_t depth, output_signed, bit15;
    uint32_t receiving, reserved, enable_dma_in, enable_dma_out;
    uint32_t last_status, macroblocks, rle_blocks, end_code;
    uint32_t halfwords_consumed, halfwords_given, dma_in_words, words_read;
    uint32_t reads_past_end;
};
static_assert(sizeof(MdecDebugState) == 21 * 4, "MdecDebugState is 21 words");

void mdec_debug_get_state(MdecDebugState* out);
uint64_t mdec_debug_get_event_total(void);
uint32_t mdec_debug_copy_events(void* out, uint32_t max_events);
void mdec_debug_clear(void);
void mdec_debug_dma_in_start(uint32_t address, uint32_t words);
void mdec_debug_dma_in_end(uint32_t address, uint32_t words);
void mdec_debug_dma_out_start(uint32_t address, uint32_t words);
void mdec_debug_dma_out_end(uint32_t address, uint32_t words);
uint64_t mdec_debug_input_words(void);

// Snapshot section: a 340-byte fixed part, the queued input halfwords, the
// undelivered output bytes.
uint32_t mdec_snapshot_bytes(void);
void mdec_snapshot_write(uint8_t* buffer);
int mdec_snapshot_validate(const uint8_t* data, size_t size);
int mdec_snapshot_prepare(const uint8_t* data, size_t size);
int mdec_snapshot_read(const uint8_t* data, size_t size);

}  // extern "C"
