// Every option's default is the option table's: a plain run (no game.toml,
// no settings.toml, no switches) holds the row's default, and the launcher's
// settings pages show a new player the same value. The run is asked over its
// debug server ("options": each row's default, the value the run holds and
// the value the pages show) after its set-up, before the guest starts.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "command_output.h"
#include "config/options/option_table.h"
#include "loopback_client.h"
#include "media/disc_fixture.h"
#include "running_program.h"

namespace {

namespace fs = std::filesystem;
using fennrel_test::loopback_ask;
using fennrel_test::RunningProgram;
using namespace FennrelV4;

struct OdValues {
    std::string fallback, run, launcher, from, key;
    bool has_run = false, has_launcher = false;
};

// The text of a JSON string that starts at `at` (its opening quote); `at`
// ends past the closing quote.
std::string od_json_text(const std::string& s, size_t& at) {
    std::string out;
    for (++at; at < s.size() && s[at] != '"'; ++at) {
        if (s[at] == '\\' && at + 1 < s.size()) {
            ++at;
            if (s[at] == 'u' && at + 4 < s.size()) {
                out += char(std::strtol(s.substr(at + 1, 4).c_str(), nullptr, 16));
                at += 4;
                continue;
            }
        }
        out += s[at];
    }
    ++at;
    return out;
}

// The reply's "options" array: name -> its three values.
std::map<std::string, OdValues> od_parse(const std::string& reply) {
    std::map<std::string, OdValues> out;
    size_t at = reply.find("\"options\":[");
    if (at == std::string::npos) return out;
    at += 11;
    while (at < reply.size() && reply[at] == '{') {
        ++at;
        std::string name;
        OdValues v;
        while (at < reply.size() && reply[at] == '"') {
            const std::string key = od_json_text(reply, at);
            ++at;  // ':'
            const std::string value = od_json_text(reply, at);
            if (key == "name") name = value;
            else if (key == "default") v.fallback = value;
            else if (key == "run") v.run = value, v.has_run = true;
            else if (key == "launcher") v.launcher = value, v.has_launcher = true;
            else if (key == "from") v.from = value;
            else if (key == "key") v.key = value;
            if (at < reply.size() && reply[at] == ',') ++at;
        }
        out[name] = v;
        at += 1;  // '}'
        if (at < reply.size() && reply[at] == ',') ++at;
    }
    return out;
}

// Whether `value` is the row's default `fallback`, as the row's kind reads
// them: numbers by their value, everything else by its text.
bool od_same(const OptionRow& row, const std::string& value, const std::string& fallback) {
    switch (row.kind) {
    case OptionKind::integer:
    case OptionKind::real:
    case OptionKind::fullscreen:
        if (!value.empty() && !fallback.empty()) return std::strtod(value.c_str(), nullptr) == std::strtod(fallback.c_str(), nullptr);
        return value == fallback;
    default:
        return value == fallback;
    }
}

}  // namespace

TEST(OptionDefaultsProgram, PlainRunAndLauncherPagesHoldTheTablesDefaults) {
    disc_fixture::TempDir dir("option_defaults");
    RunningProgram program({FENNREL_EXE, "--headless", "--debug-port", "0"}, dir.path(), {"PSX_DEBUG_HOLD_START=1"});
    const int port = program.port();
    ASSERT_GT(port, 0) << program.output();
    const std::string reply = loopback_ask(port, "{\"cmd\":\"options\"}\n");
    const std::map<std::string, OdValues> values = od_parse(reply);
    ASSERT_EQ(values.size(), kOptionRowCount) << reply;

    // Defaults the table gives in words, as the run holds them.
    const std::string folder = fs::weakly_canonical(dir.path()).string();
    std::set<std::string> run_checked, pages_checked;
    for (const OptionRow& row : kOptionRows) {
        SCOPED_TRACE(row.name);
        const auto it = values.find(row.name);
        ASSERT_NE(it, values.end());
        const OdValues& v = it->second;
        EXPECT_EQ(v.fallback, row.fallback);
        if (std::string(row.name) == "memcard.dir") {
            // "the executable's folder": the folder the program was started from.
            EXPECT_EQ(fs::weakly_canonical(v.run).string(), folder);
            EXPECT_EQ(fs::weakly_canonical(v.launcher).string(), folder);
            continue;
        }
        if (v.has_run) {
            EXPECT_TRUE(od_same(row, v.run, row.fallback)) << "a plain run holds " << v.run << ", the table says "
                                                          << row.fallback;
            run_checked.insert(row.name);
        }
        if (v.has_launcher) {
            EXPECT_TRUE(od_same(row, v.launcher, row.fallback))
                << "the launcher shows " << v.launcher << ", the table says " << row.fallback;
            pages_checked.insert(row.name);
        }
    }
    // The options that disagreed once: each reaches both the run and the pages.
    for (const char* name : {"video.accurate_blending", "video.pgxp_position_fallback", "video.pgxp_tolerance",
                             "video.low_latency_input", "controller.select_shortcuts", "video.pgxp_depth_threshold",
                             "controller.mouse_capture"}) {
        EXPECT_TRUE(run_checked.count(name)) << name << ": no value of the run";
        EXPECT_TRUE(pages_checked.count(name)) << name << ": not on the launcher's pages";
    }
    // The serial port holds the table's multitap default too (it once
    // started with digital pads on the multitap until a file said otherwise).
    EXPECT_EQ(values.at("controller.multitap_analog").run, "true");
    // Every row of the launcher's pages has a value, and so has the run for
    // most of the table.
    for (const OptionRow& row : kOptionRows) {
        if (*row.page && std::string(row.name) != "memcard.dir") {
            EXPECT_TRUE(pages_checked.count(row.name)) << row.name;
        }
    }
    EXPECT_GE(run_checked.size(), kOptionRowCount / 2);
}

// The launcher's choices land in settings.toml's layer: the run set-up lays
// the command line and the switches over them. Here the scripted launcher
// hands back PLAY with the player's 4x and OpenGL; PSX_INTERNAL_RESOLUTION=2x
// and --renderer software win.
TEST(OptionDefaultsProgram, LaunchersChoicesLieUnderTheCommandLineAndTheSwitches) {
    disc_fixture::TempDir dir("option_launcher_layer");
    disc_fixture::write_text(dir / "settings.toml",
                             "settings_format = 2\n[video]\nrenderer = \"opengl\"\ninternal_resolution = \"4x\"\n"
                             "[controller]\ndeadzone = 6000\n[hotkeys]\nrewind_pad = 1016\n");
    auto run_values = [&](std::vector<std::string> args, std::vector<std::string> env) {
        std::vector<std::string> argv = {FENNREL_EXE, "--launcher", "--headless", "--debug-port", "0"};
        argv.insert(argv.end(), args.begin(), args.end());
        env.push_back("PSX_DEBUG_HOLD_START=1");
        env.push_back("MARL_LAUNCHER_SCRIPT=0");
        RunningProgram program(argv, dir.path(), env);
        const int port = program.port();
        EXPECT_GT(port, 0) << program.output();
        return od_parse(port > 0 ? loopback_ask(port, "{\"cmd\":\"options\"}\n") : std::string());
    };
    // The launcher's choices alone: settings.toml's layer.
    std::map<std::string, OdValues> v = run_values({}, {});
    EXPECT_EQ(v["video.internal_resolution"].run, "4x");
    EXPECT_EQ(v["video.internal_resolution"].from, "settings.toml");
    EXPECT_EQ(v["video.renderer"].run, "opengl");
    EXPECT_EQ(v["video.renderer"].from, "settings.toml");
    // Port 1's dead zone, which the launcher's page shows in whole percent
    // (18 % of the stick's travel) and the script leaves alone, is the
    // file's own 6000, the one its pad reads; the hotkey chord comes back as
    // it went.
    EXPECT_EQ(v["controller.port_deadzone"].run, "6000");
    EXPECT_EQ(v["controller.port_deadzone"].from, "settings.toml");
    EXPECT_EQ(v["hotkeys.rewind_pad"].run, "1016");
    EXPECT_EQ(v["hotkeys.rewind_pad"].from, "settings.toml");
    // The switch and the flag over them.
    v = run_values({"--renderer", "software"}, {"PSX_INTERNAL_RESOLUTION=2x"});
    EXPECT_EQ(v["video.internal_resolution"].run, "2x");
    EXPECT_EQ(v["video.internal_resolution"].from, "environment");
    EXPECT_EQ(v["video.internal_resolution"].key, "PSX_INTERNAL_RESOLUTION");
    EXPECT_EQ(v["video.renderer"].run, "software");
    EXPECT_EQ(v["video.renderer"].from, "command line");
}

// One option of each pair of neighbouring layers in one run: the value the
// run holds and the layer the debug server names for it, and the start line
// that names the options set over settings.toml.
TEST(OptionDefaultsProgram, EachLayerWinsOverTheOneUnderItInARun) {
    const std::string demo_exe = std::string(FENNREL_GUEST_DIR) + "/demo.exe";
    if (!fs::exists(demo_exe)) GTEST_SKIP() << "built without the guest programs";
    disc_fixture::TempDir dir("option_layer_pairs");
    disc_fixture::write_text(dir / "game.toml", "[game]\nname = \"Layers\"\nexe = \"" + demo_exe +
                                                    "\"\nload_address = \"0x80010000\"\nentry_pc = \"0x80010000\"\n"
                                                    "text_size = \"0x800\"\ndiscs = [\"" + demo_exe.substr(0, demo_exe.size() - 3) +
                                                    "cue\"]\n[recompiler]\nseeds = \"seeds.txt\"\n"
                                                    "[video]\nwindow_width = 1600\n"
                                                    "internal_resolution = \"2x\"\ndithering = \"off\"\nbloom = 0.5\n"
                                                    "aspect_ratio = \"16:9\"\ncrt_filter = \"crt\"\n"
                                                    "texture_filtering = \"bilinear\"\ngeometry_correction = true\n"
                                                    "[audio]\nspu_hq = true\nbuffer_ms = 240\n"
                                                    "[controller]\ndefault_mode = \"digital\"\ndeadzone = 5000\n"
                                                    "multitap_analog = false\nanti_deadzone = 900\n");
    disc_fixture::write_text(dir / "settings.toml", "settings_format = 2\n[video]\ninternal_resolution = \"4x\"\n"
                                                        "renderer = \"opengl\"\nvsync = \"vrr\"\nbloom = 1.5\nsupersample = 2\n"
                                                        "perspective_texturing = true\n"
                                                        "[audio]\nvolume = 40\nspu_hq = true\n"
                                                        "[controller]\ndeadzone = 6000\njogcon_force_feedback = true\n"
                                                        "anti_deadzone = 0x200\n"
                                                        "[hotkeys]\nrewind_pad = 1016\nfast_forward_speed = 2.5\n"
                                                        "fast_forward_mode = \"toggle\"\n[launcher]\nskip_launcher = true\n"
                                                        "[netplay]\nplayer_name = \"Ada\"\n"
                                                        "lobby_url = \"ws://127.0.0.1:9/settings\"\n"
                                                        "[memcard]\ndir = \"from-settings\"\n");
    RunningProgram program({FENNREL_EXE, "--headless", "--game", (dir / "game.toml").string(), "--renderer",
                            "software", "--debug-port", "0", "--memcard-dir", (dir / "from-cli").string()},
                           dir.path(),
                           {"PSX_DEBUG_HOLD_START=1", "PSX_VSYNC=off", "PSX_DEBUG_PORT=1",
                            "PSX_NET_LOBBY_URL=ws://127.0.0.1:9/switch", "PSX_AUDIO_SHADOW=0",
                            "PSX_SCANLINE_STRENGTH=0.25"});
    const int port = program.port();
    ASSERT_GT(port, 0) << program.output();
    std::map<std::string, OdValues> v = od_parse(loopback_ask(port, "{\"cmd\":\"options\"}\n"));
    struct Pair {
        const char* what;
        const char* option;
        const char* run;  // null: the run keeps no value of its own to show
        const char* from;
        const char* key;
    };
    const Pair pairs[] = {
        {"game.toml over the default", "video.window_width", "1600", "game.toml", "game.toml [video] window_width"},
        {"settings.toml over game.toml", "video.internal_resolution", "4x", "settings.toml",
         "settings.toml [video] internal_resolution"},
        {"the command line over settings.toml", "video.renderer", "software", "command line", "--renderer"},
        {"the switch over settings.toml", "video.vsync", "immediate", "environment", "PSX_VSYNC"},
        {"a flag over its switch", "debug_port", nullptr, "command line", "--debug-port"},
        {"nothing given", "video.fov_scale", "1", "default", ""},
        // Options the launcher's pages hold: the run and the pages take them
        // from the same record.
        {"game.toml over the default, a page's option", "video.dithering", "off", "game.toml",
         "game.toml [video] dithering"},
        {"settings.toml over game.toml, a page's option", "video.bloom", "1.5", "settings.toml",
         "settings.toml [video] bloom"},
        // The input, path and session options.
        {"game.toml over the default, port 1's pad (by its older key)", "controller.port_mode", "digital",
         "game.toml", "game.toml [controller] p1_mode"},
        {"game.toml over the default, the multitap's pads", "controller.multitap_analog", "false", "game.toml",
         "game.toml [controller] multitap_analog"},
        {"settings.toml over game.toml, the shared dead zone", "controller.deadzone", "6000", "settings.toml",
         "settings.toml [controller] deadzone"},
        // settings.toml's dead zone is each port's own too: port 1's pad reads it.
        {"the dead zone port 1's pad reads", "controller.port_deadzone", "6000", "settings.toml",
         "settings.toml [controller] p1_deadzone"},
        {"settings.toml over game.toml, the anti-deadzone the pad reads", "controller.anti_deadzone", "512",
         "settings.toml", "settings.toml [controller] anti_deadzone"},
        {"settings.toml over the default, JogCon force feedback", "controller.jogcon_force_feedback", "true",
         "settings.toml", "settings.toml [controller] jogcon_force_feedback"},
        {"settings.toml over the default, a hotkey chord", "hotkeys.rewind_pad", "1016", "settings.toml",
         "settings.toml [hotkeys] rewind_pad"},
        {"settings.toml over the default, skip-launcher", "launcher.skip_launcher", "true", "settings.toml",
         "settings.toml [launcher] skip_launcher"},
        {"settings.toml over the default, the player's name", "netplay.player_name", "Ada", "settings.toml",
         "settings.toml [netplay] player_name"},
        {"the switch over settings.toml, the lobby", "netplay.lobby_url", "ws://127.0.0.1:9/switch", "environment",
         "PSX_NET_LOBBY_URL"},
        {"the command line over settings.toml, the memory-card folder", "memcard.dir", nullptr, "command line",
         "--memcard-dir"},
        // The picture, sound and speed options.
        {"game.toml's aspect", "video.aspect_ratio", "16:9", "game.toml", "game.toml [video] aspect_ratio"},
        {"game.toml's screen kind", "video.crt_filter", "crt", "game.toml", "game.toml [video] crt_filter"},
        {"game.toml's texture filter", "video.texture_filtering", "bilinear", "game.toml",
         "game.toml [video] texture_filtering"},
        {"the scanlines' switch over the default", "video.scanline_strength", "0.25", "environment",
         "PSX_SCANLINE_STRENGTH"},
        {"the high-quality SPU's switch over settings.toml and game.toml", "audio.spu_hq", "false", "environment",
         "PSX_AUDIO_SHADOW"},
        // (The player's supersampling reached the launcher's page but not the
        // run once.)
        {"settings.toml's supersampling", "video.supersample", "2", "settings.toml", "settings.toml [video] supersample"},
        {"game.toml's sound buffer", "audio.buffer_ms", "240", "game.toml", "game.toml [audio] buffer_ms"},
        {"settings.toml's volume", "audio.volume", "40", "settings.toml", "settings.toml [audio] volume"},
        {"settings.toml's fast-forward speed", "hotkeys.fast_forward_speed", "2.5", "settings.toml",
         "settings.toml [hotkeys] fast_forward_speed"},
        {"settings.toml's fast-forward mode", "hotkeys.fast_forward_mode", "toggle", "settings.toml",
         "settings.toml [hotkeys] fast_forward_mode"},
    };
    for (const Pair& p : pairs) {
        SCOPED_TRACE(p.what);
        const OdValues& o = v[p.option];
        if (p.run) {
            EXPECT_EQ(o.run, p.run);
        }
        EXPECT_EQ(o.from, p.from);
        EXPECT_EQ(o.key, p.key);
    }
    // The memory-card folder the run uses is the flag's, made for it.
    EXPECT_EQ(fs::weakly_canonical(v["memcard.dir"].run), fs::weakly_canonical(dir / "from-cli"));
    EXPECT_TRUE(fs::is_directory(dir / "from-cli"));
    EXPECT_FALSE(fs::exists(dir / "from-settings"));
    EXPECT_NE(program.output().find("fennrel: EXPERIMENTAL JogCon wheel force feedback on (player setting)"),
              std::string::npos);
    EXPECT_EQ(v["video.dithering"].launcher, "off");
    EXPECT_EQ(v["video.bloom"].launcher, "1.5");
    EXPECT_EQ(v["audio.buffer_ms"].launcher, "240");
    // The page shows the game's precise geometry as the run holds it, and
    // the player's supersampling.
    EXPECT_EQ(v["video.geometry_correction"].run, "true");
    EXPECT_EQ(v["video.geometry_correction"].launcher, "true");
    EXPECT_EQ(v["video.supersample"].launcher, "2");
    EXPECT_NE(program.output().find("fennrel: options over settings.toml: "), std::string::npos) << program.output();
    EXPECT_NE(program.output().find("video.renderer = software (--renderer)"), std::string::npos);
    EXPECT_NE(program.output().find("video.vsync = off (PSX_VSYNC)"), std::string::npos);
    // The values' effect as the run's lines name it: the command line's
    // renderer draws, at settings.toml's resolution, in game.toml's aspect
    // and screen kind.
    for (const char* line : {"fennrel: renderer backend requested: software\n",
                             "fennrel: internal resolution 4x (reference 240 lines): the software renderer draws at 1x\n",
                             "fennrel: display aspect 16:9 ", "fennrel: screen-colour model crt\n",
                             // game.toml's precise geometry with the player's perspective texturing
                             "fennrel: precise geometry: correction on, perspective texturing on, "})
        EXPECT_NE(program.output().find(line), std::string::npos) << line;
}

// A new player's launcher saves the table's defaults: the scripted launcher
// closes with "save and exit" (code 1) in a folder without settings.toml, and
// every value the written file holds for an option of the table is the row's
// default (the memory-card folder is written as the program's own, ".").
TEST(OptionDefaultsProgram, NewPlayersSavedSettingsHoldTheTablesDefaults) {
    disc_fixture::TempDir dir("option_defaults_saved");
    int status = -1;
    fennrel::platform::SpawnOptions options;
    options.cwd = dir.path().string();
    options.env = {"MARL_LAUNCHER_SCRIPT=1"};
    const std::string out = fennrel_test::program_output({FENNREL_EXE, "--launcher"}, &status, options);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    std::ifstream in(dir / "settings.toml");
    ASSERT_TRUE(in) << out;
    std::string table, line;
    int checked = 0;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        if (line[0] == '[') {
            table = line.substr(1, line.find(']') - 1);
            continue;
        }
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        auto trim = [](std::string t) {
            while (!t.empty() && (t.back() == ' ' || t.back() == '"')) t.pop_back();
            size_t a = 0;
            while (a < t.size() && (t[a] == ' ' || t[a] == '"')) ++a;
            return t.substr(a);
        };
        const std::string key = trim(line.substr(0, eq)), value = trim(line.substr(eq + 1));
        const OptionRow* row = option_for_settings_key(table, key);
        if (!row || row->kind == OptionKind::path || row->kind == OptionKind::text) continue;
        SCOPED_TRACE("[" + table + "] " + key + " = " + value);
        // The per-port rows' defaults are port 1's.
        EXPECT_TRUE(od_same(*row, value, row->fallback)) << "the table says " << row->fallback;
        ++checked;
    }
    EXPECT_GE(checked, 20);
}
