#include "host/input/mouse_capture.h"

#include "host/input/input_config.h"
#include "host/input/pad_read.h"
#include "platform/input/host_input.h"

namespace {
bool s_captured = false;
}

extern "C" void mouse_capture_sync(void) {
    namespace hp = fennrel::platform;
    const bool want = !pad_frame_settings().headless && player_input().kind == kDeviceMouse && hp::host_window_present();
    if (want == s_captured) return;
    const auto& b = hp::host_input_backend();
    const int now_on = b.set_relative_mouse ? b.set_relative_mouse(b.user, want ? 1 : 0) : 0;
    s_captured = want && now_on == 1;
}

extern "C" int mouse_capture_active(void) { return s_captured; }
