#include "launcher/bindings/bindings.h"

#include <cstring>
#include <string>

#include "launcher/bindings/hotkeys.h"
#include "launcher/bindings/pad_binds.h"
#include "launcher/bindings/psx_keybinds.h"
#include "launcher/model/model.h"

namespace {

char g_config_path[1024];
char g_keybinds_path[1024];
char g_pad_path[1024];  // the gamepad profiles, "input.ini" beside the keyboard file

bool psx(const LauncherModel* m) { return m && m->profile && std::strcmp(m->profile->id, "psx") == 0; }

}  // namespace

extern "C" {

void launcher_binds_load(LauncherModel* model, const char* config_path, const char* keybinds_path) {
    if (!model) return;
    copy_str(g_config_path, sizeof g_config_path, config_path ? config_path : "");
    copy_str(g_keybinds_path, sizeof g_keybinds_path, keybinds_path && *keybinds_path ? keybinds_path : "keybinds.ini");
    vui_pad_binds_sibling_path(g_keybinds_path, "input.ini", g_pad_path, sizeof g_pad_path);
    if (psx(model)) {
        vui_psx_binds_init(g_keybinds_path);
        vui_psx_pad_binds_init(g_pad_path);
    }
    launcher_binds_set_config_path(config_path);
    reload_hotkey_display(model);
}

const char* launcher_binds_keybinds_path(void) { return g_keybinds_path; }
const char* launcher_binds_pad_path(void) { return g_pad_path; }

int32_t launcher_binds_psx_known_count(void) { return vui_psx_pad_binds_known_count(g_pad_path); }

int32_t launcher_binds_psx_known_at(int32_t index, char* guid, int32_t guid_size, char* name, int32_t name_size) {
    return vui_psx_pad_binds_known_at(g_pad_path, index, guid, guid_size, name, name_size);
}

int32_t launcher_binds_psx_name_is_custom(const char* guid) {
    return guid && *guid ? vui_psx_pad_binds_name_is_custom(g_pad_path, guid) : 0;
}

void launcher_binds_forget_psx_gamepad(const char* guid) { vui_psx_pad_binds_delete(g_pad_path, guid); }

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
