/*
 * Keeps three rings of timing data in static memory and turns the latency ring into JSON. Spans
 * and frame stamps share one scheme: a writer draws a sequence number from an atomic counter, that
 * number modulo the ring size picks the slot, and a reader asks by sequence number.
 * host_frame_stamp also publishes its thread and frame number, which later spans copy. Latency
 * records depend on call order instead: latency_ring_frame_begin opens one, and the marks that
 * follow land in the newest. Spans and stamps count microseconds from a shared epoch, latency
 * marks raw nanoseconds.
 */
#include "core/diag/host_span.h"

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "core/diag/present_rings.h"

namespace {

// ---- Profiler clock ----

std::atomic<uint64_t> s_epoch_us{0};

// The steady clock keeps a change of the system time from stretching or reversing a span.
uint64_t span_raw_us() {
    using namespace std::chrono;
    return uint64_t(duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count());
}

// ---- Lock-free slots ----
// A writer takes a slot's busy flag with a compare-and-swap; a writer that
// finds it taken drops its record instead of waiting (the counter has still
// moved on). The marker is the record's sequence + 1, written last.

struct SpanSlot {
    std::atomic<uint32_t> busy{0};
    // 0 means never written, which is why the sequence is stored plus one: span 0 leaves 1 here
    // and can be told from an empty slot.
    uint64_t marker = 0;
    HostSpanRecord rec{};
};

struct StampSlot {
    std::atomic<uint32_t> busy{0};
    uint64_t marker = 0;
    uint64_t time_us = 0;
    uint32_t frame = 0, a = 0, b = 0, faults = 0, block_inputs = 0;
};

SpanSlot s_spans[HOST_SPAN_RING_SIZE];
std::atomic<uint64_t> s_span_seq{0};
StampSlot s_stamps[HOST_FRAME_STAMP_RING_SIZE];
std::atomic<uint64_t> s_stamp_seq{0};

// The thread and frame of the latest frame stamp: plain words, read without
// synchronisation (a span may carry a stale frame).
std::atomic<std::thread::id> s_frame_thread{};
std::atomic<uint32_t> s_current_frame{0};

// Tries once and never waits. The acquire here pairs with the release in slot_give, so the next
// holder sees the slot's plain fields complete. Every successful take needs a slot_give on each
// path out, or the slot would refuse writers and readers for good.
bool slot_take(std::atomic<uint32_t>& busy) {
    uint32_t expected = 0;
    return busy.compare_exchange_strong(expected, 1, std::memory_order_acquire, std::memory_order_relaxed);
}
void slot_give(std::atomic<uint32_t>& busy) { busy.store(0, std::memory_order_release); }

void span_write(uint32_t kind, uint64_t start, uint64_t duration, uint32_t detail) {
    const uint64_t seq = s_span_seq.fetch_add(1, std::memory_order_relaxed);
    SpanSlot& slot = s_spans[seq % HOST_SPAN_RING_SIZE];
    if (!slot_take(slot.busy)) return;
    // Keeps a delayed writer from replacing newer data. If the writer of span 5 stalls until span
    // 65,541 has filled the same slot, the marker is 65,542 and span 5 is discarded.
    if (seq >= slot.marker) {
        const bool on_frame_thread = s_frame_thread.load(std::memory_order_relaxed) == std::this_thread::get_id();
        slot.rec = HostSpanRecord{start,
                                  duration > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(duration),
                                  s_current_frame.load(std::memory_order_relaxed),
                                  detail,
                                  uint16_t(kind),
                                  uint16_t(on_frame_thread ? 1 : 0)};
        slot.marker = seq + 1;
    }
    slot_give(slot.busy);
}

// ---- Latency ring ----

struct LatencyRecord {
    uint64_t t[4];  // input, paced, swap_begin, swap_end (0: not stamped)
    // The frame number held in this slot. Readers compare it with the one they want, since slot 5
    // serves frames 5, 4,101 and so on.
    uint64_t seq;
};
LatencyRecord s_latency[LATENCY_RING_SIZE];
// The number of frames opened so far, so the newest record is head - 1 and a head of 0 means there
// is none.
std::atomic<uint64_t> s_latency_head{0};
char s_latency_backend[16] = "none";
int32_t s_latency_present_mode = 0;

}  // namespace

extern "C" {

// An epoch of 0 stands for "not fixed yet", so a raw reading of 0 is stored as 1. The caller that
// fixes the epoch gets 0 back. A thread that took its reading just before another fixed the epoch
// also gets 0, not a wrapped, huge difference.
uint64_t host_clock_us(void) {
    const uint64_t now = span_raw_us();
    uint64_t epoch = s_epoch_us.load(std::memory_order_acquire);
    if (epoch == 0) {
        const uint64_t mine = now ? now : 1;
        // The first caller fixes the epoch; a loser of the race takes the winner's.
        if (s_epoch_us.compare_exchange_strong(epoch, mine, std::memory_order_acq_rel)) epoch = mine;
    }
    return now > epoch ? now - epoch : 0;
}

uint64_t host_span_begin(void) { return host_clock_us(); }

// `start` comes from host_span_begin. A short span returns before a sequence number is drawn, so
// it takes no slot: from 1,000 to 1,049 nothing is recorded, to 1,050 it is.
void host_span_end(uint32_t kind, uint64_t start, uint32_t detail) {
    const uint64_t now = host_clock_us();
    const uint64_t duration = now > start ? now - start : 0;
    if (duration < HOST_SPAN_MIN_US) return;
    span_write(kind, start, duration, detail);
}

// `start` is stored as given, so it has to be a host_clock_us time to line up with the other
// spans.
void host_span_record(uint32_t kind, uint64_t start, uint64_t duration, uint32_t detail) {
    if (duration < HOST_SPAN_MIN_US) return;
    span_write(kind, start, duration, detail);
}

// Counts the sequence numbers handed out, including records that were dropped or are still being
// written. It is the upper bound for host_span_get, not the number of spans held.
uint64_t host_span_total(void) { return s_span_seq.load(std::memory_order_acquire); }
uint64_t host_span_count(void) { return host_span_total(); }

int host_span_get(uint64_t seq, HostSpanRecord* out) {
    if (!out) return 0;
    const uint64_t total = host_span_total();
    // With a total of 65,540 the oldest span still in reach is 4; span 3 has had its slot handed
    // on.
    if (seq >= total || total - seq > HOST_SPAN_RING_SIZE) return 0;
    SpanSlot& slot = s_spans[seq % HOST_SPAN_RING_SIZE];
    if (!slot_take(slot.busy)) return 0;
    // Fails when the record was dropped or its writer has drawn the number but not yet filled the
    // slot. Readers take the same busy flag as writers, so a writer that arrives during the copy
    // drops its record.
    const bool ok = slot.marker == seq + 1;
    if (ok) *out = slot.rec;
    slot_give(slot.busy);
    return ok ? 1 : 0;
}

const char* host_span_kind_name(uint32_t kind) {
    // Indexed by HostSpanKind, so the order must follow the enum, and a new kind needs the array
    // size and the bound below raised with it.
    static const char* const kNames[17] = {
        "none",          "autocapture_tick", "provider_poll",  "publish_commit",     "loader_rescan", "dll_register",
        "lazy_load",     "capture_on_dma",   "capture_before_dma", "ac_request",     "ac_done_join",  "ac_prepare_image",
        "ac_child",      "overlay_dispatch", "mod_work",       "frame_present",      "disc_read"};
    return kind <= 16 ? kNames[kind] : "?";
}

void host_span_set_frame_thread(void) { s_frame_thread.store(std::this_thread::get_id(), std::memory_order_relaxed); }

// Thread and frame are published before the slot is taken, so spans pick up the new frame even
// when the stamp itself is dropped.
void host_frame_stamp(int32_t frame, int32_t a, int32_t b) {
    s_frame_thread.store(std::this_thread::get_id(), std::memory_order_relaxed);
    s_current_frame.store(uint32_t(frame), std::memory_order_relaxed);
    const uint64_t seq = s_stamp_seq.fetch_add(1, std::memory_order_relaxed);
    StampSlot& slot = s_stamps[seq % HOST_FRAME_STAMP_RING_SIZE];
    if (!slot_take(slot.busy)) return;
    if (seq >= slot.marker) {
        slot.time_us = host_clock_us();
        slot.frame = uint32_t(frame);
        slot.a = uint32_t(a);
        slot.b = uint32_t(b);
        // The page faults and block inputs so far cost a system call a frame;
        // only a debug server's client reads them (frame_wall_ring), so a run
        // without the server leaves them 0.
        rusage ru{};
        if (psx_diag_server_running() && getrusage(RUSAGE_SELF, &ru) == 0) {
            // Running totals for the whole process, cut to 32 bits. The cost of one frame is the
            // difference between neighbouring stamps.
            slot.faults = uint32_t(ru.ru_minflt + ru.ru_majflt);
            slot.block_inputs = uint32_t(ru.ru_inblock / 2);
        } else {
            slot.faults = slot.block_inputs = 0;
        }
        slot.marker = seq + 1;
    }
    slot_give(slot.busy);
}

uint64_t host_frame_stamp_total(void) { return s_stamp_seq.load(std::memory_order_acquire); }

// Each output pointer may be null. When the answer is 0 the outputs are left untouched.
int host_frame_stamp_get(uint64_t seq, uint32_t* frame, uint64_t* time_us, uint32_t* a, uint32_t* b, uint32_t* faults,
                         uint32_t* block_inputs) {
    const uint64_t total = host_frame_stamp_total();
    if (seq >= total || total - seq > HOST_FRAME_STAMP_RING_SIZE) return 0;
    StampSlot& slot = s_stamps[seq % HOST_FRAME_STAMP_RING_SIZE];
    if (!slot_take(slot.busy)) return 0;
    const bool ok = slot.marker == seq + 1;
    if (ok) {
        if (frame) *frame = slot.frame;
        if (time_us) *time_us = slot.time_us;
        if (a) *a = slot.a;
        if (b) *b = slot.b;
        if (faults) *faults = slot.faults;
        if (block_inputs) *block_inputs = slot.block_inputs;
    }
    slot_give(slot.busy);
    return ok ? 1 : 0;
}

void host_sampler_start(void) {}
int host_sampler_supported(void) { return 0; }
uint64_t host_sampler_seq(void) { return 0; }
uint64_t host_sampler_image_base(void) { return 0; }
int host_sampler_get(uint64_t, HostSample*) { return 0; }

// ---- Latency ring ----

uint64_t latency_ring_now(void) {
    using namespace std::chrono;
    return uint64_t(duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count());
}

uint64_t latency_ring_frequency(void) { return 1000000000ull; }

// Replaces the whole record, which clears the three later marks to 0, and only then moves the head
// on, so marks can't reach the slot before it is reset. The head is loaded and stored in two
// steps, so one thread at a time may open frames.
void latency_ring_frame_begin(void) {
    const uint64_t seq = s_latency_head.load(std::memory_order_relaxed);
    LatencyRecord& r = s_latency[seq % LATENCY_RING_SIZE];
    r = LatencyRecord{{latency_ring_now(), 0, 0, 0}, seq};
    s_latency_head.store(seq + 1, std::memory_order_release);
}

// Mark 0 is refused because the input time is set by latency_ring_frame_begin and
// latency_ring_restamp_input. Repeating a mark within a frame keeps the last time.
void latency_ring_mark(int32_t mark) {
    if (mark < 1 || mark > 3) return;
    const uint64_t head = s_latency_head.load(std::memory_order_acquire);
    if (head == 0) return;
    s_latency[(head - 1) % LATENCY_RING_SIZE].t[mark] = latency_ring_now();
}

// Moves the newest frame's input time to now, which shortens its input latencies and shifts the
// frame periods on both sides of it.
void latency_ring_restamp_input(void) {
    const uint64_t head = s_latency_head.load(std::memory_order_acquire);
    if (head == 0) return;
    s_latency[(head - 1) % LATENCY_RING_SIZE].t[LATENCY_INPUT] = latency_ring_now();
}

void latency_ring_set_backend(const char* name) {
    std::snprintf(s_latency_backend, sizeof s_latency_backend, "%s", name ? name : "");
}

void latency_ring_set_present_mode(int32_t mode) { s_latency_present_mode = mode; }

uint64_t latency_ring_head(void) { return s_latency_head.load(std::memory_order_acquire); }

// Compares instead of returning the difference, because a difference of 0.3 would become 0 as an
// int.
int dcmp(const void* a, const void* b) {
    const double x = *static_cast<const double*>(a), y = *static_cast<const double*>(b);
    return x < y ? -1 : x > y ? 1 : 0;
}

// Makes one pass over the window per metric, collecting the samples, sorting them and appending
// one JSON object. If the allocation fails, the loops are skipped and each metric reports zeros
// with n 0. "frames" is the count of all frames opened, not the window's.
int latency_ring_summary_json(char* buffer, size_t size, int32_t window) {
    if (!buffer || size == 0) return 0;
    const uint64_t n = window <= 0 ? 240 : uint64_t(window);
    const uint64_t head = latency_ring_head();
    const uint64_t from = head > n ? head - n : 0;
    const double us_per_tick = 1000000.0 / double(latency_ring_frequency());
    size_t pos = size_t(std::snprintf(buffer, size, "{\"backend\":\"%s\",\"present_mode\":%d,\"frames\":%llu,",
                                      s_latency_backend, s_latency_present_mode, static_cast<unsigned long long>(head)));
    static const char* const kNames[4] = {"frame_period", "input_to_swap", "swap_block", "input_to_paced"};
    double* values = static_cast<double*>(std::malloc(sizeof(double) * LATENCY_RING_SIZE));
    for (int m = 0; m < 4; ++m) {
        int count = 0;
        for (uint64_t s = from; values && s < head && count < LATENCY_RING_SIZE; ++s) {
            const LatencyRecord& r = s_latency[s % LATENCY_RING_SIZE];
            // A window larger than the ring starts at frames already overwritten; their slots
            // carry a newer number and are skipped.
            if (r.seq != s) continue;
            uint64_t early = 0, late = 0;
            switch (m) {
                case 0: {
                    // Frame 0 has no predecessor, and s - 1 would wrap around.
                    if (s == 0) continue;
                    const LatencyRecord& p = s_latency[(s - 1) % LATENCY_RING_SIZE];
                    if (p.seq != s - 1) continue;
                    early = p.t[LATENCY_INPUT];
                    late = r.t[LATENCY_INPUT];
                    break;
                }
                case 1: early = r.t[LATENCY_INPUT], late = r.t[LATENCY_SWAP_BEGIN]; break;
                case 2: early = r.t[LATENCY_SWAP_BEGIN], late = r.t[LATENCY_SWAP_END]; break;
                default: early = r.t[LATENCY_INPUT], late = r.t[LATENCY_PACED]; break;
            }
            // A time of 0 was never stamped, and a late time before the early one can follow from
            // a restamped input. Such frames are left out of this metric only, so n may differ
            // between metrics.
            if (!early || !late || late < early) continue;
            values[count++] = double(late - early) * us_per_tick;
        }
        double mean = 0, lo = 0, hi = 0, p50 = 0, p95 = 0;
        if (count > 0) {
            std::qsort(values, size_t(count), sizeof(double), dcmp);
            double sum = 0;
            for (int i = 0; i < count; ++i) sum += values[i];
            mean = sum / count;
            lo = values[0];
            hi = values[count - 1];
            // Picks a sorted sample without interpolating. With 10 samples p50 is index 5 and p95
            // index 9 (9.5 cut down); the index stays below count.
            p50 = values[size_t(count * 0.5)];
            p95 = values[size_t(count * 0.95)];
        }
        // snprintf returns the length it wanted, so pos can pass size once the buffer is full.
        // This check then stops further writes, and the result is capped at size - 1.
        if (pos < size)
            pos += size_t(std::snprintf(buffer + pos, size - pos,
                                        "%s\"%s\":{\"mean_us\":%.1f,\"min_us\":%.1f,\"max_us\":%.1f,\"p50_us\":%.1f,"
                                        "\"p95_us\":%.1f,\"n\":%d}",
                                        m ? "," : "", kNames[m], mean, lo, hi, p50, p95, count));
    }
    std::free(values);
    if (pos < size) pos += size_t(std::snprintf(buffer + pos, size - pos, "}"));
    return int(pos < size ? pos : size - 1);
}

// Times are in microseconds relative to the input of the first record listed, and -1.0 stands for
// a mark not stamped. With a base of 5,000,000 ns, a paced time of 7,500,000 ns prints as 2500.0.
int latency_ring_dump_json(char* buffer, size_t size, int32_t count) {
    if (!buffer || size < 2) return 0;
    const uint64_t c = count <= 0 ? 120 : uint64_t(count);
    const uint64_t head = latency_ring_head();
    const uint64_t from = head > c ? head - c : 0;
    const double us_per_tick = 1000000.0 / double(latency_ring_frequency());
    size_t pos = 0;
    buffer[pos++] = '[';
    uint64_t base = 0;
    bool first = true;
    for (uint64_t s = from; s < head && s < from + c; ++s) {
        const LatencyRecord& r = s_latency[s % LATENCY_RING_SIZE];
        if (r.seq != s) continue;
        // Ends the list early when space runs low, so the newest records are the ones left out. A
        // 100-byte buffer has 99 bytes left after the bracket and gives "[]".
        if (size - pos < 128) break;
        if (first) base = r.t[LATENCY_INPUT];
        double v[4];
        for (int k = 0; k < 4; ++k)
            v[k] = r.t[k] ? (double(r.t[k]) - double(base)) * us_per_tick : -1.0;
        pos += size_t(std::snprintf(buffer + pos, size - pos,
                                    "%s{\"f\":%llu,\"input\":%.1f,\"paced\":%.1f,\"swap_begin\":%.1f,\"swap_end\":%.1f}",
                                    first ? "" : ",", static_cast<unsigned long long>(s), v[0], v[1], v[2], v[3]));
        first = false;
    }
    if (pos + 2 <= size) {
        buffer[pos++] = ']';
        buffer[pos] = '\0';
    } else {
        buffer[size - 2] = ']';
        buffer[size - 1] = '\0';
        pos = size - 1;
    }
    return int(pos);
}

}  // extern "C"
