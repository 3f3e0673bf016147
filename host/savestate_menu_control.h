// Opening, closing and asking after the save-state menu: what the event pump
// needs of the pause loops (host/pause_loops.h), which hold the menu.
#pragma once

#include <cstdint>

namespace fennrel::platform {
struct HostEvent;
}

extern "C" {
// Opens or closes the save-state menu; `key` is the keyboard key that
// opened it (0: the gamepad shortcut).
void savestate_menu_toggle(int32_t key);
int savestate_menu_is_open(void);
// One window event for the open menu, as its loop takes it: the pump hands
// over what follows the opening key in the same drain (a quick F7, Tab, F2
// is the menu's, not the game's hotkeys').
void savestate_menu_event(const fennrel::platform::HostEvent* e);
// The same for the console's runtime menu (F1 where the software renderer
// presents): the keys after the one that opened it are the menu's.
void runtime_menu_event(const fennrel::platform::HostEvent* e);
}  // extern "C"
