// Port 1's pad at the start of a run as the guest meets it: a headless run
// has a connected digital pad from the first poll, and the pads held from
// the environment (PSX_HOLD_PADS) count from that poll too. A controller
// settings.toml sets on another port is named once as not used, and port 1
// plays on as before.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstddef>
#include <string>
#include <vector>

#include "command_output.h"
#include "media/disc_fixture.h"

namespace {

// The built emulator runs as a child process with padecho.rom in the BIOS slot, so the checks rest
// on what the guest itself prints on its tty. Without that ROM the test is skipped, not failed.
TEST(RunStartPads, HeadlessRunHasAConnectedDigitalPadFromTheFirstPoll) {
    const std::string rom = std::string(FENNREL_GUEST_DIR) + "/padecho.rom";
    if (!std::filesystem::exists(rom)) GTEST_SKIP() << "built without the guest programs";
    disc_fixture::TempDir dir("start_pads");
    struct Case {
        std::vector<std::string> env;
        std::vector<std::string> texts;
    };
    // Button bits are active low: a 0 bit is a held button. FFFF means nothing is pressed, while
    // BFFF clears only bit 14 (FFFF - 4000), which is cross. The id 41 is that of a digital pad
    // and must be the same in both cases.
    const Case cases[] = {
        {{}, {"tty: pad id 00000041 buttons 0000FFFF"}},
        {{"PSX_HOLD_PADS=bfff"}, {"tty: pad id 00000041 buttons 0000BFFF", "tty: pressed cross"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.env.empty() ? "no hold" : c.env[0]);
        int status = -1;
        const std::string out = fennrel_test::program_output(
            {FENNREL_EXE, "--headless", "--memcard-dir", dir.path().string(), "--bios", rom}, &status,
            {c.env, dir.path().string()});
        // The exit code has meaning only after a normal exit, so this check must come first and
        // stop the test. A child ended by a signal fails here with its output shown.
        ASSERT_TRUE(WIFEXITED(status)) << out;
        EXPECT_EQ(WEXITSTATUS(status), 0) << out;
        for (const std::string& t : c.texts) EXPECT_NE(out.find(t), std::string::npos) << t << "\n" << out;
    }
}

// Counts the places where part occurs, overlaps included, because the search resumes one character
// after each hit: "aa" is found twice in "aaa". An empty part would match at every position, so
// callers pass real text.
size_t count_of(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

TEST(RunStartPads, ControllersOfUnservedPortsAreNamedOnceAsNotUsed) {
    const std::string rom = std::string(FENNREL_GUEST_DIR) + "/padecho.rom";
    if (!std::filesystem::exists(rom)) GTEST_SKIP() << "built without the guest programs";
    const std::string p2 = "fennrel: settings.toml [controller] p2_device = \"keyboard\" is not used: only console "
                           "port 1 has a controller (port 2 stays empty)\n";
    const std::string p4 = "fennrel: settings.toml [controller] p4_device = \"Gamepad\" is not used: only console "
                           "port 1 has a controller (port 4 stays empty, there is no multitap)\n";
    struct Case {
        const char* settings;
        std::vector<std::string> named;
    };
    // In the second case only port 4 earns a line: " None " with its spaces and capital, an empty
    // device, and a mode without a device all leave their ports unnamed. The third sets up port 1,
    // which is served, so nothing is named.
    const Case cases[] = {
        {"[controller]\np2_device = \"keyboard\"\n", {p2}},
        {"[controller]\np2_device = \" None \"\np3_device = \"\"\np4_device = \"Gamepad\"\np5_mode = \"digital\"\n", {p4}},
        {"[controller]\np1_device = \"keyboard\"\np2_device = \"none\"\n", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.settings);
        // Each case gets its own folder, so no settings.toml carries over from the case before.
        disc_fixture::TempDir dir("start_pads_unused");
        disc_fixture::write_text(dir.path() / "settings.toml", c.settings);
        int status = -1;
        const std::string out = fennrel_test::program_output(
            {FENNREL_EXE, "--headless", "--memcard-dir", dir.path().string(), "--bios", rom}, &status,
            {{}, dir.path().string()});
        ASSERT_TRUE(WIFEXITED(status)) << out;
        EXPECT_EQ(WEXITSTATUS(status), 0) << out;
        // The wording shared by all notices is counted first, which catches a line for an
        // unexpected port. The loop below then checks that each expected line appears in full
        // exactly once.
        EXPECT_EQ(count_of(out, "is not used: only console port 1"), c.named.size()) << out;
        for (const std::string& line : c.named) EXPECT_EQ(count_of(out, line), 1u) << line << out;
        EXPECT_NE(out.find("tty: pad id 00000041 buttons 0000FFFF"), std::string::npos) << out;
    }
}

}  // namespace
