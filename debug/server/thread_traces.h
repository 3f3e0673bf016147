// The guest thread, state-restore, saved-register and probe traces: what
// the machine core reports through its thread and restore hooks, and what
// a RAM watch hit saw, kept in rings from a client's first request on.
#pragma once

#include <cstdint>

struct CPUState;

// Recording starts here (the debug server's first request, or at once when
// a tool holds the start to trace the boot).
void dbg_thread_traces_start(void);
// Back to empty and not recording (the server's start).
void dbg_thread_traces_reset(void);

// The core's hooks: a thread event (1 context saved, 2 context restored,
// 30 switch, 31 switch deferred, 32 deferred switch taken, 33 deferred
// switch dropped) and a state restore (2 exception escape, 3 entry escape
// restored, 4 entry returned, 7 return from exception resumed).
void dbg_thread_trace_record(int kind, CPUState* cpu, uint32_t from, uint32_t to, uint32_t pc);
void dbg_restore_trace_record(int kind, uint32_t pc, uint32_t detail);
// A watch hit, into the probe trace: slot, address, the old and new byte.
void dbg_probe_trace_record_watch_hit(uint32_t slot, uint32_t address, uint8_t old_value, uint8_t new_value);
