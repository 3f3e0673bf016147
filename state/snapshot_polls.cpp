#include "state/snapshot_polls.h"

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

void psx_snapshot_poll_counts(PsxSnapshotPollCounts* out) {
    if (out) *out = s_counts;
}

}  // extern "C"
