/*
 * Checks the path of a player's settings between text and live options, in both directions. A
 * baseline turns the current options into text rows, an apply step parses rows back into options,
 * and a configure and merge pair lays a settings file over the baseline and folds it into a
 * launcher's record. The options are process-wide state, so each test starts by resetting
 * host_option_values, and what lies behind separate setters is put back by hand.
 */
#include <gtest/gtest.h>

#include <functional>

#include "config/settings/player_settings.h"
#include "config/settings/settings_write.h"
#include "config/temp_tree.h"
#include "gpu/gpu_device.h"
#include "host/host_services.h"
#include "config/texture_window_batching.h"
#include "settings_fixture.h"

using namespace FennrelV4;
using namespace fennrel_test;

namespace {

// Fills registry_values alone, so no has_ flag is set and an id that is not listed counts as not
// given. If an id is listed twice, the later text wins.
UserSettings with(std::initializer_list<std::pair<const char*, const char*>> values) {
    UserSettings s;
    for (const auto& [id, text] : values) s.registry_values[id] = text;
    return s;
}

// Drops the two results that come back through reference parameters. A test of the intro or audio
// buffer rows has to call apply_extra_player_settings itself.
void apply(const UserSettings& s) {
    bool keep = false;
    int32_t ms = 0;
    apply_extra_player_settings(s, keep, ms);
}

}  // namespace

TEST(PlayerSettings, BaselineTexts) {
    host_option_values = HostOptionValues{};
    // Negative floors are markers that become words: -1 reads "display" and -2 reads "auto", while
    // a positive floor such as 240 is written as the number.
    host_option_values.auto_resolution_floor = -1;
    // The scale is held in thousandths, so 2000 comes out as "2" with no trailing decimals.
    host_option_values.supersample_milli_requested = 2000;
    host_option_values.aa_mode = 2;
    host_option_values.bloom_strength = 0.5f;
    // Draw timing is not part of HostOptionValues, so the reset above does not touch it. The test
    // switches it off again at its end.
    gpu_set_draw_timing(1);
    PlayerSettingValues b = player_settings_baseline(true, false, true, 64, "/cards");
    // The exact count makes a row added to or dropped from the baseline fail here, even if no line
    // below names it.
    EXPECT_EQ(b.size(), 37u);
    EXPECT_EQ(b["video.dynamic_resolution_min"], "display");
    EXPECT_EQ(b["video.supersample"], "2");
    EXPECT_EQ(b["video.antialiasing_mode"], "fxaa_hq");
    EXPECT_EQ(b["video.bloom"], "0.5");
    EXPECT_EQ(b["runtime.gpu_draw_timing"], "true");
    EXPECT_EQ(b["video.fast_boot"], "true");
    EXPECT_EQ(b["runtime.bios_hle_keep_intro"], "true");
    EXPECT_EQ(b["audio.buffer_ms"], "64");
    EXPECT_EQ(b["memcard.dir"], "/cards");
    EXPECT_EQ(b["video.fov_scale"], "1");
    // The PGXP rows start from what the run takes while nothing sets them.
    EXPECT_EQ(b["video.pgxp_tolerance"], "0.5");
    EXPECT_EQ(b["video.pgxp_position_fallback"], "true");
    EXPECT_EQ(b["video.pgxp_depth_threshold"], "4096");
    host_option_values.auto_resolution_floor = 240;
    EXPECT_EQ(player_settings_baseline(false, false, false, 0, {})["video.dynamic_resolution_min"], "240");
    host_option_values.auto_resolution_floor = -2;
    EXPECT_EQ(player_settings_baseline(false, false, false, 0, {})["video.dynamic_resolution_min"], "auto");
    gpu_set_draw_timing(0);
}

// Feeds one row at a time through the apply step and looks at the option it should have changed.
// The rows that sit outside host_option_values are checked after the loop.
TEST(PlayerSettings, ApplyRows) {
    host_option_values = HostOptionValues{};
    struct Case {
        const char* id;
        const char* text;
        // Runs after the row has been applied and sees the shared options, including what earlier
        // rows left there.
        std::function<void(const HostOptionValues&)> check;
    };
    // The options are not reset between rows, so order matters: the last row's refused bloom of 3
    // expects the 1.5 set by an earlier row. Numbers are parsed whole, so " 0x100" gives 256
    // despite the leading space and the hex form.
    const Case cases[] = {
        {"video.supersample", "2.5", [](auto& h) { EXPECT_EQ(h.supersample_milli_in_use, 2500); }},
        {"video.supersample", "1.0004", [](auto& h) { EXPECT_EQ(h.supersample_milli_requested, 1000); }},
        {"video.supersample", "1.0006", [](auto& h) {
             // Scales round to the nearest thousandth: 1.0006 is 1000.6 thousandths and becomes
             // 1001, while 1.0004 becomes 1000. One row sets both the requested value and the one
             // in use.
             EXPECT_EQ(h.supersample_milli_requested, 1001);
             EXPECT_EQ(h.supersample_milli_in_use, 1001);
         }},
        {"video.antialiasing_mode", "fxaa_hq", [](auto& h) { EXPECT_EQ(h.aa_mode, 2); }},
        {"video.antialiasing_mode", "fxaa", [](auto& h) { EXPECT_EQ(h.aa_mode, 1); }},
        {"video.bloom", "1.5", [](auto& h) { EXPECT_EQ(h.bloom_strength, 1.5f); }},
        // The validated value is applied: 1e1 is 10, not the 1 of its leading digits.
        {"video.anisotropic_filtering", "1e1", [](auto& h) { EXPECT_EQ(h.anisotropic_level, 10); }},
        {"video.anisotropic_filtering", "16.0", [](auto& h) { EXPECT_EQ(h.anisotropic_level, 16); }},
        {"controller.anti_deadzone", " 0x100", [](auto& h) { EXPECT_EQ(h.analog_anti_dead_zone, 256); }},
        {"video.dithering", "fine", [](auto& h) { EXPECT_EQ(h.dithering, 2); }},
        {"video.pgxp_seam", "fine", [](auto& h) { EXPECT_EQ(h.pgxp_seam_correction, 1); }},
        {"video.dynamic_resolution_min", "1080p", [](auto& h) { EXPECT_EQ(h.auto_resolution_floor, 1080); }},
        {"video.pgxp_tolerance", "-1", [](auto& h) {
             // A negative tolerance is a valid value and is stored as it is. The flag beside it
             // records that the value came from the player.
             EXPECT_EQ(h.pgxp_tolerance, -1.0f);
             EXPECT_TRUE(h.pgxp_tolerance_player);
         }},
        {"video.perspective_texturing", "true", [](auto& h) {
             EXPECT_EQ(h.perspective_correct_textures, 1);
             EXPECT_TRUE(h.perspective_correct_textures_player);
         }},
        {"video.frame_generation_method", "reprojection", [](auto& h) { EXPECT_EQ(h.smooth_motion_method, 1); }},
        // Invalid values leave the option alone.
        {"video.bloom", "3", [](auto& h) { EXPECT_EQ(h.bloom_strength, 1.5f); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.id) + "=" + c.text);
        apply(with({{c.id, c.text}}));
        c.check(host_option_values);
    }
    apply(with({{"video.texture_window_batching", "true"}, {"runtime.gpu_draw_timing", "true"}}));
    // These two settings are read back through their own getters, which is why they have no row in
    // the table.
    EXPECT_EQ(gl_renderer_texture_window_batching(), 1);
    EXPECT_EQ(gpu_draw_timing(), 1);
    // Both switches outlive the test, so they are turned off before anything else runs.
    gpu_set_draw_timing(0);
    gl_renderer_set_texture_window_batching(0);

    bool keep = false;
    // 77 is an arbitrary start value that shows whether the call wrote to ms.
    int32_t ms = 77;
    apply_extra_player_settings(with({{"runtime.bios_hle_keep_intro", "true"}}), keep, ms);
    EXPECT_TRUE(keep);
    EXPECT_EQ(ms, 77);  // no audio row: the caller's value stays
    apply_extra_player_settings(with({{"audio.buffer_ms", "1.2e2"}}), keep, ms);
    // 1.2e2 is read as 120, so the exponent form works for a whole-number setting too.
    EXPECT_EQ(ms, 120);
}

// Turning the shortcuts on takes effect only while the permission is 1; with it at 0 the "true"
// row leaves them off.
TEST(PlayerSettings, SelectShortcutsNeedThePermission) {
    host_option_values = HostOptionValues{};
    host_option_values.fallback_select_permission = 0;
    apply(with({{"controller.select_shortcuts", "true"}}));
    EXPECT_EQ(host_option_values.fallback_select_shortcuts, 0);
    host_option_values.fallback_select_permission = 1;
    // Starts from on, so that the "false" row has something to change.
    host_option_values.fallback_select_shortcuts = 1;
    apply(with({{"controller.select_shortcuts", "false"}}));
    EXPECT_EQ(host_option_values.fallback_select_shortcuts, 0);
    apply(with({{"controller.select_shortcuts", "true"}}));
    EXPECT_EQ(host_option_values.fallback_select_shortcuts, 1);
}

TEST(PlayerSettings, ConfigureAndMerge) {
    TempTree t;
    host_option_values = HostOptionValues{};
    // With an empty file no row is overridden, and the current values must equal the baseline
    // exactly.
    const auto empty = t.write("settings.toml", "");
    player_settings_configure(empty, player_settings_baseline(false, false, false, 64, {}));
    EXPECT_EQ(player_settings_current(), player_settings_baseline(false, false, false, 64, {}));

    // The format line is needed for fast_boot to count: the reader ignores that key in a file
    // without it.
    const auto p = t.write("settings.toml",
                           "settings_format = 2\n[video]\nbloom = 1.5\nfast_boot = true\n[zorvin_timing]\nmode = \"easy\"\n");
    player_settings_configure(p, player_settings_baseline(false, false, false, 64, {}));
    EXPECT_EQ(player_settings_current()["video.bloom"], "1.5");
    EXPECT_EQ(player_settings_current()["video.fast_boot"], "true");
    // The file has no dithering line, so this text comes from the baseline of freshly reset
    // options.
    EXPECT_EQ(player_settings_current()["video.dithering"], "on");

    // The launcher's record: its adaptive_view goes (the file has none), the
    // file's registry values and timing mode come in, its own fields stay.
    UserSettings launcher;
    launcher.has_adaptive_view = true, launcher.adaptive_view = true;
    launcher.has_window_width = true, launcher.window_width = 1600;
    launcher.registry_values["video.dithering"] = "off";
    ASSERT_TRUE(player_settings_merge(launcher));
    EXPECT_FALSE(launcher.has_adaptive_view);
    EXPECT_EQ(launcher.timing_mode, "easy");
    EXPECT_EQ(launcher.window_width, 1600);
    EXPECT_EQ(launcher.registry_values.at("video.bloom"), "1.5");
    // Dithering is absent from the file, so the merge leaves the launcher's own text. Registry
    // values are merged id by id, not replaced as a whole.
    EXPECT_EQ(launcher.registry_values.at("video.dithering"), "off");
    EXPECT_TRUE(launcher.has_fast_boot && launcher.fast_boot);

    // An unreadable settings file: the merge refuses, the record stays.
    player_settings_configure(t.mkdir("unreadable.toml"), {});
    // The merge works on its argument in place, so a copy is needed to prove that a refusal
    // changes nothing.
    UserSettings before = launcher;
    EXPECT_FALSE(player_settings_merge(launcher));
    EXPECT_EQ(launcher, before);
}
