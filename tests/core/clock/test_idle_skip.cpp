// The idle skip: recognising a waiting loop from the notes of the interrupt
// check, and how far a skip moves guest time; then the same on our own guest
// program, through the executable with the skip on and off.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/bus_fixture.h"
#include "guest_run.h"
#include "core/dma/dma.h"
#include "core/clock/idle_skip.h"
#include "core/bus/io_ports.h"
#include "core/timers/timers.h"
#include "core/irq/vblank.h"

namespace {

constexpr uint32_t kLoop = 0x80010040u;
constexpr uint32_t kCounter = 0x80020000u;
constexpr uint32_t kLength = 100;  // cycles per iteration

class IdleSkip : public fennrel_test::BusTest {
protected:
    void SetUp() override {
        BusTest::SetUp();
        interrupts_init();
        timers_init();
        dma_init();
        saved_enabled_ = g_idle_skip_enabled;
        saved_ext_ = g_idle_skip_ext;
        g_idle_skip_enabled = 1;
        g_idle_skip_ext = 0;
        psx_idle_skip_set_audited_only(0);
        psx_idle_skip_set_store_counter_sites(nullptr, 0);
        psx_idle_skip_set_host_writer(nullptr);
        psx_idle_skip_set_store_tracker(nullptr, nullptr, nullptr);
        g_idle_skip_count = 0;
        g_idle_skip_cycles = 0;
        i_mask = 1;
    }
    void TearDown() override {
        // Idle skipping left on would keep every later test's loops from
        // running straight on.
        g_idle_skip_enabled = saved_enabled_;
        g_idle_skip_ext = saved_ext_;
        psx_idle_skip_set_audited_only(0);
        psx_idle_skip_set_store_counter_sites(nullptr, 0);
        psx_idle_skip_set_host_writer(nullptr);
        psx_idle_skip_set_store_tracker(nullptr, nullptr, nullptr);
        g_psx_track_last_store = 0;
        BusTest::TearDown();
    }
    int32_t saved_enabled_ = -1, saved_ext_ = -1;
    // One turn of a loop whose only change is r5 counting down.
    void iterate() {
        cpu.gpr[5] -= 1;
        psx_cycle_count += kLength;
    }
    void note() { psx_idle_note_check(&cpu, kLoop); }
    // The devices are up to date and the next vertical blank is `away` cycles off.
    void vblank_in(uint32_t away) {
        psx_devices_service_to_now();
        interrupts_set_cycles_since_vblank(g_psx_vblank_cycles - away);
    }
};

TEST_F(IdleSkip, CountsTheLoopDownToJustPastTheEvent) {
    struct Case {
        uint32_t r5;     // at the note that skips
        uint32_t iterations;
        uint32_t r5_after;
    } cases[] = {{500, 101, 399}, {50, 49, 1}, {2, 1, 1}, {1, 0, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.r5);
        psx_idle_skip_set_audited_only(0);  // forget the last loop
        g_idle_skip_count = 0;
        cpu.gpr[5] = c.r5 + 5;
        note();
        for (int i = 1; i < 6; ++i) {
            iterate();
            vblank_in(10050);
            EXPECT_EQ(g_idle_skip_count, 0u) << "before note " << i + 1;
            const uint64_t before = psx_get_cycle_count();
            note();
            if (i < 5) {
                EXPECT_EQ(psx_get_cycle_count(), before) << "note " << i + 1;
            } else {
                EXPECT_EQ(psx_get_cycle_count() - before, uint64_t(c.iterations) * kLength);
            }
        }
        EXPECT_EQ(g_idle_skip_count, c.iterations ? 1u : 0u);
        EXPECT_EQ(cpu.gpr[5], c.r5_after);
        if (c.iterations) {
            EXPECT_EQ(g_idle_skip_last_pc, kLoop);
            EXPECT_EQ(g_idle_skip_last_quantum, kLength);
        }
    }
}

TEST_F(IdleSkip, PortAccessOrAnotherPcRearms) {
    for (int disturbance = 0; disturbance < 2; ++disturbance) {
        SCOPED_TRACE(disturbance);
        psx_idle_skip_set_audited_only(0);
        g_idle_skip_count = 0;
        cpu.gpr[5] = 10000;
        note();
        for (int i = 0; i < 3; ++i) {
            iterate();
            note();
        }
        iterate();
        if (disturbance == 0)
            (void)psx_read_word(0x1F801074u);  // I_MASK
        else
            psx_idle_note_check(&cpu, kLoop + 0x40);
        note();  // arms again
        for (int clean = 2; clean <= 6; ++clean) {
            iterate();
            vblank_in(50000);
            note();
            EXPECT_EQ(g_idle_skip_count, clean == 6 ? 1u : 0u) << "clean note " << clean;
        }
    }
}

TEST_F(IdleSkip, StoreCounterLoopWritesTheCountBack) {
    g_idle_skip_ext = 1;
    psx_idle_skip_set_host_writer(psx_host_write_word);
    psx_idle_skip_set_store_tracker(&g_psx_track_last_store, &g_guest_last_store_addr, &g_guest_last_store_val);
    const uint32_t sites[] = {kLoop};
    psx_idle_skip_set_store_counter_sites(sites, 1);
    uint32_t value = 55;
    psx_write_word(kCounter, value);
    note();
    EXPECT_EQ(g_psx_track_last_store, 1u);
    for (int i = 1; i < 6; ++i) {
        psx_write_word(kCounter, --value);
        psx_cycle_count += kLength;
        vblank_in(10050);
        note();
    }
    // value 50 at the skipping note: 49 iterations, the word ends at 1.
    EXPECT_EQ(g_idle_skip_count, 1u);
    EXPECT_EQ(g_idle_skip_cycles, 49u * kLength);
    EXPECT_EQ(psx_read_word(kCounter), 1u);
}

TEST_F(IdleSkip, StoredCountAcrossTheSignedLimit) {
    g_idle_skip_ext = 1;
    psx_idle_skip_set_host_writer(psx_host_write_word);
    psx_idle_skip_set_store_tracker(&g_psx_track_last_store, &g_guest_last_store_addr, &g_guest_last_store_val);
    const uint32_t sites[] = {kLoop};
    psx_idle_skip_set_store_counter_sites(sites, 1);
    // From 0x80000002 down: negative counts are no counts, so the pattern is
    // recorded only once the count is positive again (0x7FFFFFFF, fourth
    // note), and the skip comes three notes later.
    uint32_t value = 0x80000002u;
    psx_write_word(kCounter, value);
    note();
    for (int i = 1; i < 7; ++i) {
        psx_write_word(kCounter, --value);
        psx_cycle_count += kLength;
        vblank_in(10050);
        note();
        EXPECT_EQ(g_idle_skip_count, i == 6 ? 1u : 0u) << "note " << i + 1;
    }
    EXPECT_EQ(psx_read_word(kCounter), 0x7FFFFFFCu - 101u);
}

TEST_F(IdleSkip, InterleavedNotesStopShortOfTheEvent) {
    g_idle_skip_ext = 1;
    psx_idle_skip_set_host_writer(psx_host_write_word);
    psx_idle_skip_set_store_tracker(&g_psx_track_last_store, &g_guest_last_store_addr, &g_guest_last_store_val);
    const uint32_t sites[] = {kLoop};
    psx_idle_skip_set_store_counter_sites(sites, 1);
    uint32_t value = 505;
    psx_write_word(kCounter, value);
    note();
    for (int i = 1; i < 6; ++i) {
        psx_write_word(kCounter, --value);
        psx_cycle_count += kLength / 2;
        psx_idle_note_check(&cpu, kLoop + 0x100);  // a call inside the loop body
        psx_cycle_count += kLength / 2;
        vblank_in(10050);
        note();
    }
    // (10050 - 1) / 100: the skip ends before the event, not past it.
    EXPECT_EQ(g_idle_skip_count, 1u);
    EXPECT_EQ(g_idle_skip_cycles, 100u * kLength);
    EXPECT_EQ(psx_read_word(kCounter), 400u);
}

TEST_F(IdleSkip, StartUpSettingsAndTheirLines) {
    struct Case {
        int32_t skip_switch;  // the start-up's choice; -1 none
        const char* ext_env;  // null: unset
        int game_skip, game_ext;
        int32_t enabled, ext;
        const char* lines;
    } cases[] = {
        {-1, nullptr, 0, 0, 0, 0, "fennrel: idle_skip disabled\n"},
        {-1, nullptr, 1, 1, 1, 1,
         "fennrel: idle_skip enabled\nfennrel: idle_skip store-counter loops on, 2 audited site(s)\n"},
        {0, nullptr, 1, 0, 0, 0, "fennrel: idle_skip disabled (environment override)\n"},
        {1, "1", 0, 0, 1, 1,
         "fennrel: idle_skip enabled (environment override)\nfennrel: idle_skip store-counter loops on "
         "(environment override), 2 audited site(s)\n"},
    };
    const uint32_t sites[] = {kLoop, kLoop + 8};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines);
        psx_idle_skip_set_switch(c.skip_switch);
        if (c.ext_env) setenv("PSX_IDLE_SKIP_EXT", c.ext_env, 1); else unsetenv("PSX_IDLE_SKIP_EXT");
        const PsxIdleSkipSettings settings{c.game_skip, c.game_ext, sites, 2};
        testing::internal::CaptureStdout();
        psx_idle_skip_startup(&settings);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.lines);
        EXPECT_EQ(g_idle_skip_enabled, c.enabled);
        EXPECT_EQ(g_idle_skip_ext, c.ext);
    }
    psx_idle_skip_set_switch(-1);
    unsetenv("PSX_IDLE_SKIP_EXT");
    const PsxIdleSkipSettings none_listed{1, 1, nullptr, 0};
    testing::internal::CaptureStdout();
    psx_idle_skip_startup(&none_listed);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "fennrel: idle_skip enabled\nfennrel: idle_skip store-counter loops on, 0 audited site(s) -- none "
              "listed, so nothing is skipped\n");
}

TEST_F(IdleSkip, NothingHappensWhileOffSuppressedOrInAHandler) {
    struct Case {
        int32_t enabled, suppress;
        uint32_t in_exception;
    } cases[] = {{0, 0, 0}, {1, 1, 0}, {1, 0, 1}};
    for (const Case& c : cases) {
        psx_idle_skip_set_audited_only(0);
        g_idle_skip_enabled = c.enabled;
        g_idle_note_suppress = c.suppress;
        g_psx_in_exception = c.in_exception;
        cpu.gpr[5] = 1000;
        for (int i = 0; i < 10; ++i) {
            iterate();
            vblank_in(50000);
            note();
        }
        EXPECT_EQ(g_idle_skip_count, 0u);
    }
    g_idle_note_suppress = 0;
    g_psx_in_exception = 0;
}

TEST_F(IdleSkip, ObservableEventsAreTheEnabledOnes) {
    vblank_in(5000);
    i_mask = 0;
    EXPECT_EQ(psx_idle_cycles_to_next_observable_event(), 5000u);  // the vertical blank always counts
    vblank_in(g_psx_vblank_cycles);
    EXPECT_GE(psx_idle_cycles_to_next_observable_event(), 1u);
}

// ---- The guest program, through the executable ----

// Runs a guest ROM through the executable with `env` set.
std::string run(const std::string& env, const std::string& rom, int* status) {
    return guest_run::fennrel_output({env}, guest_run::bios_args(rom), status);
}

using guest_run::number_after;

TEST(IdleGuest, SkippedWaitsLookTheSameToTheGuest) {
    const std::string rom = guest_run::rom_path("idletest");
    SKIP_WITHOUT_GUEST_ROM(rom);
    int s_off = -1, s_on = -1;
    const std::string off = run("PSX_IDLE_SKIP=0", rom, &s_off);
    const std::string on = run("PSX_IDLE_SKIP=1", rom, &s_on);
    ASSERT_TRUE(WIFEXITED(s_off) && WEXITSTATUS(s_off) == 0) << off;
    ASSERT_TRUE(WIFEXITED(s_on) && WEXITSTATUS(s_on) == 0) << on;
    EXPECT_NE(off.find("fennrel: idle_skip disabled (environment override)"), std::string::npos) << off;
    EXPECT_NE(on.find("fennrel: idle_skip enabled (environment override)"), std::string::npos) << on;

    const char* const kSame = "tty: idle waits 12 fields 12 timeouts 0 other 0";
    EXPECT_NE(off.find(kSame), std::string::npos) << off;
    EXPECT_NE(on.find(kSame), std::string::npos) << on;
    const unsigned long long it_off = number_after(off, "idle iterations ");
    const unsigned long long it_on = number_after(on, "idle iterations ");
    ASSERT_NE(it_off, ~0ull) << off;
    EXPECT_GT(it_off, 12u * 10000u) << off;  // tens of thousands of turns per field
    EXPECT_LE(it_on > it_off ? it_on - it_off : it_off - it_on, 12u * 4u) << off << on;
    const unsigned long long cyc_off = number_after(off, " after ");
    const unsigned long long cyc_on = number_after(on, " after ");
    EXPECT_LE(cyc_on > cyc_off ? cyc_on - cyc_off : cyc_off - cyc_on, cyc_off / 100) << off << on;

    // The host ran a small part of the instructions.
    const auto interpreted = [](const std::string& out) {
        const size_t at = out.find(" instructions interpreted");
        if (at == std::string::npos) return ~0ull;
        const size_t start = out.rfind(' ', at - 1);
        return std::strtoull(out.c_str() + start + 1, nullptr, 10);
    };
    EXPECT_LT(interpreted(on) * 10, interpreted(off)) << off << on;
    EXPECT_GE(number_after(on, "idle skip "), 12u) << on;
    EXPECT_EQ(number_after(off, "idle skip "), 0u) << off;
}

TEST(ScaleGuest, ScaleThreeRunsTheLoopInAThirdOfTheCycles) {
    const std::string rom = guest_run::rom_path("scaletest");
    SKIP_WITHOUT_GUEST_ROM(rom);
    int s1 = -1, s3 = -1;
    const std::string one = run("PSX_GUEST_CYCLE_SCALE=", rom, &s1);
    const std::string three = run("PSX_GUEST_CYCLE_SCALE=3", rom, &s3);
    ASSERT_TRUE(WIFEXITED(s1) && WEXITSTATUS(s1) == 0) << one;
    ASSERT_TRUE(WIFEXITED(s3) && WEXITSTATUS(s3) == 0) << three;
    EXPECT_EQ(one.find("[timing]"), std::string::npos) << one;
    EXPECT_NE(three.find("[timing] guest_cycle_scale 3 (instructions charge 1/3 of their guest cycles; "
                         "VBlank/timers/CD/SPU/DMA unchanged)\n"),
              std::string::npos)
        << three;
    const unsigned long long c1 = number_after(one, "scale loop cycles ");
    const unsigned long long c3 = number_after(three, "scale loop cycles ");
    ASSERT_NE(c1, ~0ull) << one;
    ASSERT_NE(c3, ~0ull) << three;
    EXPECT_GT(c1, 8500u) << one;  // 3 instructions per turn
    // One third, give or take the reads of the counter itself.
    EXPECT_GE(c3 * 3, c1 - c1 / 20) << one << three;
    EXPECT_LE(c3 * 3, c1 + c1 / 20) << one << three;
}

}  // namespace
