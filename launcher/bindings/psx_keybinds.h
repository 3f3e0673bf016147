// The PlayStation keyboard bindings of the launcher: two keys (slots 0 and
// 1) for each of the 24 inputs of up to five players, read from and written
// to keybinds.ini, the file the game's own input reader takes. Key codes: 0
// none, an SDL scancode, or 513..517 for mouse buttons 1..5. Players are
// 0..4, inputs 0..23 (up, down, left, right, triangle, circle, cross,
// square, l1, l2, r1, r2, l3, r3, start, select, then the left and right
// stick directions). Every change writes the whole file at once.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// Loads the file (defaults for a missing or useless one; only a missing one
// is then written); the number of binding lines read that count.
int32_t vui_psx_binds_init(const char* path);
int32_t vui_psx_binds_get(const char* path, int32_t player, int32_t input);
int32_t vui_psx_binds_get_slot(const char* path, int32_t player, int32_t input, int32_t slot);
void vui_psx_binds_set(const char* path, int32_t player, int32_t input, int32_t code);
void vui_psx_binds_set_slot(const char* path, int32_t player, int32_t input, int32_t slot, int32_t code);
void vui_psx_binds_save(const char* path);
// Copies one player's keys from another keybinds file; 1 when copied.
int32_t vui_psx_binds_load_profile(const char* path, int32_t player, const char* other_path);
void vui_psx_binds_reset(const char* path, int32_t player);

// A key name as the file holds it ("None", "Mouse1".., SDL's names, a few
// aliases) to its code; unknown names are 0.
int32_t psx_kb_name_to_scancode(const char* name);
// The file's name of a code (into buffer).
void psx_kb_code_name(int32_t code, char* buffer, size_t size);

}  // extern "C"
