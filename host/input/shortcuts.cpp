/*
 * Answers whether a shortcut binding is held on the player's gamepad, and pushes made-up key,
 * button and mouse events through the host input backend. A binding below 1000 names one button or
 * axis direction that needs Back held with it, while one above 1000 carries a bit mask of buttons.
 * The push functions fetch the backend on every call and return 0 when the hook they need is
 * absent.
 */
#include "host/input/shortcuts.h"

#include "host/input/input_config.h"
#include "host/input/pad_sampling.h"
#include "mods/controller_policy.h"
#include "platform/input/gamepad_names.h"
#include "platform/input/host_input.h"
#include "platform/input/keys.h"
#include "state/rewind.h"

namespace {
namespace hp = fennrel::platform;
constexpr int kBack = 4;
constexpr int kLastButton = 25;
}  // namespace

extern "C" int hotkey_shortcut_down(int32_t action, int32_t code) {
    void* pad = player_input().gamepad;
    if (!pad || code == 0) return 0;
    bool direct = false;
    // The range test comes first because shifting by a negative count or by 32 and more is
    // undefined.
    if (action >= 0 && action < 32 && ((fennrel::mods::direct_shortcut_mask() >> action) & 1u))
        direct = action != 0 || (pad_frame_settings().direct_shortcut_action0 && !psx_rewind_title_blocked());
    if (code < 1) return 0;
    if (code <= 999) {
        if (!hp::host_gamepad_button(pad, kBack)) return 0;
        // Two codes share an axis, even for negative and odd for positive: 104 is axis 2 below
        // -16000, 105 the same axis above 16000.
        if (code >= 100 && code <= 111) {
            const int16_t v = hp::host_gamepad_axis(pad, (code - 100) / 2);
            return (code & 1) ? v > 16000 : v < -16000;
        }
        // Codes count from 1, so 1 is button 0 and 26 is the last button accepted.
        if (code <= 99) return code - 1 <= kLastButton && hp::host_gamepad_button(pad, code - 1);
        return 0;
    }
    if (code == 1000) return 0;
    // 1272 gives 272, bits 8 and 4, so both buttons must be down. 1256 gives 256, bit 8 alone,
    // which also needs Back unless the action is direct.
    const uint32_t mask = static_cast<uint32_t>(code - 1000);
    const bool single = (mask & (mask - 1)) == 0;
    if (!direct && single && !hp::host_gamepad_button(pad, kBack)) return 0;
    for (int b = 0; b < 32; ++b) {
        if (!((mask >> b) & 1u)) continue;
        // A bit past the last button can't be held, so it fails the whole chord.
        if (b > kLastButton || !hp::host_gamepad_button(pad, b)) return 0;
    }
    return 1;
}

extern "C" int psx_debug_push_host_key(const char* name, int down, uint16_t modifiers) {
    const int scancode = hp::key_scancode_from_name(name ? name : "");
    if (scancode == 0) return 0;
    const auto& b = hp::host_input_backend();
    if (!b.push_key) return 0;
    return b.push_key(b.user, scancode, hp::key_from_scancode(scancode), modifiers, down ? 1 : 0);
}

extern "C" int psx_debug_push_host_button(const char* name, int down) {
    const int button = hp::gamepad_button_from_name(name ? name : "");
    if (button < 0) return 0;
    const auto& b = hp::host_input_backend();
    if (!b.push_gamepad_button) return 0;
    return b.push_gamepad_button(b.user, hp::host_gamepad_instance(player_input().gamepad), button, down ? 1 : 0);
}

extern "C" int psx_debug_push_host_mouse(int wheel, float x, float y) {
    const auto& b = hp::host_input_backend();
    if (!b.push_mouse_motion) return 0;
    int r = b.push_mouse_motion(b.user, x, y);
    if (r <= 0) return r;
    // A nonzero wheel sends motion and wheel only; zero sends motion, then a press and release of
    // button 1 at the same point.
    if (wheel != 0) return b.push_mouse_wheel ? b.push_mouse_wheel(b.user, static_cast<float>(wheel), x, y) : 0;
    if (!b.push_mouse_button || b.push_mouse_button(b.user, 1, 1, x, y) <= 0) return 0;
    return b.push_mouse_button(b.user, 1, 0, x, y);
}
