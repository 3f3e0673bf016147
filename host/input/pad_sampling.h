// Once per vertical blank: player 1's host input (keyboard bindings, the
// mapped gamepad, every gamepad when any-gamepad input is on), the pad
// mode policy, overrides and holds, put into the controller port.
#pragma once

#include <cstdint>

#include "host/input/input_guard.h"
#include "host/input/pad_read.h"

extern "C" {
// Start-up: reads input.ini (with keybinds.ini) and config.ini's hotkeys
// beside the executable and notes whether the run is headless.
void psx_input_startup(const char* argv0, bool headless);
// The frame work's input step of one vertical blank: a new frame for the mod
// controller source, the local mouse policy's frame start, player 1 into the
// port (the headless or the windowed sampling), then the environment hold.
void psx_input_frame(int32_t override_word);
// The start-up's input step once more, after a held start: a debug route
// preloaded meanwhile, or a pad word a tool set meanwhile, is in the port
// before the first guest instruction, as one named at start is.
void psx_input_frame_after_hold(void);
void sample_pad_into_sio(int32_t override_word);
void sample_headless_pad_into_sio(int32_t override_word);
// The pad words held on ports 1 and 2 (count 0..2), as the start-up read
// them from the environment (PSX_HOLD_PADS); applied every frame.
void env_pad_hold_set(const unsigned* words, int count);
void env_pad_hold_apply(void);
int local_mouse_live(int32_t override_word);
// Player 1's host pad this frame as the pad sampling resolves it (keyboard,
// gamepad, mod extensions): buttons and LX, LY, RX, RY. 0 when none.
int psx_input_host_pad(uint16_t* buttons, uint8_t sticks[4]);
}

void apply_input_override_to_sio(uint16_t word);
// Test hooks: forget the cached environment (any-gamepad switch, PSX_HOLD_PADS), the
// settings and the guard.
void pad_sampling_reset_for_tests();
