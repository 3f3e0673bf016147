// The input guard after a state load: player 1's input stays neutral until
// every key and button that could have carried over is released (or the
// deadline passes).
#pragma once

#include <cstdint>

extern "C" {
int savestate_input_guard_active(void);
// Arms the guard with a minimum end and a deadline in host milliseconds.
void savestate_input_guard_set(uint32_t min_end_ms, uint32_t deadline_ms);
// Arms it for a state load: the local mouse reset, then neutral input for at
// least 90 ms and at most 700 ms. The in-game menu reaches it through the hook
// the host enters at start-up (psx_frontend_set_input_guard_arm).
void savestate_input_guard_arm(void);
}

// Test hook: the guard disarmed.
void savestate_input_guard_reset();
