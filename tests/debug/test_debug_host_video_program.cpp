// The real program in a window (under Xvfb when there is no display),
// running our built-in demo, steered by a tool over its loopback debug port:
// a key pushed into the window's event queue, a host pause that the tool
// still reaches while it holds the game, the presented picture read back as
// pixels around a display aspect change, and an internal resolution and a
// supersample factor that are still in settings.toml after the run.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <utility>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "program_place.h"
#include "running_program.h"

#include <stb/stb_image.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using fennrel_test::RunningProgram;

long long hvp_number(const std::string& reply, const std::string& key) {
    std::smatch m;
    return std::regex_search(reply, m, std::regex("\"" + key + "\":(-?[0-9]+)")) ? std::stoll(m[1].str()) : -1;
}

// The window as presented, through the presented-frame shot: staged, then
// read back once the shot count passes where it stood.
struct HvpPicture {
    int w = 0, h = 0;
    std::vector<unsigned char> rgb;
};

template <class Ask, class Until>
HvpPicture hvp_present_shot(Ask ask, Until eventually, const fs::path& home, const std::string& name) {
    HvpPicture pic;
    const long long seq = hvp_number(ask("{\"cmd\":\"present_shot\",\"path\":\"" + name + "\"}"), "seq");
    if (seq < 0 || !eventually([&] { return hvp_number(ask("present_shot_seq"), "seq") > seq; })) return pic;
    int n = 0;
    unsigned char* px = stbi_load((home / "debug-out" / name).c_str(), &pic.w, &pic.h, &n, 3);
    if (!px) return pic;
    pic.rgb.assign(px, px + size_t(pic.w) * size_t(pic.h) * 3);
    stbi_image_free(px);
    return pic;
}

// Whether column x of the picture holds anything but black.
bool hvp_column_lit(const HvpPicture& p, int x) {
    for (int y = 0; y < p.h; ++y)
        for (int c = 0; c < 3; ++c)
            if (p.rgb[(size_t(y) * size_t(p.w) + size_t(x)) * 3 + size_t(c)] > 12) return true;
    return false;
}

// The first and last columns that hold anything but black (-1 when none).
std::pair<int, int> hvp_lit_columns(const HvpPicture& p) {
    int first = -1, last = -1;
    for (int x = 0; x < p.w; ++x)
        if (hvp_column_lit(p, x)) {
            if (first < 0) first = x;
            last = x;
        }
    return {first, last};
}

// The box around the picture's bright pixels (a channel above 100: the
// cube, not the dim background): {x0, y0, x1, y1}, all -1 when none.
struct HvpBox {
    int x0 = -1, y0 = -1, x1 = -1, y1 = -1;
};
HvpBox hvp_bright_box(const HvpPicture& p) {
    HvpBox b;
    for (int y = 0; y < p.h; ++y)
        for (int x = 0; x < p.w; ++x) {
            const unsigned char* px = &p.rgb[(size_t(y) * size_t(p.w) + size_t(x)) * 3];
            if (px[0] <= 100 && px[1] <= 100 && px[2] <= 100) continue;
            if (b.x0 < 0 || x < b.x0) b.x0 = x;
            if (b.y0 < 0 || y < b.y0) b.y0 = y;
            b.x1 = std::max(b.x1, x);
            b.y1 = std::max(b.y1, y);
        }
    return b;
}

template <class F>
bool hvp_eventually(F f, std::chrono::milliseconds limit = 30s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (f()) return true;
        std::this_thread::sleep_for(20ms);
    }
    return f();
}

// The program's command line for a windowed run from `home` (under
// xvfb-run when there is no display), with its debug server on: the
// executable through a link in that folder, so the settings.toml beside it
// is this run's, and `extra` arguments after the usual ones.
std::vector<std::string> hvp_windowed_argv(const fs::path& home, const std::vector<std::string>& extra) {
    fs::create_directories(home / "cards");
    fennrel_test::place_program(home);
    std::ofstream(home / "settings.toml") << "[video]\nwindow_width = 640\n";
    std::vector<std::string> argv;
    if (!std::getenv("DISPLAY")) argv = {"xvfb-run", "-a", "-s", "-screen 0 1280x1024x24"};
    argv.push_back((home / "fennrel").string());
    for (const char* a : {"--no-launcher", "--debug-port", "0"}) argv.push_back(a);
    argv.push_back("--memcard-dir");
    argv.push_back((home / "cards").string());
    argv.insert(argv.end(), extra.begin(), extra.end());
    return argv;
}

TEST(DebugHostVideoProgram, ToolSteersTheHostAndTheVideoOfAWindowedRun) {
    if (!std::getenv("DISPLAY") && fennrel::platform::find_in_path("xvfb-run").empty())
        GTEST_SKIP() << "no display and no xvfb-run";
    const fs::path home = fs::current_path() / "home";
    // The built-in demo: it spins on until the window closes.
    const std::vector<std::string> argv = hvp_windowed_argv(home, {});
    {
        RunningProgram program(argv, home);
        if (program.port() <= 0 && program.output().find("no built-in boot ROM") != std::string::npos)
            GTEST_SKIP() << "built without the guest programs";
        ASSERT_GT(program.port(), 0) << program.output();
        // One request line, ended as a tool ends it.
        auto ask = [&](const std::string& line) { return program.ask(line + "\n"); };
        auto frame = [&] { return hvp_number(ask("{\"cmd\":\"frame\"}"), "frame"); };
        ASSERT_TRUE(hvp_eventually([&] { return frame() > 30; }, 90s)) << program.output();

        // Return: a press and its release, both queued.
        EXPECT_EQ(ask("{\"cmd\":\"host_key\",\"id\":1,\"name\":\"Return\"}"), "{\"id\":1,\"ok\":true}\n");
        EXPECT_EQ(ask("{\"cmd\":\"host_key\",\"id\":2,\"name\":\"NoSuchKey\"}"), "{\"id\":2,\"ok\":false}\n");

        // The pause holds the game, and the tool still gets its answers.
        EXPECT_EQ(ask("{\"cmd\":\"host_pause\",\"id\":3,\"on\":1}"), "{\"id\":3,\"ok\":true,\"depth\":1}\n");
        long long held = -1;
        EXPECT_TRUE(hvp_eventually([&] {
            const long long a = frame();
            std::this_thread::sleep_for(200ms);
            held = frame();
            return a > 0 && a == held;
        })) << program.output();
        EXPECT_EQ(ask("{\"cmd\":\"frame\",\"id\":4}"), "{\"id\":4,\"ok\":true,\"frame\":" + std::to_string(held) + "}\n");
        EXPECT_EQ(ask("{\"cmd\":\"host_pause\",\"id\":5,\"on\":0}"), "{\"id\":5,\"ok\":true,\"depth\":0}\n");
        EXPECT_TRUE(hvp_eventually([&] { return frame() > held + 5; })) << program.output();

        // Turbo: unpaced fast forward, one frame in four presented; off
        // again, every frame is presented.
        {
            auto presents = [&] { return hvp_number(ask("{\"cmd\":\"present_image_ring_stats\"}"), "newest_sequence"); };
            presents();  // the ring counts from its first request on
            EXPECT_EQ(ask("{\"cmd\":\"turbo\",\"id\":14,\"enabled\":1}"), "{\"id\":14,\"ok\":true,\"enabled\":1}\n");
            const long long f0 = frame(), s0 = presents();
            ASSERT_TRUE(hvp_eventually([&] { return frame() > f0 + 80; })) << program.output();
            const long long f1 = frame(), s1 = presents();
            EXPECT_LT(s1 - s0, (f1 - f0) / 2) << "frames " << f0 << ".." << f1 << ", presents " << s0 << ".." << s1;
            const std::string timing = ask("{\"cmd\":\"display_timing\"}");
            EXPECT_NE(timing.find("\"fast_forward\":true"), std::string::npos) << timing;
            EXPECT_NE(timing.find("\"fast_forward_target\":-1.0"), std::string::npos) << timing;
            EXPECT_EQ(ask("{\"cmd\":\"turbo\",\"id\":15,\"enabled\":0}"), "{\"id\":15,\"ok\":true,\"enabled\":0}\n");
            long long f2 = 0, s2 = 0;
            ASSERT_TRUE(hvp_eventually([&] {
                f2 = frame(), s2 = presents();
                return s2 > s1 + 2;  // past the frames on their way when it turned off
            })) << program.output();
            ASSERT_TRUE(hvp_eventually([&] { return frame() > f2 + 40; })) << program.output();
            EXPECT_GT(presents() - s2, (frame() - f2) / 2);
            EXPECT_NE(ask("{\"cmd\":\"display_timing\"}").find("\"fast_forward\":false"), std::string::npos);
        }

        // The picture as presented, read back as pixels: in a 16:9 window
        // the demo's 4:3 picture stands between black side bands. A 16:9
        // display aspect widens the window's presentation area, and a game
        // not drawn wide keeps its 4:3 shape in it: the same bands. 3:4 is
        // refused and changes nothing.
        ASSERT_EQ(ask("{\"cmd\":\"window_size\",\"id\":13,\"w\":854,\"h\":480}"),
                  "{\"id\":13,\"ok\":true,\"w\":854,\"h\":480}\n");
        auto until = [&](auto f) { return hvp_eventually(f); };
        const HvpPicture at43 = hvp_present_shot(ask, until, home, "aspect43.png");
        ASSERT_FALSE(at43.rgb.empty()) << program.output();
        ASSERT_EQ(at43.w, 854);
        ASSERT_EQ(at43.h, 480);
        const auto lit43 = hvp_lit_columns(at43);
        EXPECT_NEAR(lit43.first, (854 - 640) / 2, 2);
        EXPECT_NEAR(lit43.second, (854 + 640) / 2 - 1, 2);
        EXPECT_EQ(ask("{\"cmd\":\"display_aspect\",\"id\":6,\"num\":16,\"den\":9}"),
                  "{\"id\":6,\"ok\":true,\"num\":16,\"den\":9,\"adaptive\":0}\n");
        EXPECT_TRUE(program.wait_for("fixed display aspect 16:9", 30s)) << program.output();
        const HvpPicture at169 = hvp_present_shot(ask, until, home, "aspect169.png");
        ASSERT_FALSE(at169.rgb.empty()) << program.output();
        ASSERT_EQ(at169.w, 854);
        const auto lit169 = hvp_lit_columns(at169);
        EXPECT_NEAR(lit169.first, lit43.first, 2);
        EXPECT_NEAR(lit169.second, lit43.second, 2);
        EXPECT_NE(ask("{\"cmd\":\"display_aspect\",\"id\":7,\"num\":3,\"den\":4}").find("\"ok\":false"),
                  std::string::npos);
        EXPECT_TRUE(program.wait_for("invalid display aspect 3:4", 30s)) << program.output();

        // Frame generation and dynamic resolution answer from their own
        // code (off in this software-rendered run).
        EXPECT_EQ(ask("{\"cmd\":\"frame_gen\",\"id\":9}").rfind("{\"id\":9,\"ok\":true,", 0), 0u);
        EXPECT_EQ(ask("{\"cmd\":\"dynres\",\"id\":10}").rfind("{\"id\":10,\"ok\":true,", 0), 0u);
        EXPECT_EQ(ask("{\"cmd\":\"dynres_force\",\"id\":11,\"scale\":2}"),
                  "{\"id\":11,\"ok\":false,\"error\":\"dynamic resolution is not on\"}\n");

        // The internal resolution: answered, and kept in settings.toml.
        const std::string set = ask("{\"cmd\":\"video_set\",\"id\":8,\"internal_resolution\":480}");
        EXPECT_EQ(set.rfind("{\"id\":8,\"ok\":true,\"restart\":", 0), 0u) << set;
        EXPECT_NE(set.find("\"internal_resolution\":480,"), std::string::npos) << set;
        // The supersample factor too, the resolution kept beside it.
        const std::string ss = ask("{\"cmd\":\"video_set\",\"id\":12,\"supersample\":2500}");
        EXPECT_NE(ss.find("\"internal_resolution\":480,\"supersample\":2500,"), std::string::npos) << ss;
    }
    std::ifstream in(home / "settings.toml");
    std::stringstream text;
    text << in.rdbuf();
    // The new setting beside the player's own, which stays.
    EXPECT_TRUE(std::regex_search(text.str(), std::regex("\ninternal_resolution *= *480\n"))) << text.str();
    EXPECT_TRUE(std::regex_search(text.str(), std::regex("\nsupersample *= *2.5\n"))) << text.str();
    EXPECT_TRUE(std::regex_search(text.str(), std::regex("\nwindow_width *= *640\n"))) << text.str();
}

// A guest drawn wide (the demo's cube over a background reaching far past
// both sides of the screen, every frame taken for gameplay): at 4:3 the
// window shows the picture between black side bands; a tool's 16:9 display
// aspect shows the columns beyond the screen's edges across the whole 16:9
// window, at the same height and with the cube at the same size; 4:3 again
// brings the bands back.
TEST(DebugHostVideoProgram, DisplayAspectWidensAWideDrawnPicture) {
    if (!std::getenv("DISPLAY") && fennrel::platform::find_in_path("xvfb-run").empty())
        GTEST_SKIP() << "no display and no xvfb-run";
    const std::string rom = std::string(FENNREL_GUEST_DIR) + "/widedemo.rom";
    if (!fs::exists(rom)) GTEST_SKIP() << "built without the guest programs";
    const fs::path home = fs::current_path() / "home";
    RunningProgram program(hvp_windowed_argv(home, {"--bios", rom}), home, {"PSX_WS_FORCE_2D=1"});
    ASSERT_GT(program.port(), 0) << program.output();
    auto ask = [&](const std::string& line) { return program.ask(line + "\n"); };
    ASSERT_TRUE(hvp_eventually([&] { return hvp_number(ask("{\"cmd\":\"frame\"}"), "frame") > 30; }, 90s))
        << program.output();
    ASSERT_EQ(ask("{\"cmd\":\"window_size\",\"id\":1,\"w\":854,\"h\":480}"),
              "{\"id\":1,\"ok\":true,\"w\":854,\"h\":480}\n");
    // Shots until one shows the lit columns `want` (within two pixels): the
    // frames on their way when the aspect changed may still show the old one.
    int shots = 0;
    auto shows = [&](std::pair<int, int> want, HvpPicture* last) {
        return hvp_eventually([&] {
            *last = hvp_present_shot(ask, [](auto f) { return hvp_eventually(f); }, home,
                                     "aspect" + std::to_string(++shots) + ".png");
            if (last->w != 854 || last->h != 480) return false;
            const std::pair<int, int> lit = hvp_lit_columns(*last);
            return std::abs(lit.first - want.first) <= 2 && std::abs(lit.second - want.second) <= 2;
        });
    };
    const std::pair<int, int> bands{(854 - 640) / 2, (854 + 640) / 2 - 1}, whole{0, 853};
    HvpPicture at43, at169, again43;
    EXPECT_TRUE(shows(bands, &at43)) << hvp_lit_columns(at43).first << ".." << hvp_lit_columns(at43).second << "\n"
                                     << program.output();
    EXPECT_EQ(ask("{\"cmd\":\"display_aspect\",\"id\":2,\"num\":16,\"den\":9}"),
              "{\"id\":2,\"ok\":true,\"num\":16,\"den\":9,\"adaptive\":0}\n");
    EXPECT_TRUE(shows(whole, &at169)) << hvp_lit_columns(at169).first << ".." << hvp_lit_columns(at169).second
                                      << "\n" << program.output();
    // Wider, not stretched: the cube (standing still) keeps its place and
    // size; a 4:3 picture stretched to 16:9 would show it a third wider.
    const HvpBox cube43 = hvp_bright_box(at43), cube169 = hvp_bright_box(at169);
    ASSERT_GE(cube43.x0, 0);
    EXPECT_NEAR(cube169.x0, cube43.x0, 3);
    EXPECT_NEAR(cube169.x1, cube43.x1, 3);
    EXPECT_NEAR(cube169.y0, cube43.y0, 3);
    EXPECT_NEAR(cube169.y1, cube43.y1, 3);
    EXPECT_EQ(ask("{\"cmd\":\"display_aspect\",\"id\":3,\"num\":4,\"den\":3}"),
              "{\"id\":3,\"ok\":true,\"num\":4,\"den\":3,\"adaptive\":0}\n");
    EXPECT_TRUE(shows(bands, &again43)) << hvp_lit_columns(again43).first << ".." << hvp_lit_columns(again43).second
                                        << "\n" << program.output();
}

}  // namespace
