// The wall-clock pacer and waits on a fake clock (1 tick = 1 us), the
// cadence decisions, the fast-forward multiplier, 60-fps smoothing and
// game-mode detection.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "render/frame_pacing.h"

namespace {

uint64_t g_now = 1000000;
std::vector<uint64_t> g_sleeps;
uint64_t fake_counter() { return g_now++; }  // every read moves the clock, so spins end
uint64_t fake_frequency() { return 1000000; }
void fake_sleep(uint64_t us) {
    g_sleeps.push_back(us);
    g_now += us;
}
const PsxHostClock kFake = {fake_counter, fake_frequency, fake_sleep};

class FakeClock : public ::testing::Test {
protected:
    void SetUp() override {
        g_now = 1000000;
        g_sleeps.clear();
        psx_host_clock_set(&kFake);
    }
    void TearDown() override { psx_host_clock_set(nullptr); }
};

constexpr double kPeriod = 1000.0 / 60.0;  // 16,666 ticks

// Runs frames with no work between them until one waits; answers how many
// went back to back.
int frames_without_wait(FramePacer* pacer) {
    int n = 0;
    for (; n < 100; ++n) {
        const size_t sleeps = g_sleeps.size();
        const uint64_t before = g_now;
        frame_pacer_wait(pacer, kPeriod);
        if (g_sleeps.size() != sleeps || g_now - before > 5) break;
    }
    return n;
}

TEST_F(FakeClock, PacerCatchesUpAHundredMillisecondStall) {
    FramePacer pacer = 0;
    const uint64_t first = frame_pacer_wait(&pacer, kPeriod);
    EXPECT_EQ(pacer, first + 16666);
    frame_pacer_wait(&pacer, kPeriod);  // waits out the first period
    EXPECT_GE(g_now, first + 16666);
    const uint64_t deadline = pacer;
    g_now = deadline + 100000;  // a 100 ms stall: six frames late
    // The late frames run back to back (deadline, +1p ... +6p all passed),
    // then the pacer waits again: the long-term rate is kept.
    EXPECT_EQ(frames_without_wait(&pacer), 7);
    EXPECT_EQ(pacer, deadline + 8 * 16666);
}

TEST_F(FakeClock, PacerRestartsAfterAQuarterSecondStall) {
    FramePacer pacer = 0;
    frame_pacer_wait(&pacer, kPeriod);
    g_now = pacer + 250000;  // 15 frames late: more than the 12-frame window
    const uint64_t stalled = g_now;
    const uint64_t base = frame_pacer_wait(&pacer, kPeriod);
    EXPECT_GE(base, stalled);
    EXPECT_LE(base, stalled + 2);
    EXPECT_EQ(pacer, base + 16666) << "the lost frames are not made up";
    EXPECT_EQ(frames_without_wait(&pacer), 0);
}

TEST_F(FakeClock, WaitsSleepShortAndSpinTheRest) {
    // 5 ms left: one sleep of 4.8 ms, then spinning over the last 200 us.
    EXPECT_GE(psx_host_wait_until(g_now + 5000, 1000000, 1000000), 5000u - 2);
    ASSERT_FALSE(g_sleeps.empty());
    EXPECT_NEAR(double(g_sleeps[0]), 4800.0, 2.0);
    g_sleeps.clear();
    // 250 us left: no sleep at all.
    const uint64_t start = g_now;
    EXPECT_GE(psx_host_wait_until(start + 250, 1000000, 1000000), 249u);
    EXPECT_TRUE(g_sleeps.empty());
    EXPECT_EQ(psx_host_wait_until(0, 1000000, 100), 0u);
    EXPECT_EQ(psx_host_wait_until(g_now - 10, 1000000, 100), 0u) << "a passed deadline";
    // The deadline is capped at now + max.
    const uint64_t capped = g_now;
    psx_host_wait_until(capped + 1000000, 1000000, 1000);
    EXPECT_LE(g_now, capped + 1000 + 5);
}

TEST(FramePacing, SuggestedSleeps) {
    EXPECT_EQ(frame_pacing_sleep_ms(0, 5000, 1000000, 1000000), 4u);
    EXPECT_EQ(frame_pacing_sleep_ms(0, 1500, 1000000, 1000000), 0u);
    EXPECT_EQ(frame_pacing_sleep_ms(10, 5, 1000000, 1000000), 0u);
    EXPECT_EQ(psx_host_deadline_sleep_us(0, 5000, 1000000, 1000000), 4800u);
    EXPECT_EQ(psx_host_deadline_sleep_us(0, 300, 1000000, 1000000), 0u);
    EXPECT_EQ(psx_host_deadline_sleep_us(0, 5000, 1000000, 0), 0u);
    EXPECT_EQ(psx_build_idle_wait_configure(), -1);
}

TEST(FramePacing, HostRefreshDecidesThePacerPeriod) {
    PsxPresentCadence* c = psx_present_cadence();
    c->driver_vsync_unreliable = 0;
    c->vsync_request = 1;
    c->guest_period_ms = 16.683350016683352;  // NTSC
    c->display_id = -1;
    // A 60 Hz panel is within 2 % of 59.94 Hz: pace to the panel, and vsync owns the cadence.
    EXPECT_TRUE(present_cadence_take_refresh(0, 60.0, 60.0, true));
    EXPECT_NEAR(c->pacer_period_ms, 16.6667, 1e-4);
    EXPECT_TRUE(psx_present_vsync_owns_cadence());
    EXPECT_EQ(present_effective_swap_interval(), 1);
    EXPECT_NE(std::string(log_present_cadence()).find("driver vsync (60.0 Hz panel"), std::string::npos);
    // The same display within 0.05 Hz changes nothing.
    EXPECT_FALSE(present_cadence_take_refresh(0, 60.03, 60.03, false));
    // 75 Hz keeps the guest's pace; swaps may still be synchronised.
    EXPECT_TRUE(present_cadence_take_refresh(0, 75.0, 75.0, false));
    EXPECT_NEAR(c->pacer_period_ms, 16.6834, 1e-4);
    EXPECT_FALSE(psx_present_vsync_owns_cadence());
    EXPECT_NE(std::string(log_present_cadence()).find("synchronized swaps on 75 Hz panel"), std::string::npos);
    // Request 2 never asks for a swap interval nor gives the driver the cadence.
    c->vsync_request = 2;
    present_cadence_take_refresh(0, 60.0, 60.0, true);
    EXPECT_EQ(present_effective_swap_interval(), 0);
    EXPECT_FALSE(psx_present_vsync_owns_cadence());
    // Unknown refresh: guest pacing, no swap interval.
    c->vsync_request = 1;
    present_cadence_take_refresh(1, 0.0, 0.0, true);
    EXPECT_EQ(present_effective_swap_interval(), 0);
    EXPECT_NE(std::string(log_present_cadence()).find("host refresh unknown"), std::string::npos);
    EXPECT_TRUE(present_should_wall_pace());
}

TEST(FramePacing, FastForwardMultiplier) {
    // The start-up choice (0 none, negative max) over the player's setting.
    struct Case {
        double chosen, setting, expected;
    } cases[] = {{2.46, 4.0, 2.5}, {16, 3.0, 16},    {-1, 4.0, -1},  {12, 4.0, 12},
                 {0, 9.0, 5.0},    {0, 0.2, 1.0},    {0, 1.26, 1.3}, {0, 4.0, 4.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chosen);
        frame_pacing_set_fast_forward_switch(c.chosen);
        EXPECT_DOUBLE_EQ(manual_fast_forward_multiplier(c.setting), c.expected);
    }
    frame_pacing_set_fast_forward_switch(0);
    EXPECT_DOUBLE_EQ(manual_fast_forward_multiplier(1.0 / 0.0), 4.0);
}

TEST(FramePacing, SixtyFpsSmoothingBlendsTheFrameAfterARepeat) {
    psx_smooth_60fps_set(1);
    const uint32_t A = 0xFF202020, B = 0xFF404040;
    std::vector<uint32_t> f(64, A);
    smooth_60_present(f.data(), 8, 8, true);  // A
    EXPECT_EQ(f[0], A);
    smooth_60_present(f.data(), 8, 8, true);  // A again: a repeat, shown as is
    EXPECT_EQ(f[0], A);
    std::vector<uint32_t> g(64, B);
    smooth_60_present(g.data(), 8, 8, true);  // B after a repeat: (A+B)/2
    EXPECT_EQ(g[0], 0xFF303030u);
    std::vector<uint32_t> h(64, B);
    smooth_60_present(h.data(), 8, 8, true);  // B again: a repeat of the stored, unblended B
    EXPECT_EQ(h[0], B);
    smooth_60_present(h.data(), 8, 8, false);  // not allowed: shown as is, state dropped
    psx_smooth_60fps_set(0);
}

TEST(FramePacing, GameModeDetection) {
    struct Case {
        PsxGameModeEnv env;
        int32_t result;
        const char* reason;
    } cases[] = {
        {{nullptr, nullptr, nullptr, nullptr, 1}, 1, "--game-mode"},
        {{"1", "gamescope", nullptr, "1", 0}, 0, "--no-game-mode"},
        {{"0", "gamescope", nullptr, nullptr, -1}, 0, "PSX_GAME_MODE"},
        {{"yes", nullptr, nullptr, nullptr, -1}, 1, "PSX_GAME_MODE"},
        {{"", "KDE:gamescope", nullptr, nullptr, -1}, 1, "gamescope session"},
        {{nullptr, nullptr, "gamescope-0", nullptr, -1}, 1, "gamescope session"},
        {{nullptr, "GNOME", "", "1", -1}, 1, "Steam gamepad session"},
        {{nullptr, "GNOME", nullptr, "11", -1}, 0, "desktop"},
    };
    for (const Case& c : cases) {
        const char* reason = nullptr;
        EXPECT_EQ(psx_game_mode_detect(&c.env, &reason), c.result) << c.reason;
        EXPECT_STREQ(reason, c.reason);
    }
    const char* reason = nullptr;
    EXPECT_EQ(psx_game_mode_detect(nullptr, &reason), 0);
    EXPECT_STREQ(reason, "no environment");
}

}  // namespace
