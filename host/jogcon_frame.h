// The frame work's JogCon force feedback: the motor command the game sent
// to port 1's JogCon, played on player 1's wheel through the host's haptics.
#pragma once

#include <cstdint>

struct PlayerInput;

// One frame: `command` and `strength` as the port reports them (low four
// bits each), `invert` turns the wheel's constant force around, `trace`
// prints every change. Opens the haptic device of the player's gamepad the
// first time there is one, plays the force for 120 ms while the command asks
// for one, stops it when it no longer does. Answers the effect word: the
// constant level in the low 16 bits (signed), the spring in the high 16.
uint32_t host_jogcon_frame(PlayerInput& player, uint8_t command, uint8_t strength, bool invert, bool trace);

// Forgets what the frame work played (a new session).
void host_jogcon_frame_reset();
