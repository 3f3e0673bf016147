// Host services for mods and menus, the inert online-play interface, the
// window icon search and the launch-stage timing ring.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/host_frame_services.h"
#include "core/diag/launch_timing.h"
#include "mods/netplay/netplay_interface.h"
#include "host/pause_loops.h"
#include "host/window_icon.h"
#include "media/disc_fixture.h"

namespace fs = std::filesystem;

TEST(HostFrameServices, PauseStackAndMenuRegistration) {
    // The stack holds eight entries, one with a null reason included, and the ninth push returns
    // false without changing the depth.
    for (int i = 0; i < 8; ++i) EXPECT_TRUE(psx_host_pause_push(i == 3 ? nullptr : "menu"));
    EXPECT_FALSE(psx_host_pause_push("ninth"));
    EXPECT_EQ(psx_host_pause_depth(), 8);
    for (int i = 0; i < 9; ++i) psx_host_pause_pop();  // a pop on an empty stack is harmless
    EXPECT_EQ(psx_host_pause_depth(), 0);
    EXPECT_EQ(psx_host_pause_reason(), nullptr);
    // A null reason still makes an entry and reads back as "host", which tells it apart from an
    // empty stack, whose reason is a null pointer.
    psx_host_pause_push(nullptr);
    EXPECT_STREQ(psx_host_pause_reason(), "host");
    psx_host_pause_pop();
    // A probe that returns true turns the push away even though the stack is empty at this point.
    psx_host_pause_set_refuse_probe([] { return true; });
    EXPECT_FALSE(psx_host_pause_push("x"));
    psx_host_pause_set_refuse_probe(host_pause_refuse_netplay);  // no match runs: allowed
    EXPECT_TRUE(psx_host_pause_push("x"));
    psx_host_pause_pop();

    PsxMenuProvider v1{}, v2{};
    v1.version = 1;
    v2.version = 2;
    EXPECT_TRUE(psx_menu_set_provider(&v1));
    EXPECT_FALSE(psx_menu_set_provider(&v2));
    EXPECT_EQ(psx_menu_provider(), &v1);
    // The registry hands back the very address it was given, and v1 is a local, so it has to be
    // cleared before the test returns or a dangling pointer would stay registered.
    EXPECT_TRUE(psx_menu_set_provider(nullptr));
    EXPECT_EQ(psx_menu_provider(), nullptr);
}

TEST(HostFrameServices, CommandLineQuoting) {
    struct Case {
        const char* in;
        const char* out;
    };
    // An empty argument becomes a pair of quotes, or it would vanish from the command line.
    // Backslashes double where a quote follows them: the one at the end of the folder becomes two
    // before the closing quote, and the two before an inner quote become 2 * 2 + 1 = 5, the last
    // one escaping that quote.
    const Case cases[] = {{"", "\"\""},
                          {"plain", "plain"},
                          {"a b", "\"a b\""},
                          {"C:\\My Games\\", "\"C:\\My Games\\\\\""},
                          {"say \"hi\"", "\"say \\\"hi\\\"\""},
                          {"a\\\\\"b", "\"a\\\\\\\\\\\"b\""}};
    for (const Case& c : cases) {
        char out[64];
        EXPECT_EQ(psx_win_cmdline_quote(c.in, out, sizeof out), std::strlen(c.out)) << c.in;
        EXPECT_STREQ(out, c.out);
    }
    char small[4];
    // The result is the length of the full quoted text without its terminator, even when the
    // buffer is too short: "a b c" in quotes is 7 characters, and 4 bytes keep the first three and
    // a terminator.
    EXPECT_EQ(psx_win_cmdline_quote("a b c", small, sizeof small), 7u);
    EXPECT_STREQ(small, "\"a ");
    // Joining no arguments still gives an allocated string, which the caller frees like any other.
    char* none = psx_win_cmdline_join(0, nullptr);
    ASSERT_NE(none, nullptr);
    EXPECT_STREQ(none, "");
    std::free(none);
    const char* argv[] = {"prog", "a b", ""};
    char* all = psx_win_cmdline_join(3, argv);
    EXPECT_STREQ(all, "prog \"a b\" \"\"");
    std::free(all);
}

TEST(HostFrameServices, DrawHooksAndVideoChanges) {
    // Static storage lets both lambdas count here without a capture.
    static int draws = 0;
    psx_host_overlay_set_draw_cb(
        [](int, int, void*) {
            ++draws;
            // Replacing the hook from inside its own draw does not block.
            psx_host_overlay_set_draw_cb([](int, int, void*) { draws += 10; }, nullptr);
        },
        nullptr);
    psx_host_overlay_draw(0, 10);  // nothing for a zero size
    psx_host_overlay_draw(640, 480);
    psx_host_overlay_draw(640, 480);
    // The zero-width draw is skipped, the first real one adds 1 and swaps the hook, and the second
    // runs the new hook and adds 10, so 0 + 1 + 10 = 11.
    EXPECT_EQ(draws, 11);
    psx_host_overlay_set_draw_cb(nullptr, nullptr);
    EXPECT_FALSE(psx_host_overlay_has_draw());
    psx_host_set_hud_draw_cb([](int w, int, void*) { return w; }, nullptr);
    EXPECT_EQ(psx_host_hud_draw(320, 240), 320);
    psx_host_set_hud_draw_cb(nullptr, nullptr);
    EXPECT_EQ(psx_host_hud_draw(320, 240), 0);
    EXPECT_FALSE(psx_host_input_sink_dispatch(nullptr));

    PsxHostVideoSettings a{0, 0, 1, 0, 2, 0, 0, 1000}, b = a;
    b.fullscreen_mode = 1;
    b.supersample_milli = 2000;
    b.render_thread = 1;
    // The live mask and the restart mask share no bit here. Passing backend 0 adds 0x02 to the
    // restart mask for the same pair of settings.
    EXPECT_EQ(psx_host_video_live_changes(&a, &b), 0x81u);
    EXPECT_EQ(psx_host_video_restart_bits(&a, &b), 0x04u);
    EXPECT_EQ(psx_host_video_restart_bits_backend(&a, &b, 0), 0x06u);
    EXPECT_EQ(psx_host_video_live_changes(nullptr, &b), 0u);
}

TEST(HostFrameServices, NetplayAnswersOfThisBuild) {
    EXPECT_EQ(psx_netplay_start(nullptr), -1);
    EXPECT_EQ(psx_netplay_local_slot(), -1);
    EXPECT_EQ(psx_netplay_poll_admit(), 1);
    EXPECT_STREQ(psx_netplay_transport_name(), "none");
    EXPECT_TRUE(psx_lobby_seat_valid(0) && psx_lobby_seat_valid(7));
    EXPECT_FALSE(psx_lobby_seat_valid(8));
    // Converted to unsigned, -1 is 4294967295, far above the last valid seat, 7.
    EXPECT_FALSE(psx_lobby_seat_valid(uint32_t(-1)));
    char bios[10] = "unchanged";
    int status = 7;
    // "openbios" needs 8 characters and a terminator. A size of 8 therefore fails and leaves the
    // buffer as it was, while 9 just fits.
    EXPECT_EQ(psx_lobby_settle_session_bios(bios, 8, &status, nullptr, 0), -1);
    EXPECT_EQ(std::string(bios, 8), "unchange");
    EXPECT_EQ(psx_lobby_settle_session_bios(bios, 9, &status, nullptr, 0), 0);
    EXPECT_STREQ(bios, "openbios");
    EXPECT_EQ(status, 0);
    EXPECT_EQ(psx_lobby_match_caps()->valid, 0);
    char text[8];
    psx_netplay_link_diag(text, sizeof text);
    EXPECT_STREQ(text, "off");
    const char* tag = nullptr;
    EXPECT_EQ(np_sched_on_remote_miss(0, 0, 0, 0, 0, &tag), 1);
    EXPECT_STREQ(tag, "stub");
}

TEST(HostFrameServices, WindowIconSearchIsCached) {
    disc_fixture::TempDir dir("icon");
    fs::create_directories(dir / "app/bin");
    fs::create_directories(dir / "app/assets");
    disc_fixture::write_text(dir / "app/assets/fennrel.png", "png");
    psx_window_icon_forget();  // an earlier test of this program may have searched
    // One level up, in ../assets.
    EXPECT_EQ(psx_window_icon_path((dir / "app/bin/fennrel").c_str()), (dir / "app/bin/../assets/fennrel.png").string());
    // The program path differs, yet the first answer comes back: once found, the icon path is kept
    // until it is forgotten.
    EXPECT_EQ(psx_window_icon_path("/elsewhere/fennrel"), (dir / "app/bin/../assets/fennrel.png").string());
    psx_window_icon_forget();  // no path inside this test's folder reaches the next test
}

TEST(HostFrameServices, LaunchTimingRing) {
    using namespace FennrelV4;
    const std::string l63(63, 'a'), l64(64, 'b');
    // The ring is the process's: other tests of this program may have timed
    // stages before this one.
    uint64_t before = 0;
    // A null buffer of size 0 fetches just the count of records written so far, the base for the
    // totals at the end.
    host_launch_timing_snapshot(nullptr, 0, &before, nullptr);
    { HostLaunchTimingScope s(HostLaunchStage::resolve, l63.c_str(), nullptr); }
    { HostLaunchTimingScope s(HostLaunchStage::resolve, l64.c_str(), "d"); }
    HostLaunchTimingRecord r[256];
    // A snapshot smaller than the ring returns the newest records, oldest of them first, so r[0]
    // is the 63-character label and r[1] the 64-character one, cut to 63.
    ASSERT_EQ(host_launch_timing_snapshot(r, 2, nullptr, nullptr), 2u);
    EXPECT_EQ(std::string(r[0].label), l63);
    EXPECT_EQ(r[0].flags, 0u);
    EXPECT_EQ(std::string(r[1].label), std::string(63, 'b'));
    EXPECT_EQ(r[1].flags, 1u);
    EXPECT_STREQ(host_launch_timing_stage_name(6), "resolve");
    EXPECT_STREQ(host_launch_timing_stage_name(16), "unknown");

    // A scope on another thread while this one has a scope open has no parent.
    uint64_t outer_id = 0;
    {
        HostLaunchTimingScope outer(HostLaunchStage::commit, "outer", nullptr);
        // Joining here makes the worker's record land before the inner one, which fixes the order
        // checked below.
        std::thread([] { HostLaunchTimingScope w(HostLaunchStage::overlay_worker, "worker", nullptr); }).join();
        { HostLaunchTimingScope inner(HostLaunchStage::resolve, "inner", nullptr); }
        // A record is written when its scope closes, so the still open outer scope is not among
        // these two. Its id is already known from the inner record's parent_id.
        host_launch_timing_snapshot(r, 2, nullptr, nullptr);
        EXPECT_STREQ(r[0].label, "worker");
        EXPECT_EQ(r[0].parent_id, 0u);
        EXPECT_STREQ(r[1].label, "inner");
        outer_id = r[1].parent_id;
    }
    host_launch_timing_snapshot(r, 1, nullptr, nullptr);
    EXPECT_EQ(r[0].id, outer_id);

    for (int i = 0; i < 295; ++i) HostLaunchTimingScope s(HostLaunchStage::commit, "x", nullptr);
    uint64_t written = 0, overwritten = 0;
    const size_t n = host_launch_timing_snapshot(r, 1000, &written, &overwritten);
    // Two label scopes, then worker, inner and outer, then 295 in the loop make 300 new records.
    // The ring keeps 256, so 300 - 256 = 44 more than before are overwritten.
    EXPECT_EQ(written, before + 300u);
    EXPECT_EQ(overwritten, before + 44u);
    ASSERT_EQ(n, 256u);
    // Sequence numbers start at 1, so the oldest survivor follows the last overwritten record:
    // with before = 0 the ring holds 45 to 300.
    EXPECT_EQ(r[0].sequence, before + 45u);
    EXPECT_EQ(r[255].sequence, before + 300u);
}
