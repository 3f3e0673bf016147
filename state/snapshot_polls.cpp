#include "state/snapshot_polls.h"

#include "core/clock/clock.h"
#include "gpu/gpu_device.h"
#include "state/rewind.h"
#include "state/savestate_requests.h"

namespace {
PsxSnapshotPollCounts s_counts{};
}

extern "C" {

void psx_snapshot_pending_refresh(void) {
    g_psx_savestate_pending = (savestate_pending() || psx_rewind_capture_pending() || psx_rewind_load_pending() ||
                               psx_selfcheck_waiting())
                                  ? 1u
                                  : 0u;
}

void psx_snapshot_poll_note(int which) {
    if (which == PSX_POLL_SAVESTATE) ++s_counts.savestate;
    if (which == PSX_POLL_REWIND) ++s_counts.rewind;
    if (which == PSX_POLL_SELFCHECK) ++s_counts.selfcheck;
}

void cpu_boundary_inner(CPUState*, uint32_t, uint64_t) {
    if (source_gpu_runtime_active()) psx_devices_service_to_now();
}

void psx_snapshot_poll_counts(PsxSnapshotPollCounts* out) {
    if (out) *out = s_counts;
}

}  // extern "C"
