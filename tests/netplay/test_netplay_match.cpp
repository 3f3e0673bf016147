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
#include "host/netplay/netplay_barrier.h"
#include "media/disc_fixture.h"
#include "scripted_peer.h"
#include "program_place.h"

namespace {

using fennrel_test::program_output;
using fennrel_test::ScriptedPeer;

std::string demo_cue() { return std::string(FENNREL_GUEST_DIR) + "/demo.cue"; }
// A program that runs frame after frame until it is stopped.
std::string long_cue() { return std::string(FENNREL_GUEST_DIR) + "/padfold.cue"; }

struct MatchRun {
    std::string out;
    int status = -1;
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

// In a window, Escape while the match waits for a silent peer ends it: the
// run ends with status 0 and its report names the barrier's way out.
TEST(NetplayMatch, EscapeEndsTheWaitOfAWindowedMatch) {
    if (!std::filesystem::exists(long_cue())) GTEST_SKIP() << "built without the guest programs";
    if (fennrel::platform::find_in_path("xdotool").empty()) GTEST_SKIP() << "xdotool is missing";
    if (!fennrel_test::on_a_display()) return;
    ScriptedPeer peer({30, -1, {}});
    disc_fixture::TempDir dir("np_escape");
    fennrel_test::place_program(dir.path(), FENNREL_FAKEPEER_EXE);
    const std::filesystem::path out_file = dir / "out.txt";
    const pid_t pid = fennrel_test::spawn_to_file(
        {(dir / "fennrel").string(), "--no-launcher", "--memcard-dir", dir.path().string(), "--disc", long_cue(),
         "--net-peer", "127.0.0.1:" + std::to_string(peer.port())},
        {{"PSX_NET_ADMIT_STALL_MS=600000", "PSX_EXIT_AFTER_MS=120000", "SDL_AUDIODRIVER=dummy"}, dir.path().string()},
        out_file.string());
    ASSERT_GE(pid, 0);
    const auto read_out = [&] {
        std::ifstream f(out_file);
        std::stringstream t;
        t << f.rdbuf();
        return t.str();
    };
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!has(read_out(), "fennrel: netplay admit waiting sim=30 ") && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(has(read_out(), "fennrel: netplay admit waiting sim=30 ")) << read_out();
    std::string window;
    std::istringstream ids(program_output({"timeout", "30", "xdotool", "search", "--sync", "--pid", std::to_string(pid)}));
    for (std::string line; std::getline(ids, line);)
        if (!line.empty()) window = line;
    ASSERT_FALSE(window.empty()) << read_out();
    program_output({"timeout", "30", "xdotool", "windowfocus", "--sync", window});
    program_output({"timeout", "30", "xdotool", "key", "Escape"});
    int status = -1;
    for (int i = 0; i < 600 && ::waitpid(pid, &status, WNOHANG) != pid; ++i) {
        status = -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (status == -1) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    ASSERT_TRUE(WIFEXITED(status)) << read_out();
    EXPECT_EQ(WEXITSTATUS(status), 0) << read_out();
    std::ifstream report(dir / "psx_last_run_report.json");
    std::stringstream text;
    text << report.rdbuf();
    EXPECT_TRUE(has(text.str(), "netplay_barrier_escape")) << text.str() << read_out();
    EXPECT_FALSE(has(read_out(), "admit stall timeout")) << read_out();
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
