// The start-up road run end to end by the executable: the frame work's
// reports and exit timer, the end of a run with its exit trace, the start
// refusals, and the launcher hand-off through the scripted launcher.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "command_output.h"
#include "media/disc_fixture.h"
#include "program_place.h"

namespace {

using fennrel_test::program_output;
namespace fs = std::filesystem;

std::string exe() { return FENNREL_EXE; }

// A 512 KiB boot image whose reset vector holds `first` and a NOP.
fs::path write_rom(const fs::path& path, uint32_t first) {
    disc_fixture::Bytes image(512 * 1024, 0);
    image[0] = uint8_t(first);
    image[1] = uint8_t(first >> 8);
    image[2] = uint8_t(first >> 16);
    image[3] = uint8_t(first >> 24);
    disc_fixture::write_file(path, image);
    return path;
}
constexpr uint32_t kLoopForever = 0x1000FFFFu;  // beq $zero, $zero, . (NOP in the slot)
constexpr uint32_t kJumpToZero = 0x00000008u;   // jr $zero

int exit_code(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

bool has(const std::string& out, const std::string& text) { return out.find(text) != std::string::npos; }

size_t count(const std::string& out, const std::string& text) {
    size_t n = 0;
    for (size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + 1)) ++n;
    return n;
}

// The executable reached through a link in its own folder, so that the
// files it keeps beside itself (settings.toml, bios.cfg) land there.
fs::path private_exe(const disc_fixture::TempDir& dir) {
    const fs::path link = fennrel_test::place_program(dir.path(), exe());
    return link;
}

}  // namespace

TEST(StartupRoad, HeadlessFramesReportAndExitTimer) {
    disc_fixture::TempDir dir("road_timer");
    const fs::path rom = write_rom(dir / "loop.rom", kLoopForever);
    int status = -1;
    const std::string out =
        program_output({exe(), "--headless", "--bios", rom.string(), "--memcard-dir", (dir / "cards").string()},
                       &status, {{"PSX_EXIT_AFTER_MS=1000", "PSX_FRAME_REPORT_MS=200"}, dir.path().string()});
    EXPECT_EQ(exit_code(status), 0) << out;
    EXPECT_TRUE(has(out, "fennrel: headless frontend enabled\n")) << out;
    EXPECT_TRUE(has(out, "fennrel runtime: executing from PC=0xBFC00000\n")) << out;
    EXPECT_TRUE(has(out, "fennrel: frame report every 200 ms\n")) << out;
    EXPECT_TRUE(has(out, "fennrel: will exit after 1000 ms (PSX_EXIT_AFTER_MS)\n")) << out;
    EXPECT_TRUE(has(out, "fennrel: PSX_EXIT_AFTER_MS reached, exiting\n")) << out;
    const size_t at = out.find("fennrel: frames=");
    ASSERT_NE(at, std::string::npos) << out;
    EXPECT_GT(std::stoull(out.substr(at + 16)), 0u) << out;
    EXPECT_TRUE(fs::is_directory(dir / "cards")) << out;
    EXPECT_FALSE(fs::exists(dir / "psx_cps_exit_trace.json")) << out;  // only when the guest ends by itself
}

TEST(StartupRoad, GuestThatJumpsToZeroWritesTheExitTrace) {
    disc_fixture::TempDir dir("road_trace");
    const fs::path rom = write_rom(dir / "zero.rom", kJumpToZero);
    int status = -1;
    const std::string out =
        program_output({exe(), "--headless", "--bios", rom.string()}, &status, {{}, dir.path().string()});
    EXPECT_EQ(exit_code(status), 0) << out;
    EXPECT_TRUE(has(out, "fennrel runtime: execution completed, PC=0x00000000\n")) << out;
    EXPECT_TRUE(has(out, "fennrel runtime: [slice diag] slice_fired=")) << out;
    const disc_fixture::Bytes bytes = disc_fixture::read_file(dir / "psx_cps_exit_trace.json");
    const std::string json(bytes.begin(), bytes.end());
    ASSERT_FALSE(json.empty()) << out;
    EXPECT_EQ(json.rfind("{\n  \"final_pc\": \"0x00000000\",\n  \"final_ra\": \"0x", 0), 0u) << json;
    EXPECT_TRUE(has(json, "  \"final_sp\": \"0x")) << json;
    EXPECT_TRUE(has(json, "  \"fntrace_seq\": ")) << json;
    EXPECT_TRUE(has(json, "  \"tail\": [\n")) << json;
    EXPECT_TRUE(has(json, "  ],\n  \"stack\": [\n")) << json;
    EXPECT_EQ(count(json, "{\"addr\":\"0x"), 40u) << json;
    EXPECT_EQ(count(json, "\"},\n"), 39u + (count(json, "{\"seq\":") ? count(json, "{\"seq\":") - 1 : 0)) << json;
    EXPECT_EQ(json.substr(json.size() - 9), "\"}\n  ]\n}\n") << json;
    // The stack window starts 64 bytes below the word-aligned stack pointer.
    const size_t sp_at = json.find("\"final_sp\": \"0x") + 15;
    const uint32_t sp = uint32_t(std::stoul(json.substr(sp_at, 8), nullptr, 16));
    char first[48];
    std::snprintf(first, sizeof first, "{\"addr\":\"0x%08X\"", (sp & ~3u) - 64u);
    EXPECT_TRUE(has(json, first)) << json;
}

// Each refusal names its reason and ends with status 1 before the guest runs.
TEST(StartupRoad, StartRefusals) {
    disc_fixture::TempDir dir("road_refusals");
    const std::string iso = disc_fixture::make_iso(dir.path()).string();
    disc_fixture::write_text(dir / "game.exe", std::string(4096, '\0'));
    const std::string head = "[game]\nname = \"Strict\"\nexe = \"game.exe\"\nload_address = \"0x80010000\"\n"
                             "entry_pc = \"0x80010000\"\ntext_size = \"0x800\"\n[recompiler]\nseeds = \"seeds.txt\"\n";
    disc_fixture::write_text(dir / "strict.toml", head + "[runtime]\nopenbios = false\n");
    disc_fixture::write_text(dir / "needs_disc.toml",
                             "[game]\nname = \"Needs\"\nexe = \"game.exe\"\nload_address = \"0x80010000\"\n"
                             "entry_pc = \"0x80010000\"\ntext_size = \"0x800\"\ndiscs = [\"" +
                                 (dir / "missing.cue").string() + "\"]\n[recompiler]\nseeds = \"seeds.txt\"\n");
    disc_fixture::write_text(dir / "wrong.bin", std::string(524289, '\x5A'));
    fs::create_directories(dir / "home");
    const fs::path link = private_exe(dir);  // no bios.cfg beside it
    const struct {
        std::vector<std::string> args;
        std::string reason;
    } cases[] = {
        {{"--headless", "--game", (dir / "strict.toml").string(), "--disc", iso}, "no_bios"},
        {{"--headless", "--game", (dir / "strict.toml").string(), "--disc", iso, "--bios", (dir / "wrong.bin").string()},
         "bios_mismatch"},
        {{"--headless", "--game", (dir / "needs_disc.toml").string()}, "no_disc"},
        {{"--headless", "--memcard-dir", (dir / "game.exe" / "cards").string()}, "memcard_dir"},
        // A start option naming a folder, or a replay that cannot be opened,
        // is a refusal, not a run on something else.
        {{"--headless", "--bios", (dir / "home").string()}, "bios_unusable"},
        {{"--headless", "--bios", "/dev/null"}, "bios_unusable"},
        {{"--headless", "--replay", (dir / "missing.psxrpl").string()}, "replay_unusable"},
        {{"--headless", "--replay", (dir / "home").string()}, "replay_unusable"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        int status = -1;
        std::vector<std::string> argv{link.string()};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const std::string out = program_output(argv, &status, {{}, (dir / "home").string()});
        EXPECT_EQ(exit_code(status), 1) << out;
        EXPECT_TRUE(has(out, "fennrel: start refused (" + c.reason + ")\n")) << out;
        EXPECT_FALSE(has(out, "executing from PC")) << out;
        if (c.reason == "bios_unusable" || c.reason == "replay_unusable") {
            const std::string option = c.reason == "bios_unusable" ? "--bios " : "--replay ";
            EXPECT_TRUE(has(out, "fennrel: " + option + c.args[2] + " ")) << out;  // names the option and the path
            EXPECT_FALSE(has(out, "is not an image")) << out;
        }
    }
    EXPECT_FALSE(fs::exists(dir / "home" / "psx_cps_exit_trace.json"));
}

// The scripted least-form launcher: code 1 saves settings.toml and ends with
// 0, code 4 ends with 1, code 0 without a BIOS chosen empties bios.cfg and
// runs the bundled open boot ROM.
TEST(StartupRoad, LauncherHandOffCodes) {
    disc_fixture::TempDir dir("road_launcher");
    const fs::path link = private_exe(dir);
    const std::string cwd = dir.path().string();
    int status = -1;

    std::string out = program_output({link.string(), "--launcher"}, &status, {{"MARL_LAUNCHER_SCRIPT=1"}, cwd});
    EXPECT_EQ(exit_code(status), 0) << out;
    EXPECT_TRUE(has(out, "fennrel: launcher closed; exiting.\n")) << out;
    EXPECT_TRUE(fs::is_regular_file(dir / "settings.toml")) << out;
    EXPECT_FALSE(has(out, "executing from PC")) << out;

    out = program_output({link.string(), "--launcher"}, &status, {{"MARL_LAUNCHER_SCRIPT=4"}, cwd});
    EXPECT_EQ(exit_code(status), 1) << out;
    EXPECT_TRUE(has(out, "fennrel: the disc was handed to another regional build; exiting.\n")) << out;
    EXPECT_FALSE(has(out, "executing from PC")) << out;

    // Code 3 with nothing built to relaunch into ends with 1 and says so.
    out = program_output({link.string(), "--launcher"}, &status, {{"MARL_LAUNCHER_SCRIPT=3"}, cwd});
    EXPECT_EQ(exit_code(status), 1) << out;
    EXPECT_TRUE(has(out, "fennrel: relaunch after generate/rebuild\n")) << out;
    EXPECT_FALSE(has(out, "executing from PC")) << out;

    disc_fixture::write_text(dir / "bios.cfg", "old/choice.bin\n");
    out = program_output({link.string(), "--launcher", "--headless"}, &status, {{"MARL_LAUNCHER_SCRIPT=0"}, cwd});
    if (has(out, "no built-in boot ROM")) GTEST_SKIP() << "built without the guest programs";
    EXPECT_EQ(exit_code(status), 0) << out;
    EXPECT_EQ(disc_fixture::read_file(dir / "bios.cfg"), disc_fixture::Bytes{'\n'}) << out;
    EXPECT_TRUE(has(out, "fennrel: BIOS: built-in open boot ROM")) << out;
    EXPECT_TRUE(has(out, "fennrel runtime: executing from PC=0xBFC00000")) << out;

    // Without a script and without a display the least form has no window
    // (code 2): the run starts as set up, nothing saved. (With a display the
    // forced launcher opens its window and waits for the player, so the
    // display is taken away even when the tests run under one.)
    fs::remove(dir / "settings.toml");
    out = program_output({"env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "-u", "SDL_VIDEODRIVER", link.string(),
                          "--launcher", "--headless"},
                         &status, {{}, cwd});
    EXPECT_EQ(exit_code(status), 0) << out;
    EXPECT_FALSE(fs::exists(dir / "settings.toml")) << out;
}

// The launcher shows the values the run holds, which flags and switches may
// have given; closing it (code 1) or starting (code 0) with its rows left as
// shown writes none of those into the player's file: settings.toml keeps its
// own values, and the run still takes the flag's and the switches'.
TEST(StartupRoad, LauncherKeepsTheFilesValuesOfRowsLeftAsShown) {
    disc_fixture::TempDir dir("road_launcher_kept");
    const fs::path link = private_exe(dir);
    const std::string cwd = dir.path().string();
    // As the writer lays its lines out, so the file is kept byte for byte.
    const std::string mine = "[video]\nrenderer          = \"opengl\"\ninternal_resolution = \"4x\"\n"
                             "window_width      = 960\n[hotkeys]\nfast_forward_speed = 3\n";
    const std::vector<std::string> given = {"PSX_VSYNC=off",         "PSX_FRAME_INTERPOLATION=1", "PSX_LANG=fr",
                                            "PSX_FULLSCREEN=1",      "PSX_INTERNAL_RESOLUTION=2x",
                                            "PSX_FAST_FORWARD_SPEED=2", "PSX_EXIT_AFTER_MS=200"};
    for (const char* code : {"1", "0"}) {
        SCOPED_TRACE(code);
        disc_fixture::write_text(dir / "settings.toml", mine);
        std::vector<std::string> env = given;
        env.push_back(std::string("MARL_LAUNCHER_SCRIPT=") + code);
        int status = -1;
        const std::string out = program_output(
            {link.string(), "--launcher", "--headless", "--memcard-dir", (dir / "cards").string()}, &status, {env, cwd});
        if (has(out, "no built-in boot ROM")) GTEST_SKIP() << "built without the guest programs";
        EXPECT_EQ(exit_code(status), 0) << out;
        const disc_fixture::Bytes kept = disc_fixture::read_file(dir / "settings.toml");
        const std::string text(kept.begin(), kept.end());
        // The file's own values stay; the switches' and the flag's are not
        // written (the rows the launcher fills with the table's defaults
        // may be).
        EXPECT_EQ(text.rfind("settings_format = 2\n" + mine.substr(0, mine.find("[hotkeys]")), 0), 0u) << text;
        EXPECT_TRUE(has(text, "[hotkeys]\nfast_forward_speed = 3\n")) << text;
        for (const char* leaked : {"vsync", "frame_interpolation ", "fullscreen", "language", "\ndir "})
            EXPECT_FALSE(has(text, leaked)) << leaked << "\n" << text;
        if (std::string(code) != "0") continue;
        for (const char* over : {"video.vsync = off (PSX_VSYNC)", "video.frame_interpolation = true (PSX_FRAME_INTERPOLATION)",
                                 "localization.language = fr (PSX_LANG)", "(--memcard-dir)"})
            EXPECT_TRUE(has(out, over)) << over << "\n" << out;
    }
}

// Rewind from the player's settings: settings.toml's [rewind] keys turn it
// on for a headless run (depth and interval taken as the nearest offered
// values), a PSX_REWIND set either way wins over them, and a bad value is
// named and leaves rewind off.
TEST(StartupRoad, RewindSettingsTurnRewindOnAtStart) {
    disc_fixture::TempDir dir("road_rewind");
    const fs::path link = private_exe(dir);
    const struct {
        const char* settings;
        const char* env;
        const char* said;  // "" when rewind stays off
        const char* also;  // another line the run must print, or ""
    } cases[] = {
        {"[rewind]\nenabled = true\n", "", "fennrel: rewind on (interval=15 fmv=4 depth=50 ", ""},
        {"[rewind]\nenabled = true\ndepth = 120\ninterval = 10\n", "", "fennrel: rewind on (interval=8 fmv=4 depth=100 ", ""},
        {"[rewind]\nenabled = true\n", "PSX_REWIND=0", "", "rewind = false (PSX_REWIND)"},
        {"[rewind]\nenabled = false\n", "PSX_REWIND=1", "fennrel: rewind on (interval=15 fmv=4 depth=50 ", ""},
        {"[rewind]\nenabled = \"yes\"\n", "", "",
         "fennrel: settings.toml [rewind] enabled = \"yes\" is not valid (expected true or false); using false"},
        {"[rewind]\nenabled = true\ndepth = 5000\n", "", "fennrel: rewind on (interval=15 fmv=4 depth=50 ",
         "fennrel: settings.toml [rewind] depth = \"5000\" is not valid (expected a whole number 1..600); using 50"},
        // The buffer and interval switches win over the settings, taken as the
        // nearest kept; a value their rows do not take is named, and the
        // settings' value stands.
        {"[rewind]\nenabled = true\ndepth = 150\n", "PSX_REWIND_DEPTH=75", "fennrel: rewind on (interval=15 fmv=4 depth=50 ",
         "rewind.depth = 75 (PSX_REWIND_DEPTH)"},
        {"[rewind]\nenabled = true\n", "PSX_REWIND_INTERVAL=10", "fennrel: rewind on (interval=8 fmv=4 depth=50 ",
         "rewind.interval = 10 (PSX_REWIND_INTERVAL)"},
        {"[rewind]\nenabled = true\ndepth = 150\n", "PSX_REWIND_DEPTH=-5", "fennrel: rewind on (interval=15 fmv=4 depth=150 ",
         "fennrel: PSX_REWIND_DEPTH = \"-5\" is not valid (expected a whole number 1..600); using the settings' buffer"},
        {"[rewind]\nenabled = true\ninterval = 12\n", "PSX_REWIND_INTERVAL=fast",
         "fennrel: rewind on (interval=12 fmv=4 depth=50 ",
         "fennrel: PSX_REWIND_INTERVAL = \"fast\" is not valid (expected a whole number 1..60); using the settings' "
         "interval"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.settings) + c.env);
        disc_fixture::write_text(dir / "settings.toml", c.settings);
        std::vector<std::string> env = {"PSX_EXIT_AFTER_MS=200"};
        if (*c.env) env.push_back(c.env);
        int status = -1;
        const std::string out = program_output({link.string(), "--headless", "--memcard-dir", (dir / "cards").string()},
                                               &status, {env, dir.path().string()});
        if (has(out, "no built-in boot ROM")) GTEST_SKIP() << "built without the guest programs";
        EXPECT_EQ(exit_code(status), 0) << out;
        if (*c.said) {
            EXPECT_TRUE(has(out, c.said)) << out;
        } else {
            EXPECT_FALSE(has(out, "fennrel: rewind on")) << out;
        }
        if (*c.also) {
            EXPECT_TRUE(has(out, c.also)) << out;
        }
    }
}

// The launcher's Rewind rows: ticked and cycled, then closed, they are kept
// in settings.toml and the next run has rewind on with them; unticked with
// PLAY, the run it starts has rewind off and the file says so.
TEST(StartupRoad, LauncherRewindRowsAreKeptAndUsedByTheNextRun) {
    disc_fixture::TempDir dir("road_rewind_rows");
    const fs::path link = private_exe(dir);
    const std::string cwd = dir.path().string();
    // The built-in open boot ROM: the run that sets up save states and rewind.
    const std::vector<std::string> run = {link.string(), "--headless", "--memcard-dir", (dir / "cards").string()};
    auto file = [&] {
        const disc_fixture::Bytes b = disc_fixture::read_file(dir / "settings.toml");
        return std::string(b.begin(), b.end());
    };
    int status = -1;
    std::string out = program_output({link.string(), "--launcher"}, &status,
                                     {{"MARL_LAUNCHER_SCRIPT=1;press=rewind;press=rewind_depth;press=rewind_interval"}, cwd});
    EXPECT_EQ(exit_code(status), 0) << out;
    EXPECT_TRUE(has(out, "fennrel: launcher closed; exiting.\n")) << out;
    EXPECT_TRUE(has(file(), "\n[rewind]\nenabled = true\ndepth = 100\ninterval = 1\n")) << file();

    out = program_output(run, &status, {{"PSX_EXIT_AFTER_MS=200"}, cwd});
    if (has(out, "no built-in boot ROM")) GTEST_SKIP() << "built without the guest programs";
    EXPECT_EQ(exit_code(status), 0) << out;
    EXPECT_TRUE(has(out, "fennrel: rewind on (interval=1 fmv=4 depth=100 ")) << out;

    std::vector<std::string> play = run;
    play.push_back("--launcher");
    out = program_output(play, &status, {{"MARL_LAUNCHER_SCRIPT=0;press=rewind", "PSX_EXIT_AFTER_MS=200"}, cwd});
    EXPECT_EQ(exit_code(status), 0) << out;
    EXPECT_FALSE(has(out, "fennrel: rewind on")) << out;
    EXPECT_TRUE(has(file(), "\n[rewind]\nenabled = false\ndepth = 100\ninterval = 1\n")) << file();
}

// The launcher's Rewind rows show the buffer and interval as the run takes
// them, the switches over the settings (150 and 10 taken as 8), and step on
// from there: the values pressed to are kept in settings.toml.
TEST(StartupRoad, LauncherRewindRowsStepFromTheSwitchesValues) {
    disc_fixture::TempDir dir("road_rewind_switch_rows");
    const fs::path link = private_exe(dir);
    disc_fixture::write_text(dir / "settings.toml", "[rewind]\nenabled = true\ndepth = 50\ninterval = 1\n");
    int status = -1;
    const std::string out = program_output(
        {link.string(), "--launcher"}, &status,
        {{"MARL_LAUNCHER_SCRIPT=1;press=rewind_depth;press=rewind_interval", "PSX_REWIND_DEPTH=150",
          "PSX_REWIND_INTERVAL=10"},
         dir.path().string()});
    EXPECT_EQ(exit_code(status), 0) << out;
    const disc_fixture::Bytes b = disc_fixture::read_file(dir / "settings.toml");
    const std::string file(b.begin(), b.end());
    EXPECT_TRUE(has(file, "\ndepth = 200\n")) << file;
    EXPECT_TRUE(has(file, "\ninterval = 12\n")) << file;
}

// The game's game.toml is read, never written: closing the launcher and
// starting from it leave the file byte for byte as the game has it, its
// comments included (the player's choices go to settings.toml).
TEST(StartupRoad, LauncherLeavesTheGamesOwnFileAsItIs) {
    const std::string demo = std::string(FENNREL_GUEST_DIR) + "/demo.exe";
    if (!fs::exists(demo)) GTEST_SKIP() << "built without the guest programs";
    disc_fixture::TempDir dir("road_launcher_game");
    const fs::path link = private_exe(dir);
    const std::string game = "# the game's own description\n[game]\nname = \"Demo\"\nexe = \"" + demo +
                             "\"\nload_address = \"0x80010000\"\nentry_pc = \"0x80010000\"\n"
                             "[recompiler]\nseeds = \"seeds.txt\"\n";
    disc_fixture::write_text(dir / "game.toml", game);
    const std::string disc = std::string(FENNREL_GUEST_DIR) + "/demo.cue";
    for (const std::string& script : std::vector<std::string>{"1", "0;disc=" + disc}) {
        SCOPED_TRACE(script);
        int status = -1;
        const std::string out = program_output(
            {link.string(), "--launcher", "--headless"}, &status,
            {{"MARL_LAUNCHER_SCRIPT=" + script, "PSX_EXIT_AFTER_MS=200"}, dir.path().string()});
        EXPECT_EQ(exit_code(status), 0) << out;
        const disc_fixture::Bytes kept = disc_fixture::read_file(dir / "game.toml");
        EXPECT_EQ(std::string(kept.begin(), kept.end()), game) << out;
        EXPECT_TRUE(fs::is_regular_file(dir / "settings.toml")) << out;
    }
}

// The switches the README names reach the run through the start-up road.
TEST(StartupRoad, EnvironmentSwitchesOfTheReadme) {
    disc_fixture::TempDir dir("road_env");
    const fs::path rom = write_rom(dir / "zero.rom", kJumpToZero);
    const struct {
        std::string env, line;
    } cases[] = {
        {"PSX_GUEST_CYCLE_SCALE=4", "[timing] guest_cycle_scale 4"},
        {"PSX_IDLE_SKIP=1", "fennrel: idle_skip enabled"},
        {"PSX_BIOS_HLE=0", "bios_boot=LLE (real intro)"},
        {"PSX_HLE_SCHEDULER=0", "fennrel: thread scheduler = LLE (host fibers)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.env);
        int status = -1;
        const std::string out =
            program_output({exe(), "--headless", "--bios", rom.string()}, &status, {{c.env}, dir.path().string()});
        EXPECT_EQ(exit_code(status), 0) << out;
        EXPECT_TRUE(has(out, c.line)) << out;
    }
}

// The disc-check probe prints its verdict line and passes only a readable,
// verified disc; nothing else of the start-up runs.
TEST(StartupRoad, LauncherDiscCheckProbe) {
    disc_fixture::TempDir dir("road_probe");
    const std::string demo_cue = std::string(FENNREL_GUEST_DIR) + "/demo.cue";
    const struct {
        std::string disc;
        int exit_code;  // -1: whatever the verdict line says
    } cases[] = {{(dir / "missing.cue").string(), 1}, {demo_cue, -1}};
    for (const auto& c : cases) {
        if (c.disc == demo_cue && !fs::exists(demo_cue)) continue;
        SCOPED_TRACE(c.disc);
        int status = -1;
        const std::string out =
            program_output({exe(), "--launcher-disc-check", "--disc", c.disc}, &status, {{}, dir.path().string()});
        const size_t at = out.find("launcher-disc-check expected=");
        ASSERT_NE(at, std::string::npos) << out;
        int verdict = -1, iso = -1, handoff = -1;
        const size_t v = out.find(" verdict=", at);
        ASSERT_EQ(std::sscanf(out.c_str() + v, " verdict=%d iso=%d handoff=%d", &verdict, &iso, &handoff), 3) << out;
        const int expected = c.exit_code >= 0 ? c.exit_code : (verdict == 1 && iso == 1 && handoff == 0 ? 0 : 1);
        EXPECT_EQ(exit_code(status), expected) << out;
        EXPECT_FALSE(has(out, "executing from PC")) << out;
        EXPECT_FALSE(fs::exists(dir / "settings.toml")) << out;
    }
}

// A game whose game.toml turns the overlay cache on starts the start-up
// worker; the run set-up joins it first, and an error it raised refuses the
// start before anything else runs.
TEST(StartupRoad, StartupWorkerPreparesTheOverlayCache) {
    disc_fixture::TempDir dir("road_worker");
    const fs::path rom = write_rom(dir / "zero.rom", kJumpToZero);
    const std::string iso = disc_fixture::make_iso(dir.path()).string();
    disc_fixture::write_text(dir / "game.exe", std::string(4096, '\0'));
    disc_fixture::write_text(dir / "game.toml",
                             "[game]\nname = \"Cached\"\nexe = \"game.exe\"\nload_address = \"0x80010000\"\n"
                             "entry_pc = \"0x80010000\"\ntext_size = \"0x800\"\n[recompiler]\nseeds = \"seeds.txt\"\n"
                             "[runtime]\noverlay_cache = true\n");
    const fs::path link = private_exe(dir);
    const std::vector<std::string> run{link.string(), "--headless", "--game", (dir / "game.toml").string(),
                                       "--disc",      iso,          "--bios", rom.string(),
                                       "--memcard-dir", (dir / "cards").string()};
    const fennrel::platform::SpawnOptions setup{{"PSX_OVERLAY_AUTOCOMPILE_OFF=1"}, dir.path().string()};
    int status = -1;
    std::string out = program_output(run, &status, setup);
    EXPECT_EQ(exit_code(status), 0) << out;
    EXPECT_TRUE(has(out, "fennrel: additive overlay capture store = ")) << out;
    EXPECT_TRUE(has(out, "fennrel runtime: execution completed")) << out;

    // A toolchain naming a compiler that is not there: the worker's error
    // becomes the refusal.
    fs::create_directories(dir / "overlay_toolchain");
    disc_fixture::write_text(dir / "overlay_toolchain" / "compiler.txt", "bin/missing-cc\n");
    out = program_output(run, &status, setup);
    EXPECT_EQ(exit_code(status), 1) << out;
    EXPECT_TRUE(has(out, "fennrel: overlay cache init failed: bundled overlay compiler is missing: ")) << out;
    EXPECT_TRUE(has(out, "fennrel: start refused (overlay_cache)\n")) << out;
    EXPECT_FALSE(has(out, "executing from PC")) << out;
}


// A headless run never loads SDL (nor the window-system and sound libraries
// behind it): they are loaded only when a window or a device is opened.
TEST(StartupRoad, HeadlessRunLoadsNoWindowSystem) {
    disc_fixture::TempDir dir("road_no_sdl");
    const fs::path rom = write_rom(dir / "zero.rom", kJumpToZero);
    int status = -1;
    const std::string out = program_output({exe(), "--headless", "--bios", rom.string()}, &status,
                                           {{"LD_DEBUG=files"}, dir.path().string()});
    EXPECT_EQ(exit_code(status), 0) << out;
    ASSERT_TRUE(has(out, "file=")) << "the loader reported nothing";
    EXPECT_FALSE(has(out, "libSDL2")) << out;
    EXPECT_FALSE(has(out, "libX11")) << out;
    EXPECT_FALSE(has(out, "libpulse")) << out;
}
