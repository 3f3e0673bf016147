// The host's live input devices as the input code sees them. A run installs
// a backend over its window system (platform/sdl/ does it over SDL2); tests
// install a fake that feeds synthetic states. With no backend every device
// reads as idle: no window, no keys, no gamepads, the clock at 0.
//
// Gamepad buttons and axes use the newer SDL numbering (gamepad_names.h):
// buttons 0..25 (4 back, 6 start, 9/10 shoulders, 11..14 d-pad), axes 0..5
// (left x/y, right x/y, left and right trigger). Handles are the backend's
// own; null means none.
#pragma once

#include <cstdint>

namespace fennrel::platform {

struct HostHapticEffect {
    int kind;          // 1 constant force, 2 spring
    uint32_t length;   // ms
    int16_t level;     // constant force level
    uint16_t right_sat, left_sat;  // spring saturation of the first axis
    int16_t right_coeff, left_coeff;
};

enum : uint32_t { kHapticConstant = 1u << 0, kHapticSpring = 1u << 1 };

struct HostInputBackend {
    void* user = nullptr;
    // Held mouse buttons: bit 0 left, 1 middle, 2 right, 3 and 4 the side buttons.
    uint32_t (*mouse_buttons)(void* user) = nullptr;

    // ---- clock
    uint64_t (*ticks_ns)(void* user) = nullptr;

    // ---- window
    int (*window_present)(void* user) = nullptr;
    // Keyboard focus, and not hidden nor minimised.
    int (*window_focused)(void* user) = nullptr;
    int (*window_input_focus)(void* user) = nullptr;  // keyboard focus alone
    void (*window_size)(void* user, int* w, int* h) = nullptr;
    uint32_t (*window_id)(void* user) = nullptr;
    // 512 entries indexed by scancode, non-zero while held; null for none.
    const uint8_t* (*keyboard_state)(void* user) = nullptr;

    // ---- mouse
    // Pointer position in window coordinates; returns the held buttons.
    uint32_t (*mouse_state)(void* user, float* x, float* y) = nullptr;
    // Relative motion since the last call; returns the held buttons.
    uint32_t (*relative_mouse_state)(void* user, float* dx, float* dy) = nullptr;
    // Relative mouse mode of the window; returns whether the mode is now `on`.
    int (*set_relative_mouse)(void* user, int on) = nullptr;
    // Crosshair (1) or the default cursor (0); 0 when the cursor cannot be made.
    int (*set_crosshair_cursor)(void* user, int on) = nullptr;

    // ---- gamepads
    int (*joystick_count)(void* user) = nullptr;
    int (*joystick_is_gamepad)(void* user, int index) = nullptr;
    // Opens (or returns the already open) gamepad of joystick `index`.
    void* (*gamepad_open)(void* user, int index) = nullptr;
    // Writes the gamepad's GUID as lower-case hexadecimal text.
    void (*gamepad_guid)(void* user, void* pad, char* out, int size) = nullptr;
    int32_t (*gamepad_instance)(void* user, void* pad) = nullptr;
    // The instance id of joystick `index` without opening it; -1 when none.
    int32_t (*joystick_instance)(void* user, int index) = nullptr;
    void (*joystick_guid)(void* user, int index, char* out, int size) = nullptr;
    int (*gamepad_attached)(void* user, void* pad) = nullptr;
    const char* (*gamepad_name)(void* user, void* pad) = nullptr;  // null when unnamed
    void (*gamepad_rumble)(void* user, void* pad, uint16_t low, uint16_t high, uint32_t ms) = nullptr;
    void (*gamepad_close)(void* user, void* pad) = nullptr;
    int (*gamepad_button)(void* user, void* pad, int button) = nullptr;
    int (*gamepad_has_axis)(void* user, void* pad, int axis) = nullptr;
    int16_t (*gamepad_axis)(void* user, void* pad, int axis) = nullptr;

    // ---- haptics of a gamepad's joystick
    void* (*haptic_open)(void* user, void* pad) = nullptr;
    uint32_t (*haptic_features)(void* user, void* haptic) = nullptr;
    int (*haptic_new_effect)(void* user, void* haptic, const HostHapticEffect* e) = nullptr;
    int (*haptic_update_effect)(void* user, void* haptic, int id, const HostHapticEffect* e) = nullptr;
    int (*haptic_run_effect)(void* user, void* haptic, int id, uint32_t iterations) = nullptr;
    int (*haptic_stop_effect)(void* user, void* haptic, int id) = nullptr;
    void (*haptic_stop_all)(void* user, void* haptic) = nullptr;
    void (*haptic_close)(void* user, void* haptic) = nullptr;

    // ---- synthetic events (taking the normal event path); each returns the push result
    int (*push_key)(void* user, int scancode, int32_t keycode, uint16_t mods, int down) = nullptr;
    int (*push_gamepad_button)(void* user, int32_t instance, int button, int down) = nullptr;
    int (*push_mouse_motion)(void* user, float x, float y) = nullptr;
    int (*push_mouse_wheel)(void* user, float amount, float x, float y) = nullptr;
    int (*push_mouse_button)(void* user, int button, int down, float x, float y) = nullptr;
};

// Installs `backend` (copied); null restores the idle backend.
void set_host_input_backend(const HostInputBackend* backend);
const HostInputBackend& host_input_backend();

// Held mouse buttons of the backend, 0 without one.
uint32_t host_mouse_buttons();

// The calls below answer the idle value when the backend lacks the entry.
uint64_t host_ticks_ns();
uint32_t host_ticks_ms();  // low 32 bits of the millisecond clock
bool host_window_present();
bool host_window_focused();
// Keyboard input counts: the window has focus, or there is no window.
bool host_keyboard_live();
const uint8_t* host_keyboard_state();  // never null: all released without a backend
int host_joystick_count();
bool host_joystick_is_gamepad(int index);
void* host_gamepad_open(int index);
bool host_gamepad_button(void* pad, int button);
int16_t host_gamepad_axis(void* pad, int axis);
bool host_gamepad_has_axis(void* pad, int axis);
int32_t host_gamepad_instance(void* pad);
// The GUID text of a gamepad; "" for none.
void host_gamepad_guid(void* pad, char* out, int size);

}  // namespace fennrel::platform
