// The polls the interrupt check makes for save states and rewind, as their
// own code reaches the poll layer (state/snapshot_polls.h): the pending flag
// set again, and each poll's call counted.
#pragma once

#include <cstdint>

#include "core/hooks.h"

struct CPUState;

extern "C" {

// g_psx_savestate_pending (core/hooks.h) is set while a request waits.
// Sets it again from the save-state queue and the rewind requests.
void psx_snapshot_pending_refresh(void);

// Performs a queued save or load at a safe resume PC (state/savestate_requests).
void savestate_poll(CPUState* ctx, uint32_t resume_pc);
// Rewind capture and load (state/rewind).
void psx_rewind_poll(CPUState* ctx, uint32_t resume_pc);

enum { PSX_POLL_SAVESTATE = 0, PSX_POLL_REWIND = 1, PSX_POLL_SELFCHECK = 2 };
// Each poll counts its call here.
void psx_snapshot_poll_note(int which);

}  // extern "C"
