// The snapshot work that waits for a safe point: save-state requests, the
// rewind ring and the rollback self-check. The interrupt check is that safe
// point; it polls each of these with the PC at which the guest would resume.
#pragma once

#include <cstdint>

#include "core/hooks.h"
#include "state/snapshot_poll_notes.h"

struct CPUState;

extern "C" {

// Rollback self-check (state/selfcheck.h).
int psx_selfcheck_enabled(void);
void psx_selfcheck_poll(CPUState* ctx, uint32_t resume_pc);
// The self-check's hold on the pads: locked input, resimulation, a mashed
// pad word for this frame (1 with *out written) and the record of delivered pads.
int psx_selfcheck_input_locked(void);
int psx_selfcheck_resim_active(void);
int psx_selfcheck_mash_override(uint16_t* out);
void psx_selfcheck_note_pad(int port, uint16_t buttons, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry, uint8_t type);
// Start-up: reads PSX_RB_SELFCHECK and its switches once (state/selfcheck.h).
void psx_selfcheck_init(CPUState* cpu, uint32_t bios, uint32_t entry);
// The self-check puts its recorded pads into the ports itself (while it
// waits to reload and while it replays): no host sampling then.
int psx_selfcheck_replay_input(void);
// A snapshot or a reload waits for the next interrupt check.
int psx_selfcheck_waiting(void);
// Once per frame, after the pads were sampled (0: arming allowed).
void psx_selfcheck_finish_frame(int hold_arming);
void psx_selfcheck_flush_load(void);
// The host's frame counter, which a reload puts back to the snapshot's.
void psx_selfcheck_set_host_frame_counter(uint64_t* counter);

// Work at an instruction boundary under the reference timing model: the
// devices are served to now. (The reference model's frame-return work comes
// with that model.)
void cpu_boundary_inner(CPUState* ctx, uint32_t pc, uint64_t cycle);

// Calls of each poll since start (tests read them).
struct PsxSnapshotPollCounts {
    uint64_t savestate;
    uint64_t rewind;
    uint64_t selfcheck;
};
void psx_snapshot_poll_counts(PsxSnapshotPollCounts* out);

// Enters the snapshot layer's polls into the machine core's hook table.
void state_register_core_hooks(void);

}  // extern "C"
