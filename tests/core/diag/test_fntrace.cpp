// Function-entry hook: game start, function trace arming, the trace ring,
// the dispatch trail and the stack-domain ring.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/bus_fixture.h"
#include "core/diag/fntrace.h"
#include "core/hooks.h"

using fennrel_test::BusTest;

namespace {

// Drives the function-entry hook with chosen program counters and register values, then checks
// what each entry leaves behind: the game-started mark, trace records, the dispatch trail and the
// stack-domain records. All of that state is global to the process, so the fixture resets the
// armed list, the trace ring and the freeze flag before each of its tests. The trail and
// stack-domain counters are not reset there, so the test that uses them counts from values read at
// its start. Ring allocation is checked in a child process, where nothing has been armed yet.
int s_hook_calls = 0;
void count_hook(CPUState**, uint32_t*) { ++s_hook_calls; }

class Fntrace : public BusTest {
protected:
    // Both clears are needed, because fntrace_clear empties the ring but keeps the armed list. The
    // freeze flag has to go back to 0 too: once it is set, armed entries are no longer recorded,
    // and a later test would see an empty trace.
    void SetUp() override {
        BusTest::SetUp();
        fntrace_reset_for_boot();
        fntrace_arm_clear();
        fntrace_clear();
        g_insn_log_frozen = 0;
        s_hook_calls = 0;
    }
    // A range of 0 means no entry is set, so entries made by later tests cannot mark a game start.
    void TearDown() override {
        g_fntrace_game_entry_hook = nullptr;
        fntrace_set_game_range(0);
        BusTest::TearDown();
    }
    // Enters a function at pc. The stack pointer travels in gpr[29], and the default keeps
    // repeated calls in one stack domain.
    void enter(uint32_t pc, uint32_t sp = 0x801FFF00u) {
        cpu.gpr[29] = sp;
        fntrace_record(&cpu, pc);
    }
};

TEST_F(Fntrace, GameEntryMarksTheStartOnceUntilTheRangeIsSetAgain) {
    g_fntrace_game_entry_hook = count_hook;
    uint8_t low[16];
    fntrace_set_game_range(0x80010000u);
    enter(0x80001000u);
    EXPECT_EQ(fntrace_is_game_started(), 0);
    EXPECT_EQ(memory_low_ram_at_entry(low), 0);

    // 0xA0010000 and 0x80010000 differ in their segment bits only; both are physical 0x00010000.
    enter(0xA0010000u);  // another segment of the entry: the same location
    EXPECT_EQ(fntrace_is_game_started(), 1);
    EXPECT_EQ(s_hook_calls, 1);
    EXPECT_EQ(memory_low_ram_at_entry(low), 1) << "the memory bus heard of the game entry";
    enter(0x80010000u);
    fntrace_mark_game_started(&cpu);
    EXPECT_EQ(s_hook_calls, 1) << "marked once";

    // Setting the range drops the mark even when the address is the same as before.
    fntrace_set_game_range(0x80010000u);
    EXPECT_EQ(fntrace_is_game_started(), 0);
    fntrace_set_game_range(0);
    enter(0x80010000u);
    EXPECT_EQ(fntrace_is_game_started(), 0) << "no entry set";
    // The restored value is reduced to a flag: 7 reads back as 1.
    fntrace_restore_game_started(7);
    EXPECT_EQ(fntrace_is_game_started(), 1);
}

// The boot's jump to the entry reaches the mod runtime once, from the start
// check: the calls before it, which the start check sees for every
// interpreted block until the game starts, do not.
TEST_F(Fntrace, ModRuntimeHearsOfTheEntryOnceFromTheStartCheck) {
    // Static because a lambda without captures is needed to convert to the plain function pointer
    // of the hook table; it therefore has to be cleared by hand.
    static std::vector<uint32_t> heard;
    heard.clear();
    // The hook table is global and this fixture does not restore it, so the old entry is put back
    // before the final checks.
    void (*const saved)(uint32_t) = g_psx_core_hooks.mod_on_dispatch;
    g_psx_core_hooks.mod_on_dispatch = [](uint32_t pc) { heard.push_back(pc); };
    fntrace_set_game_range(0x80010000u);
    // 0x80010004 is one word past the entry: the check matches the entry address itself, not the
    // code that follows it.
    for (uint32_t pc : {0xBFC00100u, 0x80001000u, 0x80010004u}) fntrace_maybe_mark_game_started(&cpu, pc);
    EXPECT_TRUE(heard.empty());
    fntrace_maybe_mark_game_started(&cpu, 0x80010000u);
    fntrace_maybe_mark_game_started(&cpu, 0x80010000u);
    g_psx_core_hooks.mod_on_dispatch = saved;
    EXPECT_EQ(heard, std::vector<uint32_t>{0x80010000u});
    EXPECT_EQ(fntrace_is_game_started(), 1);
}

TEST_F(Fntrace, GameTextQueriesAnswerNoWithoutGameCode) {
    EXPECT_EQ(psx_game_address_in_text(0x80010000u), 0);
    EXPECT_EQ(psx_game_text_native_ok(0x80010000u), 0);
    EXPECT_EQ(psx_game_text_native_ok_full(0x80010000u), 0);
    // Nonzero starting values show that all three outputs are written; the OR below is 0 only if
    // each of them is.
    uint32_t c[3] = {1, 2, 3};
    psx_game_source_page_crc32(&c[0], &c[1], &c[2]);
    EXPECT_EQ(c[0] | c[1] | c[2], 0u);
    psx_game_source_page_crc32(nullptr, nullptr, nullptr);
}

TEST_F(Fntrace, ArmingFromTheEnvironment) {
    struct Case {
        const char* value;  // null: unset
        std::vector<uint32_t> armed;
        int all;
        const char* err;  // what stderr says: every word not taken, named
    };
    const std::string long_word = "0x10 " + std::string(70, 'z');
    // Words are split at spaces, tabs, line ends, commas and semicolons, and numbers follow the C
    // prefixes, so 021 is 2 * 8 + 1 = 17. In the second case the repeated 0x10 is held once, which
    // leaves 0x10, 17 and 18 in order of arrival. 0x1FFFFFFFF needs 33 bits and is refused, not
    // truncated.
    const Case cases[] = {
        {"0x80010000,0x80020000;all", {0x80010000u, 0x80020000u}, 1, ""},
        {" 0x10\tjunk 021\r\n18 ,, 0x10 -5 0x1FFFFFFFF", {0x10u, 17u, 18u}, 0,  // 021 octal
         "fennrel: FNTRACE_TEST_ARM word \"junk\" ignored (expected a 32-bit address or all)\n"
         "fennrel: FNTRACE_TEST_ARM word \"-5\" ignored (expected a 32-bit address or all)\n"
         "fennrel: FNTRACE_TEST_ARM word \"0x1FFFFFFFF\" ignored (expected a 32-bit address or all)\n"},
        {"ALL", {}, 1, ""},
        {"0x80010000 0 0x80020000", {0x80020000u}, 0, ""},  // 0 clears what came before
        {long_word.c_str(), {0x10u}, 0,  // a word too long to read is named whole
         "fennrel: FNTRACE_TEST_ARM word \"zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz\" ignored "
         "(expected a 32-bit address or all)\n"},
        {"", {}, 0, ""},
        {nullptr, {}, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        fntrace_arm_clear();
        if (c.value) setenv("FNTRACE_TEST_ARM", c.value, 1);
        else unsetenv("FNTRACE_TEST_ARM");
        ::testing::internal::CaptureStderr();
        fntrace_arm_from_env("FNTRACE_TEST_ARM");
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.err);
        // Fatal on a mismatch, since the loop below indexes by the expected size.
        ASSERT_EQ(fntrace_arm_count(), c.armed.size());
        for (size_t i = 0; i < c.armed.size(); ++i) EXPECT_EQ(fntrace_arm_get(uint32_t(i)), c.armed[i]);
        // An index past the end reads 0, which cannot be confused with an armed address because
        // arming 0 clears the list.
        EXPECT_EQ(fntrace_arm_get(uint32_t(c.armed.size())), 0u);
        EXPECT_EQ(fntrace_arm_all(), c.all);
    }
    unsetenv("FNTRACE_TEST_ARM");
}

TEST_F(Fntrace, ArmedListHoldsThirtyTwoDistinctAddressesAndZeroClears) {
    // 33 addresses for 32 places: the last one, 0x80010000 + 4 * 32 = 0x80010080, is dropped and
    // the earlier ones stay.
    for (uint32_t i = 0; i < 33; ++i) fntrace_arm(0x80010000u + 4 * i);
    fntrace_arm(0x80010000u);
    EXPECT_EQ(fntrace_arm_count(), 32u);
    EXPECT_EQ(fntrace_arm_get(31), 0x80010000u + 4 * 31);
    // All ones is the switch for tracing everything, not an address. It takes no place in the
    // list, so it works even when the list is full.
    fntrace_arm(0xFFFFFFFFu);
    EXPECT_EQ(fntrace_arm_all(), 1);
    EXPECT_EQ(fntrace_arm_count(), 32u);
    fntrace_arm(0);
    EXPECT_EQ(fntrace_arm_count(), 0u);
    EXPECT_EQ(fntrace_arm_all(), 0);
}

// Run in a fresh process so that no earlier test has armed the trace.
TEST(FntraceRing, AllocatedOnlyOnceTracingIsArmed) {
    // This style starts the test program anew for the child. A plain fork would inherit a ring
    // that an earlier test had allocated.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            CPUState c{};
            fntrace_record(&c, 0x80010000u);
            if (fntrace_ring_allocated()) std::exit(2);
            fntrace_arm(0x80010000u);
            if (!fntrace_ring_allocated()) std::exit(3);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(Fntrace, TraceRecordsArmedEntriesUntilTheLogFreezes) {
    fntrace_arm(0x80010000u);
    // Each register holds 0x1000 plus its own number, so a record field shows which register it
    // was read from: s3 must be 0x1013, register 19.
    for (int r = 0; r < 32; ++r) cpu.gpr[r] = 0x1000u + r;
    cpu.gpr[29] = 0x801FFF00u;
    fntrace_record(&cpu, 0x80010000u);
    fntrace_record(&cpu, 0x80020000u);  // not armed
    ASSERT_EQ(g_fntrace_seq, 1u);
    FntraceRecord r{};
    ASSERT_EQ(fntrace_get(0, &r), 1);
    EXPECT_EQ(r.pc, 0x80010000u);
    EXPECT_EQ(r.ra, 0x1000u + 31);
    EXPECT_EQ(r.a0, 0x1000u + 4);
    EXPECT_EQ(r.a3, 0x1000u + 7);
    EXPECT_EQ(r.s3, 0x1000u + 19);
    EXPECT_EQ(r.sp, 0x801FFF00u);
    EXPECT_EQ(fntrace_get(1, &r), 0);

    // 0x80000020 is not on the list, so everything is armed to get it traced.
    fntrace_arm(0xFFFFFFFFu);
    fntrace_record(&cpu, 0x80000020u);  // the entry that freezes the log is still traced
    EXPECT_EQ(g_insn_log_frozen, 1u);
    // Armed like the entry before it, but the log is now frozen, so the sequence stays at 2.
    fntrace_record(&cpu, 0x80010000u);
    EXPECT_EQ(g_fntrace_seq, 2u);
    const uint64_t marks = g_dirty_ram_insn_log_seq;
    dirty_ram_log_marker(0x80010000u, 0x80020000u, 5);
    EXPECT_EQ(g_dirty_ram_insn_log_seq, marks) << "a frozen log takes no marker";

    fntrace_clear();
    EXPECT_EQ(g_fntrace_seq, 0u);
    EXPECT_EQ(fntrace_arm_count(), 1u) << "clearing the ring keeps the armed list";
}

TEST_F(Fntrace, DispatchTrailAndStackDomainChanges) {
    // The stack-domain record finds the thread through two pointers: the word at 0x80000108 leads
    // to 0x80001000, and the word there gives 0x80002000, the value expected in tcb.
    psx_write_word(0x80000108u, 0x80001000u);  // process control block
    psx_write_word(0x80001000u, 0x80002000u);  // its current thread
    const uint64_t tail0 = g_disp_tail_seq, dom0 = g_spdom_seq;
    struct Step {
        uint32_t pc, sp;
        bool domain_change;
    };
    // A domain is the upper 16 bits of the stack pointer. 0x801FFF00 and 0x801F0000 share 0x801F,
    // while 0x80100000 has 0x8010 and counts as a change.
    const Step steps[] = {
        {0x80010000u, 0x801FFF00u, false},  // first SP: remembered, not recorded
        {0x80010100u, 0x801F0000u, false},  // differs in the low 16 bits only
        {0x80010200u, 0x80100000u, true},
        {0x80010300u, 0x80100000u, false},
        {0x80010400u, 0x801FFF00u, true},
    };
    // Follows the pointer that opened the current domain, not the latest one. The third step must
    // therefore report 0x801FFF00 as prev_sp, although the second step ran with 0x801F0000.
    uint32_t remembered = 0x801FFF00u;
    for (const Step& s : steps) {
        cpu.gpr[31] = s.pc + 8;
        enter(s.pc, s.sp);
        PsxDispTailRecord t{};
        ASSERT_EQ(psx_disp_tail_get(g_disp_tail_seq - 1, &t), 1);
        EXPECT_EQ(t.pc, s.pc);
        EXPECT_EQ(t.ra, s.pc + 8);
        EXPECT_EQ(t.sp, s.sp);
        if (!s.domain_change) continue;
        PsxSpdomRecord d{};
        ASSERT_EQ(psx_spdom_get(g_spdom_seq - 1, &d), 1);
        EXPECT_EQ(d.prev_sp, remembered);
        EXPECT_EQ(d.new_sp, s.sp);
        EXPECT_EQ(d.pc, s.pc);
        EXPECT_EQ(d.tcb, 0x80002000u);
        remembered = s.sp;
    }
    EXPECT_EQ(g_disp_tail_seq - tail0, 5u);
    EXPECT_EQ(g_spdom_seq - dom0, 2u);

    // One full turn of the ring. Readable numbers then run from g_disp_tail_seq -
    // PSX_DISP_TAIL_SIZE to g_disp_tail_seq - 1, and the checks below touch both edges. A null
    // record only asks whether the number is still held.
    for (int i = 0; i < PSX_DISP_TAIL_SIZE; ++i) enter(0x80020000u);
    EXPECT_EQ(psx_disp_tail_get(g_disp_tail_seq - PSX_DISP_TAIL_SIZE - 1, nullptr), 0) << "overwritten";
    EXPECT_EQ(psx_disp_tail_get(g_disp_tail_seq - PSX_DISP_TAIL_SIZE, nullptr), 1);
    EXPECT_EQ(psx_disp_tail_get(g_disp_tail_seq, nullptr), 0) << "not written yet";
}

}  // namespace
