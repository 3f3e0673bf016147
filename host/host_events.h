// The host's event pump and hotkeys: once per vertical blank the frame work
// drains the window system's events; the ones no other party claims become
// host actions (the config.ini hotkeys, the screenshot key, gamepad
// hot-plugging, window close). Also the toggles those keys flip and the
// rewind browser's pause loop, which holds the guest while the browser is
// open.
#pragma once

#include <cstdint>

extern "C" {

// Handles every queued event. Answers 1; closing the window tears the run
// down and exits with status 0 (this build has no netplay soft exit).
int drain_host_events(void);
// The same without the exit: 0 when the window was asked to close.
int host_events_drain(void);
// The drain of an online match's admission wait: the same, Escape taken as
// the player's way out of the wait (answers 2 when it was pressed).
int host_events_drain_barrier(void);
// The window was asked to close: says so (written out before the teardown,
// so that the line stands even where the teardown is held) and ends the run
// with status 0, `origin` as its exit origin.
[[noreturn]] void host_exit_window_closed(const char* origin);
// Once the guest program has ended the hotkeys that follow a running
// program (replay recording, rewind) say so instead.
void host_events_set_program_ended(int ended);
// The replay key pressed while a menu, the save-state panel or the rewind
// browser has the keys: a recording starts only over the running game, so
// it says what is in the way (the open menu, or the program's end), on
// every renderer alike. Answers 1 when the key is the replay key.
int host_replay_key_over_menu(int32_t keycode, int32_t scancode, uint16_t mods, int repeat);

// The fullscreen hotkey's switch: fullscreen (the player's mode, desktop by
// default) or back to the window, said on screen and on standard output.
void host_toggle_fullscreen(void);

// Fast forward latched on by its toggle (TurboToggle, or the Turbo key when
// the hold key toggles): flips the latch and says so on screen.
void fast_forward_toggle_flip(void);
int fast_forward_locked(void);
// The multiplier fast forward runs at: the player's speed (1..5, or the
// PSX_FAST_FORWARD_SPEED override); negative for unlimited.
double host_fast_forward_multiplier(void);

// Whether the keyboard Turbo action is held now (window focused).
int host_turbo_key_held(void);

// The modifier bits of the held modifier keys, in the key map's classes.
uint16_t host_held_key_mods(void);

// The screenshot key: the next presented picture is written as a PNG into
// the screenshot folder (PSX_SCREENSHOT_DIR, else "screenshots" beside the
// executable). Answers 1 when a shot was asked for.
int host_screenshot_request(void);
// Where screenshots go; the program path anchors the default folder.
void host_screenshot_set_program(const char* argv0);

// The wait of a loop that holds the guest (the menus, the host pause, the
// rewind browser, the picture after the program ended): `ms`
// one-millisecond steps, the debug server served at each, so that a tool
// still reaches the game (and can let go of a host pause it asked for).
void host_hold_wait_ms(int ms);

// The rewind browser's loop: holds the guest, feeds the held navigation to
// the browser and presents the held picture with the panel until the
// browser closes.
void rewind_host_pause_loop(void);
void rewind_poll_nav(uint32_t now_ms);
int rewind_pause_present(void);

// The save-state menu key's notice (this build has no save-state menu): the
// quick-state keys by their key-map labels.
void quick_keys_notice(void);

// The analog button of controller 1 (the AnalogMode key, the pad's Misc1
// button): asks the pad on port 1 to change between digital and analog
// mode, when the live change is allowed and no replay, menu or input guard
// is in the way; says which mode was asked for, or that the game locked it.
void toggle_live_pad_mode(void);

// Controller 1 into console port 2 and back (refused during netplay or
// while the rollback self-check holds the input).
void controller_port_swap_toggle(void);
int controller_ports_swapped(void);

// Back to the start of a session (fast-forward latch off).
void host_events_reset(void);

// Keeps the output volume in settings.toml ([audio] volume), as the next
// start and the launcher read it; one line names the file when it cannot.
void host_keep_volume(void);

}  // extern "C"
