// The online-play timing totals without a session: the switch, the totals
// the barrier's entries and admissions add up, the present gaps and their
// percentile, and the "[FPS]" line's online part.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "host/netplay/netplay_timing.h"
#include "mods/netplay/netplay_interface.h"

namespace {

class NetplayTiming : public ::testing::Test {
protected:
    void SetUp() override { netplay_timing_clear(); }
    void TearDown() override {
        netplay_timing_clear();
        netplay_timing_set_for_tests(-1);
        unsetenv("PSX_NETPLAY_TIMING");
    }
};

TEST_F(NetplayTiming, TheSwitchIsOnWhenSetNotEmptyAndNotBeginningWithZero) {
    const struct {
        const char* value;  // null: unset
        bool on;
    } cases[] = {{nullptr, false}, {"", false}, {"0", false}, {"0x1", false}, {"1", true}, {"yes", true}, {"2", true}};
    for (const auto& c : cases) {
        if (c.value) setenv("PSX_NETPLAY_TIMING", c.value, 1);
        else unsetenv("PSX_NETPLAY_TIMING");
        netplay_timing_set_for_tests(-1);
        EXPECT_EQ(netplay_timing_on(), c.on) << (c.value ? c.value : "(unset)");
    }
}

TEST_F(NetplayTiming, EntriesCountTheWorkSinceTheLastAdmissionAndAdmissionsTheWait) {
    // The first entry has no admission before it: its wait counts, it does not.
    netplay_timing_barrier_enter(1000);
    netplay_timing_barrier_admitted(1000, 1300);
    EXPECT_EQ(netplay_timing_totals().frames, 0u);
    EXPECT_EQ(netplay_timing_totals().wait_ticks, 300u);
    netplay_timing_barrier_enter(2300);  // 1000 ticks of work
    netplay_timing_barrier_admitted(2300, 2400);
    netplay_timing_barrier_enter(3400);  // 1000 more
    netplay_timing_barrier_admitted(3400, 3900);
    const NetplayTimingTotals& t = netplay_timing_totals();
    EXPECT_EQ(t.frames, 2u);
    EXPECT_EQ(t.between_ticks, 2000u);
    EXPECT_EQ(t.wait_ticks, 900u);
    // A counter that went backwards adds nothing.
    netplay_timing_barrier_enter(100);
    netplay_timing_barrier_admitted(3000, 2000);
    EXPECT_EQ(t.frames, 2u);
    EXPECT_EQ(t.between_ticks, 2000u);
    EXPECT_EQ(t.wait_ticks, 900u);
}

TEST_F(NetplayTiming, TheGapPercentileIsTakenFromTheSortedGaps) {
    const uint32_t one[] = {7};
    const uint32_t twenty[] = {20, 19, 18, 17, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1};
    uint32_t many[128];
    for (uint32_t i = 0; i < 128; ++i) many[i] = (i * 37u) % 128u;  // 0..127 shuffled
    const struct {
        const uint32_t* gaps;
        uint32_t count, p95, max;
    } cases[] = {
        {nullptr, 0, 0, 0}, {one, 1, 7, 7},
        {twenty, 20, 19, 20},  // index floor(95 * 19 / 100) = 18 of 1..20
        {many, 128, 120, 127},  // index floor(95 * 127 / 100) = 120
    };
    for (const auto& c : cases) {
        uint32_t p95 = 99, max = 99;
        netplay_gap_percentile(c.gaps, c.count, &p95, &max);
        EXPECT_EQ(p95, c.p95) << c.count;
        EXPECT_EQ(max, c.max) << c.count;
    }
}

TEST_F(NetplayTiming, AtMost128GapsAreKeptUntilTheLineReadsThem) {
    for (uint32_t i = 0; i < 200; ++i) netplay_timing_note_gap(i);
    EXPECT_EQ(netplay_timing_totals().gap_count, 128u);
    EXPECT_EQ(netplay_timing_totals().gaps[127], 127u);
}

TEST_F(NetplayTiming, TheLinePartReportsPerOnlineFrameAndStartsTheCountAgain) {
    char out[192];
    // No online frame counted: no part, and the gaps wait for one.
    netplay_timing_note_gap(16);
    EXPECT_EQ(netplay_timing_take_fps_suffix(out, sizeof out, 1000, 0), 0u);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(netplay_timing_totals().gap_count, 1u);
    // Four frames at 1000 ticks a second: 10 ms of work and 6 ms of waiting
    // each, one replayed tick in four.
    netplay_timing_barrier_enter(0);
    netplay_timing_barrier_admitted(0, 6);
    uint64_t t = 6;
    for (int i = 0; i < 4; ++i) {
        t += 10;
        netplay_timing_barrier_enter(t);
        netplay_timing_barrier_admitted(t, t + 6);
        t += 6;
    }
    netplay_timing_note_gap(33);
    const size_t n = netplay_timing_take_fps_suffix(out, sizeof out, 1000, 1);
    EXPECT_STREQ(out, " | guest=10.00 ms/f admit=7.50 ms/f replay=25% present_gap_p95=16 ms max=33 ms (n=4)");
    EXPECT_EQ(n, std::string(out).size());
    EXPECT_EQ(netplay_timing_totals().frames, 0u);
    EXPECT_EQ(netplay_timing_totals().gap_count, 0u);
    // The next frame's work is measured from the last admission.
    netplay_timing_barrier_enter(t + 20);
    EXPECT_EQ(netplay_timing_totals().frames, 1u);
    EXPECT_EQ(netplay_timing_totals().between_ticks, 20u);
    // A buffer too small is cut, never overrun.
    char small[16];
    EXPECT_EQ(netplay_timing_take_fps_suffix(small, sizeof small, 1000, 0), sizeof small - 1);
    EXPECT_EQ(std::string(small), std::string(" | guest=20.00 ms/f").substr(0, 15));
}

TEST_F(NetplayTiming, WithoutAMatchPresentsAreNotTimed) {
    netplay_timing_set_for_tests(1);
    ASSERT_EQ(psx_netplay_active(), 0);
    for (int i = 0; i < 3; ++i) netplay_note_present();
    EXPECT_EQ(netplay_timing_totals().gap_count, 0u);
}

}  // namespace
