// Idle skip: recognises a guest loop that only waits (for a vertical blank,
// a timer, or a counter it counts down) and moves guest time forward to just
// past the next event that could end the wait, instead of running the loop.
//
// The interrupt check notes the PC at which the guest waits whenever nothing
// is pending. A loop is recognised when consecutive notes at one PC, with no
// port access between them, see the same number of cycles per iteration and
// the same register (or stored word) changing by -1 each time.
#pragma once

#include <cstdint>

#include "core/cpu/cpu_state.h"

extern "C" {

extern int32_t g_idle_skip_enabled;   // -1 until decided, then 0 or 1
extern int32_t g_idle_skip_ext;       // store-counter loops: -1 until decided
extern int32_t g_idle_note_suppress;  // > 0: no note is taken

// Telemetry.
extern uint64_t g_idle_skip_count;
extern uint64_t g_idle_skip_cycles;
extern uint32_t g_idle_skip_last_pc;
extern uint32_t g_idle_skip_last_quantum;

enum : uint32_t {
    PSX_IDLE_MAX_COUNTER_SITES = 16,
    PSX_IDLE_MAX_ITERATION_CYCLES = 32768,
    PSX_IDLE_MAX_SKIP_CYCLES = 1200000,
    PSX_IDLE_MAX_INTERLEAVES = 8,
};

// 0 during online play or the self-check, else the switch (read from
// PSX_IDLE_SKIP while undecided).
int psx_idle_skip_is_enabled(void);

// Called by the interrupt check when nothing is pending, with the PC at
// which the guest waits. May advance guest time.
void psx_idle_note_check(CPUState* cpu, uint32_t pc);

typedef void (*PsxIdleHostWriter)(uint32_t address, uint32_t value);
void psx_idle_skip_set_host_writer(PsxIdleHostWriter writer);
// The bus's last-store record; null pointers select built-in dummy cells.
void psx_idle_skip_set_store_tracker(uint32_t* enable_flag, uint32_t* address, uint32_t* value);
// Loops whose counter lives in memory are recognised only at these PCs
// (count clamped to 0..16; null or negative gives none).
void psx_idle_skip_set_store_counter_sites(const uint32_t* pcs, int count);
void psx_idle_skip_set_audited_only(int flag);

// Cycles to the next event that could end a wait: the vertical blank and
// every device interrupt enabled in I_MASK. At least 1.
uint32_t psx_idle_cycles_to_next_observable_event(void);

// After a state was restored: forget the tracked loop and take the restored
// count as the last note's cycle.
void psx_idle_skip_resync_after_restore(void);
// The guest clock started over (a new boot): any loop being watched is
// forgotten and the counts are taken again.
void psx_idle_skip_clock_reset(void);

// Start-up settings of the idle skip. The values are the game's own settings;
// the environment (PSX_IDLE_SKIP, PSX_IDLE_SKIP_EXT) wins when set.
// Installs psx_host_write_word as the writer and the bus's last-store record
// as the tracker, and prints the "fennrel: idle_skip ..." lines.
struct PsxIdleSkipSettings {
    int idle_skip;                     // game.toml [runtime] idle_skip
    int store_counters;                // game.toml [runtime] idle_skip_store_counters
    const uint32_t* counter_sites;     // game.toml [runtime] idle_skip_store_counter_sites
    int counter_site_count;
};
void psx_idle_skip_startup(const PsxIdleSkipSettings* settings);
// The player's start-up choice over the game's idle_skip: 1 on, 0 off, -1
// none (the game's decides), handed down by the host.
void psx_idle_skip_set_switch(int32_t on);

}  // extern "C"
