// Port 1's pad at the start of a run as the guest meets it: a headless run
// has a connected digital pad from the first poll, and the pads held from
// the environment (PSX_HOLD_PADS) count from that poll too.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <string>
#include <vector>

#include "command_output.h"
#include "media/disc_fixture.h"

namespace {

TEST(RunStartPads, HeadlessRunHasAConnectedDigitalPadFromTheFirstPoll) {
    const std::string rom = std::string(FENNREL_GUEST_DIR) + "/padecho.rom";
    if (!std::filesystem::exists(rom)) GTEST_SKIP() << "built without the guest programs";
    disc_fixture::TempDir dir("start_pads");
    struct Case {
        std::vector<std::string> env;
        std::vector<std::string> texts;
    };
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
        ASSERT_TRUE(WIFEXITED(status)) << out;
        EXPECT_EQ(WEXITSTATUS(status), 0) << out;
        for (const std::string& t : c.texts) EXPECT_NE(out.find(t), std::string::npos) << t << "\n" << out;
    }
}

}  // namespace
