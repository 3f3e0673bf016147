/*
 * Checks the two tables of player settings and the functions that work on their rows: lookup by
 * id, validation of a value's text, and moving values between text and UserSettings. Ids have the
 * form "section.key". Validation and storing are separate steps, and the last test shows that
 * storing also takes text which validation would refuse.
 */
#include <gtest/gtest.h>

#include <set>

#include "config/settings/player_registry.h"
#include "config/settings/user_settings.h"

using namespace FennrelV4;

TEST(PlayerRegistry, RowsAndLookup) {
    // A set drops duplicates, so an id used twice, even across the two tables, would bring the
    // count below 40.
    std::set<std::string> ids;
    for (const auto& r : kExtraPlayerSettings) ids.insert(player_setting_id(r));
    for (const auto& r : kExistingPlayerSettings) ids.insert(player_setting_id(r));
    EXPECT_EQ(ids.size(), 40u);
    // Compares addresses, so these rows must keep their positions in the tables. The lookups
    // further down show that case matters, that the section is required and that null finds
    // nothing.
    EXPECT_EQ(player_setting_named("video.bloom"), &kExtraPlayerSettings[1]);
    EXPECT_EQ(player_setting_named("video.fov_scale"), &kExistingPlayerSettings[0]);
    EXPECT_EQ(player_setting_named("runtime.gpu_draw_timing"), &kExtraPlayerSettings[29]);
    EXPECT_EQ(player_setting_named("video.Bloom"), nullptr);
    EXPECT_EQ(player_setting_named("bloom"), nullptr);
    EXPECT_EQ(player_setting_named(nullptr), nullptr);
    EXPECT_EQ(kExistingPlayerSettings[0].min, 0.000001);
    EXPECT_EQ(kExistingPlayerSettings[5].min, 0.05);
}

// Every row with texts it must accept and refuse.
TEST(PlayerRegistry, ValidityForEveryRow) {
    struct Case {
        const char* id;
        std::vector<const char*> good, bad;
    };
    const std::vector<const char*> bools_good = {"true", "false"};
    const std::vector<const char*> bools_bad = {"True", "1", "", "true "};
    // Most numeric rows are tried at a limit and just outside it. Number texts may start with a
    // blank but not end with one, and a whole-number row takes "1e1" and "0x10" but not "4.5". The
    // two line-count rows allow 0 or a value from 240 up, so 1 and 239 fail. The dynamic
    // resolution names ignore case, unlike the other choices.
    const std::vector<Case> cases = {
        {"video.antialiasing_mode", {"off", "fxaa", "fxaa_hq"}, {"", "FXAA", "fxaa,off", "fx"}},
        {"video.bloom", {"2", "0", "-0", "1.5", " 1"}, {"2.0000001", "nan", "inf", "", "1 ", "1,5", "-0.1"}},
        {"video.post_shader", {"", "a.pfx", "C:\\x y\\z.pfx"}, {"a\nb", "a\rb"}},
        {"video.supersample", {"1", "4", "2.5"}, {"0.99", "4.01"}},
        {"video.pgxp_tolerance", {"-1", "1e12", "0"}, {"-1.5", "1000000000001"}},
        {"video.texture_lod", {"off", "mipmap"}, {"on"}},
        {"video.anisotropic_filtering", {"4", "16", "1e1", "1", "0x10"}, {"4.5", "0", "17"}},
        {"video.dithering", {"fine", "on", "off"}, {"Fine", "", "fin"}},
        {"video.pgxp_seam", {"off", "fine", "wide"}, {"narrow"}},
        {"video.pgxp_depth_threshold", {"0", "1e12"}, {"-1"}},
        {"video.frame_generation_method", {"redraw", "reprojection"}, {"both"}},
        {"video.dynamic_resolution_min", {"Native", "1080P", "display", "32x", "2", "8640"},
         {"auto", "1", "0", "8641", "720 p", "", "33x"}},
        {"video.match_display_max_lines", {"0", "240", "8640"}, {"239", "1", "8641"}},
        {"video.supersample_disable_at_lines", {"0", "240"}, {"100"}},
        {"audio.buffer_ms", {"30", "500"}, {"29", "501", "64.5"}},
        {"controller.anti_deadzone", {"0", "32767"}, {"32768", "-1"}},
        {"rewind.depth", {"1", "50", "600"}, {"0", "601", "50.5", ""}},
        {"rewind.interval", {"1", "15", "60"}, {"0", "61", "-4"}},
        {"video.fov_scale", {"0.000001", "8", "1"}, {"0", "8.0001"}},
        {"controller.mouse_sensitivity", {"0.05", "10"}, {"0.04"}},
        {"memcard.dir", {"cards", ""}, {"a\n"}},
    };
    for (const Case& c : cases) {
        const PlayerSettingSpec* row = player_setting_named(c.id);
        // Stops the test on an unknown id, since the row is dereferenced below.
        ASSERT_NE(row, nullptr) << c.id;
        for (const char* t : c.good) EXPECT_TRUE(player_setting_valid(*row, t)) << c.id << " '" << t << "'";
        for (const char* t : c.bad) EXPECT_FALSE(player_setting_valid(*row, t)) << c.id << " '" << t << "'";
    }
    // Boolean rows, all of them.
    int bool_rows = 0;
    // Skips rows of other types before counting, so bool_rows counts just the rows really tried.
    auto check_bool = [&](const PlayerSettingSpec& row) {
        if (row.type != kPlayerSettingBool) return;
        ++bool_rows;
        for (const char* t : bools_good) EXPECT_TRUE(player_setting_valid(row, t)) << row.key;
        for (const char* t : bools_bad) EXPECT_FALSE(player_setting_valid(row, t)) << row.key;
    };
    for (const auto& r : kExtraPlayerSettings) check_bool(r);
    for (const auto& r : kExistingPlayerSettings) check_bool(r);
    // These 19 and the 21 rows listed above make up the 40 ids of the first test. A new row
    // changes one of these numbers.
    EXPECT_EQ(bool_rows, 19);
    // Length and embedded NUL.
    const PlayerSettingSpec& shader = *player_setting_named("video.post_shader");
    EXPECT_TRUE(player_setting_valid(shader, std::string(255, 'a')));
    EXPECT_FALSE(player_setting_valid(shader, std::string(256, 'a')));
    // The explicit length keeps the NUL and the x after it. Read as a C string this would be a
    // valid "1", so the check has to look at the full length.
    EXPECT_FALSE(player_setting_valid(*player_setting_named("video.bloom"), std::string("1\0x", 3)));
}

TEST(PlayerRegistry, TypedGetAndSet) {
    UserSettings s;
    // A marker text, to show that a failed get leaves the output alone.
    std::string out = "untouched";
    EXPECT_FALSE(player_setting_typed_get(s, "video.fast_boot", out));
    EXPECT_EQ(out, "untouched");
    // Text other than "true" is stored as false here, and the setting still counts as present.
    player_setting_typed_set(s, "video.fast_boot", "yes");
    EXPECT_TRUE(s.has_fast_boot);
    EXPECT_FALSE(s.fast_boot);
    ASSERT_TRUE(player_setting_typed_get(s, "video.fast_boot", out));
    EXPECT_EQ(out, "false");

    player_setting_typed_set(s, "controller.mouse_sensitivity", "0.05");
    ASSERT_TRUE(player_setting_typed_get(s, "controller.mouse_sensitivity", out));
    // 17 significant digits, enough to read back exactly the same double. Values such as 1.5,
    // which binary holds exactly, stay short.
    EXPECT_EQ(out, "0.050000000000000003");
    player_setting_typed_set(s, "video.fov_scale", "junk");
    // Text that is no number becomes 0, which lies below this row's minimum of 0.000001.
    EXPECT_EQ(s.fov_scale, 0.0);
    player_setting_typed_set(s, "memcard.dir", "my cards");
    EXPECT_EQ(s.memcard_dir, "my cards");
    player_setting_typed_set(s, "video.bloom", "0.5");
    ASSERT_TRUE(player_setting_typed_get(s, "video.bloom", out));
    EXPECT_EQ(out, "0.5");

    EXPECT_EQ(player_setting_text(1.0), "1");
    EXPECT_EQ(player_setting_text(0.1), "0.10000000000000001");
    EXPECT_EQ(player_setting_text(1.5f), "1.5");
    EXPECT_EQ(player_setting_text(-7), "-7");
}
