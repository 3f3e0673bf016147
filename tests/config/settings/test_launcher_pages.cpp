/*
 * Calls the launcher's mod provider interface through player_settings_wrap_provider, which adds
 * pages of player settings behind the features of an inner provider. The package id decides who
 * answers: kPlayerSettingsPackage is served by the wrapper, another id goes to the inner provider,
 * here a fake one with recognisable results. The settings, their file and host_option_values are
 * shared by the whole process, so a test resets the values and calls player_settings_configure
 * before it reads or saves options.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "config/settings/player_settings.h"
#include "config/settings/settings_write.h"
#include "config/temp_tree.h"
#include "host/host_services.h"
#include "launcher/launcher_pages.h"
#include "settings_fixture.h"

using namespace FennrelV4;
using namespace fennrel_test;

namespace {

// A mod runtime with four features that records what reaches it.
int g_forwarded = 0;
// The wrapper puts its three pages after these four, which gives the count of 7 and the page
// indexes 4 to 6 in the first test.
int mod_count(void*) { return 4; }
int mod_feature(void*, int index, MarlLauncherCModFeature* out) {
    ++g_forwarded;
    std::snprintf(out->id, sizeof out->id, "mod%d", index);
    return 1;
}
// The results 7, 5 and 6 here and below differ from each other and from the 0 and 1 that the
// wrapper itself answers, so a result alone tells which function was reached.
int mod_option(void*, const char*, const char*, int, MarlLauncherCModOption*) { return ++g_forwarded, 7; }
int mod_enable(void*, const char*, const char*, int) { return ++g_forwarded, 5; }
int mod_set(void*, const char*, const char*, const char*, const char*) { return ++g_forwarded, 6; }
const char* mod_error(void*) { return "mod error"; }

// Value initialisation leaves the slots not set here null, feature_choice_get among them. The
// first test relies on that when it asks for a choice of another package.
MarlLauncherCModProvider mods() {
    MarlLauncherCModProvider p{};
    p.feature_count = mod_count;
    p.feature_get = mod_feature;
    p.feature_option_get = mod_option;
    p.feature_enable = mod_enable;
    p.feature_set_option = mod_set;
    p.error = mod_error;
    return p;
}

const char* const P = kPlayerSettingsPackage;

}  // namespace

TEST(LauncherPages, FeaturesOptionsAndChoices) {
    // Static, so the inner table stays valid however long the wrapped provider refers to it.
    static MarlLauncherCModProvider inner = mods();
    MarlLauncherCModProvider incomplete = mods();
    // Without this slot the provider comes back unwrapped, as the same pointer. The missing choice
    // slot in mods() does not prevent wrapping.
    incomplete.feature_enable = nullptr;
    EXPECT_EQ(player_settings_wrap_provider(&incomplete), &incomplete);
    EXPECT_EQ(player_settings_wrap_provider(nullptr), nullptr);
    const MarlLauncherCModProvider* w = player_settings_wrap_provider(&inner);
    ASSERT_NE(w, &inner);

    EXPECT_EQ(w->feature_count(nullptr), 7);
    MarlLauncherCModFeature f{};
    // Set to zero here so that the 1 below stands for this single call.
    g_forwarded = 0;
    ASSERT_EQ(w->feature_get(nullptr, 2, &f), 1);
    EXPECT_STREQ(f.id, "mod2");
    EXPECT_EQ(g_forwarded, 1);
    ASSERT_EQ(w->feature_get(nullptr, 4, &f), 1);
    EXPECT_STREQ(f.id, "general");
    EXPECT_STREQ(f.package_id, P);
    EXPECT_EQ(f.option_count, 11);
    ASSERT_EQ(w->feature_get(nullptr, 5, &f), 1);
    EXPECT_EQ(f.option_count, 25);
    ASSERT_EQ(w->feature_get(nullptr, 6, &f), 1);
    EXPECT_STREQ(f.name, "Advanced");
    EXPECT_EQ(f.option_count, 1);
    EXPECT_EQ(w->feature_get(nullptr, 7, &f), 0);

    host_option_values = HostOptionValues{};
    player_settings_configure("", player_settings_baseline(false, false, false, 64, {}));
    MarlLauncherCModOption o{};
    struct Want {
        const char* page;
        int index;
        const char* id;
    };
    // Takes the first and last rows of the display page, 0 and 24 of 25, the last of the general
    // page, 10 of 11, and some between. Moving a row in the registry can therefore fail this list.
    for (const Want& want : {Want{"display", 0, "video.fov_scale"}, Want{"display", 1, "video.antialiasing_mode"},
                             Want{"display", 24, "video.perspective_texturing"}, Want{"general", 5, "controller.mouse_capture"},
                             Want{"general", 6, "runtime.bios_hle_keep_intro"}, Want{"general", 10, "controller.select_shortcuts"},
                             Want{"advanced", 0, "runtime.gpu_draw_timing"}}) {
        ASSERT_EQ(w->feature_option_get(nullptr, P, want.page, want.index, &o), 1) << want.id;
        EXPECT_STREQ(o.option_id, want.id);
    }
    // 25 is one past the last row. A bad index or an unknown page within our package gets 0 and is
    // not forwarded; just a different package id is.
    EXPECT_EQ(w->feature_option_get(nullptr, P, "display", 25, &o), 0);
    EXPECT_EQ(w->feature_option_get(nullptr, P, "display", -1, &o), 0);
    EXPECT_EQ(w->feature_option_get(nullptr, P, "nope", 0, &o), 0);
    EXPECT_EQ(w->feature_option_get(nullptr, "other", "display", 0, &o), 7);  // forwarded

    // Leaves the row it finds in `o`, which the checks after each call read. The loop ends when
    // the index passes the last row and the provider returns 0, so false means that the whole page
    // was searched.
    auto option = [&](const char* page, const char* id) {
        for (int i = 0; w->feature_option_get(nullptr, P, page, i, &o); ++i)
            if (std::strcmp(o.option_id, id) == 0) return true;
        return false;
    };
    ASSERT_TRUE(option("display", "video.anisotropic_filtering"));
    EXPECT_EQ(o.kind, MARL_OPTION_INTEGER);
    EXPECT_EQ(o.min, 1);
    EXPECT_EQ(o.max, 16);
    EXPECT_EQ(o.has_range, 1);
    ASSERT_TRUE(option("display", "video.bloom"));
    EXPECT_EQ(o.kind, MARL_OPTION_TEXT);
    EXPECT_STREQ(o.current_value, "0");
    EXPECT_STREQ(o.description, "Saved to [video] bloom. Applies next launch. Explicit command-line/environment overrides win.");
    ASSERT_TRUE(option("display", "video.pgxp_seam"));
    EXPECT_EQ(o.kind, MARL_OPTION_CHOICE);
    EXPECT_EQ(o.choice_count, 3);
    ASSERT_TRUE(option("general", "memcard.dir"));
    EXPECT_NE(std::strstr(o.description, "Explicit per-card paths still take precedence."), nullptr);

    MarlLauncherCModChoice c{};
    // Choice indexes start at 0, so 2 is the last of three and 3 is refused. The bloom row is a
    // text option and has no choices at all.
    ASSERT_EQ(w->feature_choice_get(nullptr, P, "display", "video.antialiasing_mode", 2, &c), 1);
    EXPECT_STREQ(c.value, "fxaa_hq");
    EXPECT_STREQ(c.label, "fxaa_hq");
    EXPECT_EQ(w->feature_choice_get(nullptr, P, "display", "video.antialiasing_mode", 3, &c), 0);
    EXPECT_EQ(w->feature_choice_get(nullptr, P, "display", "video.bloom", 0, &c), 0);
    EXPECT_EQ(w->feature_choice_get(nullptr, "other", "x", "y", 0, &c), 0);  // no inner choice slot

    // For our own page the result equals the state asked for, while the other package gets the 5
    // of mod_enable.
    EXPECT_EQ(w->feature_enable(nullptr, P, "display", 0), 0);
    EXPECT_EQ(w->feature_enable(nullptr, P, "display", 1), 1);
    EXPECT_EQ(w->feature_enable(nullptr, "other", "display", 1), 5);
}

TEST(LauncherPages, SavingAValue) {
    static MarlLauncherCModProvider inner = mods();
    const MarlLauncherCModProvider* w = player_settings_wrap_provider(&inner);
    TempTree t;
    const auto p = t.write("settings.toml", "settings_format = 2\n[video]\nwindow_width = 800\n");
    host_option_values = HostOptionValues{};
    player_settings_configure(p, player_settings_baseline(false, false, false, 64, {}));

    // A successful save changes both the value in memory and the file, and the checks below look
    // at each.
    ASSERT_EQ(w->feature_set_option(nullptr, P, "display", "video.bloom", "0.5"), 1);
    EXPECT_EQ(player_settings_current()["video.bloom"], "0.5");
    const UserSettings back = load_user_settings(p);
    EXPECT_EQ(back.registry_values.at("video.bloom"), "0.5");
    EXPECT_EQ(back.window_width, 800);  // the rest of the file stays
    EXPECT_STREQ(w->error(nullptr), "mod error");  // nothing of ours to report

    // 0.7 is a valid bloom value, but the row belongs to the display page, so the page has to
    // match as well. The next two calls name the right page and fail on the value: 9 is above the
    // maximum of 2, and null is no text.
    EXPECT_EQ(w->feature_set_option(nullptr, P, "general", "video.bloom", "0.7"), 0);
    EXPECT_STREQ(w->error(nullptr), "That setting value is not valid.");
    EXPECT_EQ(w->feature_set_option(nullptr, P, "display", "video.bloom", "9"), 0);
    EXPECT_EQ(w->feature_set_option(nullptr, P, "display", "video.bloom", nullptr), 0);

    // A failed write: the file and the current value stay.
    const std::string before = slurp(p);
    {
        // The fault lasts to the end of this block, so the later saves in this test are not
        // affected by it.
        AtomicFault fault(kAtomicStageWrite);
        EXPECT_EQ(w->feature_set_option(nullptr, P, "display", "video.bloom", "1"), 0);
    }
    EXPECT_STREQ(w->error(nullptr), "Could not save settings.toml.");
    EXPECT_EQ(slurp(p), before);
    EXPECT_EQ(player_settings_current()["video.bloom"], "0.5");

    // A file broken meanwhile is not touched.
    t.write("settings.toml", "[video\n");
    // The value 1 is valid, so the refusal comes from the unclosed table header now in the file.
    EXPECT_EQ(w->feature_set_option(nullptr, P, "display", "video.bloom", "1"), 0);
    EXPECT_STREQ(w->error(nullptr), "Settings file changed and is invalid. Fix it before saving.");
    EXPECT_EQ(slurp(p), "[video\n");

    // Other packages go to the mod runtime, which empties our error first.
    EXPECT_EQ(w->feature_set_option(nullptr, "other", "f", "o", "v"), 6);
    EXPECT_STREQ(w->error(nullptr), "mod error");
}

// The memory-card folder row names the folder the run takes the cards from,
// in one form whichever layer gave it: the executable's own folder shows
// the same before and after a launcher save wrote it to settings.toml as
// ".", and a folder typed as a relative one shows where the run puts it.
TEST(LauncherPages, MemoryCardFolderRowShowsTheRunsFolder) {
    static MarlLauncherCModProvider inner = mods();
    const MarlLauncherCModProvider* w = player_settings_wrap_provider(&inner);
    TempTree t;
    // The folder that holds settings.toml plays the executable's folder, against which "." and
    // relative names are resolved.
    const std::string exe = t.root().string();
    // Returns a text that is no folder when the row is missing, so that a lost row cannot pass for
    // an empty value.
    const auto shown = [&]() {
        MarlLauncherCModOption o{};
        for (int i = 0; w->feature_option_get(nullptr, P, "general", i, &o); ++i)
            if (std::strcmp(o.option_id, "memcard.dir") == 0) return std::string(o.current_value);
        return std::string("(no row)");
    };
    struct Case {
        const char* what;
        const char* file;  // settings.toml's [memcard] dir, or null for none
        std::string run;   // the folder the run resolved, as the host hands it over
        std::string want;
    };
    // A folder handed over by the run wins over the file's, and a closing separator is dropped.
    // With no run folder the file's own entry is resolved: "cards/" becomes the executable's
    // folder plus "/cards".
    const Case cases[] = {
        {"no file: the executable's folder", nullptr, exe + "/", exe},
        {"the launcher's \".\"", ".", exe, exe},
        {"a closing separator", "./", exe + "/", exe},
        {"a folder of the player's", "cards", exe + "/cards", exe + "/cards"},
        {"--memcard-dir over the file's", ".", "/elsewhere/flag", "/elsewhere/flag"},
        {"no run folder handed over", "cards/", "", exe + "/cards"},
    };
    host_option_values = HostOptionValues{};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto p = t.write("settings.toml", c.file ? "[memcard]\ndir = \"" + std::string(c.file) + "\"\n" : "");
        player_settings_configure(p, player_settings_baseline(false, false, false, 64, c.run));
        EXPECT_EQ(shown(), c.want);
    }

    // Closed once: the launcher keeps the run's folder, written as ".", and
    // the next launcher shows it as the first did.
    const auto p = t.write("settings.toml", "");
    player_settings_configure(p, player_settings_baseline(false, false, false, 64, exe + "/"));
    const std::string first = shown();
    UserSettings closed;
    closed.has_memcard_dir = true;
    closed.memcard_dir = exe + "/";
    ASSERT_TRUE(save_user_settings(p, closed));
    EXPECT_NE(slurp(p).find("dir     = \".\""), std::string::npos) << slurp(p);
    // This time the folder comes without its closing separator and the file holds ".", yet the row
    // must read as it did at first.
    player_settings_configure(p, player_settings_baseline(false, false, false, 64, exe));
    EXPECT_EQ(shown(), first);

    // Typed relative: kept so in the file, shown where the run takes it.
    ASSERT_EQ(w->feature_set_option(nullptr, P, "general", "memcard.dir", "newcards"), 1);
    // The typed folder shows at once, although the run folder given to player_settings_configure
    // was the executable's own.
    EXPECT_EQ(shown(), exe + "/newcards");
    EXPECT_EQ(load_user_settings(p).memcard_dir, "newcards");

    // A folder whose full name the row cannot hold is named as the file
    // keeps it, never cut.
    const std::string deep = std::string(120, 'd') + "/cards";
    ASSERT_EQ(w->feature_set_option(nullptr, P, "general", "memcard.dir", deep.c_str()), 1);
    EXPECT_EQ(shown(), deep);
}
