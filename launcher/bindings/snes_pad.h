// SNES gamepad layouts, kept in the launcher's config file (config.ini)
// where the SNES games read them: the "GamepadMap" section holds one list
// of 12 button tokens per player ("Controls" for player 1, "ControlsP2" for
// player 2) in config order (up, down, left, right, select, start, a, b, x,
// y, l, r), and one "Controller.<guid>" section per stored controller
// profile (Controls, Deadzone, Name, NameCustom). Tokens name the pad's
// buttons positionally with Xbox labels ("A" is the bottom face button).
// Every change goes through launcher_ini_kv_write (temp file and rename);
// everything else in the file stays.
#pragma once

#include <cstdint>

extern "C" {

constexpr int kSnesPadButtons = 12;
constexpr int kSnesTokenSize = 48;

// The player's list (index 0 or 1) in config order, defaults where missing.
void snes_gamepad_read_config_order(const char* config_path, int32_t index, char (*out)[kSnesTokenSize]);
// Writes the list to "GamepadMap"; false (after one line naming the file)
// when the file cannot be written.
bool snes_gamepad_write_config_order(const char* config_path, int32_t index, const char* const* tokens);
// The list in the controller page's order (up, down, left, right, a, b, x,
// y, l, r, start, select).
void snes_gamepad_read_controls(const char* config_path, int32_t index, char (*out)[kSnesTokenSize]);
bool snes_gamepad_reset_player(const char* config_path, int32_t index);
// The label of a token ("(unbound)" for the empty one), at most 31 characters.
void snes_gamepad_label(const char* token, char* out);
// 1 when the key of the GUID's profile section has a non-empty value,
// copied into `out` (cut to size - 1).
int32_t snes_profile_get(const char* config_path, const char* guid, const char* key, char* out, int32_t size);
// The token written for a captured pad source: kind 0 unbinds (""), 1 an SDL
// gamepad button (0..14), 2 a trigger axis (4 "L2", 5 "R2", positive only).
// Null when the source has no token.
const char* snes_gamepad_token(int32_t kind, int32_t code, int32_t direction);
// The config position of a controller-page index below 12; -1 otherwise.
int32_t vui_snes_pad_binds_index_from_ui(int32_t ui);
// The SDL gamepad name of a config-order token ("Lb": "leftshoulder"), or
// null for any other token, an empty one and one of 24 characters or more.
const char* vui_snes_pad_binds_legacy_token(const char* token);

}  // extern "C"
