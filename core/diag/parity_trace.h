// The parity trace: one record for every guest function dispatch and thread
// yield while armed, with the current guest thread, up to six watched guest
// words and the last writer of each, so two runs of one game (compiled code
// against the interpreter, say) can be compared step by step. A trigger
// target freezes it. The rings (2 x 131,072 records) are allocated when the
// trace is first configured.
#pragma once

#include <cstdint>
#include <cstdio>

#include "core/diag/device_rings.h"

extern "C" {

enum { PARITY_RING_SIZE = 131072, PARITY_WATCH_MAX = 6 };
struct ParityTraceRecord {
    uint64_t seq;
    uint32_t frame;
    uint32_t kind;
    uint64_t cycle;
    uint32_t cur_tcb, pc, ra, sp, epc, state, target;
    uint32_t w[PARITY_WATCH_MAX];
    uint32_t wwpc[PARITY_WATCH_MAX];
    uint64_t wwcy[PARITY_WATCH_MAX];
    uint32_t wwf[PARITY_WATCH_MAX];
    uint32_t wwt[PARITY_WATCH_MAX];
};
enum {
    PARITY_KIND_DISPATCH = 0,
    PARITY_KIND_CHANGETHREAD = 1,
    PARITY_KIND_RFE = 2,
    PARITY_KIND_YIELD = 3,
    PARITY_KIND_SAVE = 4,
    PARITY_KIND_RESTORE = 5,
    PARITY_KIND_TRIGGER = 6,
};
// Filter (0 = all threads), trigger (0 = none), offsets into the thread
// control block of its saved EPC and status word, the watched addresses
// (null: none) and their count (clamped to 0..6). Clears the last writers.
void parity_trace_config(uint32_t thread_filter, uint32_t trigger, int32_t epc_offset, int32_t state_offset,
                         const uint32_t* watch, int watch_count);
void parity_trace_set_armed(int armed);
int parity_trace_records_armed(void);
// Rings emptied, frozen cleared, last writers cleared; configuration kept.
void parity_trace_reset(void);
int parity_trace_is_frozen(void);
uint64_t parity_trace_total(void);
const char* parity_kind_str(uint32_t kind);
// Appends a record (kind, pc, ra, sp, target) while armed and not frozen.
void parity_trace_record_now(uint32_t kind, uint32_t pc, uint32_t ra, uint32_t sp, uint32_t target,
                             PsxGuestWordReader reader, const CPUState* cpu);
// Copies the newest min(total, ring, n) records oldest first; returns how many.
uint32_t parity_trace_get(ParityTraceRecord* out, uint32_t n);
// Start-up: PSX_PARITY_TRACE (set, not empty, not starting with 0) configures
// it from PSX_PARITY_TCB, PSX_PARITY_TRIGGER and PSX_PARITY_WATCH and arms it,
// naming that on `out`; 1 when armed.
int parity_trace_arm_from_env(FILE* out);
// The watch-slot update of a RAM store (the bus's store probe).
void parity_trace_note_watch_write(uint32_t physical_address, uint32_t width, uint32_t pc);

}  // extern "C"
