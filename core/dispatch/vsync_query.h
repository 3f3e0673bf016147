// VSync-query fast path: a game's vertical-sync routine called with a0 = -1
// only reads the count of vertical blanks. The host performs that path of
// the routine with the same register results, stack writes, cycle charges,
// fetches and interrupt checks as running it, and returns to the caller.
// During a CD-ROM load a call from a listed site may also move guest time to
// the next device event (the event horizon), which shortens loading screens
// that spin on the counter.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/cpu/cpu_state.h"

extern "C" {

enum { PSX_VSYNC_HORIZON_SITES = 48 };

// The configured routine entry (0: none); the interpreter tests it at block
// edges. Set only through psx_vsync_query_hle_configure, which tells the
// interpreter.
extern uint32_t g_psx_vsync_query_entry;

void psx_vsync_query_hle_configure(uint32_t entry, uint32_t counter_addr, uint32_t gpustat_ptr_addr,
                                   uint32_t timer_ptr_addr, uint32_t previous_addr);
// 1 when the call was answered (the CPU's pc is then the return address).
int psx_vsync_query_hle_try(CPUState* cpu, uint32_t pc);
int psx_vsync_query_hle_enter(CPUState* cpu, uint32_t pc, uint32_t counter_addr, uint32_t gpustat_ptr_addr,
                              uint32_t timer_ptr_addr, uint32_t previous_addr);
void psx_vsync_query_hle_set_enabled(int flag);
// Back to a new machine's state: no routine, every switch at its default, no
// horizon sites, no statistics.
void psx_vsync_query_hle_reset(void);
void psx_vsync_query_hle_set_horizon_enabled(int flag);
void psx_vsync_query_hle_set_extra_horizon_enabled(int flag);
void psx_vsync_query_hle_set_horizon_any(int flag);
void psx_vsync_query_hle_add_event_horizon_site(uint32_t ra);
void psx_vsync_query_hle_add_extra_event_horizon_site(uint32_t ra);
int psx_vsync_query_hle_stats_json(char* buffer, size_t size);
void psx_vsync_query_hle_horizon_totals(uint64_t* out_hits, uint64_t* out_cycles);

struct PsxVsyncQueryStats {
    uint64_t calls, handled, fallback_mode, fallback_diagnostic, fallback_layout;
    uint64_t horizon_hits, horizon_cycles, extra_horizon_hits, extra_horizon_cycles;
    uint32_t horizon_sites, extra_horizon_sites;
};
void psx_vsync_query_hle_stats(PsxVsyncQueryStats* out);

}  // extern "C"
