#include "launcher/bindings/bindings.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/bindings/generic_keybinds.h"
#include "launcher/bindings/hotkeys.h"
#include "launcher/bindings/pad_binds.h"
#include "launcher/bindings/psx_keybinds.h"
#include "launcher/model/model.h"
#include "launcher/window/gamepads.h"
#include "platform/sdl/sdl_library.h"

namespace {

char g_config_path[1024];
char g_keybinds_path[1024];
char g_pad_path[1024];  // the gamepad profiles, "input.ini" beside the keyboard file

bool psx(const LauncherModel* m) { return m && m->profile && std::strcmp(m->profile->id, "psx") == 0; }

// The families without a binding module of their own use the generic
// keyboard file (keybinds.ini in the working folder). The families with one
// (n64, nes, genesis, gb, gbc) have no module in this build and bind nothing.
bool binds_generic(const LauncherModel* m) {
    if (!m) return false;
    if (!m->profile) return true;
    for (const char* id : {"psx", "n64", "nes", "genesis", "gb", "gbc"})
        if (std::strcmp(m->profile->id, id) == 0) return false;
    return true;
}

constexpr int kBindPlayers = 8;
constexpr int kBindInputs = 24;
constexpr int32_t kSourceKeyboard = 1, kSourceGamepad = 2;

// A pad name that says nothing of the pad.
bool binds_no_name(const char* name) { return !name || !*name || std::strcmp(name, "Gamepad") == 0; }

bool binds_gamepad_player(const LauncherModel* m, int p) {
    return m->settings.input_source[p] == kSourceGamepad;
}
const char* binds_guid(const LauncherModel* m, int p) { return m->settings.pad_guid[p]; }
bool binds_has_guid(const LauncherModel* m, int p) { return m->settings.pad_guid[p][0] != '\0'; }

// The player's claim is the instance id plus 1 of the pad it holds, 0 for none.
void binds_hold_pad(LauncherModel* m, int p, int32_t instance) {
    m->pad_device_number[p] = instance;
    m->settings.pad_device[p] = instance + 1;
}
void binds_release_pad(LauncherModel* m, int p) {
    m->pad_device_number[p] = 0;
    m->settings.pad_device[p] = 0;
}

void binds_stored_name(const char* guid, char* out, size_t size) {
    vui_psx_pad_binds_name(g_pad_path, guid, out, int32_t(size));
}

int binds_visible_players(const LauncherModel* m) {
    return std::clamp(int(launcher_model_visible_player_count(m)), 0, kBindPlayers);
}

// The attached pad of a player who has a GUID: the one it holds when that is
// still this model of pad and no one else's, else the first free one of
// its model; -1 for none.
int binds_find_attached(const LauncherModel* m, int p, const LauncherPadInfo* pads, int count) {
    const int32_t claim = m->settings.pad_device[p];
    if (claim != 0)
        for (int i = 0; i < count; ++i)
            if (int32_t(pads[i].id) == claim - 1 && std::strcmp(pads[i].guid, binds_guid(m, p)) == 0 &&
                !psx_instance_claimed_by_other(m, p, int32_t(pads[i].id)))
                return i;
    for (int i = 0; i < count; ++i)
        if (std::strcmp(pads[i].guid, binds_guid(m, p)) == 0 && !psx_instance_claimed_by_other(m, p, int32_t(pads[i].id)))
            return i;
    return -1;
}

// A pad SDL gives no name of its own ("Gamepad") is shown by its stored
// name, else by the fallback name, from the moment a player takes it.
void binds_take_pad(LauncherModel* m, int p, const LauncherPadInfo& pad) {
    char name[64];
    if (binds_no_name(pad.name)) {
        binds_stored_name(pad.guid, name, sizeof name);
        if (binds_no_name(name)) launcher_binds_fallback_pad_name(pad.guid, name, sizeof name);
    } else {
        copy_str(name, sizeof name, pad.name);
    }
    launcher_model_set_source(m, p, kSourceGamepad, int(pad.id), name, pad.guid);
}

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
        launcher_binds_hydrate_psx_pad_names(model);
    } else if (binds_generic(model)) {
        marlui_keybinds_init(nullptr);
    }
    launcher_binds_refresh(model);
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
    reload_player_display(model, player);
}

void launcher_binds_set_button(LauncherModel* model, int32_t player, int32_t input, int32_t code) {
    if (binds_generic(model)) {
        int32_t count = 0;
        const int32_t* rows = active_kb_index(model, &count);
        if (player < 1 || player > 2 || input < 0 || input >= count) return;
        marlui_keybinds_set_button(player, rows[input], code);
        marlui_keybinds_save();
        scancode_label(code, model->bind_labels[player - 1][input][0], sizeof model->bind_labels[player - 1][input][0]);
        return;
    }
    launcher_binds_set_button_slot(model, player, input, 0, code);
}

// A player on a gamepad resets that controller's profile only; its keys stay.
void launcher_binds_reset_player(LauncherModel* model, int32_t player) {
    if (binds_generic(model)) {
        if (player < 1 || player > 2) return;
        marlui_keybinds_reset_player(player);
        marlui_keybinds_save();
        reload_player_display(model, player);
        return;
    }
    if (!psx(model) || player < 1 || player > 8) return;
    if (binds_has_guid(model, player - 1)) vui_psx_pad_binds_reset(g_pad_path, binds_guid(model, player - 1));
    else vui_psx_binds_reset(g_keybinds_path, player - 1);
    reload_player_display(model, player);
}

int32_t launcher_binds_key(LauncherModel* model, int32_t player, int32_t input, int32_t slot) {
    if (!psx(model) || player < 1 || player > 8) return 0;
    return vui_psx_binds_get_slot(g_keybinds_path, player - 1, input, slot);
}

void scancode_label(int32_t code, char* out, size_t size) {
    if (!out || size == 0) return;
    const size_t most = std::min<size_t>(size, 32);
    if (code >= 513 && code <= 517) {
        std::snprintf(out, most, "Mouse%d", int(code - 512));
        return;
    }
    const char* name = code > 0 && code < SDL_NUM_SCANCODES
                           ? fennrel::platform::sdl().SDL_GetScancodeName(SDL_Scancode(code))
                           : nullptr;
    std::snprintf(out, most, "%s", name && *name ? name : "(unbound)");
}

void launcher_binds_fallback_pad_name(const char* guid, char* out, size_t size) {
    if (!out || size == 0) return;
    const size_t n = guid ? std::strlen(guid) : 0;
    if (n >= 8) std::snprintf(out, size, "Controller \xE2\x80\xA6%s", guid + n - 8);
    else if (n > 0) std::snprintf(out, size, "Controller %s", guid);
    else std::snprintf(out, size, "Controller");
}

void reload_player_display(LauncherModel* model, int32_t player) {
    if (!model || player < 1 || player > kBindPlayers) return;
    const int p = player - 1;
    auto& rows = model->bind_labels[p];
    int32_t generic_count = 0;
    const int32_t* generic_rows = binds_generic(model) ? active_kb_index(model, &generic_count) : nullptr;
    for (int i = 0; i < kBindInputs; ++i) {
        if (!psx(model)) {
            for (auto& label : rows[i]) copy_str(label, sizeof label, "(unbound)");
            if (generic_rows && player <= 2 && i < generic_count)
                scancode_label(marlui_keybinds_get_button(player, generic_rows[i]), rows[i][0], sizeof rows[i][0]);
            continue;
        }
        // Players 6 to 8 have no keys in keybinds.ini: the reader answers 0.
        for (int slot = 0; slot < 2; ++slot)
            scancode_label(vui_psx_binds_get_slot(g_keybinds_path, p, i, slot), rows[i][slot], sizeof rows[i][slot]);
        vui_psx_pad_binds_label(g_pad_path, binds_guid(model, p), i, rows[i][2], int32_t(sizeof rows[i][2]));
    }
}

void launcher_binds_refresh(LauncherModel* model) {
    for (int32_t player = 1; player <= kBindPlayers; ++player) reload_player_display(model, player);
}

void launcher_binds_set_pad_button(LauncherModel* model, int32_t player, int32_t input, int32_t kind, int32_t code,
                                   int32_t direction) {
    if (!psx(model) || player < 1 || player > kBindPlayers || input < 0 || input >= kBindInputs) return;
    const int p = player - 1;
    if (!binds_has_guid(model, p)) return;
    vui_psx_pad_binds_set(g_pad_path, binds_guid(model, p), input, kind, code, direction);
    vui_psx_pad_binds_remember(g_pad_path, binds_guid(model, p), model->pad_name[p], -1);
    vui_psx_pad_binds_label(g_pad_path, binds_guid(model, p), input, model->bind_labels[p][input][2],
                            int32_t(sizeof model->bind_labels[p][input][2]));
}

void launcher_binds_hydrate_psx_pad_names(LauncherModel* model) {
    if (!psx(model)) return;
    for (int p = 0; p < kBindPlayers; ++p) {
        if (!binds_gamepad_player(model, p) || !binds_has_guid(model, p) || !binds_no_name(model->pad_name[p]))
            continue;
        char stored[64];
        binds_stored_name(binds_guid(model, p), stored, sizeof stored);
        if (!binds_no_name(stored)) copy_str(model->pad_name[p], sizeof model->pad_name[p], stored);
        else launcher_binds_fallback_pad_name(binds_guid(model, p), model->pad_name[p], sizeof model->pad_name[p]);
    }
}

int32_t psx_instance_claimed_by_other(const LauncherModel* model, int32_t player_index, int32_t instance_id) {
    if (!model) return 0;
    for (int q = 0; q < kBindPlayers; ++q)
        if (q != player_index && model->settings.input_source[q] == kSourceGamepad &&
            model->settings.pad_device[q] == instance_id + 1)
            return 1;
    return 0;
}

void launcher_binds_sync_psx_pad_sources(LauncherModel* model, const LauncherPadInfo* pads, int32_t count) {
    if (!psx(model)) return;
    if (!pads) count = 0;
    count = std::clamp(count, 0, 8);
    const int shown = binds_visible_players(model);
    for (int p = 0; p < shown; ++p) {
        if (!binds_gamepad_player(model, p)) continue;
        if (!binds_has_guid(model, p)) {
            if (count > 0) {
                int pick = 0;
                for (int i = 0; i < count; ++i)
                    if (pads[i].guid[0] && !psx_instance_claimed_by_other(model, p, int32_t(pads[i].id))) {
                        pick = i;
                        break;
                    }
                binds_take_pad(model, p, pads[pick]);
            } else {
                // Nothing attached: the first stored controller no other
                // gamepad player is on.
                bool taken = false;
                const int32_t known = vui_psx_pad_binds_known_count(g_pad_path);
                for (int32_t k = 0; k < known && !taken; ++k) {
                    char guid[40], name[64];
                    if (!vui_psx_pad_binds_known_at(g_pad_path, k, guid, sizeof guid, name, sizeof name)) break;
                    bool used = false;
                    for (int q = 0; q < kBindPlayers; ++q)
                        used = used || (q != p && binds_gamepad_player(model, q) && std::strcmp(binds_guid(model, q), guid) == 0);
                    if (used) continue;
                    launcher_model_set_source(model, p, kSourceGamepad, 0, name, guid);
                    taken = true;
                }
                if (!taken) continue;
            }
        }
        const int found = binds_find_attached(model, p, pads, count);
        char stored[64];
        binds_stored_name(binds_guid(model, p), stored, sizeof stored);
        if (found < 0) {
            if (!binds_no_name(stored)) copy_str(model->pad_name[p], sizeof model->pad_name[p], stored);
            else if (binds_no_name(model->pad_name[p]))
                launcher_binds_fallback_pad_name(binds_guid(model, p), model->pad_name[p], sizeof model->pad_name[p]);
            binds_release_pad(model, p);
            continue;
        }
        const LauncherPadInfo& pad = pads[found];
        binds_hold_pad(model, p, int32_t(pad.id));
        if (vui_psx_pad_binds_name_is_custom(g_pad_path, binds_guid(model, p)) && stored[0]) {
            copy_str(model->pad_name[p], sizeof model->pad_name[p], stored);
        } else if (!binds_no_name(pad.name) && std::strncmp(model->pad_name[p], pad.name, 63) != 0) {
            copy_str(model->pad_name[p], sizeof model->pad_name[p], pad.name);
            vui_psx_pad_binds_remember(g_pad_path, binds_guid(model, p), model->pad_name[p], -1);
        }
    }
}

void launcher_binds_apply_psx_pad_profile(LauncherModel* model, int32_t player_index) {
    if (!psx(model)) return;
    const int p = std::clamp(int(player_index), 0, kBindPlayers - 1);
    if (!binds_gamepad_player(model, p) || !binds_has_guid(model, p)) return;
    char stored[64];
    binds_stored_name(binds_guid(model, p), stored, sizeof stored);
    if (!binds_no_name(stored)) copy_str(model->pad_name[p], sizeof model->pad_name[p], stored);
    model->settings.deadzone[p] = vui_psx_pad_binds_deadzone(g_pad_path, binds_guid(model, p));
    reload_player_display(model, p + 1);
}

void launcher_binds_save_psx_gamepad(LauncherModel* model, int32_t player) {
    if (!psx(model) || player < 1 || player > kBindPlayers) return;
    const int p = player - 1;
    if (!binds_gamepad_player(model, p) || !binds_has_guid(model, p)) return;
    char name[64];
    if (!binds_no_name(model->pad_name[p])) copy_str(name, sizeof name, model->pad_name[p]);
    else launcher_binds_fallback_pad_name(binds_guid(model, p), name, sizeof name);
    const int32_t custom = vui_psx_pad_binds_name_is_custom(g_pad_path, binds_guid(model, p));
    vui_psx_pad_binds_save_profile(g_pad_path, binds_guid(model, p), name, custom,
                                   std::clamp(model->settings.deadzone[p], 0, 100));
    copy_str(model->pad_name[p], sizeof model->pad_name[p], name);
    reload_player_display(model, player);
}

void launcher_binds_rename_psx_gamepad(LauncherModel* model, int32_t player, const char* name) {
    if (!psx(model) || player < 1 || player > kBindPlayers || !name || !*name) return;
    const int p = player - 1;
    if (!binds_has_guid(model, p)) return;
    vui_psx_pad_binds_rename(g_pad_path, binds_guid(model, p), name);
    copy_str(model->pad_name[p], sizeof model->pad_name[p], name);
}

void launcher_binds_delete_psx_gamepad(LauncherModel* model, int32_t player) {
    if (!psx(model) || player < 1 || player > kBindPlayers) return;
    if (!binds_has_guid(model, player - 1)) return;
    const std::string guid = binds_guid(model, player - 1);
    vui_psx_pad_binds_delete(g_pad_path, guid.c_str());
    for (int q = 0; q < kBindPlayers; ++q)
        if (binds_gamepad_player(model, q) && guid == binds_guid(model, q))
            launcher_model_set_source(model, q, kSourceKeyboard, 0, nullptr, nullptr);
    launcher_binds_refresh(model);
}

void launcher_binds_save_psx_keyboard(LauncherModel* model, int32_t player) {
    if (!psx(model) || player < 1 || player > kBindPlayers) return;
    vui_psx_binds_save(g_keybinds_path);
    reload_player_display(model, player);
}

int32_t launcher_binds_load_psx_keyboard(LauncherModel* model, int32_t player, const char* other_path) {
    if (!psx(model) || player < 1 || player > kBindPlayers) return 0;
    const int32_t copied = vui_psx_binds_load_profile(g_keybinds_path, player - 1, other_path);
    reload_player_display(model, player);
    return copied;
}

void launcher_binds_prepare_psx_launch(LauncherModel* model, const LauncherPadInfo* pads, int32_t count) {
    if (!psx(model)) return;
    if (!pads) count = 0;
    count = std::clamp(count, 0, 8);
    for (int p = 0; p < kBindPlayers; ++p) {
        if (!binds_gamepad_player(model, p)) continue;
        if (!binds_has_guid(model, p) && count > 0) {
            int pick = 0;
            for (int i = 0; i < count; ++i)
                if (!psx_instance_claimed_by_other(model, p, int32_t(pads[i].id))) {
                    pick = i;
                    break;
                }
            binds_take_pad(model, p, pads[pick]);
        }
        if (!binds_has_guid(model, p)) continue;
        const std::string guid = binds_guid(model, p);
        const int32_t custom = vui_psx_pad_binds_name_is_custom(g_pad_path, guid.c_str());
        char name[64];
        if (custom) {
            binds_stored_name(guid.c_str(), name, sizeof name);
            if (!name[0]) launcher_binds_fallback_pad_name(guid.c_str(), name, sizeof name);
        } else {
            if (!binds_no_name(model->pad_name[p])) copy_str(name, sizeof name, model->pad_name[p]);
            else launcher_binds_fallback_pad_name(guid.c_str(), name, sizeof name);
            const int found = count > 0 ? binds_find_attached(model, p, pads, count) : -1;
            if (found >= 0) {
                if (pads[found].name[0]) copy_str(name, sizeof name, pads[found].name);
                copy_str(model->pad_name[p], sizeof model->pad_name[p], name);
                binds_hold_pad(model, p, int32_t(pads[found].id));
            }
        }
        vui_psx_pad_binds_save_profile(g_pad_path, guid.c_str(), name, custom,
                                       std::clamp(model->settings.deadzone[p], 0, 100));
    }
}

}  // extern "C"
