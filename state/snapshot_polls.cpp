#include "state/snapshot_polls.h"

#include "core/clock/clock.h"
#include "gpu/gpu_device.h"

extern "C" {
uint32_t g_psx_savestate_pending = 0;
}

namespace {
PsxSnapshotPollCounts s_counts{};
}

extern "C" {

void savestate_poll(CPUState*, uint32_t) {
    ++s_counts.savestate;
    g_psx_savestate_pending = 0;
}

void psx_rewind_poll(CPUState*, uint32_t) { ++s_counts.rewind; }

int psx_selfcheck_enabled(void) { return 0; }

void psx_selfcheck_poll(CPUState*, uint32_t) { ++s_counts.selfcheck; }

void cpu_boundary_inner(CPUState*, uint32_t, uint64_t) {
    if (source_gpu_runtime_active()) psx_devices_service_to_now();
}

void psx_snapshot_poll_counts(PsxSnapshotPollCounts* out) {
    if (out) *out = s_counts;
}

}  // extern "C"
