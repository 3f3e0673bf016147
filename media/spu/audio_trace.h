// Audio trace: counters at fixed points of the sound path (taps) and an
// event ring of sound activity, so that tools can tell where sound went
// silent, stalled or got lost. It keeps no sample data.
//
// Taps: 0 "spu_out" (SPU output blocks), 1 "cd_in" (CD-audio pushes),
// 2 "host" (buffers handed to the host audio device), 3 the SPU's voice sums.
// Tap 2 may be fed by the host's audio thread; every other tap and every
// event are written on the emulation thread. Tap frame totals and the event
// total are published with release stores, so a reader on another thread
// that loads a total sees every record below it complete.
#pragma once

#include <cstdint>

extern "C" {

enum {
    AUDIO_TRACE_TAPS = 4,
    AUDIO_TRACE_RING_SIZE = 524288,
};

// Event kinds. DMA code also records kind 11 (a DMA read from sound RAM).
enum {
    AUDIO_EV_REG = 1,        // SPU register write: address, value
    AUDIO_EV_RENDER = 2,     // an audio pump call; b is the queue level
    AUDIO_EV_SKIP = 3,
    AUDIO_EV_UNDERRUN = 4,
    AUDIO_EV_MUTE = 5,
    AUDIO_EV_UNMUTE = 6,
    AUDIO_EV_CD_PUSH = 7,
    AUDIO_EV_DMA = 8,
    AUDIO_EV_XA_ZERO = 9,
    AUDIO_EV_SINK_DROP = 10,
};

struct AudioTraceEvent {
    uint64_t seq;
    uint64_t smp;    // tap 0 frame total when it was recorded
    uint32_t frame;  // the noted frame number
    uint16_t kind;
    uint16_t reserved;
    uint32_t a;
    uint32_t b;
};
static_assert(sizeof(AudioTraceEvent) == 32, "audio events are 32 bytes");

struct AudioTraceStats {
    uint64_t frames[4];
    uint64_t nonzero[4];
    uint64_t audible[4];
    int32_t peak[4];
    uint64_t pump_calls;
    uint64_t pump_skips;
    uint64_t underruns;
    int32_t queue_hiwater;
    int32_t queue_lowater;  // 0 when no pump call was recorded
    uint64_t mutes;
    uint64_t unmutes;
    uint64_t events_total;
};
static_assert(sizeof(AudioTraceStats) == 168, "audio trace stats are 168 bytes");

void audio_trace_init(void);
void audio_trace_set_tap_rate(int tap, uint32_t rate);
uint32_t audio_trace_tap_rate(int tap);
void audio_trace_note_frame(uint32_t frame);
// Counts `count` interleaved stereo frames of signed 16-bit samples on a tap;
// another tap, null frames or a count below 1 are ignored.
void audio_trace_pcm(int tap, const int16_t* frames, int32_t count);
// The same for `count` frames of silence (all samples 0): only the tap's
// frame count moves.
void audio_trace_silence(int tap, int32_t count);
void audio_trace_event(uint32_t kind, uint32_t a, uint32_t b);
void audio_trace_get_stats(AudioTraceStats* out);
uint64_t audio_trace_tap_total(int tap);
uint64_t audio_trace_events_total(void);
// The min(total, ring size, n) most recent events, oldest first.
uint32_t audio_trace_events_get(AudioTraceEvent* buffer, uint32_t n);
// One event by sequence number: 1 while the ring still holds it.
int audio_trace_get(uint64_t seq, AudioTraceEvent* out);
// Debug names: "REG" ... "SINK_DROP", "?" for any other kind; "spu_out",
// "cd_in", "host", "" for tap 3 and others.
const char* audio_trace_kind_name(uint32_t kind);
const char* audio_trace_tap_name(int tap);
// No sample data is kept, so there is nothing to write: always -1.
int audio_trace_dump_wav(int tap, const char* path, uint32_t max_frames);

}  // extern "C"
