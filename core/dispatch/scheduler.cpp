/*
 * Runs guest threads on one host loop: each round picks an entry PC, dispatches it and, when the
 * dispatch returns, decides whether another thread goes on or the run ends. Code deep inside a
 * dispatch changes course by filling g_sched_escape and long-jumping to g_scheduler_jmpbuf; the
 * setjmp in the run functions then resets per-dispatch state and re-enters the loop, which reads
 * the code. Thread registers travel through the TCBs in guest memory, and the loop restores
 * whichever TCB is current. Two rings log escapes and context moves, and a snapshot section
 * carries the previous thread.
 */
#include "core/dispatch/scheduler.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/bios/bios_backend.h"
#include "core/clock/clock.h"
#include "core/cpu/precise_slice.h"
#include "core/dispatch/dirty_dispatch.h"
#include "core/file_replace.h"
#include "core/irq/interrupts.h"
#include "core/irq/irq_check.h"
#include "core/irq/irq.h"
#include "core/le_bytes.h"
#include "core/diag/ring_read.h"
#include "core/hooks.h"

extern "C" {
PsxSchedEscape g_sched_escape = {0, 0, 0};
jmp_buf g_scheduler_jmpbuf;
uint32_t g_pc0_reason = 0;
uint64_t g_sched_escape_seq = 0;
uint64_t g_thread_ctx_ring_seq = 0;
uint32_t g_changethread_in_handler_stats[6] = {0, 0, 0, 0, 0, 0};
}

namespace {
// Loop state. Everything here lives in globals: an escape abandons every
// host frame between the jump and the loop.
volatile int s_loop_running = 0;
int s_top_level_resume = 0;
int s_check_at_entry = 0;
int s_return_to_lobby = 0;
// The thread the last switch left, or 0; scheduler_loop uses it up when a thread's code ends.
uint32_t s_previous_thread = 0;
int s_hle_default = 1;
int s_hle_switch = -1;  // the player's start-up choice; -1 none
int s_hle_resolved = -1;
CPUState* volatile s_run_cpu = nullptr;

PsxSchedEscapeRecord s_escape_ring[PSX_SCHED_RING_SIZE];
PsxThreadCtxRecord s_ctx_ring[PSX_SCHED_RING_SIZE];

inline uint32_t rd(CPUState* cpu, uint32_t a) { return cpu->read_word(a); }
inline void wr(CPUState* cpu, uint32_t a, uint32_t v) { cpu->write_word(a, v); }

void log_escape(CPUState* cpu, uint32_t kind, uint32_t current, uint32_t other, uint32_t pc) {
    const uint64_t seq = g_sched_escape_seq++;
    PsxSchedEscapeRecord& r = s_escape_ring[seq & (PSX_SCHED_RING_SIZE - 1)];
    r = PsxSchedEscapeRecord{static_cast<uint32_t>(seq), 0, kind, current, other, 0, pc,
                             cpu ? cpu->gpr[31] : 0, cpu ? cpu->gpr[29] : 0};
}

void log_ctx(CPUState* cpu, uint32_t direction, uint32_t tcb, uint32_t resume_pc) {
    const uint64_t seq = g_thread_ctx_ring_seq++;
    PsxThreadCtxRecord& r = s_ctx_ring[seq & (PSX_SCHED_RING_SIZE - 1)];
    r = PsxThreadCtxRecord{static_cast<uint32_t>(seq), 0, direction, tcb, resume_pc, cpu->gpr[29],
                           cpu->gpr[31], cpu->cop0[PSX_COP0_SR], cpu->cop0[PSX_COP0_CAUSE]};
}

[[noreturn]] void sentinel_fatal(uint32_t tcb, const char* where) {
    char msg[160];
    std::snprintf(msg, sizeof msg, "fatal: exception sentinel 0x%08X persisted in TCB 0x%08X resume PC (%s)",
                  PSX_EXCEPTION_RETURN_SENTINEL, tcb, where);
    trap_crash(msg);
}

// Per-dispatch state that an escape leaves behind.
void reset_after_escape() {
    // The jump skipped the normal exits of the abandoned frames, so counters and contexts they
    // would have put back are cleared by hand; stale ones would carry into the next dispatch.
    psx_snapshot_host_call_reset();
    static const PsxModEntryContext zero_context{};
    g_psx_core_hooks.mod_entry_context_restore(&zero_context);
    g_psx_core_hooks.overlay_shadow_scheduler_escape_fixup();
    g_call_unit_depth = 0;
    dirty_ram_dispatch_reset_after_escape();
    psx_in_device_service = 0;
    if (g_psx_cyc_local_acc) {
        *g_psx_cyc_local_acc = 0;
        g_psx_cyc_local_acc = nullptr;
    }
    // Batched cycles that were not committed are dropped.
    g_psx_cyc_bb_defer = 0;
    g_psx_cyc_batch = 0;
    g_psx_cyc_batch_limit = 0;
}
}  // namespace

extern "C" [[noreturn]] void trap_crash(const char* text) {
    {
        // Replaced whole, never written through a link in the working folder.
        char line[1024];
        const int n = std::snprintf(line, sizeof line, "%s\n", text ? text : "");
        // snprintf reports the full length even when it cut the text, so the size is capped at the
        // 1023 characters in the buffer; a negative result writes an empty file.
        psx_replace_file("psx_crash.txt", line, n < 0 ? 0 : std::min(size_t(n), sizeof line - 1));
    }
    psx_core_fatal_halt(text);
}

extern "C" int psx_is_dispatchable(uint32_t pc) {
    return pc != 0 && pc != PSX_EXCEPTION_RETURN_SENTINEL;
}

// The subtraction is unsigned, so one comparison also rejects addresses below the table: with base
// 0x8000E000, tcb 0x8000DFFC gives 0xFFFFFFFC, far beyond size. The remainder test rejects
// pointers into the middle of an entry.
extern "C" int psx_sched_tcb_valid(CPUState* cpu, uint32_t tcb) {
    const uint32_t base = rd(cpu, 0x110);
    const uint32_t size = rd(cpu, 0x114);
    if (base == 0 || size == 0) return 0;
    const uint32_t off = tcb - base;
    return off < size && off % PSX_TCB_SIZE == 0;
}

// Word 0x108 points to a control block whose first word is the current TCB; 0 comes back while
// that pointer is unset.
extern "C" uint32_t psx_sched_current_tcb(CPUState* cpu) {
    const uint32_t pcb = rd(cpu, 0x108);
    return pcb ? rd(cpu, pcb) : 0;
}

extern "C" void psx_sched_set_current_tcb(CPUState* cpu, uint32_t tcb) {
    const uint32_t pcb = rd(cpu, 0x108);
    if (pcb) wr(cpu, pcb, tcb);
}

extern "C" void psx_save_context_to_tcb(CPUState* cpu, uint32_t tcb, uint32_t resume_pc) {
    if (resume_pc == PSX_EXCEPTION_RETURN_SENTINEL) sentinel_fatal(tcb, "save_context_to_tcb");
    for (uint32_t r = 1; r < 32; ++r) {
        if (r == 26) continue;  // k0 belongs to the kernel's exception return
        wr(cpu, tcb + PSX_TCB_GPR + 4 * r, cpu->gpr[r]);
    }
    const uint32_t sr = cpu->cop0[PSX_COP0_SR];
    wr(cpu, tcb + PSX_TCB_PC, resume_pc);
    wr(cpu, tcb + PSX_TCB_HI, cpu->hi);
    wr(cpu, tcb + PSX_TCB_LO, cpu->lo);
    // Pushes the mode and interrupt-enable stack as an exception entry would, because the restore
    // pops it: SR 0x00000401 is stored as 0x00000404 and comes back as 0x00000401. The oldest
    // pair, bits 4 and 5, does not survive the round trip.
    wr(cpu, tcb + PSX_TCB_SR, (sr & ~0x3Fu) | ((sr << 2) & 0x3Cu));
    wr(cpu, tcb + PSX_TCB_CAUSE, cpu->cop0[PSX_COP0_CAUSE]);
    log_ctx(cpu, 0, tcb, resume_pc);
    g_psx_core_hooks.debug_log_thread_event(1, cpu, tcb, tcb, resume_pc);
}

extern "C" void psx_sched_save_context(CPUState* cpu, uint32_t tcb, uint32_t resume_pc) {
    psx_save_context_to_tcb(cpu, tcb, resume_pc);
}

extern "C" uint32_t psx_restore_context_from_tcb(CPUState* cpu, uint32_t tcb) {
    for (uint32_t r = 1; r < 32; ++r) {
        if (r == 26) continue;
        cpu->gpr[r] = rd(cpu, tcb + PSX_TCB_GPR + 4 * r);
    }
    cpu->hi = rd(cpu, tcb + PSX_TCB_HI);
    cpu->lo = rd(cpu, tcb + PSX_TCB_LO);
    const uint32_t saved_sr = rd(cpu, tcb + PSX_TCB_SR);
    cpu->cop0[PSX_COP0_SR] = (saved_sr & ~0x3Fu) | ((saved_sr >> 2) & 0x0Fu);
    cpu->cop0[PSX_COP0_CAUSE] = rd(cpu, tcb + PSX_TCB_CAUSE);
    // The Cause just loaded dates from the save, so its interrupt-pending bit is brought up to
    // date afterwards.
    psx_irq_refresh_cause_ip2();
    const uint32_t pc = rd(cpu, tcb + PSX_TCB_PC);
    cpu->gpr[26] = pc;
    if (pc == PSX_EXCEPTION_RETURN_SENTINEL) sentinel_fatal(tcb, "restore_context_from_tcb");
    log_ctx(cpu, 1, tcb, pc);
    g_psx_core_hooks.debug_log_thread_event(2, cpu, tcb, tcb, pc);
    return pc;
}

namespace {

constexpr uint32_t kTcbOpen = 0x4000;

// Thread 0 of the kernel's table: the thread the program started on.
bool is_main_thread(CPUState* cpu, uint32_t tcb) { return tcb != 0 && tcb == rd(cpu, 0x110); }

// The dispatch loop; a long jump to the scheduler's buffer comes back into
// it through the caller's setjmp.
void scheduler_loop() {
    for (;;) {
        CPUState* const c = s_run_cpu;
        const uint32_t code = g_sched_escape.code;
        // Clearing s_loop_running stops a later lobby request from jumping into a setjmp frame
        // that has returned.
        if (code == PSX_ESCAPE_RUN_ENDED || code == PSX_ESCAPE_LOBBY) {
            s_loop_running = 0;
            return;
        }
        if (code == PSX_ESCAPE_FATAL) {
            s_loop_running = 0;
            trap_crash("scheduler: structured FATAL escape");
        }

        uint32_t pc;
        // A resume request with PC 0 is not taken as an address; it falls to the branch below and
        // continues the current thread.
        if (code == PSX_ESCAPE_RESUME_AT && g_sched_escape.resume_pc != 0) {
            pc = g_sched_escape.resume_pc;
            c->pc = pc;
            g_sched_escape.code = PSX_ESCAPE_NONE;
            psx_irq_arm_compiled_resume_pc(pc);
            // A state taken at an interpreter checkpoint goes on from it first:
            // inside a delay slot the slot runs and then its branch, which a
            // plain resume at the slot's PC would lose.
            if (dirty_ram_checkpoint_resume_pending()) pc = dirty_ram_checkpoint_resume_edge(c);
            if (s_check_at_entry) {
                s_check_at_entry = 0;
                psx_check_interrupts_dispatch_entry(c, pc);
                pc = c->pc;  // a delivery moves the entry to the vector
            }
        } else {
            // The first round (code NONE) and a thread switch arrive here. A valid current TCB
            // overwrites the live registers, so whatever was not saved beforehand is lost; without
            // one, as before the kernel has set up its table, the CPU goes on from its own PC.
            const uint32_t tcb = psx_sched_current_tcb(c);
            if (tcb != 0 && psx_sched_tcb_valid(c, tcb)) {
                pc = psx_restore_context_from_tcb(c, tcb);
                if (!psx_is_dispatchable(pc)) {
                    char msg[128];
                    std::snprintf(msg, sizeof msg, "scheduler: TCB 0x%08X has non-dispatchable resume PC 0x%08X",
                                  tcb, pc);
                    trap_crash(msg);
                }
            } else {
                pc = c->pc;
            }
        }
        c->pc = pc;
        g_sched_escape.code = PSX_ESCAPE_NONE;

        // An escape inside this call never comes back to the lines below; they run only on a
        // normal return.
        psx_dispatch(c, pc);

        // The dispatch returned normally: a thread's code ended. A thread the
        // last switch left goes on only when it may still run (open) and the
        // thread that ended is not the kernel's main thread (the first of the
        // table): main's end is the program's end, whatever threads it
        // switched with, and a closed thread never runs again.
        const uint32_t prev = s_previous_thread;
        const uint32_t current = psx_sched_current_tcb(c);
        if (prev != 0 && psx_sched_tcb_valid(c, prev) && prev != current && !is_main_thread(c, current) &&
            rd(c, prev + PSX_TCB_STATUS) == kTcbOpen) {
            // Used up here: once the resumed thread ends too, there is no thread to go back to
            // unless a new switch has recorded one.
            s_previous_thread = 0;
            psx_sched_set_current_tcb(c, prev);
            g_sched_escape.code = PSX_ESCAPE_THREAD_SWITCH;
            g_sched_escape.target_tcb = prev;
            log_escape(c, 1, psx_sched_current_tcb(c), prev, c->pc);
            continue;
        }
        s_previous_thread = 0;
        uint32_t recover_pc = 0;
        if (g_psx_core_hooks.netplay_recover_null_pc(c, &recover_pc) != 0 && recover_pc != 0) {
            g_sched_escape.code = PSX_ESCAPE_RESUME_AT;
            g_sched_escape.resume_pc = recover_pc;
            continue;
        }
        g_sched_escape.code = PSX_ESCAPE_RUN_ENDED;
        s_loop_running = 0;
        return;
    }
}

}  // namespace

extern "C" void psx_scheduler_run(CPUState* cpu) {
    s_run_cpu = cpu;
    s_loop_running = 1;
    g_sched_escape.code = PSX_ESCAPE_NONE;
    // setjmp sits in this function and not in a helper because the buffer is valid only while the
    // frame that called it lives. It returns 0 at first and non-zero for each later escape, and
    // both ways lead into the loop.
    if (setjmp(g_scheduler_jmpbuf) != 0) reset_after_escape();
    scheduler_loop();
}

// Runs `entry` under the scheduler's jump buffer. An entry that escapes, for example through
// psx_scheduler_resume_at, starts the loop, and the result is 1 once the run ends. An entry that
// simply returns, or a null one, gives 0 and the loop never starts.
extern "C" int psx_scheduler_run_from(CPUState* cpu, void (*entry)(CPUState* cpu)) {
    s_run_cpu = cpu;
    s_loop_running = 1;
    g_sched_escape.code = PSX_ESCAPE_NONE;
    if (setjmp(g_scheduler_jmpbuf) != 0) {
        // The entry (or the guest after it) continued somewhere: run on.
        reset_after_escape();
        scheduler_loop();
        return 1;
    }
    if (entry) entry(cpu);
    // The entry came back without resuming the guest: the run stays ended.
    g_sched_escape.code = PSX_ESCAPE_RUN_ENDED;
    s_loop_running = 0;
    return 0;
}

// Does not return, and needs a live setjmp in one of the run functions;
// psx_scheduler_can_resume_at tells callers beforehand. An unusable PC halts instead of jumping.
extern "C" void psx_scheduler_resume_at(uint32_t pc) {
    if (!psx_is_dispatchable(pc)) {
        char msg[96];
        std::snprintf(msg, sizeof msg, "savestate restore: non-dispatchable resume PC 0x%08X", pc);
        trap_crash(msg);
    }
    g_sched_escape.code = PSX_ESCAPE_RESUME_AT;
    g_sched_escape.target_tcb = 0;
    g_sched_escape.resume_pc = pc;
    s_top_level_resume = 1;
    s_check_at_entry = 1;
    psx_irq_arm_compiled_resume_pc(pc);
    longjmp(g_scheduler_jmpbuf, 1);
}

extern "C" void psx_scheduler_rfe_resume(CPUState* cpu, uint32_t pc, uint32_t detail) {
    g_psx_core_hooks.debug_log_restore_event(7, pc, detail);
    g_sched_escape.code = PSX_ESCAPE_RESUME_AT;
    g_sched_escape.resume_pc = pc;
    log_escape(cpu, 2, psx_sched_current_tcb(cpu), 0, pc);
    longjmp(g_scheduler_jmpbuf, 1);
}

extern "C" int psx_scheduler_can_resume_at(uint32_t pc) {
    return s_loop_running && psx_hle_scheduler_enabled() && psx_is_dispatchable(pc);
}

extern "C" int psx_scheduler_top_level_resume_active(void) { return s_top_level_resume; }
extern "C" void psx_scheduler_top_level_resume_clear(void) { s_top_level_resume = 0; }

extern "C" void psx_request_return_to_lobby(void) {
    // Set before the running test, so a request made outside the loop is still seen by
    // psx_return_to_lobby_requested. Inside the loop the call does not return, and the flag stays
    // until it is cleared.
    s_return_to_lobby = 1;
    if (!s_loop_running) return;
    g_sched_escape.code = PSX_ESCAPE_LOBBY;
    g_sched_escape.resume_pc = 0;
    longjmp(g_scheduler_jmpbuf, 1);
}

extern "C" int psx_return_to_lobby_requested(void) { return s_return_to_lobby; }
extern "C" void psx_clear_return_to_lobby(void) { s_return_to_lobby = 0; }

// The answer is worked out once and kept; both setters put -1 back so that the next question
// decides again.
extern "C" int psx_hle_scheduler_enabled(void) {
    if (s_hle_resolved < 0) {
        s_hle_resolved = s_hle_switch >= 0 ? s_hle_switch : s_hle_default;
    }
    return s_hle_resolved;
}

extern "C" void psx_hle_scheduler_set_switch(int choice) {
    s_hle_switch = choice < 0 ? -1 : choice ? 1 : 0;
    s_hle_resolved = -1;
}

// A new default is taken at the next question (the player's switch still wins).
extern "C" void psx_hle_scheduler_set_default(int enabled) {
    s_hle_default = enabled ? 1 : 0;
    s_hle_resolved = -1;
}

extern "C" uint32_t psx_sched_previous_thread(void) { return s_previous_thread; }
extern "C" void psx_sched_set_previous_thread(uint32_t tcb) { s_previous_thread = tcb; }
extern "C" int psx_scheduler_running(void) { return s_loop_running; }

extern "C" void psx_changethread_in_handler_stats(uint32_t out[6]) {
    if (out) std::memcpy(out, g_changethread_in_handler_stats, sizeof g_changethread_in_handler_stats);
}

extern "C" int psx_sched_escape_ring_get(uint64_t seq, PsxSchedEscapeRecord* out) {
    // With T escapes logged, sequence numbers T - PSX_SCHED_RING_SIZE to T - 1 can still be read;
    // older slots have been reused.
    if (!out || seq >= g_sched_escape_seq || g_sched_escape_seq - seq > PSX_SCHED_RING_SIZE) return 0;
    *out = s_escape_ring[seq & (PSX_SCHED_RING_SIZE - 1)];
    return 1;
}

extern "C" void psx_sched_log_escape(CPUState* cpu, uint32_t kind, uint32_t current_tcb, uint32_t other_tcb,
                                     uint32_t pc) {
    log_escape(cpu, kind, current_tcb, other_tcb, pc);
}

extern "C" int psx_thread_ctx_ring_get(uint64_t seq, PsxThreadCtxRecord* out) {
    return out ? psx_ring_get(s_ctx_ring, PSX_SCHED_RING_SIZE, g_thread_ctx_ring_seq, seq, out) : 0;
}

namespace {
// The slot is checked against the thread table in the CPU's current memory, so guest RAM has to be
// restored first. The three words after it must be zero, and slot 0 (no previous thread) needs no
// CPU.
bool section_ok(CPUState* cpu, const uint8_t* bytes, size_t length) {
    if (!bytes || length != PSX_SCHED_SECTION_BYTES) return false;
    if (psx_le::get32(bytes + 4) || psx_le::get32(bytes + 8) || psx_le::get32(bytes + 12)) return false;
    const uint32_t slot = psx_le::get32(bytes);
    return slot == 0 || (cpu && psx_sched_tcb_valid(cpu, slot));
}
}  // namespace

extern "C" int psx_scheduler_snapshot_write(uint8_t* bytes, size_t length) {
    if (!bytes || length != PSX_SCHED_SECTION_BYTES) return 0;
    std::memset(bytes, 0, length);
    const uint32_t v = s_previous_thread;
    // Written low byte first whatever the host's order, to match psx_le::get32: 0x8000E1C0 becomes
    // C0 E1 00 80.
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(v >> (8 * i));
    return 1;
}

extern "C" int psx_scheduler_snapshot_validate(CPUState* cpu, const uint8_t* bytes, size_t length) {
    return section_ok(cpu, bytes, length) ? 1 : 0;
}

extern "C" int psx_scheduler_snapshot_read(CPUState* cpu, const uint8_t* bytes, size_t length) {
    // A refused section changes nothing. An accepted one also drops any pending resume or switch,
    // which belonged to the run before the load.
    if (!section_ok(cpu, bytes, length)) return 0;
    s_previous_thread = psx_le::get32(bytes);
    g_sched_escape.resume_pc = 0;
    g_sched_escape.code = PSX_ESCAPE_NONE;
    s_top_level_resume = 0;
    return 1;
}
