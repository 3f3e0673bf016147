// The audio trace's event ring and PCM tap counters.
#include "media/spu/audio_trace.h"

#include <cstdlib>

#include "core/clock/clock.h"

namespace {
AudioTraceEvent* s_audio_ring = nullptr;  // allocated at the first event
uint64_t s_audio_seq = 0;
uint64_t s_tap_total[4] = {};
}  // namespace

extern "C" {

void audio_trace_event(uint32_t kind, uint32_t words, uint32_t address) {
    if (!s_audio_ring) {
        s_audio_ring = static_cast<AudioTraceEvent*>(std::calloc(AUDIO_TRACE_RING_SIZE, sizeof(AudioTraceEvent)));
        if (!s_audio_ring) return;
    }
    s_audio_ring[s_audio_seq % AUDIO_TRACE_RING_SIZE] = {psx_get_cycle_count(), kind, words, address, 0};
    ++s_audio_seq;
}

uint64_t audio_trace_count(void) { return s_audio_seq; }

void audio_trace_pcm(int tap, const int16_t* frames, int32_t count) {
    if (tap < 0 || tap > 3 || !frames || count < 1) return;
    s_tap_total[tap] += uint64_t(count);
}

uint64_t audio_trace_tap_total(int tap) { return tap >= 0 && tap <= 3 ? s_tap_total[tap] : 0; }

int audio_trace_get(uint64_t seq, AudioTraceEvent* out) {
    if (!s_audio_ring || seq >= s_audio_seq || s_audio_seq - seq > AUDIO_TRACE_RING_SIZE) return 0;
    if (out) *out = s_audio_ring[seq % AUDIO_TRACE_RING_SIZE];
    return 1;
}

}  // extern "C"
