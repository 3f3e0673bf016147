#include "host/vblank_host_work.h"
#include "host/demo_window.h"
#include "host/netplay/netplay_barrier.h"
#include "host/turbo_loads_gate.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "core/bus/memory.h"
#include "core/diag/fntrace.h"
#include "core/diag/host_span.h"
#include "core/dispatch/scheduler.h"
#include "debug/input_overrides.h"
#include "gpu/gpu_device.h"
#include "debug/diagnostics.h"
#include "debug/server/debug_server.h"
#include "core/checksums.h"
#include "menu/disc_tray.h"
#include "host/host_events.h"
#include "platform/host_frame_services.h"
#include "host/host_services.h"
#include "host/jogcon_frame.h"
#include "host/menu_host.h"
#include "host/pause_loops.h"
#include "host/replay_control.h"
#include "host/run_guards.h"
#include "host/run_settings.h"
#include "host/start_refusal.h"
#include "host/stop_watchdog.h"
#include "render/frame_pacing.h"
#include "render/video_telemetry.h"
#include "host/video/dynres_glue.h"
#include "host/video/gl_video.h"
#include "host/video/software_present.h"
#include "host/video/video_settings.h"
#include "host/video/window_frame.h"
#include "host/input/input_config.h"
#include "host/input/jogcon_ffb.h"
#include "host/input/local_mouse.h"
#include "input/sio.h"
#include "host/input/pad_sampling.h"
#include "host/input/shortcuts.h"
#include "media/cdrom/cdrom.h"
#include "host/input/mouse_capture.h"
#include "menu/osd.h"
#include "menu/runtime_menu.h"
#include "menu/savestate_notices.h"
#include "mods/runtime/plugin_activation.h"
#include "native/compile/overlay_startup.h"
#include "present/motion/projection_capture.h"
#include "platform/input/host_input.h"
#include "host/run_teardown.h"
#include "state/input_route.h"
#include "state/rewind.h"
#include "state/savestate_requests.h"
#include "state/savestate_slots.h"
#include "state/snapshot_polls.h"
#include "render/gl_renderer.h"
#include "render/vk_renderer.h"
#include "mods/plugin_api/presentation_setters.h"

extern "C" {
// Weak, so that a test that keeps its own frame counter still links.
__attribute__((weak)) uint64_t s_frame_count = 0;
}

namespace hp = fennrel::platform;

namespace {

constexpr int kGamepadBack = 4;
constexpr int kGamepadLeftStick = 7;
constexpr int kGamepadButtons = 26;

struct FrameState {
    bool blank_presented = false;
    bool re_present = false;
    int32_t fast_forward_counter = 0;
    bool fast_forward_shown = false;
    int32_t menu_chord = 0;
    uint32_t pad_latched = 0;   // gamepad hotkey masks: held single-button hotkeys
    uint32_t pad_reserved = 0;  // ... and every bound single-button hotkey
    uint64_t controller_retry_ms = 0;
    // Previous states of the gamepad hotkeys, for rising edges.
    int32_t prev_save_menu = 0, prev_rewind = 0, prev_ff_toggle = 0, prev_ff_hold = 0;
};
FrameState g_frame;

// The enabled gamepad hotkey bindings (0: none) by HostHotkeyAction.
int32_t pad_binding(int32_t action) {
    const HostRunSettings& s = host_run_settings();
    if (action < 0 || action >= HOST_HOTKEY_COUNT) return 0;
    const int32_t v = s.hotkey_pad[action];
    if (action == HOST_HOTKEY_REWIND && (!psx_rewind_enabled() || psx_rewind_title_blocked())) return 0;
    return v;
}

bool single_button(int32_t v) {
    if (v <= 1000) return false;
    const uint32_t m = uint32_t(v - 1000);
    return m != 0 && (m & (m - 1)) == 0;
}

// Step 11: the gamepad buttons the hotkeys hold for themselves, so that the
// pad sampling keeps them from the game.
void gamepad_hotkey_masks() {
    void* pad = player_input().gamepad;
    uint32_t held = 0;
    if (pad)
        for (int b = 0; b < kGamepadButtons; ++b)
            if (hp::host_gamepad_button(pad, b)) held |= 1u << b;
    uint32_t bound = 0;
    for (int32_t a = 0; a < HOST_HOTKEY_COUNT; ++a) {
        const int32_t v = pad_binding(a);
        if (single_button(v)) bound |= uint32_t(v - 1000);
    }
    g_frame.pad_latched = held & (bound | g_frame.pad_latched);
    g_frame.pad_reserved = g_frame.pad_latched | bound;
    pad_frame_settings().suppressed_buttons = g_frame.pad_reserved;
}

int pad_hotkey_down(int32_t action) {
    const int32_t v = pad_binding(action);
    return v ? hotkey_shortcut_down(action, v) : 0;
}

// The fast-forward hold: the keyboard Turbo action (window focused) or the
// gamepad fast-forward hotkey.
bool fast_forward_hold_down() { return host_turbo_key_held() || pad_hotkey_down(HOST_HOTKEY_FAST_FORWARD); }

}  // namespace

// Turbo loading (a debug switch, off at start): a frame in which the drive
// reads data runs as fast forward, unpaced and its sound sunk.
int32_t g_turbo_loads_enabled = 0;
uint64_t g_turbo_loads_frames = 0;

int32_t host_cdrom_load_active(void) {
    CdromStateView v{};
    cdrom_state_view(&v);
    return v.reading && !v.xa_active && !v.cdda_playing ? 1 : 0;
}

namespace {

// The turbo-loads gate of the run: a frame runs as fast forward once the
// drive has read data in 40 of the last 60 frames, for as long as data is
// read or a load goes on, and 6 frames more. A match, the self-check's
// re-simulation and an input route keep real time.
TurboLoadsGate s_turbo_gate{};

bool turbo_load_frame() {
    if (!turbo_loads_gate_allowed(g_turbo_loads_enabled, psx_netplay_active(), psx_selfcheck_resim_active(),
                                  input_route_session_armed())) {
        turbo_loads_gate_reset(&s_turbo_gate);
        return false;
    }
    constexpr int kLinger = 6;
    bool on = false;
    if (!fntrace_is_game_started()) {
        on = turbo_loads_gate_step(&s_turbo_gate, 0, 0, kLinger);
    } else if (cdrom_savestate_cd_wait_active()) {
        on = true;  // the drive waits after a state load
    } else {
        GpuDisplayInfo info{};
        gpu_get_display_info(&info);
        // A 24-bit display shows a movie: its reads are not a load.
        if (info.depth24) on = turbo_loads_gate_step(&s_turbo_gate, 0, 0, kLinger);
        else
            on = turbo_loads_gate_step(&s_turbo_gate, cdrom_data_load_read_now(),
                                       cdrom_load_in_progress() && !cdrom_xa_mode_enabled(), kLinger);
    }
    if (on) ++g_turbo_loads_frames;
    return on;
}

// Step 12, windowed: events, gamepad chord and recovery, hotkeys, the
// rewind cadence and the loops that hold the guest.
void events_and_menus() {
    drain_host_events();
    host_pause_service();
    // Back + Left Stick opens the runtime menu on its rising edge; a chord
    // still held from closing the menu does not reopen it.
    void* pad = player_input().gamepad;
    const int32_t chord = pad && hp::host_gamepad_button(pad, kGamepadBack) &&
                          hp::host_gamepad_button(pad, kGamepadLeftStick);
    if (!chord) runtime_menu_set_chord_latched(0);
    if (chord && !g_frame.menu_chord && !runtime_menu_chord_latched() && !savestate_menu_is_open() &&
        !psx_rewind_is_open())
        psx_runtime_menu_open();
    g_frame.menu_chord = chord;
    // Controller recovery: player 1 set to a gamepad that went away.
    PlayerInput& in = player_input();
    if (in.kind == kDeviceGamepad) {
        const auto& b = hp::host_input_backend();
        if (in.gamepad && b.gamepad_attached && !b.gamepad_attached(b.user, in.gamepad)) {
            std::printf("fennrel input: detached controller slot=%d instance=%d; recovering\n", 1, int(in.instance));
            std::fflush(stdout);
            refresh_player_devices();
        } else if (!in.gamepad) {
            const uint64_t now = hp::host_ticks_ms();
            if (now - g_frame.controller_retry_ms >= 500) {
                g_frame.controller_retry_ms = now;
                refresh_player_devices();
            }
        }
    }
    // Gamepad hotkeys on a rising edge.
    const int32_t save_menu = pad_hotkey_down(HOST_HOTKEY_SAVE_STATE_MENU);
    if (save_menu && !g_frame.prev_save_menu && !psx_rewind_is_open())
        savestate_menu_toggle(0);
    g_frame.prev_save_menu = save_menu;
    const int32_t rewind = pad_hotkey_down(HOST_HOTKEY_REWIND);
    if (rewind && !g_frame.prev_rewind && !psx_rewind_is_open()) {
        psx_local_mouse_reset();
        psx_rewind_toggle();
    }
    g_frame.prev_rewind = rewind;
    // The fast-forward latch: its toggle, or the hold key when it toggles.
    const int32_t toggle = pad_hotkey_down(HOST_HOTKEY_FAST_FORWARD_TOGGLE);
    const int32_t hold = fast_forward_hold_down() ? 1 : 0;
    if ((toggle && !g_frame.prev_ff_toggle) ||
        (host_run_settings().fast_forward_toggle && hold && !g_frame.prev_ff_hold && !toggle))
        fast_forward_toggle_flip();
    g_frame.prev_ff_toggle = toggle;
    g_frame.prev_ff_hold = hold;
    mouse_capture_sync();
    psx_rewind_note_frame();
    psx_rewind_present_tick(hp::host_ticks_ms());
    host_menu_loops();
}

// Step 14: the pad's motors onto player 1's gamepad (windowed, or traced
// with PSX_RUMBLE_TRACE).
struct RumbleState {
    int trace = -1;
    uint8_t small = 0, large = 0;
    bool sent = false;
} g_rumble;

void rumble_frame(bool headless) {
    if (g_rumble.trace < 0) {
        const char* v = std::getenv("PSX_RUMBLE_TRACE");
        g_rumble.trace = v && *v && *v != '0' ? 1 : 0;
    }
    if (headless && !g_rumble.trace) return;
    // The JogCon's motor onto player 1's wheel.
    if (psx_jogcon_ffb_player_enabled() && sio_get_pad_analog(0) == 2) {
        uint8_t command = 0, strength = 0;
        sio_get_pad_jogcon_motor(0, &command, &strength);
        host_jogcon_frame(player_input(), command, strength, host_option_values.invert_jogcon_ffb != 0,
                          g_rumble.trace != 0);
    }
    uint8_t small = 0, large = 0;
    sio_get_pad_rumble(0, &small, &large);
    const bool changed = !g_rumble.sent || small != g_rumble.small || large != g_rumble.large;
    const bool running = small != 0 || large != 0;
    void* pad = player_input().gamepad;
    if (pad) {
        const auto& b = hp::host_input_backend();
        if ((running || changed) && b.gamepad_rumble)
            b.gamepad_rumble(b.user, pad, uint16_t(large * 257), small ? 0xFFFF : 0, running ? 100 : 0);
        if (g_rumble.trace && changed)
            std::printf("fennrel rumble: slot=%d small=%u large=%u\n", 1, unsigned(small), unsigned(large));
    } else if (g_rumble.trace && changed) {
        std::printf("fennrel rumble: slot=%d small=%u large=%u host=none\n", 1, unsigned(small), unsigned(large));
    }
    g_rumble.small = small;
    g_rumble.large = large;
    g_rumble.sent = true;
}

// The host's resynchronisation after a state or rollback load: the next
// frame is presented even when blank, the pacer starts afresh, and the
// machine's RAM checksum is told (it matches the one printed at the save).
void after_load(int rollback) {
    if (!rollback) debug_server_note_savestate_loaded();
    host_present_request_repeat();
    gl_renderer_restage_vram_after_savestate();  // the loaded VRAM replaces what GL holds
    if (!rollback) dynres_note_state_load();     // automatic resolution holds over the load
    if (!rollback) psx_projection_reset_session();  // captured projections belong to the frames before
    vk_renderer_restage_vram_after_savestate();  // and what Vulkan holds
    psx_present_cadence()->pacer = 0;
    if (!rollback) {
        std::printf("fennrel: state loaded, RAM crc32 %08x\n", crc32_compute(g_psx_ram, g_psx_ram_size));
        std::fflush(stdout);
    }
    host_demo_mark_window();  // after the checksum, which matches the one printed at the save
}

void after_save(int slot) {
    char shown[24];
    std::printf("fennrel: state saved to %s, RAM crc32 %08x\n", savestate_slot_words(slot, shown, sizeof shown),
                crc32_compute(g_psx_ram, g_psx_ram_size));
    std::fflush(stdout);
}

}  // namespace

namespace {

// Once the guest program has ended: the window's events and hotkeys, the
// menu host and the loops that hold the guest, over the last picture. The
// save-state panel, the console's game menu and the in-game menu open as
// they do over a running game; a state load runs the guest again.
int ended_frame_events() {
    if (!host_events_drain()) return 0;
    host_pause_service();
    host_menu_loops();
    return savestate_load_waiting() ? 2 : 1;
}

// Inside the scheduler: the waiting load, which continues the guest at the
// loaded state's PC (a failed one comes back).
void load_after_end(CPUState* cpu) { savestate_poll(cpu, cpu->pc); }

}  // namespace

extern "C" int host_pad_hotkey_held(int32_t action) { return pad_hotkey_down(action); }

void host_after_guest_ended(CPUState* cpu) {
    for (;;) {
        // A replay that records or plays ends with the program (with
        // exit-at-end the run may end here).
        host_replay_program_ended();
        host_events_set_program_ended(1);
        savestate_set_program_ended(1);
        const int again = host_av_guest_ended(ended_frame_events);
        host_events_set_program_ended(0);
        savestate_set_program_ended(0);
        if (!again) return;
        if (!psx_scheduler_run_from(cpu, load_after_end)) {
            // Not loaded (it said why): the ended program's picture stays.
            savestate_cancel_requests();
            host_osd_push("The state could not be loaded", 2500);
        }
    }
}

void host_frame_state_reset() {
    g_frame = FrameState{};
    g_rumble = RumbleState{};
    host_jogcon_frame_reset();
    host_events_reset();
    pause_loops_reset();
    psx_frontend_set_after_load_hook(after_load);
    psx_frontend_set_after_save_hook(after_save);
    host_replay_set_fast_forward(fast_forward_locked, fast_forward_toggle_flip);
    psx_selfcheck_set_host_frame_counter(&s_frame_count);
}

HostFrameOutcome sdl_vblank_present_body() {
    HostFrameOutcome out;
    psx_scheduler_top_level_resume_clear();
    ++s_frame_count;
    // Host timing: the frame's stamp and its latency record (input, pacing
    // and swap times follow below and in the presenters).
    host_frame_stamp(int32_t(s_frame_count), 0, 0);
    latency_ring_frame_begin();
    debug_server_record_frame();
    // The debug server is also served once a frame here: a guest that runs
    // with interrupts off (or in a long stretch without interrupt checks)
    // still gets its requests answered within a frame.
    debug_server_poll();
    const bool headless = host_av_headless();
    // The diagnostics (frame report, exit timer), then the overlay work
    // (autocapture, a finished compile collected).
    host_av_frame_diagnostics();
    FennrelV4::overlay_session_frame();
    // The disc tray: the disc a mod plugin asks for, inserted once per request.
    {
        int active = 0;
        const int disc = mod_runtime_disc_request(&active);
        if (psx_disc_tray_auto_poll(disc, active) > 0)
            host_osd_push("Disc unavailable. Open game menu to choose another.", 5000);
    }
    gamepad_hotkey_masks();
    // Events, hotkeys and the loops that hold the guest: a window's. A
    // headless run serves the menu host and its pause all the same.
    if (!headless) {
        events_and_menus();
    } else {
        host_pause_service();
        if (psx_host_pause_depth() >= 1) host_pause_loop();
    }
    // The input feed: player 1 into the port (headless: the pad as plugged
    // in, with any held words).
    out.netplay_active = false;
    // An input route's word stands in for port 1's sample.
    input_route_session_set_runtime_frame(s_frame_count);
    out.route_override = host_input_route_frame_word();
    // While the rollback self-check records or re-simulates it owns the
    // pads: no replay control, and in its replays no host sampling.
    if (!psx_selfcheck_input_locked()) host_replay_frame(out.route_override, headless);
    if (!psx_selfcheck_replay_input()) psx_input_frame(out.route_override);
    latency_ring_restamp_input();
    psx_selfcheck_finish_frame(0);
    // Rumble of player 1's pad.
    rumble_frame(headless);
    const bool turbo_load = !headless && turbo_load_frame();
    // A debug tool's `turbo`: unpaced fast forward until it turns it off.
    const bool tool_turbo = debug_server_turbo_enabled() != 0;
    const bool fast_forward = fast_forward_locked() || turbo_load || tool_turbo ||
                              (!host_run_settings().fast_forward_toggle && !headless && fast_forward_hold_down());
    out.fast_forward = fast_forward;
    // What the debug server's display_timing reports: the state, its target
    // (-1 unlimited, as the tool's turbo runs) and whether the key toggles.
    const PsxDisplayTimingFacts facts{fast_forward, tool_turbo ? -1.0 : host_fast_forward_multiplier(),
                                      host_run_settings().fast_forward_toggle ? 1 : 0};
    psx_display_timing_set_facts(&facts);
    // The fast-forward fact for plugins, then the plugins' frame hooks.
    fennrel::mods::presentation_note_frame(fast_forward);
    host_av_frame_audio(fast_forward);
    host_video_widescreen_frame_step();
    if (headless) {
        out.skipped = true;
        return out;
    }
    adaptive_aspect_frame_step(host_game_window());
    refresh_host_display_cadence(0, 0);
    host_av_interpolation_frame(fast_forward);
    // Fast forward: one frame in N presented, paced at the period / m.
    bool paced = false;
    int32_t to_shown = 0;
    if (fast_forward) {
        const double m = tool_turbo ? -1.0 : host_fast_forward_multiplier();  // the tool's turbo is unlimited
        const int32_t n = m < 0 ? 4 : int32_t(std::ceil(m));
        if (!g_frame.fast_forward_shown && !fast_forward_locked() && !turbo_load && !tool_turbo) {
            char text[40];
            if (m < 0) std::snprintf(text, sizeof text, "Fast forward: max");
            else std::snprintf(text, sizeof text, "Fast forward: %.1fx", m);
            host_osd_push(text, 900);
        }
        g_frame.fast_forward_shown = true;
        // Unlimited fast forward runs unpaced.
        if (m >= 1) host_av_pace(m);
        paced = true;
        g_frame.fast_forward_counter = (g_frame.fast_forward_counter + 1) % (n > 0 ? n : 1);
        // How many vertical blanks after the frame the guest draws next the
        // next shown one comes (1: at its own): the renderer draws frames
        // far from a shown one the cheaper way.
        if (n > 1) to_shown = (n - (g_frame.fast_forward_counter + 1) % n) % n + 1;
        if (g_frame.fast_forward_counter != 0) {
            gl_renderer_fast_forward_frame(to_shown);
            out.skipped = true;
            return out;
        }
    } else {
        g_frame.fast_forward_counter = 0;
        g_frame.fast_forward_shown = false;
    }
    if (!paced) host_av_pace(1.0);
    latency_ring_mark(LATENCY_PACED);
    // Low-latency input: the pads sampled again right after the wait, so
    // the game sees input taken just before the picture is shown.
    if (host_run_settings().low_latency_input && !psx_selfcheck_input_locked()) {
        drain_host_events();
        psx_input_frame(out.route_override);
    }
    host_present_frame();
    gl_renderer_fast_forward_frame(to_shown);
    return out;
}

extern "C" void sdl_vblank_present(void) {
    // In a lockstep match no frame runs before every peer committed its input.
    if (psx_netplay_active() && netplay_match_flags().lockstep_armed) netplay_barrier_admit(-1);
    // The guest cadence follows the video standard before the frame's work.
    sync_guest_cadence_to_video_standard();
    const HostFrameOutcome outcome = sdl_vblank_present_body();
    host_stop_watchdog_frame();
    // Dynamic resolution's sample of this vertical blank (a windowed run on
    // OpenGL with it on), then the render thread's frame boundary.
    if (!host_av_headless()) dynres_vblank(outcome.fast_forward);
    host_gl_frame_work();  // the render thread's start, then its frame boundary
}
