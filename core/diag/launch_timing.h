// The launch-stage timing ring: timed scopes of the start-up stages (the
// entry, the start-up worker and the mod runtime fill it), newest 256 kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

namespace FennrelV4 {

enum class HostLaunchStage : uint32_t {
    provider_commit, runtime_commit, commit, disc_hash, prepare_resources, media_provider, resolve,
    overlay_verify, derived_disc, save_state, build_disc_index, overlay_worker, overlay_join,
    plugin_activation, plugin_callback, provider_netplay_commit
};
const char* host_launch_timing_stage_name(uint32_t stage);  // "unknown" for others

struct HostLaunchTimingRecord {
    uint64_t sequence;  // records written so far, this one included
    uint64_t id;
    uint64_t parent_id;
    int64_t start_us;
    int64_t duration_us;
    uint32_t stage;
    uint32_t reserved0;
    uint32_t flags;  // bit 0: a text was cut to 63 characters; bit 1: the step succeeded
    char label[64];
    char detail[64];
    uint32_t reserved1;
};

struct HostLaunchTimingRing {
    std::mutex mutex;
    HostLaunchTimingRecord slots[256];
    uint64_t next_id = 0;
    uint64_t written = 0;
};
HostLaunchTimingRing& host_launch_timing_ring();

class HostLaunchTimingScope {
public:
    HostLaunchTimingScope(HostLaunchStage stage, const char* label, const char* detail,
                          HostLaunchTimingRing& ring = host_launch_timing_ring());
    ~HostLaunchTimingScope();
    HostLaunchTimingScope(const HostLaunchTimingScope&) = delete;
    HostLaunchTimingScope& operator=(const HostLaunchTimingScope&) = delete;
    // Marks the timed step as having succeeded.
    void set_ok() { record_.flags |= 2u; }

private:
    HostLaunchTimingRing* ring_;
    HostLaunchTimingRecord record_;
    HostLaunchTimingRing* prev_ring_;
    uint64_t prev_id_;
};

}  // namespace FennrelV4

// Copies at most `capacity` of the newest records, oldest first; the counts
// of records written and overwritten go to the optional outputs.
size_t host_launch_timing_snapshot(FennrelV4::HostLaunchTimingRecord* out, size_t capacity, uint64_t* written,
                                   uint64_t* overwritten);
