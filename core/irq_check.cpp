/*
 * Derives CAUSE bit 10 from the interrupt controller, tests it against SR and, when both let an
 * interrupt through, rewrites the CPU state into an exception entry. The _at form lends the check
 * a resume PC for one call and then puts the earlier hint back. psx_interrupt_delivery_needed
 * applies the same test without flushing cycles or writing the CPU state.
 */
#include "core/irq_check.h"

#include "core/clock.h"
#include "core/irq.h"

extern "C" {
uint32_t g_dirty_safe_resume_pc = 0;
uint64_t g_irq_deliver_count = 0;
uint32_t g_rfe_escape_pending = 0;
}

namespace {
uint32_t s_resume_hint = 0;
uint32_t s_host_call_depth = 0;

// CAUSE bit 10 mirrors (I_STAT AND I_MASK) != 0.
inline uint32_t cause_with_ip2(const CPUState* cpu) {
    const uint32_t ip2 = (i_stat & i_mask & PSX_IRQ_LINE_MASK) ? PSX_CAUSE_IP2 : 0u;
    return (cpu->cop0[PSX_COP0_CAUSE] & ~PSX_CAUSE_IP2) | ip2;
}
}  // namespace

extern "C" int psx_interrupt_delivery_needed(CPUState* ctx) {
    if (g_psx_guest_time_frozen) return 0;
    const uint32_t sr = ctx->cop0[PSX_COP0_SR];
    return (sr & 1u) && (sr & cause_with_ip2(ctx) & 0xFF00u) ? 1 : 0;
}

extern "C" void psx_check_interrupts(CPUState* ctx) {
    if (g_psx_guest_time_frozen) return;
    psx_cyc_batch_flush();
    ctx->cop0[PSX_COP0_CAUSE] = cause_with_ip2(ctx);
    const uint32_t sr = ctx->cop0[PSX_COP0_SR];
    if (!(sr & 1u) || !(sr & ctx->cop0[PSX_COP0_CAUSE] & 0xFF00u)) return;

    uint32_t resume = g_dirty_safe_resume_pc ? g_dirty_safe_resume_pc : (s_resume_hint ? s_resume_hint : ctx->pc);
    // A load still waiting in its delay slot is completed first; clearing the slot without this
    // would lose the value for the interrupted code.
    if (ctx->delay_reg != 0) ctx->gpr[ctx->delay_reg] = ctx->delay_value;
    ctx->delay_reg = 0;
    ctx->delay_active = 0;
    ctx->gpr[0] = 0;
    ctx->cop0[PSX_COP0_EPC] = resume;
    ctx->cop0[PSX_COP0_CAUSE] &= 0x7FFFFF83u;  // code 0: interrupt
    // Pushes the three mode/enable pairs left by two and clears the current pair: low bits 0x01
    // become 0x04, so IEc is off and a further check delivers nothing until SR is restored.
    ctx->cop0[PSX_COP0_SR] = (sr & ~0x3Fu) | ((sr << 2) & 0x3Cu);
    ctx->pc = (sr & (1u << 22)) ? 0xBFC00180u : 0x80000080u;
    ++g_irq_deliver_count;
}

extern "C" void psx_check_interrupts_at(CPUState* ctx, uint32_t pc) {
    const uint32_t saved = s_resume_hint;
    s_resume_hint = pc;
    psx_check_interrupts(ctx);
    s_resume_hint = saved;
}

extern "C" void psx_check_interrupts_dispatch_entry(CPUState* ctx, uint32_t pc) {
    psx_check_interrupts_at(ctx, pc);
}

extern "C" void psx_rfe_mark_escape(void) { g_rfe_escape_pending = 1; }

extern "C" void psx_irq_arm_compiled_resume_pc(uint32_t pc) {
    if (pc == 0 || (pc & 3u)) return;
    s_resume_hint = pc;
}

extern "C" uint32_t psx_compiled_irq_resume_pc(void) { return s_resume_hint; }
extern "C" void psx_snapshot_host_call_reset(void) { s_host_call_depth = 0; }
