/*
 * Reads small settings files and checks what the loader makes of them. Problems are graded: a
 * syntax error or an unreadable file yields defaults and a flag, while a single bad value costs
 * only its own key and may be reported in a list. The last test covers what follows a syntax
 * error, when the broken file is moved aside under a free name.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "config/settings/user_settings.h"
#include "config/temp_tree.h"

using namespace FennrelV4;
using fennrel_test::TempTree;

namespace {

// The folder lives only for this call. The file is read completely before the folder is destroyed,
// and the caller keeps just the result.
UserSettings read_text(const std::string& text, std::vector<SettingsProblem>* problems = nullptr) {
    TempTree t;
    return load_user_settings(t.write("settings.toml", text), problems);
}

}  // namespace

// None of these inputs may throw or leave half-read values behind; the result is a default record,
// with syntax_error set when there was a file that could not be parsed.
TEST(UserSettingsRead, MissingEmptyAndBrokenFilesGiveDefaults) {
    TempTree t;
    const UserSettings defaults;
    EXPECT_EQ(load_user_settings(""), defaults);
    EXPECT_EQ(load_user_settings(t.root() / "none.toml"), defaults);
    // 0 stands for a file with no format line, and an out-of-range one such as 1000 gives the same
    // value.
    EXPECT_EQ(defaults.settings_format, 0);
    EXPECT_EQ(defaults.port_device[0], "keyboard");
    EXPECT_EQ(defaults.port_deadzone[4], 3277);

    // A broken header ends the read; keys before it are not used either.
    UserSettings s = read_text("settings_format = 2\n[video\nwindow_width = 800\n");
    EXPECT_TRUE(s.syntax_error);
    // The flag is the one expected difference, so clearing it lets the comparison cover all the
    // other fields at once.
    s.syntax_error = false;
    EXPECT_EQ(s, defaults);

    // A key where a table is expected is treated as a syntax error, not an
    // escaping exception.
    for (const char* text : {"video = 1\n", "controller = \"x\"\n", "audio = [1]\n"}) {
        s = read_text(text);
        EXPECT_TRUE(s.syntax_error) << text;
    }
}

// The two failures are kept apart by separate flags. A folder under the settings name sets
// read_error with a text naming the path, and leaves syntax_error off.
TEST(UserSettingsRead, UnreadableFileIsNotASyntaxError) {
    TempTree t;
    const UserSettings s = load_user_settings(t.mkdir("settings.toml"));
    EXPECT_FALSE(s.syntax_error);
    EXPECT_TRUE(s.read_error);
    EXPECT_NE(s.read_error_text.find("settings.toml"), std::string::npos);

    // A FIFO in the file's place is refused without waiting for a writer.
    const std::filesystem::path fifo = t.root() / "fifo.toml";
    // Nothing ever opens the other end, so a plain blocking open for reading would hang the test
    // here.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const UserSettings f = load_user_settings(fifo);
    EXPECT_TRUE(f.read_error);
    EXPECT_FALSE(f.syntax_error);
    EXPECT_EQ(f.read_error_text, fifo.string() + ": it is a FIFO");
    EXPECT_TRUE(std::filesystem::is_fifo(fifo)) << "kept as it was";
}

// Each file is valid TOML with one or more doubtful values. A value that is out of range, of the
// wrong type or in the wrong case is either dropped, leaving its has_ flag off, or brought into
// range, depending on the key.
TEST(UserSettingsRead, PerKeyLeniency) {
    struct Case {
        const char* text;
        std::function<void(const UserSettings&)> check;
        // The one key named to the player ("key|given|expected"), "" for
        // none; null: not looked at.
        const char* problem = nullptr;
    };
    // Window width is dropped outside 640..7680. Fast-forward speed is clamped to 1..5 and rounded
    // to tenths instead: 0.5 gives 1, 7.26 gives 5 and 2.26 gives 2.3, but nan is dropped. Case
    // counts for vsync and renderer, not for the timing mode or the pad mode. If both p2_mode and
    // the older style p2_analog are present, p2_mode decides, so analog = false with mode "analog"
    // gives 1.
    const Case cases[] = {
        {"[video]\nwindow_width = 639\n", [](auto& s) { EXPECT_FALSE(s.has_window_width); }},
        {"[video]\nwindow_width = 640\n", [](auto& s) { EXPECT_EQ(s.window_width, 640); }},
        {"[video]\nwindow_width = 7680\n", [](auto& s) { EXPECT_TRUE(s.has_window_width); }},
        {"[video]\nwindow_width = 7681\n", [](auto& s) { EXPECT_FALSE(s.has_window_width); }},
        {"[video]\nwindow_width = \"800\"\nfov_scale = 2\n",
         [](auto& s) {
             // The quoted "800" is not taken as a number, but the key after it is still read.
             EXPECT_FALSE(s.has_window_width);
             EXPECT_TRUE(s.has_fov_scale);
             EXPECT_EQ(s.fov_scale, 2.0);
         }},
        {"[video]\nfullscreen = 5\n", [](auto& s) { EXPECT_TRUE(s.has_fullscreen && s.fullscreen == 0); }},
        {"[video]\nfullscreen = true\n", [](auto& s) { EXPECT_EQ(s.fullscreen, 1); }},
        {"[video]\nfullscreen = \"2\"\n", [](auto& s) { EXPECT_FALSE(s.has_fullscreen); }},
        {"[video]\nvsync = \"ON\"\n", [](auto& s) { EXPECT_FALSE(s.has_vsync); }},
        {"[video]\nvsync = \"immediate\"\n", [](auto& s) { EXPECT_TRUE(s.has_vsync && s.vsync == 0); }},
        {"[video]\nvsync = \"adaptive\"\n", [](auto& s) { EXPECT_EQ(s.vsync, -1); }},
        {"[video]\nrenderer = \"Vulkan\"\n", [](auto& s) { EXPECT_FALSE(s.has_renderer); }},
        {"[video]\nrenderer = \"vulkan\"\n", [](auto& s) { EXPECT_EQ(s.renderer, PSX_RENDERER_VULKAN); }},
        {"[video]\nframe_interpolation_fps = 60\n", [](auto& s) { EXPECT_FALSE(s.has_frame_interpolation_fps); }},
        {"[video]\nframe_interpolation_fps = 0\n", [](auto& s) { EXPECT_TRUE(s.has_frame_interpolation_fps); }},
        {"[video]\nframe_interpolation_fps = 90\n", [](auto& s) { EXPECT_EQ(s.frame_interpolation_fps, 90); }},
        {"[hotkeys]\nfast_forward_speed = 2.26\n", [](auto& s) { EXPECT_DOUBLE_EQ(s.fast_forward_speed, 2.3); }},
        {"[hotkeys]\nfast_forward_speed = 3\n", [](auto& s) { EXPECT_EQ(s.fast_forward_speed, 3.0); }},
        {"[hotkeys]\nfast_forward_speed = 0.5\n", [](auto& s) { EXPECT_EQ(s.fast_forward_speed, 1.0); }},
        {"[hotkeys]\nfast_forward_speed = 7.26\n", [](auto& s) { EXPECT_EQ(s.fast_forward_speed, 5.0); },
         "[hotkeys] fast_forward_speed|7.26|a number 1..5"},
        {"[hotkeys]\nfast_forward_speed = 2.55\n", [](auto& s) { EXPECT_DOUBLE_EQ(s.fast_forward_speed, 2.6); },
         "[hotkeys] fast_forward_speed|2.55|a number 1..5 in tenths"},
        {"[hotkeys]\nfast_forward_speed = 2.5\n", [](auto& s) { EXPECT_EQ(s.fast_forward_speed, 2.5); }, ""},
        {"[hotkeys]\nfast_forward_speed = nan\n", [](auto& s) { EXPECT_FALSE(s.has_fast_forward_speed); }},
        {"[hotkeys]\nrewind_pad = 2098151\n", [](auto& s) { EXPECT_EQ(s.rewind_pad, 2098151); }},
        {"[hotkeys]\nrewind_pad = 2098152\n", [](auto& s) { EXPECT_FALSE(s.has_rewind_pad); }},
        {"[hotkeys]\nrewind_pad = -1\n", [](auto& s) { EXPECT_FALSE(s.has_rewind_pad); }},
        {"[hotkeys]\nfast_forward_mode = \"toggle\"\n", [](auto& s) { EXPECT_TRUE(s.fast_forward_mode); }},
        {"[disc]\nselected = -3\n", [](auto& s) { EXPECT_TRUE(s.has_disc_selected && s.disc_selected == 1); }},
        {"[disc]\nselected = 3\n", [](auto& s) { EXPECT_EQ(s.disc_selected, 3); }},
        {"[netplay]\nplayer_name = \"\"\n", [](auto& s) { EXPECT_FALSE(s.has_player_name); }},
        {"[zorvin_timing]\nmode = \"Medium\"\n", [](auto& s) { EXPECT_EQ(s.timing_mode, "medium"); }},
        {"[zorvin_timing]\nmode = \"fast\"\n", [](auto& s) { EXPECT_FALSE(s.has_timing_mode); }},
        {"[zorvin_timing]\nextra_late = 61\nextra_early = 60\n",
         [](auto& s) {
             // The limit is 60, and the two keys are judged separately: 61 is dropped and the 60
             // on the next line is kept.
             EXPECT_FALSE(s.has_extra_late);
             EXPECT_EQ(s.extra_early, 60);
         }},
        {"[video]\nfast_boot = true\n",
         [](auto& s) {
             // Without a format line the fast_boot key is not used, and boot_lines_ignored tells
             // the caller that such a line was there.
             EXPECT_FALSE(s.has_fast_boot);
             EXPECT_TRUE(s.boot_lines_ignored);
         }},
        {"settings_format = 2\n[video]\nfast_boot = true\n",
         [](auto& s) {
             // The same line under settings_format = 2 counts, and nothing is marked as ignored.
             EXPECT_TRUE(s.has_fast_boot && s.fast_boot);
             EXPECT_FALSE(s.boot_lines_ignored);
         }},
        {"settings_format = 1000\n", [](auto& s) { EXPECT_EQ(s.settings_format, 0); }},
        {"[controller]\np2_analog = false\np2_mode = \"analog\"\n", [](auto& s) { EXPECT_EQ(s.port_mode[1], 1); }},
        {"[controller]\np2_analog = false\n", [](auto& s) { EXPECT_EQ(s.port_mode[1], 2); }},
        {"[controller]\np2_mode = \"hybrid\"\n", [](auto& s) { EXPECT_EQ(s.port_mode[1], 1); }},
        {"[controller]\np3_mode = \"NeGcon\"\n", [](auto& s) { EXPECT_EQ(s.port_mode[2], 3); }},
        {"[controller]\nmouse_sensitivity = 0.05\n", [](auto& s) { EXPECT_TRUE(s.has_mouse_sensitivity); }},
        {"[controller]\nmouse_sensitivity = 10\n", [](auto& s) { EXPECT_TRUE(s.has_mouse_sensitivity); }},
        {"[controller]\nmouse_sensitivity = 0.04\n", [](auto& s) { EXPECT_FALSE(s.has_mouse_sensitivity); }},
        {"[video]\naspect_ratio = \"16:9\"\n",
         [](auto& s) { EXPECT_TRUE(s.has_aspect_ratio && s.aspect_width == 16 && s.aspect_height == 9); }},
        {"[video]\naspect_ratio = \"1:1\"\n", [](auto& s) { EXPECT_FALSE(s.has_aspect_ratio); }},
        {"[video]\naspect_ratio = \"33:9\"\n", [](auto& s) { EXPECT_FALSE(s.has_aspect_ratio); }},
        {"[video]\nbloom = 1\npgxp_depth_buffer = \"true\"\nsupersample = 2.5\n",
         [](auto& s) {
             // Registry settings are kept as text, so the number 1 is stored as "1". A quoted
             // "true" is no boolean and leaves no entry at all.
             EXPECT_EQ(s.registry_values.at("video.bloom"), "1");
             EXPECT_EQ(s.registry_values.count("video.pgxp_depth_buffer"), 0u);
             EXPECT_EQ(s.registry_values.at("video.supersample"), "2.5");
         }},
        {"[video]\ndynamic_resolution_min = 720\ndithering = \"Fine\"\n[audio]\nbuffer_ms = 20\n",
         [](auto& s) {
             // A bare number is accepted for a setting that also takes words such as "1080p". The
             // size of 1 shows that "Fine" with its capital and the buffer of 20 were both
             // refused.
             EXPECT_EQ(s.registry_values.at("video.dynamic_resolution_min"), "720");
             EXPECT_EQ(s.registry_values.size(), 1u);
         }},
        {"[video]\nbloom = 0.5\n[runtime]\ngpu_draw_timing = true\n",
         [](auto& s) {
             // The id is the table name and the key joined by a dot, and both tables end up in the
             // same map.
             EXPECT_EQ(s.registry_values.at("video.bloom"), "0.5");
             EXPECT_EQ(s.registry_values.at("runtime.gpu_draw_timing"), "true");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // A new list for each case, so problems from one file can't show up in the next.
        std::vector<SettingsProblem> problems;
        const UserSettings s = read_text(c.text, &problems);
        // A doubtful value must never be turned into a syntax error, which would throw away the
        // whole file.
        EXPECT_FALSE(s.syntax_error);
        c.check(s);
        // Null skips the check, while "" demands that nothing was reported. Comparing the joined
        // text also catches an extra problem, since it would add a second part after "; ".
        if (c.problem) {
            std::string got;
            for (const SettingsProblem& p : problems) got += (got.empty() ? "" : "; ") + p.key + "|" + p.given + "|" + p.expected;
            EXPECT_EQ(got, c.problem);
        }
    }
}

// The general dead zone fills each port that has no line of its own. The port's line wins although
// it stands before the general one in the file.
TEST(UserSettingsRead, DeadZoneSpreadsToUnsetPorts) {
    const UserSettings s = read_text("[controller]\np2_deadzone = 100\ndeadzone = 5000\n");
    EXPECT_TRUE(s.has_deadzone);
    EXPECT_EQ(s.deadzone, 5000);
    for (int p = 0; p < kSettingsPorts; ++p) {
        EXPECT_TRUE(s.has_port_deadzone[p]);
        // Ports count from 0 here and from 1 in the file, so p2_deadzone belongs to index 1.
        EXPECT_EQ(s.port_deadzone[p], p == 1 ? 100 : 5000);
    }
    // 40000 is out of range and is dropped before it can spread, so port 0 stays unset too.
    const UserSettings bad = read_text("[controller]\ndeadzone = 40000\n");
    EXPECT_FALSE(bad.has_deadzone);
    EXPECT_FALSE(bad.has_port_deadzone[0]);
}

// Setting a file aside moves it: the original name is free afterwards, and the returned path tells
// where the text went.
TEST(UserSettingsRead, BrokenFileIsSetAside) {
    TempTree t;
    const auto p = t.write("settings.toml", "[video\n");
    // Occupies the first name, so the broken file has to go to settings.toml.bad.1.
    t.write("settings.toml.bad", "older");
    ASSERT_TRUE(load_user_settings(p).syntax_error);
    std::string err;
    // An older copy set aside is never replaced: the next free number is taken.
    EXPECT_EQ(set_aside_broken_settings(p, &err), t.root() / "settings.toml.bad.1");
    EXPECT_FALSE(std::filesystem::exists(p));
    // The contents are compared as well as the names, which shows that each copy holds the text it
    // was made from.
    auto first_line = [&](const char* name) {
        std::ifstream in(t.root() / name);
        std::string first;
        std::getline(in, first);
        return first;
    };
    EXPECT_EQ(first_line("settings.toml.bad"), "older");
    EXPECT_EQ(first_line("settings.toml.bad.1"), "[video");
    // A second broken file under the same name goes on to number 2, and both earlier copies keep
    // their text.
    t.write("settings.toml", "[audio\n");
    EXPECT_EQ(set_aside_broken_settings(p, &err), t.root() / "settings.toml.bad.2");
    EXPECT_EQ(first_line("settings.toml.bad.1"), "[video");
    EXPECT_EQ(first_line("settings.toml.bad.2"), "[audio");
    // The file has just been moved away, so there is nothing left to set aside: the result is an
    // empty path and the reason is in err.
    EXPECT_TRUE(set_aside_broken_settings(p, &err).empty());
    EXPECT_FALSE(err.empty());
}
