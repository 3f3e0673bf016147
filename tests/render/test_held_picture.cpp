// A held game keeps its picture on every presenter: the guest program
// rgb24pattern's 24-bit picture and the built-in demo's 15-bit one stay in
// the window while the debug server holds the game ({"cmd":"host_pause"}),
// where the software and Vulkan windows once went black.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "command_output.h"
#include "loopback_client.h"
#include "platform/process.h"
#include "program_place.h"
#include "screen_capture.h"
#include "temp_folder.h"

namespace {

using namespace screen_test;

// The screen's pixels that are not black.
int listening_port(const std::string& log) {
    const std::string key = "LISTENING on 127.0.0.1:";
    const size_t at = log.find(key);
    return at == std::string::npos ? 0 : std::atoi(log.c_str() + at + key.size());
}

// The program's first window on the display ("" when none comes up).
std::string program_window(const VirtualDisplay& display, const Child& program) {
    int status = 0;
    const std::string found = fennrel_test::program_output(
        {"timeout", "30", "xdotool", "search", "--sync", "--pid", std::to_string(program.pid)}, &status,
        {{"DISPLAY=" + display.name}, ""});
    return found.substr(0, found.find('\n'));
}

TEST(HeldPicture, EveryPresenterKeepsThePictureWhileTheGameIsHeld) {
    const std::string rom = std::string(FENNREL_GUEST_DIR) + "/rgb24pattern.rom";
    if (!fs::exists(rom)) GTEST_SKIP() << "built without the guest programs";
    if (fennrel::platform::find_in_path("Xvfb").empty()) GTEST_SKIP() << "Xvfb is missing";
    for (const bool depth24 : {false, true}) {
        for (const char* renderer : {"software", "opengl", "vulkan"}) {
            SCOPED_TRACE(std::string(renderer) + (depth24 ? " 24-bit" : " 15-bit"));
            fennrel_test::TempFolder dir("heldpic");
            VirtualDisplay display;
            ASSERT_TRUE(display.start(dir.path())) << "no virtual display";
            fennrel_test::place_program(dir.path());
            std::vector<std::string> argv{(dir.path() / "fennrel").string(), "--no-launcher", "--renderer", renderer,
                                          "--memcard-dir", (dir.path() / "cards").string(), "--debug-port", "0"};
            if (depth24) argv.insert(argv.end(), {"--bios", rom});
            Child program;
            const fs::path out = dir.path() / "out.txt";
            ASSERT_TRUE(program.start(argv,
                                      {"DISPLAY=" + display.name, "SDL_AUDIODRIVER=dummy", "LSAN_OPTIONS=detect_leaks=0",
                                       "PSX_EXIT_AFTER_MS=120000"},
                                      out, dir.path()));
            // The game's picture fills the window before the hold.
            const long before = wait_for_lit(display, program, 100000);
            const std::string text = read_file(out);
            if (std::string(renderer) != "software" &&
                text.find(std::string("renderer = ") + renderer) == std::string::npos) {
                std::printf("%s did not start here; its case is left out\n", renderer);
                continue;
            }
            ASSERT_GE(before, 100000) << text;
            const int port = listening_port(text);
            ASSERT_GT(port, 0) << text;
            const std::string reply = fennrel_test::loopback_ask(port, "{\"cmd\":\"host_pause\",\"on\":1}\n");
            ASSERT_NE(reply.find("\"ok\":true"), std::string::npos) << reply;
            // Held: the window is presented again and again; two seconds of
            // it must all show the picture.
            long least = -1;
            for (auto end = std::chrono::steady_clock::now() + 2s; std::chrono::steady_clock::now() < end;) {
                Screen s;
                if (read_screen(display.screen_file, &s))
                    least = least < 0 ? lit_pixels(s) : std::min(least, lit_pixels(s));
                std::this_thread::sleep_for(50ms);
            }
            EXPECT_GE(least, before * 9 / 10) << "lit before the hold " << before << "\n" << read_file(out);
            std::printf("%s %s: lit pixels %ld before the hold, at least %ld while held\n", renderer,
                        depth24 ? "24-bit" : "15-bit", before, least);
        }
    }
}

}  // namespace

namespace {

// The save-state panel (F7) as the window shows it on OpenGL and on Vulkan:
// the same picture, the panel scaled to the window and blended over the
// held game as the other presenters blend it (Vulkan once copied its
// pieces opaque and unscaled).
TEST(HeldPicture, TheSaveStatePanelLooksTheSameOnVulkanAsOnOpenGL) {
    if (fennrel::platform::find_in_path("Xvfb").empty() || fennrel::platform::find_in_path("xdotool").empty())
        GTEST_SKIP() << "Xvfb or xdotool is missing";
    std::vector<uint32_t> seen[2];
    const char* renderers[2] = {"opengl", "vulkan"};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(renderers[i]);
        fennrel_test::TempFolder dir("panelpic");
        VirtualDisplay display;
        ASSERT_TRUE(display.start(dir.path())) << "no virtual display";
        fennrel_test::place_program(dir.path());
        Child program;
        const fs::path out = dir.path() / "out.txt";
        ASSERT_TRUE(program.start({(dir.path() / "fennrel").string(), "--no-launcher", "--renderer", renderers[i],
                                   "--memcard-dir", (dir.path() / "cards").string()},
                                  {"DISPLAY=" + display.name, "SDL_AUDIODRIVER=dummy", "LSAN_OPTIONS=detect_leaks=0",
                                   "PSX_EXIT_AFTER_MS=120000"},
                                  out, dir.path()));
        const long before = wait_for_lit(display, program, 100000);
        if (i == 1 && read_file(out).find("renderer = vulkan") == std::string::npos)
            GTEST_SKIP() << "no Vulkan here\n" << read_file(out);
        ASSERT_GE(before, 100000) << read_file(out);
        int status = 0;
        const std::string id = program_window(display, program);
        ASSERT_FALSE(id.empty());
        fennrel_test::program_output({"timeout", "30", "xdotool", "key", "--window", id, "F7"}, &status,
                                     {{"DISPLAY=" + display.name}, ""});
        bool open = false;
        for (auto end = std::chrono::steady_clock::now() + 30s; !open && std::chrono::steady_clock::now() < end;) {
            open = read_file(out).find("save-state menu open") != std::string::npos;
            if (!open) std::this_thread::sleep_for(20ms);
        }
        ASSERT_TRUE(open) << read_file(out);
        // Held with the panel: two captures a second apart that agree.
        std::vector<uint32_t> last;
        for (auto end = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < end;) {
            std::this_thread::sleep_for(500ms);
            Screen s;
            if (!read_screen(display.screen_file, &s)) continue;
            if (s.rgb == last) break;
            last = s.rgb;
        }
        seen[i] = last;
    }
    ASSERT_EQ(seen[0].size(), seen[1].size());
    ASSERT_FALSE(seen[0].empty());
    long differ = 0;
    for (size_t k = 0; k < seen[0].size(); ++k) differ += seen[0][k] != seen[1][k];
    EXPECT_LT(differ, long(seen[0].size() / 100)) << differ << " pixels differ";
    std::printf("save-state panel: %ld of %zu screen pixels differ between OpenGL and Vulkan\n", differ,
                seen[0].size());
}

}  // namespace

namespace {

// The built-in in-game menu (F10) on Vulkan: its panel, drawn by the
// software menu renderer, stands in the middle of the window over the held
// game (the blended overlay layer carries it).
TEST(HeldPicture, TheInGameMenuShowsOnVulkan) {
    if (fennrel::platform::find_in_path("Xvfb").empty() || fennrel::platform::find_in_path("xdotool").empty())
        GTEST_SKIP() << "Xvfb or xdotool is missing";
    fennrel_test::TempFolder dir("menupic");
    VirtualDisplay display;
    ASSERT_TRUE(display.start(dir.path())) << "no virtual display";
    fennrel_test::place_program(dir.path());
    Child program;
    const fs::path out = dir.path() / "out.txt";
    ASSERT_TRUE(program.start({(dir.path() / "fennrel").string(), "--no-launcher", "--renderer", "vulkan",
                               "--memcard-dir", (dir.path() / "cards").string()},
                              {"DISPLAY=" + display.name, "SDL_AUDIODRIVER=dummy", "LSAN_OPTIONS=detect_leaks=0",
                               "PSX_EXIT_AFTER_MS=120000"},
                              out, dir.path()));
    Screen before;
    for (auto end = std::chrono::steady_clock::now() + 60s; program.running() && std::chrono::steady_clock::now() < end;) {
        if (read_screen(display.screen_file, &before) && lit_pixels(before) >= 100000) break;
        std::this_thread::sleep_for(50ms);
    }
    if (read_file(out).find("renderer = vulkan") == std::string::npos) GTEST_SKIP() << "no Vulkan here";
    int status = 0;
    const std::string id = program_window(display, program);
    ASSERT_FALSE(id.empty());
    fennrel_test::program_output({"timeout", "30", "xdotool", "key", "--window", id, "F10"}, &status,
                                 {{"DISPLAY=" + display.name}, ""});
    bool open = false;
    for (auto end = std::chrono::steady_clock::now() + 30s; !open && std::chrono::steady_clock::now() < end;) {
        open = read_file(out).find("fennrel: in-game menu open") != std::string::npos;
        if (!open) std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(open) << read_file(out);
    // The panel is 640 x 480 in the middle of the screen: its frame's dark
    // backdrop covers the middle's left and right edges, where the game
    // shows its background gradient.
    long dark = 0, total = 0;
    for (auto end = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < end;) {
        std::this_thread::sleep_for(250ms);
        Screen s;
        if (!read_screen(display.screen_file, &s)) continue;
        dark = total = 0;
        const int x0 = (s.w - 640) / 2, y0 = (s.h - 480) / 2;
        for (int y = y0 + 40; y < y0 + 440; ++y)
            for (int x : {x0 + 4, x0 + 20, x0 + 620, x0 + 636}) {
                const uint32_t p = s.at(x, y);
                dark += (p >> 16 & 255) < 24 && (p >> 8 & 255) < 24 && (p & 255) < 24;
                ++total;
            }
        if (dark * 10 >= total * 9) break;
    }
    EXPECT_GE(dark * 10, total * 9) << dark << " of " << total << " edge pixels are the panel's\n" << read_file(out);
}

}  // namespace

namespace {

// How many screen pixels of the rectangle [x0, x1) x [y0, y1) equal their
// right-hand neighbour: the game's picture scaled up without smoothing is
// made of runs of equal pixels, a smoothed one hardly.
double equal_neighbours(const Screen& s, int x0, int y0, int x1, int y1) {
    long equal = 0, total = 0;
    for (int y = std::max(y0, 0); y < y1 && y < s.h; ++y)
        for (int x = std::max(x0, 0); x + 1 < x1 && x + 1 < s.w; ++x) {
            equal += s.at(x, y) == s.at(x + 1, y);
            ++total;
        }
    return total ? double(equal) / double(total) : 0.0;
}

// The screen once two captures a little apart agree (the held picture has
// settled); empty when it did not within `limit`.
Screen settled_screen(const VirtualDisplay& display, std::chrono::seconds limit = std::chrono::seconds(20)) {
    Screen last;
    for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
        std::this_thread::sleep_for(300ms);
        Screen s;
        if (!read_screen(display.screen_file, &s)) continue;
        if (!last.rgb.empty() && s.rgb == last.rgb) return s;
        last = s;
    }
    return Screen{};
}

// The in-game menu's Smoothing row (an option of the image-filtering
// package, live) changes the picture at once on OpenGL, also the held
// picture behind the open menu: the game, held by the menu, was presented
// again with the filter of its last frame until it ran again. Back at Game
// default the picture is unsmoothed again.
TEST(HeldPicture, TheMenuSmoothingRowChangesTheHeldPictureOnOpenGL) {
    if (fennrel::platform::find_in_path("Xvfb").empty() || fennrel::platform::find_in_path("xdotool").empty())
        GTEST_SKIP() << "Xvfb or xdotool is missing";
    fennrel_test::TempFolder dir("smoothpic");
    VirtualDisplay display;
    ASSERT_TRUE(display.start(dir.path())) << "no virtual display";
    fennrel_test::place_program(dir.path());
    const std::string pkg = "psx.enhancement.image-filtering";
    const fs::path root = dir.path() / "mods", version = root / "installed" / pkg / "1.0.0";
    fs::create_directories(version);
    std::ofstream(version / "manifest.toml")
        << "format_version = 11\nid = \"" << pkg << "\"\nversion = \"1.0.0\"\nname = \"Image\"\n[[target]]\n"
        << "game_id = \"*\"\n[[feature]]\nid = \"image-filtering\"\nname = \"Image filtering\"\n"
        << "default_enabled = true\n[[option]]\nfeature = \"image-filtering\"\nid = \"smoothing\"\n"
        << "label = \"Smoothing\"\ntype = \"choice\"\ndefault = \"sharp\"\nchoice = [{value = \"default\", label = "
        << "\"Default\"}, {value = \"smooth\", label = \"Smooth\"}, {value = \"sharp\", label = \"Sharp\"}]\n"
        << "[[plugin]]\nfeature = \"image-filtering\"\nid = \"psx.image-filtering\"\n";
    std::ofstream(root / "state.toml") << "format_version = 2\n[[package]]\nid = \"" << pkg
                                       << "\"\nversion = \"1.0.0\"\nenabled = true\n[[feature]]\npackage_id = \"" << pkg
                                       << "\"\nid = \"image-filtering\"\nenabled = true\n";
    Child program;
    const fs::path out = dir.path() / "out.txt";
    ASSERT_TRUE(program.start({(dir.path() / "fennrel").string(), "--no-launcher", "--renderer", "opengl",
                               "--memcard-dir", (dir.path() / "cards").string()},
                              {"DISPLAY=" + display.name, "SDL_AUDIODRIVER=dummy", "LSAN_OPTIONS=detect_leaks=0",
                               "LIBGL_ALWAYS_SOFTWARE=1", "PSX_EXIT_AFTER_MS=120000"},
                              out, dir.path()));
    const long before = wait_for_lit(display, program, 100000);
    if (read_file(out).find("fennrel: in-game menu ready (marl-ui)") == std::string::npos)
        GTEST_SKIP() << "no OpenGL 3.3 core context here\n" << read_file(out);
    ASSERT_GE(before, 100000) << read_file(out);
    int status = 0;
    const std::string id = program_window(display, program);
    ASSERT_FALSE(id.empty());
    auto keys = [&](std::vector<std::string> k) {
        std::vector<std::string> argv{"timeout", "30", "xdotool", "key", "--window", id, "--delay", "150"};
        argv.insert(argv.end(), k.begin(), k.end());
        fennrel_test::program_output(argv, &status, {{"DISPLAY=" + display.name}, ""});
    };
    auto wait_line = [&](const std::string& line) {
        for (auto end = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < end;) {
            if (read_file(out).find(line) != std::string::npos) return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    };
    keys({"F10"});
    ASSERT_TRUE(wait_line("fennrel: in-game menu open")) << read_file(out);
    // The rows above the menu's panel show the held game.
    const Screen sharp = settled_screen(display);
    ASSERT_FALSE(sharp.rgb.empty()) << read_file(out);
    // Display: Fullscreen, Window scale, Scanlines, Smoothing (Sharp -> Smooth).
    keys({"Return", "Down", "Down", "Down", "Left"});
    ASSERT_TRUE(wait_line("fennrel: in-game menu mod change: " + pkg +
                          "/image-filtering smoothing = smooth, kept 1, live 1"))
        << read_file(out);
    const Screen smooth = settled_screen(display);
    ASSERT_FALSE(smooth.rgb.empty()) << read_file(out);
    // A band of the window above the panel (the panel stands lower in a
    // 1280 x 960 window).
    const std::string where = fennrel_test::program_output(
        {"timeout", "30", "xdotool", "getwindowgeometry", "--shell", id}, &status, {{"DISPLAY=" + display.name}, ""});
    auto field = [&](const char* name) {
        const size_t at = where.find(name);
        return at == std::string::npos ? -1 : std::atoi(where.c_str() + at + std::strlen(name));
    };
    const int x = field("X="), y = field("Y="), w = field("WIDTH=");
    ASSERT_TRUE(x >= 0 && y >= 0 && w > 0) << where;
    const double a = equal_neighbours(sharp, x, y + 8, x + w, y + 100),
                 b = equal_neighbours(smooth, x, y + 8, x + w, y + 100);
    std::printf("held picture: %.3f of neighbouring pixels equal when sharp, %.3f when smooth\n", a, b);
    EXPECT_GT(a, 0.5) << "the sharp picture is made of runs of equal pixels";
    EXPECT_LT(b, a * 0.75) << "the held picture did not take the smoothing\n" << read_file(out);
    // Left again: Game default, the unsmoothed picture a start without the
    // choice draws (the smoothing chosen before stayed).
    keys({"Left"});
    ASSERT_TRUE(wait_line("fennrel: in-game menu mod change: " + pkg +
                          "/image-filtering smoothing = default, kept 1, live 1"))
        << read_file(out);
    const Screen plain = settled_screen(display);
    ASSERT_FALSE(plain.rgb.empty()) << read_file(out);
    const double c = equal_neighbours(plain, x, y + 8, x + w, y + 100);
    std::printf("held picture: %.3f of neighbouring pixels equal at the game's default\n", c);
    EXPECT_GT(c, a * 0.9) << "Game default kept the smoothing\n" << read_file(out);
}

}  // namespace
