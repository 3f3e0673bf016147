// The dirty-RAM dispatch on hand-assembled code: where a dispatch ends, the
// call/return contract, the bail ledger and the small decision tables.
#include <gtest/gtest.h>

#include <csetjmp>
#include <vector>

#include "core/bios/bios_backend.h"
#include "core/clock/clock.h"
#include "core/diag/diag_rings.h"
#include "core/dispatch/dirty_dispatch.h"
#include "core/bus/dirty_ram.h"
#include "core/dispatch/scheduler.h"
#include "core/cpu/traps.h"
#include "core/interp_fixture.h"
#include "mods/mod_runtime_services.h"
#include "native/bios_interp_backend.h"

using namespace mips;
using fennrel_test::InterpTest;
using fennrel_test::kCode;
using fennrel_test::kData;

namespace {

TEST(DirtyDispatchTables, RecursionLimitFromTheEnvironmentText) {
    struct Case {
        const char* text;
        uint32_t limit;
    };
    const Case cases[] = {{nullptr, 256}, {"", 256},  {"10", 32},   {"abc", 32}, {"300", 300}, {"32", 32},
                          {"33", 33},     {"0", 32},  {"-5", 32},   {"12x", 32}, {"1000", 1000}};
    for (const Case& c : cases) {
        EXPECT_EQ(dirty_ram_parse_recursion_limit(c.text), c.limit) << (c.text ? c.text : "(unset)");
    }
}

TEST(DirtyDispatchTables, WordsThatLookLikeCode) {
    struct Case {
        uint32_t word;
        int code;
    };
    const Case cases[] = {
        {0xFFFFFFFFu, 0}, {0xFFFFFFFDu, 0},
        {0x00000000u, 1},                        // NOP
        {addu(v0, a0, a1), 1}, {jr(ra), 1}, {jalr(ra, t0), 1}, {syscall(), 1}, {mips::brk(0), 1},
        {mfhi(v0), 1}, {div(a0, a1), 1}, {R(0x2B, a0, a1, v0), 1},  // SLTU
        {R(0x01, 0, 0, 0), 0}, {R(0x05, 0, 0, 0), 0}, {R(0x0E, 0, 0, 0), 0}, {R(0x14, 0, 0, 0), 0},
        {R(0x1C, 0, 0, 0), 0}, {R(0x28, 0, 0, 0), 0}, {R(0x3F, 0, 0, 0), 0},
        {I(0x01, a0, 0, 4), 1}, {I(0x01, a0, 1, 4), 1}, {I(0x01, a0, 16, 4), 1}, {I(0x01, a0, 17, 4), 1},
        {I(0x01, a0, 2, 4), 0}, {I(0x01, a0, 18, 4), 0},
        {j(0x80010000u), 1}, {jal(0x80010000u), 1}, {lui(t0, 0x8001), 1}, {mfc0(t0, 12), 1},
        {I(0x11, 0, 0, 0), 0}, {I(0x12, 0, 0, 0), 1}, {I(0x13, 0, 0, 0), 0}, {I(0x14, 0, 0, 0), 0},
        {lw(t0, 0, sp), 1}, {lwr(t0, 0, sp), 1}, {I(0x27, sp, t0, 0), 0}, {sw(t0, 0, sp), 1},
        {I(0x2C, sp, t0, 0), 0}, {swr(t0, 0, sp), 1}, {I(0x2F, sp, t0, 0), 0}, {I(0x30, sp, 0, 0), 1},
        {I(0x31, sp, 0, 0), 0}, {I(0x32, sp, 0, 0), 1}, {I(0x38, sp, 0, 0), 1}, {I(0x3A, sp, 0, 0), 1},
        {I(0x3B, sp, 0, 0), 0}, {I(0x3F, sp, 0, 0), 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(dirty_ram_word_looks_decodable(c.word), c.code) << std::hex << c.word;
    }
}

TEST(DirtyDispatchLedger, OneEntryPerSiteAndTheMostFrequentOnTop) {
    psx_bail_ledger_reset();
    uint32_t ra = 1, wild = 1, site_sp = 1, guest_sp = 1, distinct = 1;
    uint64_t count = 1;
    psx_bail_ledger_top(&ra, &wild, &site_sp, &guest_sp, &count, &distinct);
    EXPECT_EQ(ra | wild | site_sp | guest_sp | distinct, 0u);
    EXPECT_EQ(count, 0u);

    psx_bail_record(0x80011000u, 0x801FFF00u, 0x80012000u, 0x801FFE00u);
    psx_bail_record(0x80013000u, 0x801FFF10u, 0x80014000u, 0x801FFE10u);
    psx_bail_record(0x80013000u, 0x801FFF20u, 0x80014000u, 0x801FFE20u);  // the same site again
    psx_bail_ledger_top(&ra, &wild, &site_sp, &guest_sp, &count, &distinct);
    EXPECT_EQ(ra, 0x80013000u);
    EXPECT_EQ(wild, 0x80014000u);
    EXPECT_EQ(site_sp, 0x801FFF10u);  // as first seen
    EXPECT_EQ(guest_sp, 0x801FFE10u);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(distinct, 2u);
    // Any out may be left out.
    psx_bail_ledger_top(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    PsxBailFirst first{};
    ASSERT_TRUE(psx_bail_first_record(&first));
    EXPECT_EQ(first.site_ra, 0x80011000u);
    EXPECT_EQ(first.wild_pc, 0x80012000u);
}

TEST(DirtyDispatchLedger, AFullProbeRunCountsOnTheHomeSlot) {
    psx_bail_ledger_reset();
    // Seventeen different sites with one hash: (ra * 433) ^ (wild * 567) = h.
    uint32_t inv = 567;  // inverse of 567 modulo 2^32 by Newton's iteration
    for (int i = 0; i < 5; ++i) inv *= 2 - 567 * inv;
    const uint32_t h = 0x12345;
    auto wild_for = [&](uint32_t ra) { return (h ^ (ra * 433u)) * inv; };
    for (uint32_t k = 0; k < 17; ++k) {
        const uint32_t ra = 0x80010000u + 8 * k;
        ASSERT_EQ((ra * 433u) ^ (wild_for(ra) * 567u), h);
        psx_bail_record(ra, 0, wild_for(ra), 0);
    }
    uint32_t ra = 0, distinct = 0;
    uint64_t count = 0;
    psx_bail_ledger_top(&ra, nullptr, nullptr, nullptr, &count, &distinct);
    EXPECT_EQ(distinct, 16u);
    EXPECT_EQ(ra, 0x80010000u);  // the home slot's entry took the 17th
    EXPECT_EQ(count, 2u);
}

TEST(DirtyDispatchContract, StartsAndResolvesBails) {
    CPUState cpu{};
    cpu.gpr[29] = 0x801FFF00u;
    cpu.gpr[31] = 0x80010108u;
    cpu.pc = 0;
    psx_bail_ledger_reset();
    // A callee that returned as it should.
    EXPECT_EQ(psx_call_contract(&cpu, 0x80010108u, 0x801FFF00u), 0);
    EXPECT_EQ(cpu.pc, 0u);
    EXPECT_EQ(g_psx_call_bail, 0u);
    // One that came back with another SP starts a bail towards its RA.
    cpu.gpr[29] = 0x801FFE00u;
    cpu.gpr[31] = 0x80010208u;
    EXPECT_EQ(psx_call_contract(&cpu, 0x80010108u, 0x801FFF00u), 1);
    EXPECT_EQ(g_psx_call_bail, 1u);
    EXPECT_EQ(g_psx_bail_first, 1u);
    EXPECT_EQ(cpu.pc, 0x80010208u);
    uint32_t ra = 0, wild = 0, site_sp = 0, guest_sp = 0;
    psx_bail_ledger_top(&ra, &wild, &site_sp, &guest_sp, nullptr, nullptr);
    EXPECT_EQ(ra, 0x80010108u);
    EXPECT_EQ(wild, 0x80010208u);
    EXPECT_EQ(site_sp, 0x801FFF00u);
    EXPECT_EQ(guest_sp, 0x801FFE00u);
    // Frames that expect something else keep unwinding: another return PC,
    // or the right PC with another SP.
    EXPECT_EQ(psx_call_contract(&cpu, 0x80010308u, 0x801FFE00u), 1);
    EXPECT_EQ(psx_call_contract(&cpu, 0x80010208u, 0x801FFD00u), 1);
    EXPECT_EQ(g_psx_call_bail, 1u);
    EXPECT_EQ(cpu.pc, 0x80010208u);
    // The matching frame takes over as if its callee had returned.
    EXPECT_EQ(psx_call_contract(&cpu, 0x80010208u, 0x801FFE00u), 0);
    EXPECT_EQ(g_psx_call_bail, 0u);
    EXPECT_EQ(g_psx_bail_resolved, 1u);
    EXPECT_EQ(cpu.pc, 0u);
    // A changed RA alone breaks the contract too.
    cpu.gpr[31] = 0x80010400u;
    EXPECT_EQ(psx_call_contract(&cpu, 0x80010208u, 0x801FFE00u), 1);
    EXPECT_EQ(g_psx_bail_first, 2u);
    dirty_ram_dispatch_reset_after_escape();
    EXPECT_EQ(g_psx_call_bail, 0u);
}

// Hand-assembled code in a dirty page at kCode; the interpreted backend is
// active for calls out of it.
class DispatchTest : public InterpTest {
protected:
    void SetUp() override {
        InterpTest::SetUp();
        std::vector<uint8_t> image(PSX_BIOS_IMAGE_BYTES, 0);
        const PsxBiosBackend* b = psx_bios_interp_backend_for_image(image.data(), image.size());
        ASSERT_NE(b, nullptr);
        ASSERT_EQ(psx_bios_register(b), 1);
        ASSERT_EQ(psx_bios_activate(b), 1);
        dirty_ram_mark_executable_range(kCode, 0x1000);
        cpu.gpr[29] = 0x801FFF00u;
    }
    static constexpr uint32_t kClean = kCode + 0x1000;  // the next page: not dirty
};

TEST_F(DispatchTest, DeclinesCleanTargetsAndEndsAtTheReturnAddress) {
    EXPECT_EQ(is_local_dirty_target(kCode), 1);
    EXPECT_EQ(is_local_dirty_target(kClean), 0);
    EXPECT_EQ(is_local_dirty_target(0x80000080u), 0);
    put(kClean, {addiu(v0, zero, 99), jr(ra), nop()});
    cpu.gpr[v0] = 0;
    EXPECT_EQ(dirty_ram_dispatch(&cpu, kClean, 0x80017000u), 0);
    EXPECT_EQ(cpu.gpr[v0], 0u);  // nothing ran

    put(kCode, {addiu(v0, zero, 5), jr(ra), addiu(v1, zero, 6)});
    cpu.gpr[ra] = kCode + 0x800;
    EXPECT_EQ(dirty_ram_dispatch(&cpu, kCode, kCode + 0x800), 1);
    EXPECT_EQ(cpu.pc, kCode + 0x800);
    EXPECT_EQ(cpu.gpr[v0], 5u);
    EXPECT_EQ(cpu.gpr[v1], 6u);
    EXPECT_EQ(g_dirty_interp_active, 0u);
    EXPECT_EQ(g_exec_phase, 0u);
}

// Interpreted dirty code runs each word as RAM holds it when it gets there:
// a store into its own page, two words ahead on the straight path, runs the
// new word; and straight-line code that runs off its dirty page into a clean
// one ends the dispatch there, before the clean page's first word.
TEST_F(DispatchTest, StraightLineCodeRunsRewrittenWordsAndStopsAtACleanPage) {
    const uint32_t word = addiu(v0, zero, 42);
    put(kCode, {lui(t0, kCode >> 16), lui(t1, word >> 16), ori(t1, t1, word & 0xFFFFu), sw(t1, 0x18, t0), nop(),
                nop(), addiu(v0, zero, 7), jr(ra), nop()});
    cpu.gpr[v0] = 0;
    cpu.gpr[ra] = kCode + 0x800;
    EXPECT_EQ(dirty_ram_dispatch(&cpu, kCode, kCode + 0x800), 1);
    EXPECT_EQ(cpu.pc, kCode + 0x800);
    EXPECT_EQ(cpu.gpr[v0], 42u) << "the rewritten word ran";

    put(kClean - 8, {addiu(v0, zero, 1), addiu(v1, zero, 2), addiu(a0, zero, 3)});
    cpu.gpr[a0] = 0;
    EXPECT_EQ(dirty_ram_dispatch(&cpu, kClean - 8, 0x80017000u), 1);
    EXPECT_EQ(cpu.pc, kClean);
    EXPECT_EQ(cpu.gpr[v0], 1u);
    EXPECT_EQ(cpu.gpr[v1], 2u);
    EXPECT_EQ(cpu.gpr[a0], 0u) << "the clean page's code is left to its owner";
}

// The block log takes each target the interpreter starts at, the flow log
// each control transfer, with the registers of that moment.
TEST_F(DispatchTest, BlockAndFlowLogsFollowTheInterpretedCode) {
    put(kCode, {addiu(a0, zero, 7), beq(zero, zero, 2), nop(), addiu(a1, zero, 1), addiu(a2, zero, 3), jr(ra), nop()});
    cpu.gpr[a1] = 0;
    cpu.gpr[a2] = 0;
    cpu.gpr[ra] = kCode + 0x800;
    const uint64_t blocks = g_dirty_ram_block_log_seq, flows = g_dirty_ram_flow_log_seq;
    EXPECT_EQ(dirty_ram_dispatch(&cpu, kCode, kCode + 0x800), 1);
    EXPECT_EQ(cpu.gpr[a1], 0u);  // branched over
    ASSERT_EQ(g_dirty_ram_block_log_seq, blocks + 2);
    const PsxDirtyBlockLogRecord& b = g_dirty_ram_block_log;
    EXPECT_EQ(b.seq, blocks + 1);
    EXPECT_EQ(b.target, kCode + 16);
    EXPECT_EQ(b.a0, 7u);
    EXPECT_EQ(b.a2, 0u);
    EXPECT_EQ(b.ra, kCode + 0x800);
    EXPECT_EQ(b.sp, 0x801FFF00u);
    ASSERT_EQ(g_dirty_ram_flow_log_seq, flows + 2);
    const PsxDirtyFlowLogRecord& f = g_dirty_ram_flow_log;
    EXPECT_EQ(f.seq, flows + 1);
    EXPECT_EQ(f.pc, kCode + 20);
    EXPECT_EQ(f.target, kCode + 0x800);
    EXPECT_EQ(f.a2, 3u);
}

// A restore re-bases the guest clock, and with it the dispatch's interrupt
// pump: instructions counted before the restore do not make the first short
// block after it pump.
TEST_F(DispatchTest, RestoreResyncRebasesTheInterruptPump) {
    put(kCode, {addiu(v0, zero, 5), jr(ra), nop()});
    g_dirty_ram_insns_run += 100000;  // the run went on long before the restore
    psx_cycles_resync_after_restore();
    const uint64_t pumps = g_dirty_pump_count;
    cpu.gpr[ra] = kCode + 0x800;
    EXPECT_EQ(dirty_ram_dispatch(&cpu, kCode, kCode + 0x800), 1);
    EXPECT_EQ(g_dirty_pump_count, pumps);
}

TEST_F(DispatchTest, FallingIntoCleanCodeEndsAtTheFirstCleanAddress) {
    const uint32_t last = kClean - 8;
    put(last, {addiu(v0, zero, 1), addiu(v1, zero, 2)});
    put(kClean, {addiu(v0, zero, 3)});
    EXPECT_EQ(dirty_ram_dispatch(&cpu, last, 0), 1);
    EXPECT_EQ(cpu.pc, kClean);
    EXPECT_EQ(cpu.gpr[v0], 1u);
    EXPECT_EQ(cpu.gpr[v1], 2u);
}

TEST_F(DispatchTest, CallsIntoCleanCodeRunThroughTheBackendAndComeBack) {
    // Dirty code calls a clean function with JAL and goes on after it.
    put(kClean, {addiu(v0, a0, 1), jr(ra), nop()});
    put(kCode, {addiu(a0, zero, 41), jal(kClean), nop(), addiu(v1, v0, 0), jr(t4), nop()});
    cpu.gpr[t4] = 0x80017000u;
    EXPECT_EQ(dirty_ram_dispatch(&cpu, kCode, 0x80017000u), 1);
    EXPECT_EQ(cpu.pc, 0x80017000u);
    EXPECT_EQ(cpu.gpr[v1], 42u);
    EXPECT_EQ(dirty_ram_last_nonlocal_outcome(), 13u);
    EXPECT_EQ(g_psx_dispatch_depth, 0u);
}

TEST_F(DispatchTest, UnsupportedCodeIsDeclinedFirstAndStoppedLater) {
    put(kCode, {I(0x3B, 0, 0, 0)});  // no such instruction
    EXPECT_EQ(dirty_ram_dispatch(&cpu, kCode, 0), 0);
    put(kCode, {addiu(v0, zero, 1), addiu(v0, v0, 1), I(0x3B, 0, 0, 0)});
    const uint64_t before = g_dirty_ram_unsupported_midblock;
    EXPECT_EQ(dirty_ram_dispatch(&cpu, kCode, 0), 1);
    EXPECT_EQ(cpu.pc, 0u);
    EXPECT_EQ(cpu.gpr[v0], 2u);
    EXPECT_EQ(g_dirty_ram_unsupported_midblock, before + 1);
    DirtyUnsupportedBlock u{};
    dirty_ram_last_unsupported(&u);
    EXPECT_EQ(u.entry, kCode);
    EXPECT_EQ(u.pc, kCode + 8);
    EXPECT_STREQ(u.reason, "primary opcode");
    EXPECT_EQ(u.insns, 3u);
}

TEST_F(DispatchTest, TheExceptionReturnSentinelGoesToTheRecordedResumePc) {
    const uint64_t before = g_sentinel_reach_dirty;
    g_async_rfe_resume_pc = 0;
    EXPECT_EQ(dirty_ram_dispatch(&cpu, PSX_EXC_RETURN_SENTINEL, 0), 1);
    EXPECT_EQ(cpu.pc, 0u);
    g_async_rfe_resume_pc = kCode + 0x40;
    EXPECT_EQ(dirty_ram_dispatch(&cpu, PSX_EXC_RETURN_SENTINEL, 0), 1);
    EXPECT_EQ(cpu.pc, kCode + 0x40);
    EXPECT_EQ(g_sentinel_reach_dirty, before + 2);
    g_async_rfe_resume_pc = 0;
}

TEST_F(DispatchTest, ALongLoopYieldsAtTheInstructionGuard) {
    put(kCode, {addiu(v0, v0, 1), beq(zero, zero, -2), nop()});
    cpu.gpr[v0] = 0;
    const uint64_t yields = g_dirty_ram_guard_yields;
    EXPECT_EQ(dirty_ram_dispatch(&cpu, kCode, 0), 1);
    EXPECT_EQ(g_dirty_ram_guard_yields, yields + 1);
    EXPECT_NE(cpu.pc, 0u);
    EXPECT_GE(cpu.gpr[v0], 333333u);
    DirtyUnsupportedBlock u{};
    dirty_ram_last_unsupported(&u);
    EXPECT_STREQ(u.reason, "instruction guard");
    EXPECT_EQ(u.insns, 1000000u);
}

TEST_F(DispatchTest, RecursionBeyondTheLimitHalts) {
    put(kCode, {jr(ra), nop()});
    g_psx_dispatch_depth = dirty_ram_recursion_limit();
    cpu.gpr[ra] = kData;
    EXPECT_EQ(dirty_ram_dispatch(&cpu, kCode, kData), 1);
    g_psx_dispatch_depth = dirty_ram_recursion_limit() + 1;
    EXPECT_EXIT(dirty_ram_dispatch(&cpu, kCode, kData), testing::ExitedWithCode(1),
                "dispatch recursion guard tripped");
    g_psx_dispatch_depth = 0;
}

}  // namespace

namespace {

int escape_hook(CPUState*, uint32_t) { longjmp(g_scheduler_jmpbuf, 1); }

TEST_F(DispatchTest, AnEscapeEndsASpanRunButNotASpanItsOwnerSet) {
    // The span calls clean code, which calls a function whose override
    // escapes to the scheduler.
    put(kCode, {jal(kClean), nop(), nop()});
    put(kClean, {addiu(sp, sp, -8), sw(ra, 0, sp), jal(kClean + 0x100), nop(), lw(ra, 0, sp), nop(), jr(ra),
                 addiu(sp, sp, 8)});
    g_psx_func_override_hook = escape_hook;
    uint32_t s0 = 1, s1 = 1;
    if (setjmp(g_scheduler_jmpbuf) == 0) {
        dirty_ram_run_span(&cpu, kCode, kCode + 8, 1000);
        ADD_FAILURE() << "the escape did not happen";
    }
    g_psx_func_override_hook = nullptr;
    dirty_ram_span_get(&s0, &s1);
    EXPECT_EQ(s0, kCode & 0x1FFFFFFFu);  // still set until the scheduler resets
    dirty_ram_dispatch_reset_after_escape();
    dirty_ram_span_get(&s0, &s1);
    EXPECT_EQ(s0 | s1, 0u);
    EXPECT_EQ(g_psx_dispatch_depth, 0u);

    dirty_ram_span_set(0x10000u, 0x10100u);
    dirty_ram_dispatch_reset_after_escape();
    dirty_ram_span_get(&s0, &s1);
    EXPECT_EQ(s0, 0x10000u);
    EXPECT_EQ(s1, 0x10100u);
    dirty_ram_span_set(0, 0);
}

}  // namespace
