// Keyboard and mouse-button bindings of the five pads and the GunCon, kept in
// keybinds.ini. Input codes: 0 unbound, 1..511 scancodes, 513..517 mouse
// buttons 1..5. Players are numbered 1..5 in every call.
#pragma once

#include <cstdint>

extern "C" {

void psx_keybinds_init(const char* path);
void psx_keybinds_save(void);
// The primary table, [5][24].
const uint32_t (*psx_keybinds_get(void))[24];
int psx_keybinds_button_count(void);
const char* psx_keybinds_button_name(int index);
const char* psx_keybinds_button_label(int index);
uint32_t psx_keybinds_get_button(int player, int index);
void psx_keybinds_set_button(int player, int index, uint32_t code);
uint32_t psx_keybinds_get_button_alt(int player, int index);
void psx_keybinds_set_button_alt(int player, int index, uint32_t code);
void psx_keybinds_reset_player(int player);
uint16_t psx_keybinds_pad_word(const uint8_t* keys, int player);
void psx_keybinds_sticks(const uint8_t* keys, int player, uint8_t io[4]);
int psx_keybinds_dpad_active(const uint8_t* keys, int player);
int psx_keybinds_guncon_held(const uint8_t* keys, int index);
uint32_t psx_keybinds_guncon_get(int index, int secondary);
const char* psx_keybinds_guncon_name(int index);
void psx_keybinds_suppress_control(int player, uint32_t code);
void psx_keybinds_release_control(int player, uint32_t code);
int psx_keybinds_control_suppressed(int player, uint32_t code);
void psx_keybinds_host_keys(const uint8_t* keys, uint8_t out[512]);
int psx_keybinds_set_session_player(int player, const uint32_t codes[24]);
void psx_keybinds_clear_session_players(void);

// The path keybinds.ini is read from and saved to.
const char* psx_keybinds_path(void);

}  // extern "C"
