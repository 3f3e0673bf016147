// The NES family's keybinds.ini: four keyboard players ([player1] ..
// [player4], 8 buttons each: up, down, left, right, a, b, start, select),
// the light-gun switches ([zapper] mouse and crosshair) and twelve camera
// keys ([camera]). The gamepad sections belong to the game. A missing file
// is created with the defaults; every change sets its lines through
// launcher_ini_kv_write (temp file and rename) and keeps every other line.
#pragma once

#include <cstdint>

extern "C" {

constexpr int kNesButtons = 8;
constexpr int kNesCameraKeys = 12;

void vui_nes_binds_init(const char* path);
int32_t vui_nes_binds_get(const char* path, int32_t player, int32_t button);
void vui_nes_binds_set(const char* path, int32_t player, int32_t button, int32_t code);
void vui_nes_binds_reset(const char* path, int32_t player);
void vui_nes_zapper_get(const char* path, int32_t* mouse, int32_t* crosshair);
void vui_nes_zapper_set(const char* path, int32_t mouse, int32_t crosshair);
int32_t vui_nes_camera_bind_get(const char* path, int32_t index);
void vui_nes_camera_bind_set(const char* path, int32_t index, int32_t code);
void vui_nes_camera_bind_reset(const char* path);
// A key name as the file holds it: SDL's names and a few aliases ("enter",
// "lshift", "esc", ...); 0 for none.
int32_t nes_kb_name_to_scancode(const char* name);

}  // extern "C"
