// Tests that need an X display: without one, the current test runs again in
// a child process under xvfb-run (a private Xvfb server), and its outcome
// becomes this test's outcome.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdint>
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
    // The child's server keeps its screen in a file that screen_pixels()
    // reads (for a look at what the windows show).
    bool screen_file = false;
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
    std::string server = "-screen 0 1024x768x24";
    if (how.screen_file) {
        server += " -fbdir " + auth.path().string();
        env.push_back("FENNREL_TEST_SCREEN_FILE=" + (auth.path() / "Xvfb_screen0").string());
    }
    int status = -1;
    const std::string out = program_output(
        {"xvfb-run", "-a", "-f", (auth.path() / "Xauthority").string(), "-s", server, self,
         std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name()},
        &status, {env, ""});
    EXPECT_EQ(status, 0) << out;
    const bool passed = out.find("[  PASSED  ] 1 test") != std::string::npos;
    const bool skipped = how.skip_passes && out.find("[  SKIPPED ] 1 test") != std::string::npos;
    EXPECT_TRUE(passed || skipped) << out;
    return false;
}

// The screen of a server started with DisplayRerun::screen_file, as 32-bit
// pixels row after row (its window dump: a header, a colour table, the
// pixels); empty without such a server.
inline std::vector<uint8_t> screen_pixels() {
    const char* path = std::getenv("FENNREL_TEST_SCREEN_FILE");
    if (!path || !*path) return {};
    FILE* f = std::fopen(path, "rb");
    if (!f) return {};
    std::vector<uint8_t> bytes;
    uint8_t chunk[65536];
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;) bytes.insert(bytes.end(), chunk, chunk + n);
    std::fclose(f);
    const auto word = [&](size_t i) {
        return bytes.size() < 4 * i + 4 ? 0u
                                        : uint32_t(bytes[4 * i]) << 24 | uint32_t(bytes[4 * i + 1]) << 16 |
                                              uint32_t(bytes[4 * i + 2]) << 8 | uint32_t(bytes[4 * i + 3]);
    };
    const uint64_t start = uint64_t(word(0)) + uint64_t(word(19)) * 12u;  // header size, colours
    const uint64_t length = uint64_t(word(12)) * word(5);                   // bytes a row, rows
    if (word(11) != 32 || start + length > bytes.size()) return {};
    return std::vector<uint8_t>(bytes.begin() + long(start), bytes.begin() + long(start + length));
}

}  // namespace fennrel_test
