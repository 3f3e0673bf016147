// Tests that need an X display: without one, the current test runs again in
// a child process under xvfb-run (a private Xvfb server), and its outcome
// becomes this test's outcome.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "command_output.h"
#include "temp_folder.h"
#include "platform/process.h"

namespace fennrel_test {

struct DisplayRerun {
    // Environment entries for the child, beside SDL_AUDIODRIVER=dummy.
    std::vector<std::string> env;
    // A child that skips its test (e.g. no OpenGL context) passes too.
    bool skip_passes = false;
};

// Answers true when the caller should go on in this process (a display is
// there); false when the test ran in the child under xvfb-run instead, or
// could not (a failure is recorded).
inline bool on_a_display(const DisplayRerun& how = {}) {
    const char* d = std::getenv("DISPLAY");
    if (d && *d) return true;
    if (fennrel::platform::find_in_path("xvfb-run").empty()) {
        ADD_FAILURE() << "xvfb-run is missing (tools/install-deps.sh installs it)";
        return false;
    }
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::vector<std::string> env{"SDL_AUDIODRIVER=dummy"};
    env.insert(env.end(), how.env.begin(), how.env.end());
    // xvfb-run's own authority file in a folder of ours: left to itself,
    // xvfb-run makes a folder in /tmp and, when removing it fails, ends
    // with its own status in place of the child's.
    const TempFolder auth("fennrel-xauth-");
    int status = -1;
    const std::string out = program_output(
        {"xvfb-run", "-a", "-f", (auth.path() / "Xauthority").string(), "-s", "-screen 0 1024x768x24", self,
         std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name()},
        &status, {env, ""});
    EXPECT_EQ(status, 0) << out;
    const bool passed = out.find("[  PASSED  ] 1 test") != std::string::npos;
    const bool skipped = how.skip_passes && out.find("[  SKIPPED ] 1 test") != std::string::npos;
    EXPECT_TRUE(passed || skipped) << out;
    return false;
}

}  // namespace fennrel_test
