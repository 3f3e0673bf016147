// The setup jobs with fake callbacks: generate chains the rebuild, a built
// program with restart asked ends in the relaunch action, failures leave
// their message, and a closing launcher waits for a running job.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "launcher/launcher_setup.h"
#include "launcher/model/entry.h"
#include "launcher/model/model.h"
#include "native/codegen/codegen_host.h"
#include "temp_folder.h"

namespace {

namespace fs = std::filesystem;

std::atomic<int> g_generated{0}, g_rebuilt{0};
std::string g_disc, g_exe;

int fake_generate(const char* input, char* out, size_t out_size, char*, size_t, MarlLauncherCJobProgressFn progress,
                  void* user) {
    progress(user, "half way", 0.5f);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::snprintf(out, out_size, "%s", g_disc.c_str());
    ++g_generated;
    return input && *input;
}
int fake_rebuild(const char*, char* out, size_t out_size, char*, size_t, MarlLauncherCJobProgressFn, void*) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::snprintf(out, out_size, "%s", g_exe.c_str());
    ++g_rebuilt;
    return 1;
}
int failing_setup_rebuild(const char*, char*, size_t, char* msg, size_t size, MarlLauncherCJobProgressFn, void*) {
    std::snprintf(msg, size, "Native build tools are missing.");
    return 0;
}

}  // namespace

TEST(LauncherSetupJobs, GenerateThenRebuildEndsInRelaunch) {
    fennrel_test::TempFolder dir("launcher_jobs");
    g_disc = (dir.path() / "game.cue").string();
    g_exe = (dir.path() / "built" / "game").string();
    {
        FILE* f = std::fopen(g_disc.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fclose(f);
    }
    auto m = std::make_unique<LauncherModel>();
    MarlLauncherCGameInfo g{};
    g.system_name = "PLAYSTATION";
    g.setup_mode = 1;
    g.setup_sidecars_skipped = 1;  // the test writes nothing beside the executable
    g.generate = fake_generate;
    g.rebuild = fake_rebuild;
    g.rebuild_offered = 1;
    g.rebuild_flag = 1;
    launcher_model_init(m.get(), nullptr, &g, nullptr);
    EXPECT_EQ(m->setup_open, 1);  // no media yet
    g_generated = g_rebuilt = 0;
    ASSERT_EQ(launcher_model_start_prepare_disc(m.get(), "/dump/source.bin"), 1);
    EXPECT_EQ(launcher_model_start_prepare_disc(m.get(), "/dump/source.bin"), 0) << "one job at a time";
    for (int i = 0; i < 400 && m->job_running; ++i) {
        launcher_model_poll_prepare_disc(m.get());
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(m->job_running, 0);
    EXPECT_EQ(g_generated.load(), 1);
    EXPECT_EQ(g_rebuilt.load(), 1);
    EXPECT_STREQ(m->media_path, g_disc.c_str());
    EXPECT_STREQ(m->built_exe, g_exe.c_str());
    EXPECT_EQ(m->setup_built, 1);
    EXPECT_EQ(m->action, 3);
    EXPECT_STREQ(m->job_status, "Build complete \xE2\x80\x94 restarting\xE2\x80\xA6");
    // The entry hands off for the relaunch into the built program.
    LauncherEntryRun run{};
    run.model = m.get();
    run.baseline = m->settings;
    auto settings = std::make_unique<MarlLauncherCSettings>();
    char out[1024] = "";
    EXPECT_EQ(launcher_entry_finish(&run, settings.get(), &g, nullptr, out, sizeof out), 3);
    EXPECT_EQ(std::string(out), g_disc);
    char exe[1024] = "";
    ASSERT_EQ(marl_launcher_relaunch_exe(exe, sizeof exe), 1);
    EXPECT_EQ(std::string(exe), g_exe);
    marl_launcher_set_relaunch_exe(nullptr);
}

TEST(LauncherSetupJobs, CloseWaitsForTheRunningJob) {
    fennrel_test::TempFolder dir("launcher_jobs_wait");
    g_disc = (dir.path() / "game.cue").string();
    g_exe = (dir.path() / "game").string();
    auto m = std::make_unique<LauncherModel>();
    MarlLauncherCGameInfo g{};
    g.system_name = "PLAYSTATION";
    g.setup_mode = 1;
    g.setup_sidecars_skipped = 1;
    g.generate = fake_generate;
    g.rebuild = fake_rebuild;
    g.rebuild_offered = 1;
    launcher_model_init(m.get(), nullptr, &g, nullptr);
    g_generated = g_rebuilt = 0;
    ASSERT_EQ(launcher_model_start_prepare_disc(m.get(), "/dump/source.bin"), 1);
    launcher_model_wait_setup_job(m.get());  // the chained rebuild too
    EXPECT_EQ(m->job_running, 0);
    EXPECT_EQ(g_rebuilt.load(), 1);
    EXPECT_EQ(m->action, 0);  // no restart asked
    // A failed rebuild leaves its message and no built program.
    g.rebuild = failing_setup_rebuild;
    g.generate = nullptr;
    launcher_model_init(m.get(), nullptr, &g, g_disc.c_str());
    ASSERT_EQ(launcher_model_start_rebuild(m.get()), 1);
    launcher_model_wait_setup_job(m.get());
    EXPECT_STREQ(m->job_error, "Native build tools are missing.");
    EXPECT_STREQ(m->built_exe, "");
}

// Map-all walks the 24 PlayStation bindings in its fixed order, for a
// gamepad player waiting for the pad to rest between steps.
TEST(LauncherControls, MapAllTakesTwentyFourSteps) {
    auto m = std::make_unique<LauncherModel>();
    MarlLauncherCGameInfo g{};
    g.system_name = "PLAYSTATION";
    g.pad_mode_offered = 1;
    g.per_player_pad_mode = 1;
    launcher_model_init(m.get(), nullptr, &g, nullptr);
    launcher_model_set_source(m.get(), 0, 2, 0, "Pad", "03000000aaaa");
    ASSERT_EQ(launcher_model_active_button_count(m.get(), 0), 24);
    launcher_model_begin_map_all(m.get());
    std::vector<int> order;
    for (int step = 0; step < 30 && m->map_all_active; ++step) {
        ASSERT_TRUE(m->capture_active);
        EXPECT_TRUE(m->capture_pad);
        order.push_back(m->capture_target);
        launcher_model_set_captured_pad(m.get(), 100 + m->capture_target);
        launcher_model_map_all_advance(m.get());
        if (m->map_all_active) {
            EXPECT_TRUE(m->wait_for_rest);
        }
    }
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 16, 17, 18, 19, 6, 5, 7, 4, 20, 21, 22, 23, 8, 9, 10, 11, 14, 15,
                                       12, 13}));
    EXPECT_FALSE(m->map_all_active);
    EXPECT_FALSE(m->capture_active);
    EXPECT_EQ(m->settings.pad_bindings[0][23], 123);
    // A keyboard player: key captures, no waiting.
    launcher_model_set_source(m.get(), 0, 1, 0, nullptr, nullptr);
    launcher_model_begin_map_all(m.get());
    EXPECT_FALSE(m->capture_pad);
    launcher_model_set_captured_key(m.get(), 44);
    launcher_model_map_all_advance(m.get());
    EXPECT_FALSE(m->wait_for_rest);
    EXPECT_EQ(m->settings.key_bindings[0][0], 44);
    EXPECT_EQ(m->capture_target, 1);
    EXPECT_STREQ(launcher_model_player_src_label(m.get(), 0), "Keyboard");
    launcher_model_cycle_player_src(m.get(), 0);
    EXPECT_STREQ(launcher_model_player_src_label(m.get(), 0), "Gamepad");
    EXPECT_STREQ(launcher_hotkey_name(26), "Diagnostic capture mark");
    EXPECT_STREQ(launcher_view_name(8), "?");
}

// The real setup host with no build tools on the PATH: the toolchain step
// runs the host's check on the job thread and shows its text.
TEST(LauncherSetupJobs, RealHostNamesMissingTools) {
    fennrel_test::TempFolder dir("launcher_real_host");
    const fs::path root = dir.path() / "proj";
    fs::create_directories(root / "fennrel");
    fs::create_directories(root / "build-release");
    fs::create_directories(dir.path() / "empty");
    std::ofstream(root / "game.toml") << "[game]\nid = \"x\"\n";
    std::ofstream(root / "fennrel" / "fennrel_cli.py") << "";
    struct SavedEnv {
        std::vector<std::pair<std::string, std::optional<std::string>>> saved;
        void set(const char* name, const char* value) {
            const char* old = std::getenv(name);
            saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
            if (value) ::setenv(name, value, 1);
            else ::unsetenv(name);
        }
        ~SavedEnv() {
            for (auto it = saved.rbegin(); it != saved.rend(); ++it) {
                if (it->second) ::setenv(it->first.c_str(), it->second->c_str(), 1);
                else ::unsetenv(it->first.c_str());
            }
            fennrel::codegen::reset_host_state();
        }
    } env;
    env.set("LT_PROJECT_ROOT", root.c_str());
    env.set("LT_BUILD_DIR", nullptr);
    env.set("LT_FORCE_SETUP", nullptr);
    env.set("PATH", (dir.path() / "empty").c_str());
    static const CodegenHostConfig config = {"Launcher Test", "LT_PROJECT_ROOT", "LT_BUILD_DIR", "LT_FORCE_SETUP",
                                             nullptr, nullptr, nullptr, "generated/SLUS_000.01_dispatch.c",
                                             "build-release", "psx-runtime", "lt", nullptr, nullptr, nullptr};
    MarlLauncherCGameInfo g{};
    g.system_name = "PLAYSTATION";
    ASSERT_EQ(fennrel_codegen_host_apply(&g, &config), 1);
    ASSERT_TRUE(g.toolchain_offered);
    g.toolchain_checks_only = 1;  // as the host's game info says of these callbacks
    g.setup_sidecars_skipped = 1;
    auto m = std::make_unique<LauncherModel>();
    launcher_model_init(m.get(), nullptr, &g, nullptr);
    EXPECT_TRUE(m->setup_open);
    EXPECT_FALSE(m->toolchain_ready);
    ASSERT_EQ(launcher_model_start_ensure_toolchain(m.get()), 1);
    EXPECT_STREQ(m->job_title, "Checking build tools\xE2\x80\xA6");
    EXPECT_STREQ(m->job_status, "Checking native build tools\xE2\x80\xA6") << "nothing is downloaded";
    launcher_model_wait_setup_job(m.get());
    EXPECT_STREQ(m->job_error,
                 "Native build tools are missing. Install CMake, Ninja, Python 3, and C/C++ compilers with your package "
                 "manager, then check tools again.");
    EXPECT_STREQ(m->job_status, "");
    EXPECT_FALSE(m->toolchain_ready);
    // Kicking a BIOS regeneration without tools opens the build-tools step
    // when the setup page asked for it.
    m->return_to_setup = 1;
    lm_kick_bios_regen(m.get());
    EXPECT_TRUE(m->setup_open);
    EXPECT_EQ(m->tools_step_passed, 0);
}

// Setup mode, and with it the wizard, only for a program without its game
// code that finds its project folder and the tool, or for a forced setup; a
// product (its sources generated) and a program outside any project keep
// the plain dashboard.
TEST(LauncherSetupJobs, SetupModeOnlyWithoutGameCodeAndWithTheTool) {
    fennrel_test::TempFolder dir("launcher_setup_mode");
    const struct {
        bool project, game_code, forced;
        int setup_mode, setup_needed;
    } cases[] = {
        {false, false, false, 0, 0},  // a plain run: no project here
        {false, false, true, 1, 1},   // forced: the wizard names what is missing
        {true, false, false, 1, 1},   // the setup host of a fresh project
        {true, true, false, 0, 0},    // the product: the plain dashboard
        {true, true, true, 1, 1},
    };
    static const CodegenHostConfig config = {"Launcher Test", "LT_PROJECT_ROOT", "LT_BUILD_DIR", "LT_FORCE_SETUP",
                                             nullptr, nullptr, nullptr, "generated/SLUS_000.01_dispatch.c",
                                             "build-release", "psx-runtime", "lt", nullptr, nullptr, nullptr};
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(n);
        const fs::path root = dir.path() / ("p" + std::to_string(n++));
        fs::create_directories(root / "fennrel" / "generated");
        fs::create_directories(root / "generated");
        if (c.project) {
            std::ofstream(root / "game.toml") << "[game]\nid = \"x\"\n";
            std::ofstream(root / "fennrel" / "fennrel_cli.py") << "";
        }
        if (c.game_code) {
            std::ofstream(root / "generated" / "SLUS_000.01_dispatch.c") << "";
            std::ofstream(root / "fennrel" / "generated" / "SCPH1001_full.c") << "";
            std::ofstream(root / "fennrel" / "generated" / "SCPH1001_dispatch.c")
                << "const void* SCPH1001_psx_bios_backend;\n";
        }
        ::setenv("LT_PROJECT_ROOT", root.c_str(), 1);
        if (c.forced) ::setenv("LT_FORCE_SETUP", "1", 1);
        else ::unsetenv("LT_FORCE_SETUP");
        MarlLauncherCGameInfo g{};
        g.system_name = "PLAYSTATION";
        fennrel_codegen_host_apply(&g, &config);
        EXPECT_EQ(g.setup_offered, 1);
        EXPECT_EQ(g.setup_mode, c.setup_mode);
        EXPECT_EQ(g.setup_needed, c.setup_needed);
        g.setup_sidecars_skipped = 1;
        g.toolchain_offered = 0;  // no tool checks run in this table
        auto m = std::make_unique<LauncherModel>();
        launcher_model_init(m.get(), nullptr, &g, nullptr);
        EXPECT_EQ(m->setup_open != 0, c.setup_mode != 0) << "no disc yet: the wizard opens only in setup mode";
        EXPECT_EQ(m->game.generate != nullptr, c.project && c.setup_mode) << "a product offers no generate";
    }
    ::unsetenv("LT_PROJECT_ROOT");
    ::unsetenv("LT_FORCE_SETUP");
    fennrel::codegen::reset_host_state();
}
