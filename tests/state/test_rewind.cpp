// Rewind's settings, history and browser, driven through its entry points on
// a machine that is not running (captures and loads are run on the ring).
#include <gtest/gtest.h>

#include <cstdlib>

#include "menu/osd.h"
#include "state/rewind.h"
#include "state/snapshot_polls.h"
#include "state/state_fixture.h"

namespace {

using namespace state_fixture;

TEST(Rewind, SettingsSnapToTheOfferedValues) {
    struct Case {
        int set, want;
    };
    psx_rewind_reset_settings();
    for (const Case& c : {Case{10, 8}, Case{14, 15}, Case{2, 1}, Case{3, 4}, Case{60, 15}}) {
        psx_rewind_set_interval(c.set);
        EXPECT_EQ(psx_rewind_interval(), uint32_t(c.want)) << c.set;
    }
    for (const Case& c : {Case{75, 50}, Case{125, 100}, Case{300, 200}, Case{0, 50}}) {
        psx_rewind_set_depth(c.set);
        EXPECT_EQ(psx_rewind_depth(), uint32_t(c.want)) << c.set;
    }
}

// The start-up buffer and interval (PSX_REWIND_DEPTH and PSX_REWIND_INTERVAL
// as the environment layer took them) are snapped and win over the settings,
// set before the run decides or after; handed down as none, the settings
// count again. The FMV interval's own switch is clamped.
TEST(Rewind, TheStartUpSwitchesAreSnappedAndWinOverTheSettings) {
    psx_rewind_set_switch(1);
    psx_rewind_set_step_switches(120, 30);
    ::setenv("PSX_REWIND_FMV_INTERVAL", "40", 1);
    psx_rewind_reset_settings();
    psx_rewind_set_depth(50);
    psx_rewind_set_interval(1);
    EXPECT_TRUE(psx_rewind_wanted());
    EXPECT_EQ(psx_rewind_interval(), 15u);
    EXPECT_EQ(psx_rewind_fmv_interval(), 16u);
    EXPECT_EQ(psx_rewind_depth(), 100u);
    psx_rewind_set_depth(200);  // the run has decided: the switches still win
    psx_rewind_set_interval(4);
    EXPECT_EQ(psx_rewind_depth(), 100u);
    EXPECT_EQ(psx_rewind_interval(), 15u);
    psx_rewind_set_enabled(0);  // the start-up choice decided it
    EXPECT_TRUE(psx_rewind_wanted());
    psx_rewind_set_step_switches(0, 0);
    EXPECT_EQ(psx_rewind_depth(), 200u);
    EXPECT_EQ(psx_rewind_interval(), 4u);
    psx_rewind_set_switch(-1);
    ::unsetenv("PSX_REWIND_FMV_INTERVAL");
    psx_rewind_reset_settings();
}

// The launcher shows the rewind rows as the run takes them: the settings
// snapped, the switches over them, and the run's own settings untouched.
TEST(Rewind, WhatTheRunTakesIsReadWithoutDecidingTheRun) {
    psx_rewind_reset_settings();
    psx_rewind_set_depth(150);
    int enabled = 0, depth = 90, interval = 10;
    psx_rewind_as_run_takes(&enabled, &depth, &interval);
    EXPECT_EQ(enabled, 0);
    EXPECT_EQ(depth, 100);
    EXPECT_EQ(interval, 8);
    psx_rewind_set_switch(1);
    psx_rewind_set_step_switches(200, 0);
    enabled = 0, depth = 50, interval = 15;
    psx_rewind_as_run_takes(&enabled, &depth, &interval);
    EXPECT_EQ(enabled, 1);
    EXPECT_EQ(depth, 200);
    EXPECT_EQ(interval, 15);
    psx_rewind_set_step_switches(0, 0);
    psx_rewind_set_switch(-1);
    EXPECT_EQ(psx_rewind_depth(), 150u);
    EXPECT_FALSE(psx_rewind_wanted());
    psx_rewind_reset_settings();
}

// F8 without rewind names what turns it on (the launcher's row), or the
// switch that keeps it off, and opens nothing.
TEST(Rewind, TheBrowserKeyWithRewindOffSaysWhatTurnsItOn) {
    struct Case {
        int switch_choice;
        const char* said;
    };
    for (const Case c : {Case{-1, "Rewind is off: tick Rewind in the launcher's settings, then start again"},
                         Case{0, "Rewind is off: PSX_REWIND=0 is set"}}) {
        SCOPED_TRACE(c.switch_choice);
        psx_rewind_reset_settings();
        psx_rewind_set_switch(c.switch_choice);
        psx_rewind_set_enabled(1);  // the setting does not beat a switch set to off
        host_osd_reset();
        psx_rewind_toggle();
        EXPECT_STREQ(host_osd_message(), c.said);
        EXPECT_FALSE(psx_rewind_is_open());
    }
    psx_rewind_set_switch(-1);
    psx_rewind_reset_settings();
    host_osd_reset();
}

// Captures `n` snapshots, one per frame.
void capture_frames(int n) {
    for (int i = 0; i < n; ++i) {
        psx_rewind_note_frame();
        scribble(uint32_t(i));
        psx_rewind_poll(&cpu(), cpu().pc);
    }
}

struct RewindMachine : ::testing::Test {
    void SetUp() override {
        make_machine();
        host_osd_reset();
        psx_rewind_reset_settings();
        psx_rewind_set_enabled(1);
        psx_rewind_set_interval(1);
        psx_rewind_set_depth(50);
        psx_rewind_configure(0x1111, 0x80010000u);
    }
    // No history, no pending load and no rewind switch reach the next test
    // (a pending load would be taken by the next machine's frame loop).
    void TearDown() override {
        psx_rewind_shutdown();
        psx_rewind_reset_settings();
        host_osd_reset();
    }
};

TEST_F(RewindMachine, TheHistoryKeepsTheNewestDepthSnapshots) {
    capture_frames(60);
    ASSERT_EQ(psx_rewind_snap_count(), 50u);
    EXPECT_EQ(psx_rewind_snap_tick(0), 11u);  // the eleventh capture
    EXPECT_EQ(psx_rewind_discard_history(), 50);
    EXPECT_EQ(psx_rewind_snap_count(), 0u);
}

TEST_F(RewindMachine, BrowserNavigationRepeatsAndNeedsAFreshPress) {
    psx_rewind_toggle();
    EXPECT_STREQ(host_osd_message(), "Rewind (no snaps yet)");
    psx_rewind_accept();  // nothing to load
    EXPECT_FALSE(psx_rewind_load_pending());
    psx_rewind_present_tick(1000);
    psx_rewind_present_tick(1200);
    const uint32_t* px = nullptr;
    int w = 0, h = 0;
    ASSERT_TRUE(psx_rewind_overlay_image(&px, &w, &h));
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 176);
    psx_rewind_toggle();
    capture_frames(10);
    psx_rewind_toggle();
    ASSERT_TRUE(psx_rewind_is_open());
    EXPECT_EQ(psx_rewind_selection(), 9u);
    // The accept button that opened the browser is still held: nothing loads.
    psx_rewind_nav_held(0, 0, 1, 0, 0);
    EXPECT_FALSE(psx_rewind_load_pending());
    psx_rewind_nav_held(0, 0, 0, 0, 0);
    // Left: one step on the press, one at +280 ms, then one every 70 ms.
    psx_rewind_nav_held(1, 0, 0, 0, 1000);
    EXPECT_EQ(psx_rewind_selection(), 8u);
    psx_rewind_nav_held(1, 0, 0, 0, 1279);
    EXPECT_EQ(psx_rewind_selection(), 8u);
    psx_rewind_nav_held(1, 0, 0, 0, 1280);
    EXPECT_EQ(psx_rewind_selection(), 7u);
    psx_rewind_nav_held(1, 0, 0, 0, 1349);
    EXPECT_EQ(psx_rewind_selection(), 7u);
    psx_rewind_nav_held(1, 0, 0, 0, 1350);
    EXPECT_EQ(psx_rewind_selection(), 6u);
    psx_rewind_nav_held(0, 0, 0, 0, 1400);
    psx_rewind_nav_held(0, 0, 1, 0, 1500);
    EXPECT_TRUE(psx_rewind_load_pending());
    EXPECT_FALSE(psx_rewind_is_open());
}

// Key presses seen as events act even when the key is up again at the next
// look at the held keys (a tap within one slow turn of the browser's loop),
// and even when the key still counted as held from the opening; a press
// seen both ways acts once.
TEST_F(RewindMachine, BrowserKeyPressEventsActWithoutBeingSeenHeld) {
    capture_frames(10);
    psx_rewind_toggle();
    ASSERT_TRUE(psx_rewind_is_open());
    ASSERT_EQ(psx_rewind_selection(), 9u);
    psx_rewind_nav_press(0, 100);  // left: down and up again before the look
    psx_rewind_nav_held(0, 0, 0, 0, 100);
    EXPECT_EQ(psx_rewind_selection(), 8u);
    psx_rewind_nav_press(0, 200);  // left, still down at the look
    psx_rewind_nav_held(1, 0, 0, 0, 200);
    EXPECT_EQ(psx_rewind_selection(), 7u);
    psx_rewind_nav_held(0, 0, 0, 0, 300);
    psx_rewind_nav_press(1, 400);  // right
    EXPECT_EQ(psx_rewind_selection(), 8u);
    psx_rewind_nav_press(2, 500);  // accept, up again before the look
    psx_rewind_nav_held(0, 0, 0, 0, 500);
    EXPECT_TRUE(psx_rewind_load_pending());
    EXPECT_FALSE(psx_rewind_is_open());
    psx_rewind_nav_press(3, 600);  // closed: nothing more happens
    EXPECT_FALSE(psx_rewind_is_open());
}

}  // namespace
