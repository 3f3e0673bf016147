#include "state/title_block.h"

#include "mods/mod_snapshot.h"

// A mod's request to refuse snapshots while its game is in such a mode: the
// save-state slots and rewind keep the flag.
extern "C" {

void psx_mod_set_savestate_blocked(int flag) { savestate_set_title_blocked(flag); }
void psx_mod_set_rewind_blocked(int flag) { psx_rewind_set_title_blocked(flag); }

}  // extern "C"
