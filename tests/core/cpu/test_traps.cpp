/*
 * Checks where BREAK, unknown dispatch targets and fatal CPU errors end up: in the guest's
 * handler, at a resolved address, or in an exit with code 1. The BREAK tests first write a stub at
 * the exception vector 0x80000080, because entry depends on the handler it leads to. The dispatch
 * tests put short jump sequences in RAM and expect their target in cpu.pc. Expected exits run in a
 * child process under EXPECT_EXIT, so the test's own CPU and RAM stay as they were.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/dispatch/scheduler.h"
#include "core/cpu/traps.h"
#include "core/interp_fixture.h"

using namespace mips;
using fennrel_test::InterpTest;
using fennrel_test::kCode;
using fennrel_test::kData;

namespace {
void install_vector_stub(InterpTest* t, uint32_t handler, bool use_ori = false) {
    (void)t;
    psx_write_word(0x80000080u, lui(k0, handler >> 16));
    psx_write_word(0x80000084u, use_ori ? ori(k0, k0, handler & 0xFFFF) : addiu(k0, k0, int16_t(handler & 0xFFFF)));
    psx_write_word(0x80000088u, jr(k0));
    psx_write_word(0x8000008Cu, nop());
}
}  // namespace

TEST_F(InterpTest, BreakEntersTheGuestVectorThroughTheStandardStub) {
    install_vector_stub(this, 0x80012000u);
    // The NOP puts BREAK at kCode + 4, so EPC and first_pc cannot pass by merely holding the start
    // of the run.
    put(kCode, {nop(), brk(0x123)});
    cpu.cop0[PSX_COP0_SR] = 0x1;
    EXPECT_EQ(psx_interp_run(&cpu, kCode, 0x80000080u, nullptr), 0x80000080u);
    // Exception code 9 (breakpoint) sits in bits 2 to 6 of CAUSE. In SR the entry shifts the mode
    // bits left by two, so 0x1 becomes 0x4 and interrupts are off.
    EXPECT_EQ(cpu.cop0[PSX_COP0_CAUSE] & 0x7C, 9u << 2);
    EXPECT_EQ(cpu.cop0[PSX_COP0_EPC], kCode + 4);
    EXPECT_EQ(cpu.cop0[PSX_COP0_SR] & 0x3F, 0x4u);
    PsxBreakVectorStats st{};
    psx_break_guest_vector_stats(&st);
    EXPECT_EQ(st.count, 1u);
    EXPECT_EQ(st.first_pc, kCode + 4);
    EXPECT_EQ(st.first_code, 0x123u);
    boot();  // a new boot has seen no break yet
    psx_break_guest_vector_stats(&st);
    EXPECT_EQ(st.count, 0u);
}

TEST_F(InterpTest, BreakThatCannotEnterTheVectorHalts) {
    struct Case {
        const char* what;
        uint32_t handler;
        uint32_t sr;
        bool in_slot;
    };
    const Case cases[] = {
        {"BEV set", 0x80012000u, 0x00400000u, false},
        {"handler below 64 KiB", 0x80008000u, 0, false},
        {"handler in ROM", 0xBFC01000u, 0, false},
        {"in a delay slot", 0x80012000u, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        install_vector_stub(this, c.handler);
        cpu.cop0[PSX_COP0_SR] = c.sr;
        // Both programs have their BREAK at kCode + 4, so one message with PC 0x80010004 fits
        // every case.
        if (c.in_slot) {
            put(kCode, {beq(zero, zero, 2), brk(7)});
        } else {
            put(kCode, {nop(), brk(7)});
        }
        EXPECT_EXIT(psx_interp_run(&cpu, kCode, 0, nullptr), testing::ExitedWithCode(1),
                    "BREAK @ PC=0x80010004, code=0x00007");
    }
}

TEST_F(InterpTest, BreakVectorAcceptsOriWithoutItsLowHalf) {
    install_vector_stub(this, 0x80018000u, true);  // ORI: the handler is 0x80010000 + nothing
    EXPECT_EQ(psx_break_enter_guest_vector(&cpu, kCode), 1);
}

TEST_F(InterpTest, UnknownDispatchFollowsJumpStubs) {
    struct Case {
        const char* what;
        std::vector<uint32_t> stub;
        uint32_t expect_pc;
    };
    // ADDIU adds a signed half, so 0x80020000 - 0x10 is 0x8001FFF0, while ORI fills in 0x8010
    // unsigned and gives 0x80028010.
    const Case cases[] = {
        {"J", {j(0x80010000u), addiu(t0, zero, 99)}, 0x80010000u},
        {"LUI/ADDIU/JR", {lui(t1, 0x8002), addiu(t1, t1, -0x10), jr(t1)}, 0x8001FFF0u},
        {"LUI/ORI/JR", {lui(t1, 0x8002), ori(t1, t1, 0x8010), jr(t1)}, 0x80028010u},
        {"JR register", {jr(a2)}, 0x80033330u},
        {"ADDIU/JR with slot", {addiu(t1, zero, 0x1230), jr(t1), addiu(t2, zero, -2)}, 0x1230u},
        {"jump table",
         {lui(t1, kData >> 16), addiu(t1, t1, 0x40), I(0, 0, a1, 0) | (t3 << 11) | (2 << 6),  // sll t3, a1, 2
          addu(t1, t1, t3), lw(t1, 8, t1), nop(), jr(t1)},
         0x80044440u},
    };
    psx_traps_reset_settings();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const uint32_t at = 0x80050000u;
        uint32_t p = at;
        for (uint32_t w : c.stub) p = put(p, {w});
        // Invalid words follow the stub, so that a short one is not continued by what a longer
        // case before it left there.
        put(p, {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu});
        cpu.gpr[a2] = 0x80033330u;
        cpu.gpr[a1] = 3;
        // With a1 = 3 the stub's shift gives 12. The table base is kData + 0x40 and the LW adds 8,
        // so this is the word it loads.
        psx_write_word(kData + 0x40 + 12 + 8, 0x80044440u);
        psx_unknown_dispatch(&cpu, at, at & 0x1FFFFFFF);
        EXPECT_EQ(cpu.pc, c.expect_pc);
    }
    EXPECT_EQ(cpu.gpr[t2], 0xFFFFFFFEu);  // the ADDIU in the delay slot ran
}

TEST_F(InterpTest, UnknownDispatchSpecialTargets) {
    g_pc0_reason = 0;
    psx_unknown_dispatch(&cpu, 0, 0);
    EXPECT_EQ(cpu.pc, 0u);
    EXPECT_EQ(g_pc0_reason, 4u);
    // A value other than 0, so the 0 expected next must come from this call.
    cpu.pc = 1;
    psx_unknown_dispatch(&cpu, 0x80000E10u, 0xE10u);
    EXPECT_EQ(cpu.pc, 0u);
    g_async_rfe_resume_pc = 0x80017770u;
    psx_unknown_dispatch(&cpu, 0x80000048u, 0x48u);
    EXPECT_EQ(cpu.pc, 0x80017770u);
    g_async_rfe_resume_pc = 0;
    // The sentinel reached outside a handler is counted, for this boot only.
    EXPECT_GT(g_sentinel_reach_traps, 0u);
    EXPECT_GT(g_async_rfe_fire_count, 0u);
    boot();
    EXPECT_EQ(g_sentinel_reach_traps, 0u);
    EXPECT_EQ(g_async_rfe_fire_count, 0u);
}

TEST_F(InterpTest, UnrecognisedDispatchFailsFastOrSurvives) {
    psx_write_word(0x80060000u, 0xFFFFFFFFu);
    ::setenv("PSX_FAIL_FAST_UNKNOWN_DISPATCH", "0", 1);
    psx_traps_reset_settings();
    // With the variable at 0 the dispatch returns with pc 0 and reason 4. Once it is unset, the
    // same target ends the process.
    cpu.pc = 5;
    psx_unknown_dispatch(&cpu, 0x80060000u, 0x60000u);
    EXPECT_EQ(cpu.pc, 0u);
    EXPECT_EQ(g_pc0_reason, 4u);

    ::unsetenv("PSX_FAIL_FAST_UNKNOWN_DISPATCH");
    psx_traps_reset_settings();
    EXPECT_EXIT(psx_unknown_dispatch(&cpu, 0x80060000u, 0x60000u), testing::ExitedWithCode(1),
                "FAIL-FAST unknown dispatch: addr=0x80060000");
    // Puts the bad target into RAM, because the fatal report names the address of a word that
    // holds it.
    psx_write_word(0x80020010u, 0x80060002u);
    EXPECT_EXIT(psx_unknown_dispatch(&cpu, 0x80060002u, 0x60002u), testing::ExitedWithCode(1),
                "DISPATCH FATAL: misaligned target 0x80060002(.|\n)*RAM\\[0x80020010\\] = 0x80060002");
}

TEST_F(InterpTest, FatalTrapsWriteTheCrashFile) {
    cpu.pc = 0x80010010u;
    EXPECT_EXIT(psx_arith_overflow(&cpu), testing::ExitedWithCode(1), "OVERFLOW @ PC=0x80010010");
    EXPECT_EXIT(psx_unaligned_access(&cpu, 0x80020001u, 0x80010020u), testing::ExitedWithCode(1),
                "ADEL: addr=0x80020001 PC=0x80010020 .*\\(hit #1\\)\n  s0=0x");
    // A load still in flight when the break comes. Only the child exits, so the parent keeps the
    // pending value and can commit it below.
    cpu.delay_reg = 5;
    cpu.delay_value = 77;
    EXPECT_EXIT(
        {
            psx_game_break(&cpu, 0x42, 0x80010030u, 1);
        },
        testing::ExitedWithCode(1), "BREAK @ PC=0x80010030, code=0x00042");
    psx_load_value_commit(&cpu);
    EXPECT_EQ(cpu.gpr[5], 77u);
    EXPECT_EQ(cpu.delay_reg, 0u);
}
