#include "state/snapshot_polls.h"

#include "core/clock/clock.h"
#include "core/irq/vblank.h"
#include "state/source_probes.h"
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

void cpu_boundary_inner(CPUState* cpu, uint32_t pc, uint64_t cycle) {
    if (source_gpu_runtime_active()) psx_devices_service_when_due();
    // A frame return of the reference GPU: the capture probes and the TAS
    // save run with its number, then every device deadline is planned again.
    if (source_gpu_runtime_take_frame_return(cycle)) {
        source_probes_frame_return(cpu, pc, source_gpu_runtime_frame_return_count(), cycle);
        ++g_psx_device_gen;
        psx_next_service_cycle = 0;
        g_psx_cycle_fast_limit = 0;
    }
    source_probes_boundary(cpu, pc, cycle);
}

void psx_snapshot_poll_counts(PsxSnapshotPollCounts* out) {
    if (out) *out = s_counts;
}

}  // extern "C"
