#include "launcher/bindings/bindings.h"

#include <cstring>
#include <string>

#include "launcher/bindings/hotkeys.h"
#include "launcher/bindings/psx_keybinds.h"
#include "launcher/model/model.h"

namespace {

char g_config_path[1024];
char g_keybinds_path[1024];

bool psx(const LauncherModel* m) { return m && m->profile && std::strcmp(m->profile->id, "psx") == 0; }

}  // namespace

extern "C" {

void launcher_binds_load(LauncherModel* model, const char* config_path, const char* keybinds_path) {
    if (!model) return;
    copy_str(g_config_path, sizeof g_config_path, config_path ? config_path : "");
    copy_str(g_keybinds_path, sizeof g_keybinds_path, keybinds_path && *keybinds_path ? keybinds_path : "keybinds.ini");
    if (psx(model)) vui_psx_binds_init(g_keybinds_path);
    launcher_binds_set_config_path(config_path);
    reload_hotkey_display(model);
}

const char* launcher_binds_keybinds_path(void) { return g_keybinds_path; }

void launcher_binds_set_button_slot(LauncherModel* model, int32_t player, int32_t input, int32_t slot, int32_t code) {
    if (!psx(model) || player < 1 || player > 8 || input < 0 || input > 23) return;
    vui_psx_binds_set_slot(g_keybinds_path, player - 1, input, slot, code);
}

void launcher_binds_set_button(LauncherModel* model, int32_t player, int32_t input, int32_t code) {
    launcher_binds_set_button_slot(model, player, input, 0, code);
}

void launcher_binds_reset_player(LauncherModel* model, int32_t player) {
    if (!psx(model) || player < 1 || player > 8) return;
    vui_psx_binds_reset(g_keybinds_path, player - 1);
}

int32_t launcher_binds_key(LauncherModel* model, int32_t player, int32_t input, int32_t slot) {
    if (!psx(model) || player < 1 || player > 8) return 0;
    return vui_psx_binds_get_slot(g_keybinds_path, player - 1, input, slot);
}

}  // extern "C"
