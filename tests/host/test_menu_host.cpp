// The menu host table and the console menu provider: refusals during a
// match, exit kinds, disc range, the window-scale reading, the provider's
// sections with and without session operations, its restart and disc
// rules, its keys, and the host sink's order of steps.
#include <gtest/gtest.h>

#include <algorithm>

#include <SDL2/SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "host/menu_host.h"
#include "host/menu_offscreen_gl.h"
#include "menu/menu_host_table.h"
#include "launcher/launcher_records.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "gpu/renderer_backend.h"
#include "gpu/renderer_front.h"
#include "config/host_option_values.h"
#include "host/run_settings.h"
#include "host/run_setup.h"
#include "host/video/video_settings.h"
#include "render/frame_pacing.h"
#include "render/gl_renderer.h"
#include "temp_folder.h"
#include "host/pause_loops.h"
#include "host/input/pad_sampling.h"
#include "platform/input/hotkey_map.h"
#include "menu/osd.h"
#include "menu/runtime_menu.h"
#include "menu/savestate_menu.h"
#include "menu/runtime_ui/console_menu_provider.h"
#include "menu/runtime_ui/imgui_frame.h"
#include "mods/plugin_api/plugin_api.h"
#include "mods/plugin_api/presentation_setters.h"
#include "mods/plugins/builtin_plugins.h"
#include "mods/runtime/runtime_mods.h"

namespace {

// The hardware renderer slots `slots` (1 OpenGL, 2 Vulkan) answer with a
// backend named `name`; the caller clears them again.
void fake_hardware_renderer(const char* name, std::initializer_list<int> slots) {
    static RendererBackend fake{};
    fake = RendererBackend{};
    fake.name = name;
    for (const int slot : slots)
        gr_set_hardware_source(slot, []() -> const RendererBackend* { return &fake; }, nullptr);
}

int g_netplay = 0;
int netplay_probe() { return g_netplay; }

struct MenuHostTest : ::testing::Test {
    void SetUp() override {
        psx_menu_host_reset();
        g_netplay = 0;
        psx_menu_host_set_netplay_probe(netplay_probe);
        host_keymap_load(nullptr);
    }
    void TearDown() override {
        psx_menu_host_reset();
        psx_runtime_menu_shutdown();
        host_osd_reset();
    }
};

TEST_F(MenuHostTest, TableRefusals) {
    const PsxMenuHost* h = psx_menu_host();
    ASSERT_EQ(h->version, 1u);
    host_pause_service();  // detached: nothing, no snapshot
    EXPECT_EQ(h->set_paused(1), 1);
    EXPECT_EQ(h->set_paused(0), 1);
    h->request_exit(5);
    EXPECT_EQ(psx_menu_host_exit_kind(), 1);  // like a quit
    h->request_exit(1);
    EXPECT_EQ(psx_menu_host_exit_kind(), 2);
    EXPECT_EQ(h->disc_insert(0), -1);
    EXPECT_EQ(h->disc_insert(2), -1);  // no roster here
    EXPECT_EQ(h->session_set(1, 5), 0);
    EXPECT_EQ(h->session_set(2, 101), 0);
    EXPECT_EQ(h->session_set(4, 0), 0);
    EXPECT_EQ(h->session_set(2, 40), 1);
    int v = -1;
    EXPECT_EQ(h->session_get(2, &v), 1);
    EXPECT_EQ(v, 40);
    for (const auto& [width, scale] : std::vector<std::pair<int, int>>{{1280, 4}, {960, 3}, {400, 1}}) {
        psx_menu_host_note_window_width(width);
        ASSERT_EQ(h->session_get(1, &v), 1);
        EXPECT_EQ(v, scale) << width;
    }
}

// The in-game menu's internal-resolution row: offered while the OpenGL or
// the Vulkan renderer draws (the software picture is 1x); it shows the
// session's resolution, offers Auto as the launcher does, keeps a choice in
// settings.toml and, where the renderer cannot change its scale live (no
// context here, or Vulkan), answers 2: the quick restart takes it.
TEST_F(MenuHostTest, InternalResolutionRowShowsTheSessionAndKeepsTheChoice) {
    fennrel_test::TempFolder dir("menu_ir");
    HostRunSettings& run = host_run_settings();
    const HostRunSettings saved = run;
    PsxVideoSession* video = psx_video_session();
    const PsxVideoSession saved_video = *video;
    run.settings_path = dir.path() / "settings.toml";
    std::ofstream(run.settings_path) << "[video]\nrenderer = \"opengl\"\n";
    host_video_session_resolution(-102, 1000);  // the session draws at 2x
    const PsxMenuHost* h = psx_menu_host();
    EXPECT_EQ(h->session_enabled(6), 0) << "software renderer";
    fake_hardware_renderer("opengl", {1, 2});
    for (const int backend : {1, 2}) {
        SCOPED_TRACE(backend);
        psx_menu_host_reset();
        host_video_session_resolution(-102, 1000);
        video->internal_scale = 2;
        gr_set_backend(backend);
        EXPECT_EQ(h->session_enabled(6), 1);
        int v = -1;
        EXPECT_EQ(h->session_get(6, &v), 1);
        EXPECT_EQ(v, 1) << "2x is the second choice";
        // Auto, the session's measured choice, shows as Auto.
        host_video_session_resolution(-2, 1000);
        EXPECT_EQ(h->session_get(6, &v), 1);
        EXPECT_EQ(v, 7);
        EXPECT_EQ(h->session_set(6, 8), 0);
        EXPECT_EQ(h->session_set(6, 6), 2);
        std::stringstream text;
        text << std::ifstream(run.settings_path).rdbuf();
        EXPECT_NE(text.str().find("internal_resolution = \"8x\""), std::string::npos) << text.str();
        EXPECT_NE(text.str().find("renderer          = \"opengl\""), std::string::npos) << text.str();
        EXPECT_EQ(h->session_get(6, &v), 1);
        EXPECT_EQ(v, 6);
        EXPECT_EQ(h->session_set(6, 7), 2);
        std::stringstream again;
        again << std::ifstream(run.settings_path).rdbuf();
        EXPECT_NE(again.str().find("internal_resolution = \"auto\""), std::string::npos) << again.str();
    }
    gr_set_backend(0);
    gr_set_hardware_source(1, nullptr, nullptr);
    gr_set_hardware_source(2, nullptr, nullptr);
    *video = saved_video;
    run = saved;
}

// The Dithering, Antialiasing and Vsync rows read what the run uses (not a
// copy of their last choice): settings.toml's "fine" shows as Fine. A choice
// reaches the renderer at the next service pass and settings.toml; Vsync is
// kept for the quick restart (answer 2) unless it is the one in force.
// Dithering and Antialiasing are offered only while the OpenGL renderer
// draws: the Vulkan renderer has neither, so a choice there would change
// nothing on screen while the row said it had.
TEST_F(MenuHostTest, PictureRowsReadTheRunAndWriteThrough) {
    fennrel_test::TempFolder dir("menu_rows");
    HostRunSettings& run = host_run_settings();
    const HostRunSettings saved = run;
    run.settings_path = dir.path() / "settings.toml";
    run.vsync = 1;
    // A 60 Hz display, so that the run has the vsync it asks for.
    PsxPresentCadence& cadence = *psx_present_cadence();
    const PsxPresentCadence saved_cadence = cadence;
    cadence.vsync_request = 1;
    cadence.host_refresh_hz = 60.0;
    cadence.pacer_period_ms = cadence.guest_period_ms = 1000.0 / 59.94;
    cadence.frame_interpolation = cadence.netplay_configured = cadence.netplay_active = cadence.vsync_disabled = 0;
    cadence.driver_vsync_unreliable = 0;
    std::ofstream(run.settings_path) << "[video]\ndithering = \"fine\"\n";
    const int saved_dither = gl_renderer_dithering(), saved_aa = gl_renderer_post_aa();
    const HostOptionValues saved_values = host_option_values;
    gl_renderer_set_dithering(2);  // as the start applies settings.toml's "fine"
    const PsxMenuHost* h = psx_menu_host();
    fake_hardware_renderer("fake", {1, 2});
    for (const int backend : {0, 2}) {
        SCOPED_TRACE(backend);
        gr_set_backend(backend);
        for (const int row : {9, 14}) {
            EXPECT_EQ(h->session_enabled(row), 0) << row;
            EXPECT_EQ(h->session_set(row, 1), 0) << row;
        }
        EXPECT_EQ(h->session_enabled(13), 1) << "vsync stays";
    }
    gr_set_backend(1);
    EXPECT_EQ(h->session_enabled(9), 1);
    EXPECT_EQ(h->session_enabled(14), 1);
    int v = -1;
    EXPECT_EQ(h->session_get(14, &v), 1);
    EXPECT_EQ(v, 2) << "Fine";
    EXPECT_EQ(h->session_get(13, &v), 1);
    EXPECT_EQ(v, 1) << "vsync on";
    EXPECT_EQ(h->session_set(14, 3), 0);
    EXPECT_EQ(h->session_set(14, 1), 1);
    EXPECT_EQ(h->session_set(9, 1), 1);
    EXPECT_EQ(h->session_get(14, &v), 1);
    EXPECT_EQ(v, 1) << "the choice shows before the service serves it";
    EXPECT_EQ(h->session_set(13, 1), 1) << "the vsync in force";
    EXPECT_EQ(h->session_set(13, 0), 2) << "a new vsync waits for the quick restart";
    EXPECT_EQ(h->session_get(13, &v), 1);
    EXPECT_EQ(v, 0);
    // The service pass (the menu attached) hands the modes to the renderer.
    static const PsxMenuProvider quiet = {1, "quiet", nullptr,
                                          [](void*, void*, void*, const PsxMenuHost*) { return 1; },
                                          nullptr, nullptr, nullptr, nullptr, nullptr};
    ASSERT_EQ(psx_menu_host_attach(&quiet, nullptr, nullptr), 1);
    host_pause_service();
    EXPECT_EQ(gl_renderer_dithering(), 1);
    EXPECT_EQ(gl_renderer_post_aa(), 1);
    std::stringstream text;
    text << std::ifstream(run.settings_path).rdbuf();
    EXPECT_NE(text.str().find("dithering = \"on\""), std::string::npos) << text.str();
    EXPECT_NE(text.str().find("antialiasing_mode = \"fxaa\""), std::string::npos) << text.str();
    EXPECT_NE(text.str().find("vsync             = \"immediate\""), std::string::npos) << text.str();
    cadence = saved_cadence;
    gl_renderer_set_dithering(saved_dither);
    gl_renderer_set_post_aa(saved_aa);
    gr_set_backend(0);
    gr_set_hardware_source(1, nullptr, nullptr);
    gr_set_hardware_source(2, nullptr, nullptr);
    host_option_values = saved_values;
    run = saved;
}

// The host's answer to the menu's video changes: a fullscreen change is
// made live (no restart bits, so the menu asks for no restart); a
// render-thread change needs a restart (bit 2, so the menu says it applies
// with a quick restart when it closes).
TEST_F(MenuHostTest, VideoApplyAsksARestartOnlyForWhatCannotChangeLive) {
    const PsxMenuHost* h = psx_menu_host();
    PsxHostVideoSettings v{};
    h->video_get(&v);
    PsxHostVideoSettings fullscreen = v;
    fullscreen.fullscreen_mode = 1;
    EXPECT_EQ(h->video_apply(&fullscreen), 0);
    PsxHostVideoSettings thread = v;
    thread.render_thread = 1;
    EXPECT_EQ(h->video_apply(&thread), 4);
    EXPECT_EQ(h->video_apply(nullptr), 0);
}

// The launcher pages a menu reuses: the game record is the launcher's own
// (system, media word, the side files beside the executable), the settings
// record carries the current video choices, and applying one asks a restart
// only for what cannot change live.
TEST_F(MenuHostTest, LauncherRecordsForMenusThatReuseLauncherPages) {
    const PsxMenuHost* h = psx_menu_host();
    // The game record sets the host's side-file paths and finds the window
    // icon once for the process: checked in a process of its own.
    EXPECT_EXIT(
        {
            MarlLauncherCGameInfo info;
            std::memset(&info, 0x5A, sizeof info);
            h->launcher_game_info(&info);
            h->launcher_game_info(nullptr);
            const auto has = [](const char* text, const char* part) {
                return text && std::string(text).find(part) != std::string::npos;
            };
            const bool ok = has(info.system_id, "psx") && has(info.system_name, "PLAYSTATION") &&
                            has(info.media_noun, "Disc") && has(info.config_path, "config.ini") &&
                            has(info.keybinds_path, "keybinds.ini") && info.bios_verify != nullptr;
            std::fprintf(stderr, "record %s\n", ok ? "complete" : "incomplete");
            std::_Exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "record complete");

    PsxHostVideoSettings v{};
    h->video_get(&v);
    MarlLauncherCSettings r{};
    h->launcher_settings_get(&r);
    EXPECT_EQ(r.fullscreen, v.fullscreen_mode);
    EXPECT_EQ(r.renderer_index, v.renderer);
    EXPECT_EQ(r.render_pipeline, v.render_thread);
    h->launcher_settings_get(nullptr);
    MarlLauncherCSettings fullscreen = r;
    fullscreen.fullscreen = 1;
    EXPECT_EQ(h->launcher_settings_apply(&fullscreen), 0);
    MarlLauncherCSettings thread = r;
    thread.render_pipeline = !v.render_thread;
    EXPECT_EQ(h->launcher_settings_apply(&thread), 4);
    EXPECT_EQ(h->launcher_settings_apply(nullptr), 0);
}

int attach_count = 0;
int fake_attach(void*, void*, void*, const PsxMenuHost*) { return ++attach_count, 1; }
int fake_is_open(void*) { return 0; }
int fake_event(void*, const void*) { return 7; }
void fake_set_open(void*, int) {}

TEST_F(MenuHostTest, MatchRefusesPausesAndDiscs) {
    // The fixture detaches the provider after the test body has returned:
    // it must outlive the body.
    static PsxMenuProvider p;
    p = PsxMenuProvider{};
    p.version = 1;
    p.name = "fake";
    p.attach = fake_attach;
    p.is_open = fake_is_open;
    p.event = fake_event;
    p.set_open = fake_set_open;
    ASSERT_EQ(psx_menu_host_attach(&p, nullptr, nullptr), 1);
    g_netplay = 1;
    host_pause_service();  // the snapshot takes the match
    const PsxMenuHost* h = psx_menu_host();
    EXPECT_EQ(h->netplay_active(), 1);
    EXPECT_EQ(h->set_paused(1), 0);
    EXPECT_EQ(h->set_paused(0), 1);
    EXPECT_EQ(h->session_enabled(5), 0);
    char json[512];
    psx_debug_menu_host_json(json, sizeof json);
    EXPECT_EQ(std::string(json).rfind("\"provider\":\"fake\",\"attached\":1,", 0), 0u) << json;
    EXPECT_NE(std::string(json).find("\"netplay\":1"), std::string::npos);
}

// The menu rows that ride on the enhancement packages, with the CRT
// filter running: each row reads the package's selection, a change is
// queued and applied at the next service pass (kept in the selection; an
// option of a running plugin reaches the picture at once, anything else
// waits for the quick restart: answer 2), and rows whose package is not
// installed are not offered.
struct ModRowsTest : MenuHostTest {
    fennrel_test::TempFolder dir{"menu_mod_rows"};
    static inline int live_applied = 0;

    static FennrelV4::ModPackage package(const std::string& id, const std::string& feature,
                                         const std::vector<std::pair<std::string, std::vector<std::string>>>& opts) {
        FennrelV4::ModPackage p;
        p.id = id;
        p.version = "1.0.0";
        FennrelV4::ModFeature f;
        f.id = feature;
        p.features.push_back(f);
        for (const auto& [name, values] : opts) {
            FennrelV4::ModOption o;
            o.feature = feature;
            o.id = name;
            o.type = FennrelV4::ModOptionType::choice;
            o.default_value = values.front();
            for (const std::string& v : values) o.choices.push_back({v, v});
            p.options.push_back(o);
        }
        return p;
    }
    void SetUp() override {
        MenuHostTest::SetUp();
        fennrel::mods::register_builtin_plugins();
        FennrelV4::mod_runtime_reset_for_tests();
        FennrelV4::RuntimeMods& r = FennrelV4::runtime_mods();
        r.packages.set_root(dir.path());
        for (const FennrelV4::ModPackage& p :
             {package("psx.enhancement.crt-filter", "crt-filter", {{"scanlines", {"off", "on"}}}),
              package("psx.enhancement.image-filtering", "image-filtering",
                      {{"smoothing", {"default", "smooth", "sharp"}},
                       {"texture_filtering", {"default", "nearest", "bilinear", "xbr"}}}),
              package("psx.enhancement.pgxp", "pgxp", {}),
              package("psx.enhancement.internal-resolution", "internal-resolution",
                      {{"resolution", {"1x", "2x", "3x", "4x", "5x", "6x", "8x"}}})})
            r.packages.catalog[p.id]["1.0.0"] = p;
        ASSERT_EQ(psx_mod_feature_enable("psx.enhancement.crt-filter", "crt-filter", 1), 1);
        r.initialized = true;
        r.committed_plan = FennrelV4::ModResolution{};
        r.committed_plan.ok = true;
        r.committed_plan.plugins = {
            {"psx.crt-filter", "psx.enhancement.crt-filter", "crt-filter", false, false, false, false}};
        live_applied = 0;
        // Counted, and the scanlines carried to the session as the host's
        // applier carries them (the Scanlines row shows those in force).
        psx_host_enh_set_live_applier([] {
            ++live_applied;
            PsxHostEnhRequests req{};
            psx_host_enh_requests(&req);
            if (req.crt_requested && req.scanlines >= 0) psx_video_set_scanlines(req.scanlines, -1.0);
        });
        static PsxMenuProvider p{};
        p.version = 1;
        p.name = "fake";
        p.attach = fake_attach;
        p.is_open = fake_is_open;
        p.event = fake_event;
        p.set_open = fake_set_open;
        ASSERT_EQ(psx_menu_host_attach(&p, nullptr, nullptr), 1);
    }
    void TearDown() override {
        psx_host_enh_set_live_applier(nullptr);
        psx_video_set_scanlines(0, -1.0);
        FennrelV4::mod_runtime_reset_for_tests();
        fennrel::mods::presentation_choices_reset();
        MenuHostTest::TearDown();
    }
};

TEST_F(ModRowsTest, RowsReadAndChangeTheirPackages) {
    const PsxMenuHost* h = psx_menu_host();
    const FennrelV4::RuntimeMods& r = FennrelV4::runtime_mods();
    struct Case {
        int row, value, answer;
        const char* package;
        const char* feature;
        const char* option;   // null: the feature's selection
        const char* kept;     // after the service: the option's value, or "1"/"0" for the selection
        int live;             // live applier calls made by this step
    };
    const char* crt = "psx.enhancement.crt-filter";
    const char* img = "psx.enhancement.image-filtering";
    const char* pgxp = "psx.enhancement.pgxp";
    const Case cases[] = {
        {10, 1, 1, crt, "crt-filter", "scanlines", "on", 1},         // running: live
        {10, 2, 0, crt, "crt-filter", "scanlines", "on", 0},         // out of range
        {11, 0, 1, img, "image-filtering", nullptr, "0", 0},         // off and not selected: nothing to do
        {11, 1, 2, img, "image-filtering", "smoothing", "smooth", 0},  // switched on for the next start
        {12, 3, 2, img, "image-filtering", "texture_filtering", "xbr", 0},
        {12, 4, 0, img, "image-filtering", "texture_filtering", "xbr", 0},
        {7, 1, 2, pgxp, "pgxp", nullptr, "1", 0},
        {8, 1, 1, crt, "crt-filter", nullptr, "1", 0},               // already running
        {8, 0, 2, crt, "crt-filter", nullptr, "0", 0},               // off at the quick restart
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "row " << c.row << " <- " << c.value);
        EXPECT_EQ(h->session_enabled(c.row), 1);
        EXPECT_EQ(h->session_set(c.row, c.value), c.answer);
        const int before = live_applied;
        host_pause_service();
        EXPECT_EQ(live_applied - before, c.live);
        if (c.option) {
            EXPECT_EQ(r.packages.feature_option_value(c.package, c.feature, c.option), c.kept);
        } else {
            EXPECT_EQ(psx_mod_feature_selected(c.package, c.feature), c.kept[0] == '1' ? 1 : 0);
        }
        if (c.answer) {
            int v = -1;
            EXPECT_EQ(h->session_get(c.row, &v), 1);
            EXPECT_EQ(v, c.value);
        }
    }
    // Kept in mods/state.toml for the next start.
    std::stringstream state;
    state << std::ifstream(dir.path() / "state.toml").rdbuf();
    EXPECT_NE(state.str().find("xbr"), std::string::npos) << state.str();

    // A fresh menu host reads the selection back (scanlines read off while
    // the CRT filter is off).
    psx_menu_host_reset();
    int v = -1;
    for (const auto& [row, expected] : std::vector<std::pair<int, int>>{{7, 1}, {8, 0}, {10, 0}, {11, 1}, {12, 3}}) {
        EXPECT_EQ(h->session_get(row, &v), 1);
        EXPECT_EQ(v, expected) << "row " << row;
    }
}

TEST_F(ModRowsTest, ResolutionRowFollowsItsPackageWhileSwitchedOn) {
    fake_hardware_renderer("opengl", {1});
    gr_set_backend(1);
    HostRunSettings& run = host_run_settings();
    const HostRunSettings saved = run;
    run.settings_path.clear();  // the settings.toml road would refuse
    const PsxMenuHost* h = psx_menu_host();
    EXPECT_EQ(h->session_set(6, 3), 0);
    ASSERT_EQ(psx_mod_feature_enable("psx.enhancement.internal-resolution", "internal-resolution", 1), 1);
    int v = -1;
    EXPECT_EQ(h->session_get(6, &v), 1);
    EXPECT_EQ(v, 0) << "the package's default, 1x";
    EXPECT_EQ(h->session_set(6, 3), 2);
    host_pause_service();
    EXPECT_EQ(FennrelV4::runtime_mods().packages.feature_option_value("psx.enhancement.internal-resolution",
                                                                      "internal-resolution", "resolution"),
              "4x");
    gr_set_backend(0);
    gr_set_hardware_source(1, nullptr, nullptr);
    run = saved;
}

// The Vulkan renderer's present draws no scanlines: its menu does not offer
// the Scanlines row (a change there would show nothing), while the package
// rows the Vulkan picture follows stay.
TEST_F(ModRowsTest, ScanlinesRowIsNotOfferedOnVulkan) {
    fake_hardware_renderer("vulkan", {2});
    const PsxMenuHost* h = psx_menu_host();
    EXPECT_EQ(h->session_enabled(10), 1) << "installed, software backend";
    gr_set_backend(2);
    EXPECT_EQ(h->session_enabled(10), 0);
    EXPECT_EQ(h->session_set(10, 1), 0);
    EXPECT_EQ(FennrelV4::runtime_mods().packages.feature_option_value("psx.enhancement.crt-filter", "crt-filter",
                                                                      "scanlines"),
              "off");
    for (const int row : {8, 11, 12}) EXPECT_EQ(h->session_enabled(row), 1) << row;
    gr_set_backend(0);
    gr_set_hardware_source(2, nullptr, nullptr);
}

TEST_F(ModRowsTest, MissingPackagesAndAMatchRefuse) {
    const PsxMenuHost* h = psx_menu_host();
    EXPECT_EQ(h->mod_set(nullptr, "f", nullptr, "true"), 0);
    EXPECT_EQ(h->mod_set("p", nullptr, nullptr, "true"), 0);
    EXPECT_EQ(h->mod_set("p", "f", "o", nullptr), 0);
    FennrelV4::runtime_mods().packages.catalog.erase("psx.enhancement.pgxp");
    EXPECT_EQ(h->session_enabled(7), 0) << "not installed";
    EXPECT_EQ(h->session_set(7, 1), 0);
    g_netplay = 1;
    host_pause_service();
    EXPECT_EQ(h->session_enabled(8), 0);
    EXPECT_EQ(h->mod_set("psx.enhancement.crt-filter", "crt-filter", nullptr, "false"), 0);
    EXPECT_EQ(h->session_set(10, 1), 0) << "not a host-only feature";
    host_pause_service();
    EXPECT_EQ(FennrelV4::runtime_mods().packages.feature_option_value("psx.enhancement.crt-filter", "crt-filter",
                                                                      "scanlines"),
              "off");
}

SDL_Event key_event(SDL_Keycode key, uint16_t mod = 0, bool repeat = false) {
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.keysym.sym = key;
    switch (key) {
    case SDLK_F10: e.key.keysym.scancode = SDL_SCANCODE_F10; break;
    case SDLK_F1: e.key.keysym.scancode = SDL_SCANCODE_F1; break;
    case SDLK_DOWN: e.key.keysym.scancode = SDL_SCANCODE_DOWN; break;
    case SDLK_l: e.key.keysym.scancode = SDL_SCANCODE_L; break;
    case SDLK_q: e.key.keysym.scancode = SDL_SCANCODE_Q; break;
    default: break;
    }
    e.key.keysym.mod = mod;
    e.key.repeat = repeat ? 1 : 0;
    return e;
}

SDL_Event pad_event(int button, bool down) {
    SDL_Event e{};
    e.type = down ? SDL_CONTROLLERBUTTONDOWN : SDL_CONTROLLERBUTTONUP;
    e.cbutton.button = uint8_t(button);
    return e;
}

// A host table of our own for the provider.
struct FakeHost {
    static inline int exits = -1, paused = 0, discs = 2, video_bits = 0;
    static inline std::vector<int> sets;
    static int set_paused(int p) { return paused = p, 1; }
    static int netplay(void) { return 0; }
    static void video_get(PsxHostVideoSettings* out) { *out = PsxHostVideoSettings{}; }
    static int video_apply(const PsxHostVideoSettings*) { return video_bits; }
    static void request_exit(int k) { exits = k; }
    static int disc_count(void) { return discs; }
    static int disc_mounted(void) { return 1; }
    static const char* disc_path(int d) { return d >= 1 && d <= discs ? "disc.cue" : ""; }
    static int disc_insert(int) { return 0; }
    static int session_get(int, int* out) { return *out = 0, 1; }
    static int session_set(int id, int v) { return sets.push_back(id * 100 + v), 1; }
    static int session_enabled(int) { return 1; }
    static PsxMenuHost table(bool sessions) {
        PsxMenuHost h{};
        h.version = 1;
        h.set_paused = set_paused;
        h.netplay_active = netplay;
        h.video_get = video_get;
        h.video_apply = video_apply;
        h.request_exit = request_exit;
        h.disc_count = disc_count;
        h.disc_mounted = disc_mounted;
        h.disc_path = disc_path;
        h.disc_insert = disc_insert;
        if (sessions) {
            h.session_get = session_get;
            h.session_set = session_set;
            h.session_enabled = session_enabled;
        }
        return h;
    }
};

struct ProviderTest : ::testing::Test {
    const PsxMenuProvider* p = marl_ui_psx_menu_provider();
    void SetUp() override {
        FakeHost::exits = -1;
        FakeHost::paused = 0;
        FakeHost::video_bits = 0;
        FakeHost::sets.clear();
    }
    void TearDown() override { p->detach(p->context); }
    std::vector<std::string> layout() {
        std::vector<std::string> out;
        std::lock_guard<std::mutex> g(vui_psx::lock());
        MarlRuntimeUi* ui = vui_psx::model();
        for (size_t s = 0; s < ui->section_count; ++s) {
            std::string line = std::string(ui->section_names[s]) + ":";
            for (size_t i = 0; i < ui->desc.item_count; ++i)
                if (std::string(ui->desc.items[i].section) == ui->section_names[s])
                    line += std::string(" ") + ui->desc.items[i].label + ";";
            out.push_back(line);
        }
        return out;
    }
    int send(const SDL_Event& e) { return p->event(p->context, &e); }
    MarlRuntimeUi* ui() { return vui_psx::model(); }
};

TEST_F(ProviderTest, SectionsWithAndWithoutSessionOperations) {
    PsxMenuHost wrong = FakeHost::table(false);
    wrong.version = 2;
    EXPECT_EQ(p->attach(p->context, nullptr, nullptr, &wrong), 0);
    EXPECT_EQ(vui_psx::model(), nullptr);
    static PsxMenuHost plain = FakeHost::table(false);
    ASSERT_EQ(p->attach(p->context, nullptr, nullptr, &plain), 1);
    EXPECT_EQ(layout(), (std::vector<std::string>{
                            "Display: Fullscreen;",
                            "System: Resume game; Pause in menu; Return to launcher; Quit game;",
                            "Graphics: Render thread; Smooth motion;",
                            "Disc: Selected disc; Insert disc and resume;",
                        }));
    static PsxMenuHost full = FakeHost::table(true);
    ASSERT_EQ(p->attach(p->context, nullptr, nullptr, &full), 1);
    EXPECT_EQ(layout(),
              (std::vector<std::string>{
                  "Display: Fullscreen; Window scale; Scanlines; Smoothing; Texture filtering; Dithering; Vsync;",
                  "Audio: Volume;",
                  "System: Resume game; Pause in menu; Return to launcher; Quit game; Restart game;",
                  "Graphics: Render thread; Smooth motion; Internal resolution; PGXP precision; Antialiasing; "
                  "CRT filter;",
                  "Disc: Selected disc; Insert disc and resume; Reinsert current disc;",
                  "Input: Controller 1 port;",
              }));
}

// The Render thread and Smooth motion rows are offered while the host says
// the renderer has a render thread (answer 15): the Vulkan renderer has
// none, so there a change would only restart the game. The host's own
// answer follows the renderer.
TEST_F(ProviderTest, RenderThreadRowsFollowTheHostsRenderer) {
    static PsxMenuHost no_thread = FakeHost::table(true);
    no_thread.session_enabled = [](int id) { return id == 15 ? 0 : 1; };
    ASSERT_EQ(p->attach(p->context, nullptr, nullptr, &no_thread), 1);
    const auto enabled = [&](const char* id) {
        std::lock_guard<std::mutex> g(vui_psx::lock());
        for (size_t i = 0; i < ui()->desc.item_count; ++i)
            if (std::string(ui()->desc.items[i].id) == id)
                return marl_runtime_ui_item_enabled(ui(), &ui()->desc.items[i]);
        return -1;
    };
    EXPECT_EQ(enabled("graphics.render_thread"), 0);
    EXPECT_EQ(enabled("graphics.smooth_motion"), 0);
    EXPECT_EQ(enabled("display.fullscreen"), 1);
    static PsxMenuHost full = FakeHost::table(true);
    ASSERT_EQ(p->attach(p->context, nullptr, nullptr, &full), 1);
    EXPECT_EQ(enabled("graphics.render_thread"), 1);
    EXPECT_EQ(enabled("graphics.smooth_motion"), 1);

    fake_hardware_renderer("fake", {1, 2});
    const PsxMenuHost* h = psx_menu_host();
    for (const auto& [backend, offered] : std::vector<std::pair<int, int>>{{1, 1}, {2, 0}, {0, 1}}) {
        gr_set_backend(backend);
        EXPECT_EQ(h->session_enabled(15), offered) << backend;
    }
    gr_set_hardware_source(1, nullptr, nullptr);
    gr_set_hardware_source(2, nullptr, nullptr);
}

// For a presenter without OpenGL (Vulkan) the open menu is drawn into an
// image by the software menu renderer; a closed menu draws nothing, and the
// host offers no menu image while the provider is not attached for it.
TEST_F(ProviderTest, OpenMenuDrawsAsAnImageForAPresenterWithoutOpenGL) {
    static PsxMenuHost full = FakeHost::table(true);
    ASSERT_EQ(p->attach(p->context, nullptr, nullptr, &full), 1);
    std::vector<uint32_t> px(640 * 480, 0x12345678u);
    EXPECT_EQ(marl_ui_psx_menu_draw_image(px.data(), 640, 480, 640 * 4), 0);
    EXPECT_EQ(std::count(px.begin(), px.end(), 0x12345678u), std::ptrdiff_t(px.size()));
    p->set_open(p->context, 1);
    EXPECT_EQ(marl_ui_psx_menu_draw_image(px.data(), 640, 480, 640 * 4), 1);
    EXPECT_LT(std::count(px.begin(), px.end(), 0x12345678u), std::ptrdiff_t(px.size()) / 2);
    const uint32_t* image = nullptr;
    int w = 0, h = 0;
    EXPECT_EQ(psx_menu_host_menu_image(&image, &w, &h), 0);
    p->set_open(p->context, 0);
}

TEST_F(ProviderTest, OpeningPausesAndAFullscreenChangeRestartsOnClose) {
    static PsxMenuHost full = FakeHost::table(true);
    ASSERT_EQ(p->attach(p->context, nullptr, nullptr, &full), 1);
    p->set_open(p->context, 1);
    EXPECT_EQ(FakeHost::paused, 1);
    EXPECT_STREQ(ui()->desc.subtitle, "Mounted: Disc 1");
    // Display > Fullscreen, right: video_apply reports a restart bit.
    FakeHost::video_bits = 1;
    marl_ui_psx_menu_input(MARL_RUNTIME_UI_INPUT_ACCEPT);
    marl_ui_psx_menu_input(MARL_RUNTIME_UI_INPUT_RIGHT);
    EXPECT_STREQ(ui()->status, "Applies with a quick restart when you close the menu");
    p->set_open(p->context, 0);
    EXPECT_EQ(FakeHost::paused, 0);
    EXPECT_EQ(FakeHost::exits, 2);
    // No restart bits: closing does not restart.
    FakeHost::exits = -1;
    FakeHost::video_bits = 0;
    p->set_open(p->context, 1);
    marl_ui_psx_menu_input(MARL_RUNTIME_UI_INPUT_ACCEPT);
    marl_ui_psx_menu_input(MARL_RUNTIME_UI_INPUT_RIGHT);
    p->set_open(p->context, 0);
    EXPECT_EQ(FakeHost::exits, -1);
}

// Pause in menu is the run's own choice (no row of settings.toml keeps it):
// the row's help and its status say so, and switching it off in the open
// menu lets the game run at once, on again holds it.
TEST_F(ProviderTest, PauseInMenuIsForThisRunAndSaysSo) {
    static PsxMenuHost full = FakeHost::table(true);
    ASSERT_EQ(p->attach(p->context, nullptr, nullptr, &full), 1);
    p->set_open(p->context, 1);
    EXPECT_EQ(FakeHost::paused, 1);
    {
        std::lock_guard<std::mutex> g(vui_psx::lock());
        ASSERT_EQ(marl_runtime_ui_open_section(ui(), "System"), 1);
        ui()->row = 1;
        const MarlRuntimeUiItem* row = nullptr;
        for (size_t i = 0; i < ui()->desc.item_count; ++i)
            if (std::string(ui()->desc.items[i].id) == "system.pause_in_menu") row = &ui()->desc.items[i];
        ASSERT_NE(row, nullptr);
        EXPECT_STREQ(row->label, "Pause in menu");
        EXPECT_STREQ(row->help, "Hold the game while a menu is open.");
    }
    marl_ui_psx_menu_input(MARL_RUNTIME_UI_INPUT_LEFT);
    EXPECT_EQ(FakeHost::paused, 0);
    EXPECT_STREQ(ui()->status, "For this run only: each start holds the game again");
    marl_ui_psx_menu_input(MARL_RUNTIME_UI_INPUT_RIGHT);
    EXPECT_EQ(FakeHost::paused, 1);
    p->set_open(p->context, 0);
    EXPECT_EQ(FakeHost::paused, 0);
    EXPECT_EQ(FakeHost::exits, -1);  // no restart for it
}

TEST_F(ProviderTest, RestartNeedsTwoAcceptsAndDiscRangeHolds) {
    static PsxMenuHost full = FakeHost::table(true);
    ASSERT_EQ(p->attach(p->context, nullptr, nullptr, &full), 1);
    p->set_open(p->context, 1);
    {
        std::lock_guard<std::mutex> g(vui_psx::lock());
        ASSERT_EQ(marl_runtime_ui_open_section(ui(), "System"), 1);
        ui()->row = 4;  // Restart game
    }
    marl_ui_psx_menu_input(MARL_RUNTIME_UI_INPUT_ACCEPT);
    EXPECT_STREQ(ui()->status, "Press again to restart the game. Unsaved progress is lost.");
    {
        // Another action in between disarms it.
        std::lock_guard<std::mutex> g(vui_psx::lock());
        ui()->row = 0;
    }
    {
        std::lock_guard<std::mutex> g(vui_psx::lock());
        const MarlRuntimeUiItem* insert = nullptr;
        for (size_t i = 0; i < ui()->desc.item_count; ++i)
            if (std::string(ui()->desc.items[i].id) == "media.reinsert") insert = &ui()->desc.items[i];
        ASSERT_NE(insert, nullptr);
        EXPECT_EQ(ui()->desc.action(nullptr, insert), 0);  // reinsert: the menu closes
        ui()->row = 4;
    }
    p->set_open(p->context, 1);
    {
        std::lock_guard<std::mutex> g(vui_psx::lock());
        marl_runtime_ui_open_section(ui(), "System");
        ui()->row = 4;
    }
    marl_ui_psx_menu_input(MARL_RUNTIME_UI_INPUT_ACCEPT);
    EXPECT_EQ(FakeHost::exits, -1);
    marl_ui_psx_menu_input(MARL_RUNTIME_UI_INPUT_ACCEPT);
    EXPECT_EQ(FakeHost::exits, 2);
    EXPECT_EQ(FakeHost::sets.back(), 501);
    // Selected disc 3 of 2 is refused.
    std::lock_guard<std::mutex> g(vui_psx::lock());
    const MarlRuntimeUiItem* disc = nullptr;
    for (size_t i = 0; i < ui()->desc.item_count; ++i)
        if (std::string(ui()->desc.items[i].id) == "media.disc") disc = &ui()->desc.items[i];
    ASSERT_NE(disc, nullptr);
    EXPECT_EQ(disc->max, 2);
    EXPECT_EQ(ui()->desc.set(nullptr, disc, 3), 0);
    EXPECT_EQ(ui()->desc.set(nullptr, disc, 2), 1);
}

// The Vsync row shows the vsync the run presents with: asked for and had,
// On; asked for on a display that reports no refresh rate (a virtual X
// display), or while frame interpolation paces the frames, Off and dimmed,
// its help line saying why; chosen off, Off with its own help.
TEST_F(ProviderTest, VsyncRowShowsTheVsyncTheRunPresentsWith) {
    static PsxMenuHost host = FakeHost::table(true);
    host.session_get = [](int id, int* out) {
        return id == 13 ? psx_menu_host()->session_get(id, out) : FakeHost::session_get(id, out);
    };
    host.session_enabled = [](int id) {
        return id == 13 ? psx_menu_host()->session_enabled(id) : FakeHost::session_enabled(id);
    };
    host.session_note = psx_menu_host()->session_note;
    ASSERT_NE(host.session_note, nullptr);
    PsxPresentCadence& c = *psx_present_cadence();
    const PsxPresentCadence saved_cadence = c;
    const int32_t saved_vsync = host_run_settings().vsync;
    const int32_t saved_unreliable = c.driver_vsync_unreliable;
    const struct {
        int32_t vsync;  // the run's choice: 1 on, 0 immediate
        double refresh_hz;
        int32_t interpolation;
        const char* value;
        int enabled;
        const char* help;
    } kCases[] = {
        {1, 60.0, 0, "On", 1, "Wait for the display: no tearing. Off lowers latency. Applies with a quick restart."},
        {1, 0.0, 0, "Off", 0, "Off in this run: the display reports no refresh rate."},
        {1, 60.0, 1, "Off", 0, "Off in this run: frame interpolation paces the frames."},
        {1, 50.0, 0, "Off", 0, "Off in this run: the display refreshes slower than the game."},
        {0, 0.0, 0, "Off", 1, "Wait for the display: no tearing. Off lowers latency. Applies with a quick restart."},
    };
    for (const auto& k : kCases) {
        SCOPED_TRACE(std::string(k.value) + " at " + std::to_string(k.refresh_hz) + " Hz, vsync " +
                     std::to_string(k.vsync) + ", interpolation " + std::to_string(k.interpolation));
        host_run_settings().vsync = k.vsync;
        c.vsync_request = k.vsync;
        c.host_refresh_hz = k.refresh_hz;
        c.frame_interpolation = k.interpolation;
        c.netplay_configured = c.netplay_active = c.vsync_disabled = 0;
        c.driver_vsync_unreliable = 0;
        c.pacer_period_ms = c.guest_period_ms = 1000.0 / 59.94;
        ASSERT_EQ(p->attach(p->context, nullptr, nullptr, &host), 1);
        p->set_open(p->context, 1);
        std::lock_guard<std::mutex> g(vui_psx::lock());
        ASSERT_EQ(marl_runtime_ui_open_section(ui(), "Display"), 1);
        MarlRuntimeUiRow row{};
        bool found = false;
        for (size_t i = 0; i < marl_runtime_ui_view_row_count(ui()) && !found; ++i)
            found = marl_runtime_ui_view_row(ui(), i, &row) && row.item && std::string(row.item->id) == "display.vsync";
        ASSERT_TRUE(found);
        EXPECT_STREQ(row.value, k.value);
        EXPECT_EQ(row.enabled, k.enabled);
        EXPECT_STREQ(row.item->help, k.help);
    }
    c = saved_cadence;
    c.driver_vsync_unreliable = saved_unreliable;
    host_run_settings().vsync = saved_vsync;
}

TEST_F(ProviderTest, KeysAndTheGamepadChord) {
    static PsxMenuHost plain = FakeHost::table(false);
    ASSERT_EQ(p->attach(p->context, nullptr, nullptr, &plain), 1);
    // Closed: arrows and pad buttons are not consumed.
    EXPECT_EQ(send(key_event(SDLK_DOWN)), 0);
    EXPECT_EQ(send(pad_event(SDL_CONTROLLER_BUTTON_A, true)), 0);
    EXPECT_EQ(send(pad_event(SDL_CONTROLLER_BUTTON_A, false)), 0);
    // F10 held: toggles once.
    EXPECT_EQ(send(key_event(SDLK_F10)), 1);
    EXPECT_EQ(send(key_event(SDLK_F10, 0, true)), 1);
    EXPECT_EQ(p->is_open(p->context), 1);
    EXPECT_EQ(send(key_event(SDLK_l, KMOD_LCTRL)), 1);
    EXPECT_EQ(p->is_open(p->context), 0);
    // Back + left stick toggles; pressing the stick again only after its
    // release toggles again.
    EXPECT_EQ(send(pad_event(SDL_CONTROLLER_BUTTON_BACK, true)), 0);
    EXPECT_EQ(send(pad_event(SDL_CONTROLLER_BUTTON_LEFTSTICK, true)), 1);
    EXPECT_EQ(p->is_open(p->context), 1);
    EXPECT_EQ(send(pad_event(SDL_CONTROLLER_BUTTON_LEFTSTICK, false)), 1);
    EXPECT_EQ(send(pad_event(SDL_CONTROLLER_BUTTON_LEFTSTICK, true)), 1);
    EXPECT_EQ(p->is_open(p->context), 0);
    EXPECT_EQ(send(pad_event(SDL_CONTROLLER_BUTTON_BACK, false)), 0);
    // Open: other keys are consumed.
    p->set_open(p->context, 1);
    EXPECT_EQ(send(key_event(SDLK_q)), 1);
    EXPECT_EQ(send(key_event(SDLK_DOWN)), 1);
    EXPECT_EQ(ui()->section_index, 1u);
}

int open_state = 0;
int toggled_open(void*) { return open_state; }
void toggle_set_open(void*, int o) { open_state = o; }
int provider_saw = 0;
int saw_event(void*, const void*) { return ++provider_saw, 1; }

TEST_F(MenuHostTest, SinkStepsWithDefaultAndUnboundKeys) {
    // The fixture detaches the provider after the test body has returned:
    // it must outlive the body.
    static PsxMenuProvider p;
    p = PsxMenuProvider{};
    p.version = 1;
    p.attach = fake_attach;
    p.is_open = toggled_open;
    p.set_open = toggle_set_open;
    p.event = saw_event;
    open_state = 0;
    provider_saw = 0;
    ASSERT_EQ(psx_menu_host_attach(&p, nullptr, nullptr), 1);
    // Default bindings: F10 is OpenLauncher's and toggles at the hotkey step.
    SDL_Event f10 = key_event(SDLK_F10);
    EXPECT_TRUE(psx_host_input_sink_dispatch(&f10));
    EXPECT_EQ(open_state, 1);
    EXPECT_EQ(provider_saw, 0);
    // F1 (RuntimeMenu's default) toggles too.
    SDL_Event f1 = key_event(SDLK_F1);
    EXPECT_TRUE(psx_host_input_sink_dispatch(&f1));
    EXPECT_EQ(open_state, 0);
    // Unbound, F10 is not the provider's: swallowed while open, passed on
    // while closed.
    const std::string ini = (std::filesystem::current_path() / "config.ini").string();
    FILE* f = std::fopen(ini.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("[KeyMap]\nOpenLauncher = none\nRuntimeMenu = none\n", f);
    std::fclose(f);
    host_keymap_load(ini.c_str());
    EXPECT_FALSE(psx_host_input_sink_dispatch(&f10));
    open_state = 1;
    EXPECT_TRUE(psx_host_input_sink_dispatch(&f10));
    EXPECT_EQ(open_state, 1);
    EXPECT_EQ(provider_saw, 0);
    SDL_Event down = key_event(SDLK_DOWN);
    EXPECT_TRUE(psx_host_input_sink_dispatch(&down));
    EXPECT_EQ(provider_saw, 1);
    // The fallback menu stood down when the provider attached.
    psx_runtime_menu_init();
    psx_runtime_menu_set_fallback_enabled(0);
    EXPECT_EQ(psx_runtime_menu_open(), 0);
}

TEST(MenuImguiScale, FitsByWindowAndDisplayScale) {
    using fennrel::menu_imgui::ui_scale;
    EXPECT_FLOAT_EQ(ui_scale(1280, 720, 2.0f), 1.5f);
    EXPECT_FLOAT_EQ(ui_scale(640, 360, 1.0f), 0.75f);
    EXPECT_FLOAT_EQ(ui_scale(2560, 1440, 1.0f), 2.0f);
}

}  // namespace

namespace {

int service_open_calls = 0;
int open_for_a_while(void*) { return ++service_open_calls < 20 ? 1 : 0; }

// A headless run's host pause: the loop serves the menu host every pass
// until the provider closes (the service pops the pause), presents nothing,
// and the pad is held back for a moment afterwards.
TEST_F(MenuHostTest, HeadlessHostPauseServesUntilReleased) {
    // The fixture detaches the provider after the test body has returned:
    // it must outlive the body.
    static PsxMenuProvider p;
    p = PsxMenuProvider{};
    p.version = 1;
    p.attach = fake_attach;
    p.is_open = open_for_a_while;
    p.event = fake_event;
    service_open_calls = 0;
    ASSERT_EQ(psx_menu_host_attach(&p, nullptr, nullptr), 1);
    ASSERT_EQ(psx_menu_host()->set_paused(1), 1);
    host_pause_service();
    ASSERT_EQ(psx_host_pause_depth(), 1);
    host_pause_loop();
    EXPECT_EQ(psx_host_pause_depth(), 0);
    EXPECT_GE(service_open_calls, 20);
    EXPECT_EQ(savestate_input_guard_active(), 1);
}

}  // namespace

namespace {

// The save-state panel's pad: holding Right moves one slot at once and then
// one every 160 ms, wrapping from slot 12 to slot 1; Circle closes it.
TEST(SaveStatePanelPad, HeldDirectionRepeatsAndWraps) {
    pause_loops_reset();
    psx_savestate_menu_reset();
    savestate_menu_toggle(0);
    ASSERT_EQ(savestate_menu_is_open(), 1);
    constexpr uint16_t kReleased = 0xFFFF, kRight = 0xFFFF & ~(1 << 5), kCircle = 0xFFFF & ~(1 << 13);
    int open = 0, slot = -1;
    // The shortcut that opened the panel, still held, does not close it.
    savestate_menu_pad_pass(kReleased, 0, 1, 900);
    EXPECT_EQ(savestate_menu_is_open(), 1);
    savestate_menu_pad_pass(kRight, 0, 0, 1000);
    psx_savestate_menu_get_state(&open, &slot, nullptr);
    EXPECT_EQ(slot, 1);
    savestate_menu_pad_pass(kRight, 0, 0, 1100);  // too soon
    psx_savestate_menu_get_state(&open, &slot, nullptr);
    EXPECT_EQ(slot, 1);
    savestate_menu_pad_pass(kRight, 0, 0, 1160);
    psx_savestate_menu_get_state(&open, &slot, nullptr);
    EXPECT_EQ(slot, 2);
    // The stick counts as the pad does; from the last slot it wraps.
    for (uint32_t t = 1400; slot != 11; t += 200) {
        savestate_menu_pad_pass(kReleased, 20000, 0, t);
        psx_savestate_menu_get_state(&open, &slot, nullptr);
    }
    savestate_menu_pad_pass(kReleased, 20000, 0, 9000);
    psx_savestate_menu_get_state(&open, &slot, nullptr);
    EXPECT_EQ(slot, 0);
    // Circle closes.
    savestate_menu_pad_pass(kCircle, 0, 0, 9200);
    EXPECT_EQ(savestate_menu_is_open(), 0);
    EXPECT_STREQ(host_osd_message(), "Save states closed");
    pause_loops_reset();
    psx_savestate_menu_reset();
    host_osd_reset();
}

}  // namespace

// What a provider drew on a renderer without OpenGL (premultiplied, as
// OpenGL's blending leaves it) under a pixel of the overlay layer: the one
// straight pixel, blended over the picture, gives the provider over the
// picture with the layer over that, as the OpenGL presenter draws them.
TEST(MenuLayerOver, ProviderUnderTheLayerBlendsAsOpenGLDrawsIt) {
    using fennrel::host::menu_layer_over;
    const struct {
        uint32_t over, under, want;
    } cases[] = {
        {0x00000000u, 0xFF102030u, 0xFF102030u},  // nothing of the layer: the provider's pixel
        {0xFFAABBCCu, 0xFF0000FFu, 0xFFAABBCCu},  // an opaque panel hides it
        {0x80FF0000u, 0xFF0000FFu, 0xFF80007Fu},  // half a red message over a blue panel
        {0x00000000u, 0x80400000u, 0x80800000u},  // a see-through provider pixel, made straight
        {0x40123456u, 0x00000000u, 0x40123456u},  // nothing drawn: the layer as it was
    };
    for (const auto& c : cases) EXPECT_EQ(menu_layer_over(c.over, c.under), c.want) << std::hex << c.over << " " << c.under;
    // Over any picture: the straight pixel blended once is the two blends
    // OpenGL makes, within rounding.
    const auto blend = [](uint32_t straight, uint32_t picture, int shift) {
        const int a = int(straight >> 24), c = int((straight >> shift) & 255), p = int((picture >> shift) & 255);
        return (c * a + p * (255 - a) + 127) / 255;
    };
    for (uint32_t over : {0x00000000u, 0x40FFFFFFu, 0x80FF0000u, 0xC0204060u})
        for (uint32_t under : {0x00000000u, 0x40400000u, 0x80402010u, 0xFF00FF00u})
            for (uint32_t picture : {0x000000u, 0xFFFFFFu, 0x336699u}) {
                const uint32_t one = menu_layer_over(over, under);
                for (int shift = 0; shift < 24; shift += 8) {
                    const int ua = int(under >> 24), uc = int((under >> shift) & 255), p = int((picture >> shift) & 255);
                    const int provider_over_picture = uc + (p * (255 - ua) + 127) / 255;
                    const int oa = int(over >> 24), oc = int((over >> shift) & 255);
                    const int gl = (oc * oa + provider_over_picture * (255 - oa) + 127) / 255;
                    EXPECT_NEAR(blend(one, picture, shift), gl, 2) << std::hex << over << " " << under << " " << picture;
                }
            }
}
