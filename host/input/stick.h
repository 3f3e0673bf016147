// Host stick axes (-32768..32767) to PSX stick bytes (0..255, 128 centre),
// with a radial deadzone and an anti-deadzone.
#pragma once

#include <cstdint>

extern "C" {
void psx_stick_to_dualshock(int x, int y, int deadzone, int anti_deadzone, uint8_t* out_x, uint8_t* out_y);
uint8_t psx_stick_axis_to_byte(int value, int deadzone, int anti_deadzone);
}
