// Call-return window: a diagnostic ring of the calls made from guest
// addresses inside a watched window [lo, hi), with the machine state before
// the call and after it returned. The debug server arms the window.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/cpu/cpu_state.h"

extern "C" {

enum { PSX_CALLRET_RING_SIZE = 64 };

struct PsxCallRetRecord {
    uint64_t cycle;      // guest cycle at the call
    uint32_t frame;
    uint32_t call_pc;
    uint32_t target;
    uint32_t outcome;    // how the call went (see the interpreter's JALR)
    uint32_t sp_before, ra_before, s0_before, s3_before;
    uint32_t pc_after, ra_after, sp_after, s0_after, s3_after, v0_after;
    uint32_t bail;       // call bail in progress after the call
    uint32_t rfe;        // exception-return escape pending
    uint32_t escape;     // exception escape reason
    uint32_t in_exception;
    uint32_t static_dispatches;  // counts of events between call and return
    uint32_t blocks;
    uint32_t deliveries;
    uint32_t last_func;  // current function address after the call
    uint32_t done;       // 1 once completed
    uint32_t reserved;
    // Counter values at the call.
    uint64_t static_at_call;
    uint64_t blocks_at_call;
    uint64_t deliveries_at_call;
};

extern uint32_t g_callret_lo;
extern uint32_t g_callret_hi;
extern uint64_t g_callret_seq;
extern PsxCallRetRecord g_callret_ring[PSX_CALLRET_RING_SIZE];
// Dispatches into compiled code, counted by the backends.
extern uint64_t g_dispatch_static_hits;

// True while the window is non-empty; the only test on the call path.
inline bool callret_armed(void) { return g_callret_lo < g_callret_hi; }

// Sets the window and starts the ring over; hi <= lo disarms.
void callret_set_window(uint32_t lo, uint32_t hi);
// Records a call made at call_pc when it lies in the window; returns the
// slot, or 0xFFFFFFFF when nothing was recorded.
uint32_t callret_begin(const CPUState* cpu, uint32_t call_pc, uint32_t target);
// Completes the record in `slot` (0xFFFFFFFF: nothing to do).
void callret_end(uint32_t slot, const CPUState* cpu, uint32_t outcome);
// Record of sequence number `seq`: 1 when still held, else 0.
int callret_get(uint64_t seq, PsxCallRetRecord* out);

}  // extern "C"

static_assert(sizeof(PsxCallRetRecord) == 128);
static_assert(offsetof(PsxCallRetRecord, frame) == 8);
static_assert(offsetof(PsxCallRetRecord, outcome) == 20);
static_assert(offsetof(PsxCallRetRecord, pc_after) == 40);
static_assert(offsetof(PsxCallRetRecord, bail) == 64);
static_assert(offsetof(PsxCallRetRecord, last_func) == 92);
static_assert(offsetof(PsxCallRetRecord, static_at_call) == 104);
