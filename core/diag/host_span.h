// Host profiler spans: slow host work (50 microseconds or more) is recorded
// into a lock-free ring that the diagnostics read.
#pragma once

#include <cstdint>

extern "C" {

struct HostSpanRecord {
    uint32_t kind;
    uint32_t detail;
    uint64_t start_us;
    uint64_t duration_us;
    uint32_t frame_thread;  // 1 when recorded on the thread that runs the guest
    uint32_t reserved;
};

enum { HOST_SPAN_RING_SIZE = 65536, HOST_SPAN_MIN_US = 50 };

// Monotonic microseconds, epoch fixed on first use.
uint64_t host_span_begin(void);
void host_span_end(uint32_t kind, uint64_t start, uint32_t detail);
uint64_t host_span_count(void);
// Copies span `seq` into `out`; 0 once overwritten or not yet written.
int host_span_get(uint64_t seq, HostSpanRecord* out);
// Marks the calling thread as the one that runs the guest.
void host_span_set_frame_thread(void);

}
