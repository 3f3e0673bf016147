// BIOS call emulation at the host level: the plan, the event calls on an
// event table in RAM, the call ring, boot skip, the system-call services
// and the host fibers.
#include <gtest/gtest.h>

#include <cfenv>
#include <csetjmp>
#include <cstdint>
#include <cstdlib>
#include <utility>
#include <vector>

#include "core/interp_fixture.h"
#include "core/bios/bios_backend.h"
#include "core/bios/bios_hle.h"
#include "core/dispatch/dirty_dispatch.h"
#include "core/bios/fibers.h"
#include "core/diag/fntrace.h"
#include "core/irq/interrupts.h"
#include "core/dispatch/scheduler.h"
#include "native/bios_interp_backend.h"

using namespace fennrel_test;
using namespace mips;

namespace {

constexpr uint32_t kTable = kData;           // event control blocks
constexpr uint32_t kShell = 0x1FC00400u;     // shell entry (physical)
constexpr uint32_t kEventReturn = kEnd;      // where host-called handlers return

void fake_dispatch(CPUState* c, uint32_t pc) { psx_interp_run(c, pc, 0, nullptr); }
void fake_dispatch_call(CPUState* c, uint32_t target, uint32_t ret) {
    c->gpr[31] = ret;
    psx_interp_run(c, target, ret, nullptr);
    c->pc = 0;
}

PsxBiosImage s_image{};
PsxBiosBackend s_backend{};

class HleTest : public InterpTest {
protected:
    void SetUp() override {
        InterpTest::SetUp();
        s_image = PsxBiosImage{};
        s_image.size = 524288;
        s_image.image_id = "hle-test";
        s_image.shell_entry_phys = kShell;
        s_image.deliver_event_ret = kEventReturn;
        s_backend = PsxBiosBackend{&s_image, fake_dispatch, fake_dispatch_call, nullptr, 0, 0, nullptr, 0, 0, nullptr};
        ASSERT_EQ(psx_bios_activate(&s_backend), 1);
        psx_bios_hle_configure(1, 1);
    }
    void TearDown() override {
        psx_bios_hle_configure(0, 0);
        psx_hle_scheduler_set_default(1);  // the start-up default
        InterpTest::TearDown();
    }
    // An event table of `blocks` blocks, all free.
    void table(uint32_t blocks) {
        psx_write_word(0xA0000120u, kTable);
        psx_write_word(0xA0000124u, blocks * 28);
        for (uint32_t i = 0; i < blocks * 7; ++i) psx_write_word(kTable + 4 * i, 0);
    }
    void block(uint32_t i, uint32_t cls, uint32_t status, uint32_t kind, uint32_t mode, uint32_t handler) {
        const uint32_t b = kTable + 28 * i;
        psx_write_word(b, cls);
        psx_write_word(b + 4, status);
        psx_write_word(b + 8, kind);
        psx_write_word(b + 12, mode);
        psx_write_word(b + 16, handler);
    }
    uint32_t status(uint32_t i) { return psx_read_word(kTable + 28 * i + 4); }
    // Registers for a ChangeThread SYSCALL (a0 = 3) to `tcb` from kCode.
    void prepare_change_thread(uint32_t tcb) {
        cpu.gpr[4] = 3;
        cpu.gpr[5] = tcb;
        cpu.pc = kCode;
    }
    // A B0h call as the backend offers it: returns the hook's answer.
    int b0(uint32_t fn, uint32_t a0 = 0, uint32_t a1 = 0, uint32_t a2 = 0, uint32_t a3 = 0) {
        cpu.gpr[9] = fn;
        cpu.gpr[4] = a0;
        cpu.gpr[5] = a1;
        cpu.gpr[6] = a2;
        cpu.gpr[7] = a3;
        cpu.gpr[31] = 0x80011230u;
        cpu.gpr[2] = 0xDEADBEEFu;
        return bios_hle_dispatch(&cpu, 0xB0);
    }
    const PsxHleRecord* last() { return psx_hle_ring_entry(psx_hle_ring_seq() - 1); }
};

}  // namespace

TEST(HlePlan, DecidesFromRequestsAndAnchors) {
    struct Row {
        PsxBiosHleRequest in;  // events, keep intro, fast boot, event anchor, shell anchor, game entry
        PsxBiosHlePlan out;    // events on, boot skip on, events unavailable, boot skip unavailable
    };
    const Row rows[] = {
        {{1, 0, 0, 1, 1, 1}, {1, 1, 0, 0}},  // events asked: boot skip comes with them
        {{1, 0, 0, 0, 0, 1}, {0, 0, 1, 1}},  // no anchors: both unavailable
        {{1, 1, 0, 1, 1, 1}, {1, 0, 0, 0}},  // keep the intro
        {{1, 1, 1, 1, 1, 1}, {1, 1, 0, 0}},  // keep intro loses to fast boot
        {{1, 0, 0, 1, 1, 0}, {1, 0, 0, 0}},  // no game entry: no boot skip, not "unavailable"
        {{0, 0, 0, 1, 1, 1}, {0, 0, 0, 0}},  // nothing asked
        {{0, 1, 1, 1, 0, 1}, {0, 0, 0, 1}},  // fast boot alone, no shell anchor
        {{0, 0, 1, 0, 1, 1}, {0, 1, 0, 0}},  // fast boot alone
    };
    for (const Row& r : rows) {
        PsxBiosHlePlan got{9, 9, 9, 9};
        psx_bios_hle_plan(&r.in, &got);
        EXPECT_EQ(got.events_on, r.out.events_on);
        EXPECT_EQ(got.boot_skip_on, r.out.boot_skip_on);
        EXPECT_EQ(got.events_unavailable, r.out.events_unavailable);
        EXPECT_EQ(got.boot_skip_unavailable, r.out.boot_skip_unavailable);
    }
}

TEST_F(HleTest, DeliverEventMarksAndCallsTheHandler) {
    // Handler: v1 += 1, return.
    put(kCode, {addiu(v1, v1, 1), jr(ra), nop()});
    table(4);
    block(0, 0xF0000001u, 0x2000, 0x20, 0x2000, 0);      // mark mode
    block(1, 0xF0000001u, 0x2000, 0x20, 0x1000, kCode);  // handler mode
    block(2, 0xF0000001u, 0x1000, 0x20, 0x1000, kCode);  // disabled
    block(3, 0xF0000001u, 0x2000, 0x21, 0x2000, 0);      // other kind
    cpu.gpr[3] = 0;
    g_exec_phase = 1;
    ASSERT_EQ(b0(0x07, 0xF0000001u, 0x20), 1);
    EXPECT_EQ(cpu.gpr[2], 0u);
    EXPECT_EQ(status(0), 0x4000u);
    EXPECT_EQ(cpu.gpr[3], 1u);  // the handler ran once
    EXPECT_EQ(status(1), 0x2000u);
    EXPECT_EQ(status(2), 0x1000u);
    EXPECT_EQ(status(3), 0x2000u);
    EXPECT_EQ(cpu.gpr[31], 0x80011230u);  // RA is the caller's again
    EXPECT_EQ(g_exec_phase, 1u);
    EXPECT_EQ(last()->route, PSX_HLE_ROUTE_HOST);
    EXPECT_EQ(last()->a0, 0xF0000001u);  // the call's arguments, not the handler's
}

TEST_F(HleTest, EventCallsOnTheTable) {
    table(4);
    block(0, 1, 0x1000, 1, 0x2000, 0);
    block(1, 1, 0x1000, 1, 0x2000, 0);
    block(2, 1, 0x1000, 1, 0x2000, 0);
    uint64_t before = psx_get_cycle_count();
    ASSERT_EQ(b0(0x08, 0xF0000009u, 7, 0x2000, 0x80012340u), 1);
    EXPECT_EQ(cpu.gpr[2], 0xF1000003u);  // block 3 is the first free one
    EXPECT_EQ(psx_get_cycle_count() - before, 6u * 4 + 40);
    EXPECT_EQ(psx_read_word(kTable + 28 * 3), 0xF0000009u);
    EXPECT_EQ(psx_read_word(kTable + 28 * 3 + 16), 0x80012340u);
    EXPECT_EQ(status(3), 0x1000u);
    before = psx_get_cycle_count();
    ASSERT_EQ(b0(0x08, 1, 1, 0x2000, 0), 1);
    EXPECT_EQ(cpu.gpr[2], 0xFFFFFFFFu);  // full
    EXPECT_EQ(psx_get_cycle_count() - before, 6u * 4 + 40);

    before = psx_get_cycle_count();
    ASSERT_EQ(b0(0x07, 0x77, 0x77), 1);  // nothing matches
    EXPECT_EQ(psx_get_cycle_count() - before, 12u * 4 + 36);

    struct Step {
        uint32_t fn, event, status_before, v0, status_after;
    };
    const Step steps[] = {
        {0x0B, 0xF1000001u, 0x4000, 1, 0x2000},  // TestEvent: occurred, consumed
        {0x0B, 0xF1000001u, 0x2000, 0, 0x2000},  // and only once
        {0x0C, 0xF1000002u, 0x0000, 1, 0x0000},  // EnableEvent on a free block
        {0x0C, 0xF1000002u, 0x1000, 1, 0x2000},
        {0x0D, 0xF1000002u, 0x2000, 1, 0x1000},  // DisableEvent
        {0x0D, 0xF1000002u, 0x0000, 1, 0x0000},
        {0x09, 0xF1000000u, 0x2000, 1, 0x0000},  // CloseEvent
    };
    for (const Step& s : steps) {
        const uint32_t index = s.event & 0xFFFF;
        psx_write_word(kTable + 28 * index + 4, s.status_before);
        ASSERT_EQ(b0(s.fn, s.event), 1) << std::hex << s.fn;
        EXPECT_EQ(cpu.gpr[2], s.v0) << std::hex << s.fn << " " << s.status_before;
        EXPECT_EQ(status(index), s.status_after) << std::hex << s.fn << " " << s.status_before;
    }
}

TEST_F(HleTest, CallsLeftToTheBios) {
    table(2);
    for (uint32_t fn : {0x00u, 0x0Au, 0x0Eu, 0x3Du, 0x5Bu}) {
        EXPECT_EQ(b0(fn, 1, 2), 0) << fn;
        EXPECT_EQ(cpu.gpr[2], 0xDEADBEEFu);
        EXPECT_EQ(last()->route, PSX_HLE_ROUTE_BIOS);
        EXPECT_EQ(last()->fn, fn);
    }
    cpu.gpr[9] = 0x3C;
    EXPECT_EQ(bios_hle_dispatch(&cpu, 0xA0), 0);
    EXPECT_EQ(last()->vec, 0xA0u);
    EXPECT_EQ(bios_hle_dispatch(&cpu, 0xC0), 0);
    EXPECT_EQ(last()->vec, 0xC0u);
    // Tables the host does not trust: the BIOS gets the call.
    struct Bad {
        uint32_t base, size;
    };
    for (const Bad& b : {Bad{0, 28}, Bad{kTable, 0}, Bad{kTable, 27}, Bad{kTable, 0x1C000 + 28}}) {
        psx_write_word(0xA0000120u, b.base);
        psx_write_word(0xA0000124u, b.size);
        EXPECT_EQ(b0(0x08, 1, 1, 0x2000, 0), 0) << b.base << " " << b.size;
    }
    psx_write_word(0xA0000124u, 0x1C000);  // 4,096 blocks is the largest table
    EXPECT_EQ(b0(0x0B, 0xF1000000u), 1);
    // Events off: every call goes to the BIOS.
    table(2);
    psx_bios_hle_configure(0, 1);
    EXPECT_EQ(b0(0x08, 1, 1, 0x2000, 0), 0);
}

// Activation is a new boot: the call ring starts again at sequence 0.
TEST_F(HleTest, ActivationStartsANewRing) {
    table(2);
    b0(0x0B, 0xF1000000u);
    ASSERT_GT(psx_hle_ring_seq(), 0u);
    ASSERT_EQ(psx_bios_activate(&s_backend), 1);
    EXPECT_EQ(psx_hle_ring_seq(), 0u);
    EXPECT_EQ(psx_hle_ring_entry(0), nullptr);
    EXPECT_EQ(psx_bios_hle_enabled(), 0);
}

TEST_F(HleTest, RingFoldsRepeatsOverTheLastEight) {
    table(2);
    const uint64_t start = psx_hle_ring_seq();
    for (int i = 0; i < 12; ++i) b0(0x0B, 0xF1000000u);
    ASSERT_EQ(psx_hle_ring_seq(), start + 1);
    const PsxHleRecord* r = psx_hle_ring_entry(start);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->repeat, 12u);
    EXPECT_EQ(r->seq, start);
    EXPECT_EQ(r->vec, 0xB0u);
    EXPECT_EQ(r->fn, 0x0Bu);
    EXPECT_EQ(r->route, PSX_HLE_ROUTE_HOST);
    EXPECT_LE(r->cycle, r->cycle_last);
    // Within the last eight records a repeat folds; nine back it does not.
    for (uint32_t k = 1; k <= 7; ++k) b0(0x5B, k);
    b0(0x0B, 0xF1000000u);
    EXPECT_EQ(psx_hle_ring_seq(), start + 8);
    EXPECT_EQ(psx_hle_ring_entry(start)->repeat, 13u);
    b0(0x5B, 8);
    b0(0x0B, 0xF1000000u);
    EXPECT_EQ(psx_hle_ring_seq(), start + 10);
    // A different result or route is a different record.
    psx_write_word(kTable + 4, 0x4000);
    b0(0x0B, 0xF1000000u);
    EXPECT_EQ(psx_hle_ring_seq(), start + 11);
    EXPECT_EQ(last()->v0, 1u);
    // Sequence numbers ahead of the ring, and overwritten ones, give nothing.
    EXPECT_EQ(psx_hle_ring_entry(psx_hle_ring_seq()), nullptr);
    for (uint32_t k = 0; k < PSX_HLE_RING_SIZE; ++k) b0(0x5B, 100 + k);
    EXPECT_EQ(psx_hle_ring_entry(start), nullptr);
    EXPECT_NE(psx_hle_ring_entry(psx_hle_ring_seq() - PSX_HLE_RING_SIZE), nullptr);
}

TEST_F(HleTest, BootSkipOnceAndOnlyBeforeTheGameStarts) {
    cpu.gpr[2] = 0x1234;
    EXPECT_EQ(psx_bios_hle_boot_turbo_active(), 1);
    EXPECT_EQ(bios_hle_dispatch(&cpu, 0x12345678u), 0);  // not the shell
    psx_write_word(0x80000004u, 0xDEADBEEFu);  // what the boot left in low RAM
    EXPECT_EQ(bios_hle_dispatch(&cpu, kShell), 1);
    EXPECT_EQ(cpu.gpr[2], 0u);
    EXPECT_EQ(psx_read_word(0x80000004u), 0u);  // the skipped shell's clearing
    EXPECT_EQ(last()->route, PSX_HLE_ROUTE_BOOT_SKIP);
    EXPECT_EQ(last()->vec, kShell);
    EXPECT_EQ(bios_hle_dispatch(&cpu, kShell), 0);  // once per configuration
    psx_bios_hle_configure(0, 1);
    EXPECT_EQ(g_psx_bios_hle_hook, &bios_hle_dispatch);
    EXPECT_STREQ(psx_bios_hle_backend_name(), "LLE (recompiled BIOS)");
    fntrace_mark_game_started(&cpu);
    EXPECT_EQ(psx_bios_hle_boot_turbo_active(), 0);
    EXPECT_EQ(bios_hle_dispatch(&cpu, kShell), 0);  // the game runs: no skip
    EXPECT_EQ(psx_bios_hle_boot_skip_enabled(), 1);
}

TEST_F(HleTest, CriticalSectionsAndOtherServices) {
    struct Row {
        uint32_t a0, sr_before, sr_after, v0;
    };
    const Row rows[] = {
        {1, 0x401, 0x400, 1}, {1, 0x400, 0x400, 0}, {2, 0x000, 0x401, 0xAA}, {2, 0x401, 0x401, 0xAA}};
    for (const Row& r : rows) {
        cpu.gpr[4] = r.a0;
        cpu.gpr[2] = 0xAA;
        cpu.cop0[PSX_COP0_SR] = r.sr_before;
        cpu.pc = kCode;
        g_pc0_reason = 0;
        EXPECT_EQ(psx_syscall(&cpu, 0), 0);
        EXPECT_EQ(cpu.pc, 0u);
        EXPECT_EQ(g_pc0_reason, 3u);
        EXPECT_EQ(cpu.cop0[PSX_COP0_SR], r.sr_after);
        EXPECT_EQ(cpu.gpr[2], r.v0);
    }
    // Another service goes to the guest's vector as an exception.
    psx_write_word(0x80000080u, 0x3C1A8001u);
    for (const uint32_t sr : {0x401u, 0x401u | (1u << 22)}) {
        cpu.gpr[4] = 7;
        cpu.cop0[PSX_COP0_SR] = sr;
        cpu.cop0[PSX_COP0_CAUSE] = 0x8000047Cu;
        cpu.pc = kCode + 8;
        EXPECT_EQ(psx_syscall(&cpu, 0), 1);
        EXPECT_EQ(cpu.pc, (sr & (1u << 22)) ? 0xBFC00180u : 0x80000080u);
        EXPECT_EQ(cpu.cop0[PSX_COP0_EPC], kCode + 8);
        EXPECT_EQ(cpu.cop0[PSX_COP0_CAUSE], 0x00000420u);  // a stale BD does not stay
        EXPECT_EQ(cpu.cop0[PSX_COP0_SR] & 0x3Fu, 0x04u);
    }
    // A delayed load in flight lands first; r0 stays 0.
    cpu.gpr[4] = 0;
    cpu.delay_reg = 4;
    cpu.delay_value = 1;
    cpu.cop0[PSX_COP0_SR] = 1;
    cpu.pc = kCode;
    EXPECT_EQ(psx_syscall(&cpu, 0), 0);
    EXPECT_EQ(cpu.delay_reg, 0u);
    EXPECT_EQ(cpu.cop0[PSX_COP0_SR], 0u);  // served as EnterCriticalSection
}

TEST_F(HleTest, GuestExceptionModels) {
    ::setenv("PSX_SYSCALL_MODEL", "guest-exception", 1);
    ::unsetenv("PSX_CRITICAL_SECTION_MODEL");
    psx_bios_hle_reset_settings();
    EXPECT_EQ(psx_guest_syscalls_active(), 1);
    for (uint32_t a0 : {1u, 2u, 3u, 9u}) {
        cpu.gpr[4] = a0;
        cpu.cop0[PSX_COP0_SR] = 0x401;
        cpu.cop0[PSX_COP0_CAUSE] = 0x8000047Cu;
        cpu.pc = kCode;
        EXPECT_EQ(psx_syscall(&cpu, 0), 1);
        EXPECT_EQ(cpu.pc, 0x80000080u);
        EXPECT_EQ(cpu.cop0[PSX_COP0_EPC], kCode);
        EXPECT_EQ(cpu.cop0[PSX_COP0_CAUSE], 0x00000420u);
        EXPECT_EQ(cpu.cop0[PSX_COP0_SR], 0x404u);
    }
    // Only the critical sections go to the guest under the other switch.
    ::setenv("PSX_SYSCALL_MODEL", "host", 1);
    ::setenv("PSX_CRITICAL_SECTION_MODEL", "exception", 1);
    psx_bios_hle_reset_settings();
    EXPECT_EQ(psx_guest_syscalls_active(), 0);
    cpu.gpr[4] = 2;
    cpu.pc = kCode;
    EXPECT_EQ(psx_syscall(&cpu, 0), 1);
    EXPECT_EQ(cpu.pc, 0x80000080u);
    prepare_change_thread(0);  // without threads: goes on after the SYSCALL
    EXPECT_EQ(psx_syscall(&cpu, 0), 0);
    EXPECT_EQ(cpu.pc, 0u);
    ::unsetenv("PSX_SYSCALL_MODEL");
    ::unsetenv("PSX_CRITICAL_SECTION_MODEL");
    psx_bios_hle_reset_settings();
}

TEST_F(HleTest, NestedGuestExceptionEntryExits) {
    ::setenv("PSX_SYSCALL_MODEL", "guest-exception", 1);
    psx_bios_hle_reset_settings();
    cpu.gpr[4] = 1;
    cpu.pc = 0x80010040u;
    g_psx_in_exception = 1;
    EXPECT_EXIT(psx_syscall(&cpu, 0), ::testing::ExitedWithCode(1),
                "Guest syscall exception model: nested synchronous IRQ entry unsupported at 80010040");
    g_psx_in_exception = 0;
    ::unsetenv("PSX_SYSCALL_MODEL");
}

TEST_F(HleTest, SyscallWithoutHandlerHalts) {
    psx_write_word(0x80000080u, 0);
    cpu.gpr[4] = 5;
    cpu.pc = 0x80010124u;
    EXPECT_DEATH(psx_syscall(&cpu, 0), "SYSCALL 5 with no handler @ PC=0x80010124");
}

namespace {
constexpr uint32_t kTcbs = 0x80040000u, kPcb = 0x80041000u;

// Two thread blocks, the first open and current, the second closed.
void two_threads() {
    psx_write_word(0x80000110u, kTcbs);
    psx_write_word(0x80000114u, 2 * 192);
    psx_write_word(kTcbs, 0x4000);
    psx_write_word(kTcbs + 192, 0x1000);
    psx_write_word(0x80000108u, kPcb);
    psx_write_word(kPcb, kTcbs);
}
}  // namespace

TEST_F(HleTest, TcbState) {
    two_threads();
    EXPECT_EQ(psx_tcb_state(&cpu, kTcbs), 0x4000u);
    EXPECT_EQ(psx_tcb_state(&cpu, kTcbs + 192), 0x1000u);
    EXPECT_EQ(psx_tcb_state(&cpu, kTcbs + 4), 0u);        // off the stride
    EXPECT_EQ(psx_tcb_state(&cpu, kTcbs + 2 * 192), 0u);  // past the end
    psx_write_word(0x80000114u, 0);
    EXPECT_EQ(psx_tcb_state(&cpu, kTcbs), 0u);  // no table
}

// ChangeThread to the running thread changes nothing and goes on after the
// SYSCALL; one case per thread model.
TEST_F(HleTest, ChangeThreadToTheRunningThreadSchedulerModel) {
    psx_hle_scheduler_set_default(1);
    ASSERT_EQ(psx_hle_scheduler_enabled(), 1);
    two_threads();
    prepare_change_thread(kTcbs);
    EXPECT_EQ(psx_syscall(&cpu, 0), 0);
    EXPECT_EQ(cpu.pc, 0u);
    EXPECT_EQ(psx_read_word(kPcb), kTcbs);
    EXPECT_EQ(psx_read_word(kTcbs + 136), 0u);  // nothing saved
}

TEST_F(HleTest, ChangeThreadToTheRunningThreadFiberModel) {
    psx_hle_scheduler_set_default(0);
    ASSERT_EQ(psx_hle_scheduler_enabled(), 0);
    two_threads();
    prepare_change_thread(kTcbs);
    g_pc0_reason = 0;
    // The main thread's fiber record lives as long as the process, so an
    // earlier test may have made one: nothing changes from what was there.
    PsxFiber* const running = psx_fiber_current();
    psx_host_threads_reset();
    EXPECT_EQ(psx_syscall(&cpu, 0), 0);
    EXPECT_EQ(cpu.pc, 0u);
    EXPECT_EQ(g_pc0_reason, 1u);
    EXPECT_EQ(psx_fiber_current(), running);  // no fiber was needed
    EXPECT_EQ(psx_find_host_thread(kTcbs), nullptr);
    // A closed target is not switched to: the caller reloads its own state.
    psx_write_word(kTcbs + 136, 0x80017770u);
    cpu.gpr[5] = kTcbs + 192;
    cpu.gpr[31] = 0x80016660u;
    EXPECT_EQ(psx_syscall(&cpu, 0), 1);
    EXPECT_EQ(cpu.pc, 0x80016660u);  // saved with resume PC = RA, then loaded back
    EXPECT_EQ(psx_read_word(kPcb), kTcbs);
}

TEST_F(HleTest, ChangeThreadInsideAHandlerReloadsTheCurrentThread) {
    psx_write_word(0x80000110u, kTcbs);
    psx_write_word(0x80000114u, 2 * 192);
    psx_write_word(0x80000108u, kPcb);
    psx_write_word(kPcb, kTcbs);
    psx_write_word(kTcbs, 0x4000);
    psx_write_word(kTcbs + 192, 0x4000);
    for (uint32_t r = 1; r < 32; ++r) psx_write_word(kTcbs + 8 + 4 * r, 0x100 + r);
    psx_write_word(kTcbs + 136, 0x80015550u);
    psx_write_word(kTcbs + 148, 0x0000040Cu);  // pushed: IEc and KUc after the pop
    uint32_t stats[6];
    psx_changethread_in_handler_stats(stats);
    const uint32_t same_before = stats[1], fallback_before = stats[2];

    // Same thread, then another thread outside any nesting (a fallback).
    for (uint32_t target : {kTcbs, kTcbs + 192}) {
        prepare_change_thread(target);
        g_psx_in_exception = 1;
        g_exc_escape_reason = 0;
        g_rfe_escape_pending = 1;
        if (setjmp(exception_jmpbuf) == 0) {
            psx_syscall(&cpu, 0);
            ADD_FAILURE() << "the handler was not left";
        }
        g_psx_in_exception = 0;
        EXPECT_EQ(g_exc_escape_reason, PSX_EXC_REASON_RESTORE);
        EXPECT_EQ(g_rfe_escape_pending, 0u);
        EXPECT_EQ(cpu.pc, 0x80015550u);
        EXPECT_EQ(cpu.gpr[26], 0x11Au);  // k0 comes from the TCB too
        EXPECT_EQ(cpu.gpr[31], 0x11Fu);
        EXPECT_EQ(cpu.cop0[PSX_COP0_SR] & 0x3Fu, 0x03u);
        g_exc_escape_reason = 0;
    }
    psx_changethread_in_handler_stats(stats);
    EXPECT_EQ(stats[1], same_before + 1);
    EXPECT_EQ(stats[2], fallback_before + 1);
    EXPECT_EQ(psx_read_word(kPcb), kTcbs);  // no switch happened
}

// ---- Host fibers ----

namespace {
PsxFiber* s_main = nullptr;
PsxFiber* s_worker = nullptr;
std::vector<int>* s_trace = nullptr;

void worker(void* arg) {
    const int base = *static_cast<int*>(arg);
    for (int i = 0;; ++i) {
        s_trace->push_back(base + i);
        psx_fiber_switch(s_main);
    }
}

void returns_at_once(void*) {}
}  // namespace

TEST(HostFibers, SwitchBackAndForth) {
    std::vector<int> trace;
    s_trace = &trace;
    // A fresh process has no running fiber until the thread is converted.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(psx_fiber_current() == nullptr ? 0 : 1), ::testing::ExitedWithCode(0), "");
    s_main = psx_fiber_convert_thread();
    ASSERT_NE(s_main, nullptr);
    EXPECT_EQ(psx_fiber_convert_thread(), s_main);
    EXPECT_EQ(psx_fiber_current(), s_main);
    int base = 100;
    s_worker = psx_fiber_create(4096, worker, &base);
    ASSERT_NE(s_worker, nullptr);
    EXPECT_EQ(psx_fiber_stack_size(s_worker), size_t(PSX_FIBER_MIN_STACK));  // small asks get 128 KiB
    for (int i = 0; i < 3; ++i) {
        trace.push_back(i);
        psx_fiber_switch(s_worker);
        EXPECT_EQ(psx_fiber_current(), s_main);
    }
    psx_fiber_switch(nullptr);  // nothing
    psx_fiber_switch(s_main);   // the running one: nothing
    EXPECT_EQ(trace, (std::vector<int>{0, 100, 1, 101, 2, 102}));
    psx_fiber_destroy(s_worker);
    psx_fiber_destroy(s_main);  // the main thread's record stays
    EXPECT_EQ(psx_fiber_current(), s_main);
    EXPECT_EQ(psx_fiber_create(4096, nullptr, nullptr), nullptr);
    PsxFiber* big = psx_fiber_create(PSX_FIBER_MIN_STACK + 1, worker, &base);
    ASSERT_NE(big, nullptr);
    EXPECT_GT(psx_fiber_stack_size(big), size_t(PSX_FIBER_MIN_STACK));
    psx_fiber_destroy(big);
}

namespace {
// What the rounding worker saw each time it ran: its own rounding mode still
// set, and a 16-byte aligned local (the stack aligned as at a call).
std::vector<std::pair<int, bool>>* s_seen = nullptr;

void rounding_worker(void*) {
    std::fesetround(FE_TOWARDZERO);
    for (;;) {
        alignas(16) volatile unsigned char local[16] = {};
        s_seen->emplace_back(std::fegetround(), reinterpret_cast<uintptr_t>(local) % 16 == 0);
        psx_fiber_switch(s_main);
    }
}
}  // namespace

// A switch keeps each fiber's floating-point control state (rounding mode)
// and starts a new fiber on a stack aligned as the calling convention wants.
TEST(HostFibers, EachFiberKeepsItsRoundingModeAndAlignedStack) {
    std::vector<std::pair<int, bool>> seen;
    s_seen = &seen;
    s_main = psx_fiber_convert_thread();
    PsxFiber* f = psx_fiber_create(0, rounding_worker, nullptr);
    ASSERT_NE(f, nullptr);
    const int saved = std::fegetround();
    std::fesetround(FE_DOWNWARD);
    for (int i = 0; i < 2; ++i) {
        psx_fiber_switch(f);
        EXPECT_EQ(std::fegetround(), FE_DOWNWARD);
    }
    std::fesetround(saved);
    EXPECT_EQ(seen, (std::vector<std::pair<int, bool>>{{FE_TOWARDZERO, true}, {FE_TOWARDZERO, true}}));
    psx_fiber_destroy(f);
}

TEST(HostFibers, AnEntryThatReturnsAborts) {
    EXPECT_DEATH(
        {
            psx_fiber_convert_thread();
            psx_fiber_switch(psx_fiber_create(0, returns_at_once, nullptr));
        },
        "fiber's entry returned");
}

TEST(HostFibers, ThreadTableHoldsThirtyTwo) {
    psx_host_threads_reset();
    for (uint32_t i = 0; i < PSX_HOST_THREAD_MAX; ++i) {
        PsxHostThread* t = psx_alloc_host_thread();
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->in_use, 1u);
        t->tcb = 0x80040000u + 192 * i;
    }
    EXPECT_EQ(psx_find_host_thread(0x80040000u + 192 * 5)->tcb, 0x80040000u + 192 * 5);
    EXPECT_EQ(psx_find_host_thread(0x80030000u), nullptr);
    EXPECT_DEATH(psx_alloc_host_thread(), "BIOS thread fiber table full");
}

// A new boot forgets the guest threads of the last one and frees the fibers
// they owned (the leak checker of the sanitizer build fails the child else).
TEST(HostFibers, ThreadTableResetFreesItsFibers) {
    EXPECT_EXIT(
        {
            psx_host_threads_reset();
            psx_fiber_convert_thread();
            for (int i = 0; i < 2; ++i) {
                PsxHostThread* t = psx_alloc_host_thread();
                t->tcb = 0x80040000u + 192 * uint32_t(i);
                t->owns_fiber = 1;
                t->fiber = psx_fiber_create(0, returns_at_once, nullptr);
            }
            psx_host_threads_reset();
            EXPECT_EQ(psx_find_host_thread(0x80040000u), nullptr);
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
}

TEST(HostFibers, StackSizeSetting) {
    struct Row {
        const char* value;  // null: unset
        size_t kib;
    };
    const Row rows[] = {{nullptr, 1024}, {"", 1024}, {"100", 256}, {"256", 256}, {"257", 257},
                        {"300", 300},    {"-5", 256}, {"junk", 256}};
    for (const Row& r : rows) {
        if (r.value) {
            ::setenv("PSX_FIBER_STACK_KB", r.value, 1);
        } else {
            ::unsetenv("PSX_FIBER_STACK_KB");
        }
        psx_bios_hle_reset_settings();
        EXPECT_EQ(psx_bios_hle_fiber_stack_bytes(), r.kib * 1024) << (r.value ? r.value : "(unset)");
    }
    ::unsetenv("PSX_FIBER_STACK_KB");
    psx_bios_hle_reset_settings();
}

// A real interrupt delivery whose handler calls ChangeThread: the host saves
// the interrupted thread as the kernel would (resume after the SYSCALL, v0 =
// 1, CAUSE = syscall), loads the new thread and leaves the handler; the
// interrupt logic then hands the new thread to the scheduler.
TEST_F(HleTest, ChangeThreadInsideAHandlerSwitchesThreads) {
    psx_hle_scheduler_set_default(1);
    two_threads();
    psx_write_word(kTcbs + 192, 0x4000);
    psx_write_word(kTcbs + 192 + 136, 0x80018880u);
    // Exception vector stub into the handler at kCode; the handler asks for
    // thread 1.
    const uint32_t target = kTcbs + 192;
    put(0x80000080u, {lui(k0, kCode >> 16), addiu(k0, k0, int32_t(kCode & 0xFFFF)), jr(k0), nop()});
    put(kCode, {addiu(a0, zero, 3), lui(a1, target >> 16), ori(a1, a1, target & 0xFFFF), syscall(), nop(),
                jr(k0), nop()});
    psx_write_word(0x1F801074u, 1);  // I_MASK: vertical blank
    psx_irq_raise(0, 0);
    cpu.cop0[PSX_COP0_SR] = 0x401;
    cpu.gpr[2] = 0x2222;
    uint32_t stats[6];
    psx_changethread_in_handler_stats(stats);
    const uint32_t switches_before = stats[0];
    g_sched_escape.code = 0;
    if (setjmp(g_scheduler_jmpbuf) == 0) {
        psx_check_interrupts_at(&cpu, 0x80012000u);
        ADD_FAILURE() << "no thread switch escape";
    }
    EXPECT_EQ(g_sched_escape.code, uint32_t(PSX_ESCAPE_THREAD_SWITCH));
    EXPECT_EQ(g_sched_escape.target_tcb, target);
    EXPECT_EQ(psx_read_word(kPcb), target);
    EXPECT_EQ(psx_read_word(kTcbs + 136), kCode + 16);        // after the handler's SYSCALL
    EXPECT_EQ(psx_read_word(kTcbs + 8 + 4 * 2), 1u);          // v0 = 1 when it resumes
    EXPECT_EQ(psx_read_word(kTcbs + 152) & 0x7Cu, 0x20u);     // CAUSE: syscall
    EXPECT_EQ(cpu.pc, 0x80018880u);                           // thread 1 loaded
    psx_changethread_in_handler_stats(stats);
    EXPECT_EQ(stats[0], switches_before + 1);
    if (switches_before == 0) {
        EXPECT_EQ(stats[3], 0x80012000u);  // EPC of the first switch
        EXPECT_EQ(stats[4], target);
    }
    EXPECT_EQ(psx_get_in_exception(), 0);
    EXPECT_EQ(psx_exception_nest_depth(), 0u);
}

// The interpreted backend takes the anchors only from an image that carries
// the open boot ROM's anchor record.
TEST(HleAnchors, ReadOnlyFromTheAnchorRecord) {
    std::vector<uint8_t> image(PSX_BIOS_IMAGE_BYTES, 0);
    auto put32 = [&image](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) image[at + i] = uint8_t(v >> (8 * i));
    };
    const uint8_t magic[16] = {'f', 'e', 'n', 'n', 'r', 'e', 'l', ' ', 'a', 'n', 'c', 'h', 'o', 'r', 's', 0};
    struct Row {
        bool with_magic;
        uint32_t shell, ret, want_shell, want_ret;
    };
    const Row rows[] = {
        {false, 0xBFC01234u, 0xBFC00400u, 0, 0},                     // any other image
        {true, 0xBFC01234u, 0xBFC00400u, 0x1FC01234u, 0xBFC00400u},  // shell kept physical
        {true, 0, 0xBFC00402u, 0, 0},                                // a misaligned return is no anchor
    };
    uint32_t salt = 1;
    for (const Row& r : rows) {
        std::fill(image.begin(), image.end(), 0);
        if (r.with_magic) std::copy(magic, magic + 16, image.begin() + PSX_BIOS_ANCHOR_OFFSET);
        put32(PSX_BIOS_ANCHOR_OFFSET + 16, r.shell);
        put32(PSX_BIOS_ANCHOR_OFFSET + 20, r.ret);
        put32(0x1000, salt++);  // a distinct image each time
        const PsxBiosBackend* b = psx_bios_interp_backend_for_image(image.data(), image.size());
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->image->shell_entry_phys, r.want_shell);
        EXPECT_EQ(b->image->deliver_event_ret, r.want_ret);
    }
}
