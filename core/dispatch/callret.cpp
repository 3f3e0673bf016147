/*
 * Keeps a ring of guest calls: callret_begin stores the registers and counter values before a call
 * and hands back a slot, and callret_end fills in that slot once the call is over. The sequence
 * number counts recorded calls and picks the slot, so call 70 overwrites slot 6. Setting the
 * window restarts both.
 */
#include "core/dispatch/callret.h"

#include <cstring>

#include "core/clock/clock.h"
#include "core/diag/diag_rings.h"
#include "core/dispatch/dirty_dispatch.h"
#include "core/irq/interrupts.h"
#include "core/diag/ring_read.h"
#include "core/diag/device_rings.h"

extern "C" {
uint32_t g_callret_lo = 0;
uint32_t g_callret_hi = 0;
uint64_t g_callret_seq = 0;
PsxCallRetRecord g_callret_ring[PSX_CALLRET_RING_SIZE];
uint64_t g_dispatch_static_hits = 0;
}

extern "C" void callret_set_window(uint32_t lo, uint32_t hi) {
    g_callret_lo = lo;
    g_callret_hi = hi;
    g_callret_seq = 0;
    std::memset(g_callret_ring, 0, sizeof g_callret_ring);
}

extern "C" uint32_t callret_begin(const CPUState* cpu, uint32_t call_pc, uint32_t target) {
    if (!cpu || !callret_armed() || call_pc < g_callret_lo || call_pc >= g_callret_hi) return 0xFFFFFFFFu;
    const uint64_t seq = g_callret_seq++;
    const uint32_t slot = static_cast<uint32_t>(seq % PSX_CALLRET_RING_SIZE);
    PsxCallRetRecord& r = g_callret_ring[slot];
    // Clearing the slot also zeroes done, so a reader can tell a call still in progress from a
    // completed one.
    std::memset(&r, 0, sizeof r);
    r.cycle = psx_get_cycle_count();
    r.frame = parity_host_frame();
    r.call_pc = call_pc;
    r.target = target;
    r.sp_before = cpu->gpr[29];
    r.ra_before = cpu->gpr[31];
    r.s0_before = cpu->gpr[16];
    r.s3_before = cpu->gpr[19];
    // Start values of running counters; callret_end subtracts them, so 100 at the call and 107
    // after it gives 7.
    r.static_at_call = g_dispatch_static_hits;
    r.blocks_at_call = g_dirty_ram_blocks_run;
    r.deliveries_at_call = g_irq_deliver_count;
    return slot;
}

extern "C" void callret_end(uint32_t slot, const CPUState* cpu, uint32_t outcome) {
    // The 0xFFFFFFFF that callret_begin returns for an unrecorded call is past the ring size and
    // drops out here, so callers need not test for it.
    if (slot >= PSX_CALLRET_RING_SIZE || !cpu) return;
    PsxCallRetRecord& r = g_callret_ring[slot];
    r.outcome = outcome;
    r.pc_after = cpu->pc;
    r.ra_after = cpu->gpr[31];
    r.sp_after = cpu->gpr[29];
    r.s0_after = cpu->gpr[16];
    r.s3_after = cpu->gpr[19];
    r.v0_after = cpu->gpr[2];
    r.bail = g_psx_call_bail;
    r.rfe = g_rfe_escape_pending;
    r.escape = g_exc_escape_reason;
    r.in_exception = g_psx_in_exception;
    r.static_dispatches = static_cast<uint32_t>(g_dispatch_static_hits - r.static_at_call);
    r.blocks = static_cast<uint32_t>(g_dirty_ram_blocks_run - r.blocks_at_call);
    r.deliveries = static_cast<uint32_t>(g_irq_deliver_count - r.deliveries_at_call);
    r.last_func = g_debug_current_func_addr;
    r.done = 1;
}

extern "C" int callret_get(uint64_t seq, PsxCallRetRecord* out) {
    return out ? psx_ring_get(g_callret_ring, PSX_CALLRET_RING_SIZE, g_callret_seq, seq, out) : 0;
}
