// The mod runtime's part in machine snapshots and save states: the "MSNP"
// section that carries the state of the active packages' snapshot providers,
// the layout cookie that keeps states of other provider sets apart, the
// observers told about every loaded state, and the title's save-state and
// rewind blocks.
//
// A registration is made under a package id and counts only while that
// package takes part in the committed plan.
//
// MSNP blob (u32 little-endian): "MSNP", version 1, record count (1..64),
// reserved 0, then the records in strictly ascending name order, each
// {tag, name length L (1..96), payload size P, L name bytes, P payload bytes};
// 16 bytes to 16 MiB in all, ending right after the last record.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mods/plugin_api/plugin_api.h"

extern "C" {

// Registration: psx_mod_register_snapshot_provider,
// psx_mod_register_snapshot_guard and
// psx_mod_register_snapshot_loaded_observer (mods/plugin_api/plugin_api.h).

// 0 while an active registration cannot be saved or loaded now.
int psx_mod_snapshot_ready(void);
// The section of every active provider into a new malloc'd blob, which the
// caller frees (length 0 and null: no active provider, no section). 0
// refuses the save and leaves no blob.
int psx_mod_snapshot_capture(uint8_t** out, size_t* length);
// FNV-1a over the active providers' names (with their NUL) and tags; 0 when
// none is active.
uint32_t psx_mod_snapshot_layout_cookie(void);
// Whether a saved cookie fits the active providers with any subset of the
// tagged guards.
int psx_mod_snapshot_layout_cookie_matches(uint32_t cookie);
int psx_mod_snapshot_validate(const uint8_t* data, size_t length);
// Hands each provider record to its read callback; does not validate.
int psx_mod_snapshot_read(const uint8_t* data, size_t length);
void psx_mod_snapshot_notify_loaded(const uint8_t* snapshot, size_t length);

int psx_mod_netplay_savestates_supported(void);
int psx_mod_netplay_has_state_digest(void);
uint32_t psx_mod_netplay_state_digest(void);
// After every save-state load: the plan's executable writes checked and put
// back, then the plugins' save-state callbacks.
void mod_runtime_on_savestate_loaded(void);

// The title's blocks; they pass through to the save states and the rewind.
void psx_mod_set_savestate_blocked(int flag);
void psx_mod_set_rewind_blocked(int flag);

}  // extern "C"

namespace FennrelV4 {
// True when the package takes part in the committed plan (own-view online
// play counts no package); the runtime answers it (mods/runtime/exe_writes.cpp).
bool mod_runtime_snapshot_package_active(const char* package_id);

// Registrations live for the process; tests start from none.
void mod_snapshot_clear_for_tests();
}  // namespace FennrelV4
