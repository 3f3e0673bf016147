// The launcher's main screen: the full-window frame with its header, the
// body of the current view (dashboard, settings, controller pages), the
// footer band and the modal dialogs; the panel registry the pages draw.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/bindings/bindings.h"
#include "launcher/bindings/hotkeys.h"
#include "launcher/bindings/psx_keybinds.h"
#include "launcher/launcher_common.h"
#include "launcher/model/model.h"
#include "launcher/model/settings_ops.h"
#include "launcher/window/netplay.h"
#include "launcher/window/netplay_text.h"
#include "launcher/window/commit_job.h"
#include "launcher/window/config_cards.h"
#include "launcher/window/imgui_compat.h"
#include "launcher/window/mods_page.h"
#include "launcher/window/panels.h"
#include "launcher/window/pickers.h"
#include "launcher/window/screens.h"
#include "launcher/window/settings_rows.h"

namespace fennrel::launcher_window {

namespace {

// Where the pages' panels sit for each system: the dashboard, settings and
// controller-configuration lists.
const char* const kDashboardPanels[] = {"game", "controller", "identity", "save", "tpak", nullptr};
// Being listed here only lets a panel onto the settings page; it does not place it. used() checks
// an id against this list, while draw_settings and draw_settings_general name the ids they want
// and fix their order. A new panel needs an entry here, a row in kPanelRegistry and a draw call.
const char* const kSettingsPanels[] = {"video", "audio", "input", "system", "solar", "hotkeys", nullptr};
const char* const kControllerPanels[] = {"controller_config", nullptr};

// Walks until the null entry, so a list passed in must end with nullptr or the loop reads past its
// end.
bool listed(const char* const* list, const char* id) {
    for (; *list; ++list)
        if (std::strcmp(*list, id) == 0) return true;
    return false;
}

// Joins three tests into one pointer: the page lists the id, the registry has a row for it, and
// the row's own check accepts the model. A failed test gives null, so callers need only test the
// result before drawing. An unknown id is fine too, since launcher_panel_available takes the null
// row that the lookup returns.
const LauncherPanel* used(LauncherModel* m, const char* const* list, const char* id) {
    if (!listed(list, id)) return nullptr;
    const LauncherPanel* row = launcher_panel_find(id);
    return launcher_panel_available(row, m) ? row : nullptr;
}

void heading(const char* text) {
    ImGui::PushStyleColor(ImGuiCol_Text, th_color(10));
    ImGui::TextUnformatted(T(text));
    ImGui::PopStyleColor();
}

// A panel's frame: a child with the panel background and a rounded border.
bool begin_card(const char* id, float width) {
    // This colour and the padding below stay pushed when the function returns, whatever it
    // returns. end_card pops them, so it has to be called even after a false result, or the style
    // stacks end the frame unbalanced.
    ImGui::PushStyleColor(ImGuiCol_ChildBg, th_color(2));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(16, 14));
    const bool open = begin_fit_child(id, width, ImGuiWindowFlags_AlwaysUseWindowPadding);
    return open;
}
void end_card() {
    end_fit_child();
    ImGui::PopStyleVar();
    ImGui::PopStyleColor();
}

// The settings page is in two columns this frame (the video and audio
// cards then fill a region of fixed height when they have few rows).
bool g_settings_two_columns = false;

// A child that fills its region (two-column settings with few rows) or
// grows with its content.
bool begin_panel_child(const char* id, bool fill) {
    // A size of 0, 0 takes all the space left in the region, and the flags stop this child from
    // scrolling. The other branch opens a different kind of child, so end_panel_child must be
    // given the same fill value to close the right one.
    if (fill)
        return ImGui::BeginChild(id, ImVec2(0, 0), true,
                                 ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
    return begin_fit_child(id, -1, 0);
}
void end_panel_child(bool fill) {
    if (fill) ImGui::EndChild();
    else end_fit_child();
}

void panel_video_draw(LauncherModel* m, const LauncherTheme& t) {
    // Worked out once and kept, so the begin and end calls agree even if drawing the controls
    // changes the model in between. The card fills its column only in the two-column layout and
    // only without optional rows, which need a card that grows.
    const bool fill = g_settings_two_columns && !display_optional_rows_offered(m);
    if (begin_panel_child("disp", fill)) draw_display_controls(m, t);
    end_panel_child(fill);
}

void panel_audio_draw(LauncherModel* m, const LauncherTheme& t) {
    const MarlLauncherCGameInfo& g = m->game;
    // One optional row is enough to make the card grow with its content. With language_count at 2,
    // for example, fill is false even in two columns.
    const bool fill = g_settings_two_columns && !g.spu_hq_offered && g.language_count <= 0 && g.audio_device_count <= 0;
    if (begin_panel_child("audio", fill)) draw_audio_controls(m, t);
    end_panel_child(fill);
}

void panel_input_draw(LauncherModel* m, const LauncherTheme& t) {
    if (begin_fit_child("input", -1, 0)) draw_input_controls(m, t);
    end_fit_child();
}

void panel_system_draw(LauncherModel* m, const LauncherTheme& t) {
    if (begin_fit_child("system", -1, 0)) draw_system_controls(m, t);
    end_fit_child();
}

void panel_hotkeys_entry(LauncherModel* m, const LauncherTheme& t) { panel_hotkeys_draw(m, t); }
void panel_controller_config_entry(LauncherModel* m, const LauncherTheme& t) { panel_controller_config_draw(m, t); }

// The online name other players see.
void panel_identity_draw(LauncherModel* m, const LauncherTheme&) {
    {
        heading("ONLINE");
        ImGui::TextUnformatted(T("Player name"));
        ImGui::SetNextItemWidth(-1);
        // ImGui edits the settings buffer in place, so the name is in the model as it is typed,
        // with no setter call and no save step here. The size passed covers the whole array,
        // including the terminating zero.
        ImGui::InputTextWithHint("##identity_name", T("console default"), m->settings.identity_name,
                                 sizeof m->settings.identity_name);
        if (ImGui::IsItemHovered())
            ImGui::SetTooltip("The name other players see online (the console nickname). Leave empty for the default.");
        if (m->game.identity_note && m->game.identity_note[0]) {
            ImGui::Dummy(ImVec2(0, 4));
            muted_wrapped(m->game.identity_note);
        }
    }
}

// The solar sensor's light source: live sunlight at a postal code, or a
// fixed level.
void panel_solar_draw(LauncherModel* m, const LauncherTheme& t) {
    // Static, so an edit in progress outlives the frame. Nothing resets these on leaving the page:
    // a row left in edit mode is still open, with its typed text, on the next visit.
    static bool zip_edit = false, cc_edit = false;
    static char zip[16] = {}, cc[8] = {};
    if (!begin_fit_child("solar", -1, 0)) {
        end_fit_child();
        return;
    }
    heading("SOLAR SENSOR");
    auto label = [&](const char* text) {
        ImGui::AlignTextToFramePadding();
        ImGui::PushStyleColor(ImGuiCol_Text, th_color(12));
        ImGui::TextUnformatted(T(text));
        ImGui::PopStyleColor();
        ImGui::SameLine(0, t.metrics[6]);
    };
    // The right edge in window coordinates, which is also what SameLine takes as its offset.
    // Controls are right-aligned by subtracting their own width, as with the 200 wide sliders
    // placed at right - 200.
    const float right = ImGui::GetWindowContentRegionMax().x;
    MarlLauncherCSettings& s = m->settings;
    label("Light source");
    // 192 is the two 96 wide buttons, and metrics[5] is the gap between them, so the pair ends at
    // the right edge. This overrides the position that label() had already set for the next item.
    ImGui::SameLine(right - 192 - t.metrics[5]);
    // Source 0 is live and 1 is fixed. Another value would tick neither button and show the live
    // rows below, because only the value 1 selects the level slider.
    if (ImGui::Button(s.solar_source == 0 ? "Live ✓" : "Live", ImVec2(96, 28))) launcher_model_set_solar_source(m, 0);
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Read the current sunlight where you are.");
    ImGui::SameLine(0, t.metrics[5]);
    if (ImGui::Button(s.solar_source == 1 ? "Fixed ✓" : "Fixed", ImVec2(96, 28))) launcher_model_set_solar_source(m, 1);
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Hold a chosen level. Makes no network request.");
    ImGui::Dummy(ImVec2(0, 4));
    if (s.solar_source == 1) {
        label("Level");
        ImGui::SameLine(right - 200);
        // The slider works on a copy, and the model changes only through its setter on a frame
        // where the slider reports a change.
        int level = s.solar_manual_step;
        ImGui::SetNextItemWidth(200);
        if (ImGui::SliderInt("##solarlevel", &level, 0, 8, "%d / 8")) launcher_model_set_solar_manual_step(m, level);
    } else {
        // One row with two states. Edit loads the buffer from the stored text and opens the field;
        // Save or Enter hands the buffer to the setter and closes it. Cancel only closes it, and
        // the typed text is lost because the next Edit loads the stored text again. The flag and
        // the buffer belong to the caller, so each row keeps its own.
        auto edit_row = [&](const char* name, const char* id, bool& editing, char* buffer, size_t size,
                            const char* stored, const char* empty, float min_w, const char* save, const char* cancel,
                            const char* edit, void (*set)(LauncherModel*, const char*)) {
            label(name);
            if (editing) {
                // Leaves room for the two 78 wide buttons and the gap before each. With 400
                // available and a gap of 8 the field gets 400 - 156 - 16 = 228. In a narrow window
                // min_w wins, and the buttons then run past the available width.
                ImGui::SetNextItemWidth(std::max(ImGui::GetContentRegionAvail().x - 156 - 2 * t.metrics[5], min_w));
                const bool enter = ImGui::InputText(id, buffer, size, ImGuiInputTextFlags_EnterReturnsTrue);
                ImGui::SameLine(0, t.metrics[5]);
                if (ImGui::Button(T(save), ImVec2(78, 28)) || enter) {
                    set(m, buffer);
                    editing = false;
                }
                ImGui::SameLine(0, t.metrics[5]);
                if (ImGui::Button(T(cancel), ImVec2(78, 28))) editing = false;
            } else {
                // An empty stored text shows the placeholder in colour 12 instead of 11. The first
                // character is read without a test, so stored must not be null.
                ImGui::PushStyleColor(ImGuiCol_Text, th_color(stored[0] ? 11 : 12));
                ImGui::TextUnformatted(stored[0] ? stored : empty);
                ImGui::PopStyleColor();
                ImGui::SameLine(right - 78);
                if (ImGui::Button(T(edit), ImVec2(78, 28))) {
                    copy_str(buffer, size, stored);
                    editing = true;
                }
            }
            ImGui::Dummy(ImVec2(0, 4));
        };
        edit_row("Postal code", "##solarzip", zip_edit, zip, sizeof zip, s.solar_postal_code,
                 "(not set — sensor stays dark)", 80, "Save", "Cancel", "Edit", launcher_model_set_solar_zip);
        // ImGui builds a button's id from its label, and both rows are in the same window. The
        // ##cc suffix is not displayed but keeps these buttons apart from the postal code row's
        // when both rows are open.
        edit_row("Country", "##solarcc", cc_edit, cc, sizeof cc, s.solar_country, "us", 60, "Save##cc", "Cancel##cc",
                 "Edit##cc", launcher_model_set_solar_country);
        label("Full sun");
        ImGui::SameLine(right - 200);
        // A reference of 0 or less is shown as 900. This is for display only: the stored value
        // stays as it is until the slider is moved.
        int full = s.solar_reference > 0 ? s.solar_reference : 900;
        ImGui::SetNextItemWidth(200);
        if (ImGui::SliderInt("##solarfullsun", &full, 300, 1200, "%d W/m²")) launcher_model_set_solar_full_sun(m, full);
        if (ImGui::IsItemHovered())
            ImGui::SetTooltip("Irradiance that reads as a full gauge. Lower it in winter or at high latitude.");
    }
    end_fit_child();
}

void draw_dashboard(LauncherModel* m, const LauncherTheme& t, float width) {
    const float gap = t.metrics[6];
    // Recorded before a card is drawn, while the height still available is that of the whole body.
    dashboard_body_height() = ImGui::GetContentRegionAvail().y;
    const LauncherPanel* game = used(m, kDashboardPanels, "game");
    const LauncherPanel* ctrl = used(m, kDashboardPanels, "controller");
    const LauncherPanel* tpak = used(m, kDashboardPanels, "tpak");
    const LauncherPanel* ident = used(m, kDashboardPanels, "identity");
    const LauncherPanel* save = used(m, kDashboardPanels, "save");
    auto card = [&](const LauncherPanel* p, float w) {
        if (!p) return;
        if (begin_card(p->id, w)) p->draw(m, t);
        end_card();
    };
    // This is the width handed to draw_ui, not the space left in the body. Below 820 the cards go
    // into a single column, in the order of this list, and null entries are skipped.
    if (width < 820) {
        for (const LauncherPanel* p : {game, ctrl, tpak, ident, save})
            if (p) {
                card(p, -1);
                ImGui::Spacing();
            }
        // In the single column the start-from block depends only on the model. In the two-column
        // layout it also needs the save panel, since it is placed under or beside it.
        if (launcher_model_start_from_available(m)) {
            ImGui::Spacing();
            draw_start_from(m, t, ImGui::GetContentRegionAvail().x, 0);
        }
        return;
    }
    float game_h = 0;
    if (game) {
        ImGui::BeginChild("dash_l", ImVec2(400, 0), false, ImGuiWindowFlags_NoBackground);
        card(game, -1);
        // Reads the size of the last item, which at this point is the game card. After EndChild
        // the last item would be the dash_l child, whose height is that of the region and not of
        // the card.
        game_h = ImGui::GetItemRectSize().y;
        ImGui::EndChild();
        ImGui::SameLine(0, gap);
    }
    if (!ctrl && !save) return;
    const float avail = ImGui::GetContentRegionAvail().x;
    // A third column is used only if the gap, a full 608 wide middle column and at least 300 for
    // the block all fit. With a gap of 16 that takes 924 available; at 923 the block goes under
    // the save card instead.
    const bool beside = launcher_model_start_from_available(m) && save && gap + 608 + 300 <= avail;
    const float right_w = save ? std::min(avail, 608.0f) : avail;
    ImGui::BeginChild("dash_r", ImVec2(right_w, 0), false, ImGuiWindowFlags_NoBackground);
    bool first = true;
    for (const LauncherPanel* p : {ctrl, tpak, ident, save}) {
        if (!p) continue;
        if (!first) ImGui::Dummy(ImVec2(0, gap));
        first = false;
        card(p, -1);
    }
    if (save && launcher_model_start_from_available(m) && !beside) {
        ImGui::Dummy(ImVec2(0, gap));
        draw_start_from(m, t, ImGui::GetContentRegionAvail().x, 0);
    }
    // Inside the child the cursor is now below the last card, so its position gives the height of
    // the content. It must be read before EndChild, after which the cursor is the parent window's.
    const float right_h = ImGui::GetCursorPosY();
    ImGui::EndChild();
    if (beside) {
        ImGui::SameLine(0, gap);
        // Here the block is given the taller of the two measured columns as its height, where the
        // stacked calls pass 0.
        draw_start_from(m, t, ImGui::GetContentRegionAvail().x, std::max(game_h, right_h));
    }
}

// Tells draw_settings whether it also ran in the previous frame. It is set when the page draws,
// and draw_ui clears it in each frame that shows another view, so every visit starts with it
// false.
bool g_settings_tabs_drawn = false;

bool settings_psx(const LauncherModel* m) { return m->profile && std::strcmp(m->profile->id, "psx") == 0; }

// Other systems' General tab: the video card beside the audio, input,
// system and solar cards (one column below 760 pixels).
void draw_settings_general(LauncherModel* m, const LauncherTheme& t) {
    const float gap = t.metrics[6];
    const float avail = ImGui::GetContentRegionAvail().x;
    // Must be set before the cards are drawn, because the video and audio panels read it to choose
    // between filling their column and growing. It is cleared again at the end, so the same video
    // panel drawn from the Display tab grows with its content.
    g_settings_two_columns = avail >= 760;
    auto draw = [&](const char* id) {
        if (const LauncherPanel* p = used(m, kSettingsPanels, id)) {
            p->draw(m, t);
            ImGui::Dummy(ImVec2(0, gap));
        }
    };
    if (!g_settings_two_columns) {
        for (const char* id : {"video", "audio", "input", "system", "solar"}) draw(id);
        return;
    }
    // What is left after the gap, split evenly: 800 available with a gap of 16 gives two columns
    // of 392.
    const float col = (avail - gap) / 2;
    ImGui::BeginChild("set_l", ImVec2(col, 0), false, ImGuiWindowFlags_NoBackground);
    draw("video");
    ImGui::EndChild();
    ImGui::SameLine(0, gap);
    ImGui::BeginChild("set_r", ImVec2(col, 0), false, ImGuiWindowFlags_NoBackground);
    for (const char* id : {"audio", "input", "system", "solar"}) draw(id);
    ImGui::EndChild();
    g_settings_two_columns = false;
}

void draw_settings(LauncherModel* m, const LauncherTheme& t) {
    // True only in the first frame of a visit, when it makes General the selected tab. If the flag
    // were passed in every frame, the user could not switch to another tab.
    const bool entered = !g_settings_tabs_drawn;
    g_settings_tabs_drawn = true;
    // ImGui wants EndTabBar only after a BeginTabBar that returned true, unlike the child windows
    // above, which are ended in either case.
    if (!ImGui::BeginTabBar("Settings tabs")) return;
    const bool psx = settings_psx(m);
    if (ImGui::BeginTabItem(T("General"), nullptr, entered ? ImGuiTabItemFlags_SetSelected : 0)) {
        if (psx) draw_psx_settings_page(m, t, 0);
        else draw_settings_general(m, t);
        ImGui::EndTabItem();
    }
    if (ImGui::BeginTabItem(T("Display"))) {
        if (psx) draw_psx_settings_page(m, t, 1);
        else if (const LauncherPanel* p = used(m, kSettingsPanels, "video")) p->draw(m, t);
        ImGui::EndTabItem();
    }
    if (ImGui::BeginTabItem(T("Hotkeys"))) {
        if (used(m, kSettingsPanels, "hotkeys")) panel_hotkeys_draw(m, t);
        ImGui::EndTabItem();
    }
    ImGui::EndTabBar();
}

// The online name in the header: the signed-in account's, else the stored
// one; a click opens "Player Name" on it (an empty editor when there is no
// name yet, not the button's "Set player name").
void player_name_button(LauncherModel* m, float right_edge, float y) {
    const MarlLauncherCNetplayCallbacks* cb = fennrel::netplay_ui::np_table(m);
    const char* name = nullptr;
    // The account's name is asked for only in sign-in state 2 and only if the client supplies both
    // callbacks. Otherwise name stays null and the stored name is used, as it is when the
    // account's name is empty.
    if (cb && cb->signin_state && cb->signin_name && cb->signin_state(cb->user) == 2) name = cb->signin_name(cb->user);
    if (!name || !name[0]) name = m->settings.player_name;
    char label[96];
    fennrel::netplay_ui::emoji_display(name[0] ? name : T("Set player name"), label, sizeof label);
    // Leaves space for the 110 wide Back button and a gap of 6. With the right edge at 1000 this
    // button covers 714 to 884 and Back starts at 890.
    ImGui::SetCursorPos(ImVec2(right_edge - (110 + 170 + 6), y));
    if (ImGui::Button((std::string(label) + "##player_name_button").c_str(), ImVec2(170, 34))) {
        // The editor gets the name itself, not the label, which has been through emoji_display and
        // may hold the prompt text. An error from an earlier edit is cleared before the dialog
        // opens.
        copy_str(m->np.name_editor, sizeof m->np.name_editor, name);
        m->np.name_error[0] = 0;
        m->np.name_open = 1;
    }
}

void header_button_row(LauncherModel* m, float right_edge, float y) {
    // Read once, so the branch taken and the target of Back belong to the same view even if a
    // button in this row changes m->view.
    const int view = m->view;
    if (view == 0) {
        const bool mods = m->has_game && m->game.mod_provider;
        const bool assist = m->has_game && m->game.assist_offered;
        const bool credits = m->has_game && m->game.credits_text && m->game.credits_text[0];
        // The flags count as 0 or 1. Settings is always there, so n runs from 1 to 4 and the row
        // can be right-aligned before it is drawn. Three buttons take 3 * 110 + 2 * 6 = 342, so
        // with the right edge at 1000 the row starts at 658.
        const int n = 1 + mods + assist + credits;
        float x = right_edge - (n * 110 + (n - 1) * 6);
        ImGui::SetCursorPos(ImVec2(x, y));
        if (ImGui::Button(T("Settings"), ImVec2(110, 34))) launcher_model_set_view(m, 1);
        if (mods) {
            ImGui::SameLine(0, 6);
            mod_page_poll_install(m);  // an install finishes even when the page is not shown
            const bool can = launcher_model_can_open_mods(m) != 0;
            ImGui::BeginDisabled(!can);
            if (ImGui::Button(T("Mods"), ImVec2(110, 34))) launcher_model_set_view(m, 4);
            ImGui::EndDisabled();
            // ImGui's plain hover test is false for a disabled item, and the reason has to appear
            // exactly when the button is disabled.
            if (!can && item_hovered_any()) ImGui::SetTooltip("%s", T("Please select a valid game disc first."));
        }
        if (assist) {
            ImGui::SameLine(0, 6);
            if (ImGui::Button(T("Assist Tools"), ImVec2(110, 34))) launcher_model_set_view(m, 5);
        }
        if (credits) {
            ImGui::SameLine(0, 6);
            if (ImGui::Button(T("Credits"), ImVec2(110, 34))) launcher_model_set_view(m, 6);
        }
    } else if (view != 7 || !fennrel::netplay_ui::np_table(m)) {
        // The lobby leaves through its own footer; without an online-play
        // client it has none, and Back is here as on every other page.
        if ((view == 3 || view == 8) && m->has_game && m->game.netplay_offered) player_name_button(m, right_edge, y);
        // Back goes up one level: views 3, 9 and 7 return to view 8, and the others, 8 itself
        // included, to the dashboard.
        ImGui::SetCursorPos(ImVec2(right_edge - 110, y));
        if (ImGui::Button(T("< Back"), ImVec2(110, 34)))
            launcher_model_set_view(m, view == 3 || view == 9 || view == 7 ? 8 : 0);
    }
}

// An online-play page of a build without an online-play client: it says so
// in plain words and calls nothing (Back is in the header).
void draw_no_online_play(const LauncherTheme& t) {
    const float w = ImGui::GetContentRegionAvail().x;
    ImGui::Dummy(ImVec2(0, 120));
    const char* head = T("This build has no online play");
    // Centres the line: a text 300 wide in 800 is moved in by 250. The floor of 0 keeps a text
    // wider than the page from starting left of the margin.
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, (w - ImGui::CalcTextSize(head).x) / 2));
    ImGui::PushStyleColor(ImGuiCol_Text, th_color(7));
    ImGui::TextUnformatted(head);
    ImGui::PopStyleColor();
    ImGui::Dummy(ImVec2(0, 10));
    const char* body = T("Playing with others over a network needs an online-play library that this build does not "
                         "include. Everything else works as usual: use Back to return to the game.");
    const float wrap = std::min(w, 560.0f);
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, (w - wrap) / 2));
    // The wrap position is a window coordinate, not a width, so it is taken after the cursor has
    // moved to the centred block. At a page width of 800 the block is 560 wide and starts 120 in.
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + wrap);
    muted_wrapped(body);
    ImGui::PopTextWrapPos();
    (void)t;
}

void draw_view_placeholder(LauncherModel* m, const LauncherTheme& t) {
    // The online-play views draw only with a client's table; without one
    // (the shipped program) they say so and call nothing.
    const bool online_view = m->view == 3 || m->view == 7 || m->view == 8 || m->view == 9;
    // This guard is what lets the online pages below be called: cases 3, 7, 8 and 9 are reached
    // only with a client table. The mods page does not depend on it, and a view number without a
    // case draws nothing.
    if (online_view && !fennrel::netplay_ui::np_table(m)) {
        draw_no_online_play(t);
        return;
    }
    switch (m->view) {
        case 4: draw_mods_page(m, t); break;
        case 3: fennrel::netplay_ui::draw_netplay_page(m, t); break;
        case 7: fennrel::netplay_ui::draw_lobby(m, t); break;
        case 8: fennrel::netplay_ui::draw_netplay_mode(m, t); break;
        case 9: fennrel::netplay_ui::draw_netplay_online(m, t); break;
        default: break;
    }
}

}  // namespace

void draw_crt_background(ImVec2 pos, ImVec2 size) {
    // The background list is painted behind all windows. It shows through because the launcher
    // window and its body have no background of their own.
    ImDrawList* bg = ImGui::GetBackgroundDrawList();
    const float mid = pos.y + size.y * 0.42f;
    bg->AddRectFilledMultiColor(pos, ImVec2(pos.x + size.x, mid), th_u32(0), th_u32(0), th_u32(1), th_u32(1));
    bg->AddRectFilledMultiColor(ImVec2(pos.x, mid), ImVec2(pos.x + size.x, pos.y + size.y), th_u32(1), th_u32(1),
                                th_u32(0), th_u32(0));
    // Only the top left corner has any opacity, so this is a glow that fades to the right and
    // downwards within the top 90 pixels.
    bg->AddRectFilledMultiColor(pos, ImVec2(pos.x + size.x, pos.y + 90), th_u32(7, 0.1f), th_u32(7, 0.0f),
                                th_u32(7, 0.0f), th_u32(7, 0.0f));
    // Scan lines, if the theme asks for them. They go into the foreground list and so lie over the
    // pages and dialogs as well. One line every 3 pixels makes 300 lines on a window 900 high.
    if (g_th->flag) {
        const ImU32 line =
            ImGui::GetColorU32(ImVec4(g_th->metrics[0], g_th->metrics[1], g_th->metrics[2], g_th->metrics[3]));
        ImDrawList* fg = ImGui::GetForegroundDrawList();
        for (float y = pos.y; y < pos.y + size.y; y += 3) fg->AddLine(ImVec2(pos.x, y), ImVec2(pos.x + size.x, y), line);
    }
}

void draw_ui(LauncherModel* m, const LauncherTheme& t, int width, int) {
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(vp->Pos);
    ImGui::SetNextWindowSize(vp->Size);
    draw_crt_background(vp->Pos, vp->Size);
    ImGui::Begin("##launcher", nullptr,
                 ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                     ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoCollapse |
                     ImGuiWindowFlags_NoBringToFrontOnFocus);
    // Runs before the header and the body read the model, so both see the same state in this
    // frame.
    fennrel::netplay_ui::np_follow_lobby(m);
    // Header: brand mark, title block, buttons.
    const float top = ImGui::GetCursorPosY();
    // The height of the title block, computed before it is drawn so that the brand mark can be
    // centred on it: the title at 1.55 times the font, one normal line and the spacing between
    // them.
    const float title_h = ImGui::GetFontSize() * 1.55f + ImGui::GetTextLineHeight() + ImGui::GetStyle().ItemSpacing.y;
    const LauncherTexture& brand = images().brand;
    if (brand.texture && brand.width > 0 && brand.height > 0) {
        // Scaled to a height of 32 and capped at a width of 130. An image of 256 by 64 becomes 128
        // wide; one of 640 by 64 would be 320 and is squeezed to 130. The test above keeps a zero
        // height out of the division.
        const float bw = std::min(brand.width * 32.0f / brand.height, 130.0f);
        ImGui::SetCursorPosY(top + (title_h - 32) / 2);
        ImGui::Image(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(brand.texture)), ImVec2(bw, 32));
        ImGui::SameLine(0, 12);
        ImGui::SetCursorPosY(top);
    }
    ImGui::BeginGroup();
    // The scale applies to everything the window draws from here on, so it is set back to 1 right
    // after the title.
    ImGui::SetWindowFontScale(1.55f);
    ImGui::TextUnformatted(m->title[0] ? m->title : "(null)");
    ImGui::SetWindowFontScale(1.0f);
    if (m->has_game && m->game.system_name && m->game.system_name[0]) {
        ImGui::PushStyleColor(ImGuiCol_Text, th_color(12));
        ImGui::TextUnformatted(m->game.system_name);
        ImGui::PopStyleColor();
    }
    ImGui::EndGroup();
    // Saved because the button row moves the cursor. The buttons end at top + 40 (6 down plus 34
    // high), and the rule below starts under them or under the title, whichever reaches lower.
    const float after_title = ImGui::GetCursorPosY();
    header_button_row(m, ImGui::GetWindowContentRegionMax().x, top + 6);
    ImGui::SetCursorPosY(std::max(after_title, top + 40));
    ImGui::Dummy(ImVec2(0, 8));
    {
        const ImVec2 a = ImGui::GetCursorScreenPos();
        const float w = ImGui::GetContentRegionAvail().x;
        ImDrawList* d = ImGui::GetWindowDrawList();
        // A soft glow behind the left half of the rule. The three rectangles spread by 6, 4 and 2
        // pixels and grow more opaque inwards, so their overlap is brightest near the line.
        for (int i = 0; i < 3; ++i) {
            const float g = float(6 - 2 * i);
            const float alpha[] = {1.0f / 60, 1.0f / 30, 0.05f};
            d->AddRectFilled(ImVec2(a.x - g, a.y - g), ImVec2(a.x + w / 2 + g, a.y + 2 + g), th_u32(10, alpha[i]), g);
        }
        d->AddRectFilledMultiColor(a, ImVec2(a.x + w, a.y + 2), th_u32(10, 0.9f), th_u32(10, 0.15f), th_u32(10, 0.15f),
                                   th_u32(10, 0.9f));
        ImGui::Dummy(ImVec2(w, 2));
    }
    ImGui::Dummy(ImVec2(0, 12));
    // Body.
    const float body_h = std::max(ImGui::GetContentRegionAvail().y - 92, 80.0f);
    ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
    ImGui::BeginChild("body", ImVec2(ImGui::GetContentRegionAvail().x, body_h), false);
    if (m->view != 1) g_settings_tabs_drawn = false;
    switch (m->view) {
        case 0: draw_dashboard(m, t, float(width)); break;
        case 1: draw_settings(m, t); break;
        case 2: {
            if (const LauncherPanel* p = used(m, kControllerPanels, "controller_config")) p->draw(m, t);
            break;
        }
        case 5:
        case 6:
            if (begin_card(m->view == 5 ? "assist_tools_page" : "credits_page", -1)) {
                if (m->view == 5) draw_assist_tools_page(m, t);
                else draw_credits_page(m, t);
            }
            end_card();
            break;
        default: draw_view_placeholder(m, t); break;
    }
    ImGui::EndChild();
    ImGui::PopStyleColor();
    // Footer band.
    const ImVec2 a = ImGui::GetCursorScreenPos();
    const float w = ImGui::GetContentRegionAvail().x;
    ImGui::GetWindowDrawList()->AddRectFilledMultiColor(a, ImVec2(a.x + w, a.y + 1.5f), th_u32(6, 0.2f),
                                                        th_u32(10, 0.7f), th_u32(10, 0.7f), th_u32(6, 0.2f));
    // The band above went straight to the draw list and did not move the cursor, so its thickness
    // of 1.5 is added here before the margin.
    draw_footer(m, t, ImGui::GetCursorPosY() + 1.5f + 22.25f);
    // Confirmations are held back while a commit job is running. Without a commit state they are
    // drawn as usual.
    if (!(launcher_commit_state() && launcher_commit_state()->running)) draw_confirmations(m, t);
    draw_setup_wizard_modal(m, t);
    fennrel::netplay_ui::draw_netplay_dialogs(m, t);
    ImGui::End();
}

}  // namespace fennrel::launcher_window

using namespace fennrel::launcher_window;

namespace {

int avail_identity(const LauncherModel* m) { return m->game.identity_offered != 0; }
int avail_system(const LauncherModel* m) { return launcher_model_bios_applies(m); }
// One of the three controls is enough to show the input card.
int avail_input(const LauncherModel* m) {
    return launcher_model_multitap_available(m) || launcher_model_multitap_analog_available(m) ||
           launcher_model_virtual_stylus_available(m);
}
int avail_solar(const LauncherModel* m) { return m->game.solar_offered != 0; }

// Each row joins a panel id to its availability check and draw function. A null check means that
// the panel is available for every model. The last row's null id ends the table for
// launcher_panel_find and must stay last; a row added after it would not be found.
const LauncherPanel kPanelRegistry[] = {
    {"game", 0, 0, nullptr, panel_game_draw},
    {"controller", 0, 1, nullptr, panel_controller_draw},
    {"identity", 0, 1, avail_identity, panel_identity_draw},
    {"save", 0, 2, avail_save, panel_save_draw},
    {"tpak", 0, 1, avail_tpak_panel, panel_tpak_draw},
    {"video", 1, 0, nullptr, panel_video_draw},
    {"audio", 1, 1, nullptr, panel_audio_draw},
    {"input", 1, 1, avail_input, panel_input_draw},
    {"system", 1, 1, avail_system, panel_system_draw},
    {"solar", 1, 1, avail_solar, panel_solar_draw},
    {"hotkeys", 1, 2, nullptr, panel_hotkeys_entry},
    {"controller_config", 2, 2, nullptr, panel_controller_config_entry},
    {nullptr, 0, 0, nullptr, nullptr},
};

}  // namespace

extern "C" {

const LauncherPanel* launcher_panels_all(void) { return kPanelRegistry; }

// Returns a pointer into the static table, valid for the whole run and not to be freed. A null or
// unknown id gives null.
const LauncherPanel* launcher_panel_find(const char* id) {
    if (!id) return nullptr;
    for (const LauncherPanel* p = kPanelRegistry; p->id; ++p)
        if (std::strcmp(p->id, id) == 0) return p;
    return nullptr;
}

// Accepts the null row of a failed lookup and reports it as unavailable, so the two calls can be
// chained without a test between them.
bool launcher_panel_available(const LauncherPanel* row, const LauncherModel* model) {
    if (!row) return false;
    return !row->available || row->available(model) != 0;
}

}  // extern "C"
