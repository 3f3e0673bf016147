// One host input or window event as the input code sees it. The window-system
// backend translates its own events into this record (timestamps on the
// host_ticks_ns clock).
#pragma once

#include <cstdint>

namespace fennrel::platform {

enum class HostEventKind : uint32_t {
    kNone = 0,
    kKeyDown,
    kKeyUp,
    kMouseMotion,
    kMouseButtonDown,
    kMouseButtonUp,
    kMouseWheel,
    kWindowHidden,
    kWindowMinimized,
    kWindowFocusLost,
    kMouseRemoved,
    kGamepadButtonDown,
    kGamepadButtonUp,
    kGamepadAdded,    // instance: the joystick's device index
    kGamepadRemoved,  // instance: the gamepad's instance id
    kTextInput,       // text: typed text (UTF-8), as the keyboard layout composes it
};

struct HostEvent {
    HostEventKind kind = HostEventKind::kNone;
    uint32_t window_id = 0;
    uint64_t timestamp_ns = 0;
    int scancode = 0;         // keys
    int32_t keycode = 0;
    uint16_t mods = 0;
    bool repeat = false;
    int button = 0;           // mouse buttons 1..5; gamepad button numbers
    int32_t instance = -1;    // gamepad instance
    bool from_touch = false;  // mouse events made by a touch screen or pen
    float x = 0, y = 0;       // pointer position
    float xrel = 0, yrel = 0; // motion
    float wheel_x = 0, wheel_y = 0;
    bool wheel_flipped = false;
    char text[32] = {};  // text input, NUL-terminated UTF-8
};

}  // namespace fennrel::platform
