/*
 * Carries out tray and disc-insert events on the CD drive and hands the route session a receipt
 * for each, with the lid state read before and after. Setup builds the list of disc paths, gives
 * it to the session and, once that is accepted, installs input_route_apply_event as the executor.
 */
#include "host/route_events.h"

#include <cstdio>
#include <cstring>

#include "media/disc_identity.h"
#include "media/disc_roster.h"
#include "host/savestate_disc_mount.h"
#include "host/session_state.h"
#include "host/vblank_host_work.h"
#include "media/cdrom/cdrom.h"
#include "media/cue_sheet.h"
#include "media/disc_access.h"
#include "state/input_route.h"
#include "state/replay_host.h"
#include "state/savestate_slots.h"

namespace {

RouteLidState observe() {
    CdromRouteObservation o{};
    cdrom_route_observe(&o);
    return RouteLidState{o.lid_open, o.disc_present, o.sector_count, o.track_count};
}

// A caller may pass no buffer or a zero size; longer text is cut to fit and still terminated.
void put_error(char* error, size_t size, const char* text) {
    if (error && size > 0) std::snprintf(error, size, "%s", text);
}

}  // namespace

int input_route_apply_event(uint32_t kind, uint32_t disc, const char* path, char* error, size_t size) {
    const RouteLidState before = observe();
    int ok = 0;
    char reason[160] = {};
    if (kind == 2 || kind == 3) {
        ok = cdrom_route_apply_event(int(kind), nullptr, reason, sizeof reason);
    } else if (kind == 4 && disc >= 1 && path && *path &&
               disc <= uint32_t(host_session().roster.empty() ? 1 : host_session().roster.size())) {
        // disc counts from 1, so disc 2 reads disc_serials[1]. With an empty roster only disc 1
        // gets this far, and a serial list that is too short leaves the expected serial empty.
        const HostSessionState& session = host_session();
        const std::string expected = disc <= session.disc_serials.size() ? session.disc_serials[disc - 1] : "";
        const FennrelV4::DiscIdentity id = FennrelV4::identify_disc(path, expected, 0, false, false, nullptr);
        ok = cdrom_route_apply_event(4, path, reason, sizeof reason);
        // Save states and the replay identity follow the new disc only after the drive took it; a
        // refused insert leaves both as they were.
        if (ok) {
            savestate_note_disc_mounted(int32_t(disc));
            replay_identity_follow_disc(id.boot_serial, path, false);
        }
    } else {
        std::snprintf(reason, sizeof reason, "%s", "unsupported event or disc index");
    }
    const RouteLidState after = observe();
    char image[4096] = {};
    int32_t source = -1;  // no image mounted
    if (PS1::ISOReader* media = cdrom_route_media_handle())
        source = iso_source_bin_path(media, image, sizeof image) ? 1 : 0;
    // Failed and unsupported events get a receipt too. If the receipt cannot be written the result
    // is 0, even though the drive may already have changed.
    if (!input_route_session_event_receipt(kind, disc, ok ? 1 : 0, s_frame_count, replay_host_cycle(), &before, &after,
                                           image, source, ok ? "" : reason)) {
        put_error(error, size, "committed disc-event receipt write failed");
        return 0;
    }
    if (!ok) put_error(error, size, reason);
    return ok;
}

bool host_route_events_setup(const std::vector<std::string>& game_roster, const std::string& mounted_path) {
    std::vector<std::string> paths;
    if (game_roster.empty()) {
        if (!mounted_path.empty()) paths.push_back(mounted_path);
    } else {
        // With three discs and the second mounted this is 1, so entry 1 takes mounted_path and
        // entries 0 and 2 are resolved. At -1 every entry is resolved.
        const int mounted = mounted_path.empty() ? -1 : FennrelV4::disc_roster_index(game_roster, mounted_path);
        for (size_t i = 0; i < game_roster.size(); ++i)
            paths.push_back(int(i) == mounted ? mounted_path
                                              : FennrelV4::resolve_disc_path(game_roster[i]).mount_path);
    }
    // These pointers borrow from paths, so they are taken once it has stopped growing and end with
    // this call.
    std::vector<const char*> list;
    for (const std::string& p : paths) list.push_back(p.c_str());
    if (!input_route_session_set_disc_roster(list.data(), uint32_t(list.size()))) return false;
    input_route_session_set_event_executor(input_route_apply_event);
    return true;
}
