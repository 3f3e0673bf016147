/*
 * Turns the outcome of a save or load into an on-screen message and the host work that goes with
 * it. A successful save marks the slot list stale and runs the save hook, while a successful load
 * arms the input guard. The two loaded callbacks count the load and run the shared after-load
 * hook, passing 0 for a save state and 1 for a rollback. A hook that is null is skipped.
 */
#include "menu/savestate_notices.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gpu/gpu_device.h"
#include "present/osd_notice.h"
#include "menu/savestate_slot_list.h"
#include "mods/mod_snapshot.h"

namespace {

int s_post_load_probe = -1;
uint32_t s_probe_left = 0;
uint64_t s_savestate_loads = 0;
uint64_t s_rb_loads = 0;
void (*s_after_load)(int rollback) = nullptr;
void (*s_after_save)(int slot) = nullptr;
void (*s_guard_arm)(void) = nullptr;

}  // namespace

extern "C" {

void psx_frontend_set_input_guard_arm(void (*arm)(void)) { s_guard_arm = arm; }

void psx_frontend_arm_input_guard(void) {
    if (s_guard_arm) s_guard_arm();
}

void psx_frontend_on_savestate_notify(int is_load, int slot, int ok) {
    if (!is_load && ok) {
        psx_savestate_menu_note_slots_changed();
        if (s_after_save) s_after_save(slot);
    }
    if (is_load && ok) psx_frontend_arm_input_guard();
    char text[64];
    if (slot == 12) {
        const char* quick = !is_load ? (ok ? "Quick saved" : "Quick save failed")
                                     : (ok ? "Quick loaded" : "Quick load failed");
        std::snprintf(text, sizeof text, "%s", quick);
    } else if (!is_load) {
        // Slots are 0-based here and 1-based on screen, so slot 0 reads "Saved slot 1".
        std::snprintf(text, sizeof text, ok ? "Saved slot %d" : "Save failed slot %d", slot + 1);
    } else {
        std::snprintf(text, sizeof text, ok ? "Loaded slot %d" : "Load failed slot %d", slot + 1);
    }
    host_osd_push(text, 2000);
}

void psx_frontend_on_savestate_refused(int, int, const char* reason) {
    if (reason && *reason) host_osd_push(reason, 3000);
}

// The count rises before the hook runs, so a hook that reads it already sees this load.
void psx_frontend_on_savestate_loaded(void) {
    ++s_savestate_loads;
    mod_runtime_on_savestate_loaded();
    gpu_depth24_on_savestate_loaded();
    if (s_after_load) s_after_load(0);
    // The environment is read once, at the first load, and only the exact text "1" turns the probe
    // on; later loads reuse the answer.
    if (s_post_load_probe < 0) {
        const char* v = std::getenv("PSX_POST_LOAD_PROBE");
        s_post_load_probe = v && std::strcmp(v, "1") == 0 ? 1 : 0;
    }
    if (s_post_load_probe == 1) {
        s_probe_left = 300;
        std::fprintf(stderr,
                     "savestate: post_load_probe armed (300 vblanks; PSX_POST_LOAD_PROBE=1; live_pc/ci/adv diag on)\n");
    } else {
        s_probe_left = 0;
    }
}

void psx_frontend_on_rb_snap_loaded(void) {
    ++s_rb_loads;
    if (s_after_load) s_after_load(1);
}

uint64_t psx_frontend_savestate_load_count(void) { return s_savestate_loads; }
uint64_t psx_frontend_rb_load_count(void) { return s_rb_loads; }
void psx_frontend_set_after_load_hook(void (*hook)(int rollback)) { s_after_load = hook; }
void psx_frontend_set_after_save_hook(void (*hook)(int slot)) { s_after_save = hook; }
uint32_t psx_frontend_post_load_probe_left(void) { return s_probe_left; }

}  // extern "C"
