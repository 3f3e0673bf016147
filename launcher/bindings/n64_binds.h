// The N64 family's bindings: input.cfg, the keyboard and shared-gamepad
// table the N64 games read (lines "<dev>.<input>.<slot>=<field>", devices
// "kb" and "pad", 18 inputs, 2 slots), and the N64 gamepad profile store
// (input.ini beside it). Every change rewrites input.cfg at once (temp file
// and rename); a file that cannot be written keeps the change in memory and
// says so in one line naming the file.
#pragma once

#include <cstdint>

extern "C" {

constexpr int kN64Inputs = 18;

// Kinds: 0 none (code -1), 1 key (SDL scancode), 2 SDL gamepad button,
// 3 / 4 SDL gamepad axis positive / negative, 5 raw joystick button,
// 6 / 7 raw joystick axis positive / negative.
void vui_n64_binds_init(const char* path);
void vui_n64_binds_get(const char* path, int32_t device, int32_t input, int32_t slot, int32_t* kind, int32_t* code);
void vui_n64_binds_set(const char* path, int32_t device, int32_t input, int32_t slot, int32_t kind, int32_t code);
void vui_n64_binds_reset_device(const char* path, int32_t device);
void vui_n64_binds_label(int32_t kind, int32_t code, char* out, int32_t size);

void vui_n64_pad_binds_path(const char* keybinds_path, char* out, int32_t size);
void vui_n64_pad_binds_source(const char* path, const char* guid, int32_t input, char* out, int32_t size);
void vui_n64_pad_binds_init(const char* path);
void vui_n64_pad_binds_set(const char* path, const char* guid, int32_t input, int32_t kind, int32_t code,
                           int32_t direction);
void vui_n64_pad_binds_reset(const char* path, const char* guid);
void vui_n64_pad_binds_remember(const char* path, const char* guid, const char* name, int32_t deadzone);
void vui_n64_pad_binds_save_profile(const char* path, const char* guid, const char* name, int32_t custom,
                                    int32_t deadzone);
void vui_n64_pad_binds_rename(const char* path, const char* guid, const char* name);
void vui_n64_pad_binds_delete(const char* path, const char* guid);
int32_t vui_n64_pad_binds_known_count(const char* path);
int32_t vui_n64_pad_binds_known_at(const char* path, int32_t index, char* guid, int32_t guid_size, char* name,
                                   int32_t name_size);
void vui_n64_pad_binds_name(const char* path, const char* guid, char* out, int32_t size);
int32_t vui_n64_pad_binds_name_is_custom(const char* path, const char* guid);
int32_t vui_n64_pad_binds_deadzone(const char* path, const char* guid);

}  // extern "C"
