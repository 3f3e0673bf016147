/*
 * Holds the frame work of a netplay match until the next frame is admitted, and ends the match
 * when the wait cannot succeed. Control enters at netplay_barrier_admit; its loop pumps the
 * network, tests the reasons to end, stages this player's pad when one is wanted and polls for
 * admission. The reasons it finds go through netplay_soft_exit, which shuts the session down,
 * releases the overlay pin and then either asks for the lobby or exits. Latches and settings that
 * outlive one wait sit in function-local statics. The functions after the barrier check and settle
 * a match's seats, boot mode and pads.
 */
#include "host/netplay/netplay_barrier.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "core/dispatch/scheduler.h"
#include "debug/exit_origin.h"
#include "debug/diagnostics.h"
#include "debug/freeze_dump.h"
#include "host/host_events.h"
#include "host/input/mod_pad_sources.h"
#include "host/input/pad_ext.h"
#include "host/netplay/netplay_config.h"
#include "host/netplay/netplay_timing.h"
#include "mods/netplay_negotiation.h"
#include "host/run_teardown.h"
#include "host/start_diagnostics.h"
#include "host/video/software_present.h"
#include "host/video/window_frame.h"
#include "mods/netplay/netplay_interface.h"
#include "native/overlay/overlay_loader.h"
#include "platform/sdl/sdl_video.h"
#include "render/frame_pacing.h"

namespace {

// The *_read flags mark environment values already fetched: each is read at first use and later
// changes to the environment have no effect. desync_latched limits the desync message to one until
// a frame is admitted again.
struct BarrierState {
    bool desync_latched = false;
    bool test_read = false;
    uint32_t test_seed = 0, test_from = 0;
    bool test_hold = false;
    bool stall_read = false;
    uint32_t stall_limit = 20000;
    bool pin_switch_read = false;
    bool pin_switch = false;
};

BarrierState& barrier_state() {
    static BarrierState s;
    return s;
}

uint64_t barrier_now_ms() {
    return uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
}

// Unset, empty and malformed text all give 0, so a caller cannot tell them from a written 0; for
// the test seed 0 means off.
uint32_t barrier_env_u32(const char* name) {
    const char* v = std::getenv(name);
    if (!v || !*v) return 0;
    char* end = nullptr;
    const unsigned long n = std::strtoul(v, &end, 10);
    // strtoul accepts a minus sign and wraps the value round, so the sign is tested on its own.
    if (*end != '\0' || *v == '-') {
        std::fprintf(stderr, "fennrel: %s=%s ignored (expected a whole number)\n", name, v);
        return 0;
    }
    return uint32_t(n);
}

// The start tick and the hold switch take effect only with a seed other than 0, because the
// sampler looks at the seed first.
void barrier_read_test_input() {
    BarrierState& s = barrier_state();
    if (s.test_read) return;
    s.test_read = true;
    s.test_seed = barrier_env_u32("PSX_NET_TEST_INPUT_SEED");
    s.test_from = barrier_env_u32("PSX_NET_TEST_INPUT_FROM");
    const char* hold = std::getenv("PSX_NET_TEST_INPUT_HOLD");
    s.test_hold = hold && hold[0] == '1';
    if (s.test_seed != 0)
        std::fprintf(stderr,
                     "fennrel: netplay TEST INPUT on (PSX_NET_TEST_INPUT_SEED=%u, from sim tick %u): this player's pad "
                     "is scripted. Test tooling only.\n",
                     s.test_seed, s.test_from);
}

uint32_t barrier_stall_limit_read() {
    BarrierState& s = barrier_state();
    if (!s.stall_read) {
        s.stall_read = true;
        s.stall_limit = netplay_admit_stall_limit_from(std::getenv("PSX_NET_ADMIT_STALL_MS"));
    }
    return s.stall_limit;
}

// Origins not listed here, such as a closed window, have no text and leave the exit message as it
// was.
const struct {
    const char* origin;
    const char* text;
} kExitReasons[] = {
    {"netplay_boot_mismatch",
     "The match ended: the players' consoles started differently (different BIOS image or boot settings)."},
    {"netplay_peer_disconnect", "The match ended: the other player left or stopped responding."},
    {"netplay_load_failed", "The match ended: a player could not load the shared save state."},
    {"netplay_load_stall", "The match ended: loading the shared save state timed out."},
    {"netplay_link_stall", "The match ended: could not connect to the other player in time."},
    {"netplay_admit_stall", "The match ended: the players' games stopped running in step."},
};

}  // namespace

NetplayMatchFlags& netplay_match_flags() {
    static NetplayMatchFlags f;
    return f;
}

uint32_t netplay_admit_stall_limit() { return barrier_stall_limit_read(); }

// Null and empty text give the default of 20000 without a message; other unusable text is
// reported. "5000ms" gives 5000, "1500" is below the range and gives 20000.
uint32_t netplay_admit_stall_limit_from(const char* text) {
    if (!text) return 20000;
    // As far as its leading digits go.
    uint64_t v = 0;
    const char* p = text;
    // Stopping once v has passed 600000 keeps it at 6000009 or less, so a long row of digits
    // cannot overflow.
    for (; *p >= '0' && *p <= '9' && v <= 600000; ++p) v = v * 10 + uint64_t(*p - '0');
    if (p == text || v < 2000 || v > 600000) {
        if (*text) std::fprintf(stderr, "fennrel: PSX_NET_ADMIT_STALL_MS=%s ignored (expected 2000..600000)\n", text);
        return 20000;
    }
    return uint32_t(v);
}

// The result depends on the arguments alone, so asking again for the same tick gives the same
// buttons. A cleared bit is a pressed button and 0xFFFF is nothing pressed. With `hold` the seed
// is not used and bit 14 stays pressed from tick `from` on.
uint16_t netplay_test_input_buttons(uint32_t seed, uint32_t from, bool hold, uint32_t t) {
    if (hold) return t >= from ? 0xBFFF : 0xFFFF;
    if (seed == 0) return 0xFFFF;
    // The division makes a choice last eight ticks: ticks 16 to 23 share one hash.
    uint32_t h = ((t / 8u) * 0x9E3779B1u) ^ seed;
    h ^= h >> 16;
    h *= 0x7FEB352Du;
    h ^= h >> 15;
    h *= 0x846CA68Bu;
    // One hash bit decides whether this stretch presses anything, so about half of them stay
    // released.
    if (!(h & (1u << 20)) || t < from) return 0xFFFF;
    // Picks one of bits 4 to 7 and one of bits 12 to 15. If the two draws are 1 and 2, bits 5 and
    // 14 are pressed and the result is 0xBFDF.
    const uint32_t pressed = (1u << (4 + ((h >> 28) & 3))) | (1u << (12 + ((h >> 24) & 3)));
    return uint16_t(0xFFFFu & ~pressed);
}

// Changes the pad in place, whichever source filled it. When the transform does not apply or
// reports nothing, the pad stays as it was.
static void netplay_transform_local(PsxNetPad& pad) {
    // A mod's pad transform shapes what this player sends, when the match
    // carries the mod's input and this peer plays the first seat.
    const PsxNetplayConfig& cfg = host_netplay_config();
    if (!FennrelV4::mod_runtime_netplay_input_active() || cfg.slot != 0 || cfg.host_spectates) return;
    const PSXModPadFrame frame{44, 0, pad.buttons, pad.lx, pad.ly, pad.rx, pad.ry, pad.type, 0, 0, 0};
    PSXModPadOutput out{};
    if (!mod_pad_transform_run(0, &frame, nullptr, &out)) return;
    pad.buttons = uint16_t(out.buttons);
    pad.type = uint8_t(out.pad_type);
    if (pad.type == 0) {
        pad.lx = pad.ly = pad.rx = pad.ry = 0x80;  // a digital pad has no sticks
    } else {
        pad.lx = uint8_t(out.lx);
        pad.ly = uint8_t(out.ly);
        pad.rx = uint8_t(out.rx);
        pad.ry = uint8_t(out.ry);
    }
}

// The first source that applies wins: the test script, then the override, then no input for a
// headless run, then the real devices. Only the device branch is normalized; the mod transform
// runs after all four.
PsxNetPad netplay_local_sample(int override_pad) {
    barrier_read_test_input();
    const BarrierState& s = barrier_state();
    const uint32_t tick = uint32_t(psx_netplay_sim_tick());
    // The neutral pad: all buttons released and the sticks at their centre, 0x80. The headless
    // branch sends it as it is.
    PsxNetPad pad{0xFFFF, 0x80, 0x80, 0x80, 0x80, 1, 1};
    if (s.test_seed != 0) {
        pad.buttons = netplay_test_input_buttons(s.test_seed, s.test_from, s.test_hold, tick);
    } else if (override_pad >= 0) {
        pad.buttons = uint16_t(override_pad);
        // Analog: the direction bits are copied to the left stick.
        const uint16_t b = pad.buttons;
        // Cleared bits are pressed directions. When opposite ones are held together, right wins
        // over left and down over up: 0xFF5F clears bits 5 and 7 and gives lx 0xFF.
        const bool right = !(b & 0x20), left = !(b & 0x80), down = !(b & 0x40), up = !(b & 0x10);
        pad.lx = right ? 0xFF : left ? 0x00 : 0x80;
        pad.ly = down ? 0xFF : up ? 0x00 : 0x80;
    } else if (host_av_headless()) {
        // A headless run without a window has no player at the pad.
    } else {
        pad_ext_capture_local(nullptr, 0, &pad, 0);
        psx_netplay_normalize_pad(&pad);
    }
    netplay_transform_local(pad);
    // Ticks 0 to 63 send a released pad whatever the source was, test script included. Only the
    // type is kept, which is why this comes after the transform that may change it.
    if (tick < 64) pad = PsxNetPad{0xFFFF, 0x80, 0x80, 0x80, 0x80, pad.type, 1};
    return pad;
}

extern "C" {

const char* netplay_exit_reason_text(const char* origin) {
    if (!origin) return nullptr;
    for (const auto& r : kExitReasons)
        if (!std::strcmp(r.origin, origin)) return r.text;
    return nullptr;
}

// In a lobby match this returns to the caller with the return merely requested, so callers must
// stop their own work straight after it.
void netplay_soft_exit(const char* origin) {
    // A peer that leaves while a boot mismatch is pending is reported as the mismatch, the more
    // useful reason. The question is asked before the shutdown below, while the session is still
    // up.
    if (origin && !std::strcmp(origin, "netplay_peer_disconnect") && psx_netplay_rb_boot_dig0_mismatch_since_ms() != 0)
        origin = "netplay_boot_mismatch";
    NetplayMatchFlags& f = netplay_match_flags();
    // Without a text for the origin, a message set earlier stays.
    if (const char* text = netplay_exit_reason_text(origin)) f.exit_message = text;
    psx_crash_trace_set_exit_origin(origin ? origin : "?");
    f.lockstep_armed = false;
    psx_netplay_shutdown();
    // The flag pairs this release with the hold taken in netplay_overlay_pin, so a second soft
    // exit releases nothing.
    if (f.overlay_pin_held) {
        overlay_loader_tier_release(1);
        f.overlay_pin_held = false;
    }
    if (host_match_from_lobby()) {
        std::printf("fennrel: netplay ended (%s) — returning to lobby\n", origin ? origin : "?");
        std::fflush(stdout);
        psx_request_return_to_lobby();
        return;
    }
    if (f.exit_message) std::fprintf(stderr, "fennrel: %s\n", f.exit_message);
    std::fflush(stderr);
    host_exit_from_frame(origin ? origin : "netplay");
}

}  // extern "C"

// The barrier's passes until the next frame is admitted (true) or the match
// ends or returns to the lobby (false).
static bool barrier_wait(int override_pad) {
    // Time base of the two 90 second limits, for loading and for linking. The admit limit counts
    // from `progress` instead.
    const uint64_t start = barrier_now_ms();
    // 0 until the session is first seen running, then the time at which the lead last reached a
    // new high.
    uint64_t progress = 0;
    int best_lead = INT32_MIN;
    bool first = true;
    uint64_t last_note = start;
    BarrierState& s = barrier_state();
    const bool headless = host_av_headless();
    char stall[96] = "";
    int sim = 0, lead = 0;
    for (;;) {
        const uint64_t now = barrier_now_ms();
        const bool running = psx_netplay_is_running() != 0;
        if (running) {
            if (progress == 0) progress = now;
            psx_netplay_admit_wait_info(stall, sizeof stall, &sim, &lead);
            // Only a new maximum counts as progress. A lead going 2, 3, 2, 3 renews the time once
            // at 2 and once at 3, then no more, so a session that merely swings back and forth
            // still times out.
            if (lead > best_lead) {
                best_lead = lead;
                progress = now;
            }
        }
        psx_netplay_pump();
        if (first) psx_netplay_touch_peer_liveness();
        first = false;
        const bool load = psx_netplay_in_load_barrier() != 0;
        if (psx_netplay_peer_disconnected()) {
            netplay_soft_exit("netplay_peer_disconnect");
            return false;
        }
        if (netplay_boot_mismatch_final(uint32_t(psx_netplay_rb_boot_dig0_mismatch_since_ms()), uint32_t(now), 3000)) {
            std::fprintf(stderr, "fennrel: netplay boot digest mismatch held %u ms — returning to lobby\n", 3000u);
            netplay_soft_exit("netplay_boot_mismatch");
            return false;
        }
        if (psx_netplay_consume_load_apply_failed()) {
            netplay_soft_exit("netplay_load_failed");
            return false;
        }
        // The stall text is filled only once the session runs; until then the messages show "?".
        const char* shown = stall[0] ? stall : "?";
        // The three timeouts exclude each other: a load in progress, a link not yet up, and a
        // running session without a load. A slow load is therefore not ended by the shorter admit
        // limit.
        if (load && now - start >= 90000) {
            std::fprintf(stderr, "fennrel: netplay state barrier timeout sim=%u stall=%s lead=%d — returning to lobby\n",
                         unsigned(sim), shown, lead);
            netplay_soft_exit("netplay_load_stall");
            return false;
        }
        if (!running && !load && now - start >= 90000) {
            std::fprintf(stderr, "fennrel: netplay link stall timeout sim=%u stall=%s lead=%d — returning to lobby\n",
                         unsigned(sim), shown, lead);
            netplay_soft_exit("netplay_link_stall");
            return false;
        }
        if (running && !load && progress != 0 && now - progress >= barrier_stall_limit_read()) {
            std::fprintf(stderr, "fennrel: netplay admit stall timeout sim=%u stall=%s lead=%d — returning to lobby\n",
                         unsigned(sim), shown, lead);
            netplay_soft_exit("netplay_admit_stall");
            return false;
        }
        // A note at most every two seconds; while linking it counts from the start of the wait and
        // adds the link's diagnosis.
        if (now - last_note >= 2000) {
            last_note = now;
            const uint64_t since = running && progress ? now - progress : now - start;
            std::fprintf(stderr, "fennrel: netplay admit waiting sim=%u stall=%s lead=%d (%llums%s)\n", unsigned(sim),
                         shown, lead, static_cast<unsigned long long>(since), running ? "" : ", linking");
            if (!running) {
                char diag[320];
                psx_netplay_link_diag(diag, sizeof diag);
                std::fprintf(stderr, "fennrel: netplay link not up: %s\n", diag);
            }
        }
        psx_lobby_pump();
        int tick = 0, local = 0, remote = 0;
        // While a desync is reported, the pass goes no further than this: no sample is staged and
        // no frame admitted. The wait goes on until the report clears or one of the checks above
        // ends the match.
        if (psx_netplay_input_desync(&tick, &local, &remote)) {
            if (!s.desync_latched) {
                s.desync_latched = true;
                std::printf("fennrel: netplay INPUT desync tick=%u local=%08x remote=%08x — stalled\n", unsigned(tick),
                            unsigned(local), unsigned(remote));
                std::fflush(stdout);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(16));
            continue;
        }
        // Staged before the poll below, so that a frame waiting for this player's input can be
        // admitted in the same pass.
        if (psx_netplay_needs_local_sample() || psx_netplay_rb_tip_holding()) {
            const PsxNetPad pad = netplay_local_sample(override_pad);
            psx_netplay_stage_local(&pad);
        }
        if (psx_netplay_poll_admit()) {
            // Rearms the message, so a desync in a later frame is printed again.
            s.desync_latched = false;
            return true;
        }
        psx_netplay_rb_flush_resume();
        freeze_heartbeat_set_paused(true);  // whatever the flush resumed, the wait goes on
        // 1 means go on and 2 the escape out of the wait; other values are taken as the window
        // closing. A headless run has no events to drain and counts as 1.
        if (const int drained = headless ? 1 : host_events_drain_barrier(); drained != 1) {
            netplay_soft_exit(drained == 2 ? "netplay_barrier_escape" : "sdl_window_close");
            return false;
        }
        // The gamepads' state is brought up to date here too, so that the
        // next pass samples the pad as it is held now.
        if (!headless && !psx_start_bisect_no_gc_update_in_admit()) psx_sdl_update_gamepads();
        // The return has already been asked for, so there is no soft exit here.
        if (psx_return_to_lobby_requested()) return false;
        host_exit_on_stop_signal();  // SIGINT/SIGTERM end a waiting match too
        // The window keeps showing the last frame while the rollback holds
        // its tip or prepares or plays movie media.
        if (psx_netplay_rb_tip_holding() || psx_netplay_rb_media_kf_busy() ||
            (psx_netplay_rb_active() && psx_netplay_rb_fmv_media_active() && !psx_netplay_rb_is_resimulating()))
            netplay_hold_last_present_tick();
        psx_netplay_wait_recv(1);
        starvation_watchdog_heartbeat(0);
    }
}

extern "C" {

// Does nothing outside a match. It gives no result: after a failed wait the caller learns of the
// end only through what the soft exit or the lobby request left behind.
void netplay_barrier_admit(int override_pad) {
    if (!psx_netplay_active()) return;
    // A quit request still queued as the wait begins has no window close
    // behind it: a close of the window arrives as the window's own close
    // event, which stays queued and ends the match at the first drain.
    // Dropping the bare request keeps it from ending a match that is
    // just starting.
    if (!host_av_headless()) psx_sdl_drop_pending_quits();
    // Timing totals (PSX_NETPLAY_TIMING): the work since the last admission,
    // then the wait here; the wait is not a freeze.
    const bool timing = netplay_timing_on();
    // The counter is read only when timing is on; the 0 is not used otherwise.
    const uint64_t entered = timing ? psx_host_counter() : 0;
    if (timing) netplay_timing_barrier_enter(entered);
    freeze_heartbeat_set_paused(true);
    const bool admitted = barrier_wait(override_pad);
    // A wait that ended the match is left out of the admission totals.
    if (admitted && timing) netplay_timing_barrier_admitted(entered, psx_host_counter());
    // Runs for both outcomes, since a heartbeat left paused would hide later freezes.
    freeze_heartbeat_set_paused(false);
}


// Returns 1 when the device cannot be used and 0 for kind 0. `out` may be null; otherwise it is
// emptied first, so an accepted seat leaves an empty string. Kind 2 on port 1 reads "port 1 is set
// to a neGcon"; a text too long for `size` is cut.
int netplay_seat_refusal(int kind, int port, char* out, size_t size) {
    if (out && size) out[0] = '\0';
    if (kind == 0) return 0;
    const char* name = kind == 1 ? "PS1 Mouse" : kind == 2 ? "neGcon" : kind == 3 ? "GunCon" : "device that is not a pad";
    if (out && size)
        std::snprintf(out, size,
                      "Netplay needs a pad or the keyboard: port %d is set to a %s. Change the controller for that port "
                      "and start again.",
                      port, name);
    return 1;
}

// The session's choice overrides the local one, and the result says whether that changed anything.
// Values are compared as yes or no, so 2 against 1 is no change; `local` ends up holding only 0 or
// 1. With either pointer null nothing is written.
bool netplay_boot_mode_settle(const PsxNetplayBootMode* session, PsxNetplayBootMode* local) {
    if (!session || !local) return false;
    const bool changed = (session->kernel_calls != 0) != (local->kernel_calls != 0) ||
                         (session->keep_intro != 0) != (local->keep_intro != 0) ||
                         (session->skip_shell != 0) != (local->skip_shell != 0);
    local->kernel_calls = session->kernel_calls != 0;
    local->keep_intro = session->keep_intro != 0;
    local->skip_shell = session->skip_shell != 0;
    return changed;
}

// A `since_ms` of 0 means no mismatch. The unsigned difference stays right when the millisecond
// count wraps: from 0xFFFFFF00 to 0x00000B00 is 3072 ms, past a limit of 3000.
bool netplay_boot_mismatch_final(uint32_t since_ms, uint32_t now_ms, uint32_t limit_ms) {
    return since_ms != 0 && now_ms - since_ms >= limit_ms;
}

// Gives each connected seat its session slot, from 1 to slot_count - 1; slot 0 is never given out.
// With slot_ids {7, 9, 4} and seats {4, 9} the result is {2, 1}. Returns 0, or -1 with the code in
// `error`, and a failure may leave the first entries of slot_of_seat already written.
int psx_ice_hub_map_seats(const int* slot_ids, int use_ids, int slot_count, int base_shift, const int* seats,
                          int seat_count, int* slot_of_seat, int* error) {
    int code = 0;
    auto fail = [&](int c) {
        code = c;
        if (error) *error = c;
        return -1;
    };
    if (error) *error = 0;
    // The bound of 32 slots is also the size of `taken` below, so the two must change together.
    if (slot_count < 2 || slot_count > 32 || seat_count < 1 || seat_count > 8 || !seats || !slot_of_seat ||
        (use_ids && !slot_ids))
        return fail(1);
    bool taken[32] = {};
    for (int i = 0; i < seat_count; ++i) {
        const int v = seats[i];
        for (int k = 0; k < i; ++k)
            if (seats[k] == v && v >= 0) return fail(3);
        int slot = -1;
        if (use_ids) {
            if (v < 0) return fail(2);
            for (int j = 1; j < slot_count; ++j)
                if (slot_ids[j] == v) {
                    slot = j;
                    break;
                }
            if (slot < 0) return fail(2);
        } else {
            if (v < 0) return fail(2);
            // Without ids the seat number is the slot itself, or one less when base_shift is set:
            // seat 0 then becomes slot 1. Without the shift seat 0 would be slot 0 and is refused.
            slot = v + (base_shift != 0 ? 1 : 0);
            if (slot < 1 || slot > slot_count - 1) return fail(2);
        }
        if (taken[slot]) return fail(3);
        taken[slot] = true;
        slot_of_seat[i] = slot;
    }
    // Each slot from 1 up needs a connection: four slots with two seats leave one open and give
    // code 4.
    for (int j = 1; j < slot_count; ++j)
        if (!taken[j]) return fail(4);
    (void)code;
    return 0;
}

const char* psx_ice_hub_map_error_text(int code) {
    switch (code) {
    case 0: return "ok";
    case 1: return "bad arguments";
    case 2: return "a connected seat holds no session slot";
    case 3: return "two connections for one seat";
    case 4: return "a session slot has no connection";
    default: return "unknown";
    }
}

// Further calls during a match change nothing once the hold is taken. A hold that fails leaves the
// flag false, so the next call tries again.
void netplay_overlay_pin(void) {
    BarrierState& s = barrier_state();
    if (!s.pin_switch_read) {
        s.pin_switch_read = true;
        const char* v = std::getenv("PSX_NETPLAY_NO_OVERLAY_PIN");
        s.pin_switch = v && v[0] == '1';
    }
    NetplayMatchFlags& f = netplay_match_flags();
    if (f.overlay_pin_held || s.pin_switch) return;
    f.overlay_pin_held = overlay_loader_tier_hold(1) != 0;
}

// Works in place and hands the same pointer back, null included. An unknown type is treated as 0,
// which has no sticks and gets them centred.
PsxNetPad* psx_netplay_normalize_pad(PsxNetPad* pad) {
    if (!pad) return pad;
    pad->present = 1;
    if (pad->type > 3) pad->type = 0;
    if (pad->type == 0) {
        pad->lx = pad->ly = pad->rx = pad->ry = 0x80;
        return pad;
    }
    auto snap = [](uint8_t& b) {
        // The dead zone is 23 steps to either side of 128: 110 becomes 128, while 104 and 152 pass
        // unchanged.
        if (b >= 105 && b <= 151) b = 128;
    };
    snap(pad->lx);
    // For type 3 only lx has a dead zone; its other three values are sent exactly as read.
    if (pad->type != 3) {
        snap(pad->ly);
        snap(pad->rx);
        snap(pad->ry);
    }
    return pad;
}

}  // extern "C"
