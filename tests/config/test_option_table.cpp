// The option table: docs/configuration.md is what the table prints, every
// environment switch the product reads is either a player option of the
// table or a listed developer switch, the player-settings registry's rows are
// the table's and stay as laid, and each kind of value is checked.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "config/options/option_switches.h"
#include "config/options/option_table.h"
#include "config/settings/player_registry.h"
#include "config/settings/user_settings.h"

namespace fs = std::filesystem;
using namespace FennrelV4;

namespace {

// Read in binary mode, so line endings reach the comparison unchanged. A file that cannot be
// opened gives the empty text and no exception, so a missing document shows up as a difference in
// the docs test.
std::string opt_file_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Each group holds its names in one text, split here at whitespace. Duplicates, within a group or
// across groups, are reported while inserting, since the returned set can no longer show them.
std::set<std::string> opt_developer_switches() {
    std::set<std::string> out;
    for (const DeveloperSwitchGroup& g : kDeveloperSwitchGroups) {
        std::istringstream names(g.names);
        for (std::string n; names >> n;) EXPECT_TRUE(out.insert(n).second) << n << " listed twice";
    }
    return out;
}

}  // namespace

TEST(OptionTable, DocsAreGeneratedFromTheTable) {
    // The path starts at the source folder set at build time, whatever folder the test runs in.
    // The whole text is compared, so a hand edit to the document fails just as a change in the
    // table's output does.
    const std::string doc = opt_file_text(fs::path(FENNREL_SOURCE_DIR) / "docs/configuration.md");
    EXPECT_EQ(doc, option_doc_markdown())
        << "docs/configuration.md differs from the option table: run "
           "./build/fennrel --print-options-doc > docs/configuration.md";
}

// Every switch name that product code spells out is in the table (a player
// option) or in the developer list, and every listed name is still read.
TEST(OptionTable, EveryEnvironmentSwitchIsListedOnce) {
    std::set<std::string> read;
    // A name counts only as a complete string literal: "PSX_VSYNC" in quotes is found, the same
    // name in a comment without quotes is not. Group 1 is the name without its quotes.
    const std::regex name("\"((PSX|FENNREL|MARL|KTL)_[A-Z0-9_]+)\"");
    for (const char* folder : {"core", "gpu", "media", "input", "geometry", "config", "host", "native", "render",
                               "state", "menu", "present", "replace", "mods", "launcher", "debug", "platform"}) {
        const fs::path root = fs::path(FENNREL_SOURCE_DIR) / folder;
        // The directory iterator would throw on a folder that does not exist.
        if (!fs::exists(root)) continue;
        for (const auto& e : fs::recursive_directory_iterator(root)) {
            const std::string ext = e.path().extension().string();
            if (ext != ".cpp" && ext != ".h" && ext != ".c") continue;
            // Names spelled in these two headers do not count as read. Otherwise a list entry
            // spelled there would vouch for itself, and the last loop could not notice that the
            // product has stopped reading it.
            if (e.path().filename() == "option_table.h" || e.path().filename() == "option_switches.h") continue;
            const std::string text = opt_file_text(e.path());
            // The iterator points into text, which therefore has to be a named string that
            // outlives the loop.
            for (std::sregex_iterator it(text.begin(), text.end(), name), end; it != end; ++it) read.insert((*it)[1]);
        }
    }
    const std::set<std::string> dev = opt_developer_switches();
    std::set<std::string> player;
    for (const OptionRow& r : kOptionRows)
        if (*r.env) {
            // An empty env marks a row without a switch. A switch shared by two rows would leave
            // it open which option it sets, so the second insert fails the test.
            EXPECT_TRUE(player.insert(r.env).second) << r.env << " belongs to two options";
            EXPECT_EQ(dev.count(r.env), 0u) << r.env << " is both a player option and a developer switch";
        }
    for (const std::string& n : read)
        EXPECT_TRUE(player.count(n) || dev.count(n)) << n << " is read but not in the option table or the developer list";
    for (const std::string& n : dev) EXPECT_TRUE(read.count(n)) << n << " is listed but no longer read";
}

TEST(OptionTable, RowsAreWhole) {
    std::set<std::string> names, keys, flags;
    // Rows are taken by reference because each lookup below must return the address of this very
    // row in kOptionRows; a copy would have an address of its own.
    for (const OptionRow& r : kOptionRows) {
        SCOPED_TRACE(r.name);
        EXPECT_TRUE(names.insert(r.name).second) << "name twice";
        EXPECT_NE(std::string(r.help), "");
        if (*r.settings_table) {
            EXPECT_TRUE(keys.insert(std::string(r.settings_table) + "." + r.settings_key).second) << "key twice";
            // A per-port row writes its port as %d in the key, so the lookup is asked with a real
            // port in its place: p%d_mode would become p3_mode. Keys without %d pass unchanged.
            // The set above holds the key as the row spells it.
            EXPECT_EQ(option_for_settings_key(r.settings_table, std::regex_replace(std::string(r.settings_key),
                                                                                  std::regex("%d"), "3")),
                      &r);
        }
        if (*r.flag) {
            // The flag text may carry its argument after a space, and only the part before it is
            // the flag itself. Without a space find gives npos and substr keeps the whole text.
            const std::string f = std::string(r.flag).substr(0, std::string(r.flag).find(' '));
            EXPECT_TRUE(flags.insert(f).second) << "flag twice";
            EXPECT_EQ(option_for_flag(f), &r);
        }
        if (*r.env) {
            EXPECT_EQ(option_for_env(r.env), &r);
        }
        if (r.kind == OptionKind::choice) {
            // Only choice rows have their default put through the same check as a player's text.
            EXPECT_TRUE(option_text_valid(r, r.fallback)) << "default not a choice";
        }
    }
    // Port 3 resolves above and port 6 must not, so the %d in a key stands for a limited set of
    // ports and not for any digit.
    EXPECT_EQ(option_for_settings_key("controller", "p6_mode"), nullptr);
    EXPECT_EQ(option_for_settings_key("video", "colour_depth"), nullptr);
}

// The player-settings registry is filled from the table and keeps its rows
// exactly as they were laid out.
TEST(OptionTable, RegistryRowsStayAsLaid) {
    // A copy written out by hand, compared by position: a row moved or inserted in the registry
    // fails even when its contents are right. A deliberate change to the registry is made here
    // too, at the same index.
    const PlayerSettingSpec extra[] = {
    {"video", "antialiasing_mode", "Post-process antialiasing", "Display", 4, 0, 0, "off,fxaa,fxaa_hq"},
    {"video", "bloom", "Bloom strength (0-2)", "Display", 2, 0, 2, ""},
    {"video", "post_shader", "Post-effect chain (.pfx)", "Display", 3, 0, 0, ""},
    {"video", "supersample", "Supersample multiplier (1-4)", "Display", 2, 1, 4, ""},
    {"video", "pgxp_tolerance", "PGXP tolerance (-1 disables clamp)", "Display", 2, -1, 1000000000000.0, ""},
    {"video", "pgxp_position_fallback", "PGXP position fallback", "Display", 0, 0, 1, ""},
    {"video", "pgxp_preserve_projection", "Preserve PGXP projection", "Display", 0, 0, 1, ""},
    {"video", "pgxp_depth_buffer", "PGXP depth buffer", "Display", 0, 0, 1, ""},
    {"video", "fmv_chroma_smoothing", "FMV chroma smoothing", "Display", 0, 0, 1, ""},
    {"video", "fmv_crop_to_picture", "Crop movies to the picture", "Display", 0, 0, 1, ""},
    {"video", "texture_lod", "Texture mipmaps", "Display", 4, 0, 0, "off,mipmap"},
    {"video", "anisotropic_filtering", "Anisotropic filtering (1-16)", "Display", 1, 1, 16, ""},
    {"video", "accurate_blending", "Accurate blending", "Display", 0, 0, 1, ""},
    {"video", "dithering", "Dithering", "Display", 4, 0, 0, "off,on,fine"},
    {"video", "pgxp_color_correction", "PGXP color correction", "Display", 0, 0, 1, ""},
    {"video", "pgxp_seam", "PGXP seam correction", "Display", 4, 0, 0, "off,fine,wide"},
    {"video", "pgxp_depth_threshold", "PGXP depth threshold", "Display", 2, 0, 1000000000000.0, ""},
    {"video", "texture_window_batching", "Texture-window batching", "Display", 0, 0, 1, ""},
    {"video", "frame_generation_method", "Smooth-motion method", "Display", 4, 0, 0, "redraw,reprojection"},
    {"video", "dynamic_resolution_min", "Automatic-resolution floor", "Display", 5, 0, 0, ""},
    {"video", "match_display_max_lines", "Display-match ceiling (0=none)", "Display", 1, 0, 8640, ""},
    {"video", "supersample_disable_at_lines", "Disable supersampling at height (0=never)", "Display", 1, 0, 8640, ""},
    {"video", "geometry_correction", "PGXP vertex correction", "Display", 0, 0, 1, ""},
    {"video", "perspective_texturing", "Perspective-correct textures", "Display", 0, 0, 1, ""},
    {"runtime", "bios_hle_keep_intro", "Keep BIOS intro with kernel HLE", "General", 0, 0, 1, ""},
    {"audio", "buffer_ms", "Audio buffer (milliseconds)", "General", 1, 30, 500, ""},
    {"controller", "anti_deadzone", "Analog anti-deadzone (0-32767)", "General", 1, 0, 32767, ""},
    {"controller", "experimental_jogcon_force_feedback_invert", "Invert JogCon force feedback", "General", 0, 0, 1, ""},
    {"controller", "select_shortcuts", "Enable fallback Select shortcuts", "General", 0, 0, 1, ""},
    {"runtime", "gpu_draw_timing", "GPU drawing time (some games need it to load)", "Advanced", 0, 0, 1, ""},
    {"rewind", "enabled", "", "", 0, 0, 1, ""},
    {"rewind", "depth", "", "", 1, 1, 600, ""},
    {"rewind", "interval", "", "", 1, 1, 60, ""},
};
    const PlayerSettingSpec existing[] = {
    {"video", "fov_scale", "Projection scale (0-8)", "Display", 2, 0.000001, 8, ""},
    {"video", "fast_boot", "Skip BIOS boot animation", "General", 0, 0, 1, ""},
    {"video", "bios_hle", "Use BIOS kernel HLE", "General", 0, 0, 1, ""},
    {"video", "low_latency_input", "Resample input before present", "General", 0, 0, 1, ""},
    {"memcard", "dir", "Default memory-card folder", "General", 3, 0, 0, ""},
    {"controller", "mouse_sensitivity", "PS1 Mouse sensitivity (0.05-10)", "General", 2, 0.05, 10, ""},
    {"controller", "mouse_capture", "Capture PS1 Mouse pointer", "General", 0, 0, 1, ""},
};
    // The texts are compared by content, hence the std::string around one side; two plain char
    // pointers would compare as addresses. The bounds are compared exactly, without a tolerance.
    auto same = [](const PlayerSettingSpec& a, const PlayerSettingSpec& b) {
        return std::string(a.table) == b.table && std::string(a.key) == b.key && std::string(a.label) == b.label &&
               std::string(a.page) == b.page && a.type == b.type && a.min == b.min && a.max == b.max &&
               std::string(a.choices) == b.choices;
    };
    // The loops below run to the registry's counts and index the local arrays, so unequal sizes
    // have to end the test before a loop could read past an array's end.
    ASSERT_EQ(std::size(extra), size_t(kExtraPlayerSettingCount));
    ASSERT_EQ(std::size(existing), size_t(kExistingPlayerSettingCount));
    for (int i = 0; i < kExtraPlayerSettingCount; ++i) EXPECT_TRUE(same(extra[i], kExtraPlayerSettings[i])) << extra[i].key;
    for (int i = 0; i < kExistingPlayerSettingCount; ++i)
        EXPECT_TRUE(same(existing[i], kExistingPlayerSettings[i])) << existing[i].key;
}

TEST(OptionTable, ValuesOfEveryKind) {
    struct Case {
        const char* option;
        std::vector<const char*> good, bad;
    };
    // The pairs sit on the edges: a width of 640 or 7680 passes, 639 and 7681 fail. Words count in
    // their exact case here, so OpenGL is refused. The frame rate takes 0 and 90 but not 60, which
    // lies in a gap. The fast-forward row stops short of 6, although its environment switch takes
    // 12. The held pads are one or two four-digit hex words in either case, with no space,
    // trailing comma or third word.
    const Case cases[] = {
        {"video.render_thread", {"true", "false"}, {"yes", "1", ""}},
        {"video.renderer", {"software", "opengl", "vulkan"}, {"directx", "banana", "OpenGL", ""}},
        {"video.aspect_ratio", {"4:3", "16:9", "32:9"}, {"99:1", "3:4", "16x9", ""}},
        {"video.window_width", {"640", "7680"}, {"639", "7681", "800.5", "wide"}},
        {"video.internal_resolution", {"4x", "native", "1080p", "auto", "display", "720"}, {"33x", "huge", "1"}},
        {"video.fullscreen", {"0", "1", "2", "true", "false"}, {"3", "yes"}},
        {"video.frame_interpolation_fps", {"0", "90", "144", "1000"}, {"60", "-1", "1001"}},
        {"hotkeys.fast_forward_speed", {"1", "2.5", "5"}, {"0.5", "6", "fast"}},
        {"hold_pads", {"ffbf", "FFFF,fffe", "7FFE"}, {"zz", "", "ffff,", "1ffff", "ff ff", "ffff,fffe,fffd"}},
        {"controller.port_mode", {"digital", "analog", "negcon"}, {"wheel"}},
    };
    for (const Case& c : cases) {
        const OptionRow* r = option_named(c.option);
        ASSERT_NE(r, nullptr) << c.option;
        for (const char* t : c.good) EXPECT_TRUE(option_text_valid(*r, t)) << c.option << " '" << t << "'";
        for (const char* t : c.bad) {
            // A fresh string for each value, so that text left by an earlier refusal cannot
            // satisfy the check that this one explains what was expected.
            std::string expected;
            EXPECT_FALSE(option_text_valid(*r, t, &expected)) << c.option << " '" << t << "'";
            EXPECT_FALSE(expected.empty()) << c.option;
        }
    }
    EXPECT_EQ(option_expected(*option_named("video.renderer")), "software, opengl or vulkan");
}

// --help names every flag and switch of the table and the commands.
TEST(OptionTable, UsageNamesEveryRoad) {
    const std::string usage = option_usage_text("fennrel");
    for (const OptionRow& r : kOptionRows) {
        if (*r.flag) {
            // The flag is looked for with its argument text, as the row spells it, and not cut at
            // the space as in RowsAreWhole.
            EXPECT_NE(usage.find(r.flag), std::string::npos) << r.flag;
        }
        if (*r.env) {
            EXPECT_NE(usage.find(r.env), std::string::npos) << r.env;
        }
    }
    for (const OptionCommand& c : kOptionCommands) EXPECT_NE(usage.find(c.flag), std::string::npos) << c.flag;
}

// The settings reader lists every key it cannot use, in byte order: unknown
// keys and tables, values of the wrong type, words and ranges the option does
// not take; usable values (in any letter case where the option reads so) give
// nothing, and what it can use is still read.
TEST(OptionTable, SettingsReaderListsWhatItCannotUse) {
    const fs::path file = "opt_settings.toml";  // in the test's own working folder
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the reader opens it. Usable values are mixed in on purpose: NegCon and 4x must
    // not appear among the problems.
    std::ofstream(file) << "settings_format = 2\nstray = 1\n[sound]\nvolume = 3\n"
                           "[video]\nrender_thread = \"yes\"\naspect_ratio = \"99:1\"\nrenderer = \"directx\"\n"
                           "colour_depth = 32\nwindow_width = 1600\nbloom = 3\ninternal_resolution = \"4x\"\n"
                           "[controller]\np2_mode = \"NegCon\"\np6_mode = \"analog\"\n[zorvin_timing]\nmode = \"Easy\"\n";
    std::vector<SettingsProblem> problems;
    const UserSettings u = load_user_settings(file, &problems);
    // Removed before the first check, so a failed expectation leaves no file behind.
    fs::remove(file);
    std::vector<std::string> got;
    for (const SettingsProblem& p : problems) got.push_back(p.key + "|" + p.given + "|" + p.option);
    // The order is that of the bare names, without the brackets: controller, sound, stray, video.
    // Within [video], render_thread comes before renderer because an underscore is a lower byte
    // than the letter e. An unknown key has neither a given value nor an option, and an unknown
    // table is one entry, so the volume under [sound] is not listed by itself.
    EXPECT_EQ(got, (std::vector<std::string>{"[controller] p6_mode||", "sound||", "stray||",
                                              "[video] aspect_ratio|99:1|video.aspect_ratio",
                                              "[video] bloom|3|video.bloom", "[video] colour_depth||",
                                              "[video] render_thread|yes|video.render_thread",
                                              "[video] renderer|directx|video.renderer"}));
    EXPECT_TRUE(u.has_window_width);
    EXPECT_EQ(u.window_width, 1600);
    EXPECT_TRUE(u.has_internal_resolution);
    // The record keeps 4x as -104, the same form the settings layer turns back into 4x.
    EXPECT_EQ(u.internal_resolution, -104);
    // A refused value leaves its has_ mark unset, as if the key were not in the file.
    EXPECT_FALSE(u.has_renderer);
    EXPECT_FALSE(u.has_render_thread);
}
