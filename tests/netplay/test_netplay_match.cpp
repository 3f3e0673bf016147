// A match as the player starts it: the real program refuses a match it
// cannot play (no verified disc; no netplay library), and the test build of
// the program plays one against a scripted peer on 127.0.0.1 — the scripted
// pad's words arriving tick for tick, a silent peer ending the match by the
// admit-stall limit and a leaving peer by the disconnect text.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>
#include <string>
#include <vector>

#include "command_output.h"
#include "display_rerun.h"
#include "platform/process.h"
#include "program_place.h"
#include "host/netplay/netplay_barrier.h"
#include "media/disc_fixture.h"
#include "scripted_peer.h"

namespace {

using fennrel_test::program_output;
using fennrel_test::ScriptedPeer;

std::string demo_cue() { return std::string(FENNREL_GUEST_DIR) + "/demo.cue"; }
// A program that runs frame after frame until it is stopped.
std::string long_cue() { return std::string(FENNREL_GUEST_DIR) + "/padfold.cue"; }

struct MatchRun {
    std::string out;
    int status = -1;
    std::string report;  // the run's psx_last_run_report.json
};

// `settings`: the text of a settings.toml beside the program (none when empty).
// `headless` false: a window on SDL's offscreen driver, no display needed.
MatchRun run_match(const char* exe, const std::string& tag, std::vector<std::string> args,
                   std::vector<std::string> env, const std::string& settings = "", bool headless = true) {
    disc_fixture::TempDir dir(tag);
    fennrel_test::place_program(dir.path(), exe);
    if (!settings.empty()) disc_fixture::write_text(dir / "settings.toml", settings);
    std::vector<std::string> argv = {(dir / "fennrel").string(), headless ? "--headless" : "--no-launcher",
                                     "--memcard-dir", dir.path().string()};
    if (!headless) {
        argv.insert(argv.end(), {"--renderer", "software"});
        env.insert(env.end(), {"SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy"});
    }
    argv.insert(argv.end(), args.begin(), args.end());
    bool exit_set = false;
    for (const std::string& e : env) exit_set |= e.rfind("PSX_EXIT_AFTER_MS=", 0) == 0;
    if (!exit_set) env.push_back("PSX_EXIT_AFTER_MS=120000");  // never outlives a broken test
    MatchRun r;
    r.out = program_output(argv, &r.status, {env, dir.path().string()});
    std::ifstream report(dir / "psx_last_run_report.json");
    std::stringstream text;
    text << report.rdbuf();
    r.report = text.str();
    return r;
}

bool has(const std::string& out, const std::string& text) { return out.find(text) != std::string::npos; }

TEST(NetplayMatch, ThisBuildRefusesAMatchItCannotPlay) {
    // A bad stall limit is named although the start is refused before the
    // barrier would first use it.
    const MatchRun no_disc =
        run_match(FENNREL_EXE, "np_nodisc", {}, {"PSX_NETPLAY=1", "PSX_NET_ADMIT_STALL_MS=5"});
    ASSERT_TRUE(WIFEXITED(no_disc.status)) << no_disc.out;
    EXPECT_EQ(WEXITSTATUS(no_disc.status), 1) << no_disc.out;
    EXPECT_TRUE(has(no_disc.out, "fennrel: start refused (netplay_disc)")) << no_disc.out;
    EXPECT_TRUE(has(no_disc.out, "no verified disc TOC fingerprint")) << no_disc.out;
    EXPECT_TRUE(has(no_disc.out, "fennrel: PSX_NET_ADMIT_STALL_MS=5 ignored (expected 2000..600000)")) << no_disc.out;

    if (!std::filesystem::exists(demo_cue())) GTEST_SKIP() << "built without the guest programs";
    // A scaled guest clock is part of what the peers agree on.
    const MatchRun no_lib = run_match(FENNREL_EXE, "np_nolib", {"--disc", demo_cue(), "--net-peer", "127.0.0.1:7000"},
                                      {"PSX_GUEST_CYCLE_SCALE=2"});
    ASSERT_TRUE(WIFEXITED(no_lib.status)) << no_lib.out;
    EXPECT_EQ(WEXITSTATUS(no_lib.status), 1) << no_lib.out;
    EXPECT_TRUE(has(no_lib.out, "This build has no netplay: it was built without the netplay library.")) << no_lib.out;
    EXPECT_TRUE(has(no_lib.out, "fennrel: start refused (netplay_start)")) << no_lib.out;
    EXPECT_TRUE(has(no_lib.out, "fennrel: netplay start failed (-1)")) << no_lib.out;
    EXPECT_TRUE(has(no_lib.out, "fennrel: netplay requires guest_cycle_scale 2, batch profile 0 on every peer"))
        << no_lib.out;
}

#ifdef FENNREL_FAKEPEER_EXE

TEST(NetplayMatch, ScriptedPadWordsArriveTickForTick) {
    if (!std::filesystem::exists(long_cue())) GTEST_SKIP() << "built without the guest programs";
    ScriptedPeer peer({-1, 200, {}});  // leaves at tick 200
    ASSERT_NE(peer.port(), 0);
    const uint32_t seed = 4660;
    const MatchRun r = run_match(FENNREL_FAKEPEER_EXE, "np_seed",
                                 {"--disc", long_cue(), "--net-peer", "127.0.0.1:" + std::to_string(peer.port())},
                                 {"PSX_NET_TEST_INPUT_SEED=" + std::to_string(seed)});
    ASSERT_TRUE(WIFEXITED(r.status)) << r.out;
    EXPECT_EQ(WEXITSTATUS(r.status), 0) << r.out;
    EXPECT_TRUE(has(r.out, "fennrel: netplay TEST INPUT on (PSX_NET_TEST_INPUT_SEED=4660, from sim tick 0)")) << r.out;
    EXPECT_TRUE(has(r.out, "fennrel: netplay lockstep armed (sim_tick=1")) << r.out;
    const auto words = peer.words();
    ASSERT_EQ(words.size(), 201u) << r.out;
    EXPECT_TRUE(has(r.out, "fennrel: The match ended: the other player left or stopped responding.")) << r.out;
    uint32_t expected_tick = 0;
    int pressed = 0;
    for (const auto& [tick, word] : words) {
        ASSERT_EQ(tick, expected_tick++) << "a tick went missing";
        const uint16_t want = tick < 64 ? 0xFFFF : netplay_test_input_buttons(seed, 0, false, tick);
        ASSERT_EQ(word, want) << "tick " << tick;
        pressed += word != 0xFFFF;
    }
    EXPECT_GT(pressed, 0);
}

TEST(NetplayMatch, ASilentPeerEndsTheMatchByTheStallLimit) {
    if (!std::filesystem::exists(long_cue())) GTEST_SKIP() << "built without the guest programs";
    ScriptedPeer peer({30, -1, {}});
    const MatchRun r = run_match(FENNREL_FAKEPEER_EXE, "np_silent",
                                 {"--disc", long_cue(), "--net-peer", "127.0.0.1:" + std::to_string(peer.port())},
                                 {"PSX_NET_ADMIT_STALL_MS=2000"});
    ASSERT_TRUE(WIFEXITED(r.status)) << r.out;
    EXPECT_EQ(WEXITSTATUS(r.status), 0) << r.out;
    const size_t stall = r.out.find("fennrel: netplay admit stall timeout sim=30 ");
    const size_t ended = r.out.find("fennrel: The match ended: the players' games stopped running in step.");
    ASSERT_NE(stall, std::string::npos) << r.out;
    ASSERT_NE(ended, std::string::npos) << r.out;
    EXPECT_LT(stall, ended);
    // Two seconds of waiting for the peer, none of it taken for a freeze.
    std::smatch waits;
    ASSERT_TRUE(std::regex_search(r.out, waits, std::regex("fake session: ([0-9]+) waits, ([0-9]+) of them out of")))
        << r.out;
    EXPECT_GT(std::stoull(waits[1].str()), 0u) << r.out;
    EXPECT_EQ(waits[1].str(), waits[2].str()) << r.out;
}

// With the timing switch, the frame-rate line of a match carries its online
// timing: work and wait per admitted frame, replays, present gaps.
TEST(NetplayMatch, TimingTotalsJoinTheFrameRateLine) {
    if (!std::filesystem::exists(long_cue())) GTEST_SKIP() << "built without the guest programs";
    ScriptedPeer peer({-1, -1, {}});
    const MatchRun r = run_match(FENNREL_FAKEPEER_EXE, "np_timing",
                                 {"--disc", long_cue(), "--net-peer", "127.0.0.1:" + std::to_string(peer.port())},
                                 {"PSX_FPS_TELEMETRY=1", "PSX_NETPLAY_TIMING=1", "PSX_EXIT_AFTER_MS=4000"}, "",
                                 false);
    ASSERT_TRUE(WIFEXITED(r.status)) << r.out;
    EXPECT_EQ(WEXITSTATUS(r.status), 0) << r.out;
    ASSERT_TRUE(has(r.out, "fennrel: netplay lockstep armed")) << r.out;
    // Every line of the match carries the online part; once the window shows
    // pictures, their gaps are timed.
    const char* format = " | guest=%lf ms/f admit=%lf ms/f replay=0%% present_gap_p95=%u ms max=%u ms (n=%llu)";
    int lines = 0;
    unsigned largest_gap = 0;
    for (size_t at = r.out.find("[FPS] game: "); at != std::string::npos; at = r.out.find("[FPS] game: ", at + 1)) {
        const std::string line = r.out.substr(at, r.out.find('\n', at) - at);
        const size_t part = line.find(" | guest=");
        ASSERT_NE(part, std::string::npos) << line;
        double guest = -1, admit = -1;
        unsigned p95 = 0, max = 0;
        unsigned long long n = 0;
        ASSERT_EQ(std::sscanf(line.c_str() + part, format, &guest, &admit, &p95, &max, &n), 5) << line;
        EXPECT_GE(guest, 0.0) << line;
        EXPECT_GE(admit, 0.0) << line;
        EXPECT_GT(n, 0u) << line;
        EXPECT_LE(p95, max) << line;
        largest_gap = std::max(largest_gap, max);
        ++lines;
    }
    EXPECT_GE(lines, 2) << r.out;
    EXPECT_GT(largest_gap, 0u) << "the window's presents were timed\n" << r.out;
    // Without the switch the line stays as it was.
    const MatchRun plain = run_match(FENNREL_FAKEPEER_EXE, "np_timing_off",
                                     {"--disc", long_cue(), "--net-peer", "127.0.0.1:" + std::to_string(peer.port())},
                                     {"PSX_FPS_TELEMETRY=1", "PSX_EXIT_AFTER_MS=3000"});
    EXPECT_TRUE(has(plain.out, "[FPS] game: ")) << plain.out;
    EXPECT_FALSE(has(plain.out, " | guest=")) << plain.out;
}

// The player's settings turn the BIOS call emulation off; the match boots
// as the game's own configuration says (on), and says so.
TEST(NetplayMatch, ALeavingPeerEndsTheMatchWithTheDisconnectText) {
    if (!std::filesystem::exists(long_cue())) GTEST_SKIP() << "built without the guest programs";
    ScriptedPeer peer({-1, 40, {}});
    const MatchRun r = run_match(FENNREL_FAKEPEER_EXE, "np_leave",
                                 {"--disc", long_cue(), "--net-peer", "127.0.0.1:" + std::to_string(peer.port())}, {},
                                 "settings_format = 2\n[video]\nbios_hle = false\n");
    ASSERT_TRUE(WIFEXITED(r.status)) << r.out;
    EXPECT_EQ(WEXITSTATUS(r.status), 0) << r.out;
    EXPECT_TRUE(has(r.out, "fennrel: The match ended: the other player left or stopped responding.")) << r.out;
    EXPECT_FALSE(has(r.out, "admit stall timeout")) << r.out;
    EXPECT_TRUE(has(r.out, "fennrel: Netplay: this match uses the game's own BIOS setting.")) << r.out;
    EXPECT_TRUE(has(r.out, "bios_backend=HLE")) << r.out;
}

// A match of the test build in a window on the display: its output as it
// comes, its window for synthetic keys, its end.
class WindowedMatch {
public:
    WindowedMatch(const std::string& tag, int port, const std::string& cue, std::vector<std::string> env)
        : dir_(tag) {
        fennrel_test::place_program(dir_.path(), FENNREL_FAKEPEER_EXE);
        // Leak detection off in the windowed child, as the other windowed
        // fixtures have it: at the exit of a program that has loaded the GL
        // driver, the leak checker's walk of the threads' dynamic TLS can
        // itself crash (its tracer caught SIGSEGV in some runs) and turn a
        // clean exit into status 1. The address checks stay on.
        env.insert(env.end(), {"PSX_EXIT_AFTER_MS=120000", "SDL_AUDIODRIVER=dummy", "LSAN_OPTIONS=detect_leaks=0"});
        pid_ = fennrel_test::spawn_to_file({(dir_ / "fennrel").string(), "--no-launcher", "--memcard-dir",
                                            dir_.path().string(), "--disc", cue, "--net-peer",
                                            "127.0.0.1:" + std::to_string(port)},
                                           {env, dir_.path().string()}, (dir_ / "out.txt").string());
    }
    ~WindowedMatch() {
        if (pid_ >= 0 && status_ == -1) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    bool started() const { return pid_ >= 0; }
    std::string out() const { return read(dir_ / "out.txt"); }
    std::string report() const { return read(dir_ / "psx_last_run_report.json"); }
    // Waits until the output holds `text` (false after a minute).
    bool wait_for(const std::string& text) const {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!has(out(), text) && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return has(out(), text);
    }
    // A key pressed in the focused window; false without a window.
    bool key(const std::string& name) const {
        std::string window;
        std::istringstream ids(
            program_output({"timeout", "30", "xdotool", "search", "--sync", "--pid", std::to_string(pid_)}));
        for (std::string line; std::getline(ids, line);)
            if (!line.empty()) window = line;
        if (window.empty()) return false;
        program_output({"timeout", "30", "xdotool", "windowfocus", "--sync", window});
        program_output({"timeout", "30", "xdotool", "key", name});
        return true;
    }
    // The exit status once the run ended (it is killed after a minute: -1).
    int wait_exit() {
        int status = -1;
        for (int i = 0; i < 600 && ::waitpid(pid_, &status, WNOHANG) != pid_; ++i) {
            status = -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        status_ = status;
        if (status == -1) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            status_ = 0;
        }
        return status;
    }
    void stop() const { ::kill(pid_, SIGTERM); }

private:
    static std::string read(const std::filesystem::path& path) {
        std::ifstream f(path);
        std::stringstream t;
        t << f.rdbuf();
        return t.str();
    }
    disc_fixture::TempDir dir_;
    pid_t pid_ = -1;
    int status_ = -1;
};

// In a window, Escape while the match waits for a silent peer ends it: the
// run ends with status 0 and its report names the barrier's way out.
TEST(NetplayMatch, EscapeEndsTheWaitOfAWindowedMatch) {
    if (!std::filesystem::exists(long_cue())) GTEST_SKIP() << "built without the guest programs";
    if (fennrel::platform::find_in_path("xdotool").empty()) GTEST_SKIP() << "xdotool is missing";
    if (!fennrel_test::on_a_display()) return;
    ScriptedPeer peer({30, -1, {}});
    WindowedMatch match("np_escape", peer.port(), long_cue(), {"PSX_NET_ADMIT_STALL_MS=600000"});
    ASSERT_TRUE(match.started());
    ASSERT_TRUE(match.wait_for("fennrel: netplay admit waiting sim=30 ")) << match.out();
    ASSERT_TRUE(match.key("Escape")) << match.out();
    const int status = match.wait_exit();
    ASSERT_TRUE(WIFEXITED(status)) << match.out();
    EXPECT_EQ(WEXITSTATUS(status), 0) << match.out();
    EXPECT_TRUE(has(match.report(), "netplay_barrier_escape")) << match.report() << match.out();
    EXPECT_FALSE(has(match.out(), "admit stall timeout")) << match.out();
}

// The summed brightness of a screen's pixels.
uint64_t brightness(const std::vector<uint8_t>& pixels) {
    uint64_t sum = 0;
    for (size_t i = 0; i + 3 < pixels.size(); i += 4) sum += pixels[i] + pixels[i + 1] + pixels[i + 2];
    return sum;
}

// While the rollback of a match holds its tip for a paused peer, the window
// presents the held picture again and again: scanlines switched on (F6)
// while the match waits at tick 40 darken the picture on the screen at once,
// the match still waiting. (The test build's session holds the tip; this
// build has no rollback of its own.)
TEST(NetplayMatch, AHeldTipShowsTheWaitingPictureAnew) {
    const std::string cue = std::string(FENNREL_GUEST_DIR) + "/hookvsync.cue";
    if (!std::filesystem::exists(cue)) GTEST_SKIP() << "built without the guest programs";
    if (fennrel::platform::find_in_path("xdotool").empty()) GTEST_SKIP() << "xdotool is missing";
    if (!fennrel_test::on_a_display({{}, false, true})) return;
    if (fennrel_test::screen_pixels().empty()) GTEST_SKIP() << "the display keeps no screen file to look at";
    ScriptedPeer peer({40, -1, {}});
    WindowedMatch match("np_hold", peer.port(), cue,
                        {"FENNREL_FAKE_SESSION=hold", "PSX_NET_ADMIT_STALL_MS=600000", "PSX_OSD_TRACE=1"});
    ASSERT_TRUE(match.started());
    ASSERT_TRUE(match.wait_for("fennrel: netplay admit waiting sim=40 ")) << match.out();
    const uint64_t before = brightness(fennrel_test::screen_pixels());
    ASSERT_GT(before, 0u) << "the window shows the program's picture";
    ASSERT_TRUE(match.key("F6")) << match.out();
    ASSERT_TRUE(match.wait_for("fennrel: osd: Scanlines on")) << match.out();
    uint64_t after = before;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (after * 10 > before * 9 && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        after = brightness(fennrel_test::screen_pixels());
    }
    EXPECT_LE(after * 10, before * 9) << "before " << before << ", after " << after << "\n" << match.out();
    EXPECT_EQ(peer.words().size(), 41u) << "the match waits at tick 40";
    match.stop();
    const int status = match.wait_exit();
    ASSERT_TRUE(WIFEXITED(status)) << match.out();
    EXPECT_EQ(WEXITSTATUS(status), 0) << match.out();
}

// A windowed match whose window system left a quit request queued as the
// match starts: a bare request is dropped and the match plays on until the
// peer leaves; the window's own close event still ends the match, as the
// player closing the window.
TEST(NetplayMatch, AQuitQueuedAsTheMatchStartsEndsItOnlyWithTheWindowsClose) {
    if (!std::filesystem::exists(long_cue())) GTEST_SKIP() << "built without the guest programs";
    const struct {
        const char* words;
        bool ends_by_close;
    } cases[] = {{"quit", false}, {"close", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.words);
        ScriptedPeer peer({-1, 40, {}});
        const MatchRun r = run_match(FENNREL_FAKEPEER_EXE, std::string("np_quit_") + c.words,
                                     {"--disc", long_cue(), "--net-peer", "127.0.0.1:" + std::to_string(peer.port())},
                                     {std::string("FENNREL_FAKE_SESSION=") + c.words}, "", false);
        ASSERT_TRUE(WIFEXITED(r.status)) << r.out;
        EXPECT_EQ(WEXITSTATUS(r.status), 0) << r.out;
        const bool left = has(r.out, "fennrel: The match ended: the other player left or stopped responding.");
        EXPECT_EQ(left, !c.ends_by_close) << r.out;
        EXPECT_EQ(has(r.out, "fennrel: netplay lockstep armed"), !c.ends_by_close) << r.out;
        EXPECT_EQ(has(r.report, "sdl_window_close"), c.ends_by_close) << r.out;
        if (!c.ends_by_close) {
            EXPECT_EQ(peer.words().size(), 41u) << r.out;
        }
    }
}

// A gamepad plugged in as the match starts is opened for player 1 while the
// match waits, and its button held from tick 100 on reaches the other player
// in the following ticks, also where SDL leaves the gamepads' state to the
// program (SDL_AUTO_UPDATE_JOYSTICKS=0): the wait brings it up to date.
// With PSX_START_BISECT_NO_GC_UPDATE_IN_ADMIT=1 it does not, and says so.
TEST(NetplayMatch, AGamepadPressWhileTheMatchWaitsReachesThePeer) {
    if (!std::filesystem::exists(long_cue())) GTEST_SKIP() << "built without the guest programs";
    const std::string settings = "settings_format = 2\n[controller]\np1_device = \"gamepad\"\n";
    for (const bool updates : {true, false}) {
        SCOPED_TRACE(updates ? "updated in the wait" : "not updated in the wait");
        ScriptedPeer peer({-1, 160, {}});
        std::vector<std::string> env = {"FENNREL_FAKE_SESSION=vpad", "SDL_AUTO_UPDATE_JOYSTICKS=0"};
        if (!updates) env.push_back("PSX_START_BISECT_NO_GC_UPDATE_IN_ADMIT=1");
        const MatchRun r = run_match(FENNREL_FAKEPEER_EXE, "np_vpad",
                                     {"--disc", long_cue(), "--net-peer", "127.0.0.1:" + std::to_string(peer.port())},
                                     env, settings, false);
        ASSERT_TRUE(WIFEXITED(r.status)) << r.out;
        EXPECT_EQ(WEXITSTATUS(r.status), 0) << r.out;
        ASSERT_TRUE(has(r.out, "fennrel: fake session: virtual gamepad attached")) << r.out;
        EXPECT_TRUE(has(r.out, "fennrel runtime: opened controller for slot 1")) << r.out;
        EXPECT_EQ(has(r.out, "fennrel: start-bisect NO GameControllerUpdate in admit spin"), !updates) << r.out;
        const auto words = peer.words();
        ASSERT_EQ(words.size(), 161u) << r.out;
        uint32_t first_pressed = 0;
        for (const auto& [tick, word] : words) {
            if (word == 0xFFFF) continue;
            EXPECT_EQ(word, 0xBFFFu) << "tick " << tick << ": only Cross is held";
            if (!first_pressed) first_pressed = tick;
        }
        if (updates) {
            EXPECT_GE(first_pressed, 100u) << r.out;
            EXPECT_LE(first_pressed, 102u) << r.out;
            EXPECT_EQ(words.at(160), 0xBFFFu) << r.out;
        } else {
            EXPECT_EQ(first_pressed, 0u) << "tick " << first_pressed << "\n" << r.out;
        }
    }
}

TEST(NetplayMatch, APeerBeyondTheLoopbackIsRefused) {
    if (!std::filesystem::exists(long_cue())) GTEST_SKIP() << "built without the guest programs";
    const MatchRun r = run_match(FENNREL_FAKEPEER_EXE, "np_far", {"--disc", long_cue(), "--net-peer", "10.0.0.1:7000"},
                                 {});
    ASSERT_TRUE(WIFEXITED(r.status)) << r.out;
    EXPECT_EQ(WEXITSTATUS(r.status), 1) << r.out;
    EXPECT_TRUE(has(r.out, "fennrel: start refused (netplay_start)")) << r.out;
}

#endif

}  // namespace
