#include "host/input/mouse_capture.h"

#include "config/host_option_values.h"
#include "host/input/input_config.h"
#include "host/input/pad_read.h"
#include "platform/input/host_input.h"

namespace {
bool s_captured = false;
// The player's choice: settings.toml's [controller] mouse_capture at the
// first look, then the capture key's (-1 not taken yet).
int s_wanted = -1;

// The player's choice as it stands (settings.toml's at the first look).
int& wanted() {
    if (s_wanted < 0) s_wanted = host_option_values.capture_mouse ? 1 : 0;
    return s_wanted;
}

bool mouse_player() {
    namespace hp = fennrel::platform;
    return !pad_frame_settings().headless && player_input().kind == kDeviceMouse && hp::host_window_present();
}
}  // namespace

extern "C" void mouse_capture_sync(void) {
    const bool want = mouse_player() && wanted() == 1;
    if (want == s_captured) return;
    const auto& b = fennrel::platform::host_input_backend();
    const int now_on = b.set_relative_mouse ? b.set_relative_mouse(b.user, want ? 1 : 0) : 0;
    s_captured = want && now_on == 1;
}

extern "C" int mouse_capture_active(void) { return s_captured; }

extern "C" int mouse_capture_toggle(void) {
    if (!mouse_player()) return -1;
    wanted() = wanted() == 1 ? 0 : 1;
    mouse_capture_sync();
    return s_captured ? 1 : 0;
}
