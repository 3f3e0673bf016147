// Host timing: where the host (not the guest) spends wall-clock time.
//
// - The profiler clock: monotonic microseconds from an epoch fixed by the
//   first read.
// - The span ring: slow stretches of host work (50 microseconds or more),
//   65,536 slots, written lock-free from any thread.
// - The frame-stamp ring: one stamp per emulated frame with wall time and
//   process counters, 131,072 slots, lock-free as well.
// - The latency ring: per frame, the times of input sampling, pacing and the
//   buffer swap (4,096 records), written by the frame work and the presenters.
// - The host sampler: an interface without a sampler behind it (no samples).
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

enum HostSpanKind {
    HOST_SPAN_NONE = 0,
    HOST_SPAN_AUTOCAPTURE_TICK = 1,
    HOST_SPAN_PROVIDER_POLL = 2,
    HOST_SPAN_PUBLISH_COMMIT = 3,
    HOST_SPAN_LOADER_RESCAN = 4,
    HOST_SPAN_DLL_REGISTER = 5,
    HOST_SPAN_LAZY_LOAD = 6,
    HOST_SPAN_CAPTURE_ON_DMA = 7,
    HOST_SPAN_CAPTURE_BEFORE_DMA = 8,
    HOST_SPAN_AC_REQUEST = 9,
    HOST_SPAN_AC_DONE_JOIN = 10,
    HOST_SPAN_AC_PREPARE_IMAGE = 11,
    HOST_SPAN_AC_CHILD = 12,
    HOST_SPAN_OVERLAY_DISPATCH = 13,
    HOST_SPAN_MOD_WORK = 14,
    HOST_SPAN_FRAME_PRESENT = 15,
    HOST_SPAN_DISC_READ = 16,
};

struct HostSpanRecord {
    uint64_t start_us;
    uint32_t duration_us;  // 4,294,967,295 when longer
    uint32_t frame;        // the frame of the latest frame stamp
    uint32_t detail;
    uint16_t kind;
    uint16_t frame_thread;  // 1 when recorded on the thread of the latest frame stamp
};

enum { HOST_SPAN_RING_SIZE = 65536, HOST_SPAN_MIN_US = 50, HOST_FRAME_STAMP_RING_SIZE = 131072,
       HOST_SAMPLER_RING_SIZE = 1048576, LATENCY_RING_SIZE = 4096 };

// ---- Profiler clock and spans ----
uint64_t host_clock_us(void);
uint64_t host_span_begin(void);
// Records the span from `start` to now when it lasted 50 microseconds or more.
void host_span_end(uint32_t kind, uint64_t start, uint32_t detail);
// Records a span of a known duration when it is 50 microseconds or more.
void host_span_record(uint32_t kind, uint64_t start, uint64_t duration, uint32_t detail);
uint64_t host_span_total(void);
uint64_t host_span_count(void);  // the same as host_span_total
// Copies span `seq`: 1 while the ring still holds it and no writer has it.
int host_span_get(uint64_t seq, HostSpanRecord* out);
const char* host_span_kind_name(uint32_t kind);
// Marks the calling thread as the frame thread (the frame stamps do so too).
void host_span_set_frame_thread(void);

// ---- Frame stamps ----
void host_frame_stamp(int32_t frame, int32_t a, int32_t b);
uint64_t host_frame_stamp_total(void);
int host_frame_stamp_get(uint64_t seq, uint32_t* frame, uint64_t* time_us, uint32_t* a, uint32_t* b,
                         uint32_t* faults, uint32_t* block_inputs);

// ---- Host sampler (no sampler in this build) ----
struct HostSample {
    uint64_t address;
    uint32_t frame;
    uint32_t pass;
};
void host_sampler_start(void);
int host_sampler_supported(void);
uint64_t host_sampler_seq(void);
uint64_t host_sampler_image_base(void);
int host_sampler_get(uint64_t seq, HostSample* out);

// ---- Input-to-present latency ring ----
enum LatencyMark { LATENCY_INPUT = 0, LATENCY_PACED = 1, LATENCY_SWAP_BEGIN = 2, LATENCY_SWAP_END = 3 };
// The clock of the marks: ticks of latency_ring_frequency() per second.
uint64_t latency_ring_now(void);
uint64_t latency_ring_frequency(void);
// Opens the next record with its input time now.
void latency_ring_frame_begin(void);
// Stamps mark 1, 2 or 3 of the newest record (nothing before the first).
void latency_ring_mark(int32_t mark);
void latency_ring_restamp_input(void);
void latency_ring_set_backend(const char* name);
void latency_ring_set_present_mode(int32_t mode);
uint64_t latency_ring_head(void);
// The summary of the last `window` records (0 or less: 240) and the list of
// the last `count` records (0 or less: 120), as JSON; answer the length.
int latency_ring_summary_json(char* buffer, size_t size, int32_t window);
int latency_ring_dump_json(char* buffer, size_t size, int32_t count);
// Orders two doubles ascending (qsort).
int dcmp(const void* a, const void* b);

}  // extern "C"
