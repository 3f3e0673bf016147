// The game window's mouse capture for player 1's PlayStation mouse: relative
// mode while the device is a mouse in a windowed run.
#pragma once

extern "C" {
// Brings the window's relative mouse mode in line with player 1's device.
void mouse_capture_sync(void);
// Whether the window holds the mouse in relative mode.
int mouse_capture_active(void);
}
