// The launcher window in the real program, under a private Xvfb with Mesa's
// software OpenGL, driven by KTL_SCRIPT: the dashboard, settings and
// built-in picker pictures, PLAY starting the game on a disc of ours, the
// smoke-run limit, the fitted first size, the mods page showing the mod
// commit's refusal, and the run without a display.
#include <gtest/gtest.h>

#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <string>
#include <vector>

#include "command_output.h"
#include "loopback_client.h"
#include "running_program.h"
#include "media/disc_fixture.h"
#include "mods/package/manifest_rules.h"
#include "platform/process.h"
#include "temp_folder.h"
#include "host/input/input_config.h"
#include "launcher/platform/cover_art.h"
#include "program_place.h"
#include "hostile_files.h"

namespace fs = std::filesystem;

namespace {

bool have_xvfb() { return !fennrel::platform::find_in_path("xvfb-run").empty(); }

// The program as a link in `dir` (it keeps its settings and sidecars beside
// itself), under xvfb-run: the built program, unless the test placed one of
// its test builds there.
std::string run_window(const fs::path& dir, std::vector<std::string> args, std::vector<std::string> env, int* status) {
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(dir / "fennrel", ec))) fennrel_test::place_program(dir);
    const fennrel_test::TempFolder auth("fennrel-xauth-");
    std::vector<std::string> argv = {"timeout", "180", "xvfb-run", "-a", "-f", (auth.path() / "Xauthority").string(),
                                     "-s", "-screen 0 1280x1024x24", (dir / "fennrel").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    env.insert(env.end(), {"SDL_AUDIODRIVER=dummy", "LIBGL_ALWAYS_SOFTWARE=1", "LSAN_OPTIONS=detect_leaks=0",
                           "HOME=" + dir.string()});
    return fennrel_test::program_output(argv, status, {env, dir.string()});
}

struct Picture {
    int w = 0, h = 0;
    std::vector<unsigned char> rgb;
};

Picture load(const fs::path& p) {
    Picture pic;
    int n = 0;
    unsigned char* d = stbi_load(p.string().c_str(), &pic.w, &pic.h, &n, 3);
    if (d) pic.rgb.assign(d, d + size_t(pic.w) * size_t(pic.h) * 3);
    stbi_image_free(d);
    return pic;
}

// At most 1% of the pixels off by more than 16 levels in a channel.
void expect_like(const fs::path& shot, const char* reference) {
    const Picture got = load(shot);
    const Picture want = load(fs::path(FENNREL_SOURCE_DIR) / "tests/launcher/pictures" / reference);
    if (const char* keep = std::getenv("FENNREL_SHOT_DIR"); keep && *keep && want.w == 0) {
        std::error_code ec;
        fs::copy_file(shot, fs::path(keep) / reference, fs::copy_options::overwrite_existing, ec);
    }
    ASSERT_GT(want.w, 0) << reference;
    ASSERT_EQ(got.w, want.w) << shot;
    ASSERT_EQ(got.h, want.h) << shot;
    size_t off = 0;
    for (size_t i = 0; i < got.rgb.size(); i += 3)
        for (int c = 0; c < 3; ++c)
            if (std::abs(int(got.rgb[i + c]) - int(want.rgb[i + c])) > 16) {
                ++off;
                break;
            }
    const size_t pixels = size_t(got.w) * size_t(got.h);
    // FENNREL_SHOT_DIR keeps the shots of differing pictures (the temp
    // folder goes with the test) for a look and a new reference.
    if (const char* keep = std::getenv("FENNREL_SHOT_DIR"); keep && *keep && off * 100 > pixels) {
        std::error_code ec;
        fs::copy_file(shot, fs::path(keep) / reference, fs::copy_options::overwrite_existing, ec);
    }
    EXPECT_LE(off * 100, pixels) << off << " of " << pixels << " pixels differ from " << reference
                                 << "; the shot is " << shot;
}

// A region of the shot, at (x, y) and the reference's size, against the
// reference (which FENNREL_SHOT_DIR receives cut to that region when it is
// missing or differs), with expect_like's tolerance.
void expect_region_like(const fs::path& shot, const char* reference, int x, int y) {
    const Picture got = load(shot);
    const Picture want = load(fs::path(FENNREL_SOURCE_DIR) / "tests/launcher/pictures" / reference);
    const int w = want.w > 0 ? want.w : 480, h = want.h > 0 ? want.h : 295;
    ASSERT_TRUE(got.w >= x + w && got.h >= y + h) << shot;
    std::vector<unsigned char> cut(size_t(w) * size_t(h) * 3);
    for (int r = 0; r < h; ++r)
        std::memcpy(&cut[size_t(r) * size_t(w) * 3], &got.rgb[(size_t(y + r) * size_t(got.w) + size_t(x)) * 3],
                    size_t(w) * 3);
    size_t off = 0;
    for (size_t i = 0; want.w > 0 && i < cut.size(); i += 3)
        for (int c = 0; c < 3; ++c)
            if (std::abs(int(cut[i + c]) - int(want.rgb[i + c])) > 16) {
                ++off;
                break;
            }
    const size_t pixels = size_t(w) * size_t(h);
    if (const char* keep = std::getenv("FENNREL_SHOT_DIR"); keep && *keep && (want.w == 0 || off * 100 > pixels))
        stbi_write_png((fs::path(keep) / reference).c_str(), w, h, 3, cut.data(), w * 3);
    ASSERT_GT(want.w, 0) << reference;
    EXPECT_LE(off * 100, pixels) << off << " of " << pixels << " pixels differ from " << reference
                                 << "; the shot is " << shot;
}

// A game of two players on two discs, both our demo disc (in two folders),
// as game.toml in `dir`.
void write_two_disc_game(const fs::path& dir) {
    for (const char* d : {"disc1", "disc2"}) {
        fs::create_directories(dir / d);
        for (const char* f : {"demo.cue", "demo.bin"})
            fs::copy_file(fs::path(FENNREL_GUEST_DIR) / f, dir / d / f, fs::copy_options::overwrite_existing);
    }
    std::ofstream(dir / "game.toml") << "[game]\nname = \"Demo\"\nexe = \"" FENNREL_GUEST_DIR
                                        "/demo.exe\"\nload_address = \"0x80010000\"\n"
                                        "entry_pc = \"0x80010000\"\nplayers = 2\n"
                                        "discs = [\"disc1/demo.cue\", \"disc2/demo.cue\"]\n"
                                        "[recompiler]\nseeds = \"seeds.txt\"\n";
}

class LauncherWindowRun : public ::testing::Test {
protected:
    void SetUp() override {
        if (!have_xvfb()) GTEST_SKIP() << "xvfb-run is missing (tools/install-deps.sh installs it)";
    }
    fennrel_test::TempFolder dir_{"fennrel_lwin_run_"};
};

TEST_F(LauncherWindowRun, PicturesOfTheDashboardSettingsAndBuiltInPicker) {
    const struct {
        const char* script;
        const char* picture;
    } cases[] = {
        {"wait:3;shot:%s;quit", "dashboard.png"},
        {"view:settings;wait:3;shot:%s;quit", "settings.png"},
        // "Browse For Disc" with no desktop dialog on the path: the built-in picker.
        {"wait:2;click:223,614;wait:12;shot:%s;quit", "picker.png"},
        // "Skip launcher on boot" asks first. A scripted frame is 1/60 s, so
        // twelve frames let the modal backdrop's fade finish.
        {"wait:2;click:41,818;wait:12;shot:%s;quit", "skip.png"},
        // The controller page: player 1's keys (the defaults keybinds.ini is
        // written with), the cross key listening for a new one.
        {"view:controller;capbtn:6;wait:3;shot:%s;quit", "controller.png"},
        // The assist tools page: the host shortcuts, keyboard only while
        // player 1 is on the keyboard.
        {"view:assist_tools;wait:3;shot:%s;quit", "assist.png"},
    };
    for (const auto& c : cases) {
        const fs::path shot = dir_.path() / c.picture;
        std::string script = c.script;
        script.replace(script.find("%s"), 2, shot.string());
        int status = -1;
        const std::string out =
            run_window(dir_.path(), {}, {"KTL_SCRIPT=" + script, "PATH=/usr/bin:/bin"}, &status);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
        EXPECT_NE(out.find("fennrel: launcher closed; exiting."), std::string::npos) << out;
        EXPECT_NE(out.find("[launcher] hand-off 1 (closed)"), std::string::npos) << out;
        EXPECT_NE(out.find("[dbg] shot -> " + shot.string() + " (1100x880)"), std::string::npos) << out;
        expect_like(shot, c.picture);
    }
}

TEST_F(LauncherWindowRun, SkipOnBootIsSavedAndTheNextRunSkipsTheLauncher) {
    int status = -1;
    std::string out = run_window(dir_.path(), {}, {"KTL_SCRIPT=wait:2;click:41,818;wait:3;click:547,488;wait:3;quit"},
                                 &status);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    std::ifstream saved(dir_.path() / "settings.toml");
    const std::string text((std::istreambuf_iterator<char>(saved)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("[launcher]\nskip_launcher = true"), std::string::npos) << text;
    out = run_window(dir_.path(), {"--memcard-dir", (dir_.path() / "cards").string()}, {"PSX_EXIT_AFTER_MS=500"},
                     &status);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    EXPECT_EQ(out.find("[launcher]"), std::string::npos) << out;
}

// launcher-window.ini beside the program keeps the window's size: written
// when the launcher closes, read when it opens next.
TEST_F(LauncherWindowRun, WindowSizeIsKeptBesideTheProgram) {
    int status = -1;
    std::string out = run_window(dir_.path(), {}, {"KTL_SCRIPT=size:1000x760;wait:3;quit"}, &status);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    std::ifstream ini(dir_.path() / "launcher-window.ini");
    const std::string text((std::istreambuf_iterator<char>(ini)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("logical_width=1000\nlogical_height=760\n"), std::string::npos) << text << out;
    const fs::path shot = dir_.path() / "kept.png";
    out = run_window(dir_.path(), {}, {"KTL_SCRIPT=wait:2;shot:" + shot.string() + ";quit"}, &status);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    EXPECT_NE(out.find("[dbg] shot -> " + shot.string() + " (1000x760)"), std::string::npos) << out;
}

// The files the launcher reads before its first frame: a FIFO in disc.cfg's
// place, a BIOS path in bios.cfg that names a FIFO, or a FIFO standing for
// one of its pictures or fonts beside the program or for the code
// generator's header, is never opened (each held the window up before it
// showed); the launcher opens, names the entry, and closes as asked, the
// entries left as they were. The program is a hard link, so that the
// pictures and fonts it looks for are the test's own.
TEST_F(LauncherWindowRun, SpecialFilesInTheRememberedPathsNeverHoldTheWindowUp) {
    struct Case {
        const char* name;
        const char* fifo;      // the FIFO's place in the program's folder
        const char* bios_cfg;  // the text of bios.cfg, or null for none
        const char* said;
    };
    const Case cases[] = {
        {"disc.cfg is a FIFO", "disc.cfg", nullptr, "disc.cfg (it is a FIFO); no remembered path"},
        {"bios.cfg names a FIFO", "pipe.bin", "pipe.bin\n", "[launcher] hand-off"},
        {"a picture is a FIFO", "assets/img/pad.tga", nullptr, "assets/img/pad.tga is not read (it is a FIFO)"},
        {"a font is a FIFO", "assets/fonts/LatoLatin-Regular.ttf", nullptr,
         "assets/fonts/LatoLatin-Regular.ttf is not read (it is a FIFO)"},
        {"the code generator's header is a FIFO", "overlay_codegen_hash.h", nullptr,
         "overlay_codegen_hash.h is not read (it is a FIFO)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fennrel_test::TempFolder dir("fennrel_lwin_fifo_");
        const fs::path fifo = dir.path() / c.fifo;
        fs::create_directories(fifo.parent_path());
        ASSERT_TRUE(fennrel_test::make_hostile(fifo, fennrel_test::Hostile::fifo));
        if (c.bios_cfg) std::ofstream(dir.path() / "bios.cfg") << c.bios_cfg;
        fennrel_test::PlaceHow hard;
        hard.hard = true;
        fennrel_test::place_program(dir.path(), fennrel_test::built_program(), hard);
        int status = -1;
        const std::string out = run_window(dir.path(), {}, {"KTL_SCRIPT=wait:2;quit"}, &status);
        ASSERT_TRUE(WIFEXITED(status)) << out;
        EXPECT_EQ(WEXITSTATUS(status), 0) << "124: held up at the FIFO\n" << out;
        EXPECT_NE(out.find("[launcher] hand-off"), std::string::npos) << out;
        EXPECT_NE(out.find(c.said), std::string::npos) << out;
        EXPECT_TRUE(fennrel_test::hostile_unchanged(fifo, fennrel_test::Hostile::fifo));
    }
}

// The aspect button of the Display tab reaches the run's aspect: one step
// from 4:3, or from a file's 16:10, the settings saved when the launcher
// closes hold 16:9. Rows the
// launcher shows only roughly (an aspect off the button's three steps) or
// off their steps (a dead zone off the fives or over 50%, or off the whole
// percents the page shows, a window width, a
// resolution, a presentation target), left alone, keep the file's exact
// value, which the next run takes; so do the rows it does not show (the
// render threads and smooth motion where the build offers no row, the
// memory-card slots of the dashboard, which show the file's card).
TEST_F(LauncherWindowRun, WidescreenTickIsTheRunsAspect) {
    struct Case {
        const char* name;
        const char* file;  // settings.toml before the launcher opens
        const char* script;
        std::vector<const char*> kept;
        std::vector<const char*> run;
        const char* picture = nullptr;  // the Window size and Internal resolution rows, shot after the script
        std::vector<std::string> args = {};  // the launcher's run
    };
    const Case cases[] = {
        {"one step of the aspect button", "", "KTL_SCRIPT=view:settings;wait:3;click:153,148;wait:3;click:343,370;wait:3;quit",
         {"aspect_ratio      = \"16:9\""}, {"fennrel: display aspect 16:9"}},
        {"a file's 16:10 and dead zone left alone", "[video]\naspect_ratio = \"16:10\"\n[controller]\np1_deadzone = 27197\n",
         "KTL_SCRIPT=wait:2;quit", {"aspect_ratio      = \"16:10\"", "\np1_deadzone = 27197\n"},
         {"fennrel: display aspect 16:10 "}},
        {"a file's 16:10, one step of the aspect button", "[video]\naspect_ratio = \"16:10\"\n",
         "KTL_SCRIPT=view:settings;wait:3;click:153,148;wait:3;click:343,370;wait:3;quit",
         {"aspect_ratio      = \"16:9\""}, {"fennrel: display aspect 16:9"}},
        {"a width, resolution and target off the steps left alone",
         "[video]\nwindow_width = 1000\ninternal_resolution = \"1080p\"\nframe_interpolation = true\n"
         "frame_interpolation_fps = 100\n",
         "KTL_SCRIPT=view:settings;wait:3;click:153,148;wait:3",
         {"window_width      = 1000\n", "internal_resolution = \"1080p\"\n", "frame_interpolation_fps = 100\n"},
         {"fennrel: window 1000x750 ", "fennrel: internal scale 5x"}, "display-card-off-steps.png"},
        {"a dead zone off the whole percents left alone", "[controller]\np1_deadzone = 1234\n", "KTL_SCRIPT=wait:2;quit",
         {"\np1_deadzone = 1234\n"}, {}},
        {"a dead zone off the whole percents, moved to 25%", "[controller]\np1_deadzone = 1234\n",
         "KTL_SCRIPT=view:controller;wait:3;click:509,300;wait:3;quit", {"\np1_deadzone = 8192\n"}, {}},
        {"a renderer the game does not offer left alone", "[video]\nrenderer = \"vulkan\"\n", "KTL_SCRIPT=wait:2;quit",
         {"renderer          = \"vulkan\"\n"},
         {"fennrel: settings requested Vulkan, but this game does not offer Vulkan in the launcher; using OpenGL."}},
        {"a card of its own name, an empty slot 2 and the rows this build leaves off, left alone",
         "[video]\nrender_thread = true\npresent_thread = true\nframe_generation = true\n"
         "[memcard]\ncard1 = \"mine.mcd\"\nenable2 = false\n",
         "KTL_SCRIPT=wait:2;quit",
         {"render_thread = true\n", "present_thread = true\n", "frame_generation = true\n", "card1   = \"mine.mcd\"\n",
          "enable2 = false\n"},
         {"fennrel: render thread on ", "fennrel: Smooth motion (frame generation) on "}},
        {"a card of its own name left alone while --memcard-dir holds this run's cards", "[memcard]\ncard1 = \"mine.mcd\"\n",
         "KTL_SCRIPT=wait:2;quit", {"card1   = \"mine.mcd\"\n"}, {}, nullptr, {"--memcard-dir", "flagcards"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(dir_.path() / "settings.toml") << c.file;
        int status = -1;
        const fs::path shot = dir_.path() / "rows.png";
        const std::string script = c.picture ? std::string(c.script) + ";shot:" + shot.string() + ";quit" : c.script;
        std::string out = run_window(dir_.path(), c.args, {script}, &status);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
        if (c.picture) expect_region_like(shot, c.picture, 228, 395);
        std::ifstream saved(dir_.path() / "settings.toml");
        const std::string text((std::istreambuf_iterator<char>(saved)), std::istreambuf_iterator<char>());
        for (const char* kept : c.kept) EXPECT_NE(text.find(kept), std::string::npos) << kept << "\n" << text;
        out = run_window(dir_.path(), {"--no-launcher", "--memcard-dir", (dir_.path() / "cards").string()},
                         {"PSX_EXIT_AFTER_MS=300"}, &status);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
        for (const char* line : c.run) EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
    }
}

// PSX_EXIT_AFTER_MS ends a run whose launcher stays open: the launcher
// closes when the time is up, and the run ends with the timer's line and
// status 0, not as a player's close.
TEST_F(LauncherWindowRun, ExitTimerEndsARunWhileTheLauncherIsOpen) {
    int status = -1;
    const std::string out = run_window(dir_.path(), {}, {"PSX_EXIT_AFTER_MS=300"}, &status);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    EXPECT_NE(out.find("[launcher] hand-off 1 (closed)"), std::string::npos) << out;
    EXPECT_NE(out.find("fennrel: will exit after 300 ms (PSX_EXIT_AFTER_MS)"), std::string::npos) << out;
    EXPECT_NE(out.find("fennrel: PSX_EXIT_AFTER_MS reached, exiting"), std::string::npos) << out;
    EXPECT_EQ(out.find("fennrel: launcher closed; exiting."), std::string::npos) << out;
    std::ifstream report(dir_.path() / "psx_last_run_report.json");
    const std::string text((std::istreambuf_iterator<char>(report)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("\"exit_after_ms\""), std::string::npos) << text;
}

TEST_F(LauncherWindowRun, SmokeFramesAndFittedFirstSize) {
    int status = -1;
    std::string out = run_window(dir_.path(), {}, {"KTL_SMOKE_FRAMES=3"}, &status);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    EXPECT_NE(out.find("fennrel: launcher closed; exiting."), std::string::npos) << out;
    const fs::path shot = dir_.path() / "fit.png";
    out = run_window(dir_.path(), {},
                     {"KTL_FORCE_USABLE_BOUNDS=1024x700", "KTL_SCRIPT=wait:1;shot:" + shot.string()}, &status);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    // Created at the first fit, then kept within the area less its margin
    // (and maximised where a window manager runs).
    EXPECT_NE(out.find("[launcher] window 820x636 at open"), std::string::npos) << out;
    const Picture pic = load(shot);
    EXPECT_EQ(pic.w, 992);
    EXPECT_EQ(pic.h, 668);
}

TEST_F(LauncherWindowRun, PlayStartsTheGameOnTheChosenDisc) {
    const fs::path disc = disc_fixture::make_one_file_cue(dir_.path());
    int status = -1;
    const std::string out = run_window(
        dir_.path(), {"--disc", disc.string(), "--memcard-dir", (dir_.path() / "cards").string()},
        // K for cross on the controller page and F2 for the dimmed pause
        // first: the launcher writes keybinds.ini and config.ini beside the
        // program, where the game reads them.
        {"KTL_SCRIPT=wait:3;view:controller;capbtn:6;key:K;caphk:3;key:F2;view:dashboard;wait:2;key:Backspace;"
         "key:Return;wait:100",
         // The timer also runs while the launcher is open (its own count
         // from the launcher's first frame): room for the script's frames
         // on a loaded machine.
         "PSX_EXIT_AFTER_MS=4000"},
        &status);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    EXPECT_EQ(out.find("fennrel: launcher closed; exiting."), std::string::npos) << out;
    EXPECT_NE(out.find("PSX_EXIT_AFTER_MS reached"), std::string::npos) << out;
    EXPECT_NE(out.find(disc.string()), std::string::npos) << out;
    EXPECT_NE(out.find("[launcher] play: mod commit "), std::string::npos) << out;
    EXPECT_NE(out.find("[launcher] hand-off 0 (play)"), std::string::npos) << out;
    EXPECT_NE(out.find("fennrel: window "), std::string::npos) << out;  // the game's own window
    std::ifstream keys(dir_.path() / "keybinds.ini");
    const std::string text((std::istreambuf_iterator<char>(keys)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("[player1]\nup        = Up\n"), std::string::npos) << text;
    EXPECT_NE(text.find("cross     = K\n"), std::string::npos) << text;
    EXPECT_NE(out.find("[Keybinds] Loaded " + (dir_.path() / "keybinds.ini").string()), std::string::npos) << out;
    std::ifstream hotkeys(dir_.path() / "config.ini");
    const std::string map((std::istreambuf_iterator<char>(hotkeys)), std::istreambuf_iterator<char>());
    EXPECT_EQ(map, "[KeyMap]\nPauseDimmed = F2\n");
    EXPECT_EQ(out.find("host_keymap: unknown key"), std::string::npos) << out;
    // The disc and the card folder came from the command line: this run's,
    // not written to settings.toml as the player's.
    std::ifstream saved(dir_.path() / "settings.toml");
    const std::string settings((std::istreambuf_iterator<char>(saved)), std::istreambuf_iterator<char>());
    EXPECT_EQ(settings.find("[disc]"), std::string::npos) << settings;
    EXPECT_EQ(settings.find("cards"), std::string::npos) << settings;
}

// --bios and --disc left as shown and the launcher closed: settings.toml
// keeps its own BIOS line and gains no disc; the rows showed the flags'.
TEST_F(LauncherWindowRun, CommandLineBiosAndDiscAreNotSavedAsThePlayers) {
    const fs::path disc = fs::path(FENNREL_GUEST_DIR) / "demo.cue";
    if (!fs::exists(disc)) GTEST_SKIP() << "built without the guest programs";
    const fs::path bios = dir_.path() / "flag.bin";
    std::ofstream(bios, std::ios::binary) << std::string(512 * 1024, '\0');
    std::ofstream(dir_.path() / "settings.toml") << "[bios]\npath = \"mine.bin\"\n";
    int status = -1;
    const std::string out = run_window(dir_.path(), {"--bios", bios.string(), "--disc", disc.string()},
                                       {"KTL_SCRIPT=wait:3;quit"}, &status);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    EXPECT_NE(out.find("fennrel: launcher closed; exiting."), std::string::npos) << out;
    std::ifstream saved(dir_.path() / "settings.toml");
    const std::string text((std::istreambuf_iterator<char>(saved)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("[bios]\npath = \"mine.bin\"\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("flag.bin"), std::string::npos) << text;
    EXPECT_EQ(text.find("[disc]"), std::string::npos) << text;
}

// A mods folder beside the program gives the game a mod provider. Its one
// package overlays the disc where the stock bytes are not what it expects,
// so PLAY's commit refuses: the launcher stays open on the mods page, its
// package listed, with the refusal as its status line.
TEST_F(LauncherWindowRun, ModCommitRefusalShowsOnTheModsPage) {
    const fs::path disc = fs::path(FENNREL_GUEST_DIR) / "demo.cue";
    if (!fs::exists(disc)) GTEST_SKIP() << "built without the guest programs";
    const fs::path pkg = dir_.path() / "mods/installed/ov/1.0.0";
    fs::create_directories(pkg);
    const std::vector<uint8_t> payload = {1, 2, 3, 4};
    std::ofstream(pkg / "payload.bin", std::ios::binary).write(reinterpret_cast<const char*>(payload.data()), 4);
    // The disc's content digest: its one track file's bytes.
    std::ifstream bin(fs::path(FENNREL_GUEST_DIR) / "demo.bin", std::ios::binary);
    const std::vector<uint8_t> bin_bytes((std::istreambuf_iterator<char>(bin)), std::istreambuf_iterator<char>());
    std::ofstream(pkg / "manifest.toml")
        << "format_version = 11\nid = \"ov\"\nversion = \"1.0.0\"\nname = \"Overlay\"\n"
           "[[target]]\ngame_id = \"*\"\ndisc_sha256 = \""
        << FennrelV4::fingerprint_text(bin_bytes)
        << "\"\n[[feature]]\nid = \"f\"\nname = \"F\"\ndefault_enabled = true\n"
           "[[overlay]]\nfeature = \"f\"\ntarget = \"disc_user\"\noffset = 40000\nfile = \"payload.bin\"\nsize = 4\n"
           "sha256 = \""
        << FennrelV4::fingerprint_text(payload) << "\"\nexpected_sha256 = \"" << std::string(64, '0') << "\"\n";
    const fs::path shot = dir_.path() / "mods.png";
    int status = -1;
    const std::string out = run_window(
        dir_.path(), {"--disc", disc.string(), "--memcard-dir", (dir_.path() / "cards").string()},
        {"KTL_SCRIPT=wait:3;key:Backspace;key:Return;wait:6;shot:" + shot.string() + ";quit"}, &status);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    EXPECT_NE(out.find("[launcher] play: mod commit failed"), std::string::npos) << out;
    EXPECT_NE(out.find("[launcher] hand-off 1 (closed)"), std::string::npos) << out;
    EXPECT_NE(out.find("[dbg] shot -> " + shot.string() + " (1100x880)"), std::string::npos) << out;
    expect_like(shot, "mods.png");
}

// The header's Mods button opens the page on the installed packages (the
// newest version selected); the Features tab lists the package's one
// feature, and ticking it is kept in the mods folder's state.toml at once.
TEST_F(LauncherWindowRun, ModsPageListsAndEnablesAPackage) {
    const fs::path disc = fs::path(FENNREL_GUEST_DIR) / "demo.cue";
    if (!fs::exists(disc)) GTEST_SKIP() << "built without the guest programs";
    for (const char* version : {"1.9.0", "1.10.0"}) {
        const fs::path pkg = dir_.path() / "mods/installed/wide" / version;
        fs::create_directories(pkg);
        std::ofstream(pkg / "manifest.toml")
            << "format_version = 11\nid = \"wide\"\nversion = \"" << version
            << "\"\nname = \"Widescreen\"\nauthor = \"Someone\"\n[[target]]\ngame_id = \"*\"\n"
               "[[option]]\nid = \"mode\"\nlabel = \"Mode\"\ntype = \"choice\"\ndefault = \"w\"\n"
               "choice = [{value = \"w\", label = \"Sixteen nine\"}, {value = \"u\", label = \"Ultra\"}]\n";
    }
    const fs::path shot = dir_.path() / "mods_list.png";
    int status = -1;
    const std::string out = run_window(
        dir_.path(), {"--disc", disc.string(), "--memcard-dir", (dir_.path() / "cards").string()},
        {"KTL_SCRIPT=wait:3;click:1020,47;wait:4;shot:" + shot.string() + ";click:40,148;wait:4;click:65,306;wait:4;quit"},
        &status);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    std::ifstream state(dir_.path() / "mods/state.toml");
    const std::string text((std::istreambuf_iterator<char>(state)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("id = \"wide\"\nenabled = true"), std::string::npos) << text;
    expect_like(shot, "mods_list.png");
}

// The Features tab: a feature package's features grouped with their
// details and options; ticking a feature, stepping an integer option and
// "Show in Quick Mods" each land in state.toml at once, and a feature that
// needs a file opens the picker for it.
TEST_F(LauncherWindowRun, ModFeaturesAreSwitchedAndConfigured) {
    const fs::path disc = fs::path(FENNREL_GUEST_DIR) / "demo.cue";
    if (!fs::exists(disc)) GTEST_SKIP() << "built without the guest programs";
    const fs::path pkg = dir_.path() / "mods/installed/hud/1.2.0";
    fs::create_directories(pkg);
    std::ofstream(pkg / "manifest.toml")
        << "format_version = 11\nid = \"hud\"\nversion = \"1.2.0\"\nname = \"HUD Pack\"\n"
           "author = \"Kit and Lee\"\nauthor_link = [{name = \"Lee\", url = \"https://example.org/lee\"}]\n"
           "source_url = \"https://example.org/hud\"\n[[target]]\ngame_id = \"*\"\n"
           "[[feature]]\nid = \"bighud\"\nname = \"Big HUD\"\ngroup = \"Display\"\n"
           "description = \"Draws the HUD twice as large.\"\nchannel = \"experimental\"\n"
           "[[feature]]\nid = \"font\"\nname = \"Custom font\"\ngroup = \"Display\"\n"
           "[[option]]\nfeature = \"bighud\"\nid = \"scale\"\nlabel = \"Scale\"\ntype = \"integer\"\ndefault = 2\n"
           "min = 1\nmax = 4\n"
           "[[option]]\nfeature = \"bighud\"\nid = \"look\"\nlabel = \"Look\"\ntype = \"choice\"\n"
           "default = \"a\"\nchoice = [{value = \"a\", label = \"Plain\"}, {value = \"b\", label = \"Bold\"}]\n"
           "[[resource]]\nfeature = \"font\"\nid = \"ttf\"\nlabel = \"Font file\"\nfile_patterns = \"*.ttf\"\n"
           "required = true\n";
    const fs::path shot = dir_.path() / "features.png";
    int status = -1;
    const std::string out = run_window(
        dir_.path(), {"--disc", disc.string(), "--memcard-dir", (dir_.path() / "cards").string()},
        {"KTL_SCRIPT=wait:3;click:1020,47;wait:4;click:40,148;wait:4;click:65,306;wait:3;click:842,530;wait:3;"
         "click:410,290;wait:3;shot:" + shot.string() + ";click:65,366;wait:4;key:Escape;wait:2;quit"},
        &status);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    std::ifstream state(dir_.path() / "mods/state.toml");
    const std::string text((std::istreambuf_iterator<char>(state)), std::istreambuf_iterator<char>());
    for (const char* kept : {"\"hud/bighud\" = true", "id = \"bighud\"\nenabled = true", "\"scale\" = \"3\"",
                             "id = \"font\"\nenabled = true"})
        EXPECT_NE(text.find(kept), std::string::npos) << kept << "\n" << text;
    expect_like(shot, "features.png");
}

// A refused commit leaves the plan's validation messages: the Features tab
// marks the feature and lists them with the other party; unticking it is
// kept in state.toml.
TEST_F(LauncherWindowRun, ModFeatureValidationAfterARefusedCommit) {
    const fs::path disc = fs::path(FENNREL_GUEST_DIR) / "demo.cue";
    if (!fs::exists(disc)) GTEST_SKIP() << "built without the guest programs";
    const fs::path pkg = dir_.path() / "mods/installed/req/1.0.0";
    fs::create_directories(pkg);
    std::ofstream(pkg / "manifest.toml")
        << "format_version = 11\nid = \"req\"\nversion = \"1.0.0\"\nname = \"Needs Another\"\n[[target]]\n"
           "game_id = \"*\"\n[[feature]]\nid = \"a\"\nname = \"Needs B\"\ndefault_enabled = true\n"
           "[[requirement]]\nfeature = \"a\"\npackage = \"other\"\nrequires_feature = \"b\"\n";
    const fs::path shot = dir_.path() / "validation.png";
    int status = -1;
    const std::string out = run_window(
        dir_.path(), {"--disc", disc.string(), "--memcard-dir", (dir_.path() / "cards").string()},
        {"KTL_SCRIPT=wait:3;key:Backspace;key:Return;wait:6;click:40,148;wait:4;shot:" + shot.string() +
         ";click:65,332;wait:3;quit"},
        &status);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    EXPECT_NE(out.find("[launcher] play: mod commit failed"), std::string::npos) << out;
    std::ifstream state(dir_.path() / "mods/state.toml");
    const std::string text((std::istreambuf_iterator<char>(state)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("id = \"a\"\nenabled = false"), std::string::npos) << text;
    expect_like(shot, "validation.png");
}

// The system card offers the player's own BIOS image beside the bundled open
// ROM. With the BIOS module builder beside the program, an image that has no
// module yet asks "Switch BIOS?" first (a disc is loaded, so the setup page
// is closed); Cancel keeps OpenBIOS.
TEST_F(LauncherWindowRun, SwitchBiosAsksFirstForAnImageWithoutAModule) {
    const fs::path demo = fs::path(FENNREL_GUEST_DIR) / "demo.cue";
    if (!fs::exists(demo)) GTEST_SKIP() << "built without the guest programs";
    // The question names the file, its path wrapped at the dialog's width.
    // TMPDIR's characters have widths of their own, and a line may break
    // after a '.' or a blank: under another TMPDIR the path would wrap
    // elsewhere and the dialog change its height. So the run's folder (a
    // short one of its own) stands alone on the path's first line, and the
    // rest, fixed text, always starts the next one: the image's folder's
    // name starts with a blank, where the line breaks, then one word too
    // wide to join the first line. The folder's path must fit that line:
    // 40 characters of ordinary text do.
    const fennrel_test::TempFolder run("lwb");
    const fs::path dir = run.path();
    ASSERT_LE(dir.string().size(), 40u) << "TMPDIR is too long for this test's folder: " << dir;
    const fs::path images = dir / (" " + std::string(20, 'w'));
    fs::create_directories(images);
    // The disc beside the image: the picker opens in the disc's folder.
    for (const char* f : {"demo.cue", "demo.bin"})
        fs::copy_file(fs::path(FENNREL_GUEST_DIR) / f, images / f, fs::copy_options::overwrite_existing);
    const fs::path disc = images / "demo.cue";
    // The builder's files (never run here: the question is answered Cancel).
    fs::create_directories(dir / "overlay_toolchain/python/bin");
    for (const char* f : {"python/bin/python3", "bios_module_build.py", "fennrel-bios"})
        std::ofstream(dir / "overlay_toolchain" / f) << "";
    // An open-ROM image of our own (the anchor record, nothing else): 512 KiB.
    std::string image(524288, '\0');
    image.replace(0x160, 16, std::string("fennrel anchors\0", 16));
    std::ofstream(images / "own.bin", std::ios::binary) << image;
    const fs::path shot = dir / "switch_bios.png";
    int status = -1;
    // Settings, Browse, the built-in picker's file name, "Use selected file";
    // then the question's Cancel.
    const std::string out = run_window(
        dir, {"--disc", disc.string(), "--memcard-dir", (dir / "cards").string()},
        {"KTL_SCRIPT=view:settings;wait:3;click:483,238;wait:4;text:own.bin;wait:2;click:303,708;wait:12;shot:" +
             shot.string() + ";click:730,551;wait:3;quit",
         "PATH=/usr/bin:/bin"},
        &status);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    EXPECT_NE(out.find("[dbg] shot -> " + shot.string() + " (1100x880)"), std::string::npos) << out;
    expect_like(shot, "switch_bios.png");
    for (const char* kept : {"settings.toml", "bios.cfg"}) {
        std::ifstream in(dir / kept);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(text.find("own.bin"), std::string::npos) << kept << ": " << text;
    }
    // Prepare BIOS in this program, which has no setup mode: the
    // preparation runs (the stand-in builder fails) and its progress
    // dialog keeps the failure on screen until OK; the choice goes back.
    const fs::path failed = dir / "bios_prepare_failed.png";
    const std::string prepared = run_window(
        dir, {"--disc", disc.string(), "--memcard-dir", (dir / "cards").string()},
        {"KTL_SCRIPT=view:settings;wait:3;click:483,238;wait:4;text:own.bin;wait:2;click:303,708;wait:12;"
         "click:418,551;wait:30;shot:" + failed.string() + ";click:384,548;wait:3;quit",
         "PATH=/usr/bin:/bin"},
        &status);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << prepared;
    EXPECT_NE(prepared.find("psx_bios_module: building OpenBIOS backend from " + (images / "own.bin").string()),
              std::string::npos)
        << prepared;
    // The dialog only: the page behind it belongs to the settings.
    expect_region_like(failed, "bios_prepare_failed.png", 310, 292);
    std::ifstream in(dir / "bios.cfg");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text.find("own.bin"), std::string::npos) << text;
}

// The gamepads input.ini remembers are listed on the controller page (below
// the binding card, scrolled to); Forget takes one out of the file
// and keeps the rest of it.
TEST_F(LauncherWindowRun, ControllerPageListsAndForgetsAStoredGamepad) {
    const fs::path ini = dir_.path() / "input.ini";
    std::ofstream(ini) << "[mapping]\nls_up = lefty-\n[gamepads]\n030000005e040000ea02000000007801 = Blue Pad\n"
                          "[mapping.030000005e040000ea02000000007801]\nname_custom = 1\ncross = b\n";
    const fs::path shot = dir_.path() / "gamepads.png";
    int status = -1;
    const std::string out = run_window(
        dir_.path(), {},
        {"KTL_SCRIPT=size:1100x960;view:controller;wait:3;wheel:550,300,-20;wait:3;wheel:550,300,-20;wait:3;"
         "wheel:1090,940,0;wait:2;shot:" +
         shot.string() + ";click:381,815;wait:2;quit"},
        &status);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    EXPECT_NE(out.find("[dbg] shot -> " + shot.string() + " (1100x960)"), std::string::npos) << out;
    expect_like(shot, "gamepads.png");
    std::ifstream in(ini);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text.find("030000005e040000ea02000000007801"), std::string::npos) << text;
    EXPECT_NE(text.find("[mapping]\nup        = dpup\n"), std::string::npos) << text;
}

// A game of two players on two discs (both our demo disc, in two folders):
// the tabbed dashboard, then the second card, the second player, the second
// disc, and the one-column dashboard of a narrow window.
TEST_F(LauncherWindowRun, TabbedDashboardFollowsCardPlayerAndDiscTabs) {
    const fs::path demo = fs::path(FENNREL_GUEST_DIR) / "demo.cue";
    if (!fs::exists(demo)) GTEST_SKIP() << "built without the guest programs";
    write_two_disc_game(dir_.path());
    const struct {
        const char* script;
        const char* picture;
        const char* size;
    } cases[] = {
        {"wait:3;shot:%s;quit", "dash_tabbed.png", "1100x880"},
        {"cardtab:1;wait:3;shot:%s;quit", "dash_card2.png", "1100x880"},
        {"tab:1;wait:3;shot:%s;quit", "dash_player2.png", "1100x880"},
        {"disc:1;wait:3;shot:%s;quit", "dash_disc2.png", "1100x880"},
        {"size:800x880;wait:4;shot:%s;quit", "dash_narrow.png", "800x880"},
    };
    for (const auto& c : cases) {
        const fs::path shot = dir_.path() / c.picture;
        std::string script = c.script;
        script.replace(script.find("%s"), 2, shot.string());
        int status = -1;
        const std::string out = run_window(
            dir_.path(), {"--game", (dir_.path() / "game.toml").string(), "--memcard-dir", (dir_.path() / "cards").string()},
            {"KTL_SCRIPT=" + script, "PATH=/usr/bin:/bin"}, &status);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
        EXPECT_NE(out.find("[dbg] shot -> " + shot.string() + " (" + c.size + ")"), std::string::npos) << out;
        expect_like(shot, c.picture);
    }
    // player:1 turns the controller page (where the panel's Configure
    // leads) to player 2's: the picture changes. Compared with itself, so
    // the page's own layout may change.
    const fs::path one = dir_.path() / "config_p1.png", two = dir_.path() / "config_p2.png";
    int status = -1;
    const std::string out = run_window(
        dir_.path(), {"--game", (dir_.path() / "game.toml").string(), "--memcard-dir", (dir_.path() / "cards").string()},
        {"KTL_SCRIPT=view:controller;wait:3;shot:" + one.string() + ";player:1;wait:3;shot:" + two.string() + ";quit",
         "PATH=/usr/bin:/bin"},
        &status);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    const Picture a = load(one), b = load(two);
    ASSERT_TRUE(a.w > 0 && a.w == b.w && a.h == b.h) << out;
    size_t off = 0;
    for (size_t i = 0; i < a.rgb.size(); ++i) off += a.rgb[i] != b.rgb[i];
    EXPECT_GT(off, 1000u) << "player 2's page looks like player 1's";
}

// "New" on the memory-card tab with no desktop dialog: the built-in picker
// (in the memory-card folder) saves a freshly formatted card (131,072
// bytes, every block free) under the name typed; the same name again leaves
// the file as it is.
TEST_F(LauncherWindowRun, NewMemoryCardFromTheBuiltInPicker) {
    const fs::path card = dir_.path() / "cards" / "fresh.mcd";
    std::string first;
    for (int run = 0; run < 2; ++run) {
        int status = -1;
        const std::string out = run_window(
            dir_.path(), {"--memcard-dir", (dir_.path() / "cards").string()},
            {"KTL_SCRIPT=wait:3;click:796,559;wait:6;text:fresh.mcd;wait:2;click:303,708;wait:6;quit",
             "PATH=/usr/bin:/bin"},
            &status);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
        ASSERT_TRUE(fs::exists(card)) << out;
        std::ifstream in(card, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (run == 0) first = bytes;
        else EXPECT_EQ(bytes, first);  // the same name again: the card stays as it was
    }
    ASSERT_EQ(first.size(), 131072u);
    EXPECT_EQ(first.substr(0, 2), "MC");
    EXPECT_EQ(uint8_t(first[127]), 0x0E);
    for (int k = 1; k <= 15; ++k) EXPECT_EQ(uint8_t(first[size_t(128 * k)]), 0xA0) << k;  // 15 free blocks
    EXPECT_EQ(first.substr(8064, 128), first.substr(0, 128));
    EXPECT_EQ(uint8_t(first[8192]), 0xFF);
}

// Two save states made by a headless run of the game: the start-from list
// shows them with their thumbnails; the first chosen, PLAY starts the game
// from it.
TEST_F(LauncherWindowRun, StartFromListsSaveStatesAndPlayLoadsOne) {
    const fs::path disc = fs::path(FENNREL_GUEST_DIR) / "padfold.cue";
    if (!fs::exists(disc)) GTEST_SKIP() << "built without the guest programs";
    // padfold polls its pad every field for minutes: a game that serves
    // save-state requests.
    std::ofstream(dir_.path() / "game.toml") << "[game]\nname = \"Padfold\"\nexe = \"" FENNREL_GUEST_DIR
                                                "/padfold.exe\"\nload_address = \"0x80010000\"\n"
                                                "entry_pc = \"0x80010000\"\ndisc = \"" FENNREL_GUEST_DIR
                                                "/padfold.cue\"\n[recompiler]\nseeds = \"seeds.txt\"\n";
    fennrel_test::place_program(dir_.path());
    const std::vector<std::string> game = {"--game", (dir_.path() / "game.toml").string()};
    {
        // The states go to the program's folder, where the launcher reads them.
        std::vector<std::string> argv = {(dir_.path() / "fennrel").string(), "--headless", "--debug-port", "0"};
        argv.insert(argv.end(), game.begin(), game.end());
        fennrel_test::RunningProgram run(argv, dir_.path(), {"SDL_AUDIODRIVER=dummy", "HOME=" + dir_.path().string()});
        const int port = run.port();
        ASSERT_GT(port, 0) << run.output();
        auto generation = [&] {
            const std::string r = fennrel_test::loopback_ask(port, "savestate_status\n");
            const size_t at = r.find("\"generation\":");
            return at == std::string::npos ? -1LL : std::atoll(r.c_str() + at + 13);
        };
        for (int slot = 0; slot < 2; ++slot) {
            const long long before = generation();
            const std::string reply = fennrel_test::loopback_ask(
                port, "{\"cmd\":\"savestate\",\"slot\":" + std::to_string(slot) + ",\"op\":\"save\"}\n");
            ASSERT_NE(reply.find("\"ok\":true"), std::string::npos) << reply;
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (generation() <= before && std::chrono::steady_clock::now() < end)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            ASSERT_GT(generation(), before) << run.output();
        }
    }
    ASSERT_TRUE(fs::exists(dir_.path() / "openbios" / "state_80010000_slot01.pst"));
    const fs::path shot = dir_.path() / "start_from.png";
    int status = -1;
    const std::string out = run_window(
        dir_.path(), game,
        // The list stands at the foot of the right column: the wheel
        // brings it into view.
        {"KTL_SCRIPT=wait:3;wheel:740,500,-20;wait:4;shot:" + shot.string() + ";start:0;wait:2;click:970,818;wait:100",
         "PSX_EXIT_AFTER_MS=4000", "PATH=/usr/bin:/bin"},
        &status);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    expect_like(shot, "start_from.png");
    EXPECT_NE(out.find("[launcher] hand-off 0 (play)"), std::string::npos) << out;
    const size_t staged = out.find("fennrel: PSX_LOAD_SLOT=");
    ASSERT_NE(staged, std::string::npos) << out;
    EXPECT_EQ(out.compare(staged + 23, 8, "0 staged") == 0 || out.compare(staged + 23, 8, "1 staged") == 0, true) << out;
}

// A forced setup (no project here): the wizard's first page, with the
// BIOS and disc steps and no finish button.
TEST_F(LauncherWindowRun, ForcedSetupShowsTheWizardsFirstPage) {
    const fs::path shot = dir_.path() / "setup_wizard.png";
    int status = -1;
    const std::string out = run_window(dir_.path(), {},
                                       {"KTL_SCRIPT=wait:12;shot:" + shot.string() + ";quit", "FENNREL_FORCE_SETUP=1",
                                        "PATH=/usr/bin:/bin"},
                                       &status);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    expect_like(shot, "setup_wizard.png");
}

// A forced setup of a two-disc game with one disc where the game expects
// it: the wizard's disc step lists both, one located.
TEST_F(LauncherWindowRun, ForcedSetupListsTheDiscsOfATwoDiscGame) {
    const fs::path demo = fs::path(FENNREL_GUEST_DIR) / "demo.cue";
    if (!fs::exists(demo)) GTEST_SKIP() << "built without the guest programs";
    // A project folder (its game.toml and the tool's script) that names
    // two discs; only the first is there.
    const fs::path proj = dir_.path() / "proj";
    write_two_disc_game(proj);
    fs::remove(proj / "disc2" / "demo.cue");
    fs::create_directories(proj / "fennrel");
    std::ofstream(proj / "fennrel" / "fennrel_cli.py") << "";
    const fs::path shot = dir_.path() / "setup_roster.png";
    int status = -1;
    const std::string out = run_window(dir_.path(), {},
                                       {"KTL_SCRIPT=wait:12;shot:" + shot.string() + ";quit", "FENNREL_FORCE_SETUP=1",
                                        "FENNREL_PROJECT_ROOT=" + proj.string(), "PATH=/usr/bin:/bin"},
                                       &status);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    expect_like(shot, "setup_roster.png");
}

// The first run of a fresh project, through the wizard alone: the disc is
// picked in the built-in picker, "Generate & rebuild" runs the project's
// tool (a stand-in script: the recompiler is not ours) whose generate waits
// until the progress modal's picture is taken, then the rebuild, which
// leaves a product behind. Hand-off 3 relaunches into that product, which
// opens the launcher on the plain dashboard: no wizard in a product.
TEST_F(LauncherWindowRun, GenerateAndRebuildHandOverToTheBuiltProgram) {
    const fs::path demo = fs::path(FENNREL_GUEST_DIR) / "demo.cue";
    if (!fs::exists(demo)) GTEST_SKIP() << "built without the guest programs";
    for (const char* f : {"demo.cue", "demo.bin"})
        fs::copy_file(fs::path(FENNREL_GUEST_DIR) / f, dir_.path() / f, fs::copy_options::overwrite_existing);
    const fs::path proj = dir_.path() / "proj";
    fs::create_directories(proj / "fennrel");
    fs::create_directories(proj / "build-release");
    std::ofstream(proj / "game.toml") << "[game]\nname = \"Demo\"\n";
    std::ofstream(proj / "fennrel" / "fennrel_cli.py") << "";
    // Build tools of our own on the PATH: only their presence is checked.
    const fs::path bin = dir_.path() / "bin";
    fs::create_directories(bin);
    auto script = [](const fs::path& p, const std::string& text) {
        std::ofstream(p) << text;
        fs::permissions(p, fs::perms::owner_all);
    };
    for (const char* t : {"cmake", "ninja", "python3", "cc", "c++"}) script(bin / t, "#!/bin/sh\nexit 0\n");
    const fs::path progress_shot = dir_.path() / "setup_progress.png";
    const fs::path product_shot = dir_.path() / "setup_product.png";
    // The stand-in interpreter gets the tool's script, its verb and options.
    script(dir_.path() / "python",
           "#!/bin/sh\nverb=\"$2\"; shift 2\nroot=; build=; name=\n"
           "while [ $# -gt 0 ]; do case \"$1\" in --project-root) root=\"$2\"; shift;; "
           "--build-dir) build=\"$2\"; shift;; --exe-basename) name=\"$2\"; shift;; esac; shift; done\n"
           "echo \"$verb\" >> '" + (dir_.path() / "tool_runs.txt").string() + "'\n"
           "if [ \"$verb\" = generate ]; then\n"
           "  echo '{\"event\":\"phase\",\"phase\":\"generate\",\"message\":\"Emitting the game C\",\"pct\":0.4}'\n"
           "  i=0; while [ ! -s '" + progress_shot.string() + "' ] && [ $i -lt 2400 ]; do sleep 0.05; i=$((i+1)); done\n"
           "  mkdir -p \"$root/generated\" \"$root/fennrel/generated\"\n"
           "  : > \"$root/generated/game_dispatch.c\"\n"
           "  : > \"$root/fennrel/generated/OpenBIOS_full.c\"\n"
           "  echo 'const void* OpenBIOS_psx_bios_backend;' > \"$root/fennrel/generated/OpenBIOS_dispatch.c\"\n"
           "elif [ \"$verb\" = rebuild ]; then\n"
           "  echo '{\"event\":\"phase\",\"phase\":\"build\",\"message\":\"Linking\",\"pct\":0.9}'\n"
           "  printf '#!/bin/sh\\necho \"product: $*\"\\nexec env FENNREL_NO_FORWARD=1 "
           "KTL_SCRIPT=\"wait:6;shot:" + product_shot.string() + ";quit\" \"" + (dir_.path() / "fennrel").string() +
           "\" \"$@\"\\n' > \"$build/$name\"\n"
           "  chmod +x \"$build/$name\"\n"
           "fi\n");
    int status = -1;
    // Browse Disc in the wizard, the picker's file name and "Use selected
    // file", then Generate & rebuild; the picture of the progress modal;
    // then frames enough for both jobs (the hand-off ends the script).
    const std::string out = run_window(
        dir_.path(), {},
        {"KTL_SCRIPT=wait:12;click:502,478;wait:6;text:demo.cue;wait:2;click:303,712;wait:8;click:373,731;wait:10;shot:" +
             progress_shot.string() + ";wait:30000",
         "FENNREL_PROJECT_ROOT=" + proj.string(), "DUNVALE_PYTHON=" + (dir_.path() / "python").string(),
         "PATH=" + bin.string() + ":/usr/bin:/bin"},
        &status);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    std::ifstream runs(dir_.path() / "tool_runs.txt");
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(runs)), std::istreambuf_iterator<char>()),
              "generate\nrebuild\n");
    const size_t handoff = out.find("[launcher] hand-off 3 (relaunch)"), product = out.find("product: --launcher");
    ASSERT_NE(handoff, std::string::npos) << out;
    ASSERT_NE(product, std::string::npos) << out;
    EXPECT_LT(handoff, product);
    EXPECT_NE(out.find("fennrel-codegen: generate disc=" + (dir_.path() / "demo.cue").string()), std::string::npos)
        << out;
    // The product's own launcher closed by its script.
    EXPECT_NE(out.find("[launcher] hand-off 1 (closed)", product), std::string::npos) << out;
    expect_like(progress_shot, "setup_progress.png");
    expect_like(product_shot, "setup_product.png");
}

// A cover fetched before (launcher-cover.jpg beside the program): the
// game panel's icon button, then "Icon from the cover", writes the icon file
// with its four sizes and a 256-pixel PNG.
TEST_F(LauncherWindowRun, IconFromTheCoverWritesIcoAndPng) {
    std::vector<unsigned char> px(200 * 300 * 3);
    uint32_t seed = 7;
    for (unsigned char& c : px) c = uint8_t((seed = seed * 1103515245u + 12345u) >> 24);
    ASSERT_NE(stbi_write_jpg((dir_.path() / "launcher-cover.jpg").c_str(), 200, 300, 3, px.data(), 90), 0);
    int status = -1;
    const std::string out = run_window(
        dir_.path(), {}, {"KTL_SCRIPT=wait:3;click:391,160;wait:4;click:470,183;wait:4;quit", "PATH=/usr/bin:/bin"},
        &status);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    EXPECT_NE(out.find("[launcher] Icon saved in the game folder: launcher-icon.ico"), std::string::npos) << out;
    std::ifstream in(dir_.path() / "launcher-icon.ico", std::ios::binary);
    const std::string ico((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(ico.size(), 285478u);
    EXPECT_EQ(ico.substr(0, 6), std::string("\0\0\1\0\4\0", 6));
    const int sides[] = {16, 32, 48, 0};  // 0 stands for 256
    for (int i = 0; i < 4; ++i) EXPECT_EQ(uint8_t(ico[6 + 16 * size_t(i)]), sides[i]) << i;
    int w = 0, h = 0, n = 0;
    unsigned char* png = stbi_load((dir_.path() / "launcher-icon.png").c_str(), &w, &h, &n, 4);
    ASSERT_NE(png, nullptr);
    EXPECT_EQ(w, 256);
    EXPECT_EQ(h, 256);
    EXPECT_EQ(png[3], 0);                        // the 200 x 300 cover leaves the corners clear
    EXPECT_EQ(png[(128 * 256 + 128) * 4 + 3], 255);
    stbi_image_free(png);
}

// The game panel's cover button against a loopback HTTPS server of our own
// (Python's, with an openssl certificate made here) that answers its three
// requests with a JPEG, a 404 and a text file: the panel shows "saved",
// "no cover" and "not a picture" in turn, and the first cover stays.
TEST_F(LauncherWindowRun, CoverButtonAgainstALoopbackHttpsServer) {
    const std::string openssl = fennrel::platform::find_in_path("openssl");
    const std::string python = fennrel::platform::find_in_path("python3");
    if (!fs::exists("/usr/bin/curl") || openssl.empty() || python.empty())
        GTEST_SKIP() << "curl, openssl or python3 is missing (tools/install-deps.sh installs them)";
    const fs::path demo = fs::path(FENNREL_GUEST_DIR) / "demo.cue";
    if (!fs::exists(demo)) GTEST_SKIP() << "built without the guest programs";
    const fs::path web = dir_.path() / "web";
    fs::create_directories(web);
    const fs::path cert = web / "cert.pem", key = web / "key.pem";
    const auto made = fennrel::platform::spawn_and_read(
        {openssl, "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key.string(), "-out", cert.string(),
         "-days", "2", "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1"},
        {}, {});
    ASSERT_EQ(made.exit_code, 0);
    std::vector<unsigned char> px(120 * 160 * 3);
    uint32_t seed = 99;
    for (unsigned char& c : px) c = uint8_t((seed = seed * 1103515245u + 12345u) >> 24);
    ASSERT_NE(stbi_write_jpg((web / "cover.jpg").c_str(), 120, 160, 3, px.data(), 90), 0);
    std::ofstream(web / "serve.py")
        << "import http.server, ssl, sys, time\n"
           "web = sys.argv[1]\n"
           "answers = [('cover.jpg', 200), (None, 404), ('text', 200)]\n"
           "asked = []\n"
           "class H(http.server.BaseHTTPRequestHandler):\n"
           "    def log_message(s, *a): pass\n"
           "    def do_GET(s):\n"
           "        asked.append(s.path)\n"
           "        name, code = answers[min(len(asked), 3) - 1]\n"
           "        body = open(web + '/' + name, 'rb').read() if name == 'cover.jpg' else b't' * 3000\n"
           "        if code != 200: body = b'not here'\n"
           "        s.send_response(code)\n"
           "        s.send_header('Content-Length', str(len(body)))\n"
           "        s.end_headers()\n"
           "        s.wfile.write(body)\n"
           "srv = http.server.HTTPServer(('127.0.0.1', 0), H)\n"
           "ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)\n"
           "ctx.load_cert_chain(web + '/cert.pem', web + '/key.pem')\n"
           "srv.socket = ctx.wrap_socket(srv.socket, server_side=True)\n"
           "srv.timeout = 2\n"
           "print('LISTENING on 127.0.0.1:%d' % srv.server_address[1], flush=True)\n"
           "end = time.time() + 150\n"
           "while len(asked) < 3 and time.time() < end: srv.handle_request()\n"
           "print('ASKED ' + ' '.join(asked), flush=True)\n";
    fennrel_test::RunningProgram server({python, (web / "serve.py").string(), web.string()}, dir_.path());
    const int port = server.port();
    ASSERT_GT(port, 0) << server.output();
    std::ofstream(dir_.path() / "game.toml") << "[game]\nname = \"Demo\"\nexe = \"" FENNREL_GUEST_DIR
                                                "/demo.exe\"\nload_address = \"0x80010000\"\n"
                                                "entry_pc = \"0x80010000\"\ndisc = \"" FENNREL_GUEST_DIR
                                                "/demo.cue\"\n[recompiler]\nseeds = \"seeds.txt\"\n";
    // The download button stands at the cover's top right corner.
    const std::string click = "click:391,160;cover:wait;";
    int status = -1;
    const std::string out = run_window(
        dir_.path(), {"--game", (dir_.path() / "game.toml").string()},
        {"KTL_SCRIPT=wait:3;" + click + click + click + "quit", "PATH=/usr/bin:/bin",
         "KTL_COVER_URL=https://localhost:" + std::to_string(port) + "/psx/%s.jpg", "CURL_CA_BUNDLE=" + cert.string()},
        &status);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    size_t at = 0;
    for (const char* line : {"[launcher] cover 1: Fetching the cover... FNRL-00001", "[launcher] cover 2: Cover saved.",
                             "[launcher] cover 1:", "[launcher] cover 3: No cover for this disc at the source.",
                             "[launcher] cover 1:", "[launcher] cover 5: The file that came back is not a picture."}) {
        at = out.find(line, at);
        ASSERT_NE(at, std::string::npos) << line << "\n" << out;
        ++at;
    }
    EXPECT_TRUE(server.wait_for("ASKED /psx/FNRL-00001.jpg /psx/FNRL-00001.jpg /psx/FNRL-00001.jpg",
                                std::chrono::seconds(30)))
        << server.output();
    int32_t w = 0, h = 0;
    EXPECT_EQ(launcher_cover_check_file((dir_.path() / "launcher-cover.jpg").c_str(), &w, &h), 1);
    EXPECT_EQ(w, 120);
    EXPECT_EQ(h, 160);
    EXPECT_FALSE(fs::exists(dir_.path() / "launcher-cover.jpg.part"));
}

// Player 1 of a one-player game on the PS1 Mouse: the controller panel
// pairs it with a pad on the other port; "Mouse in port 2" moves it there
// and the pad's row names port 1.
TEST_F(LauncherWindowRun, MousePairingOnTheControllerPanel) {
    const fs::path demo = fs::path(FENNREL_GUEST_DIR) / "demo.cue";
    if (!fs::exists(demo)) GTEST_SKIP() << "built without the guest programs";
    std::ofstream(dir_.path() / "game.toml") << "[game]\nname = \"Demo\"\nexe = \"" FENNREL_GUEST_DIR
                                                "/demo.exe\"\nload_address = \"0x80010000\"\n"
                                                "entry_pc = \"0x80010000\"\ndisc = \"" FENNREL_GUEST_DIR
                                                "/demo.cue\"\n[recompiler]\nseeds = \"seeds.txt\"\n";
    const fs::path shot = dir_.path() / "dash_mouse.png";
    int status = -1;
    const std::string out = run_window(
        dir_.path(), {"--game", (dir_.path() / "game.toml").string()},
        {"KTL_SCRIPT=source:0,3;wait:3;click:914,273;wait:3;shot:" + shot.string() + ";quit", "PATH=/usr/bin:/bin"},
        &status);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    expect_like(shot, "dash_mouse.png");
}

// Player 2 on a gamepad (an SDL virtual joystick): the frame's matching
// gives the player the pad, a button captured on the controller page goes to
// that controller's profile in input.ini, and the next run's game reads the
// profile. A hand-written mouse name in keybinds.ini survives a rebind of
// another key, and the game reads both.
TEST_F(LauncherWindowRun, PlayerTwosGamepadIsCapturedWhereTheGameReadsIt) {
    const fs::path exe = fs::path(FENNREL_GUEST_DIR) / "demo.exe";
    if (!fs::exists(exe)) GTEST_SKIP() << "built without the guest programs";
    // A game of two players: the launcher shows player 2.
    const fs::path toml = dir_.path() / "game.toml";
    std::ofstream(toml) << "[game]\nname = \"Demo\"\nexe = \"" << exe.string()
                        << "\"\nload_address = \"0x80010000\"\nentry_pc = \"0x80010000\"\nplayers = 2\n"
                           "[recompiler]\nseeds = \"seeds.txt\"\n";
    std::ofstream(dir_.path() / "keybinds.ini") << "; mine\n[player1]\nl1 = mouse left\ncross = X\n";
    int status = -1;
    std::string out = run_window(
        dir_.path(), {"--game", toml.string()},
        {"KTL_SCRIPT=vpad:attach;wait:2;source:1,2;view:controller;player:1;wait:3;cappad:6;padbutton:3;wait:3;"
         "player:0;capbtn:6;key:K;wait:3;quit"},
        &status);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    ASSERT_NE(out.find("[dbg] vpad attached"), std::string::npos) << out;
    std::ifstream ini(dir_.path() / "input.ini");
    const std::string pads((std::istreambuf_iterator<char>(ini)), std::istreambuf_iterator<char>());
    const size_t section = pads.find("\n[mapping.") + 1;
    ASSERT_NE(section, 0u) << pads;
    const size_t close = pads.find(']', section);
    const std::string guid = pads.substr(section + 9, close - section - 9);
    EXPECT_EQ(guid.size(), 32u) << pads;
    EXPECT_NE(pads.find("[gamepads]\n" + guid + " = "), std::string::npos) << pads;
    EXPECT_NE(pads.find("cross     = y\n", section), std::string::npos) << pads;
    std::ifstream keys(dir_.path() / "keybinds.ini");
    const std::string binds((std::istreambuf_iterator<char>(keys)), std::istreambuf_iterator<char>());
    EXPECT_NE(binds.find("l1        = Mouse1\n"), std::string::npos) << binds;
    EXPECT_NE(binds.find("cross     = K\n"), std::string::npos) << binds;

    out = run_window(dir_.path(),
                     {"--no-launcher", "--disc", (fs::path(FENNREL_GUEST_DIR) / "demo.cue").string(), "--memcard-dir",
                      (dir_.path() / "cards").string()},
                     {"PSX_EXIT_AFTER_MS=500"}, &status);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    EXPECT_NE(out.find("[Input] Loaded " + (dir_.path() / "input.ini").string() + " (1 gamepad profile)"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("[Keybinds] Loaded " + (dir_.path() / "keybinds.ini").string()), std::string::npos) << out;
}

// The settings and controller pages of the PlayStation build: one, two and
// three General columns, the Display tab, the hotkeys with a key two of them
// share, the keyboard card (its default stick keys double the d-pad's) and
// the gamepad card of an SDL virtual joystick. A first move of the pointer
// lets the page under it see the hover before the click.
TEST_F(LauncherWindowRun, PicturesOfTheSettingsAndControllerPages) {
    std::ofstream(dir_.path() / "config.ini") << "[KeyMap]\nRewind = F8,F5\n";
    const struct {
        const char* script;
        const char* picture;
        const char* size;
    } cases[] = {
        {"size:740x880;view:settings;wait:4;shot:%s;quit", "settings_narrow.png", "740x880"},
        {"size:1260x880;view:settings;wait:4;shot:%s;quit", "settings_wide.png", "1260x880"},
        {"view:settings;wait:3;wheel:153,148,0;wait:1;click:153,148;wait:4;wheel:1090,700,0;wait:2;shot:%s;quit",
         "settings_display.png", "1100x880"},
        {"view:settings;wait:3;wheel:242,148,0;wait:1;click:242,148;wait:4;wheel:1090,860,0;wait:2;shot:%s;quit",
         "hotkeys.png", "1100x880"},
        {"view:controller;wait:4;wheel:1090,860,0;wait:2;shot:%s;quit", "controller_keys.png", "1100x880"},
        {"vpad:attach;wait:2;source:0,2;view:controller;wait:4;wheel:1090,860,0;wait:2;shot:%s;quit",
         "controller_pad.png", "1100x880"},
    };
    for (const auto& c : cases) {
        const fs::path shot = dir_.path() / c.picture;
        std::string script = c.script;
        script.replace(script.find("%s"), 2, shot.string());
        fs::remove(dir_.path() / "launcher-window.ini");  // each case at its own size
        int status = -1;
        const std::string out =
            run_window(dir_.path(), {}, {"KTL_SCRIPT=" + script, "PATH=/usr/bin:/bin"}, &status);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
        EXPECT_NE(out.find("[dbg] shot -> " + shot.string() + " (" + c.size + ")"), std::string::npos) << out;
        expect_like(shot, c.picture);
    }
}

// The controller page's host shortcuts card at the bottom of the page: a
// click on the keyboard cell of "Fast-forward toggle" and K bind the run's
// hotkey in config.ini (where the game reads its keys), and the 3x preset
// is settings.toml's fast-forward speed once the launcher closes. The next
// opening reads both back; with a gamepad as player 1's source the table
// gains its controller column (the select chords of the shortcuts).
TEST_F(LauncherWindowRun, HostShortcutKeyReachesTheHotkeyFile) {
    const std::string bottom = "size:1100x960;view:controller;wait:3;wheel:550,300,-20;wait:3;wheel:550,300,-20;wait:3;";
    int status = -1;
    std::string out = run_window(
        dir_.path(), {},
        {"KTL_SCRIPT=" + bottom + "click:807,787;wait:2;key:K;wait:2;click:127,539;wait:2;quit"}, &status);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    std::ifstream hotkeys(dir_.path() / "config.ini");
    const std::string map((std::istreambuf_iterator<char>(hotkeys)), std::istreambuf_iterator<char>());
    EXPECT_EQ(map, "[KeyMap]\nTurboToggle = K\n");
    std::ifstream saved(dir_.path() / "settings.toml");
    const std::string text((std::istreambuf_iterator<char>(saved)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("fast_forward_speed = 3\n"), std::string::npos) << text;

    const fs::path shot = dir_.path() / "controller_assist_pad.png";
    fs::remove(dir_.path() / "launcher-window.ini");
    out = run_window(dir_.path(), {},
                     {"KTL_SCRIPT=vpad:attach;wait:2;source:0,2;" + bottom + "shot:" + shot.string() + ";quit"},
                     &status);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    EXPECT_NE(out.find("[dbg] shot -> " + shot.string() + " (1100x960)"), std::string::npos) << out;
    expect_like(shot, "controller_assist_pad.png");
}

// The Display tab and the audio card, then PLAY: a player-settings option
// (dithering) is in settings.toml at once; internal resolution, vsync and
// the volume steps are in the run's start lines, and the next run without
// the launcher starts from the same settings.
TEST_F(LauncherWindowRun, DisplayTabAndVolumeReachTheRun) {
    const fs::path disc = fs::path(FENNREL_GUEST_DIR) / "demo.cue";
    if (!fs::exists(disc)) GTEST_SKIP() << "built without the guest programs";
    const std::vector<std::string> args = {"--disc", disc.string(), "--memcard-dir", (dir_.path() / "cards").string()};
    // Display tab; Dithering -> fine; Internal resolution -> 2x; VSync ->
    // Off; General tab; volume - - + + - ; PLAY.
    // The run PLAY starts is asked to quit once its start lines are out (an
    // exit timer would also run out while a busy machine still draws the
    // launcher's frames).
    int status = -1;
    std::string out;
    {
        std::error_code ec;
        if (!fs::exists(fs::symlink_status(dir_.path() / "fennrel", ec))) fennrel_test::place_program(dir_.path());
        const fennrel_test::TempFolder auth("fennrel-xauth-");
        std::vector<std::string> argv = {"xvfb-run", "-a", "-f", (auth.path() / "Xauthority").string(), "-s",
                                         "-screen 0 1280x1024x24", (dir_.path() / "fennrel").string(), "--debug-port",
                                         "0"};
        argv.insert(argv.end(), args.begin(), args.end());
        fennrel_test::RunningProgram play(
            argv, dir_.path(),
            {"KTL_SCRIPT=view:settings;wait:3;click:153,148;wait:3;click:876,328;wait:3;click:790,418;wait:3;"
             "click:343,454;wait:3;click:252,544;wait:3;click:343,496;wait:3;click:256,534;wait:3;wheel:66,148,0;"
             "wait:1;click:66,148;wait:3;click:773,237;wait:2;click:773,237;wait:2;click:970,237;wait:2;"
             "click:970,237;wait:2;click:773,237;wait:3;click:970,818;wait:3",
             "SDL_AUDIODRIVER=dummy", "LIBGL_ALWAYS_SOFTWARE=1", "LSAN_OPTIONS=detect_leaks=0",
             "HOME=" + dir_.path().string()});
        EXPECT_TRUE(play.wait_for("fennrel: present cadence: wall-clock pacer (16.6834 ms/frame)\n",
                                  std::chrono::seconds(240)))
            << play.output();
        EXPECT_GT(play.port(), 0) << play.output();
        out = play.output();
    }
    EXPECT_NE(out.find("[launcher] hand-off 0 (play)"), std::string::npos) << out;
    EXPECT_NE(out.find("fennrel: internal scale 2x"), std::string::npos) << out;
    EXPECT_NE(out.find(", volume 95%\n"), std::string::npos) << out;
    std::ifstream saved(dir_.path() / "settings.toml");
    const std::string text((std::istreambuf_iterator<char>(saved)), std::istreambuf_iterator<char>());
    for (const char* kept : {"dithering = \"fine\"", "internal_resolution = \"2x\"", "vsync             = \"immediate\""})
        EXPECT_NE(text.find(kept), std::string::npos) << kept << "\n" << text;
    std::vector<std::string> next = args;
    next.insert(next.begin(), "--no-launcher");
    out = run_window(dir_.path(), next, {"PSX_EXIT_AFTER_MS=500"}, &status);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    EXPECT_NE(out.find("fennrel: internal scale 2x"), std::string::npos) << out;
    EXPECT_NE(out.find("fennrel: present cadence: wall-clock pacer (16.6834 ms/frame)\n"), std::string::npos) << out;
    // The volume is kept too: in settings.toml, and in force in the next run.
    EXPECT_NE(text.find("\nvolume = 95\n", text.find("\n[audio]\n")), std::string::npos) << text;
    EXPECT_NE(out.find(", volume 95%\n"), std::string::npos) << out;
    // Opening and closing the launcher again keeps the player's resolution.
    out = run_window(dir_.path(), args, {"KTL_SCRIPT=wait:2;quit"}, &status);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    std::ifstream again(dir_.path() / "settings.toml");
    const std::string kept((std::istreambuf_iterator<char>(again)), std::istreambuf_iterator<char>());
    EXPECT_NE(kept.find("internal_resolution = \"2x\""), std::string::npos) << kept;
}

// The New card picker (the built-in one: no desktop dialog on PATH) starts
// in the memory-card folder with a name no file has, and Return makes the
// card there; an existing name is refused in the picker, the file untouched.
TEST_F(LauncherWindowRun, NewCardPickerOffersAFreeNameInTheCardFolder) {
    const fs::path disc = fs::path(FENNREL_GUEST_DIR) / "demo.cue";
    if (!fs::exists(disc)) GTEST_SKIP() << "built without the guest programs";
    const fs::path cards = dir_.path() / "cards";
    fs::create_directories(cards);
    std::ofstream(cards / "card1.mcd", std::ios::binary) << std::string(131072, 'k');
    const std::vector<std::string> args = {"--disc", disc.string(), "--memcard-dir", cards.string()};
    int status = -1;
    std::string out = run_window(dir_.path(), args,
                                 {"KTL_SCRIPT=wait:3;click:796,559;wait:6;key:Return;wait:4;quit", "PATH=/usr/bin:/bin"},
                                 &status);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    ASSERT_TRUE(fs::exists(cards / "card2.mcd")) << out;
    EXPECT_EQ(fs::file_size(cards / "card2.mcd"), 131072u);
    for (const auto& e : fs::directory_iterator(disc.parent_path()))
        EXPECT_NE(e.path().extension(), ".mcd") << e.path();
    // The existing card1.mcd typed over the offered name: refused, no file made.
    out = run_window(dir_.path(), args,
                     {"KTL_SCRIPT=wait:3;click:796,559;wait:6;text:card1.mcd;wait:2;key:Return;wait:4;quit",
                      "PATH=/usr/bin:/bin"},
                     &status);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    EXPECT_EQ(out.find("memory card not created"), std::string::npos) << out;
    EXPECT_FALSE(fs::exists(cards / "card3.mcd")) << out;
    // The desktop's dialog (a stand-in zenity) answering the existing name:
    // the refusal is said in the window (the built-in picker opens on it),
    // not only on standard error.
    fs::create_directories(dir_.path() / "bin");
    std::ofstream(dir_.path() / "bin" / "zenity") << "#!/bin/sh\necho " << (cards / "card1.mcd").string() << "\n";
    fs::permissions(dir_.path() / "bin" / "zenity", fs::perms::owner_all);
    out = run_window(dir_.path(), args,
                     {"KTL_SCRIPT=wait:3;click:796,559;wait:6;quit", "PATH=" + (dir_.path() / "bin").string() + ":/usr/bin:/bin"},
                     &status);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    EXPECT_EQ(out.find("memory card not created"), std::string::npos) << out;
    std::ifstream kept(cards / "card1.mcd", std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(kept)), std::istreambuf_iterator<char>()),
              std::string(131072, 'k'));
}

// The memory-card folder changed on the General tab: the dashboard's cards
// follow it to the new folder, where the run will take them, so New offers
// its card there (not in the folder left behind); settings.toml keeps the
// folder and pins no card.
TEST_F(LauncherWindowRun, CardsFollowTheMemoryCardFolderRow) {
    const fs::path disc = fs::path(FENNREL_GUEST_DIR) / "demo.cue";
    if (!fs::exists(disc)) GTEST_SKIP() << "built without the guest programs";
    const fs::path cards = dir_.path() / "newcards";
    fs::create_directories(cards);
    // The row shows settings.toml's folder in full, so Control+A takes the
    // whole text whatever the temporary folder's length; the new folder is
    // typed as the program's own folder names it (one text event carries at
    // most 31 bytes).
    std::ofstream(dir_.path() / "settings.toml") << "[memcard]\ndir = \"oldcards\"\n";
    std::string script = "view:settings;wait:3;click:66,148;wait:3;wheel:343,390,0;wait:1;click:343,390;wait:2;key:ctrl+A;";
    script += "text:newcards;key:Return;wait:3;view:dashboard;wait:3;click:796,559;wait:6;key:Return;wait:4;quit";
    int status = -1;
    const std::string out =
        run_window(dir_.path(), {"--disc", disc.string()}, {"KTL_SCRIPT=" + script, "PATH=/usr/bin:/bin"}, &status);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    ASSERT_TRUE(fs::exists(cards / "card1.mcd")) << out;
    EXPECT_EQ(fs::file_size(cards / "card1.mcd"), 131072u);
    for (const auto& e : fs::recursive_directory_iterator(dir_.path())) {
        if (e.path().parent_path() != cards) {
            EXPECT_NE(e.path().extension(), ".mcd") << e.path();
        }
    }
    std::ifstream saved(dir_.path() / "settings.toml");
    const std::string text((std::istreambuf_iterator<char>(saved)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("dir     = \"newcards\""), std::string::npos) << text;
    EXPECT_EQ(text.find("card1"), std::string::npos) << text;
}

// "Record replay" ticked on the dashboard, then PLAY: the run records from
// power-on into the replays folder, and the next launcher lists the file in
// its start-from list.
TEST_F(LauncherWindowRun, RecordReplayTickRecordsTheRunFromBoot) {
    const fs::path disc = fs::path(FENNREL_GUEST_DIR) / "demo.cue";
    if (!fs::exists(disc)) GTEST_SKIP() << "built without the guest programs";
    const std::vector<std::string> args = {"--disc", disc.string(), "--memcard-dir", (dir_.path() / "cards").string()};
    int status = -1;
    std::string out = run_window(dir_.path(), args,
                                 {"KTL_SCRIPT=wait:3;click:240,818;wait:3;click:970,818;wait:3", "PSX_EXIT_AFTER_MS=4000"},
                                 &status);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    EXPECT_NE(out.find("[launcher] hand-off 0 (play)"), std::string::npos) << out;
    const size_t rec = out.find("replay_recording: path=" + (dir_.path() / "cards" / "replays").string() + "/");
    ASSERT_NE(rec, std::string::npos) << out;  // the memory-card folder keeps them
    EXPECT_NE(out.find(" power_on=1", rec), std::string::npos) << out;
    EXPECT_NE(out.find("replay_recorded: path="), std::string::npos) << out;
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(dir_.path() / "cards" / "replays")) files.push_back(e.path());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].extension(), ".psxrpl");
    // The next launcher offers it: the unattended answer starts from entry 0.
    std::vector<std::string> env = {"MARL_LAUNCHER_SCRIPT=0;start=0", "PSX_EXIT_AFTER_MS=300"};
    out = run_window(dir_.path(), args, env, &status);
    ASSERT_TRUE(WIFEXITED(status)) << out;
    EXPECT_NE(out.find("fennrel: launcher start-from: 1 entries, chosen 0 (Fennrel"), std::string::npos) << out;
    // Unticked, a run records nothing.
    fs::remove_all(dir_.path() / "cards" / "replays");
    out = run_window(dir_.path(), args, {"KTL_SCRIPT=wait:3;click:970,818;wait:3", "PSX_EXIT_AFTER_MS=3000"}, &status);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    EXPECT_EQ(out.find("replay_recording:"), std::string::npos) << out;
}

// The Display tab follows the renderer chosen in settings.toml: with the
// software renderer (which draws the console's own dither pattern) the
// Dithering row is dimmed, so the clicks that choose "fine" on OpenGL change
// nothing, and the player's stored "off" and renderer are kept; back on
// OpenGL the same clicks choose "fine".
TEST_F(LauncherWindowRun, DisplayTabRowsFollowTheChosenRenderer) {
    const fs::path disc = fs::path(FENNREL_GUEST_DIR) / "demo.cue";
    if (!fs::exists(disc)) GTEST_SKIP() << "built without the guest programs";
    const std::string cards = (dir_.path() / "cards").string();
    const struct {
        const char* renderer;
        const char* dithering_after;
    } cases[] = {{"software", "dithering = \"off\""}, {"opengl", "dithering = \"fine\""}};
    for (const auto& c : cases) {
        {
            std::ofstream toml(dir_.path() / "settings.toml", std::ios::trunc);
            toml << "[video]\nrenderer = \"" << c.renderer << "\"\ndithering = \"off\"\n";
        }
        int status = -1;
        const std::string out = run_window(
            dir_.path(), {"--disc", disc.string(), "--memcard-dir", cards},
            {"KTL_SCRIPT=view:settings;wait:3;click:153,148;wait:3;click:876,328;wait:3;click:790,418;wait:3;quit"},
            &status);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.renderer << "\n" << out;
        std::ifstream saved(dir_.path() / "settings.toml");
        const std::string text((std::istreambuf_iterator<char>(saved)), std::istreambuf_iterator<char>());
        EXPECT_NE(text.find(c.dithering_after), std::string::npos) << c.renderer << "\n" << text;
        EXPECT_NE(text.find(std::string("\"") + c.renderer + "\""), std::string::npos) << c.renderer << "\n" << text;
    }
}

// A player-settings option of the Display tab (dithering -> fine) is in
// settings.toml once the launcher closes, and the next run renders with it
// (its debug server reads the renderer's own mode back).
TEST_F(LauncherWindowRun, DisplayTabOptionIsInForceInTheNextRun) {
    const fs::path disc = fs::path(FENNREL_GUEST_DIR) / "demo.cue";
    if (!fs::exists(disc)) GTEST_SKIP() << "built without the guest programs";
    const std::string cards = (dir_.path() / "cards").string();
    int status = -1;
    const std::string out = run_window(
        dir_.path(), {"--disc", disc.string(), "--memcard-dir", cards},
        {"KTL_SCRIPT=view:settings;wait:3;click:153,148;wait:3;click:876,328;wait:3;click:790,418;wait:3;quit"},
        &status);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    EXPECT_NE(out.find("[launcher] hand-off 1 (closed)"), std::string::npos) << out;
    std::ifstream saved(dir_.path() / "settings.toml");
    const std::string text((std::istreambuf_iterator<char>(saved)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("dithering = \"fine\""), std::string::npos) << text;
    const fennrel_test::TempFolder auth("fennrel-xauth-");
    fennrel_test::RunningProgram program({"xvfb-run", "-a", "-f", (auth.path() / "Xauthority").string(), "-s",
                                          "-screen 0 1280x1024x24", (dir_.path() / "fennrel").string(),
                                          "--no-launcher", "--disc", disc.string(), "--memcard-dir", cards,
                                          "--debug-port", "0"},
                                         dir_.path(),
                                         {"SDL_AUDIODRIVER=dummy", "LIBGL_ALWAYS_SOFTWARE=1", "LSAN_OPTIONS=detect_leaks=0",
                                          "HOME=" + dir_.path().string()});
    ASSERT_GT(program.port(), 0) << program.output();
    EXPECT_EQ(program.ask("{\"cmd\":\"dithering\",\"id\":1}\n"), "{\"id\":1,\"ok\":true,\"mode\":2}\n")
        << program.output();
}

// Rows of the General tab and of the Display tab's Image Quality, PGXP and
// Presentation cards, each changed once in the launcher: settings.toml keeps
// them, and the next run works with them (the audio start line names the
// buffer; the debug server reads the renderer's movie chroma smoothing and
// texture-window batching, the GPU's movie crop and the PGXP position
// fallback back). The fallback row starts ticked, as the run has it, so one
// click turns it off.
TEST_F(LauncherWindowRun, DisplayCardRowsAndAudioBufferReachTheRun) {
    const fs::path disc = fs::path(FENNREL_GUEST_DIR) / "demo.cue";
    if (!fs::exists(disc)) GTEST_SKIP() << "built without the guest programs";
    const std::string cards = (dir_.path() / "cards").string();
    // The pointer rests on each control a frame before the click (the
    // sub-tabs take a click only under a pointer already there).
    std::string script = "view:settings;wait:3;";
    for (const char* at : {"66,148", "970,322", "970,322",                 // General: Audio buffer + +
                           "153,148", "670,382", "778,466",                // Display: Advanced, FMV chroma smoothing
                           "145,240", "245,380",                           // PGXP: position fallback
                           "243,240", "245,506", "245,548"})               // Presentation: crop, batching
        script += std::string("wheel:") + at + ",0;wait:1;click:" + at + ";wait:3;";
    script += "quit";
    int status = -1;
    const std::string out =
        run_window(dir_.path(), {"--disc", disc.string(), "--memcard-dir", cards}, {"KTL_SCRIPT=" + script}, &status);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    std::ifstream saved(dir_.path() / "settings.toml");
    const std::string text((std::istreambuf_iterator<char>(saved)), std::istreambuf_iterator<char>());
    for (const char* kept : {"\nbuffer_ms = 182\n", "\nfmv_chroma_smoothing = true\n", "\npgxp_position_fallback = false\n",
                             "\nfmv_crop_to_picture = true\n", "\ntexture_window_batching = true\n"})
        EXPECT_NE(text.find(kept), std::string::npos) << kept << "\n" << text;
    const fennrel_test::TempFolder auth("fennrel-xauth-");
    fennrel_test::RunningProgram program({"xvfb-run", "-a", "-f", (auth.path() / "Xauthority").string(), "-s",
                                          "-screen 0 1280x1024x24", (dir_.path() / "fennrel").string(),
                                          "--no-launcher", "--disc", disc.string(), "--memcard-dir", cards,
                                          "--debug-port", "0"},
                                         dir_.path(),
                                         {"SDL_AUDIODRIVER=dummy", "LIBGL_ALWAYS_SOFTWARE=1", "LSAN_OPTIONS=detect_leaks=0",
                                          "HOME=" + dir_.path().string()});
    ASSERT_GT(program.port(), 0) << program.output();
    EXPECT_TRUE(program.wait_for("fennrel: audio 44100 Hz via dummy (bridge-pull, buffer 182 ms)")) << program.output();
    EXPECT_EQ(program.ask("{\"cmd\":\"fmv_chroma\",\"id\":1}\n"), "{\"id\":1,\"ok\":true,\"on\":1,\"frames\":0}\n")
        << program.output();
    EXPECT_EQ(program.ask("{\"cmd\":\"gl_texwin_batch\",\"id\":2}\n"), "{\"id\":2,\"ok\":true,\"on\":1}\n")
        << program.output();
    EXPECT_NE(program.ask("gpu_state\n").find("\"d24_crop\":1,"), std::string::npos) << program.output();
    EXPECT_NE(program.ask("pgxp\n").find("\"position_fallback\":0,"), std::string::npos) << program.output();
}

// The two line limits of the Presentation card take 0 or 240 and more: their
// + leaves 0 for 240 (a step to 1 would be refused and the row stay at 0),
// their - leaves 240 for 0; settings.toml keeps what the row shows.
TEST_F(LauncherWindowRun, LineLimitStepsCrossFromNoneTo240) {
    const fs::path disc = fs::path(FENNREL_GUEST_DIR) / "demo.cue";
    if (!fs::exists(disc)) GTEST_SKIP() << "built without the guest programs";
    std::string script = "view:settings;wait:3;";
    for (const char* at : {"153,148", "243,240", "440,674", "440,726", "402,726"})  // ceiling +, floor +, floor -
        script += std::string("wheel:") + at + ",0;wait:1;click:" + at + ";wait:3;";
    script += "quit";
    int status = -1;
    const std::string out = run_window(
        dir_.path(), {"--disc", disc.string(), "--memcard-dir", (dir_.path() / "cards").string()},
        {"KTL_SCRIPT=" + script}, &status);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    std::ifstream saved(dir_.path() / "settings.toml");
    const std::string text((std::istreambuf_iterator<char>(saved)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("\nmatch_display_max_lines = 240\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nsupersample_disable_at_lines = 0\n"), std::string::npos) << text;
}

// "High-quality SPU" on the General tab, then PLAY: the run starts with the
// verified float mix, settings.toml keeps the choice, and the next run
// without the launcher starts with it too.
TEST_F(LauncherWindowRun, HighQualitySpuReachesTheRun) {
    const fs::path disc = fs::path(FENNREL_GUEST_DIR) / "demo.cue";
    if (!fs::exists(disc)) GTEST_SKIP() << "built without the guest programs";
    const std::vector<std::string> args = {"--disc", disc.string(), "--memcard-dir", (dir_.path() / "cards").string()};
    const char* line = "fennrel: SPU float-shadow enabled (verified-enhancement)\n";
    int status = -1;
    std::string out = run_window(dir_.path(), args,
                                 {"KTL_SCRIPT=view:settings;wait:3;click:775,280;wait:3;click:970,818;wait:3",
                                  "PSX_EXIT_AFTER_MS=6000"},
                                 &status);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    EXPECT_NE(out.find("[launcher] hand-off 0 (play)"), std::string::npos) << out;
    EXPECT_NE(out.find(line), std::string::npos) << out;
    std::ifstream saved(dir_.path() / "settings.toml");
    const std::string text((std::istreambuf_iterator<char>(saved)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("[audio]\nspu_hq = true\n"), std::string::npos) << text;
    std::vector<std::string> next = args;
    next.insert(next.begin(), "--no-launcher");
    out = run_window(dir_.path(), next, {"PSX_EXIT_AFTER_MS=500"}, &status);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    EXPECT_NE(out.find(line), std::string::npos) << out;
}

// Another port's input source chosen in the launcher is kept in
// settings.toml, and a later launcher that leaves it alone keeps it too.
TEST_F(LauncherWindowRun, OtherPortsSourceIsKeptInSettings) {
    const auto settings_text = [&] {
        std::ifstream f(dir_.path() / "settings.toml");
        return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    };
    for (const char* script : {"KTL_SCRIPT=source:1,1;wait:2;quit", "KTL_SCRIPT=wait:2;quit"}) {
        int status = -1;
        const std::string out = run_window(dir_.path(), {}, {script}, &status);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
        const std::string text = settings_text();
        EXPECT_NE(text.find("p2_device = \"keyboard\"\n"), std::string::npos) << script << "\n" << text;
    }
}

// Player 1 switched from one named gamepad to another in the launcher: the
// pad picked (an SDL virtual joystick, by its row of the source list)
// replaces the old pad's GUID in settings.toml, a launcher that leaves it
// alone keeps it, and the keyboard picked after it names no pad.
TEST_F(LauncherWindowRun, PlayerOnesPickedPadIsTheOneKept) {
    static const char kOld[] = "030000005e0400008e02000010010000";
    const auto p1_device = [&] {
        std::ifstream f(dir_.path() / "settings.toml");
        const std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        const std::string key = "\np1_device = \"";
        const size_t at = text.find(key);
        if (at == std::string::npos) return "(none) in:\n" + text;
        const size_t from = at + key.size();
        return text.substr(from, text.find('"', from) - from);
    };
    std::ofstream(dir_.path() / "settings.toml") << "[controller]\np1_device = \"" << kOld << "\"\n";
    int status = -1;
    std::string out = run_window(dir_.path(), {}, {"KTL_SCRIPT=vpad:attach;wait:2;source:0,2,0;wait:2;quit"}, &status);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    ASSERT_NE(out.find("[dbg] vpad attached"), std::string::npos) << out;
    const std::string picked = p1_device();
    EXPECT_EQ(picked.size(), 32u) << picked << "\n" << out;
    EXPECT_NE(picked, kOld);
    out = run_window(dir_.path(), {}, {"KTL_SCRIPT=vpad:attach;wait:2;quit"}, &status);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    EXPECT_EQ(p1_device(), picked);
    out = run_window(dir_.path(), {}, {"KTL_SCRIPT=vpad:attach;wait:2;source:0,1;wait:2;quit"}, &status);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    EXPECT_EQ(p1_device(), "keyboard");
}

// A shader preset from assets/shaders beside the program, chosen on the
// Display tab, is settings.toml's post shader (a path relative to the
// working folder) and the next run's. The program is a hard link (the
// launcher finds its assets through the program's resolved path), so that
// its folder, and so its assets folder, is the test's own.
TEST_F(LauncherWindowRun, ShaderPresetIsTheNextRunsPostShader) {
    fs::create_directories(dir_.path() / "assets/shaders/crt");
    std::ofstream(dir_.path() / "assets/shaders/crt/easy-mode.pfx")
        << "pfx 1\npass smooth\n  shader builtin:fxaa\n  input u_tex source\n  uniform u_quality 0\n";
    std::ofstream(dir_.path() / "assets/shaders/scanlines.pfx") << "pfx 1\n";
    fennrel_test::PlaceHow hard;
    hard.hard = true;
    fennrel_test::place_program(dir_.path(), fennrel_test::built_program(), hard);
    // Without the launcher's fonts the tabs and rows sit where ImGui's own
    // font puts them.
    int status = -1;
    std::string out = run_window(
        dir_.path(), {},
        {"KTL_SCRIPT=view:settings;wait:3;click:179,148;wait:3;click:200,548;wait:3;click:191,612;wait:3;quit"},
        &status);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    std::ifstream saved(dir_.path() / "settings.toml");
    const std::string text((std::istreambuf_iterator<char>(saved)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("post_shader = \"assets/shaders/crt/easy-mode.pfx\""), std::string::npos) << text << out;
    const fs::path disc = fs::path(FENNREL_GUEST_DIR) / "demo.cue";
    if (!fs::exists(disc)) return;
    // The next run names it at start and draws with it: the chain is loaded
    // at the first present of the game's picture, whenever that comes.
    const fennrel_test::TempFolder auth("fennrel-xauth-");
    fennrel_test::RunningProgram next({"xvfb-run", "-a", "-f", (auth.path() / "Xauthority").string(), "-s",
                                       "-screen 0 1280x1024x24", (dir_.path() / "fennrel").string(), "--no-launcher",
                                       "--disc", disc.string(), "--memcard-dir", (dir_.path() / "cards").string(),
                                       "--debug-port", "0"},
                                      dir_.path(),
                                      {"SDL_AUDIODRIVER=dummy", "LIBGL_ALWAYS_SOFTWARE=1", "LSAN_OPTIONS=detect_leaks=0",
                                       "HOME=" + dir_.path().string()});
    ASSERT_GT(next.port(), 0) << next.output();
    EXPECT_TRUE(next.wait_for("fennrel: post shader 'assets/shaders/crt/easy-mode.pfx' (1 passes)")) << next.output();
    EXPECT_NE(next.output().find("fennrel: post shader assets/shaders/crt/easy-mode.pfx\n"), std::string::npos)
        << next.output();
}

// A click on a key cell of the keyboard card and a key press rewrite that
// line of keybinds.ini; the key already held by Square is marked twice.
TEST_F(LauncherWindowRun, KeyCellClickRewritesItsKeybindsLine) {
    int status = -1;
    const std::string out = run_window(
        dir_.path(), {}, {"KTL_SCRIPT=view:controller;wait:4;click:553,545;wait:2;key:z;wait:3;quit"}, &status);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    std::ifstream keys(dir_.path() / "keybinds.ini");
    const std::string binds((std::istreambuf_iterator<char>(keys)), std::istreambuf_iterator<char>());
    EXPECT_NE(binds.find("rs_down   = Z\n"), std::string::npos) << binds;
    EXPECT_NE(binds.find("square    = Z\n"), std::string::npos) << binds;
}

// Map All Bindings over an SDL virtual joystick walks the 24 positions of
// the gamepad layout, one pad input each: 15 buttons, then stick and
// trigger directions. input.ini then reads back through the run's own
// loader with each position on its input.
TEST_F(LauncherWindowRun, AutoMapWalksTheTwentyFourPositions) {
    std::string script =
        "vpad:attach;wait:2;source:0,2;view:controller;wait:4;wheel:550,600,-20;wait:3;wheel:550,600,-20;wait:3;"
        "click:109,301;wait:2";
    for (int b = 0; b < 15; ++b) script += ";padbutton:" + std::to_string(b) + ";wait:1";
    for (const char* a : {"0,32767", "0,-32767", "1,32767", "1,-32767", "2,32767", "2,-32767", "3,32767", "3,-32767",
                          "4,32767"})
        script += std::string(";padaxis:") + a + ";wait:1";
    script += ";wait:2;quit";
    int status = -1;
    const std::string out = run_window(dir_.path(), {}, {"KTL_SCRIPT=" + script}, &status);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    ASSERT_NE(out.find("[dbg] vpad attached"), std::string::npos) << out;
    std::ifstream ini(dir_.path() / "input.ini");
    const std::string pads((std::istreambuf_iterator<char>(ini)), std::istreambuf_iterator<char>());
    const size_t section = pads.find("\n[mapping.") + 1;
    ASSERT_NE(section, 0u) << pads;
    const std::string guid = pads.substr(section + 9, pads.find(']', section) - section - 9);
    ASSERT_EQ(guid.size(), 32u) << pads;
    load_input_config((dir_.path() / "fennrel").string().c_str());
    PlayerInput player;
    player.kind = kDeviceGamepad;
    std::snprintf(player.guid, sizeof player.guid, "%s", guid.c_str());
    const PsxButtonMap* map = controller_map_for(player);
    ASSERT_NE(map, nullptr);
    // Position order: Up Down Left Right, the left stick's four, Cross
    // Circle Square Triangle, the right stick's four, L1 L2 R1 R2 Start
    // Select L3 R3: buttons 0..14 take the first fifteen, the axis
    // directions the rest.
    const struct {
        const char* entry;
        PsxButtonSource source;
    } want[] = {
        {"up", {kSourceButton, 0}},         {"down", {kSourceButton, 1}},       {"cross", {kSourceButton, 8}},
        {"triangle", {kSourceButton, 11}},  {"ls_up", {kSourceButton, 4}},      {"rs_up", {kSourceButton, 12}},
        {"rs_right", {kSourceAxisPositive, 0}}, {"l1", {kSourceAxisNegative, 0}}, {"l2", {kSourceAxisPositive, 1}},
        {"start", {kSourceAxisNegative, 2}},    {"r3", {kSourceAxisPositive, 4}},
    };
    for (const auto& w : want) {
        const PsxButtonMap* entry = nullptr;
        for (int i = 0; i < kControllerMapEntries; ++i)
            if (map[i].name && std::string(map[i].name) == w.entry) entry = &map[i];
        ASSERT_NE(entry, nullptr) << w.entry;
        ASSERT_EQ(entry->sources.size(), 1u) << w.entry << "\n" << pads;
        EXPECT_TRUE(entry->sources[0] == w.source)
            << w.entry << ": " << entry->sources[0].kind << "/" << entry->sources[0].index << "\n" << pads;
    }
}

TEST(LauncherWindowNoDisplay, TheRunGoesOnWithoutTheLauncher) {
    fennrel_test::TempFolder dir("fennrel_lwin_nodisplay_");
    int status = -1;
    const std::string out = fennrel_test::program_output(
        {"env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "-u", "SDL_VIDEODRIVER", "timeout", "120", FENNREL_EXE,
         "--memcard-dir", dir.path().string()},
        &status, {{"SDL_AUDIODRIVER=dummy", "PSX_EXIT_AFTER_MS=500", "XDG_RUNTIME_DIR=" + dir.path().string()},
                  dir.path().string()});
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    EXPECT_NE(out.find("[launcher] no display (SDL video driver offscreen)"), std::string::npos) << out;
    EXPECT_NE(out.find("[launcher] hand-off 2 (no window)"), std::string::npos) << out;
    EXPECT_EQ(out.find("fennrel: launcher closed"), std::string::npos) << out;
    EXPECT_NE(out.find("continuing headless"), std::string::npos) << out;
    EXPECT_NE(out.find("fennrel: game entry"), std::string::npos) << out;
}

}  // namespace

// The online-play screens, through the test build of the program with the
// scripted client (FENNREL_FAKE_NETPLAY), against pictures; and the shipped
// program, which has no client.
namespace {

std::string run_netplay_fake(const fs::path& dir, const std::string& scenario, const std::string& script, int* status) {
    fennrel_test::place_program(dir, FENNREL_NETPLAY_FAKE_EXE);
    if (!fs::exists(dir / "settings.toml")) std::ofstream(dir / "settings.toml") << "[netplay]\nplayer_name = \"Ada\"\n";
    // A disc the launcher accepts, so the lobby does not ask for one.
    const fs::path disc = fs::exists(dir / "game.cue") ? dir / "game.cue" : disc_fixture::make_one_file_cue(dir);
    return run_window(dir, {"--disc", disc.string(), "--memcard-dir", (dir / "cards").string()},
                      {"KTL_SCRIPT=" + script, "FENNREL_FAKE_NETPLAY=" + scenario, "PATH=/usr/bin:/bin"}, status);
}

}  // namespace

TEST_F(LauncherWindowRun, OnlineScreensWithAScriptedClient) {
    const struct {
        const char* scenario;
        const char* script;
        const char* picture;
    } cases[] = {
        {"online", "view:netplay_mode;wait:3;shot:%s;quit", "netplay_mode.png"},
        {"online", "view:netplay;wait:4;shot:%s;quit", "netplay_online.png"},
        {"lan", "view:netplay;wait:4;shot:%s;quit", "netplay_lan.png"},
        // Seats, a spectator, chat with flags.
        {"online,room", "view:lobby;wait:4;shot:%s;quit", "netplay_lobby.png"},
        // The footer's "Settings" and "Mods" open the room's dialogs.
        {"online,room", "view:lobby;wait:3;click:248,818;wait:12;shot:%s;quit", "lobby_settings.png"},
        {"online,room", "view:lobby;wait:3;click:388,818;wait:12;shot:%s;quit", "lobby_mods.png"},
        {"online,match", "view:netplay;wait:12;shot:%s;quit", "match_found.png"},
        {"online,swap,room", "view:lobby;wait:12;shot:%s;quit", "swap_seats.png"},
        {"lan", "view:netplay;wait:4;click:981,818;wait:12;shot:%s;quit", "join_direct.png"},
        {"online", "size:700x880;view:netplay;wait:4;click:104,818;wait:12;shot:%s;quit", "netplay_narrow.png"},
        // A disc our client accepts for online play: "Host Lobby" opens its
        // dialog, with this machine's two addresses to choose from in LAN.
        {"lan,disc", "view:netplay;wait:4;click:118,818;wait:12;shot:%s;quit", "host_lobby.png"},
        // A LAN lobby just made: its settings show the address it was made
        // on and the port.
        {"lan,disc",
         "view:netplay;wait:4;click:118,818;wait:12;click:545,593;wait:6;view:lobby;wait:4;click:248,818;wait:12;"
         "shot:%s;quit",
         "lobby_settings_lan.png"},
        // Two queues on the server: the automatch action asks which.
        {"online", "view:netplay;wait:4;click:980,818;wait:12;shot:%s;quit", "automatch_queues.png"},
        // A server with sign-in: the online card leads to the sign-in page.
        {"online,signin", "view:netplay_mode;wait:3;click:678,290;wait:4;shot:%s;quit", "signin_page.png"},
        // A saved sign-in being checked: the online card waits for it (a
        // click does nothing) and says so.
        {"online,saved", "view:netplay_mode;wait:3;click:678,290;wait:4;shot:%s;quit", "signin_checking.png"},
        // The lobby's mods need a file this machine has not chosen.
        {"online,files,room", "view:lobby;wait:12;shot:%s;quit", "mod_files_needed.png"},
    };
    for (const auto& c : cases) {
        const fennrel_test::TempFolder dir("fennrel_np_run_");
        const fs::path shot = dir.path() / c.picture;
        std::string script = c.script;
        script.replace(script.find("%s"), 2, shot.string());
        int status = -1;
        const std::string out = run_netplay_fake(dir.path(), c.scenario, script, &status);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
        EXPECT_NE(out.find("[launcher] emoji: colour backend none, flags from the sheet"), std::string::npos) << out;
        EXPECT_NE(out.find("[dbg] shot -> " + shot.string() + " ("), std::string::npos) << out;
        expect_like(shot, c.picture);
    }
}

TEST_F(LauncherWindowRun, OnlineFlowsWithAScriptedClient) {
    int status = -1;
    // "Keep my seat" answers the swap request with a no.
    std::string out =
        run_netplay_fake(dir_.path(), "online,swap,room", "view:lobby;wait:6;click:617,483;wait:6;quit", &status);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    EXPECT_NE(out.find("[fake-netplay] swap answer 0"), std::string::npos) << out;
    // Online, "Block Player" on a name in "PLAYERS ONLINE" writes the
    // [blocked] entry, the client gets the list at once, and the next start
    // hands it over again.
    out = run_netplay_fake(dir_.path(), "online", "view:netplay;wait:4;rclick:835,220;wait:6;click:900,313;wait:6;quit",
                           &status);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    EXPECT_NE(out.find("[fake-netplay] blocked list \"acct-mal\""), std::string::npos) << out;
    std::ifstream ini(dir_.path() / "moderation.ini");
    const std::string text((std::istreambuf_iterator<char>(ini)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("\n[blocked]\nacct-mal = Mallory\n"), std::string::npos) << text;
    const fs::path shot = dir_.path() / "after.png";
    out = run_netplay_fake(dir_.path(), "online", "view:netplay;wait:6;shot:" + shot.string() + ";quit", &status);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    EXPECT_NE(out.find("[fake-netplay] blocked list \"acct-mal\""), std::string::npos) << out;
    expect_like(shot, "netplay_blocked.png");
}

// The dialogs driven through the window with the scripted client: the
// password of a locked lobby, the sign-in, the automatch queues, hosting on
// a chosen address.
TEST_F(LauncherWindowRun, OnlineDialogsThroughTheWindow) {
    int status = -1;
    // A locked lobby's Join asks for the password; a wrong one is refused in
    // the dialog, the right one joins.
    std::string out = run_netplay_fake(dir_.path(), "online,disc",
                                       "view:netplay;wait:4;click:711,244;wait:12;click:515,436;wait:2;text:hunter;"
                                       "wait:2;click:551,478;wait:6;click:515,423;wait:2;text:2;wait:2;click:551,491;"
                                       "wait:6;quit",
                                       &status);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    EXPECT_NE(out.find("[fake-netplay] disc verified for online play ("), std::string::npos) << out;
    EXPECT_NE(out.find("[fake-netplay] join room-locked password \"hunter\" bind 0.0.0.0:"), std::string::npos) << out;
    EXPECT_NE(out.find("-> -2\n"), std::string::npos) << out;
    EXPECT_NE(out.find("[fake-netplay] join room-locked password \"hunter2\" bind 0.0.0.0:"), std::string::npos) << out;
    EXPECT_NE(out.find("-> 0\n"), std::string::npos) << out;
    // Signing in from the sign-in page: once the client says signed in, the
    // page moves on to the lobby list by itself.
    const fs::path signed_in = dir_.path() / "signed_in.png";
    out = run_netplay_fake(dir_.path(), "online,signin",
                           "view:netplay_mode;wait:3;click:678,290;wait:4;click:143,289;wait:40;click:600,420;wait:4;"
                           "shot:" + signed_in.string() + ";quit",
                           &status);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    EXPECT_NE(out.find("[fake-netplay] sign-in started"), std::string::npos) << out;
    EXPECT_NE(out.find("[fake-netplay] signed in"), std::string::npos) << out;
    expect_like(signed_in, "netplay_online.png");
    // Without a player name the lobby list asks for one; its dialog signs in
    // too, and then names the account.
    {
        const fennrel_test::TempFolder fresh("fennrel_np_name_");
        std::ofstream(fresh.path() / "settings.toml") << "[netplay]\n";
        const fs::path shot = fresh.path() / "name.png";
        out = run_netplay_fake(fresh.path(), "online,signin",
                               "view:netplay;wait:12;click:487,412;wait:40;shot:" + shot.string() + ";quit", &status);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
        EXPECT_NE(out.find("[fake-netplay] signed in"), std::string::npos) << out;
        expect_like(shot, "player_name_signed_in.png");
    }
    // Automatch with two queues: the dialog's choice joins that queue, the
    // footer counts the time and the players waiting, and a second click
    // leaves.
    const fs::path queued = dir_.path() / "queued.png";
    out = run_netplay_fake(dir_.path(), "online",
                           "view:netplay;wait:4;click:980,818;wait:12;click:465,403;wait:12;shot:" + queued.string() +
                               ";click:980,818;wait:4;quit",
                           &status);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    EXPECT_NE(out.find("[fake-netplay] automatch join \"ranked-1v1\""), std::string::npos) << out;
    EXPECT_NE(out.find("[fake-netplay] automatch leave"), std::string::npos) << out;
    expect_like(queued, "automatch_queued.png");
    // "Later" on "Mod files needed" holds while no further file is needed.
    const fs::path later = dir_.path() / "later.png";
    out = run_netplay_fake(dir_.path(), "online,files,room",
                           "view:lobby;wait:12;click:367,555;wait:30;click:550,464;wait:12;shot:" + later.string() +
                               ";quit",
                           &status);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    expect_like(later, "netplay_lobby.png");
    // "Save" in "Network Settings" writes the file's three lines.
    out = run_netplay_fake(dir_.path(), "online", "view:netplay;wait:4;click:308,818;wait:12;click:509,491;wait:4;quit",
                           &status);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    const auto network_settings = [&] {
        std::ifstream file(dir_.path() / "saves/netplay/network settings");
        return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    };
    EXPECT_EQ(network_settings(), "lobby_url=lobby.test.invalid\npreferred_ip=192.0.2.20\npreferred_port=7777\n");
    // Hosting in LAN mode on the second address found: the choice is kept in
    // the network settings file and the lobby is made at that address.
    out = run_netplay_fake(dir_.path(), "lan,disc",
                           "view:netplay;wait:4;click:118,818;wait:12;click:480,481;wait:4;click:420,557;wait:4;"
                           "click:545,593;wait:6;quit",
                           &status);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    EXPECT_NE(out.find("[fake-netplay] create \"Ada's Lobby\" at 198.51.100.7:7777 password \"\" lan 1 players 2"),
              std::string::npos)
        << out;
    EXPECT_EQ(network_settings(), "lobby_url=lobby.test.invalid\npreferred_ip=198.51.100.7\npreferred_port=7777\n");
}

// The view follows the client's room: a join through the lobby list ends on
// the lobby; "Leave Lobby" goes back to the list, which is asked for again.
TEST_F(LauncherWindowRun, JoiningAndLeavingALobbyThroughTheWindow) {
    const fs::path in_room = dir_.path() / "in_room.png", back = dir_.path() / "back.png";
    int status = -1;
    const std::string out = run_netplay_fake(dir_.path(), "online,disc",
                                             "view:netplay;wait:4;click:711,206;wait:8;shot:" + in_room.string() +
                                                 ";click:99,818;wait:8;shot:" + back.string() + ";quit",
                                             &status);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    const size_t join = out.find("[fake-netplay] join room-friday password \"\" bind 0.0.0.0:");
    ASSERT_NE(join, std::string::npos) << out;
    EXPECT_NE(out.find("-> 0\n", join), std::string::npos) << out;
    expect_like(in_room, "lobby_joined.png");
    const size_t leave = out.find("[fake-netplay] leave lobby", join);
    ASSERT_NE(leave, std::string::npos) << out;
    EXPECT_NE(out.find("[fake-netplay] refresh lobbies", leave), std::string::npos) << out;
    expect_like(back, "netplay_online.png");
}

// The header's player-name button opens "Player Name" on the stored name;
// without one it reads "Set player name" and opens an empty editor.
TEST_F(LauncherWindowRun, PlayerNameButtonInTheHeader) {
    const struct {
        const char* settings;
        const char* picture;
    } cases[] = {
        {"[netplay]\nplayer_name = \"Ada\"\n", "player_name_header.png"},
        {"[netplay]\n", "player_name_header_unset.png"},
    };
    for (const auto& c : cases) {
        const fennrel_test::TempFolder dir("fennrel_np_header_");
        std::ofstream(dir.path() / "settings.toml") << c.settings;
        const fs::path shot = dir.path() / c.picture;
        int status = -1;
        const std::string out = run_netplay_fake(
            dir.path(), "online", "view:netplay_mode;wait:4;click:875,47;wait:12;shot:" + shot.string() + ";quit", &status);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
        expect_like(shot, c.picture);
    }
}

// A saved sign-in that is still being checked after 5 seconds lets the
// player on (the online card leads to the sign-in page); after 10 seconds
// of waiting the page offers to start again. Scripted frames are 1/60 s.
TEST_F(LauncherWindowRun, SignInThatTakesLong) {
    const fs::path still = dir_.path() / "still.png", retry = dir_.path() / "retry.png";
    int status = -1;
    const std::string out =
        run_netplay_fake(dir_.path(), "online,saved",
                         "view:netplay_mode;wait:320;shot:" + still.string() + ";click:678,290;wait:400;shot:" +
                             retry.string() + ";click:143,365;wait:4;quit",
                         &status);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    expect_like(still, "signin_still_checking.png");
    expect_like(retry, "signin_retry.png");
    EXPECT_NE(out.find("[fake-netplay] sign-in started"), std::string::npos) << out;
}

// A settled match without a disc is consumed and refused; the lobby asks
// for the player's copy of the game.
TEST_F(LauncherWindowRun, SettledMatchWithoutADiscIsRefused) {
    fennrel_test::place_program(dir_.path(), FENNREL_NETPLAY_FAKE_EXE);
    std::ofstream(dir_.path() / "settings.toml") << "[netplay]\nplayer_name = \"Ada\"\n";
    const fs::path shot = dir_.path() / "rom_needed.png";
    int status = -1;
    const std::string out = run_window(
        dir_.path(), {}, {"KTL_SCRIPT=view:lobby;wait:12;shot:" + shot.string() + ";quit", "FENNREL_FAKE_NETPLAY=online,launch,room"},
        &status);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    EXPECT_NE(out.find("netplay: launch refused: no verified Disc selected"), std::string::npos) << out;
    EXPECT_NE(out.find("[fake-netplay] launch taken"), std::string::npos) << out;
    EXPECT_NE(out.find("[launcher] hand-off 1 (closed)"), std::string::npos) << out;
    expect_like(shot, "lobby_rom_needed.png");
}

// Every online-play page of the shipped program says there is no online
// play, and Back leads out of each (the lobby's to the mode chooser, that
// one's to the dashboard).
TEST_F(LauncherWindowRun, ShippedProgramHasNoOnlineScreens) {
    const fs::path shot = dir_.path() / "dashboard.png";
    const fs::path pages[] = {dir_.path() / "netplay.png", dir_.path() / "lobby.png", dir_.path() / "mode.png"};
    int status = -1;
    const std::string out = run_window(
        dir_.path(), {},
        {"KTL_SCRIPT=view:netplay;wait:3;shot:" + pages[0].string() + ";view:lobby;wait:3;shot:" + pages[1].string() +
             ";view:netplay_mode;wait:3;shot:" + pages[2].string() +
             ";view:lobby;wait:3;click:1020,47;wait:3;click:1020,47;wait:3;shot:" + shot.string() + ";quit",
         "PATH=/usr/bin:/bin"},
        &status);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    EXPECT_NE(out.find("[launcher] hand-off 1 (closed)"), std::string::npos) << out;
    for (const fs::path& page : pages) expect_like(page, "no_online_play.png");
    // The dashboard as ever: no NETPLAY action beside PLAY.
    expect_like(shot, "dashboard.png");
}

// A settled match with the disc verified: the lobby takes it, the launcher
// hands off with code 0 and the record in the settings' online-play block.
TEST_F(LauncherWindowRun, SettledMatchHandsOffToTheGame) {
    const fs::path disc = disc_fixture::make_one_file_cue(dir_.path());
    fennrel_test::place_program(dir_.path(), FENNREL_NETPLAY_FAKE_EXE);
    std::ofstream(dir_.path() / "settings.toml") << "[netplay]\nplayer_name = \"Ada\"\n";
    int status = -1;
    const std::string out =
        run_window(dir_.path(), {"--disc", disc.string(), "--memcard-dir", (dir_.path() / "cards").string()},
                   {"KTL_SCRIPT=wait:3;view:lobby;wait:100", "FENNREL_FAKE_NETPLAY=online,launch,room", "PSX_EXIT_AFTER_MS=4000"},
                   &status);
    ASSERT_TRUE(WIFEXITED(status)) << out;
    EXPECT_NE(out.find("[fake-netplay] launch taken"), std::string::npos) << out;
    EXPECT_EQ(out.find("Cannot start"), std::string::npos) << out;
    EXPECT_NE(out.find("mods cleared for netplay"), std::string::npos) << out;
    EXPECT_EQ(out.find("launch refused"), std::string::npos) << out;
    EXPECT_NE(out.find("[launcher] hand-off 0 (play)"), std::string::npos) << out;
    // The game takes the settled match as its own.
    EXPECT_NE(out.find("fennrel: netplay match from the launcher: session 31337, slot 1"), std::string::npos) << out;
}
