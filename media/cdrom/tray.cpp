// CD-ROM tray, lid and disc roster: the lid with its timers and its
// lid-open interrupt, disc swaps, route events, the restore mount of a save
// state and the roster of up to eight discs.
//
// Every swap opens the new image before anything is touched: a missing or
// broken file leaves the mounted disc, the drive state and the rewind
// history exactly as they were, and the caller reports the failure.
#include <cstdio>
#include <cstring>

#include "core/hooks.h"
#include "core/save_scope.h"
#include "media/cdrom/cd_audio.h"
#include "media/cdrom/cdrom.h"
#include "media/cdrom/cdrom_state.h"
#include "media/cdrom/source_models.h"
#include "media/disc_access.h"
#include "media/iso_reader.h"

namespace fennrel_cdrom {

namespace {

constexpr uint64_t kStaysOpen = ~0ull;

void trace_mounted() {
    trace('W', cdrom_mounted_sector_count(), uint32_t(cdrom_mounted_track_count()));
}

void begin_lid_cycle() {
    stop_everything();
    g.stat = 0x11;
    g.tray_close_deadline = now() + kLidOpenCycles;
    g.tray_open = 1;
    g.lid_change_pending = 1;
    g.lid_irq_pending = 1;
    present_lid_open_irq();
    trace('O', 0, uint32_t(kLidOpenCycles));
}

const char* s_mount_error = "";

// Opens an image through the disc access layer's reader, keeping the reason
// of a failure for the callers that report it.
PS1::ISOReader* open_disc(const char* path) {
    auto* disc = new PS1::ISOReader();
    if (disc->Open(path)) {
        s_mount_error = "";
        return disc;
    }
    s_mount_error = disc->LastError();
    if (!*s_mount_error) s_mount_error = "cannot open the image";
    iso_close(disc);
    return nullptr;
}

void install(PS1::ISOReader* disc) {
    PS1::ISOReader* old = g.disc;
    g.disc = disc;
    g.last_valid_subq_present = 0;
    if (old && old != disc && old != g.saved_disc) iso_close(old);
}

}  // namespace

void stop_everything() {
    stop_read_stream();
    stop_cdda_playback();
    drop_waiting_int1();
    reset_xa();
    cdrom_audio_reset();
}

bool lid_drive_model() { return model_on(kModelDrive262 | kModelDrive242 | kModelDrive27); }

bool lid_spinning_up() {
    return lid_drive_model() && !g.tray_open && g.tray_close_deadline != 0 && now() < g.tray_close_deadline;
}

void head_hold() {
    if (!drive_on()) return;
    source_drive_head_update();
    g.head_tracking = 0;
}

namespace {

// The status the lid-open interrupt reports, by drive model.
uint8_t lid_open_stat() {
    if (model_on(kModelDrive262 | kModelDrive242)) return uint8_t((g.stat & 0x02) | 0x14);
    if (model_on(kModelDrive27)) return 0x10;
    return 0x11;
}

// A closed lid under the lid drive models: the motor is off while the disc
// spins up for a second.
void begin_spin_up() {
    if (!lid_drive_model()) return;
    g.stat &= 0x18;
    g.tray_close_deadline = now() + kSpinUpCycles;
}

}  // namespace

void present_lid_open_irq() {
    if (!g.lid_irq_pending || g.irq_flag != 0) return;
    const bool tray = model_on(kModelTray);
    if (tray && source_gate_closed()) return;
    g.stat = lid_open_stat();
    respond_reset();
    // The tray model reports the status its lid notice chose. A lid cycle
    // (a disc swap or re-insert) chooses none, so that one reports the
    // status itself rather than a bare zero.
    respond(tray && g.lid_notice_stat ? g.lid_notice_stat : g.stat);
    respond(0x08);
    g.lid_irq_pending = 0;
    g.lid_notice = 0;
    g.lid_notice_stat = 0;
    if (model_on(kModelDrive242)) g.stat = 0x10;
    set_irq(5);
}

void process_source_lid_notice() {
    if (!model_on(kModelTray) || !g.lid_notice) return;
    g.lid_notice = 0;
    const bool busy = g.reading || g.cdda_playing || (g.stat & 0x40) || g.head_idle == 1;
    head_hold();
    stop_everything();
    g.stat = 0x10;
    g.head_idle = 0;
    const bool pending = g.pending_active != 0;
    if (pending) {
        trace('X', 0, g.pending_cmd);
        g.pending_active = 0;
        g.pending_deadline = 0;
    }
    if (pending || busy) {
        g.lid_notice_stat = busy ? 0x16 : 0x14;
        g.lid_irq_pending = 1;
    }
    present_lid_open_irq();
}

void process_lid_state() {
    // The disc has spun up after the lid closed.
    if (lid_drive_model() && !g.tray_open && g.tray_close_deadline != 0 && now() >= g.tray_close_deadline) {
        g.tray_close_deadline = 0;
        g.stat |= 0x02;
        empty_fifo_and_ring();
        g.delivered_lba = -1;
        if (drive_on()) {
            g.head_read_mode = 0;
            g.head_target = g.head_lba;
            g.head_tracking = 0;
        }
    }
    present_lid_open_irq();
    if (g.lid_irq_pending) return;
    if (g.tray_open && g.tray_close_deadline != kStaysOpen && g.tray_close_deadline != 0 &&
        now() >= g.tray_close_deadline) {
        g.tray_open = 0;
        g.tray_close_deadline = 0;
        const uint8_t keep = model_on(kModelDrive262) ? 0x1A : 0x1E;
        g.stat = uint8_t((g.stat & keep) | 0x10 | (g.disc ? 0x02 : 0));
        begin_spin_up();
        trace('w', 0, g.disc ? 1 : 0);
    }
}

}  // namespace fennrel_cdrom

using namespace fennrel_cdrom;

extern "C" {

int cdrom_has_disc(void) { return has_disc() ? 1 : 0; }

int cdrom_replace_disc(const char* path) {
    if (!path || !*path || g_psx_core_hooks.netplay_active()) return 0;
    PS1::ISOReader* disc = open_disc(path);
    if (!disc) return 0;
    stop_everything();
    empty_fifo_and_ring();
    install(disc);
    begin_lid_cycle();
    trace_mounted();
    return 1;
}

void debug_force_cd_reinsert(void) { begin_lid_cycle(); }

void cdrom_route_observe(CdromRouteObservation* out) {
    if (!out) return;
    out->lid_open = g.tray_open;
    out->disc_present = has_disc() ? 1 : 0;
    out->sector_count = uint32_t(cdrom_mounted_sector_count());
    out->track_count = uint32_t(cdrom_mounted_track_count());
}

PS1::ISOReader* cdrom_route_media_handle(void) { return g.disc; }

int cdrom_route_tray_open(void) {
    if (g_psx_core_hooks.netplay_active() || g.tray_open) return 0;
    g.tray_open = 1;
    g.lid_change_pending = 1;
    g.tray_close_deadline = ~0ull;
    if (model_on(kModelTray)) {
        // The controller acts on the opening at its next register access
        // or advance.
        g.lid_notice = 1;
        trace('O', 0, 0);
        return 1;
    }
    head_hold();
    stop_everything();
    g.stat = lid_open_stat();
    if (model_on(kModelDrive242 | kModelDrive27) && g.pending_active) {
        trace('X', 0, g.pending_cmd);
        g.pending_active = 0;
        g.pending_deadline = 0;
    }
    if (!model_on(kModelDrive27)) {
        g.lid_irq_pending = 1;
        present_lid_open_irq();
    }
    trace('O', 0, 0);
    return 1;
}

int cdrom_route_tray_close(void) {
    if (g_psx_core_hooks.netplay_active() || !g.tray_open || !g.disc) return 0;
    g.tray_open = 0;
    g.lid_notice = 0;
    g.tray_close_deadline = 0;
    g.stat = uint8_t((g.stat & (model_on(kModelDrive262) ? 0x08 : 0x0C)) | 0x12);
    begin_spin_up();
    trace('C', uint32_t(cdrom_mounted_sector_count()), 0);
    return 1;
}

int cdrom_route_disc_select(const char* path) {
    if (g_psx_core_hooks.netplay_active() || !path || !*path || !g.tray_open) return 0;
    PS1::ISOReader* disc = open_disc(path);
    if (!disc) return 0;
    install(disc);
    trace_mounted();
    return 1;
}

int cdrom_route_apply_event(int type, const char* path, char* error, size_t error_size) {
    const char* failure = nullptr;
    switch (type) {
        case 2:
            if (!cdrom_route_tray_open()) failure = "tray open failed";
            break;
        case 3:
            if (!cdrom_route_tray_close()) failure = "tray close failed";
            break;
        case 4:
            if (!path || !*path)
                failure = "unsupported route event";
            else if (!cdrom_route_disc_select(path))
                failure = "disc select failed";
            break;
        default: failure = "unsupported route event"; break;
    }
    if (!failure) return 1;
    if (error && error_size > 0) std::snprintf(error, error_size, "%s", failure);
    return 0;
}

int cdrom_restore_mount_begin(const char* path) {
    if (!path || !*path || g_psx_core_hooks.netplay_active() || g.restore_mount) return 0;
    PS1::ISOReader* disc = open_disc(path);
    if (!disc) return 0;
    g.saved_disc = g.disc;
    g.disc = disc;
    g.restore_mount = 1;
    return 1;
}

void cdrom_restore_mount_end(int commit) {
    if (!g.restore_mount) return;
    g.restore_mount = 0;
    PS1::ISOReader* kept = g.saved_disc;
    g.saved_disc = nullptr;
    if (commit) {
        if (kept && kept != g.disc) iso_close(kept);
        trace_mounted();
    } else {
        if (g.disc && g.disc != kept) iso_close(g.disc);
        g.disc = kept;
    }
}

void cdrom_disc_roster_set(const char* const* paths, int32_t count, int32_t selected) {
    g.roster_count = 0;
    g.roster_selected = 0;
    if (count < 1 || !paths) return;
    for (int32_t i = 0; i < count && g.roster_count < kRosterMax; ++i) {
        const char* p = paths[i];
        if (!p) continue;
        const size_t n = std::strlen(p);
        if (n >= size_t(kRosterPathBytes)) continue;
        std::memcpy(g.roster[g.roster_count], p, n + 1);
        ++g.roster_count;
    }
    if (selected > 0 && selected <= g.roster_count) g.roster_selected = selected;
}

int32_t cdrom_disc_roster_count(void) { return g.roster_count; }
int32_t cdrom_disc_selected(void) { return g.roster_selected; }

const char* cdrom_disc_roster_path(int32_t n) {
    if (n < 1 || n > g.roster_count) return nullptr;
    return g.roster[n - 1];
}

int cdrom_disc_select(int32_t n) {
    if (n < 1 || n > g.roster_count || !g.roster[n - 1][0]) return 0;
    // The new image is opened first: when it cannot be, the mounted disc stays.
    PS1::ISOReader* disc = open_disc(g.roster[n - 1]);
    if (!disc) return 0;
    begin_lid_cycle();
    install(disc);
    g.last_valid_subq_present = 0;
    empty_fifo_and_ring();
    g.delivered_lba = -1;
    g.last_sector_size = 0;
    ++g.stream_generation;
    g.setloc_lba = -1;
    warm_disarm();
    g.roster_selected = n;
    savestate_set_disc_scope(g.roster_count >= 2 ? n : 0);
    trace('M', uint32_t(n), 0);
    return 1;
}

const char* cdrom_last_mount_error(void) { return s_mount_error; }

int32_t cdrom_mounted_sector_count(void) { return g.disc ? int32_t(iso_sector_count(g.disc)) : 0; }
int32_t cdrom_mounted_track_count(void) { return g.disc ? int32_t(iso_track_count(g.disc)) : 0; }

}  // extern "C"
