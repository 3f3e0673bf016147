/*
 * Puts three pages of player settings behind a mod runtime's own features by handing the launcher
 * a second provider table in front of the first. Feature indices below the runtime's count go to
 * the runtime and the next three are the pages; calls that name a package are sorted by its id.
 * Rows are read from the in-memory current values, while a change goes to the settings file first
 * and to those values only once saved. The callbacks reach the runtime through file-level state,
 * so the wrapping call has to come before them.
 */
#include "launcher/launcher_pages.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "config/settings/player_registry.h"
#include "config/settings/player_settings.h"
#include "config/settings/settings_write.h"

namespace FennrelV4 {

namespace {

// Borrowed, not copied: the runtime's table has to outlive the launcher's use of the wrapped one.
// Null until a table has been wrapped.
const MarlLauncherCModProvider* g_inner = nullptr;
MarlLauncherCModProvider g_wrapped{};

// The three arrays run in parallel: one index picks a page's id, page text and shown name. The
// texts in kPages must match the page field of the setting rows exactly, or page_rows finds
// nothing for that page.
const char* const kIds[3] = {"general", "display", "advanced"};
const char* const kPages[3] = {"General", "Display", "Advanced"};
const char* const kNames[3] = {"Startup and input preferences", "Advanced graphics", "Advanced"};

template <size_t N>
void put_field(char (&dst)[N], const std::string& text) {
    // Longer text is cut to leave room for the terminator: a 96-byte id field keeps at most 95
    // bytes.
    const size_t n = text.size() < N - 1 ? text.size() : N - 1;
    std::memcpy(dst, text.data(), n);
    dst[n] = '\0';
}

bool ours(const char* package) { return package && std::strcmp(package, kPlayerSettingsPackage) == 0; }

std::string page_of(const char* feature) {
    if (!feature) return "";
    for (int p = 0; p < 3; ++p)
        if (std::strcmp(feature, kIds[p]) == 0) return kPages[p];
    // An unknown feature gets the empty page, which has no rows and which player_settings_set
    // refuses unless a row's own page is empty too.
    return "";
}

// The rows of a page in the order the launcher lists them.
std::vector<const PlayerSettingSpec*> page_rows(const std::string& page) {
    std::vector<const PlayerSettingSpec*> rows;
    if (page.empty()) return rows;
    for (const auto& r : kExistingPlayerSettings)
        if (page == r.page) rows.push_back(&r);
    // Option indices count through this joined order, so the option count and the option lookup
    // both have to come from this function.
    for (const auto& r : kExtraPlayerSettings)
        if (page == r.page) rows.push_back(&r);
    return rows;
}

int inner_count(void* user) { return g_inner && g_inner->feature_count ? g_inner->feature_count(user) : 0; }

}  // namespace

const MarlLauncherCModProvider* player_settings_wrap_provider(const MarlLauncherCModProvider* inner) {
    // These five slots are called later without a null test of their own, so a table lacking one
    // is not wrapped. The error and choice slots may be null and are tested at each call.
    if (!inner || !inner->feature_count || !inner->feature_get || !inner->feature_option_get ||
        !inner->feature_enable || !inner->feature_set_option)
        return inner;
    g_inner = inner;
    // Copying the whole table keeps the user data and the untouched slots, so the replaced
    // callbacks receive the same user pointer the runtime expects. There is one wrapped table;
    // wrapping again overwrites it.
    g_wrapped = *inner;
    g_wrapped.error = player_settings_error;
    g_wrapped.feature_count = player_settings_count;
    g_wrapped.feature_get = player_settings_feature;
    g_wrapped.feature_option_get = player_settings_option;
    g_wrapped.feature_choice_get = player_settings_choice;
    g_wrapped.feature_enable = player_settings_enable;
    g_wrapped.feature_set_option = player_settings_set;
    return &g_wrapped;
}

}  // namespace FennrelV4

using namespace FennrelV4;

extern "C" const char* player_settings_error(void* user) {
    // A settings message hides the runtime's. It does not stick, because player_settings_set
    // clears it at the start of each call, also for calls it passes on.
    const std::string& e = player_settings_last_error();
    if (!e.empty()) return e.c_str();
    if (g_inner && g_inner->error) return g_inner->error(user);
    return "";
}

extern "C" int player_settings_count(void* user) { return inner_count(user) + 3; }

extern "C" int player_settings_feature(void* user, int index, MarlLauncherCModFeature* out) {
    const int n = inner_count(user);
    // A count above zero means g_inner is set, so no null test is needed here. With 5 runtime
    // features, indices 0 to 4 go to it and index 6 becomes page 1, Display.
    if (index >= 0 && index < n) return g_inner->feature_get(user, index, out);
    if (!out || index < n || index >= n + 3) return 0;
    const int p = index - n;
    std::memset(out, 0, sizeof *out);
    put_field(out->id, kIds[p]);
    put_field(out->package_id, kPlayerSettingsPackage);
    put_field(out->group, kPages[p]);
    put_field(out->name, kNames[p]);
    put_field(out->note, "Saved immediately. Applies on the next game launch; command-line and environment overrides still win.");
    out->enabled = 1;
    out->option_count = static_cast<int32_t>(page_rows(kPages[p]).size());
    return 1;
}

extern "C" int player_settings_option(void* user, const char* package, const char* feature, int index,
                                      MarlLauncherCModOption* out) {
    if (!ours(package)) return g_inner ? g_inner->feature_option_get(user, package, feature, index, out) : 0;
    const auto rows = page_rows(page_of(feature));
    if (!out || index < 0 || static_cast<size_t>(index) >= rows.size()) return 0;
    const PlayerSettingSpec& row = *rows[static_cast<size_t>(index)];
    const std::string id = player_setting_id(row);
    std::memset(out, 0, sizeof *out);
    put_field(out->option_id, id);
    put_field(out->label, row.label);
    put_field(out->group, row.page);
    std::string value = player_settings_current()[id];  // an id without a value gets an empty one
    // A card folder too long for the row's field is shown as settings.toml
    // keeps it, relative to the executable's folder, rather than cut.
    if (id == "memcard.dir" && value.size() >= sizeof out->current_value) {
        const std::string near =
            std::filesystem::path(value).lexically_relative(player_settings_path().parent_path()).string();
        // An empty result (no relative path exists) or one starting with ".." keeps the full path,
        // which put_field then cuts to the field.
        if (!near.empty() && near.compare(0, 2, "..") != 0) value = near;
    }
    put_field(out->current_value, value);
    const char* suffix = "";
    if (id == "video.fast_boot")
        suffix = " Skips the boot animation only; kernel initialization and executable loading still run.";
    else if (id == "video.bios_hle")
        suffix = " Computes supported BIOS kernel services in the host; this is separate from skipping the animation.";
    else if (id == "memcard.dir")
        suffix = " Explicit per-card paths still take precedence.";
    else if (row.type == kPlayerSettingResolution)
        suffix = " Use native,720p,1080p,4k,display,1x-32x or a fixed height.";
    char desc[1024];
    std::snprintf(desc, sizeof desc,
                  "Saved to [%s] %s. Applies next launch. Explicit command-line/environment overrides win.%s", row.table,
                  row.key, suffix);
    put_field(out->description, desc);
    switch (row.type) {
    case kPlayerSettingBool:
        out->kind = MARL_OPTION_SWITCH;
        break;
    case kPlayerSettingChoice:
        out->kind = MARL_OPTION_CHOICE;
        // One more choice than commas: "a,b,c" has two commas and gives 3, the number of indices
        // player_settings_choice answers for.
        out->choice_count = 1;
        for (const char* c = row.choices; *c; ++c) out->choice_count += *c == ',';
        break;
    case kPlayerSettingInt:
        out->kind = MARL_OPTION_INTEGER;
        // The step stays 0 from the memset, which means no snapping.
        out->min = static_cast<int64_t>(row.min);
        out->max = static_cast<int64_t>(row.max);
        out->has_range = 1;
        break;
    // Resolutions land here too: they are typed as text and checked only when set.
    default:
        out->kind = MARL_OPTION_TEXT;
        break;
    }
    return 1;
}

extern "C" int player_settings_choice(void* user, const char* package, const char* feature, const char* option,
                                      int index, MarlLauncherCModChoice* out) {
    if (!ours(package)) {
        if (g_inner && g_inner->feature_choice_get)
            return g_inner->feature_choice_get(user, package, feature, option, index, out);
        return 0;
    }
    const PlayerSettingSpec* row = player_setting_named(option);
    if (!row || !out || index < 0 || row->type != kPlayerSettingChoice) return 0;
    const std::string choices = row->choices;
    size_t start = 0;
    // For "a,b,c" and index 1, the first pass finds the comma at 1 and moves start to 2; the
    // second takes one character from there, "b". Index 3 ends at the last word, where no comma is
    // left, and answers 0.
    for (int i = 0;; ++i) {
        const size_t comma = choices.find(',', start);
        if (i == index) {
            const std::string word = choices.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
            std::memset(out, 0, sizeof *out);
            put_field(out->value, word);
            put_field(out->label, word);
            return 1;
        }
        if (comma == std::string::npos) return 0;
        start = comma + 1;
    }
}

extern "C" int player_settings_enable(void* user, const char* package, const char* feature, int enabled) {
    if (!ours(package)) return g_inner ? g_inner->feature_enable(user, package, feature, enabled) : 0;
    // The pages have no switch: nothing is stored, and only a request to enable is answered with
    // success.
    return enabled ? 1 : 0;
}

extern "C" int player_settings_set(void* user, const char* package, const char* feature, const char* option,
                                   const char* value) {
    std::string& error = player_settings_last_error();
    error.clear();
    if (!ours(package)) return g_inner ? g_inner->feature_set_option(user, package, feature, option, value) : 0;
    const PlayerSettingSpec* row = player_setting_named(option);
    // The two line limits take 0 (none) or 240 and more: a step of the
    // row's - / + buttons (or a typed height) between them moves to the far
    // side from where the row stood, so + leaves 0 for 240 and - leaves 240
    // for 0 instead of being refused.
    std::string snapped;
    if (row && value && (std::strcmp(row->key, "match_display_max_lines") == 0 ||
                         std::strcmp(row->key, "supersample_disable_at_lines") == 0)) {
        char* end = nullptr;
        const long v = std::strtol(value, &end, 10);
        // Only text that is a number to its end is moved; other text goes unchanged to the
        // validity check below.
        if (end != value && *end == '\0' && v > 0 && v < 240) {
            const std::string& now = player_settings_current()[option];
            // From 0, a step to 1 becomes 240; from 240, a step to 239 becomes 0. From 480, a
            // typed 100 also becomes 0.
            snapped = now.empty() || now == "0" ? "240" : "0";
            // The value now points into snapped, which is why that string is declared outside this
            // block.
            value = snapped.c_str();
        }
    }
    // The row test has to come first, as the later ones read through it. The feature must be the
    // page the row belongs to.
    if (!row || !value || page_of(feature) != row->page || !player_setting_valid(*row, value)) {
        error = "That setting value is not valid.";
        return 0;
    }
    // The file is read anew for each change, so the record saved below starts from what the file
    // holds now, not from values loaded earlier.
    UserSettings record = load_user_settings(player_settings_path());
    if (record.syntax_error) {
        error = "Settings file changed and is invalid. Fix it before saving.";
        return 0;
    }
    if (record.read_error) {
        // Saving over a file we could not read would lose it.
        error = "Settings file could not be read. Nothing was saved.";
        return 0;
    }
    player_setting_typed_set(record, option, value);
    // On failure the current values stay as they were, so the row goes on showing the old setting.
    if (!save_user_settings(player_settings_path(), record)) {
        error = "Could not save settings.toml.";
        return 0;
    }
    // The folder row shows the folder the next run takes the cards from.
    player_settings_current()[option] =
        std::strcmp(option, "memcard.dir") == 0 ? player_settings_card_folder(value) : std::string(value);
    return 1;
}
