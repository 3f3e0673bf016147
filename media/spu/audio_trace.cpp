// The audio trace's taps, event ring and counters.
#include "media/spu/audio_trace.h"

#include <atomic>
#include <algorithm>
#include <cstdlib>

namespace {

// Counts the stereo frames passing each tap and logs events in a ring, each stamped with tap 0's
// frame total and the current frame number. The totals are published with release stores after the
// data they cover, and the readers load them with acquire. Render events also feed the queue's
// high and low marks, which the stats call reports beside the tap counters.
struct Tap {
    std::atomic<uint64_t> frames{0};
    uint64_t nonzero = 0;
    uint64_t audible = 0;
    int32_t peak = 0;
    uint32_t rate = 44100;
};
Tap s_taps[AUDIO_TRACE_TAPS];

AudioTraceEvent* s_ring = nullptr;  // allocated at the first event
std::atomic<uint64_t> s_events{0};
uint32_t s_frame = 0;
uint64_t s_kind_count[7] = {};  // kinds 2 to 6 at their own index
int32_t s_queue_high = 0;
int32_t s_queue_low = -1;  // -1: no pump call yet

// One writer per counter: a plain read and a release store.
void publish_add(std::atomic<uint64_t>& v, uint64_t n) {
    // The release makes the writer's earlier plain stores visible to a reader that acquires the
    // new total.
    v.store(v.load(std::memory_order_relaxed) + n, std::memory_order_release);
}

}  // namespace

extern "C" {

// Tap rates and the ring's memory are kept. Old entries become unreachable because the getters go
// by the event total, now zero.
void audio_trace_init(void) {
    for (Tap& t : s_taps) {
        t.frames.store(0, std::memory_order_release);
        t.nonzero = t.audible = 0;
        t.peak = 0;
    }
    s_events.store(0, std::memory_order_release);
    s_frame = 0;
    for (uint64_t& c : s_kind_count) c = 0;
    s_queue_high = 0;
    s_queue_low = -1;
}

void audio_trace_set_tap_rate(int tap, uint32_t rate) {
    // A zero rate is ignored. The rate is only kept for asking; no counting depends on it.
    if (tap >= 0 && tap < AUDIO_TRACE_TAPS && rate != 0) s_taps[tap].rate = rate;
}

uint32_t audio_trace_tap_rate(int tap) { return tap >= 0 && tap < AUDIO_TRACE_TAPS ? s_taps[tap].rate : 44100; }

void audio_trace_note_frame(uint32_t frame) { s_frame = frame; }

void audio_trace_pcm(int tap, const int16_t* frames, int32_t count) {
    if (tap < 0 || tap >= AUDIO_TRACE_TAPS || !frames || count < 1) return;
    Tap& t = s_taps[tap];
    // Counted in locals, without branches, so the loop vectorises: it runs
    // over every rendered frame of every run.
    uint32_t nonzero = 0, audible = 0;
    int32_t peak = t.peak;
    for (int32_t i = 0; i < count; ++i) {
        const int32_t l = frames[2 * i], r = frames[2 * i + 1];
        const int32_t level = std::max(l < 0 ? -l : l, r < 0 ? -r : r);  // |-32768| is 32768
        nonzero += level != 0 ? 1u : 0u;
        // Strictly above 256: a level of 256 is not audible, 257 is. The mask changes nothing, as
        // a level is at most 32768.
        audible += (level & 0xFFFF) > 256 ? 1u : 0u;
        peak = std::max(peak, level);
    }
    // The 32-bit locals cannot wrap, since each gains at most one per frame and count is a
    // positive int32_t.
    t.nonzero += nonzero;
    t.audible += audible;
    t.peak = peak;
    // Comes last, so the new frame total is not published ahead of the counters that belong to it.
    publish_add(t.frames, uint64_t(count));
}

// Advances the frame total alone, which keeps event stamps in step while the nonzero, audible and
// peak figures stay as they were.
void audio_trace_silence(int tap, int32_t count) {
    if (tap < 0 || tap >= AUDIO_TRACE_TAPS || count < 1) return;
    publish_add(s_taps[tap].frames, uint64_t(count));
}

void audio_trace_event(uint32_t kind, uint32_t a, uint32_t b) {
    if (!s_ring) {
        s_ring = static_cast<AudioTraceEvent*>(std::calloc(AUDIO_TRACE_RING_SIZE, sizeof(AudioTraceEvent)));
        // With no ring the event is lost and not counted; the next call tries the allocation
        // again.
        if (!s_ring) return;
    }
    const uint64_t seq = s_events.load(std::memory_order_relaxed);
    AudioTraceEvent& e = s_ring[seq % AUDIO_TRACE_RING_SIZE];
    e.seq = seq;
    // Places the event on tap 0's timeline, in frames since the last init.
    e.smp = s_taps[0].frames.load(std::memory_order_relaxed);
    e.frame = s_frame;
    e.kind = uint16_t(kind);
    e.reserved = 0;
    e.a = a;
    e.b = b;
    // Published once the slot is filled, so a reader that sees the new total also sees this entry.
    s_events.store(seq + 1, std::memory_order_release);
    // Other kinds are still logged in the ring; the test keeps the index inside the seven
    // counters.
    if (kind >= AUDIO_EV_RENDER && kind <= AUDIO_EV_UNMUTE) ++s_kind_count[kind];
    if (kind == AUDIO_EV_RENDER) {
        // A render event carries the queue level in b. Levels 900, 300, 700 leave a high of 900
        // and a low of 300.
        const int32_t level = int32_t(b);
        if (level > s_queue_high) s_queue_high = level;
        if (s_queue_low < 0 || level < s_queue_low) s_queue_low = level;
    }
}

void audio_trace_get_stats(AudioTraceStats* out) {
    if (!out) return;
    *out = AudioTraceStats{};
    for (int i = 0; i < AUDIO_TRACE_TAPS; ++i) {
        out->frames[i] = s_taps[i].frames.load(std::memory_order_acquire);
        out->nonzero[i] = s_taps[i].nonzero;
        out->audible[i] = s_taps[i].audible;
        out->peak[i] = s_taps[i].peak;
    }
    out->pump_calls = s_kind_count[AUDIO_EV_RENDER];
    out->pump_skips = s_kind_count[AUDIO_EV_SKIP];
    out->underruns = s_kind_count[AUDIO_EV_UNDERRUN];
    out->queue_hiwater = s_queue_high;
    // Before any render event the low mark is reported as 0, not -1.
    out->queue_lowater = s_queue_low < 0 ? 0 : s_queue_low;
    out->mutes = s_kind_count[AUDIO_EV_MUTE];
    out->unmutes = s_kind_count[AUDIO_EV_UNMUTE];
    out->events_total = s_events.load(std::memory_order_acquire);
}

uint64_t audio_trace_tap_total(int tap) {
    return tap >= 0 && tap < AUDIO_TRACE_TAPS ? s_taps[tap].frames.load(std::memory_order_acquire) : 0;
}

uint64_t audio_trace_events_total(void) { return s_events.load(std::memory_order_acquire); }

// Copies the newest entries, oldest of them first: with 10 events and n = 4 the buffer gets
// sequence numbers 6 to 9. Answers how many were copied.
uint32_t audio_trace_events_get(AudioTraceEvent* buffer, uint32_t n) {
    const uint64_t total = s_events.load(std::memory_order_acquire);
    if (!buffer || n == 0 || !s_ring) return 0;
    uint64_t count = std::min<uint64_t>(total, AUDIO_TRACE_RING_SIZE);
    if (count > n) count = n;
    for (uint64_t i = 0; i < count; ++i) buffer[i] = s_ring[(total - count + i) % AUDIO_TRACE_RING_SIZE];
    return uint32_t(count);
}

int audio_trace_get(uint64_t seq, AudioTraceEvent* out) {
    const uint64_t total = s_events.load(std::memory_order_acquire);
    // Refuses numbers not yet issued and those already overwritten, which lie more than one ring
    // length behind the total.
    if (!s_ring || seq >= total || total - seq > AUDIO_TRACE_RING_SIZE) return 0;
    if (out) *out = s_ring[seq % AUDIO_TRACE_RING_SIZE];
    return 1;
}

const char* audio_trace_kind_name(uint32_t kind) {
    static const char* const kNames[] = {"?",    "REG",    "RENDER",  "SKIP", "UNDERRUN", "MUTE",
                                         "UNMUTE", "CD_PUSH", "DMA", "XA_ZERO", "SINK_DROP"};
    // The array's own size bounds the index, so a kind beyond the last name gives the same answer
    // as kind 0.
    return kind < sizeof kNames / sizeof kNames[0] ? kNames[kind] : "?";
}

const char* audio_trace_tap_name(int tap) {
    switch (tap) {
        case 0: return "spu_out";
        case 1: return "cd_in";
        case 2: return "host";
        default: return "";
    }
}

int audio_trace_dump_wav(int, const char*, uint32_t) { return -1; }

}  // extern "C"
