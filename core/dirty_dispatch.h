// Dirty-RAM dispatch: runs guest code that was loaded or changed at run time
// on the interpreter, and the call/return contract that keeps compiled
// frames (guest calls that are host calls) in step with the guest stack.
#pragma once

#include <cstdint>

#include "core/cpu_state.h"

extern "C" {

// Nesting depth of guest dispatches, kept by compiled code and the backends.
extern uint32_t g_psx_dispatch_depth;
// 1 while the interpreter drivers run.
extern uint32_t g_dirty_interp_active;
// 1 interpreting; 3 inside a call from interpreted or host code into
// compiled code.
extern uint32_t g_exec_phase;

// Bail words, shared with compiled code built outside this program.
extern uint32_t g_psx_call_bail;       // non-zero while a bail unwinds
extern uint32_t g_psx_bail_first;      // bails started
extern uint32_t g_psx_bail_resolved;   // bails ended
extern uint32_t g_psx_bail_flattened;  // kept by compiled code

int dirty_ram_interp_is_active(void);
uint32_t psx_exec_phase(void);

// Adds a broken call site to the bail ledger.
void psx_bail_record(uint32_t site_ra, uint32_t site_sp, uint32_t wild_pc, uint32_t guest_sp);

// Closes the interpreted-PC table into the preload summary (game start, and
// after a machine snapshot load).
void dirty_ram_pc_table_game_load(void);

}  // extern "C"
