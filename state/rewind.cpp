/*
 * Keeps a bounded history of machine snapshots in memory, each with a thumbnail, and lets the
 * player browse them in a sliding panel and go back to one. The frame hook only counts frames and
 * raises a capture request when the interval has passed; the poll, which is given the CPU state,
 * does the actual capture or load once the program counter is one that can be resumed. Snapshots
 * in the ring and thumbnails in the runtime record are matched by frame number, so whatever drops
 * one must drop the other. Settings are settled at first use, and psx_rewind_configure must have
 * built the ring before any request has an effect.
 */
#include "state/rewind.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "config/options/rewind_steps.h"
#include "core/clock/clock.h"
#include "platform/input/hotkey_map.h"
#include "core/dispatch/scheduler.h"
#include "core/irq/interrupts.h"
#include "gpu/device/vram_dirty.h"
#include "gpu/gpu_device.h"
#include "mods/netplay/netplay_interface.h"
#include "media/cdrom/cdrom.h"
#include "media/mdec/mdec.h"
#include "present/host_font.h"
#include "present/osd_notice.h"
#include "state/savestate_frontend.h"
#include "state/boot_state.h"
#include "state/savestate_requests.h"
#include "state/savestate_slots.h"
#include "state/snap_ring.h"
#include "state/snapshot_poll_notes.h"

// Plain data only: a successful load leaves psx_rewind_poll through a long
// jump into the scheduler.
namespace {

// Thumbnails are 128 pixels wide and 96 high; scale_thumb relies on the same two numbers.
constexpr uint32_t kThumbPixels = 128 * 96;
constexpr uint32_t kPanelBg = 0xE0101218u;
constexpr uint32_t kGold = 0xFFFFD24Du;

using FennrelV4::kRewindDefaultDepth;
using FennrelV4::kRewindDefaultInterval;

// Holds two layers: the *_setting fields and enabled are what the player chose, while interval,
// depth and fmv_interval are the values in use, worked out by settle().
struct Settings {
    bool decided = false;    // the switches were laid over the settings
    bool env_enabled = false;
    bool env_locked = false; // PSX_REWIND set: the player's setting no longer counts
    bool enabled = false;
    int interval_setting = kRewindDefaultInterval;
    int depth_setting = kRewindDefaultDepth;
    uint32_t interval = kRewindDefaultInterval, depth = kRewindDefaultDepth, fmv_interval = 4;
} s;

// One record takes 49156 bytes: 4 for the tick and 4 for each of 12288 pixels. The tick is the
// frame number under which the ring keeps the matching snapshot.
struct Thumb {
    uint32_t tick;
    uint32_t pixels[kThumbPixels];
};

struct Runtime {
    bool active = false;
    RbeSnapRing* ring = nullptr;
    uint32_t bios = 0, entry = 0;
    uint32_t frame = 0;
    // Below zero means no capture yet, which makes the next counted frame ask for one at once.
    int64_t last_capture = -1;
    bool capture_requested = false;
    Thumb* thumbs = nullptr;  // depth records, oldest first
    uint32_t thumb_cap = 0;
    uint32_t count = 0;
    bool open = false;
    uint32_t selection = 0;
    bool load_requested = false;
    uint32_t load_tick = 0;
    float slide = 0;
    int slide_dir = 0;
    // Zero means that the slide has not started its clock; the first present tick sets it.
    uint64_t slide_start = 0;
    bool held[4] = {false, false, false, false};  // left, right, accept, cancel
    int repeat_dir = 0;
    // Earliest time, in milliseconds, at which a held direction key steps again.
    uint64_t next_repeat = 0;
    bool title_blocked = false;
    bool panel_dirty = true;
    uint32_t panel[PSX_REWIND_PANEL_W * PSX_REWIND_PANEL_H];
};

Runtime* s_runtime = nullptr;  // made at first use; never destroyed: the panel is read at exit

Runtime& rt() {
    // Zeroed memory that calloc takes fresh from the system: the panel's
    // pixels stay untouched pages until the panel is drawn (value-
    // initialising the record touched them at every start).
    if (!s_runtime) {
        void* mem = std::calloc(1, sizeof(Runtime));
        // Without the parentheses the placement form runs only the member initialisers and leaves
        // the panel array alone; adding them would clear the whole record and touch those pages.
        s_runtime = mem ? new (mem) Runtime : new Runtime();
    }
    return *s_runtime;
}

uint32_t snap_interval(int v) { return uint32_t(FennrelV4::rewind_interval_kept(v)); }
uint32_t snap_depth(int v) { return uint32_t(FennrelV4::rewind_depth_kept(v)); }

int g_rewind_switch = -1;  // the player's start-up choice; -1 none
// PSX_REWIND_DEPTH and PSX_REWIND_INTERVAL as the environment layer took
// them (host/option_environment.cpp); 0 none.
int g_depth_switch = 0, g_interval_switch = 0;

// A clamp that reads a negative number as very large (the FMV interval, a
// developer's switch).
int env_clamped(const char* name, int lo, int hi, bool* present) {
    const char* v = std::getenv(name);
    *present = v && *v;
    if (!*present) return 0;
    // Text without a number reads as 0 and so gives the lower bound. With the range 1 to 16, "40"
    // gives 16, "-5" gives 16 and "abc" gives 1.
    const long n = std::strtol(v, nullptr, 10);
    if (n < 0) return hi;
    return int(std::clamp<long>(n, lo, hi));
}

// The start-up switches laid over the player's settings.
void settle(Settings& t) {
    t.decided = true;
    if (g_rewind_switch >= 0) {
        t.env_locked = true;
        t.env_enabled = g_rewind_switch > 0;
    }
    // A start-up switch above 0 wins over the player's setting, which stays stored in its own
    // field. Either value goes through the same step rounding.
    t.interval = snap_interval(g_interval_switch > 0 ? g_interval_switch : t.interval_setting);
    t.depth = snap_depth(g_depth_switch > 0 ? g_depth_switch : t.depth_setting);
    bool present = false;
    const int n = env_clamped("PSX_REWIND_FMV_INTERVAL", 1, 16, &present);
    t.fmv_interval = present ? uint32_t(n) : 4;
}

// Settles once. The setters for the switches clear the flag, so the next question about the
// settings works them out again.
void decide() {
    if (!s.decided) settle(s);
}

bool wanted_by(const Settings& t) { return t.env_locked ? t.env_enabled : t.enabled; }

bool wanted() {
    decide();
    return wanted_by(s);
}

// The open flag changes at once, so input and capture follow it immediately, while the picture
// catches up through psx_rewind_present_tick.
void open_panel(bool open) {
    Runtime& r = rt();
    r.open = open;
    r.slide_dir = open ? 1 : -1;
    r.slide_start = 0;
    r.panel_dirty = true;
}

// Says whether a snapshot may resume at pc: not zero, word aligned, known to the dispatcher, and
// not one of the MIPS exception vectors, where the CPU is in the middle of taking an exception.
bool point_ok(uint32_t pc) {
    return pc != 0 && (pc & 3u) == 0 && psx_is_dispatchable(pc) && pc != 0x80000000u && pc != 0x80000080u &&
           pc != 0xBFC00180u && psx_irq_resume_context_snapshot_safe_at(pc);
}

void draw_thumb(uint32_t* out) {
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    // With the display switched off the thumbnail is made all zero, since the player sees no
    // picture at that moment either.
    if (info.disabled) {
        std::memset(out, 0, kThumbPixels * 4);
        return;
    }
    savestate_render_thumb(out);
}

void capture(CPUState* cpu, uint32_t hint) {
    Runtime& r = rt();
    const uint32_t pc = savestate_resolve_resume_pc(cpu, hint);
    // Leaving here, or after a failed save below, keeps the request raised, so a later poll tries
    // again at another point.
    if (!point_ok(pc)) return;
    // The snapshot gets the resolved pc through a copy; the running CPU state must not be changed
    // by a capture.
    CPUState copy = *cpu;
    copy.pc = pc;
    if (!psx_capture_ring_save(r.ring, r.frame, &copy, r.bios, r.entry)) return;
    // A second capture in the same frame reuses its record instead of adding one. That can happen
    // when a request was still pending while a load set the frame counter back to an existing
    // tick.
    uint32_t at = r.count;
    for (uint32_t i = 0; i < r.count; ++i)
        if (r.thumbs[i].tick == r.frame) at = i;
    if (at == r.count) {
        if (r.count >= r.thumb_cap) {
            // At full depth the oldest record goes and the rest move down, which keeps the array
            // in time order.
            std::memmove(&r.thumbs[0], &r.thumbs[1], sizeof(Thumb) * (r.count - 1));
            --r.count;
        }
        at = r.count++;
        r.thumbs[at].tick = r.frame;
    }
    draw_thumb(r.thumbs[at].pixels);
    r.selection = at;
    r.last_capture = r.frame;
    r.capture_requested = false;
    r.panel_dirty = true;
}

int accept_pc(uint32_t pc) { return savestate_resume_pc_ok(pc); }

void load(CPUState* cpu, uint32_t hint) {
    Runtime& r = rt();
    const uint32_t pc = savestate_resolve_resume_pc(cpu, hint);
    // At an unsuitable pc the request stays raised for a later poll. Past this point it is cleared
    // first, so a load that fails is not tried again and again.
    if (!psx_irq_resume_context_snapshot_safe_at(pc)) return;
    r.load_requested = false;
    psx_snapshot_pending_refresh();
    if (r.open) open_panel(false);
    // A load ends by handing control to the scheduler at the restored pc, so without the scheduler
    // it cannot be finished.
    if (!psx_hle_scheduler_enabled()) {
        std::fprintf(stderr, "fennrel: rewind load needs HLE scheduler\n");
        return;
    }
    size_t length = 0;
    // The bytes belong to the ring and are not freed here. Null means that the ring has no
    // snapshot for the wanted tick.
    const uint8_t* data = rbe_snap_ring_peek(r.ring, r.load_tick, &length);
    if (!data) return;
    // The present machine is saved first, because a load that fails part of the way may already
    // have changed some state; the rollback puts it back. If even that save fails, nothing is
    // loaded.
    CPUState live = *cpu;
    live.pc = pc;
    uint8_t* rollback = nullptr;
    size_t rollback_length = 0;
    if (!boot_state_save_buffer_raw(&live, r.bios, r.entry, &rollback, &rollback_length)) return;
    if (!boot_state_load_buffer_checked(data, length, r.bios, r.entry, cpu, accept_pc)) {
        boot_state_load_buffer_quiet(rollback, rollback_length, r.bios, r.entry, cpu);
        std::free(rollback);
        return;
    }
    // Freed before the resume at the end of this function, because control does not come back from
    // there.
    std::free(rollback);
    const uint32_t tick = r.load_tick;
    // Snapshots after the loaded frame belong to a course of play that is now abandoned, so the
    // ring and the thumbnails both drop them. With ticks 60, 120, 180 and 240, loading 120 keeps
    // 60 and 120.
    rbe_snap_ring_drop_after(r.ring, tick);
    uint32_t kept = 0;
    for (uint32_t i = 0; i < r.count; ++i)
        if (r.thumbs[i].tick <= tick) {
            if (kept != i) std::memcpy(&r.thumbs[kept], &r.thumbs[i], sizeof(Thumb));
            ++kept;
        }
    r.count = kept;
    r.selection = r.count ? std::min(r.selection, r.count - 1) : 0;
    // Counting goes on from the restored frame, so new ticks stay above those kept and the next
    // capture is a full interval away.
    r.frame = tick;
    r.last_capture = tick;
    r.panel_dirty = true;
    // Timing and interrupt state kept outside the snapshot is brought in line before the game runs
    // on; this has to come before the resume.
    psx_cycles_resync_after_restore();
    interrupts_resync_after_restore();
    boot_state_arm_load_boost();
    psx_frontend_on_savestate_loaded();
    host_osd_push("Rewind loaded", 1200);
    psx_scheduler_resume_at(cpu->pc);
}

// Picks the nearest source pixel by integer division, so the indexes stay inside the 128 by 96
// source: at a width of 120, column 119 reads source column 126.
void scale_thumb(FennrelMenu::HostCanvas& c, const uint32_t* src, int x0, int y0, int w, int h) {
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) c.put(x0 + x, y0 + y, src[(y * 96 / h) * 128 + (x * 128 / w)]);
}

void draw_panel() {
    Runtime& r = rt();
    FennrelMenu::HostCanvas c{r.panel, int(PSX_REWIND_PANEL_W), int(PSX_REWIND_PANEL_H), 155, kPanelBg};
    std::fill(r.panel, r.panel + PSX_REWIND_PANEL_W * PSX_REWIND_PANEL_H, kPanelBg);
    c.draw_text(12, 8, "REWIND", kGold, 1);
    char line[64];
    if (r.count) {
        std::snprintf(line, sizeof line, "%d / %u   F%u", int(r.selection + 1), r.count, r.thumbs[r.selection].tick);
        c.draw_text(120, 8, line, 0xFFE8E8E8u, 1);
    } else {
        c.draw_text(120, 8, "NO SNAPSHOTS YET", 0xFF888888u, 1);
    }
    for (uint32_t i = 0; i < r.count; ++i) {
        // Distance from the selected snapshot: negative ones are older and lie to the left,
        // positive ones are newer and lie to the right.
        const int d = int(i) - int(r.selection);
        if (d == 0) {
            c.stroke_rect(257, 17, 126, 96, kGold);
            c.stroke_rect(258, 18, 124, 94, kGold);
            c.stroke_rect(259, 19, 122, 92, kGold);
            scale_thumb(c, r.thumbs[i].pixels, 260, 20, 120, 90);
            continue;
        }
        // Neighbours are 96 wide and stand 106 apart, which leaves gaps of 10. The selected
        // picture covers columns 260 to 379, so the one before it starts at 154 and the one after
        // it at 390.
        const int x = d < 0 ? 260 + d * 106 : 284 + d * 106;
        // Skips pictures that lie wholly outside the panel, frame included; those cut by the edge
        // are still drawn.
        if (x + 96 + 1 < 0 || x - 1 >= int(PSX_REWIND_PANEL_W)) continue;
        c.stroke_rect(x - 1, 27, 98, 74, 0xFF3A3A3Au);
        scale_thumb(c, r.thumbs[i].pixels, x, 28, 96, 72);
    }
    c.draw_psx_button(12, 'd');
    c.draw_text(36, 159, "SEEK", 0xFFE2E5EBu, 1);
    c.draw_psx_button(116, 'x');
    c.draw_text(140, 159, "LOAD", 0xFFE2E5EBu, 1);
    c.draw_psx_button(216, 'o');
    c.draw_text(240, 159, "CLOSE", 0xFFE2E5EBu, 1);
    // The key that closes the browser, as the key map names it.
    char label[32];
    host_keymap_label(kHostKeyRewind, label, sizeof label);
    char menu[48];
    std::snprintf(menu, sizeof menu, "%s MENU", label[0] ? label : "F8");
    c.draw_text(512, 159, menu, 0xFFAAAAAAu, 1);
    r.panel_dirty = false;
}

// What a fresh press of a browser key does (0 left, 1 right, 2 accept,
// 3 cancel); a step starts the held key's repeat.
void nav_act(int which, uint64_t now_ms) {
    Runtime& r = rt();
    if (which == 3) {
        psx_rewind_cancel();
    } else if (which == 2) {
        psx_rewind_accept();
    } else {
        const int dir = which == 0 ? -1 : 1;
        psx_rewind_move(dir);
        r.repeat_dir = dir;
        // The first repeat waits 280 ms; later ones follow every 70 ms, set in
        // psx_rewind_nav_held.
        r.next_repeat = now_ms + 280;
    }
}

}  // namespace

extern "C" {

// Counts at once wherever wanted() is asked, unless a start-up switch overrides it. Turning it on
// does not build a history; only psx_rewind_configure does that.
void psx_rewind_set_enabled(int flag) {
    s.enabled = flag != 0;
}
// A switch set stays over the setting.
void psx_rewind_set_interval(int frames) {
    s.interval_setting = frames > 0 ? frames : kRewindDefaultInterval;
    // Before the settings are settled the stored value is enough, since settle() will read it.
    if (s.decided) s.interval = snap_interval(g_interval_switch > 0 ? g_interval_switch : s.interval_setting);
}
// A history already running keeps its size: its ring and thumbnail array were made with the depth
// that held at psx_rewind_configure.
void psx_rewind_set_depth(int count) {
    s.depth_setting = count > 0 ? count : kRewindDefaultDepth;
    if (s.decided) s.depth = snap_depth(g_depth_switch > 0 ? g_depth_switch : s.depth_setting);
}
int psx_rewind_wanted(void) { return wanted() ? 1 : 0; }
uint32_t psx_rewind_interval(void) {
    decide();
    return s.interval;
}
uint32_t psx_rewind_depth(void) {
    decide();
    return s.depth;
}
uint32_t psx_rewind_fmv_interval(void) {
    decide();
    return s.fmv_interval;
}
// The start-up switches live outside this record and therefore survive the reset.
void psx_rewind_reset_settings(void) { s = Settings{}; }
// Answers what a run would make of the given values by settling a local copy, so the live settings
// do not change. A depth or interval of 0 or less stands for the default.
void psx_rewind_as_run_takes(int* enabled, int* depth, int* interval) {
    Settings t;
    t.enabled = *enabled != 0;
    if (*depth > 0) t.depth_setting = *depth;
    if (*interval > 0) t.interval_setting = *interval;
    settle(t);
    *enabled = wanted_by(t) ? 1 : 0;
    *depth = int(t.depth);
    *interval = int(t.interval);
}

void psx_rewind_set_switch(int choice) {
    // Any negative number means no choice, and any positive one means on.
    g_rewind_switch = choice < 0 ? -1 : choice ? 1 : 0;
    s.decided = false;
}

void psx_rewind_set_step_switches(int depth, int interval) {
    g_depth_switch = depth > 0 ? depth : 0;
    g_interval_switch = interval > 0 ? interval : 0;
    s.decided = false;
}

void psx_rewind_configure(uint32_t bios, uint32_t entry) {
    Runtime& r = rt();
    if (!wanted()) return;
    // Releases the ring and thumbnails of an earlier configure, so calling this again starts a
    // fresh history without leaking the old one.
    psx_rewind_shutdown();
    r.ring = rbe_snap_ring_create(s.depth);
    r.thumbs = static_cast<Thumb*>(std::malloc(sizeof(Thumb) * s.depth));
    // Either allocation may have failed alone; the shutdown releases the one that succeeded.
    if (!r.ring || !r.thumbs) {
        psx_rewind_shutdown();
        std::fprintf(stderr, "fennrel: rewind alloc failed — disabled\n");
        // Both flags have to go: with the lock left in place, a switch set to on would still make
        // wanted() true.
        s.enabled = false;
        s.env_locked = false;
        return;
    }
    r.thumb_cap = s.depth;
    r.bios = bios;
    r.entry = entry;
    r.active = true;
    r.frame = 0;
    r.last_capture = -1;
    r.count = r.selection = 0;
    r.capture_requested = r.load_requested = false;
    r.panel_dirty = true;
    // Captures copy only the VRAM rows written since the last one.
    gpu_vram_dirty_set_tracking(1);
    boot_state_vram_mirror_reset();
    // The length in seconds assumes 60 frames per second: 60 snapshots taken 30 frames apart reach
    // back 30 seconds.
    std::fprintf(stderr, "fennrel: rewind on (interval=%u fmv=%u depth=%u ~%.1fs) — F8 / View / L3\n", s.interval,
                 s.fmv_interval, s.depth, double(s.depth) * s.interval / 60.0);
}

void psx_rewind_shutdown(void) {
    // A run that never used rewind has nothing to take down (and making the
    // record now would only clear its large panel on the way out).
    if (!s_runtime) return;
    Runtime& r = rt();
    rbe_snap_ring_destroy(r.ring);
    r.ring = nullptr;
    std::free(r.thumbs);
    r.thumbs = nullptr;
    r.thumb_cap = r.count = r.selection = 0;
    r.active = false;
    // The panel disappears at once here, without the closing slide.
    r.open = false;
    r.slide = 0;
    r.slide_dir = 0;
    r.capture_requested = r.load_requested = false;
}

// Drops every snapshot and returns how many there were. The frame counter runs on, and an open
// panel stays open and shows that it is empty.
int32_t psx_rewind_discard_history(void) {
    Runtime& r = rt();
    if (!r.active) return 0;
    const int32_t n = int32_t(r.count);
    rbe_snap_ring_clear(r.ring);
    r.count = r.selection = 0;
    r.last_capture = -1;
    // A waiting load would ask for a tick that has just been dropped.
    r.load_requested = false;
    r.panel_dirty = true;
    return n;
}

int psx_rewind_enabled(void) { return wanted() && rt().active ? 1 : 0; }
int psx_rewind_is_open(void) { return rt().open ? 1 : 0; }
uint32_t psx_rewind_snap_count(void) { return rt().count; }
int psx_rewind_title_blocked(void) { return rt().title_blocked ? 1 : 0; }
// Returns 0 for an index out of range. No snapshot has that tick, because the frame counter is
// raised before the first capture is asked for.
uint32_t psx_rewind_snap_tick(uint32_t index) { return index < rt().count ? rt().thumbs[index].tick : 0; }
uint32_t psx_rewind_frame_counter(void) { return rt().frame; }
uint32_t psx_rewind_selection(void) { return rt().selection; }
int psx_rewind_capture_pending(void) { return rt().capture_requested ? 1 : 0; }
int psx_rewind_load_pending(void) { return rt().load_requested ? 1 : 0; }

void psx_rewind_set_title_blocked(int flag) {
    if (!flag && !s_runtime) return;  // the state a new runtime starts in: nothing to make yet
    Runtime& r = rt();
    r.title_blocked = flag != 0;
    if (flag) {
        // Only a waiting capture is dropped; the snapshots already taken stay and can be used
        // again after the block is lifted.
        r.capture_requested = false;
        if (r.open) open_panel(false);
    }
}

void psx_rewind_note_frame(void) {
    Runtime& r = rt();
    // The counter stands still while the panel is open, during netplay and while blocked, so ticks
    // count only the frames in which rewind was at work.
    if (!wanted() || !r.active || r.open || psx_netplay_active() || r.title_blocked) return;
    ++r.frame;
    uint32_t interval = s.interval;
    // During movie playback a shorter interval applies; the minimum makes sure that it never
    // becomes longer than the normal one. A normal interval of 30 drops to 4 with the default.
    if (gpu_display_is_depth24() || mdec_recently_active(8) || cdrom_xa_stream_active())
        interval = std::min(interval, s.fmv_interval);
    // The interval is a lower bound: with the last capture at 120 and an interval of 30 the
    // request comes at 150, and if the capture succeeds only at 152, the next request comes at
    // 182.
    if (r.last_capture < 0 || int64_t(r.frame) - r.last_capture >= int64_t(interval)) {
        r.capture_requested = true;
        psx_snapshot_pending_refresh();  // the next interrupt check polls
    }
}

// The tick is not checked here; load() finds out whether the ring still has it.
void psx_rewind_request_load_tick(uint32_t tick) {
    Runtime& r = rt();
    if (!r.active) return;
    r.load_tick = tick;
    r.load_requested = true;
    psx_snapshot_pending_refresh();
}

void psx_rewind_poll(CPUState* cpu, uint32_t hint) {
    psx_snapshot_poll_note(PSX_POLL_REWIND);
    Runtime& r = rt();
    if (!r.active || !cpu) return;
    // A load goes before a waiting capture, whose frame may be about to be abandoned.
    if (r.load_requested) {
        load(cpu, hint);
        return;
    }
    // The conditions are tested again because the panel, netplay or the block may have come up
    // between the request and this poll.
    if (r.capture_requested && !r.open && !psx_netplay_active() && !r.title_blocked) capture(cpu, hint);
    psx_snapshot_pending_refresh();
}

void psx_rewind_toggle(void) {
    Runtime& r = rt();
    if (!wanted() || !r.active) {
        // The launcher's Rewind row turns it on for the next start; a
        // switch set to off wins over that row, so it is named instead.
        if (s.env_locked && !s.env_enabled) host_osd_push("Rewind is off: PSX_REWIND=0 is set", 2400);
        else host_osd_push("Rewind is off: tick Rewind in the launcher's settings, then start again", 2400);
        return;
    }
    if (psx_netplay_active()) {
        host_osd_push("Rewind off during netplay", 1500);
        return;
    }
    // The block only prevents opening; a panel that is already open can still be closed.
    if (!r.open && r.title_blocked) {
        host_osd_push("Rewind is off in this mode", 1500);
        return;
    }
    if (r.open) {
        open_panel(false);
        return;
    }
    open_panel(true);
    r.selection = r.count ? r.count - 1 : 0;
    // All keys count as held at first, so a button still down from opening the panel does nothing
    // in psx_rewind_nav_held until it is released and pressed again.
    for (bool& h : r.held) h = true;
    host_osd_push(r.count ? "Rewind" : "Rewind (no snaps yet)", 1200);
}

void psx_rewind_move(int delta) {
    Runtime& r = rt();
    if (!r.open || !r.count) return;
    // The sum is signed and wider than the index, so a step left from 0 gives -1 and is clamped to
    // 0 instead of wrapping. The selection stops at both ends.
    r.selection = uint32_t(std::clamp<int64_t>(int64_t(r.selection) + delta, 0, int64_t(r.count) - 1));
    r.panel_dirty = true;
}

void psx_rewind_accept(void) {
    Runtime& r = rt();
    if (!r.open || !r.count) return;
    // The tick is stored rather than the index, since indexes shift when records are dropped. The
    // load itself waits for the next poll, and with an empty history the panel just stays open.
    r.load_tick = r.thumbs[r.selection].tick;
    r.load_requested = true;
    psx_snapshot_pending_refresh();
    open_panel(false);
}

void psx_rewind_cancel(void) {
    if (rt().open) open_panel(false);
}

void psx_rewind_nav_press(int which, uint64_t now_ms) {
    Runtime& r = rt();
    if (!r.open || which < 0 || which > 3) return;
    // Marking the key as held keeps psx_rewind_nav_held from taking the same press for a new one.
    r.held[which] = true;
    nav_act(which, now_ms);
}

void psx_rewind_nav_held(int left, int right, int accept, int cancel, uint64_t now_ms) {
    Runtime& r = rt();
    if (!r.open) return;
    const bool now[4] = {left != 0, right != 0, accept != 0, cancel != 0};
    bool pressed[4];
    // A press is a key that is down now and was not at the last call, so this must be worked out
    // before the held states are overwritten.
    for (int i = 0; i < 4; ++i) pressed[i] = now[i] && !r.held[i];
    for (int i = 0; i < 4; ++i) r.held[i] = now[i];
    // One action at most is done per call; cancel goes before accept, and both go before the
    // direction keys.
    if (pressed[3]) {
        nav_act(3, now_ms);
    } else if (pressed[2]) {
        nav_act(2, now_ms);
    } else if (pressed[0]) {
        nav_act(0, now_ms);
    } else if (pressed[1]) {
        nav_act(1, now_ms);
    } else if (now[0] || now[1]) {
        const int dir = now[0] ? -1 : 1;
        // Only the direction that started the repeat goes on. A press at 1000 ms steps at once and
        // then at 1280, 1350 and 1420. If the other direction was pressed last and let go, the key
        // still down needs a fresh press.
        if (now_ms >= r.next_repeat && dir == r.repeat_dir) {
            psx_rewind_move(dir);
            r.next_repeat = now_ms + 70;
        }
    } else {
        r.repeat_dir = 0;
    }
}

void psx_rewind_present_tick(uint64_t now_ms) {
    Runtime& r = rt();
    if (!r.slide_dir) return;
    if (!r.slide_start) r.slide_start = now_ms ? now_ms : 1;
    const float t = std::min(1.0f, float(now_ms - r.slide_start) / 180.0f);
    const float u = 1.0f - t;
    // Opening starts fast and slows down, and closing runs the same curve downwards: after 90 of
    // the 180 ms the value is 0.75 when opening and 0.25 when closing.
    r.slide = r.slide_dir > 0 ? 1.0f - u * u : u * u;
    // Snaps to the exact end value and stops the animation, so psx_rewind_needs_present can become
    // 0 after a close.
    if (r.slide_dir > 0 && r.slide >= 0.999f) {
        r.slide = 1.0f;
        r.slide_dir = 0;
    } else if (r.slide_dir < 0 && r.slide <= 0.001f) {
        r.slide = 0.0f;
        r.slide_dir = 0;
    }
}

float psx_rewind_slide(void) { return rt().slide; }

int psx_rewind_needs_present(void) {
    const Runtime& r = rt();
    // The direction is tested as well because a slide that has just begun still has a value of 0.
    return (r.slide > 0.01f || r.slide_dir != 0 || r.open) ? 1 : 0;
}

int psx_rewind_overlay_image(const uint32_t** pixels, int* width, int* height) {
    Runtime& r = rt();
    if (r.slide <= 0.01f) {
        if (pixels) *pixels = nullptr;
        if (width) *width = 0;
        if (height) *height = 0;
        return 0;
    }
    // Redraws only when something changed and the panel is visible. The pointer handed out leads
    // to the runtime's own buffer, which the caller must not free and which the next redraw
    // overwrites.
    if (r.panel_dirty) draw_panel();
    if (pixels) *pixels = r.panel;
    if (width) *width = int(PSX_REWIND_PANEL_W);
    if (height) *height = int(PSX_REWIND_PANEL_H);
    return 1;
}

}  // extern "C"
