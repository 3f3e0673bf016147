// A game's mode that allows no snapshots: save-state slots
// (state/savestate_slots.h) and rewind (state/rewind.h) each refuse while set.
#pragma once


extern "C" {
void savestate_set_title_blocked(int flag);
void psx_rewind_set_title_blocked(int flag);
}  // extern "C"
