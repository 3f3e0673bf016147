// The console menu provider's own ImGui context and its OpenGL 3 backend.
#pragma once

#include "menu/runtime_ui/runtime_ui.h"

namespace fennrel::menu_imgui {

// The UI scale for a drawing size and the window's display scale: the
// 640 x 480 fit, raised towards the 1280 x 720 fit at the display scale.
float ui_scale(int width, int height, float display_scale);
// One frame of the menu in the provider's context (caller holds the lock).
void provider_draw(MarlRuntimeUi* ui, int width, int height, float display_scale);
// GL errors raised by the menu's drawing so far in this run.
unsigned gl_error_count();
// Shuts the backend down and destroys the context.
void provider_release();

}  // namespace fennrel::menu_imgui
