// The admission barrier in a running match: the fake session (linked into
// this executable only) plays against a scripted peer on 127.0.0.1. Every
// frame's wait is timed and holds the freeze classification paused; between
// frames it runs again, and the presents of the match are timed.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>

#include "debug/freeze_dump.h"
#include "host/netplay/netplay_barrier.h"
#include "host/netplay/netplay_config.h"
#include "host/netplay/netplay_timing.h"
#include "mods/netplay/netplay_interface.h"
#include "render/frame_pacing.h"
#include "scripted_peer.h"

// The session entry points come from the fake session linked beside this file.
extern "C" int psx_netplay_library_present(void);

namespace {

// Work of at least `ms` milliseconds on the performance counter.
void work_for_ms(uint64_t ms) {
    const uint64_t until = psx_host_counter() + psx_host_frequency() * ms / 1000u;
    while (psx_host_counter() < until) {
    }
}

class LiveBarrier : public ::testing::Test {
protected:
    void SetUp() override {
        netplay_timing_set_for_tests(1);
        netplay_timing_clear();
        freeze_heartbeat_set_paused(false);
    }
    void TearDown() override {
        psx_netplay_shutdown();
        netplay_timing_clear();
        netplay_timing_set_for_tests(-1);
        freeze_heartbeat_set_paused(false);
    }
    bool start(int port) {
        PsxNetplayConfig cfg{};
        std::snprintf(cfg.peer, sizeof cfg.peer, "127.0.0.1:%d", port);
        return psx_netplay_start(&cfg) == 0;
    }
};

TEST_F(LiveBarrier, EachWaitIsTimedAndIsNoFreeze) {
    ASSERT_EQ(psx_netplay_library_present(), 1);
    std::atomic<int> waits_paused{0}, waits_running{0};
    fennrel_test::ScriptedPeer peer({-1, -1, [&](uint32_t) {
                                         (freeze_heartbeat_paused() ? waits_paused : waits_running)++;
                                     }});
    ASSERT_NE(peer.port(), 0);
    ASSERT_TRUE(start(peer.port()));
    constexpr int kFrames = 12;
    for (int i = 0; i < kFrames; ++i) {
        netplay_barrier_admit(0xFFFF);
        EXPECT_FALSE(freeze_heartbeat_paused()) << "frame " << i;
        work_for_ms(2);
    }
    EXPECT_EQ(psx_netplay_sim_tick(), kFrames);
    EXPECT_EQ(waits_paused.load(), kFrames);
    EXPECT_EQ(waits_running.load(), 0);
    const NetplayTimingTotals& t = netplay_timing_totals();
    // The first entry has no admission before it.
    EXPECT_EQ(t.frames, uint64_t(kFrames - 1));
    EXPECT_GE(t.between_ticks, psx_host_frequency() * 2u / 1000u * (kFrames - 1));
    EXPECT_GT(t.wait_ticks, 0u);
    char line[192];
    ASSERT_GT(netplay_timing_take_fps_suffix(line, sizeof line, psx_host_frequency(), 0), 0u);
    const std::string text = line;
    EXPECT_NE(text.find(" | guest="), std::string::npos) << text;
    EXPECT_NE(text.find(" replay=0% "), std::string::npos) << text;
    EXPECT_NE(text.find("(n=11)"), std::string::npos) << text;
    double guest = 0;
    ASSERT_EQ(std::sscanf(line, " | guest=%lf", &guest), 1) << text;
    EXPECT_GE(guest, 2.0) << text;
}

TEST_F(LiveBarrier, PresentsOfAMatchAreTimed) {
    fennrel_test::ScriptedPeer peer({-1, -1, {}});
    ASSERT_TRUE(start(peer.port()));
    ASSERT_EQ(psx_netplay_active(), 1);
    for (int i = 0; i < 4; ++i) {
        netplay_note_present();
        work_for_ms(3);
    }
    netplay_note_present();
    const NetplayTimingTotals& t = netplay_timing_totals();
    ASSERT_EQ(t.gap_count, 4u);
    for (uint32_t i = 0; i < t.gap_count; ++i) EXPECT_GE(t.gaps[i], 3u) << i;
    // With the timing off nothing more is noted.
    netplay_timing_set_for_tests(0);
    netplay_note_present();
    EXPECT_EQ(t.gap_count, 4u);
}

}  // namespace
