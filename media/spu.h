// SPU registers at 0x1F801C00..0x1F801FFF and its DMA words.
#pragma once

#include <cstdint>

extern "C" {

uint32_t spu_read(uint32_t address);
void spu_write(uint32_t address, uint32_t value);
uint32_t spu_ctrl_read(void);
void spu_dma_write(uint32_t word);
uint32_t spu_dma_read(void);

// Audio event ring (524,288 entries): kind 8 DMA write, 11 DMA read.
struct AudioTraceEvent {
    uint64_t guest_cycle;
    uint32_t kind;
    uint32_t words;
    uint32_t address;
    uint32_t reserved;
};
enum { AUDIO_TRACE_RING_SIZE = 524288 };
void audio_trace_event(uint32_t kind, uint32_t words, uint32_t address);
uint64_t audio_trace_count(void);
int audio_trace_get(uint64_t seq, AudioTraceEvent* out);

}  // extern "C"
