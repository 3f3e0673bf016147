// Shadow diff: the shadowed call, the comparison, divergence records, the
// escape clean-up and the JSON dumps.
#include "native/overlay/shadow_diff.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "core/bios/bios_backend.h"
#include "core/bus/io_ports.h"
#include "core/clock/clock.h"
#include "core/cpu/icache.h"
#include "core/cpu/ls_shadow.h"
#include "core/dispatch/dirty_dispatch.h"
#include "core/env_switch.h"
#include "core/checksums.h"
#include "core/irq/interrupts.h"
#include "geometry/gte.h"
#include "native/native_services.h"
#include "native/overlay/overlay_candidate.h"
#include "native/overlay/overlay_loader.h"

namespace {

// Drops the top three address bits, so that the cached and uncached mirrors of a location compare
// equal: 0x80012340 and 0xA0012340 both become 0x00012340.
constexpr uint32_t kPhysMask = 0x1FFFFFFFu;
// Upper limit on the dispatches that may follow one candidate run, so that a native half which
// never gets back to its caller still ends.
constexpr int kFollowUps = 8192;

const char* const kRegNames[32] = {"zero", "at", "v0", "v1", "a0", "a1", "a2", "a3", "t0", "t1", "t2",
                                   "t3",   "t4", "t5", "t6", "t7", "s0", "s1", "s2", "s3", "s4", "s5",
                                   "s6",   "s7", "t8", "t9", "k0", "k1", "gp", "sp", "fp", "ra"};

// Values from before a shadowed call. The first three fields are switches that each way out puts
// back; the last three are globals that restore_all also resets when the call is declined or
// escaped from.
struct Saved {
    int native_exec, irq_on;
    uint32_t irq_rate;
    uint32_t mmio_watch, exec_phase, call_bail;
};

// All state of the shadow diff. There is one instance and one set of saved values, so shadowed
// calls cannot nest; in_shadow guards that.
struct Shadow {
    bool diff = false;
    uint32_t diff_addr = 0;
    bool in_shadow = false, bailed = false, native_half = false;
    // Index of the candidate under test, set only while the native half runs and -1 at other
    // times.
    int shadowed = -1;
    uint64_t epoch = 0;
    Saved saved{};
    uint64_t calls = 0, divergences = 0, skipped_device = 0, interior_gated = 0, escapes = 0, escapes_native = 0;
    OverlayDivergence records[OVERLAY_DIFF_RECORD_CAP];
    int record_count = 0;
    // The first divergence's detail.
    bool captured = false;
    uint32_t detail_addr = 0;
    // Registers 0 to 31 by number, then hi at 32 and lo at 33, the layout regs34 writes.
    uint32_t detail_native[34] = {}, detail_interp[34] = {};
};

Shadow& S() {
    // Default-initialised: the records are written whole when taken (below
    // the count nothing is read), so their 64 KiB are not zeroed at start.
    static Shadow* s = new Shadow;
    return *s;
}

// Ring log of calls with their registers before and after. seq counts the records ever written, so
// the slot is seq modulo the ring size and the newest records overwrite the oldest.
struct Fingerprints {
    OverlayFingerprint* ring = nullptr;  // allocated when the log is on
    uint64_t seq = 0;
    const CPUState* cpu = nullptr;       // the call being logged
    uint32_t in[34] = {};
};

Fingerprints& F() {
    static Fingerprints* f = new Fingerprints();
    return *f;
}

// Turns native execution off and interrupt suppression on, keeping the suppression rate as it was.
// Both halves run under these settings, since they are put back only when the shadowed call ends.
void save_and_override() {
    Shadow& s = S();
    s.saved.native_exec = overlay_loader_get_native_exec();
    int on = 0;
    uint32_t rate = 0;
    overlay_loader_get_irq_suppress(&on, &rate, nullptr);
    s.saved.irq_on = on;
    s.saved.irq_rate = rate;
    s.saved.mmio_watch = g_shadow_mmio_watch;
    s.saved.exec_phase = g_exec_phase;
    s.saved.call_bail = g_psx_call_bail;
    overlay_loader_set_irq_suppress(1, rate);
    overlay_loader_set_native_exec(0);
}

void restore_switches() {
    const Shadow& s = S();
    overlay_loader_set_native_exec(s.saved.native_exec);
    overlay_loader_set_irq_suppress(s.saved.irq_on, s.saved.irq_rate);
}

// For the ways out on which the call did not complete here: a declined dispatch and an escape. The
// globals return to their values from before the call as well.
void restore_all() {
    const Shadow& s = S();
    restore_switches();
    g_shadow_mmio_watch = s.saved.mmio_watch;
    g_exec_phase = s.saved.exec_phase;
    g_psx_call_bail = s.saved.call_bail;
}

// Kind and index of the first difference (0 when none). `timed`: the
// native half's clock moved. Our generator's code charges its cycles
// through the interpreter's step, which a load-store replay keeps from
// charging, so such a half leaves the clock where it began; then the cycle
// total and the two cycle-stamped ready times say nothing about the
// candidate and are not compared (its registers, memory traffic and
// interlock state still are).
int compare(const CPUState& n, const CPUState& i, uint64_t cyc_native, uint64_t cyc_interp, bool timed, int* index) {
    *index = -1;
    // The order of the tests decides what is reported, as only the first difference counts. If a0
    // and lo both differ, the result is OVERLAY_DIV_GPR with index 4, and lo goes unmentioned.
    if (n.pc != i.pc) return OVERLAY_DIV_PC;
    for (int r = 0; r < 32; ++r)
        if (n.gpr[r] != i.gpr[r]) return *index = r, OVERLAY_DIV_GPR;
    if (n.hi != i.hi) return OVERLAY_DIV_HI;
    if (n.lo != i.lo) return OVERLAY_DIV_LO;
    for (int r = 0; r < 32; ++r)
        if (n.cop0[r] != i.cop0[r]) return *index = r, OVERLAY_DIV_COP0;
    for (int r = 0; r < 32; ++r)
        if (n.gte_data[r] != i.gte_data[r]) return *index = r, OVERLAY_DIV_GTE_DATA;
    for (int r = 0; r < 32; ++r)
        if (n.gte_ctrl[r] != i.gte_ctrl[r]) return *index = r, OVERLAY_DIV_GTE_CTRL;
    if (timed && n.muldiv_ready != i.muldiv_ready) return OVERLAY_DIV_MULDIV_READY;
    if (timed && n.gte_ready != i.gte_ready) return OVERLAY_DIV_GTE_READY;
    for (int r = 0; r < 33; ++r)
        if (n.stall[r] != i.stall[r]) return *index = r, OVERLAY_DIV_STALL;
    if (n.stall_reg != i.stall_reg) return OVERLAY_DIV_STALL_REG;
    if (n.prev_load_reg != i.prev_load_reg) return OVERLAY_DIV_PREV_LOAD_REG;
    if (n.load_reg != i.load_reg) return OVERLAY_DIV_LOAD_REG;
    if (n.load_latency != i.load_latency) return OVERLAY_DIV_LOAD_LATENCY;
    // Cycle totals come last, so a timing difference is named only when the state compared above
    // agrees.
    if (timed && cyc_native != cyc_interp) return OVERLAY_DIV_CYCLES;
    return 0;
}

void regs34(const CPUState& c, uint32_t out[34]) {
    std::memcpy(out, c.gpr, 128);
    out[32] = c.hi;
    out[33] = c.lo;
}

// The native half on `copy`: the candidate, then the follow-ups a native
// run leaves (a PC to go on at) until the call returns.
void native_half(CPUState* copy, int cand, uint32_t t) {
    // overlay_shadow_run calls this only after all four replays have started, so that the run
    // works from recorded traffic and leaves the real CPU state alone.
    Shadow& s = S();
    const uint32_t ra = copy->gpr[31];
    s.shadowed = cand;
    s.native_half = true;
    // A zero PC means that nothing is left to run. It is cleared here and before each follow-up,
    // so that a nonzero value afterwards can only come from the code just run.
    copy->pc = 0;
    overlay_loader_run_candidate(copy, cand, t);
    // Stops when the PC is zero or back at the return address, when a bail is requested, or at the
    // limit. At the limit the leftover PC stays in the copy, where compare sees it.
    for (int n = 0; copy->pc != 0 && !g_psx_call_bail && n < kFollowUps && copy->pc != ra; ++n) {
        const uint32_t pc = copy->pc;
        copy->pc = 0;
        const uint32_t phase = g_exec_phase;
        g_exec_phase = 3;
        psx_dispatch_call(copy, pc, ra);
        g_exec_phase = phase;
    }
    s.native_half = false;
    s.shadowed = -1;
}

// Marks the candidate as diverged, restarts its run of clean passes and, while there is room,
// stores one record. The counter and the candidate's marks are updated even when the record is
// dropped.
void record_divergence(OverlayCandidate* c, int kind, int index, const CPUState& n, const CPUState& i,
                       uint64_t cyc_native, uint64_t cyc_interp, uint32_t trace_ops, uint32_t replay_ops,
                       const uint32_t mismatch[5]) {
    Shadow& s = S();
    c->diff_passes = 0;
    c->diverged = 1;
    ++s.divergences;
    // The full register detail is kept for the first divergence alone; later ones do not replace
    // it until a reset.
    if (!s.captured) {
        s.captured = true;
        s.detail_addr = c->entry;
        regs34(n, s.detail_native);
        regs34(i, s.detail_interp);
    }
    // The limit per entry address keeps one entry that diverges on every call from using up the
    // records of all others.
    int for_entry = 0;
    for (int k = 0; k < s.record_count; ++k) for_entry += s.records[k].addr == c->entry;
    if (s.record_count >= OVERLAY_DIFF_RECORD_CAP || for_entry >= OVERLAY_DIFF_RECORDS_PER_ENTRY) return;
    OverlayDivergence& r = s.records[s.record_count++];
    r = OverlayDivergence{};
    // calls was already incremented for this call, so the first shadowed call has number 1.
    r.seq = s.calls;
    r.addr = c->entry;
    r.kind = kind;
    r.index = index;
    r.cycle_native = cyc_native;
    r.cycle_interp = cyc_interp;
    r.trace_ops = trace_ops;
    r.replay_ops = replay_ops;
    r.trace_kind = int32_t(mismatch[0]);
    r.trace_pc = mismatch[1];
    r.trace_addr = mismatch[2];
    r.trace_expected = mismatch[3];
    r.trace_actual = mismatch[4];
    // 255 means that no general register is involved. A COP0 difference at register 12 gives index
    // 12 and reg 255.
    r.reg = kind == OVERLAY_DIV_GPR ? index : 255;
    if (kind == OVERLAY_DIV_GPR) {
        r.reg_native = n.gpr[index];
        r.reg_interp = i.gpr[index];
    } else if (kind == OVERLAY_DIV_HI) {
        r.reg_native = n.hi;
        r.reg_interp = i.hi;
    } else if (kind == OVERLAY_DIV_LO) {
        r.reg_native = n.lo;
        r.reg_interp = i.lo;
    }
    r.hi = kind == OVERLAY_DIV_HI;
    r.lo = kind == OVERLAY_DIV_LO;
    // No RAM offset is recorded here; -1 marks that, and the RAM values keep their defaults from
    // the reset above.
    r.ram_off = -1;
}

// Appends formatted text while it fits; false once it does not.
struct Out {
    char* buf;
    int size, len = 0;
    bool ok = true;
    // A piece is written whole or not at all. vsnprintf's result excludes the terminator, so with
    // 10 bytes left 9 characters fit and 10 do not. On failure the partial text is cut off at the
    // old end, and later calls do nothing until ok is set again.
    void add(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
        if (!ok) return;
        va_list ap;
        va_start(ap, fmt);
        const int n = std::vsnprintf(buf + len, size_t(size - len), fmt, ap);
        va_end(ap);
        if (n < 0 || n >= size - len) {
            ok = false;
            buf[len] = '\0';
            return;
        }
        len += n;
    }
};

}  // namespace

extern "C" {

void overlay_loader_set_diff_mode(int on) { S().diff = on != 0; }
int overlay_loader_diff_mode(void) { return S().diff ? 1 : 0; }
int psx_overlay_shadow_diff_active(void) { return S().in_shadow ? 1 : 0; }
uint32_t overlay_shadow_diff_addr(void) { return S().diff_addr; }
// Names a candidate only during the native half; in the interpreted half shadowed is still -1.
int overlay_shadow_current(void) { return S().in_shadow ? S().shadowed : -1; }
void overlay_shadow_note_interior_gated(void) { ++S().interior_gated; }


// Covers registers 1 to 31, then hi and lo, which makes 33 words. Register 0 is left out, as it is
// fixed at zero on MIPS.
uint32_t overlay_regs_crc(const CPUState* cpu) {
    uint32_t words[33];
    std::memcpy(words, &cpu->gpr[1], 31 * 4);
    words[31] = cpu->hi;
    words[32] = cpu->lo;
    return crc32_compute(words, sizeof words);
}

// Opens a fingerprint: call it before the code runs, then overlay_fp_log afterwards. The pointer
// is kept and read again at the log, so the CPUState must still exist then. A second snap before
// the log replaces the first.
void overlay_regs_snap(const CPUState* cpu) {
    Fingerprints& f = F();
    f.cpu = cpu;
    regs34(*cpu, f.in);
}

void overlay_fp_log(uint32_t pc, int outcome) {
    Fingerprints& f = F();
    if (!overlay_fp_enabled || !f.ring || !f.cpu) return;
    OverlayFingerprint& r = f.ring[f.seq % OVERLAY_FP_RING];
    r.seq = f.seq++;
    r.cycle = psx_get_cycle_count();
    r.addr = pc & kPhysMask;
    std::memcpy(r.in_regs, f.in, sizeof r.in_regs);
    regs34(*f.cpu, r.out_regs);
    // Starts at element 1 and spans 33 words, the same registers in the same order as
    // overlay_regs_crc, so the input and output checksums can be compared directly.
    r.in_crc = crc32_compute(&r.in_regs[1], 33 * 4);
    r.out_crc = overlay_regs_crc(f.cpu);
    r.native = outcome ? 1 : 0;
    // One snap yields at most one record; a further log call without a new snap returns early.
    f.cpu = nullptr;
}

// Writes the log as a JSON array and returns the number of records, or 0xFFFFFFFF when the file
// cannot be opened or closed properly. Without a ring, seq is 0 and the array is empty.
uint32_t overlay_loader_write_fp_file(const char* path) {
    const Fingerprints& f = F();
    FILE* out = path ? std::fopen(path, "wb") : nullptr;
    if (!out) return 0xFFFFFFFFu;
    const uint64_t n = std::min<uint64_t>(f.seq, OVERLAY_FP_RING);
    std::fputs("[", out);
    for (uint64_t k = 0; k < n && f.ring; ++k) {
        // Goes from oldest to newest. With seq at the ring size plus 3, the first record read is
        // in slot 3, the oldest not yet overwritten.
        const OverlayFingerprint& r = f.ring[(f.seq - n + k) % OVERLAY_FP_RING];
        std::fprintf(out, "%s{\"seq\":%llu,\"cycle\":%llu,\"addr\":\"0x%08X\",\"in\":\"0x%08X\",\"out\":\"0x%08X\",\"native\":%d,\"in_regs\":[",
                     k ? ",\n" : "", (unsigned long long)r.seq, (unsigned long long)r.cycle, r.addr, r.in_crc, r.out_crc,
                     r.native);
        for (int i = 0; i < 34; ++i) std::fprintf(out, "%s\"0x%08X\"", i ? "," : "", r.in_regs[i]);
        std::fputs("],\"out_regs\":[", out);
        for (int i = 0; i < 34; ++i) std::fprintf(out, "%s\"0x%08X\"", i ? "," : "", r.out_regs[i]);
        std::fputs("]}", out);
    }
    std::fputs("]\n", out);
    const bool ok = std::fclose(out) == 0;
    return ok ? uint32_t(n) : 0xFFFFFFFFu;
}

void overlay_shadow_init_from_env(void) {
    // An unset or empty value, or one that starts with "0", leaves the log off. An existing ring
    // is kept, so calling this again does not allocate twice. If the allocation fails, logging
    // stays disabled.
    if (const char* v = psx_getenv("PSX_OVERLAY_FP_LOG"); v && *v && v[0] != '0' && !F().ring) {
        F().ring = static_cast<OverlayFingerprint*>(std::calloc(OVERLAY_FP_RING, sizeof(OverlayFingerprint)));
        overlay_fp_enabled = F().ring ? 1 : 0;
    }
    Shadow& s = S();
    // The environment can only turn the mode on; a mode set earlier through
    // overlay_loader_set_diff_mode is not turned off here.
    if (psx_env_on("PSX_OVERLAY_DIFF")) s.diff = true;
    // Base 0 lets strtoul take 0x-prefixed hexadecimal as well as decimal; a plain leading zero
    // means octal.
    if (const char* v = psx_getenv("PSX_OVERLAY_DIFF_ADDR"); v && *v) s.diff_addr = uint32_t(std::strtoul(v, nullptr, 0));
}

// Without an address filter every existing candidate qualifies. With one, a candidate is chosen if
// its entry is the address, if one of its ranges contains it, or if it shares code bytes with a
// candidate that starts there.
int cand_selected_for_diff(int index) {
    const Shadow& s = S();
    const OverlayCandidate* c = overlay_loader_candidate_ref(index);
    if (!c) return 0;
    if (!s.diff_addr) return 1;
    const uint32_t a = s.diff_addr & kPhysMask;
    if (c->entry == a) return 1;
    // Comparing the offset with the length avoids computing start + length; the test before it
    // keeps the subtraction from going below zero.
    for (int r = 0; r < c->range_count; ++r)
        if (a >= c->range_start[r] && a - c->range_start[r] < c->range_len[r]) return 1;
    const int n = overlay_loader_candidate_count();
    for (int k = 0; k < n; ++k) {
        const OverlayCandidate* o = overlay_loader_candidate_ref(k);
        if (!o || o->entry != a) continue;
        // Ranges exclude their end, so touching is not overlapping: 0x1000 with length 0x100
        // overlaps a range at 0x10FC but not one at 0x1100.
        for (int p = 0; p < o->range_count; ++p)
            for (int q = 0; q < c->range_count; ++q)
                if (o->range_start[p] < c->range_start[q] + c->range_len[q] &&
                    c->range_start[q] < o->range_start[p] + o->range_len[p])
                    return 1;
    }
    return 0;
}

// Decides whether a call is to be shadowed. Calls made from inside a shadow are refused, because
// the saved state exists once.
int overlay_shadow_wants(int index) {
    const Shadow& s = S();
    if (!s.diff || s.in_shadow) return 0;
    const OverlayCandidate* c = overlay_loader_candidate_ref(index);
    if (!c) return 0;
    // A candidate with enough clean passes in a row is no longer compared, unless an address
    // filter is set, which keeps it under test without end.
    if (c->diff_passes >= OVERLAY_DIFF_CLEAN_PASSES && !s.diff_addr) return 0;
    return cand_selected_for_diff(index);
}

// Runs the call twice: first interpreted on the real CPU state while its loads, stores and cache
// activity are recorded, then natively on a copy that replays the recording. The interpreter's
// result is what the program continues with. Returns 1 when the call has been carried out and 0
// when the caller still has to run it.
int overlay_shadow_run(CPUState* cpu, int cand, uint32_t t) {
    Shadow& s = S();
    s.in_shadow = true;
    s.epoch = psx_exception_setjmp_epoch();
    save_and_override();
    s.bailed = false;
    // Taken before the interpreter changes anything, since both halves must begin from identical
    // registers.
    const CPUState start = *cpu;
    const uint64_t t0 = psx_get_cycle_count();
    const uint32_t ra = cpu->gpr[31];
    uint32_t trace_ops = 0, device = 0;
    bool recorded = false;
    const bool icache = psx_icache_shadow_record_begin() != 0;
    const bool ls = ls_shadow_record_begin() != 0;
    int ran = 0;
    if (icache && ls) {
        ran = dirty_ram_dispatch(cpu, t, ra);
        recorded = ran && ls_shadow_record_end(&trace_ops, &device) != 0;
    } else {
        // A load-store recording without its instruction cache counterpart is of no use for a
        // replay, so it is dropped. The call still runs interpreted, and recorded stays false.
        if (ls) ls_shadow_abort();
        ran = dirty_ram_dispatch(cpu, t, ra);
    }
    if (!ran) {
        // The dispatcher declined the target (it is not dirty RAM): nothing
        // was interpreted, so there is no interpreted half to compare the
        // native one with, and the call itself has not run. Hand it back to
        // the caller's interpreter; the candidate's passes stay as they are.
        if (icache && ls) ls_shadow_abort();
        psx_icache_shadow_abort();
        restore_all();
        s.in_shadow = false;
        return 0;
    }
    ++s.calls;
    const CPUState interp = *cpu;
    const uint64_t t1 = psx_get_cycle_count();
    // Without a complete recording, or when the recorder reported device access, no native half is
    // run. The interpreted call stands, and it is counted as skipped, not as a clean pass.
    if (!recorded || device) {
        ++s.skipped_device;
        psx_icache_shadow_abort();
        restore_switches();
        s.in_shadow = false;
        return 1;
    }
    CPUState copy = start;
    OverlayCandidate* c = overlay_loader_candidate_ref(cand);
    const bool ls_replay = ls_shadow_replay_begin() != 0;
    const bool ic_replay = psx_icache_shadow_replay_begin() != 0;
    const bool cyc_replay = psx_cycle_replay_begin(t0) != 0;
    const bool gte = gte_replay_side_effects_begin() != 0;
    uint64_t t2 = t0;
    // All four replays must be in place before native code runs. If one failed to start, the half
    // is left out and the lines below end just those that did start.
    bool started = ls_replay && ic_replay && cyc_replay && gte;
    if (started) native_half(&copy, cand, t);
    if (gte) gte_replay_side_effects_end();
    if (cyc_replay) t2 = psx_cycle_replay_end();
    if (ic_replay) psx_icache_shadow_replay_end();
    uint32_t replay_ops = 0, mismatch[5] = {};
    bool complete = false;
    if (ls_replay)
        complete = ls_shadow_replay_end(&replay_ops, &mismatch[0], &mismatch[1], &mismatch[2], &mismatch[3],
                                        &mismatch[4]) != 0;
    // The instruction cache recording is dropped only now, after the replay that reads it has
    // ended.
    psx_icache_shadow_abort();
    // overlay_loader_shadow_native_thread_switch_bail may have set this flag to stop the native
    // half, so the value from before the call goes back.
    g_psx_call_bail = s.saved.call_bail;
    int index = -1;
    // Cycles are compared as distances from the common start. With t0 = 1000, t1 = 1240 and t2 =
    // 1236, that is 236 against 240, reported as OVERLAY_DIV_CYCLES if all else agrees. With t2 =
    // 1000 the native clock did not move, and the timing is left out.
    int kind = started ? compare(copy, interp, t2 - t0, t1 - t0, t2 != t0, &index) : 0;
    // The two weaker findings fill in only when no state difference was found: first a replay that
    // did not start or complete, then a bail at a thread switch.
    if (!kind && (!started || !complete)) kind = OVERLAY_DIV_REPLAY;
    if (!kind && s.bailed) kind = OVERLAY_DIV_BAILED;
    if (c) {
        if (!kind) {
            if (c->diff_passes < OVERLAY_DIFF_CLEAN_PASSES) ++c->diff_passes;
        } else {
            // A thread switch requested in the native half blacklists the candidate, whichever
            // kind is reported. One already in state 2 is not blacklisted or logged again.
            if (s.bailed && c->state != 2) {
                overlay_loader_blacklist(cand);
                loader_log("blacklist shadow scheduler divergence 0x%08X", c->entry);
            }
            record_divergence(c, kind, index, copy, interp, t2 - t0, t1 - t0, trace_ops, replay_ops, mismatch);
        }
    }
    restore_switches();
    s.in_shadow = false;
    return 1;
}

// Flushes cycles still pending, whether or not a shadow is running. The hook is cleared before it
// is called, so the same flush cannot run a second time from the function below.
void overlay_loader_shadow_escape_fixup(uint32_t epoch) {
    if (PsxOverlayFlushFn fn = g_overlay_flush_pending_cycles) {
        g_overlay_flush_pending_cycles = nullptr;
        fn(0, 0);
    }
    Shadow& s = S();
    if (!s.in_shadow || uint32_t(s.epoch) > epoch) return;
    overlay_loader_shadow_scheduler_escape_fixup();
}

// Cleans up when control leaves a shadowed call without returning through overlay_shadow_run. It
// ends the replays and recordings and restores the saved values, since the code that would have
// done so is never reached.
void overlay_loader_shadow_scheduler_escape_fixup(void) {
    overlay_native_stretch_escaped();
    if (PsxOverlayFlushFn fn = g_overlay_flush_pending_cycles) {
        g_overlay_flush_pending_cycles = nullptr;
        fn(0, 0);
    }
    Shadow& s = S();
    if (!s.in_shadow) return;
    // Leaving from the native half counts against the candidate, as a divergence does, though no
    // record is stored. Leaving from the interpreted half leaves its passes alone.
    if (s.native_half) {
        if (OverlayCandidate* c = overlay_loader_candidate_ref(s.shadowed)) {
            c->diff_passes = 0;
            c->diverged = 1;
        }
        ++s.escapes_native;
        gte_precision_speculative_end();
    }
    gte_replay_side_effects_end();
    psx_cycle_replay_end();
    psx_icache_shadow_abort();
    ls_shadow_abort();
    ++s.escapes;
    restore_all();
    // If in_shadow stayed set, overlay_shadow_wants would refuse every later call.
    s.in_shadow = s.native_half = false;
    s.shadowed = -1;
}

// Returns 1 only in the native half, where a switch must not really happen, as the CPU state there
// is a throwaway copy. The bail flag then ends the follow-up loop, and bailed lets
// overlay_shadow_run report the reason.
int overlay_loader_shadow_native_thread_switch_bail(void) {
    // Every guest thread switch asks here first; one taken leaves a native
    // check point's delivery for good, so the line it held back returns now.
    overlay_ci_release_held_cdrom();
    Shadow& s = S();
    if (!s.in_shadow || !s.native_half) return 0;
    s.bailed = true;
    g_psx_call_bail = 1;
    return 1;
}

// Returns how many records are held, not how many were copied, so a call with a null buffer tells
// the caller the capacity it needs.
int overlay_loader_shadow_records(OverlayDivergence* out, int capacity) {
    const Shadow& s = S();
    const int n = std::min(capacity, s.record_count);
    if (out && n > 0) std::memcpy(out, s.records, sizeof(OverlayDivergence) * size_t(n));
    return s.record_count;
}

// Each output pointer may be null. The address is 0 until a first divergence has been captured.
void overlay_loader_get_shadow_summary(uint64_t* calls, uint64_t* divergences, uint32_t* captured_addr) {
    if (calls) *calls = S().calls;
    if (divergences) *divergences = S().divergences;
    if (captured_addr) *captured_addr = S().captured ? S().detail_addr : 0;
}

int overlay_loader_dump_shadow(char* buffer, int size) {
    if (!buffer || size <= 0) return 0;
    const Shadow& s = S();
    Out o{buffer, size};
    o.add("{\"diff_mode\":%d,\"shadow_calls\":%llu,\"divergences\":%llu,\"skipped_device\":%llu,\"interior_gated\":%llu,"
          "\"in_shadow\":%d,\"native_exec\":%d,\"escapes\":%llu,\"escapes_native\":%llu,\"records\":[",
          s.diff ? 1 : 0, (unsigned long long)s.calls, (unsigned long long)s.divergences,
          (unsigned long long)s.skipped_device, (unsigned long long)s.interior_gated, s.in_shadow ? 1 : 0,
          overlay_loader_get_native_exec(), (unsigned long long)s.escapes, (unsigned long long)s.escapes_native);
    for (int k = 0; k < s.record_count && o.ok && size - o.len > 200; ++k) {
        const OverlayDivergence& r = s.records[k];
        char one[640];
        std::snprintf(one, sizeof one,
                      "%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"kind\":%d,\"index\":%d,\"reg\":%d,\"reg_native\":\"0x%08X\","
                      "\"reg_interp\":\"0x%08X\",\"hi\":%d,\"lo\":%d,\"ram_off\":%lld,\"ram_native\":\"0x%08X\","
                      "\"ram_interp\":\"0x%08X\",\"cycle_native\":%llu,\"cycle_interp\":%llu,\"trace_ops\":%u,"
                      "\"replay_ops\":%u,\"trace_kind\":%d,\"trace_pc\":\"0x%08X\",\"trace_addr\":\"0x%08X\","
                      "\"trace_expected\":\"0x%08X\",\"trace_actual\":\"0x%08X\"}",
                      k ? "," : "", (unsigned long long)r.seq, r.addr, r.kind, r.index, r.reg, r.reg_native,
                      r.reg_interp, r.hi, r.lo, (long long)r.ram_off, r.ram_native, r.ram_interp,
                      (unsigned long long)r.cycle_native, (unsigned long long)r.cycle_interp, r.trace_ops,
                      r.replay_ops, r.trace_kind, r.trace_pc, r.trace_addr, r.trace_expected, r.trace_actual);
        // A record goes in whole or the list ends. With 500 bytes left, 496 characters are
        // accepted and leave 4, enough for the closing text and its terminator; 497 are refused.
        if (int(std::strlen(one)) + 3 >= size - o.len) break;  // room for the closing "]}"
        o.add("%s", one);
    }
    // An earlier piece that did not fit would block the closing text, so ok is set again, and the
    // length is pulled back if fewer than 3 bytes remain.
    o.ok = true;
    if (size - o.len < 3) o.len = std::max(0, size - 3);
    o.add("]}");
    return o.len;
}

// Lists just the general registers that differ, while hi and lo are always given. Unlike the other
// dumps it is not shortened to fit: if any piece fails, the result is 0.
int overlay_loader_dump_shadow_detail(char* buffer, int size) {
    if (!buffer || size <= 0) return 0;
    const Shadow& s = S();
    Out o{buffer, size};
    o.add("{\"captured\":%d,\"addr\":\"0x%08X\",\"regs\":[", s.captured ? 1 : 0, s.detail_addr);
    bool first = true;
    for (int r = 0; r < 32; ++r) {
        if (s.detail_native[r] == s.detail_interp[r]) continue;
        o.add("%s{\"r\":%d,\"name\":\"%s\",\"native\":\"0x%08X\",\"interp\":\"0x%08X\"}", first ? "" : ",", r,
              kRegNames[r], s.detail_native[r], s.detail_interp[r]);
        first = false;
    }
    o.add("],\"hi\":{\"native\":\"0x%08X\",\"interp\":\"0x%08X\"},\"lo\":{\"native\":\"0x%08X\",\"interp\":\"0x%08X\"}}",
          s.detail_native[32], s.detail_interp[32], s.detail_native[33], s.detail_interp[33]);
    return o.ok ? o.len : 0;
}

int overlay_loader_dump_candidates(char* buffer, int size) {
    if (!buffer || size <= 0) return 0;
    Out o{buffer, size};
    o.add("[");
    const int n = overlay_loader_candidate_count();
    // Stops adding entries when fewer than 160 bytes remain. One that still turns out too long is
    // dropped whole by Out::add, and the entries after it are then skipped too.
    for (int k = 0; k < n && size - o.len >= 160; ++k) {
        const OverlayCandidate* c = overlay_loader_candidate_ref(k);
        uint32_t live = 0;
        int32_t gen = 0;
        const int match = overlay_loader_candidate_live(k, &live, &gen);
        o.add("%s{\"addr\":\"0x%08X\",\"state\":%d,\"nranges\":%d,\"crc\":\"0x%08X\",\"live\":\"0x%08X\","
              "\"match\":%d,\"val_gen\":%d,\"gen\":%d,\"dll\":%d,\"diff_passes\":%u}",
              k ? "," : "", c->entry, c->state, c->range_count, c->crc, live, match, c->val_gen, gen, c->owner,
              c->diff_passes);
    }
    o.ok = true;
    if (size - o.len < 2) o.len = std::max(0, size - 2);
    o.add("]");
    return o.len;
}

// Like the full dump, but limited to candidates whose entry matches the address once its segment
// bits are masked off. Several may share one entry, so each carries its index in the whole table.
int overlay_loader_dump_candidates_at(uint32_t address, char* buffer, int size) {
    if (!buffer || size <= 0) return 0;
    Out o{buffer, size};
    o.add("[");
    const uint32_t phys = address & kPhysMask;
    const int n = overlay_loader_candidate_count();
    bool first = true;
    for (int k = 0; k < n && size - o.len >= 180; ++k) {
        const OverlayCandidate* c = overlay_loader_candidate_ref(k);
        if (c->entry != phys) continue;
        uint32_t live = 0;
        int32_t gen = 0;
        const int match = overlay_loader_candidate_live(k, &live, &gen);
        o.add("%s{\"index\":%d,\"addr\":\"0x%08X\",\"seg\":\"0x%08X\",\"state\":%d,\"nranges\":%d,\"crc\":\"0x%08X\","
              "\"live\":\"0x%08X\",\"match\":%d,\"val_gen\":%d,\"gen\":%d,\"dll\":%d,\"diff_passes\":%u,"
              "\"device_touch\":%d}",
              first ? "" : ",", k, c->entry, c->segment, c->state, c->range_count, c->crc, live, match, c->val_gen,
              gen, c->owner, c->diff_passes, c->diverged);
        // The comma depends on what has been written and not on k, as the first match can sit
        // anywhere in the table.
        first = false;
    }
    o.ok = true;
    if (size - o.len < 2) o.len = std::max(0, size - 2);
    o.add("]");
    return o.len;
}

// Rebuilds the state in place, so references from S() stay valid. Diff mode and the address filter
// are cleared along with counters and records, while the fingerprint log is untouched. Saved
// switches are forgotten without being restored, so call it only outside a shadowed call.
void overlay_shadow_reset(void) {
    Shadow& s = S();
    s.~Shadow();
    new (&s) Shadow();
}

}  // extern "C"
