// The mods page (view 4): the ROM patch box, packages that failed to load,
// the features list, and the installed packages with their list, search,
// detail, enable switch, versions, removal and options. Everything goes
// through the game's mod provider table; the page keeps only its tab, the
// selected package and the search text.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "launcher/launcher_c_api.h"

struct LauncherModel;
struct LauncherTheme;

namespace fennrel::launcher_window {

// The provider's slots as the page calls them (null when absent).
struct ModSlots {
    const MarlLauncherCModProvider* provider = nullptr;
    void* user = nullptr;
    int (*package_count)(void*) = nullptr;                                                            // 1
    int (*package_get)(void*, int, MarlLauncherCModPackage*) = nullptr;                                // 2
    int (*option_get)(void*, const char*, int, MarlLauncherCModOption*) = nullptr;                     // 3
    int (*choice_get)(void*, const char*, const char*, int, MarlLauncherCModChoice*) = nullptr;        // 4
    int (*version_count)(void*, const char*) = nullptr;                                                // 5
    int (*version_get)(void*, const char*, int, MarlLauncherCModVersion*) = nullptr;                   // 6
    int (*install)(void*, const char*) = nullptr;                                                      // 7
    int (*remove)(void*, const char*, const char*) = nullptr;                                          // 8
    int (*enable)(void*, const char*, int) = nullptr;                                                  // 9
    int (*select)(void*, const char*, const char*) = nullptr;                                          // 10
    int (*set_option)(void*, const char*, const char*, const char*) = nullptr;                         // 11
    const char* (*error)(void*) = nullptr;                                                             // 13
    const char* extension = nullptr;                                                                   // 22
    const char* description = nullptr;                                                                // 23
    int (*load_error_count)(void*) = nullptr;                                                          // 28
    int (*load_error_get)(void*, int, MarlLauncherCModDiagnostic*) = nullptr;                          // 29
    bool features = false;  // slots 14 to 19 all present
};
ModSlots mod_slots(const MarlLauncherCModProvider* provider);
// The game's mod provider (null without a game or provider).
const MarlLauncherCModProvider* mod_provider_of(const LauncherModel* model);
// After a change the BIOS the game would use may differ (a mod can bring
// or patch one): check it again where the game checks BIOS files.
void mod_refresh_bios(LauncherModel* model);

struct ModsPageState {
    int tab = 1;  // 0 features, 1 installed packages
    int selected = 0;
    int selected_feature = 0;  // index into the provider's feature list
    char search[96] = {};
    bool remove_open = false;
};
ModsPageState& mods_page_state();

// Settings that live on other launcher pages, never listed here.
bool mod_package_hidden(const char* id);
// True for an empty search, else whether it occurs (ignoring case) in the
// package's id, name, author or description.
bool mod_text_matches(const char* search, const MarlLauncherCModPackage& package);
bool mod_option_matches(const char* search, const MarlLauncherCModOption& option);
// Shown in the page's list: listed, not hidden and matching the search.
bool mod_package_shown(const MarlLauncherCModPackage& package, const char* search);
// The same, and not a package whose features are all concealed.
bool mod_package_shown(const ModSlots& slots, const MarlLauncherCModPackage& package, const char* search);
// The selected index kept when it names a listed, not hidden package, else
// the first such package (0 when there is none).
int mod_page_fix_selection(const ModSlots& slots, int selected);
// A failed operation's text (the provider's, else "The mod operation
// failed.") into the mod error text.
void mod_note_error(const ModSlots& slots);

// The page's actions, each ending in the mod error text on failure.
bool mod_page_install(LauncherModel* model, const char* path);
// The install the picker starts: the package unpacks on its own thread
// while the window keeps drawing (the mods page shows its progress, and the
// mods page and PLAY wait for it). False when one is running already or
// the provider has no install.
bool mod_page_begin_install(LauncherModel* model, const char* path);
// Once per frame: true while that install runs; when it has ended, its
// result goes to the mod error text and false is returned.
bool mod_page_poll_install(LauncherModel* model);
bool mod_page_enable(LauncherModel* model, const char* package_id, bool on);
bool mod_page_select_version(LauncherModel* model, const char* package_id, const char* version);
bool mod_page_remove(LauncherModel* model, const char* package_id, const char* version);
bool mod_page_set_option(LauncherModel* model, const char* package_id, const char* option_id, const char* value);

void draw_mods_page(LauncherModel* model, const LauncherTheme& theme);
// "Install .psxmod": picks a package file and installs it.
void draw_mod_install_button(LauncherModel* model);

// The Features tab and the feature editors.
struct ModFeatureListItem {
    int32_t index;  // position in the provider's feature list
    MarlLauncherCModFeature feature;
};
// Group, then name, package id and feature id, byte-wise.
bool mod_feature_less(const ModFeatureListItem& a, const ModFeatureListItem& b);
// What a feature search looks through: name, id, group, author,
// description, package name and id, note, and the channel word.
std::string mod_feature_search_text(const MarlLauncherCModFeature& feature);
bool mod_feature_matches(const char* search, const MarlLauncherCModFeature& feature);
// The listed features outside the built-in packages that match the search,
// in list order; `installed` counts the listed ones before the search. The
// selected index is kept when listed, else moved to the first entry.
std::vector<ModFeatureListItem> mod_feature_list(const MarlLauncherCModProvider* provider, const char* search,
                                                 int* selected, int* installed);
// Switches a listed feature; switching on then asks for each required file
// the feature has not got yet.
bool change_mod_feature(LauncherModel* model, const MarlLauncherCModFeature& feature, bool enable);
// Called once when a resource pick ends: the chosen path (null when
// cancelled) and whether the provider took it.
using ModResourceContinuation = std::function<void(const char* path, bool ok)>;
void prompt_missing_mod_resources(LauncherModel* model, const std::string& package, const std::string& feature,
                                  int first);
void pick_mod_feature_resource(LauncherModel* model, const std::string& package, const std::string& feature,
                               const MarlLauncherCModResource& resource, ModResourceContinuation continuation);
// The pieces of `text` between separators, the empty ones left out (a null
// text has none).
std::vector<std::string> split_nonempty(const char* text, char separator);
// A resource's comma-separated patterns without the empty pieces.
std::vector<std::string> mod_resource_patterns(const char* list);
// Switches every listed, enabled feature off (built-in and concealed ones
// stay); a refusal switches the earlier ones back on.
bool mod_features_disable_all(LauncherModel* model);
// Integer options: the stored value (the minimum when it is not a number)
// and a committed value clamped and snapped to the step grid.
long long mod_integer_option_value(const MarlLauncherCModOption& option);
long long mod_integer_option_commit(const MarlLauncherCModOption& option, long long value);
bool draw_mod_text_option(const MarlLauncherCModOption& option, char (&out)[128]);
bool draw_mod_integer_option(const MarlLauncherCModOption& option, char (&out)[128]);
void draw_mod_feature_option(LauncherModel* model, const MarlLauncherCModFeature& feature,
                             const MarlLauncherCModOption& option);
// "by: " and the author text with the linked names as links.
void draw_linkified_mod_author(const char* author, const MarlLauncherCModAuthorLink* links, int count);
void draw_mod_feature_diagnostics(LauncherModel* model, const MarlLauncherCModFeature& feature);
void draw_mod_features(LauncherModel* model, const LauncherTheme& theme);

}  // namespace fennrel::launcher_window
