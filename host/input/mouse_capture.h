// The game window's mouse capture for player 1's PlayStation mouse: relative
// mode while the device is a mouse in a windowed run and the player has not
// released it (settings.toml's [controller] mouse_capture, the capture key).
#pragma once

extern "C" {
// Brings the window's relative mouse mode in line with player 1's device.
void mouse_capture_sync(void);
// Whether the window holds the mouse in relative mode.
int mouse_capture_active(void);
// The capture key: captures a released mouse or releases a captured one.
// 1 captured now, 0 released, -1 when player 1 has no PlayStation mouse in
// a window.
int mouse_capture_toggle(void);
}
