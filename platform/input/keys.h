// Keyboard key names, scancodes and keycodes with SDL's numbering and names,
// so bindings files read and write the same text with or without a live SDL.
#pragma once

#include <cstdint>

namespace fennrel::platform {

// Scancode of a key name ("X", "Right Shift", "F11" ...), ignoring case; 0 when unknown.
int key_scancode_from_name(const char* name);
// The name of a scancode; "" when it has none.
const char* key_scancode_name(int scancode);
// Keycode of a scancode on a US layout (letters and punctuation carry their
// character, the rest the scancode with bit 30 set); 0 for an unknown scancode.
int32_t key_from_scancode(int scancode);
// Keycode of a key name, ignoring case; 0 when unknown.
int32_t key_from_name(const char* name);
// Display name of a keycode: the upper-cased character for printable keys,
// the scancode's name otherwise; "" when none.
const char* key_name(int32_t keycode);

// Modifier bits of the keyboard state (left and right of each).
constexpr uint16_t kKeyModShift = 0x0003;
constexpr uint16_t kKeyModCtrl = 0x00C0;
constexpr uint16_t kKeyModAlt = 0x0300;

}  // namespace fennrel::platform
