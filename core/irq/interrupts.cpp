/*
 * Delivers hardware and software interrupts to guest code. Guest code calls a check, which picks a
 * short or a full path; a delivery attempt then tests SR, nesting and cooldown. deliver builds the
 * exception state, runs the guest handler under a setjmp, and afterwards decides on registers,
 * cooldown and a thread switch. A handler ends by returning or by a long jump to its frame, and a
 * thread switch leaves through the scheduler's jump, so state lives in file-scope variables and is
 * settled before each jump. The timing section saves the part that belongs to the guest.
 */
#include "core/irq/interrupts.h"
#include "core/irq/vblank.h"

#include "core/dispatch/dirty_dispatch.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/bios/bios_backend.h"
#include "core/bios/fibers.h"
#include "core/clock/clock.h"
#include "core/diag/diag_rings.h"
#include "core/snapshot_refusal.h"
#include "core/dma/dma.h"
#include "core/env_switch.h"
#include "core/cpu/icache.h"
#include "core/clock/idle_skip.h"
#include "core/irq/irq.h"
#include "core/le_bytes.h"
#include "core/cpu/ls_shadow.h"
#include "core/cpu/precise_slice.h"
#include "core/bus/memory.h"
#include "core/diag/ring_read.h"
#include "core/dispatch/scheduler.h"
#include "core/hooks.h"
#include "geometry/gte.h"
#include "gpu/gpu_device.h"
#include "input/sio.h"

extern "C" {
// 1 from exception entry to the matching exit; a nested delivery puts back the 1 it found.
uint32_t g_psx_in_exception = 0;
// Resume point published by the check under way; when it is 0, s_hint serves instead.
uint32_t g_dirty_safe_resume_pc = 0;
uint32_t g_cosim_dirty_pump_site = 0;
// Set when an RFE has run and its escape has not been taken yet; deliveries are refused meanwhile.
uint32_t g_rfe_escape_pending = 0;
// Why the running handler ends: 0 for none yet, else the sentinel, RFE or restore reason. deliver
// reads it after the handler and then clears it.
uint32_t g_exc_escape_reason = 0;
uint32_t g_exception_real_epc = 0;
void* g_exception_owner_fiber = nullptr;
// Jump value (1 or 2) owed to the fiber that armed the handler, 0 when nothing is owed.
uint32_t g_pending_exception_longjmp = 0;
uint64_t g_exc_setjmp_epoch = 0;
// Belongs to the innermost handler. deliver keeps the outer contents in a local copy, as a nested
// setjmp overwrites them.
jmp_buf exception_jmpbuf;
uint32_t g_psx_irq_delivering = 0;

uint64_t g_irq_deliver_count = 0;
uint64_t g_vblank_deliver_count = 0;
uint64_t g_cdrom_deliver_count = 0;
// Reasons for refused attempts. One refusal can count in several of these four, so their sum can
// exceed the number of refused attempts.
uint64_t g_nestgate_depth = 0;
uint64_t g_nestgate_escreason = 0;
uint64_t g_nestgate_iec = 0;
uint64_t g_nestgate_rfepend = 0;
// Indexed by interrupt line. A delivery with two lines pending adds its full duration to both, so
// the cycle counts overlap and can add up to more than g_exc_cycles_total.
uint64_t g_exc_src_deliveries[11] = {};
uint64_t g_exc_src_cycles[11] = {};
uint64_t g_exc_exits_total = 0;
uint64_t g_exc_cycles_total = 0;

PsxIrqCtxEntry g_irqctx_ring[PSX_IRQCTX_RING_SIZE];
uint64_t g_irqctx_seq = 0;

}

namespace {

constexpr uint64_t kNoCycle = ~uint64_t(0);
constexpr uint32_t kKernelThreadPtr = 0x108;
constexpr uint32_t kTcbInUse = 0x4000;

// Check state. Everything lives at file scope: an escape abandons the host
// frames of a delivery, and the scheduler resets what it must.
uint32_t s_nest_depth = 0;
// Guest cycle before which no delivery is made, 0 for none. An expired value stays until the next
// attempt that reaches the cooldown test.
uint64_t s_cooldown = 0;
uint32_t s_last_check_pc = 0;
uint64_t s_last_check_cycle = kNoCycle;
uint32_t s_hint = 0;
// Set while a check stands in a branch delay slot: slot address, branch target and cause bits.
// s_ds_pc 0 means no slot.
uint32_t s_ds_pc = 0, s_ds_target = 0, s_ds_cause = 0;
// A thread switch the guest's handler asked for and that still has to be carried out, with the
// threads it goes from and to.
uint32_t s_defer_pending = 0, s_defer_from = 0, s_defer_to = 0;
uint32_t s_host_call_depth = 0;
uint16_t s_latch = 0;
// Set during a handler, used up at the exit of the delivery. It lets a switch go ahead when the
// first word of the new TCB is not kTcbInUse.
uint8_t s_changethread_flag = 0;
uint32_t s_prev_full_istat = 0;
uint32_t s_run_target = 0;  // where the handler frame dispatches next

// Counters.
uint64_t s_total_checks = 0;
uint32_t s_fast_maintenance = 0;
uint32_t s_checks_since_vblank = 0;
uint64_t s_checks = 0;
uint64_t s_masked_pending = 0;
uint64_t s_idle_checks = 0;
uint64_t s_delivery_attempts = 0;
uint64_t s_verdict_forced = 0, s_verdict_delivered = 0, s_verdict_nothing = 0, s_verdict_sr = 0,
         s_verdict_cooldown = 0, s_verdict_nested = 0;

// Switches, read once.
int s_clear_resume_latch = -1;
int s_same_thread_mode = -2;
int s_defer_switch = -1;

// On unless the variable holds something that atoi reads as 0, which includes plain text such as
// "off". -1 marks the switch as unread.
bool clear_resume_latch_on() {
    if (s_clear_resume_latch < 0) {
        const char* v = std::getenv("PSX_EXC_CLEAR_RESUME_LATCH");
        s_clear_resume_latch = (v && *v) ? (std::atoi(v) != 0) : 1;
    }
    return s_clear_resume_latch != 0;
}

// A fixed mode 0..3 from the variable wins. Anything else, such as "7" or "3x", means automatic,
// and that choice is made afresh at each call because netplay can start later in the run.
int same_thread_mode() {
    if (s_same_thread_mode == -2) {
        const char* v = std::getenv("PSX_SAME_THREAD_RESTORE");
        int m = -1;
        if (v && *v) {
            char* end = nullptr;
            const long n = std::strtol(v, &end, 10);
            if (end && *end == '\0' && n >= -1 && n <= 3) m = int(n);
        }
        s_same_thread_mode = m;
    }
    if (s_same_thread_mode >= 0) return s_same_thread_mode;
    return (g_psx_core_hooks.netplay_active() || g_psx_core_hooks.selfcheck_enabled()) ? 3 : 1;
}

bool defer_switch_on() {
    if (s_defer_switch < 0) {
        s_defer_switch = psx_env_starts("PSX_DEFER_SWITCH", '0') ? 0 : 1;
    }
    return s_defer_switch != 0;
}

inline uint32_t masked_pending() { return i_stat & i_mask & PSX_IRQ_LINE_MASK; }
inline uint32_t sw_pending(const CPUState* ctx) {
    return ctx->cop0[PSX_COP0_SR] & ctx->cop0[PSX_COP0_CAUSE] & PSX_CAUSE_SW;
}
// Ignores the top three address bits, so 0x80010000 and 0xA0010000 count as the same place.
inline bool same_pc(uint32_t a, uint32_t b) { return ((a ^ b) & 0x1FFFFFFFu) == 0; }
// Some native call is on the host stack: a dispatch or a call unit is open.
inline bool native_on_stack() { return g_psx_dispatch_depth != 0 || g_call_unit_depth != 0; }
// A handler runs, and from the fiber that armed it (an escape can be taken here).
inline bool handler_on_this_fiber() {
    return g_psx_in_exception && (!g_exception_owner_fiber || g_exception_owner_fiber == psx_fiber_current());
}
// Leaves the running handler with `value`; from another fiber the jump is
// owed to the owner, which takes it when the switch returns there.
[[noreturn]] void leave_handler(int value) {
    // Runs before either way out, since neither the jump nor the fiber switch comes back to this
    // frame.
    g_psx_core_hooks.overlay_shadow_escape_fixup(uint32_t(g_exc_setjmp_epoch));
    if (g_exception_owner_fiber && g_exception_owner_fiber != psx_fiber_current()) {
        g_pending_exception_longjmp = uint32_t(value);
        psx_fiber_switch(static_cast<PsxFiber*>(g_exception_owner_fiber));
        psx_core_fatal_halt("exception escape: the handler's fiber never took its long jump");
    }
    longjmp(exception_jmpbuf, value);
}
inline uint32_t resume_or_hint() { return g_dirty_safe_resume_pc ? g_dirty_safe_resume_pc : s_hint; }


uint32_t read_word(CPUState* ctx, uint32_t address) {
    return ctx->read_word ? ctx->read_word(address) : psx_read_word(address);
}

// The handler address of the exception stub `LUI r, hi; ADDIU r, r, lo (or
// ORI r, r, lo); JR r; NOP` with r not $zero, and r in `*reg`; 0 for any
// other code.
uint32_t exception_stub_target(uint32_t w0, uint32_t w1, uint32_t w2, uint32_t w3, uint32_t* reg) {
    const uint32_t r = (w0 >> 16) & 31u;
    if ((w0 >> 21) != (0x0Fu << 5) || r == 0) return 0;  // LUI r, hi (rs field 0)
    const uint32_t op1 = w1 >> 26;
    if ((op1 != 0x09u && op1 != 0x0Du) || ((w1 >> 21) & 31u) != r || ((w1 >> 16) & 31u) != r) return 0;
    if (w2 != ((r << 21) | 0x08u) || w3 != 0) return 0;  // JR r; NOP
    const uint32_t lo = w1 & 0xFFFFu;
    *reg = r;
    // ADDIU sign-extends its constant and ORI does not: with hi 0x8001 and lo 0xFFF0 the handler
    // is at 0x8000FFF0 for ADDIU and at 0x8001FFF0 for ORI.
    return op1 == 0x09u ? (w0 << 16) + uint32_t(int32_t(int16_t(lo))) : (w0 << 16) | lo;
}

// Two reads: the fixed kernel word holds a pointer, and the word it points to is the current TCB.
// Gives 0 when the pointer is 0, which callers treat as "thread unknown".
uint32_t current_thread(CPUState* ctx) {
    const uint32_t ptr = read_word(ctx, kKernelThreadPtr);
    return ptr ? read_word(ctx, ptr) : 0;
}

// Records an event only when the reason changes, so a refusal repeated at each check does not
// flood the ring. A delivery records its own event in deliver.
void set_latch(uint16_t latch, uint32_t reason) {
    if (latch == s_latch) return;
    s_latch = latch;
    if (latch != PSX_IRQ_LATCH_DELIVERED) event_ring_record_aux(2, 16, reason);
}

void poll_sequence(CPUState* ctx, uint32_t pc) {
    g_psx_core_hooks.savestate_poll(ctx, pc);
    g_psx_core_hooks.netplay_poll_snap(ctx, pc);
    g_psx_core_hooks.selfcheck_poll(ctx, pc);
    g_psx_core_hooks.rewind_poll(ctx, pc);
    g_psx_core_hooks.debug_poll();
}

// A return PC the handler can come back to: word-aligned, in RAM or a
// dispatchable address of the BIOS ROM.
bool usable_epc(uint32_t pc) {
    if (pc == 0 || (pc & 3u)) return false;
    const uint32_t phys = pc & 0x1FFFFFFFu;
    if (phys >= 0x1FC00000u && phys < 0x1FC80000u) return psx_is_dispatchable(pc) != 0;
    return phys < g_psx_ram_size;
}

// Never returns: the jump abandons the host frames of the check and of the delivery. Callers must
// finish the exit bookkeeping, including the end of the record suppression, before they come here.
[[noreturn]] void switch_to_thread(uint32_t tcb) {
    // The check this leaves does not put back the resume point it published:
    // it named the old thread's code, never the next check's.
    g_dirty_safe_resume_pc = 0;
    g_sched_escape.code = PSX_ESCAPE_THREAD_SWITCH;
    g_sched_escape.target_tcb = tcb;
    g_sched_escape.resume_pc = 0;
    longjmp(g_scheduler_jmpbuf, 1);
}

// Copy of the interrupted code's registers.
struct SavedRegs {
    uint32_t gpr[32];
    uint32_t pc, hi, lo, sr;
};

// Runs the handler to its end. An escape from inside it lands here: value 1
// ends the handler, value 2 (a state was restored) dispatches again from the
// restored PC. Only globals are touched after the jump.
void run_handler(CPUState* ctx, const PsxModEntryContext* mod_context, uint32_t host_depth, PsxIrqCtxEntry* entry) {
    for (;;) {
        const int r = setjmp(exception_jmpbuf);
        if (r == 0) {
            psx_dispatch(ctx, s_run_target);
            return;
        }
        // The frames the jump skipped could not undo their own changes, so the entry context and
        // the host call depth are put back to their values from before the handler.
        g_psx_core_hooks.mod_entry_context_restore(mod_context);
        s_host_call_depth = host_depth;
        if (r != 2) {
            g_psx_core_hooks.debug_log_restore_event(4, ctx->pc, 0);
            return;
        }
        // The restored state may lie inside a guest handler, so the frame stays armed and goes on
        // from the restored PC. The loop can do this several times.
        ++entry->restore_escapes;
        g_psx_core_hooks.debug_log_restore_event(3, ctx->pc, 0);
        s_run_target = ctx->pc;
    }
}

void deliver(CPUState* ctx, uint32_t resume);

// The delivery attempt. True when a handler ran (its exit dropped the
// record suppression); a delivery may also not come back at all, when the
// guest goes on elsewhere.
bool delivery_attempt(CPUState* ctx) {
    ++s_delivery_attempts;
    const uint32_t sr = ctx->cop0[PSX_COP0_SR];
    const uint32_t sw = sw_pending(ctx);
    const uint32_t pend = masked_pending();
    if (!sw && !pend) {
        s_latch = 0;
        return false;
    }
    // One level of nesting is allowed: a handler that turns interrupts on again can be interrupted
    // at depth 1, while at depth 2 further attempts are refused.
    const bool deep = g_psx_in_exception && s_nest_depth > 1;
    if (deep || g_rfe_escape_pending || g_exc_escape_reason || !(sr & PSX_SR_IEC)) {
        if (deep) ++g_nestgate_depth;
        if (g_exc_escape_reason) ++g_nestgate_escreason;
        if (!(sr & PSX_SR_IEC)) ++g_nestgate_iec;
        if (g_rfe_escape_pending) ++g_nestgate_rfepend;
        set_latch(PSX_IRQ_LATCH_NESTED, 1);
        return false;
    }
    // The cooldown holds back software interrupts as well as the lines.
    if (s_cooldown) {
        if (psx_get_cycle_count() < s_cooldown) {
            set_latch(PSX_IRQ_LATCH_COOLDOWN, 2);
            return false;
        }
        s_cooldown = 0;
    }
    // IM2 gates only the lines; sw_pending has already applied the software mask bits of SR.
    if (!((pend && (sr & PSX_SR_IM2)) || sw)) {
        set_latch(PSX_IRQ_LATCH_NO_SOURCE, 4);
        return false;
    }
    // In a delay slot the branch is the resume point, four bytes back, so that branch and slot run
    // again together. Otherwise the published point or the hint is used, and the context's PC only
    // when the scheduler is resuming at top level.
    uint32_t resume = s_ds_pc ? s_ds_pc - 4 : resume_or_hint();
    if (resume == 0 && psx_scheduler_top_level_resume_active()) resume = ctx->pc;
    // Refused without touching the latch or the cooldown, so the next check can deliver at a
    // following instruction.
    if (resume != 0 && !psx_irq_opcode_eligible(resume)) return false;
    deliver(ctx, resume);
    return true;
}

// Runs one guest exception from entry to exit. It first builds COP0 state and copies the
// registers, then arms a handler frame and runs the vector, and disarms the frame again. After
// that it compares thread, PC and escape reason with their values at entry to choose what to
// restore and where the guest goes on. It may not return, when the guest continues in another
// thread.
void deliver(CPUState* ctx, uint32_t resume) {
    // Coprocessor number of the instruction being interrupted, for the
    // reference GPU timing model, with the fetch it costs.
    uint32_t ce = 0;
    if (source_gpu_runtime_active() && resume && !(resume & 3u)) {
        const uint32_t phys = resume & 0x1FFFFFFFu;
        if (phys < g_psx_ram_size || (phys >= 0x1FC00000u && phys < 0x1FC80000u)) {
            // Moves the low two opcode bits to bits 28 and 29: 0x8FBF0010 has opcode 0x23 and
            // gives 0x30000000. In a delay slot s_ds_cause already holds these bits for the slot
            // instruction.
            if (!s_ds_pc) ce = (read_word(ctx, resume) << 2) & 0x30000000u;
            g_psx_irq_delivering = 1;
            dirty_ram_checkpoint_enter(resume, s_ds_pc != 0, s_ds_target, (s_ds_cause & PSX_CAUSE_BT) != 0);
            psx_icache_fetch(ctx, resume);
            dirty_ram_checkpoint_leave();
            psx_cyc_charge(1);
            psx_cyc_batch_flush();
            g_psx_irq_delivering = 0;
        }
    }

    set_latch(PSX_IRQ_LATCH_DELIVERED, 0);
    event_ring_record_aux(1, 16, resume);
    const uint32_t pend_at_delivery = masked_pending();
    ++g_irq_deliver_count;
    if (pend_at_delivery & (1u << PSX_IRQ_VBLANK)) ++g_vblank_deliver_count;
    if (pend_at_delivery & (1u << PSX_IRQ_CDROM)) ++g_cdrom_deliver_count;
    const uint64_t seq = g_irqctx_seq++;
    // The handler's run fills in the exit half of this entry later. A nested delivery takes the
    // next sequence number and so another slot.
    PsxIrqCtxEntry* const e = &g_irqctx_ring[seq % PSX_IRQCTX_RING_SIZE];
    std::memset(e, 0, sizeof *e);
    e->seq = seq;
    e->cycle = psx_get_cycle_count();
    e->frame = int32_t(parity_host_frame());
    e->i_stat = i_stat;
    e->i_mask = i_mask;
    e->sr = ctx->cop0[PSX_COP0_SR];
    e->vblank_pending = (pend_at_delivery & 1u) ? 1u : 0u;
    e->dma_exec_depth = g_dma_exec_depth;
    const uint64_t start_cycle = e->cycle;
    ls_note_exception_entry();

    // Exception entry.
    const uint32_t was_in_exception = g_psx_in_exception;
    g_psx_in_exception = 1;
    ++s_nest_depth;
    const uint32_t nested = s_nest_depth > 1;
    // Compared with i_stat after the handler to see whether it acknowledged anything.
    const uint32_t istat_at_delivery = i_stat;
    const uint32_t sr_at_delivery = ctx->cop0[PSX_COP0_SR];
    // Keeps only the interrupt-pending byte. The exception code becomes 0, which means an
    // interrupt on this CPU.
    uint32_t cause = ctx->cop0[PSX_COP0_CAUSE] & 0xFF00u;
    const bool in_slot = s_ds_pc != 0;
    if (s_ds_pc) {
        cause |= s_ds_cause;
        ctx->cop0[PSX_COP0_JUMPDEST] = s_ds_target;
        // The slot's latch is spent here: a check inside the handler, or the
        // next one after a handler that leaves by a jump (a thread switch),
        // is not in that slot.
        s_ds_pc = s_ds_target = s_ds_cause = 0;
    } else {
        cause |= ce;
    }
    ctx->cop0[PSX_COP0_CAUSE] = cause;
    psx_irq_refresh_cause_ip2();
    const uint32_t sr = ctx->cop0[PSX_COP0_SR];
    // Pushes the three-level mode and interrupt-enable stack, which turns interrupts off: 0x401
    // becomes 0x404.
    ctx->cop0[PSX_COP0_SR] = (sr & ~0x3Fu) | ((sr << 2) & 0x3Fu);
    g_rfe_escape_pending = 0;

    uint32_t epc = resume;
    if (!usable_epc(resume)) {
        // With no address to come back to, EPC names the sentinel. The reason set here marks that
        // a return to it has no guest code behind it.
        psx_write_word(PSX_EXC_RETURN_SENTINEL, 0);
        epc = PSX_EXC_RETURN_SENTINEL;
        g_exc_escape_reason = PSX_EXC_REASON_SENTINEL;
    }
    ctx->cop0[PSX_COP0_EPC] = epc;
    g_exception_real_epc = epc;
    e->resume_candidate = resume;
    e->epc = epc;
    e->sp = ctx->gpr[29];
    e->site = g_cosim_dirty_pump_site;

    // A load still in its delay slot is completed before the registers are copied; otherwise a
    // later restore would bring back the old value and lose the load.
    if (ctx->delay_reg != 0) {
        ctx->gpr[ctx->delay_reg] = ctx->delay_value;
        ctx->delay_reg = 0;
        ctx->delay_active = 0;
    }
    ctx->gpr[0] = 0;

    // Copied before the vector stub writes its register, so the copy holds purely the interrupted
    // code's values.
    SavedRegs saved;
    std::memcpy(saved.gpr, ctx->gpr, sizeof saved.gpr);
    saved.pc = ctx->pc;
    saved.hi = ctx->hi;
    saved.lo = ctx->lo;
    saved.sr = sr_at_delivery;
    const uint32_t t0 = current_thread(ctx);

    // Vector: the kernel's usual stub is taken at once (its register gets the
    // handler address, as the stub's LUI/ADDIU leave it); anything else at
    // the vector (a J, a program's own handler) runs as it stands.
    uint32_t vector;
    if (ctx->cop0[PSX_COP0_SR] & PSX_SR_BEV) {
        vector = PSX_EXC_BOOT_VECTOR;
    } else {
        uint32_t reg = 0;
        vector = exception_stub_target(read_word(ctx, PSX_EXC_VECTOR), read_word(ctx, PSX_EXC_VECTOR + 4),
                                       read_word(ctx, PSX_EXC_VECTOR + 8), read_word(ctx, PSX_EXC_VECTOR + 12),
                                       &reg);
        if (vector != 0) {
            // The stub itself is skipped, but handler code may rely on the register it would have
            // left behind.
            ctx->gpr[reg] = vector;
        } else {
            vector = PSX_EXC_VECTOR;
        }
    }

    // Arm the handler frame.
    void* const saved_owner = g_exception_owner_fiber;
    const uint32_t saved_pending_jump = g_pending_exception_longjmp;
    // The outer owner and the outer owed jump were set aside above, so an escape from a nested
    // handler cannot consume the jump of the one around it.
    g_exception_owner_fiber = psx_fiber_current();  // an escape is taken on this fiber
    g_pending_exception_longjmp = 0;
    const uint32_t saved_safe_pc = g_dirty_safe_resume_pc;
    const bool cleared_safe_pc = clear_resume_latch_on();
    // Without this, a check inside the handler would take the interrupted code's address as its
    // own resume point.
    if (cleared_safe_pc) g_dirty_safe_resume_pc = 0;
    jmp_buf saved_jmpbuf;
    std::memcpy(saved_jmpbuf, exception_jmpbuf, sizeof(jmp_buf));
    PsxModEntryContext mod_context;
    g_psx_core_hooks.mod_entry_context_save(&mod_context);
    const uint32_t host_depth = s_host_call_depth;
    ++g_exc_setjmp_epoch;

    // The handler runs as an outermost dispatch of its own.
    const uint32_t saved_dispatch_depth = g_psx_dispatch_depth, saved_phase = g_exec_phase;
    const uint32_t saved_interp_active = g_dirty_interp_active;
    // With the depth at 0, code in the handler does not mistake the interrupted program's native
    // frames for its own. The old values come back after both a normal return and an escape.
    g_psx_dispatch_depth = 0;
    g_exec_phase = 3;
    g_dirty_interp_active = 0;

    s_run_target = vector;
    run_handler(ctx, &mod_context, host_depth, e);
    g_psx_dispatch_depth = saved_dispatch_depth;
    g_exec_phase = saved_phase;
    g_dirty_interp_active = saved_interp_active;

    // Disarm.
    g_exception_owner_fiber = saved_owner;
    g_pending_exception_longjmp = saved_pending_jump;
    std::memcpy(exception_jmpbuf, saved_jmpbuf, sizeof(jmp_buf));
    if (cleared_safe_pc) g_dirty_safe_resume_pc = saved_safe_pc;

    // Same-thread verdict.
    const int mode = same_thread_mode();
    // The handler may have changed the current thread; comparing with t0 shows it.
    const uint32_t t1 = current_thread(ctx);
    uint32_t pc = ctx->pc;
    const uint32_t E = g_exception_real_epc;
    const uint32_t R = g_exc_escape_reason;
    const bool same_thread = t1 == t0 && t0 != 0;
    bool restore = false;
    // Decides whether the interrupted registers are put back. Mode 1 asks for a return to EPC,
    // mode 2 also for the same thread, and mode 3 for the same thread after an RFE or a restore,
    // whatever the PC. Mode 0 never restores here.
    switch (mode) {
        case 1: restore = R != PSX_EXC_REASON_SENTINEL && E != 0 && same_pc(pc, E); break;
        case 2: restore = R != PSX_EXC_REASON_SENTINEL && E != 0 && same_pc(pc, E) && same_thread; break;
        case 3: restore = (R == PSX_EXC_REASON_RFE || R == PSX_EXC_REASON_RESTORE) && same_thread; break;
        default: break;
    }
    // The handler left by an RFE or a restore although its EPC was the sentinel. The interrupted
    // registers come back, and the PC is the hint or the last check's PC if the scheduler can
    // resume at top level, else 0.
    if (same_thread && E == PSX_EXC_RETURN_SENTINEL && (R == PSX_EXC_REASON_RFE || R == PSX_EXC_REASON_RESTORE)) {
        restore = true;
        const uint32_t back = s_hint ? s_hint : s_last_check_pc;
        pc = (psx_scheduler_top_level_resume_active() && back) ? back : 0;
        ctx->pc = pc;
    }

    // A GTE command at EPC has already run on the console when the interrupt
    // is taken, and the handlers step over it (EPC + 4: the console's kernel,
    // the libraries' own handlers). Here the command is run once the handler
    // has gone past it (by its RFE, or by the thread's saved PC), so it runs
    // once either way: a handler that returns to EPC runs it on its way back.
    if (!in_slot && (R == PSX_EXC_REASON_RFE || R == PSX_EXC_REASON_RESTORE) && t1 == t0 && epc == resume &&
        same_pc(pc, E + 4) && usable_epc(E)) {
        const uint32_t w = read_word(ctx, E);
        // The top seven bits pick out coprocessor 2 commands, as against register moves:
        // 0x4A180001 >> 25 is 0x25, and the command passed on is 0x180001.
        if ((w >> 25) == 0x25u) gte_execute(ctx, w & 0x1FFFFFFu);
    }

    // The handler returned to another PC of the same thread, and the thread's
    // saved context agrees: the guest goes on there.
    bool resume_elsewhere = false;
    // Open only with PSX_EXC_CLEAR_RESUME_LATCH off, as cleared_safe_pc is true by default, and
    // only for the outermost handler. The word at TCB + 136 must name the same PC.
    if (!nested && !cleared_safe_pc && same_thread && (R == PSX_EXC_REASON_RFE || R == PSX_EXC_REASON_RESTORE) &&
        E != PSX_EXC_RETURN_SENTINEL && pc != 0 && !same_pc(pc, E) && psx_scheduler_can_resume_at(pc) &&
        same_pc(read_word(ctx, t1 + 136), pc)) {
        // A return to EPC + 4 past a GTE command is the ordinary way back, handled above, and not
        // a jump elsewhere.
        const bool steps_over_gte = same_pc(pc, E + 4) && ((read_word(ctx, E) >> 25) == 0x25u);
        if (!steps_over_gte) resume_elsewhere = true;
    }

    e->exit_pc = pc;
    e->escape_reason = R;
    e->same_thread = restore ? 1u : 0u;
    e->v0_exit = ctx->gpr[2];
    e->v0_saved = saved.gpr[2];
    e->v1_exit = ctx->gpr[3];
    e->v1_saved = saved.gpr[3];
    e->ra_exit = ctx->gpr[31];
    e->ra_saved = saved.gpr[31];
    const uint64_t now = psx_get_cycle_count();
    e->exit_cycle = now;
    const uint64_t spent = now - start_cycle;
    if (pend_at_delivery) {
        for (uint32_t line = 0; line < 11; ++line) {
            if (pend_at_delivery & (1u << line)) {
                ++g_exc_src_deliveries[line];
                g_exc_src_cycles[line] += spent;
            }
        }
    }
    ++g_exc_exits_total;
    g_exc_cycles_total += spent;

    if (!resume_elsewhere && (R == PSX_EXC_REASON_SENTINEL || restore)) {
        // In this one case r26 keeps what the handler left in it; r1 to r31 otherwise return to
        // their values at entry.
        const bool keep_k0 = mode == 1 && restore && !nested && R == PSX_EXC_REASON_RFE && same_thread && same_pc(pc, E);
        for (uint32_t r = 1; r < 32; ++r) {
            if (r == 26 && keep_k0) continue;
            ctx->gpr[r] = saved.gpr[r];
        }
        ctx->hi = saved.hi;
        ctx->lo = saved.lo;
        e->restored = 1;
    }

    // Exit bookkeeping.
    const uint8_t changethread = s_changethread_flag;
    // Cleared on every way out, so the flag cannot let through a switch in a later delivery.
    s_changethread_flag = 0;
    g_rfe_escape_pending = 0;
    g_exc_escape_reason = 0;
    uint32_t& sr_now = ctx->cop0[PSX_COP0_SR];
    // Interrupts still off means the stack pushed at entry was not popped back to an enabled
    // level, so it is popped here: 0x404 becomes 0x401. After an RFE that turned them on, SR stays
    // as it is.
    if (!(sr_now & PSX_SR_IEC)) sr_now = (sr_now & ~0x3Fu) | ((sr_now >> 2) & 0x0Fu);
    g_psx_in_exception = was_in_exception;
    if (s_nest_depth) --s_nest_depth;
    const uint32_t pend_after = masked_pending();
    constexpr uint32_t kSio = 1u << PSX_IRQ_SIO;
    // If i_stat has not changed and a line is still pending, the handler acknowledged nothing, and
    // the stuck cooldown keeps it from being entered again at each check. Serial interrupts,
    // pending or just acknowledged, get no cooldown, so the next one can be taken at once. Other
    // exits get the acknowledged cooldown.
    if (pend_after && i_stat == istat_at_delivery)
        s_cooldown = now + PSX_IRQ_COOLDOWN_STUCK;
    else if ((pend_after & kSio) || ((istat_at_delivery & kSio) && !(i_stat & kSio)))
        s_cooldown = 0;
    else
        s_cooldown = now + PSX_IRQ_COOLDOWN_ACKED;
    // Matches the begin in pending_path or full_check. It stands here because the ways out below
    // may never return to them.
    ls_suppress_end();

    // Resume decision.
    if (resume_elsewhere) {
        if (g_psx_core_hooks.overlay_shadow_thread_switch_bail()) return;
        psx_cyc_batch_flush();
        s_hint = 0;
        psx_scheduler_rfe_resume(ctx, pc, E);
    }
    // A switch needs the outermost handler, two known and different threads, and a new TCB marked
    // in use or the change-thread flag.
    if (nested || !psx_hle_scheduler_enabled() || t1 == t0 || t0 == 0 || t1 == 0 ||
        (read_word(ctx, t1) != kTcbInUse && !changethread))
        return;
    // The handler switched threads.
    if (g_psx_core_hooks.overlay_shadow_thread_switch_bail()) return;
    // Puts the switch off only if native frames are on the stack and EPC is a dispatchable address
    // outside the first 64 KB: 0x80012344 qualifies, 0x80001234 does not.
    if (!changethread && defer_switch_on() && (E & 0x1FFF0000u) && native_on_stack() && E != 0 &&
        E != PSX_EXC_RETURN_SENTINEL && !(E & 3u) && psx_is_dispatchable(E)) {
        // Native frames below would be abandoned by a switch now: the
        // interrupted code goes on and the switch waits for a later check.
        std::memcpy(ctx->gpr, saved.gpr, sizeof saved.gpr);
        // This is SR from before the push, so the interrupted code gets back the interrupt enables
        // it had. The current thread is set back as well, which makes the handler's choice
        // invisible until the switch is taken.
        ctx->cop0[PSX_COP0_SR] = saved.sr;
        ctx->hi = saved.hi;
        ctx->lo = saved.lo;
        ctx->pc = E;
        psx_sched_set_current_tcb(ctx, t0);
        s_defer_pending = 1;
        s_defer_from = t0;
        s_defer_to = t1;
        s_hint = 0;
        g_psx_core_hooks.debug_log_thread_event(31, ctx, t0, t1, E);
        return;
    }
    g_psx_core_hooks.debug_log_thread_event(30, ctx, t0, t1, pc);
    s_hint = 0;
    switch_to_thread(t1);
}

// A deferred thread switch, taken at a check where the guest can be left.
void deferred_switch(CPUState* ctx) {
    if (!s_defer_pending || g_psx_in_exception || !psx_hle_scheduler_enabled()) return;
    const uint32_t current = current_thread(ctx);
    // The guest has moved to another thread in the meantime, so the stored pair no longer applies
    // and is dropped.
    if (current != s_defer_from || s_defer_to == 0) {
        s_defer_pending = 0;
        g_psx_core_hooks.debug_log_thread_event(33, ctx, s_defer_from, s_defer_to, s_last_check_pc);
        return;
    }
    const uint32_t pc = s_last_check_pc;
    // An unsuitable place does not cancel the switch: it stays pending and a later full check
    // tries again.
    if (g_cosim_dirty_pump_site != 0 || pc == 0 || (pc & 3u) || !psx_is_dispatchable(pc)) return;
    if (g_psx_core_hooks.overlay_shadow_thread_switch_bail()) return;
    const uint32_t to = s_defer_to;
    s_defer_pending = 0;
    s_defer_from = s_defer_to = 0;
    // The old thread's context is saved with this check's PC before the new thread becomes
    // current, so that it can be resumed here later.
    psx_sched_save_context(ctx, current, pc);
    psx_sched_set_current_tcb(ctx, to);
    g_psx_core_hooks.debug_log_thread_event(32, ctx, current, to, pc);
    s_hint = 0;
    // The jump skips the end of full_check, which would otherwise lift the suppression.
    ls_suppress_end();
    switch_to_thread(to);
}

// PC and cycle are stored as a pair; psx_interrupts_checked_at_current_cycle compares both to spot
// a check that has already been made.
void set_last_check(uint32_t pc) {
    s_last_check_pc = pc;
    s_last_check_cycle = psx_get_cycle_count();
}

// Shorter route for a line that is already pending outside a handler: it neither services
// scheduled events nor looks at a deferred switch.
void pending_path(CPUState* ctx) {
    set_last_check(resume_or_hint());
    ls_suppress_begin();
    ++s_total_checks;
    if (s_total_checks % PSX_IRQ_POLL_PERIOD == 0 || g_psx_savestate_pending) poll_sequence(ctx, s_last_check_pc);
    // If a handler ran, deliver has already ended the suppression; ending it here covers the
    // refused attempts.
    if (!delivery_attempt(ctx)) ls_suppress_end();
}

// Route for everything else that can lead to a delivery: a handler with interrupts on, a software
// interrupt or a deferred switch. Scheduled events are serviced first, so a line they raise is
// seen by the attempt at the end.
void full_check(CPUState* ctx) {
    set_last_check(resume_or_hint());
    ls_suppress_begin();
    ++s_total_checks;
    if (s_total_checks % PSX_IRQ_POLL_PERIOD == 0) g_psx_core_hooks.debug_poll();
    interrupts_service_scheduled_events();
    // Looked at only with nothing pending, as a waiting loop is about to end once a line is up.
    if (g_idle_skip_enabled != 0 && !masked_pending()) psx_idle_note_check(ctx, s_last_check_pc);
    if (!g_psx_in_exception) {
        g_psx_core_hooks.savestate_poll(ctx, s_last_check_pc);
        g_psx_core_hooks.netplay_poll_snap(ctx, s_last_check_pc);
        g_psx_core_hooks.selfcheck_poll(ctx, s_last_check_pc);
        g_psx_core_hooks.rewind_poll(ctx, s_last_check_pc);
        // Comes after the polls, since it may leave this check for good through the scheduler.
        deferred_switch(ctx);
        ++s_checks_since_vblank;
    }
    if (i_stat != s_prev_full_istat) {
        s_prev_full_istat = i_stat;
        event_ring_record_aux(4, 16, i_stat);
    }
    if (!delivery_attempt(ctx)) ls_suppress_end();
}

// What a reset and a restore both start over: exception nesting, deferred
// switches, the delivery pacing and the resume point.
void clear_delivery_state() {
    g_psx_in_exception = 0;
    s_nest_depth = 0;
    s_defer_pending = s_defer_from = s_defer_to = 0;
    s_cooldown = 0;
    s_changethread_flag = 0;
    s_last_check_pc = 0;
    s_hint = 0;
    // All ones instead of 0, so that a check at PC 0 in cycle 0 is not taken for one already made.
    s_last_check_cycle = kNoCycle;
    g_pending_exception_longjmp = 0;
    g_dirty_safe_resume_pc = 0;
    g_cosim_dirty_pump_site = 0;
    s_total_checks = 0;
    s_fast_maintenance = 0;
}

}  // namespace

extern "C" {

// Entry of all checks. It sorts out the cheap cases first and reaches a delivery attempt only if
// something is pending or a thread switch is owed. While guest time is frozen it does nothing at
// all.
void psx_check_interrupts(CPUState* ctx) {
    if (g_psx_guest_time_frozen) return;
    // Batched cycles are flushed before SR and i_stat are read, so the decisions below rest on the
    // current cycle count.
    psx_cyc_batch_flush();
    if (g_psx_core_hooks.netplay_active()) {
        s_last_check_pc = resume_or_hint();
        if (!g_psx_in_exception && !s_defer_pending) gpu_vblank_flush_present();
    }
    if (!g_psx_in_exception && g_psx_savestate_pending) g_psx_core_hooks.savestate_poll(ctx, resume_or_hint());
    ++s_checks;

    const uint32_t sr = ctx->cop0[PSX_COP0_SR];
    uint32_t pend = masked_pending();
    // A line is up but SR keeps it out, so an attempt would be refused anyway. Counting here
    // instead keeps long stretches with interrupts off cheap, and the polls still run once per
    // period or when a savestate is waiting.
    if (!g_psx_in_exception && !s_defer_pending && pend &&
        (sr & (PSX_SR_IEC | PSX_SR_IM2)) != (PSX_SR_IEC | PSX_SR_IM2) && !sw_pending(ctx)) {
        ++s_masked_pending;
        ++s_fast_maintenance;
        if (s_fast_maintenance % PSX_IRQ_POLL_PERIOD == 0 || g_psx_savestate_pending)
            poll_sequence(ctx, resume_or_hint());
        return;
    }
    // Inside a handler a check matters only once the handler has turned interrupts on again.
    if (g_psx_in_exception) {
        if (sr & PSX_SR_IEC) full_check(ctx);
        return;
    }
    if (pend) {
        if (s_defer_pending)
            full_check(ctx);
        else
            pending_path(ctx);
        return;
    }
    if (sw_pending(ctx) || s_defer_pending) {
        full_check(ctx);
        return;
    }
    if (__builtin_expect(g_idle_skip_enabled != 0, 0)) {
        // The guest may be waiting in a loop: the note can move time forward
        // to the event that ends the wait.
        set_last_check(resume_or_hint());
        psx_idle_note_check(ctx, s_last_check_pc);
        // Noting the idle loop can advance time and so raise a line, which is delivered in this
        // same check.
        if (masked_pending()) {
            pending_path(ctx);
            return;
        }
    }
    ++s_idle_checks;
    if (s_idle_checks % PSX_IRQ_POLL_PERIOD == 0 || g_psx_savestate_pending) poll_sequence(ctx, resume_or_hint());
}

// The hint is a fallback behind g_dirty_safe_resume_pc. It is put back when the check returns; a
// check that leaves by a thread switch has cleared it beforehand.
void psx_check_interrupts_at(CPUState* ctx, uint32_t pc) {
    const uint32_t saved = s_hint;
    s_hint = pc;
    psx_check_interrupts(ctx);
    s_hint = saved;
}

void psx_check_interrupts_dispatch_entry(CPUState* ctx, uint32_t pc) {
    // The delay-slot latch belongs to the check under way when it was set. A
    // state saved inside such a check brings it back with the branch as its
    // PC: it serves this entry's check at that branch only, and is dropped
    // after it. Left set, the next delivery anywhere took its resume point
    // from it and returned into that branch (a few cycles off the run that
    // saved the state).
    if (s_ds_pc != pc + 4) s_ds_pc = s_ds_target = s_ds_cause = 0;
    // A second check at the same PC and cycle is skipped, so returning to a dispatch entry without
    // time passing does not check twice.
    if (!psx_interrupts_checked_at_current_cycle(pc)) psx_check_interrupts_at(ctx, pc);
    s_ds_pc = s_ds_target = s_ds_cause = 0;
}

// Publishes `pc` as the resume point for one check and returns 1 if a handler ran in it. The
// handler may have moved ctx->pc, so after a 1 the caller has to look at it again.
int psx_check_interrupts_boundary(CPUState* ctx, uint32_t pc) {
    const uint32_t saved_safe = g_dirty_safe_resume_pc;
    ctx->pc = pc;
    g_dirty_safe_resume_pc = pc;
    const uint64_t before = g_irq_deliver_count;
    psx_check_interrupts(ctx);
    g_dirty_safe_resume_pc = saved_safe;
    return g_irq_deliver_count != before ? 1 : 0;
}

int psx_interrupts_checked_at_current_cycle(uint32_t pc) {
    return s_last_check_cycle == psx_get_cycle_count() && same_pc(s_last_check_pc, pc);
}

// Makes a check between a branch and its slot with the branch as resume point. For a slot at
// 0x80010008 that is 0x80010004, so a return to EPC runs the branch again. With the reference GPU
// timing, a coprocessor 2 instruction in the slot rules out the check.
int psx_check_interrupts_delay_slot(CPUState* ctx, uint32_t slot_pc, uint32_t branch_target, int taken,
                                    uint32_t slot_insn) {
    if (source_gpu_runtime_active() && (slot_insn >> 26) == 0x12u) return 0;
    s_ds_pc = slot_pc;
    s_ds_target = branch_target;
    // Bits 28 and 29 come from the slot instruction, not from the branch that EPC will name; the
    // other two bits say that this is a slot and whether the branch was taken.
    s_ds_cause = (((slot_insn >> 26) & 3u) << 28) | PSX_CAUSE_BD | (taken ? PSX_CAUSE_BT : 0u);
    const uint32_t branch_pc = slot_pc - 4;
    const uint32_t saved_safe = g_dirty_safe_resume_pc;
    g_dirty_safe_resume_pc = branch_pc;
    ctx->pc = branch_pc;
    const uint64_t before = g_irq_deliver_count;
    psx_check_interrupts_at(ctx, branch_pc);
    g_dirty_safe_resume_pc = saved_safe;
    s_ds_pc = s_ds_target = s_ds_cause = 0;
    const bool delivered = g_irq_deliver_count != before;
    // PC 0 after a delivery names no place to go on, so the guest continues at the branch.
    if (delivered && ctx->pc == 0) ctx->pc = branch_pc;
    return delivered ? 1 : 0;
}

// With the reference GPU timing on, an interrupt is not taken on a coprocessor 2 instruction
// (opcode 0x12). An address that cannot be read here counts as eligible.
int psx_irq_opcode_eligible(uint32_t pc) {
    if (!source_gpu_runtime_active()) return 1;
    const uint32_t phys = pc & 0x1FFFFFFFu;
    const bool readable = !(pc & 3u) && (phys < g_psx_ram_size || (phys >= 0x1FC00000u && phys < 0x1FC80000u));
    if (!readable) return 1;
    return (psx_read_word(pc) >> 26) != 0x12u;
}

// Tells whether a check is worth making, by nearly the same tests as delivery_attempt but without
// changing latch or cooldown. Each call that gets past the frozen-time test adds to one verdict
// counter.
int psx_interrupt_delivery_needed(CPUState* ctx) {
    if (g_psx_guest_time_frozen) return 0;
    // The switch is carried out inside a full check, so one is needed even with no interrupt
    // pending.
    if (s_defer_pending) {
        ++s_verdict_forced;
        return 1;
    }
    const uint32_t sr = ctx->cop0[PSX_COP0_SR];
    // A pending unmasked software interrupt needs a delivery as much as a
    // line does (IM2 only gates the lines).
    const uint32_t sw = sw_pending(ctx);
    if (!masked_pending() && !sw) {
        ++s_verdict_nothing;
        return 0;
    }
    if (!(sr & PSX_SR_IEC) || (!sw && !(sr & PSX_SR_IM2))) {
        ++s_verdict_sr;
        return 0;
    }
    if (s_cooldown && psx_get_cycle_count() < s_cooldown) {
        ++s_verdict_cooldown;
        return 0;
    }
    if (g_psx_in_exception && (s_nest_depth > 1 || g_rfe_escape_pending || g_exc_escape_reason)) {
        ++s_verdict_nested;
        return 0;
    }
    ++s_verdict_delivered;
    return 1;
}

// Zero or misaligned addresses are ignored, and the earlier hint stays. The check cycle is left
// alone, since arming is not a check.
void psx_irq_arm_compiled_resume_pc(uint32_t pc) {
    if (pc == 0 || (pc & 3u)) return;
    s_last_check_pc = pc;
    s_hint = pc;
}

void psx_irq_clear_resume_latches(void) {
    s_last_check_pc = 0;
    s_hint = 0;
    s_last_check_cycle = kNoCycle;
}

// Ends the running handler with value 1. Calling it with no handler running halts, because the
// jump buffer would then belong to a frame that is gone.
void psx_exception_longjmp(void) {
    if (!g_psx_in_exception) psx_core_fatal_halt("exception escape with no guest exception handler running");
    g_psx_core_hooks.debug_log_restore_event(2, 0, 0);
    leave_handler(1);
}

// Called after a fiber switch. Only the fiber that armed the handler may take the jump, as the
// buffer refers to its stack. The debt is cleared first, since the jump does not return.
void psx_exception_take_pending_longjmp(void) {
    if (!g_pending_exception_longjmp || g_exception_owner_fiber != psx_fiber_current()) return;
    const int value = int(g_pending_exception_longjmp);
    g_pending_exception_longjmp = 0;
    longjmp(exception_jmpbuf, value);
}

// After a state has been loaded inside a handler, value 2 makes run_handler go on from the
// restored PC. Outside a handler there is no frame to leave, so it simply returns.
void psx_restore_state_escape(void) {
    if (!g_psx_in_exception) return;
    g_exc_escape_reason = PSX_EXC_REASON_RESTORE;
    g_psx_core_hooks.debug_log_restore_event(2, 0, 2);
    leave_handler(2);
}

// Only notes the RFE; psx_rfe_escape_check acts on it. A sentinel reason is kept, so that deliver
// still knows there was no real return address.
void psx_rfe_mark_escape(void) {
    g_rfe_escape_pending = 1;
    if (g_psx_in_exception && g_exc_escape_reason != PSX_EXC_REASON_SENTINEL) g_exc_escape_reason = PSX_EXC_REASON_RFE;
}

// Acts on a noted RFE. On the handler's own fiber it ends the handler by a jump. Elsewhere the
// note is dropped, and outside a handler the guest may be resumed through the scheduler.
void psx_rfe_escape_check(CPUState* ctx) {
    if (!g_rfe_escape_pending) return;
    if (handler_on_this_fiber()) {
        // A handler that returns to the sentinel ends here as well, with its
        // reason kept: there is no guest code to run at the sentinel.
        g_rfe_escape_pending = 0;
        if (ctx->pc != PSX_EXC_RETURN_SENTINEL && g_exc_escape_reason == PSX_EXC_REASON_SENTINEL)
            g_exc_escape_reason = PSX_EXC_REASON_RFE;
        g_psx_core_hooks.overlay_shadow_escape_fixup(uint32_t(g_exc_setjmp_epoch));
        longjmp(exception_jmpbuf, 1);
    }
    g_rfe_escape_pending = 0;
    const uint32_t pc = ctx->pc;
    // An RFE outside a handler loads a thread's context. It needs the scheduler only if native
    // frames are on the stack and the word at TCB + 136 agrees with the PC; otherwise execution
    // simply goes on.
    if (g_psx_in_exception || !native_on_stack() || !psx_scheduler_can_resume_at(pc)) return;
    const uint32_t tcb = current_thread(ctx);
    if (!tcb || !same_pc(read_word(ctx, tcb + 136), pc)) return;
    if (g_psx_core_hooks.overlay_shadow_thread_switch_bail()) return;
    psx_cyc_batch_flush();
    s_hint = 0;
    psx_scheduler_rfe_resume(ctx, pc, 0);
}

void psx_note_changethread_in_handler_switch(void) { s_changethread_flag = 1; }

// Begin and end nest, and a depth above 0 blocks snapshots. An end without a begin leaves the
// depth at 0 instead of wrapping round.
void psx_snapshot_host_call_begin(void) { ++s_host_call_depth; }
void psx_snapshot_host_call_end(void) {
    if (s_host_call_depth) --s_host_call_depth;
}
void psx_snapshot_host_call_reset(void) { s_host_call_depth = 0; }
uint32_t psx_snapshot_host_call_depth(void) { return s_host_call_depth; }
void psx_snapshot_host_call_restore(uint32_t depth) { s_host_call_depth = depth; }

// At pump site 0 a snapshot needs only that no host call or entry context is open. At another site
// it also needs no handler, no open call unit and a PC equal to the published one; sites 1 to 4
// and 6 pass, 5 does not.
int psx_irq_resume_context_snapshot_safe_at(uint32_t pc) {
    PsxModEntryContext mod{};
    g_psx_core_hooks.mod_entry_context_save(&mod);
    if (s_host_call_depth || mod.entry_active) return 0;
    const uint32_t site = g_cosim_dirty_pump_site;
    if (site == 0) return 1;
    if (g_psx_in_exception || g_call_unit_depth || pc == 0 || (pc & 3u)) return 0;
    return same_pc(pc, g_dirty_safe_resume_pc) && site != 5 && site <= 6;
}

int psx_irq_resume_context_snapshot_safe(void) { return psx_irq_resume_context_snapshot_safe_at(g_dirty_safe_resume_pc); }
uint32_t psx_irq_resume_context_snapshot_site(void) { return g_cosim_dirty_pump_site; }
uint32_t psx_irq_resume_context_snapshot_pc(void) { return g_dirty_safe_resume_pc; }

// Goes further than a restore: it also drops the delay-slot latch, the host call depth and the
// statistics. The ring contents stay, but its sequence starts again at 0.
void interrupts_check_reset(void) {
    clear_delivery_state();
    s_ds_pc = s_ds_target = s_ds_cause = 0;
    s_latch = 0;
    s_host_call_depth = 0;
    s_prev_full_istat = 0;
    g_rfe_escape_pending = 0;
    g_exc_escape_reason = 0;
    g_exception_real_epc = 0;
    s_checks_since_vblank = 0;
    s_checks = s_masked_pending = s_idle_checks = s_delivery_attempts = 0;
    s_verdict_forced = s_verdict_delivered = s_verdict_nothing = s_verdict_sr = s_verdict_cooldown =
        s_verdict_nested = 0;
    g_irq_deliver_count = g_vblank_deliver_count = g_cdrom_deliver_count = 0;
    g_nestgate_depth = g_nestgate_escreason = g_nestgate_iec = g_nestgate_rfepend = 0;
    std::memset(g_exc_src_deliveries, 0, sizeof g_exc_src_deliveries);
    std::memset(g_exc_src_cycles, 0, sizeof g_exc_src_cycles);
    g_exc_exits_total = g_exc_cycles_total = 0;
    g_irqctx_seq = 0;
}

void interrupts_note_vblank_edge(void) { s_checks_since_vblank = 0; }

// Has to run after interrupts_timing_wire_read, whose values it carries over the clearing.
void interrupts_resync_after_restore(void) {
    // The state's timing section has just put back the cooldown, the deferred
    // thread switch and the last serial activity: they are the saved run's
    // guest timing and stay. Clearing the cooldown let an interrupt in up to
    // 8,192 cycles early, dropping the switch lost a thread change the guest
    // had asked for, and taking the load as serial activity made every state
    // saved after the load differ from the unbroken run's. Only the host's side
    // of a delivery (a handler under way, hints, counters) starts over.
    const uint64_t cooldown = s_cooldown;
    const uint32_t defer_pending = s_defer_pending, defer_from = s_defer_from, defer_to = s_defer_to;
    // This leaves s_ds_pc and its companions alone, so a delay-slot latch from the state survives
    // until the next dispatch entry.
    clear_delivery_state();
    s_cooldown = cooldown;
    s_defer_pending = defer_pending;
    s_defer_from = defer_from;
    s_defer_to = defer_to;
    g_ls_suppress_record = 0;
    gpu_vblank_clear_deferred_present();
}

// ---- The timing section ----

uint32_t interrupts_timing_wire_bytes(void) { return PSX_IRQ_TIMING_WIRE_BYTES; }

}  // extern "C"

namespace {
using psx_le::get32;
using psx_le::get64;
using psx_le::put32;
using psx_le::put64;
}  // namespace

extern "C" {

// Needs a buffer of exactly the wire size; otherwise it returns 0 and writes nothing.
int interrupts_timing_wire_write(uint8_t* buf, size_t size) {
    if (!buf || size != PSX_IRQ_TIMING_WIRE_BYTES) return 0;
    PsxIrqTimingWire w{};
    interrupts_field_clock_state(&w.field_remainder, &w.field_carry, &w.field_current, &w.field_period,
                                 &w.raster_undelivered);
    interrupts_serial_activity(&w.serial_seq, &w.serial_activity_cycle);
    w.cooldown_cycle = s_cooldown;
    w.ds_pc = s_ds_pc;
    w.ds_target = s_ds_target;
    w.ds_cause = s_ds_cause;
    w.defer_from = s_defer_from;
    w.defer_to = s_defer_to;
    w.defer_pending = s_defer_pending;
    // Written field by field in a fixed byte order, so the bytes do not depend on the host's.
    put32(buf + offsetof(PsxIrqTimingWire, field_remainder), w.field_remainder);
    put32(buf + offsetof(PsxIrqTimingWire, field_carry), w.field_carry);
    put32(buf + offsetof(PsxIrqTimingWire, field_current), w.field_current);
    put32(buf + offsetof(PsxIrqTimingWire, field_period), w.field_period);
    put32(buf + offsetof(PsxIrqTimingWire, raster_undelivered), w.raster_undelivered);
    put32(buf + offsetof(PsxIrqTimingWire, serial_seq), w.serial_seq);
    put64(buf + offsetof(PsxIrqTimingWire, serial_activity_cycle), w.serial_activity_cycle);
    put64(buf + offsetof(PsxIrqTimingWire, cooldown_cycle), w.cooldown_cycle);
    put32(buf + offsetof(PsxIrqTimingWire, ds_pc), w.ds_pc);
    put32(buf + offsetof(PsxIrqTimingWire, ds_target), w.ds_target);
    put32(buf + offsetof(PsxIrqTimingWire, ds_cause), w.ds_cause);
    put32(buf + offsetof(PsxIrqTimingWire, defer_from), w.defer_from);
    put32(buf + offsetof(PsxIrqTimingWire, defer_to), w.defer_to);
    put32(buf + offsetof(PsxIrqTimingWire, defer_pending), w.defer_pending);
    return 1;
}

// Checks a section against the state's cycle count without installing anything.
int interrupts_timing_wire_validate(const uint8_t* buf, size_t size, uint64_t cycle_count) {
    if (!buf || size != PSX_IRQ_TIMING_WIRE_BYTES) return psx_snapshot_bad_field("length %zu", size);
    if (get64(buf + offsetof(PsxIrqTimingWire, serial_activity_cycle)) > cycle_count)
        return psx_snapshot_bad_field("serial_activity_cycle");
    // The latest cooldown accepted ends one stuck-line cooldown after the state's cycle.
    const uint64_t cooldown = get64(buf + offsetof(PsxIrqTimingWire, cooldown_cycle));
    if (cooldown > cycle_count + PSX_IRQ_COOLDOWN_STUCK) return psx_snapshot_bad_field("cooldown_cycle");
    const uint32_t pc = get32(buf + offsetof(PsxIrqTimingWire, ds_pc));
    const uint32_t target = get32(buf + offsetof(PsxIrqTimingWire, ds_target));
    const uint32_t cause = get32(buf + offsetof(PsxIrqTimingWire, ds_cause));
    // One test covers both addresses. Zeros pass, since they mean that no slot is latched.
    if ((pc | target) & 3u) return psx_snapshot_bad_field("delay_slot_pc");
    if (cause & ~(PSX_CAUSE_BD | PSX_CAUSE_BT | 0x30000000u)) return psx_snapshot_bad_field("delay_slot_cause");
    if (get32(buf + offsetof(PsxIrqTimingWire, defer_pending)) > 1) return psx_snapshot_bad_field("defer_pending");
    if (!interrupts_field_clock_values_ok(get32(buf + offsetof(PsxIrqTimingWire, field_remainder)),
                                          get32(buf + offsetof(PsxIrqTimingWire, field_carry)),
                                          get32(buf + offsetof(PsxIrqTimingWire, field_current)),
                                          get32(buf + offsetof(PsxIrqTimingWire, field_period)),
                                          get32(buf + offsetof(PsxIrqTimingWire, raster_undelivered))))
        return psx_snapshot_bad_field("field_clock");
    return 1;
}

// Installs the values after a check of the length only; the range checks are in
// interrupts_timing_wire_validate.
int interrupts_timing_wire_read(const uint8_t* buf, size_t size) {
    if (!buf || size != PSX_IRQ_TIMING_WIRE_BYTES) return 0;
    interrupts_set_serial_activity(get32(buf + offsetof(PsxIrqTimingWire, serial_seq)),
                                   get64(buf + offsetof(PsxIrqTimingWire, serial_activity_cycle)));
    s_cooldown = get64(buf + offsetof(PsxIrqTimingWire, cooldown_cycle));
    s_ds_pc = get32(buf + offsetof(PsxIrqTimingWire, ds_pc));
    s_ds_target = get32(buf + offsetof(PsxIrqTimingWire, ds_target));
    s_ds_cause = get32(buf + offsetof(PsxIrqTimingWire, ds_cause));
    s_defer_from = get32(buf + offsetof(PsxIrqTimingWire, defer_from));
    s_defer_to = get32(buf + offsetof(PsxIrqTimingWire, defer_to));
    s_defer_pending = get32(buf + offsetof(PsxIrqTimingWire, defer_pending)) ? 1u : 0u;
    interrupts_field_clock_restore(get32(buf + offsetof(PsxIrqTimingWire, field_remainder)),
                                   get32(buf + offsetof(PsxIrqTimingWire, field_carry)),
                                   get32(buf + offsetof(PsxIrqTimingWire, field_current)),
                                   get32(buf + offsetof(PsxIrqTimingWire, field_period)),
                                   get32(buf + offsetof(PsxIrqTimingWire, raster_undelivered)));
    return 1;
}

// Moves the cooldown a million cycles ahead, which holds back deliveries and so changes the
// guest's timing. Returns 0 for a name it does not know.
int interrupts_timing_perturb(const char* name) {
    if (!name || std::strcmp(name, "irq_cooldown") != 0) return 0;
    s_cooldown = psx_get_cycle_count() + 1000000;
    return 1;
}

// ---- Getters ----

int psx_get_in_exception(void) { return g_psx_in_exception ? 1 : 0; }
uint32_t psx_exception_nest_depth(void) { return s_nest_depth; }
uint64_t psx_exception_setjmp_epoch(void) { return g_exc_setjmp_epoch; }
uint32_t psx_last_irq_check_pc(void) { return s_last_check_pc; }
uint64_t psx_last_irq_check_cycle(void) { return s_last_check_cycle; }
uint32_t psx_compiled_irq_resume_pc(void) { return s_hint; }
uint64_t psx_interrupt_total_checks(void) { return s_total_checks; }
uint32_t psx_interrupt_fast_maintenance(void) { return s_fast_maintenance; }
int psx_defer_switch_pending(void) { return s_defer_pending ? 1 : 0; }
// Compares with the clock because a cooldown that has run out stays nonzero until an attempt
// clears it.
int psx_interrupt_cooldown_active(void) { return s_cooldown != 0 && psx_get_cycle_count() < s_cooldown; }
int interrupts_source_irq_slot_live(void) { return (s_ds_pc | s_ds_target | s_ds_cause) != 0; }
uint16_t psx_interrupt_reason_latch(void) { return s_latch; }
uint64_t psx_interrupt_cooldown_cycle(void) { return s_cooldown; }

int psx_irqctx_get(uint64_t seq, PsxIrqCtxEntry* out) {
    return out ? psx_ring_get(g_irqctx_ring, PSX_IRQCTX_RING_SIZE, g_irqctx_seq, seq, out) : 0;
}

// Each output may be null. The remaining cooldown reads 0 once it has run out.
void psx_get_freeze_diag(uint64_t* total_checks, uint32_t* checks_since_vblank, uint32_t* in_exception,
                         uint64_t* cooldown_left, uint64_t* deliveries, uint64_t* nested_count) {
    if (total_checks) *total_checks = s_total_checks;
    if (checks_since_vblank) *checks_since_vblank = s_checks_since_vblank;
    if (in_exception) *in_exception = g_psx_in_exception;
    if (cooldown_left) {
        const uint64_t now = psx_get_cycle_count();
        *cooldown_left = (s_cooldown && now < s_cooldown) ? s_cooldown - now : 0;
    }
    if (deliveries) *deliveries = g_irq_deliver_count;
    if (nested_count) *nested_count = g_nestgate_depth + g_nestgate_escreason + g_nestgate_iec + g_nestgate_rfepend;
}

// Reports the verdicts of psx_interrupt_delivery_needed; `delivered` counts its yes answers, not
// handlers that ran.
void psx_interrupt_delivery_diag(uint64_t* forced, uint64_t* delivered, uint64_t* nothing_pending,
                                 uint64_t* sr_disabled, uint64_t* cooldown, uint64_t* nested) {
    if (forced) *forced = s_verdict_forced;
    if (delivered) *delivered = s_verdict_delivered;
    if (nothing_pending) *nothing_pending = s_verdict_nothing;
    if (sr_disabled) *sr_disabled = s_verdict_sr;
    if (cooldown) *cooldown = s_verdict_cooldown;
    if (nested) *nested = s_verdict_nested;
}

void psx_interrupt_check_path_diag(uint64_t* checks, uint64_t* masked_pending, uint64_t* idle, uint64_t* total,
                                   uint64_t* delivery_attempts, uint64_t* deliveries) {
    if (checks) *checks = s_checks;
    if (masked_pending) *masked_pending = s_masked_pending;
    if (idle) *idle = s_idle_checks;
    if (total) *total = s_total_checks;
    if (delivery_attempts) *delivery_attempts = s_delivery_attempts;
    if (deliveries) *deliveries = g_irq_deliver_count;
}

// Walks back from the newest entry and prints the first one with a vertical blank pending: after 5
// deliveries it looks at 4, 3, 2, 1 and 0. Without a match it prints nothing.
void interrupts_log_last_vblank_irqctx(const char* tag) {
    const uint64_t n = g_irqctx_seq < uint64_t(PSX_IRQCTX_RING_SIZE) ? g_irqctx_seq : uint64_t(PSX_IRQCTX_RING_SIZE);
    for (uint64_t i = 0; i < n; ++i) {
        const PsxIrqCtxEntry& e = g_irqctx_ring[(g_irqctx_seq - 1 - i) % PSX_IRQCTX_RING_SIZE];
        if (!e.vblank_pending) continue;
        std::fprintf(stderr,
                     "fennrel: rb irqctx %s vb seq=%llu cyc=%llu restored=%u same_thr=%u reason=%u exit_pc=%08x "
                     "epc=%08x v0_exit=%08x v0_saved=%08x v1_exit=%08x v1_saved=%08x\n",
                     tag ? tag : "?", (unsigned long long)e.seq, (unsigned long long)e.cycle, e.restored,
                     e.same_thread, e.escape_reason, e.exit_pc, e.epc, e.v0_exit, e.v0_saved, e.v1_exit, e.v1_saved);
        return;
    }
}

// Mixes each byte in by an xor and then a multiplication, as FNV-1a does, so the order of the
// fields is part of the result. Both sides of a comparison must start from the same seed.
uint64_t interrupts_cosim_hash(uint64_t seed) {
    auto step = [&seed](uint8_t byte) {
        seed ^= byte;
        seed *= 0x100000001B3ull;
    };
    const uint32_t since = interrupts_get_cycles_since_vblank();
    for (int i = 0; i < 4; ++i) step(uint8_t(since >> (8 * i)));
    uint64_t activity = 0;
    interrupts_serial_activity(nullptr, &activity);
    for (int i = 0; i < 8; ++i) step(uint8_t(activity >> (8 * i)));
    step(uint8_t(g_psx_in_exception));
    return seed;
}

void interrupts_cosim_dump(uint32_t* since_vblank, uint32_t* in_exception) {
    if (since_vblank) *since_vblank = interrupts_get_cycles_since_vblank();
    if (in_exception) *in_exception = g_psx_in_exception;
}

}  // extern "C"
