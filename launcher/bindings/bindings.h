// The launcher's bindings layer: picks the binding files of the console
// family, loads them, and turns a captured key into a change of the right
// file. Players are numbered from 1 here.
#pragma once

#include <cstdint>

struct LauncherModel;

extern "C" {

// Keeps both paths and loads the family's keyboard bindings (PlayStation:
// keybinds.ini at the keybinds path, "keybinds.ini" without one) and the
// hotkeys of the config file ("config.ini" without one).
void launcher_binds_load(LauncherModel* model, const char* config_path, const char* keybinds_path);
// The keyboard file in use ("" before a load).
const char* launcher_binds_keybinds_path(void);
// The gamepad profile file ("input.ini" beside the keyboard file) and its
// stored PlayStation pads: how many, the index-th (GUID and display name; 1
// when it exists), whether its name is the player's, and forgetting one.
const char* launcher_binds_pad_path(void);
int32_t launcher_binds_psx_known_count(void);
int32_t launcher_binds_psx_known_at(int32_t index, char* guid, int32_t guid_size, char* name, int32_t name_size);
int32_t launcher_binds_psx_name_is_custom(const char* guid);
void launcher_binds_forget_psx_gamepad(const char* guid);
// A key (or mouse button) for one input of a player, in slot 0 or 1;
// written to the file at once.
void launcher_binds_set_button_slot(LauncherModel* model, int32_t player, int32_t input, int32_t slot, int32_t code);
void launcher_binds_set_button(LauncherModel* model, int32_t player, int32_t input, int32_t code);
// The player's keyboard defaults, written at once.
void launcher_binds_reset_player(LauncherModel* model, int32_t player);
// The key of one input as the file holds it (0 none).
int32_t launcher_binds_key(LauncherModel* model, int32_t player, int32_t input, int32_t slot);

}  // extern "C"
