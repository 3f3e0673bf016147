/*
 * Routes the launcher's binding actions to the keyboard and gamepad stores of the model's profile
 * and mirrors what they hold into the model's label tables. launcher_binds_load has to run first,
 * since it sets the file paths that the stores are addressed by. A setter then follows one
 * pattern: check the profile, the player and the input range, write the store, and update the
 * labels. Gamepad profiles are keyed by GUID, so players on the same controller model share one,
 * while the pad_device claims decide which attached pad a player holds. Public functions mostly
 * count players from 1, whereas the arrays inside the model count from 0.
 */
#include "launcher/bindings/bindings.h"

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/bindings/generic_keybinds.h"
#include "launcher/bindings/genesis_gb_binds.h"
#include "launcher/bindings/hotkeys.h"
#include "launcher/bindings/n64_binds.h"
#include "launcher/bindings/nes_binds.h"
#include "launcher/bindings/pad_binds.h"
#include "launcher/bindings/psx_keybinds.h"
#include "launcher/bindings/snes_pad.h"
#include "launcher/model/model.h"
#include "launcher/model/settings_file.h"
#include "launcher/window/gamepads.h"
#include "platform/sdl/sdl_library.h"

namespace {

// Empty before the first load and when load is given no config path; snes_kv then falls back to
// config.ini in the working folder.
char g_config_path[1024];
// Not empty after a load: a null or empty argument is replaced by the family's default name.
char g_keybinds_path[1024];
char g_pad_path[1024];  // the gamepad profiles, "input.ini" beside the keyboard file

// Answers false for a null model and for one without a profile, so a guard such as !psx(model)
// also serves as the null check before the model is read.
bool psx(const LauncherModel* m) { return m && m->profile && std::strcmp(m->profile->id, "psx") == 0; }
bool is_family(const LauncherModel* m, const char* id) {
    return m && m->profile && std::strcmp(m->profile->id, id) == 0;
}
bool is_n64_profile(const LauncherModel* m) { return is_family(m, "n64"); }
bool is_nes_profile(const LauncherModel* m) { return is_family(m, "nes"); }
bool is_genesis_profile(const LauncherModel* m) { return is_family(m, "genesis"); }
// Both ids lead to the same store and the same branches, so code that handles one handles the
// other.
bool is_gb_profile(const LauncherModel* m) { return is_family(m, "gb") || is_family(m, "gbc"); }
// The NES file is loaded (the game does not keep its bindings in its
// settings record).
bool g_nes_file = false;
// The keyboard-binding file of a family when the game names none.
const char* binds_default_file(const LauncherModel* m) {
    // These names carry no folder, so they resolve against the working folder, and so does the
    // gamepad file whose path is derived from them.
    if (is_n64_profile(m)) return "input.cfg";
    if (is_genesis_profile(m)) return "settings.ini";
    if (is_gb_profile(m)) return "runtime_prefs.ini";
    return "keybinds.ini";
}
bool is_snes_profile(const LauncherModel* m) { return m && m->profile && std::strcmp(m->profile->id, "snes") == 0; }

// The families without a binding module of their own use the generic
// keyboard file (keybinds.ini in the working folder). The families with one
// (n64, nes, genesis, gb, gbc) have no module in this build and bind nothing.
bool binds_generic(const LauncherModel* m) {
    if (!m) return false;
    // A model without a profile still gets the generic keyboard file; only a null model binds
    // nothing.
    if (!m->profile) return true;
    // An id that is not listed counts as generic, "snes" among them. A family with a branch of its
    // own must be listed, because launcher_binds_set_button and launcher_binds_reset_player test
    // for generic first and would otherwise never reach that branch.
    for (const char* id : {"psx", "n64", "nes", "genesis", "gb", "gbc"})
        if (std::strcmp(m->profile->id, id) == 0) return false;
    return true;
}

constexpr int kBindPlayers = 8;
// Number of label rows per player. Within a row, labels 0 and 1 show the keyboard slots and label
// 2 shows the gamepad binding.
constexpr int kBindInputs = 24;
constexpr int32_t kSourceKeyboard = 1, kSourceGamepad = 2;

// A pad name that says nothing of the pad.
bool binds_no_name(const char* name) { return !name || !*name || std::strcmp(name, "Gamepad") == 0; }

bool binds_gamepad_player(const LauncherModel* m, int p) {
    return m->settings.input_source[p] == kSourceGamepad;
}
const char* binds_guid(const LauncherModel* m, int p) { return m->settings.pad_guid[p]; }
// An empty GUID means that no controller has been chosen for the player, even when the source is
// already set to gamepad.
bool binds_has_guid(const LauncherModel* m, int p) { return m->settings.pad_guid[p][0] != '\0'; }

// The player's claim is the instance id plus 1 of the pad it holds, 0 for none.
void binds_hold_pad(LauncherModel* m, int p, int32_t instance) {
    // The plus 1 keeps instance 0 apart from no claim: instance 0 is stored as 1, instance 3 as 4.
    m->pad_device_number[p] = instance;
    m->settings.pad_device[p] = instance + 1;
}
// Drops the claim but leaves the source and the GUID, so binds_find_attached can match the player
// to the same controller model when it is plugged in again.
void binds_release_pad(LauncherModel* m, int p) {
    m->pad_device_number[p] = 0;
    m->settings.pad_device[p] = 0;
}

void binds_stored_name(const char* guid, char* out, size_t size) {
    vui_psx_pad_binds_name(g_pad_path, guid, out, int32_t(size));
}

int binds_visible_players(const LauncherModel* m) {
    // The upper bound matters because callers use the result as a limit for indexes into the
    // per-player arrays.
    return std::clamp(int(launcher_model_visible_player_count(m)), 0, kBindPlayers);
}

// The attached pad of a player who has a GUID: the one it holds when that is
// still this model of pad and no one else's, else the first free one of
// its model; -1 for none.
int binds_find_attached(const LauncherModel* m, int p, const LauncherPadInfo* pads, int count) {
    const int32_t claim = m->settings.pad_device[p];
    // Trying the claimed pad first keeps two pads of one model from swapping players. With
    // instances 3 and 5 sharing a GUID, a claim of 6 finds instance 5 although 3 comes earlier in
    // the list.
    if (claim != 0)
        for (int i = 0; i < count; ++i)
            if (int32_t(pads[i].id) == claim - 1 && std::strcmp(pads[i].guid, binds_guid(m, p)) == 0 &&
                !psx_instance_claimed_by_other(m, p, int32_t(pads[i].id)))
                return i;
    // No usable claim, for instance after a reconnect under a new instance id. Pads that another
    // gamepad player has claimed are passed over, so a second player with the same GUID gets -1
    // when only one such pad is attached and already claimed.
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
        // The stored name goes through the same test as the SDL name, so an empty or "Gamepad"
        // entry in the file does not block the fallback.
        if (binds_no_name(name)) launcher_binds_fallback_pad_name(pad.guid, name, sizeof name);
    } else {
        copy_str(name, sizeof name, pad.name);
    }
    launcher_model_set_source(m, p, kSourceGamepad, int(pad.id), name, pad.guid);
}

}  // namespace

extern "C" {

// Copies the paths, opens the store of the family, then fills the labels from it. The order is
// fixed: the init calls and the refresh read the paths, and the refresh reads the stores. A later
// call replaces the paths for everything that follows.
void launcher_binds_load(LauncherModel* model, const char* config_path, const char* keybinds_path) {
    if (!model) return;
    copy_str(g_config_path, sizeof g_config_path, config_path ? config_path : "");
    copy_str(g_keybinds_path, sizeof g_keybinds_path,
             keybinds_path && *keybinds_path ? keybinds_path : binds_default_file(model));
    // Cleared on each load, so a flag set for an earlier game cannot survive; only the file-backed
    // NES branch below sets it again.
    g_nes_file = false;
    // Has to come after the keyboard path is copied, because the folder is taken from it.
    vui_pad_binds_sibling_path(g_keybinds_path, "input.ini", g_pad_path, sizeof g_pad_path);
    if (psx(model)) {
        vui_psx_binds_init(g_keybinds_path);
        vui_psx_pad_binds_init(g_pad_path);
        // Needs the gamepad store opened on the line before, since missing names are looked up
        // there by GUID.
        launcher_binds_hydrate_psx_pad_names(model);
    } else if (binds_generic(model)) {
        // The generic store gets no path from here, and its later calls take none either, unlike
        // the stores of the other families.
        marlui_keybinds_init(nullptr);
    } else if (is_n64_profile(model)) {
        vui_n64_binds_init(g_keybinds_path);
        vui_n64_pad_binds_init(g_pad_path);
    } else if (is_genesis_profile(model)) {
        vui_genesis_binds_init(g_keybinds_path);
    } else if (is_gb_profile(model)) {
        vui_gb_binds_init(g_keybinds_path);
    } else if (is_nes_profile(model)) {
        // The settings record keeps the bindings in this case, so g_nes_file stays false and the
        // NES setters further down return without writing.
        if (model->game.host_shortcuts_offered) {
            // Turns the setting into a flag: a negative value gives off, 0 or more gives on.
            model->zapper_mouse = model->settings.zapper_mouse >= 0;
            model->zapper_crosshair = model->settings.zapper_crosshair >= 0;
        } else {
            vui_nes_binds_init(g_keybinds_path);
            // Must be set before the camera and label refreshes below, which test it and would
            // show every NES key as "(unbound)".
            g_nes_file = true;
            vui_nes_zapper_get(g_keybinds_path, &model->zapper_mouse, &model->zapper_crosshair);
        }
        launcher_binds_refresh_camera(model);
    }
    launcher_binds_refresh(model);
    // Receives the caller's own pointer, which can be null, not the copy made above.
    launcher_binds_set_config_path(config_path);
    reload_hotkey_display(model);
}

// Points at the static buffer, so the text a caller sees through it changes with the next
// launcher_binds_load.
const char* launcher_binds_keybinds_path(void) { return g_keybinds_path; }
const char* launcher_binds_pad_path(void) { return g_pad_path; }

int32_t launcher_binds_psx_known_count(void) { return vui_psx_pad_binds_known_count(g_pad_path); }

// The index counts from 0 up to the known count. A result of 0 means there is no entry, and
// launcher_binds_sync_psx_pad_sources ends its search on it.
int32_t launcher_binds_psx_known_at(int32_t index, char* guid, int32_t guid_size, char* name, int32_t name_size) {
    return vui_psx_pad_binds_known_at(g_pad_path, index, guid, guid_size, name, name_size);
}

int32_t launcher_binds_psx_name_is_custom(const char* guid) {
    // A null or empty GUID is answered with 0 without asking the store.
    return guid && *guid ? vui_psx_pad_binds_name_is_custom(g_pad_path, guid) : 0;
}

// Removes the stored profile only. Players on this GUID keep their source and labels, whereas
// launcher_binds_delete_psx_gamepad also moves them to the keyboard.
void launcher_binds_forget_psx_gamepad(const char* guid) { vui_psx_pad_binds_delete(g_pad_path, guid); }

// Serves the families that keep two keys per input, psx and gb; the others end at the guards
// without a change.
void launcher_binds_set_button_slot(LauncherModel* model, int32_t player, int32_t input, int32_t slot, int32_t code) {
    if (is_gb_profile(model)) {
        if (player != 1 || input < 0 || input >= kGbActions || slot < 0 || slot > 1) return;
        vui_gb_binds_set_slot(g_keybinds_path, input, slot, code);
        // Reloading from the store makes the label show what was kept there, not what was asked
        // for. The Game Boy families have a single player, hence the constant 1.
        reload_player_display(model, 1);
        return;
    }
    if (!psx(model) || player < 1 || player > 8 || input < 0 || input > 23) return;
    vui_psx_binds_set_slot(g_keybinds_path, player - 1, input, slot, code);
    reload_player_display(model, player);
}

// Rebinds the first key of an input. Families with a simple key table are handled here, while psx
// and gb reach the last line and go through the slot variant with slot 0.
void launcher_binds_set_button(LauncherModel* model, int32_t player, int32_t input, int32_t code) {
    if (binds_generic(model)) {
        int32_t count = 0;
        // The input argument is a row on the screen, and this table translates it to the button
        // number of the store: row 2 writes button rows[2]. The count is also the upper limit for
        // input, so it has to be fetched before the range check.
        const int32_t* rows = active_kb_index(model, &count);
        if (player < 1 || player > 2 || input < 0 || input >= count) return;
        marlui_keybinds_set_button(player, rows[input], code);
        // The generic store has a separate save call, used here and after a reset.
        marlui_keybinds_save();
        scancode_label(code, model->bind_labels[player - 1][input][0], sizeof model->bind_labels[player - 1][input][0]);
        return;
    }
    if (is_n64_profile(model)) {
        // Kind 1 makes launcher_binds_set_field choose the keyboard device even when the player is
        // on a gamepad.
        launcher_binds_set_field(model, player, input, 0, 1, code);
        return;
    }
    if (is_genesis_profile(model)) {
        if (player < 1 || player > 2 || input < 0 || input >= kGenButtons) return;
        vui_genesis_binds_set_key(g_keybinds_path, player - 1, input, code);
        scancode_label(code, model->bind_labels[player - 1][input][0], sizeof model->bind_labels[player - 1][input][0]);
        return;
    }
    if (is_nes_profile(model)) {
        // Without a loaded NES file there is nothing to write to, so the request is dropped.
        if (!g_nes_file || player < 1 || player > 8 || input < 0 || input >= kNesButtons) return;
        vui_nes_binds_set(g_keybinds_path, player - 1, input, code);
        // Players 5 to 8 are written but not labelled, in step with reload_player_display, which
        // reads NES keys for players 1 to 4 only.
        if (player <= 4)
            scancode_label(vui_nes_binds_get(g_keybinds_path, player - 1, input), model->bind_labels[player - 1][input][0],
                           sizeof model->bind_labels[player - 1][input][0]);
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
        // The SNES pad list lives in config.ini, apart from the generic keyboard store, so the
        // reset above does not reach it.
        if (is_snes_profile(model)) snes_gamepad_reset_player(g_config_path, player - 1);
        reload_player_display(model, player);
        return;
    }
    if (is_n64_profile(model) && player >= 1 && player <= kBindPlayers) {
        const int p = player - 1;
        // Resets the profile of the GUID and device 1 of the binding file together, because
        // launcher_binds_set_pad_button writes each pad binding to both. Resetting one alone would
        // leave them disagreeing.
        if (binds_gamepad_player(model, p) && binds_has_guid(model, p)) {
            vui_n64_pad_binds_reset(g_pad_path, binds_guid(model, p));
            vui_n64_binds_reset_device(g_keybinds_path, 1);
        } else {
            vui_n64_binds_reset_device(g_keybinds_path, 0);
        }
        // All players are refreshed, since the N64 keys shown for each of them come from the same
        // device 0 entries.
        launcher_binds_refresh(model);
        return;
    }
    if (is_genesis_profile(model) || is_gb_profile(model)) {
        if (is_genesis_profile(model) && player >= 1 && player <= 2) vui_genesis_binds_reset(g_keybinds_path, player - 1);
        else if (is_gb_profile(model) && player == 1) vui_gb_binds_reset(g_keybinds_path);
        else return;
        reload_player_display(model, player);
        return;
    }
    if (is_nes_profile(model) && player >= 1 && player <= 4) {
        if (!g_nes_file) return;
        vui_nes_binds_reset(g_keybinds_path, player - 1);
        reload_player_display(model, player);
        return;
    }
    if (!psx(model) || player < 1 || player > 8) return;
    if (binds_has_guid(model, player - 1)) vui_psx_pad_binds_reset(g_pad_path, binds_guid(model, player - 1));
    else vui_psx_binds_reset(g_keybinds_path, player - 1);
    reload_player_display(model, player);
}

// Answers 0 when the profile or the player does not fit, a value that scancode_label shows as
// "(unbound)".
int32_t launcher_binds_key(LauncherModel* model, int32_t player, int32_t input, int32_t slot) {
    if (!psx(model) || player < 1 || player > 8) return 0;
    return vui_psx_binds_get_slot(g_keybinds_path, player - 1, input, slot);
}

// Turns a stored code into at most 31 characters and a terminator, fewer if the buffer is smaller.
// Zero, negative codes, codes out of range and keys that SDL has no name for all become
// "(unbound)".
void scancode_label(int32_t code, char* out, size_t size) {
    if (!out || size == 0) return;
    const size_t most = std::min<size_t>(size, 32);
    // Mouse buttons are stored above the SDL scancode range and must be caught before the bound
    // check below would reject them. Code 513 gives "Mouse1" and 517 gives "Mouse5".
    if (code >= 513 && code <= 517) {
        std::snprintf(out, most, "Mouse%d", int(code - 512));
        return;
    }
    const char* name = code > 0 && code < SDL_NUM_SCANCODES
                           ? fennrel::platform::sdl().SDL_GetScancodeName(SDL_Scancode(code))
                           : nullptr;
    // SDL answers an unnamed scancode with an empty string, not null, so both are tested.
    std::snprintf(out, most, "%s", name && *name ? name : "(unbound)");
}

// Builds a name that still tells controllers apart, from the last 8 characters of the GUID:
// "0123456789ab" has 12, so the text starts at offset 4 and shows "456789ab". A shorter GUID is
// shown whole, and a null or empty one leaves just "Controller".
void launcher_binds_fallback_pad_name(const char* guid, char* out, size_t size) {
    if (!out || size == 0) return;
    const size_t n = guid ? std::strlen(guid) : 0;
    if (n >= 8) std::snprintf(out, size, "Controller \xE2\x80\xA6%s", guid + n - 8);
    else if (n > 0) std::snprintf(out, size, "Controller %s", guid);
    else std::snprintf(out, size, "Controller");
}

// Rebuilds every label row of one player from the stores. Most branches first set a row to
// "(unbound)" and then fill what the family has, so rows past its last input do not keep text from
// an earlier state.
void reload_player_display(LauncherModel* model, int32_t player) {
    if (!model || player < 1 || player > kBindPlayers) return;
    const int p = player - 1;
    auto& rows = model->bind_labels[p];
    int32_t generic_count = 0;
    // Stays null with a count of 0 outside the generic families, which switches off the generic
    // lookup in the loop.
    const int32_t* generic_rows = binds_generic(model) ? active_kb_index(model, &generic_count) : nullptr;
    // SNES players 1 and 2: the pad row from config.ini's GamepadMap lists.
    char snes_list[kSnesPadButtons][kSnesTokenSize];
    // Doubles as a flag: null means that this player has no SNES pad row. The list is read once
    // here so that the loop does not go back to config.ini for each button.
    const char (*snes_tokens)[kSnesTokenSize] = nullptr;
    if (is_snes_profile(model) && player <= 2) {
        snes_gamepad_read_controls(g_config_path, p, snes_list);
        snes_tokens = snes_list;
    }
    for (int i = 0; i < kBindInputs; ++i) {
        if (is_n64_profile(model)) {
            for (auto& label : rows[i]) copy_str(label, sizeof label, "(unbound)");
            if (i >= kN64Inputs) continue;
            int32_t kind = 0, code = -1;
            // The key is read from device 0 whatever the player, so all N64 players show the same
            // keys, while the pad label two lines on depends on the player's own GUID.
            vui_n64_binds_get(g_keybinds_path, 0, i, 0, &kind, &code);
            vui_n64_binds_label(kind, code, rows[i][0], int32_t(sizeof rows[i][0]));
            vui_n64_pad_binds_source(g_pad_path, binds_guid(model, p), i, rows[i][2], int32_t(sizeof rows[i][2]));
            continue;
        }
        if (is_genesis_profile(model)) {
            for (auto& label : rows[i]) copy_str(label, sizeof label, "(unbound)");
            if (player > 4 || i >= kGenButtons) continue;
            scancode_label(vui_genesis_binds_get_key(g_keybinds_path, p, i), rows[i][0], sizeof rows[i][0]);
            int32_t kind = 0, code = 0, direction = 0;
            vui_genesis_binds_get_pad(g_keybinds_path, p, i, &kind, &code, &direction);
            genesis_pad_label(kind, code, direction, rows[i][2]);
            continue;
        }
        if (is_gb_profile(model)) {
            for (auto& label : rows[i]) copy_str(label, sizeof label, "(unbound)");
            if (player != 1 || i >= kGbActions) continue;
            for (int slot = 0; slot < 2; ++slot)
                scancode_label(vui_gb_binds_get_slot(g_keybinds_path, i, slot), rows[i][slot], sizeof rows[i][slot]);
            continue;
        }
        if (is_nes_profile(model)) {
            for (auto& label : rows[i]) copy_str(label, sizeof label, "(unbound)");
            if (g_nes_file && player <= 4 && i < kNesButtons)
                scancode_label(vui_nes_binds_get(g_keybinds_path, p, i), rows[i][0], sizeof rows[i][0]);
            continue;
        }
        // N64, Genesis, Game Boy and NES have already continued, so what arrives here is a generic
        // family, SNES included.
        if (!psx(model)) {
            for (auto& label : rows[i]) copy_str(label, sizeof label, "(unbound)");
            // The generic store counts players from 1, so it is given player, where the other
            // stores take the zero-based p.
            if (generic_rows && player <= 2 && i < generic_count)
                scancode_label(marlui_keybinds_get_button(player, generic_rows[i]), rows[i][0], sizeof rows[i][0]);
            if (snes_tokens && i < kSnesPadButtons) snes_gamepad_label(snes_tokens[i], rows[i][2]);
            continue;
        }
        // Players 6 to 8 have no keys in keybinds.ini: the reader answers 0.
        for (int slot = 0; slot < 2; ++slot)
            scancode_label(vui_psx_binds_get_slot(g_keybinds_path, p, i, slot), rows[i][slot], sizeof rows[i][slot]);
        // Labels 0 to 2 have now all been written for this row, which is why the psx path does not
        // reset them first.
        vui_psx_pad_binds_label(g_pad_path, binds_guid(model, p), i, rows[i][2], int32_t(sizeof rows[i][2]));
    }
}

// A null model is fine here, because reload_player_display returns on it at once.
void launcher_binds_refresh(LauncherModel* model) {
    for (int32_t player = 1; player <= kBindPlayers; ++player) reload_player_display(model, player);
}

// Binds a pad button or axis and updates label 2 of the row. Where the store is keyed by
// controller, the change reaches every player on the same GUID, but only this player's label is
// rewritten.
void launcher_binds_set_pad_button(LauncherModel* model, int32_t player, int32_t input, int32_t kind, int32_t code,
                                   int32_t direction) {
    if (is_n64_profile(model)) {
        if (player < 1 || player > kBindPlayers || input < 0 || input >= kN64Inputs) return;
        const int p = player - 1;
        // The GUID is the key of the profile, so without one there is nowhere to store the
        // binding.
        if (!binds_has_guid(model, p)) return;
        vui_n64_pad_binds_set(g_pad_path, binds_guid(model, p), input, kind, code, direction);
        vui_n64_pad_binds_remember(g_pad_path, binds_guid(model, p), model->pad_name[p], -1);
        // Repeats the binding on device 1 of the binding file, whose kinds differ. Kind 1 becomes
        // 2, and kind 2 splits by direction into 3 or 4: kind 2, code 1, direction -1 is stored as
        // kind 4, code 1. Any other kind clears the entry with kind 0 and code -1.
        if (kind == 1) vui_n64_binds_set(g_keybinds_path, 1, input, 0, 2, code);
        else if (kind == 2) vui_n64_binds_set(g_keybinds_path, 1, input, 0, direction < 0 ? 4 : 3, code);
        else vui_n64_binds_set(g_keybinds_path, 1, input, 0, 0, -1);
        vui_n64_pad_binds_source(g_pad_path, binds_guid(model, p), input, model->bind_labels[p][input][2],
                                 int32_t(sizeof model->bind_labels[p][input][2]));
        return;
    }
    if (is_genesis_profile(model)) {
        if (player < 1 || player > 2 || input < 0 || input >= kGenButtons) return;
        vui_genesis_binds_set_pad(g_keybinds_path, player - 1, input, kind, code, direction);
        int32_t k = 0, c = 0, d = 0;
        // Read back after the write so that the label reflects what the store holds.
        vui_genesis_binds_get_pad(g_keybinds_path, player - 1, input, &k, &c, &d);
        genesis_pad_label(k, c, d, model->bind_labels[player - 1][input][2]);
        return;
    }
    if (is_snes_profile(model)) {
        if (player < 1 || player > 2 || input < 0 || input >= kSnesPadButtons) return;
        const char* token = snes_gamepad_token(kind, code, direction);
        // No token means the press cannot be written in the list's notation, so the old binding
        // stays.
        if (!token) return;
        char list[kSnesPadButtons][kSnesTokenSize];
        // The writer takes the complete list, so the other buttons are read first and passed back
        // unchanged. The list is in the order of the config file, not of the screen, hence the
        // index translation on the next line.
        snes_gamepad_read_config_order(g_config_path, player - 1, list);
        std::snprintf(list[vui_snes_pad_binds_index_from_ui(input)], kSnesTokenSize, "%s", token);
        const char* tokens[kSnesPadButtons];
        for (int i = 0; i < kSnesPadButtons; ++i) tokens[i] = list[i];
        // The label shows what config.ini holds: nothing changes when it
        // could not be written.
        if (snes_gamepad_write_config_order(g_config_path, player - 1, tokens))
            snes_gamepad_label(token, model->bind_labels[player - 1][input][2]);
        return;
    }
    if (!psx(model) || player < 1 || player > kBindPlayers || input < 0 || input >= kBindInputs) return;
    const int p = player - 1;
    if (!binds_has_guid(model, p)) return;
    vui_psx_pad_binds_set(g_pad_path, binds_guid(model, p), input, kind, code, direction);
    vui_psx_pad_binds_remember(g_pad_path, binds_guid(model, p), model->pad_name[p], -1);
    vui_psx_pad_binds_label(g_pad_path, binds_guid(model, p), input, model->bind_labels[p][input][2],
                            int32_t(sizeof model->bind_labels[p][input][2]));
}

// Fills in names for gamepad players whose current name is empty or just "Gamepad"; a more telling
// name is left alone. The stored name is preferred and the GUID-based one is the last resort.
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
    // Only gamepad players count, so a claim left on a player who is now on the keyboard does not
    // block the pad. Instance 3 is taken when another player's pad_device is 4.
    for (int q = 0; q < kBindPlayers; ++q)
        if (q != player_index && model->settings.input_source[q] == kSourceGamepad &&
            model->settings.pad_device[q] == instance_id + 1)
            return 1;
    return 0;
}

// Brings the visible gamepad players into line with the attached pads: chooses a controller for
// those without a GUID, then renews the claim and the name. Players are handled in order and each
// claim is stored before the next player is looked at, so lower numbers choose first.
void launcher_binds_sync_psx_pad_sources(LauncherModel* model, const LauncherPadInfo* pads, int32_t count) {
    if (!psx(model)) return;
    // A null list is treated as no pads, which keeps the loops below from reading it.
    if (!pads) count = 0;
    count = std::clamp(count, 0, 8);
    const int shown = binds_visible_players(model);
    for (int p = 0; p < shown; ++p) {
        if (!binds_gamepad_player(model, p)) continue;
        if (!binds_has_guid(model, p)) {
            if (count > 0) {
                // Index 0 stands when every pad is claimed by others. The player then takes on
                // that pad's GUID, but binds_find_attached finds no free pad and the claim is
                // released further down.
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
                    // With nothing attached there are no instances to compare, so controllers are
                    // told apart by GUID and each stored profile goes to one gamepad player at
                    // most.
                    bool used = false;
                    for (int q = 0; q < kBindPlayers; ++q)
                        used = used || (q != p && binds_gamepad_player(model, q) && std::strcmp(binds_guid(model, q), guid) == 0);
                    if (used) continue;
                    // Instance 0 is only a placeholder here: the pad count is 0, so the lookup
                    // below fails and the claim is released.
                    launcher_model_set_source(model, p, kSourceGamepad, 0, name, guid);
                    taken = true;
                }
                // Nothing stored is free either. The player stays on gamepad without a GUID, and
                // the next sync tries again.
                if (!taken) continue;
            }
        }
        const int found = binds_find_attached(model, p, pads, count);
        char stored[64];
        binds_stored_name(binds_guid(model, p), stored, sizeof stored);
        // The controller is not available. Its GUID and a readable name stay for display, while
        // the claim goes so that another player can take the instance.
        if (found < 0) {
            if (!binds_no_name(stored)) copy_str(model->pad_name[p], sizeof model->pad_name[p], stored);
            else if (binds_no_name(model->pad_name[p]))
                launcher_binds_fallback_pad_name(binds_guid(model, p), model->pad_name[p], sizeof model->pad_name[p]);
            binds_release_pad(model, p);
            continue;
        }
        const LauncherPadInfo& pad = pads[found];
        binds_hold_pad(model, p, int32_t(pad.id));
        // A custom name takes priority over what SDL reports, as long as the stored text is not
        // empty.
        if (vui_psx_pad_binds_name_is_custom(g_pad_path, binds_guid(model, p)) && stored[0]) {
            copy_str(model->pad_name[p], sizeof model->pad_name[p], stored);
        } else if (!binds_no_name(pad.name) && std::strncmp(model->pad_name[p], pad.name, 63) != 0) {
            // Reached only when the first 63 characters differ from the name already shown, so a
            // repeated sync with an unchanged name does not write to the gamepad file.
            copy_str(model->pad_name[p], sizeof model->pad_name[p], pad.name);
            vui_psx_pad_binds_remember(g_pad_path, binds_guid(model, p), model->pad_name[p], -1);
        }
    }
}

// Loads name, dead zone and labels of the player's controller from its profile. The player is
// counted from 0 here, unlike in the neighbouring functions, and a value out of range is clamped
// instead of refused: 9 acts on index 7.
void launcher_binds_apply_psx_pad_profile(LauncherModel* model, int32_t player_index) {
    if (!psx(model)) return;
    const int p = std::clamp(int(player_index), 0, kBindPlayers - 1);
    if (!binds_gamepad_player(model, p) || !binds_has_guid(model, p)) return;
    char stored[64];
    binds_stored_name(binds_guid(model, p), stored, sizeof stored);
    if (!binds_no_name(stored)) copy_str(model->pad_name[p], sizeof model->pad_name[p], stored);
    model->settings.deadzone[p] = vui_psx_pad_binds_deadzone(g_pad_path, binds_guid(model, p));
    // Converts the zero-based index back to the player number that the label code expects.
    reload_player_display(model, p + 1);
}

void launcher_binds_save_psx_gamepad(LauncherModel* model, int32_t player) {
    if (!psx(model) || player < 1 || player > kBindPlayers) return;
    const int p = player - 1;
    if (!binds_gamepad_player(model, p) || !binds_has_guid(model, p)) return;
    char name[64];
    if (!binds_no_name(model->pad_name[p])) copy_str(name, sizeof name, model->pad_name[p]);
    else launcher_binds_fallback_pad_name(binds_guid(model, p), name, sizeof name);
    // The mark is read and handed back unchanged, so a plain save neither turns a device name into
    // a custom one nor drops a custom mark.
    const int32_t custom = vui_psx_pad_binds_name_is_custom(g_pad_path, binds_guid(model, p));
    // Only the saved value is limited to 0 to 100, so a dead zone of 130 is stored as 100 while
    // the model keeps its own.
    vui_psx_pad_binds_save_profile(g_pad_path, binds_guid(model, p), name, custom,
                                   std::clamp(model->settings.deadzone[p], 0, 100));
    copy_str(model->pad_name[p], sizeof model->pad_name[p], name);
    reload_player_display(model, player);
}

// Needs a GUID but not the gamepad source, so the controller of a player who is on the keyboard
// can be renamed too. An empty name is refused.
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
    // A copy, not the pointer into the model: the loop below changes the source of matching
    // players, this one included, and the comparison for later players still needs the old text.
    const std::string guid = binds_guid(model, player - 1);
    vui_psx_pad_binds_delete(g_pad_path, guid.c_str());
    // The deleted profile was shared by GUID, so every gamepad player on it goes back to the
    // keyboard, not only the one asked for.
    for (int q = 0; q < kBindPlayers; ++q)
        if (binds_gamepad_player(model, q) && guid == binds_guid(model, q))
            launcher_model_set_source(model, q, kSourceKeyboard, 0, nullptr, nullptr);
    launcher_binds_refresh(model);
}

void launcher_binds_save_psx_keyboard(LauncherModel* model, int32_t player) {
    if (!psx(model) || player < 1 || player > kBindPlayers) return;
    // The save covers the whole keyboard file; the player number only selects which labels are
    // reloaded.
    vui_psx_binds_save(g_keybinds_path);
    reload_player_display(model, player);
}

// Passes on the result of the store, or 0 when the arguments are refused. The labels are reloaded
// in either case.
int32_t launcher_binds_load_psx_keyboard(LauncherModel* model, int32_t player, const char* other_path) {
    if (!psx(model) || player < 1 || player > kBindPlayers) return 0;
    const int32_t copied = vui_psx_binds_load_profile(g_keybinds_path, player - 1, other_path);
    reload_player_display(model, player);
    return copied;
}

// Writes a profile for each gamepad player with a GUID before the game starts. Unlike the sync, it
// goes through all eight players, including those the launcher does not show.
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
        // Still without a GUID, typically because no pad is attached, so there is no key to save
        // under.
        if (!binds_has_guid(model, p)) continue;
        const std::string guid = binds_guid(model, p);
        const int32_t custom = vui_psx_pad_binds_name_is_custom(g_pad_path, guid.c_str());
        char name[64];
        // A custom name comes from the gamepad file and not from the device or the model, so
        // saving cannot overwrite it with a hardware name.
        if (custom) {
            binds_stored_name(guid.c_str(), name, sizeof name);
            if (!name[0]) launcher_binds_fallback_pad_name(guid.c_str(), name, sizeof name);
        } else {
            if (!binds_no_name(model->pad_name[p])) copy_str(name, sizeof name, model->pad_name[p]);
            else launcher_binds_fallback_pad_name(guid.c_str(), name, sizeof name);
            // For an attached pad the device's own name is used and the claim renewed, since SDL
            // gives a pad a new instance id each time it is connected.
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

// SNES controller profiles: one "Controller.<guid>" section of config.ini per
// controller model, players 1 and 2 only.
namespace {
bool snes_player_guid(const LauncherModel* m, int32_t player) {
    // The order of the tests matters: the profile test rules out a null model and the range test a
    // bad index before the GUID is read.
    return is_snes_profile(m) && player >= 1 && player <= 2 && binds_has_guid(m, player - 1);
}
std::string snes_section(const char* guid) {
    std::string s = std::string("Controller.") + guid;
    // "Controller." takes 11 of the 95 characters and leaves 84 for the GUID, so a 32-character
    // SDL GUID gives 43 and is never cut.
    if (s.size() > 95) s.resize(95);
    return s;
}
// A name is one line of the file: line ends would start lines of their own.
std::string snes_one_line(const char* text) {
    // Each line end becomes one space, so "Pad\nA" is written as "Pad A". Null gives an empty
    // string.
    std::string s;
    for (const char* c = text; c && *c; ++c) s += (*c == '\n' || *c == '\r') ? ' ' : *c;
    return s;
}
// Reports a failed write on stderr and returns false, which callers use to stop before writing
// further keys of the same profile.
bool snes_kv(const std::string& section, const char* key, const std::string& value) {
    const char* path = g_config_path[0] ? g_config_path : "config.ini";
    if (launcher_ini_kv_write(path, section.c_str(), key, value.c_str())) return true;
    std::fprintf(stderr, "[Bindings] could not write %s\n", path);
    return false;
}
}  // namespace

extern "C" {

// Either key is enough, so a controller that has only been renamed already counts as having a
// profile.
int32_t launcher_binds_snes_profile_exists(LauncherModel* model, int32_t player) {
    if (!snes_player_guid(model, player)) return 0;
    char v[768];
    const char* guid = binds_guid(model, player - 1);
    return snes_profile_get(g_config_path, guid, "Controls", v, sizeof v) ||
           snes_profile_get(g_config_path, guid, "Name", v, sizeof v);
}

// Makes the stored profile of the controller the active one by copying its button list into
// GamepadMap. A missing button list or name leaves the current one in place, but a missing dead
// zone is set to 10.
void launcher_binds_apply_snes_pad_profile(LauncherModel* model, int32_t player) {
    if (!snes_player_guid(model, player)) return;
    const int p = player - 1;
    const char* guid = binds_guid(model, p);
    char v[768];
    if (snes_profile_get(g_config_path, guid, "Controls", v, sizeof v))
        snes_kv("GamepadMap", p == 0 ? "Controls" : "ControlsP2", v);
    // Text that does not start with a number reads as 0, and "150" is limited to 100.
    if (snes_profile_get(g_config_path, guid, "Deadzone", v, sizeof v))
        model->settings.deadzone[p] = std::clamp(std::atoi(v), 0, 100);
    else
        model->settings.deadzone[p] = 10;
    if (snes_profile_get(g_config_path, guid, "Name", v, sizeof v))
        copy_str(model->pad_name[p], sizeof model->pad_name[p], v);
    // Has to follow the GamepadMap write, because the SNES pad labels are read from there.
    reload_player_display(model, player);
}

// The reverse of applying a profile: takes the player's active list from GamepadMap and stores it
// under the controller's GUID.
void launcher_binds_save_snes_gamepad(LauncherModel* model, int32_t player) {
    if (!snes_player_guid(model, player)) return;
    const int p = player - 1;
    const std::string section = snes_section(binds_guid(model, p));
    char list[kSnesPadButtons][kSnesTokenSize];
    snes_gamepad_read_config_order(g_config_path, p, list);
    std::string joined;
    // Puts the separator before each token but the first, so A, B and C become "A, B, C" with no
    // trailing comma.
    for (int i = 0; i < kSnesPadButtons; ++i) joined += (i ? ", " : "") + std::string(list[i]);
    // The first failed write ends the save, so the later keys are not written for a profile
    // without its button list.
    if (!snes_kv(section, "Controls", joined)) return;
    if (!snes_kv(section, "Deadzone", std::to_string(std::clamp(model->settings.deadzone[p], 0, 100)))) return;
    if (model->pad_name[p][0]) snes_kv(section, "Name", snes_one_line(model->pad_name[p]));
}

void launcher_binds_rename_snes_gamepad(LauncherModel* model, int32_t player, const char* name) {
    if (!snes_player_guid(model, player) || !name || !*name) return;
    const int p = player - 1;
    const std::string section = snes_section(binds_guid(model, p));
    const std::string line = snes_one_line(name);
    // The custom mark is set only once the name itself has been written.
    if (snes_kv(section, "Name", line)) snes_kv(section, "NameCustom", "1");
    copy_str(model->pad_name[p], sizeof model->pad_name[p], line.c_str());
}

void launcher_binds_delete_snes_gamepad(LauncherModel* model, int32_t player) {
    if (!snes_player_guid(model, player)) return;
    const std::string section = snes_section(binds_guid(model, player - 1));
    // Blanks the keys instead of removing the section, and stops at the first failed write. The
    // player's source, name and active GamepadMap list are not touched.
    for (const char* key : {"Controls", "Name", "NameCustom", "Deadzone"})
        if (!snes_kv(section, key, std::strcmp(key, "NameCustom") == 0 ? "0" : "")) return;
}

// Works in two passes: gamepad players without a controller first get an attached one, then names
// are brought up to date. The second pass also runs with no pads attached, so a stored name
// appears for an absent controller.
void launcher_binds_hydrate_snes_pad_names(LauncherModel* model, const LauncherPadInfo* pads, int32_t count) {
    if (!is_snes_profile(model)) return;
    if (!pads) count = 0;
    count = std::clamp(count, 0, 8);
    for (int p = 0; p < 2 && count > 0; ++p) {
        if (!binds_gamepad_player(model, p) || binds_has_guid(model, p)) continue;
        const int o = 1 - p;
        const bool other_pad = binds_gamepad_player(model, o);
        for (int i = 0; i < count; ++i) {
            if (!pads[i].guid[0]) continue;
            // Compares models by GUID, not instances, because the two players' profiles are kept
            // per model.
            if (other_pad && std::strcmp(pads[i].guid, binds_guid(model, o)) == 0) continue;
            launcher_model_set_source(model, p, kSourceGamepad, int(pads[i].id), pads[i].name, pads[i].guid);
            // Applied right after the assignment so that GamepadMap and the labels match the new
            // controller; the function counts players from 1.
            launcher_binds_apply_snes_pad_profile(model, p + 1);
            break;
        }
    }
    for (int p = 0; p < 2; ++p) {
        if (!binds_gamepad_player(model, p) || !binds_has_guid(model, p)) continue;
        char name[64];
        // The stored name wins over the one SDL reports, which is used only when the profile has
        // none.
        if (snes_profile_get(g_config_path, binds_guid(model, p), "Name", name, sizeof name)) {
            copy_str(model->pad_name[p], sizeof model->pad_name[p], name);
            continue;
        }
        for (int i = 0; i < count; ++i)
            if (std::strcmp(pads[i].guid, binds_guid(model, p)) == 0) {
                copy_str(model->pad_name[p], sizeof model->pad_name[p], pads[i].name);
                model->pad_device_number[p] = int32_t(pads[i].id);
                break;
            }
    }
}


void launcher_binds_set_field(LauncherModel* model, int32_t player, int32_t input, int32_t slot, int32_t kind,
                              int32_t code) {
    if (!is_n64_profile(model) || player < 1 || player > kBindPlayers || input < 0 || input >= kN64Inputs) return;
    // Reads as (kind is 1 or the player is not on a gamepad) ? 0 : 1. A gamepad player's kind 1
    // therefore still goes to the keyboard device and other kinds to device 1, while a keyboard
    // player writes device 0 throughout.
    const int device = kind == 1 || !binds_gamepad_player(model, player - 1) ? 0 : 1;
    vui_n64_binds_set(g_keybinds_path, device, input, slot, kind, code);
    // The binding file is shared between the players, so one change can alter the labels of all of
    // them.
    launcher_binds_refresh(model);
}

void launcher_binds_save_n64_gamepad(LauncherModel* model, int32_t player) {
    if (!is_n64_profile(model) || player < 1 || player > kBindPlayers) return;
    const int p = player - 1;
    if (!binds_gamepad_player(model, p) || !binds_has_guid(model, p)) return;
    char name[64];
    if (!binds_no_name(model->pad_name[p])) copy_str(name, sizeof name, model->pad_name[p]);
    else launcher_binds_fallback_pad_name(binds_guid(model, p), name, sizeof name);
    // Handed back as read, so saving does not change whether the name counts as custom.
    const int32_t custom = vui_n64_pad_binds_name_is_custom(g_pad_path, binds_guid(model, p));
    vui_n64_pad_binds_save_profile(g_pad_path, binds_guid(model, p), name, custom,
                                   std::clamp(model->settings.deadzone[p], 0, 100));
    copy_str(model->pad_name[p], sizeof model->pad_name[p], name);
    launcher_binds_refresh(model);
}

void launcher_binds_rename_n64_gamepad(LauncherModel* model, int32_t player, const char* name) {
    if (!is_n64_profile(model) || player < 1 || player > kBindPlayers || !name || !*name) return;
    const int p = player - 1;
    if (!binds_has_guid(model, p)) return;
    vui_n64_pad_binds_rename(g_pad_path, binds_guid(model, p), name);
    copy_str(model->pad_name[p], sizeof model->pad_name[p], name);
}

void launcher_binds_delete_n64_gamepad(LauncherModel* model, int32_t player) {
    if (!is_n64_profile(model) || player < 1 || player > kBindPlayers) return;
    if (!binds_has_guid(model, player - 1)) return;
    // Copied because the loop below changes the model entry that the GUID is read from.
    const std::string guid = binds_guid(model, player - 1);
    vui_n64_pad_binds_delete(g_pad_path, guid.c_str());
    for (int q = 0; q < kBindPlayers; ++q)
        if (binds_gamepad_player(model, q) && guid == binds_guid(model, q))
            launcher_model_set_source(model, q, kSourceKeyboard, 0, nullptr, nullptr);
    launcher_binds_refresh(model);
}

// Writes the file only. The model's flags are not updated here, and without a loaded NES file the
// call does nothing.
void launcher_binds_set_zapper(int32_t mouse, int32_t crosshair) {
    if (g_nes_file) vui_nes_zapper_set(g_keybinds_path, mouse, crosshair);
}

void launcher_binds_refresh_camera(LauncherModel* model) {
    if (!is_nes_profile(model)) return;
    // Code 0 stands in when no NES file is loaded, which turns every camera label into "(unbound)"
    // instead of leaving old text.
    for (int i = 0; i < kNesCameraKeys; ++i)
        scancode_label(g_nes_file ? vui_nes_camera_bind_get(g_keybinds_path, i) : 0, model->camera_labels[i],
                       sizeof model->camera_labels[i]);
}

void launcher_binds_set_camera(LauncherModel* model, int32_t index, int32_t code) {
    if (!is_nes_profile(model) || !g_nes_file || index < 0 || index >= kNesCameraKeys) return;
    vui_nes_camera_bind_set(g_keybinds_path, index, code);
    // The label is taken from the store after the write, so it shows the key that was actually
    // kept.
    scancode_label(vui_nes_camera_bind_get(g_keybinds_path, index), model->camera_labels[index],
                   sizeof model->camera_labels[index]);
}

void launcher_binds_reset_camera(LauncherModel* model) {
    if (!is_nes_profile(model) || !g_nes_file) return;
    vui_nes_camera_bind_reset(g_keybinds_path);
    launcher_binds_refresh_camera(model);
}

}  // extern "C"
