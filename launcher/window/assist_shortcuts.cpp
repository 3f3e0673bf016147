// The controller page's shortcut card: the fast-forward speed and mode,
// and the table of the game's host (or assist) shortcuts with their
// keyboard key and controller binding, each a capture button. On the
// PlayStation the keyboard keys of the four host shortcuts are the run's
// own hotkeys in config.ini ([KeyMap] Rewind, SaveStateMenu, Turbo,
// TurboToggle), so a captured key is written there; the record's shortcut
// key words are not read by the run.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "launcher/bindings/hotkeys.h"
#include "launcher/launcher_common.h"
#include "launcher/model/model.h"
#include "launcher/window/config_cards.h"
#include "launcher/window/gamepads.h"
#include "launcher/window/imgui_compat.h"
#include "launcher/window/screens.h"
#include "platform/sdl/sdl_library.h"

using fennrel::platform::sdl;

namespace fennrel::launcher_window {

namespace {

bool assist_psx(const LauncherModel* m) { return m->profile && std::strcmp(m->profile->id, "psx") == 0; }

// The run's hotkeys behind the PlayStation's four host shortcuts (Rewind,
// Save states, Fast-forward, Fast-forward toggle), as hotkey indices.
constexpr int kPsxShortcutHotkeys[4] = {14, 15, 4, 17};

// The speed is stored in whole units, `fast_forward_default` of them to 1.0x: at a scale of 100, a
// stored 250 shows as 2.5x. The scale is a divisor here, so the caller draws this section only
// when it is above 1.
void fast_forward_section(LauncherModel* m) {
    const MarlLauncherCGameInfo& g = m->game;
    const int scale = g.fast_forward_default;
    separator_text(T("FAST FORWARD"));
    float shown = float(m->settings.fast_forward) / float(scale);
    double typed = double(shown);
    bool changed = false;
    float picked = shown;
    ImGui::SetNextItemWidth(220);
    if (ImGui::SliderFloat("##ff_slider", &picked, float(g.fast_forward_min) / float(scale),
                           float(g.fast_forward_max) / float(scale), "%.1fx")) {
        typed = double(picked);
        changed = true;
    }
    if (ImGui::IsItemHovered())
        ImGui::SetTooltip("%s", T("Set fast-forward speed in 0.1 steps. Music and sound also speed up. Normal play "
                                  "remains at the original speed."));
    ImGui::SameLine();
    ImGui::SetNextItemWidth(120);
    // Starts from the stored speed and not from the slider's `picked`. Should both widgets report
    // a change in one frame, this field is read last and its value wins.
    double entered = double(shown);
    if (ImGui::InputDouble(T("Speed"), &entered, 0.1, 1.0, "%.1f")) {
        typed = entered;
        changed = true;
    }
    if (ImGui::IsItemHovered())
        ImGui::SetTooltip("%s", T("Enter a target speed from 1.0x to 5.0x. Actual speed depends on your PC."));
    int32_t stored = 0;
    // Slider and field share this one path to the setting; a refused value leaves the old speed in
    // place.
    if (changed && assist_fast_forward_store(typed, g.fast_forward_min, g.fast_forward_max, scale, &stored))
        m->settings.fast_forward = stored;
    for (int x = 2; x <= 5; ++x) {
        char label[8];
        std::snprintf(label, sizeof label, "%dx", x);
        if (x > 2) ImGui::SameLine();
        if (ImGui::Button(label)) m->settings.fast_forward = x * scale;
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", T("Select this fast-forward speed preset."));
    }
    const char* const modes[2] = {T("Hold"), T("Toggle")};
    int mode = m->settings.fast_forward_toggle ? 1 : 0;
    if (ImGui::Combo(T("Shortcut mode"), &mode, modes, 2)) m->settings.fast_forward_toggle = mode;
    if (ImGui::IsItemHovered())
        ImGui::SetTooltip("%s", T("Hold: fast-forward while pressed. Toggle: press once to start and again to stop."));
    cards_wrapped(12, T("Target speed: 1.0x to 5.0x in 0.1 steps. Actual speed depends on hardware. Fast-forward "
                         "Toggle always switches on/off independently."));
}

// The keyboard cell's text of action `i` (into `out`).
const char* key_cell_text(LauncherModel* m, int i, char* out, size_t size) {
    // A PlayStation host shortcut shows the run's hotkey, any other action the model's own
    // scancode. Of the hotkey's slots only slot 0 is shown, the one a capture writes.
    const int hotkey = assist_shortcut_hotkey(m, i);
    if (hotkey >= 0) {
        char slots[4][64];
        const int n = launcher_binds_hotkey_slots(m, hotkey, slots);
        std::snprintf(out, size, "%s", n > 0 ? slots[0] : T("(unbound)"));
        return out;
    }
    // A scancode of 0 or below means unbound. SDL must be loaded before it is asked for a name,
    // and it answers an empty string for a scancode it cannot name, which is shown as unbound too.
    const int32_t key = m->settings.shortcut_keys[i];
    const char* name =
        key > 0 && fennrel::platform::sdl_loaded() ? sdl().SDL_GetScancodeName(SDL_Scancode(key)) : nullptr;
    std::snprintf(out, size, "%s", name && *name ? name : T("(unbound)"));
    return out;
}

}  // namespace

// Looks for player 1's pad among the attached ones by device number or by name; either match is
// enough. A null list gives false.
bool player1_pad_attached(const LauncherModel* m) {
    int count = 0;
    const LauncherPadInfo* pads = attached_pads(&count);
    for (int i = 0; pads && i < count; ++i) {
        if (m->pad_device_number[0] > 0 && pads[i].id == uint32_t(m->pad_device_number[0])) return true;
        // An empty stored name is skipped, or it would match a pad that reports no name.
        if (m->pad_name[0][0] && std::strcmp(m->pad_name[0], pads[i].name) == 0) return true;
    }
    return false;
}

// The third column is the controller's. Other consoles always have it; the PlayStation needs
// player 1's source set to a gamepad (2) and that pad attached.
int assist_shortcut_columns(const LauncherModel* m) {
    if (!assist_psx(m)) return 3;
    return m->settings.input_source[0] == 2 && player1_pad_attached(m) ? 3 : 2;
}

bool assist_fast_forward_store(double value, int32_t min, int32_t max, int32_t scale, int32_t* out) {
    // A NaN would pass the clamp below, as both of its comparisons come out false, and reach
    // `lround`. The scale check keeps the divisions away from zero.
    if (!std::isfinite(value) || scale < 1 || !out) return false;
    const double lo = double(min) / scale, hi = double(max) / scale;
    const double v = value < lo ? lo : value > hi ? hi : value;
    *out = int32_t(std::lround(v * scale));  // halves away from zero
    return true;
}

// Answers -1 when no run hotkey stands behind the action, and callers then use the model's own
// key. The bound of 4 protects the table lookup. On the PlayStation, action 2 gives hotkey 4,
// provided the game lists at least three shortcuts.
int assist_shortcut_hotkey(const LauncherModel* m, int action) {
    if (!m || !assist_psx(m) || action < 0 || action >= 4 || action >= m->game.host_shortcut_count) return -1;
    return kPsxShortcutHotkeys[action];
}

// Offers a key press to the running keyboard capture. True means the capture is finished; false
// means the key was not used, and a capture that was waiting goes on waiting.
bool assist_shortcut_key_captured(LauncherModel* m, int32_t keycode, int32_t scancode, uint32_t modifiers) {
    if (!m || !m->capture_active || !m->capture_assist || m->capture_pad) return false;
    const bool unbind = keycode == SDLK_BACKSPACE;
    const int hotkey = assist_shortcut_hotkey(m, m->capture_target);
    if (hotkey >= 0) {
        // As on the hotkeys panel: a modifier alone waits for its key.
        if (keycode == SDLK_LCTRL || keycode == SDLK_RCTRL || keycode == SDLK_LALT || keycode == SDLK_RALT ||
            keycode == SDLK_LSHIFT || keycode == SDLK_RSHIFT || keycode == SDLK_LGUI || keycode == SDLK_RGUI)
            return false;
        // A new key goes to slot 0, the one the table shows. The mask drops the modifier bits
        // outside it, so they do not become part of the binding.
        if (unbind) launcher_binds_set_hotkey(m, hotkey, 0, 0);
        else launcher_binds_set_hotkey_slot(m, hotkey, 0, keycode, modifiers & 0x03C3u);
    }
    launcher_model_set_captured_key(m, unbind ? 0 : scancode);
    launcher_model_cancel_capture(m);
    return true;
}

void draw_controller_assist_shortcuts(LauncherModel* m, const LauncherTheme&) {
    const MarlLauncherCGameInfo& g = m->game;
    const bool assist = g.assist_offered != 0;
    cards_text(10, T(assist ? "ASSIST SHORTCUTS" : "HOST SHORTCUTS"));
    ImGui::SameLine();
    cards_text(12, T(assist ? "(global; requires Assist Tools)" : "(keyboard and controller)"));
    if (g.fast_forward_default > 1) fast_forward_section(m);
    const bool psx = assist_psx(m);
    const int columns = assist_shortcut_columns(m);
    // At most eight rows, and none without labels: a count of 10 draws 8.
    const int actions = g.host_shortcut_labels ? (g.host_shortcut_count < 8 ? g.host_shortcut_count : 8) : 0;
    bool single = false;
    if (ImGui::BeginTable("controller_assist_binds", columns,
                          ImGuiTableFlags_RowBg | ImGuiTableFlags_SizingStretchProp)) {
        ImGui::TableSetupColumn(T("Action"), ImGuiTableColumnFlags_WidthStretch, 1.1f);
        ImGui::TableSetupColumn(T("Keyboard"), ImGuiTableColumnFlags_WidthStretch, 1.0f);
        if (columns == 3) ImGui::TableSetupColumn(T("Controller"), ImGuiTableColumnFlags_WidthStretch, 1.0f);
        ImGui::TableHeadersRow();
        for (int i = 0; i < actions; ++i) {
            // ImGui derives a button's id from its label, and several cells can read `(unbound)`.
            // The row id, with the "key" and "pad" ids inside it, keeps their clicks apart.
            ImGui::PushID(i);
            ImGui::TableNextRow();
            ImGui::TableNextColumn();
            ImGui::AlignTextToFramePadding();
            const char* name = g.host_shortcut_labels[i];
            ImGui::TextUnformatted(name ? T(name) : "");
            const bool here = m->capture_active && m->capture_assist && m->capture_target == i;
            ImGui::TableNextColumn();
            ImGui::PushID("key");
            char key[64];
            if (ImGui::Button(here && !m->capture_pad ? T("[ key... ]") : key_cell_text(m, i, key, sizeof key),
                              ImVec2(-1, 0)))
                launcher_model_begin_assist_capture(m, i, 0);
            ImGui::PopID();
            const int32_t code = m->settings.shortcut_pads[i];
            // Codes 1 to 999 count as single buttons. On the PlayStation they are shown with
            // `select + ` in front and bring up the note under the table.
            if (code >= 1 && code <= 999) single = true;
            if (columns == 3) {
                ImGui::TableNextColumn();
                ImGui::PushID("pad");
                char text[96], label[112];
                settings_pad_label(code, text, sizeof text);
                if (here && m->capture_pad) std::snprintf(label, sizeof label, "%s", T("[ button... ]"));
                else std::snprintf(label, sizeof label, "%s%s", psx && code >= 1 && code <= 999 ? "select + " : "", text);
                if (ImGui::Button(label, ImVec2(-1, 0))) launcher_model_begin_assist_capture(m, i, 1);
                ImGui::PopID();
            }
            ImGui::PopID();
        }
        ImGui::EndTable();
    }
    // Two columns occur only on the PlayStation, so the other branch explains the hidden column
    // there: the pad is missing, or player 1's source is not a gamepad.
    if (columns == 3 && psx && single)
        cards_wrapped(12, T("Single-button shortcuts fire with Select held; capture two buttons together for a chord "
                             "without Select."));
    else if (columns == 2)
        cards_wrapped(12, m->settings.input_source[0] == 2
                               ? T("Controller shortcuts hidden: Player 1's gamepad is not connected.")
                               : T("Controller shortcuts hidden: set Player 1's input source to a gamepad."));
    if (m->capture_active && m->capture_assist) cards_text(14, T("Listening... (Esc cancels, Backspace unbinds)"));
}

bool cfg_assist_shown(const LauncherModel* m) {
    return m->game.host_shortcut_count >= 1 && m->game.host_shortcut_labels != nullptr;
}

// Returns 1 when the card is placed on the page and 0 when the game has no shortcuts to list.
int cfg_card_assist(LauncherModel* m, const LauncherTheme& t, int player) {
    if (!cfg_assist_shown(m)) return 0;
    if (cfg_card_begin("cfg_assist_binds")) {
        if (player == 0) {
            draw_controller_assist_shortcuts(m, t);
        } else {
            // There is one set of bindings, so the other players see the same table greyed out and
            // cannot start a capture from it.
            cards_text(12, T("Host shortcuts fire from Player 1's controller."));
            ImGui::Dummy(ImVec2(0, 4));
            ImGui::BeginDisabled();
            draw_controller_assist_shortcuts(m, t);
            ImGui::EndDisabled();
        }
    }
    cfg_card_end();
    return 1;
}

}  // namespace fennrel::launcher_window
