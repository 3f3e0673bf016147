// The console's built-in in-game menu provider: one runtime menu built from
// the standard catalogue plus console items, every item mapped to the host
// through PsxMenuHost; keyboard and gamepad events become menu inputs, and
// the menu is drawn with the immediate-mode renderer in an ImGui context of
// its own (OpenGL 3). All of its state sits behind one mutex.
#pragma once

#include <cstdint>
#include <mutex>

#include "platform/host_frame_services.h"
#include "menu/runtime_ui/runtime_ui.h"

extern "C" {
const PsxMenuProvider* marl_ui_psx_menu_provider(void);
// Code 0 toggles the menu; the others go to the menu as presses.
void marl_ui_psx_menu_input(int code);
// The open menu drawn into a 0xAARRGGBB image by the software menu renderer
// (for a presenter without OpenGL); 0, nothing drawn, while it is closed.
int marl_ui_psx_menu_draw_image(uint32_t* pixels, int width, int height, int stride);
}

namespace vui_psx {
std::mutex& lock();
MarlRuntimeUi* model();  // the current menu (hold the lock)
void input(int code);    // marl_ui_psx_menu_input for callers holding the lock
void set_window(void* window);
int sdl_event(const void* event);
void draw(int width, int height);
void release_gl();
}  // namespace vui_psx
