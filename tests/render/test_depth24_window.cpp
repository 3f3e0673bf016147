// A 24-bit display as the player sees it in the window, on every presenter:
// the guest program rgb24pattern shows a 640 x 480 picture of 3-byte pixels
// (never black) on a 640 x 480 interlaced 24-bit display, then on a 320 x 240
// one over the same VRAM. The window's picture is read from the screen of a
// private Xvfb server and compared with the pattern the guest uploaded,
// pixel by pixel: at whole scales with nearest filtering, every pixel of
// the display range is there and where it is in VRAM (the right-most
// columns included, nothing shifted by part of a pixel).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "program_place.h"
#include "screen_capture.h"
#include "temp_folder.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace screen_test;

const std::string kRom = std::string(FENNREL_GUEST_DIR) + "/rgb24pattern.rom";

// The guest's pixel (x, y) as it lies in VRAM.
uint32_t pattern(int x, int y) {
    return uint32_t(x & 255) << 16 | uint32_t(y & 255) << 8 | (0x80u | uint32_t(x >> 8) << 2 | uint32_t(y >> 8));
}

// How the window shows the w x h display: the picture's top-left corner on
// the screen (the first pixel of the pattern's own (0, 0) colour whose
// right and lower neighbours continue the pattern), the whole scale, and
// the pixels that differ from VRAM.
struct Seen {
    bool found = false;
    int x = 0, y = 0, scale = 0;
    long differing = 0;
    std::set<int> columns;  // the display columns with a differing pixel
    std::string text() const {
        char t[160];
        std::snprintf(t, sizeof t, "found=%d at (%d,%d) scale %d: %ld pixels differ, columns %d..%d", found ? 1 : 0, x,
                      y, scale, differing, columns.empty() ? -1 : *columns.begin(),
                      columns.empty() ? -1 : *columns.rbegin());
        return t;
    }
};

Seen compare(const Screen& s, int w, int h) {
    Seen r;
    for (int y = 0; y < s.h && !r.found; ++y)
        for (int x = 0; x < s.w && !r.found; ++x) {
            if (s.at(x, y) != pattern(0, 0)) continue;
            int k = 1;
            while (s.at(x + k, y) == pattern(0, 0)) ++k;
            if (s.at(x + k, y) == pattern(1, 0) && s.at(x, y + k) == pattern(0, 1)) r.found = true, r.x = x, r.y = y,
                                                                                     r.scale = k;
        }
    if (!r.found) return r;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int sy = 0; sy < r.scale; ++sy)
                for (int sx = 0; sx < r.scale; ++sx)
                    if (s.at(r.x + x * r.scale + sx, r.y + y * r.scale + sy) != pattern(x, y)) {
                        ++r.differing;
                        r.columns.insert(x);
                    }
    return r;
}

bool output_has(const fs::path& out, const std::string& text) {
    return read_file(out).find(text) != std::string::npos;
}

TEST(Depth24Window, EveryPresenterShowsTheWholeDisplayRangeWhereVramHasIt) {
    if (!fs::exists(kRom)) GTEST_SKIP() << "built without the guest programs";
    if (fennrel::platform::find_in_path("Xvfb").empty()) GTEST_SKIP() << "Xvfb is missing";
    // The window's width: the default (twice the picture) and 640 (the 640
    // display at 1x, the 320 one at 2x).
    for (const char* window : {"", "640"}) {
        for (const char* renderer : {"software", "opengl", "vulkan"}) {
            SCOPED_TRACE(std::string(renderer) + " window " + (*window ? window : "default"));
            fennrel_test::TempFolder dir("depth24win");
            VirtualDisplay display;
            ASSERT_TRUE(display.start(dir.path())) << "no virtual display";
            fennrel_test::place_program(dir.path());
            if (*window) std::ofstream(dir.path() / "settings.toml") << "[video]\nwindow_width = " << window << "\n";
            Child program;
            const fs::path out = dir.path() / "out.txt";
            ASSERT_TRUE(program.start({(dir.path() / "fennrel").string(), "--no-launcher", "--renderer", renderer,
                                       "--memcard-dir", (dir.path() / "cards").string(), "--bios", kRom},
                                      {"DISPLAY=" + display.name, "SDL_AUDIODRIVER=dummy", "LSAN_OPTIONS=detect_leaks=0",
                                       "PSX_EXIT_AFTER_MS=120000"},
                                      out, dir.path()));
            int scale640 = 0;
            for (const auto& phase : {std::pair{640, 480}, std::pair{320, 240}}) {
                const std::string line = "rgb24 " + std::to_string(phase.first) + " shown";
                SCOPED_TRACE(line);
                for (auto end = std::chrono::steady_clock::now() + 60s;
                     !output_has(out, line) && program.running() && std::chrono::steady_clock::now() < end;)
                    std::this_thread::sleep_for(20ms);
                ASSERT_TRUE(output_has(out, line)) << read_file(out);
                const std::string text = read_file(out);
                if (std::string(renderer) != "software" &&
                    text.find(std::string("renderer = ") + renderer) == std::string::npos) {
                    std::printf("%s did not start here; its case is left out\n", renderer);
                    break;
                }
                // The display shows for ten seconds: the picture is looked
                // at until it matches (a presenter may be a frame behind).
                // The 320 display is the 640 one's left half at twice its
                // scale: a scale of its own tells the new picture from the
                // one before.
                Seen seen;
                const auto good = [&] {
                    return seen.found && seen.differing == 0 && (phase.first == 640 || seen.scale == 2 * scale640);
                };
                for (auto end = std::chrono::steady_clock::now() + 8s; std::chrono::steady_clock::now() < end;) {
                    Screen s;
                    if (read_screen(display.screen_file, &s)) {
                        seen = compare(s, phase.first, phase.second);
                        if (good()) break;
                    }
                    std::this_thread::sleep_for(100ms);
                }
                EXPECT_TRUE(good()) << seen.text() << " (the 640 display's scale " << scale640 << ")";
                if (phase.first == 640) scale640 = seen.scale;
                std::printf("%s window %s, %dx%d: %s\n", renderer, *window ? window : "default", phase.first,
                            phase.second, seen.text().c_str());
            }
        }
    }
}

}  // namespace
