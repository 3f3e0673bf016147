// The turbo-loads gate as the frame work uses it: a windowed run (SDL's
// offscreen driver) of a disc whose program streams 420 sectors at single
// speed. With turbo loads switched on over the debug port, the load runs
// as fast forward once 40 frames of 60 have read data; switched off, it
// keeps real time.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

#include "media/disc_fixture.h"
#include "running_program.h"

namespace {

std::string load_cue() { return std::string(FENNREL_GUEST_DIR) + "/cdload.cue"; }

// The turbo frames the frame work counted for a run of the long load.
long long turbo_frames_of_a_load(bool turbo, std::string* output) {
    disc_fixture::TempDir dir(turbo ? "turbo_on" : "turbo_off");
    fennrel_test::RunningProgram p({FENNREL_EXE, "--no-launcher", "--renderer", "software", "--memcard-dir",
                                    dir.path().string(), "--debug-port", "0", "--disc", load_cue()},
                                   dir.path(),
                                   {"SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy", "PSX_DEBUG_HOLD_START=1",
                                    "PSX_EXIT_AFTER_MS=120000"});
    if (p.port() <= 0) {
        *output = p.output();
        return -1;
    }
    const std::string set = p.ask(std::string("{\"cmd\":\"turbo_loads\",\"n\":") + (turbo ? "1" : "0") + "}\n");
    EXPECT_NE(set.find(std::string("\"enabled\":") + (turbo ? "1" : "0")), std::string::npos) << set;
    EXPECT_NE(p.ask("{\"cmd\":\"start\"}\n").find("\"ok\":true"), std::string::npos);
    EXPECT_TRUE(p.wait_for("cd load done sectors 420")) << p.output();
    const std::string state = p.ask("{\"cmd\":\"turbo_loads\"}\n");
    *output = p.output() + "\n" + state;
    std::smatch m;
    if (!std::regex_search(state, m, std::regex("\"game_started\":1,\"turbo_frames\":([0-9]+)"))) return -1;
    return std::stoll(m[1].str());
}

TEST(TurboLoadsProgram, ALongLoadRunsAsFastForwardOnlyWithTurboLoads) {
    if (!std::filesystem::exists(load_cue())) GTEST_SKIP() << "built without the guest programs";
    std::string out;
    // 420 sectors at 75 a second: over 330 frames that read data; the first
    // 39 of them open no gate.
    const long long on = turbo_frames_of_a_load(true, &out);
    EXPECT_GT(on, 100) << out;
    const long long off = turbo_frames_of_a_load(false, &out);
    EXPECT_EQ(off, 0) << out;
}

}  // namespace
