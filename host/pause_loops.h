// The loops that hold the guest while a menu is open. The guest calls the
// frame work once per vertical blank; to hold the game, the frame work calls
// one of these loops, which keep the window alive (events, the menu's own
// input, a still picture with the menus on top) and return only when their
// menu closes or the host pause is released. Also the save-state menu's
// controller: opening and closing, its keys and the pad.
#pragma once

#include <cstdint>

#include "host/savestate_menu_control.h"

namespace fennrel::platform {
struct HostEvent;
}

extern "C" {

// (Opening and closing the menu: host/savestate_menu_control.h.)
// Acts on the selected slot of the current page.
void savestate_menu_submit(int save);

// The host pause stack's refusal while an online match runs (main enters it).
bool host_pause_refuse_netplay(void);

// The four loops, in the order the frame work runs them.
void runtime_menu_host_loop(void);
void savestate_menu_host_pause_loop(void);
void host_pause_loop(void);
// The frame work's step: each loop whose menu is open (the rewind browser's
// loop among them), in order; a loop that ends may be followed by another.
void host_menu_loops(void);

// The gamepad's Back + left-stick chord was held when the runtime menu loop
// ended (so that the frame work does not reopen the menu before release).
int runtime_menu_chord_latched(void);
void runtime_menu_set_chord_latched(int held);

// The loop's handling of one key-down in the save-state menu (tests).
void savestate_menu_key(const fennrel::platform::HostEvent* e);
// One pass of the save-state menu's pad handling with a given pad word
// (active low) and left-stick X (tests).
void savestate_menu_pad_pass(uint16_t pad, int16_t stick_x, int shortcut_held, uint32_t now_ms);
// Back to the closed start state.
void pause_loops_reset(void);

}  // extern "C"
