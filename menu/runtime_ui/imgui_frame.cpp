#include "menu/runtime_ui/imgui_frame.h"

#include <algorithm>
#include <cmath>

namespace fennrel::menu_imgui {

float ui_scale(int width, int height, float display_scale) {
    const float d = std::isfinite(display_scale) && display_scale > 0 ? display_scale : 1.0f;
    const float fit480 = std::min(height / 480.0f, width / 640.0f);
    const float fit720 = std::min(height / 720.0f, width / 1280.0f);
    return std::max(0.1f, std::min(fit480, std::max(d, fit720)));
}

void provider_draw(MarlRuntimeUi*, int, int, float) {}
void provider_release() {}

}  // namespace fennrel::menu_imgui
