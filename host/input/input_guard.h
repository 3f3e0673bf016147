// The input guard after a state load: player 1's input stays neutral until
// every key and button that could have carried over is released (or the
// deadline passes).
#pragma once

#include <cstdint>

extern "C" {
int savestate_input_guard_active(void);
// Arms the guard with a minimum end and a deadline in host milliseconds (the
// in-game menu's savestate_input_guard_arm does it after a state load).
void savestate_input_guard_set(uint32_t min_end_ms, uint32_t deadline_ms);
}

// Test hook: the guard disarmed.
void savestate_input_guard_reset();
