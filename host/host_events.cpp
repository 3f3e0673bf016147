#include "host/host_events.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>

#include "config/settings/settings_write.h"
#include "core/renderer_kind.h"
#include "config/settings/user_settings.h"
#include "debug/diagnostics.h"
#include "gpu/renderer_front.h"
#include "menu/disc_tray.h"
#include "config/program_paths.h"
#include "host/host_services.h"
#include "host/run_settings.h"
#include "host/run_teardown.h"
#include "host/savestate_menu_control.h"
#include "state/replay_session.h"
#include "host/video/exit_timer.h"
#include "host/video/frame_diagnostics.h"
#include "render/frame_pacing.h"
#include "host/video/software_present.h"
#include "host/video/video_settings.h"
#include "platform/input/hotkey_map.h"
#include "host/input/input_config.h"
#include "host/input/input_guard.h"
#include "host/input/local_mouse.h"
#include "host/input/mouse_capture.h"
#include "host/input/pad_read.h"
#include "host/input/pad_sampling.h"
#include "input/sio.h"
#include "media/cdrom/cdrom.h"
#include "menu/osd.h"
#include "menu/runtime_menu.h"
#include "menu/savestate_menu.h"
#include "menu/savestate_notices.h"
#include "platform/input/host_event.h"
#include "platform/input/host_input.h"
#include "platform/input/keys.h"
#include "platform/sdl/sdl_video.h"
#include "state/rewind.h"
#include "state/snapshot_polls.h"

namespace hp = fennrel::platform;

namespace {

constexpr int kScancodePrintScreen = 70;

bool s_ff_locked = false;
bool s_program_ended = false;  // the guest program has ended; its last picture stays
std::string s_program;
uint32_t s_shot_counter = 0;

bool window_has_focus() { return !hp::host_window_present() || hp::host_window_focused(); }

[[noreturn]] void close_requested() { host_exit_window_closed("sdl_window_close"); }

void gamepad_plugged(const hp::HostEvent& e) {
    if (e.kind == hp::HostEventKind::kGamepadRemoved) {
        PlayerInput& p = player_input();
        if (p.gamepad && p.instance == e.instance) close_player(p);
    }
    refresh_player_devices();
}

}  // namespace

void host_toggle_fullscreen(void) {
    SDL_Window* window = host_game_window();
    if (!window) return;
    PsxVideoSession* v = psx_video_session();
    const int32_t want = v->fullscreen.mode != 0 ? 0 : std::max(1, host_run_settings().fullscreen);
    if (psx_window_fullscreen_set(window, &v->fullscreen, want) != 0) {
        host_osd_push("Fullscreen change failed", 1500);
        return;
    }
    apply_present_cadence();
    log_present_cadence();
    std::printf("fennrel: %s\n", want ? "fullscreen" : "windowed");
    std::fflush(stdout);
    host_osd_push(want ? "Fullscreen" : "Windowed", 1500);
}

namespace {

void toggle_scanlines() {
    // The Vulkan renderer's present draws no scanlines: say so rather than
    // report a change the picture does not show.
    if (gr_backend() == PSX_RENDERER_VULKAN) {
        host_osd_push("Scanlines need the OpenGL or software renderer", 1800);
        return;
    }
    double strength = 0.5;
    const int32_t on = psx_video_get_scanlines(&strength) ? 0 : 1;
    psx_video_set_scanlines(on, strength > 0 ? strength : host_run_settings().scanline_strength);
    host_osd_push(on ? "Scanlines on" : "Scanlines off", 1200);
}

}  // namespace

extern "C" void quick_keys_notice(void) {
    char save[32], load[32], text[128];
    host_keymap_label(kHostKeyQuickSave, save, sizeof save);
    host_keymap_label(kHostKeyQuickLoad, load, sizeof load);
    std::snprintf(text, sizeof text, "Save states: %s quick save, %s quick load", save, load);
    host_osd_push(text, 1500);
}

namespace {

// Ctrl+C: the lid opens and closes over the disc in the drive (again while
// it is still open from the last press). With none there is nothing to
// reinsert, and the lid stays as it is.
void reinsert_key() {
    if (cdrom_mounted_sector_count() <= 0) {
        host_osd_push("No disc in the drive to reinsert", 1500);
        return;
    }
    host_osd_push(psx_disc_tray_cycle(0, 2) == 0 ? "CD reinsert" : "Disc changes are unavailable in this game mode.",
                  1500);
}

// The hotkey steps of one key-down. Each step that acts ends the handling.
void key_down(const hp::HostEvent& e) {
    const int32_t k = e.keycode;
    const int s = e.scancode;
    const uint16_t m = e.mods;
    const bool repeat = e.repeat;
    auto match = [&](uint32_t action) { return host_keymap_match_event(action, k, s, m) != 0; };
    if (!repeat && match(kHostKeyAnalogMode) && window_has_focus()) {
        toggle_live_pad_mode();
        return;
    }
    if (!repeat && match(kHostKeyMouseCapture)) {
        const int r = mouse_capture_toggle();
        host_osd_push(r < 0 ? "Mouse capture needs a PlayStation mouse as controller 1"
                      : r   ? "Mouse captured"
                            : "Mouse released",
                      1500);
        return;
    }
    const bool menu_key = match(kHostKeyOpenLauncher) || match(kHostKeyRuntimeMenu);
    const bool quick_save = match(kHostKeyQuickSave), quick_load = match(kHostKeyQuickLoad);
    if (menu_key && (quick_save || quick_load)) {
        if (!repeat) host_osd_push("Hotkey conflict: change the menu or quick-state binding in Settings", 2500);
        return;
    }
    if (!repeat && menu_key && !savestate_menu_is_open() && !psx_rewind_is_open() && psx_runtime_menu_open()) return;
    const bool ctrl = (m & hp::kKeyModCtrl) != 0;
    // Ctrl+C cycles the lid once per press: a held key's repeats would open
    // it again and again.
    if (repeat && ctrl && s == 6 /* C */) return;
    if (!repeat) {
        // Print Screen alone (lock keys aside).
        if (s == kScancodePrintScreen && (m & (hp::kKeyModShift | hp::kKeyModCtrl | hp::kKeyModAlt)) == 0) {
            host_screenshot_request();
            return;
        }
        // Recording and rewinding follow a running program.
        if (s_program_ended && (match(kHostKeyReplayRecord) || match(kHostKeyRewind))) {
            host_osd_push("The program has ended", 1500);
            return;
        }
        if (match(kHostKeyReplayRecord)) {
            if (psx_rewind_is_open() || savestate_menu_is_open() || psx_runtime_menu_is_open())
                host_osd_push("Close the menu to record a replay", 1500);
            else replay_session_toggle_record();
            return;
        }
        if (match(kHostKeyRewind)) {
            psx_local_mouse_reset();
            psx_rewind_toggle();
            return;
        }
        if (match(kHostKeySaveStateMenu)) {
            psx_local_mouse_reset();
            savestate_menu_toggle(k);
            return;
        }
        if (match(kHostKeySwapControllerPorts)) {
            controller_port_swap_toggle();
            return;
        }
        if (ctrl && s == 6 /* C */) {
            reinsert_key();
            return;
        }
        if (quick_save || quick_load) {
            if (quick_save && quick_load) host_osd_push("Quick save/load bindings conflict", 2000);
            else savestate_submit_slot(12, quick_save ? 1 : 0);
            return;
        }
        if (match(kHostKeyTurboToggle)) {
            fast_forward_toggle_flip();
            return;
        }
        if (match(kHostKeyCaptureMark)) {
            host_osd_push("Capture mark needs a debug-tools build", 2000);
            return;
        }
        if (match(kHostKeyDisplayPerf)) {
            host_osd_push(fps_telemetry_toggle(host_game_window()) ? "FPS readout on" : "FPS readout off", 1500);
            return;
        }
        if (match(kHostKeyScanlines)) {
            toggle_scanlines();
            return;
        }
    }
    if (match(kHostKeyVolumeUp)) {
        host_volume_adjust(+5);
        host_keep_volume();
        return;
    }
    if (match(kHostKeyVolumeDown)) {
        host_volume_adjust(-5);
        host_keep_volume();
        return;
    }
    if (!repeat && match(kHostKeyFullscreen)) host_toggle_fullscreen();
}

void rewind_loop_event(const hp::HostEvent* e, void* user);
struct RewindPresses;
RewindPresses* rewind_early_presses();

void frame_event(const hp::HostEvent* e, void*) {
    using K = hp::HostEventKind;
    // The keys after the one that opened a menu, in the same drain, are the
    // menu's: its loop starts only after this drain.
    if (e->kind == K::kKeyDown || e->kind == K::kKeyUp || e->kind == K::kTextInput) {
        if (savestate_menu_is_open()) {
            savestate_menu_event(e);
            return;
        }
        if (psx_runtime_menu_is_open()) {
            runtime_menu_event(e);
            return;
        }
        if (psx_rewind_is_open()) {
            rewind_loop_event(e, rewind_early_presses());
            return;
        }
    }
    switch (e->kind) {
    case K::kGamepadAdded:
    case K::kGamepadRemoved:
        gamepad_plugged(*e);
        break;
    case K::kGamepadButtonDown: {
        // The pad's Misc1 button (a share or capture button) is its analog
        // button.
        const PlayerInput& p = player_input();
        if (e->button == 15 && p.gamepad && p.instance == e->instance && p.kind == kDeviceGamepad &&
            window_has_focus())
            toggle_live_pad_mode();
        break;
    }
    case K::kKeyDown:
        key_down(*e);
        break;
    default:
        break;
    }
}

// Inside the rewind loop only the Rewind key (which closes the browser) and
// hot-plugging count.
// The browser's key presses taken from the events of one drain, in order:
// a tap that goes down and up again within one slow turn of the loop (the
// held-key look alone would miss it) still steps or loads.
struct RewindPresses {
    int keys[16];
    int count = 0;
};

// The presses that followed the Rewind key in the frame work's drain, taken
// by the browser's first turn.
RewindPresses s_rewind_early;
RewindPresses* rewind_early_presses() { return &s_rewind_early; }

// The browser key a scancode is (0 left, 1 right, 2 accept, 3 cancel), or -1.
int rewind_nav_key(int scancode) {
    switch (scancode) {
        case 80: return 0;            // Left
        case 79: return 1;            // Right
        case 40: case 44: return 2;   // Return, Space
        case 41: case 42: return 3;   // Escape, Backspace
        default: return -1;
    }
}

void rewind_loop_event(const hp::HostEvent* e, void* user) {
    using K = hp::HostEventKind;
    if (e->kind == K::kGamepadAdded || e->kind == K::kGamepadRemoved) {
        gamepad_plugged(*e);
    } else if (e->kind == K::kKeyDown && !e->repeat &&
               host_keymap_match_event(kHostKeyFullscreen, e->keycode, e->scancode, e->mods)) {
        // The fullscreen key works over the browser as over the game
        // (Alt+Return is that key, not the browser's Return).
        host_toggle_fullscreen();
    } else if (e->kind == K::kKeyDown && !e->repeat &&
               host_keymap_match_event(kHostKeyRewind, e->keycode, e->scancode, e->mods)) {
        psx_rewind_toggle();
    } else if (e->kind == K::kKeyDown &&
               host_replay_key_over_menu(e->keycode, e->scancode, e->mods, e->repeat ? 1 : 0)) {
    } else if (e->kind == K::kKeyDown && !e->repeat && user) {
        auto* presses = static_cast<RewindPresses*>(user);
        const int k = rewind_nav_key(e->scancode);
        if (k >= 0 && presses->count < int(std::size(presses->keys))) presses->keys[presses->count++] = k;
    }
}

std::filesystem::path screenshot_dir() {
    if (const char* d = std::getenv("PSX_SCREENSHOT_DIR"); d && *d) return d;
    return exe_dir_from_argv(s_program.empty() ? nullptr : s_program.c_str()) / "screenshots";
}

}  // namespace

extern "C" {

int drain_host_events(void) {
    if (!host_events_drain()) close_requested();
    return 1;
}

int host_events_drain(void) { return psx_sdl_drain_events(frame_event, nullptr) ? 1 : 0; }

int host_events_drain_barrier(void) {
    bool escape = false;
    const auto sink = [](const hp::HostEvent* e, void* user) {
        if (e->kind == hp::HostEventKind::kKeyDown && e->keycode == 27 && !e->repeat) {
            *static_cast<bool*>(user) = true;
            return;
        }
        frame_event(e, nullptr);
    };
    if (!psx_sdl_drain_events(sink, &escape)) return 0;
    return escape ? 2 : 1;
}

void host_exit_window_closed(const char* origin) {
    std::printf("fennrel: window closed, exiting\n");
    std::fflush(stdout);
    host_exit_from_frame(origin);  // cards written, the overlay work stopped and saved
}

void host_events_set_program_ended(int ended) { s_program_ended = ended != 0; }

int host_replay_key_over_menu(int32_t keycode, int32_t scancode, uint16_t mods, int repeat) {
    if (!host_keymap_match_event(kHostKeyReplayRecord, keycode, scancode, mods)) return 0;
    if (!repeat) host_osd_push(s_program_ended ? "The program has ended" : "Close the menu to record a replay", 1500);
    return 1;
}

double host_fast_forward_multiplier(void) {
    return manual_fast_forward_multiplier(host_run_settings().fast_forward_speed);
}

void fast_forward_toggle_flip(void) {
    s_ff_locked = !s_ff_locked;
    char text[40];
    const double m = host_fast_forward_multiplier();
    if (!s_ff_locked) std::snprintf(text, sizeof text, "Fast forward: off");
    else if (m < 0) std::snprintf(text, sizeof text, "Fast forward: max (locked)");
    else std::snprintf(text, sizeof text, "Fast forward: %.1fx (locked)", m);
    host_osd_push(text, 900);
}

int fast_forward_locked(void) { return s_ff_locked ? 1 : 0; }

uint16_t host_held_key_mods(void) {
    const uint8_t* keys = hp::host_keyboard_state();
    uint16_t m = 0;
    if (keys[225]) m |= 0x0001;  // left shift
    if (keys[229]) m |= 0x0002;  // right shift
    if (keys[224]) m |= 0x0040;  // left ctrl
    if (keys[228]) m |= 0x0080;  // right ctrl
    if (keys[226]) m |= 0x0100;  // left alt
    if (keys[230]) m |= 0x0200;  // right alt
    return m;
}

int host_turbo_key_held(void) {
    if (!hp::host_window_present() || !hp::host_window_focused()) return 0;
    return host_keymap_down(kHostKeyTurbo, hp::host_keyboard_state(), host_held_key_mods());
}

void host_screenshot_set_program(const char* argv0) { s_program = argv0 ? argv0 : ""; }

int host_screenshot_request(void) {
    if (!host_game_window()) return 0;
    const std::filesystem::path dir = screenshot_dir();
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    char stamp[32];
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    std::strftime(stamp, sizeof stamp, "%Y%m%d_%H%M%S", &tm);
    // A screenshot never replaces an earlier one.
    std::filesystem::path path;
    for (int i = 0; i < 1000; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "fennrel_%s_%03u.png", stamp, unsigned(s_shot_counter++ % 1000));
        path = dir / name;
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0) break;
        path.clear();
    }
    if (path.empty()) {
        host_osd_push("Screenshot failed", 1500);
        return 0;
    }
    host_present_request_scanout_shot(path.c_str());
    return 1;
}

void rewind_poll_nav(uint32_t now_ms) {
    bool left = false, right = false, confirm = false, cancel = false;
    if (window_has_focus()) {
        const uint8_t* keys = hp::host_keyboard_state();
        left = keys[80] != 0;
        right = keys[79] != 0;
        // Return held with Alt is the fullscreen key, not the browser's.
        const bool alt = keys[226] || keys[230];
        confirm = (keys[40] && !alt) || keys[44];
        cancel = keys[41] || keys[42];
    }
    const PlayerInput& in = player_input();
    uint16_t pad = 0xFFFF;
    if (in.kind == kDeviceGamepad || (in.kind == kDeviceKeyboard && window_has_focus()))
        pad = pad_buttons_for(in, 1, false);
    left = left || !(pad & 0x0080);
    right = right || !(pad & 0x0020);
    confirm = confirm || !(pad & 0x4000);
    cancel = cancel || !(pad & 0x0001) || !(pad & 0x0004) || !(pad & 0x2000);
    if (in.kind == kDeviceGamepad && in.gamepad) {
        const int16_t x = hp::host_gamepad_axis(in.gamepad, 0);
        left = left || x < -16000;
        right = right || x > 16000;
    }
    psx_rewind_nav_held(left, right, confirm, cancel, now_ms);
}

int rewind_pause_present(void) {
    psx_rewind_present_tick(hp::host_ticks_ms());
    return host_present_held_display();
}

void host_hold_wait_ms(int ms) {
    for (int i = 0; i < ms; ++i) {
        debug_server_poll();
        psx_host_sleep_ms(1);
    }
}

void rewind_host_pause_loop(void) {
    const bool headless = host_game_window() == nullptr;
    const auto& b = hp::host_input_backend();
    psx_local_mouse_begin(b.window_id ? b.window_id(b.user) : 0, false);
    psx_local_mouse_reset();
    while (psx_rewind_is_open()) {
        host_av_exit_timer();
        RewindPresses presses = s_rewind_early;
        s_rewind_early.count = 0;
        if (!headless && !psx_sdl_drain_events(rewind_loop_event, &presses)) close_requested();
        const uint32_t now_ms = hp::host_ticks_ms();
        for (int i = 0; i < presses.count && psx_rewind_is_open(); ++i) psx_rewind_nav_press(presses.keys[i], now_ms);
        rewind_poll_nav(now_ms);
        if (!headless) rewind_pause_present();
        host_hold_wait_ms(headless ? 1 : 8);
    }
    // Let the slide-out finish over the next frames; the input that closed
    // the browser does not reach the game.
    savestate_input_guard_arm();
}

void toggle_live_pad_mode(void) {
    // A mode change is no pad input a replay carries: none while one
    // records or plays, and none the game or the set-up fixes.
    if (!live_pad_mode(0) || replay_session_state() != REPLAY_IDLE || !sio_get_pad_connected(0)) return;
    if (savestate_menu_is_open() || psx_rewind_is_open() || psx_runtime_menu_is_open()) return;
    if (savestate_input_guard_active()) return;
    const bool analog = sio_get_pad_analog(0) == 1;
    if (sio_toggle_pad_mode(0)) host_osd_push(analog ? "Digital mode requested" : "Analog mode requested", 1500);
    else host_osd_push("Controller mode is locked by the game", 1500);
}

// The player's swap is the switch the frame's pad sampling reads: it sets
// the ports from it every frame (where no route or mod source names them).
int controller_ports_swapped(void) { return pad_frame_settings().port_swap ? 1 : 0; }

void controller_port_swap_toggle(void) {
    // No multitap and no mod controller sources in this build.
    if (psx_netplay_active() || psx_selfcheck_input_locked()) {
        host_osd_push(psx_netplay_active() ? "Port swap is unavailable during netplay"
                                           : "Port swap is unavailable with this input setup",
                      1800);
        return;
    }
    // A replay keeps player 1's pad words, not the port they went to: a move
    // while one records or plays would play back into the other port.
    if (replay_session_state() != REPLAY_IDLE) {
        host_osd_push("Port swap is unavailable while a replay records or plays", 1800);
        return;
    }
    bool& swapped = pad_frame_settings().port_swap;
    swapped = !swapped;
    sio_set_pads_swapped(swapped ? 1 : 0);
    psx_local_mouse_reset();
    savestate_input_guard_arm();
    host_osd_push(swapped ? "Controller 1 is in console port 2" : "Controller 1 is in console port 1", 1800);
}

void host_events_reset(void) {
    s_rewind_early.count = 0;
    s_ff_locked = false;
    if (pad_frame_settings().port_swap) sio_set_pads_swapped(0);
    pad_frame_settings().port_swap = false;
}

void host_keep_volume(void) {
    const std::filesystem::path& path = host_run_settings().settings_path;
    if (path.empty()) return;
    FennrelV4::UserSettings u = FennrelV4::load_user_settings(path);
    if (u.syntax_error || u.read_error) return;  // the start already named the file
    if (u.has_volume && u.volume == host_volume_get()) return;
    u.has_volume = true;
    u.volume = host_volume_get();
    std::string error;
    if (!FennrelV4::save_user_settings(path, u, &error))
        std::fprintf(stderr, "fennrel: the volume is not kept: cannot save %s: %s\n", path.c_str(), error.c_str());
}

}  // extern "C"
