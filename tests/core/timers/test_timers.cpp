#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>

#include "core/bus_fixture.h"
#include "core/clock/clock.h"
#include "core/irq/interrupts.h"
#include "core/irq/irq.h"
#include "core/bus/memory.h"
#include "core/timers/timers.h"

namespace {

constexpr uint32_t kBase = 0x1F801100u;
uint32_t reg(uint32_t timer, uint32_t field) { return kBase + 16 * timer + field; }

class TimersTest : public fennrel_test::BusTest {
protected:
    void SetUp() override {
        BusTest::SetUp();
        psx_video_timing_set_pal(0);
        interrupts_init();
        timers_init();
    }
    // Through the port decoder, which brings the devices up to now first.
    static void program(uint32_t timer, uint32_t mode, uint32_t target) {
        psx_write_word(reg(timer, 8), target);
        psx_write_word(reg(timer, 4), mode);
    }
    static bool line(uint32_t timer) { return (i_stat >> (PSX_IRQ_TIMER0 + timer)) & 1u; }
    // Advances the counters alone by `n` cycles in steps of at most `chunk`.
    static void run(uint32_t n, uint32_t chunk = 0xFFFFFFFFu) {
        while (n) {
            const uint32_t s = n < chunk ? n : chunk;
            timers_advance(s);
            n -= s;
        }
    }
};

// A counter programmed for an interrupt raises its line on the cycle the
// guest clock reaches it, whatever the chunking of the service walk.
TEST_F(TimersTest, InterruptArrivesOnTheExactCycleThroughTheClock) {
    struct Case {
        uint32_t timer, mode, target, first, period;
        const char* what;
    };
    const Case cases[] = {
        {2, 0x0218, 100, 800, 0, "timer 2 /8, one-shot"},
        // Reset at its target, a counter shows the target for a tick:
        // target + 1 ticks between interrupts.
        {2, 0x0258, 100, 800, 808, "timer 2 /8, repeat"},
        {2, 0x0058, 100, 100, 101, "timer 2 system clock, repeat"},
        {0, 0x0058, 50, 50, 51, "timer 0 system clock, repeat"},
        {0, 0x0158, 20, 100, 105, "timer 0 dot clock (/5), repeat"},
        {1, 0x0110, 10, 21460, 0, "timer 1 line clock NTSC"},
        {1, 0x0058, 0, 65536, 65536, "target 0 is a full wrap away"},
        {2, 0x0060, 0, 65535, 65536, "IRQ at 0xFFFF without reset, as the counter reads it"},
        {2, 0x0078, 0xFFFF, 65535, 65536, "target 0xFFFF with both IRQs: one interrupt a lap"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        interrupts_init();
        timers_init();
        program(c.timer, c.mode, c.target);
        psx_advance_cycles(c.first - 1);
        EXPECT_FALSE(line(c.timer));
        psx_advance_cycles(1);
        EXPECT_TRUE(line(c.timer));
        EXPECT_EQ(g_timer_irq_fired[c.timer], 1u);
        i_stat = 0;
        const uint32_t later = c.period ? c.period : 3 * c.first;
        psx_advance_cycles(later - 1);
        EXPECT_FALSE(line(c.timer));
        psx_advance_cycles(1);
        EXPECT_EQ(line(c.timer), c.period != 0);
        EXPECT_EQ(g_timer_irq_fired[c.timer], c.period ? 2u : 1u);
    }
}

TEST_F(TimersTest, OneShotFiresAgainOnlyAfterTheModeIsWritten) {
    program(2, 0x0218, 100);
    run(800 * 10, 7);
    EXPECT_EQ(g_timer_irq_fired[2], 1u);
    EXPECT_EQ(timers_read(reg(2, 4)) & 0x70u, 0u);  // IRQ and repeat bits dropped
    program(2, 0x0218, 100);
    run(800, 13);
    EXPECT_EQ(g_timer_irq_fired[2], 2u);
}

TEST_F(TimersTest, ModeReadReturnsReachedBitsOnceAndWriteRestarts) {
    program(0, 0x0008, 10);  // reset at target, no interrupt
    run(12);  // 0 to 10, then 0 again and 1
    EXPECT_EQ(timers_read(reg(0, 0)), 1u);
    const uint32_t first = timers_read(reg(0, 4));
    EXPECT_EQ(first & 0x1800u, 0x0800u);
    EXPECT_EQ(first & 0x0400u, 0x0400u);  // no request pending
    EXPECT_EQ(timers_read(reg(0, 4)) & 0x1800u, 0u);

    program(0, 0x0000, 10);
    run(0x10005);
    EXPECT_EQ(timers_read(reg(0, 4)) & 0x1800u, 0x1800u);
    timers_write(reg(0, 4), 0);
    EXPECT_EQ(timers_read(reg(0, 0)), 0u);
    EXPECT_EQ(timers_read(reg(0, 0xC)), 0u);
    EXPECT_EQ(timers_read(0x1F801130u), 0u);
}

TEST_F(TimersTest, PulseAndToggleModesDriveTheRequestBit) {
    program(0, 0x0058, 10);  // pulse, repeat
    run(10);
    EXPECT_TRUE(line(0));
    EXPECT_TRUE(timers_read(reg(0, 4)) & 0x400u);  // the pulse is over at once

    program(1, 0x00D8, 10);  // toggle, repeat
    run(10);
    EXPECT_TRUE(line(1));
    EXPECT_FALSE(timers_read(reg(1, 4)) & 0x400u);
    i_stat = 0;
    run(11);  // 11 ticks a lap: the target shown, then 0 to 10
    EXPECT_FALSE(line(1));  // the second event only releases the request
    EXPECT_TRUE(timers_read(reg(1, 4)) & 0x400u);
    run(11);
    EXPECT_TRUE(line(1));
    EXPECT_EQ(g_timer_irq_fired[1], 3u);
}

TEST_F(TimersTest, LongStepsCountInClosedForm) {
    struct Case {
        uint32_t mode, target;
        uint64_t cycles;
        uint32_t counter, reached;
    };
    const Case cases[] = {
        {0x0008, 3, 10000001, 10000001 % 4, 0x0800},
        {0x0008, 0, 0x30005, 5, 0x1800},
        {0x0000, 7, 0x123456, 0x3456, 0x1800},
        {0x0000, 0x9000, 0x8000, 0x8000, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cycles);
        program(0, c.mode, c.target);
        for (uint64_t left = c.cycles; left;) {
            const uint32_t s = uint32_t(left > 0x40000000u ? 0x40000000u : left);
            timers_advance(s);
            left -= s;
        }
        EXPECT_EQ(timers_read(reg(0, 0)), c.counter);
        EXPECT_EQ(timers_read(reg(0, 4)) & 0x1800u, c.reached);
    }
}

TEST_F(TimersTest, DeadlineFollowsEnabledLinesSourcesAndRemainders) {
    EXPECT_EQ(timers_cycles_to_irq(0xFFFFFFFFu), 0xFFFFFFFFu);
    program(2, 0x0258, 100);
    program(0, 0x0020, 0);  // IRQ at 0xFFFF
    EXPECT_EQ(timers_cycles_to_irq(~0x70u), 0xFFFFFFFFu);
    EXPECT_EQ(timers_cycles_to_irq(1u << PSX_IRQ_TIMER2), 800u);
    run(3);  // three cycles wait in timer 2's remainder
    EXPECT_EQ(timers_cycles_to_irq(1u << PSX_IRQ_TIMER2), 797u);
    EXPECT_EQ(timers_cycles_to_irq(1u << PSX_IRQ_TIMER0), 0xFFFFu - 3u);
    EXPECT_EQ(timers_cycles_to_irq(0xFFFFFFFFu), 797u);
    program(1, 0x0130, 5);  // line clock, IRQ at target and at 0xFFFF: the nearer one
    EXPECT_EQ(timers_cycles_to_irq(1u << PSX_IRQ_TIMER1), 5u * g_psx_hblank_cycles);
}

TEST_F(TimersTest, SnapshotRestoresCountersExactly) {
    program(2, 0x0258, 100);
    program(1, 0x00D8, 11);  // toggles 67 times in 803 cycles (at 11, then every 12)
    run(803);
    uint16_t c[3], t[3];
    uint32_t m[3], tg[3], acc[3];
    timers_get_snapshot(c, m, t, tg, acc);
    EXPECT_EQ(acc[2], 3u);
    EXPECT_EQ(tg[1], 1u);
    const uint64_t fired = g_timer_irq_fired[2];

    run(501);
    timers_set_snapshot(c, m, t, tg, acc);
    run(805);  // 101 ticks: from its target back to 0, then up to it again
    EXPECT_EQ(g_timer_irq_fired[2], fired + 1);  // the restored remainder counts

    uint32_t counter = 0, target = 0, mode = 0;
    uint64_t irqs = 0;
    timers_get_debug(2, &counter, &target, &mode, &irqs);
    EXPECT_EQ(counter, 100u);
    EXPECT_EQ(target, 100u);
    EXPECT_EQ(irqs, g_timer_irq_fired[2]);
    timers_get_debug(1, nullptr, nullptr, nullptr, nullptr);
}

// A counter in sync mode 3 waiting for its first blank keeps that in its
// stored mode (bit 13, never read back by the guest); a stored state may
// hold the bit only there.
TEST_F(TimersTest, SyncModeThreeWaitSurvivesASnapshot) {
    program(0, 0x0007, 0);
    uint16_t c[3], t[3];
    uint32_t m[3], tg[3], acc[3];
    timers_get_snapshot(c, m, t, tg, acc);
    EXPECT_EQ(m[0] & 0x2000u, 0x2000u);
    EXPECT_EQ(timers_read(reg(0, 4)) & 0x2000u, 0u);
    // A step starts where the frame stands (its first line here): 1,000
    // cycles stay in the line's active part, so it still waits.
    run(1000);
    EXPECT_EQ(timers_read(reg(0, 0)), 0u);
    timers_init();
    timers_set_snapshot(c, m, t, tg, acc);
    run(1000);
    EXPECT_EQ(timers_read(reg(0, 0)), 0u);
    // The blank starts 1,610 cycles into the line: free from there.
    run(3000);
    EXPECT_EQ(timers_read(reg(0, 0)), 3000u - 1610u);
    const uint32_t ok_toggles[3] = {0, 0, 0}, ok_acc[3] = {0, 0, 0};
    const struct {
        uint32_t timer, mode;
        bool ok;
    } cases[] = {
        {0, 0x2407, true}, {1, 0x2407, true}, {2, 0x2407, false},
        {0, 0x2405, false}, {1, 0x2406, false}, {0, 0x4407, false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(testing::Message() << "timer " << k.timer << " mode " << std::hex << k.mode);
        uint32_t modes[3] = {0x400, 0x400, 0x400};
        modes[k.timer] = k.mode;
        EXPECT_EQ(timers_snapshot_values_ok(modes, ok_toggles, ok_acc) != 0, k.ok);
    }
}

TEST(TimerModelSwitches, ReferenceModelsAreRefused) {
    struct Case {
        const char* t1;
        const char* field;
        const char* route;
        const char* t2;
        const char* message;
    };
    const Case cases[] = {
        {"octoshock-2.2.2", nullptr, "route.bin", nullptr, "requires named model, file route and NTSC raster clock"},
        {"other", "octoshock-2.2.2-ntsc-raster", "route.bin", nullptr, "requires named model"},
        {nullptr, nullptr, "route.bin", "octoshock-2.2.2", "timer2-source-clock. requires named model and source timer1"},
    };
    for (const Case& c : cases) {
        EXPECT_EXIT(
            {
                auto set = [](const char* k, const char* v) { v ? setenv(k, v, 1) : unsetenv(k); };
                set("PSX_TIMER1_MODEL", c.t1);
                set("PSX_INPUT_ROUTE_FIELD_MODEL", c.field);
                set("PSX_INPUT_ROUTE_FILE", c.route);
                set("PSX_TIMER2_MODEL", c.t2);
                timers_init();
                std::exit(0);
            },
            ::testing::ExitedWithCode(4), c.message);
    }
    setenv("PSX_TIMER1_MODEL", "", 1);
    timers_init();  // empty means native
    unsetenv("PSX_TIMER1_MODEL");
}

}  // namespace
