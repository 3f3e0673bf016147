// The assist tools page (the game's optional assist mode, the fast-forward
// speed and the global assist shortcuts) and the credits page, with the
// small text routines they share with the other pages.
#include <cstdio>
#include <cstring>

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

// The pushed colour must be popped before returning, or the text drawn after it would take it too.
void accent(const char* text) {
    ImGui::PushStyleColor(ImGuiCol_Text, th_color(10));
    ImGui::TextUnformatted(text);
    ImGui::PopStyleColor();
}

}  // namespace

// Draws a heading with a short upright bar before it and widened letter spacing; null draws as an
// empty text.
void eyebrow_tracked(const char* text) {
    const char* s = text ? text : "";
    const float h = ImGui::GetTextLineHeight();
    const ImVec2 p = ImGui::GetCursorScreenPos();
    ImDrawList* d = ImGui::GetWindowDrawList();
    const ImU32 c = th_u32(10);
    d->AddRectFilled(ImVec2(p.x, p.y + 0.12f * h), ImVec2(p.x + 3, p.y + 0.9f * h), c, 1.5f);
    float x = p.x + 10;
    // ImGui's text calls have no letter spacing, so each character is drawn alone and x moves on
    // by its width plus 2.2. The text starts 10 to the right, clear of the 3-wide bar.
    for (const char* q = s; *q; ++q) {
        d->AddText(ImVec2(x, p.y), c, q, q + 1);
        x += ImGui::CalcTextSize(q, q + 1).x + 2.2f;
    }
    // Drawing through the draw list does not move the layout cursor. This reserves the room used,
    // without which the next item would land on the heading.
    ImGui::Dummy(ImVec2(x - p.x, h));
    ImGui::Spacing();
}

namespace {
// Our own names of the gamepad's buttons and axes (SDL's game-controller
// numbering), as the shortcut rows show them: PlayStation words where a
// pad has them ("back" reads select, the shoulders l1/r1, the sticks l3/r3).
const char* const kPadButtonNames[] = {"a",      "b",      "x",       "y",       "select",  "guide",  "start",
                                       "l3",     "r3",     "l1",      "r1",      "dpup",    "dpdown", "dpleft",
                                       "dpright", "misc1", "paddle1", "paddle2", "paddle3", "paddle4", "touchpad"};
const char* const kPadAxisNames[] = {"leftx", "lefty", "rightx", "righty", "lefttrigger", "righttrigger"};
}  // namespace

// The table covers buttons 0..20; other numbers read "button", which also serves the upper bits of
// a chord mask.
const char* settings_pad_button_label(int button) {
    if (button < 0 || button >= int(sizeof kPadButtonNames / sizeof *kPadButtonNames)) return "button";
    return kPadButtonNames[button];
}

// Turns a stored binding into text. Below 1 is unbound, 1..99 is button code - 1, 100..999 is an
// axis direction, and from 1000 up the rest is a mask of buttons held together. So 10 reads "l1",
// and 1528 has mask 528, bits 4 and 9, and reads "select + l1".
void settings_pad_label(int32_t code, char* buffer, size_t size) {
    if (!buffer || size == 0) return;
    char text[96] = {};
    if (code < 1) {
        std::snprintf(text, sizeof text, "(unbound)");
    } else if (code <= 99) {
        std::snprintf(text, sizeof text, "%s", settings_pad_button_label(code - 1));
    } else if (code <= 999) {
        // Two codes for each axis, even for minus and odd for plus: 100 is "leftx-" and 105 is
        // axis 2, "rightx+".
        const int axis = (code - 100) / 2;
        const char* n = axis < int(sizeof kPadAxisNames / sizeof *kPadAxisNames) ? kPadAxisNames[axis] : "axis";
        std::snprintf(text, sizeof text, "%s%c", n, code % 2 ? '+' : '-');
    } else {
        const uint32_t mask = uint32_t(code - 1000);
        size_t used = 0;
        for (int b = 0; b < 32; ++b) {
            if (!(mask & (1u << b))) continue;
            const int n = std::snprintf(text + used, sizeof text - used, "%s%s", used ? " + " : "",
                                        settings_pad_button_label(b));
            // snprintf returns the length it wanted, so a result this large means the text was
            // cut. The loop stops with the cut text in place, and `used` stays nonzero so the line
            // after the loop does not replace it.
            if (n < 0 || size_t(n) >= sizeof text - used) {
                used = sizeof text - 1;
                break;
            }
            used += size_t(n);
        }
        // Code 1000 has an empty mask and so counts as unbound.
        if (!used) std::snprintf(text, sizeof text, "(unbound)");
    }
    std::snprintf(buffer, size, "%s", text);
}

void draw_assist_tools_page(LauncherModel* m, const LauncherTheme&) {
    const MarlLauncherCGameInfo& g = m->game;
    // Changes only the wording of the shortcut section; the checkbox below is drawn either way.
    const bool offered = m->has_game && g.assist_offered;
    eyebrow_tracked(T("ASSIST TOOLS / CHEATS"));
    // Checkbox needs a bool, while the setting is a number, so a copy is edited and written back
    // only on a click.
    bool on = m->settings.assist_enabled != 0;
    if (ImGui::Checkbox(T("Enable Assist Tools / Cheats"), &on)) m->settings.assist_enabled = on ? 1 : 0;
    ImGui::Dummy(ImVec2(0, 6));
    // The game's own note is shown when it has one; a null or empty note falls back to the general
    // text.
    muted_wrapped(m->has_game && g.assist_note && g.assist_note[0]
                      ? g.assist_note
                      : T("This optional host mode enables game-specific convenience features. The game window "
                          "should disclose when it is active."));
    // Whole multipliers only; a finer scale is edited with the shortcuts on
    // the controller page.
    if (m->has_game && g.fast_forward_default <= 1 && g.fast_forward_min < g.fast_forward_max) {
        ImGui::Dummy(ImVec2(0, 8));
        accent(T("FAST-FORWARD SPEED"));
        muted_wrapped(T("Target emulation speed while Fast-forward is held or latched."));
        // The slider works on a copy, and the setting changes only when the player moves it;
        // showing the page does not alter a stored speed.
        int speed = m->settings.fast_forward;
        ImGui::SetNextItemWidth(360);
        if (ImGui::SliderInt("##assist_fast_forward_speed", &speed, g.fast_forward_min, g.fast_forward_max, "%dx"))
            m->settings.fast_forward = speed;
    }
    const int actions = m->has_game ? g.host_shortcut_count : 0;
    if (m->has_game && g.host_shortcuts_offered && actions >= 1 && g.host_shortcut_labels) {
        ImGui::Dummy(ImVec2(0, 8));
        accent(T(offered ? "ASSIST CONTROLS" : "HOST SHORTCUTS"));
        muted_wrapped(T(offered ? "Global controls; they only operate while Assist Tools is enabled."
                                : "Press a controller button or chord."));
        const bool psx = m->profile && std::strcmp(m->profile->id, "psx") == 0;
        const bool pad_source = m->settings.input_source[0] == 2;
        // Under the "psx" profile the controller column appears only while Player 1's source is a
        // gamepad and one is attached; other profiles have it at all times. Hiding it leaves the
        // stored bindings as they are.
        const bool pad_column = !psx || (pad_source && player1_pad_attached(m));
        const ImGuiTableFlags flags = ImGuiTableFlags_SizingFixedFit | ImGuiTableFlags_BordersInnerH;
        // Set while the rows are drawn and read after the table, to decide whether the hint about
        // Select is needed.
        bool single_button = false;
        if (ImGui::BeginTable("assist_binds", pad_column ? 3 : 2, flags)) {
            ImGui::TableSetupColumn(T("Action"), ImGuiTableColumnFlags_WidthFixed, 150);
            ImGui::TableSetupColumn(T("Keyboard"), ImGuiTableColumnFlags_WidthFixed, 180);
            if (pad_column) ImGui::TableSetupColumn(T("Controller"), ImGuiTableColumnFlags_WidthFixed, 180);
            ImGui::TableHeadersRow();
            for (int row = 0; row < actions; ++row) {
                // ImGui tells buttons apart by label and ID stack. Several rows can read
                // "(unbound)", so the row number, and "key" or "pad" within the row, keeps their
                // clicks separate.
                ImGui::PushID(row);
                ImGui::TableNextRow();
                ImGui::TableNextColumn();
                ImGui::AlignTextToFramePadding();
                const char* name = g.host_shortcut_labels[row];
                ImGui::TextUnformatted(name ? name : "");
                // The model holds one capture at a time; this finds its row, and capture_pad then
                // tells which of the two buttons shows the prompt.
                const bool capturing = m->capture_active && m->capture_assist && m->capture_target == row;
                ImGui::TableNextColumn();
                ImGui::PushID("key");
                const int32_t key = m->settings.shortcut_keys[row];
                // SDL is reached through a table loaded at run time, so the scancode name is asked
                // for only when the library is loaded; otherwise the name stays empty.
                const char* key_name = key > 0 && fennrel::platform::sdl_loaded()
                                           ? sdl().SDL_GetScancodeName(SDL_Scancode(key))
                                           : "";
                const char* key_label = capturing && !m->capture_pad ? T("[ press a key... ]")
                                        : key > 0 && key_name && *key_name ? key_name
                                                                          : T("(unbound)");
                if (ImGui::Button(key_label, ImVec2(-1, 0))) launcher_model_begin_assist_capture(m, row, 0);
                ImGui::PopID();
                const int32_t pad = m->settings.shortcut_pads[row];
                // Codes 1..999 are a single button or axis direction, as settings_pad_label reads
                // them; chords start at 1000.
                if (pad >= 1 && pad <= 999) single_button = true;
                if (pad_column) {
                    ImGui::TableNextColumn();
                    ImGui::PushID("pad");
                    // The label has room for the longest text, 95 characters, with "select + "
                    // before it. Under "psx" code 10 shows as "select + l1", in step with the hint
                    // below the table.
                    char text[96], label[112];
                    settings_pad_label(pad, text, sizeof text);
                    if (capturing && m->capture_pad) std::snprintf(label, sizeof label, "%s", T("[ press a button... ]"));
                    else if (psx && pad >= 1 && pad <= 999) std::snprintf(label, sizeof label, "select + %s", text);
                    else std::snprintf(label, sizeof label, "%s", text);
                    if (ImGui::Button(label, ImVec2(-1, 0))) launcher_model_begin_assist_capture(m, row, 1);
                    ImGui::PopID();
                }
                ImGui::PopID();
            }
            // EndTable belongs inside the if: ImGui allows it only after a BeginTable that
            // returned true.
            ImGui::EndTable();
        }
        // At most one hint is shown: how single buttons fire, or why the controller column is
        // missing.
        if (pad_column && psx && single_button)
            muted_wrapped(T("Single-button shortcuts fire with Select held; capture two buttons together for a chord "
                            "without Select."));
        else if (!pad_column)
            muted_wrapped(pad_source ? T("Controller shortcuts hidden: Player 1's gamepad is not connected.")
                                     : T("Controller shortcuts hidden: set Player 1's input source to a gamepad."));
        if (ImGui::Button(T(offered ? "Reset Assist Controls" : "Reset Host Shortcuts")))
            launcher_model_reset_assist_bindings(m);
        // Covers captures begun from this table, whichever column; other captures leave
        // capture_assist unset and show nothing here.
        if (m->capture_active && m->capture_assist) {
            ImGui::PushStyleColor(ImGuiCol_Text, th_color(14));
            ImGui::TextUnformatted(T("Listening... (Esc cancels, Backspace unbinds)"));
            ImGui::PopStyleColor();
        }
    }
}

void draw_credits_page(LauncherModel* m, const LauncherTheme&) {
    eyebrow_tracked(T("CREDITS"));
    const char* text = m->has_game ? m->game.credits_text : nullptr;
    ImGui::PushStyleColor(ImGuiCol_Text, th_color(11));
    // The text goes through "%s" because TextWrapped takes a format, and a percent sign in a
    // game's credits would otherwise be read as one.
    ImGui::TextWrapped("%s", text && *text ? text : T("Credits have not been supplied for this title."));
    ImGui::PopStyleColor();
}

}  // namespace fennrel::launcher_window
