// The binding card of the other consoles of the launcher: one key per
// button, several key slots (the Game Boy family), or one pad binding for a
// gamepad source; the SNES and N64 pads list their buttons in their own
// column order; Auto Map walks every button once. The PlayStation's card is
// controller_config.cpp's.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "launcher/bindings/bindings.h"
#include "launcher/launcher_common.h"
#include "launcher/model/model.h"
#include "launcher/model/settings_ops.h"
#include "launcher/window/config_cards.h"
#include "launcher/window/gamepads.h"
#include "launcher/window/imgui_compat.h"
#include "launcher/window/screens.h"
#include "launcher/window/settings_rows.h"
#include "platform/sdl/sdl_library.h"

namespace fennrel::launcher_window {

namespace {

// A profile's own button order, stored column by column.
struct BindOrder {
    // Matched against the profile's id in bind_order_of.
    const char* profile;
    int columns, rows;
    // Holds columns * rows button numbers, so entry column * rows + row is the button shown at
    // that column and row.
    const int* order;
};
// Button numbers already run down the columns here: 0 to 3 fill the first column, 4 to 7 the
// second and 8 to 11 the third.
const int kSnesBindOrder[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
// D-pad, A, B | Z, Start, stick | C buttons, L, R.
const int kN64BindOrder[18] = {4, 5, 6, 7, 0, 1, 2, 3, 14, 15, 16, 17, 10, 11, 12, 13, 8, 9};
// Each columns * rows must equal the length of its array (3 * 4 = 12, 3 * 6 = 18), because the
// cell lookup indexes the array from these two numbers alone.
const BindOrder kBindOrders[] = {{"snes", 3, 4, kSnesBindOrder}, {"n64", 3, 6, kN64BindOrder}};

// Indexed by button number, not by place on the card: the N64 order starts with 4, so its first
// cell reads "D-Pad Up".
const char* const kN64ButtonNames[18] = {"A",          "B",         "Z",          "Start",       "D-Pad Up",
                                         "D-Pad Down", "D-Pad Left", "D-Pad Right", "L",          "R",
                                         "C-Up",       "C-Down",    "C-Left",     "C-Right",     "Stick Up",
                                         "Stick Down", "Stick Left", "Stick Right"};

// Null means no special order: without a profile, or with one not in the table, buttons are shown
// and mapped in plain number order.
const BindOrder* bind_order_of(const LauncherModel* m) {
    if (!m->profile) return nullptr;
    for (const BindOrder& o : kBindOrders)
        if (std::strcmp(o.profile, m->profile->id) == 0) return &o;
    return nullptr;
}

// Compares with the untranslated "(unbound)", so it must be given the stored label and not a text
// that has been through T(). Null and empty labels count as unbound too.
bool generic_bound(const char* label) { return label && label[0] && std::strcmp(label, "(unbound)") != 0; }

// A zero or negative pad_device means no pad is chosen and counts as not held, so Auto Map is
// never kept waiting for a pad that isn't there.
bool pad_held(const LauncherModel* m, int player) {
    const uint32_t id = uint32_t(std::max(m->settings.pad_device[player], 0));
    return id != 0 && !launcher_input_gamepad_at_rest(id);
}

void generic_text(int colour, const char* text) {
    ImGui::PushStyleColor(ImGuiCol_Text, th_color(colour));
    ImGui::TextUnformatted(text);
    ImGui::PopStyleColor();
}

}  // namespace

// The N64 has its own names and answers "?" outside 0 to 17; other profiles, and a null model or
// profile, use the launcher's common names.
const char* generic_button_name(const LauncherModel* m, int button) {
    if (m && m->profile && std::strcmp(m->profile->id, "n64") == 0)
        return button >= 0 && button < 18 ? kN64ButtonNames[button] : "?";
    return launcher_button_name(button);
}

// When true, the card reads key_bindings and pad_bindings from the settings instead of the model's
// bind_labels, and resets through the matching function. A missing profile counts as not being the
// PlayStation.
bool generic_settings_bindings(const LauncherModel* m) {
    return m->game.host_shortcuts_offered && !(m->profile && std::strcmp(m->profile->id, "psx") == 0);
}

// The profile's own order is taken only when it covers exactly `count` buttons; that match keeps
// later lookups inside the array. Otherwise the columns that fit are used, from 1 to 4: 900
// available with columns of 246 gives 3.
GenericBindGrid generic_bind_grid(const LauncherModel* m, int count, float available, float column_width) {
    GenericBindGrid g;
    const BindOrder* o = bind_order_of(m);
    if (o && o->columns >= 1 && o->rows >= 1 && o->columns * o->rows == count) {
        g.columns = o->columns;
        g.fixed = true;
        return g;
    }
    g.columns = column_width > 0 ? std::clamp(int(available / column_width), 1, 4) : 1;
    return g;
}

// Cells are drawn row by row while the order is stored column by column, so the two are swapped
// here. N64 cell 4 is column 4 % 3 = 1, row 4 / 3 = 1, which reads entry 1 * 6 + 1 = 7: button 3,
// Start. The cell must be below the count the grid was made for.
int generic_bind_cell_button(const LauncherModel* m, const GenericBindGrid& g, int cell) {
    const BindOrder* o = bind_order_of(m);
    if (!g.fixed || !o) return cell;
    return o->order[(cell % g.columns) * o->rows + cell / g.columns];
}

// Auto Map's sequence follows the stored order down each column, not the drawn cells across: on
// the N64, index 4 is button 0 (A), straight after the four D-pad directions.
int generic_order_button(const LauncherModel* m, const GenericBindGrid& g, int index) {
    const BindOrder* o = bind_order_of(m);
    return g.fixed && o ? o->order[index] : index;
}

// One cursor is shared by all players and lives between frames. Its index is the next place to ask
// for, and a negative index means no mapping is running.
AutoMapCursor& auto_map_cursor() {
    static AutoMapCursor cursor;
    return cursor;
}

// Called once per drawn frame while mapping, it starts at most one capture per call and then waits
// over the following frames for that capture to end.
void auto_map_step(LauncherModel* m, int player, bool pad_mode, const GenericBindGrid& grid, int cells, bool escape) {
    AutoMapCursor& c = auto_map_cursor();
    if (c.index < 0 || c.player != player) return;
    // Tested before the wait below, so Escape ends the walk even while a capture is listening.
    // Only the cursor is dropped here; the capture is left alone.
    if (escape) {
        c = AutoMapCursor{};
        return;
    }
    // The next capture waits until the last one is done and, for a pad, until the pad is at rest;
    // a button still held down could otherwise be taken for the next binding too.
    if (m->capture_active || (pad_mode && pad_held(m, player))) return;
    // Reached only after that wait, so the walk stays active until its last button has been
    // captured.
    if (c.index >= cells) {
        c = AutoMapCursor{};
        return;
    }
    const int button = generic_order_button(m, grid, c.index);
    // Moved on before the capture starts, so from here the index counts the captures begun and
    // index - 1 is the one listening.
    ++c.index;
    if (pad_mode) launcher_model_begin_pad_capture(m, button);
    else launcher_model_begin_capture(m, button);
}

void cfg_binds_generic(LauncherModel* m, const LauncherTheme&, int player) {
    const bool settings_binds = generic_settings_bindings(m);
    // Bindings kept in the settings have one slot per button; otherwise the profile's source count
    // decides, with at least one.
    const int slots = settings_binds ? 1 : std::max(1, m->profile ? m->profile->source_count : 1);
    launcher_binds_refresh(m);
    const bool input_heading = (m->profile && m->profile->gamepad_profile) || settings_binds;
    const bool pad_mode = input_heading && m->settings.input_source[player] == 2;
    ImGui::PushStyleColor(ImGuiCol_Text, th_color(10));
    ImGui::Text(input_heading ? T("INPUT BINDINGS - PLAYER %d") : T("KEYBOARD BINDINGS - PLAYER %d"), player + 1);
    ImGui::PopStyleColor();
    ImGui::Spacing();
    const int n = launcher_model_active_button_count(m, player);
    // The widest translated name plus 20, and no less than 70, sets one label width for the whole
    // card so that its buttons line up.
    float label_w = 70;
    for (int b = 0; b < n; ++b)
        label_w = std::max(label_w, ImGui::CalcTextSize(T(generic_button_name(m, b))).x + 20);
    // The sum matches the widths drawn below plus a gap of 16: with a label of 70, one slot gives
    // 70 + 160 + 16 = 246 and two give 70 + 242 + 16 = 328.
    const float column = (slots < 2 ? label_w + 160 : label_w + 118 + 6 + 118) + 16;
    const GenericBindGrid grid = generic_bind_grid(m, n, ImGui::GetContentRegionAvail().x, column);
    // A capture with capture_assist set highlights no button on this card.
    const bool key_capture = m->capture_active && !m->capture_pad && !m->capture_assist;
    const bool pad_capture = m->capture_active && m->capture_pad && !m->capture_assist;
    if (n > 0 && ImGui::BeginTable("binds", grid.columns, ImGuiTableFlags_SizingFixedFit)) {
        for (int c = 0; c < grid.columns; ++c)
            ImGui::TableSetupColumn(nullptr, ImGuiTableColumnFlags_WidthFixed, column - 16);
        for (int cell = 0; cell < n; ++cell) {
            ImGui::TableNextColumn();
            const int b = generic_bind_cell_button(m, grid, cell);
            // The buttons below share the labels "slot", "pad" and "key", so the button number is
            // pushed to give each its own ImGui id.
            ImGui::PushID(b);
            ImGui::AlignTextToFramePadding();
            const char* name = T(generic_button_name(m, b));
            generic_text(12, name);
            // The gap fills the name up to label_w: a name 50 wide with a label width of 110 is
            // followed by 60.
            ImGui::SameLine(0, std::max(label_w - ImGui::CalcTextSize(name).x, 6.0f));
            const float h = ImGui::GetFrameHeight();
            if (slots >= 2) {
                for (int s = 0; s < slots; ++s) {
                    if (s) ImGui::SameLine(0, 6);
                    ImGui::PushID(s);
                    const char* raw = m->bind_labels[player][b][s == 0 ? 0 : 1];
                    // Kept in a variable because the click below can change the capture state, and
                    // the colour push and pop must still pair up.
                    const bool listening = key_capture && m->capture_target == b && m->capture_slot == s;
                    if (listening) ImGui::PushStyleColor(ImGuiCol_Button, th_color(7));
                    if (centered_button("slot", listening ? T("[ press a key... ]") : generic_bound(raw) ? raw
                                                                                                   : T("(unbound)"),
                                        ImVec2(118, h)))
                        launcher_model_begin_capture_slot(m, b, s);
                    if (listening) ImGui::PopStyleColor();
                    ImGui::PopID();
                }
            } else if (pad_mode) {
                char text[48];
                // Without settings bindings the pad's label is entry 2 of bind_labels; entries 0
                // and 1 are the key slots.
                if (settings_binds) settings_pad_label(m->settings.pad_bindings[player][b], text, sizeof text);
                else copy_str(text, sizeof text, generic_bound(m->bind_labels[player][b][2]) ? m->bind_labels[player][b][2]
                                                                                              : T("(unbound)"));
                const bool listening = pad_capture && m->capture_target == b;
                if (listening) ImGui::PushStyleColor(ImGuiCol_Button, th_color(7));
                if (centered_button("pad", listening ? T("[ press a button... ]") : text, ImVec2(160, h)))
                    launcher_model_begin_pad_capture(m, b);
                if (listening) ImGui::PopStyleColor();
            } else {
                const char* text = T("(unbound)");
                if (settings_binds) {
                    const int32_t code = m->settings.key_bindings[player][b];
                    // Codes below 1 are unbound. SDL answers an empty string for a scancode
                    // without a name, so that case also keeps "(unbound)".
                    const char* name_of = code >= 1 && fennrel::platform::sdl_loaded()
                                              ? fennrel::platform::sdl().SDL_GetScancodeName(SDL_Scancode(code))
                                              : nullptr;
                    if (name_of && name_of[0]) text = name_of;
                } else if (generic_bound(m->bind_labels[player][b][0])) {
                    text = m->bind_labels[player][b][0];
                }
                const bool listening = key_capture && m->capture_target == b;
                if (listening) ImGui::PushStyleColor(ImGuiCol_Button, th_color(7));
                if (centered_button("key", listening ? T("[ press a key... ]") : text, ImVec2(160, h)))
                    launcher_model_begin_capture(m, b);
                if (listening) ImGui::PopStyleColor();
            }
            ImGui::PopID();
        }
        ImGui::EndTable();
    }
    AutoMapCursor& cursor = auto_map_cursor();
    // A walk running for another player doesn't count, so this page then offers Auto Map All,
    // which takes the cursor over.
    const bool mapping = cursor.index >= 0 && cursor.player == player;
    if (!mapping) {
        if (ImGui::Button(T("Auto Map All"))) cursor = AutoMapCursor{0, player};
    } else {
        // The table is already drawn, so a capture started here is highlighted from the next
        // frame.
        auto_map_step(m, player, pad_mode, grid, n, ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), true));
        if (ImGui::Button(T("Cancel Auto Map"))) cursor = AutoMapCursor{};
    }
    ImGui::SameLine();
    if (ImGui::Button(T("Reset to Defaults"))) {
        // The two reset functions number players differently: the first gets the page as it is,
        // the second the page plus one.
        if (settings_binds) launcher_model_reset_player_bindings(m, m->config_page);
        else launcher_binds_reset_player(m, m->config_page + 1);
    }
    // Tested again rather than reusing `mapping`, since the step and the buttons above may have
    // started or ended the walk.
    if (cursor.index >= 0 && cursor.player == player) {
        if (pad_mode && !m->capture_active && pad_held(m, player)) {
            generic_text(14, T("Auto Map - release the controller to continue"));
        } else {
            // Names the capture begun last: on the N64 an index of 5 reads order entry 4, button
            // 0, and the line shows "5/18" with A.
            const int started = cursor.index > 0 ? generic_order_button(m, grid, cursor.index - 1) : 0;
            char line[160];
            std::snprintf(line, sizeof line, T("Auto Map %d/%d - press %s%s"), cursor.index, n,
                          T(generic_button_name(m, started)), pad_mode ? T(" on the controller") : "");
            generic_text(7, line);
        }
    } else if (m->capture_active) {
        generic_text(14, T("Listening... (Esc cancels, Backspace unbinds)"));
    }
}

}  // namespace fennrel::launcher_window
