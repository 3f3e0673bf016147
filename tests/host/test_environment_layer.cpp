// The environment layer over the option table: every player option with a
// switch is read by the layer (or by the one reader named for it here), and
// a value its row takes changes what the run resolves.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

#include "config/options/option_table.h"
#include "host/option_environment.h"
#include "host/picture_switches.h"
#include "host/run_settings.h"

namespace {

// Switches of player options read elsewhere (none: the layer reads them all).
const std::set<std::string> kOwnReaders = {};

struct Fresh {
    HostStartSwitches start;
    HostRunSettings s;
    HostPictureSwitches p = host_picture_switches_from_settings(HostRunSettings{});
    HostEnvTargets t{&start, &s, &p};
};

// A value of each kind that differs from a fresh run's, tried in turn.
const char* const kCandidates[] = {"1", "0", "2", "true", "false", "-1", "3", "1440p", "0.75", "4", "16",
                                   "reprojection", "fxaa", "fine", "mipmap", "crt", "vrr", "xbr", "wide", "90"};

// What the layer names while it resolves `stages` into `t`.
std::string layer_lines(uint32_t stages, const HostEnvTargets& t) {
    FILE* err = std::tmpfile();
    host_environment_layer(stages, t, err);
    std::fflush(err);
    std::rewind(err);
    char buf[1024] = "";
    const size_t n = std::fread(buf, 1, sizeof buf - 1, err);
    std::fclose(err);
    return std::string(buf, n);
}

}  // namespace

TEST(EnvironmentLayer, EverySwitchOfAPlayerOptionHasOneReader) {
    std::set<std::string> layer;
    for (const HostEnvOption& o : host_environment_layer_options()) {
        EXPECT_TRUE(layer.insert(o.option).second) << o.option << " listed twice";
        const FennrelV4::OptionRow* row = FennrelV4::option_named(o.option);
        ASSERT_NE(row, nullptr) << o.option;
        EXPECT_NE(*row->env, '\0') << o.option << " has no switch";
        EXPECT_EQ(kOwnReaders.count(o.option), 0u) << o.option;
    }
    for (const FennrelV4::OptionRow& r : FennrelV4::kOptionRows)
        if (*r.env) {
            EXPECT_TRUE(layer.count(r.name) || kOwnReaders.count(r.name)) << r.env << " has no reader";
        }
}

// Each switch set alone to a value its row takes: the resolved value moves.
TEST(EnvironmentLayer, EachSwitchChangesItsResolvedValue) {
    for (const HostEnvOption& o : host_environment_layer_options()) {
        const FennrelV4::OptionRow& row = *FennrelV4::option_named(o.option);
        SCOPED_TRACE(row.env);
        const Fresh before;
        bool moved = false;
        for (const char* value : kCandidates) {
            ::setenv(row.env, value, 1);
            Fresh after;
            host_environment_layer(o.stages, after.t, nullptr);
            if (host_environment_layer_value(o.option, after.t) != host_environment_layer_value(o.option, before.t)) {
                moved = true;
                break;
            }
        }
        ::unsetenv(row.env);
        EXPECT_TRUE(moved) << "no value of " << row.env << " changes " << o.option;
    }
}

// A value the row does not take is named once, with the value kept; the
// switches' older numeric codes still read.
TEST(EnvironmentLayer, ValuesNotTakenAreNamedWithTheValueKept) {
    struct Case {
        const char* env;
        const char* value;
        const char* line;  // null: taken
        const char* option;
        const char* resolved;
    };
    const Case cases[] = {
        {"PSX_VSYNC", "2", nullptr, "video.vsync", "vrr"},
        {"PSX_VSYNC", "sometimes", "fennrel: PSX_VSYNC = \"sometimes\" is not valid (expected off, immediate, on, vsync, "
         "vrr or adaptive, or -1=adaptive, 0=off, 1=on, 2=vrr); using on\n", "video.vsync", "on"},
        {"PSX_INTERNAL_RESOLUTION", "bogus", "fennrel: PSX_INTERNAL_RESOLUTION = \"bogus\" is not valid (expected "
         "1x..32x, native, 720p, 1080p, 1440p, 4k, 5k, 8k, display, auto, or a number of lines); using the settings' "
         "resolution\n", "video.internal_resolution", "the settings' resolution"},
        {"PSX_INTERNAL_RESOLUTION", "4x", nullptr, "video.internal_resolution", "4x"},
        {"PSX_TEXTURE_FILTER", "2", nullptr, "video.texture_filtering", "stable_bilinear"},
        {"PSX_TEXTURE_FILTER", "bilinear", nullptr, "video.texture_filtering", "bilinear"},
        {"PSX_GTE_FOV_SCALE", "9", "fennrel: PSX_GTE_FOV_SCALE = \"9\" is not valid (expected a number 1e-06..8); "
         "using 1\n", "video.fov_scale", "1"},
        {"PSX_FULLSCREEN", "3", "fennrel: PSX_FULLSCREEN = \"3\" is not valid (expected true, false, 0, 1 or 2); using "
         "0\n", "video.fullscreen", "0"},
        {"PSX_BIOS_HLE", "0", nullptr, "video.bios_hle", "false"},
        {"PSX_NO_LAUNCHER", "", nullptr, "launcher.skip_launcher", "true"},  // counts when set at all
        // The fast-forward switch reaches past the settings' 1..5, and takes max.
        {"PSX_FAST_FORWARD_SPEED", "12", nullptr, "hotkeys.fast_forward_speed", "12"},
        {"PSX_FAST_FORWARD_SPEED", "MAX", nullptr, "hotkeys.fast_forward_speed", "max"},
        {"PSX_FAST_FORWARD_SPEED", "0", nullptr, "hotkeys.fast_forward_speed", "max"},
        {"PSX_FAST_FORWARD_SPEED", "20", "fennrel: PSX_FAST_FORWARD_SPEED = \"20\" is not valid (expected a number "
         "1..16, or max=max, MAX=max, 0=max); using the settings' speed\n", "hotkeys.fast_forward_speed",
         "the settings' speed"},
        {"PSX_GUEST_CYCLE_SCALE", "100", "fennrel: PSX_GUEST_CYCLE_SCALE = \"100\" is not valid (expected a whole number "
         "0..64); "
         "using the game's scale\n", "runtime.guest_cycle_scale", "the game's scale"},
        {"PSX_GUEST_CYCLE_SCALE", "4", nullptr, "runtime.guest_cycle_scale", "4"},
        {"PSX_HLE_SCHEDULER", "", nullptr, "runtime.hle_scheduler", "the game's choice"},  // empty: unset
        {"PSX_HLE_SCHEDULER", "0", nullptr, "runtime.hle_scheduler", "false"},
        {"PSX_IDLE_SKIP", "1", nullptr, "runtime.idle_skip", "true"},
        {"PSX_GEOMETRY_CORRECTION", "1", nullptr, "video.geometry_correction", "true"},
        {"PSX_PERSPECTIVE_TEXTURING", "0", nullptr, "video.perspective_texturing", "false"},
        {"PSX_REWIND", "1", nullptr, "rewind", "true"},
        // Rewind's buffer and interval switches take their rows' ranges (the
        // run snaps them); another value is named, and the settings' kept.
        {"PSX_REWIND_DEPTH", "120", nullptr, "rewind.depth", "120"},
        {"PSX_REWIND_DEPTH", "-5", "fennrel: PSX_REWIND_DEPTH = \"-5\" is not valid (expected a whole number 1..600); "
         "using the settings' buffer\n", "rewind.depth", "the settings' buffer"},
        {"PSX_REWIND_DEPTH", "100k", "fennrel: PSX_REWIND_DEPTH = \"100k\" is not valid (expected a whole number "
         "1..600); using the settings' buffer\n", "rewind.depth", "the settings' buffer"},
        {"PSX_REWIND_INTERVAL", "60", nullptr, "rewind.interval", "60"},
        {"PSX_REWIND_INTERVAL", "0", "fennrel: PSX_REWIND_INTERVAL = \"0\" is not valid (expected a whole number "
         "1..60); using the settings' interval\n", "rewind.interval", "the settings' interval"},
        {"PSX_REWIND_INTERVAL", "", nullptr, "rewind.interval", "the settings' interval"},  // empty: unset
        {"PSX_LOAD_SLOT", "12", "fennrel: PSX_LOAD_SLOT = \"12\" is not valid (expected a whole number 0..11); using "
         "no slot\n", "load_slot", "no slot"},
        {"PSX_DEBUG_PORT", "4370", nullptr, "debug_port", "4370"},
        {"PSX_DEBUG_PORT", "http", "fennrel: PSX_DEBUG_PORT = \"http\" is not valid (expected a whole number "
         "0..65535); using no debug server (unless --debug-port names a port)\n", "debug_port",
         "no debug server (unless --debug-port names a port)"},
        {"PSX_HOLD_PADS", "ffbf,fffe", nullptr, "hold_pads", "ffbf,fffe"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.env) + "=" + c.value);
        ::setenv(c.env, c.value, 1);
        Fresh f;
        const std::string lines = layer_lines(~0u, f.t);
        ::unsetenv(c.env);
        EXPECT_EQ(lines, c.line ? c.line : "");
        EXPECT_EQ(host_environment_layer_value(c.option, f.t), c.resolved);
    }
}

// The high-quality SPU's switch wins over the game's and the player's choice
// with the words of every boolean switch (any case; set and empty is off);
// any other value is named and turns the mix off.
TEST(EnvironmentLayer, HighQualitySpuSwitchTakesItsOwnWords) {
    const struct {
        const char* value;
        bool choice;
        bool on;
        bool named;
    } cases[] = {
        {"0", true, false, false},   {"yes", false, true, false},  {"1", false, true, false},
        {"On", false, true, false},  {"off", true, false, false},  {"OFF", true, false, false},
        {"false", true, false, false}, {"true", false, true, false}, {"no", true, false, false},
        {"maybe", true, false, true}, {"", true, false, false},      {nullptr, true, true, false},
        {"maybe", false, false, true}, {"yikes", true, false, true}, {"YES", false, true, false},
        {nullptr, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value ? std::string("\"") + c.value + "\"" : "(unset)");
        if (c.value) ::setenv("PSX_AUDIO_SHADOW", c.value, 1);
        else ::unsetenv("PSX_AUDIO_SHADOW");
        Fresh f;
        f.s.spu_hq = c.choice;
        const std::string line = layer_lines(HOST_ENV_SETUP, f.t);
        ::unsetenv("PSX_AUDIO_SHADOW");
        EXPECT_EQ(f.s.spu_hq, c.on);
        if (c.named)
            EXPECT_EQ(line, std::string("fennrel: PSX_AUDIO_SHADOW = \"") + c.value +
                                "\" is not valid (expected 1, on, true, yes or 0, off, false, no); using false\n");
        else
            EXPECT_EQ(line, "");
    }
}

// Every boolean switch of the option table takes the same words, and names
// any other while the run keeps its value: "banana" once turned the render
// thread on and "maybe" Smooth motion.
TEST(EnvironmentLayer, EveryBooleanSwitchTakesTheSameWords) {
    const struct {
        const char* value;
        int on;  // -1: named, the value kept
    } words[] = {{"1", 1}, {"on", 1}, {"TRUE", 1}, {"Yes", 1}, {"0", 0}, {"OFF", 0}, {"false", 0},
                 {"no", 0}, {"", 0}, {"banana", -1}, {"maybe", -1}, {"2", -1}, {"00", -1}, {"onn", -1}};
    int switches = 0;
    for (const HostEnvOption& o : host_environment_layer_options()) {
        const FennrelV4::OptionRow& row = *FennrelV4::option_named(o.option);
        if (row.kind != FennrelV4::OptionKind::boolean && row.kind != FennrelV4::OptionKind::flag) continue;
        if (row.name == std::string("launcher.skip_launcher")) continue;  // counts when set at all
        const bool spu = row.name == std::string("audio.spu_hq");  // an unknown word turns it off
        ++switches;
        for (const auto& w : words) {
            const bool unset_when_empty = !*w.value && (row.name == std::string("game_mode") ||
                                                        row.name == std::string("runtime.hle_scheduler") ||
                                                        row.name == std::string("rewind"));
            SCOPED_TRACE(std::string(row.env) + "=\"" + w.value + "\"");
            Fresh before;
            const std::string kept = host_environment_layer_value(o.option, before.t);
            ::setenv(row.env, w.value, 1);
            Fresh f;
            const std::string lines = layer_lines(~0u, f.t);
            ::unsetenv(row.env);
            const std::string resolved = host_environment_layer_value(o.option, f.t);
            if (w.on < 0 || unset_when_empty) {
                const std::string used = w.on < 0 && spu ? "false" : kept;
                EXPECT_EQ(resolved, used);
                if (w.on < 0) {
                    EXPECT_EQ(lines, std::string("fennrel: ") + row.env + " = \"" + w.value +
                                         "\" is not valid (expected 1, on, true, yes or 0, off, false, no); using " +
                                         used + "\n");
                }
            } else {
                EXPECT_EQ(lines, "");
                // A flag only turns on (headless, hidden window); its off is the default.
                if (w.on == 1 || row.kind == FennrelV4::OptionKind::boolean) {
                    EXPECT_TRUE(resolved == (w.on ? "true" : "false") || resolved == (w.on ? "1" : "0")) << resolved;
                }
            }
        }
    }
    EXPECT_GE(switches, 10);
}
