// Poll skip: a guest loop that only reads I_STAT and waits for a bit of it
// (interrupts off) is moved forward by whole iterations to just before the
// next device event, instead of being interpreted read by read.
//
// Nothing the guest or the devices can see changes: the loop is recognised
// only when it is provably pure (the one load from I_STAT, register-only
// work, no store, counters that only count towards or away from zero and
// are only compared with zero), and only after two consecutive iterations
// left the whole CPU state (timing counters included), the clock and the
// devices exactly as they were, apart from the counters and the cycle
// count. Each skipped iteration's effects are then reproduced: its cycles,
// its counters' steps, the bus's access count, the serial port's tick of
// every I_STAT read and the interpreted-instruction count. No device is
// walked in between, and the skip always ends an iteration before the
// earliest cycle at which a device could change I_STAT or the clock would
// walk the devices, so every skipped read would have returned the same value.
#pragma once

#include <cstdint>

#include "core/cpu/cpu_state.h"

extern "C" {

// 1 lets loops be skipped, 0 not; -1 until decided from PSX_POLL_SKIP at the
// first I_STAT read (on unless it starts with 0, which gives the read-by-read
// run to compare with).
extern int32_t g_psx_poll_skip_enabled;
extern uint64_t g_psx_poll_skip_count;       // skips made
extern uint64_t g_psx_poll_skip_iterations;  // loop iterations skipped

// Called by the interpreter after a load from an I_STAT address at `pc`
// (its result `value` not yet in register `rt`), with whether every
// instruction takes the plain path (no hook, replay, clock scale or bus
// mode): 1, or PSX_POLL_SKIP_REFERENCE_BOUNDARIES when the only thing off
// the plain path is the reference timing (its bus, and a boundary at every
// instruction); 0 otherwise. May advance guest time and the loop's counters.
#define PSX_POLL_SKIP_REFERENCE_BOUNDARIES 2
void psx_poll_skip_at_load(CPUState* cpu, uint32_t pc, uint32_t address, uint32_t width, uint32_t rt,
                           uint32_t value, int plain);

// Wait loops of native code on a RAM word (the kernel's event wait, a
// game's wait for a flag its interrupt handler sets): the same skip for a
// load from plain RAM that the generator marked as a loop's only load, with
// interrupts on or off. With them on, a skip is made only while no
// interrupt can be taken, and like a read of I_STAT it ends an iteration
// before the earliest cycle at which a device could act: until then no
// handler runs and no device writes RAM, so every skipped read would have
// returned the same value. Off with PSX_POLL_SKIP=0 as the I_STAT skip.
extern uint64_t g_psx_ram_poll_skip_count;       // skips made
extern uint64_t g_psx_ram_poll_skip_iterations;  // loop iterations skipped
void psx_poll_skip_at_ram_load(CPUState* cpu, uint32_t pc, uint32_t address, uint32_t width, uint32_t rt,
                               uint32_t value);

// Store loops: a loop in the boot ROM that stores one value to consecutive
// RAM words through the bus's hooks (its kernel area) is moved forward by
// whole iterations in the same way, the skipped stores made one by one
// through the bus. Called by the bus for a CPU word store from the boot ROM
// (the store's pc in g_debug_last_store_pc) before making it; 1 when it
// made the store and skipped iterations after it, 0 when the bus is to make
// the store as usual. Off with PSX_STORE_SKIP=0 (-1 until decided).
extern int32_t g_psx_store_skip_enabled;
extern uint64_t g_psx_store_skip_count;
extern uint64_t g_psx_store_skip_iterations;
int psx_store_skip_at_store(CPUState* cpu, uint32_t address, uint32_t value);
// What psx_store_skip_at_store notes of a store it cannot skip (a DMA
// transfer's word): the store's pc, and a refused loop's remaining count.
void psx_store_skip_note_unskippable(void);

// Forgets the loop being watched (a restore, a new boot, tests).
void psx_poll_skip_reset(void);
// Decides the switch from PSX_POLL_SKIP.
void psx_poll_skip_env_init(void);

}  // extern "C"
