// The launcher's gamepads: up to eight attached pads kept open, their
// gyroscopes when the game offers gyro aiming, and two questions about an
// open pad (buttons held, at rest). SDL 2's game-controller buttons number
// as SDL 3's gamepad buttons do up to 20; buttons 21..25 read 0.
#pragma once

#include <cstdint>

extern "C" {

struct LauncherPadInfo {
    uint32_t id;
    char name[64];
    char guid[40];
    int32_t has_gyro;
    float gyro_z;
};

int32_t launcher_input_poll(LauncherPadInfo* out, int32_t capacity, int32_t gyro_wanted);
uint32_t launcher_input_gamepad_button_mask(uint32_t id);
int32_t launcher_input_gamepad_at_rest(uint32_t id);
void launcher_input_shutdown(void);

}  // extern "C"
