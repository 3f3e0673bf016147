// Reading player 1's host devices for the per-frame sampling and the feeds:
// the input settings the frame work keeps, the mapped gamepad's buttons and
// sticks, the keyboard's pad word, the pad mode policy and the port profile.
#pragma once

#include <cstdint>

#include "host/input/input_config.h"
#include "input/pad_frame.h"

// The frame work's and the menus' input settings that sampling reads; the
// start-up and the frame work write them.
struct PadFrameSettings {
    bool headless = false;
    bool pad_mode_fixed = false;       // the game configuration fixes the pad mode
    bool started_with_route = false;   // an input route or replay was given at start
    uint32_t suppressed_buttons = 0;   // gamepad buttons the hotkey chords hold for themselves
    double mouse_sensitivity = 1.0;
    int32_t aspect_w = 0, aspect_h = 0;  // display aspect; below 1 means 4:3
    int32_t anti_deadzone = 0;
    bool direct_shortcut_action0 = false;  // hotkey action 0 may fire as a direct shortcut
    bool port_swap = false;            // the menu's port-swap switch
    bool menu_overlay_open = false;    // the in-game menu overlay is shown
};
PadFrameSettings& pad_frame_settings();

extern "C" {
int dev_any_input_enabled(void);
}

int capture_pad_slot_view(int player, PsxNetPad* out, bool neutral, bool view);
uint16_t controller_pad_buttons(const PsxButtonMap* map, void* pad, bool analog, int32_t deadzone,
                                uint32_t suppressed);
uint16_t pad_buttons_for(const PlayerInput& input, int player_number, bool analog);
uint16_t pad_from_keyboard(int player_number);
void pad_sticks_for(const PlayerInput& input, int player_number, uint8_t out[4], bool axis_twist);
void dev_any_controller_sticks(uint8_t io[4]);
struct PadSources {
    uint8_t own_device, keyboard, any_gamepad;
};
int controller_policy_resolve_mode(int index, int number, int mode, PadSources sources, const PlayerInput& input,
                                   uint16_t buttons, const uint8_t sticks[4]);
bool controller_mapped_dpad_active(const PlayerInput& input, void* pad, int32_t deadzone);
bool live_pad_mode(int index);
int assert_sio_pad_profile(int index, bool connected);
// The effective deadzone: the player's when above 0, else the global one.
int32_t effective_deadzone(int32_t player_deadzone);
// The trigger rule: 0 or less gives 0, 32767 gives 255, else v·255/32767 rounded.
uint8_t trigger_byte(int32_t value);
// A controller policy's answer that is neither 1 nor 2, reported.
void controller_policy_invalid_answer(uint32_t answer, uint32_t player);
// Test hook: the settings and the cached any-gamepad switch forgotten.
void pad_read_reset_for_tests();
