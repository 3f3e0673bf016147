// The save-state disc scope that slot names follow. The disc drive sets it
// when it mounts a disc of a multi-disc roster; the save states read it.
#pragma once

#include <cstdint>

extern "C" {

// Stores max(0, disc). Slot names get the suffix "_disc<n>" for a positive n
// and none for 0.
void savestate_set_disc_scope(int32_t disc);
int32_t savestate_disc_scope(void);
// The slot-name suffix of the current scope ("" or "_disc<n>") into `out`.
void savestate_disc_scope_suffix(char* out, unsigned size);

}  // extern "C"
