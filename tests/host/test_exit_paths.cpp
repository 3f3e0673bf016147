// How a run ends as its user meets it: options that end the program before
// anything starts, a run without a display, and SIGINT/SIGTERM, which end
// the run on the main thread with status 0 (memory cards written).
#include <gtest/gtest.h>

#include "hostile_files.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "command_output.h"
#include "core/cpu/cpu_state.h"
#include "core/file_replace.h"
#include "debug/crash_report.h"
#include "guest_run.h"
#include "host/run_teardown.h"
#include "host/stop_watchdog.h"
#include "host/video/exit_timer.h"
#include "input/memcard/memcard.h"
#include "media/disc_fixture.h"
#include "platform/process.h"
#include "program_place.h"


namespace {

using fennrel_test::program_output;

std::vector<uint8_t> file_bytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

size_t entries_in(const std::filesystem::path& dir) {
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) ++n;
    return n;
}

// PSX_EXIT_AFTER_MS's timer runs out once its time has gone, never earlier:
// a clock read at or before the start is no time gone (a reading that
// wrapped below the start once closed the launcher on its first frame).
TEST(ExitPaths, ExitTimerRunsOutOnlyOnceItsTimeHasGone) {
    const struct {
        uint64_t start, now;
        int64_t limit;
        int due;
    } cases[] = {
        {1000, 1000, 300, 0}, {1001, 1000, 300, 0}, {1000, 1299, 300, 0}, {1000, 1300, 300, 1},
        {1000, 9000, 300, 1}, {1000, 9000, 0, 0},   {1000, 9000, -5, 0},  {0, 4000, 4000, 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(host_exit_timer_ran_out(c.start, c.now, c.limit), c.due)
            << c.start << " " << c.now << " " << c.limit;
}

// --help, --version and an option without its value end the program at
// once: nothing is started and no file is written (not even the last-run
// report), neither in the working folder nor beside the program.
TEST(ExitPaths, OptionsThatEndTheProgramBeforeAnythingStarts) {
    disc_fixture::TempDir dir("exit_early");
    const std::filesystem::path work = dir / "work", install = dir / "install";
    std::filesystem::create_directories(work);
    const std::string exe = fennrel_test::place_program(install).string();
    const size_t placed = entries_in(install);
    struct Case {
        std::vector<std::string> args;
        int exit_code;
        std::vector<std::string> texts;
    };
    const Case cases[] = {
        {{"--help"},
         0,
         {"usage:", "--bios", "--disc", "--game", "--memcard-dir", "--headless", "--headless-opengl",
          "--hidden-window", "--renderer", "--window-title", "--launcher", "--no-launcher", "--launcher-disc-check",
          "--game-mode", "--no-game-mode", "--replay", "--replay-verdict", "--replay-fast", "--netplay",
          "--netplay-query", "--net-slot", "--net-input-player", "--net-bind", "--net-peer", "--net-delay",
          "--net-session-id", "--audit-mod-plugins", "--debug-port", "--regional-probe", "--version",
          "PSX_EXIT_AFTER_MS", "PSX_LOAD_SLOT", "PSX_HEADLESS", "SDL_VIDEODRIVER"}},
        {{"--version"}, 0, {"fennrel ", "INTERPRETED"}},
        {{"--headless", "--bios"}, 2, {"fennrel: option --bios needs a value", "usage:"}},
        {{"--headless", "--window-title"}, 2, {"fennrel: option --window-title needs a value"}},
        {{"--memcard-dir"}, 2, {"fennrel: option --memcard-dir needs a value"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv{exe};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(argv.back());
        int status = -1;
        const std::string out = program_output(argv, &status, {{}, work.string()});
        ASSERT_TRUE(WIFEXITED(status)) << out;
        EXPECT_EQ(WEXITSTATUS(status), c.exit_code) << out;
        for (const std::string& t : c.texts) EXPECT_NE(out.find(t), std::string::npos) << t << "\n" << out;
        EXPECT_EQ(out.find("main() entered"), std::string::npos) << out;
        EXPECT_EQ(entries_in(work), 0u) << "no file is written";
        EXPECT_EQ(entries_in(install), placed) << "no file is written beside the program";
    }
}

// Without a display (and no SDL_VIDEODRIVER chosen) a windowed run goes on
// headless and ends as a headless run does, instead of waiting for a window
// nobody can see or close; a driver the player chose that cannot start
// refuses the start instead.
TEST(ExitPaths, NoDisplayEndsLikeAHeadlessRun) {
    disc_fixture::TempDir dir("exit_nodisplay");
    int status = -1;
    const std::string out = program_output({"timeout", "120", "env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "-u",
                                            "SDL_VIDEODRIVER", FENNREL_EXE, "--no-launcher", "--memcard-dir", dir.path().string()},
                                           &status, {{}, dir.path().string()});
    if (out.find("no built-in boot ROM") != std::string::npos) GTEST_SKIP() << "built without the guest programs";
    ASSERT_TRUE(WIFEXITED(status)) << out;
    EXPECT_EQ(WEXITSTATUS(status), 0) << out;
    EXPECT_NE(out.find("continuing headless"), std::string::npos) << out;
    EXPECT_NE(out.find("fennrel: guest ended"), std::string::npos) << out;
    EXPECT_EQ(out.find("close the window"), std::string::npos) << out;

    // A video driver the player chose that cannot start is no missing
    // display: the start is refused.
    const std::string refused = program_output({"timeout", "120", FENNREL_EXE, "--no-launcher", "--memcard-dir",
                                                dir.path().string()},
                                               &status, {{"SDL_VIDEODRIVER=nosuchdriver"}, dir.path().string()});
    ASSERT_TRUE(WIFEXITED(status)) << refused;
    EXPECT_EQ(WEXITSTATUS(status), 1) << refused;
    EXPECT_NE(refused.find("fennrel: start refused (video_init)"), std::string::npos) << refused;
}

// The handler only notes the signal; the frame work's check ends the run:
// the memory cards are written, the exit origin names the signal, status 0.
TEST(ExitPaths, NotedStopSignalEndsTheRunWithTheCardsWritten) {
    // The child is a fresh run of this test alone (the folder handed over in
    // the environment): the exit's leak check sees nothing of the tests
    // before it.
    struct Restore {
        std::string style = GTEST_FLAG_GET(death_test_style);
        ~Restore() {
            GTEST_FLAG_SET(death_test_style, style);
            unsetenv("FENNREL_EXIT_TEST_DIR");
        }
    } restore;
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Only the parent makes (and removes) the folder: the child re-runs this
    // body and leaves through _Exit, so a folder of its own would be left.
    std::optional<disc_fixture::TempDir> dir;
    if (!std::getenv("FENNREL_EXIT_TEST_DIR")) {
        dir.emplace("exit_signal_cards");
        setenv("FENNREL_EXIT_TEST_DIR", dir->path().c_str(), 1);
    }
    const std::string folder = std::getenv("FENNREL_EXIT_TEST_DIR");
    const std::filesystem::path here = std::filesystem::current_path();
    EXPECT_EXIT(
        {
            std::filesystem::current_path(folder);
            psx_crash_trace_install_handlers();
            host_exit_on_stop_signal();  // nothing noted yet: returns
            if (memcard_init(folder.c_str()) != 0) std::_Exit(3);
            const uint8_t frame[128] = {0x5C};
            memcard_write_sector(0, 77, frame);
            raise(SIGTERM);  // the process goes on
            host_exit_on_stop_signal();
            std::_Exit(4);
        },
        ::testing::ExitedWithCode(0), "");
    std::filesystem::current_path(here);
    const std::vector<uint8_t> card = file_bytes(std::filesystem::path(folder) / "card1.mcd");
    ASSERT_EQ(card.size(), 131072u);
    EXPECT_EQ(card[77 * 128], 0x5C);
    std::ifstream report(std::filesystem::path(folder) / "psx_last_run_report.json");
    const std::string text((std::istreambuf_iterator<char>(report)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("\"signal_sigterm\""), std::string::npos) << text;
}

// A main thread held where it cannot look at the note (a driver preparing
// its first picture, a window never mapped) is not waited for: the stop
// watchdog writes the memory cards and ends the process with status 0 within
// a second, where the held thread would have gone on for seconds.
TEST(ExitPaths, StopWatchdogEndsARunWhoseMainThreadIsHeld) {
    struct Restore {
        std::string style = GTEST_FLAG_GET(death_test_style);
        ~Restore() {
            GTEST_FLAG_SET(death_test_style, style);
            unsetenv("FENNREL_WATCHDOG_TEST_DIR");
        }
    } restore;
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::optional<disc_fixture::TempDir> dir;  // the parent's only, as above
    if (!std::getenv("FENNREL_WATCHDOG_TEST_DIR")) {
        dir.emplace("exit_watchdog_cards");
        setenv("FENNREL_WATCHDOG_TEST_DIR", dir->path().c_str(), 1);
    }
    const std::string folder = std::getenv("FENNREL_WATCHDOG_TEST_DIR");
    const std::filesystem::path here = std::filesystem::current_path();
    EXPECT_EXIT(
        {
            std::filesystem::current_path(folder);
            psx_soft_exit_reset_for_tests();
            psx_soft_exit_install_handlers();
            if (memcard_init(folder.c_str()) != 0) std::_Exit(3);
            const uint8_t frame[128] = {0xA7};
            memcard_write_sector(0, 12, frame);
            host_stop_watchdog_start();
            raise(SIGINT);
            std::this_thread::sleep_for(std::chrono::seconds(5));  // held: never looks
            std::_Exit(4);
        },
        ::testing::ExitedWithCode(0), "SIGINT received while the main thread was busy; ending now");
    std::filesystem::current_path(here);
    const std::vector<uint8_t> card = file_bytes(std::filesystem::path(folder) / "card1.mcd");
    ASSERT_EQ(card.size(), 131072u);
    EXPECT_EQ(card[12 * 128], 0xA7);
}

// The watchdog armed without its thread (a headless run's first moments):
// a held main thread still ends within about a second of the note, with the
// watchdog's message and status 0; a card write its file does not have yet
// is never dropped that way (the held thread goes on, and here ends itself
// with status 4); and the frame work's look after a note starts the thread,
// which writes the cards as before. Each case is a child of its own (the
// watchdog is once per process).
TEST(ExitPaths, ArmedStopWatchdogEndsAHeldRunWithoutLosingACardWrite) {
    struct Case {
        const char* name;
        bool card_written;  // a sector written before the note, not yet in the file
        bool frame_after_note;  // the frame work looks once after the note
        int status;
        const char* says;
        uint8_t card_byte;  // the file's byte at the sector (0 for a fresh card)
    };
    const Case cases[] = {
        {"clean cards, no thread", false, false, 0, "SIGINT received while the main thread was busy; ending now", 0},
        {"unsaved card, no thread", true, false, 4, "", 0},
        {"unsaved card, thread started by the frame work", true, true, 0,
         "SIGINT received while the main thread was busy; ending now", 0xB3},
    };
    // Each case's folder is made by the parent and named to its child (which
    // runs the test again from its start) in a variable of the case's own.
    auto variable = [](size_t i) { return "FENNREL_WATCHDOG_ARMED_DIR_" + std::to_string(i); };
    struct Restore {
        std::string style = GTEST_FLAG_GET(death_test_style);
        std::vector<std::string> set;
        ~Restore() {
            GTEST_FLAG_SET(death_test_style, style);
            for (const std::string& v : set) unsetenv(v.c_str());
        }
    } restore;
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::filesystem::path here = std::filesystem::current_path();
    std::optional<disc_fixture::TempDir> dirs[std::size(cases)];  // the parent's only
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const std::string name = variable(i);
        if (!std::getenv(name.c_str())) {
            dirs[i].emplace("exit_watchdog_armed");
            setenv(name.c_str(), dirs[i]->path().c_str(), 1);
            restore.set.push_back(name);
        }
        const std::string folder = std::getenv(name.c_str());
        EXPECT_EXIT(
            {
                std::filesystem::current_path(folder);
                psx_soft_exit_reset_for_tests();
                psx_soft_exit_install_handlers();
                if (memcard_init(folder.c_str()) != 0) std::_Exit(3);
                if (c.card_written) {
                    const uint8_t frame[128] = {0xB3};
                    memcard_write_sector(0, 21, frame);
                }
                host_stop_watchdog_arm();
                if (host_stop_watchdog_thread_started()) std::_Exit(5);
                raise(SIGINT);
                if (c.frame_after_note) {
                    host_stop_watchdog_frame();
                    if (!host_stop_watchdog_thread_started()) std::_Exit(6);
                }
                // Held: never looks at the note again. The alarm rings well
                // within this; a loaded machine only delays it.
                const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
                while (std::chrono::steady_clock::now() < until)
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                std::_Exit(4);
            },
            ::testing::ExitedWithCode(c.status), c.says);
        const std::vector<uint8_t> card = file_bytes(std::filesystem::path(folder) / "card1.mcd");
        if (c.card_byte != 0) {
            ASSERT_EQ(card.size(), 131072u);
            EXPECT_EQ(card[21 * 128], c.card_byte);
        }
    }
    std::filesystem::current_path(here);
}

bool have_xvfb_run() { return !fennrel::platform::find_in_path("xvfb-run").empty(); }

// Starts the program with `args`, its output going to `log`; its pid.
// The program runs through a link in `cwd`, so that what it keeps beside
// itself (settings, the mods folder) is the test's folder, not the build's.
pid_t start(const std::vector<std::string>& args, const std::string& cwd, const std::string& log) {
    const std::filesystem::path link = fennrel_test::place_program(cwd);
    std::vector<std::string> argv{link.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return pid_t(fennrel_test::spawn_to_file(argv, {{}, cwd}, log));
}

// Waits up to `limit` for `pid`; true with its wait status when it ended.
bool wait_for(pid_t pid, std::chrono::milliseconds limit, int* status) {
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const pid_t r = waitpid(pid, status, WNOHANG);
        if (r == pid) return true;
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// SIGINT and SIGTERM at random moments of a windowed run (start-up, the
// guest running, the last picture held) end it with status 0, promptly: no
// hang in the window system's teardown (the end is waited for up to 10 s,
// far beyond a normal end, so that a slow machine does not fail it; the
// time itself is measured outside the tests). Runs under Xvfb in a child
// when there is no display.
TEST(ExitPaths, StopSignalsEndAWindowedRunPromptlyWithStatusZero) {
    if (!std::getenv("FENNREL_SIGNAL_CHILD")) {
        const bool xvfb = !std::getenv("DISPLAY");
        if (xvfb && !have_xvfb_run()) GTEST_SKIP() << "no display and no xvfb-run";
        std::vector<std::string> argv{"timeout", "240"};
        if (xvfb) argv.insert(argv.end(), {"xvfb-run", "-a"});
        argv.insert(argv.end(), {"/proc/" + std::to_string(getpid()) + "/exe",
                                 "--gtest_filter=ExitPaths.StopSignalsEndAWindowedRunPromptlyWithStatusZero"});
        int status = 0;
        const std::string out = program_output(
            argv, &status,
            // As in every windowed run of the tests, the leak check is off: a
            // stop during the window's set-up ends the process while the GL
            // driver's threads hold memory it has not given back, which a
            // sanitized build then reports as a leak and ends with status 1.
            {{"FENNREL_SIGNAL_CHILD=1", "LSAN_OPTIONS=detect_leaks=0"}, ""});
        if (out.find("[  SKIPPED ] 1 test") != std::string::npos) GTEST_SKIP() << out;
        EXPECT_EQ(status, 0) << out;
        EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
        return;
    }
    disc_fixture::TempDir dir("exit_signals");
    std::mt19937 rng(20261215u);
    std::uniform_int_distribution<int> delay_ms(0, 2500);
    for (const int sig : {SIGINT, SIGTERM, SIGINT, SIGTERM, SIGINT, SIGTERM}) {
        const int delay = delay_ms(rng);
        SCOPED_TRACE("signal " + std::to_string(sig) + " after " + std::to_string(delay) + " ms");
        const std::string log = (dir / "run.log").string();
        const pid_t pid = start({"--no-launcher", "--memcard-dir", dir.path().string()}, dir.path().string(), log);
        ASSERT_GT(pid, 0);
        // The run begins at the entry (what comes before it, the loader and
        // the sanitizer's set-up, is not the program's).
        for (int i = 0; i < 2000; ++i) {
            std::ifstream in(log);
            const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            if (text.find("main() entered") != std::string::npos) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        ASSERT_EQ(kill(pid, sig), 0);
        int status = 0;
        const bool ended = wait_for(pid, std::chrono::milliseconds(10000), &status);
        if (!ended) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
        // What the run said is the only account of a wrong ending.
        const auto run_log = [&log] {
            std::ifstream in(log);
            return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        };
        EXPECT_TRUE(ended) << "still running 10 s after the signal\n" << run_log();
        EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status) << "\n" << run_log();
        if (WIFEXITED(status)) {
            EXPECT_EQ(WEXITSTATUS(status), 0) << run_log();
        }
    }
}

}  // namespace

namespace {

// bios.cfg and disc.cfg beside the executable count on their own, without a
// game.toml: a disc image named in disc.cfg is mounted; a missing one (or a
// missing BIOS named in bios.cfg) is said, and the run goes on without it.
TEST(ExitPaths, SidecarFilesAreReadOnTheirOwnAndAMissingNameIsSaid) {
    const std::string cue = std::string(FENNREL_GUEST_DIR) + "/demo.cue";
    if (!std::filesystem::exists(cue)) GTEST_SKIP() << "built without the guest programs";
    disc_fixture::TempDir dir("exit_sidecars");
    fennrel_test::place_program(dir.path());
    struct Case {
        std::string bios_cfg, disc_cfg;
        std::vector<std::string> texts;
    };
    // A sheet whose FILE line names a file that is not there, beside an
    // image of the sheet's own name: that image plays, and the run says so.
    std::filesystem::copy_file(std::string(FENNREL_GUEST_DIR) + "/demo.bin", dir / "Unfixed.bin");
    disc_fixture::write_text(dir / "Unfixed.cue", "FILE \"gone.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
    const Case cases[] = {
        {"", cue + "\n", {"fennrel: disc: " + cue}},
        {"", (dir / "Unfixed.cue").string() + "\n",
         {"fennrel: disc: The cue sheet \"Unfixed.cue\" references files that are not next to it: \"gone.bin\"; "
          "playing \"Unfixed.bin\" instead.",
          "tty: demo done"}},
        {(dir / "gone.bin").string() + "\n", (dir / "gone.cue").string() + "\n",
         {"Disc Image Not Found: disc.cfg names a disc image that is not there.",
          "(named in bios.cfg) not found; using the bundled BIOS", "fennrel: guest ended"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.disc_cfg);
        disc_fixture::write_text(dir / "bios.cfg", c.bios_cfg);
        disc_fixture::write_text(dir / "disc.cfg", c.disc_cfg);
        int status = -1;
        const std::string out = program_output({(dir / "fennrel").string(), "--headless", "--memcard-dir",
                                                dir.path().string()},
                                               &status, {{}, dir.path().string()});
        ASSERT_TRUE(WIFEXITED(status)) << out;
        EXPECT_EQ(WEXITSTATUS(status), 0) << out;
        for (const std::string& t : c.texts) EXPECT_NE(out.find(t), std::string::npos) << t << "\n" << out;
    }
}

// A folder, a FIFO, a device or a 2 GiB file in the places of the player's
// files beside the program: each is never waited on, named by its reader
// with the reason, and left as it was; the run ends as a plain one. The same
// as the game.toml refuses the start (status 1), and as the disc's cue sheet
// leaves no disc to run (status 1).
TEST(ExitPaths, SpecialFilesInThePlayersFilesPlacesNeverHangTheStart) {
    const char* names[] = {"settings.toml", "keybinds.ini", "input.ini", "config.ini", "bios.cfg", "disc.cfg"};
    for (const auto& c : fennrel_test::kHostileCases) {
        SCOPED_TRACE(c.name);
        disc_fixture::TempDir dir(std::string("exit_special_") + c.name);
        fennrel_test::place_program(dir.path());
        for (const char* n : names) ASSERT_TRUE(fennrel_test::make_hostile(dir / n, c.kind)) << n;
        // The run's own reports in the working folder: a folder in their
        // place is named and left; a FIFO or a link is named and replaced
        // (never opened, so nothing waits on the FIFO).
        const bool folder = c.kind == fennrel_test::Hostile::folder;
        const char* replaced = c.kind == fennrel_test::Hostile::fifo       ? " was a FIFO; the "
                               : c.kind == fennrel_test::Hostile::dev_zero ? " was a symbolic link; the "
                                                                           : nullptr;
        const char* reports[] = {"psx_last_run_report.json", "psx_cps_exit_trace.json"};
        const char* took[] = {"report took its place", "trace took its place"};
        if (folder || replaced) {
            for (const char* r : reports) ASSERT_TRUE(fennrel_test::make_hostile(dir / r, c.kind)) << r;
        }
        int status = -1;
        std::string out = program_output({"timeout", "120", (dir / "fennrel").string(), "--headless", "--memcard-dir",
                                          dir.path().string()},
                                         &status, {{}, dir.path().string()});
        ASSERT_TRUE(WIFEXITED(status)) << out;
        EXPECT_EQ(WEXITSTATUS(status), 0) << out;
        const std::string why = c.reason;
        std::vector<std::string> lines = {"bios.cfg is not read (" + why, "disc.cfg is not read (" + why,"settings.toml could not be read (", "settings.toml: " + why,
                                          "keybinds.ini (" + why, "input.ini (" + why, "tty: demo done"};
        // A regular file past the cap is the key map reader's to refuse.
        lines.push_back(c.kind == fennrel_test::Hostile::sparse_2g ? "config.ini: larger than 1 MiB; not read"
                                                                  : "config.ini is not read (" + why);
        for (const std::string& t : lines) EXPECT_NE(out.find(t), std::string::npos) << t << "\n" << out;
        for (const char* n : names) EXPECT_TRUE(fennrel_test::hostile_unchanged(dir / n, c.kind)) << n << " kept as it was";
        if (folder) {
            for (const char* r : reports) {
                EXPECT_NE(out.find(std::string(r) + " is not written (it is a folder)"), std::string::npos)
                    << r << "\n" << out;
                EXPECT_TRUE(fennrel_test::hostile_unchanged(dir / r, c.kind)) << r;
                std::filesystem::remove_all(dir / r);
            }
        }
        if (replaced) {
            for (int i = 0; i < 2; ++i) {
                EXPECT_NE(out.find(std::string(reports[i]) + replaced + took[i]), std::string::npos)
                    << reports[i] << "\n" << out;
                EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(dir / reports[i])))
                    << reports[i];
            }
        }

        ASSERT_TRUE(fennrel_test::make_hostile(dir / "game.toml", c.kind));
        out = program_output({"timeout", "120", (dir / "fennrel").string(), "--headless", "--game",
                              (dir / "game.toml").string()},
                             &status, {{}, dir.path().string()});
        ASSERT_TRUE(WIFEXITED(status)) << out;
        EXPECT_EQ(WEXITSTATUS(status), 1) << out;
        EXPECT_NE(out.find("game.toml: " + why), std::string::npos) << out;
        EXPECT_TRUE(fennrel_test::hostile_unchanged(dir / "game.toml", c.kind));
        std::filesystem::remove_all(dir / "game.toml");  // else found beside the program

        // "<program>.game.toml" beside the program is found without --game
        // and refused the same way.
        ASSERT_TRUE(fennrel_test::make_hostile(dir / "fennrel.game.toml", c.kind));
        out = program_output({"timeout", "120", (dir / "fennrel").string(), "--headless"}, &status,
                             {{}, dir.path().string()});
        ASSERT_TRUE(WIFEXITED(status)) << out;
        EXPECT_EQ(WEXITSTATUS(status), 1) << out;
        EXPECT_NE(out.find("fennrel.game.toml: " + why), std::string::npos) << out;
        EXPECT_TRUE(fennrel_test::hostile_unchanged(dir / "fennrel.game.toml", c.kind));
        std::filesystem::remove_all(dir / "fennrel.game.toml");

        ASSERT_TRUE(fennrel_test::make_hostile(dir / "x.cue", c.kind));
        out = program_output({"timeout", "120", (dir / "fennrel").string(), "--headless", "--disc",
                              (dir / "x.cue").string()},
                             &status, {{}, dir.path().string()});
        ASSERT_TRUE(WIFEXITED(status)) << out;
        EXPECT_EQ(WEXITSTATUS(status), 1) << out;
        EXPECT_NE(out.find("The cue sheet \"x.cue\" could not be read (" + why), std::string::npos) << out;
        EXPECT_TRUE(fennrel_test::hostile_unchanged(dir / "x.cue", c.kind));
    }
}

}  // namespace

namespace {

// The files a run writes in the working folder (exit trace, last-run
// report, crash text) are replaced whole: a symbolic link in their place is
// replaced itself and its target is never written through.
TEST(ExitPaths, WorkingFolderFilesAreReplacedNeverWrittenThroughALink) {
    disc_fixture::TempDir dir("exit_files");
    disc_fixture::write_text(dir / "keep.txt", "the player's file\n");
    for (const char* name : {"psx_cps_exit_trace.json", "psx_last_run_report.json", "psx_crash.txt"}) {
        SCOPED_TRACE(name);
        const std::filesystem::path link = dir / name;
        std::filesystem::create_symlink(dir / "keep.txt", link);
        if (std::string(name) == "psx_cps_exit_trace.json") {
            CPUState cpu{};
            cpu.pc = 0x80010000u;
            ASSERT_TRUE(host_write_exit_trace(cpu, link.c_str()));
        } else {
            ASSERT_EQ(psx_replace_file(link.c_str(), "new\n", 4), 0);
        }
        EXPECT_FALSE(std::filesystem::is_symlink(link));
        EXPECT_TRUE(std::filesystem::is_regular_file(link));
        const std::vector<uint8_t> kept = file_bytes(dir / "keep.txt");
        EXPECT_EQ(std::string(kept.begin(), kept.end()), "the player's file\n");
    }
    const std::vector<uint8_t> trace = file_bytes(dir / "psx_cps_exit_trace.json");
    EXPECT_NE(std::string(trace.begin(), trace.end()).find("\"final_pc\": \"0x80010000\""), std::string::npos);
    EXPECT_EQ(entries_in(dir.path()), 4u) << "no temporary file is left";
}

// PSX_LOAD_SLOT always says what became of it: a slot in range is staged,
// a value out of range is refused with the range.
TEST(ExitPaths, LoadSlotRequestReportsItsOutcome) {
    disc_fixture::TempDir dir("exit_load_slot");
    for (const char* value : {"3", "12"}) {
        SCOPED_TRACE(value);
        int status = -1;
        const std::string out = program_output(
            {FENNREL_EXE, "--headless", "--memcard-dir", dir.path().string()}, &status,
            {{std::string("PSX_LOAD_SLOT=") + value}, dir.path().string()});
        if (out.find("no built-in boot ROM") != std::string::npos) GTEST_SKIP() << "built without the guest programs";
        // Every run with a known game entry has save states now: slot 3 is
        // staged (and its load then fails, there being no file), 12 is out
        // of range and named by the start-up's reading of the switch; either
        // way a line says so.
        EXPECT_NE(out.find(std::string(value) == "12"
                               ? std::string("fennrel: PSX_LOAD_SLOT = \"12\" is not valid (expected a whole number "
                                             "0..11); using no slot")
                               : std::string("fennrel: PSX_LOAD_SLOT=3 staged")),
                  std::string::npos)
            << out;
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
}

}  // namespace
