// Start-up configuration layering: the value rules (hotkey pad codes, the
// fast-forward speed, the projection scale, direct shortcuts, the program's
// discs) and the order of the layers (game.toml, settings.toml, the command
// line, the environment).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include "config/game_config.h"
#include "config/host_option_values.h"
#include "config/settings/user_settings.h"
#include "core/clock/clock_scale.h"
#include "host/command_line.h"
#include "config/options/option_table.h"
#include "config/settings/settings_layer.h"
#include "host/config_layering.h"
#include "host/input_path_options.h"
#include "host/option_resolution.h"
#include "config/ir_presets.h"
#include "menu/osd.h"
#include "host/run_settings.h"
#include "host/run_setup.h"
#include "host/session_state.h"
#include "host/input/pad_sampling.h"
#include "host/start_refusal.h"
#include "media/disc_fixture.h"

namespace {

// The settings.toml keys of the hotkeys, applied the way start-up applies
// them: the record is settings.toml's layer of the resolved options.
HostRunSettings with_settings(const FennrelV4::UserSettings& u, HostRunSettings s = {}) {
    HostCommandLine cl;
    FennrelV4::OptionLayerInputs in;
    in[size_t(FennrelV4::OptionLayer::settings_toml)] = FennrelV4::settings_layer_values("/opt/fennrel/settings.toml", u);
    host_fill_input_path_options(FennrelV4::resolve_options(in), cl, s, nullptr, "/opt/fennrel/fennrel");
    return s;
}

}  // namespace

TEST(ConfigLayering, FastForwardSpeedIsClampedAndRoundedToATenth) {
    const struct {
        double in, out;
    } cases[] = {{7.26, 5.0}, {2.26, 2.3}, {0.4, 1.0}, {2.25, 2.3}, {2.24, 2.2}, {1.0, 1.0},
                 {5.0, 5.0},  {-3, 1.0},   {std::numeric_limits<double>::quiet_NaN(), 4.0},
                 {std::numeric_limits<double>::infinity(), 4.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_DOUBLE_EQ(host_fast_forward_speed_accept(c.in), c.out);
    }
}

TEST(ConfigLayering, HotkeyPadValuesAndTheirDefaults) {
    const struct {
        int32_t in, out;
    } accept[] = {{0, 0},     {1, 1},       {26, 26},     {27, -7}, {99, -7}, {100, 100}, {111, 111},
                  {112, -7},  {1000, -7},   {1001, 1001}, {-5, -7}, {50, -7}, {1528, 1528}};
    for (const auto& c : accept) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(host_hotkey_pad_accept(c.in, -7), c.out);
    }
    // settings.toml: 50 is not a pad code, so rewind keeps its default; 0
    // turns the hotkey off; a bad toggle code gives 0, and so does a chord
    // past the row's range (a button the pad does not have).
    FennrelV4::UserSettings u;
    u.has_rewind_pad = true;
    u.rewind_pad = 50;
    u.has_fast_forward_toggle_pad = true;
    u.fast_forward_toggle_pad = 2098151;
    EXPECT_EQ(with_settings(u).hotkey_pad[HOST_HOTKEY_REWIND], 1272);
    EXPECT_EQ(with_settings(u).hotkey_pad[HOST_HOTKEY_FAST_FORWARD_TOGGLE], 2098151);
    u.fast_forward_toggle_pad = 5000000;
    EXPECT_EQ(with_settings(u).hotkey_pad[HOST_HOTKEY_FAST_FORWARD_TOGGLE], 0);
    u.fast_forward_toggle_pad = 999;
    EXPECT_EQ(with_settings(u).hotkey_pad[HOST_HOTKEY_FAST_FORWARD_TOGGLE], 0);
    u.rewind_pad = 0;
    EXPECT_EQ(with_settings(u).hotkey_pad[HOST_HOTKEY_REWIND], 0);
    // With the title's pad hotkeys off the default is 0.
    HostRunSettings off;
    off.pad_hotkeys = false;
    u.rewind_pad = 50;
    EXPECT_EQ(with_settings(u, off).hotkey_pad[HOST_HOTKEY_REWIND], 0);
}

TEST(ConfigLayering, DirectShortcutCodes) {
    const struct {
        const char* action;
        const char* button;
        int32_t slot;     // the hotkey that takes the code, or -1 when refused
        int32_t code;
    } cases[] = {
        {"fast_forward", "back", HOST_HOTKEY_FAST_FORWARD, 1016},
        {"rewind", "a", HOST_HOTKEY_REWIND, 1001},
        {"save_state_menu", "rightshoulder", HOST_HOTKEY_SAVE_STATE_MENU, 1000 + (1 << 10)},
        {"fast_forward_toggle", "LeftStick", HOST_HOTKEY_FAST_FORWARD_TOGGLE, 1000 + (1 << 7)},
        {"turbo", "back", -1, 0},
        {"rewind", "nosuchbutton", -1, 0},
        {"", "", -1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.action) + " / " + c.button);
        HostRunSettings s;
        const bool ok = host_apply_direct_shortcut(s, c.action, c.button);
        EXPECT_EQ(ok, c.slot >= 0);
        if (c.slot < 0) {
            EXPECT_EQ(s.direct_shortcut_action, -1);
            EXPECT_EQ(s.hotkey_pad[HOST_HOTKEY_REWIND], 1272);
            continue;
        }
        EXPECT_EQ(s.hotkey_pad[c.slot], c.code);
        // The shortcut's code is also the action's default from then on.
        EXPECT_EQ(host_hotkey_pad_default(c.slot, s), c.code);
    }
}

TEST(ConfigLayering, ProgramDiscsAndProjectionScale) {
    const std::vector<std::string> set = {"d1.cue", "d2.cue", "d3.cue"};
    EXPECT_EQ(host_select_program_discs(set, {2, 3}), (std::vector<std::string>{"d2.cue", "d3.cue"}));
    EXPECT_EQ(host_select_program_discs(set, {3, 0, 4, 1}), (std::vector<std::string>{"d3.cue", "d1.cue"}));
    EXPECT_TRUE(host_select_program_discs(set, {}).empty());

    const struct {
        const char* text;
        bool ok;
        double value;
    } cases[] = {{"2.5", true, 2.5}, {"8", true, 8.0},   {"1 \t", true, 1.0}, {"0", false, 0},
                 {"8.01", false, 0}, {"-1", false, 0},   {"2x", false, 0},    {"", false, 0},
                 {"nan", false, 0},  {" 2", false, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        double v = -1;
        EXPECT_EQ(psx_projection_scale_parse(c.text, &v), c.ok);
        EXPECT_DOUBLE_EQ(v, c.ok ? c.value : -1);
    }
}

// game.toml, then settings.toml, then the command line and the environment.
TEST(ConfigLayering, LayersApplyInOrder) {
    disc_fixture::TempDir dir("layering");
    FennrelV4::GameConfig game;
    game.config_path = dir / "game.toml";
    game.project_root = dir.path();
    game.name = "Layered";
    game.id = "SLUS-00001";
    game.discs = {"d1.cue", "d2.cue", "d3.cue"};
    game.program_discs = {2, 3};
    game.load_address = 0x80010000u;
    game.text_size = 0x20000u;
    game.runtime.guest_cycle_scale = 3;
    game.runtime.direct_shortcut = "fast_forward";
    game.runtime.direct_shortcut_button = "back";
    game.runtime.has_window_title = true;
    game.runtime.window_title = "Game Title";
    game.runtime.spu_hq = true;
    game.option_values["audio.spu_hq"] = {"true", "game.toml [audio] spu_hq"};
    // PSX_GUEST_CYCLE_SCALE = 0 is no scale: the game's stays.
    setenv("PSX_GUEST_CYCLE_SCALE", "0", 1);
    HostRunSettings s;
    host_layer_game_config(game, s);
    unsetenv("PSX_GUEST_CYCLE_SCALE");
    EXPECT_EQ(psx_guest_cycle_scale_config(), 3u);
    EXPECT_EQ(s.program_disc_paths, (std::vector<std::string>{"d2.cue", "d3.cue"}));
    EXPECT_EQ(s.disc_path, "d2.cue");
    EXPECT_EQ(s.hotkey_pad[HOST_HOTKEY_FAST_FORWARD], 1016);
    EXPECT_EQ(s.overlay_region_floor, 0x30000u);
    EXPECT_EQ(s.text_image_lo, 0x10000u);
    EXPECT_EQ(s.game_title, "Layered");
    EXPECT_EQ(s.window_title, "Game Title");
    {
        // The game's default for the high-quality SPU, once the layers are
        // resolved with no settings.toml over it.
        HostCommandLine none;
        HostRunSettings t = s;
        host_layer_settings_toml(dir / "none.toml", none, t, &game, (dir / "fennrel").c_str());
        EXPECT_TRUE(t.spu_hq);
    }

    // settings.toml over it; a BIOS from the command line stays.
    disc_fixture::write_text(dir / "settings.toml",
                             "settings_format = 2\n[video]\nfov_scale = 0\n[hotkeys]\nfast_forward_speed = 7.26\n"
                             "fast_forward_pad = 50\n[bios]\npath = \"mine.bin\"\n[disc]\nselected = 9\n"
                             "[audio]\nspu_hq = false\n");
    HostCommandLine cl;
    cl.bios = "cli.bin";
    cl.bios_given = true;
    setenv("PSX_GTE_FOV_SCALE", "2.5", 1);
    setenv("PSX_VSYNC", "0", 1);
    const FennrelV4::UserSettings u =
        host_layer_settings_toml(dir / "settings.toml", cl, s, &game, (dir / "fennrel").c_str());
    unsetenv("PSX_GTE_FOV_SCALE");
    unsetenv("PSX_VSYNC");
    EXPECT_FALSE(u.syntax_error);
    EXPECT_DOUBLE_EQ(s.fast_forward_speed, 5.0);
    EXPECT_EQ(s.hotkey_pad[HOST_HOTKEY_FAST_FORWARD], 1016);  // the shortcut's code is its default
    EXPECT_DOUBLE_EQ(s.projection_scale, 2.5);                // fov_scale 0 refused, the switch wins
    EXPECT_EQ(s.vsync, 0);
    EXPECT_EQ(cl.bios, "cli.bin");
    EXPECT_EQ(s.disc_selected, 3);  // clamped to the set
    EXPECT_FALSE(s.spu_hq);         // the player's choice over the game's

    // Without a command-line BIOS the settings' one is anchored on the
    // executable's folder.
    HostCommandLine bare;
    host_layer_settings_toml(dir / "settings.toml", bare, s, &game, (dir / "fennrel").c_str());
    EXPECT_EQ(bare.bios, (dir / "mine.bin").string());
    EXPECT_TRUE(bare.bios_explicit);
    EXPECT_FALSE(bare.bios_given);
}

// The picture, sound and speed options of the run settings come from the
// resolved options alone: each case gives a few layers' values and the run
// settings hold what wins; settings.toml's Vulkan for a game that does not
// offer it gives way to the value under settings.toml, named on the way.
TEST(ConfigLayering, PictureSoundAndSpeedFromTheResolvedOptions) {
    using L = FennrelV4::OptionLayer;
    struct Case {
        const char* what;
        std::vector<std::tuple<L, const char*, const char*>> given;  // layer, option, text
        bool offer_vulkan, game_dynamic;
        PsxRendererKind renderer;
        const char* resolution;  // the code's text (null: no choice, code 0)
        bool dynamic;
        const char* said;        // part of the line standard output gets, or ""
    };
    const Case cases[] = {
        {"nothing given", {}, false, false, PSX_RENDERER_OPENGL, nullptr, false, ""},
        {"settings.toml's Vulkan, not offered: the default under it",
         {{L::settings_toml, "video.renderer", "vulkan"}}, false, false, PSX_RENDERER_OPENGL, nullptr, false,
         "fennrel: settings requested Vulkan, but this game does not offer Vulkan in the launcher; using OpenGL.\n"},
        {"settings.toml's Vulkan, not offered: game.toml's software under it",
         {{L::game_toml, "video.renderer", "software"}, {L::settings_toml, "video.renderer", "vulkan"}}, false, false,
         PSX_RENDERER_SOFTWARE, nullptr, false, "; using the software renderer.\n"},
        {"settings.toml's Vulkan, offered", {{L::settings_toml, "video.renderer", "vulkan"}}, true, false,
         PSX_RENDERER_VULKAN, nullptr, false, ""},
        {"settings.toml's Vulkan with --renderer given (it decides at the set-up)",
         {{L::settings_toml, "video.renderer", "vulkan"}, {L::command_line, "video.renderer", "vulkan"}}, false, false,
         PSX_RENDERER_VULKAN, nullptr, false, ""},
        {"game.toml's own Vulkan", {{L::game_toml, "video.renderer", "vulkan"}}, false, false, PSX_RENDERER_VULKAN,
         nullptr, false, ""},
        {"game.toml's resolution", {{L::game_toml, "video.internal_resolution", "2x"}}, false, false,
         PSX_RENDERER_OPENGL, "2x", false, ""},
        {"game.toml's resolution made automatic by its dynamic_resolution key",
         {{L::game_toml, "video.internal_resolution", "2x"}}, false, true, PSX_RENDERER_OPENGL, "2x", true, ""},
        {"the player's fixed resolution over the game's automatic one",
         {{L::game_toml, "video.internal_resolution", "auto"}, {L::settings_toml, "video.internal_resolution", "4x"}},
         false, true, PSX_RENDERER_OPENGL, "4x", false, ""},
        {"the player's automatic resolution", {{L::settings_toml, "video.internal_resolution", "auto"}}, false, false,
         PSX_RENDERER_OPENGL, "auto", true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FennrelV4::OptionLayerInputs in;
        for (const auto& [layer, option, text] : c.given) in[size_t(layer)][option] = {text, "a key"};
        FennrelV4::GameConfig game;
        game.offer_vulkan = c.offer_vulkan;
        game.runtime.dynamic_resolution = c.game_dynamic;
        HostRunSettings s;
        testing::internal::CaptureStdout();
        host_fill_picture_settings(FennrelV4::resolve_options(in), s, &game);
        const std::string said = testing::internal::GetCapturedStdout();
        EXPECT_EQ(s.renderer, c.renderer);
        int code = 0;
        if (c.resolution) psx_ir_parse(c.resolution, &code);
        EXPECT_EQ(s.internal_resolution, code);
        EXPECT_EQ(s.dynamic_resolution, c.dynamic);
        if (*c.said) EXPECT_NE(said.find(c.said), std::string::npos) << said;
        else EXPECT_EQ(said, "");
    }

    // The other picture values, the sound and the fast-forward speed and mode,
    // each from the highest layer up to settings.toml's; the switches are laid
    // over them later, where each one's reader wants it.
    FennrelV4::OptionLayerInputs in;
    auto give = [&](L layer, const char* option, const char* text) { in[size_t(layer)][option] = {text, "a key"}; };
    give(L::game_toml, "video.fov_scale", "1.25");
    give(L::settings_toml, "video.fov_scale", "1.5");
    give(L::game_toml, "video.aspect_ratio", "16:9");
    give(L::game_toml, "video.texture_filtering", "xbr");
    give(L::game_toml, "video.scanlines", "true");
    give(L::game_toml, "video.scanline_strength", "0.75");
    give(L::game_toml, "video.crt_filter", "composite");
    give(L::game_toml, "video.supersample", "2");
    give(L::game_toml, "audio.spu_hq", "true");
    give(L::settings_toml, "audio.spu_hq", "false");
    give(L::environment, "audio.spu_hq", "true");  // not this step's
    give(L::settings_toml, "audio.volume", "40");
    give(L::game_toml, "audio.buffer_ms", "240");
    give(L::settings_toml, "hotkeys.fast_forward_speed", "7");
    give(L::settings_toml, "hotkeys.fast_forward_mode", "toggle");
    const int volume = host_volume_get();
    HostRunSettings s;
    host_fill_picture_settings(FennrelV4::resolve_options(in), s, nullptr);
    EXPECT_EQ(host_volume_get(), 40);
    host_volume_set(volume);
    EXPECT_DOUBLE_EQ(s.projection_scale, 1.5);
    EXPECT_EQ(s.aspect_w, 16);
    EXPECT_EQ(s.aspect_h, 9);
    EXPECT_EQ(s.texture_filtering, 3u);
    EXPECT_TRUE(s.scanlines);
    EXPECT_DOUBLE_EQ(s.scanline_strength, 0.75);
    EXPECT_EQ(s.screen_kind, 2);
    EXPECT_EQ(s.supersample, 2000);
    EXPECT_FALSE(s.spu_hq);
    EXPECT_EQ(s.audio_buffer_ms, 240);
    EXPECT_DOUBLE_EQ(s.fast_forward_speed, 5.0);  // clamped, as start-up takes it
    EXPECT_TRUE(s.fast_forward_toggle);
    EXPECT_EQ(s.dynamic_resolution_min, 0);
    // Automatic resolution's floor: the player's over the game's.
    for (const auto& [layer, text] : {std::pair{L::game_toml, "720p"}, std::pair{L::settings_toml, "1080p"}}) {
        give(layer, "video.dynamic_resolution_min", text);
        host_fill_picture_settings(FennrelV4::resolve_options(in), s, nullptr);
        int code = 0;
        psx_ir_parse(text, &code);
        EXPECT_EQ(s.dynamic_resolution_min, code) << text;
        EXPECT_NE(code, 0);
    }
    host_volume_set(volume);
    // Nothing given: every one at the table's default.
    HostRunSettings plain;
    host_fill_picture_settings(FennrelV4::resolve_options({}), plain, nullptr);
    EXPECT_EQ(host_volume_get(), volume);  // a volume no layer gave is left alone
    EXPECT_DOUBLE_EQ(plain.projection_scale, 1.0);
    EXPECT_EQ(plain.aspect_w, 4);
    EXPECT_EQ(plain.texture_filtering, 0u);
    EXPECT_FALSE(plain.spu_hq);
    EXPECT_DOUBLE_EQ(plain.fast_forward_speed, 4.0);
    EXPECT_FALSE(plain.fast_forward_toggle);
}

// A settings.toml that was read and did not parse is moved aside with a
// start warning, and the run goes on with the built-in values.
TEST(ConfigLayering, BrokenSettingsAreSetAside) {
    disc_fixture::TempDir dir("layering_bad");
    const std::string broken = "[video\nrenderer = \"software\"\n";
    disc_fixture::write_text(dir / "settings.toml", broken);
    disc_fixture::write_text(dir / "settings.toml.bad", "older backup\n");
    HostCommandLine cl;
    HostRunSettings s;
    const uint32_t before = host_start_warning_count();
    const FennrelV4::UserSettings u = host_layer_settings_toml(dir / "settings.toml", cl, s, nullptr, "fennrel");
    EXPECT_EQ(host_start_warning_count(), before + 1);
    EXPECT_EQ(host_start_warning_title(), "Settings file ignored");
    // The older copy is kept: the broken file takes the next free name.
    EXPECT_NE(host_start_warning_text().find("The broken file was preserved as:\n" + (dir / "settings.toml.bad.1").string()),
              std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(dir / "settings.toml"));
    EXPECT_EQ(disc_fixture::read_file(dir / "settings.toml.bad.1").size(), broken.size());
    const disc_fixture::Bytes older = disc_fixture::read_file(dir / "settings.toml.bad");
    EXPECT_EQ(std::string(older.begin(), older.end()), "older backup\n");
    EXPECT_EQ(s.renderer, PSX_RENDERER_OPENGL);
    EXPECT_FALSE(u.has_renderer);

    // A missing file is no warning at all.
    host_layer_settings_toml(dir / "none.toml", cl, s, nullptr, "fennrel");
    EXPECT_EQ(host_start_warning_count(), before + 1);

    // A file that could not be read was never parsed: it stays where it is.
    std::filesystem::create_directories(dir / "unreadable" / "settings.toml");
    const FennrelV4::UserSettings r =
        host_layer_settings_toml(dir / "unreadable" / "settings.toml", cl, s, nullptr, "fennrel");
    EXPECT_TRUE(r.read_error);
    EXPECT_EQ(host_start_warning_count(), before + 1);
    EXPECT_TRUE(std::filesystem::is_directory(dir / "unreadable" / "settings.toml"));
    EXPECT_FALSE(std::filesystem::exists(dir / "unreadable" / "settings.toml.bad"));
}

// The memory-card folder of settings.toml decides where cards live: a card
// path that only names the slot's usual file (as the launcher pinned it
// under an earlier folder) follows the folder; a card of another name stays.
TEST(ConfigLayering, MemoryCardFolderDecidesWhereTheCardsLive) {
    disc_fixture::TempDir dir("layering_cards");
    disc_fixture::write_text(dir / "settings.toml",
                             "settings_format = 2\n[memcard]\ndir = \"saves\"\ncard1 = \"/old/place/card1.mcd\"\n"
                             "card2 = \"/elsewhere/mine.mcd\"\n");
    HostCommandLine cl;
    HostRunSettings s;
    host_layer_settings_toml(dir / "settings.toml", cl, s, nullptr, (dir / "fennrel").c_str());
    EXPECT_EQ(s.memcard_dir, (dir / "saves").lexically_normal());
    EXPECT_TRUE(s.card_path[0].empty()) << s.card_path[0];
    EXPECT_EQ(s.card_path[1], std::filesystem::path("/elsewhere/mine.mcd"));
    // --memcard-dir clears both.
    HostCommandLine given;
    given.memcard_dir = (dir / "cli").string();
    host_layer_settings_toml(dir / "settings.toml", given, s, nullptr, (dir / "fennrel").c_str());
    ASSERT_TRUE(host_settle_memcard_dir(given, s, (dir / "fennrel").c_str()));
    EXPECT_EQ(s.memcard_dir, (dir / "cli").lexically_normal());
    EXPECT_TRUE(s.card_path[0].empty());
    EXPECT_TRUE(s.card_path[1].empty());
}

// game.toml's [controller] shortcut, select chords and offers reach the
// session record the launcher's game info reads, and the run set-up hands
// the game's pad fields to the frame's pad sampling.
TEST(ConfigLayering, GameFieldsReachTheSessionAndThePadSampling) {
    const struct {
        const char* action;
        const char* button;
        bool select;
        int32_t want_shortcut, want_button;
        bool want_action0;
    } cases[] = {
        {"rewind", "back", true, 0, 4, true},
        {"save_state_menu", "start", false, 1, 6, false},
        {"", "", true, -1, -1, false},
        {"rewind", "no such button", true, -1, -1, false},  // not recognised: none
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action);
        FennrelV4::GameConfig game;
        game.name = "Session";
        game.id = "SLUS-00002";
        game.runtime.direct_shortcut = c.action;
        game.runtime.direct_shortcut_button = c.button;
        game.runtime.select_shortcuts = c.select;
        game.runtime.offer_render_pipeline = !c.select;
        game.runtime.hide_hidden_mod_features = c.select;
        game.runtime.lock_mode = true;
        game.runtime.has_anti_deadzone = true;
        game.runtime.anti_deadzone = 1200;
        HostRunSettings s;
        host_layer_game_config(game, s);
        const HostSessionState& session = host_session();
        EXPECT_EQ(session.direct_shortcut, c.want_shortcut);
        EXPECT_EQ(session.direct_shortcut_button, c.want_button);
        EXPECT_EQ(session.select_shortcuts, c.select);
        EXPECT_EQ(session.offer_render_pipeline, !c.select);
        EXPECT_EQ(session.launcher_runtime_switch, c.select);

        s.mouse_sensitivity = 1.5;
        HostCommandLine cl;
        cl.replay_file = c.select ? "" : "run.replay";
        HostRunContext run;
        run.cl = &cl;
        run.s = &s;
        run.game = &game;
        host_fill_pad_frame_settings(run);
        const PadFrameSettings& p = pad_frame_settings();
        EXPECT_EQ(p.direct_shortcut_action0, c.want_action0);
        EXPECT_TRUE(p.pad_mode_fixed);
        EXPECT_EQ(p.anti_deadzone, 1200);
        EXPECT_DOUBLE_EQ(p.mouse_sensitivity, 1.5);
        EXPECT_EQ(p.started_with_route, !c.select);  // a replay scripts player 1
    }
    host_session() = HostSessionState{};
}

namespace {

// The host's option values as a test found them, put back when it ends.
struct LayeringOptionValues : ::testing::Test {
    HostOptionValues kept = host_option_values;
    ~LayeringOptionValues() override { host_option_values = kept; }
};

}  // namespace

// One option for each pair of neighbouring layers: the built-in default,
// game.toml, settings.toml (where the launcher's choices land too), the
// command line, the environment; each layer over the one below it.
TEST_F(LayeringOptionValues, EachLayerOverTheOneBelow) {
    disc_fixture::TempDir dir("layering_pairs");
    host_option_values = HostOptionValues{};
    // The built-in default is the option table's, and game.toml is over it.
    EXPECT_EQ(host_option_values.accurate_blending, 1);
    FennrelV4::GameConfig game;
    game.config_path = dir / "game.toml";
    game.project_root = dir.path();
    game.runtime.accurate_blending = false;
    game.option_values["video.accurate_blending"] = {"false", "game.toml [video] accurate_blending"};
    game.runtime.low_latency_input = false;
    game.option_values["video.low_latency_input"] = {"false", "game.toml [video] low_latency_input"};
    HostRunSettings s;
    EXPECT_TRUE(s.low_latency_input);
    host_layer_game_config(game, s);
    // The options are filled from their layers once settings.toml's is
    // known: game.toml's value with none of the player's over it.
    {
        HostCommandLine bare;
        HostRunSettings t = s;
        host_layer_settings_toml(dir / "none.toml", bare, t, &game, (dir / "fennrel").c_str());
        EXPECT_EQ(host_option_values.accurate_blending, 0);
        EXPECT_FALSE(t.low_latency_input);
    }

    // settings.toml over game.toml; the command line's memory-card folder
    // over settings.toml's; PSX_VSYNC over settings.toml's vsync.
    disc_fixture::write_text(dir / "settings.toml",
                             "settings_format = 2\n[video]\nlow_latency_input = true\naccurate_blending = true\n"
                             "vsync = \"vrr\"\n[memcard]\ndir = \"from-settings\"\n");
    HostCommandLine cl;
    cl.memcard_dir = (dir / "from-cli").string();
    s.memcard_dir = cl.memcard_dir;
    setenv("PSX_VSYNC", "0", 1);
    host_layer_settings_toml(dir / "settings.toml", cl, s, &game, (dir / "fennrel").c_str());
    unsetenv("PSX_VSYNC");
    EXPECT_TRUE(s.low_latency_input);
    EXPECT_EQ(host_option_values.accurate_blending, 1);
    EXPECT_EQ(s.memcard_dir, dir / "from-cli");
    EXPECT_EQ(s.vsync, 0);
    // Without the switch settings.toml's vsync stands.
    host_layer_settings_toml(dir / "settings.toml", cl, s, &game, (dir / "fennrel").c_str());
    EXPECT_EQ(s.vsync, 2);
}

// An option with both a flag and a switch: the flag given wins, and the
// switch stands in for a flag not given.
TEST(ConfigLayering, AFlagGivenWinsOverItsSwitch) {
    setenv("PSX_DEBUG_PORT", "4455", 1);
    HostCommandLine given;
    given.debug_port = 4370;
    host_apply_start_switches(given);
    HostCommandLine bare;
    host_apply_start_switches(bare);
    unsetenv("PSX_DEBUG_PORT");
    EXPECT_EQ(given.debug_port, 4370);
    EXPECT_EQ(bare.debug_port, 4455);
    HostCommandLine none;
    host_apply_start_switches(none);
}

// The player's Select shortcuts: turned off in settings.toml, the gamepad's
// Select chords are gone from the run; a game without them keeps none even
// when the player's file asks for them.
TEST_F(LayeringOptionValues, PlayersSelectShortcutsActOnTheRun) {
    disc_fixture::TempDir dir("layering_select");
    FennrelV4::GameConfig game;
    game.config_path = dir / "game.toml";
    game.project_root = dir.path();
    host_option_values = HostOptionValues{};
    HostRunSettings s;
    host_layer_game_config(game, s);
    disc_fixture::write_text(dir / "settings.toml", "[controller]\nselect_shortcuts = false\n");
    HostCommandLine cl;
    host_layer_settings_toml(dir / "settings.toml", cl, s, &game, (dir / "fennrel").c_str());
    EXPECT_EQ(host_option_values.fallback_select_shortcuts, 0);
    EXPECT_FALSE(s.pad_hotkeys);
    EXPECT_EQ(s.hotkey_pad[HOST_HOTKEY_REWIND], 0);
    EXPECT_EQ(s.hotkey_pad[HOST_HOTKEY_SAVE_STATE_MENU], 0);
    EXPECT_EQ(s.hotkey_pad[HOST_HOTKEY_FAST_FORWARD], 0);

    // The chords the launcher wrote into the file go too; one without Select
    // (the left shoulder alone) stays.
    host_option_values = HostOptionValues{};
    HostRunSettings saved;
    host_layer_game_config(game, saved);
    disc_fixture::write_text(dir / "settings.toml",
                             "[controller]\nselect_shortcuts = false\n[hotkeys]\nrewind_pad = 1272\n"
                             "save_state_menu_pad = 2040\nfast_forward_pad = 1512\n");
    host_layer_settings_toml(dir / "settings.toml", cl, saved, &game, (dir / "fennrel").c_str());
    EXPECT_EQ(saved.hotkey_pad[HOST_HOTKEY_REWIND], 0);
    EXPECT_EQ(saved.hotkey_pad[HOST_HOTKEY_SAVE_STATE_MENU], 0);
    EXPECT_EQ(saved.hotkey_pad[HOST_HOTKEY_FAST_FORWARD], 1512);

    game.runtime.select_shortcuts = false;
    game.option_values["controller.select_shortcuts"] = {"false", "game.toml [controller] select_shortcuts"};
    host_option_values = HostOptionValues{};
    HostRunSettings off;
    host_layer_game_config(game, off);
    disc_fixture::write_text(dir / "settings.toml", "[controller]\nselect_shortcuts = true\n");
    host_layer_settings_toml(dir / "settings.toml", cl, off, &game, (dir / "fennrel").c_str());
    EXPECT_EQ(host_option_values.fallback_select_shortcuts, 0);
    EXPECT_FALSE(off.pad_hotkeys);
    // Nor do the chords of an older file bring them back.
    disc_fixture::write_text(dir / "settings.toml", "[hotkeys]\nrewind_pad = 1272\n");
    host_layer_settings_toml(dir / "settings.toml", cl, off, &game, (dir / "fennrel").c_str());
    EXPECT_EQ(off.hotkey_pad[HOST_HOTKEY_REWIND], 0);

    // Left alone, the chords stay.
    host_option_values = HostOptionValues{};
    game.runtime.select_shortcuts = true;
    game.option_values["controller.select_shortcuts"] = {"true", "game.toml [controller] select_shortcuts"};
    HostRunSettings on;
    host_layer_game_config(game, on);
    disc_fixture::write_text(dir / "settings.toml", "");
    host_layer_settings_toml(dir / "settings.toml", cl, on, &game, (dir / "fennrel").c_str());
    EXPECT_TRUE(on.pad_hotkeys);
    EXPECT_EQ(on.hotkey_pad[HOST_HOTKEY_REWIND], 1272);
}

// A value settings.toml holds that its row does not take is named, and the
// run keeps the value of the layer under it: game.toml's when the game gives
// one, else the built-in default.
TEST(ConfigLayering, ARefusedSettingKeepsTheLayerUnderIt) {
    disc_fixture::TempDir dir("layering_refused");
    FennrelV4::GameConfig game;
    game.config_path = dir / "game.toml";
    game.project_root = dir.path();
    game.option_values["controller.port_device"] = {"gamepad", "game.toml [controller] p1_device"};
    HostRunSettings s;
    host_layer_game_config(game, s);
    disc_fixture::write_text(dir / "settings.toml", "[controller]\np1_device = 5\np1_deadzone = 99999\n");
    FennrelV4::option_reports_clear();
    HostCommandLine cl;
    host_layer_settings_toml(dir / "settings.toml", cl, s, &game, (dir / "fennrel").c_str());
    EXPECT_EQ(s.controller_source, "gamepad");
    EXPECT_EQ(s.p1_deadzone, -1);
    std::string lines;
    for (const std::string& l : FennrelV4::option_reports()) lines += l + "\n";
    EXPECT_NE(lines.find("settings.toml [controller] p1_device = \"5\" is not valid (expected text); using gamepad "
                         "(game.toml)"),
              std::string::npos)
        << lines;
    EXPECT_NE(lines.find("settings.toml [controller] p1_deadzone = \"99999\" is not valid (expected a whole number "
                         "0..32767); using 3277\n"),
              std::string::npos)
        << lines;
    FennrelV4::option_reports_clear();
}
