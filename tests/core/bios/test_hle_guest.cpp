// BIOS call emulation and guest threads, seen from our own guest programs on
// the open boot ROM. Each case boots the machine afresh.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "guest_run.h"
#include "core/bios/bios_backend.h"
#include "core/bios/bios_hle.h"
#include "core/bios/fibers.h"
#include "core/dispatch/scheduler.h"

namespace {

std::string rom(const char* name) { return guest_run::rom_path(name); }

#define REQUIRE_ROM(name) SKIP_WITHOUT_GUEST_ROM(rom(name))

void events_and_boot_skip_on() { psx_bios_hle_configure(1, 1); }

// Counts the ring records that satisfy `pred`, and their repeats.
template <typename Pred>
std::pair<uint32_t, uint32_t> ring_count(Pred pred) {
    uint32_t records = 0, calls = 0;
    for (uint64_t s = 0; s < psx_hle_ring_seq(); ++s) {
        const PsxHleRecord* r = psx_hle_ring_entry(s);
        if (r && pred(*r)) {
            ++records;
            calls += r->repeat;
        }
    }
    return {records, calls};
}

// Host-thread entries that run on a fiber of their own.
int threads_with_own_fiber() {
    int n = 0;
    for (uint32_t t = 0x80000000u; t < 0x80200000u; t += 4) {
        const PsxHostThread* h = psx_find_host_thread(t);
        if (h && h->owns_fiber) ++n;
    }
    return n;
}

// Runs hlethread and checks what both thread models give: main and b take
// turns three times and every guest check passes.
void run_hlethread() {
    const guest_run::Result r = guest_run::boot_and_run(rom("hlethread"));
    EXPECT_EQ(r.tty.find("FAIL"), std::string::npos) << r.tty;
    EXPECT_NE(r.tty.find("order mbmbmb\n"), std::string::npos) << r.tty;
    EXPECT_NE(r.tty.find("DONE passed=5 failed=0\n"), std::string::npos) << r.tty;
    EXPECT_EQ(r.v0, 0u);
}

// Each case leaves the thread model at its start-up default.
class HleGuest : public ::testing::Test {
protected:
    void TearDown() override { psx_hle_scheduler_set_default(1); }
};

}  // namespace

TEST_F(HleGuest, EventCallsOnTheGuestsOwnTable) {
    REQUIRE_ROM("hletest");
    const guest_run::Result r = guest_run::boot_and_run(rom("hletest"), events_and_boot_skip_on);
    EXPECT_EQ(r.tty.find("FAIL"), std::string::npos) << r.tty;
    EXPECT_NE(r.tty.find("b0 putchar\n"), std::string::npos) << r.tty;
    EXPECT_NE(r.tty.find("DONE passed=30 failed=0\n"), std::string::npos) << r.tty;
    EXPECT_EQ(r.v0, 0u);

    // The ROM's anchor record made both features available.
    EXPECT_NE(psx_bios_image.deliver_event_ret, 0u);
    EXPECT_NE(psx_bios_image.shell_entry_phys, 0u);
    EXPECT_STREQ(psx_bios_hle_backend_name(), "HLE (LLE fallback)");

    // Every event call was done by the host; putchar went on to the kernel.
    const auto host_b0 = ring_count([](const PsxHleRecord& x) { return x.vec == 0xB0 && x.route == PSX_HLE_ROUTE_HOST; });
    EXPECT_EQ(host_b0.second, 17u);  // 6 open, 4 deliver, 3 enable, 2 test, 1 disable, 1 close
    const auto to_bios = ring_count([](const PsxHleRecord& x) {
        return x.vec == 0xB0 && x.route == PSX_HLE_ROUTE_BIOS && x.fn == 0x3D && x.a0 == '\n';
    });
    EXPECT_EQ(to_bios.second, 1u);
    // The shell was skipped exactly once, before the game.
    const uint32_t shell = psx_bios_image.shell_entry_phys;
    const auto skips = ring_count([](const PsxHleRecord& x) { return x.route == PSX_HLE_ROUTE_BOOT_SKIP; });
    EXPECT_EQ(skips.first, 1u);
    EXPECT_EQ(skips.second, 1u);
    for (uint64_t s = 0; s < psx_hle_ring_seq(); ++s) {
        const PsxHleRecord* x = psx_hle_ring_entry(s);
        if (x && x->route == PSX_HLE_ROUTE_BOOT_SKIP) {
            EXPECT_EQ(x->vec & 0x1FFFFFFFu, shell);
        }
    }
}

TEST_F(HleGuest, EventCallsAreLeftToTheKernelWhenOff) {
    REQUIRE_ROM("hletest");
    // Activation turns the emulation off: the ROM's own event calls answer,
    // with the same results.
    const guest_run::Result r = guest_run::boot_and_run(rom("hletest"));
    EXPECT_EQ(r.tty.find("FAIL"), std::string::npos) << r.tty;
    EXPECT_NE(r.tty.find("DONE passed=30 failed=0\n"), std::string::npos) << r.tty;
    EXPECT_EQ(psx_hle_ring_seq(), 0u);
}

TEST_F(HleGuest, ChangeThreadUnderTheHostSchedulerModel) {
    REQUIRE_ROM("hlethread");
    psx_hle_scheduler_set_default(1);
    ASSERT_EQ(psx_hle_scheduler_enabled(), 1);
    const uint64_t escapes_before = g_sched_escape_seq;
    run_hlethread();
    // Six switches, each an escape to the scheduler.
    EXPECT_EQ(g_sched_escape_seq - escapes_before, 6u);
    EXPECT_EQ(threads_with_own_fiber(), 0);  // no fibers in this model
}

TEST_F(HleGuest, ChangeThreadUnderTheHostFiberModel) {
    REQUIRE_ROM("hlethread");
    psx_hle_scheduler_set_default(0);
    ASSERT_EQ(psx_hle_scheduler_enabled(), 0);
    const uint64_t escapes_before = g_sched_escape_seq;
    run_hlethread();
    EXPECT_EQ(g_sched_escape_seq, escapes_before);  // switches are fiber switches
    // Thread b got a fiber of its own with the default stack; main kept the
    // main thread's record.
    int with_own_fiber = 0;
    for (uint32_t t = 0x80000000u; t < 0x80200000u && with_own_fiber == 0; t += 4) {
        const PsxHostThread* h = psx_find_host_thread(t);
        if (h && h->owns_fiber) {
            ++with_own_fiber;
            EXPECT_EQ(psx_fiber_stack_size(h->fiber), 1024u * 1024u);
            EXPECT_FALSE(h->finished);
        }
    }
    EXPECT_EQ(with_own_fiber, 1);
    EXPECT_EQ(psx_fiber_current(), psx_fiber_convert_thread());
}

TEST_F(HleGuest, SyscallWithoutHandlerHaltsWithItsPc) {
    REQUIRE_ROM("hlenohandler");
    int status = -1;
    const std::string out = guest_run::fennrel_output({}, guest_run::bios_args(rom("hlenohandler")), &status);
    ASSERT_TRUE(WIFEXITED(status)) << out;
    EXPECT_EQ(WEXITSTATUS(status), 1) << out;
    const size_t at = out.find("tty: syscall at ");
    ASSERT_NE(at, std::string::npos) << out;
    const std::string pc = out.substr(at + 16, 8);
    EXPECT_NE(out.find("SYSCALL 5 with no handler @ PC=0x" + pc), std::string::npos) << out;
    EXPECT_EQ(out.find("not reached"), std::string::npos) << out;
}
