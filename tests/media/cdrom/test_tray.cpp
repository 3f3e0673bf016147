// The lid, disc swaps, route events, the restore mount, the roster and the
// multi-disc tray's policy and log.
#include <string>

#include "menu/disc_tray.h"
#include "media/cdrom/cdrom_fixture.h"
#include "menu/savestate_menu.h"
#include "core/save_scope.h"

namespace cdrom_test {
namespace {

using V = std::vector<uint8_t>;

// The lid is driven by the debug reinsert, which closes it again by itself. Status bit 0x10 is the
// open lid, 0x02 the running motor and 0x01 an error, so 0x11 is an open lid with an error.
TEST_F(CdromTest, LidCycleReportsOpenForTwoSecondsThenTheClosedLidOnce) {
    cdrom_init(raw_disc(4).c_str());
    debug_force_cd_reinsert();
    const Reply lid = next();
    EXPECT_EQ(lid.code, 5);
    EXPECT_EQ(lid.bytes, (V{0x11, 0x08}));
    EXPECT_EQ(exec(0x01).bytes, (V{0x11}));
    EXPECT_EQ(exec(0x06).bytes, (V{0x11, 0x80})) << "no disc while the lid is open";
    // Two seconds of the console's 33,868,800 Hz clock: 2 * 33,868,800 = 67,737,600 cycles. The
    // lid is timed in guest cycles, so this needs no waiting on the host.
    run(67737600);
    // 0x12 is the motor bit plus a lid bit that stays set after closing until this command has
    // reported it; the second 0x01 therefore answers 0x02. The order of the two calls matters.
    EXPECT_EQ(exec(0x01).bytes, (V{0x12})) << "the closed lid, reported once";
    EXPECT_EQ(exec(0x01).bytes, (V{0x02}));
}

TEST_F(CdromTest, LidOpenInterruptWaitsForThePreviousAcknowledge) {
    cdrom_init(raw_disc(4).c_str());
    // The answer to 0x01 is left unacknowledged, so the lid opens while interrupt 3 is still
    // pending. flag() must keep showing 3, and code 5 arrives only after take() has acknowledged
    // it.
    command(0x01);
    run_to_irq();
    ASSERT_EQ(cdrom_route_tray_open(), 1);
    EXPECT_EQ(flag(), 3);
    EXPECT_EQ(take().code, 3);
    const Reply lid = next();
    EXPECT_EQ(lid.code, 5);
    EXPECT_EQ(lid.bytes, (V{0x11, 0x08}));
    EXPECT_EQ(cdrom_route_tray_open(), 0) << "already open";
    // Longer than the 67,737,600 cycles after which the debug lid cycle closes by itself, so an
    // opening that had a timer would show here.
    run(100000000);
    EXPECT_EQ(state().tray_open, 1) << "a route opening stays open";
    ASSERT_EQ(cdrom_route_tray_close(), 1);
    EXPECT_EQ(cdrom_route_tray_close(), 0) << "closing a closed lid";
}

TEST_F(CdromTest, SwapsOpenTheNewImageFirstAndKeepTheOldDiscOnFailure) {
    // The images differ in size and in tracks (one has 4 sectors and 1 track, two has 3 tracks),
    // so the counts below tell which is mounted.
    const std::string one = raw_disc(4, "one"), two = disc_fixture::make_one_file_cue(dir_.path()).string();
    const std::string missing = (dir_ / "missing.cue").string();
    cdrom_init(one.c_str());
    EXPECT_EQ(cdrom_replace_disc(missing.c_str()), 0);
    EXPECT_EQ(cdrom_has_disc(), 1);
    EXPECT_EQ(cdrom_mounted_sector_count(), 4);
    EXPECT_EQ(state().tray_open, 0) << "no lid cycle for a failed swap";

    // Kept entries are numbered from 1 without gaps: one is 1, missing is 2, two is 3. Setting the
    // roster accepts a missing image; the failure comes only when it is selected.
    const char* roster[] = {nullptr, one.c_str(), missing.c_str(), two.c_str()};
    cdrom_disc_roster_set(roster, 4, 1);
    ASSERT_EQ(cdrom_disc_roster_count(), 3) << "the null entry is skipped";
    EXPECT_STREQ(cdrom_disc_roster_path(1), one.c_str());
    EXPECT_EQ(cdrom_disc_roster_path(0), nullptr);
    EXPECT_EQ(cdrom_disc_roster_path(4), nullptr);
    EXPECT_EQ(cdrom_disc_select(4), 0);
    EXPECT_EQ(cdrom_disc_select(2), 0) << "a missing image";
    EXPECT_EQ(cdrom_disc_selected(), 1) << "the mounted disc stays selected";
    EXPECT_EQ(cdrom_mounted_sector_count(), 4);
    EXPECT_STRNE(cdrom_last_mount_error(), "");
    ASSERT_EQ(cdrom_disc_select(3), 1);
    EXPECT_EQ(cdrom_mounted_track_count(), 3);
    EXPECT_EQ(savestate_disc_scope(), 3);
    EXPECT_EQ(next().code, 5) << "the lid cycle of the change";

    // Begin mounts another image and sets the present disc aside; end with 0 drops the new one and
    // puts the kept disc back.
    ASSERT_EQ(cdrom_restore_mount_begin(one.c_str()), 1);
    EXPECT_EQ(cdrom_restore_mount_begin(one.c_str()), 0) << "one at a time";
    EXPECT_EQ(cdrom_mounted_track_count(), 1);
    cdrom_restore_mount_end(0);
    // Lets the lid cycle of the earlier select run out. The 0x01 after it uses up the lingering
    // lid bit, so that GetTN's status is 0x02 and not 0x12.
    run(67737600);
    exec(0x01);
    EXPECT_EQ(exec(0x13).bytes, (V{0x02, 0x01, 0x03})) << "the kept disc answers GetTN as before";
}

TEST_F(CdromTest, RosterTakesPathsBelow1024Characters) {
    const std::string ok(1023, 'a'), too_long(1024, 'b');
    // The overlong path is dropped before numbering, so ok becomes 1 and "B" becomes 2. The
    // selected number is kept as given, not shifted with the entries.
    const char* roster[] = {too_long.c_str(), ok.c_str(), "B"};
    cdrom_disc_roster_set(roster, 3, 2);
    EXPECT_EQ(cdrom_disc_roster_count(), 2);
    EXPECT_EQ(cdrom_disc_roster_path(1), ok);
    EXPECT_STREQ(cdrom_disc_roster_path(2), "B");
    EXPECT_EQ(cdrom_disc_selected(), 2);
    cdrom_disc_roster_set(roster, 0, 1);
    EXPECT_EQ(cdrom_disc_roster_count(), 0);
}

TEST_F(CdromTest, RouteEventsReportTheirFailures) {
    cdrom_init(raw_disc(4).c_str());
    char error[64] = "";
    EXPECT_EQ(cdrom_route_apply_event(3, nullptr, error, sizeof error), 0);
    EXPECT_STREQ(error, "tray close failed");
    EXPECT_EQ(cdrom_route_apply_event(4, (dir_ / "disc.cue").c_str(), error, sizeof error), 0);
    EXPECT_STREQ(error, "disc select failed") << "the lid is closed";
    EXPECT_EQ(cdrom_route_apply_event(9, nullptr, error, sizeof error), 0);
    EXPECT_STREQ(error, "unsupported route event");
    // Event 2 opens the lid, which event 4 requires: the same select that failed above now
    // succeeds.
    EXPECT_EQ(cdrom_route_apply_event(2, nullptr, error, sizeof error), 1);
    EXPECT_EQ(cdrom_route_apply_event(4, (dir_ / "disc.cue").c_str(), error, sizeof error), 1);
    CdromRouteObservation o{};
    cdrom_route_observe(&o);
    EXPECT_EQ(o.lid_open, 1u);
    // An open lid hides the disc from the observation although its image is mounted and its 4
    // sectors are still counted.
    EXPECT_EQ(o.disc_present, 0u);
    EXPECT_EQ(o.sector_count, 4u);
}

// The hook is a lambda without captures, so it reports through these globals.
int g_hook_calls = 0, g_hook_disc = 0;

TEST_F(CdromTest, DiscTrayPolicyAndLog) {
    const std::string a = raw_disc(4, "a"), b = raw_disc(5, "b"), c = raw_disc(6, "c");
    EXPECT_EQ(psx_disc_tray_cycle(2, 1), DISC_TRAY_NO_ROSTER);
    EXPECT_EQ(psx_disc_tray_cycle(0, 2), DISC_TRAY_OK) << "a reinsert needs no roster";
    const char* roster[] = {a.c_str(), b.c_str(), c.c_str()};
    cdrom_init(a.c_str());
    cdrom_disc_roster_set(roster, 3, 1);
    psx_disc_tray_set_host_hook([](void*, int32_t disc, const char*) { ++g_hook_calls, g_hook_disc = disc; },
                                nullptr);
    const uint64_t stale = psx_savestate_menu_slots_changed_count();
    EXPECT_EQ(psx_disc_tray_cycle(3, 1), DISC_TRAY_OK);
    EXPECT_EQ(cdrom_mounted_sector_count(), 6);
    EXPECT_EQ(g_hook_disc, 3);
    EXPECT_EQ(psx_savestate_menu_slots_changed_count(), stale + 1);
    EXPECT_EQ(psx_disc_tray_cycle(3, 1), DISC_TRAY_OK) << "remounting the same disc";
    EXPECT_EQ(g_hook_calls, 1) << "no hook for the same disc";
    EXPECT_EQ(psx_disc_tray_cycle(4, 3), DISC_TRAY_OUT_OF_RANGE);
    EXPECT_EQ(psx_disc_tray_cycle(-1, 3), DISC_TRAY_OUT_OF_RANGE);

    // The cue of disc 2 remains but its data is gone, so the number is in range and the failure
    // comes from opening the image.
    std::filesystem::remove(dir_ / "b.bin");
    EXPECT_EQ(psx_disc_tray_cycle(2, 1), DISC_TRAY_OPEN_FAILED);
    EXPECT_EQ(psx_disc_tray_mounted_disc(), 3) << "the mounted disc stays";
    EXPECT_EQ(cdrom_mounted_sector_count(), 6);

    // A request is served once and then polls as -1. A manual change to disc 3 does not rearm it;
    // resetting the session does.
    EXPECT_EQ(psx_disc_tray_auto_poll(1, 1), DISC_TRAY_OK);
    EXPECT_EQ(psx_disc_tray_auto_poll(1, 1), -1);
    psx_disc_tray_cycle(3, 1);
    EXPECT_EQ(psx_disc_tray_auto_poll(1, 1), -1) << "served once until the request changes";
    psx_disc_tray_reset_session();
    EXPECT_EQ(psx_disc_tray_auto_poll(1, 1), DISC_TRAY_OK);

    // Refused cycles are logged too, which lets the loop fill the log to 40 records. The ring
    // holds 32, so sequence numbers 8 to 39 remain: 8 in place 8, and 39 in place 39 % 32 = 7.
    const DiscTrayLogRecord* log = nullptr;
    while (psx_disc_tray_log(nullptr) < 40) psx_disc_tray_cycle(9, 5);
    ASSERT_EQ(psx_disc_tray_log(&log), 40u);
    EXPECT_EQ(log[8 % DISC_TRAY_LOG_SIZE].seq, 40u - 32u) << "the oldest record held";
    const DiscTrayLogRecord& last = log[39 % DISC_TRAY_LOG_SIZE];
    EXPECT_EQ(last.result, DISC_TRAY_OUT_OF_RANGE);
    // A refused request records the mounted disc at both ends: disc 1, from the last automatic
    // poll, and not the 9 that was asked for.
    EXPECT_EQ(last.from, 1);
    EXPECT_EQ(last.to, 1);
    EXPECT_STREQ(psx_disc_tray_result_name(4), "open_failed");
    EXPECT_STREQ(psx_disc_tray_result_name(5), "unknown");
    EXPECT_STREQ(psx_disc_tray_origin_name(6), "auto");
    EXPECT_STREQ(psx_disc_tray_origin_name(0), "unknown");
}

// cdrom_init keeps the lid, the roster and the speeds; power-off forgets them.
TEST_F(CdromTest, PowerOffForgetsWhatOutlivesAReset) {
    const std::string one = raw_disc(4, "one");
    cdrom_init(one.c_str());
    const char* roster[] = {one.c_str()};
    cdrom_disc_roster_set(roster, 1, 1);
    // Both speeds are set away from the 1 and 32 expected after power-off, so that forgetting them
    // is visible.
    cdrom_set_game_speed(4);
    cdrom_set_instant_rate(4096);
    ASSERT_EQ(cdrom_route_tray_open(), 1);
    cdrom_init(nullptr);
    EXPECT_EQ(state().tray_open, 1);
    EXPECT_EQ(cdrom_disc_roster_count(), 1);
    cdrom_power_off();
    EXPECT_EQ(state().tray_open, 0);
    EXPECT_EQ(cdrom_disc_roster_count(), 0);
    EXPECT_EQ(cdrom_get_game_speed(), 1);
    EXPECT_EQ(cdrom_get_instant_rate(), 32);
    EXPECT_EQ(cdrom_has_disc(), 0);
}

}  // namespace
}  // namespace cdrom_test
