// The launcher's device mapping, memory-card inspection and the disc-dump
// conversion, whose helper gets its paths as arguments, never through a shell.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "host/launcher_callbacks.h"
#include "host/session_state.h"
#include "media/disc_fixture.h"

namespace fs = std::filesystem;
using namespace FennrelV4;

TEST(LauncherCallbacks, DeviceSources) {
    EXPECT_EQ(launcher_source_from_device("  Mouse ", true, false), 3);
    EXPECT_EQ(launcher_device_from_source(3, "  Mouse ", true, false), "mouse");
    EXPECT_EQ(launcher_source_from_device("  Mouse ", false, false), 0);
    EXPECT_EQ(launcher_device_from_source(0, "  Mouse ", false, false), "mouse");  // kept as it was
    EXPECT_EQ(launcher_source_from_device(" Pad Pro 2 ", true, true), 2);
    EXPECT_EQ(launcher_device_from_source(2, " Pad Pro 2 ", true, true), "Pad Pro 2");
    EXPECT_EQ(launcher_device_from_source(2, "keyboard", true, true), "gamepad");
    EXPECT_EQ(launcher_source_from_device("KEYBOARD", true, true), 1);
    EXPECT_EQ(launcher_source_from_device("none", true, true), 0);
    EXPECT_EQ(launcher_source_from_device("guncon", true, true), 4);
    EXPECT_EQ(launcher_device_from_source(0, "x", true, true), "none");
    EXPECT_TRUE(launcher_device_is_guncon(" GunCon"));
}

TEST(LauncherCallbacks, MemcardInspect) {
    disc_fixture::TempDir dir("mc_inspect");
    disc_fixture::write_text(dir / "plain.mcd", std::string(131072, '\0'));
    MarlLauncherCMemcard r;
    std::memset(&r, 0x55, sizeof r);
    EXPECT_EQ(zq_memcard_inspect((dir / "plain.mcd").c_str(), &r), 1);
    EXPECT_EQ(r.formatted, 0);
    EXPECT_EQ(zq_memcard_inspect((dir / "missing.mcd").c_str(), &r), 1);
    EXPECT_EQ(r.formatted, 0);
    EXPECT_EQ(zq_memcard_inspect("", &r), 0);
    EXPECT_EQ(zq_memcard_inspect((dir / "plain.mcd").c_str(), nullptr), 0);
}

TEST(LauncherCallbacks, PrepareDiscRunsTheHelperWithoutAShell) {
    disc_fixture::TempDir dir("prepare_disc");
    fs::create_directories(dir / "tools");
    fs::create_directories(dir / "build");
    // The helper writes the game's cue sheet into --out-dir.
    disc_fixture::write_text(dir / "tools/prepare_disc.py",
                             "import sys, os\n"
                             "out = sys.argv[sys.argv.index('--out-dir') + 1]\n"
                             "open(os.path.join(out, 'game.cue'), 'w').write('FILE \"game.bin\" BINARY\\n')\n"
                             "open(os.path.join(out, 'game.bin'), 'wb').write(b'\\0' * 2352)\n");
    host_session().program_path = (dir / "build/fennrel").string();
    host_session().disc_folder_name = "disc";
    host_session().disc_cue_name = "game.cue";
    host_session().disc_bin_name = "game.bin";
    // A file name a shell would run as a command.
    const fs::path hostile = dir / "dump \"$(touch PWNED)\" `touch PWNED2`.img";
    disc_fixture::write_text(hostile, "dump");
    char out[512], error[256];
    ASSERT_TRUE(zq_prepare_disc(hostile.c_str(), out, sizeof out, error, sizeof error)) << error;
    EXPECT_EQ(fs::path(out).filename(), "game.cue");
    EXPECT_FALSE(fs::exists("PWNED"));
    EXPECT_FALSE(fs::exists("PWNED2"));
    EXPECT_FALSE(fs::exists(dir / "PWNED"));

    EXPECT_FALSE(zq_prepare_disc((dir / "nope.img").c_str(), out, sizeof out, error, sizeof error));
    EXPECT_STREQ(error, "Source dump not found.");
    host_session().program_path = "/fennrel-no-such-folder/fennrel";
    EXPECT_FALSE(zq_prepare_disc(hostile.c_str(), out, sizeof out, error, sizeof error));
    EXPECT_STREQ(error, "tools/prepare_disc.py not found near the executable.");
    EXPECT_EQ(host_run_program({"fennrel-no-such-program-xyz"}), -1);
    EXPECT_EQ(host_run_program({"sh", "-c", "exit 3"}), 3);
}
