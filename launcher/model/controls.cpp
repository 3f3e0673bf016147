// Controller sources, pad modes, dead zones and the binding capture with
// the PlayStation's map-all sequence.
#include <cstring>
#include <utility>

#include "launcher/model/model.h"

namespace {

int controls_clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }
// The test uses the profile's id, so a model without a profile is not treated as a PlayStation
// here.
bool controls_is_psx(const LauncherModel* m) { return m->profile && std::strcmp(m->profile->id, "psx") == 0; }

// The index is the source number stored in input_source, so the order is fixed: 2 must stay the
// gamepad, and 3 and 4 the two pointer devices.
const char* const kSrcNames[5] = {"None", "Keyboard", "Gamepad", "PS1 Mouse", "GunCon"};
const char* const kButtonNames[12] = {"Up", "Down", "Left", "Right", "A", "B", "X", "Y", "L", "R", "Start", "Select"};
// The position is the hotkey number that launcher_model_begin_hk_capture accepts, 0 to 26. A new
// name needs that limit and the one in launcher_hotkey_name raised with it.
const char* const kHotkeyNames[27] = {
    "Fullscreen",      "Reset",          "Pause",           "Pause (dimmed)",      "Fast-forward",
    "Window bigger",   "Window smaller", "Volume up",       "Volume down",         "FPS readout",
    "Toggle renderer", "Solar level up", "Solar level down", "Resume live solar",  "Rewind",
    "Save states menu", "Open launcher", "Fast-forward toggle", "Quick save",       "Quick load",
    "Toggle scanlines", "Record replay", "Analog button",   "Runtime menu",        "Swap controller ports",
    "Capture mouse",   "Diagnostic capture mark"};
const char* const kViewNames[8] = {"Dashboard", "Settings", "Controller", "Netplay",
                                   "Mods",      "Assist Tools", "Credits", "Lobby"};

void apply_default_pad_mode(LauncherModel* m, int p) {
    const MarlLauncherCGameInfo& g = m->game;
    if (!g.pad_mode_offered || !g.per_player_pad_mode) return;
    int32_t& mode = m->settings.pad_mode[p];
    // A profile with its own list of pad modes keeps the player's choice, and so does mode 3. Only
    // the remaining cases follow the source.
    if (m->profile && (m->profile->pad_mode_count > 0 || mode == 3)) return;
    if (!m->profile && mode == 3) return;
    // A gamepad gets mode 1 and a keyboard mode 2. With another source the stored mode stays as it
    // was.
    if (m->settings.input_source[p] == 2) mode = 1;
    else if (m->settings.input_source[p] == 1) mode = 2;
}

int capture_count(const LauncherModel* m) {
    // The limit of 24 matches the length of kPsxGamepadBindOrder. Without a profile the count is
    // 12, the length of kButtonNames.
    return m->profile ? controls_clamp(m->profile->pad_button_count, 0, 24) : 12;
}

void start_capture(LauncherModel* m, int index, bool pad) {
    // Starting a button capture ends a camera, hotkey or assist capture, so one input cannot
    // answer two questions. The map-all fields are left alone because that sequence starts each of
    // its steps through here.
    m->capture_active = 1;
    m->capture_target = index;
    m->capture_slot = 0;
    m->capture_mouse_buttons = 1;
    m->camera_capture_active = 0;
    m->capture_pad = pad ? 1 : 0;
    m->capture_assist = 0;
    m->hk_capture_active = 0;
}

int page_player(const LauncherModel* m) { return controls_clamp(m->config_page, 0, 7); }

// Player 1's named gamepad, the one the host keeps as settings.toml's
// p1_device: `guid`, or none for null or empty.
void name_player1_pad(LauncherModel* m, const char* guid) {
    copy_str(m->settings.input_device_name, sizeof m->settings.input_device_name, guid ? guid : "");
}

}  // namespace

extern "C" {

// The position is the map-all step and the value is the button it asks for: step 4 asks for button
// 16 and step 8 for button 6. Each index from 0 to 23 appears once, so 24 steps cover them all.
const int32_t kPsxGamepadBindOrder[24] = {0, 1, 2, 3, 16, 17, 18, 19, 6, 5, 7, 4,
                                          20, 21, 22, 23, 8, 9, 10, 11, 14, 15, 12, 13};

void launcher_model_set_source(LauncherModel* m, int player, int source, int device, const char* name,
                               const char* id) {
    if (!m) return;
    // A player number outside 0 to 7 is moved to the nearest seat instead of being rejected, so 9
    // changes the last one.
    const int p = controls_clamp(player, 0, 7);
    if (source < 0) source = 0;
    if (source > 4) source = 4;
    // The two pointer sources exist on the PlayStation only; elsewhere a request for one becomes
    // source 0, None.
    if ((source == 3 || source == 4) && !controls_is_psx(m)) source = 0;
    MarlLauncherCSettings& s = m->settings;
    s.input_source[p] = source;
    if (source == 2) {
        m->pad_device_number[p] = device;
        // The settings store the device number plus one, so that 0 can mean no gamepad. Device 0
        // is stored as 1.
        s.pad_device[p] = device + 1;
        copy_str(m->pad_name[p], sizeof m->pad_name[p], name ? name : "Gamepad");
        copy_str(s.pad_guid[p], sizeof s.pad_guid[p], id ? id : "");
    } else {
        // A source other than a gamepad clears the name and the id too, so the label cannot show a
        // pad that is no longer in use.
        m->pad_device_number[p] = 0;
        s.pad_device[p] = 0;
        m->pad_name[p][0] = '\0';
        s.pad_guid[p][0] = '\0';
    }
    // This comes last because the default mode is chosen from the source stored above.
    apply_default_pad_mode(m, p);
}

void launcher_model_choose_source(LauncherModel* m, int player, int source, int device, const char* name,
                                  const char* id) {
    launcher_model_set_source(m, player, source, device, name, id);
    // The stored source is tested, not the argument, because the setter may have changed it. For
    // player 1, anything but a gamepad clears the named pad.
    if (m && controls_clamp(player, 0, 7) == 0) name_player1_pad(m, m->settings.input_source[0] == 2 ? id : nullptr);
}

int32_t launcher_model_source_is_pointer(const LauncherModel* m, int player) {
    if (!m || !controls_is_psx(m)) return 0;
    const int src = m->settings.input_source[controls_clamp(player, 0, 7)];
    return src == 3 || src == 4;
}

int32_t launcher_model_mouse_pair_available(const LauncherModel* m) {
    return m && launcher_model_visible_player_count(m) == 1;
}

int32_t launcher_model_mouse_pair_port(const LauncherModel* m) {
    if (!m || !controls_is_psx(m) || launcher_model_visible_player_count(m) != 1) return 0;
    // The result is a port number, 1 or 2, and 0 means no pair. If both seats hold a mouse, port 1
    // wins.
    if (m->settings.input_source[0] == 3) return 1;
    if (m->settings.input_source[1] == 3) return 2;
    return 0;
}

int32_t launcher_model_mouse_pair_pad_seat(const LauncherModel* m) {
    const int port = launcher_model_mouse_pair_port(m);
    // The pad sits in the seat the mouse does not use, counted from 0: a mouse in port 1 gives
    // seat 1, a mouse in port 2 gives seat 0, and no pair gives -1.
    return port == 1 ? 1 : port == 2 ? 0 : -1;
}

void launcher_model_set_mouse_pair_port(LauncherModel* m, int port) {
    const int now = launcher_model_mouse_pair_port(m);
    // A null model also stops here, because the port lookup returns 0 for it.
    if (!now || (port != 1 && port != 2) || port == now) return;
    MarlLauncherCSettings& s = m->settings;
    // Everything that belongs to a seat changes places together. If a field were left out, the pad
    // would arrive in its new port with the mouse's dead zone, mode or bindings.
    std::swap(s.input_source[0], s.input_source[1]);
    std::swap(s.deadzone[0], s.deadzone[1]);
    std::swap(s.pad_mode[0], s.pad_mode[1]);
    std::swap(s.pad_guid[0], s.pad_guid[1]);
    std::swap(s.pad_device[0], s.pad_device[1]);
    std::swap(s.key_bindings[0], s.key_bindings[1]);
    std::swap(s.pad_bindings[0], s.pad_bindings[1]);
    std::swap(m->pad_device_number[0], m->pad_device_number[1]);
    std::swap(m->pad_name[0], m->pad_name[1]);
    // Player 1 now holds what player 2 held: its pad, if any, is the named one.
    name_player1_pad(m, s.input_source[0] == 2 ? s.pad_guid[0] : nullptr);
}

void launcher_model_cycle_player_src(LauncherModel* m, int player) {
    if (!m) return;
    const int p = controls_clamp(player, 0, 7);
    // The PlayStation cycles through five sources and other systems through three, so 4 or 2 wraps
    // round to 0. This also keeps the pointer sources out of reach elsewhere.
    m->settings.input_source[p] = (m->settings.input_source[p] + 1) % (controls_is_psx(m) ? 5 : 3);
    if (p == 0) name_player1_pad(m, nullptr);  // a gamepad reached by cycling is whichever is there
    apply_default_pad_mode(m, p);
}

const char* launcher_model_player_src_label(const LauncherModel* m, int player) {
    if (!m) return kSrcNames[0];
    const int p = controls_clamp(player, 0, 7);
    const int src = m->settings.input_source[p];
    if (src == 1)
        return p == 0 && m->game.mouse_offered && m->settings.mouse_keyboard ? "Keyboard + Mouse" : "Keyboard";
    if (src == 2) {
        // "Gamepad" is the placeholder stored when the device gave no name, so it is passed over
        // in favour of the id, which says more. The plain word is the last resort.
        if (m->pad_name[p][0] && std::strcmp(m->pad_name[p], "Gamepad") != 0) return m->pad_name[p];
        if (m->settings.pad_guid[p][0]) return m->settings.pad_guid[p];
        return "Gamepad";
    }
    if ((src == 3 || src == 4) && controls_is_psx(m)) return kSrcNames[src];
    return kSrcNames[0];
}

void launcher_model_set_pad_mode(LauncherModel* m, int port, int mode) {
    if (!m || !m->game.pad_mode_offered || !m->game.per_player_pad_mode) return;
    // Pad modes are set for two ports; any port above 0 means the second.
    const int p = port > 0 ? 1 : 0;
    int32_t& stored = m->settings.pad_mode[p];
    if (m->profile && m->profile->pad_mode_count > 0) {
        // With a list in the profile, a mode is stored only if the list contains it. A value that
        // is not listed leaves the old mode in place.
        for (int i = 0; i < m->profile->pad_mode_count; ++i)
            if (m->profile->pad_modes[i].value == mode) stored = mode;
        return;
    }
    if (mode == 3) {
        if (m->profile && controls_is_psx(m)) stored = 3;
        return;
    }
    if (mode == 2) {
        stored = 2;
        return;
    }
    // Mode 2 was handled above for every source, so this turns down the other modes for a keyboard
    // player and keeps the stored one.
    if (m->settings.input_source[p] == 1) return;
    // Values of 1 or less, negative ones included, become 1. Since 2 and 3 have already returned,
    // anything larger becomes 2.
    stored = mode <= 1 ? 1 : 2;
}

int32_t launcher_model_active_button_count(const LauncherModel* m, int port) {
    if (!m || !m->profile) return 12;
    const int p = port > 0 ? 1 : 0;
    int n = m->profile->pad_button_count;
    // The current pad mode can have its own number of buttons, which replaces the profile's
    // general count. A mode that is not in the list keeps the general count.
    for (int i = 0; i < m->profile->pad_mode_count; ++i)
        if (m->profile->pad_modes[i].value == m->settings.pad_mode[p]) n = m->profile->pad_modes[i].buttons;
    return controls_clamp(n, 0, 24);
}

void launcher_model_deadzone_delta(LauncherModel* m, int player, int delta) {
    if (m) m->settings.deadzone[controls_clamp(player, 0, 7)] = controls_clamp(m->settings.deadzone[controls_clamp(player, 0, 7)] + delta, 0, 100);
}
void launcher_model_set_deadzone(LauncherModel* m, int player, int value) {
    if (m) m->settings.deadzone[controls_clamp(player, 0, 7)] = controls_clamp(value, 0, 100);
}

void launcher_model_begin_capture(LauncherModel* m, int index) {
    if (m && index >= 0 && index < capture_count(m)) start_capture(m, index, false);
}
void launcher_model_begin_capture_slot(LauncherModel* m, int index, int slot) {
    if (!m || index < 0 || index >= capture_count(m)) return;
    start_capture(m, index, false);
    // The slot is set after start_capture, which resets it to 0. Any slot other than 1 means the
    // first.
    m->capture_slot = slot == 1 ? 1 : 0;
}
void launcher_model_begin_pad_capture(LauncherModel* m, int index) {
    if (!m) return;
    // A valid index starts a new gamepad capture. With any other index a capture that is already
    // running switches to listening for a gamepad and keeps its target.
    if (index >= 0 && index < capture_count(m)) start_capture(m, index, true);
    else if (m->capture_active) m->capture_pad = 1;
}
void launcher_model_begin_assist_capture(LauncherModel* m, int index, int pad) {
    if (!m || index < 0 || index >= m->game.host_shortcut_count) return;
    m->capture_active = 1;
    m->capture_assist = 1;
    // Shortcut captures share capture_active and capture_target with the button captures;
    // capture_assist is what sends the result to the shortcut tables.
    m->hk_capture_active = 0;
    m->capture_pad = pad ? 1 : 0;
    m->capture_target = index;
    m->capture_slot = 0;
}
void launcher_model_begin_hk_capture(LauncherModel* m, int hotkey) {
    if (!m || hotkey < 0 || hotkey > 26) return;
    m->capture_active = 0;
    m->camera_capture_active = 0;
    m->hk_capture_active = 1;
    m->hk_index = hotkey;
    m->hk_slot = 0;
}
void launcher_model_begin_camera_capture(LauncherModel* m, int index) {
    if (!m || index < 0 || index > 11) return;
    m->capture_active = m->capture_pad = m->hk_capture_active = 0;
    m->camera_capture_active = 1;
    m->camera_index = index;
}
void launcher_model_cancel_capture(LauncherModel* m) {
    if (!m) return;
    m->capture_active = m->capture_pad = m->capture_assist = 0;
    // Cancelling one capture also ends the whole map-all sequence. If map_all_active stayed set,
    // the next advance would start another capture.
    m->map_all_active = m->wait_for_rest = m->map_all_step = 0;
}
void launcher_model_cancel_hk_capture(LauncherModel* m) {
    if (m) m->hk_capture_active = 0;
}
void launcher_model_cancel_camera_capture(LauncherModel* m) {
    if (m) m->camera_capture_active = 0;
}

void launcher_model_begin_map_all(LauncherModel* m) {
    if (!m || !controls_is_psx(m)) return;
    m->map_all_active = 1;
    m->wait_for_rest = 0;
    m->map_all_step = 0;
    const int p = page_player(m);
    const int count = launcher_model_active_button_count(m, p > 0 ? 1 : 0);
    // The sequence listens to a gamepad only if the player's source is one and its id is known;
    // otherwise it starts as a keyboard capture.
    const bool pad = m->settings.input_source[p] == 2 && m->settings.pad_guid[p][0];
    if (count <= 0) {
        if (pad && m->capture_active) m->capture_pad = 1;
        return;
    }
    // Button 0 is the first entry of kPsxGamepadBindOrder, so this matches step 0 set above.
    start_capture(m, 0, pad);
}

void launcher_model_map_all_advance(LauncherModel* m) {
    if (!m || !m->map_all_active) return;
    // The step is raised first and the old value decides the end. From step 22 it becomes 23 and
    // asks for button 13; the next call finds 23, the last index, and closes the sequence.
    const int old = m->map_all_step++;
    if (old >= 23) {
        m->map_all_active = m->wait_for_rest = 0;
        m->map_all_step = 0;
        m->capture_active = m->capture_pad = 0;
        return;
    }
    const int target = kPsxGamepadBindOrder[m->map_all_step];
    const int p = page_player(m);
    const int count = launcher_model_active_button_count(m, p > 0 ? 1 : 0);
    if (m->settings.input_source[p] == 2) {
        m->wait_for_rest = 1;
        if (target < count) start_capture(m, target, true);
        else if (m->capture_active) m->capture_pad = 1;
    } else {
        m->wait_for_rest = 0;
        if (target < count) start_capture(m, target, false);
    }
}

void launcher_model_set_captured_key(LauncherModel* m, int32_t key) {
    // Keys are ignored while a gamepad is awaited, and launcher_model_set_captured_pad does the
    // reverse. Storing a value does not end the capture; the caller has to cancel or advance it.
    if (!m || !m->capture_active || m->capture_pad) return;
    if (m->capture_assist) {
        if (m->capture_target < m->game.host_shortcut_count) m->settings.shortcut_keys[m->capture_target] = key;
        return;
    }
    const int p = page_player(m);
    // The target is checked again because a capture may start on any button of the profile, while
    // the current pad mode may have fewer. With 16 in the profile and 14 in the mode, button 15
    // can be asked for but is not stored.
    if (m->capture_target < launcher_model_active_button_count(m, p > 0 ? 1 : 0))
        m->settings.key_bindings[p][m->capture_target] = key;
}

void launcher_model_set_captured_pad(LauncherModel* m, int32_t value) {
    if (!m || !m->capture_active || !m->capture_pad) return;
    if (m->capture_assist) {
        // The shortcut count is tested again before the write, so a target outside the game's list
        // is dropped. Shortcuts belong to the game, so no player index is involved.
        if (m->capture_target < m->game.host_shortcut_count) m->settings.shortcut_pads[m->capture_target] = value;
        return;
    }
    const int p = page_player(m);
    if (m->capture_target < launcher_model_active_button_count(m, p > 0 ? 1 : 0))
        m->settings.pad_bindings[p][m->capture_target] = value;
}

int32_t launcher_model_assist_pad_button_capture_binding(const LauncherModel* m, int index, int button) {
    if (button < 0 || button >= 32) return 0;
    // The shortcut at shortcut_index stores a bit mask offset by 1000, and the others store the
    // button number plus one. Button 3 gives 1000 + 8 = 1008 for that shortcut and 4 for another;
    // 0 means no binding.
    if (m && index == m->shortcut_index) return 1000 + (int32_t(1) << button);
    return button + 1;
}

void launcher_model_reset_assist_bindings(LauncherModel* m) {
    if (!m) return;
    // The sizes come from the settings arrays, so the default tables must be at least as large.
    // Both tables are copied whole, including entries beyond host_shortcut_count.
    std::memcpy(m->settings.shortcut_keys, m->default_shortcut_keys, sizeof m->settings.shortcut_keys);
    std::memcpy(m->settings.shortcut_pads, m->default_shortcut_pads, sizeof m->settings.shortcut_pads);
}

const char* launcher_button_name(int index) { return index >= 0 && index < 12 ? kButtonNames[index] : "?"; }
const char* launcher_hotkey_name(int index) { return index >= 0 && index < 27 ? kHotkeyNames[index] : "?"; }
const char* launcher_view_name(int view) { return view >= 0 && view < 8 ? kViewNames[view] : "?"; }

}  // extern "C"
