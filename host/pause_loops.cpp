/*
 * Holds the emulated game while a menu is up, in one loop each for the save-state panel, the
 * runtime menu and a counted host pause; host_menu_loops enters them in turn, rewind's included. A
 * loop drains window events, samples the pad, presents a picture and waits a few milliseconds
 * until its open condition clears, between a loop_enter and a loop_leave that must agree on
 * whether sound was paused. The panel's state lives in s_menu, and each change of its open flag,
 * slot or page is followed by sync_menu_view, which hands the new state to the menu module.
 * pause_loops_reset restores the defaults and registers the replay page's slot query.
 */
#include "host/pause_loops.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "debug/freeze_dump.h"
#include "gpu/gpu_device.h"
#include "host/audio/audio_output.h"
#include "host/host_events.h"
#include "platform/host_frame_services.h"
#include "host/host_services.h"
#include "host/menu_host.h"
#include "host/pad_hotkey_held.h"
#include "host/video/frame_diagnostics.h"
#include "host/run_settings.h"
#include "host/run_teardown.h"
#include "render/frame_pacing.h"
#include "host/video/software_present.h"
#include "host/video/window_frame.h"
#include "platform/input/hotkey_map.h"
#include "host/input/input_config.h"
#include "host/input/local_mouse.h"
#include "host/input/pad_sampling.h"
#include "menu/osd.h"
#include "menu/runtime_menu.h"
#include "menu/savestate_menu.h"
#include "menu/savestate_notices.h"
#include "platform/input/host_event.h"
#include "platform/input/host_input.h"
#include "platform/input/keys.h"
#include "platform/sdl/sdl_audio.h"
#include "platform/sdl/sdl_input.h"
#include "platform/sdl/sdl_video.h"
#include "state/replay_session.h"
#include "state/rewind.h"
#include "state/savestate_slots.h"
#include "core/start_init.h"

namespace hp = fennrel::platform;

namespace {

// SDL keycodes the menus read.
constexpr int32_t kKeyBackspace = 8, kKeyTab = 9, kKeyReturn = 13, kKeyEscape = 27, kKeySpace = 32,
                  kKeyDelete = 127, kKeyF2 = 0x4000003B, kKeyRight = 0x4000004F, kKeyLeft = 0x40000050,
                  kKeyDown = 0x40000051, kKeyUp = 0x40000052, kKeyPadEnter = 0x40000058;
// Gamepad buttons.
constexpr int kPadSouth = 0, kPadEast = 1, kPadBack = 4, kPadLeftStick = 7, kPadUp = 11, kPadDown = 12,
              kPadLeft = 13, kPadRight = 14;
// Console pad bits (active low).
constexpr uint16_t kBitUp = 1 << 4, kBitRight = 1 << 5, kBitDown = 1 << 6, kBitLeft = 1 << 7, kBitL1 = 1 << 10,
                   kBitR1 = 1 << 11, kBitTriangle = 1 << 12, kBitCircle = 1 << 13, kBitCross = 1 << 14,
                   kBitSquare = 1 << 15;

// State of the save-state panel. The slot and the page outlive a closing, so the panel reopens
// where it was left; pause_loops_reset clears them.
struct SaveMenu {
    bool open = false;
    int slot = 0;
    bool replays = false;
    bool renaming = false;
    std::string rename;  // at most 96 bytes of UTF-8
    // Slot whose replay the next Delete removes, -1 for none. As it names a slot, a press on a
    // different slot arms that one instead.
    int armed_delete = -1;
    // Keycode of the key that opened the panel, 0 for none. Its key-downs are ignored until its
    // key-up, so the opening press cannot also close the panel.
    int32_t opening_key = 0;
    // Set on opening and cleared once the pad shortcut is seen released; until then the held
    // shortcut does not count as a request to close.
    bool held_since_open = false;
    // Step (-1 or 1) asked for by an arrow key-down and used up by the next pad pass, so a tap
    // shorter than one pass still moves the slot.
    int pending_dir = 0;
    // Direction of the last move, 0 once all direction inputs are released; with last_move_ms it
    // times the repeat of a held direction.
    int last_dir = 0;
    uint32_t last_move_ms = 0;
    // Previous pad states for edges.
    bool prev_l = false, prev_triangle = false, prev_cross = false, prev_square = false, prev_close = false;
    bool prev_shortcut = false;
};
FENNREL_CONSTINIT_STRING SaveMenu s_menu;
// Whether Back and the left stick button were still held when the runtime menu's loop ended, so a
// caller can tell a chord held over from a new press.
bool s_chord_latched = false;

// A run without a window counts as focused, so keyboard input is not dropped there.
bool window_has_focus() { return !hp::host_window_present() || hp::host_window_focused(); }

bool headless() { return host_game_window() == nullptr; }

// Hands over the whole view each time, so it may be called after any change. A blocked or
// unconfigured title outranks netplay as the reason shown.
void sync_menu_view() {
    const char* unavailable = "";
    if (!savestate_configured() || savestate_title_blocked())
        unavailable = "SAVE STATES ARE UNAVAILABLE IN THIS GAME MODE";
    else if (psx_netplay_active())
        unavailable = "ONLY THE NETPLAY HOST CAN SAVE OR LOAD";
    psx_savestate_menu_set_unavailable(unavailable);
    psx_savestate_menu_set_state(s_menu.open, s_menu.slot);
    psx_savestate_menu_set_replays(s_menu.replays);
}

// Turns typed text off only if a rename had turned it on. The edited name itself is kept, which
// rename_key relies on when it stores the name after this call.
void end_rename() {
    if (s_menu.renaming) psx_sdl_text_input(0);
    s_menu.renaming = false;
}

// The rename ends first so that typed text does not stay on for the game, and the queued step is
// dropped so that it cannot move the slot at the next opening.
void close_menu(bool announce) {
    end_rename();
    s_menu.armed_delete = -1;
    s_menu.open = false;
    s_menu.pending_dir = 0;
    sync_menu_view();
    if (announce) host_osd_push("Save states closed", 800);
}

void switch_page() {
    s_menu.replays = !s_menu.replays;
    s_menu.armed_delete = -1;
    end_rename();
    psx_savestate_menu_set_notice(nullptr);
    sync_menu_view();
}

// What the replay page shows of a slot: the replay's name, its file's time
// and its thumbnail.
int replay_slot_info(int slot, char* title, size_t size, int64_t* mtime, uint32_t* thumb) {
    if (!replay_session_slot_info(slot, title, size, thumb)) return 0;
    char path[1024];
    struct stat st {};
    // The time is optional: if the path or the stat fails, *mtime keeps the caller's value and the
    // slot still counts as holding a replay.
    if (mtime && replay_session_slot_path(slot, path, sizeof path) && ::stat(path, &st) == 0)
        *mtime = int64_t(st.st_mtime);
    return 1;
}

bool slot_has_replay() { return psx_savestate_menu_replay_info(s_menu.slot, nullptr, 0, nullptr, nullptr) != 0; }

// The replay page's Delete: the first press arms the slot, a second one on
// the armed slot deletes its replay.
void replay_delete() {
    if (!slot_has_replay()) return;
    if (s_menu.armed_delete != s_menu.slot) {
        s_menu.armed_delete = s_menu.slot;
        psx_savestate_menu_set_notice("Press Delete / Triangle again to delete this replay");
        return;
    }
    // Disarmed before the delete, whatever its result, so that a third press arms again instead of
    // deleting.
    s_menu.armed_delete = -1;
    psx_savestate_menu_set_notice(replay_session_delete_slot(s_menu.slot) ? "Replay deleted" : "Could not delete replay");
    psx_savestate_menu_note_slots_changed();
}

void replay_export() {
    char path[1024];
    psx_savestate_menu_set_notice(replay_session_export_slot(s_menu.slot, path, sizeof path)
                                      ? "Replay exported to the saves/replays folder"
                                      : "Could not export replay");
}

void show_rename() { psx_savestate_menu_set_notice(s_menu.rename.c_str()); }

// Renaming: the keys end it (Return keeps the name, Escape drops it) or
// take the last character back; the name's text comes from the window
// system's typed text (any layout, any script), at most 96 bytes of UTF-8,
// never cut inside a character.
void rename_key(int32_t k) {
    constexpr int32_t kEnter = 13, kEscape = 27, kBack = 8;
    if (k == kEscape) {
        end_rename();
        psx_savestate_menu_set_notice(nullptr);
        return;
    }
    if (k == kEnter || k == kKeyPadEnter) {
        end_rename();
        const bool ok = replay_session_rename_slot(s_menu.slot, s_menu.rename.c_str()) != 0;
        psx_savestate_menu_note_slots_changed();
        psx_savestate_menu_set_notice(ok ? "Replay renamed" : "Could not rename replay");
        // For scripts and tests that drive a windowed run.
        std::printf("fennrel: replay slot %d %s\n", s_menu.slot + 1, ok ? "renamed" : "not renamed");
        std::fflush(stdout);
        return;
    }
    if (k == kBack) {
        // Continuation bytes (10xxxxxx) go first, then the byte that leads them. For a name ending
        // in C3 A9, the loop takes A9 and the last pop takes C3, so one key press removes one
        // whole character.
        std::string& r = s_menu.rename;
        while (!r.empty() && (uint8_t(r.back()) & 0xC0) == 0x80) r.pop_back();
        if (!r.empty()) r.pop_back();
        show_rename();
    }
}

// Appends typed text one whole character at a time, so the name stays well-formed at the length
// limit. Malformed bytes are skipped and the rest of the text is still read.
void rename_text(const char* text) {
    std::string& r = s_menu.rename;
    for (const unsigned char* c = reinterpret_cast<const unsigned char*>(text); *c;) {
        // The lead byte's high bits give the sequence length: C3 & E0 is C0, so two bytes. A stray
        // continuation byte matches no pattern and gives 0.
        size_t n = *c < 0x80 ? 1 : (*c & 0xE0) == 0xC0 ? 2 : (*c & 0xF0) == 0xE0 ? 3 : (*c & 0xF8) == 0xF0 ? 4 : 0;
        if (n == 0) {  // not a lead byte: skipped
            ++c;
            continue;
        }
        // Counts the bytes really there. The terminating zero is not a continuation byte, so a
        // sequence cut off at the end of the text stops here without reading past it.
        size_t have = 1;
        while (have < n && (c[have] & 0xC0) == 0x80) ++have;
        if (have < n) {  // a cut sequence: skipped
            c += have;
            continue;
        }
        // With 95 bytes held, a two-byte character would make 97, so it and everything after it in
        // this text are dropped.
        if (*c < 0x20 || *c == 0x7F || r.size() + n > 96) break;  // control characters end it; the name is full
        r.append(reinterpret_cast<const char*>(c), n);
        c += n;
    }
    show_rename();
}

void rename_start() {
    // 96 bytes of name plus the terminator, the same limit rename_text keeps. A slot without a
    // replay leaves here with no rename started.
    char title[97] = {};
    if (!psx_savestate_menu_replay_info(s_menu.slot, title, sizeof title, nullptr, nullptr)) return;
    s_menu.renaming = true;
    s_menu.rename = title;
    psx_sdl_text_input(1);
    show_rename();
    // The name field takes typed text from here on (scripts and tests that
    // type into it wait for this line).
    std::printf("fennrel: replay slot %d rename started\n", s_menu.slot + 1);
    std::fflush(stdout);
}

// Takes a zero-based slot and does not check it; the key handler passes 0 to 11.
void select_slot(int slot) {
    s_menu.slot = slot;
    sync_menu_view();
}

void exit_on_close() { host_exit_window_closed("sdl_window_close"); }

// Closes the player's pad only if the removed device is the one in use. The refresh follows for a
// plug and an unplug alike, after the closing, so that it does not find the removed pad still
// held.
void gamepad_plug(const hp::HostEvent& e) {
    if (e.kind == hp::HostEventKind::kGamepadRemoved) {
        PlayerInput& p = player_input();
        if (p.gamepad && p.instance == e.instance) close_player(p);
    }
    refresh_player_devices();
}

void savestate_loop_event(const hp::HostEvent* e, void*) {
    using K = hp::HostEventKind;
    // The fullscreen key works over the panel as over the game (Alt+Return
    // is that key, not the panel's Return, a rename's included).
    if (e->kind == K::kKeyDown && !e->repeat &&
        host_keymap_match_event(kHostKeyFullscreen, e->keycode, e->scancode, e->mods)) {
        host_toggle_fullscreen();
        return;
    }
    // Replay keys are offered the event before the panel is; a non-zero answer means the key was
    // taken and must not act twice.
    if (e->kind == K::kKeyDown && host_replay_key_over_menu(e->keycode, e->scancode, e->mods, e->repeat ? 1 : 0))
        return;
    switch (e->kind) {
    case K::kGamepadAdded:
    case K::kGamepadRemoved: gamepad_plug(*e); break;
    case K::kKeyDown: savestate_menu_key(e); break;
    case K::kTextInput:
        if (s_menu.renaming) rename_text(e->text);
        break;
    case K::kKeyUp:
        // The opening key has been let go, so its next press acts as a normal panel key.
        if (s_menu.opening_key && e->keycode == s_menu.opening_key) s_menu.opening_key = 0;
        break;
    default: break;
    }
}

// The buttons are active low, so 0xFFFF means nothing is pressed. A keyboard player reads as that
// while the window lacks focus, which keeps typing in another window out of the menu.
uint16_t pad_word() {
    const PlayerInput& in = player_input();
    if (in.kind == kDeviceGamepad || (in.kind == kDeviceKeyboard && window_has_focus()))
        return pad_buttons_for(in, 1, false);
    return 0xFFFF;
}

int16_t stick_x() {
    const PlayerInput& in = player_input();
    return in.kind == kDeviceGamepad && in.gamepad ? hp::host_gamepad_axis(in.gamepad, 0) : 0;
}

void audio_pause(bool on) {
    const uint32_t dev = psx_audio_out()->device;
    if (dev) psx_sdl_audio_set_paused(dev, on ? 1 : 0);
}

// Opens a hold and must be paired with loop_leave. The save-state panel passes false and leaves
// the sound device running; the other two loops pause it and must resume it on leaving.
void loop_enter(bool pause_audio) {
    const auto& b = hp::host_input_backend();
    psx_local_mouse_begin(b.window_id ? b.window_id(b.user) : 0, false);
    psx_local_mouse_reset();
    freeze_heartbeat_set_paused(true);  // a menu holding the guest is no freeze
    if (pause_audio) audio_pause(true);
}

// The first frame after a pause is neither paced against nor measured over
// the time spent paused.
void resync_frame_work() {
    psx_present_cadence()->pacer = 0;
    gpu_vblank_clear_deferred_present();
    host_present_request_repeat();
}

void loop_leave(bool resumed_audio, bool resync) {
    if (resumed_audio) audio_pause(false);
    freeze_heartbeat_set_paused(false);
    if (resync) resync_frame_work();
    savestate_input_guard_arm();
}

int pause_present() { return rewind_pause_present(); }

}  // namespace

extern "C" {

bool host_pause_refuse_netplay(void) { return psx_netplay_active() != 0; }

int runtime_menu_chord_latched(void) { return s_chord_latched ? 1 : 0; }
void runtime_menu_set_chord_latched(int held) { s_chord_latched = held != 0; }

int savestate_menu_is_open(void) { return s_menu.open ? 1 : 0; }

// For callers that drain events themselves; it does nothing while the panel is closed.
void savestate_menu_event(const hp::HostEvent* e) {
    if (e && s_menu.open) savestate_loop_event(e, nullptr);
}

// Opens or closes the panel by changing state only; the hold itself starts when host_menu_loops
// next sees it open. It refuses while a replay session is active and does nothing while rewind is
// open.
void savestate_menu_toggle(int32_t key) {
    if (replay_session_state() != 0) {
        host_osd_push("Save states are off while a replay records or plays", 1500);
        return;
    }
    psx_local_mouse_reset();
    if (psx_rewind_is_open()) return;
    if (s_menu.open) {
        close_menu(true);
        return;
    }
    s_menu.open = true;
    s_menu.held_since_open = true;
    s_menu.opening_key = key;
    std::printf("fennrel: save-state menu open\n");
    std::fflush(stdout);
    sync_menu_view();
}

// Carries out the panel's two actions on the selected slot. On the replay page, save means export
// and load means play; on the other page they save or load a state. The panel stays open on
// failure, so the player can pick again.
void savestate_menu_submit(int save) {
    if (s_menu.replays) {
        if (save) {
            replay_export();
            return;
        }
        if (!replay_session_play_slot(s_menu.slot)) {
            psx_savestate_menu_set_notice("Replay could not start; see its reported error");
            return;
        }
        close_menu(true);
        return;
    }
    // Closes without close_menu, so an accepted save or load shows no "Save states closed"
    // message.
    if (savestate_submit_slot(s_menu.slot, save) && s_menu.open) {
        s_menu.open = false;
        sync_menu_view();
    }
}

// The order of the tests matters: a rename takes every key first, then Tab, then the replay page's
// own keys, and only then the keys common to both pages. Repeats are dropped, so a held arrow
// moves through the pad pass's timing instead.
void savestate_menu_key(const hp::HostEvent* e) {
    if (!e || e->repeat) return;
    const int32_t k = e->keycode;
    if (s_menu.renaming) {
        rename_key(k);
        return;
    }
    if (k == kKeyTab) {
        switch_page();
        return;
    }
    if (s_menu.replays) {
        if (k == kKeyDelete) {
            replay_delete();
            return;
        }
        if (k == 'e') {
            replay_export();
            return;
        }
        if (k == kKeyF2) {
            s_menu.armed_delete = -1;
            rename_start();
            return;
        }
    }
    // A key that reaches this point is not Delete on the replay page, so it cancels a pending
    // delete.
    s_menu.armed_delete = -1;
    if (s_menu.opening_key && k == s_menu.opening_key) return;
    // The twelve slots follow the number row: 1 to 9 select slots 0 to 8, then 0, - and = select
    // 9, 10 and 11.
    if (k >= '1' && k <= '9') return select_slot(k - '1');
    if (k == '0') return select_slot(9);
    if (k == '-') return select_slot(10);
    if (k == '=') return select_slot(11);
    if (host_keymap_match_event(kHostKeySaveStateMenu, k, e->scancode, e->mods) || k == kKeyEscape ||
        k == kKeyBackspace) {
        close_menu(true);
        return;
    }
    // Only queues the step; savestate_menu_pad_pass applies it, so keys, pad and stick share one
    // path for moving and wrapping. Of the keys below, Return loads and Shift+Return saves.
    if (k == kKeyLeft || k == kKeyUp) s_menu.pending_dir = -1;
    else if (k == kKeyRight || k == kKeyDown) s_menu.pending_dir = 1;
    else if (k == kKeyReturn || k == kKeySpace || k == kKeyPadEnter)
        savestate_menu_submit((e->mods & hp::kKeyModShift) != 0);
    else if (k == 'l') savestate_menu_submit(0);
    else if (k == 's') savestate_menu_submit(1);
}

// One sampling of the pad, run once per turn of the loop. Buttons act on the change from up to
// down, using the prev_ fields, while directions repeat as long as they are held.
void savestate_menu_pad_pass(uint16_t pad, int16_t sx, int shortcut_held, uint32_t now) {
    auto down = [&](uint16_t bit) { return (pad & bit) == 0; };
    const bool l = down(kBitL1) || down(kBitR1);
    if (l && !s_menu.prev_l && !s_menu.renaming) switch_page();
    s_menu.prev_l = l;
    // A rename ignores the pad from here on; the shoulder buttons' state was still stored above,
    // so one held through the rename does not flip the page afterwards.
    if (s_menu.renaming) return;
    const bool tri = down(kBitTriangle);
    if (tri && !s_menu.prev_triangle && s_menu.replays) replay_delete();
    s_menu.prev_triangle = tri;
    int dir = 0;
    const uint8_t* keys = window_has_focus() ? hp::host_keyboard_state() : nullptr;
    // Indexes are scancodes, the low part of the arrow keycodes above: kKeyRight is 0x4000004F and
    // 0x4F is 79. So 79 and 81 are Right and Down, 80 and 82 are Left and Up.
    const bool key_fwd = keys && (keys[79] || keys[81]), key_back = keys && (keys[80] || keys[82]);
    const int pending = window_has_focus() ? s_menu.pending_dir : 0;
    // A queued step, a held arrow, the pad and the stick are equal here, and forward wins if both
    // ways are pressed. Stick values within 16000 of the centre count as rest.
    if (pending > 0 || key_fwd || down(kBitRight) || down(kBitDown) || sx > 16000) dir = 1;
    else if (pending < 0 || key_back || down(kBitUp) || down(kBitLeft) || sx < -16000) dir = -1;
    s_menu.pending_dir = 0;
    bool close = down(kBitCircle);
    // The shortcut that opened the panel must be seen released once before it can close it; Circle
    // is not held back by this.
    if (s_menu.held_since_open) {
        if (!shortcut_held) s_menu.held_since_open = false;
    } else {
        close = close || shortcut_held;
    }
    const bool cross = down(kBitCross), square = down(kBitSquare);
    if (cross && !s_menu.prev_cross) savestate_menu_submit(0);
    if (square && !s_menu.prev_square) {
        if (s_menu.replays) replay_export();
        else savestate_menu_submit(1);
    }
    s_menu.prev_cross = cross;
    s_menu.prev_square = square;
    if (close && !s_menu.prev_close && s_menu.open) close_menu(true);
    s_menu.prev_close = close;
    // A load, a save or a close above may have ended the panel, in which case the slot must not
    // move any more.
    if (!s_menu.open) return;
    if (dir == 0) {
        s_menu.last_dir = 0;
        return;
    }
    // A new direction moves at once and a held one every 160 ms or more. The unsigned difference
    // survives the clock's wrap: from 0xFFFFFFF0 to 0x90 it is 0xA0, which is 160.
    if (dir != s_menu.last_dir || now - s_menu.last_move_ms >= 160) {
        // Adding 12 before the second remainder keeps a step back from going negative: from slot
        // 0, -1 becomes 11, and from slot 11 a step forward gives 0.
        s_menu.slot = ((s_menu.slot + dir) % 12 + 12) % 12;
        sync_menu_view();
        s_menu.last_dir = dir;
        s_menu.last_move_ms = now;
    }
}

void savestate_menu_host_pause_loop(void) {
    loop_enter(false);
    // Buttons held when the menu opened do not act.
    const uint16_t pad = pad_word();
    s_menu.prev_cross = (pad & kBitCross) == 0;
    s_menu.prev_square = (pad & kBitSquare) == 0;
    s_menu.prev_close = (pad & kBitCircle) == 0;
    s_menu.prev_triangle = (pad & kBitTriangle) == 0;
    // Active low, so both bits set means neither shoulder is pressed. With L1 held, the masked
    // value is 0x800 instead of 0xC00 and the test is true.
    s_menu.prev_l = (pad & (kBitL1 | kBitR1)) != (kBitL1 | kBitR1);
    const bool no_window = headless();
    while (s_menu.open) {
        host_av_exit_timer();
        if (!no_window && !psx_sdl_drain_events(savestate_loop_event, nullptr)) exit_on_close();
        // An event may have closed the panel; a pad pass now could still submit the slot if Cross
        // or Square had just been pressed.
        if (!s_menu.open) break;
        savestate_menu_pad_pass(pad_word(), stick_x(), host_pad_hotkey_held(HOST_HOTKEY_SAVE_STATE_MENU),
                                hp::host_ticks_ms());
        pause_present();
        host_hold_wait_ms(8);
    }
    // The picture after the panel closes.
    loop_leave(false, false);
}

}  // extern "C"

namespace {

// The pad's state at the last sampling, in the order of kButtons in runtime_loop_pad; both must
// change together.
struct RuntimeLoop {
    bool prev[6] = {};  // East, Up, Down, Left, Right, South
    bool prev_chord = false;
};

void runtime_loop_event(const hp::HostEvent* e, void*) {
    using K = hp::HostEventKind;
    if (e->kind == K::kGamepadAdded || e->kind == K::kGamepadRemoved) {
        gamepad_plug(*e);
        return;
    }
    if (e->kind != K::kKeyDown) return;
    const int32_t k = e->keycode;
    const bool r = e->repeat;
    const bool menu_key = host_keymap_match_event(kHostKeyOpenLauncher, k, e->scancode, e->mods) ||
                          host_keymap_match_event(kHostKeyRuntimeMenu, k, e->scancode, e->mods);
    if (!r && menu_key) {
        psx_runtime_menu_close();
        return;
    }
    // The fullscreen key works over the game menu as over the game.
    if (!r && host_keymap_match_event(kHostKeyFullscreen, k, e->scancode, e->mods)) {
        host_toggle_fullscreen();
        return;
    }
    if (host_replay_key_over_menu(k, e->scancode, e->mods, r ? 1 : 0)) return;
    // Codes for psx_runtime_menu_input, shared with the pad's kCodes: 1 back, 2 up, 3 down, 4
    // left, 5 right, 6 accept. Key repeats are passed on with a flag, whereas the pad sends first
    // presses only.
    int code = -1;
    if (k == kKeyBackspace || k == kKeyEscape) code = 1;
    else if (k == kKeyReturn || k == kKeySpace) code = 6;
    else if (k == kKeyRight) code = 5;
    else if (k == kKeyLeft) code = 4;
    else if (k == kKeyDown) code = 3;
    else if (k == kKeyUp) code = 2;
    if (code >= 0) psx_runtime_menu_input(code, r ? 1 : 0);
}

// With sample_only it stores the state without acting, so buttons already held when the menu opens
// do nothing until they are released and pressed again.
void runtime_loop_pad(RuntimeLoop& st, bool sample_only) {
    void* pad = player_input().gamepad;
    static const int kButtons[6] = {kPadEast, kPadUp, kPadDown, kPadLeft, kPadRight, kPadSouth};
    static const int kCodes[6] = {1, 2, 3, 4, 5, 6};
    // With no pad the stored state is cleared, so a button held on a pad plugged in later counts
    // as a new press.
    if (!pad) {
        for (bool& b : st.prev) b = false;
        st.prev_chord = false;
        return;
    }
    const bool back = hp::host_gamepad_button(pad, kPadBack);
    const bool stick = hp::host_gamepad_button(pad, kPadLeftStick);
    const bool chord = back && stick;
    bool now[6];
    for (int i = 0; i < 6; ++i) now[i] = hp::host_gamepad_button(pad, kButtons[i]);
    if (!sample_only) {
        if (chord && !st.prev_chord) psx_runtime_menu_close();
        // The open test is repeated for each button because the chord or an earlier button may
        // have closed the menu.
        for (int i = 0; i < 6 && psx_runtime_menu_is_open(); ++i)
            if (now[i] && !st.prev[i]) psx_runtime_menu_input(kCodes[i], 0);
    }
    for (int i = 0; i < 6; ++i) st.prev[i] = now[i];
    st.prev_chord = chord;
}

void host_pause_event(const hp::HostEvent* e, void*) {
    using K = hp::HostEventKind;
    // Unlike the handlers of the two menus above, this one passes each event to the local mouse.
    psx_local_mouse_event(*e);
    if (e->kind == K::kGamepadAdded || e->kind == K::kGamepadRemoved) gamepad_plug(*e);
    // The fullscreen key works over a menu that holds the game too.
    if (e->kind == K::kKeyDown && !e->repeat &&
        host_keymap_match_event(kHostKeyFullscreen, e->keycode, e->scancode, e->mods))
        host_toggle_fullscreen();
}

}  // namespace

extern "C" {

void runtime_menu_event(const hp::HostEvent* e) {
    if (e && psx_runtime_menu_is_open()) runtime_loop_event(e, nullptr);
}

// Holds the game until the runtime menu closes. Without a window it reads no events or pad and
// draws nothing, so the menu has to be closed from elsewhere.
void runtime_menu_host_loop(void) {
    loop_enter(true);
    RuntimeLoop st;
    runtime_loop_pad(st, true);
    const bool no_window = headless();
    std::printf("fennrel: runtime menu open\n");
    std::fflush(stdout);
    while (psx_runtime_menu_is_open()) {
        host_av_exit_timer();
        if (!no_window) {
            if (!psx_sdl_drain_events(runtime_loop_event, nullptr)) {
                psx_runtime_menu_close();
                exit_on_close();
            }
            if (psx_runtime_menu_is_open()) runtime_loop_pad(st, false);
            pause_present();
        }
        host_hold_wait_ms(no_window ? 1 : 8);
    }
    std::printf("fennrel: runtime menu closed\n");
    std::fflush(stdout);
    // The pad is looked up again because it may have been unplugged or replaced during the loop;
    // with none, the latch is cleared.
    void* pad = player_input().gamepad;
    s_chord_latched = pad && hp::host_gamepad_button(pad, kPadBack) && hp::host_gamepad_button(pad, kPadLeftStick);
    loop_leave(true, true);
}

// Holds the game while at least one host pause is outstanding. host_pause_service runs each turn,
// with or without a window, and the depth is read again after it.
void host_pause_loop(void) {
    loop_enter(true);
    const bool no_window = headless();
    while (psx_host_pause_depth() >= 1) {
        host_av_exit_timer();
        if (!no_window && !psx_sdl_drain_events(host_pause_event, nullptr)) exit_on_close();
        host_pause_service();
        if (!no_window) pause_present();
        frame_diagnostics_held_tick();  // the frame reports go on (no frame emulated)
        host_hold_wait_ms(no_window ? 1 : 8);
    }
    loop_leave(true, true);
}

// Each test comes after the loop before it has returned, so a save-state panel opened from the
// runtime menu is run in this same call. A runtime menu opened by a later loop waits for the next
// call.
void host_menu_loops(void) {
    if (psx_runtime_menu_is_open()) runtime_menu_host_loop();
    if (s_menu.open) savestate_menu_host_pause_loop();
    if (psx_rewind_is_open()) rewind_host_pause_loop();
    if (psx_host_pause_depth() >= 1) host_pause_loop();
}

// The replay query is registered before the view is handed over, so the menu module can look up
// replay slots from the first opening.
void pause_loops_reset(void) {
    s_menu = SaveMenu{};
    s_chord_latched = false;
    psx_savestate_menu_set_replay_info(replay_slot_info);
    sync_menu_view();
}

}  // extern "C"
