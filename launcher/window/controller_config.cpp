// The controller configuration page (view 2): the player switch, then that
// player's cards: the input source, the bindings (keyboard keys in two
// slots with duplicates marked, or the gamepad's buttons), the host
// shortcuts (fast-forward speed and the shortcut table). A binding click starts a capture in the model; the frame loop
// feeds it the next key or pad input and the bindings layer writes
// keybinds.ini or input.ini at once.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/bindings/bindings.h"
#include "launcher/bindings/psx_keybinds.h"
#include "launcher/launcher_common.h"
#include "launcher/model/model.h"
#include "launcher/model/settings_ops.h"
#include "launcher/window/config_cards.h"
#include "launcher/window/dash_widgets.h"
#include "launcher/window/gamepads.h"
#include "launcher/window/imgui_compat.h"
#include "launcher/window/mods_page.h"
#include "launcher/window/pickers.h"
#include "launcher/window/screens.h"
#include "launcher/window/settings_rows.h"

namespace fennrel::launcher_window {

// The card frame every configuration card shares.
bool cfg_card_begin(const char* id) {
    // Both pushes stay on ImGui's stacks until cfg_card_end pops them, so every begin needs its
    // end, also when this returns false. Callers here skip only the card's contents in that case,
    // never the end call.
    ImGui::PushStyleColor(ImGuiCol_ChildBg, th_color(2));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(14, 12));
    return begin_fit_child(id, -1, ImGuiWindowFlags_AlwaysUseWindowPadding);
}
// The child is closed before the pops because the style was pushed outside it; ImGui expects its
// stacks to have the same depth at a child's end as at its start.
void cfg_card_end() {
    end_fit_child();
    ImGui::PopStyleVar();
    ImGui::PopStyleColor();
}

void cfg_card_label(const char* label) {
    ImGui::AlignTextToFramePadding();
    ImGui::PushStyleColor(ImGuiCol_Text, th_color(12));
    ImGui::TextUnformatted(T(label));
    ImGui::PopStyleColor();
    // SameLine leaves the cursor to the right of the label, so the next widget lands on this row.
    // The gap comes from the theme, or is 8 pixels while no theme is set.
    ImGui::SameLine(0, g_th ? g_th->metrics[6] : 8);
}

namespace {

bool cfg_psx(const LauncherModel* m) { return m->profile && std::strcmp(m->profile->id, "psx") == 0; }

bool cfg_begin(const char* id) { return cfg_card_begin(id); }
void cfg_end() { cfg_card_end(); }

void cfg_text(int colour, const char* text) {
    ImGui::PushStyleColor(ImGuiCol_Text, th_color(colour));
    ImGui::TextUnformatted(text);
    ImGui::PopStyleColor();
}

// The PlayStation pad's inputs in the bindings' order.
const char* const kPsxButtonNames[24] = {
    "Up",          "Down",         "Left",         "Right",         "Triangle",    "Circle",
    "Cross",       "Square",       "L1",           "L2",            "R1",          "R2",
    "L3",          "R3",           "Start",        "Select",        "L-Stick Up",  "L-Stick Down",
    "L-Stick Left", "L-Stick Right", "R-Stick Up", "R-Stick Down", "R-Stick Left", "R-Stick Right"};

// cfg_card_binds sets this each time it draws, before any name is asked for. Without a model,
// cfg_button_name falls back to launcher_button_name.
const LauncherModel* s_names_model = nullptr;  // the model whose profile names the inputs

// Gives a printable name for any index: "?" stands in for one outside 0..23 and for a null or
// empty name. The result is the untranslated text; callers pass it through T().
const char* cfg_button_name(int index) {
    if (index < 0 || index > 23) return "?";
    if (s_names_model && cfg_psx(s_names_model)) return kPsxButtonNames[index];
    const char* n = launcher_button_name(index);
    return n && n[0] ? n : "?";
}

// Null, the empty string and the literal "(unbound)" all count as no binding. The comparison uses
// the untranslated literal, so it must be given the model's stored label and not the text shown on
// a button.
bool label_bound(const char* label) { return label && label[0] && std::strcmp(label, "(unbound)") != 0; }

// The name column is as wide as the widest translated name plus 20 pixels, and at least 90. It is
// measured on each draw, so it follows the current language and font.
float psx_label_width() {
    float m = 90;
    for (int i = 0; i < 24; ++i) m = std::max(m, ImGui::CalcTextSize(T(cfg_button_name(i))).x + 20);
    return m;
}

double s_pad_saved_until = 0, s_kb_saved_until = 0, s_loaded_until = 0;
int s_loaded_result = 0;

// The source numbers used across this page: 0 is none, 1 the keyboard and 2 a gamepad. A gamepad
// is stored with its instance id, name and guid, and the list marks the current one by guid, not
// by its place in the list.
void cfg_source_selectables(LauncherModel* m, int player) {
    const int src = m->settings.input_source[player];
    if (ImGui::Selectable(T("None"), src == 0)) launcher_model_choose_source(m, player, 0, 0, nullptr, nullptr);
    if (ImGui::Selectable(T("Keyboard"), src == 1)) launcher_model_choose_source(m, player, 1, 0, nullptr, nullptr);
    int count = 0;
    const LauncherPadInfo* pads = attached_pads(&count);
    for (int i = 0; pads && i < count; ++i) {
        // Two attached pads can have the same name, and ImGui derives a widget's id from its
        // label, so the index keeps the entries apart.
        ImGui::PushID(i);
        const bool on = src == 2 && std::strcmp(m->settings.pad_guid[player], pads[i].guid) == 0;
        if (ImGui::Selectable(pads[i].name, on))
            launcher_model_choose_source(m, player, 2, int(pads[i].id), pads[i].name, pads[i].guid);
        ImGui::PopID();
    }
}

void cfg_label_row(const char* label) { cfg_card_label(label); }

// The Rename button fills the buffer and sets the flag; cfg_rename_popup takes both at the end of
// cfg_card_source. They are shared by all players, so one rename can be under way at a time.
char s_rename_buffer[64] = {};
bool s_rename_open = false;

// Whether the text holds "jogcon" in any letter case.
bool cfg_names_jogcon(const char* name) {
    std::string s = name ? name : "";
    // std::tolower is undefined for negative values other than EOF, so bytes of non-ASCII names go
    // through unsigned char first.
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s.find("jogcon") != std::string::npos;
}

// The player-settings options about controllers ("controller." rows of the
// General page): the mouse's only for a mouse player, the JogCon's only for
// a JogCon gamepad.
void cfg_controller_options(LauncherModel* m, int player) {
    // Searches the provider's features for the one general settings feature and draws its matching
    // options, then returns without looking at the rest. A missing provider or callback draws
    // nothing.
    const MarlLauncherCModProvider* p = mod_provider_of(m);
    if (!p || !p->feature_count || !p->feature_get || !p->feature_option_get) return;
    const int n = p->feature_count(p->user_data);
    for (int i = 0; i < n; ++i) {
        MarlLauncherCModFeature f{};
        if (!p->feature_get(p->user_data, i, &f) || std::strcmp(f.package_id, "psx.runtime.settings") != 0 ||
            std::strcmp(f.id, "general") != 0)
            continue;
        ImGui::PushID(f.package_id);
        ImGui::PushID(f.id);
        ImGui::BeginDisabled(!launcher_model_can_open_mods(m));
        const int src = m->settings.input_source[player];
        for (int k = 0; k < f.option_count; ++k) {
            MarlLauncherCModOption o{};
            // An option that can't be read is skipped alone; the ones after it are still drawn.
            // The lengths 11 and 17 below are those of the prefixes "controller." and
            // "controller.mouse_", so the comparisons match prefixes, not whole ids.
            if (!p->feature_option_get(p->user_data, f.package_id, f.id, k, &o)) continue;
            if (std::strncmp(o.option_id, "controller.", 11) != 0) continue;
            if (std::strncmp(o.option_id, "controller.mouse_", 17) == 0 && src != 3) continue;
            if (std::strcmp(o.option_id, "controller.experimental_jogcon_force_feedback_invert") == 0 &&
                !(src == 2 && cfg_names_jogcon(m->pad_name[player])))
                continue;
            draw_mod_feature_option(m, f, o);
        }
        ImGui::EndDisabled();
        ImGui::PopID();
        ImGui::PopID();
        return;
    }
}

void cfg_card_source(LauncherModel* m, const LauncherTheme&, int player) {
    if (!cfg_begin("cfg_src")) {
        cfg_end();
        return;
    }
    ImGui::PushStyleColor(ImGuiCol_Text, th_color(10));
    ImGui::Text("%s %d", T("CONTROLLER - PLAYER"), player + 1);
    ImGui::PopStyleColor();
    ImGui::Spacing();
    cfg_label_row("Input source");
    // x0 is the left edge of the control after its label. The combo takes what remains beside a
    // 150 pixel button and the gap, but at least 120: with right 600, x0 120 and gap 8 it is 600 -
    // 150 - 8 - 120 = 322 wide.
    const float x0 = ImGui::GetCursorPosX();
    const float right = ImGui::GetWindowContentRegionMax().x;
    const float w = std::max(120.0f, right - 150 - (g_th ? g_th->metrics[6] : 8) - x0);
    ImGui::SetNextItemWidth(w);
    if (ImGui::BeginCombo("##csrc", launcher_model_player_src_label(m, player))) {
        cfg_source_selectables(m, player);
        ImGui::EndCombo();
    }
    const bool psx = cfg_psx(m);
    // Source 2 alone is not enough: with an empty guid no particular gamepad is chosen, so the
    // rename and delete buttons stay disabled.
    const bool pad = m->settings.input_source[player] == 2 && m->settings.pad_guid[player][0];
    float delete_y = 0;
    if (psx) {
        ImGui::SameLine();
        // The button is right-aligned, but when the combo is held at its 120 pixel minimum in a
        // narrow window, the larger x keeps the button from sliding back over it.
        ImGui::SetCursorPosX(std::max(right - 150, ImGui::GetCursorPosX()));
        // Remembers the row right below this 30 pixel high button for Delete Gamepad, which is
        // drawn only after the deadzone slider. With y 40 and spacing 4 it is 74.
        delete_y = ImGui::GetCursorPosY() + 30 + ImGui::GetStyle().ItemSpacing.y;
        ImGui::BeginDisabled(!pad);
        if (ImGui::Button(T("Rename Gamepad"), ImVec2(150, 30))) {
            // The popup starts with the current name, so confirming without an edit keeps it.
            copy_str(s_rename_buffer, sizeof s_rename_buffer, m->pad_name[player]);
            s_rename_open = true;
        }
        ImGui::EndDisabled();
        if (!pad && item_hovered_any()) ImGui::SetTooltip("%s", T("Choose a gamepad as the input source first."));
    } else {
        cfg_source_profile_buttons(m, player);
    }
    ImGui::Dummy(ImVec2(0, 4));
    cfg_label_row("Deadzone");
    // Moves back to the combo's left edge, so both controls line up although their labels differ
    // in width.
    ImGui::SetCursorPosX(x0);
    int dz = m->settings.deadzone[player];
    ImGui::SetNextItemWidth(w);
    // The slider normally ends at 50. A stored value above that, such as 70, widens the range to
    // 100 so that it still fits; once it is set to 50 or less, the next frame draws 0..50 again.
    // AlwaysClamp holds typed numbers to the range too.
    if (ImGui::SliderInt("##dz", &dz, 0, dz > 50 ? 100 : 50, "%d%%", ImGuiSliderFlags_AlwaysClamp))
        launcher_model_set_deadzone(m, player, dz);
    if (psx) {
        ImGui::SameLine();
        ImGui::SetCursorPos(ImVec2(right - 150, delete_y));
        ImGui::BeginDisabled(!pad);
        // The launcher_binds calls for a player take a number from 1, while the model's arrays and
        // this page count from 0, hence the + 1 here and below.
        if (ImGui::Button(T("Delete Gamepad"), ImVec2(150, 30))) launcher_binds_delete_psx_gamepad(m, player + 1);
        ImGui::EndDisabled();
        if (!pad && item_hovered_any()) ImGui::SetTooltip("%s", T("Choose a gamepad as the input source first."));
        ImGui::Dummy(ImVec2(0, 4));
        cfg_controller_options(m, player);
    }
    // Runs on every frame, not just after the click, because an ImGui popup has to be submitted
    // for as long as it is open. The name is non-null only on the frame that confirms it.
    const char* name = cfg_rename_popup("Rename Gamepad", "Display name for this gamepad:", "##rename_pad",
                                        s_rename_open, s_rename_buffer, sizeof s_rename_buffer);
    if (name) launcher_binds_rename_psx_gamepad(m, player + 1, name);
    cfg_end();
}

// Gamepad layout: one button per pad input, captured from the controller.
void binds_psx_gamepad(LauncherModel* m, int player) {
    ImGui::PushStyleColor(ImGuiCol_Text, th_color(10));
    ImGui::Text(T("GAMEPAD BINDINGS - PLAYER %d"), player + 1);
    ImGui::PopStyleColor();
    ImGui::Spacing();
    const float avail = ImGui::GetContentRegionAvail().x;
    const float lw = psx_label_width();
    const int cols = psx_bind_columns(avail, lw, false);
    // Rounds up so that all 24 inputs get a cell: 1, 2 or 3 columns give 24, 12 or 8 rows.
    const int rows = (24 + cols - 1) / cols;
    // The model has one capture state for keys, pad inputs and shortcuts. The flags must be told
    // apart here, or a shortcut's capture would light up a button of this table.
    const bool capturing = m->capture_active && m->capture_pad && !m->capture_assist;
    // A negative device number becomes 0, which release_check reads as no pad to test.
    const uint32_t pad_id = uint32_t(std::max(m->settings.pad_device[player], 0));
    // Must run after the capture has started, since it does nothing without an active one. If the
    // pad still has an input held at that moment, the capture is marked to wait for its release
    // first.
    auto release_check = [&] {
        if (m->capture_active && pad_id != 0 && !launcher_input_gamepad_at_rest(pad_id)) m->wait_for_rest = 1;
    };
    if (ImGui::BeginTable("psx_pad_binds", cols, ImGuiTableFlags_SizingFixedFit)) {
        for (int c = 0; c < cols; ++c) ImGui::TableSetupColumn(nullptr, ImGuiTableColumnFlags_WidthFixed, lw + 140);
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < cols; ++c) {
                ImGui::TableNextColumn();
                // ImGui fills a table row by row, while the bind order should read down each
                // column. With 3 columns and 8 rows, the first row shows positions 0, 8 and 16.
                const int pos = c * rows + r;
                // With 1 to 3 columns the 24 inputs fill the table exactly. A count such as 5
                // would give 5 rows and 25 cells, and this keeps the last one from reading past
                // the order array.
                if (pos > 23) continue;
                const int b = kPsxGamepadBindOrder[pos];
                ImGui::PushID(b);
                ImGui::AlignTextToFramePadding();
                const char* name = T(cfg_button_name(b));
                cfg_text(12, name);
                // The spacing makes up for the name's width so the buttons line up: with a column
                // of 90, a name 50 wide is followed by a gap of 40.
                ImGui::SameLine(0, std::max(lw - ImGui::CalcTextSize(name).x, 6.0f));
                const bool listening = capturing && m->capture_target == b;
                // Label slot 2 holds the gamepad binding; slots 0 and 1 hold the two keyboard
                // keys.
                const char* label = listening ? (m->wait_for_rest ? T("[ release button... ]") : T("[ press a button... ]"))
                                    : m->bind_labels[player][b][2][0] ? m->bind_labels[player][b][2]
                                                                      : T("(unbound)");
                if (listening) ImGui::PushStyleColor(ImGuiCol_Button, th_color(7));
                if (centered_button("pad", label, ImVec2(140, 0 + ImGui::GetFrameHeight()))) {
                    // Clicking a single button ends a running Map All. The wait flag is cleared
                    // before the new capture, and release_check sets it again if the pad is not at
                    // rest.
                    m->map_all_active = m->wait_for_rest = 0;
                    launcher_model_begin_pad_capture(m, b);
                    release_check();
                }
                if (listening) ImGui::PopStyleColor();
                ImGui::PopID();
            }
        ImGui::EndTable();
    }
    if (ImGui::Button(T("Map All Bindings"))) {
        launcher_model_begin_map_all(m);
        release_check();
    }
    ImGui::SameLine();
    if (ImGui::Button(T("Reset to Defaults"))) launcher_binds_reset_player(m, m->config_page + 1);
    // From 620 pixels on, Save Profile sits at the right edge; below that, it starts a new line.
    if (avail >= 620) ImGui::SameLine(ImGui::GetWindowContentRegionMax().x - 120);
    if (ImGui::Button(T("Save Profile"), ImVec2(120, 0))) {
        launcher_binds_save_psx_gamepad(m, player + 1);
        s_pad_saved_until = ImGui::GetTime() + 2.5;
    }
    if (capturing) {
        char line[256];
        const char* tail = m->map_all_active ? " — Map All" : "";
        // The translated text is itself the format string, so a translation has to keep the same
        // conversions in the same order.
        if (m->wait_for_rest) std::snprintf(line, sizeof line, T("Release Button (Esc cancels, Backspace unbinds)%s"), tail);
        else
            std::snprintf(line, sizeof line, T("Map an input to %s (Esc cancels, Backspace unbinds)%s"),
                          T(cfg_button_name(m->capture_target)), tail);
        cfg_text(14, line);
    }
    if (ImGui::GetTime() < s_pad_saved_until) cfg_text(10, T("Input Profile Saved!"));
}

// Keyboard layout: two key slots per input; a key held by more than one
// slot of this player is drawn in the warning colour.
void binds_psx_keyboard(LauncherModel* m, const LauncherTheme& t, int player) {
    ImGui::PushStyleColor(ImGuiCol_Text, th_color(10));
    ImGui::Text(T("KEYBOARD BINDINGS - PLAYER %d"), player + 1);
    ImGui::PopStyleColor();
    const char* hint = T("(click to rebind, right-click to clear; yellow = bound more than once)");
    if (ImGui::GetContentRegionAvail().x >= ImGui::CalcTextSize(hint).x + 16) {
        ImGui::SameLine();
        ImGui::PushStyleColor(ImGuiCol_Text, th_color(12));
        ImGui::Text("  %s", hint);
        ImGui::PopStyleColor();
    } else {
        muted_wrapped(hint);
    }
    ImGui::Spacing();
    const float avail = ImGui::GetContentRegionAvail().x;
    const float lw = psx_label_width();
    const int cols = psx_bind_columns(avail, lw, true);
    const int rows = (24 + cols - 1) / cols;
    const bool capturing = m->capture_active && !m->capture_pad && !m->capture_assist;
    if (ImGui::BeginTable("psx_key_binds", cols, ImGuiTableFlags_SizingFixedFit)) {
        for (int c = 0; c < cols; ++c)
            ImGui::TableSetupColumn(nullptr, ImGuiTableColumnFlags_WidthFixed, lw + 224 + 6);
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < cols; ++c) {
                ImGui::TableNextColumn();
                const int pos = c * rows + r;
                if (pos > 23) continue;
                const int b = kPsxGamepadBindOrder[pos];
                ImGui::PushID(b);
                ImGui::AlignTextToFramePadding();
                const char* name = T(cfg_button_name(b));
                cfg_text(12, name);
                ImGui::SameLine(0, std::max(lw - ImGui::CalcTextSize(name).x, 6.0f));
                for (int s = 0; s < 2; ++s) {
                    if (s) ImGui::SameLine(0, 6);
                    ImGui::PushID(s);
                    const char* raw = m->bind_labels[player][b][s];
                    const bool bound = label_bound(raw);
                    const bool listening = capturing && m->capture_target == b && m->capture_slot == s;
                    // An empty alternate slot is common and shows just a muted dash; an empty
                    // primary slot is spelled out.
                    const char* label = listening ? T("[ press... ]") : bound ? raw : s == 1 ? "-" : T("(unbound)");
                    // The slot being captured is never marked as a duplicate, so its prompt keeps
                    // the normal text colour.
                    const bool dup = !listening && bound && psx_key_conflicts(m, player, b, raw) > 0;
                    // Counts the pushes so that the single pop below matches whichever branches
                    // ran; an unequal count would leak colours into later widgets.
                    int colours = 0;
                    if (listening) {
                        ImGui::PushStyleColor(ImGuiCol_Button, th_color(7));
                        ++colours;
                    }
                    if (dup || (!bound && s == 1 && !listening)) {
                        ImGui::PushStyleColor(ImGuiCol_Text, th_color(dup ? 14 : 12));
                        ++colours;
                    }
                    if (centered_button("key", label, ImVec2(112, ImGui::GetFrameHeight()))) {
                        m->map_all_active = 0;
                        launcher_model_begin_capture_slot(m, b, s);
                    }
                    ImGui::PopStyleColor(colours);
                    // Right-click clears the slot, but not during a capture, since a mouse button
                    // can itself be the input being bound.
                    if (bound && !m->capture_active && ImGui::IsItemHovered() &&
                        ImGui::IsMouseReleased(ImGuiMouseButton_Right))
                        launcher_binds_set_button_slot(m, m->config_page + 1, b, s, 0);
                    if (!listening && ImGui::IsItemHovered()) {
                        std::string others;
                        if (dup)
                            for (int k = 0; k < 24; ++k) {
                                // Skips the hovered slot itself and names an input once even if
                                // both its slots match. Unlike psx_key_conflicts, it doesn't fold
                                // the left stick into the D-pad: a key on Up, Cross and L-Stick Up
                                // lists "Cross, L-Stick Up" when hovered on Up.
                                const bool s0 = !(k == b && s == 0) && std::strcmp(m->bind_labels[player][k][0], raw) == 0;
                                const bool s1 = !(k == b && s == 1) && std::strcmp(m->bind_labels[player][k][1], raw) == 0;
                                if (!s0 && !s1) continue;
                                const std::string add = (others.empty() ? "" : ", ") + std::string(T(cfg_button_name(k)));
                                // Stops before the list reaches 160 bytes, so the tooltip ends
                                // with a whole name, never a cut one.
                                if (others.size() + add.size() >= 160) break;
                                others += add;
                            }
                        const char* which = s == 0 ? T("Primary") : T("Alternate");
                        if (!others.empty())
                            ImGui::SetTooltip(T("%s bind: %s\nAlso bound to: %s\nClick to rebind (key or mouse button), "
                                                "right-click to clear"),
                                              which, label, others.c_str());
                        else
                            ImGui::SetTooltip(T("%s bind: %s\nClick to rebind (key or mouse button), right-click to clear"),
                                              which, label);
                    }
                    ImGui::PopID();
                }
                ImGui::PopID();
            }
        ImGui::EndTable();
    }
    if (ImGui::Button(T("Map All Bindings"))) launcher_model_begin_map_all(m);
    ImGui::SameLine();
    if (ImGui::Button(T("Reset to Defaults"))) launcher_binds_reset_player(m, m->config_page + 1);
    const bool wide = avail >= 620;
    // Leaves room for two 120 pixel buttons and the spacing between them, so Load and Save end
    // together at the right edge. In a narrow window both move to a line of their own.
    if (wide) ImGui::SameLine(ImGui::GetWindowContentRegionMax().x - 240 - ImGui::GetStyle().ItemSpacing.x);
    if (ImGui::Button(T("Load Profile"), ImVec2(120, 0))) {
        PickRequest r;
        r.title = "Load keyboard profile";
        r.patterns = {"*.ini"};
        r.description = "Keybinds profile (*.ini)";
        // The callback holds the player chosen at the click, so switching the page while the
        // picker is open doesn't redirect the load. It also holds the model pointer, which must
        // stay valid until the picker finishes. A null path leaves the keys and the message
        // untouched.
        r.completion = [m, player](const char* path) {
            if (!path) return;
            s_loaded_result = launcher_binds_load_psx_keyboard(m, player + 1, path);
            s_loaded_until = ImGui::GetTime() + 3.0;
        };
        ui_pick(m, std::move(r));
    }
    if (wide) ImGui::SameLine(ImGui::GetWindowContentRegionMax().x - 120);
    else ImGui::SameLine();
    if (ImGui::Button(T("Save Profile"), ImVec2(120, 0))) {
        launcher_binds_save_psx_keyboard(m, player + 1);
        s_kb_saved_until = ImGui::GetTime() + 2.5;
    }
    if (capturing) {
        char line[256];
        std::snprintf(line, sizeof line, T("Map %s to %s (Esc cancels, Backspace unbinds)%s"),
                      m->capture_slot == 1 ? T("an alternate key / mouse button") : T("a key"),
                      T(cfg_button_name(m->capture_target)), m->map_all_active ? " — Map All" : "");
        cfg_text(14, line);
    }
    if (ImGui::GetTime() < s_kb_saved_until) cfg_text(10, T("Input Profile Saved!"));
    if (ImGui::GetTime() < s_loaded_until)
        cfg_text(s_loaded_result ? 10 : 14,
                 s_loaded_result ? T("Input Profile Loaded!") : T("Not a keybinds profile; keys unchanged."));
    (void)t;
}

}  // namespace

// Each column needs its label, its button or buttons and 16 pixels of slack. With a label width of
// 90, a keyboard column takes 336 and a gamepad column 246, so 740 pixels hold 746 / 336 = 2 or
// 746 / 246 = 3 columns. Even a very narrow window gets one.
int psx_bind_columns(float available, float label_width, bool keyboard) {
    const float column = label_width + (keyboard ? 224 + 6 : 140) + 16;
    return std::clamp(int((available + 6) / column), 1, 3);
}

// Counts slots, not inputs, and includes the slot the label came from: a key held once gives 1,
// and one held in both slots of an input gives 2. An unbound label or a player outside 0..7 gives
// 0.
int psx_key_label_count(const LauncherModel* m, int player, const char* label) {
    if (!m || !label_bound(label) || player < 0 || player > 7) return 0;
    int n = 0;
    for (int b = 0; b < 24; ++b)
        for (int s = 0; s < 2; ++s)
            if (std::strcmp(m->bind_labels[player][b][s], label) == 0) ++n;
    return n;
}

// Counts the slots of other inputs that hold the same key, so 0 means no conflict. Both slots of
// the same input are left out as well.
int psx_key_conflicts(const LauncherModel* m, int player, int button, const char* label) {
    if (!m || !label_bound(label) || player < 0 || player > 7 || button < 0 || button > 23) return 0;
    // The D-pad and the left stick answer the same keys by default (each
    // direction of one the same of the other): one input, not a conflict.
    auto input = [](int b) { return b >= 16 && b <= 19 ? b - 16 : b; };
    int n = 0;
    for (int b = 0; b < 24; ++b)
        for (int s = 0; s < 2; ++s)
            if (input(b) != input(button) && std::strcmp(m->bind_labels[player][b][s], label) == 0) ++n;
    return n;
}

void cfg_card_binds(LauncherModel* m, const LauncherTheme& t, int player) {
    if (m->game.bindings_hidden) return;
    s_names_model = m;
    if (!cfg_begin("cfg_binds")) {
        cfg_end();
        return;
    }
    // The gamepad table needs a chosen gamepad. Every other PlayStation source, None included,
    // shows the keyboard table, so keys can be edited while the keyboard is not in use.
    if (cfg_psx(m) && m->settings.input_source[player] == 2 && m->settings.pad_guid[player][0])
        binds_psx_gamepad(m, player);
    else if (cfg_psx(m)) binds_psx_keyboard(m, t, player);
    else cfg_binds_generic(m, t, player);
    cfg_end();
}

namespace {

// The gamepads input.ini remembers (their own button layouts), each with a
// button that forgets it; nothing while none is stored.
void cfg_known_gamepads() {
    const int32_t known = launcher_binds_psx_known_count();
    // Returns before the frame is begun, so no empty card appears.
    if (known <= 0) return;
    if (cfg_begin("cfg_known_pads")) {
        eyebrow_tracked(T("GAMEPAD PROFILES"));
        for (int32_t i = 0; i < known; ++i) {
            char guid[40], name[64], label[96];
            if (!launcher_binds_psx_known_at(i, guid, sizeof guid, name, sizeof name)) break;
            ImGui::AlignTextToFramePadding();
            ImGui::TextUnformatted(name);
            if (launcher_binds_psx_name_is_custom(guid)) {
                ImGui::SameLine();
                cfg_text(12, T("(named by you)"));
            }
            // A fixed x of 320 puts the Forget buttons in one column whatever the length of the
            // names.
            ImGui::SameLine(320);
            // ImGui hides what follows "##" but uses it for the id, so each Forget button is
            // distinct through its guid.
            std::snprintf(label, sizeof label, "%s##forget_%s", T("Forget"), guid);
            if (ImGui::Button(label)) {
                launcher_binds_forget_psx_gamepad(guid);
                break;  // the list changed under the loop
            }
            if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", guid);
        }
    }
    cfg_end();
}

// The cards the game may offer beside the source and binding cards (pak,
// mouse, motion, camera; in the right column also the light gun), each
// followed by a gap.
void cfg_optional_cards(LauncherModel* m, const LauncherTheme& t, int player, bool right_column) {
    const float gap = t.metrics[6];
    if (player < launcher_model_pak_ports(m)) {
        cfg_card_pak(m, t, player);
        ImGui::Dummy(ImVec2(0, gap));
    }
    if (cfg_mouse_shown(m, player)) {
        cfg_card_mouse(m, t, player);
        ImGui::Dummy(ImVec2(0, gap));
    }
    if (cfg_motion_shown(m, player)) {
        cfg_card_motion(m, t, player);
        ImGui::Dummy(ImVec2(0, gap));
    }
    if (player == 0 && camera_feature_index(m) >= 0) {
        cfg_card_camera(m, t, player);
        ImGui::Dummy(ImVec2(0, gap));
    }
    // The single-column page draws the light gun itself, after the bindings, and passes false;
    // drawing it here as well would show it twice.
    if (right_column && m->game.zapper_offered) {
        cfg_card_zapper(m, t, player);
        ImGui::Dummy(ImVec2(0, gap));
    }
}

}  // namespace

void panel_controller_config_draw(LauncherModel* m, const LauncherTheme& t) {
    int player = std::clamp(m->config_page, 0, 7);
    // A gamepad can be stored by guid while its display name is still empty; the names are then
    // filled in before the cards use them.
    if (cfg_psx(m) && m->settings.input_source[player] == 2 && m->settings.pad_guid[player][0] &&
        !m->pad_name[player][0])
        launcher_binds_hydrate_psx_pad_names(m);
    // Player switch.
    ImGui::PushID("cfgtabs");
    const float avail = ImGui::GetContentRegionAvail().x;
    // Eight tabs have seven gaps of 4, or 28 pixels. They share one row if each gets at least 88,
    // which takes 732 pixels. At 600 they would get 71.5, so they form two rows of four, each tab
    // (600 - 12) / 4 = 147 wide.
    const bool one_row = (avail - 28) / 8 >= 88;
    const float bw = one_row ? (avail - 28) / 8 : (avail - 12) / 4;
    const int visible = launcher_model_visible_player_count(m);
    for (int i = 0; i < 8; ++i) {
        if (i && (one_row || i % 4)) ImGui::SameLine(0, 4);
        char label[48], id[16];
        std::snprintf(label, sizeof label, "%s %d", T("Player"), i + 1);
        std::snprintf(id, sizeof id, "tab%d", i);
        ImGui::PushID(id);
        const bool off = i >= visible;
        ImGui::BeginDisabled(off);
        // Fixed before the click is handled: the click changes player, and a fresh comparison at
        // the pop would no longer match the push.
        const bool lit = i == player;
        if (lit) ImGui::PushStyleColor(ImGuiCol_Button, th_color(7, 0.6f));
        // A player this game has no port for: a faint outline, muted text,
        // so it does not read as a tab to press.
        if (off) {
            ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0, 0, 0, 0));
            ImGui::PushStyleColor(ImGuiCol_Text, th_color(12, 0.45f));
        }
        if (centered_button("seg", label, ImVec2(bw, 30)) && i != player) {
            // Both the model and the local copy change, so the cards below already show the new
            // player in this frame.
            m->config_page = i;
            player = i;
        }
        if (off) ImGui::PopStyleColor(2);
        if (lit) ImGui::PopStyleColor();
        ImGui::EndDisabled();
        ImGui::PopID();
    }
    ImGui::PopID();
    ImGui::Dummy(ImVec2(0, 6));
    const float gap = t.metrics[6];
    const float width = ImGui::GetContentRegionAvail().x;
    if (m->settings.fullscreen != 0 && width >= 760) {
        const float col = (width - gap) / 2;
        // This switch is shared state outside the page. It has to be turned off again before the
        // return, or whatever is drawn later would inherit it.
        card_rows_mode() = true;
        const float top = ImGui::GetCursorPosY();
        ImGui::BeginChild("cfg_left", ImVec2(col, 0), false, ImGuiWindowFlags_NoBackground);
        cfg_card_source(m, t, player);
        if (!m->game.bindings_hidden) {
            ImGui::Dummy(ImVec2(0, gap));
            cfg_card_binds(m, t, player);
        }
        ImGui::EndChild();
        ImGui::SameLine(0, gap);
        // Puts the right column at the same top edge as the left. Each child has height 0, which
        // in ImGui means the remaining height, so the columns scroll separately.
        ImGui::SetCursorPosY(top);
        ImGui::BeginChild("cfg_right", ImVec2(col, 0), false, ImGuiWindowFlags_NoBackground);
        // The gap follows only a card that was drawn; otherwise the next card would start lower
        // than the left column.
        if (cfg_card_assist(m, t, player)) ImGui::Dummy(ImVec2(0, gap));
        cfg_optional_cards(m, t, player, true);
        if (cfg_psx(m)) cfg_known_gamepads();
        ImGui::EndChild();
        card_rows_mode() = false;
        return;
    }
    cfg_card_source(m, t, player);
    ImGui::Dummy(ImVec2(0, gap));
    cfg_optional_cards(m, t, player, false);
    cfg_card_binds(m, t, player);
    if (m->game.zapper_offered) {
        ImGui::Dummy(ImVec2(0, gap));
        cfg_card_zapper(m, t, player);
    }
    // Here the gap comes before the card, so whether the card shows must be known first. The
    // known-gamepads count below is tested for the same reason, although cfg_known_gamepads checks
    // it again.
    if (cfg_assist_shown(m)) {
        ImGui::Dummy(ImVec2(0, gap));
        cfg_card_assist(m, t, player);
    }
    if (cfg_psx(m) && launcher_binds_psx_known_count() > 0) {
        ImGui::Dummy(ImVec2(0, gap));
        cfg_known_gamepads();
    }
}

}  // namespace fennrel::launcher_window
