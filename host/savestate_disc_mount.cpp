/*
 * Puts the disc a save state needs into the drive in two steps: the mount call finds a fitting
 * image and begins the change, and the result call ends it as kept or failed. Between the two, the
 * chosen path and serial wait in a pending pair, so a successful result must follow a mount call
 * that returned 1. That result then records the image under its disc number and moves replay
 * identity to it.
 */
#include "host/savestate_disc_mount.h"

#include <algorithm>
#include <cstdio>
#include <map>

#include "host/host_services.h"
#include "host/session_state.h"
#include "media/cdrom/cdrom.h"
#include "media/cue_sheet.h"
#include "media/disc_identity.h"
#include "menu/savestate_menu.h"
#include "state/replay_identity.h"

using FennrelV4::DiscIdentity;
using FennrelV4::identify_disc;
using FennrelV4::resolve_disc_path;

namespace {
// Allocated once and never freed, like the strings below, so the references stay valid while
// static objects are destroyed at exit.
std::map<int, std::string>& mounted() {
    static auto* m = new std::map<int, std::string>();
    return *m;
}
std::string& pending_path() {
    static auto* s = new std::string();
    return *s;
}
std::string& pending_serial() {
    static auto* s = new std::string();
    return *s;
}
std::string& current_serial() {
    static auto* s = new std::string();
    return *s;
}
}  // namespace

const std::string& host_current_disc_serial() { return current_serial(); }

std::string host_mounted_disc_path(int n) {
    const auto it = mounted().find(n);
    return it == mounted().end() ? std::string() : it->second;
}

extern "C" int psx_frontend_savestate_mount_disc(int n, char* reason, size_t size) {
    auto refuse = [&](const std::string& why) {
        if (reason && size) std::snprintf(reason, size, "%s", why.c_str());
        return 0;
    };
    if (reason && size) reason[0] = '\0';
    const HostSessionState& s = host_session();
    const bool in_program = s.program_discs.empty() ||
                            std::find(s.program_discs.begin(), s.program_discs.end(), n) != s.program_discs.end();
    // Must come before n - 1 is used as an index: with a roster of 3, both 0 and 4 are refused
    // here.
    if (n < 1 || size_t(n) > s.roster.size() || !in_program) return refuse("it is not a disc of this game");
    if (psx_netplay_active()) return refuse("the disc cannot change during netplay");
    if (replay_session_state() != 0) return refuse("the disc cannot change while a replay records or plays");
    // The serial list may be shorter than the roster; a disc past its end has no expected serial,
    // and the serial test in the loop is then skipped.
    const std::string expected = size_t(n) <= s.disc_serials.size() ? s.disc_serials[size_t(n - 1)] : std::string();
    std::vector<std::string> candidates;
    // The image that last worked is tried first, with the roster's path as the fallback if it has
    // gone or no longer fits.
    if (const std::string remembered = host_mounted_disc_path(n); !remembered.empty()) candidates.push_back(remembered);
    candidates.push_back(s.roster[size_t(n - 1)]);
    bool some_usable = false;
    for (const std::string& c : candidates) {
        const std::string image = resolve_disc_path(c).mount_path;
        const DiscIdentity id = identify_disc(c, expected, 0, false, false, nullptr);
        if (!id.toc_opened || image.empty()) continue;
        some_usable = true;
        if (!expected.empty() && !(id.image_opened && id.has_iso_header && id.serial_matches)) continue;
        if (!cdrom_restore_mount_begin(image.c_str())) continue;
        // Set once the drive has accepted the image, so a rejected candidate leaves no trace in
        // the pending pair.
        pending_path() = image;
        pending_serial() = id.boot_serial;
        return 1;
    }
    const std::string a = expected.empty() ? "" : " (", b = expected, c = expected.empty() ? "" : ")";
    return refuse(some_usable ? "the image at its path is not that disc" + a + b + c
                              : "its image" + a + b + c + " was not found");
}

void replay_identity_follow_disc(const std::string& serial, const std::string& path, bool prefetch) {
    // A digest of the previous disc still being computed is stopped (it holds
    // the identity lock) before the identity changes.
    replay_digest_thread_join();
    disc_digest_cache_cancel(0);
    {
        // Both change under one lock, so a thread holding it cannot find the identity on one disc
        // and the input route on another.
        std::lock_guard<std::mutex> lock(replay_identity_mutex());
        replay_identity_set_disc(serial.c_str(), path.c_str());
        input_route_session_set_disc(serial.c_str(), path.c_str());
    }
    current_serial() = serial;
    if (prefetch) replay_digest_prefetch_start();
}

extern "C" void psx_frontend_savestate_mount_result(int n, int ok) {
    // Runs on failure too, since a mount that was begun has to be ended either way.
    cdrom_restore_mount_end(ok ? 1 : 0);
    if (!ok) return;
    mounted()[n] = pending_path();
    replay_identity_follow_disc(pending_serial(), pending_path());
    std::printf("fennrel: disc %d mounted for a save state (%s)\n", n, pending_path().c_str());
    psx_savestate_menu_note_slots_changed();
}
