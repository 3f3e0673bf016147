// The multi-disc tray: the policy layer every disc change request goes
// through (menu, hotkey, debug server, a mod's automatic request). It refuses
// changes during online play, drops the rewind history when the disc really
// changes, tells the save-state menu and the host, and logs every request.
#include "menu/disc_tray.h"

#include <cstdio>

#include "core/clock/clock.h"
#include "mods/netplay/netplay_interface.h"
#include "media/cdrom/cdrom.h"
#include "menu/savestate_menu.h"
#include "state/rewind.h"

namespace {

// A ring of the last 32 requests, next to a count that only grows; the count picks the slot, so
// the request with seq 32 lands in slot 0 over seq 0.
DiscTrayLogRecord s_tray_log[DISC_TRAY_LOG_SIZE];
uint64_t s_tray_log_total = 0;
// The automatic request seen at the last poll and whether it has had its one attempt;
// psx_disc_tray_auto_poll keeps the pair.
int32_t s_tray_auto_requested = 0;
bool s_tray_auto_served = false;
DiscTrayHostHook s_tray_hook = nullptr;
void* s_tray_hook_context = nullptr;

void tray_log_request(int32_t origin, int32_t requested, int32_t from, int32_t to, int32_t result, int32_t dropped) {
    DiscTrayLogRecord& r = s_tray_log[s_tray_log_total % DISC_TRAY_LOG_SIZE];
    r = DiscTrayLogRecord{s_tray_log_total, psx_get_cycle_count(), origin, requested, from, to, result, dropped};
    ++s_tray_log_total;
}

}  // namespace

extern "C" {

int32_t psx_disc_tray_disc_count(void) { return cdrom_disc_roster_count(); }

int32_t psx_disc_tray_mounted_disc(void) { return cdrom_disc_roster_count() > 0 ? cdrom_disc_selected() : 0; }

const char* psx_disc_tray_disc_path(int32_t n) {
    return cdrom_disc_roster_count() > 0 ? cdrom_disc_roster_path(n) : nullptr;
}

// Tests run from the cheapest refusal to the actual mount, and each path ends in the log entry,
// refusals included. Disc numbers start at 1; a request of 0 asks for the mounted disc to be
// reinserted and also works without a roster.
int32_t psx_disc_tray_cycle(int32_t requested, int32_t origin) {
    const int32_t count = cdrom_disc_roster_count();
    const int32_t from = count >= 1 ? cdrom_disc_selected() : 0;
    int32_t to = from, result = DISC_TRAY_OK, dropped = 0;
    if (count <= 0 && requested != 0) {
        to = 0;
        result = DISC_TRAY_NO_ROSTER;
    } else if (uint32_t(requested) > uint32_t(count > 0 ? count : 0)) {
        // The unsigned comparison refuses negative numbers too: -1 becomes 4294967295, above any
        // count.
        result = DISC_TRAY_OUT_OF_RANGE;
    } else if (psx_netplay_active()) {
        result = DISC_TRAY_NETPLAY;
    } else if (requested == 0) {
        // The disc stays the same, so the rewind history is kept and the host hook is not called.
        debug_force_cd_reinsert();
    } else if (!cdrom_disc_select(requested)) {
        // The image could not be opened: the mounted disc and the rewind
        // history stay as they were.
        std::fprintf(stderr, "fennrel: disc %d (%s) cannot be opened: %s; the mounted disc stays\n", int(requested),
                     cdrom_disc_roster_path(requested) ? cdrom_disc_roster_path(requested) : "",
                     cdrom_last_mount_error());
        result = DISC_TRAY_OPEN_FAILED;
    } else {
        to = cdrom_disc_selected();
        // Selecting the disc already mounted succeeds, but keeps the history and leaves the host
        // alone.
        if (requested != from) dropped = psx_rewind_discard_history();
        psx_savestate_menu_note_slots_changed();
        if (requested != from && s_tray_hook)
            s_tray_hook(s_tray_hook_context, requested, cdrom_disc_roster_path(requested));
    }
    tray_log_request(origin, requested, from, to, result, dropped);
    return result;
}

// Returns -1 when no request was made, otherwise the result code of the one it made.
int32_t psx_disc_tray_auto_poll(int32_t requested, int32_t enabled) {
    // Compared before `enabled` is looked at, so a new number rearms the request even while
    // automatic changes are off.
    if (requested != s_tray_auto_requested) {
        s_tray_auto_requested = requested;
        s_tray_auto_served = false;
    }
    if (requested <= 0 || !enabled || s_tray_auto_served) return -1;
    // Already mounted does not count as served: if another disc is put in later, the same request
    // can still fire once.
    if (cdrom_disc_roster_count() > 0 && cdrom_disc_selected() == requested) return -1;
    // Set before the attempt, so a refused or failed change is not repeated at every poll.
    s_tray_auto_served = true;
    return psx_disc_tray_cycle(requested, 6);
}

void psx_disc_tray_reset_session(void) {
    s_tray_auto_requested = 0;
    s_tray_auto_served = false;
}

void psx_disc_tray_set_host_hook(DiscTrayHostHook hook, void* context) {
    s_tray_hook = hook;
    s_tray_hook_context = hook ? context : nullptr;
}

const char* psx_disc_tray_result_name(int32_t code) {
    static const char* const kNames[] = {"ok", "no_roster", "out_of_range", "netplay", "open_failed"};
    return code >= 0 && code <= 4 ? kNames[code] : "unknown";
}

// Origins count from 1, unlike results: code 6, which the automatic poll passes, reads index 5,
// "auto".
const char* psx_disc_tray_origin_name(int32_t code) {
    static const char* const kNames[] = {"menu", "hotkey_reinsert", "debug_select", "debug_reinsert", "debug_menu",
                                         "auto"};
    return code >= 1 && code <= 6 ? kNames[code - 1] : "unknown";
}

// Hands out the ring itself, not a copy in order. Once the total passes 32 the oldest record sits
// at total % 32: with a total of 40 that is slot 8, holding seq 8.
uint64_t psx_disc_tray_log(const DiscTrayLogRecord** out) {
    if (out) *out = s_tray_log;
    return s_tray_log_total;
}

}  // extern "C"
