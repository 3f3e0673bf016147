// The save-state panel's slot list (menu/savestate_menu.h), as the code that
// writes slot files reaches it.
#pragma once


extern "C" {
// Marks the slot list stale (slot files changed on disk).
void psx_savestate_menu_note_slots_changed(void);
}  // extern "C"
