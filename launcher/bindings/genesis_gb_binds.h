// Two more families' binding files, each the file its games read:
// - Genesis: settings.ini, one "[input.p1]".."[input.p4]" section per player
//   with 12 "key.<Button> = <scancode>" and 12 "pad.<Button> = none |
//   button:<n> | axis:<n>:<+|->" lines;
// - GB and GBC: runtime_prefs.ini, flat "keyboard.<action>.<slot>=key:<n>"
//   or "=none" lines, two keys for each of 8 actions, no key on two actions.
// Every other line of both files belongs to the game and stays, blank lines
// included. Every change rewrites the file at once (temp file and rename);
// a file that cannot be written keeps the change in memory and says so in
// one line naming the file. Reading never writes.
#pragma once

#include <cstdint>

extern "C" {

constexpr int kGenButtons = 12;
constexpr int kGbActions = 8;

void vui_genesis_binds_init(const char* path);
int32_t vui_genesis_binds_get_key(const char* path, int32_t player, int32_t button);
void vui_genesis_binds_get_pad(const char* path, int32_t player, int32_t button, int32_t* kind, int32_t* code,
                               int32_t* direction);
void vui_genesis_binds_set_key(const char* path, int32_t player, int32_t button, int32_t code);
// kind 1 an SDL gamepad button, 2 an SDL gamepad axis (direction from the
// sign of `value`), anything else none.
void vui_genesis_binds_set_pad(const char* path, int32_t player, int32_t button, int32_t kind, int32_t code,
                               int32_t value);
void vui_genesis_binds_reset(const char* path, int32_t player);
int32_t gen_button_by_name(const char* name);
void genesis_pad_label(int32_t kind, int32_t code, int32_t direction, char* out);

void vui_gb_binds_init(const char* path);
int32_t vui_gb_binds_get_slot(const char* path, int32_t action, int32_t slot);
int32_t vui_gb_binds_get(const char* path, int32_t action);
// Codes of 512 or more (mouse buttons) are refused; a null path stores
// without writing.
void vui_gb_binds_set_slot(const char* path, int32_t action, int32_t slot, int32_t code);
void vui_gb_binds_set(const char* path, int32_t action, int32_t code);
void vui_gb_binds_reset(const char* path);

}  // extern "C"
