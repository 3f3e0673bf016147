#include "menu/savestate_menu.h"

#include <cstdio>

#include "host/host_services.h"
#include "menu/osd.h"
#include "menu/savestate_notices.h"
#include "state/savestate_requests.h"
#include "state/savestate_slots.h"

namespace {
uint64_t s_stale_marks = 0;
}

extern "C" {

void psx_savestate_menu_note_slots_changed(void) { ++s_stale_marks; }

uint64_t psx_savestate_menu_slots_changed_count(void) { return s_stale_marks; }

int savestate_submit_slot(int slot, int save) {
    if (slot < 0 || slot >= SAVESTATE_SLOT_COUNT) return 0;
    if (!savestate_configured() || savestate_title_blocked()) {
        host_osd_push("Save states are unavailable in this game mode", 1800);
        return 0;
    }
    const bool netplay = psx_netplay_active() != 0;
    if (slot == SAVESTATE_QUICK_SLOT && netplay) {
        host_osd_push("Use the Save states menu during netplay", 1800);
        return 0;
    }
    if (netplay) {
        // This build has no netplay session to ask for a shared save or load.
        host_osd_push("Save states are host-only in netplay", 1500);
        return 0;
    }
    if (save) return savestate_request_save(slot) ? 1 : 0;
    if (savestate_slot_exists(slot)) {
        savestate_input_guard_arm();
        return savestate_request_load(slot) ? 1 : 0;
    }
    char text[32];
    if (slot == SAVESTATE_QUICK_SLOT) std::snprintf(text, sizeof text, "No quick save exists");
    else std::snprintf(text, sizeof text, "Slot %d is empty", slot + 1);
    host_osd_push(text, 1200);
    return 0;
}

}  // extern "C"
