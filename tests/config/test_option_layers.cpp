// The one-pass option resolution: each pair of neighbouring layers with one
// option, the rows that depart from the order (a flag over its switch, an
// on/off option given both ways, the launcher's start choice), the
// environment layer's reading and the TOML files' layers.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "config/options/option_layers.h"
#include "config/options/option_toml_layer.h"
#include "config/settings/settings_layer.h"
#include "config/toml_guard.h"

using namespace FennrelV4;

namespace {

using L = OptionLayer;

struct LayerCase {
    const char* what;
    const char* option;
    std::vector<std::pair<L, std::string>> given;  // layer, text
    std::string text;                              // the value that wins
    L from;
};

OptionLayerInputs ol_inputs(const std::string& option, const std::vector<std::pair<L, std::string>>& given) {
    OptionLayerInputs in;
    for (const auto& [layer, text] : given) in[size_t(layer)][option] = {text, std::string(option_layer_name(layer)) + " key"};
    return in;
}

}  // namespace

TEST(OptionLayers, EachLayerWinsOverTheOneUnderIt) {
    const LayerCase cases[] = {
        {"default, nothing given", "video.internal_resolution", {}, "native", L::built_in},
        {"game.toml over the default", "video.internal_resolution", {{L::game_toml, "2x"}}, "2x", L::game_toml},
        {"settings.toml over game.toml", "video.internal_resolution",
         {{L::game_toml, "2x"}, {L::settings_toml, "4x"}}, "4x", L::settings_toml},
        {"command line over settings.toml", "video.renderer",
         {{L::settings_toml, "opengl"}, {L::command_line, "software"}}, "software", L::command_line},
        {"environment over settings.toml (the launcher's PLAY choices are this layer)", "video.internal_resolution",
         {{L::settings_toml, "4x"}, {L::environment, "2x"}}, "2x", L::environment},
        {"environment over the command line", "video.fullscreen",
         {{L::command_line, "0"}, {L::environment, "2"}}, "2", L::environment},
        {"launcher's start choice over the switch", "load_slot",
         {{L::environment, "3"}, {L::launcher_start, "5"}}, "5", L::launcher_start},
        {"launcher's BIOS pick over --bios", "bios.path",
         {{L::command_line, "a.bin"}, {L::launcher_start, "b.bin"}}, "b.bin", L::launcher_start},
        {"a lower layer alone still counts", "video.vsync", {{L::game_toml, "off"}}, "off", L::game_toml},
        // The picture, sound and speed options.
        {"game.toml's aspect over the default", "video.aspect_ratio", {{L::game_toml, "16:9"}}, "16:9", L::game_toml},
        {"settings.toml's projection scale over game.toml's", "video.fov_scale",
         {{L::game_toml, "1.25"}, {L::settings_toml, "1.5"}}, "1.5", L::settings_toml},
        {"--renderer over game.toml's and settings.toml's", "video.renderer",
         {{L::game_toml, "vulkan"}, {L::settings_toml, "opengl"}, {L::command_line, "software"}}, "software",
         L::command_line},
        {"the high-quality SPU's switch over settings.toml", "audio.spu_hq",
         {{L::game_toml, "true"}, {L::settings_toml, "true"}, {L::environment, "false"}}, "false", L::environment},
        {"the fast-forward switch over settings.toml", "hotkeys.fast_forward_speed",
         {{L::settings_toml, "2.5"}, {L::environment, "max"}}, "max", L::environment},
        {"settings.toml's fast-forward mode", "hotkeys.fast_forward_mode", {{L::settings_toml, "toggle"}}, "toggle",
         L::settings_toml},
        {"the texture filter's switch over game.toml", "video.texture_filtering",
         {{L::game_toml, "xbr"}, {L::environment, "bilinear"}}, "bilinear", L::environment},
        // A row with both a flag and a switch takes the flag when given.
        {"--debug-port over PSX_DEBUG_PORT", "debug_port",
         {{L::command_line, "0"}, {L::environment, "4000"}}, "0", L::command_line},
        {"PSX_DEBUG_PORT without the flag", "debug_port", {{L::environment, "4000"}}, "4000", L::environment},
        {"--replay over the switch and the start choice", "replay",
         {{L::command_line, "a.rpl"}, {L::environment, "b.rpl"}, {L::launcher_start, "c.rpl"}}, "a.rpl",
         L::command_line},
        {"the start choice over the replay switch", "replay",
         {{L::environment, "b.rpl"}, {L::launcher_start, "c.rpl"}}, "c.rpl", L::launcher_start},
        {"--no-game-mode over PSX_GAME_MODE=1", "game_mode",
         {{L::command_line, "false"}, {L::environment, "true"}}, "false", L::command_line},
        // An on/off option given both ways is on when either is.
        {"--headless with PSX_HEADLESS=0", "headless",
         {{L::command_line, "true"}, {L::environment, "false"}}, "true", L::command_line},
        {"PSX_HEADLESS=1 without the flag", "headless", {{L::environment, "true"}}, "true", L::environment},
        // The input, path and session options.
        {"settings.toml over game.toml, port 1's pad", "controller.port_mode",
         {{L::game_toml, "digital"}, {L::settings_toml, "analog"}}, "analog", L::settings_toml},
        {"settings.toml over game.toml, the dead zone", "controller.deadzone",
         {{L::game_toml, "5000"}, {L::settings_toml, "6000"}}, "6000", L::settings_toml},
        {"--memcard-dir over settings.toml's folder", "memcard.dir",
         {{L::game_toml, "/g/saves"}, {L::settings_toml, "saves"}, {L::command_line, "/cli"}}, "/cli",
         L::command_line},
        {"the launcher's disc pick over --disc", "disc.path",
         {{L::settings_toml, "a.cue"}, {L::command_line, "b.cue"}, {L::launcher_start, "c.cue"}}, "c.cue",
         L::launcher_start},
        {"PSX_NET_LOBBY_URL over settings.toml's lobby", "netplay.lobby_url",
         {{L::settings_toml, "ws://a"}, {L::environment, "ws://b"}}, "ws://b", L::environment},
        {"PSX_NO_LAUNCHER over settings.toml's skip_launcher = false", "launcher.skip_launcher",
         {{L::settings_toml, "false"}, {L::environment, "true"}}, "true", L::environment},
        {"--no-launcher with settings.toml's skip_launcher = false", "launcher.skip_launcher",
         {{L::settings_toml, "false"}, {L::command_line, "true"}}, "true", L::command_line},
    };
    for (const LayerCase& c : cases) {
        SCOPED_TRACE(c.what);
        const ResolvedOptions r = resolve_options(ol_inputs(c.option, c.given));
        ASSERT_EQ(r.rows.size(), kOptionRowCount);
        const ResolvedOption* o = r.find(c.option);
        ASSERT_NE(o, nullptr);
        EXPECT_EQ(o->text, c.text);
        EXPECT_EQ(o->from, c.from) << option_layer_name(o->from);
        if (c.from == L::built_in) EXPECT_EQ(o->source_key, "");
        else EXPECT_EQ(o->source_key, std::string(option_layer_name(c.from)) + " key");
        // The one row resolved alone (as the start switches read theirs) is
        // the table's row, every layer's value with it.
        const std::optional<ResolvedOption> one = resolve_option(ol_inputs(c.option, c.given), c.option);
        ASSERT_TRUE(one.has_value());
        EXPECT_EQ(one->text, o->text);
        EXPECT_EQ(one->from, o->from);
        EXPECT_EQ(one->source_key, o->source_key);
        EXPECT_EQ(one->given, o->given);
        EXPECT_EQ(one->layer_text, o->layer_text);
    }
}

TEST(OptionLayers, EveryRowIsResolvedAndKeepsWhatLiesUnder) {
    OptionLayerInputs in;
    in[size_t(L::settings_toml)]["video.vsync"] = {"vrr", "settings.toml [video] vsync"};
    in[size_t(L::environment)]["video.vsync"] = {"off", "PSX_VSYNC"};
    const ResolvedOptions r = resolve_options(in);
    for (size_t i = 0; i < kOptionRowCount; ++i) {
        SCOPED_TRACE(kOptionRows[i].name);
        if (std::string(kOptionRows[i].name) == "video.vsync") continue;
        EXPECT_EQ(r.rows[i].text, kOptionRows[i].fallback);
        EXPECT_EQ(r.rows[i].from, L::built_in);
    }
    const ResolvedOption& v = *r.find("video.vsync");
    EXPECT_EQ(v.text, "off");
    EXPECT_EQ(v.source_key, "PSX_VSYNC");
    // What the launcher's pages show lies under the switches.
    EXPECT_EQ(v.text_up_to(L::settings_toml), "vrr");
    EXPECT_EQ(v.text_up_to(L::game_toml), "on");
    EXPECT_EQ(r.find("no.such.option"), nullptr);
    EXPECT_STREQ(option_layer_name(L::launcher_start), "launcher");
    // Every row is found by its name (the first row of a name), texts that
    // are no row's name (a prefix, a longer text, the empty text) by none,
    // and nothing in a result without rows.
    for (size_t i = 0; i < kOptionRowCount; ++i) {
        size_t first = i;
        for (size_t k = 0; k <= i; ++k)
            if (std::string(kOptionRows[k].name) == kOptionRows[i].name) {
                first = k;
                break;
            }
        EXPECT_EQ(r.find(kOptionRows[i].name), &r.rows[first]) << kOptionRows[i].name;
    }
    for (const char* none : {"", "video", "video.vsyncs", "video.vsync ", "zzz"}) {
        EXPECT_EQ(r.find(none), nullptr) << none;
        EXPECT_FALSE(resolve_option(in, none).has_value()) << none;
    }
    EXPECT_EQ(ResolvedOptions{}.find("video.vsync"), nullptr);
}

TEST(OptionLayers, EnvironmentLayerReadsEachSwitchByItsRow) {
    struct Case {
        const char* env;
        const char* value;
        const char* option;
        const char* text;      // taken as this; null when not taken
        bool refused;
    };
    const Case cases[] = {
        {"PSX_VSYNC", "adaptive", "video.vsync", "adaptive", false},
        {"PSX_VSYNC", "0", "video.vsync", "off", false},  // an older code
        {"PSX_VSYNC", "banana", "video.vsync", nullptr, true},
        {"PSX_VSYNC", "", "video.vsync", nullptr, false},  // set and empty: unset
        {"PSX_RENDER_THREAD", "YES", "video.render_thread", "true", false},
        {"PSX_RENDER_THREAD", "", "video.render_thread", "false", false},
        {"PSX_RENDER_THREAD", "banana", "video.render_thread", nullptr, true},
        {"PSX_AUDIO_SHADOW", "banana", "audio.spu_hq", "false", true},  // off on a word it does not know
        {"PSX_NO_LAUNCHER", "", "launcher.skip_launcher", "true", false},  // counts by its presence
        {"PSX_GAME_MODE", "", "game_mode", nullptr, false},
        {"PSX_FAST_FORWARD_SPEED", "12", "hotkeys.fast_forward_speed", "12", false},  // the switch's own bound
        {"PSX_FAST_FORWARD_SPEED", "0", "hotkeys.fast_forward_speed", "max", false},
        {"PSX_FAST_FORWARD_SPEED", "40", "hotkeys.fast_forward_speed", nullptr, true},
        {"PSX_INTERNAL_RESOLUTION", "2x", "video.internal_resolution", "2x", false},
        {"PSX_INTERNAL_RESOLUTION", "sideways", "video.internal_resolution", nullptr, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.env) + "=" + c.value);
        std::vector<OptionSwitchRefusal> refused;
        const OptionLayerValues v = option_environment_values(
            [&](const char* name) -> const char* { return std::string(name) == c.env ? c.value : nullptr; }, &refused);
        const auto it = v.find(c.option);
        if (c.text) {
            ASSERT_NE(it, v.end());
            EXPECT_EQ(it->second.text, c.text);
            EXPECT_EQ(it->second.source_key, c.env);
        } else {
            EXPECT_EQ(it, v.end());
        }
        ASSERT_EQ(refused.size(), c.refused ? 1u : 0u);
        if (c.refused) {
            EXPECT_EQ(refused[0].option, c.option);
            EXPECT_EQ(refused[0].env, c.env);
            EXPECT_EQ(refused[0].given, c.value);
            EXPECT_FALSE(refused[0].expected.empty());
        }
    }
}

TEST(OptionLayers, TomlFilesGiveTheirRowsValues) {
    const toml::value game = parse_toml_text(
        "[video]\ninternal_resolution = \"2x\"\nwindow_width = 1600\nrenderer = 3\ndynamic_resolution_min = 600\n"
        "[controller]\nexperimental_jogcon_force_feedback = true\n[timing]\nguest_cycle_scale = 2\n", "game.toml");
    const OptionLayerValues g = option_toml_layer_values(game, L::game_toml);
    EXPECT_EQ(g.at("video.internal_resolution").text, "2x");
    EXPECT_EQ(g.at("video.internal_resolution").source_key, "game.toml [video] internal_resolution");
    EXPECT_EQ(g.at("video.window_width").text, "1600");
    EXPECT_EQ(g.at("controller.jogcon_force_feedback").text, "true");
    EXPECT_EQ(g.at("runtime.guest_cycle_scale").text, "2");
    EXPECT_EQ(g.count("video.renderer"), 0u);  // a number where a word belongs is the reader's to name
    EXPECT_EQ(g.at("video.dynamic_resolution_min").text, "600");  // a number of lines

    const toml::value settings = parse_toml_text(
        "[video]\nvsync = \"vrr\"\nfullscreen = true\nwindow_width = 99\nfov_scale = 1.5\nbloom = 1.2345678912\n"
        "[controller]\np1_mode = \"digital\"\np2_mode = \"negcon\"\n", "settings.toml");
    const OptionLayerValues s = option_toml_layer_values(settings, L::settings_toml);
    EXPECT_EQ(s.at("video.vsync").text, "vrr");
    EXPECT_EQ(s.at("video.vsync").source_key, "settings.toml [video] vsync");
    EXPECT_EQ(s.at("video.fullscreen").text, "true");
    EXPECT_EQ(s.at("video.fov_scale").text, "1.5");
    EXPECT_EQ(s.at("video.bloom").text, "1.2345678912");  // every digit the run takes
    EXPECT_EQ(s.count("video.window_width"), 0u);  // below its range
    // A per-port row by port 1's key.
    EXPECT_EQ(s.at("controller.port_mode").text, "digital");
    EXPECT_EQ(s.at("controller.port_mode").source_key, "settings.toml [controller] p1_mode");
}

// settings.toml's layer is the record's, as the file holds it: the same for
// the record read from the file and the one the launcher hands back.
TEST(OptionLayers, SettingsRecordGivesItsLayer) {
    UserSettings u;
    u.has_renderer = true, u.renderer = PSX_RENDERER_SOFTWARE;
    u.has_internal_resolution = true, u.internal_resolution = -104;  // 4x
    u.has_fast_forward_speed = true, u.fast_forward_speed = 5.0;
    u.has_vsync = true, u.vsync = 2;
    u.registry_values["controller.anti_deadzone"] = " 0x100";
    u.has_disc_selected = true, u.disc_selected = 9;  // the run fits it to the game's set
    const OptionLayerValues v = settings_layer_values("/tmp/settings.toml", u);
    EXPECT_EQ(v.at("disc.selected").text, "9");
    EXPECT_EQ(v.at("disc.selected").source_key, "settings.toml [disc] selected");
    EXPECT_EQ(v.at("video.renderer").text, "software");
    EXPECT_EQ(v.at("video.renderer").source_key, "settings.toml [video] renderer");
    EXPECT_EQ(v.at("video.internal_resolution").text, "4x");
    EXPECT_EQ(v.at("hotkeys.fast_forward_speed").text, "5");
    EXPECT_EQ(v.at("video.vsync").text, "vrr");
    // A resolution of no preset's is written, and given, as its number of lines.
    UserSettings lines;
    lines.has_internal_resolution = true, lines.internal_resolution = 900;
    EXPECT_EQ(settings_layer_values("/tmp/settings.toml", lines).at("video.internal_resolution").text, "900");
    EXPECT_EQ(v.at("controller.anti_deadzone").text, " 0x100");  // as the registry holds it
    EXPECT_EQ(v.at("controller.anti_deadzone").source_key, "settings.toml [controller] anti_deadzone");
    // Nothing set gives nothing (a missing, broken or unreadable file), and a
    // record whose only value is one table's gives that value alone.
    EXPECT_TRUE(settings_layer_values("/tmp/settings.toml", UserSettings{}).empty());
    UserSettings unreadable;
    unreadable.read_error = true;
    EXPECT_TRUE(settings_layer_values("/tmp/settings.toml", unreadable).empty());
    UserSettings one;
    one.has_vsync = true, one.vsync = 0;
    const OptionLayerValues only = settings_layer_values("/tmp/settings.toml", one);
    ASSERT_EQ(only.size(), 1u);
    EXPECT_EQ(only.at("video.vsync").text, "immediate");
    UserSettings audio;
    audio.has_volume = true, audio.volume = 40;
    EXPECT_EQ(settings_layer_values("/tmp/settings.toml", audio).at("audio.volume").text, "40");
}
