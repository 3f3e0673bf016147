/*
 * Counts VBlank edges against elapsed cycles, first in this process and then through guest ROMs
 * whose printed results are parsed. The VblankTest cases restart the field counter with
 * interrupts_init, then feed cycles straight to interrupts_advance_cycles or through the guest
 * clock. The video standard and the audio pump callback are process-wide, so a test that changes
 * either one here puts it back. Environment switches are tried in child processes, which answer
 * through their exit codes.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/bus_fixture.h"
#include "guest_run.h"
#include "core/clock/clock.h"
#include "core/irq/interrupts.h"
#include "core/irq/irq.h"
#include "core/irq/vblank.h"

using fennrel_test::BusTest;

namespace {

class VblankTest : public BusTest {
protected:
    void SetUp() override {
        BusTest::SetUp();
        interrupts_init();
    }
};

TEST_F(VblankTest, FieldsElapseWithTheVideoStandard) {
    struct Case {
        int pal;
        uint32_t advance;
        uint64_t edges;
        uint32_t remainder;
    };
    // The remainder is what is left after whole fields: 1200000 - 2 * 564480 = 71040 for NTSC, and
    // 1200000 - 677376 = 522624 for PAL. The 564479 and 564480 rows sit on either side of the
    // edge.
    const Case cases[] = {
        {0, 1200000, 2, 71040},
        {1, 1200000, 1, 522624},
        {0, 564479, 0, 564479},
        {0, 564480, 1, 0},
        {1, 677376 * 3 + 5, 3, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.pal ? "PAL " : "NTSC ") << c.advance);
        interrupts_init();
        psx_video_timing_set_pal(c.pal);
        i_mask = 1;
        const uint64_t before = g_vblank_raise_count;
        interrupts_advance_cycles(c.advance);
        EXPECT_EQ(g_vblank_raise_count - before, c.edges);
        EXPECT_EQ(interrupts_get_cycles_since_vblank(), c.remainder);
        EXPECT_EQ(i_stat & 1u, c.edges ? 1u : 0u);
        EXPECT_EQ((cpu.cop0[PSX_COP0_CAUSE] >> 10) & 1u, c.edges ? 1u : 0u);
        EXPECT_EQ(interrupts_cycles_to_vblank(), g_psx_vblank_cycles - c.remainder);
        psx_video_timing_set_pal(0);
    }
}

TEST_F(VblankTest, TimingSwitchReportsChangesOnly) {
    // Assumes NTSC on entry, or the first switch would report no change. The repeated PAL call
    // must not move the generation, hence gen + 1 after two calls.
    const uint32_t gen = psx_video_timing_generation();
    EXPECT_EQ(psx_video_timing_set_pal(1), 1);
    EXPECT_EQ(psx_video_timing_set_pal(1), 0);
    EXPECT_EQ(psx_video_timing_generation(), gen + 1);
    EXPECT_EQ(psx_video_timing_is_pal(), 1);
    EXPECT_EQ(g_psx_vblank_cycles, 677376u);
    EXPECT_EQ(g_psx_hblank_cycles, 2157u);
    EXPECT_EQ(g_psx_lines_per_frame, 314u);
    EXPECT_EQ(psx_video_timing_set_pal(0), 1);
    EXPECT_EQ(g_psx_vblank_cycles, 564480u);
    EXPECT_EQ(g_psx_hblank_cycles, 2146u);
    EXPECT_EQ(g_psx_lines_per_frame, 263u);
    EXPECT_EQ(psx_video_timing_generation(), gen + 2);
}

TEST_F(VblankTest, NextEventNeedsTheLineEnabled) {
    interrupts_advance_cycles(1000);
    i_mask = 0;
    // All ones means that no event is due: a masked VBlank does not count as one.
    EXPECT_EQ(cycles_to_next_event(), 0xFFFFFFFFu);
    i_mask = 1;
    EXPECT_EQ(cycles_to_next_event(), 564480u - 1000u);
    // 600000 lies past the field length, so a plain unsigned 564480 - 600000 would wrap to a huge
    // distance; the result has to be clamped to 0.
    interrupts_set_cycles_since_vblank(600000);  // overdue
    EXPECT_EQ(cycles_to_next_event(), 0u);
    int32_t field[3];
    interrupts_observer_field_state(field);
    EXPECT_EQ(field[0], 600000);
    EXPECT_EQ(field[1], 564480);
    EXPECT_EQ(field[2], -1);
}

TEST_F(VblankTest, GuestClockDrivesTheEdge) {
    i_mask = 1;
    const uint64_t before = g_vblank_raise_count;
    for (int i = 0; i < 3; ++i) psx_advance_cycles(300000);
    // Brings the devices up to the guest clock before the counters are read. The 900000 cycles
    // hold one whole field and leave 335520.
    psx_devices_service_to_now();
    EXPECT_EQ(g_vblank_raise_count - before, 1u);
    EXPECT_EQ(interrupts_get_cycles_since_vblank(), 900000u - 564480u);
}

// Switches read at machine start; each case runs in a child process. The
// accepted and refused sets of the comparison clocks are in
// test_comparison_clock.cpp.
TEST_F(VblankTest, EmptyComparisonSwitchesSelectNothing) {
    EXPECT_EXIT(
        {
            setenv("PSX_INPUT_ROUTE_FIELD_MODEL", "", 1);
            setenv("PSX_GPU_STATUS_MODEL", "", 1);
            interrupts_init();
            std::exit(interrupts_raster_comparison_active() || interrupts_field_comparison_active() ? 1 : 0);
        },
        testing::ExitedWithCode(0), "");
}

// The pump callback takes no argument, so its count has to live in a global.
int g_pumps = 0;
void count_pump() { ++g_pumps; }

// The "threadsafe" style runs the test binary afresh for each child, whereas a plain fork would
// inherit a switch value already read by the parent.
TEST_F(VblankTest, SpuSampleEventsSwitch) {
    // The switch is read once per process: each value in a fresh one.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* value;
        bool on;
    };
    // "0x" counts as on, so the value is not simply parsed as a number, which would give zero.
    const Case cases[] = {{nullptr, true}, {"0", false}, {"0x", true}, {"1", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        // Codes 10 and 11 keep an ordinary exit with 0 or 1 from passing for an answer.
        EXPECT_EXIT(
            {
                if (c.value) setenv("PSX_SPU_SAMPLE_EVENTS", c.value, 1);
                psx_set_midframe_audio_pump(count_pump);
                PsxSpuSampleEventStats s{};
                psx_spu_sample_event_cycles_to_next();
                psx_spu_sample_event_stats(&s);
                std::exit(s.rejected_mode ? 10 : 11);
            },
            testing::ExitedWithCode(c.on ? 11 : 10), "");
    }
}

TEST_F(VblankTest, AudioPumpRunsAtEachEdge) {
    g_pumps = 0;
    psx_set_midframe_audio_pump(count_pump);
    // Two fields pass in a single call, so the pump must run once per edge and not once per call.
    interrupts_advance_cycles(564480 * 2);
    EXPECT_EQ(g_pumps, 2);
    psx_set_midframe_audio_pump(nullptr);
}

// ---- Guest programs on the open boot ROM ----

std::string run_rom(const std::string& rom, int* status) {
    return guest_run::fennrel_output({}, guest_run::bios_args(rom), status);
}

using guest_run::number_after;

TEST(VblankGuest, CountedFieldsMatchTheElapsedCycles) {
    struct Case {
        const char* rom;
        const char* key;
        unsigned long long period;
    };
    const Case cases[] = {
        {"vblanktest", "vblank ntsc fields ", 564480},
        {"vblankpal", "vblank pal fields ", 677376},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rom);
        const std::string rom = guest_run::rom_path(c.rom);
        SKIP_WITHOUT_GUEST_ROM(rom);
        int status = -1;
        const std::string out = run_rom(rom, &status);
        // WEXITSTATUS has meaning only after a normal exit, so this has to be asserted first.
        ASSERT_TRUE(WIFEXITED(status)) << out;
        ASSERT_EQ(WEXITSTATUS(status), 0) << out;
        const unsigned long long fields = number_after(out, c.key);
        const unsigned long long cycles = number_after(out, " after ");
        // ~0ull marks a number that was not found; left unchecked, it would pass the minimum of 10
        // fields below.
        ASSERT_NE(fields, ~0ull) << out;
        ASSERT_NE(cycles, ~0ull) << out;
        EXPECT_GE(fields, 10u) << out;
        // Every edge from boot to the end fell inside the counting window,
        // except at most the last one while the result was being printed.
        EXPECT_LE(fields, cycles / c.period) << out;
        // For example, 11300000 NTSC cycles divide to 20 periods, so 19 or 20 counted fields are
        // accepted.
        EXPECT_GE(fields + 1, cycles / c.period) << out;
        EXPECT_NE(out.find(" other 0"), std::string::npos) << out;
    }
}

TEST(VblankGuest, SoftwareAndDelaySlotInterrupts) {
    const std::string rom = guest_run::rom_path("swirqtest");
    SKIP_WITHOUT_GUEST_ROM(rom);
    int status = -1;
    const std::string out = run_rom(rom, &status);
    ASSERT_TRUE(WIFEXITED(status)) << out;
    EXPECT_EQ(WEXITSTATUS(status), 0) << out;
    // The exact tally also catches a run that made fewer checks; a ROM with a different number of
    // checks needs this string changed.
    EXPECT_NE(out.find("tty: DONE passed=44 failed=0"), std::string::npos) << out;
}

}  // namespace
