// The mod runtime's part in machine snapshots and save states: the "MSNP"
// section of snapshot providers, the layout cookie that keeps states of other
// provider sets apart, and the title's save-state and rewind blocks. No mod
// can register a snapshot provider in this build, so there is never a
// section and only the empty layout matches.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// 0 while an active provider cannot be saved or loaded now.
int psx_mod_snapshot_ready(void);
// The section of every active provider into a new malloc'd blob (length 0 and
// null: no section). 0 refuses the save.
int psx_mod_snapshot_capture(uint8_t** out, size_t* length);
uint32_t psx_mod_snapshot_layout_cookie(void);
int psx_mod_snapshot_layout_cookie_matches(uint32_t cookie);
int psx_mod_snapshot_validate(const uint8_t* data, size_t length);
int psx_mod_snapshot_read(const uint8_t* data, size_t length);
void psx_mod_snapshot_notify_loaded(const uint8_t* snapshot, size_t length);
// How many whole snapshots observers were told about (tests read it).
uint64_t psx_mod_snapshot_loads_notified(void);

int psx_mod_netplay_savestates_supported(void);
int psx_mod_netplay_has_state_digest(void);
uint32_t psx_mod_netplay_state_digest(void);
void mod_runtime_on_savestate_loaded(void);

// The title's blocks; they pass through to the save states and the rewind.
void psx_mod_set_savestate_blocked(int flag);
void psx_mod_set_rewind_blocked(int flag);

}  // extern "C"
