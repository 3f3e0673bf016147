// Every connected gamepad, opened when not yet open.
#pragma once

#include "platform/input/host_input.h"

namespace fennrel::input {

template <typename F>
void for_each_gamepad(F&& f) {
    namespace hp = fennrel::platform;
    const int n = hp::host_joystick_count();
    for (int i = 0; i < n; ++i) {
        if (!hp::host_joystick_is_gamepad(i)) continue;
        if (void* pad = hp::host_gamepad_open(i)) f(pad);
    }
}

}  // namespace fennrel::input
