/*
 * Keeps four rings of guest events in which a total is both the number of records taken and the
 * seq of the next one. A recorder fills slot total % capacity and then raises the total, so a full
 * ring overwrites its oldest record, and the readers map a seq to its slot the same way. A context
 * save feeds two rings, the thread events and the saved registers.
 */
#include "debug/server/thread_trace_rings.h"

#include <vector>

#include "core/clock/clock.h"
#include "core/cpu/cpu_state.h"
#include "core/diag/device_rings.h"
#include "debug/frame_count.h"
#include "input/sio.h"

namespace {

bool tt_g_on = false;
uint64_t tt_g_thread_total = 0, tt_g_restore_total = 0, tt_g_sreg_total = 0, tt_g_probe_total = 0;
TtThreadEvent tt_g_thread[kTtThreadRing];
TtRestoreEvent tt_g_restore[kTtRestoreRing];
TtProbeRecord tt_g_probe[kTtProbeRing];
std::vector<TtSregRecord> tt_g_sreg;  // kTtSregRing records, taken at the first save recorded


// The stamp a restore event keeps as byte_seq, which ties it to a position in the serial traffic.
uint32_t tt_serial_bytes() { return sio_get_trace(nullptr, nullptr); }

}  // namespace

void dbg_thread_traces_start(void) { tt_g_on = true; }

void dbg_thread_traces_reset(void) {
    tt_g_on = false;
    // The records stay in memory; readers stop below the total, so zeroing it is enough to hide
    // them.
    tt_g_thread_total = tt_g_restore_total = tt_g_sreg_total = tt_g_probe_total = 0;
}

void dbg_thread_trace_record(int kind, CPUState* cpu, uint32_t from, uint32_t to, uint32_t pc) {
    if (!tt_g_on) return;
    // With 4096 slots, seq 4096 lands in slot 0 and replaces seq 0.
    TtThreadEvent& e = tt_g_thread[tt_g_thread_total % kTtThreadRing];
    e = TtThreadEvent{tt_g_thread_total, psx_get_cycle_count(), uint32_t(debug_frames()), uint32_t(kind), from, to, pc};
    ++tt_g_thread_total;
    if (kind != 1 || !cpu) return;
    if (tt_g_sreg.empty()) tt_g_sreg.resize(kTtSregRing);
    TtSregRecord& r = tt_g_sreg[tt_g_sreg_total % kTtSregRing];
    r.seq = tt_g_sreg_total;
    r.frame = uint32_t(debug_frames());
    r.tcb = from;
    r.pc = pc;
    // MIPS numbering: s0 to s7 are registers 16 to 23, sp is 29, fp 30 and ra 31.
    for (int i = 0; i < 8; ++i) r.s[i] = cpu->gpr[16 + i];
    r.fp = cpu->gpr[30];
    r.sp = cpu->gpr[29];
    r.ra = cpu->gpr[31];
    ++tt_g_sreg_total;
}

void dbg_restore_trace_record(int kind, uint32_t pc, uint32_t detail) {
    if (!tt_g_on) return;
    TtRestoreEvent& e = tt_g_restore[tt_g_restore_total % kTtRestoreRing];
    e = TtRestoreEvent{tt_g_restore_total, psx_get_cycle_count(), uint32_t(debug_frames()), uint32_t(kind), pc, detail,
                     tt_serial_bytes()};
    ++tt_g_restore_total;
}

void dbg_probe_trace_record_watch_hit(uint32_t slot, uint32_t address, uint8_t old_value, uint8_t new_value) {
    TtProbeRecord& r = tt_g_probe[tt_g_probe_total % kTtProbeRing];
    const CPUState* cpu = debug_cpu_ptr;
    r = TtProbeRecord{tt_g_probe_total, psx_get_cycle_count(), uint32_t(debug_frames()), slot, address,
                    cpu ? cpu->pc : 0, cpu ? cpu->gpr[31] : 0, old_value, new_value};
    ++tt_g_probe_total;
}

TtTraceCounts dbg_thread_trace_counts(void) {
    return TtTraceCounts{tt_g_thread_total, tt_g_restore_total, tt_g_sreg_total, tt_g_probe_total};
}
const TtThreadEvent& dbg_thread_trace_at(uint64_t seq) { return tt_g_thread[seq % kTtThreadRing]; }
const TtRestoreEvent& dbg_restore_trace_at(uint64_t seq) { return tt_g_restore[seq % kTtRestoreRing]; }
// The storage is empty until the first save, so seq must be below the sreg total.
const TtSregRecord& dbg_sreg_trace_at(uint64_t seq) { return tt_g_sreg[seq % kTtSregRing]; }
const TtProbeRecord& dbg_probe_trace_at(uint64_t seq) { return tt_g_probe[seq % kTtProbeRing]; }

// Numbering restarts at seq 0 and recording goes on; another `which` changes nothing.
void dbg_thread_trace_clear(int which) {
    if (which == 0) tt_g_thread_total = 0;
    if (which == 1) tt_g_restore_total = 0;
    if (which == 2) tt_g_sreg_total = 0;
    if (which == 3) tt_g_probe_total = 0;
}
