// The host's work at every guest vertical blank: the GPU's vertical-blank
// tick calls sdl_vblank_present, which runs the frame body on the emulation
// thread. While it runs no guest instruction executes.
#pragma once

#include <cstdint>

#include "host/frame_count.h"
#include "host/pad_hotkey_held.h"

extern "C" {
// The callback the run set-up installs with gpu_set_vblank_callback.
void sdl_vblank_present(void);
// Turbo loading: the switch (0/1) and the windowed frames it ran ahead.
extern int32_t g_turbo_loads_enabled;
extern uint64_t g_turbo_loads_frames;
// 1 while the drive reads data (not XA or CD audio).
int32_t host_cdrom_load_active(void);
}

// What one body call reports to the callback.
struct HostFrameOutcome {
    bool skipped = false;         // no present was attempted this frame
    bool netplay_active = false;  // online play was active at the input feed
    int32_t route_override = -1;  // the input route's pad word for player 1, or -1
    bool fast_forward = false;    // the frame ran ahead (fast forward)
};
HostFrameOutcome sdl_vblank_present_body();

// An input route's boundary (console events, markers; the run may end
// there) and the word it supplies for the coming frame, or -1 without a
// route. The start-up calls it once for the pads of the first poll, then
// every frame body.
// Per-run frame state back to its start (a new run set-up).
void host_frame_state_reset();

struct CPUState;
// The guest program has ended (its scheduler run returned): a windowed run
// keeps the last picture with the hotkeys and menus working until the
// window is closed; a state loaded there (the save-state panel, the quick
// load) runs the guest again. A headless run returns at once.
void host_after_guest_ended(CPUState* cpu);
