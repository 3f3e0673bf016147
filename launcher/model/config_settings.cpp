// The controller configuration cards' settings: the mouse's sensitivity,
// axis inversion and button map (one set for the whole game), the
// gyroscope's sensitivity, and a player's button maps kept in the settings
// record. Each setter keeps the range the model's start-up normalisation
// keeps.
#include <cmath>
#include <cstring>

#include "launcher/model/model.h"
#include "launcher/model/settings_ops.h"

extern "C" {

void launcher_model_set_mouse_sensitivity(LauncherModel* m, float value) {
    if (!m || !std::isfinite(value)) return;
    m->settings.mouse_sensitivity = value < 0.01f ? 0.01f : value > 0.5f ? 0.5f : value;
}

void launcher_model_toggle_mouse_invert_x(LauncherModel* m) {
    if (m) m->settings.mouse_invert_x = m->settings.mouse_invert_x ? 0 : 1;
}

void launcher_model_toggle_mouse_invert_y(LauncherModel* m) {
    if (m) m->settings.mouse_invert_y = m->settings.mouse_invert_y ? 0 : 1;
}

void launcher_model_set_mouse_bind(LauncherModel* m, int which, int button) {
    if (!m || which < 0 || which > 2) return;
    const int count = m->profile ? m->profile->pad_button_count : 0;
    // A button the profile does not have binds nothing.
    m->settings.mouse_buttons[which] = button >= 0 && button < count ? button : -1;
}

void launcher_model_set_gyro_sensitivity(LauncherModel* m, float value) {
    if (!m || !std::isfinite(value)) return;
    m->settings.gyro_sensitivity = value < 0.25f ? 0.25f : value > 4.0f ? 4.0f : value;
}

void launcher_model_reset_player_bindings(LauncherModel* m, int player) {
    if (!m || player < 0 || player > 7) return;
    MarlLauncherCSettings& s = m->settings;
    if (m->has_defaults) {
        std::memcpy(s.key_bindings[player], m->defaults.key_bindings[player], sizeof s.key_bindings[player]);
        std::memcpy(s.pad_bindings[player], m->defaults.pad_bindings[player], sizeof s.pad_bindings[player]);
    } else {
        std::memset(s.key_bindings[player], 0, sizeof s.key_bindings[player]);
        std::memset(s.pad_bindings[player], 0, sizeof s.pad_bindings[player]);
    }
}

}  // extern "C"
