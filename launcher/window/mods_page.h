// The mods page (view 4): the ROM patch box, packages that failed to load,
// the features list, and the installed packages with their list, search,
// detail, enable switch, versions, removal and options. Everything goes
// through the game's mod provider table; the page keeps only its tab, the
// selected package and the search text.
#pragma once

#include <cstdint>

#include "launcher/launcher_c_api.h"

struct LauncherModel;
struct LauncherTheme;

namespace fennrel::launcher_window {

// The provider's slots as the page calls them (null when absent).
struct ModSlots {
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

struct ModsPageState {
    int tab = 1;  // 0 features, 1 installed packages
    int selected = 0;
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
// The selected index kept when it names a listed, not hidden package, else
// the first such package (0 when there is none).
int mod_page_fix_selection(const ModSlots& slots, int selected);
// A failed operation's text (the provider's, else "The mod operation
// failed.") into the mod error text.
void mod_note_error(const ModSlots& slots);

// The page's actions, each ending in the mod error text on failure.
bool mod_page_install(LauncherModel* model, const char* path);
bool mod_page_enable(LauncherModel* model, const char* package_id, bool on);
bool mod_page_select_version(LauncherModel* model, const char* package_id, const char* version);
bool mod_page_remove(LauncherModel* model, const char* package_id, const char* version);
bool mod_page_set_option(LauncherModel* model, const char* package_id, const char* option_id, const char* value);

void draw_mods_page(LauncherModel* model, const LauncherTheme& theme);

}  // namespace fennrel::launcher_window
