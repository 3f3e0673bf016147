#include <gtest/gtest.h>

#include <csetjmp>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "core/bios/fibers.h"
#include "core/clock/clock.h"
#include "core/cpu/traps.h"
#include "core/dispatch/dirty_dispatch.h"
#include "core/dispatch/scheduler.h"
#include "core/irq/interrupts.h"
#include "core/irq/irq.h"
#include "core/bus/memory.h"
#include "core/irq_fixture.h"

using fennrel_test::IrqTest;
using fennrel_test::kCode;

namespace {

TEST_F(IrqTest, SrAndSourcesDecideDelivery) {
    struct Case {
        const char* name;
        uint32_t sr, cause, istat, imask;
        bool delivers;
        bool fast_path;
    };
    const Case cases[] = {
        {"line 0 with IEc and IM2", 0x401, 0, 1, 1, true, false},
        {"IEc without IM2", 0x001, 0, 1, 1, false, true},
        {"IM2 without IEc", 0x400, 0, 1, 1, false, true},
        {"line pending but masked in I_MASK", 0x401, 0, 1, 0, false, false},
        {"software interrupt 0", 0x101, 0x100, 0, 0, true, false},
        {"software interrupt 1", 0x201, 0x200, 0, 0, true, false},
        {"software bit without its IM bit", 0x001, 0x100, 0, 0, false, false},
        {"software interrupt beside a line IM2 masks", 0x101, 0x100, 1, 1, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        cpu.cop0[PSX_COP0_SR] = c.sr;
        cpu.cop0[PSX_COP0_CAUSE] = c.cause;
        i_stat = c.istat;
        i_mask = c.imask;
        psx_irq_refresh_cause_ip2();
        cpu.gpr[mips::v0] = 0x1234;
        const uint64_t before = g_irq_deliver_count;
        const uint32_t fast_before = psx_interrupt_fast_maintenance();
        psx_check_interrupts_at(&cpu, kCode);
        EXPECT_EQ(g_irq_deliver_count - before, c.delivers ? 1u : 0u);
        EXPECT_EQ(count(), c.delivers ? 1u : 0u);
        EXPECT_EQ(psx_interrupt_fast_maintenance() - fast_before, c.fast_path ? 1u : 0u);
        if (!c.delivers) continue;
        EXPECT_EQ(seen_epc(), kCode);
        EXPECT_EQ((seen_cause() >> 2) & 31, 0u);  // interrupt
        EXPECT_EQ(seen_cause() >> 31, 0u);
        EXPECT_EQ(seen_sr() & 0x3F, (c.sr << 2) & 0x3F);  // mode stack pushed
        EXPECT_EQ(cpu.cop0[PSX_COP0_SR], c.sr);          // and popped by RFE
        EXPECT_EQ(cpu.pc, kCode);
        EXPECT_EQ(cpu.gpr[mips::v0], 0x1234u);  // the interrupted code's registers come back
        EXPECT_EQ(cpu.gpr[mips::k0], 0u);       // without guest threads k0 comes back too
        EXPECT_EQ(psx_get_in_exception(), 0);
        EXPECT_EQ(psx_exception_nest_depth(), 0u);
        EXPECT_EQ(psx_interrupt_reason_latch(), PSX_IRQ_LATCH_DELIVERED);
    }
}

TEST_F(IrqTest, CooldownFollowsWhatTheHandlerDidWithItsLine) {
    struct Case {
        const char* name;
        uint32_t line;
        uint32_t ack;  // written to I_STAT by the handler
        uint64_t cooldown;
    };
    const Case cases[] = {
        {"acknowledged line", PSX_IRQ_VBLANK, 0, PSX_IRQ_COOLDOWN_ACKED},
        {"line left pending", PSX_IRQ_VBLANK, 0xFFFFFFFFu, PSX_IRQ_COOLDOWN_STUCK},
        {"serial port acknowledged", PSX_IRQ_SIO, 0, 0},
        {"serial port left pending", PSX_IRQ_SIO, 0xFFFFFFFFu, PSX_IRQ_COOLDOWN_STUCK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        set_ack(c.ack);
        cpu.cop0[PSX_COP0_SR] = 0x401;
        i_stat = 1u << c.line;
        i_mask = 1u << c.line;
        psx_irq_refresh_cause_ip2();
        psx_check_interrupts_at(&cpu, kCode);
        ASSERT_EQ(count(), 1u);
        const uint64_t now = psx_get_cycle_count();
        const uint64_t cd = psx_interrupt_cooldown_cycle();
        EXPECT_EQ(cd ? cd - now : 0, c.cooldown);
        EXPECT_EQ(psx_interrupt_cooldown_active(), c.cooldown != 0);

        // The line raised again at once waits out the cooldown.
        psx_irq_raise(c.line, 0);
        psx_check_interrupts_at(&cpu, kCode);
        EXPECT_EQ(count(), c.cooldown ? 1u : 2u);
        if (c.cooldown) {
            EXPECT_EQ(psx_interrupt_reason_latch(), PSX_IRQ_LATCH_COOLDOWN);
        }
        if (!c.cooldown) continue;
        psx_advance_cycles(uint32_t(c.cooldown));
        psx_check_interrupts_at(&cpu, kCode);
        EXPECT_EQ(count(), 2u);
    }
}

TEST_F(IrqTest, ResumePcRules) {
    struct Case {
        const char* name;
        uint32_t resume;
        uint32_t epc;
        uint32_t reason;
    };
    const Case cases[] = {
        {"RAM", kCode, kCode, PSX_EXC_REASON_RFE},
        {"uncached RAM alias", 0xA0010000u, 0xA0010000u, PSX_EXC_REASON_RFE},
        {"BIOS ROM", 0xBFC00100u, 0xBFC00100u, PSX_EXC_REASON_RFE},
        {"none", 0, PSX_EXC_RETURN_SENTINEL, PSX_EXC_REASON_SENTINEL},
        {"misaligned", kCode + 2, PSX_EXC_RETURN_SENTINEL, PSX_EXC_REASON_SENTINEL},
        {"outside RAM and ROM", 0x1F000000u, PSX_EXC_RETURN_SENTINEL, PSX_EXC_REASON_SENTINEL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        psx_write_word(PSX_EXC_RETURN_SENTINEL, 0xDEADBEEFu);
        cpu.cop0[PSX_COP0_SR] = 0x401;
        cpu.gpr[mips::v0] = 0x77;
        vblank_pending();
        psx_check_interrupts_at(&cpu, c.resume);
        ASSERT_EQ(count(), 1u);
        EXPECT_EQ(seen_epc(), c.epc);
        PsxIrqCtxEntry e{};
        ASSERT_EQ(psx_irqctx_get(g_irqctx_seq - 1, &e), 1);
        EXPECT_EQ(e.resume_candidate, c.resume);
        EXPECT_EQ(e.epc, c.epc);
        EXPECT_EQ(e.escape_reason, c.reason);
        EXPECT_EQ(e.restored, 1u);
        EXPECT_EQ(cpu.gpr[mips::v0], 0x77u);
        if (c.epc == PSX_EXC_RETURN_SENTINEL) {
            EXPECT_EQ(psx_read_word(PSX_EXC_RETURN_SENTINEL), 0u);
        }
        EXPECT_EQ(g_exc_escape_reason, 0u);  // cleared on the way out
    }
}

TEST_F(IrqTest, DelaySlotEntersAtTheBranch) {
    struct Case {
        const char* name;
        int taken;
        uint32_t slot_insn;
        uint32_t cause_top;  // CAUSE bits 28-31
    };
    const Case cases[] = {
        {"taken", 1, 0, 0xC},
        {"not taken", 0, 0, 0x8},
        {"GTE instruction in a taken slot", 1, 0x4A000000u, 0xE},
    };
    const uint32_t target = kCode + 0x100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        cpu.cop0[PSX_COP0_SR] = 0x401;
        vblank_pending();
        EXPECT_EQ(psx_check_interrupts_delay_slot(&cpu, kCode + 4, target, c.taken, c.slot_insn), 1);
        ASSERT_EQ(count(), 1u);
        EXPECT_EQ(seen_epc(), kCode);
        EXPECT_EQ(seen_cause() >> 28, c.cause_top);
        EXPECT_EQ(seen_jumpdest(), target);
        EXPECT_EQ(cpu.pc, kCode);  // the branch runs again
        EXPECT_EQ(interrupts_source_irq_slot_live(), 0);
        EXPECT_EQ(g_dirty_safe_resume_pc, 0u);
    }
    // Nothing due: no delivery, and nothing is left behind.
    fresh();
    cpu.cop0[PSX_COP0_SR] = 0x401;
    EXPECT_EQ(psx_check_interrupts_delay_slot(&cpu, kCode + 4, target, 1, 0), 0);
    EXPECT_EQ(count(), 0u);
    EXPECT_EQ(interrupts_source_irq_slot_live(), 0);
}

TEST_F(IrqTest, InterpretedWriteToSrTakesAPendingLineBeforeTheNextInstruction) {
    using namespace mips;
    // Line 0 pending; SR enables it right before a taken branch: the
    // interrupt comes before the branch, which runs after the handler.
    vblank_pending();
    const uint32_t target = kCode + 0x40;
    put(target, {addiu(t3, zero, 9), j(fennrel_test::kEnd), nop()});
    run({addiu(t0, zero, 0x401), mtc0(t0, 12), beq(zero, zero, 13), addiu(t2, zero, 7)});
    ASSERT_EQ(count(), 1u);
    EXPECT_EQ(seen_epc(), kCode + 8);
    EXPECT_EQ(seen_cause() >> 30, 0u);  // not in a delay slot
    EXPECT_EQ(cpu.gpr[t2], 7u);
    EXPECT_EQ(cpu.gpr[t3], 9u);
}

// A loop of known runs whose branches go straight on into the next turn:
// a pending line or software bit that SR masks is not taken, and does not
// send each turn's branch to the interrupt check either.
TEST_F(IrqTest, ALoopRunsOnPastAnInterruptSrMasks) {
    using namespace mips;
    struct Case {
        const char* name;
        uint32_t sr, cause;
        bool line;  // line 0 pending and enabled in I_MASK
    };
    const Case cases[] = {
        {"a line with IM2 clear", 0x001, 0, true},
        {"a software bit with its IM bit clear", 0x201, 0x100, false},
        {"a line with IEc clear", 0x400, 0, true},
    };
    constexpr uint32_t kTurns = 64;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        if (c.line) vblank_pending();
        for (int pass = 0; pass < 2; ++pass) {  // the second pass finds the runs known
            cpu.cop0[PSX_COP0_SR] = c.sr;
            cpu.cop0[PSX_COP0_CAUSE] = (cpu.cop0[PSX_COP0_CAUSE] & ~0x300u) | c.cause;
            cpu.gpr[t0] = kTurns;
            cpu.gpr[t2] = 0;
            uint64_t checks_before = 0, checks_after = 0;
            psx_interrupt_check_path_diag(&checks_before, nullptr, nullptr, nullptr, nullptr, nullptr);
            ASSERT_EQ(run({addiu(t2, t2, 1), addiu(t0, t0, -1), bne(t0, zero, -3), nop()}), fennrel_test::kEnd);
            psx_interrupt_check_path_diag(&checks_after, nullptr, nullptr, nullptr, nullptr, nullptr);
            EXPECT_EQ(cpu.gpr[t2], kTurns);
            EXPECT_EQ(count(), 0u);
            if (pass == 1) {
                EXPECT_LT(checks_after - checks_before, kTurns / 4);
            }
        }
    }
}

TEST_F(IrqTest, SoftwareInterruptIsTakenBeforeTheNextInstruction) {
    using namespace mips;
    run({addiu(t0, zero, 0x100), mtc0(t0, 13), addiu(t1, zero, 0x101), mtc0(t1, 12), addiu(t2, zero, 1)});
    ASSERT_EQ(count(), 1u);
    EXPECT_EQ(seen_epc(), kCode + 16);
    EXPECT_EQ(seen_cause() & 0x300, 0x100u);
    EXPECT_EQ(cpu.gpr[t2], 1u);
    EXPECT_EQ(cpu.cop0[PSX_COP0_CAUSE] & 0x300, 0u);
    EXPECT_EQ(cpu.cop0[PSX_COP0_SR] & 0x3F, 0x1u);
}

// A backend that records where it was sent and returns at once.
uint32_t g_dispatched[4];
int g_dispatches = 0;
void recording_dispatch(CPUState*, uint32_t pc) {
    if (g_dispatches < 4) g_dispatched[g_dispatches] = pc;
    ++g_dispatches;
}

// Only the kernel's exact stub (LUI r; ADDIU or ORI r; JR r; NOP) is taken
// as a shortcut to its handler; any other code at the vector is run there.
TEST_F(IrqTest, VectorChoice) {
    using namespace mips;
    struct Case {
        const char* name;
        uint32_t sr;
        uint32_t w[4];
        uint32_t target;
        uint32_t k0;  // 0: untouched
    };
    const Case cases[] = {
        {"boot vector while BEV", 0x00400401u, {0, 0, 0, 0}, PSX_EXC_BOOT_VECTOR, 0},
        {"stub", 0x401, {lui(k0, 0x8001), addiu(k0, k0, 0x1230), jr(k0), nop()}, 0x80011230u, 0x80011230u},
        {"negative low half", 0x401, {lui(k1, 0x8002), addiu(k1, k1, -16), jr(k1), nop()}, 0x8001FFF0u, 0},
        {"ORI low half", 0x401, {lui(k0, 0x8001), ori(k0, k0, 0x8000), jr(k0), nop()}, 0x80018000u, 0x80018000u},
        {"a J stub", 0x401, {j(0x80011230u), nop(), 0, 0}, PSX_EXC_VECTOR, 0},
        {"the pair without its JR", 0x401, {lui(k0, 0x8001), addiu(k0, k0, 0x1230), nop(), nop()}, PSX_EXC_VECTOR,
         0},
        {"JR through another register", 0x401, {lui(k0, 0x8001), addiu(k0, k0, 0x1230), jr(k1), nop()},
         PSX_EXC_VECTOR, 0},
        {"a delay slot that does something", 0x401,
         {lui(k0, 0x8001), addiu(k0, k0, 0x1230), jr(k0), addiu(k1, zero, 1)}, PSX_EXC_VECTOR, 0},
        {"ADDIU from another register", 0x401, {lui(k0, 0x8001), addiu(k0, k1, 0x1230), jr(k0), nop()},
         PSX_EXC_VECTOR, 0},
        {"a handler's own first words", 0x401, {addiu(sp, sp, -8), sw(k1, 0, sp), 0, 0}, PSX_EXC_VECTOR, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        backend_.dispatch = recording_dispatch;
        ASSERT_EQ(psx_bios_activate(&backend_), 1);
        g_dispatches = 0;
        for (uint32_t i = 0; i < 4; ++i) psx_write_word(0x80000080u + 4 * i, c.w[i]);
        cpu.cop0[PSX_COP0_SR] = c.sr;
        cpu.gpr[k0] = 0;
        vblank_pending();
        psx_check_interrupts_at(&cpu, kCode);
        ASSERT_EQ(g_dispatches, 1);
        EXPECT_EQ(g_dispatched[0], c.target);
        EXPECT_EQ(cpu.gpr[k0], c.k0);
        EXPECT_EQ(psx_get_in_exception(), 0);  // a handler that returns is over
    }
}

// A vector that jumps to the program's handler with J (or is the handler's
// own code) delivers the interrupt there and comes back to the interrupted
// code, as the stub does.
TEST_F(IrqTest, JumpStubAndHandlerAtTheVectorRunTheirCode) {
    using namespace mips;
    using fennrel_test::kHandler;
    using fennrel_test::kRec;
    const std::vector<uint32_t> vectors[] = {
        {j(kHandler), nop()},
        // The handler's first words at the vector itself, then on to it.
        {lui(k0, kRec >> 16), j(kHandler), nop()},
    };
    for (const auto& words : vectors) {
        fresh();
        for (size_t i = 0; i < words.size(); ++i) psx_write_word(0x80000080u + 4 * uint32_t(i), words[i]);
        psx_write_word(0x80000080u + 4 * uint32_t(words.size()), 0xFFFFFFFFu);  // never reached
        cpu.cop0[PSX_COP0_SR] = 0x401;
        vblank_pending();
        set_ack(1);
        psx_check_interrupts_at(&cpu, kCode);
        EXPECT_EQ(count(), 1u);
        EXPECT_EQ(seen_epc(), kCode);
        EXPECT_EQ(cpu.pc, kCode);
        EXPECT_EQ(psx_get_in_exception(), 0);
    }
}

TEST_F(IrqTest, DispatchEntryChecksOncePerCycleAndPc) {
    cpu.cop0[PSX_COP0_SR] = 0x401;
    vblank_pending();
    ASSERT_EQ(interrupts_timing_perturb("irq_cooldown"), 1);
    const uint64_t before = psx_interrupt_total_checks();
    psx_check_interrupts_dispatch_entry(&cpu, kCode);
    psx_check_interrupts_dispatch_entry(&cpu, kCode | 0xA0000000u);  // same site through another segment
    EXPECT_EQ(psx_interrupt_total_checks() - before, 1u);
    EXPECT_TRUE(psx_interrupts_checked_at_current_cycle(kCode));
    psx_check_interrupts_dispatch_entry(&cpu, kCode + 4);
    EXPECT_EQ(psx_interrupt_total_checks() - before, 2u);
    psx_advance_cycles(1);
    EXPECT_FALSE(psx_interrupts_checked_at_current_cycle(kCode + 4));
    EXPECT_EQ(count(), 0u);
}

TEST_F(IrqTest, TimingSectionRoundTrip) {
    uint8_t buf[PSX_IRQ_TIMING_WIRE_BYTES + 1];
    EXPECT_EQ(interrupts_timing_wire_bytes(), 64u);
    ASSERT_EQ(interrupts_timing_perturb("irq_cooldown"), 1);
    EXPECT_EQ(interrupts_timing_perturb("irq_other"), 0);
    const uint64_t cooldown = psx_interrupt_cooldown_cycle();
    ASSERT_NE(cooldown, 0u);
    for (size_t size : {size_t(0), size_t(63), size_t(65)}) EXPECT_EQ(interrupts_timing_wire_write(buf, size), 0);
    ASSERT_EQ(interrupts_timing_wire_write(buf, 64), 1);
    uint64_t wire_cooldown = 0;
    for (int i = 0; i < 8; ++i) wire_cooldown |= uint64_t(buf[32 + i]) << (8 * i);
    EXPECT_EQ(wire_cooldown, cooldown);

    fresh();
    EXPECT_EQ(psx_interrupt_cooldown_cycle(), 0u);
    for (size_t size : {size_t(0), size_t(63), size_t(65)}) EXPECT_EQ(interrupts_timing_wire_read(buf, size), 0);
    EXPECT_EQ(psx_interrupt_cooldown_cycle(), 0u);
    buf[60] = 7;  // the deferred-switch flag reads as 0 or 1
    buf[52] = 0x10;
    // The last serial activity: sequence 9 at cycle 1,234.
    buf[20] = 9;
    buf[24] = 0xD2;
    buf[25] = 0x04;
    ASSERT_EQ(interrupts_timing_wire_read(buf, 64), 1);
    EXPECT_EQ(psx_interrupt_cooldown_cycle(), cooldown);
    EXPECT_EQ(psx_defer_switch_pending(), 1);
    // The resync after a load keeps the guest timing the section put back.
    interrupts_resync_after_restore();
    EXPECT_EQ(psx_interrupt_cooldown_cycle(), cooldown);
    EXPECT_EQ(psx_defer_switch_pending(), 1);
    uint8_t again[64];
    ASSERT_EQ(interrupts_timing_wire_write(again, 64), 1);
    EXPECT_EQ(again[60], 1);
    EXPECT_EQ(again[52], 0x10);
    EXPECT_EQ(std::memcmp(again + 20, buf + 20, 12), 0);
}

// A state saved inside the check before a branch's delay slot carries that
// check's latch; the load goes on at the branch. The latch serves the check
// at that entry and is gone after it: a later delivery anywhere else resumes
// at its own PC (the stale latch sent it back into the branch, a few cycles
// off the run that saved the state).
TEST_F(IrqTest, ADelaySlotLatchFromAStateServesOnlyTheEntryAtItsBranch) {
    struct Case {
        const char* name;
        uint32_t entry;
        bool pending_at_entry;
        uint32_t entry_epc;   // 0: nothing delivered at the entry
        uint32_t cause_top;   // CAUSE bits 28-31 of the entry's delivery
    };
    const uint32_t branch = kCode + 0x10, target = kCode + 0x80, later = kCode + 0x40;
    const Case cases[] = {
        {"at its branch, a line pending", branch, true, branch, 0xC},
        {"at its branch, nothing pending", branch, false, 0, 0},
        {"elsewhere, a line pending", kCode + 0x20, true, kCode + 0x20, 0},
        {"elsewhere, nothing pending", kCode + 0x20, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        uint8_t wire[PSX_IRQ_TIMING_WIRE_BYTES];
        ASSERT_EQ(interrupts_timing_wire_write(wire, sizeof wire), 1);
        const auto put = [&](size_t at, uint32_t v) {
            for (int i = 0; i < 4; ++i) wire[at + i] = uint8_t(v >> (8 * i));
        };
        put(offsetof(PsxIrqTimingWire, ds_pc), branch + 4);
        put(offsetof(PsxIrqTimingWire, ds_target), target);
        put(offsetof(PsxIrqTimingWire, ds_cause), PSX_CAUSE_BD | PSX_CAUSE_BT);
        ASSERT_EQ(interrupts_timing_wire_read(wire, sizeof wire), 1);
        interrupts_resync_after_restore();
        ASSERT_EQ(interrupts_source_irq_slot_live(), 1);
        cpu.cop0[PSX_COP0_SR] = 0x401;
        if (c.pending_at_entry) vblank_pending();
        psx_check_interrupts_dispatch_entry(&cpu, c.entry);
        EXPECT_EQ(interrupts_source_irq_slot_live(), 0);
        if (c.entry_epc) {
            ASSERT_EQ(count(), 1u);
            EXPECT_EQ(seen_epc(), c.entry_epc);
            EXPECT_EQ(seen_cause() >> 28, c.cause_top);
            if (c.cause_top) {
                EXPECT_EQ(seen_jumpdest(), target);
            }
            continue;
        }
        ASSERT_EQ(count(), 0u);
        psx_advance_cycles(1);
        vblank_pending();
        psx_check_interrupts_at(&cpu, later);
        ASSERT_EQ(count(), 1u);
        EXPECT_EQ(seen_epc(), later);
        EXPECT_EQ(seen_cause() >> 31, 0u);
    }
}

TEST_F(IrqTest, RestoreResyncClearsTheCheckState) {
    cpu.cop0[PSX_COP0_SR] = 0x401;
    vblank_pending();
    psx_check_interrupts_at(&cpu, kCode);
    ASSERT_TRUE(psx_interrupt_cooldown_active());
    g_dirty_safe_resume_pc = kCode;
    g_cosim_dirty_pump_site = 2;
    interrupts_resync_after_restore();
    // The cooldown is the guest's timing, restored with the state: it stays.
    EXPECT_TRUE(psx_interrupt_cooldown_active());
    EXPECT_EQ(psx_last_irq_check_pc(), 0u);
    EXPECT_EQ(psx_last_irq_check_cycle(), ~uint64_t(0));
    EXPECT_EQ(psx_compiled_irq_resume_pc(), 0u);
    EXPECT_EQ(g_dirty_safe_resume_pc, 0u);
    EXPECT_EQ(psx_irq_resume_context_snapshot_site(), 0u);
    EXPECT_EQ(psx_interrupt_total_checks(), 0u);
}

TEST_F(IrqTest, SnapshotSafety) {
    struct Case {
        const char* name;
        uint32_t site, published, pc;
        int safe;
    };
    const Case cases[] = {
        {"nothing published", 0, 0, kCode, 1},
        {"at the published PC", 2, kCode, kCode, 1},
        {"through another segment", 6, kCode, kCode | 0xA0000000u, 1},
        {"elsewhere", 2, kCode, kCode + 4, 0},
        {"site 5 is never resumable", 5, kCode, kCode, 0},
        {"misaligned", 1, kCode + 2, kCode + 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_cosim_dirty_pump_site = c.site;
        g_dirty_safe_resume_pc = c.published;
        EXPECT_EQ(psx_irq_resume_context_snapshot_safe_at(c.pc), c.safe);
    }
    g_cosim_dirty_pump_site = 0;
    psx_snapshot_host_call_begin();
    EXPECT_EQ(psx_irq_resume_context_snapshot_safe_at(kCode), 0);
    psx_snapshot_host_call_end();
    psx_snapshot_host_call_end();  // never below 0
    EXPECT_EQ(psx_snapshot_host_call_depth(), 0u);
}

TEST_F(IrqTest, DeliveryNeededVerdicts) {
    cpu.cop0[PSX_COP0_SR] = 0x401;
    EXPECT_EQ(psx_interrupt_delivery_needed(&cpu), 0);  // nothing pending
    vblank_pending();
    EXPECT_EQ(psx_interrupt_delivery_needed(&cpu), 1);
    cpu.cop0[PSX_COP0_SR] = 0x001;
    EXPECT_EQ(psx_interrupt_delivery_needed(&cpu), 0);
    cpu.cop0[PSX_COP0_SR] = 0x401;
    interrupts_timing_perturb("irq_cooldown");
    EXPECT_EQ(psx_interrupt_delivery_needed(&cpu), 0);
    g_psx_guest_time_frozen = 1;
    EXPECT_EQ(psx_interrupt_delivery_needed(&cpu), 0);
    psx_check_interrupts_at(&cpu, kCode);  // frozen time: not even counted
    g_psx_guest_time_frozen = 0;
    uint64_t forced, delivered, nothing, sr, cooldown, nested;
    psx_interrupt_delivery_diag(&forced, &delivered, &nothing, &sr, &cooldown, &nested);
    EXPECT_EQ(delivered, 1u);
    EXPECT_EQ(nothing, 1u);
    EXPECT_EQ(sr, 1u);
    EXPECT_EQ(cooldown, 1u);
    uint64_t checks = 1;
    psx_interrupt_check_path_diag(&checks, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(checks, 0u);
}

TEST_F(IrqTest, DeliveryNeededCountsAPendingSoftwareInterrupt) {
    struct Case {
        uint32_t sr, cause;
        int needed;
    };
    const Case cases[] = {
        {0x101, 0x100, 1},  // unmasked software interrupt, IM2 clear
        {0x201, 0x200, 1},
        {0x100, 0x100, 0},  // IEc clear
        {0x001, 0x100, 0},  // its IM bit clear
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sr);
        fresh();
        cpu.cop0[PSX_COP0_SR] = c.sr;
        cpu.cop0[PSX_COP0_CAUSE] = c.cause;
        EXPECT_EQ(psx_interrupt_delivery_needed(&cpu), c.needed);
    }
}

// A handler that switches guest threads while a dispatch is open below the
// check: the switch is deferred to a later check instead of abandoning the
// native frames.
TEST_F(IrqTest, ThreadSwitchInAHandlerUnderAnOpenDispatchIsDeferred) {
    constexpr uint32_t kT0 = kThread0;
    handler_switches_threads();
    cpu.cop0[PSX_COP0_SR] = 0x401;
    vblank_pending();
    g_psx_dispatch_depth = 1;
    psx_check_interrupts_at(&cpu, kCode);
    g_psx_dispatch_depth = 0;
    EXPECT_EQ(count(), 1u);
    EXPECT_EQ(psx_defer_switch_pending(), 1);
    EXPECT_EQ(psx_read_word(kCurrentPtr), kT0);  // the old thread runs on
    EXPECT_EQ(cpu.pc, kCode);
    psx_hle_scheduler_set_default(1);  // the start-up default
}

// A delivery taken before a delay slot whose handler switches threads with
// nothing native below leaves by the scheduler's jump: the slot's latch goes
// with the delivery that used it, and the next delivery, in the thread now
// running, resumes at its own PC.
TEST_F(IrqTest, ADelaySlotLatchIsSpentByItsDeliveryEvenWhenItsHandlerSwitchesThreads) {
    handler_switches_threads();
    cpu.cop0[PSX_COP0_SR] = 0x401;
    vblank_pending();
    const uint32_t later = kCode + 0x40;
    if (setjmp(g_scheduler_jmpbuf) == 0) {
        psx_check_interrupts_delay_slot(&cpu, kCode + 4, kCode + 0x100, 1, 0);
        ADD_FAILURE() << "the switch did not leave through the scheduler";
    }
    EXPECT_EQ(count(), 1u);
    EXPECT_EQ(psx_read_word(kCurrentPtr), kThread1);
    EXPECT_EQ(interrupts_source_irq_slot_live(), 0);
    psx_hle_scheduler_set_default(1);  // the start-up default
    backend_.dispatch = fennrel_test::interpreting_dispatch;
    psx_write_word(kCurrentPtr, 0);
    psx_advance_cycles(PSX_IRQ_COOLDOWN_STUCK + 1);
    cpu.cop0[PSX_COP0_SR] = 0x401;
    vblank_pending();
    psx_check_interrupts_at(&cpu, later);
    ASSERT_EQ(count(), 2u);
    EXPECT_EQ(seen_epc(), later);
    EXPECT_EQ(seen_cause() >> 31, 0u);
}

// An escape taken on a fiber other than the one that armed the handler is
// handed to the owner fiber, which takes the long jump on its own stack.
TEST_F(IrqTest, EscapeFromAnotherFiberIsTakenByTheOwner) {
    static PsxFiber* s_worker;
    ASSERT_NE(psx_fiber_convert_thread(), nullptr);
    s_worker = psx_fiber_create(0, [](void*) { psx_exception_longjmp(); }, nullptr);
    ASSERT_NE(s_worker, nullptr);
    backend_.dispatch = [](CPUState*, uint32_t) {
        psx_fiber_switch(s_worker);  // the handler's guest thread runs elsewhere
        psx_exception_take_pending_longjmp();
        ADD_FAILURE() << "the owed long jump was not taken";
    };
    cpu.cop0[PSX_COP0_SR] = 0x401;
    vblank_pending();
    psx_check_interrupts_at(&cpu, kCode);
    EXPECT_EQ(g_irq_deliver_count, 1u);
    EXPECT_EQ(psx_get_in_exception(), 0);
    EXPECT_EQ(g_pending_exception_longjmp, 0u);
    EXPECT_EQ(psx_fiber_current(), psx_fiber_convert_thread());
    psx_fiber_destroy(s_worker);
}

// Dispatching the exception-return sentinel from inside a handler ends the
// handler; there is no guest code to run there.
TEST_F(IrqTest, SentinelReachedInsideAHandlerLeavesIt) {
    backend_.dispatch = [](CPUState* c, uint32_t) {
        psx_unknown_dispatch(c, PSX_EXC_RETURN_SENTINEL, PSX_EXC_RETURN_SENTINEL & 0x1FFFFFFFu);
        ADD_FAILURE() << "the handler went on after the sentinel";
    };
    cpu.cop0[PSX_COP0_SR] = 0x401;
    vblank_pending();
    psx_check_interrupts_at(&cpu, kCode);
    EXPECT_EQ(g_irq_deliver_count, 1u);
    EXPECT_EQ(psx_get_in_exception(), 0);
    EXPECT_EQ(psx_exception_nest_depth(), 0u);
    EXPECT_EQ(g_sentinel_reach_traps, 0u);
}

TEST_F(IrqTest, EscapeWithNoHandlerHalts) {
    EXPECT_EXIT(psx_exception_longjmp(), testing::ExitedWithCode(1), "no guest exception handler");
}

}  // namespace
