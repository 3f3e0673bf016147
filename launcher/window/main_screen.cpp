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
#include "launcher/window/commit_job.h"
#include "launcher/window/imgui_compat.h"
#include "launcher/window/mods_page.h"
#include "launcher/window/panels.h"
#include "launcher/window/pickers.h"
#include "launcher/window/screens.h"

namespace fennrel::launcher_window {

namespace {

// Where the pages' panels sit for each system: the dashboard, settings and
// controller-configuration lists.
const char* const kDashboardPanels[] = {"game", "controller", "identity", "save", "tpak", nullptr};
const char* const kSettingsPanels[] = {"video", "audio", "input", "system", "solar", "hotkeys", nullptr};
const char* const kControllerPanels[] = {"controller_config", nullptr};

bool listed(const char* const* list, const char* id) {
    for (; *list; ++list)
        if (std::strcmp(*list, id) == 0) return true;
    return false;
}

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

void muted(const char* text) {
    ImGui::PushStyleColor(ImGuiCol_Text, th_color(12));
    ImGui::TextWrapped("%s", text);
    ImGui::PopStyleColor();
}

// A panel's frame: a child with the panel background and a rounded border.
bool begin_card(const char* id, float width) {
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

void panel_video_draw(LauncherModel* m, const LauncherTheme&) {
    heading("VIDEO");
    ImGui::Spacing();
    bool fs = m->settings.fullscreen != 0;
    if (ImGui::Checkbox(T("Fullscreen"), &fs)) m->settings.fullscreen = fs ? 1 : 0;
    if (launcher_model_widescreen_tick_offered(m)) {
        bool ws = launcher_model_widescreen_tick_on(m) != 0;
        if (ImGui::Checkbox(T("Widescreen"), &ws)) launcher_model_set_widescreen_tick(m, ws ? 1 : 0);
    }
    const MarlLauncherCGameInfo& g = m->game;
    if (g.internal_resolution_offered && g.internal_resolution_labels && g.internal_resolution_values &&
        g.internal_resolution_count > 0) {
        int at = 0;
        for (int i = 0; i < g.internal_resolution_count; ++i)
            if (g.internal_resolution_values[i] == m->settings.internal_resolution) at = i;
        ImGui::AlignTextToFramePadding();
        ImGui::TextUnformatted(T("Internal resolution"));
        ImGui::SameLine();
        ImGui::SetNextItemWidth(-1);
        if (ImGui::BeginCombo("##internal_resolution", g.internal_resolution_labels[at])) {
            for (int i = 0; i < g.internal_resolution_count; ++i)
                if (ImGui::Selectable(g.internal_resolution_labels[i], i == at))
                    m->settings.internal_resolution = g.internal_resolution_values[i];
            ImGui::EndCombo();
        }
        if (ImGui::IsItemHovered() && g.internal_resolution_note) ImGui::SetTooltip("%s", g.internal_resolution_note);
    }
}

void panel_audio_draw(LauncherModel* m, const LauncherTheme&) {
    heading("AUDIO");
    ImGui::Spacing();
    int volume = m->settings.volume;
    ImGui::SetNextItemWidth(-1);
    if (ImGui::SliderInt("##volume", &volume, 0, 100, "Volume %d%%")) m->settings.volume = volume;
}

// The end of a text that fits `width`, "..." in front when cut.
std::string elide_left(const char* text, float width) {
    std::string s = text ? text : "";
    if (ImGui::CalcTextSize(s.c_str()).x <= width) return s;
    size_t cut = 0;
    while (cut < s.size()) {
        ++cut;
        while (cut < s.size() && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) ++cut;  // whole characters
        const std::string t = "..." + s.substr(cut);
        if (ImGui::CalcTextSize(t.c_str()).x <= width) return t;
    }
    return "...";
}

// The system card: the BIOS file, chosen through the picker; the model
// applies it, refuses it, or asks first ("Switch BIOS?").
void panel_system_draw(LauncherModel* m, const LauncherTheme& t) {
    heading("SYSTEM");
    ImGui::Spacing();
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(14, 8));
    const float gap = t.metrics[6];
    const bool openbios = launcher_model_bundled_bios_offered(m) != 0;
    const char* path = m->settings.bios_path;
    ImGui::AlignTextToFramePadding();
    ImGui::PushStyleColor(ImGuiCol_Text, th_color(12));
    ImGui::TextUnformatted(T("BIOS"));
    ImGui::PopStyleColor();
    ImGui::SameLine(0, gap);
    const char* shown = path[0] ? path : openbios ? "OpenBIOS" : "(none selected)";
    const float room = std::max(ImGui::GetContentRegionAvail().x - 96 - t.metrics[5], 50.0f);
    ImGui::PushStyleColor(ImGuiCol_Text, th_color(path[0] ? 11 : 12));
    ImGui::TextUnformatted(elide_left(shown, room).c_str());
    ImGui::PopStyleColor();
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", shown);
    ImGui::SameLine(ImGui::GetWindowContentRegionMax().x - 96);
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() - (34 - ImGui::GetFrameHeight()) / 2);
    if (ImGui::Button(T("Browse##bios"), ImVec2(96, 34))) request_bios_picker(m, "Select BIOS file", false);
    if (openbios) {
        ImGui::SetCursorPosX(ImGui::GetCursorPosX() + ImGui::CalcTextSize("BIOS").x + gap);
        ImGui::BeginDisabled(!path[0]);
        if (ImGui::Button(T("Use OpenBIOS"), ImVec2(0, 34))) launcher_model_request_bios_path(m, "");
        ImGui::EndDisabled();
        if (item_hovered_any())
            ImGui::SetTooltip("%s", path[0] ? "Switch to bundled OpenBIOS (no rebuild)." : "OpenBIOS is already selected.");
    }
    if (m->bios_message[0]) {
        ImGui::PushStyleColor(ImGuiCol_Text, th_color(m->bios_usable && !m->bios_refused ? 13 : 14));
        ImGui::TextWrapped("%s", m->bios_message);
        ImGui::PopStyleColor();
    }
    ImGui::PopStyleVar();
}

// The game's hotkeys, each a button that captures a new key combination
// (written to config.ini's KeyMap at once).
void panel_hotkeys_draw(LauncherModel* m, const LauncherTheme&) {
    heading("HOTKEYS");
    ImGui::Spacing();
    const int cols = std::clamp(int(ImGui::GetContentRegionAvail().x / 300), 1, 3);
    if (ImGui::BeginTable("hk", cols * 2, ImGuiTableFlags_SizingFixedFit)) {
        for (int c = 0; c < cols; ++c) {
            ImGui::TableSetupColumn(nullptr, ImGuiTableColumnFlags_WidthFixed, 150);
            ImGui::TableSetupColumn(nullptr, ImGuiTableColumnFlags_WidthFixed, 150);
        }
        for (int j = 0; j < 27; ++j) {
            ImGui::TableNextColumn();
            ImGui::AlignTextToFramePadding();
            ImGui::PushStyleColor(ImGuiCol_Text, th_color(12));
            ImGui::TextUnformatted(T(launcher_hotkey_name(j)));
            ImGui::PopStyleColor();
            ImGui::TableNextColumn();
            const char* text = launcher_binds_hotkey_text(j);
            char label[300];
            std::snprintf(label, sizeof label, "%s##hk%d",
                          m->hk_capture_active && m->hk_index == j ? T("[ press... ]")
                          : text[0]                                 ? text
                                                                    : T("(unbound)"),
                          j);
            if (ImGui::Button(label, ImVec2(-1, 26))) launcher_model_begin_hk_capture(m, j);
            if (text[0] && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", text);
        }
        ImGui::EndTable();
    }
    if (m->hk_capture_active) {
        ImGui::PushStyleColor(ImGuiCol_Text, th_color(14));
        ImGui::TextUnformatted(T("Listening... (Esc cancels, Backspace unbinds)"));
        ImGui::PopStyleColor();
    }
    if (ImGui::Button(T("Reset Hotkeys##hk_reset"))) launcher_binds_reset_hotkeys(m, (1u << 27) - 1);
}

const char* const kPsxInputLabels[24] = {
    "Up",            "Down",           "Left",           "Right",           "Triangle",       "Circle",
    "Cross",         "Square",         "L1",             "L2",              "R1",             "R2",
    "L3",            "R3",             "Start",          "Select",          "Left stick up",  "Left stick down",
    "Left stick left", "Left stick right", "Right stick up", "Right stick down", "Right stick left",
    "Right stick right"};

// The gamepads input.ini remembers (their own button layouts), each with a
// button that forgets it; nothing while none is stored.
void draw_known_gamepads() {
    const int32_t known = launcher_binds_psx_known_count();
    if (known <= 0) return;
    ImGui::Spacing();
    heading("GAMEPAD PROFILES");
    ImGui::Spacing();
    for (int32_t i = 0; i < known; ++i) {
        char guid[40], name[64], label[96];
        if (!launcher_binds_psx_known_at(i, guid, sizeof guid, name, sizeof name)) break;
        ImGui::AlignTextToFramePadding();
        ImGui::TextUnformatted(name);
        if (launcher_binds_psx_name_is_custom(guid)) {
            ImGui::SameLine();
            muted(T("(named by you)"));
        }
        ImGui::SameLine(320);
        std::snprintf(label, sizeof label, "%s##forget_%s", T("Forget"), guid);
        if (ImGui::Button(label)) {
            launcher_binds_forget_psx_gamepad(guid);
            break;  // the list changed under the loop
        }
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", guid);
    }
}

// A gamepad player's buttons as its controller's profile in input.ini holds
// them, each a button that captures the next pad button or stick push.
void draw_player_gamepad(LauncherModel* m, int player, int count) {
    if (m->settings.input_source[player] != 2 || !m->settings.pad_guid[player][0]) return;
    ImGui::Spacing();
    heading("GAMEPAD");
    ImGui::Spacing();
    const bool capturing = m->capture_active && !m->capture_assist && m->capture_pad;
    if (ImGui::BeginTable("pad_binds", 4, ImGuiTableFlags_SizingFixedFit)) {
        for (int c = 0; c < 4; ++c) ImGui::TableSetupColumn(c % 2 ? "##pk" : "##pn", ImGuiTableColumnFlags_WidthFixed, c % 2 ? 170 : 140);
        for (int i = 0; i < count; ++i) {
            ImGui::TableNextColumn();
            ImGui::AlignTextToFramePadding();
            ImGui::TextUnformatted(T(kPsxInputLabels[i]));
            ImGui::TableNextColumn();
            char label[96];
            std::snprintf(label, sizeof label, "%s##pad%d",
                          capturing && m->capture_target == i ? T("[ press a button... ]") : m->bind_labels[player][i][2], i);
            if (ImGui::Button(label, ImVec2(-1, 0))) launcher_model_begin_pad_capture(m, i);
        }
        ImGui::EndTable();
    }
    if (ImGui::Button(T("Reset gamepad##pad_reset"))) launcher_binds_reset_player(m, player + 1);
}

// The player's keyboard keys (the first of each input's two), each a button
// that starts a capture; the captured key is written to keybinds.ini.
void panel_controller_config_draw(LauncherModel* m, const LauncherTheme&) {
    heading("CONTROLLER CONFIGURATION");
    ImGui::Spacing();
    const int player = std::clamp(m->config_page, 0, 7);
    ImGui::Text("%s %d: %s", T("Player"), player + 1, launcher_model_player_src_label(m, player));
    ImGui::SameLine();
    if (ImGui::SmallButton(T("Change source##cfg_src"))) launcher_model_cycle_player_src(m, player);
    const bool psx = m->profile && std::strcmp(m->profile->id, "psx") == 0;
    if (!psx || player > 4) {
        muted(T("Keyboard keys are kept for players 1 to 5."));
        return;
    }
    ImGui::Spacing();
    const int count = std::min(launcher_model_active_button_count(m, player > 0 ? 1 : 0), 24);
    const bool capturing = m->capture_active && !m->capture_assist && !m->capture_pad;
    if (ImGui::BeginTable("kb_binds", 4, ImGuiTableFlags_SizingFixedFit)) {
        ImGui::TableSetupColumn("##n0", ImGuiTableColumnFlags_WidthFixed, 140);
        ImGui::TableSetupColumn("##k0", ImGuiTableColumnFlags_WidthFixed, 170);
        ImGui::TableSetupColumn("##n1", ImGuiTableColumnFlags_WidthFixed, 140);
        ImGui::TableSetupColumn("##k1", ImGuiTableColumnFlags_WidthFixed, 170);
        for (int i = 0; i < count; ++i) {
            ImGui::TableNextColumn();
            ImGui::AlignTextToFramePadding();
            ImGui::TextUnformatted(T(kPsxInputLabels[i]));
            ImGui::TableNextColumn();
            char name[64], label[96];
            const int32_t code = launcher_binds_key(m, player + 1, i, 0);
            psx_kb_code_name(code, name, sizeof name);
            std::snprintf(label, sizeof label, "%s##key%d",
                          capturing && m->capture_target == i ? T("[ press a key... ]")
                          : code == 0                          ? T("(unbound)")
                                                               : name,
                          i);
            if (ImGui::Button(label, ImVec2(-1, 0))) launcher_model_begin_capture(m, i);
        }
        ImGui::EndTable();
    }
    if (capturing) {
        ImGui::PushStyleColor(ImGuiCol_Text, th_color(14));
        ImGui::TextUnformatted(T("Listening... (Esc cancels, Backspace unbinds)"));
        ImGui::PopStyleColor();
    }
    // A player on a controller resets its gamepad profile below instead.
    const bool on_pad = m->settings.input_source[player] == 2 && m->settings.pad_guid[player][0];
    if (!on_pad && ImGui::Button(T("Reset keys##kb_reset")))
        launcher_binds_reset_player(m, player + 1);
    draw_player_gamepad(m, player, count);
    draw_known_gamepads();
}

void panel_empty(LauncherModel*, const LauncherTheme&) {}
int never(const LauncherModel*) { return 0; }

void draw_dashboard(LauncherModel* m, const LauncherTheme& t, float width) {
    const float gap = t.metrics[6];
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
    if (width < 820) {
        for (const LauncherPanel* p : {game, ctrl, tpak, ident, save})
            if (p) {
                card(p, -1);
                ImGui::Spacing();
            }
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
        game_h = ImGui::GetItemRectSize().y;
        ImGui::EndChild();
        ImGui::SameLine(0, gap);
    }
    if (!ctrl && !save) return;
    const float avail = ImGui::GetContentRegionAvail().x;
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
    const float right_h = ImGui::GetCursorPosY();
    ImGui::EndChild();
    if (beside) {
        ImGui::SameLine(0, gap);
        draw_start_from(m, t, ImGui::GetContentRegionAvail().x, std::max(game_h, right_h));
    }
}

bool g_settings_tabs_drawn = false;

void draw_settings(LauncherModel* m, const LauncherTheme& t) {
    const bool entered = !g_settings_tabs_drawn;
    g_settings_tabs_drawn = true;
    if (!ImGui::BeginTabBar("Settings tabs")) return;
    const LauncherPanel* video = used(m, kSettingsPanels, "video");
    const LauncherPanel* audio = used(m, kSettingsPanels, "audio");
    const LauncherPanel* hotkeys = used(m, kSettingsPanels, "hotkeys");
    const LauncherPanel* system = used(m, kSettingsPanels, "system");
    if (ImGui::BeginTabItem("General", nullptr, entered ? ImGuiTabItemFlags_SetSelected : 0)) {
        const float gap = t.metrics[6];
        const float col = (ImGui::GetContentRegionAvail().x - gap) / 2;
        ImGui::BeginChild("set_l", ImVec2(col, 240), false, ImGuiWindowFlags_NoBackground);
        if (video && begin_card("video_card", -1)) video->draw(m, t);
        if (video) end_card();
        ImGui::EndChild();
        ImGui::SameLine(0, gap);
        ImGui::BeginChild("set_r", ImVec2(col, 0), false, ImGuiWindowFlags_NoBackground);
        if (audio && begin_card("audio_card", -1)) audio->draw(m, t);
        if (audio) end_card();
        if (system) {
            ImGui::Dummy(ImVec2(0, gap));
            if (begin_card("system_card", -1)) system->draw(m, t);
            end_card();
        }
        ImGui::EndChild();
        ImGui::EndTabItem();
    }
    if (ImGui::BeginTabItem("Display")) {
        if (video && begin_card("display_card", -1)) video->draw(m, t);
        if (video) end_card();
        ImGui::EndTabItem();
    }
    if (ImGui::BeginTabItem("Hotkeys")) {
        if (hotkeys && begin_card("hotkeys_card", -1)) hotkeys->draw(m, t);
        if (hotkeys) end_card();
        ImGui::EndTabItem();
    }
    ImGui::EndTabBar();
}

void header_button_row(LauncherModel* m, float right_edge, float y) {
    const int view = m->view;
    if (view == 0) {
        const bool mods = m->has_game && m->game.mod_provider;
        const bool assist = m->has_game && m->game.assist_offered;
        const bool credits = m->has_game && m->game.credits_text && m->game.credits_text[0];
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
    } else if (view != 7) {
        ImGui::SetCursorPos(ImVec2(right_edge - 110, y));
        if (ImGui::Button(T("< Back"), ImVec2(110, 34))) launcher_model_set_view(m, view == 3 || view == 9 ? 8 : 0);
    }
}

void draw_view_placeholder(LauncherModel* m, const LauncherTheme& t) {
    // The online-play views draw only with a client's table; without one
    // (the shipped program) they stay empty and call nothing.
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
    ImDrawList* bg = ImGui::GetBackgroundDrawList();
    const float mid = pos.y + size.y * 0.42f;
    bg->AddRectFilledMultiColor(pos, ImVec2(pos.x + size.x, mid), th_u32(0), th_u32(0), th_u32(1), th_u32(1));
    bg->AddRectFilledMultiColor(ImVec2(pos.x, mid), ImVec2(pos.x + size.x, pos.y + size.y), th_u32(1), th_u32(1),
                                th_u32(0), th_u32(0));
    bg->AddRectFilledMultiColor(pos, ImVec2(pos.x + size.x, pos.y + 90), th_u32(7, 0.1f), th_u32(7, 0.0f),
                                th_u32(7, 0.0f), th_u32(7, 0.0f));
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
    // Header: brand mark, title block, buttons.
    const float top = ImGui::GetCursorPosY();
    const float title_h = ImGui::GetFontSize() * 1.55f + ImGui::GetTextLineHeight() + ImGui::GetStyle().ItemSpacing.y;
    const LauncherTexture& brand = images().brand;
    if (brand.texture && brand.width > 0 && brand.height > 0) {
        const float bw = std::min(brand.width * 32.0f / brand.height, 130.0f);
        ImGui::SetCursorPosY(top + (title_h - 32) / 2);
        ImGui::Image(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(brand.texture)), ImVec2(bw, 32));
        ImGui::SameLine(0, 12);
        ImGui::SetCursorPosY(top);
    }
    ImGui::BeginGroup();
    ImGui::SetWindowFontScale(1.55f);
    ImGui::TextUnformatted(m->title[0] ? m->title : "(null)");
    ImGui::SetWindowFontScale(1.0f);
    if (m->has_game && m->game.system_name && m->game.system_name[0]) {
        ImGui::PushStyleColor(ImGuiCol_Text, th_color(12));
        ImGui::TextUnformatted(m->game.system_name);
        ImGui::PopStyleColor();
    }
    ImGui::EndGroup();
    const float after_title = ImGui::GetCursorPosY();
    header_button_row(m, ImGui::GetWindowContentRegionMax().x, top + 6);
    ImGui::SetCursorPosY(std::max(after_title, top + 40));
    ImGui::Dummy(ImVec2(0, 8));
    {
        const ImVec2 a = ImGui::GetCursorScreenPos();
        const float w = ImGui::GetContentRegionAvail().x;
        ImDrawList* d = ImGui::GetWindowDrawList();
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
            const LauncherPanel* p = used(m, kControllerPanels, "controller_config");
            if (p) {
                if (begin_card(p->id, -1)) p->draw(m, t);
                end_card();
            }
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
    draw_footer(m, t, ImGui::GetCursorPosY() + 1.5f + 22.25f);
    if (!(launcher_commit_state() && launcher_commit_state()->running)) draw_confirmations(m, t);
    draw_setup_wizard_modal(m, t);
    fennrel::netplay_ui::draw_netplay_dialogs(m, t);
    ImGui::End();
}

}  // namespace fennrel::launcher_window

using namespace fennrel::launcher_window;

namespace {

int avail_identity(const LauncherModel*) { return 0; }
int avail_system(const LauncherModel* m) { return launcher_model_bios_applies(m); }
int avail_tpak(const LauncherModel* m) { return launcher_model_pak_ports(m) > 0; }

const LauncherPanel kPanelRegistry[] = {
    {"game", 0, 0, nullptr, panel_game_draw},
    {"controller", 0, 1, nullptr, panel_controller_draw},
    {"identity", 0, 1, avail_identity, panel_empty},
    {"save", 0, 2, avail_save, panel_save_draw},
    {"tpak", 0, 1, avail_tpak, panel_empty},
    {"video", 1, 0, nullptr, panel_video_draw},
    {"audio", 1, 1, nullptr, panel_audio_draw},
    {"input", 1, 1, never, panel_empty},
    {"system", 1, 1, avail_system, panel_system_draw},
    {"solar", 1, 1, never, panel_empty},
    {"hotkeys", 1, 2, nullptr, panel_hotkeys_draw},
    {"controller_config", 2, 2, nullptr, panel_controller_config_draw},
    {nullptr, 0, 0, nullptr, nullptr},
};

}  // namespace

extern "C" {

const LauncherPanel* launcher_panels_all(void) { return kPanelRegistry; }

const LauncherPanel* launcher_panel_find(const char* id) {
    if (!id) return nullptr;
    for (const LauncherPanel* p = kPanelRegistry; p->id; ++p)
        if (std::strcmp(p->id, id) == 0) return p;
    return nullptr;
}

bool launcher_panel_available(const LauncherPanel* row, const LauncherModel* model) {
    if (!row) return false;
    return !row->available || row->available(model) != 0;
}

}  // extern "C"
