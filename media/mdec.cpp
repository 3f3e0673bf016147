// MDEC port registers; decoding comes with the movie decoder.
#include "media/mdec.h"

namespace {
// Answers the register and DMA calls without decoding anything: input is accepted but produces no
// output, data reads give 0, and the status changes only through control writes.
uint32_t s_status = 0x80040000u;  // output FIFO empty, no command pending
uint32_t s_last_command = 0;
uint64_t s_input_words = 0;
}  // namespace

extern "C" {

uint32_t mdec_read(uint32_t address) { return (address & 4) ? s_status : 0; }

void mdec_write(uint32_t address, uint32_t value) {
    if (address & 4) {
        if (value & 0x80000000u) s_status = 0x80040000u;  // reset
        // Control bits 29-30 move to status bits 27-28. This follows the reset, so one write can
        // do both: 0xE0000000 leaves 0x98040000.
        s_status = (s_status & ~(3u << 27)) | (((value >> 29) & 3u) << 27);
        return;
    }
    s_last_command = value;
}

int mdec_dma_write_ready(void) { return 1; }
int mdec_dma_read_ready(void) { return 0; }
void mdec_dma_write_word(uint32_t word) { s_last_command = word; }
// Reports the full count as taken without reading the array, leaving the caller no remainder to
// send.
uint32_t mdec_dma_write_words(const uint32_t*, uint32_t count) { return count; }
uint32_t mdec_dma_read_word(void) { return 0; }
int mdec_source_active(void) { return 0; }
void mdec_source_advance(uint32_t) {}
uint32_t mdec_source_dma_read(uint32_t* position_out) {
    if (position_out) *position_out = 0;
    return 0;
}
void mdec_debug_dma_in_start(uint32_t, uint32_t) {}
// Counted at the end call only, so a start/end pair adds its words once.
void mdec_debug_dma_in_end(uint32_t, uint32_t words) { s_input_words += words; }
void mdec_debug_dma_out_start(uint32_t, uint32_t) {}
void mdec_debug_dma_out_end(uint32_t, uint32_t) {}
uint64_t mdec_debug_input_words(void) { return s_input_words; }

}  // extern "C"
