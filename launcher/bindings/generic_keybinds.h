// The keyboard-binding file of the console families without a binding module
// of their own (SNES, GBA and the rest): keybinds.ini with a [player1] and a
// [player2] section of 16 pad buttons each (a, b, x, y, l, r, start, select,
// up, down, left, right, l2, r2, l3, r3), read by the games of those
// families too. Key codes are SDL scancodes, 0 for none. Players are 1 and 2
// (any other value means player 1); rows are 0..15.
#pragma once

#include <cstdint>

struct LauncherModel;

extern "C" {

// The file is "keybinds.ini" in the folder of `path` (a null or empty path,
// or one without a folder: in the working folder). Reads it, or writes it
// when it is missing; says which on standard output.
void marlui_keybinds_init(const char* path);
// The file in use ("keybinds.ini" before an init).
const char* marlui_keybinds_path(void);
// The two tables, player 1 first (32 codes).
const int32_t* marlui_keybinds_get(void);
int32_t marlui_keybinds_button_count(void);
const char* marlui_keybinds_button_name(int32_t row);
int32_t marlui_keybinds_get_button(int32_t player, int32_t row);
// Stores a code; the file is written by marlui_keybinds_save.
void marlui_keybinds_set_button(int32_t player, int32_t row, int32_t code);
void marlui_keybinds_reset_player(int32_t player);
// Writes the whole file at once (temp file and rename); the sections of
// other players and other programs stay behind the two players'.
void marlui_keybinds_save(void);
// The SNES-order pad mask of the keys held in an SDL keyboard state array
// (0x800 b, 0x400 y, 0x200 select, 0x100 start, 0x080 up, 0x040 down,
// 0x020 left, 0x010 right, 0x008 a, 0x004 x, 0x002 l, 0x001 r).
int32_t marlui_keybinds_read_player(const uint8_t* keys, int32_t player);
// The rows the controller page shows for the model's family, in order, and
// their number: 10 for "gba", else 12.
const int32_t* active_kb_index(const LauncherModel* model, int32_t* count);

}  // extern "C"
