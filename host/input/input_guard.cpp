/*
 * Decides how long game input stays held back after the guard is armed, so that a key or button
 * still down from before does not reach the game. Armed at tick 1000, it is active until 1090 in
 * any case, then for as long as something is held, and it ends at 1700 at the latest. Nothing runs
 * in the background: the state moves on only when savestate_input_guard_active is asked.
 */
#include "host/input/input_guard.h"

#include "host/input/each_gamepad.h"
#include "host/input/keybinds.h"
#include "host/input/local_mouse.h"
#include "platform/input/host_input.h"

namespace {

namespace hp = fennrel::platform;

uint32_t s_guard_min = 0, s_guard_deadline = 0;

}  // namespace

void savestate_input_guard_reset() { s_guard_min = s_guard_deadline = 0; }

extern "C" void savestate_input_guard_set(uint32_t min_end_ms, uint32_t deadline_ms) {
    s_guard_min = min_end_ms;
    s_guard_deadline = deadline_ms ? deadline_ms : 1;  // 0 means inactive
}

extern "C" void savestate_input_guard_arm(void) {
    psx_local_mouse_reset();
    const uint32_t now = hp::host_ticks_ms();
    savestate_input_guard_set(now + 90, now + 700);
}

extern "C" int savestate_input_guard_active(void) {
    if (s_guard_deadline == 0) return 0;
    const uint32_t now = hp::host_ticks_ms();
    // The signed difference stays right when the 32-bit tick count wraps: with the deadline at
    // 0xFFFFFFF0 and now at 5 it is 21, so the time has passed.
    if (static_cast<int32_t>(now - s_guard_deadline) >= 0) {
        s_guard_min = s_guard_deadline = 0;
        return 0;
    }
    if (static_cast<int32_t>(now - s_guard_min) < 0) return 1;
    if (hp::host_keyboard_live()) {
        const uint8_t* keys = hp::host_keyboard_state();
        // These four keys count as held even when they are bound to no pad button.
        if (keys[40] || keys[88] || keys[44] || keys[15]) return 1;
        if (psx_keybinds_pad_word(keys, 1) != 0xFFFF) return 1;
    }
    bool held = false;
    fennrel::input::for_each_gamepad([&](void* pad) {
        for (int b = 0; b <= 25 && !held; ++b) held = hp::host_gamepad_button(pad, b);
    });
    if (held) return 1;
    // Ends the guard for good, so that a press after this release does not bring it back before
    // the deadline.
    s_guard_min = s_guard_deadline = 0;
    return 0;
}
