// The controller configuration page's optional cards: the accessory pak,
// the mouse, the motion sensor's meter, the 3D camera keys and the light
// gun. The PlayStation build offers none of them (its game info leaves
// the offers clear), so they draw only for the other consoles.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "launcher/bindings/bindings.h"
#include "launcher/launcher_common.h"
#include "launcher/model/model.h"
#include "launcher/model/settings_ops.h"
#include "launcher/window/config_cards.h"
#include "launcher/window/gamepads.h"
#include "launcher/window/imgui_compat.h"
#include "launcher/window/mods_page.h"
#include "launcher/window/screens.h"
#include "launcher/window/settings_rows.h"

namespace fennrel::launcher_window {

namespace {

// Indexed by camera action, in the order of the model's `camera_labels`. The text stays in English
// here and goes through `T` when drawn.
const char* const kCameraActions[12] = {"Look up",  "Look down",       "Look left",      "Look right",
                                        "Roll left", "Roll right",     "Zoom in",        "Zoom out",
                                        "Sprites smaller", "Sprites larger", "Reset view", "Toggle Voxel 3D"};
// Only the first four actions, the look directions, have a pad default; the table shows "-" for
// the other eight.
const char* const kCameraPadDefaults[4] = {"Right stick up", "Right stick down", "Right stick left",
                                           "Right stick right"};

}  // namespace

void cards_text(int colour, const char* text) {
    ImGui::PushStyleColor(ImGuiCol_Text, th_color(colour));
    ImGui::TextUnformatted(text);
    ImGui::PopStyleColor();
}

// The text is passed as an argument to "%s" and not as the format, so a percent sign in a
// translation is drawn as it is.
void cards_wrapped(int colour, const char* text) {
    ImGui::PushStyleColor(ImGuiCol_Text, th_color(colour));
    ImGui::TextWrapped("%s", text);
    ImGui::PopStyleColor();
}

// Draws the rename dialog and must be called every frame while it may be open. The answer is null
// except in the frame the name is confirmed, when it is the caller's own `buffer`. Cancel gives
// null too, though `buffer` keeps whatever was typed.
const char* cfg_rename_popup(const char* title, const char* prompt, const char* input_id, bool& open, char* buffer,
                             size_t size) {
    // `open` is a request for one frame: it is cleared once the popup is opened, or the popup
    // would be opened again after it closes.
    if (open) {
        ImGui::OpenPopup(title);
        open = false;
    }
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    // The pivot of 0.5 puts the dialog's middle on the viewport's middle: at 640, 360 for a 1280
    // by 720 viewport at the origin. It is placed only when it appears, so it can be moved
    // afterwards.
    ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x / 2, vp->Pos.y + vp->Size.y / 2), ImGuiCond_Appearing,
                            ImVec2(0.5f, 0.5f));
    const char* chosen = nullptr;
    if (ImGui::BeginPopupModal(title, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
        ImGui::TextUnformatted(T(prompt));
        ImGui::SetNextItemWidth(320);
        const bool enter = ImGui::InputText(input_id, buffer, size, ImGuiInputTextFlags_EnterReturnsTrue);
        if (ImGui::Button(T("Cancel"), ImVec2(120, 0))) ImGui::CloseCurrentPopup();
        ImGui::SameLine();
        ImGui::BeginDisabled(!buffer[0]);
        const bool ok = ImGui::Button(T("OK"), ImVec2(120, 0));
        ImGui::EndDisabled();
        // Enter does not pass through the disabled OK button, so the empty name has to be refused
        // here as well.
        if ((ok || enter) && buffer[0]) {
            chosen = buffer;
            ImGui::CloseCurrentPopup();
        }
        ImGui::EndPopup();
    }
    return chosen;
}

// Draws the profile buttons on the line of the previous item, for the two consoles that keep saved
// gamepad profiles; for any other it draws nothing.
void cfg_source_profile_buttons(LauncherModel* m, int player) {
    const bool snes = m->profile && std::strcmp(m->profile->id, "snes") == 0;
    const bool n64 = m->profile && std::strcmp(m->profile->id, "n64") == 0;
    if (!snes && !n64) return;
    // Static because the dialog stays open over many frames, while this function starts afresh in
    // each. Each console has its own name and open flag.
    static char snes_name[64], n64_name[64];
    static bool snes_open = false, n64_open = false;
    static double n64_saved_until = 0;
    // A profile is stored for a particular controller, so the buttons need a gamepad source (2)
    // and a known GUID.
    const bool enabled = m->settings.input_source[player] == 2 && m->settings.pad_guid[player][0];
    const char* save_tip = "Store this controller's mapping, name and deadzone so it comes back next time it is selected";
    ImGui::SameLine();
    ImGui::BeginDisabled(!enabled);
    if (ImGui::Button(T("Save Profile"), ImVec2(130, 0))) {
        if (snes) {
            // The binding calls count players from 1, this page from 0: player 0 is passed on as
            // 1.
            launcher_binds_save_snes_gamepad(m, player + 1);
        } else {
            launcher_binds_save_n64_gamepad(m, player + 1);
            // The saved note below is drawn until this time, two and a half seconds after the
            // click.
            n64_saved_until = ImGui::GetTime() + 2.5;
        }
    }
    if (enabled && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", save_tip);
    ImGui::SameLine();
    if (ImGui::Button(snes ? T("Rename") : T("Rename Gamepad"))) {
        // The dialog opens with the pad's present name in it. The limit of 64 is the size of both
        // name buffers and is given to the popup too.
        copy_str(snes ? snes_name : n64_name, 64, m->pad_name[player]);
        (snes ? snes_open : n64_open) = true;
    }
    ImGui::SameLine();
    // Pushes the delete button to the right edge: with a content region ending at 900 it starts at
    // 770. In a narrow window the cursor may already be past that point, and moving it back would
    // lay the button over Rename.
    const float right = ImGui::GetWindowContentRegionMax().x - 130;
    if (right > ImGui::GetCursorPosX()) ImGui::SetCursorPosX(right);
    if (ImGui::Button(snes ? T("Delete Profile") : T("Delete Gamepad"), ImVec2(130, 0))) {
        if (snes) launcher_binds_delete_snes_gamepad(m, player + 1);
        else launcher_binds_delete_n64_gamepad(m, player + 1);
    }
    if (enabled && ImGui::IsItemHovered())
        ImGui::SetTooltip("%s", snes ? "Forget this controller's saved profile. The mapping in use is not changed."
                                     : "Forget this controller's saved mapping, name and deadzone.");
    // Ends before the note and the dialog are drawn, so neither is greyed out, even if the
    // controller is unplugged while the dialog is open.
    ImGui::EndDisabled();
    if (n64 && ImGui::GetTime() < n64_saved_until) cards_text(10, T("Input Profile Saved!"));
    char* name = snes ? snes_name : n64_name;
    const char* chosen =
        cfg_rename_popup(snes ? "Rename Controller" : "Rename Gamepad",
                         snes ? "Display name for this controller:" : "Display name for this gamepad:",
                         snes ? "##snes_rename_pad" : "##n64_rename_pad", snes ? snes_open : n64_open, name, 64);
    if (chosen && snes) launcher_binds_rename_snes_gamepad(m, player + 1, chosen);
    else if (chosen) launcher_binds_rename_n64_gamepad(m, player + 1, chosen);
}

// Returns the number of pak ports whether or not a card is drawn, so the caller learns the count
// even for a player beyond the last port.
int cfg_card_pak(LauncherModel* m, const LauncherTheme& t, int player) {
    const int ports = launcher_model_pak_ports(m);
    if (player >= ports) return ports;
    if (cfg_card_begin("cfg_pak")) {
        eyebrow_tracked(T("CONTROLLER PAK"));
        // The player's number goes into the ids, so the same widgets keep separate state for each
        // port.
        ImGui::PushID(player);
        pak_kind_picker(m, player, ImGui::GetContentRegionAvail().x);
        if (launcher_model_tpak_enabled(m, player)) {
            ImGui::Dummy(ImVec2(0, 8));
            pak_body_transfer(m, t, player);
        }
        ImGui::PopID();
    }
    cfg_card_end();
    return ports;
}

// The range test stands before the array read, so a player outside 0 to 7 gives false. An input
// source of 1 is the mouse.
bool cfg_mouse_shown(const LauncherModel* m, int player) {
    return m->game.mouse_offered && player >= 0 && player < 8 && m->settings.input_source[player] == 1;
}

void cfg_card_mouse(LauncherModel* m, const LauncherTheme&, int player) {
    if (!cfg_mouse_shown(m, player)) return;
    if (cfg_card_begin("cfg_mouse")) {
        eyebrow_tracked(T("MOUSE"));
        MarlLauncherCSettings& s = m->settings;
        cfg_card_label("Sensitivity");
        // The widget edits a copy and the model is changed through its setter, only in a frame
        // where the slider moved.
        float sens = s.mouse_sensitivity;
        ImGui::SetNextItemWidth(200);
        if (ImGui::SliderFloat("##msens", &sens, 0.01f, 0.5f, "%.2f")) launcher_model_set_mouse_sensitivity(m, sens);
        // The checkboxes flip these copies, which are read afresh in each frame; the change itself
        // is the model's toggle call, so the copies are not written back.
        bool x = s.mouse_invert_x != 0, y = s.mouse_invert_y != 0;
        if (ImGui::Checkbox(T("Invert X"), &x)) launcher_model_toggle_mouse_invert_x(m);
        if (ImGui::Checkbox(T("Invert Y"), &y)) launcher_model_toggle_mouse_invert_y(m);
        static const char* const kClicks[3] = {"Left click", "Right click", "Middle click"};
        // At most 24 buttons are offered. Without a profile the count is 0 and "None" is the only
        // choice.
        const int count = m->profile ? std::min(m->profile->pad_button_count, 24) : 0;
        for (int which = 0; which < 3; ++which) {
            ImGui::PushID(which);
            cfg_card_label(kClicks[which]);
            const int bound = s.mouse_buttons[which];
            ImGui::SetNextItemWidth(200);
            // A binding outside the offered buttons is previewed as "None": with a count of 14, a
            // stored 20 has no name to show. The range test also keeps such an index from reaching
            // `generic_button_name`.
            const char* preview = bound >= 0 && bound < count ? T(generic_button_name(m, bound)) : T("None");
            if (ImGui::BeginCombo("##mbtn", preview)) {
                if (ImGui::Selectable(T("None"), bound < 0)) launcher_model_set_mouse_bind(m, which, -1);
                for (int i = 0; i < count; ++i) {
                    ImGui::PushID(i);
                    if (ImGui::Selectable(T(generic_button_name(m, i)), bound == i))
                        launcher_model_set_mouse_bind(m, which, i);
                    ImGui::PopID();
                }
                ImGui::EndCombo();
            }
            ImGui::PopID();
        }
    }
    cfg_card_end();
}

// Finds player 1's selected pad in `pads`, or null if the source is not a gamepad or nothing
// matches. The result points into the list that was passed in, so it is good only as long as that
// list is.
const LauncherPadInfo* motion_pad(const LauncherModel* m, const LauncherPadInfo* pads, int count) {
    if (!m || m->settings.input_source[0] != 2 || !pads) return nullptr;
    const char* guid = m->settings.pad_guid[0];
    // A negative device number becomes 0, and 0 means no id is known, so it matches no pad below.
    const uint32_t id = uint32_t(std::max(m->settings.pad_device[0], 0));
    for (int i = 0; i < count; ++i) {
        const LauncherPadInfo& p = pads[i];
        const bool by_id = id != 0 && p.id == id;
        // With a stored GUID a pad matches by id or by GUID, which still finds it when its id has
        // changed; without one only the id counts. The first match in list order is returned.
        if (guid[0] ? (by_id || (p.guid[0] && std::strcmp(p.guid, guid) == 0)) : by_id) return &p;
    }
    return nullptr;
}

// Scales a turn rate to the output range and reverses its sign. At sensitivity 1, a rate of 2
// gives -256; at sensitivity 2, a rate of 8 would give -2048 and is held at -1536. A NaN or
// infinite product gives 0, since a NaN would pass through the clamp.
float motion_output(float rate, float sensitivity) {
    const float o = rate * -128.0f * sensitivity;
    return std::isfinite(o) ? std::clamp(o, -1536.0f, 1536.0f) : 0.0f;
}

bool cfg_motion_shown(const LauncherModel* m, int player) { return player == 0 && m->game.motion_offered; }

void cfg_card_motion(LauncherModel* m, const LauncherTheme& t, int player) {
    if (!cfg_motion_shown(m, player)) return;
    if (cfg_card_begin("cfg_motion")) {
        eyebrow_tracked(T("MOTION"));
        cfg_card_label("Gyro sensitivity");
        float sens = m->settings.gyro_sensitivity;
        ImGui::SetNextItemWidth(200);
        if (ImGui::SliderFloat("##gyrosens", &sens, 0.25f, 4.0f, "%.2fx")) launcher_model_set_gyro_sensitivity(m, sens);
        int count = 0;
        const LauncherPadInfo* pads = attached_pads(&count);
        const LauncherPadInfo* pad = motion_pad(m, pads, count);
        // With no pad, or one without a gyro, the rate is 0 and the meter rests in the middle.
        const float rate = pad && pad->has_gyro ? pad->gyro_z : 0.0f;
        // Read from the model after the slider has been handled, not from the copy `sens`, so the
        // meter uses the sensitivity the model holds.
        const float out = motion_output(rate, m->settings.gyro_sensitivity);
        const float f = out / 1536.0f;
        ImGui::Spacing();
        ImGui::TextUnformatted(!pad ? T("No gyro controller detected")
                               : !pad->has_gyro ? T("Selected controller has no gyro sensor")
                                                : pad->name);
        const float W = std::min(ImGui::GetContentRegionAvail().x, 360.0f);
        const ImVec2 a = ImGui::GetCursorScreenPos();
        // Reserves the meter's space in the layout, so the text after it lands below. The drawing
        // itself goes to the draw list at `a`, which therefore has to be taken before this call
        // moves the cursor.
        ImGui::InvisibleButton("##gyro_meter", ImVec2(W, 26));
        const ImVec2 b(a.x + W, a.y + 26);
        ImDrawList* d = ImGui::GetWindowDrawList();
        const float r = t.metrics[8];
        d->AddRectFilled(a, b, th_u32(4), r);
        d->AddRect(a, b, th_u32(6), r, 0, 1.0f);
        const float c = (a.x + b.x) / 2;
        // The marks are fractions of the full width from the centre, while full output reaches
        // only half the width, so they stand at 40 and 80 percent of the output. At a width of 360
        // they lie 72 and 144 pixels out.
        for (float k : {-0.4f, -0.2f, 0.0f, 0.2f, 0.4f})
            d->AddLine(ImVec2(c + W * k, a.y + 7), ImVec2(c + W * k, b.y - 7), th_u32(k == 0 ? 12 : 6),
                       k == 0 ? 2.0f : 1.0f);
        // For an output of -256, `f` is about -0.167, which at a width of 360 puts the needle 30
        // pixels left of the centre.
        const float p = c + f * W * 0.5f;
        // The bar may run either way from the centre, so the corners are sorted to keep the left
        // one first.
        if (f != 0) d->AddRectFilled(ImVec2(std::min(c, p), a.y + 9), ImVec2(std::max(c, p), b.y - 9), th_u32(7), 3);
        d->AddLine(ImVec2(p, a.y + 3), ImVec2(p, b.y - 3), th_u32(pad && pad->has_gyro ? 13 : 14), 3.0f);
        ImGui::Text("Output %+.0f / 1536   Sensor %+.2f rad/s", double(out), double(rate));
        cards_wrapped(12, T("A compatible controller motion sensor is used automatically. Mouse drag remains "
                            "available as a fallback."));
    }
    cfg_card_end();
}

// Index of the provider's first feature that is both enabled and takes camera input, or -1 when
// there is none or the provider lacks the callbacks. The camera card is shown only when this is
// not -1.
int camera_feature_index(const LauncherModel* m) {
    const MarlLauncherCModProvider* p = mod_provider_of(m);
    if (!p || !p->feature_count || !p->feature_get) return -1;
    const int n = p->feature_count(p->user_data);
    for (int i = 0; i < n; ++i) {
        // Cleared for each feature, so a field the provider does not fill in reads as zero and not
        // as the previous feature's value.
        MarlLauncherCModFeature f{};
        if (p->feature_get(p->user_data, i, &f) && f.enabled && f.camera_input) return i;
    }
    return -1;
}

void cfg_card_camera(LauncherModel* m, const LauncherTheme&, int player) {
    if (player != 0 || camera_feature_index(m) < 0) return;
    if (cfg_card_begin("cfg_camera")) {
        // Comes before the table, which draws its key names from `camera_labels`.
        launcher_binds_refresh_camera(m);
        eyebrow_tracked(T("3D CAMERA"));
        cards_wrapped(12, T("Active while the enabled Voxel mod is running. Right-stick look is the gamepad default; "
                            "keyboard actions use the numpad."));
        ImGui::Spacing();
        if (ImGui::BeginTable("camera_binds", 3,
                              ImGuiTableFlags_RowBg | ImGuiTableFlags_SizingStretchProp)) {
            ImGui::TableSetupColumn(T("Action"), ImGuiTableColumnFlags_WidthStretch, 1.2f);
            ImGui::TableSetupColumn(T("Keyboard"), ImGuiTableColumnFlags_WidthStretch, 1.0f);
            ImGui::TableSetupColumn(T("Gamepad default"), ImGuiTableColumnFlags_WidthStretch, 1.0f);
            ImGui::TableHeadersRow();
            for (int a = 0; a < 12; ++a) {
                ImGui::PushID(a);
                ImGui::TableNextRow();
                ImGui::TableNextColumn();
                ImGui::AlignTextToFramePadding();
                ImGui::TextUnformatted(T(kCameraActions[a]));
                ImGui::TableNextColumn();
                // Fixed for the whole row. The button below can start a capture, and if the pop
                // looked at the model again it could run without its push.
                const bool listening = m->camera_capture_active && m->camera_index == a;
                if (listening) ImGui::PushStyleColor(ImGuiCol_Button, th_color(7));
                if (ImGui::Button(listening ? T("[ press a key... ]") : m->camera_labels[a], ImVec2(-1, 0)))
                    launcher_model_begin_camera_capture(m, a);
                if (listening) ImGui::PopStyleColor();
                ImGui::TableNextColumn();
                cards_text(12, a < 4 ? T(kCameraPadDefaults[a]) : "-");
                ImGui::PopID();
            }
            ImGui::EndTable();
        }
        ImGui::Spacing();
        if (ImGui::Button(T("Reset Camera Bindings"))) launcher_binds_reset_camera(m);
        if (m->camera_capture_active) cards_text(14, T("Listening... (Esc cancels, Backspace unbinds)"));
    }
    cfg_card_end();
}

void cfg_card_zapper(LauncherModel* m, const LauncherTheme&, int) {
    if (!m->game.zapper_offered) return;
    if (cfg_card_begin("cfg_zapper")) {
        cards_text(7, T("ZAPPER (LIGHT GUN)"));
        ImGui::Spacing();
        cards_text(12, T("The mouse is the Zapper: move to aim, left-click to fire."));
        ImGui::Dummy(ImVec2(0, 4));
        // As with the mouse card, the boxes flip local copies and the model's toggles make the
        // change.
        bool mouse = m->zapper_mouse != 0, cross = m->zapper_crosshair != 0;
        if (ImGui::Checkbox(T("Mouse acts as the Zapper"), &mouse)) launcher_model_toggle_zapper_mouse(m);
        if (ImGui::Checkbox(T("Show crosshair (hides the OS cursor)"), &cross)) launcher_model_toggle_zapper_crosshair(m);
    }
    // Called even when `cfg_card_begin` answered false, as in the other cards here; the two calls
    // are a pair.
    cfg_card_end();
}

}  // namespace fennrel::launcher_window
