#include "core/diag/host_span.h"

#include <atomic>
#include <chrono>

namespace {

struct Slot {
    std::atomic<uint64_t> seq{0};  // seq + 1 once written
    HostSpanRecord rec{};
};

Slot s_span_ring[HOST_SPAN_RING_SIZE];
std::atomic<uint64_t> s_next{0};
thread_local bool s_is_frame_thread = false;

std::chrono::steady_clock::time_point epoch() {
    static const std::chrono::steady_clock::time_point e = std::chrono::steady_clock::now();
    return e;
}

}  // namespace

extern "C" {

uint64_t host_span_begin(void) {
    const auto e = epoch();
    return uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - e).count());
}

void host_span_end(uint32_t kind, uint64_t start, uint32_t detail) {
    const uint64_t now = host_span_begin();
    if (now < start || now - start < HOST_SPAN_MIN_US) return;
    const uint64_t seq = s_next.fetch_add(1, std::memory_order_relaxed);
    Slot& slot = s_span_ring[seq % HOST_SPAN_RING_SIZE];
    slot.seq.store(0, std::memory_order_release);
    slot.rec = HostSpanRecord{kind, detail, start, now - start, s_is_frame_thread ? 1u : 0u, 0};
    slot.seq.store(seq + 1, std::memory_order_release);
}

uint64_t host_span_count(void) { return s_next.load(std::memory_order_acquire); }

int host_span_get(uint64_t seq, HostSpanRecord* out) {
    if (!out) return 0;
    const Slot& slot = s_span_ring[seq % HOST_SPAN_RING_SIZE];
    if (slot.seq.load(std::memory_order_acquire) != seq + 1) return 0;
    *out = slot.rec;
    return slot.seq.load(std::memory_order_acquire) == seq + 1;
}

void host_span_set_frame_thread(void) { s_is_frame_thread = true; }

}
