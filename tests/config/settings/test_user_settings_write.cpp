/*
 * Saves UserSettings records to a settings.toml in a temporary folder and compares the file byte
 * for byte, or loads it again and compares the fields. A record field reaches the file through its
 * has_ flag and its value, so the tests set the two together and clear the flag to drop a key. The
 * first tests start from an empty folder and fix the writer's own text; the later ones put a
 * player's file in place first and check what the merge keeps. The install root set in StoredPaths
 * outlives a single call, so that test clears it again when done.
 */
#include <gtest/gtest.h>

#include "config/settings/settings_write.h"
#include "config/settings/user_settings.h"
#include "config/temp_tree.h"
#include "settings_fixture.h"

using namespace FennrelV4;
using namespace fennrel_test;

namespace {

// Ends inside [video], so the expected text of a video key follows it directly, while another
// table first needs a blank line and its own header. A change to the writer's opening text has to
// be repeated here byte for byte.
const char* const kHead =
    "# fennrel user settings - written by the launcher. Safe to hand-edit.\n"
    "# Overrides the bundled game.toml; the command line overrides this file.\n\n"
    "settings_format = 2\n\n"
    "[video]\n";

// Every field set to a value other than its default.
UserSettings full_record(const std::filesystem::path& dir) {
    // The folder passed in has to be the one the settings file is saved to, because the BIOS path
    // below is built from it and is expected to come out relative.
    UserSettings s;
    // Registry values are held as text under "table.key". The expected file shows numbers and
    // booleans written bare (bloom = 1.5) and words quoted (dithering = "fine"). The quotes inside
    // the shader name check escaping on this route too.
    s.registry_values = {{"video.bloom", "1.5"},          {"video.dithering", "fine"},
                         {"video.post_shader", "crt \"x\".pfx"}, {"runtime.gpu_draw_timing", "true"},
                         {"audio.buffer_ms", "64"},      {"controller.anti_deadzone", "1200"}};
    s.settings_format = 2;
    s.has_renderer = true, s.renderer = PSX_RENDERER_VULKAN;
    s.has_window_width = true, s.window_width = 1920;
    s.has_fov_scale = true, s.fov_scale = 1.25;
    s.has_auto_skip_fmv = true, s.auto_skip_fmv = true;
    s.has_fast_boot = true, s.fast_boot = true;
    s.has_bios_hle = true, s.bios_hle = true;
    s.has_fullscreen = true, s.fullscreen = 2;
    s.has_low_latency_input = true, s.low_latency_input = false;
    s.has_render_thread = true, s.render_thread = true;
    s.has_present_thread = true, s.present_thread = true;
    s.has_frame_generation = true, s.frame_generation = true;
    // Minus one is written as the word "adaptive", not as a number, and has to read back as -1.
    s.has_vsync = true, s.vsync = -1;
    s.has_frame_interpolation = true, s.frame_interpolation = true;
    s.has_frame_interpolation_fps = true, s.frame_interpolation_fps = 120;
    s.has_skip_launcher = true, s.skip_launcher = true;
    // Holds a quote, a backslash, a tab and a newline, the characters that need a TOML escape in a
    // basic string. Written raw, the newline would end the string's line and break the file.
    s.has_player_name = true, s.player_name = "Ann \"Ace\" \\ B\tline\nnext";
    s.has_lobby_url = true, s.lobby_url = "https://lobby.example/x";
    s.has_aspect_ratio = true, s.aspect_width = 16, s.aspect_height = 9;
    s.has_adaptive_view = true, s.adaptive_view = true;
    s.has_rewind_pad = true, s.rewind_pad = 12;
    s.has_save_state_menu_pad = true, s.save_state_menu_pad = 13;
    s.has_fast_forward_pad = true, s.fast_forward_pad = 14;
    s.has_fast_forward_speed = true, s.fast_forward_speed = 2.5;
    s.has_fast_forward_mode = true, s.fast_forward_mode = true;
    s.has_fast_forward_toggle_pad = true, s.fast_forward_toggle_pad = 15;
    s.has_bios_path = true, s.bios_path = dir / "bios" / "scph.bin";
    // Absolute and outside the settings folder, so it is expected in the file unchanged, unlike
    // the BIOS path above.
    s.has_disc_path = true, s.disc_path = "/discs/game.cue";
    s.has_disc_selected = true, s.disc_selected = 2;
    s.has_memcard_dir = true, s.memcard_dir = "cards";
    s.has_card1 = true, s.card1 = "cards/a.mcd";
    s.has_card2 = true, s.card2 = "cards/b.mcd";
    s.has_enable1 = true, s.enable1 = false;
    s.has_enable2 = true, s.enable2 = false;
    // The values differ between ports so that a mixed-up index shows. The mode runs 1, 2, 3, 1, 2
    // over the five ports of the expected text, which covers "analog", "digital" and "negcon"; the
    // dead zones run from 1000 to 1004.
    for (int p = 0; p < kSettingsPorts; ++p) {
        s.has_port_device[p] = true, s.port_device[p] = p ? "pad" : "keyboard";
        s.has_port_mode[p] = true, s.port_mode[p] = 1 + p % 3;
        s.has_port_deadzone[p] = true, s.port_deadzone[p] = 1000 + p;
    }
    s.has_deadzone = true, s.deadzone = 900;  // not port 1's: kept as its own
    s.has_multitap = true, s.multitap = false;
    s.has_multitap_analog = true, s.multitap_analog = false;
    s.has_jogcon_force_feedback = true, s.jogcon_force_feedback = true;
    s.has_mouse_sensitivity = true, s.mouse_sensitivity = 0.25;
    s.has_mouse_capture = true, s.mouse_capture = false;
    s.has_language = true, s.language = "de";
    s.has_timing_mode = true, s.timing_mode = "custom";
    s.has_extra_early = true, s.extra_early = 5;
    s.has_extra_late = true, s.extra_late = 6;
    s.has_spu_hq = true, s.spu_hq = true;
    s.has_volume = true, s.volume = 40;
    return s;
}

}  // namespace

// With no has_ flag set no key is written, yet the head with its format number and the empty
// [video] table still are.
TEST(UserSettingsWrite, DefaultRecordGolden) {
    TempTree t;
    const auto p = t.root() / "settings.toml";
    ASSERT_TRUE(save_user_settings(p, UserSettings{}));
    EXPECT_EQ(slurp(p), kHead);
    EXPECT_EQ(load_user_settings(p).settings_format, 2);
}

TEST(UserSettingsWrite, FullRecordGoldenAndRoundTrip) {
    TempTree t;
    const auto p = t.root() / "settings.toml";
    const UserSettings s = full_record(t.root());
    std::string err;
    ASSERT_TRUE(save_user_settings(p, s, &err)) << err;
    // Order and spacing are part of the check: some keys are padded to a common column and others
    // have a single space. Registry keys stand among the plain fields of their table, and bloom,
    // post_shader, dithering is neither the order of the record above nor alphabetical. A new key
    // therefore needs its exact place here.
    const std::string expected = std::string(kHead) +
        "renderer          = \"vulkan\"\n"
        "window_width      = 1920\n"
        "fov_scale         = 1.25\n"
        "auto_skip_fmv     = true\n"
        "fast_boot         = true\n"
        "bios_hle          = true\n"
        "fullscreen        = 2\n"
        "low_latency_input = false\n"
        "render_thread = true\n"
        "present_thread = true\n"
        "frame_generation = true\n"
        "vsync             = \"adaptive\"\n"
        "frame_interpolation = true\n"
        "frame_interpolation_fps = 120\n"
        "aspect_ratio      = \"16:9\"\n"
        "adaptive_view     = true\n"
        "bloom = 1.5\n"
        "post_shader = \"crt \\\"x\\\".pfx\"\n"
        "dithering = \"fine\"\n"
        "\n[runtime]\ngpu_draw_timing = true\n"
        "\n[audio]\nbuffer_ms = 64\nspu_hq = true\nvolume = 40\n"
        "\n[hotkeys]\n"
        "rewind_pad = 12\nsave_state_menu_pad = 13\nfast_forward_speed = 2.5\n"
        "fast_forward_mode = \"toggle\"\nfast_forward_pad = 14\nfast_forward_toggle_pad = 15\n"
        "\n[launcher]\nskip_launcher = true\n"
        "\n[netplay]\nplayer_name = \"Ann \\\"Ace\\\" \\\\ B\\tline\\nnext\"\n"
        "lobby_url = \"https://lobby.example/x\"\n"
        "\n[bios]\npath = \"bios/scph.bin\"\n"
        "\n[disc]\npath = \"/discs/game.cue\"\nselected = 2\n"
        "\n[memcard]\ndir     = \"cards\"\ncard1   = \"cards/a.mcd\"\ncard2   = \"cards/b.mcd\"\n"
        "enable1 = false\nenable2 = false\n"
        "\n[controller]\nanti_deadzone = 1200\n"
        "p1_device = \"keyboard\"\np1_mode   = \"analog\"\np1_deadzone = 1000\n"
        "p2_device = \"pad\"\np2_mode   = \"digital\"\np2_deadzone = 1001\n"
        "p3_device = \"pad\"\np3_mode   = \"negcon\"\np3_deadzone = 1002\n"
        "p4_device = \"pad\"\np4_mode   = \"analog\"\np4_deadzone = 1003\n"
        "p5_device = \"pad\"\np5_mode   = \"digital\"\np5_deadzone = 1004\n"
        "multitap  = false\nmultitap_analog = false\njogcon_force_feedback = true\n"
        "mouse_sensitivity = 0.25\nmouse_capture = false\ndeadzone  = 900\n"
        "\n[localization]\nlanguage = \"de\"\n"
        "\n[zorvin_timing]\nmode = \"custom\"\nextra_early = 5\nextra_late = 6\n";
    EXPECT_EQ(slurp(p), expected);

    UserSettings back = load_user_settings(p);
    // The whole record is compared, so a field that is written but not read back, or the reverse,
    // fails here even when the text above matches.
    UserSettings want = s;
    want.bios_path = "bios/scph.bin";  // stored relative to the settings folder
    EXPECT_EQ(back, want);
}

TEST(UserSettingsWrite, ValueRules) {
    TempTree t;
    const auto p = t.root() / "settings.toml";
    // Each call saves over the file of the call before, so the expected texts also show that keys
    // and tables of the earlier record are gone. The head is cut off by length; its content is
    // checked in the first test.
    auto write = [&](const UserSettings& s) {
        EXPECT_TRUE(save_user_settings(p, s));
        return slurp(p).substr(std::string(kHead).size());
    };
    UserSettings s;
    s.has_vsync = true, s.vsync = 0;
    EXPECT_EQ(write(s), "vsync             = \"immediate\"\n");
    // Zero is "immediate" and a positive count such as 3 is just "on", so the number itself is not
    // kept in the file.
    s.vsync = 3;
    EXPECT_EQ(write(s), "vsync             = \"on\"\n");

    UserSettings dz;
    // A dead zone for the first port alone writes p1_deadzone and adds no general deadzone key.
    dz.has_port_deadzone[0] = true, dz.port_deadzone[0] = 4000;
    EXPECT_EQ(write(dz), "\n[controller]\np1_deadzone = 4000\n");

    UserSettings ff;
    // The speed is limited to 5 and rounded to one decimal: 7.0 becomes 5, written without a
    // fraction, and 2.26 becomes 2.3.
    ff.has_fast_forward_speed = true, ff.fast_forward_speed = 7.0;
    EXPECT_EQ(write(ff), "\n[hotkeys]\nfast_forward_speed = 5\n");
    ff.fast_forward_speed = 2.26;
    EXPECT_EQ(write(ff), "\n[hotkeys]\nfast_forward_speed = 2.3\n");

    // A refused registry value still gets its table header.
    UserSettings audio;
    // A buffer of 5 is turned down, whereas the 64 of the full record is accepted.
    audio.registry_values["audio.buffer_ms"] = "5";
    EXPECT_EQ(write(audio), "\n[audio]\n");
    // The high-quality SPU choice alone makes the table too; off is kept.
    UserSettings hq;
    hq.has_spu_hq = true, hq.spu_hq = false;
    EXPECT_EQ(write(hq), "\n[audio]\nspu_hq = false\n");
    // An explicit "off" has to stay distinct from "not set", so the flag must come back even
    // though the value is false.
    EXPECT_TRUE(load_user_settings(p).has_spu_hq);

    // Accepted numbers TOML cannot read as written are written in a form it
    // can, so the next start does not find a broken file.
    UserSettings odd;
    // TOML wants a digit on both sides of a decimal point, so ".5" has to become 0.5 and "2." has
    // to become 2; "1e1" is expected as plain 10.
    odd.registry_values["video.bloom"] = ".5";
    odd.registry_values["video.anisotropic_filtering"] = "1e1";
    odd.registry_values["video.supersample"] = "2.";
    write(odd);
    const UserSettings back = load_user_settings(p);
    // Checked first because one unreadable number makes the whole file a syntax error, not just
    // its own key.
    EXPECT_FALSE(back.syntax_error);
    EXPECT_EQ(back.registry_values.at("video.bloom"), "0.5");
    EXPECT_EQ(back.registry_values.at("video.anisotropic_filtering"), "10");
    EXPECT_EQ(back.registry_values.at("video.supersample"), "2");
}

TEST(UserSettingsWrite, StoredPaths) {
    TempTree t;
    const auto I = t.root();
    const auto cfg = t.mkdir("config");
    // Lets a path under the install root but outside the settings folder be stored with "..": from
    // config/, saves/a.mcd becomes ../saves/a.mcd. A card outside the root stays absolute.
    set_user_settings_install_root(I);
    UserSettings s;
    s.has_card1 = true, s.card1 = I / "saves" / "a.mcd";
    s.has_card2 = true, s.card2 = "/elsewhere/b.mcd";
    s.has_bios_path = true, s.bios_path = I / "bios" / "x.bin";
    ASSERT_TRUE(save_user_settings(cfg / "settings.toml", s));
    const UserSettings back = load_user_settings(cfg / "settings.toml");
    EXPECT_EQ(back.card1, "../saves/a.mcd");
    EXPECT_EQ(back.card2, "/elsewhere/b.mcd");
    EXPECT_EQ(back.bios_path, I / "bios" / "x.bin");  // the BIOS path climbs into no root
    // Cleared so that later tests in the same process do not inherit this temporary root.
    set_user_settings_install_root({});

    // With an empty third argument there is no climbing: a relative path is returned as it is, a
    // path below the folder loses the folder's part, and I/b seen from I/a stays absolute.
    EXPECT_EQ(relative_to_folder("rel/x", I, {}), "rel/x");
    EXPECT_EQ(relative_to_folder(I / "a" / "b", I, {}), "a/b");
    EXPECT_EQ(relative_to_folder(I / "b", I / "a", {}), I / "b");
}

TEST(UserSettingsWrite, NumbersKeepTheirDigitsAndNonUtf8IsRefused) {
    TempTree t;
    const auto p = t.write("settings.toml", "settings_format = 2\n");
    UserSettings s;
    // Compared for exact equality after loading. Six fixed decimals would give 1.234568 and fail.
    s.has_fov_scale = true, s.fov_scale = 1.2345678;
    s.has_mouse_sensitivity = true, s.mouse_sensitivity = 2.3555;
    ASSERT_TRUE(save_user_settings(p, s));
    EXPECT_EQ(load_user_settings(p).fov_scale, 1.2345678);
    EXPECT_EQ(load_user_settings(p).mouse_sensitivity, 2.3555);
    // The text is checked as well, since 2.3555 could also round-trip as a long tail of digits.
    // The leading newline ties the match to the start of a line.
    EXPECT_NE(slurp(p).find("\nmouse_sensitivity = 2.3555\n"), std::string::npos) << slurp(p);

    // Bytes that are not UTF-8 would make the file unreadable next time.
    const std::string before = slurp(p);
    // A lone E9 byte opens a three-byte UTF-8 sequence that never follows, so the string is
    // invalid. The same letter as C3 A9 is valid and is accepted below.
    s.has_player_name = true, s.player_name = "caf\xE9";
    std::string err;
    EXPECT_FALSE(save_user_settings(p, s, &err));
    // The refusal has to come before the file is touched: the old bytes stay, including the number
    // just saved.
    EXPECT_EQ(slurp(p), before);
    s.player_name = "caf\xC3\xA9";
    EXPECT_TRUE(save_user_settings(p, s));
    EXPECT_EQ(load_user_settings(p).player_name, "caf\xC3\xA9");
}

TEST(UserSettingsWrite, FailedSaveLeavesTheOldFile) {
    TempTree t;
    const auto p = t.write("settings.toml", "settings_format = 2\n[video]\nwindow_width = 800\n");
    UserSettings s;
    s.has_window_width = true, s.window_width = 1024;
    for (auto stage : {kAtomicStageWrite, kAtomicStageRename}) {
        // Lives for one pass of the loop, so each stage fails on its own and the load and save
        // after the loop run without a fault.
        AtomicFault fault(stage);
        std::string err;
        EXPECT_FALSE(save_user_settings(p, s, &err));
    }
    // Still the old 800 and not 1024: neither a failed write nor a failed rename may reach the
    // player's file.
    EXPECT_EQ(load_user_settings(p).window_width, 800);
    // Creating the folder of a new settings file.
    EXPECT_TRUE(save_user_settings(t.root() / "new" / "deep" / "settings.toml", s));
}

// A save over a file the player edited keeps every line the writer does not
// own: comments, blank lines, unknown keys in known tables, unknown tables,
// in their places; the writer's keys take their old lines' places, new ones
// go to the end of their table, a key the record no longer holds goes.
TEST(UserSettingsWrite, HandEditsSurviveASave) {
    TempTree t;
    const auto p = t.write("settings.toml",
                           "# my note\n"
                           "settings_format = 2\n"
                           "\n"
                           "[video]\n"
                           "# the width I like\n"
                           "window_width = 800\n"
                           "colour_depth = 16   # a key of another tool\n"
                           "fast_boot = true\n"
                           "\n"
                           "[mytool]\n"
                           "foo = 1\n"
                           "list = [\n"
                           "  1,\n"
                           "  2,\n"
                           "]\n"
                           "\n"
                           "[audio]\n"
                           "volume = 30\n");
    // The edits start from the loaded record. A fresh record would hold no volume or width, and
    // the save would then remove those keys.
    UserSettings s = load_user_settings(p);
    s.window_width = 1024;
    // Clearing the flag is enough to remove the line; the value left in fast_boot is not looked
    // at.
    s.has_fast_boot = false;
    s.volume = 55;
    s.has_skip_launcher = true, s.skip_launcher = true;
    std::string err;
    ASSERT_TRUE(save_user_settings(p, s, &err)) << err;
    // An owned line is rewritten in the writer's own spacing, so window_width gains its padding,
    // while the comment above it and the odd spacing of colour_depth stay. The writer's head is
    // not added to a file that already has content, and the new [launcher] table goes to the end.
    EXPECT_EQ(slurp(p),
              "# my note\n"
              "settings_format = 2\n"
              "\n"
              "[video]\n"
              "# the width I like\n"
              "window_width      = 1024\n"
              "colour_depth = 16   # a key of another tool\n"
              "\n"
              "[mytool]\n"
              "foo = 1\n"
              "list = [\n"
              "  1,\n"
              "  2,\n"
              "]\n"
              "\n"
              "[audio]\n"
              "volume = 55\n"
              "\n"
              "[launcher]\n"
              "skip_launcher = true\n");
    // Saving again changes nothing.
    const std::string once = slurp(p);
    // Goes through a fresh load, so the merge has to recognise its own output and not add blank
    // lines or tables with each save.
    ASSERT_TRUE(save_user_settings(p, load_user_settings(p)));
    EXPECT_EQ(slurp(p), once);
}

// A value the reader refused stays as the player wrote it while the record
// writes nothing for its key (a row the launcher showed with the run's
// value instead, left alone); a value of the record's replaces it.
TEST(UserSettingsWrite, RefusedValuesStayUntilTheRecordWritesTheKey) {
    struct Case {
        const char* what;
        const char* line;  // the player's line in [hotkeys]
        bool write;        // the record holds rewind_pad = 0
        const char* want;  // the [hotkeys] line after the save
    };
    // The first two are refused for different reasons, a wrong type and a number out of range. The
    // last is readable, so dropping it from the record is a real removal, marked by a null
    // expected line.
    const Case cases[] = {
        {"a chord as words", "rewind_pad = \"L1+R1\"  # mine", false, "rewind_pad = \"L1+R1\"  # mine\n"},
        {"a mask out of range", "rewind_pad = 99999999", false, "rewind_pad = 99999999\n"},
        {"a refused value replaced", "rewind_pad = \"L1+R1\"", true, "rewind_pad = 0\n"},
        {"a readable value the record drops", "rewind_pad = 1272", false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempTree t;
        const auto p = t.write("settings.toml", std::string("[hotkeys]\n") + c.line + "\nfast_forward_pad = 1528\n");
        UserSettings s = load_user_settings(p);
        // Overrides what the load found. For the readable 1272 this is the step that drops the
        // key.
        s.has_rewind_pad = c.write;
        s.rewind_pad = 0;
        // Changes a second key from 1528 to 1008 in each case, which proves that the save rewrote
        // the table and did not just leave the old file.
        s.has_fast_forward_pad = true, s.fast_forward_pad = 1000 + 8;
        ASSERT_TRUE(save_user_settings(p, s));
        const std::string saved = slurp(p);
        if (c.want) EXPECT_NE(saved.find(std::string("\n") + c.want), std::string::npos) << saved;
        else EXPECT_EQ(saved.find("rewind_pad"), std::string::npos) << saved;
        EXPECT_NE(saved.find("fast_forward_pad = 1008\n"), std::string::npos) << saved;
    }
}

// A dotted key of another tool whose value is a multi-line string stays
// whole: the writer's keys never land between its lines.
TEST(UserSettingsWrite, ADottedKeysMultiLineStringStaysWhole) {
    TempTree t;
    // The string contains a line reading [video]. A scan by lines that ignored the open string
    // would take it for the table header and put window_width inside the player's text.
    const std::string other = "tool.note = \"\"\"first \\\nsecond\n[video]\nthird\"\"\"\n";
    const auto p = t.write("settings.toml", other);
    UserSettings s = load_user_settings(p);
    s.has_window_width = true, s.window_width = 1024;
    ASSERT_TRUE(save_user_settings(p, s));
    const std::string saved = slurp(p);
    EXPECT_NE(saved.find(other), std::string::npos) << saved;
    const UserSettings back = load_user_settings(p);
    // The player's file had no format line, so the writer has to add its own outside the string.
    EXPECT_EQ(back.settings_format, 2);
    EXPECT_EQ(back.window_width, 1024);
}

// A file whose lines the merge cannot place (here a key repeated in the
// player's hand, which TOML refuses) gets the writer's own text: the saved
// file always reads back.
TEST(UserSettingsWrite, AMergeThatWouldNotReadBackGivesTheWritersText) {
    TempTree t;
    // TOML does not allow the same table to be defined twice, so a merge that kept both [mytool]
    // headers would give an unreadable file.
    const auto p = t.write("settings.toml", "[video]\nwindow_width = 800\n[mytool]\nx = 1\n[mytool]\ny = 2\n");
    UserSettings s;
    s.has_window_width = true, s.window_width = 1024;
    ASSERT_TRUE(save_user_settings(p, s));
    // Equality with the whole text shows the price of the fallback: the player's [mytool] lines
    // are not carried over.
    EXPECT_EQ(slurp(p), std::string(kHead) + "window_width      = 1024\n");
}
