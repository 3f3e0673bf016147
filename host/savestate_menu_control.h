// Opening, closing and asking after the save-state menu: what the event pump
// needs of the pause loops (host/pause_loops.h), which hold the menu.
#pragma once

#include <cstdint>

extern "C" {
// Opens or closes the save-state menu; `key` is the keyboard key that
// opened it (0: the gamepad shortcut).
void savestate_menu_toggle(int32_t key);
int savestate_menu_is_open(void);
}  // extern "C"
