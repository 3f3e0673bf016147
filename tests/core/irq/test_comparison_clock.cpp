// The field and raster comparison clocks, the GPU-status model and the
// reference timer models they drive.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/bus_fixture.h"
#include "guest_run.h"
#include "temp_folder.h"
#include "core/clock/clock.h"
#include "core/irq/comparison_clock.h"
#include "core/irq/interrupts.h"
#include "core/irq/irq.h"
#include "core/irq/vblank.h"
#include "core/timers/timers.h"
#include "core/timers/timers_reference.h"

using fennrel_test::BusTest;
namespace cc = psx_cmp_clock;

namespace {

// Checks the field clock, the raster clock, the GPU-status model and the reference timers against
// worked figures. Most tests force a model, advance guest time by exact amounts and compare
// counters, periods and serialized state. The fixture starts interrupts and timers on a booted bus
// and drops the forced models afterwards, because they outlive a single test. The last two tests
// select models through environment variables instead, first in child processes that only
// initialise, then in the whole program.
class ComparisonClockTest : public BusTest {
protected:
    void SetUp() override {
        BusTest::SetUp();
        interrupts_init();
        timers_init();
        psx_cycle_count = 0;
    }
    void TearDown() override {
        // The forced models go before the two inits, so interrupts and timers come up again
        // without them and the next test inherits nothing.
        psx_timer_ref::force_for_tests(false, false);
        cc::reset_for_tests();
        interrupts_init();
        timers_init();
        BusTest::TearDown();
    }
    // Runs to the next delivered edge; returns the cycles it took.
    static uint64_t to_next_edge() {
        // The raise count, not the elapsed time, tells that an edge was delivered, so the loop
        // also works when the distance to it changes on the way.
        const uint64_t before = g_vblank_raise_count;
        uint64_t spent = 0;
        while (g_vblank_raise_count == before) {
            uint32_t n = interrupts_cycles_to_vblank();
            // All ones means no edge is scheduled. The callers assert against ~0, so a missing
            // edge fails the test instead of spinning here.
            if (n == 0xFFFFFFFFu) return ~0ull;
            // The deadline is reached but the edge is not delivered yet: servicing the events
            // delivers it and costs no cycles.
            if (n == 0) {
                interrupts_service_scheduled_events();
                continue;
            }
            interrupts_advance_cycles(n);
            spent += n;
        }
        return spent;
    }
};

// Published figure: the NTSC video clock is 315/88 x 15 MHz
// (53.693182 MHz), the CPU clock 33.8688 MHz.
TEST(ComparisonClockRatio, MatchesTheNtscVideoClockWithinTwoPpm) {
    // The ratio is 16.16 fixed point, GPU clocks per CPU cycle: 103,896 / 65,536 is about
    // 1.585327, roughly 1 ppm below the exact quotient.
    const double ratio = double(cc::kRatioNum) / 65536.0;
    const double video = 315e6 / 88.0 * 15.0;
    EXPECT_LT(std::fabs(ratio / (video / 33868800.0) - 1.0), 2e-6);
}

TEST_F(ComparisonClockTest, FieldClockPeriods) {
    cc::force_model_for_tests(cc::kFields, false);
    i_mask = 1;
    // 897,488 GPU clocks at 103,896/65,536 clocks a cycle take 566,121.64 cycles, so the edge
    // falls on cycle 566,122.
    EXPECT_EQ(interrupts_cycles_to_vblank(), 566122u);
    // Stopping one cycle short and then adding one pins the edge to its exact cycle.
    interrupts_advance_cycles(566121);
    EXPECT_EQ(g_vblank_raise_count, 0u);
    interrupts_advance_cycles(1);
    EXPECT_EQ(g_vblank_raise_count, 1u);
    EXPECT_EQ(interrupts_get_cycles_since_vblank(), 0u);
    // Non-interlaced: 263 lines a field, 897,488 and 897,487 GPU clocks in
    // turn; each period is the ceiling of its clocks in guest cycles.
    uint64_t clocks_total = 0, cycles_total = 0;
    for (int i = 0; i < 600; ++i) {
        // The period is read before the advance, which ends this field and moves on to the next
        // one's length.
        const uint32_t period = cc::field_period();
        const uint32_t clocks = (i % 2 == 0) ? 897488u : 897487u;
        clocks_total += clocks;
        cycles_total += period;
        ASSERT_GE(period, 566120u);
        ASSERT_LE(period, 566122u);
        interrupts_advance_cycles(period);
    }
    // The first edge above plus one for each of the 600 turns.
    EXPECT_EQ(g_vblank_raise_count, 601u);
    // 600 fields: 566,121 +- 1 cycles each on average, the clocks exactly.
    EXPECT_NEAR(double(cycles_total) / 600.0, 566121.0, 1.0);
    // This holds only if the rounding is carried from field to field. Rounding each field up on
    // its own would add about 407 cycles over 600 fields, some 645 clocks too many.
    EXPECT_NEAR(double(cycles_total) * cc::kRatioNum / 65536.0, double(clocks_total), 2.0);
    int32_t obs[3];
    interrupts_observer_field_state(obs);
    EXPECT_EQ(obs[2], 0);
    EXPECT_EQ(uint32_t(obs[1]), cc::field_period());
}

TEST_F(ComparisonClockTest, RasterClockAdvancesTheGpuClock) {
    cc::force_model_for_tests(cc::kRaster, false);
    // 1,000 cycles are 1,585 GPU clocks with 21,440/65,536 left over.
    interrupts_advance_cycles(1000);
    const cc::Raster& r = cc::raster();
    EXPECT_EQ(r.cycle, 1000u);
    EXPECT_EQ(r.fraction, 21440u);
    // The count starts at 3,212 clocks and falls by the 1,585 whole clocks just spent.
    EXPECT_EQ(r.left, 3212u - 1585u);
    // 38,360 is 103,896 - 65,536, the part of the ratio below one clock. 1,000 x 38,360 modulo
    // 65,536 is 21,440. The ratio is a multiple of 8, so the mask's three cleared bits are 0
    // anyway.
    EXPECT_EQ(r.fraction, uint32_t((1000u * 38360u) & 0xFFF8u));
}

TEST_F(ComparisonClockTest, RasterFieldsAndTimerOneLines) {
    cc::force_model_for_tests(cc::kRaster, false);
    psx_timer_ref::force_for_tests(true, false);
    i_mask = 1;
    timers_write(0x1F801114u, 0x0100u);  // timer 1: line clock, free running
    // The first edge only lines the samples up: from here both lists are read right at an edge, so
    // neighbouring entries span one whole field.
    ASSERT_NE(to_next_edge(), ~0ull);
    std::vector<uint64_t> rises{cc::raster().last_rise};
    std::vector<uint32_t> lines{timers_read(0x1F801110u)};
    for (int i = 0; i < 600; ++i) {
        ASSERT_NE(to_next_edge(), ~0ull);
        rises.push_back(cc::raster().last_rise);
        lines.push_back(timers_read(0x1F801110u));
    }
    uint64_t shortest = ~0ull, longest = 0;
    for (size_t i = 1; i < rises.size(); ++i) {
        const uint64_t d = rises[i] - rises[i - 1];
        shortest = std::min(shortest, d);
        longest = std::max(longest, d);
        // Timer 1 counts in 16 bits and 600 fields are 157,800 lines, so it wraps. The masked
        // difference survives that: from 65,500 to 227 is still 263.
        EXPECT_EQ(uint32_t(lines[i] - lines[i - 1]) & 0xFFFFu, 263u) << i;
    }
    // A field of 263 lines: 566,121 +- 1 guest cycles, 600 fields in a row.
    EXPECT_GE(shortest, 566120u);
    EXPECT_LE(longest, 566122u);
    // The mean of 897,488 and 897,487 clocks is 566,121.32 cycles.
    EXPECT_NEAR(double(rises.back() - rises.front()) / 600.0, 566121.3, 0.5);
    EXPECT_EQ(cc::raster().rises, 601u);
    EXPECT_EQ(g_vblank_raise_count, 601u);
    EXPECT_EQ(interrupts_get_cycles_since_vblank(), 0u);
}

TEST_F(ComparisonClockTest, GpuStatusModelTakesBitsFromTheRaster) {
    cc::force_model_for_tests(cc::kRaster, true);
    // Starting with bit 31 set and bit 13 clear makes both changes visible.
    uint32_t status = 0x80000000u;
    EXPECT_EQ(interrupts_raster_gpu_status(&status), 1);
    EXPECT_EQ(status, 1u << 13);  // field 0: bit 13 set; VRAM line 0: bit 31 clear
    cc::force_model_for_tests(cc::kRaster, false);
    status = 0x80000000u;
    // With the status model off the call returns 0 and leaves the caller's value as it was.
    EXPECT_EQ(interrupts_raster_gpu_status(&status), 0);
    EXPECT_EQ(status, 0x80000000u);
}

TEST_F(ComparisonClockTest, RasterWireRoundTripAndRefusals) {
    cc::force_model_for_tests(cc::kRaster, false);
    // The fraction is now 48,088, which is 123,457 x 38,360 modulo 65,536. The wire check ties it
    // to the cycle, so a fraction of 1 is refused.
    interrupts_advance_cycles(123457);
    uint8_t wire[80];
    interrupts_raster_wire_write(wire);
    char why[200] = "";
    EXPECT_EQ(interrupts_raster_wire_check(wire, sizeof wire, why, sizeof why), 1) << why;
    // A 32-bit value to write at a byte offset of the wire, and a piece of the reason the check
    // must give.
    struct Bad {
        size_t offset;
        uint32_t value;
        const char* message;
    };
    const Bad bad[] = {
        {16, 1, "fraction 1 inconsistent with cycle 123457"},
        {20, 0, "clocks left"},
        {20, 3214, "clocks left"},
        {24, 2, "flag"},
        {44, 0x08, "display mode"},
        {36, 264, "lines"},
        {32, 263, "scan line"},
        {48, 1024, "display range"},
        {64, 512, "display line"},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.message);
        // Each case damages a fresh copy, so a refusal has one cause.
        uint8_t copy[80];
        std::memcpy(copy, wire, sizeof copy);
        std::memcpy(copy + b.offset, &b.value, 4);
        EXPECT_EQ(interrupts_raster_wire_check(copy, sizeof copy, why, sizeof why), 0);
        EXPECT_NE(std::strstr(why, b.message), nullptr) << why;
    }
    EXPECT_EQ(interrupts_raster_wire_check(wire, 79, why, sizeof why), 0);
    // "ISR1" carries the undelivered rise and the state.
    std::vector<uint8_t> isr(interrupts_source_snapshot_bytes());
    ASSERT_EQ(isr.size(), 92u);
    interrupts_source_snapshot_write(isr.data());
    EXPECT_EQ(std::memcmp(isr.data(), "ISR1", 4), 0);
    EXPECT_EQ(isr[4], 1);
    EXPECT_EQ(interrupts_source_snapshot_read(isr.data(), isr.size(), 0), 1);
    isr[4] = 3;
    EXPECT_EQ(interrupts_source_snapshot_read(isr.data(), isr.size(), 0), 0);
    // Negative controls change one field by one.
    const uint64_t cycle = cc::raster().cycle;
    // The cycle moves by one while the fraction stays, which breaks the tie between them; that is
    // why the wire check at the end refuses the state.
    EXPECT_EQ(interrupts_raster_perturb("raster_cycle"), 1);
    EXPECT_EQ(cc::raster().cycle, cycle + 1);
    EXPECT_EQ(interrupts_raster_perturb("raster_other"), 0);
    interrupts_raster_wire_write(wire);
    EXPECT_EQ(interrupts_raster_wire_check(wire, sizeof wire, why, sizeof why), 0);
}

TEST_F(ComparisonClockTest, TimerTwoModelInterrupts) {
    psx_timer_ref::force_for_tests(true, true);
    // Mode 0x0218: reset and IRQ at target, system clock / 8; target 100:
    // line 6 after 800 cycles, once. With repeat (0x0258) every 800.
    struct Case {
        uint32_t mode;
        uint64_t irqs_after_2400;
    };
    for (const Case& c : {Case{0x0218u, 1}, Case{0x0258u, 3}}) {
        SCOPED_TRACE(c.mode);
        // Forcing the model again gives each case a new start, while the fired count runs on and
        // is compared as a difference.
        psx_timer_ref::force_for_tests(true, true);
        const uint64_t before = g_timer_irq_fired[2];
        timers_write(0x1F801128u, 100);
        timers_write(0x1F801124u, c.mode);
        uint32_t done = 0;
        while (done < 2400) {
            // Each step goes at most to the next interrupt, so none is jumped over, and the cap
            // ends the run at exactly 2,400 cycles. 100 counts of 8 cycles are 800, which gives
            // three interrupts with repeat.
            const uint32_t n = std::min<uint32_t>(timers_cycles_to_irq(0xFFFFFFFFu), 2400 - done);
            // A zero step would never finish the loop.
            ASSERT_GT(n, 0u);
            timers_advance(n);
            done += n;
        }
        EXPECT_EQ(g_timer_irq_fired[2] - before, c.irqs_after_2400);
    }
    uint8_t wire[60];
    timers_source_wire_write(wire);
    EXPECT_EQ(timers_source_wire_validate(wire, sizeof wire), 1);
    EXPECT_EQ(timers_source_wire_validate(wire, 59), 0);
    wire[40] = 8;  // divide-by-8 phase out of range
    EXPECT_EQ(timers_source_wire_validate(wire, sizeof wire), 0);
    EXPECT_EQ(timers_source_perturb("timer2_counter"), 1);
    EXPECT_EQ(timers_source_perturb("timer1_counter"), 0);
}

// Switch sets, each in a child process: the accepted ones print their
// lines, the bad ones end with their line and status 4.
TEST(ComparisonClockSwitches, SelectionLinesAndRefusals) {
    // A null switch is removed from the environment. The message is a regular expression searched
    // for in the child's error output, hence the escaped brackets; a plain dot stands for the
    // closing one.
    struct Case {
        const char* field;
        const char* route;
        const char* status;
        const char* t1;
        const char* t2;
        int exit_code;
        const char* message;
    };
    const char* raster = "octoshock-2.2.2-ntsc-raster";
    const Case cases[] = {
        {"octoshock-2.2.2-ntsc-fields", "r", nullptr, nullptr, nullptr, 0,
         "\\[input-field-clock\\] experimental cold-boot NTSC field durations; first=566122, ratio=103896/65536"},
        {raster, "r", nullptr, nullptr, nullptr, 0, "\\[input-raster-clock\\] experimental NTSC raster VBlank deadlines; first="},
        {raster, "r", "octoshock-2.2.2-raster", nullptr, nullptr, 0, "\\[input-raster-status\\] experimental source GPUSTAT31/13"},
        {raster, "r", nullptr, "octoshock-2.2.2", "octoshock-2.2.2", 0, "\\[timer2-source-clock\\] experimental source-profile timer2"},
        {"octoshock-2.2.2-ntsc-fields", nullptr, nullptr, nullptr, nullptr, 4, "invalid model or missing input route"},
        {"fields", "r", nullptr, nullptr, nullptr, 4, "invalid model or missing input route"},
        {nullptr, nullptr, "octoshock-2.2.2-raster", nullptr, nullptr, 4, "invalid model or missing NTSC raster clock"},
        {"octoshock-2.2.2-ntsc-fields", "r", "octoshock-2.2.2-raster", nullptr, nullptr, 4, "missing NTSC raster clock"},
        {raster, "r", "raster", nullptr, nullptr, 4, "missing NTSC raster clock"},
        {"octoshock-2.2.2-ntsc-fields", "r", nullptr, "octoshock-2.2.2", nullptr, 4,
         "requires named model, file route and NTSC raster clock"},
        {raster, "r", nullptr, "other", nullptr, 4, "requires named model, file route"},
        {raster, "r", nullptr, nullptr, "octoshock-2.2.2", 4, "timer2-source-clock. requires named model and source timer1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // The switches are set and read inside the child, so neither the environment nor a
        // refusal's exit reaches the other cases. An accepted set passes both inits and exits with
        // 0.
        EXPECT_EXIT(
            {
                auto set = [](const char* k, const char* v) { v ? setenv(k, v, 1) : unsetenv(k); };
                set("PSX_INPUT_ROUTE_FIELD_MODEL", c.field);
                set("PSX_INPUT_ROUTE_FILE", c.route);
                set("PSX_GPU_STATUS_MODEL", c.status);
                set("PSX_TIMER1_MODEL", c.t1);
                set("PSX_TIMER2_MODEL", c.t2);
                interrupts_init();
                timers_init();
                std::exit(0);
            },
            testing::ExitedWithCode(c.exit_code), c.message);
    }
}

// The real program on the demo disc with a route and every model: the
// selection lines, a run to the guest's end, and the same end twice.
TEST(ComparisonProfileProgram, DemoDiscRunsUnderEveryModel) {
    const std::string disc = std::string(FENNREL_GUEST_DIR) + "/demo.cue";
    if (!std::filesystem::exists(disc)) GTEST_SKIP() << "built without the guest programs";
    fennrel_test::TempFolder dir("fennrel-profile-run-");
    ASSERT_FALSE(dir.path().empty());
    // A PSXRTI1 route of 600 released frames.
    const std::string route = (dir.path() / "r.route").string();
    {
        // The inner block closes the stream, so the whole route is on disk before the program
        // opens it.
        std::ofstream out(route, std::ios::binary);
        auto put32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
        // Eight bytes: the seven characters and the string's terminating zero.
        out.write("PSXRTI1", 8);
        for (uint32_t v : {1u, 8u, 600u, 0u}) put32(v);
        // Frames are numbered from 1. The file comes to 8 + 16 + 600 x 8 = 4,824 bytes.
        for (uint32_t i = 0; i < 600; ++i) {
            put32(i + 1);
            put32(0xFFFFu);
        }
    }
    const std::vector<std::string> env = {
        "PSX_INPUT_ROUTE_FILE=" + route,
        "PSX_INPUT_ROUTE_FIELD_MODEL=octoshock-2.2.2-ntsc-raster",
        "PSX_GPU_STATUS_MODEL=octoshock-2.2.2-raster",
        "PSX_TIMER1_MODEL=octoshock-2.2.2",
        "PSX_TIMER2_MODEL=octoshock-2.2.2",
        "PSX_GPU_DMA_MODEL=octoshock-2.2.2-vram-upload",
        "PSX_CD_DMA_MODEL=octoshock-2.2.2",
        "PSX_INPUT_ROUTE_DMA_MODEL=octoshock-2.2.2-otc",
    };
    // The memory cards live in the temporary folder, which both runs share and which also holds
    // the route.
    const std::vector<std::string> args = {"--memcard-dir", dir.path().string(), "--disc", disc};
    std::string ends[2];
    for (std::string& end : ends) {
        int status = -1;
        const std::string out = guest_run::fennrel_output(env, args, &status);
        // The exit code means something only after a normal exit, so a run ended by a signal fails
        // here first.
        ASSERT_TRUE(WIFEXITED(status)) << out;
        ASSERT_EQ(WEXITSTATUS(status), 0) << out;
        for (const char* line : {"[input-raster-clock] experimental NTSC raster VBlank deadlines; first=",
                                 "[input-raster-status] experimental source GPUSTAT31/13",
                                 "[timer1-source-clock] experimental", "[timer2-source-clock] experimental",
                                 "[dma-model] reference DMA timing: flags=0x1D", "fennrel: guest ended"})
            EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
        const size_t at = out.find("fennrel: final RAM crc32 ");
        ASSERT_NE(at, std::string::npos) << out;
        const size_t cyc = out.find("fennrel: guest ended");
        // Joins the RAM checksum line and the line that reports the guest's end, each cut at its
        // newline, so the comparison covers memory and ending together and ignores other output.
        end = out.substr(at, out.find('\n', at) - at) + out.substr(cyc, out.find('\n', cyc) - cyc);
    }
    EXPECT_EQ(ends[0], ends[1]);
}

}  // namespace
