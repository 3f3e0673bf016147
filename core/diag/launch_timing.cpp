/*
 * Times nested steps and keeps the finished ones in a ring. A scope takes its id and start time
 * when built, makes itself the thread's current scope, and writes its record only when destroyed.
 * An inner step therefore lands in the ring before the step around it. Scopes on one thread must
 * end in reverse order of their start, since each puts back the one it replaced. The ring's mutex
 * guards ids, slots and the count.
 */
#include "core/diag/launch_timing.h"

#include <chrono>
#include <cstring>

namespace FennrelV4 {

namespace {
thread_local HostLaunchTimingRing* t_ring = nullptr;
thread_local uint64_t t_id = 0;

// The steady clock does not jump when the wall clock is set, so differences are true durations,
// but the values are not dates.
int64_t now_us() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool copy_cut(char (&dst)[64], const char* src) {
    if (!src) return false;
    const size_t n = std::strlen(src);
    const size_t k = n < 63 ? n : 63;
    std::memcpy(dst, src, k);
    dst[k] = '\0';
    // 63 characters fit whole beside the terminator; 64 are stored as 63 and reported as cut.
    return n >= 64;
}
}  // namespace

const char* host_launch_timing_stage_name(uint32_t stage) {
    static const char* const kNames[] = {"provider_commit", "runtime_commit",   "commit",         "disc_hash",
                                         "prepare_resources", "media_provider", "resolve",        "overlay_verify",
                                         "derived_disc",    "save_state",       "build_disc_index", "overlay_worker",
                                         "overlay_join",    "plugin_activation", "plugin_callback",
                                         "provider_netplay_commit"};
    return stage < 16 ? kNames[stage] : "unknown";
}

HostLaunchTimingRing& host_launch_timing_ring() {
    static HostLaunchTimingRing ring;
    return ring;
}

HostLaunchTimingScope::HostLaunchTimingScope(HostLaunchStage stage, const char* label, const char* detail,
                                             HostLaunchTimingRing& ring)
    : ring_(&ring), prev_ring_(t_ring), prev_id_(t_id) {
    std::memset(&record_, 0, sizeof record_);
    {
        std::lock_guard<std::mutex> lock(ring.mutex);
        // Ids start at 1, which leaves 0 free to mean no parent.
        record_.id = ++ring.next_id;
    }
    // An enclosing scope on another ring is not a parent here, because ids count per ring.
    record_.parent_id = prev_ring_ == &ring ? prev_id_ : 0;
    record_.stage = uint32_t(stage);
    // Both texts are copied; either one cut short marks the record.
    const bool label_cut = copy_cut(record_.label, label);
    // Kept apart from the label's call so that a cut label cannot short-circuit the copy of the
    // detail.
    const bool detail_cut = copy_cut(record_.detail, detail);
    if (label_cut || detail_cut) record_.flags |= 1;
    record_.start_us = now_us();
    t_ring = &ring;
    t_id = record_.id;
}

HostLaunchTimingScope::~HostLaunchTimingScope() {
    // Taken before the lock, so waiting for the mutex is not counted as part of the step.
    record_.duration_us = now_us() - record_.start_us;
    t_ring = prev_ring_;
    t_id = prev_id_;
    std::lock_guard<std::mutex> lock(ring_->mutex);
    record_.sequence = ring_->written + 1;
    ring_->slots[ring_->written % 256] = record_;
    ++ring_->written;
}

}  // namespace FennrelV4

size_t host_launch_timing_snapshot(FennrelV4::HostLaunchTimingRecord* out, size_t capacity, uint64_t* written,
                                   uint64_t* overwritten) {
    FennrelV4::HostLaunchTimingRing& ring = FennrelV4::host_launch_timing_ring();
    std::lock_guard<std::mutex> lock(ring.mutex);
    const uint64_t total = ring.written;
    if (written) *written = total;
    if (overwritten) *overwritten = total > 256 ? total - 256 : 0;
    const uint64_t held = total < 256 ? total : 256;
    size_t n = size_t(held < capacity ? held : capacity);
    if (!out) return 0;
    // With 300 written and room for 10, this reads records 290 to 299 from slots 34 to 43.
    for (size_t i = 0; i < n; ++i) out[i] = ring.slots[(total - n + i) % 256];
    return n;
}
