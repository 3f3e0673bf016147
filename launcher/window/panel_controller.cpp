// The dashboard's controller panel: one player at a time, chosen with a tab
// strip (L1/R1 step it): the pad's picture, its type and input source, the
// "Configure" button and whether the player has a source. A one-player
// PlayStation game may pair a PS1 Mouse on one port with a pad on the other.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "launcher/bindings/bindings.h"
#include "launcher/launcher_common.h"
#include "launcher/model/model.h"
#include "launcher/window/dash_widgets.h"
#include "launcher/window/gamepads.h"
#include "launcher/window/imgui_compat.h"
#include "launcher/window/panels.h"
#include "launcher/window/screens.h"

namespace fennrel::launcher_window {

namespace {

// The label is borrowed: it points at a literal or into the game's profile, and is translated when
// drawn.
struct PadModeEntry {
    int32_t value;
    const char* label;
};

// The pad types a player may choose; the list is of the profile, or
// Analog/D-Pad (and NeGcon where the system has it).
int pad_mode_list(const LauncherModel* m, PadModeEntry* out, bool* defaults) {
    *defaults = false;
    const MarlLauncherCGameInfo& g = m->game;
    const bool psx = m->profile && std::strcmp(m->profile->id, "psx") == 0;
    // A fixed pad type makes a list of one, which pad_mode_combo shows but does not let the player
    // open. The clamp moves a default outside 0 to 2 to the nearer end.
    if (psx && !g.per_player_pad_mode) {
        const int v = std::clamp(int(g.default_pad_mode), 0, 2);
        out[0] = {v, v == 1 ? "Analog" : v == 2 ? "D-Pad" : "NeGcon"};
        return 1;
    }
    if (m->profile && m->profile->pad_modes && m->profile->pad_mode_count > 0) {
        // Eight is the length of the array pad_mode_combo passes in; a longer profile list is cut
        // there.
        const int n = std::min(int(m->profile->pad_mode_count), 8);
        for (int i = 0; i < n; ++i) out[i] = {m->profile->pad_modes[i].value, m->profile->pad_modes[i].label};
        return n;
    }
    *defaults = true;
    int n = 0;
    out[n++] = {1, "Analog"};
    out[n++] = {2, "D-Pad"};
    if (launcher_model_negcon_mode_available(m)) out[n++] = {3, "NeGcon"};
    return n;
}

void pad_mode_combo(LauncherModel* m, int player, float width, bool analog_allowed, bool show = true) {
    PadModeEntry list[8];
    bool defaults = false;
    const int n = pad_mode_list(m, list, &defaults);
    // A player on the keyboard cannot take Analog from the built-in list. A stored 1 is then shown
    // as 2, D-Pad, while the setting itself stays as it is until an entry is clicked.
    const bool keyboard_only = defaults && m->settings.input_source[player] == 1;
    int32_t cur = m->settings.pad_mode[player];
    if (keyboard_only && cur == 1) cur = 2;
    // A stored value that is not in the list shows the first entry's label.
    const char* preview = n ? list[0].label : "";
    for (int i = 0; i < n; ++i)
        if (list[i].value == cur) preview = list[i].label;
    // A pointer (or the card of a paired mouse) has no pad type to show.
    if (!show || launcher_model_source_is_pointer(m, player)) preview = "\xE2\x80\x94";
    ImGui::SetNextItemWidth(width);
    ImGui::BeginDisabled(n < 2 || !show);
    if (ImGui::BeginCombo("##padtype", T(preview))) {
        for (int i = 0; i < n; ++i) {
            const bool blocked = list[i].value == 1 && (keyboard_only || !analog_allowed);
            ImGui::BeginDisabled(blocked);
            if (ImGui::Selectable(T(list[i].label), list[i].value == cur)) launcher_model_set_pad_mode(m, player, list[i].value);
            ImGui::EndDisabled();
        }
        ImGui::EndCombo();
    }
    ImGui::EndDisabled();
}

// The source list of a player's combo; `pad_seat` is the pad of a mouse
// pairing, which never takes a pointer. On the PlayStation the PS1 Mouse and
// GunCon are offered while no other player holds a pointer.
void draw_source_selectables(LauncherModel* m, int player, bool pad_seat) {
    // Source values used here: 0 none, 1 keyboard, 2 gamepad, 3 PS1 Mouse, 4 GunCon. The comma
    // after a call sets changed in the same statement, so the bindings are refreshed once at the
    // end, whichever entry was clicked.
    const int src = m->settings.input_source[player];
    const bool psx = m->profile && std::strcmp(m->profile->id, "psx") == 0;
    bool changed = false;
    if (ImGui::Selectable(T("None"), src == 0)) launcher_model_choose_source(m, player, 0, 0, nullptr, nullptr), changed = true;
    if (ImGui::Selectable(T("Keyboard"), src == 1)) launcher_model_choose_source(m, player, 1, 0, nullptr, nullptr), changed = true;
    if (psx && !pad_seat) {
        // The player's own pointer does not count, so a player with the PS1 Mouse can still switch
        // to the GunCon. If player 2 holds a pointer, both entries are greyed out for player 1.
        bool busy = false;
        for (int i = 0; i < launcher_model_visible_player_count(m) && i < 8; ++i)
            busy = busy || (i != player && launcher_model_source_is_pointer(m, i));
        ImGui::BeginDisabled(busy);
        if (ImGui::Selectable(T("PS1 Mouse"), src == 3)) launcher_model_choose_source(m, player, 3, 0, nullptr, nullptr), changed = true;
        if (ImGui::Selectable(T("GunCon"), src == 4)) launcher_model_choose_source(m, player, 4, 0, nullptr, nullptr), changed = true;
        ImGui::EndDisabled();
        // This asks about the last item, the GunCon entry. The flag lets the explanation appear
        // while the entry is greyed out.
        if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
            ImGui::SetTooltip("%s", T("Namco GunCon light gun, aimed with the mouse. Trigger: left button. A: right "
                                      "button. B: middle button. Hold side button 4 (or aim outside the picture) to "
                                      "shoot off-screen."));
    }
    int count = 0;
    const LauncherPadInfo* pads = attached_pads(&count);
    for (int i = 0; pads && i < count; ++i) {
        // The name is also the widget's ID, so the index is needed to keep two pads of the same
        // name apart.
        ImGui::PushID(i);
        // The mark follows the stored GUID; the pad's id is handed to the model but not compared
        // here.
        const bool on = src == 2 && std::strcmp(m->settings.pad_guid[player], pads[i].guid) == 0;
        if (ImGui::Selectable(pads[i].name, on))
            launcher_model_choose_source(m, player, 2, int(pads[i].id), pads[i].name, pads[i].guid), changed = true;
        ImGui::PopID();
    }
    if (count == 0) {
        ImGui::BeginDisabled();
        ImGui::Selectable(T("(no gamepad connected)"), false);
        ImGui::EndDisabled();
    }
    if (changed && psx) launcher_binds_refresh(m);
}

// A two-state button of the mouse-port row.
bool pc_segment_button(const char* id, const char* label, ImVec2 size, bool selected) {
    // Both port buttons use the same "##segment" label, so the pushed id is what tells them apart.
    ImGui::PushID(id);
    // Taken before the button, which moves the cursor; the box and the label are drawn from this
    // corner.
    const ImVec2 p = ImGui::GetCursorScreenPos();
    const bool clicked = ImGui::InvisibleButton("##segment", size);
    const bool hovered = ImGui::IsItemHovered();
    ImDrawList* d = ImGui::GetWindowDrawList();
    const ImVec2 q(p.x + size.x, p.y + size.y);
    d->AddRectFilled(p, q, th_u32(selected ? 7 : hovered ? 5 : 4), 6);
    d->AddRect(p, q, th_u32(6), 6, 0, 1.0f);
    const ImVec2 ts = ImGui::CalcTextSize(label);
    // Cutting to whole pixels keeps the label sharp. With p.x 10, a width of 100 and text 33 wide,
    // 43.5 becomes 43.
    d->AddText(ImVec2(float(int(p.x + (size.x - ts.x) / 2)), float(int(p.y + (size.y - ts.y) / 2))),
               th_u32(selected ? 9 : 11), label);
    ImGui::PopID();
    return clicked;
}

// "Mouse in port 1 / 2": moving the mouse exchanges the two players' input.
void mouse_port_buttons(LauncherModel* m, float width) {
    const int port = launcher_model_mouse_pair_port(m);
    const float w = (width - 4) / 2;
    for (int i = 1; i <= 2; ++i) {
        if (i == 2) ImGui::SameLine(0, 4);
        char id[16], label[48];
        std::snprintf(id, sizeof id, "mouseport%d", i);
        std::snprintf(label, sizeof label, "%s %d", T("Mouse in port"), i);
        // A click on the lit button is ignored, so the two inputs are exchanged only when the port
        // really changes; the bindings are then refreshed to match.
        if (pc_segment_button(id, label, ImVec2(w, 28), port == i) && port != i) {
            launcher_model_set_mouse_pair_port(m, i);
            launcher_binds_refresh(m);
        }
    }
}

const LauncherTexture& pad_picture(const LauncherModel*, int) { return images().pad; }

// From 480 wide up, the picture stands left of a group with the controls; below that they are
// stacked. In mouse mode the card edits two players' input: holder is the one with the mouse, seat
// the one with the pad. Outside mouse mode both are the player itself.
void player_card(LauncherModel* m, const LauncherTheme& t, int player) {
    char head[40];
    std::snprintf(head, sizeof head, "%s %d", T("PLAYER"), player + 1);
    eyebrow_tracked(head);
    const float cw = ImGui::GetContentRegionAvail().x;
    const bool wide = cw >= 480;
    const bool typed = m->game.pad_mode_offered != 0;
    const float gap = t.metrics[5];
    float type_w = 0, src_w = 0;
    const float top = ImGui::GetCursorPosY();
    if (wide) {
        const ImVec2 p = ImGui::GetCursorPos();
        image_fit_centered(pad_picture(m, player), 132, 86, 132);
        ImGui::SetCursorPos(ImVec2(p.x + 132 + 18, p.y));
        ImGui::BeginGroup();
        const float group = cw - 150;
        // With cw 600 and a gap of 10 the group is 450 wide: 150 for the type and min(290, 300) =
        // 290 for the source. In the narrow layout, cw 410 gives 160 and 240.
        if (typed) type_w = 150, src_w = std::min(group - gap - 150, 300.0f);
        else src_w = std::min(group, 300.0f);
    } else {
        image_fit_centered(pad_picture(m, player), 120, 78, cw);
        ImGui::Dummy(ImVec2(0, 6));
        if (typed) type_w = 0.4f * (cw - gap), src_w = 0.6f * (cw - gap);
        else src_w = cw;
    }
    // Player 1 of a one-player game may hold a PS1 Mouse with the pad on
    // the other port (the pad's seat): the card then shows both.
    const bool pairing = player == 0 && launcher_model_mouse_pair_available(m);
    const int mouse_port = pairing ? launcher_model_mouse_pair_port(m) : 0;
    const bool mouse_mode = mouse_port != 0;
    const int seat = mouse_mode ? launcher_model_mouse_pair_pad_seat(m) : player;
    // Ports count from 1 and players from 0, so a mouse in port 2 makes player index 1 the holder.
    const int holder = mouse_mode ? mouse_port - 1 : player;  // whose source the card's combo edits
    const float row_w = wide ? cw - 150 : cw;
    auto label_row = [&](const char* second) {
        const float x0 = ImGui::GetCursorPosX();
        ImGui::PushStyleColor(ImGuiCol_Text, th_color(12));
        if (typed) {
            ImGui::TextUnformatted(T("Type"));
            ImGui::SameLine(x0 + type_w + gap);
        }
        ImGui::TextUnformatted(second);
        ImGui::PopStyleColor();
    };
    label_row(T("Input"));
    if (typed) {
        // In mouse mode this combo is a greyed-out dash; the pad's type is edited in the second
        // row, for its own seat.
        pad_mode_combo(m, player, type_w,
                       !mouse_mode && m->game.pad_mode_offered && !launcher_model_source_is_pointer(m, player),
                       !mouse_mode);
        ImGui::SameLine(0, gap);
    }
    ImGui::SetNextItemWidth(src_w);
    if (ImGui::BeginCombo("##src", T(mouse_mode ? "PS1 Mouse" : launcher_model_player_src_label(m, player)))) {
        draw_source_selectables(m, holder, false);
        ImGui::EndCombo();
    }
    if (mouse_mode) {
        ImGui::Dummy(ImVec2(0, 4));
        mouse_port_buttons(m, row_w);
        ImGui::Dummy(ImVec2(0, 4));
        char seat_text[48];
        std::snprintf(seat_text, sizeof seat_text, "%s %d", T("Controller in port"), seat + 1);
        ImGui::PushStyleColor(ImGuiCol_Text, th_color(12));
        ImGui::TextUnformatted(seat_text);
        ImGui::PopStyleColor();
        if (typed) label_row(T("Input"));
        // pad_mode_combo uses a fixed ID and is drawn twice on this card in mouse mode; the pushed
        // ID keeps the two combos apart.
        ImGui::PushID("pairpad");
        if (typed) {
            pad_mode_combo(m, seat, type_w, m->settings.input_source[seat] != 0, true);
            ImGui::SameLine(0, gap);
        }
        ImGui::PopID();
        ImGui::SetNextItemWidth(src_w);
        if (ImGui::BeginCombo("##pairpad", T(launcher_model_player_src_label(m, seat)))) {
            draw_source_selectables(m, seat, true);
            ImGui::EndCombo();
        }
    }
    ImGui::Dummy(ImVec2(0, 6));
    const float bw = wide ? 150 : (cw - gap) / 2;
    if (ImGui::Button(T("Configure"), ImVec2(bw, 32))) {
        // In mouse mode this opens the page of the pad's seat, not that of the mouse.
        m->config_page = seat;
        launcher_model_set_view(m, LAUNCHER_VIEW_CONTROLLERS);
    }
    ImGui::SameLine(0, wide ? 16 : gap);
    // A paired mouse counts as a source by itself, even with no pad chosen for the seat.
    const bool on = mouse_mode || m->settings.input_source[seat] != 0;
    // Centres the dot and the text on the 32 high button: a 16 high line starts 8 lower. SameLine
    // goes back to the line's top, so the position is set again after the dot.
    const float y = ImGui::GetCursorPosY() + (32 - ImGui::GetTextLineHeight()) / 2;
    ImGui::SetCursorPosY(y);
    draw_dot(on, th_u32(13), th_u32(12));
    ImGui::SameLine(0, 4);
    ImGui::SetCursorPosY(y);
    ImGui::PushStyleColor(ImGuiCol_Text, th_color(on ? 13 : 12));
    ImGui::TextUnformatted(on ? T("connected") : T("not assigned"));
    ImGui::PopStyleColor();
    if (wide) {
        ImGui::EndGroup();
        // The controls may be shorter than the 86 high picture beside them; what follows has to
        // start below both.
        if (ImGui::GetCursorPosY() < top + 86) ImGui::SetCursorPosY(top + 86);
    }
}

}  // namespace

void panel_controller_draw(LauncherModel* m, const LauncherTheme& t) {
    int player = 0;
    const int n = launcher_model_player_tabs(m);
    if (n > 0) {
        bool lit[8];
        // All eight entries are set, those past the last tab to false; i < n is tested first, so
        // input_source is read for shown players only.
        for (int i = 0; i < 8; ++i) lit[i] = i < n && m->settings.input_source[i] != 0;
        const int cur = launcher_model_player_tab(m);
        const int got = vui_player_tabs(n, cur, lit, ImGui::GetContentRegionAvail().x, dash_tabs_look(t), T("Player"));
        if (got != cur) launcher_model_set_player_tab(m, got);
        // Read back from the model rather than taken from got, so the card shows the tab the model
        // really holds.
        player = launcher_model_player_tab(m);
        ImGui::Dummy(ImVec2(0, 4));
    }
    // Gives each player's widgets their own IDs, so state such as an open combo does not carry
    // over to another tab.
    ImGui::PushID(player);
    player_card(m, t, player);
    ImGui::PopID();
}

}  // namespace fennrel::launcher_window
