// The launcher's bindings layer: picks the binding files of the console
// family, loads them, and turns a captured key into a change of the right
// file. Players are numbered from 1 here.
#pragma once

#include <cstddef>
#include <cstdint>

struct LauncherModel;
struct LauncherPadInfo;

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

// Labels: "(unbound)" for 0, "Mouse1".."Mouse5" for 513..517, else SDL's
// key name; at most 31 characters. The model's labels of players 1..8, or
// of one player, filled from the files.
void scancode_label(int32_t code, char* out, size_t size);
void launcher_binds_refresh(LauncherModel* model);
void reload_player_display(LauncherModel* model, int32_t player);
// The name a gamepad without one shows: "Controller …" and the GUID's last
// eight characters ("Controller" and the whole GUID when shorter;
// "Controller" alone without one).
void launcher_binds_fallback_pad_name(const char* guid, char* out, size_t size);

// Gamepad profiles, one per controller model (the SDL GUID) in input.ini.
// A gamepad source for an input of a player: kind 0 unbinds, 1 is an SDL
// gamepad button, 2 an SDL gamepad axis with its direction (-1 or +1).
// Stored in the player's profile at once.
void launcher_binds_set_pad_button(LauncherModel* model, int32_t player, int32_t input, int32_t kind, int32_t code,
                                   int32_t direction);
// Fills the empty display names of gamepad players from their profiles.
void launcher_binds_hydrate_psx_pad_names(LauncherModel* model);
// Matches the attached pads (this frame's list) to the gamepad players:
// a player without a controller takes a free one (or, with none attached,
// a stored profile no one else uses); two players with one model of pad
// hold different pads; a player keeps its pad across frames.
void launcher_binds_sync_psx_pad_sources(LauncherModel* model, const LauncherPadInfo* pads, int32_t count);
// 1 when a gamepad player other than `player_index` (0-based) holds the pad.
int32_t psx_instance_claimed_by_other(const LauncherModel* model, int32_t player_index, int32_t instance_id);
void launcher_binds_apply_psx_pad_profile(LauncherModel* model, int32_t player_index);
void launcher_binds_save_psx_gamepad(LauncherModel* model, int32_t player);
void launcher_binds_rename_psx_gamepad(LauncherModel* model, int32_t player, const char* name);
// Deletes the player's profile; every player on that controller model goes
// back to the keyboard.
void launcher_binds_delete_psx_gamepad(LauncherModel* model, int32_t player);
void launcher_binds_save_psx_keyboard(LauncherModel* model, int32_t player);
int32_t launcher_binds_load_psx_keyboard(LauncherModel* model, int32_t player, const char* other_path);
// Before the game starts: every gamepad player's controller has a stored
// profile in input.ini.
void launcher_binds_prepare_psx_launch(LauncherModel* model, const LauncherPadInfo* pads, int32_t count);

}  // extern "C"
