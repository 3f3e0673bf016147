// The game's host hotkeys as the launcher edits them: 27 lists of key
// combinations ("Ctrl+", "Alt+", "Shift+" then an SDL key name, joined by
// commas) in the "KeyMap" section of config.ini, the file the game's hotkey
// map reads. Each change rewrites that one key of the file
// (launcher_ini_kv_write); every other line stays.
#pragma once

#include <cstddef>
#include <cstdint>

struct LauncherModel;

extern "C" {

// The 27 hotkey texts: defaults (the PlayStation's own for the psx system),
// then config.ini's KeyMap values. "(unbound)" means explicitly unbound.
void reload_hotkey_display(LauncherModel* model);
const char* launcher_binds_hotkey_text(int32_t index);
// The config key of a hotkey ("Fullscreen", ...), or null.
const char* launcher_binds_hotkey_key(int32_t index);

void format_hotkey(int32_t key, uint32_t modifiers, char* out, size_t size);
int32_t hotkey_token(const char* text, int32_t* key, uint32_t* modifiers);
int32_t launcher_binds_hotkeys_equal(const char* a, const char* b);
// The combinations of a hotkey's text (0..4), copied into `out` (4 texts
// of 64 bytes) when given.
int32_t launcher_binds_hotkey_slots(LauncherModel* model, int32_t index, char (*out)[64]);
void launcher_binds_set_hotkey(LauncherModel* model, int32_t index, int32_t key, uint32_t modifiers);
void launcher_binds_set_hotkey_slot(LauncherModel* model, int32_t index, int32_t slot, int32_t key, uint32_t modifiers);
// Writes the defaults of the hotkeys in `mask` (bit n for hotkey n) and
// loads every text again.
void launcher_binds_reset_hotkeys(LauncherModel* model, uint32_t mask);
// The config file the hotkeys go to ("config.ini" when none was given).
void launcher_binds_set_config_path(const char* path);

}  // extern "C"
