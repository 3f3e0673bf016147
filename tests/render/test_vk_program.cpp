// The program on the Vulkan renderer under xvfb-run (Mesa's lavapipe): the
// start on Vulkan from the command line and from the player's settings.toml
// for a game that offers Vulkan, and the fall-back by the renderer front's
// rule when no Vulkan driver can be found.
#include <gtest/gtest.h>

#ifndef FENNREL_NO_VULKAN

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <stb/stb_image.h>

#include "command_output.h"
#include "ended_picture.h"
#include "platform/process.h"
#include "program_place.h"
#include "temp_folder.h"

namespace {

namespace fs = std::filesystem;

struct ProgramRun {
    int status = -1;
    std::string out;
};

// The program (or a link to it) windowed under a private X server for
// about a second and a half.
ProgramRun run_windowed(const std::string& exe, const std::vector<std::string>& args, const std::vector<std::string>& extra_env) {
    const fennrel_test::TempFolder auth("fennrel-xauth-");
    std::vector<std::string> argv = {"timeout", "120", "xvfb-run", "-a", "-f", (auth.path() / "Xauthority").string(),
                                     "-s", "-screen 0 1280x1024x24", exe, "--no-launcher"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> env = {"SDL_AUDIODRIVER=dummy", "PSX_EXIT_AFTER_MS=1500", "LIBGL_ALWAYS_SOFTWARE=1",
                                    "LSAN_OPTIONS=detect_leaks=0"};
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    ProgramRun r;
    r.out = fennrel_test::program_output(argv, &r.status, {env, ""});
    return r;
}

const char* const kReady = "fennrel: vulkan: instance/device/swapchain/VRAM + raw mirror/pipelines ready";
const char* const kOnVulkan = "fennrel: renderer = vulkan (vulkan)";

TEST(VkProgram, StartsOnVulkanOrGivesWayByTheFrontsRule) {
    if (fennrel::platform::find_in_path("xvfb-run").empty()) GTEST_SKIP() << "xvfb-run is missing";
    const ProgramRun on = run_windowed(FENNREL_EXE, {"--renderer", "vulkan"}, {});
    ASSERT_TRUE(WIFEXITED(on.status)) << on.out;
    EXPECT_EQ(WEXITSTATUS(on.status), 0) << on.out;
    if (on.out.find(kReady) == std::string::npos) GTEST_SKIP() << "no Vulkan device here\n" << on.out;
    EXPECT_NE(on.out.find("fennrel: vulkan: device = "), std::string::npos) << on.out;
    EXPECT_NE(on.out.find(kOnVulkan), std::string::npos) << on.out;
    EXPECT_EQ(on.out.find("requested but unavailable"), std::string::npos) << on.out;

    // No driver to be found: the failure's own line, then the front gives
    // way to OpenGL (the window made again for it), which runs.
    const ProgramRun off = run_windowed(FENNREL_EXE, {"--renderer", "vulkan"}, {"VK_ICD_FILENAMES=/nonexistent.json"});
    ASSERT_TRUE(WIFEXITED(off.status)) << off.out;
    EXPECT_EQ(WEXITSTATUS(off.status), 0) << off.out;
    EXPECT_NE(off.out.find("fennrel: vulkan: "), std::string::npos) << off.out;
    EXPECT_EQ(off.out.find(kReady), std::string::npos) << off.out;
    EXPECT_NE(off.out.find("fennrel: renderer = vulkan requested but unavailable \u2014 falling back to opengl"),
              std::string::npos)
        << off.out;
    EXPECT_NE(off.out.find("fennrel: GL GPU pipeline ready"), std::string::npos) << off.out;
}

// A game whose game.toml offers Vulkan, and the player's settings.toml
// (beside the program) choosing it: the run starts on Vulkan.
TEST(VkProgram, SettingsChoiceStartsAGameOfferingVulkanOnVulkan) {
    if (fennrel::platform::find_in_path("xvfb-run").empty()) GTEST_SKIP() << "xvfb-run is missing";
    if (!fs::exists(FENNREL_GUEST_DIR "/demo.cue")) GTEST_SKIP() << "built without the guest programs";
    const fennrel_test::TempFolder dir("fennrel-vk-settings-");
    fennrel_test::place_program(dir.path());
    std::ofstream(dir.path() / "settings.toml") << "[video]\nrenderer = \"vulkan\"\n";
    std::ofstream(dir.path() / "game.toml") << "[game]\nname = \"Demo\"\nexe = \"" FENNREL_GUEST_DIR
                                               "/demo.exe\"\nload_address = \"0x80010000\"\n"
                                               "entry_pc = \"0x80010000\"\n[recompiler]\nseeds = \"seeds.txt\"\n"
                                               "[video]\noffer_vulkan = true\n";
    const ProgramRun r = run_windowed((dir.path() / "fennrel").string(),
                               {"--game", (dir.path() / "game.toml").string(), "--disc", FENNREL_GUEST_DIR "/demo.cue",
                                "--memcard-dir",
                                (dir.path() / "cards").string()},
                               {});
    ASSERT_TRUE(WIFEXITED(r.status)) << r.out;
    EXPECT_EQ(WEXITSTATUS(r.status), 0) << r.out;
    if (r.out.find("fennrel: vulkan: device = ") == std::string::npos)
        GTEST_SKIP() << "no Vulkan device here\n" << r.out;
    EXPECT_NE(r.out.find("fennrel: renderer backend requested: vulkan"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(kReady), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(kOnVulkan), std::string::npos) << r.out;
}

// settings.toml choosing Vulkan for a game that does not offer it (a
// game.toml without [video] offer_vulkan, and a plain run with no game.toml):
// the run says so and draws with OpenGL; --renderer vulkan still forces it.
TEST(VkProgram, SettingsChoiceOfVulkanForAGameNotOfferingItUsesOpenGL) {
    if (fennrel::platform::find_in_path("xvfb-run").empty()) GTEST_SKIP() << "xvfb-run is missing";
    if (!fs::exists(FENNREL_GUEST_DIR "/demo.cue")) GTEST_SKIP() << "built without the guest programs";
    const fennrel_test::TempFolder dir("fennrel-vk-not-offered-");
    fennrel_test::place_program(dir.path());
    std::ofstream(dir.path() / "settings.toml") << "[video]\nrenderer = \"vulkan\"\n";
    // The game.toml away from the program: the plain run finds none.
    fs::create_directories(dir.path() / "game");
    std::ofstream(dir.path() / "game" / "game.toml") << "[game]\nname = \"Demo\"\nexe = \"" FENNREL_GUEST_DIR
                                               "/demo.exe\"\nload_address = \"0x80010000\"\n"
                                               "entry_pc = \"0x80010000\"\n[recompiler]\nseeds = \"seeds.txt\"\n";
    const std::string said =
        "fennrel: settings requested Vulkan, but this game does not offer Vulkan in the launcher; using OpenGL.";
    const std::string cards = (dir.path() / "cards").string();
    const struct {
        const char* name;
        std::vector<std::string> args;
        bool vulkan;
    } cases[] = {
        {"game.toml without offer_vulkan",
         {"--game", (dir.path() / "game" / "game.toml").string(), "--disc", FENNREL_GUEST_DIR "/demo.cue", "--memcard-dir", cards},
         false},
        {"plain run", {"--no-launcher", "--memcard-dir", cards}, false},
        {"--renderer vulkan", {"--no-launcher", "--memcard-dir", cards, "--renderer", "vulkan"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ProgramRun r = run_windowed((dir.path() / "fennrel").string(), c.args, {});
        ASSERT_TRUE(WIFEXITED(r.status)) << r.out;
        EXPECT_EQ(WEXITSTATUS(r.status), 0) << r.out;
        if (c.vulkan) {
            EXPECT_EQ(r.out.find(said), std::string::npos) << r.out;
            EXPECT_NE(r.out.find("fennrel: renderer backend requested: vulkan"), std::string::npos) << r.out;
        } else {
            EXPECT_NE(r.out.find(said), std::string::npos) << r.out;
            EXPECT_EQ(r.out.find("fennrel: renderer backend requested: vulkan"), std::string::npos) << r.out;
            EXPECT_NE(r.out.find("fennrel: GL GPU pipeline ready"), std::string::npos) << r.out;
        }
    }
}

// The demo from its disc (a reel of 8 frames, then the program ends and its
// last picture stays) on `renderer` at 4x, windowed; once it has ended, the
// debug server's screenshot of it, written as `name` in the folder's
// debug-out/. The log, for messages.
std::string last_picture_shot(const fs::path& dir, const std::string& renderer, const std::string& name) {
    const fennrel_test::EndedPicture r = fennrel_test::ended_picture_shot(
        FENNREL_EXE,
        {"--no-launcher", "--disc", FENNREL_GUEST_DIR "/demo.cue", "--renderer", renderer, "--memcard-dir",
         (dir / "cards").string()},
        {"PSX_EXIT_AFTER_MS=90000", "PSX_INTERNAL_RESOLUTION=4x", "LIBGL_ALWAYS_SOFTWARE=1", "LSAN_OPTIONS=detect_leaks=0"},
        dir, dir / (renderer + ".log"), name);
    EXPECT_TRUE(r.ended) << r.log;
    EXPECT_NE(r.reply.find("\"ok\":true"), std::string::npos) << r.reply << "\n" << r.log;
    EXPECT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0) << r.quit << "\n" << r.log;
    return r.log;
}

// The last picture of a Vulkan run at 4x, as the debug server's screenshot
// takes it (VRAM read back from the GPU), against the software run's: the
// same within 4 per channel on average. The server answers after the
// program has ended.
TEST(VkProgram, ScreenshotMatchesTheSoftwareRun) {
    if (fennrel::platform::find_in_path("xvfb-run").empty()) GTEST_SKIP() << "xvfb-run is missing";
    if (!fs::exists(FENNREL_GUEST_DIR "/demo.cue")) GTEST_SKIP() << "built without the guest programs";
    const fennrel_test::TempFolder dir("fennrel-vk-shot-");
    const std::string vk_log = last_picture_shot(dir.path(), "vulkan", "vulkan.png");
    if (vk_log.find(kReady) == std::string::npos) GTEST_SKIP() << "no Vulkan device here\n" << vk_log;
    last_picture_shot(dir.path(), "software", "software.png");
    int w[2] = {}, h[2] = {}, n = 0;
    unsigned char* px[2] = {stbi_load((dir.path() / "debug-out/vulkan.png").c_str(), &w[0], &h[0], &n, 3),
                            stbi_load((dir.path() / "debug-out/software.png").c_str(), &w[1], &h[1], &n, 3)};
    ASSERT_NE(px[0], nullptr);
    ASSERT_NE(px[1], nullptr);
    EXPECT_EQ(w[0], w[1]);
    EXPECT_EQ(h[0], h[1]);
    if (w[0] == w[1] && h[0] == h[1]) {
        const size_t bytes = size_t(w[0]) * size_t(h[0]) * 3;
        double diff[3] = {};
        size_t lit = 0;
        for (size_t i = 0; i < bytes; ++i) {
            diff[i % 3] += std::abs(int(px[0][i]) - int(px[1][i]));
            lit += px[1][i] > 16;
        }
        for (int c = 0; c < 3; ++c) EXPECT_LE(diff[c] / double(bytes / 3), 4.0) << "channel " << c;
        EXPECT_GT(lit, bytes / 8) << "the picture is not blank";
    }
    stbi_image_free(px[0]);
    stbi_image_free(px[1]);
}

}  // namespace

#endif  // FENNREL_NO_VULKAN

namespace {

// The debug server's screenshot_hires at 4x answers the internal scale on
// Vulkan as on OpenGL (a 320 x 240 display: 1280 x 960, "scale":4), read
// from the GPU's VRAM, and the two pictures agree.
TEST(VkProgram, HiresScreenshotIsAtTheInternalScale) {
    if (fennrel::platform::find_in_path("xvfb-run").empty()) GTEST_SKIP() << "xvfb-run is missing";
    if (!fs::exists(FENNREL_GUEST_DIR "/demo.cue")) GTEST_SKIP() << "built without the guest programs";
    const fennrel_test::TempFolder dir("fennrel-vk-hires-");
    unsigned char* px[2] = {};
    int w[2] = {}, h[2] = {}, n = 0;
    const char* renderers[2] = {"vulkan", "opengl"};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(renderers[i]);
        const std::string name = std::string(renderers[i]) + "_hires.png";
        const fennrel_test::EndedPicture r = fennrel_test::ended_picture_shot(
            FENNREL_EXE,
            {"--no-launcher", "--disc", FENNREL_GUEST_DIR "/demo.cue", "--renderer", renderers[i], "--memcard-dir",
             (dir.path() / "cards").string()},
            {"PSX_EXIT_AFTER_MS=90000", "PSX_INTERNAL_RESOLUTION=4x", "LIBGL_ALWAYS_SOFTWARE=1",
             "LSAN_OPTIONS=detect_leaks=0"},
            dir.path(), dir.path() / (std::string(renderers[i]) + ".log"), name, "screenshot_hires");
        ASSERT_TRUE(r.ended) << r.log;
        if (i == 0 && r.log.find(kReady) == std::string::npos) GTEST_SKIP() << "no Vulkan device here\n" << r.log;
        EXPECT_NE(r.reply.find("\"width\":1280,\"height\":960,\"scale\":4"), std::string::npos) << r.reply;
        px[i] = stbi_load((dir.path() / "debug-out" / name).c_str(), &w[i], &h[i], &n, 3);
        ASSERT_NE(px[i], nullptr);
    }
    ASSERT_EQ(w[0], w[1]);
    ASSERT_EQ(h[0], h[1]);
    // OpenGL dithers to 15-bit colour and Vulkan keeps its shading's full
    // colour: the pictures are compared by the means of 8 x 8 blocks, where
    // the dither averages out (what stays is under 6 per channel), and a
    // picture shifted or scaled otherwise differs by far more.
    const size_t bytes = size_t(w[0]) * size_t(h[0]) * 3;
    double diff = 0;
    size_t lit = 0, blocks = 0;
    for (int by = 0; by + 8 <= h[0]; by += 8)
        for (int bx = 0; bx + 8 <= w[0]; bx += 8)
            for (int c = 0; c < 3; ++c) {
                int sum[2] = {};
                for (int y = by; y < by + 8; ++y)
                    for (int x = bx; x < bx + 8; ++x)
                        for (int k = 0; k < 2; ++k) sum[k] += px[k][(size_t(y) * size_t(w[0]) + size_t(x)) * 3 + c];
                diff += std::abs(sum[0] - sum[1]) / 64.0;
                ++blocks;
            }
    for (size_t i = 0; i < bytes; ++i) lit += px[0][i] > 16;
    EXPECT_LT(diff / double(blocks), 8.0);
    EXPECT_GT(lit, bytes / 20) << "the Vulkan picture is not black";
    stbi_image_free(px[0]);
    stbi_image_free(px[1]);
}

}  // namespace
