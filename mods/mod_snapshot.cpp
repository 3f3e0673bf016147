#include "mods/mod_snapshot.h"

#include "state/title_block.h"

namespace {
uint64_t s_notified = 0;
}

extern "C" {

int psx_mod_snapshot_ready(void) { return 1; }

int psx_mod_snapshot_capture(uint8_t** out, size_t* length) {
    if (out) *out = nullptr;
    if (length) *length = 0;
    return 1;
}

uint32_t psx_mod_snapshot_layout_cookie(void) { return 0; }
int psx_mod_snapshot_layout_cookie_matches(uint32_t cookie) { return cookie == 0; }
// No provider is registered, so no section can be checked or applied.
int psx_mod_snapshot_validate(const uint8_t*, size_t) { return 0; }
int psx_mod_snapshot_read(const uint8_t*, size_t) { return 0; }
void psx_mod_snapshot_notify_loaded(const uint8_t*, size_t) { ++s_notified; }
uint64_t psx_mod_snapshot_loads_notified(void) { return s_notified; }

void mod_runtime_on_savestate_loaded(void) {}

void psx_mod_set_savestate_blocked(int flag) { savestate_set_title_blocked(flag); }
void psx_mod_set_rewind_blocked(int flag) { psx_rewind_set_title_blocked(flag); }

}  // extern "C"
