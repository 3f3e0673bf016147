// The launcher's device mapping, memory-card inspection and the disc-dump
// conversion, whose helper gets its paths as arguments, never through a shell.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "host/bios_resolution.h"
#include "host/disc_resolution.h"
#include "host/launcher_callbacks.h"
#include "host/launcher_game_fill.h"
#include "host/launcher_game_info.h"
#include "host/start_refusal.h"
#include "host/session_state.h"
#include "media/disc_fixture.h"
#include "native/bios_module.h"

namespace fs = std::filesystem;
using namespace FennrelV4;

// The numbers are 0 none, 1 keyboard, 2 gamepad, 3 mouse and 4 GunCon. Device text is matched
// without regard to case or outer blanks, and a name that is none of the known words counts as a
// gamepad.
TEST(LauncherCallbacks, DeviceSources) {
    EXPECT_EQ(launcher_source_from_device("  Mouse ", true, false), 3);
    EXPECT_EQ(launcher_device_from_source(3, "  Mouse ", true, false), "mouse");
    // With the first flag off the mouse is not offered and shows as 0. Mapping that 0 back still
    // gives "mouse", so a stored choice survives a pass through the launcher.
    EXPECT_EQ(launcher_source_from_device("  Mouse ", false, false), 0);
    EXPECT_EQ(launcher_device_from_source(0, "  Mouse ", false, false), "mouse");  // kept as it was
    EXPECT_EQ(launcher_source_from_device(" Pad Pro 2 ", true, true), 2);
    EXPECT_EQ(launcher_device_from_source(2, " Pad Pro 2 ", true, true), "Pad Pro 2");
    // "keyboard" is not a controller's name, so choosing the gamepad source replaces it with the
    // general word, while "Pad Pro 2" above is kept, trimmed.
    EXPECT_EQ(launcher_device_from_source(2, "keyboard", true, true), "gamepad");
    EXPECT_EQ(launcher_source_from_device("KEYBOARD", true, true), 1);
    EXPECT_EQ(launcher_source_from_device("none", true, true), 0);
    EXPECT_EQ(launcher_source_from_device("guncon", true, true), 4);
    EXPECT_EQ(launcher_device_from_source(0, "x", true, true), "none");
    EXPECT_TRUE(launcher_device_is_guncon(" GunCon"));
}

// The return value says whether the record was filled, and valid says whether the card is good. A
// missing file is still an answer (1, with valid 0); an empty path or a null record gives 0.
TEST(LauncherCallbacks, MemcardInspect) {
    disc_fixture::TempDir dir("mc_inspect");
    // 131072 bytes is the full 128 KiB of a memory card, so the size is right and the blank
    // contents are what make it not valid.
    disc_fixture::write_text(dir / "plain.mcd", std::string(131072, '\0'));
    MarlLauncherCMemcard r;
    // Filled with a nonzero pattern, so that valid reads 0 below because the call wrote it.
    std::memset(&r, 0x55, sizeof r);
    EXPECT_EQ(zq_memcard_inspect((dir / "plain.mcd").c_str(), &r), 1);
    EXPECT_EQ(r.valid, 0);
    EXPECT_EQ(zq_memcard_inspect((dir / "missing.mcd").c_str(), &r), 1);
    EXPECT_EQ(r.valid, 0);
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
    // The dump must exist, since a missing source is refused with an error of its own, as checked
    // further down.
    disc_fixture::write_text(hostile, "dump");
    char out[512], error[256];
    ASSERT_TRUE(zq_prepare_disc(hostile.c_str(), out, sizeof out, error, sizeof error)) << error;
    EXPECT_EQ(fs::path(out).filename(), "game.cue");
    // A shell would have run touch in the current folder, so the relative names are looked up
    // there; the temporary folder is checked as well.
    EXPECT_FALSE(fs::exists("PWNED"));
    EXPECT_FALSE(fs::exists("PWNED2"));
    EXPECT_FALSE(fs::exists(dir / "PWNED"));

    EXPECT_FALSE(zq_prepare_disc((dir / "nope.img").c_str(), out, sizeof out, error, sizeof error));
    EXPECT_STREQ(error, "Source dump not found.");
    // The dump still exists here, so the call gets past the source check and fails on the search
    // for the script.
    host_session().program_path = "/fennrel-no-such-folder/fennrel";
    EXPECT_FALSE(zq_prepare_disc(hostile.c_str(), out, sizeof out, error, sizeof error));
    EXPECT_STREQ(error, "tools/prepare_disc.py not found near the executable.");
    // -1 means that the program could not be started; otherwise the result is its exit status,
    // such as 3 on the next line. The shell there is the program asked for by name.
    EXPECT_EQ(host_run_program({"fennrel-no-such-program-xyz"}), -1);
    EXPECT_EQ(host_run_program({"sh", "-c", "exit 3"}), 3);
}

// The order matters: the record is first filled before the side-file paths are set, because those
// paths stay set for the process and every later fill picks them up.
TEST(LauncherGameInfo, FillsTheGameAndItsSideFiles) {
    EXPECT_EQ(zq_fill_psx_launcher_game_info(nullptr, "T", nullptr, 2, 1, 0, 0, 1, nullptr, 0), nullptr);
    host_session().program_path = "/opt/game/bin/fennrel";
    MarlLauncherCGameInfo info{};
    // Empty title and region texts are handed over as null, not as empty strings.
    zq_fill_psx_launcher_game_info(&info, "", "", 2, 0, 0, 0, 1, nullptr, 0);
    EXPECT_EQ(info.config_path, nullptr);  // no side files set yet
    EXPECT_EQ(info.title, nullptr);
    EXPECT_EQ(info.region, nullptr);

    zq_vui_set_sidecar_paths("/opt/game/bin/fennrel");
    // The record keeps this very pointer, not a copy of the list, so the array has to outlive its
    // use through the record.
    const char* langs[] = {"English", "Deutsch"};
    info = MarlLauncherCGameInfo{};
    zq_fill_psx_launcher_game_info(&info, "Game", "NTSC-U", 4, 1, 1, 1, 2, langs, 2);
    EXPECT_STREQ(info.title, "Game");
    EXPECT_STREQ(info.region, "NTSC-U");
    EXPECT_EQ(info.player_count, 4);
    EXPECT_STREQ(info.system_name, "PLAYSTATION");
    EXPECT_STREQ(info.system_id, "psx");
    EXPECT_STREQ(info.config_path, "/opt/game/bin/config.ini");
    EXPECT_STREQ(info.keybinds_path, "/opt/game/bin/keybinds.ini");
    EXPECT_EQ(info.per_player_pad_mode, 0);  // the game fixes it
    EXPECT_EQ(info.default_pad_mode, 2);
    EXPECT_EQ(info.player_tabs_hidden, 1);
    EXPECT_EQ(info.renderer_count, 3);
    EXPECT_STREQ(info.renderer_labels[1], "OpenGL (Recommended)");
    EXPECT_EQ(info.language_count, 2);
    EXPECT_EQ(info.language_labels, langs);
    EXPECT_STREQ(info.media_noun, "Disc");
    ASSERT_NE(info.disc_verify, nullptr);
    // The record's disc check is compared by its results and not by its address, unlike the BIOS
    // and memory-card callbacks below: both ways must give the same return value, verdict and
    // note.
    MarlLauncherCDiscVerify through{}, direct{};
    EXPECT_EQ(info.disc_verify("/no/such/disc.cue", &through), zq_disc_verify("/no/such/disc.cue", &direct));
    EXPECT_EQ(through.verdict, direct.verdict);
    EXPECT_STREQ(through.note, direct.note);
    EXPECT_EQ(info.bios_verify, &zq_bios_verify);
    EXPECT_EQ(info.memcard_inspect, &zq_memcard_inspect);
    EXPECT_EQ(info.netplay_callbacks, nullptr);
    EXPECT_EQ(info.host_shortcut_count, 4);
    EXPECT_STREQ(info.host_shortcut_labels[3], "Fast-forward toggle");
    EXPECT_EQ(info.fast_forward_min, 10);
    EXPECT_EQ(info.fast_forward_max, 50);
    // Both flags are 1 exactly when the sum is 2, given that they hold 0 or 1.
    EXPECT_EQ(info.linear_filter_hidden + info.replay_recording_offered, 2);
    EXPECT_EQ(info.artwork_folder, nullptr);  // no regional package

    // A language list is handed over only with its count, and the reverse.
    info = MarlLauncherCGameInfo{};
    // With the number arguments at 0 the record offers two renderers and a pad mode per player,
    // against three renderers and a fixed mode in the fill above.
    zq_fill_psx_launcher_game_info(&info, "Game", nullptr, 0, 0, 0, 0, 0, nullptr, 3);
    EXPECT_EQ(info.language_count, 0);
    EXPECT_EQ(info.renderer_count, 2);
    EXPECT_EQ(info.per_player_pad_mode, 1);
    zq_fill_psx_launcher_game_info(&info, "Game", nullptr, 0, 0, 0, 0, 0, langs, 0);
    EXPECT_EQ(info.language_labels, nullptr);
}

// The disc-dump conversion is offered only where its script lies in the
// executable's folder or above it; preparing a BIOS is offered exactly where
// a module can be built (whatever BIOS is chosen now), and the verdict of the
// chosen one is noted.
TEST(LauncherGameInfo, OffersFollowWhatLiesBesideTheProgram) {
    disc_fixture::TempDir dir("launcher_offers");
    // The executable sits in game/bin and the script will lie in game/tools, one folder up, so the
    // second half proves that the search goes upwards.
    const std::filesystem::path exe_dir = dir / "game" / "bin";
    std::filesystem::create_directories(exe_dir);
    MarlLauncherCGameInfo info{};
    host_launcher_game_offers(&info, exe_dir, "");
    EXPECT_EQ(info.prepare_disc, nullptr);
    // Whether a module can be built depends on the machine running the test, so the expected offer
    // is asked for here instead of being written down.
    const bool buildable = psx_bios_module_supported(exe_dir.c_str()) != 0;
    EXPECT_EQ(info.bios_prepare != nullptr, buildable);

    std::filesystem::create_directories(dir / "game" / "tools");
    disc_fixture::write_text(dir / "game" / "tools" / "prepare_disc.py", "print('x')\n");
    info = MarlLauncherCGameInfo{};
    // A chosen BIOS that does not exist leaves the prepare offer as it was; its verdict goes to
    // the launcher status read below.
    host_launcher_game_offers(&info, exe_dir, (dir / "missing.bin").string());
    EXPECT_EQ(info.prepare_disc, &zq_prepare_disc);
    EXPECT_STREQ(info.prepare_disc_label, "Convert 2448-byte dump\u2026");
    ASSERT_NE(info.prepare_disc_hint, nullptr);
    EXPECT_EQ(info.bios_prepare != nullptr, buildable);
    char status[512] = {};
    psx_start_launcher_status_json(status, sizeof status);
    EXPECT_NE(std::string(status).find("\"bios\": \""), std::string::npos) << status;
    // The noted verdict outlives the record, so it is cleared for the tests that follow.
    psx_start_refusal_reset();
}

TEST(LauncherGameInfo, HostShortcutTables) {
    // One row holds the session's shortcut settings and what the record must then show. The
    // selected index is the direct shortcut plus one, with 0 for none: direct 2 gives 3.
    struct Case {
        int direct, button;
        bool select;
        bool tables;  // the record gets the tables
        int32_t codes[4];
        int32_t selected;
    };
    // The codes fit 1000 plus one bit for a button: 6 gives 1000 + 64 = 1064 and 4 gives 1000 + 16
    // = 1016. In the first row 1272 is 1000 + 16 + 256, a chord that includes button 4, and the
    // direct shortcut takes the place of the chord in its own slot.
    const Case cases[] = {
        {1, 6, true, true, {1272, 1064, 1528, 0}, 2},  // Save states on Start
        {-1, -1, false, true, {0, 0, 0, 0}, 0},
        {-1, -1, true, false, {0, 0, 0, 0}, 0},       // the launcher keeps its defaults
        {2, 4, false, true, {0, 0, 1016, 0}, 3},      // Fast-forward on Back
        {0, 40, true, false, {0, 0, 0, 0}, 0},        // a button out of range counts as none
    };
    for (const Case& c : cases) {
        host_session().direct_shortcut = c.direct;
        host_session().direct_shortcut_button = c.button;
        host_session().select_shortcuts = c.select;
        MarlLauncherCGameInfo info{};
        zq_fill_psx_launcher_game_info(&info, "Game", nullptr, 1, 0, 0, 0, 0, nullptr, 0);
        SCOPED_TRACE(c.direct);
        // Stops the test on a mismatch, because the lines below read through the table pointers.
        ASSERT_EQ(info.default_shortcut_pads != nullptr, c.tables);
        EXPECT_EQ(info.shortcut_index, c.selected);
        if (!c.tables) continue;
        EXPECT_EQ(info.default_shortcut_keys[1], 0);  // no keyboard defaults
        for (int i = 0; i < 4; ++i) EXPECT_EQ(info.default_shortcut_pads[i], c.codes[i]) << i;
    }
}

// The hub flag alone is not enough: a null record, a zeroed one and one with just the flag set are
// all answered with false.
TEST(LauncherGameInfo, IceHubNeedsALobbyJoin) {
    EXPECT_FALSE(zq_np_launch_is_ice_hub(nullptr));
    MarlLauncherCNetplayLaunch launch{};
    EXPECT_FALSE(zq_np_launch_is_ice_hub(&launch));
    launch.hub = 1;
    EXPECT_FALSE(zq_np_launch_is_ice_hub(&launch));  // no lobby client, no join record
}
