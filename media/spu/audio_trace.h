// Audio trace: an event ring of sound activity (SPU register writes, DMA,
// CD-audio pushes) and frame counters at fixed points of the sound path.
#pragma once

#include <cstdint>

extern "C" {

// Audio event ring (524,288 entries): kind 1 register write, 7 CD push,
// 8 DMA write, 9 XA silent run, 11 DMA read.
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

// PCM taps: 0 SPU output, 1 CD input, 2 host device, 3 SPU voice sums.
// Counts `count` interleaved stereo frames; another tap, null frames or a
// count below 1 are ignored.
void audio_trace_pcm(int tap, const int16_t* frames, int32_t count);
uint64_t audio_trace_tap_total(int tap);

}  // extern "C"
