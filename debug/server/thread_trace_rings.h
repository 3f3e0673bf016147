// The rings of the guest thread, state-restore, saved-register and probe
// traces: what the machine core reports through its thread and restore
// hooks, and what a RAM watch hit saw, kept from a client's first request on
// (the commands that read them are in thread_traces.cpp).
#pragma once

#include <cstdint>

struct CPUState;


inline constexpr uint32_t kTtThreadRing = 4096;
inline constexpr uint32_t kTtRestoreRing = 4096;
inline constexpr uint32_t kTtSregRing = 262144;
inline constexpr uint32_t kTtProbeRing = 1024;

struct TtThreadEvent {
    uint64_t seq, cycle;
    uint32_t frame, kind, current_tcb, target_tcb, pc;
};

struct TtRestoreEvent {
    uint64_t seq, cycle;
    uint32_t frame, kind, pc, detail, byte_seq;
};

// The callee-saved registers of a thread as its context was saved.
struct TtSregRecord {
    uint64_t seq;
    uint32_t frame, tcb, pc;
    uint32_t s[8];
    uint32_t fp, sp, ra;
};
static_assert(sizeof(TtSregRecord) == 64, "saved-register record layout");

struct TtProbeRecord {
    uint64_t seq, cycle;
    uint32_t frame, slot, addr, pc, ra;
    uint8_t old_value, new_value;
};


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

// What the commands read: how many records each trace took (its next seq)
// and the record of a seq still held (the newest of each ring's capacity).
struct TtTraceCounts {
    uint64_t thread, restore, sreg, probe;
};
TtTraceCounts dbg_thread_trace_counts(void);
const TtThreadEvent& dbg_thread_trace_at(uint64_t seq);
const TtRestoreEvent& dbg_restore_trace_at(uint64_t seq);
const TtSregRecord& dbg_sreg_trace_at(uint64_t seq);
const TtProbeRecord& dbg_probe_trace_at(uint64_t seq);
// Empties one trace: 0 thread, 1 restore, 2 saved registers, 3 probes.
void dbg_thread_trace_clear(int which);
