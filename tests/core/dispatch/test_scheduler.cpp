/*
 * Runs the scheduler loop against a fake BIOS backend whose dispatch function records the PC it is
 * given and then plays one scripted step. A test picks the step through g_script before it calls
 * psx_scheduler_run, then reads g_calls, g_seen_pc and g_sched_escape to see how the loop reacted.
 * SetUp activates the backend and zeroes g_calls, but g_script and g_seen_pc keep what the
 * previous test left. The later tests call the scheduler's helpers directly: saving and restoring
 * a thread in its TCB, the 16-byte snapshot section, and the thread-model switch.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "core/bios/bios_backend.h"
#include "core/irq/irq_check.h"
#include "core/dispatch/scheduler.h"
#include "core/interp_fixture.h"

using fennrel_test::InterpTest;

namespace {

// A fake backend whose dispatch runs a scripted step per call.
int g_calls = 0;
// Not cleared between tests, so only entries below g_calls belong to the current one.
uint32_t g_seen_pc[8];
enum Script { kReturn, kResumeOnce, kLobby, kFatal, kResumeAtZero };
Script g_script = kReturn;

// The count goes up before the switch, so kResumeOnce escapes on call 1 and returns normally on
// later calls. That lets the interrupt handler and the resumed code both finish and the run come
// to an end.
void scripted_dispatch(CPUState* cpu, uint32_t pc) {
    if (g_calls < 8) g_seen_pc[g_calls] = pc;
    ++g_calls;
    switch (g_script) {
    case kReturn:
        return;
    case kResumeOnce:
        if (g_calls == 1) psx_scheduler_resume_at(0x80012340u);
        return;
    case kLobby:
        psx_request_return_to_lobby();
        return;
    case kFatal:
        // The code has to be in place before the jump, because longjmp carries only the value 1
        // and the loop tells escapes apart by this field.
        g_sched_escape.code = PSX_ESCAPE_FATAL;
        longjmp(g_scheduler_jmpbuf, 1);
    case kResumeAtZero:
        psx_scheduler_resume_at(0);
    }
    (void)cpu;
}
void no_call(CPUState*, uint32_t, uint32_t) {}

PsxBiosImage g_image{};
PsxBiosBackend g_backend{&g_image, scripted_dispatch, no_call, nullptr, 0, 0, nullptr, 0, 0, nullptr};

class SchedulerTest : public InterpTest {
protected:
    void SetUp() override {
        InterpTest::SetUp();
        g_image.image_id = "scripted";
        g_image.size = 524288;
        ASSERT_EQ(psx_bios_activate(&g_backend), 1);
        g_calls = 0;
    }
    // Lays out a kernel with a TCB array of 4 at 0x80001000 and current TCB `cur`.
    void kernel_threads(uint32_t cur) {
        // The word at 0x108 points to a cell at 0xF00 that holds the current TCB address; the pair
        // at 0x110 is the table's base and its size in bytes. With a TCB of 0xC0 bytes the four
        // slots cover 0x80001000 up to 0x80001300.
        put(0x80000108u, {0x80000F00u});
        put(0x80000110u, {0x80001000u, 4 * PSX_TCB_SIZE});
        put(0x80000F00u, {cur});
    }
};

std::string slurp(const char* path) {
    std::ifstream f(path);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

}  // namespace

TEST_F(SchedulerTest, FirstDispatchUsesTheLoadedPcAndAReturnEndsTheRun) {
    g_script = kReturn;
    // This test lays out no TCB table, so the entry PC can only come from here;
    // ThreadContextSaveAndRestore covers the other source.
    cpu.pc = 0xBFC00000u;
    psx_scheduler_run(&cpu);
    EXPECT_EQ(g_calls, 1);
    EXPECT_EQ(g_seen_pc[0], 0xBFC00000u);
    EXPECT_EQ(g_sched_escape.code, uint32_t(PSX_ESCAPE_RUN_ENDED));
    EXPECT_FALSE(psx_scheduler_running());
}

TEST_F(SchedulerTest, ResumeEscapeReentersAtThePcAndChecksInterruptsOnce) {
    g_script = kResumeOnce;
    // A software interrupt is pending and enabled: the check at entry takes it.
    cpu.cop0[PSX_COP0_SR] = 0x101;
    // Bit 8 is software interrupt 0, pending here and unmasked in SR, whose bit 0 is the global
    // enable. Taking the exception shifts that enable away, so the handler's own dispatch is not
    // interrupted again.
    cpu.cop0[PSX_COP0_CAUSE] = 0x100;
    // The vector stub leads to a handler at 0x80001230; the check dispatches it.
    put(0x80000080u, {mips::lui(mips::k0, 0x8000), mips::addiu(mips::k0, mips::k0, 0x1230), mips::jr(mips::k0), mips::nop()});
    const uint64_t before = g_irq_deliver_count;
    cpu.pc = 0x80010000u;
    psx_scheduler_run(&cpu);
    // Call 1 starts at 0x80010000 and escapes, the check on re-entry sends call 2 to the handler,
    // and call 3 reaches the resume PC.
    ASSERT_EQ(g_calls, 3);
    EXPECT_EQ(g_seen_pc[1], 0x80001230u);  // the handler
    EXPECT_EQ(g_seen_pc[2], 0x80012340u);  // then the resume PC
    // EPC shows that the resume PC was already in place when the interrupt was taken.
    EXPECT_EQ(cpu.cop0[PSX_COP0_EPC], 0x80012340u);
    EXPECT_EQ(g_irq_deliver_count, before + 1);
    EXPECT_TRUE(psx_scheduler_top_level_resume_active());
    psx_scheduler_top_level_resume_clear();
    EXPECT_FALSE(psx_scheduler_top_level_resume_active());
}

TEST_F(SchedulerTest, LobbyRequestEndsTheLoopAndOutsideItOnlySetsTheFlag) {
    psx_clear_return_to_lobby();
    psx_request_return_to_lobby();  // no loop running: returns
    EXPECT_TRUE(psx_return_to_lobby_requested());
    // Cleared again so that the flag seen after the run can only come from the scripted request.
    psx_clear_return_to_lobby();

    g_script = kLobby;
    psx_scheduler_run(&cpu);
    EXPECT_EQ(g_calls, 1);
    EXPECT_EQ(g_sched_escape.code, uint32_t(PSX_ESCAPE_LOBBY));
    EXPECT_TRUE(psx_return_to_lobby_requested());
}

TEST_F(SchedulerTest, FatalEscapesHaltWithTheirMessage) {
    struct Case {
        Script script;
        const char* message;
    };
    const Case cases[] = {
        {kFatal, "scheduler: structured FATAL escape"},
        {kResumeAtZero, "savestate restore: non-dispatchable resume PC 0x00000000"},
    };
    // The crash file lands in the working folder: use a private one.
    const std::filesystem::path old_cwd = std::filesystem::current_path();
    const std::filesystem::path dir = fennrel_test::temp_dir() / "crash";
    std::filesystem::create_directories(dir);
    std::filesystem::current_path(dir);
    for (const Case& c : cases) {
        g_script = c.script;
        // EXPECT_EXIT runs the loop in a child process, so the halt does not end the test program,
        // and the parent can read the crash file the child leaves behind.
        EXPECT_EXIT(psx_scheduler_run(&cpu), testing::ExitedWithCode(1), c.message);
        // An exact comparison: the second case must replace the first one's text, not append to
        // it.
        EXPECT_EQ(slurp("psx_crash.txt"), std::string(c.message) + "\n");
    }
    std::filesystem::current_path(old_cwd);
    EXPECT_EXIT(psx_scheduler_resume_at(0x80000048u), testing::ExitedWithCode(1),
                "non-dispatchable resume PC 0x80000048");
}

TEST_F(SchedulerTest, ThreadContextSaveAndRestore) {
    const uint32_t tcb = 0x80001000u + PSX_TCB_SIZE;
    kernel_threads(tcb);
    // A distinct value per register exposes a swapped slot: register 25 holds 0x1019. Register 0
    // is left out because it is hardwired to zero.
    for (uint32_t r = 1; r < 32; ++r) cpu.gpr[r] = 0x1000 + r;
    cpu.hi = 0xAAAA;
    cpu.lo = 0xBBBB;
    // Saving shifts the low six mode bits left by two, so 0x40000401 is stored as 0x40000404;
    // restoring shifts them back.
    cpu.cop0[PSX_COP0_SR] = 0x40000401u;
    cpu.cop0[PSX_COP0_CAUSE] = 0x20;
    psx_save_context_to_tcb(&cpu, tcb, 0x80015550u);
    EXPECT_EQ(psx_read_word(tcb + PSX_TCB_GPR + 4 * 26), 0u);  // k0 is never saved
    EXPECT_EQ(psx_read_word(tcb + PSX_TCB_GPR + 4 * 25), 0x1000u + 25);
    EXPECT_EQ(psx_read_word(tcb + PSX_TCB_PC), 0x80015550u);
    EXPECT_EQ(psx_read_word(tcb + PSX_TCB_SR), 0x40000404u);  // stack pushed

    // Wipes the live registers so that the values checked next can only come from the TCB.
    psx_cpu_state_init(&cpu);
    psx_cpu_state_attach(&cpu);
    EXPECT_EQ(psx_restore_context_from_tcb(&cpu, tcb), 0x80015550u);
    EXPECT_EQ(cpu.gpr[26], 0x80015550u);  // k0 holds the resume PC
    EXPECT_EQ(cpu.gpr[25], 0x1000u + 25);
    EXPECT_EQ(cpu.hi, 0xAAAAu);
    EXPECT_EQ(cpu.cop0[PSX_COP0_SR], 0x40000401u);  // popped again

    // The scheduler resumes the current thread from its TCB.
    g_script = kReturn;
    psx_scheduler_run(&cpu);
    EXPECT_EQ(g_seen_pc[0], 0x80015550u);

    EXPECT_EXIT(psx_save_context_to_tcb(&cpu, tcb, 0x80000048u), testing::ExitedWithCode(1),
                "exception sentinel 0x80000048 persisted in TCB 0x800010C0 resume PC \\(save_context_to_tcb\\)");
}

TEST_F(SchedulerTest, SnapshotSection) {
    kernel_threads(0);
    auto le = [](uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
        std::vector<uint8_t> v(16);
        const uint32_t w[4] = {a, b, c, d};
        std::memcpy(v.data(), w, 16);
        return v;
    };
    struct Case {
        const char* what;
        // The first word is the previous thread's TCB address, or 0 for none; the other twelve
        // bytes must be zero. An address must sit a whole number of 0xC0-byte slots into the
        // table: offset 100 falls inside slot 0, and offset 0x300 is one past the last slot.
        std::vector<uint8_t> bytes;
        int ok;
    };
    const Case cases[] = {
        {"empty slot", le(0, 0, 0, 0), 1},
        {"valid TCB", le(0x80001000u + 2 * PSX_TCB_SIZE, 0, 0, 0), 1},
        {"TCB off the stride", le(0x80001000u + 100, 0, 0, 0), 0},
        {"TCB past the array", le(0x80001000u + 4 * PSX_TCB_SIZE, 0, 0, 0), 0},
        {"padding not zero", le(0, 0, 1, 0), 0},
        {"wrong length", std::vector<uint8_t>(12), 0},
    };
    psx_sched_set_previous_thread(0x1234);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(psx_scheduler_snapshot_validate(&cpu, c.bytes.data(), c.bytes.size()), c.ok);
        // A refused section must leave the stored thread as it was.
        const uint32_t before = psx_sched_previous_thread();
        EXPECT_EQ(psx_scheduler_snapshot_read(&cpu, c.bytes.data(), c.bytes.size()), c.ok);
        if (!c.ok) {
            EXPECT_EQ(psx_sched_previous_thread(), before);
        }
    }
    uint8_t out[16];
    ASSERT_EQ(psx_scheduler_snapshot_write(out, sizeof out), 1);
    uint32_t slot;
    std::memcpy(&slot, out, 4);
    // The valid TCB was the last section accepted, so its address, 0x80001180, must have survived
    // the four refusals after it.
    EXPECT_EQ(slot, 0x80001000u + 2 * PSX_TCB_SIZE);
    EXPECT_EQ(psx_scheduler_snapshot_write(out, 8), 0);
}

TEST_F(SchedulerTest, DispatchabilityAndThreadModelSwitch) {
    EXPECT_FALSE(psx_is_dispatchable(0));
    // Address 0 and this exception sentinel are the PCs that make psx_scheduler_resume_at halt
    // above.
    EXPECT_FALSE(psx_is_dispatchable(0x80000048u));
    EXPECT_TRUE(psx_is_dispatchable(0x80010000u));
    EXPECT_FALSE(psx_scheduler_can_resume_at(0x80010000u));  // loop not running
    // A default set after the first question is taken at the next one; the
    // start-up's choice wins over any default.
    psx_hle_scheduler_set_switch(-1);
    psx_hle_scheduler_set_default(1);
    EXPECT_EQ(psx_hle_scheduler_enabled(), 1);
    psx_hle_scheduler_set_default(0);
    EXPECT_EQ(psx_hle_scheduler_enabled(), 0);
    // 0 or 1 forces the answer whatever the default says; -1 hands the decision back to the
    // default.
    psx_hle_scheduler_set_switch(1);
    EXPECT_EQ(psx_hle_scheduler_enabled(), 1);
    psx_hle_scheduler_set_default(0);
    EXPECT_EQ(psx_hle_scheduler_enabled(), 1);
    psx_hle_scheduler_set_switch(0);
    psx_hle_scheduler_set_default(1);
    EXPECT_EQ(psx_hle_scheduler_enabled(), 0);
    psx_hle_scheduler_set_switch(-1);
    psx_hle_scheduler_set_default(1);
    EXPECT_EQ(psx_hle_scheduler_enabled(), 1);
}
