// A fake host-input backend for the input tests: a clock, a window, the
// keyboard, the mouse and gamepads, all set by the test; pushed events and
// relative-mode changes are recorded.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host/input/input_config.h"
#include "host/input/keybinds.h"
#include "host/input/local_mouse.h"
#include "host/input/pad_sampling.h"
#include "input/sio.h"
#include "platform/input/host_input.h"

namespace fake_input {

struct Pad {
    std::string guid = "0300aaaa";
    std::string name = "Pad";
    bool open = false;
    bool buttons[32] = {};
    int16_t axes[6] = {};
    bool has_triggers = true;
};

struct Host {
    uint64_t now_ns = 1'000'000'000;
    bool window = false, focused = true;
    int win_w = 1600, win_h = 900;
    uint8_t keys[512] = {};
    uint32_t mouse = 0;
    float px = 0, py = 0, dx = 0, dy = 0;
    bool relative = false, relative_ok = true;
    std::vector<Pad> pads;
    std::vector<std::string> pushed;
};

inline Host& host() {
    static Host h;
    return h;
}

inline Pad* pad_of(void* p) { return static_cast<Pad*>(p); }

// Resets the fake and every piece of input state the tests touch, and installs the fake.
inline void install() {
    player_input() = PlayerInput{};  // no gamepad left over from an earlier case
    host() = Host{};
    namespace hp = fennrel::platform;
    hp::HostInputBackend b;
    b.mouse_buttons = [](void*) { return host().mouse; };
    b.ticks_ns = [](void*) { return host().now_ns; };
    b.window_present = [](void*) { return int(host().window); };
    b.window_focused = [](void*) { return int(host().focused); };
    b.window_size = [](void*, int* w, int* h) { *w = host().win_w, *h = host().win_h; };
    b.window_id = [](void*) { return host().window ? 7u : 0u; };
    b.keyboard_state = [](void*) -> const uint8_t* { return host().keys; };
    b.mouse_state = [](void*, float* x, float* y) {
        *x = host().px, *y = host().py;
        return host().mouse;
    };
    b.relative_mouse_state = [](void*, float* x, float* y) {
        *x = host().dx, *y = host().dy;
        return host().mouse;
    };
    b.set_relative_mouse = [](void*, int on) {
        if (host().relative_ok) host().relative = on;
        return int(host().relative);
    };
    b.joystick_count = [](void*) { return int(host().pads.size()); };
    b.joystick_is_gamepad = [](void*, int) { return 1; };
    b.gamepad_open = [](void*, int i) -> void* {
        host().pads[size_t(i)].open = true;
        return &host().pads[size_t(i)];
    };
    b.joystick_instance = [](void*, int i) { return int32_t(i); };
    b.joystick_guid = [](void*, int i, char* out, int size) {
        std::snprintf(out, size_t(size), "%s", host().pads[size_t(i)].guid.c_str());
    };
    b.gamepad_attached = [](void*, void*) { return 1; };
    b.gamepad_name = [](void*, void* p) { return pad_of(p)->name.c_str(); };
    b.gamepad_close = [](void*, void* p) { pad_of(p)->open = false; };
    b.gamepad_guid = [](void*, void* p, char* out, int size) { std::snprintf(out, size_t(size), "%s", pad_of(p)->guid.c_str()); };
    b.gamepad_instance = [](void*, void* p) { return int32_t(pad_of(p) - host().pads.data()); };
    b.gamepad_button = [](void*, void* p, int button) { return int(button >= 0 && button < 32 && pad_of(p)->buttons[button]); };
    b.gamepad_has_axis = [](void*, void* p, int axis) { return int(axis < 4 || pad_of(p)->has_triggers); };
    b.gamepad_axis = [](void*, void* p, int axis) { return pad_of(p)->axes[axis]; };
    b.push_key = [](void*, int sc, int32_t, uint16_t mods, int down) {
        host().pushed.push_back("key " + std::to_string(sc) + (down ? " down" : " up") + " mods " + std::to_string(mods));
        return 1;
    };
    b.push_gamepad_button = [](void*, int32_t inst, int button, int down) {
        host().pushed.push_back("button " + std::to_string(inst) + " " + std::to_string(button) + (down ? " down" : " up"));
        return 1;
    };
    b.push_mouse_motion = [](void*, float x, float y) {
        host().pushed.push_back("motion " + std::to_string(int(x)) + "," + std::to_string(int(y)));
        return 1;
    };
    b.push_mouse_wheel = [](void*, float a, float, float) {
        host().pushed.push_back("wheel " + std::to_string(int(a)));
        return 1;
    };
    b.push_mouse_button = [](void*, int button, int down, float, float) {
        host().pushed.push_back("mouse " + std::to_string(button) + (down ? " down" : " up"));
        return 1;
    };
    hp::set_host_input_backend(&b);
    pad_sampling_reset_for_tests();
    sio_init();
    sio_set_pad_connected(0, 1);
}

// Takes the fake out again and forgets what the cases left in the input
// state: the mouse policy and capture, controls held back from the game.
inline void uninstall() {
    psx_local_mouse_clear();
    for (int player = 1; player <= 4; ++player)
        for (uint32_t code = 1; code < 1024; ++code) psx_keybinds_release_control(player, code);
    fennrel::platform::set_host_input_backend(nullptr);
    player_input() = PlayerInput{};
    pad_sampling_reset_for_tests();
}

// A fixture that puts the input state back after each case.
class InputTest : public ::testing::Test {
protected:
    void TearDown() override { uninstall(); }
};

// Player 1 on the first fake gamepad with the given pad mode.
inline Pad& use_gamepad(int32_t pad_mode) {
    host().pads.resize(1);
    set_player_device("gamepad", pad_mode);
    player_input().gamepad = &host().pads[0];
    return host().pads[0];
}

}  // namespace fake_input
