// A plain run's state taken while the boot ROM waits for the disc, saved over
// the debug port and loaded at the next start: the load hurries the drive
// (the post-load boost), and the demo still ends with the unbroken run's RAM.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "command_output.h"
#include "guest_run.h"
#include "slot_save_run.h"
#include "temp_folder.h"

namespace {

unsigned long long ended_after(const std::string& out) {
    std::smatch m;
    if (!std::regex_search(out, m, std::regex("guest ended \\(v0=0x[0-9A-F]{8}\\) after ([0-9]+) cycles"))) return 0;
    return std::strtoull(m[1].str().c_str(), nullptr, 10);
}

std::string final_ram(const std::string& out) {
    std::smatch m;
    return std::regex_search(out, m, std::regex("final RAM crc32 [0-9a-f]{8}")) ? m[0].str() : "";
}

TEST(LoadInTheDiscWait, PlainLoadHurriesTheDriveAndEndsWithTheSameRam) {
    const std::string disc = std::string(FENNREL_GUEST_DIR) + "/demo.cue";
    SKIP_WITHOUT_GUEST_ROM(disc);
    fennrel_test::TempFolder dir("load_disc_wait_");
    const std::string cards = (dir.path() / "cards").string();
    std::filesystem::create_directories(cards);
    const std::vector<std::string> argv = {FENNREL_EXE, "--headless", "--memcard-dir", cards, "--disc", disc};
    fennrel::platform::SpawnOptions options;
    options.cwd = dir.path().string();
    options.max_line = size_t(1) << 24;
    bool asked = false;
    // Saved once the boot ROM has found the disc and goes on to read SYSTEM.CNF.
    const std::string first = fennrel_test::run_saving_slot_on(argv, options, "tty: boot: disc found", &asked);
    ASSERT_TRUE(asked) << first;
    ASSERT_NE(first.find("savestate: SAVED slot 0"), std::string::npos) << first;
    const unsigned long long unbroken = ended_after(first);
    ASSERT_GT(unbroken, 0u) << first;
    ASSERT_NE(final_ram(first), "") << first;

    int status = -1;
    const std::string out =
        fennrel_test::program_output(argv, &status, {{"PSX_LOAD_SLOT=0", "PSX_POST_LOAD_PROBE=1"}, dir.path().string()});
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    EXPECT_NE(out.find("savestate: LOADED slot 0"), std::string::npos) << out;
    EXPECT_NE(out.find("cdrom: savestate boost armed for 180 vblanks (delay cap 4096)"), std::string::npos) << out;
    EXPECT_NE(out.find("tty: demo done"), std::string::npos) << out;
    EXPECT_EQ(final_ram(out), final_ram(first)) << out;
    // The save lands where the host's request meets the guest: a wait it
    // caught in flight is cut short, and the run ends sooner.
    if (out.find("cdrom: savestate clamped ") != std::string::npos) {
        EXPECT_LT(ended_after(out), unbroken) << out;
    } else {
        EXPECT_LE(ended_after(out), unbroken) << out;
    }
}

}  // namespace
