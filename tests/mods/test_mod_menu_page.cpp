// A mod's in-game menu provider (registered by a plugin of the test build of
// the program, drawing through OpenGL) opened with F10 over the demo disc's
// picture, on OpenGL and on Vulkan: the same panel in the same place, with
// the game's picture around it (Vulkan once left such a provider out and
// showed the built-in menu).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "command_output.h"
#include "platform/process.h"
#include "program_fixture.h"
#include "render/screen_capture.h"
#include "temp_folder.h"

namespace {

using namespace screen_test;

// What the window shows with the provider's menu open, and the run's lines;
// an empty screen when the renderer did not start here.
struct MenuSeen {
    std::vector<uint32_t> rgb;
    std::string out;
};

MenuSeen menu_open_on(const char* renderer) {
    MenuSeen seen;
    fennrel_test::TempFolder dir("menupage");
    VirtualDisplay display;
    EXPECT_TRUE(display.start(dir.path())) << "no virtual display";
    if (display.name.empty()) return seen;
    fennrel_test::place_program(dir.path(), FENNREL_TEST_PLUGIN_EXE);
    mods_test::install_enabled_package(dir.path() / "mods", "mp", "[[plugin]]\nfeature = \"f\"\nid = \"test.menu-page\"\n");
    Child program;
    const fs::path out = dir.path() / "out.txt";
    EXPECT_TRUE(program.start({(dir.path() / "fennrel").string(), "--no-launcher", "--renderer", renderer, "--disc",
                               std::string(FENNREL_GUEST_DIR) + "/demo.cue", "--memcard-dir",
                               (dir.path() / "cards").string()},
                              {"DISPLAY=" + display.name, "SDL_AUDIODRIVER=dummy", "LSAN_OPTIONS=detect_leaks=0",
                               "PSX_EXIT_AFTER_MS=120000"},
                              out, dir.path()));
    const long before = wait_for_lit(display, program, 100000);
    seen.out = read_file(out);
    if (seen.out.find(std::string("renderer = ") + renderer) == std::string::npos) return seen;
    EXPECT_GE(before, 100000) << seen.out;
    EXPECT_NE(seen.out.find("fennrel: in-game menu ready (test menu page)"), std::string::npos) << seen.out;
    int status = 0;
    const std::string window = fennrel_test::program_output(
        {"timeout", "30", "xdotool", "search", "--sync", "--pid", std::to_string(program.pid)}, &status,
        {{"DISPLAY=" + display.name}, ""});
    EXPECT_FALSE(window.empty());
    if (window.empty()) return seen;
    fennrel_test::program_output({"timeout", "30", "xdotool", "key", "--window", window.substr(0, window.find('\n')),
                                  "F10"},
                                 &status, {{"DISPLAY=" + display.name}, ""});
    bool drawn = false;
    for (auto end = std::chrono::steady_clock::now() + 30s; !drawn && std::chrono::steady_clock::now() < end;) {
        drawn = read_file(out).find("test menu page: drawn at") != std::string::npos;
        if (!drawn) std::this_thread::sleep_for(20ms);
    }
    seen.out = read_file(out);
    EXPECT_TRUE(drawn) << seen.out;
    // Held with the menu: two captures half a second apart that agree.
    std::vector<uint32_t> last;
    for (auto end = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < end;) {
        std::this_thread::sleep_for(500ms);
        Screen s;
        if (!read_screen(display.screen_file, &s)) continue;
        if (s.rgb == last) break;
        last = s.rgb;
    }
    seen.rgb = last;
    return seen;
}

bool is_blue(uint32_t p) { return p == 0x0000FFu; }
bool is_orange(uint32_t p) { return (p >> 16) == 0xFF && (p & 0xFF) == 0 && ((p >> 8) & 0xFF) >= 126 && ((p >> 8) & 0xFF) <= 129; }

}  // namespace

TEST(ModMenuPage, AModsMenuProviderShowsOnVulkanAsOnOpenGL) {
    if (!fs::exists(std::string(FENNREL_GUEST_DIR) + "/demo.cue")) GTEST_SKIP() << "built without the guest programs";
    if (fennrel::platform::find_in_path("Xvfb").empty() || fennrel::platform::find_in_path("xdotool").empty())
        GTEST_SKIP() << "Xvfb or xdotool is missing";
    const MenuSeen gl = menu_open_on("opengl");
    if (gl.rgb.empty() && gl.out.find("renderer = opengl") == std::string::npos) GTEST_SKIP() << "no OpenGL here";
    const MenuSeen vk = menu_open_on("vulkan");
    if (vk.out.find("renderer = vulkan") == std::string::npos) GTEST_SKIP() << "no Vulkan here\n" << vk.out;
    ASSERT_FALSE(gl.rgb.empty());
    ASSERT_EQ(gl.rgb.size(), vk.rgb.size());
    long blue[2] = {}, orange[2] = {}, around[2] = {}, differ = 0;
    const std::vector<uint32_t>* both[2] = {&gl.rgb, &vk.rgb};
    for (int i = 0; i < 2; ++i)
        for (uint32_t p : *both[i]) {
            blue[i] += is_blue(p);
            orange[i] += is_orange(p);
            around[i] += p != 0 && !is_blue(p) && !is_orange(p);
        }
    for (size_t k = 0; k < gl.rgb.size(); ++k) {
        const uint32_t a = gl.rgb[k], b = vk.rgb[k];
        for (int shift = 0; shift < 24; shift += 8) {
            const int d = int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF);
            if (d > 24 || d < -24) {
                ++differ;
                break;
            }
        }
    }
    std::printf("menu page: blue %ld / %ld, orange %ld / %ld, picture around it %ld / %ld (OpenGL / Vulkan), "
                "%ld pixels differ\n",
                blue[0], blue[1], orange[0], orange[1], around[0], around[1], differ);
    // The window is 1280 x 960: the panel a quarter of it, its square a
    // sixteenth, in the same pixels on both.
    EXPECT_EQ(blue[0], 320L * 240L);
    EXPECT_EQ(blue[1], blue[0]) << vk.out;
    EXPECT_EQ(orange[1], orange[0]) << vk.out;
    EXPECT_GE(around[1], around[0] * 9 / 10) << "the game's picture behind the menu";
    EXPECT_LT(differ, long(gl.rgb.size() / 50)) << differ << " pixels differ";
}
