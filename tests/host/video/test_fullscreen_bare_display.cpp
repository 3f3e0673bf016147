// Fullscreen on an X server without a window manager, as the player sees it:
// the real program on a private Xvfb (nothing else on it), the fullscreen
// key pressed with xdotool, the screen read back. The guest program
// rgb24pattern shows a fixed 24-bit picture; after F11 it must cover the
// whole 4:3 screen, and after F11 again stand in the window at its windowed
// place with the screen around it black. Skipped when Xvfb or xdotool is
// missing.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "command_output.h"
#include "platform/process.h"
#include "program_place.h"
#include "render/screen_capture.h"
#include "temp_folder.h"

namespace {

using namespace screen_test;

const std::string kRom = std::string(FENNREL_GUEST_DIR) + "/rgb24pattern.rom";

// The guest's pixel (x, y) as it lies in VRAM (its display starts at 0, 0).
uint32_t pattern(int x, int y) {
    return uint32_t(x & 255) << 16 | uint32_t(y & 255) << 8 | (0x80u | uint32_t(x >> 8) << 2 | uint32_t(y >> 8));
}

bool near(uint32_t a, uint32_t b) {
    for (int shift : {0, 8, 16}) {
        const int d = int((a >> shift) & 255) - int((b >> shift) & 255);
        if (d > 16 || d < -16) return false;
    }
    return true;
}

struct Rect {
    int x, y, w, h;
};

// The share (per mille) of the rectangle's pixels (every second one each
// way) that do not show the guest's display scaled into it. The guest
// shows a 640 x 480 display, then a 320 x 240 one over the same VRAM: the
// better of the two counts.
int picture_off(const Screen& s, Rect r) {
    int best = 1000;
    for (const auto& d : {std::pair{640, 480}, std::pair{320, 240}}) {
        long off = 0, all = 0;
        for (int y = 0; y < r.h; y += 2)
            for (int x = 0; x < r.w; x += 2, ++all)
                off += !near(s.at(r.x + x, r.y + y), pattern(int(long(x) * d.first / r.w), int(long(y) * d.second / r.h)));
        best = std::min(best, int(off * 1000 / all));
    }
    return best;
}

// The pixels (every fourth one each way) outside the rectangle that are not black.
long lit_outside(const Screen& s, Rect r) {
    long n = 0;
    for (int y = 0; y < s.h; y += 4)
        for (int x = 0; x < s.w; x += 4)
            if ((x < r.x || y < r.y || x >= r.x + r.w || y >= r.y + r.h) && s.at(x, y) != 0) ++n;
    return n;
}

std::string xdotool(const VirtualDisplay& display, const std::vector<std::string>& args) {
    std::vector<std::string> argv{"timeout", "30", "xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    return fennrel_test::program_output(argv, nullptr, {{"DISPLAY=" + display.name}, ""});
}

// Waits until the screen shows the picture in `r` (at most 1% off) and
// black around it, the program ends or 30 s pass; the last screen's counts.
std::string wait_for_picture(const VirtualDisplay& display, Child& program, Rect r, bool* shown) {
    int off = 1000;
    long outside = -1;
    *shown = false;
    for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         !*shown && program.running() && std::chrono::steady_clock::now() < end;) {
        Screen s;
        if (read_screen(display.screen_file, &s)) {
            off = picture_off(s, r);
            outside = lit_outside(s, r);
            *shown = off <= 10 && outside == 0;
        }
        if (!*shown) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    char t[160];
    std::snprintf(t, sizeof t, "%d per mille of %dx%d at (%d,%d) off the picture, %ld lit pixels outside it", off, r.w,
                  r.h, r.x, r.y, outside);
    return t;
}

bool output_has(const fs::path& out, const std::string& text) {
    return read_file(out).find(text) != std::string::npos;
}

bool wait_output(const fs::path& out, Child& program, const std::string& text) {
    for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         !output_has(out, text) && program.running() && std::chrono::steady_clock::now() < end;)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return output_has(out, text);
}

TEST(FullscreenBareDisplay, TheFullscreenKeyFillsTheScreenAndGivesTheWindowBack) {
    if (!fs::exists(kRom)) GTEST_SKIP() << "built without the guest programs";
    if (fennrel::platform::find_in_path("Xvfb").empty() || fennrel::platform::find_in_path("xdotool").empty())
        GTEST_SKIP() << "Xvfb or xdotool is missing";
    for (const char* renderer : {"opengl", "software"}) {
        SCOPED_TRACE(renderer);
        fennrel_test::TempFolder dir("fullbare");
        VirtualDisplay display;
        ASSERT_TRUE(display.start(dir.path())) << "no virtual display";
        fennrel_test::place_program(dir.path());
        Child program;
        const fs::path out = dir.path() / "out.txt";
        ASSERT_TRUE(program.start({(dir.path() / "fennrel").string(), "--no-launcher", "--renderer", renderer,
                                   "--memcard-dir", (dir.path() / "cards").string(), "--bios", kRom},
                                  {"DISPLAY=" + display.name, "SDL_AUDIODRIVER=dummy", "LSAN_OPTIONS=detect_leaks=0",
                                   "PSX_EXIT_AFTER_MS=120000"},
                                  out, dir.path()));
        ASSERT_TRUE(wait_output(out, program, "rgb24 640 shown")) << read_file(out);
        if (std::string(renderer) != "software" && !output_has(out, std::string("renderer = ") + renderer)) {
            std::printf("%s did not start here; its case is left out\n", renderer);
            continue;
        }
        // The window, centred on the 1600 x 1200 screen (nothing places it).
        ASSERT_TRUE(output_has(out, "fennrel: window 1280x960")) << read_file(out);
        const Rect window{160, 120, 1280, 960}, screen{0, 0, 1600, 1200};
        std::string id;
        std::istringstream ids(xdotool(display, {"search", "--sync", "--pid", std::to_string(program.pid)}));
        for (std::string line; std::getline(ids, line);)
            if (!line.empty()) id = line;
        ASSERT_FALSE(id.empty()) << "no window found\n" << read_file(out);
        bool shown = false;
        std::string seen = wait_for_picture(display, program, window, &shown);
        ASSERT_TRUE(shown) << "windowed: " << seen;
        xdotool(display, {"windowfocus", "--sync", id});

        xdotool(display, {"key", "F11"});
        ASSERT_TRUE(wait_output(out, program, "fennrel: fullscreen")) << read_file(out);
        seen = wait_for_picture(display, program, screen, &shown);
        EXPECT_TRUE(shown) << "fullscreen: " << seen << "\n" << xdotool(display, {"getwindowgeometry", id});

        xdotool(display, {"key", "F11"});
        ASSERT_TRUE(wait_output(out, program, "fennrel: windowed")) << read_file(out);
        seen = wait_for_picture(display, program, window, &shown);
        EXPECT_TRUE(shown) << "windowed again: " << seen << "\n" << xdotool(display, {"getwindowgeometry", id});
    }
}

}  // namespace
