// The player's session as a player meets it: the real program started in a
// window on a virtual X display (Xvfb), driven with synthetic key events
// (xdotool), its output and files checked. Skipped when Xvfb or xdotool is
// missing. One headless case checks player 1's pad in a run without a window.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <thread>
#include <vector>

#include "command_output.h"
#include "media/disc_fixture.h"
#include "platform/process.h"
#include "program_place.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string guest(const char* name) { return std::string(FENNREL_GUEST_DIR) + "/" + name; }

// A program started in the background with its output going to a file.
struct Background {
    pid_t pid = -1;
    Background() = default;
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;
    ~Background() { stop(); }
    bool start(const std::vector<std::string>& argv, const std::vector<std::string>& env, const fs::path& out,
               const fs::path& cwd) {
        pid = fennrel_test::spawn_to_file(argv, {env, cwd.string()}, out.string());
        return pid >= 0;
    }
    // Waits up to `limit` for the program to end (looks once with a limit
    // of 0); its wait status, or -1.
    int wait_for(std::chrono::milliseconds limit) {
        if (pid < 0) return -1;
        const auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            int status = 0;
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                return status;
            }
            if (std::chrono::steady_clock::now() >= end) return -1;
            std::this_thread::sleep_for(20ms);
        }
    }
    void stop() {
        if (pid < 0) return;
        ::kill(pid, SIGTERM);
        if (wait_for(5000ms) == -1 && pid >= 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            pid = -1;
        }
    }
};

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A virtual X display of our own for the duration of a test, with a small
// window manager (fullscreen is the window manager's business on X11).
struct VirtualDisplay {
    Background server;
    Background window_manager;
    std::string name;
    bool start(const fs::path& dir) {
        for (int n = 90 + int(::getpid() % 300), tries = 0; tries < 40; ++n, ++tries) {
            const std::string sock = "/tmp/.X11-unix/X" + std::to_string(n);
            const std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
            struct stat st;
            if (::stat(sock.c_str(), &st) == 0 || ::stat(lock.c_str(), &st) == 0) continue;
            name = ":" + std::to_string(n);
            if (!server.start({"Xvfb", name, "-screen", "0", "1600x1200x24", "-nolisten", "tcp"}, {},
                              dir / ("xvfb" + std::to_string(n) + ".log"), {}))
                return false;
            for (int i = 0; i < 250; ++i) {
                // A server started beside ours for the same number (another
                // test program's) may have taken it: ours then ends at once,
                // long before the winner's socket shows, and the socket is
                // not ours to use.
                if (server.wait_for(0ms) != -1) break;
                if (::stat(sock.c_str(), &st) == 0) {
                    // Without key bindings of its own (its defaults take
                    // keys such as Print Screen), but Alt+F4 closes a
                    // window, as a player closes one.
                    if (!fennrel::platform::find_in_path("openbox").empty()) {
                        const fs::path rc = dir / "openbox-rc.xml";
                        disc_fixture::write_text(rc, "<?xml version=\"1.0\"?>\n<openbox_config "
                                                     "xmlns=\"http://openbox.org/3.4/rc\"><keyboard><keybind key=\"A-F4\">"
                                                     "<action name=\"Close\"/></keybind></keyboard><mouse/>"
                                                     "</openbox_config>\n");
                        window_manager.start({"openbox", "--config-file", rc.string()}, {"DISPLAY=" + name},
                                             dir / "openbox.log", {});
                        // A window made while the manager is still starting
                        // may never be mapped (SDL then waits for it for
                        // ever), or the manager takes the focus from it: wait
                        // until the manager names its check window on the
                        // root (up to 30 s on a busy machine, while it runs).
                        // Its check window has no name xdotool's search
                        // reads: xprop reads the root's property.
                        const bool xprop = !fennrel::platform::find_in_path("xprop").empty();
                        const auto until = std::chrono::steady_clock::now() + (xprop ? 30s : 5s);
                        while (std::chrono::steady_clock::now() < until && window_manager.wait_for(0ms) == -1) {
                            if (xprop && fennrel_test::program_output({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"},
                                                                      nullptr, {{"DISPLAY=" + name}, ""})
                                                 .find("window id #") != std::string::npos)
                                break;
                            std::this_thread::sleep_for(50ms);
                        }
                    }
                    return true;
                }
                std::this_thread::sleep_for(20ms);
            }
            server.stop();
        }
        return false;
    }
};

// One windowed run of the program on a virtual display.
class SessionWindow : public ::testing::Test {
protected:
    void SetUp() override {
        if (fennrel::platform::find_in_path("Xvfb").empty() || fennrel::platform::find_in_path("xdotool").empty())
            GTEST_SKIP() << "Xvfb or xdotool is missing";
        if (!fs::exists(guest("session.rom"))) GTEST_SKIP() << "built without the guest programs";
        ASSERT_TRUE(display_.start(dir_.path())) << "no virtual display could be started";
    }

    // Starts `exe` windowed with `args` and `env`; waits for its window.
    void launch(const std::string& exe, const std::vector<std::string>& args, std::vector<std::string> env) {
        env.push_back("DISPLAY=" + display_.name);
        env.push_back("SDL_AUDIODRIVER=dummy");
        env.push_back("PSX_OSD_TRACE=1");
        env.push_back("PSX_EXIT_AFTER_MS=120000");  // never outlives a broken test
        env.push_back("PSX_FRAME_REPORT_MS=500");
        std::vector<std::string> argv{exe, "--no-launcher"};
        argv.insert(argv.end(), args.begin(), args.end());
        ASSERT_TRUE(program_.start(argv, env, dir_ / "out.txt", dir_.path()));
        // The window is made again when its renderer is: it is looked for
        // once the first picture is shown, and the last one found counts.
        ASSERT_TRUE(wait_output("fennrel: frames=")) << output();
        const std::string ids = xdotool({"search", "--sync", "--pid", std::to_string(program_.pid)});
        std::istringstream lines(ids);
        for (std::string line; std::getline(lines, line);)
            if (!line.empty()) window_ = line;
        ASSERT_FALSE(window_.empty()) << "no window found\n" << output();
        xdotool({"windowfocus", "--sync", window_});
    }

    // The frame count of the last frame report.
    uint64_t frames() const {
        const std::string out = output();
        const size_t p = out.rfind("fennrel: frames=");
        return p == std::string::npos ? 0 : std::strtoull(out.c_str() + p + 16, nullptr, 10);
    }
    // Waits until `n` more frames have been reported.
    bool wait_frames(uint64_t n, std::chrono::seconds limit = 60s) {
        const uint64_t target = frames() + n;
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (frames() >= target) return true;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }

    std::string output() const { return read_file(dir_ / "out.txt"); }

    // What can be learnt of a program that did not end when asked: its
    // output, the window system's view of its window, and its threads'
    // stacks (when gdb is here), so that a log says where it stood.
    std::string hang_report() {
        std::string r = output();
        // The keyboard's focus, and the window the window manager holds
        // active (the one its close key acts on).
        r += "--- window " + window_ + ": focus " + xdotool({"getwindowfocus"});
        r += "active " + xdotool({"getactivewindow"});
        r += xdotool({"getwindowname", window_});
        if (!fennrel::platform::find_in_path("xwininfo").empty())
            r += fennrel_test::program_output({"timeout", "30", "xwininfo", "-id", window_},
                                              nullptr, {{"DISPLAY=" + display_.name}, ""});
        if (display_.window_manager.wait_for(0ms) != -1) r += "--- the window manager has ended\n";
        r += "--- window manager log\n" + read_file(dir_ / "openbox.log");
        if (program_.pid >= 0 && !fennrel::platform::find_in_path("gdb").empty())
            r += "--- stacks\n" + fennrel_test::program_output({"timeout", "60", "gdb", "-p", std::to_string(program_.pid),
                                                                 "-batch", "-ex", "thread apply all bt"});
        return r;
    }

    // Waits until the output holds `text` at or after `from`; its position.
    bool wait_output(const std::string& text, size_t from = 0, size_t* at = nullptr,
                     std::chrono::seconds limit = 60s) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            const std::string out = output();
            const size_t p = out.find(text, from);
            if (p != std::string::npos) {
                if (at) *at = p;
                return true;
            }
            if (program_.pid >= 0 && program_.wait_for(0ms) != -1) return output().find(text, from) != std::string::npos;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

    std::string xdotool(const std::vector<std::string>& args) {
        std::vector<std::string> argv{"timeout", "30", "xdotool"};
        argv.insert(argv.end(), args.begin(), args.end());
        return fennrel_test::program_output(argv, nullptr, {{"DISPLAY=" + display_.name}, ""});
    }
    void key(const std::string& k) { xdotool({"key", "--clearmodifiers", k}); }
    // A pad key held as a player presses it: down until the frame report
    // has counted two more frames, so the game samples it even when a loaded
    // machine runs few frames a second, then up until one more frame passed.
    void tap(const std::string& k) {
        xdotool({"keydown", k});
        wait_frames(2);
        xdotool({"keyup", k});
        wait_frames(1);
    }
    // A key held for a moment while the emulation stands (the rewind browser
    // reads held keys at the host's own pace; no frame is counted there).
    void tap_in_pause(const std::string& k) {
        xdotool({"keydown", k});
        std::this_thread::sleep_for(400ms);
        xdotool({"keyup", k});
        std::this_thread::sleep_for(200ms);
    }

    // The hexadecimal number after `key` at or after `from`.
    static std::string word_after(const std::string& out, const std::string& key, size_t from) {
        const size_t p = out.find(key, from);
        return p == std::string::npos ? std::string() : out.substr(p + key.size(), 8);
    }

    // The frame rates of the frame report lines at or after `from`.
    static std::vector<double> report_fps(const std::string& out, size_t from) {
        std::vector<double> fps;
        for (size_t p = out.find(" fps=", from); p != std::string::npos; p = out.find(" fps=", p + 1))
            fps.push_back(std::strtod(out.c_str() + p + 5, nullptr));
        return fps;
    }

    disc_fixture::TempDir dir_{"session_window"};
    VirtualDisplay display_;
    Background program_;
    std::string window_;
};

}  // namespace

// F5 saves the quick slot, Shift+F5 loads it back (the RAM checksum printed
// at the load is the one of the save), F8 opens the rewind browser, Left and
// Return step back and load, F9 latches fast forward, F11 goes fullscreen and
// back, Print Screen writes a PNG of the picture.
TEST_F(SessionWindow, PlayerKeysDriveTheSession) {
    const fs::path cards = dir_ / "cards", shots = dir_ / "shots";
    launch(FENNREL_EXE, {"--bios", guest("session.rom"), "--memcard-dir", cards.string()},
           {"PSX_IDLE_SKIP=1", "PSX_REWIND=1", "PSX_REWIND_INTERVAL=4", "PSX_SCREENSHOT_DIR=" + shots.string()});

    // Quick save, then quick load of the same moment.
    size_t at = 0;
    key("F5");
    ASSERT_TRUE(wait_output("fennrel: state saved to the quick slot, RAM crc32 ", 0, &at)) << output();
    const std::string saved = word_after(output(), "RAM crc32 ", at);
    EXPECT_TRUE(wait_output("fennrel: osd: Quick saved", at)) << output();
    bool slot_file = false;
    for (const auto& e : fs::recursive_directory_iterator(cards))
        if (e.path().filename().string().find("_quick.pst") != std::string::npos) slot_file = true;
    EXPECT_TRUE(slot_file) << "no quick slot file under " << cards;
    std::this_thread::sleep_for(500ms);  // the guest runs on: its RAM changes
    key("shift+F5");
    ASSERT_TRUE(wait_output("fennrel: state loaded, RAM crc32 ", at, &at)) << output();
    EXPECT_EQ(word_after(output(), "RAM crc32 ", at), saved);
    EXPECT_TRUE(wait_output("fennrel: osd: Quick loaded", at)) << output();

    // Rewind: open the browser, step back twice, load.
    ASSERT_TRUE(wait_frames(16)) << output();  // a few snapshots to go back to
    key("F8");
    ASSERT_TRUE(wait_output("fennrel: osd: Rewind", at, &at)) << output();
    tap_in_pause("Left");
    tap_in_pause("Left");
    tap_in_pause("Return");
    EXPECT_TRUE(wait_output("fennrel: osd: Rewind loaded", at, &at)) << output();

    // Fast forward latched: the frame rate rises.
    size_t before = output().size();
    std::this_thread::sleep_for(1600ms);
    const std::vector<double> normal = report_fps(output(), before);
    key("F9");
    ASSERT_TRUE(wait_output("fennrel: osd: Fast forward: ", at, &at)) << output();
    std::this_thread::sleep_for(600ms);
    before = output().size();
    std::this_thread::sleep_for(1600ms);
    const std::vector<double> fast = report_fps(output(), before);
    key("F9");
    EXPECT_TRUE(wait_output("fennrel: osd: Fast forward: off", at, &at)) << output();
    ASSERT_FALSE(normal.empty());
    ASSERT_FALSE(fast.empty());
    // The rise shows only where the run keeps the console's pace to begin
    // with (a sanitizer build on a busy machine may not): then a clear rise
    // is required. Every report of the span must show the pace: a run that
    // only just reaches it (its last report coming up from the slow frames
    // of the rewind, say, while the emulation has no time to spare) cannot
    // run much faster.
    if (*std::min_element(normal.begin(), normal.end()) >= 55) {
        EXPECT_GT(fast.back(), normal.back() * 1.5) << output();
    }

    // Fullscreen and back.
    key("F11");
    ASSERT_TRUE(wait_output("fennrel: fullscreen", at, &at)) << output();
    if (display_.window_manager.pid >= 0) {
        // The window manager may take a while on a busy machine (CI's two
        // cores running the other test programs beside it): look for up to 30 s.
        bool full = false;
        for (int i = 0; i < 120 && !full; ++i) {
            full = xdotool({"getwindowgeometry", window_}).find("1600x1200") != std::string::npos;
            if (!full) std::this_thread::sleep_for(250ms);
        }
        EXPECT_TRUE(full) << xdotool({"getwindowgeometry", window_});
    } else {
        std::this_thread::sleep_for(1s);
    }
    key("F11");
    EXPECT_TRUE(wait_output("fennrel: windowed", at, &at)) << output();

    // Screenshot.
    key("Print");
    ASSERT_TRUE(wait_output("fennrel: screenshot written to ", at, &at)) << output();
    bool png = false;
    for (const auto& e : fs::directory_iterator(shots))
        if (e.path().extension() == ".png" && read_file(e.path()).compare(0, 8, "\x89PNG\r\n\x1a\n") == 0) png = true;
    EXPECT_TRUE(png) << "no PNG in " << shots;
}

// settings.toml beside the executable gives the window its width, or starts
// it fullscreen.
TEST_F(SessionWindow, SettingsGiveTheWindowItsSizeAndMode) {
    const fs::path exe = fennrel_test::place_program(dir_.path());
    disc_fixture::write_text(dir_ / "settings.toml", "[video]\nwindow_width = 1024\nfullscreen = true\n");
    launch(exe.string(), {"--bios", guest("session.rom")}, {});
    EXPECT_NE(output().find("fennrel: window 1024x768"), std::string::npos) << output();
    if (display_.window_manager.pid >= 0) {
        // The window manager may take a while on a busy machine (CI's two
        // cores running the other test programs beside it): look for up to 30 s.
        bool full = false;
        for (int i = 0; i < 120 && !full; ++i) {
            full = xdotool({"getwindowgeometry", window_}).find("1600x1200") != std::string::npos;
            if (!full) std::this_thread::sleep_for(250ms);
        }
        EXPECT_TRUE(full) << xdotool({"getwindowgeometry", window_}) << output();
    }
}

// settings.toml's aspect_ratio shapes the window: 16:9 at 1280 wide opens
// 1280 x 720 (the 4:3 picture pillarboxed in it).
TEST_F(SessionWindow, SettingsAspectRatioShapesTheWindow) {
    const fs::path exe = fennrel_test::place_program(dir_.path());
    disc_fixture::write_text(dir_ / "settings.toml", "[video]\nwindow_width = 1280\naspect_ratio = \"16:9\"\n");
    launch(exe.string(), {"--bios", guest("session.rom")}, {});
    EXPECT_NE(output().find("fennrel: display aspect 16:9"), std::string::npos) << output();
    EXPECT_NE(output().find("fennrel: window 1280x720"), std::string::npos) << output();
    if (display_.window_manager.pid >= 0) {
        EXPECT_NE(xdotool({"getwindowgeometry", window_}).find("1280x720"), std::string::npos) << output();
    }
}

// A headless run has player 1's pad plugged in, and a held pad word counts
// from the guest's first poll.
TEST(HeadlessPad, PlayerOneIsConnectedAndHeldFromTheFirstPoll) {
    const std::string rom = guest("padecho.rom");
    if (!fs::exists(rom)) GTEST_SKIP() << "built without the guest programs";
    disc_fixture::TempDir dir("headless_pad");
    for (const char* hold : {"", "bfff"}) {
        SCOPED_TRACE(hold);
        std::vector<std::string> env;
        if (*hold) env.push_back(std::string("PSX_HOLD_PADS=") + hold);
        int status = -1;
        const std::string out = fennrel_test::program_output(
            {"timeout", "60", FENNREL_EXE, "--headless", "--bios", rom}, &status, {env, dir.path().string()});
        EXPECT_NE(out.find("tty: pad id 00000041"), std::string::npos) << out;
        if (*hold) {
            EXPECT_NE(out.find("buttons 0000BFFF"), std::string::npos) << out;
            EXPECT_NE(out.find("pressed cross"), std::string::npos) << out;
        }
    }
}

// F7 opens the save-state panel over the running game and holds it; loading
// the empty slot 4 says so and keeps the panel open; S saves into slot 4,
// which closes the panel and lets the game run on. F1 opens the console's
// game menu, Escape closes it.
TEST_F(SessionWindow, SaveStatePanelAndGameMenuHoldTheGame) {
    const fs::path cards = dir_ / "cards";
    launch(FENNREL_EXE, {"--bios", guest("session.rom"), "--memcard-dir", cards.string()}, {"PSX_IDLE_SKIP=1"});
    ASSERT_TRUE(wait_frames(4)) << output();
    size_t at = 0;
    key("F7");
    ASSERT_TRUE(wait_output("fennrel: save-state menu open", 0, &at)) << output();
    std::this_thread::sleep_for(700ms);  // a report already on its way
    const uint64_t held = frames();
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(frames(), held) << "the game ran on under the panel\n" << output();
    key("4");
    key("Return");
    EXPECT_TRUE(wait_output("fennrel: osd: Slot 4 is empty", at, &at)) << output();
    std::this_thread::sleep_for(700ms);
    EXPECT_EQ(frames(), held) << "the panel closed after a refused load\n" << output();
    key("s");
    ASSERT_TRUE(wait_output("fennrel: state saved to slot 4", at, &at)) << output();
    bool slot_file = false;
    for (const auto& e : fs::recursive_directory_iterator(cards))
        if (e.path().filename().string().find("_slot03.pst") != std::string::npos) slot_file = true;
    EXPECT_TRUE(slot_file) << "no slot 4 file under " << cards;
    EXPECT_TRUE(wait_frames(2)) << "the game did not run on after the save\n" << output();

    // The window's OpenGL renderer carries the built-in in-game menu; the
    // console's game menu serves where the software renderer presents.
    const bool gl_menu = output().find("fennrel: in-game menu ready") != std::string::npos;
    key("F1");
    ASSERT_TRUE(wait_output(gl_menu ? "fennrel: in-game menu open" : "fennrel: runtime menu open", at, &at))
        << output();
    std::this_thread::sleep_for(700ms);
    const uint64_t in_menu = frames();
    std::this_thread::sleep_for(1200ms);
    EXPECT_EQ(frames(), in_menu) << output();
    key("Escape");
    EXPECT_TRUE(wait_output(gl_menu ? "fennrel: in-game menu closed" : "fennrel: runtime menu closed", at, &at))
        << output();
    EXPECT_TRUE(wait_frames(2)) << output();
}

// With the software renderer the console's game menu serves: the
// fullscreen key switches the window over it (and Alt+Return is that key,
// not the menu's Return), the replay key says the menu is in the way, and
// the menu stays open until Escape.
TEST_F(SessionWindow, SoftwareGameMenuTakesTheFullscreenKey) {
    launch(FENNREL_EXE, {"--renderer", "software", "--bios", guest("session.rom"), "--memcard-dir",
                         (dir_ / "cards").string()},
           {"PSX_IDLE_SKIP=1"});
    ASSERT_TRUE(wait_frames(2)) << output();
    size_t at = 0;
    key("F1");
    ASSERT_TRUE(wait_output("fennrel: runtime menu open", 0, &at)) << output();
    const struct {
        const char* key;
        const char* line;
    } kSteps[] = {{"F11", "fennrel: fullscreen"},
                  {"alt+Return", "fennrel: windowed"},
                  {"F12", "fennrel: osd: Close the menu to record a replay"}};
    for (const auto& step : kSteps) {
        key(step.key);
        ASSERT_TRUE(wait_output(step.line, at, &at)) << step.key << "\n" << output();
    }
    EXPECT_EQ(output().find("fennrel: runtime menu closed"), std::string::npos) << output();
    EXPECT_EQ(output().find("replay_recording:"), std::string::npos) << output();
    key("Escape");
    EXPECT_TRUE(wait_output("fennrel: runtime menu closed", at, &at)) << output();
    EXPECT_TRUE(wait_frames(2)) << output();
}

// The save-state panel (F7) and the rewind browser (F8) take the fullscreen
// key as the game does: F11 and Alt+Return switch the window and leave the
// panel open (Alt+Return is not the panel's Return: no slot is loaded, no
// rewind point taken); the replay key says the panel is in the way; the
// panel's own keys then still work.
TEST_F(SessionWindow, SaveStatePanelAndRewindBrowserTakeTheFullscreenKey) {
    launch(FENNREL_EXE, {"--bios", guest("session.rom"), "--memcard-dir", (dir_ / "cards").string()},
           {"PSX_IDLE_SKIP=1", "PSX_REWIND=1", "PSX_REWIND_INTERVAL=4"});
    ASSERT_TRUE(wait_frames(16)) << output();  // a few rewind points
    const struct {
        const char* open;
        const char* opened;
        const char* act;     // the panel's key that closes it after the switches
        const char* closed;  // what that key prints
        const char* never;   // what Alt+Return must not do
    } kPanels[] = {
        {"F7", "fennrel: save-state menu open", "Escape", "fennrel: osd: Save states closed", "fennrel: state "},
        {"F8", "fennrel: osd: Rewind", "Return", "fennrel: osd: Rewind loaded", "Rewind loaded"},
    };
    size_t at = 0;
    for (const auto& p : kPanels) {
        SCOPED_TRACE(p.open);
        key(p.open);
        ASSERT_TRUE(wait_output(p.opened, at, &at)) << output();
        // F12 before the window's mode changes: under a loaded machine a
        // change of mode can leave the browser seeing Return held alone a
        // frame after Alt+Return (the browser then loads, and F12 reaches
        // the game).
        for (const auto& step : {std::pair<const char*, const char*>{"F12", "fennrel: osd: Close the menu to record a replay"},
                                 {"F11", "fennrel: fullscreen"},
                                 {"alt+Return", "fennrel: windowed"}}) {
            key(step.first);
            ASSERT_TRUE(wait_output(step.second, at, &at)) << step.first << "\n" << output();
        }
        EXPECT_EQ(output().find(p.closed, at), std::string::npos) << output();
        EXPECT_EQ(output().find(p.never, at), std::string::npos) << output();
        EXPECT_EQ(output().find("replay_recording:"), std::string::npos) << output();
        tap_in_pause(p.act);
        EXPECT_TRUE(wait_output(p.closed, at, &at)) << output();
        ASSERT_TRUE(wait_frames(2)) << output();
    }
}

// F12 records a replay into the first free replay slot and F12 again saves
// it; the save-state panel's replay page (F7, Tab) plays the slot back to
// the end, in sync.
TEST_F(SessionWindow, F12RecordsAReplayAndTheReplayPagePlaysIt) {
    if (!fs::exists(guest("padfold.cue"))) GTEST_SKIP() << "built without the guest programs";
    const fs::path cards = dir_ / "cards";
    launch(FENNREL_EXE, {"--disc", guest("padfold.cue"), "--memcard-dir", cards.string()}, {});
    ASSERT_TRUE(wait_frames(4)) << output();
    size_t at = 0;
    key("F12");
    ASSERT_TRUE(wait_output("replay_recording: path=", 0, &at)) << output();
    EXPECT_NE(output().find("_slot01.psxrpl", at), std::string::npos) << output();
    // The replay keeps the pad's words, not its port: the controller stays
    // in port 1 while it records.
    key("ctrl+F6");
    EXPECT_TRUE(wait_output("fennrel: osd: Port swap is unavailable while a replay records or plays", at)) << output();
    ASSERT_TRUE(wait_frames(30)) << output();
    key("F12");
    ASSERT_TRUE(wait_output("replay_osd: Replay saved: slot 1", at, &at)) << output();
    fs::path slot_file;
    for (const auto& e : fs::recursive_directory_iterator(cards))
        if (e.path().filename().string().find("_slot01.psxrpl") != std::string::npos) slot_file = e.path();
    ASSERT_FALSE(slot_file.empty()) << "no replay slot 1 file under " << cards;
    // F7, Tab and F2 typed at once, as a quick player types them: the keys
    // the window gets in the same turn as F7 are the panel's all the same.
    // F2 renames the slot's replay with typed text (the window system's
    // text input, as the keyboard layout composes it): the old name erased,
    // a new one typed, Return keeps it in the slot's file.
    xdotool({"key", "--clearmodifiers", "--delay", "0", "F7", "Tab", "F2"});
    ASSERT_TRUE(wait_output("fennrel: save-state menu open", at, &at)) << output();
    // What is typed waits for the name field, which takes typed text only
    // from the rename's start.
    ASSERT_TRUE(wait_output("fennrel: replay slot 1 rename started", at, &at)) << output();
    xdotool({"key", "--repeat", "100", "--delay", "5", "BackSpace"});
    xdotool({"type", "--delay", "30", "Boss run #2"});
    key("Return");
    ASSERT_TRUE(wait_output("fennrel: replay slot 1 renamed", at, &at)) << output();
    const std::string renamed = "Boss run #2";
    for (int i = 0; i < 100 && read_file(slot_file).find(renamed) == std::string::npos; ++i)
        std::this_thread::sleep_for(100ms);
    EXPECT_NE(read_file(slot_file).find(renamed), std::string::npos) << "the typed name is not in " << slot_file;
    key("Return");
    ASSERT_TRUE(wait_output("replay_playing: path=", at, &at)) << output();
    EXPECT_TRUE(wait_output(" result=in_sync ", at, &at)) << output();
    EXPECT_TRUE(wait_output("replay_osd: Replay finished (in sync)", at)) << output();
}

// A replay started with F12 and still recording when the window is closed
// is saved with the close, and plays back in sync to its end.
TEST_F(SessionWindow, ReplayRecordingEndedByClosingTheWindowPlaysInSync) {
    if (!fs::exists(guest("padfold.cue"))) GTEST_SKIP() << "built without the guest programs";
    if (display_.window_manager.pid < 0) GTEST_SKIP() << "no window manager to close the window";
    const fs::path cards = dir_ / "cards";
    launch(FENNREL_EXE, {"--disc", guest("padfold.cue"), "--memcard-dir", cards.string()},
           {"ASAN_OPTIONS=detect_leaks=0"});
    ASSERT_TRUE(wait_frames(4)) << output();
    size_t at = 0;
    key("F12");
    ASSERT_TRUE(wait_output("replay_recording: path=", 0, &at)) << output();
    ASSERT_TRUE(wait_frames(20)) << output();
    key("alt+F4");
    const int status = program_.wait_for(30000ms);
    ASSERT_TRUE(WIFEXITED(status)) << hang_report();
    EXPECT_EQ(WEXITSTATUS(status), 0) << output();
    ASSERT_TRUE(wait_output("replay_recorded: path=", at, &at)) << output();
    fs::path slot_file;
    for (const auto& e : fs::recursive_directory_iterator(cards))
        if (e.path().filename().string().find("_slot01.psxrpl") != std::string::npos) slot_file = e.path();
    ASSERT_FALSE(slot_file.empty()) << "no replay slot 1 file under " << cards;
    int play_status = -1;
    const std::string play = fennrel_test::program_output(
        {"timeout", "120", FENNREL_EXE, "--headless", "--memcard-dir", cards.string(), "--disc", guest("padfold.cue"),
         "--replay", slot_file.string()},
        &play_status, {{"PSX_REPLAY_EXIT_AT_END=1"}, dir_.path().string()});
    EXPECT_TRUE(WIFEXITED(play_status) && WEXITSTATUS(play_status) == 0) << play;
    EXPECT_NE(play.find(" result=in_sync "), std::string::npos) << play;
}

// F3, the analog button of the keyboard's pad, asks player 1's pad for
// analog mode and says so; Ctrl+F10 says it needs a mouse, Ctrl+C a disc.
TEST_F(SessionWindow, F3AsksForTheOtherPadMode) {
    launch(FENNREL_EXE, {"--bios", guest("session.rom"), "--memcard-dir", (dir_ / "cards").string()},
           {"PSX_IDLE_SKIP=1"});
    ASSERT_TRUE(wait_frames(2)) << output();
    key("F3");
    EXPECT_TRUE(wait_output("fennrel: osd: Analog mode requested")) << output();
    // The mouse capture key has no PlayStation mouse to hold the pointer for.
    key("ctrl+F10");
    EXPECT_TRUE(wait_output("fennrel: osd: Mouse capture needs a PlayStation mouse as controller 1")) << output();
    // A run from a boot ROM alone has no disc for Ctrl+C to reinsert. The
    // key held past the window system's repeat delay (three frame reports,
    // 500 ms apart) answers once: its repeats are not presses.
    size_t at = 0;
    xdotool({"keydown", "ctrl+c"});
    ASSERT_TRUE(wait_output("fennrel: osd: No disc in the drive to reinsert", 0, &at)) << output();
    size_t report = at;
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(wait_output("fennrel: frames=", report + 1, &report)) << output();
    xdotool({"keyup", "ctrl+c"});
    EXPECT_EQ(output().find("fennrel: osd: No disc in the drive to reinsert", at + 1), std::string::npos)
        << "a held Ctrl+C answered more than once\n" << output();
    EXPECT_EQ(output().find("fennrel: osd: CD reinsert"), std::string::npos) << output();
}

// Ctrl+F6 moves controller 1 to console port 2, where the built-in demo
// (which reads port 1) no longer sees its Cross, and back; the in-game
// menu's "Controller 1 port" row (Input section) moves it the same way.
TEST_F(SessionWindow, SwappedControllerLeavesConsolePortOne) {
    launch(FENNREL_EXE, {"--memcard-dir", (dir_ / "cards").string()},
           {"LIBGL_ALWAYS_SOFTWARE=1", "ASAN_OPTIONS=detect_leaks=0"});
    if (output().find("no built-in boot ROM") != std::string::npos) GTEST_SKIP() << "built without the guest programs";
    size_t at = 0;
    ASSERT_TRUE(wait_output("tty: pad: the D-pad turns the cube", 0, &at)) << output();
    tap("x");
    ASSERT_TRUE(wait_output("tty: colours 1", at, &at)) << output();
    // Cross pressed while the controller is in port 2 changes nothing; the
    // demo sees it again once the controller is back. A move holds the pad
    // for a moment (as a state load does), so each press waits past that.
    const auto cross_unseen = [&](const char* line) {
        const size_t from = output().size();
        wait_frames(2);
        tap("x");
        EXPECT_TRUE(wait_frames(4)) << output();
        EXPECT_EQ(output().find(line, from), std::string::npos) << "port 1 still has controller 1\n" << output();
    };
    key("ctrl+F6");
    ASSERT_TRUE(wait_output("fennrel: osd: Controller 1 is in console port 2", at, &at)) << output();
    cross_unseen("tty: colours 2");
    key("ctrl+F6");
    ASSERT_TRUE(wait_output("fennrel: osd: Controller 1 is in console port 1", at, &at)) << output();
    wait_frames(2);
    tap("x");
    ASSERT_TRUE(wait_output("tty: colours 2", at, &at)) << output();
    if (output().find("fennrel: in-game menu ready (marl-ui)") == std::string::npos) return;
    key("F10");
    ASSERT_TRUE(wait_output("fennrel: in-game menu open", at, &at)) << output();
    for (const char* k : {"Down", "Down", "Down", "Down", "Down", "Return", "Right", "F10"}) key(k);
    ASSERT_TRUE(wait_output("fennrel: osd: Controller 1 is in console port 2", at, &at)) << output();
    ASSERT_TRUE(wait_output("fennrel: in-game menu closed", at, &at)) << output();
    cross_unseen("tty: colours 3");
}

// With a PlayStation mouse as controller 1 the window holds the pointer as
// settings.toml's mouse_capture says (here: not), and Ctrl+F10 captures and
// releases it: a pointer moved far outside the 640-wide window stays in it
// while held.
TEST_F(SessionWindow, CtrlF10CapturesAndReleasesThePlayersMouse) {
    const fs::path exe = fennrel_test::place_program(dir_.path());
    disc_fixture::write_text(dir_ / "settings.toml",
                             "[video]\nwindow_width = 640\n[controller]\np1_device = \"mouse\"\nmouse_capture = false\n");
    launch(exe.string(), {"--renderer", "software", "--bios", guest("session.rom")},
           {"PSX_IDLE_SKIP=1", "ASAN_OPTIONS=detect_leaks=0"});
    ASSERT_TRUE(wait_frames(2)) << output();
    // Whether the pointer, sent to the far corner, stays in the window (its
    // right edge ends well before it).
    const auto held = [&] {
        xdotool({"mousemove", "1590", "1190"});
        return xdotool({"getmouselocation"}).find("x:1590 y:1190") == std::string::npos;
    };
    EXPECT_FALSE(held()) << "held against settings.toml\n" << xdotool({"getmouselocation"});
    size_t at = 0;
    struct Press {
        const char* line;
        bool held;
    } presses[] = {{"fennrel: osd: Mouse captured", true}, {"fennrel: osd: Mouse released", false}};
    for (const Press& p : presses) {
        key("ctrl+F10");
        ASSERT_TRUE(wait_output("fennrel: osd: Mouse ", at + 1, &at)) << output();
        EXPECT_EQ(output().compare(at, std::strlen(p.line), p.line), 0) << output();
        EXPECT_EQ(held(), p.held) << p.line << "\n" << xdotool({"getmouselocation"});
    }
}

// A window destroyed by another client (not closed through the window
// manager) is a close all the same: the run ends with status 0, its memory
// cards written.
TEST_F(SessionWindow, AWindowDestroyedFromOutsideIsAClose) {
    const fs::path cards = dir_ / "cards";
    launch(FENNREL_EXE, {"--bios", guest("session.rom"), "--memcard-dir", cards.string()},
           {"PSX_IDLE_SKIP=1", "ASAN_OPTIONS=detect_leaks=0"});
    ASSERT_TRUE(wait_frames(2)) << output();
    xdotool({"windowclose", window_});
    const int status = program_.wait_for(30000ms);
    ASSERT_TRUE(WIFEXITED(status)) << hang_report();
    EXPECT_EQ(WEXITSTATUS(status), 0) << output();
    EXPECT_NE(output().find("fennrel: window closed, exiting"), std::string::npos) << output();
    EXPECT_EQ(output().find("X Error"), std::string::npos) << output();
    EXPECT_TRUE(fs::exists(cards / "card1.mcd")) << output();
    EXPECT_NE(read_file(dir_ / "psx_last_run_report.json").find("sdl_window_close"), std::string::npos) << output();
}

// The launcher's window destroyed from outside (a window manager's close,
// the desktop going away) is a close as the player's is: the side files are
// written, the player's settings saved and the run ends with status 0, no X
// error.
TEST_F(SessionWindow, TheLauncherWindowDestroyedFromOutsideIsAClose) {
    const fs::path exe = fennrel_test::place_program(dir_.path());
    const std::vector<std::string> argv{exe.string(), "--bios", guest("session.rom")};
    ASSERT_TRUE(program_.start(argv, {"DISPLAY=" + display_.name, "SDL_AUDIODRIVER=dummy", "ASAN_OPTIONS=detect_leaks=0",
                                      "PSX_EXIT_AFTER_MS=120000"},
                               dir_ / "out.txt", dir_.path()));
    ASSERT_TRUE(wait_output("[launcher] window ")) << output();
    const std::string ids = xdotool({"search", "--sync", "--onlyvisible", "--pid", std::to_string(program_.pid)});
    std::istringstream lines(ids);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty()) window_ = line;
    ASSERT_FALSE(window_.empty()) << output();
    // A few frames drawn first, so the window's own calls are under way.
    ASSERT_TRUE(wait_output("[launcher] emoji:")) << output();
    xdotool({"windowclose", window_});
    const int status = program_.wait_for(60000ms);
    ASSERT_TRUE(WIFEXITED(status)) << hang_report();
    EXPECT_EQ(WEXITSTATUS(status), 0) << output();
    EXPECT_EQ(output().find("X Error"), std::string::npos) << output();
    EXPECT_NE(output().find("fennrel: launcher closed; exiting."), std::string::npos) << output();
    EXPECT_TRUE(fs::exists(dir_ / "launcher-window.ini")) << output();
    EXPECT_TRUE(fs::exists(dir_ / "settings.toml")) << output();
}

// Closing the window while the save-state panel holds the game ends the run
// in order: exit status 0, exit origin "sdl_window_close".
TEST_F(SessionWindow, ClosingTheWindowInAPauseLoopExits) {
    if (display_.window_manager.pid < 0) GTEST_SKIP() << "no window manager to close the window";
    // The exit status is the point here: the leak checker's own tracer,
    // which can crash at exit on a loaded machine, stays out of it.
    launch(FENNREL_EXE, {"--bios", guest("session.rom"), "--memcard-dir", (dir_ / "cards").string()},
           {"PSX_IDLE_SKIP=1", "ASAN_OPTIONS=detect_leaks=0"});
    key("F7");
    ASSERT_TRUE(wait_output("fennrel: save-state menu open")) << output();
    key("alt+F4");
    const int status = program_.wait_for(30000ms);
    ASSERT_TRUE(WIFEXITED(status)) << hang_report();
    EXPECT_EQ(WEXITSTATUS(status), 0) << output();
    EXPECT_NE(read_file(dir_ / "psx_last_run_report.json").find("sdl_window_close"), std::string::npos) << output();
}

// The built-in demo in a window is something to play on: its cube spins on
// past the reel a headless run ends after, Cross (X) changes its colours,
// Circle (S) plays the jingle again, and closing the window ends the run.
TEST_F(SessionWindow, BuiltInDemoSpinsUntilTheWindowClosesAndAnswersThePad) {
    launch(FENNREL_EXE, {"--renderer", "software", "--memcard-dir", (dir_ / "cards").string()},
           {"ASAN_OPTIONS=detect_leaks=0"});
    if (output().find("no built-in boot ROM") != std::string::npos) GTEST_SKIP() << "built without the guest programs";
    size_t at = 0;
    ASSERT_TRUE(wait_output("tty: pad: the D-pad turns the cube", 0, &at)) << output();
    tap("x");
    EXPECT_TRUE(wait_output("tty: colours 1", at, &at)) << output();
    tap("x");
    EXPECT_TRUE(wait_output("tty: colours 2", at, &at)) << output();
    tap("s");
    EXPECT_TRUE(wait_output("tty: jingle C E G C", at, &at)) << output();
    // Well past the reel's 8 frames the program still runs.
    ASSERT_TRUE(wait_frames(120)) << output();
    EXPECT_EQ(output().find("tty: demo done"), std::string::npos) << output();
    EXPECT_EQ(output().find("fennrel: the program has ended"), std::string::npos) << output();
    if (display_.window_manager.pid < 0) return;
    key("alt+F4");
    const int status = program_.wait_for(30000ms);
    ASSERT_TRUE(WIFEXITED(status)) << hang_report();
    EXPECT_EQ(WEXITSTATUS(status), 0) << output();
}

// Once the demo's program has ended its last picture stays and the keys
// still work: F7 opens the save-state panel (a save is refused, as nothing
// runs on from there), F1 the game menu, F12 says the program has ended, and
// closing the window ends the run with status 0.
TEST_F(SessionWindow, PanelAndMenusStillOpenOnceTheProgramHasEnded) {
    if (!fs::exists(guest("demo.cue"))) GTEST_SKIP() << "built without the guest programs";
    const fs::path cards = dir_ / "cards";
    launch(FENNREL_EXE, {"--disc", guest("demo.cue"), "--memcard-dir", cards.string()},
           {"ASAN_OPTIONS=detect_leaks=0"});
    size_t at = 0;
    ASSERT_TRUE(wait_output("fennrel: the program has ended", 0, &at)) << output();
    key("F7");
    ASSERT_TRUE(wait_output("fennrel: save-state menu open", at, &at)) << output();
    key("s");
    EXPECT_TRUE(wait_output("fennrel: osd: The program has ended: there is nothing to save", at, &at)) << output();
    key("Escape");
    EXPECT_TRUE(wait_output("fennrel: osd: Save states closed", at, &at)) << output();
    const bool gl_menu = output().find("fennrel: in-game menu ready") != std::string::npos;
    key("F1");
    ASSERT_TRUE(wait_output(gl_menu ? "fennrel: in-game menu open" : "fennrel: runtime menu open", at, &at))
        << output();
    key("Escape");
    EXPECT_TRUE(wait_output(gl_menu ? "fennrel: in-game menu closed" : "fennrel: runtime menu closed", at, &at))
        << output();
    key("F12");
    EXPECT_TRUE(wait_output("fennrel: osd: The program has ended", at, &at)) << output();
    if (display_.window_manager.pid < 0) return;
    key("alt+F4");
    const int status = program_.wait_for(30000ms);
    ASSERT_TRUE(WIFEXITED(status)) << hang_report();
    EXPECT_EQ(WEXITSTATUS(status), 0) << output();
}

// With the OpenGL renderer the built-in in-game menu serves: F10 opens it
// over the running game and holds it, its drawing raises no GL error,
// Return and Right switch the Display page's Fullscreen on (a live change:
// the window fills the screen and no restart is asked for), and F10 closes
// it and the game runs on.
TEST_F(SessionWindow, OpenGLInGameMenuOpensWithF10AndSwitchesFullscreenLive) {
    launch(FENNREL_EXE, {"--renderer", "opengl", "--bios", guest("session.rom")},
           {"PSX_IDLE_SKIP=1", "LIBGL_ALWAYS_SOFTWARE=1", "ASAN_OPTIONS=detect_leaks=0"});
    if (output().find("fennrel: in-game menu ready (marl-ui)") == std::string::npos)
        GTEST_SKIP() << "no OpenGL 3.3 core context here\n" << output();
    ASSERT_TRUE(wait_frames(4)) << output();
    size_t at = 0;
    key("F10");
    ASSERT_TRUE(wait_output("fennrel: in-game menu open", 0, &at)) << output();
    std::this_thread::sleep_for(700ms);
    const uint64_t held = frames();
    std::this_thread::sleep_for(1200ms);
    EXPECT_EQ(frames(), held) << "the game ran on under the menu\n" << output();
    key("Return");  // the Display page
    key("Right");   // Fullscreen: Windowed -> Borderless
    ASSERT_TRUE(wait_output("fennrel: in-game menu video change: fullscreen 0 -> 1, restart bits 0", at, &at))
        << output();
    std::this_thread::sleep_for(1s);
    if (display_.window_manager.pid >= 0) {
        EXPECT_NE(xdotool({"getwindowgeometry", window_}).find("1600x1200"), std::string::npos) << output();
    }
    key("F10");
    ASSERT_TRUE(wait_output("fennrel: in-game menu closed", at, &at)) << output();
    EXPECT_TRUE(wait_frames(2)) << output();
    EXPECT_EQ(output().find("relaunch"), std::string::npos) << "a live change asked for a restart\n" << output();
    EXPECT_EQ(output().find("GL error"), std::string::npos) << output();
}

// A quick save taken while statetest runs, loaded with Shift+F5 after its
// program has ended: the program runs on from the saved moment to its end
// again (the same lines), and its last picture stays once more.
TEST_F(SessionWindow, AStateLoadedAfterTheProgramEndedRunsItAgain) {
    if (!fs::exists(guest("statetest.rom"))) GTEST_SKIP() << "built without the guest programs";
    launch(FENNREL_EXE, {"--bios", guest("statetest.rom"), "--memcard-dir", (dir_ / "cards").string()},
           {"ASAN_OPTIONS=detect_leaks=0"});
    size_t at = 0;
    ASSERT_TRUE(wait_output("tty: frame 5 ", 0, &at)) << output();
    key("F5");
    ASSERT_TRUE(wait_output("fennrel: state saved to the quick slot, RAM crc32 ", at, &at)) << output();
    const std::string saved = word_after(output(), "RAM crc32 ", at);
    ASSERT_TRUE(wait_output("fennrel: the program has ended", at, &at)) << output();
    const std::string first_run = output().substr(0, at);
    const size_t last = first_run.rfind("tty: frame 59 ");
    ASSERT_NE(last, std::string::npos) << output();
    const std::string last_line = first_run.substr(last, first_run.find('\n', last) - last);
    key("shift+F5");
    ASSERT_TRUE(wait_output("fennrel: state loaded, RAM crc32 ", at, &at)) << output();
    EXPECT_EQ(word_after(output(), "RAM crc32 ", at), saved);
    ASSERT_TRUE(wait_output(last_line, at, &at, 120s)) << "the run from the state differs\n" << output();
    EXPECT_TRUE(wait_output("fennrel: the program has ended", at, &at)) << output();
}

#include <stb/stb_image.h>

namespace {

// The decoded pixels of a PNG (empty when it cannot be read).
std::vector<uint8_t> png_pixels(const fs::path& path, int* w, int* h) {
    int n = 0;
    unsigned char* p = stbi_load(path.string().c_str(), w, h, &n, 3);
    if (!p) return {};
    std::vector<uint8_t> v(p, p + size_t(*w) * size_t(*h) * 3);
    stbi_image_free(p);
    return v;
}

}  // namespace

// The demo with the OpenGL renderer, as the player's settings.toml chooses:
// drawn directly, with the render thread, and with the render and present
// threads. Each run prints its thread lines, and Print Screen at the end
// writes the same picture in all three.
TEST_F(SessionWindow, OpenGLRenderThreadFromTheSettingsDrawsTheSamePicture) {
    struct Run {
        const char* name;
        const char* settings;
        std::vector<std::string> lines;
    } runs[] = {
        {"direct", "[video]\nrender_thread = false\n", {}},
        {"render", "[video]\nrender_thread = true\n", {"fennrel: render thread on (OpenGL, 2 frame(s) in flight)"}},
        {"present", "[video]\nrender_thread = true\npresent_thread = true\n",
         {"fennrel: present thread on (3 slots)", "fennrel: render thread on (OpenGL, 2 frame(s) in flight)"}},
    };
    std::vector<uint8_t> first;
    int first_w = 0, first_h = 0;
    for (const Run& run : runs) {
        // The executable is reached through a link in a folder of its own,
        // so that the settings.toml beside it is this run's.
        const fs::path home = dir_ / run.name, shots = home / "shots";
        fs::create_directories(home);
        fennrel_test::place_program(home);
        disc_fixture::write_text(home / "settings.toml", run.settings);
        // The demo from its disc: it ends after its reel (the built-in one
        // spins on in a window until it closes).
        launch((home / "fennrel").string(), {"--renderer", "opengl", "--disc", guest("demo.cue")},
               {"PSX_SCREENSHOT_DIR=" + shots.string(), "LIBGL_ALWAYS_SOFTWARE=1", "LSAN_OPTIONS=detect_leaks=0"});
        ASSERT_TRUE(wait_output("tty: demo done", 0, nullptr, 120s)) << output();
        for (const std::string& line : run.lines) {
            // Where the display's GL lets a window be current on one thread
            // only (EGL), the present thread refuses with its reason instead.
            const bool refused = line.rfind("fennrel: present thread on", 0) == 0 &&
                                 output().find("fennrel: present thread: its context could not be made current") !=
                                     std::string::npos;
            EXPECT_TRUE(refused || output().find(line) != std::string::npos) << line << "\n" << output();
        }
        if (run.lines.empty()) {
            EXPECT_EQ(output().find("render thread on"), std::string::npos) << output();
        }
        // The last picture stays; Print Screen writes it (a shot asked for
        // after the program ended used to be dropped).
        ASSERT_TRUE(wait_output("fennrel: the program has ended")) << output();
        std::this_thread::sleep_for(500ms);
        key("Print");
        ASSERT_TRUE(wait_output("fennrel: screenshot written to ")) << output();
        fs::path png;
        for (const auto& e : fs::directory_iterator(shots)) {
            if (e.path().extension() == ".png") png = e.path();
        }
        ASSERT_FALSE(png.empty()) << "no PNG in " << shots;
        int w = 0, h = 0;
        const std::vector<uint8_t> pixels = png_pixels(png, &w, &h);
        ASSERT_FALSE(pixels.empty()) << png;
        if (first.empty()) {
            first = pixels, first_w = w, first_h = h;
        } else {
            EXPECT_EQ(w, first_w) << run.name;
            EXPECT_EQ(h, first_h) << run.name;
            EXPECT_TRUE(pixels == first) << run.name << ": the picture differs from the direct run's (" << png << ")";
        }
        program_.stop();
    }
}

// The in-game menu on the window's OpenGL renderer (F10) changes a mod
// feature's option: the CRT filter's Scanlines row (Display section, third
// row) switched on with Right reaches the package, the running game takes
// it at once, and mods/state.toml beside the executable keeps it. After the
// scanline key (F6) the row shows the scanlines in force.
TEST_F(SessionWindow, F10MenuModRowChangesTheFeatureAndKeepsIt) {
    if (!fs::exists(guest("padfold.cue"))) GTEST_SKIP() << "built without the guest programs";
    const fs::path exe = fennrel_test::place_program(dir_.path()), root = dir_ / "mods";
    const std::string pkg = "psx.enhancement.crt-filter";
    fs::create_directories(root / ("installed/" + pkg + "/1.0.0"));
    disc_fixture::write_text(
        root / ("installed/" + pkg + "/1.0.0/manifest.toml"),
        "format_version = 11\nid = \"" + pkg + "\"\nversion = \"1.0.0\"\nname = \"CRT\"\n[[target]]\ngame_id = \"*\"\n"
        "[[feature]]\nid = \"crt-filter\"\nname = \"CRT filter\"\ndefault_enabled = true\n"
        "[[option]]\nfeature = \"crt-filter\"\nid = \"scanlines\"\nlabel = \"Scanlines\"\ntype = \"choice\"\n"
        "default = \"off\"\nchoice = [{value = \"off\", label = \"Off\"}, {value = \"on\", label = \"On\"}]\n"
        "[[plugin]]\nfeature = \"crt-filter\"\nid = \"psx.crt-filter\"\n");
    disc_fixture::write_text(root / "state.toml", "format_version = 2\n[[package]]\nid = \"" + pkg +
                                                      "\"\nversion = \"1.0.0\"\nenabled = true\n[[feature]]\n"
                                                      "package_id = \"" + pkg + "\"\nid = \"crt-filter\"\nenabled = true\n");
    launch(exe.string(), {"--disc", guest("padfold.cue"), "--memcard-dir", (dir_ / "cards").string()}, {});
    ASSERT_TRUE(wait_frames(2)) << output();
    if (output().find("fennrel: in-game menu ready") == std::string::npos)
        GTEST_SKIP() << "no OpenGL renderer on this display\n" << output();
    size_t at = 0;
    key("F10");
    ASSERT_TRUE(wait_output("fennrel: in-game menu open", 0, &at)) << output();
    for (const char* k : {"Return", "Down", "Down", "Right"}) key(k);
    ASSERT_TRUE(wait_output("fennrel: in-game menu mod change: " + pkg + "/crt-filter scanlines = on, kept 1, live 1",
                            at, &at))
        << output();
    std::string state;
    for (int i = 0; i < 100; ++i) {
        state = read_file(root / "state.toml");
        if (state.find("\"on\"") != std::string::npos) break;
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_NE(state.find("scanlines"), std::string::npos) << state;
    EXPECT_NE(state.find("\"on\""), std::string::npos) << state;
    key("F10");
    EXPECT_TRUE(wait_output("fennrel: in-game menu closed", at, &at)) << output();
    // The scanline key switches them off again: the row then shows Off (what
    // the picture shows), so its Right switches them on once more.
    key("F6");
    ASSERT_TRUE(wait_output("fennrel: osd: Scanlines off", at, &at)) << output();
    key("F10");
    ASSERT_TRUE(wait_output("fennrel: in-game menu open", at, &at)) << output();
    for (const char* k : {"Return", "Down", "Down", "Right"}) key(k);
    EXPECT_TRUE(wait_output("fennrel: in-game menu mod change: " + pkg + "/crt-filter scanlines = on, kept 1, live 1",
                            at, &at, 20s))
        << output();
}

// The in-game menu's picture rows act on the running game and keep the
// choice: Window scale's Left makes the 1280-wide window 960 x 720 and keeps
// that width for the next start, and reads the window's size again once the
// player has resized it; Dithering shows settings.toml's "fine" and
// Left makes it Console at once; Smooth motion switches on with the render
// thread running; the Internal resolution row's Right draws at 2x live
// ("internal scale 2x (live)"), with no quick restart when the menu closes.
TEST_F(SessionWindow, F10MenuPictureRowsApplyLiveAndKeepTheChoice) {
    const fs::path exe = fennrel_test::place_program(dir_.path());
    disc_fixture::write_text(dir_ / "settings.toml", "[video]\ndithering = \"fine\"\nrender_thread = true\n");
    launch(exe.string(), {"--renderer", "opengl", "--bios", guest("session.rom")},
           {"PSX_IDLE_SKIP=1", "LIBGL_ALWAYS_SOFTWARE=1", "ASAN_OPTIONS=detect_leaks=0"});
    if (output().find("fennrel: in-game menu ready (marl-ui)") == std::string::npos)
        GTEST_SKIP() << "no OpenGL 3.3 core context here\n" << output();
    ASSERT_TRUE(wait_frames(2)) << output();
    EXPECT_EQ(output().find(" asked: only the OpenGL renderer"), std::string::npos)
        << "the OpenGL renderer draws these\n" << output();
    const bool render_thread = output().find("fennrel: render thread on") != std::string::npos;
    size_t at = 0;
    key("F10");
    ASSERT_TRUE(wait_output("fennrel: in-game menu open", 0, &at)) << output();
    // Display: Fullscreen, Window scale, Scanlines, Smoothing, Texture
    // filtering, Dithering.
    for (const char* k : {"Return", "Down", "Left"}) key(k);
    ASSERT_TRUE(wait_output("fennrel: in-game menu window scale 3x (960x720), kept 1", at, &at)) << output();
    // The player drags the window back to 1280 x 960: the row reads 4x
    // again, so Left makes it 3x once more (not 2x from the width it set).
    xdotool({"windowsize", "--sync", window_, "1280", "960"});
    size_t report = at;
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(wait_output("fennrel: frames=", report + 1, &report)) << output();
    key("Left");
    ASSERT_TRUE(wait_output("fennrel: in-game menu window scale ", at + 1, &at)) << output();
    EXPECT_EQ(output().compare(at, 55, "fennrel: in-game menu window scale 3x (960x720), kept 1"), 0) << output();
    for (const char* k : {"Down", "Down", "Down", "Down", "Left"}) key(k);
    ASSERT_TRUE(wait_output("fennrel: in-game menu dithering on", at, &at)) << output();
    // Graphics (the fourth section): Render thread, Smooth motion, Internal resolution.
    for (const char* k : {"Escape", "Down", "Down", "Down", "Return", "Down", "Right"}) key(k);
    ASSERT_TRUE(wait_output(render_thread ? "fennrel: Smooth motion (frame generation) on\n"
                                          : "fennrel: Smooth motion (frame generation) on at the next start",
                            at, &at))
        << output();
    for (const char* k : {"Down", "Right"}) key(k);
    ASSERT_TRUE(wait_output("fennrel: internal scale 2x (live)", at, &at)) << output();
    key("F10");
    ASSERT_TRUE(wait_output("fennrel: in-game menu closed", at, &at)) << output();
    EXPECT_TRUE(wait_frames(2)) << output();
    EXPECT_EQ(output().find("relaunch"), std::string::npos) << "a live change asked for a restart\n" << output();
    const std::string settings = read_file(dir_ / "settings.toml");
    EXPECT_NE(settings.find("dithering = \"on\""), std::string::npos) << settings;
    EXPECT_NE(settings.find("internal_resolution = \"2x\""), std::string::npos) << settings;
    EXPECT_NE(settings.find("frame_generation = true"), std::string::npos) << settings;
    EXPECT_NE(settings.find("window_width      = 960"), std::string::npos) << settings;
}

// On the Vulkan renderer the Internal resolution row applies at once too:
// Right draws at 2x live (the frame reports then say dynres=2), with no
// quick restart when the menu closes, and settings.toml keeps the choice.
// Its present draws no scanlines, so the scanline key says so instead of
// "Scanlines on". The choices it does not draw (settings.toml's fine
// dithering, antialiasing, render thread and smooth motion, the scanline
// switch) are named once each at start.
TEST_F(SessionWindow, F10MenuInternalResolutionIsLiveOnVulkan) {
    const fs::path exe = fennrel_test::place_program(dir_.path());
    disc_fixture::write_text(dir_ / "settings.toml",
                             "[video]\ndithering = \"fine\"\nantialiasing_mode = \"fxaa\"\n"
                             "render_thread = true\nframe_generation = true\n");
    launch(exe.string(), {"--renderer", "vulkan", "--bios", guest("session.rom")},
           {"PSX_IDLE_SKIP=1", "PSX_SCANLINES=1", "ASAN_OPTIONS=detect_leaks=0"});
    if (output().find("fennrel: renderer = vulkan") == std::string::npos ||
        output().find("fennrel: in-game menu ready") == std::string::npos)
        GTEST_SKIP() << "no Vulkan device here\n" << output();
    ASSERT_TRUE(wait_frames(2)) << output();
    for (const char* line :
         {"fennrel: dithering fine asked: only the OpenGL renderer draws the dither pattern; none with the Vulkan "
          "renderer\n",
          "fennrel: antialiasing fxaa asked: only the OpenGL renderer draws antialiasing; none with the Vulkan "
          "renderer\n",
          "fennrel: scanlines asked: the Vulkan renderer draws none; scanlines need the OpenGL or software renderer\n",
          "fennrel: render thread asked: only the OpenGL renderer draws on a thread of its own; none with the Vulkan "
          "renderer\n",
          "fennrel: smooth motion asked: only the OpenGL renderer's render thread makes in-between frames; none with "
          "the Vulkan renderer\n"}) {
        const size_t first = output().find(line);
        EXPECT_NE(first, std::string::npos) << line << output();
        if (first != std::string::npos) {
            EXPECT_EQ(output().find(line, first + 1), std::string::npos) << "named twice: " << line << output();
        }
    }
    EXPECT_NE(output().find("dynres=1 "), std::string::npos) << output();
    size_t at = 0;
    key("F10");
    ASSERT_TRUE(wait_output("fennrel: in-game menu open", 0, &at)) << output();
    // Graphics (the fourth section): Render thread, Smooth motion, Internal resolution.
    for (const char* k : {"Down", "Down", "Down", "Return", "Down", "Down", "Right"}) key(k);
    ASSERT_TRUE(wait_output("fennrel: internal scale 2x (live)", at, &at)) << output();
    ASSERT_TRUE(wait_output("dynres=2 ", at, &at)) << output();
    key("F10");
    ASSERT_TRUE(wait_output("fennrel: in-game menu closed", at, &at)) << output();
    EXPECT_TRUE(wait_frames(2)) << output();
    EXPECT_EQ(output().find("relaunch"), std::string::npos) << "a live change asked for a restart\n" << output();
    const std::string settings = read_file(dir_ / "settings.toml");
    EXPECT_NE(settings.find("internal_resolution = \"2x\""), std::string::npos) << settings;
    key("F6");
    EXPECT_TRUE(wait_output("fennrel: osd: Scanlines need the OpenGL or software renderer", at, &at)) << output();
    EXPECT_EQ(output().find("osd: Scanlines on"), std::string::npos) << output();
}

// settings.toml's 6x on the Vulkan renderer draws at 4x, its most, and the
// Internal resolution row shows the 4x drawn: Left from it draws at 3x
// ("internal scale 3x (live)"), where a row that showed 6x went to 5x and
// the picture stayed at 4x.
TEST_F(SessionWindow, F10MenuInternalResolutionShowsTheScaleVulkanDraws) {
    const fs::path exe = fennrel_test::place_program(dir_.path());
    disc_fixture::write_text(dir_ / "settings.toml", "[video]\ninternal_resolution = \"6x\"\n");
    launch(exe.string(), {"--renderer", "vulkan", "--bios", guest("session.rom")},
           {"PSX_IDLE_SKIP=1", "ASAN_OPTIONS=detect_leaks=0"});
    if (output().find("fennrel: renderer = vulkan") == std::string::npos ||
        output().find("fennrel: in-game menu ready") == std::string::npos)
        GTEST_SKIP() << "no Vulkan device here\n" << output();
    ASSERT_TRUE(wait_output("dynres=4 ")) << output();
    size_t at = 0;
    key("F10");
    ASSERT_TRUE(wait_output("fennrel: in-game menu open", 0, &at)) << output();
    // Graphics (the fourth section): Render thread, Smooth motion, Internal resolution.
    for (const char* k : {"Down", "Down", "Down", "Return", "Down", "Down", "Left"}) key(k);
    ASSERT_TRUE(wait_output("fennrel: internal scale ", at, &at)) << output();
    EXPECT_EQ(output().compare(at, 33, "fennrel: internal scale 3x (live)"), 0) << output();
    key("F10");
    ASSERT_TRUE(wait_output("fennrel: in-game menu closed", at, &at)) << output();
    EXPECT_TRUE(wait_output("dynres=3 ", at, &at)) << output();
    const std::string settings = read_file(dir_ / "settings.toml");
    EXPECT_NE(settings.find("internal_resolution = \"3x\""), std::string::npos) << settings;
}

// The built-in demo's mode comes from the run that loads a state, not from
// the state: a quick save taken in a window, loaded as slot 0 by a headless
// run (PSX_LOAD_SLOT=0), plays the rest of the reel and ends ("demo done").
TEST_F(SessionWindow, AStateSavedInTheWindowedDemoEndsHeadless) {
    const fs::path cards = dir_ / "cards";
    launch(FENNREL_EXE, {"--renderer", "software", "--memcard-dir", cards.string()}, {"ASAN_OPTIONS=detect_leaks=0"});
    if (output().find("no built-in boot ROM") != std::string::npos) GTEST_SKIP() << "built without the guest programs";
    size_t at = 0;
    ASSERT_TRUE(wait_output("tty: pad: the D-pad turns the cube", 0, &at)) << output();
    ASSERT_TRUE(wait_frames(20)) << output();  // well past the reel
    key("F5");
    ASSERT_TRUE(wait_output("fennrel: state saved to the quick slot, RAM crc32 ", at, &at)) << output();
    fs::path quick;
    for (int i = 0; i < 100 && quick.empty(); ++i) {
        for (const auto& e : fs::recursive_directory_iterator(cards))
            if (e.path().filename().string().find("_quick.pst") != std::string::npos) quick = e.path();
        if (quick.empty()) std::this_thread::sleep_for(100ms);
    }
    ASSERT_FALSE(quick.empty()) << output();
    std::string slot0 = quick.string();
    slot0.replace(slot0.rfind("_quick.pst"), 10, "_slot00.pst");
    fs::copy_file(quick, slot0);
    int status = -1;
    const std::string headless = fennrel_test::program_output(
        {"timeout", "120", FENNREL_EXE, "--headless", "--memcard-dir", cards.string()}, &status,
        {{"PSX_LOAD_SLOT=0", "ASAN_OPTIONS=detect_leaks=0"}, ""});
    EXPECT_NE(headless.find("savestate: LOADED slot 0 (slot 1)"), std::string::npos) << headless;
    EXPECT_NE(headless.find("tty: demo done"), std::string::npos) << headless;
    ASSERT_TRUE(WIFEXITED(status)) << headless;
    EXPECT_EQ(WEXITSTATUS(status), 0) << headless;
}

// The in-game menu holds the game but not the host: the frame reports go on
// while it is open (the frame count standing still), F11 switches
// fullscreen over it ("fennrel: fullscreen"; the Fullscreen row then reads
// the mode in force), and F12 says the menu is in the way of a recording,
// as over the software renderer's game menu.
TEST_F(SessionWindow, F10MenuKeepsFrameReportsAndTheFullscreenKey) {
    launch(FENNREL_EXE, {"--renderer", "opengl", "--bios", guest("session.rom")},
           {"PSX_IDLE_SKIP=1", "LIBGL_ALWAYS_SOFTWARE=1", "ASAN_OPTIONS=detect_leaks=0"});
    if (output().find("fennrel: in-game menu ready (marl-ui)") == std::string::npos)
        GTEST_SKIP() << "no OpenGL 3.3 core context here\n" << output();
    ASSERT_TRUE(wait_frames(2)) << output();
    size_t at = 0;
    key("F10");
    ASSERT_TRUE(wait_output("fennrel: in-game menu open", 0, &at)) << output();
    // Two reports (500 ms apart) after the menu opened.
    size_t report = at;
    ASSERT_TRUE(wait_output("fennrel: frames=", report + 1, &report)) << output();
    ASSERT_TRUE(wait_output("fennrel: frames=", report + 1, &report)) << output();
    EXPECT_EQ(output().find("fennrel: in-game menu closed", at), std::string::npos) << output();
    key("F11");
    ASSERT_TRUE(wait_output("fennrel: fullscreen", at, &at)) << output();
    EXPECT_EQ(output().find("fennrel: in-game menu closed", at), std::string::npos) << "F11 closed the menu\n"
                                                                                      << output();
    key("F11");
    EXPECT_TRUE(wait_output("fennrel: windowed", at, &at)) << output();
    key("F12");
    EXPECT_TRUE(wait_output("fennrel: osd: Close the menu to record a replay", at, &at)) << output();
    EXPECT_EQ(output().find("replay_recording:"), std::string::npos) << output();
    key("F10");
    EXPECT_TRUE(wait_output("fennrel: in-game menu closed", at, &at)) << output();
}
