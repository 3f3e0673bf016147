// What a disc change asks of the save states and the rewind history: the
// save-state disc scope that slot names follow, and dropping the rewind
// snapshots taken on another disc.
#pragma once

#include <cstdint>

extern "C" {

// Stores max(0, disc). Slot names get the suffix "_disc<n>" for a positive n
// and none for 0.
void savestate_set_disc_scope(int32_t disc);
int32_t savestate_disc_scope(void);
// The slot-name suffix of the current scope ("" or "_disc<n>") into `out`.
void savestate_disc_scope_suffix(char* out, unsigned size);

// Drops every rewind snapshot and returns how many there were (0 while
// rewind is off).
int32_t psx_rewind_discard_history(void);

}  // extern "C"
