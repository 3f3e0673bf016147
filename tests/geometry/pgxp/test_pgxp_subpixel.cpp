// The subpixel guest program through the real program: sixteen thin
// triangles whose left edges lie 1/16 pixel apart, all with the same integer
// screen x. Drawn by OpenGL at 4x internal resolution in a window on a
// virtual display (Xvfb keeps its screen in a file the test reads), the
// edges fall on all four scaled-pixel phases with geometry correction on and
// on one with it off. Headless, a machine state loaded mid-run leaves the
// display list's corners stale until the program projects them again, and
// the run goes on.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "command_output.h"
#include "platform/process.h"
#include "temp_folder.h"
#include "loopback_client.h"
#include "program_place.h"
#include "render/screen_capture.h"

using fennrel_test::loopback_ask;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kRom = std::string(FENNREL_GUEST_DIR) + "/subpixel.rom";

using screen_test::Child;
using screen_test::read_file;

using screen_test::read_screen;
using screen_test::Screen;
using screen_test::VirtualDisplay;

bool white(const Screen& s, int x, int y) {
    const uint32_t p = s.at(x, y);
    return (p >> 16 & 255) > 200 && (p >> 8 & 255) > 200 && (p & 255) > 200;
}

// The white bands of the screen, top to bottom: for each, its height in
// rows and the leftmost white column of its middle rows.
struct Band {
    int rows = 0;
    int left = 0;
};
std::vector<Band> white_bands(const Screen& s) {
    std::vector<Band> bands;
    std::vector<int> lefts;
    auto close = [&] {
        if (lefts.empty()) return;
        Band b;
        b.rows = int(lefts.size());
        std::vector<int> mid(lefts.begin() + long(lefts.size() / 4), lefts.end() - long(lefts.size() / 4));
        std::sort(mid.begin(), mid.end());
        b.left = mid.empty() ? lefts.front() : mid[mid.size() / 2];
        bands.push_back(b);
        lefts.clear();
    };
    for (int y = 0; y < s.h; ++y) {
        int left = -1;
        for (int x = 0; x < s.w && left < 0; ++x)
            if (white(s, x, y)) left = x;
        if (left < 0) close();
        else lefts.push_back(left);
    }
    close();
    return bands;
}

// The left edges of the sixteen triangles as the window shows them at 4x;
// empty when they were not seen within a minute.
std::vector<int> edges_at_4x(bool correction, std::string* output) {
    fennrel_test::TempFolder dir("pgxp_subpixel");
    VirtualDisplay display;
    if (!display.start(dir.path())) {
        *output = "no virtual display";
        return {};
    }
    // settings.toml beside the executable: a window of 4 x 320 pixels.
    fennrel_test::place_program(dir.path());
    std::ofstream(dir.path() / "settings.toml") << "[video]\nwindow_width = 1280\n";
    std::vector<std::string> env = {"DISPLAY=" + display.name, "SDL_AUDIODRIVER=dummy", "LIBGL_ALWAYS_SOFTWARE=1",
                                    "LSAN_OPTIONS=detect_leaks=0", "PSX_INTERNAL_RESOLUTION=4x",
                                    "PSX_EXIT_AFTER_MS=120000"};
    if (correction) env.push_back("PSX_GEOMETRY_CORRECTION=1");
    Child program;
    const fs::path out = dir.path() / "out.txt";
    if (!program.start({(dir.path() / "fennrel").string(), "--no-launcher", "--renderer", "opengl", "--bios", kRom},
                       env, out, dir.path())) {
        *output = "could not start the program";
        return {};
    }
    std::vector<int> edges, last;
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < end && program.running()) {
        std::this_thread::sleep_for(250ms);
        Screen s;
        if (!read_screen(display.screen_file, &s)) continue;
        const std::vector<Band> bands = white_bands(s);
        if (bands.size() != 16) continue;
        std::vector<int> now;
        for (const Band& b : bands) {
            if (b.rows < 40 || b.rows > 56) break;  // 12 lines at 4x
            now.push_back(b.left);
        }
        if (now.size() == 16 && now == last) {  // the same picture twice: held
            edges = now;
            break;
        }
        last = now;
    }
    program.stop();
    *output = read_file(out);
    return edges;
}

std::set<int> phases(const std::vector<int>& edges) {
    std::set<int> p;
    for (int e : edges) p.insert(((e - edges[0]) % 4 + 4) % 4);
    return p;
}

TEST(PgxpSubpixel, EdgesFallOnAllFourPhasesAt4xWithCorrection) {
    if (!fs::exists(kRom)) GTEST_SKIP() << "built without the guest programs";
    if (fennrel::platform::find_in_path("Xvfb").empty()) GTEST_SKIP() << "Xvfb is missing";
    std::string out;
    const std::vector<int> on = edges_at_4x(true, &out);
    std::printf("left edges at 4x with correction: %s\n", ::testing::PrintToString(on).c_str());
    if (out.find("GL GPU pipeline ready") == std::string::npos) GTEST_SKIP() << "no OpenGL 3.3 core context\n" << out;
    ASSERT_EQ(on.size(), 16u) << out;
    EXPECT_NE(out.find("GL GPU pipeline ready (internal scale 4x"), std::string::npos) << out;
    EXPECT_NE(out.find("fennrel: precise geometry: correction on"), std::string::npos) << out;
    // k/16 of a pixel is k/4 of a scaled pixel: the edges step right one
    // scaled pixel every four triangles, over all four phases.
    EXPECT_EQ(phases(on).size(), 4u) << ::testing::PrintToString(on);
    EXPECT_TRUE(std::is_sorted(on.begin(), on.end())) << ::testing::PrintToString(on);
    EXPECT_LE(on.back() - on.front(), 4) << ::testing::PrintToString(on);

    const std::vector<int> off = edges_at_4x(false, &out);
    std::printf("left edges at 4x without: %s\n", ::testing::PrintToString(off).c_str());
    ASSERT_EQ(off.size(), 16u) << out;
    EXPECT_EQ(phases(off).size(), 1u) << ::testing::PrintToString(off);
    EXPECT_EQ(off.front(), off.back());
}

// ---- Headless: a machine state loaded mid-run ----

// The program headless with its debug server on a free loopback port.
class HeadlessRun {
public:
    explicit HeadlessRun(const fs::path& folder) {
        // The program beside its files: save states are kept in a folder
        // beside the executable.
        fennrel_test::place_program(folder);
        thread_ = std::thread([this, folder] {
            fennrel::platform::SpawnOptions o;
            o.cwd = folder.string();
            o.env = {"PSX_GEOMETRY_CORRECTION=1", "PSX_EXIT_AFTER_MS=120000"};
            status_ = fennrel_test::spawn_and_read(
                          {(folder / "fennrel").string(), "--headless", "--debug-port", "0", "--memcard-dir",
                           (folder / "cards").string(), "--bios", kRom},
                          o,
                          [this](std::string_view line) {
                              std::lock_guard<std::mutex> lock(mu_);
                              out_.append(line);
                              out_ += '\n';
                              std::smatch m;
                              const std::string l(line);
                              if (std::regex_search(l, m, std::regex("LISTENING on 127\\.0\\.0\\.1:([0-9]+)")))
                                  port_ = std::stoi(m[1].str());
                              cv_.notify_all();
                          })
                          .exit_code;
            std::lock_guard<std::mutex> lock(mu_);
            done_ = true;
            cv_.notify_all();
        });
    }
    ~HeadlessRun() {
        if (!wait_done(0ms) && port_ > 0) loopback_ask(port_, "{\"cmd\":\"quit\"}\n");
        thread_.join();
    }
    int port() {
        std::unique_lock<std::mutex> lock(mu_);
        cv_.wait_for(lock, 60s, [&] { return port_ > 0 || done_; });
        return port_;
    }
    // Waits until the output holds `text` after `from`; its position or npos.
    size_t wait_output(const std::string& text, size_t from = 0, std::chrono::seconds limit = 60s) {
        std::unique_lock<std::mutex> lock(mu_);
        size_t at = std::string::npos;
        cv_.wait_for(lock, limit, [&] { return (at = out_.find(text, from)) != std::string::npos || done_; });
        return at;
    }
    bool wait_done(std::chrono::milliseconds limit) {
        std::unique_lock<std::mutex> lock(mu_);
        return cv_.wait_for(lock, limit, [&] { return done_; });
    }
    int status() const { return status_; }
    std::string output() {
        std::lock_guard<std::mutex> lock(mu_);
        return out_;
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::string out_;
    int port_ = 0;
    bool done_ = false;
    int status_ = -1;
    std::thread thread_;
};

struct SubpixelCounts {
    bool found = false;
    unsigned long long total = 0, three = 0, some = 0, none = 0;
};
SubpixelCounts exit_counts(const std::string& out) {
    SubpixelCounts c;
    const size_t at = out.rfind("fennrel: precise geometry: ");
    if (at == std::string::npos) return c;
    c.found = std::sscanf(out.c_str() + at,
                          "fennrel: precise geometry: %llu triangles, %llu with three precise vertices, %llu with "
                          "one or two, %llu with none",
                          &c.total, &c.three, &c.some, &c.none) == 4;
    return c;
}

// Without a load every triangle has three precise corners; a state loaded
// mid-run leaves whole frames of stale corners (fewer than the 30 frames
// between projections) and the program goes on projecting and drawing.
TEST(PgxpSubpixel, LoadedStateLeavesCornersStaleUntilTheNextProjection) {
    if (!fs::exists(kRom)) GTEST_SKIP() << "built without the guest programs";
    for (const bool load : {false, true}) {
        SCOPED_TRACE(load ? "with a load" : "without a load");
        fennrel_test::TempFolder dir("pgxp_subpixel_state");
        SubpixelCounts c;
        std::string out;
        {
            HeadlessRun run(dir.path());
            const int port = run.port();
            ASSERT_GT(port, 0) << run.output();
            size_t at = run.wait_output("subpixel frame 60\n");
            ASSERT_NE(at, std::string::npos) << run.output();
            if (load) {
                EXPECT_NE(loopback_ask(port, "{\"cmd\":\"savestate\",\"op\":\"save\",\"slot\":3}\n").find("\"ok\":true"),
                          std::string::npos);
                at = run.wait_output("fennrel: state saved to slot ", at);
                ASSERT_NE(at, std::string::npos) << run.output();
                at = run.wait_output("subpixel frame ", at + 1);  // a projection after the save
                ASSERT_NE(at, std::string::npos) << run.output();
                EXPECT_NE(loopback_ask(port, "{\"cmd\":\"savestate\",\"op\":\"load\",\"slot\":3}\n").find("\"ok\":true"),
                          std::string::npos);
                at = run.wait_output("fennrel: state loaded", at);
                ASSERT_NE(at, std::string::npos) << run.output();
            }
            // The run goes on: two more projections.
            at = run.wait_output("subpixel frame ", at + 1);
            ASSERT_NE(at, std::string::npos) << run.output();
            at = run.wait_output("subpixel frame ", at + 1);
            ASSERT_NE(at, std::string::npos) << run.output();
            loopback_ask(port, "{\"cmd\":\"quit\"}\n");
            ASSERT_TRUE(run.wait_done(60s)) << run.output();
            EXPECT_EQ(run.status(), 0) << run.output();
            out = run.output();
        }
        c = exit_counts(out);
        ASSERT_TRUE(c.found) << out;
        EXPECT_EQ(c.some, 0u) << out;
        EXPECT_EQ(c.none % 16, 0u) << "whole frames are stale\n" << out;
        if (load) {
            EXPECT_GT(c.none, 0u) << out;
            EXPECT_LE(c.none, 16u * 30u) << out;
        } else {
            EXPECT_EQ(c.none, 0u) << out;
        }
        EXPECT_GT(c.three, c.none) << out;
    }
}

}  // namespace
