// Gamepad shortcuts of the host's hotkeys on player 1's gamepad, and host
// input injected by the debug server as window-system events.
#pragma once

#include <cstdint>

extern "C" {
// 1 while the shortcut binding `code` of hotkey `action` (negative for none) is held.
int hotkey_shortcut_down(int32_t action, int32_t code);
int psx_debug_push_host_key(const char* name, int down, uint16_t modifiers);
int psx_debug_push_host_button(const char* name, int down);
int psx_debug_push_host_mouse(int wheel, float x, float y);
}
