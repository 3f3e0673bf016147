// The console's own fallback game menu, for runs without an in-game menu
// provider: pick a disc of the roster and insert it, or resume. A runtime
// menu model of three items drawn into a 640 x 480 image the presenters
// stretch over the window; the runtime menu loop holds the game while it is
// open.
#pragma once

#include <cstdint>

struct MarlRuntimeUi;

extern "C" {

// Made while the run is set up: destroys an earlier menu, enables the
// fallback and sizes "Selected disc" to the roster.
MarlRuntimeUi* psx_runtime_menu_init(void);
// 1 when it opened (refused without a menu, with the fallback disabled, or
// during netplay).
int psx_runtime_menu_open(void);
void psx_runtime_menu_close(void);
int psx_runtime_menu_is_open(void);
// Codes 0..6 (menu, back, up, down, left, right, accept) go to the menu.
void psx_runtime_menu_input(int code, int repeat);
int psx_runtime_menu_select_disc(int disc);
int psx_runtime_menu_insert(void);
int psx_runtime_menu_selected_disc(void);
MarlRuntimeUi* psx_runtime_menu_model(void);
void psx_runtime_menu_set_fallback_enabled(int enabled);
int psx_runtime_menu_fallback_enabled(void);
// While open: the menu drawn over 0xFF10151C, 640 x 480.
int psx_runtime_menu_overlay_image(const uint32_t** pixels, int* w, int* h);
// What presenters draw on top: this menu when open, else the save-state panel.
int psx_host_menu_overlay_image(const uint32_t** pixels, int* w, int* h);
// Drops the menu (tests, teardown).
void psx_runtime_menu_shutdown(void);

}  // extern "C"
