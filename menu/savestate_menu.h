// The in-game save-state menu's slot list.
#pragma once

#include <cstdint>

extern "C" {

// Marks the cached slot list stale, so that it is scanned again when next
// shown (slot names follow the mounted disc).
void psx_savestate_menu_note_slots_changed(void);
// How many times the list was marked stale since start.
uint64_t psx_savestate_menu_slots_changed_count(void);

// Asks for a save or load of a slot (12 the quick slot), refusing with an
// on-screen message when save states are unavailable, during netplay, or
// when a slot to load is empty. 1 when the request was queued.
int savestate_submit_slot(int slot, int save);

}  // extern "C"
