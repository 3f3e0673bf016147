/*
 * Forwards device queries to one installed table of function pointers and supplies an idle answer
 * where an entry is null. The wrappers pass the table's user pointer back on each call, so the
 * backend needs no globals of its own. The table is a plain copy without locking, so installing
 * one must not overlap queries from other threads.
 */
#include "platform/input/host_input.h"

namespace fennrel::platform {
namespace {
HostInputBackend s_backend;
// Stands in for a missing key table, so callers can index any scancode from 0 to 511 without a
// null check.
const uint8_t s_no_keys[512] = {};
}

void set_host_input_backend(const HostInputBackend* backend) {
    s_backend = backend ? *backend : HostInputBackend{};
}

const HostInputBackend& host_input_backend() { return s_backend; }

uint32_t host_mouse_buttons() {
    return s_backend.mouse_buttons ? s_backend.mouse_buttons(s_backend.user) : 0;
}

uint64_t host_ticks_ns() { return s_backend.ticks_ns ? s_backend.ticks_ns(s_backend.user) : 0; }
// Wraps to 0 after 2^32 ms, about 49.7 days; compare times by unsigned subtraction.
uint32_t host_ticks_ms() { return static_cast<uint32_t>(host_ticks_ns() / 1000000u); }

bool host_window_present() { return s_backend.window_present && s_backend.window_present(s_backend.user); }

bool host_window_focused() {
    return host_window_present() && s_backend.window_focused && s_backend.window_focused(s_backend.user);
}

bool host_keyboard_live() {
    if (!host_window_present()) return true;
    // Prefers keyboard focus alone, and falls back to the stricter focus test only when the
    // backend lacks that entry.
    return s_backend.window_input_focus ? s_backend.window_input_focus(s_backend.user) != 0 : host_window_focused();
}

const uint8_t* host_keyboard_state() {
    const uint8_t* keys = s_backend.keyboard_state ? s_backend.keyboard_state(s_backend.user) : nullptr;
    return keys ? keys : s_no_keys;
}

int host_joystick_count() { return s_backend.joystick_count ? s_backend.joystick_count(s_backend.user) : 0; }

bool host_joystick_is_gamepad(int index) {
    return s_backend.joystick_is_gamepad && s_backend.joystick_is_gamepad(s_backend.user, index);
}

void* host_gamepad_open(int index) {
    return s_backend.gamepad_open ? s_backend.gamepad_open(s_backend.user, index) : nullptr;
}

bool host_gamepad_button(void* pad, int button) {
    return pad && s_backend.gamepad_button && s_backend.gamepad_button(s_backend.user, pad, button);
}

int16_t host_gamepad_axis(void* pad, int axis) {
    return pad && s_backend.gamepad_axis ? s_backend.gamepad_axis(s_backend.user, pad, axis) : 0;
}

bool host_gamepad_has_axis(void* pad, int axis) {
    return pad && s_backend.gamepad_has_axis && s_backend.gamepad_has_axis(s_backend.user, pad, axis);
}

// The fallback is -1 rather than 0, because 0 can be a real instance id.
int32_t host_gamepad_instance(void* pad) {
    return pad && s_backend.gamepad_instance ? s_backend.gamepad_instance(s_backend.user, pad) : -1;
}

void host_gamepad_guid(void* pad, char* out, int size) {
    if (size <= 0) return;
    // Terminated before the call in case nothing gets written, and again at the last byte
    // afterwards in case the backend filled the whole buffer.
    out[0] = 0;
    if (pad && s_backend.gamepad_guid) s_backend.gamepad_guid(s_backend.user, pad, out, size);
    out[size - 1] = 0;
}

}  // namespace fennrel::platform
