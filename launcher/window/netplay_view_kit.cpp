// The small drawing pieces the online-play views share: coloured and
// wrapped text, centred dialogs, mode cards, flags, the player menu,
// help tooltips and the host action.
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/launcher_c_api.h"
#include "launcher/mod_listing.h"
#include "launcher/platform/emoji.h"
#include "launcher/platform/moderation.h"
#include "launcher/window/commit_job.h"
#include "launcher/window/imgui_compat.h"
#include "launcher/window/mods_page.h"
#include "launcher/window/netplay.h"
#include "launcher/window/netplay_text.h"
#include "launcher/window/pickers.h"
#include "launcher/window/screens.h"
#include "launcher/window/netplay_view_kit.h"

using namespace fennrel::launcher_window;

namespace fennrel::netplay_ui {

void np_text(int colour, const char* text) {
    ImGui::PushStyleColor(ImGuiCol_Text, th_color(colour));
    ImGui::TextUnformatted(text);
    ImGui::PopStyleColor();
}
void np_wrapped(int colour, const char* text, float wrap) {
    ImGui::PushStyleColor(ImGuiCol_Text, th_color(colour));
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + wrap);
    ImGui::TextWrapped("%s", text);
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
}
void np_emoji_text(int colour, const char* text, size_t size) {
    std::string out(size, '\0');
    emoji_display(text, out.data(), size);
    np_text(colour, out.c_str());
}
void np_center_popup() {
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x * 0.5f, vp->Pos.y + vp->Size.y * 0.5f), ImGuiCond_Always,
                            ImVec2(0.5f, 0.5f));
}

bool np_mode_card(const char* id, const char* title, const char* description, bool accent, float width) {
    ImGui::PushID(id);
    const ImVec2 p = ImGui::GetCursorScreenPos();
    const bool clicked = ImGui::InvisibleButton("##card", ImVec2(width, 150));
    const bool lit = ImGui::IsItemHovered() || ImGui::IsItemFocused();
    ImDrawList* d = ImGui::GetWindowDrawList();
    d->AddRectFilled(p, ImVec2(p.x + width, p.y + 150), th_u32(lit ? 3 : 2), 10);
    if (lit) d->AddRect(p, ImVec2(p.x + width, p.y + 150), th_u32(accent ? 7 : 15), 10, 0, 2);
    else d->AddRect(p, ImVec2(p.x + width, p.y + 150), th_u32(6), 10, 0, 1);
    d->AddText(ImVec2(p.x + 20, p.y + 18), th_u32(accent ? 10 : 11), T(title));
    d->AddText(ImGui::GetFont(), ImGui::GetFontSize(), ImVec2(p.x + 20, p.y + 50), th_u32(12), T(description), nullptr,
               width - 48);
    ImGui::SetCursorScreenPos(ImVec2(p.x, p.y + 164));
    ImGui::PopID();
    return clicked;
}

void np_copyable_readonly_input(const char* id, char* buffer, size_t size) {
    ImVec4 bg = th_color(4);
    bg.x *= 0.65f, bg.y *= 0.65f, bg.z *= 0.65f;
    ImGui::PushStyleColor(ImGuiCol_Text, th_color(12));
    ImGui::PushStyleColor(ImGuiCol_FrameBg, bg);
    ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, bg);
    ImGui::PushStyleColor(ImGuiCol_FrameBgActive, bg);
    ImGui::InputText(id, buffer, size, ImGuiInputTextFlags_ReadOnly);
    ImGui::PopStyleColor(4);
}

void np_draw_country_flag(const char* code) {
    if (!code || !code[0] || !code[1]) return;
    const int a = std::toupper(static_cast<unsigned char>(code[0])), b = std::toupper(static_cast<unsigned char>(code[1]));
    if (a < 'A' || a > 'Z' || b < 'A' || b > 'Z') return;
    if (marl_emoji_flags_has(a, b)) {
        char seq[9] = {'\xF0', '\x9F', '\x87', char(0xA6 + (a - 'A')), '\xF0', '\x9F', '\x87', char(0xA6 + (b - 'A')), 0};
        char shown[32];
        emoji_display(seq, shown, sizeof shown);
        ImGui::TextUnformatted(shown);
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("%c%c", a, b);
    } else {
        char t[8];
        std::snprintf(t, sizeof t, "[%c%c]", a, b);
        np_text(12, t);
    }
    ImGui::SameLine(0, 6);
}

void np_player_menu(LauncherModel* m, const char* account_id, const char* name, const char* message_id) {
    if (m->np.mode != 2) return;
    if (!ImGui::BeginPopupContextItem("##player_menu")) return;
    np_emoji_text(12, name && *name ? name : "Player", 96);
    ImGui::Separator();
    if (!account_id || !*account_id) {
        np_text(12, T("Signed-out players cannot be ignored:"));
        np_text(12, T("there is no account to remember."));
        ImGui::EndPopup();
        return;
    }
    const int level = marl_moderation_level(account_id);
    if (ImGui::MenuItem(T("Ignore Player"), nullptr, level != 0, level != 2))
        marl_moderation_set(account_id, name, level == 0 ? 1 : 0);
    if (item_hovered_any())
        ImGui::SetTooltip("%s", T(level == 2 ? "Already blocked, which includes this"
                                             : "Hide their chat. They can still be in your lobby."));
    if (ImGui::MenuItem(T("Block Player"), nullptr, level == 2)) marl_moderation_set(account_id, name, level == 2 ? 0 : 2);
    if (item_hovered_any())
        ImGui::SetTooltip("%s", T("Hide their chat, hide them from the lists, and ask the matchmaker not to pair you."));
    const MarlLauncherCNetplayCallbacks* cb = np_table(m);
    if (message_id && *message_id && cb && cb->report_message) {
        ImGui::Separator();
        if (ImGui::MenuItem(T("Report Message..."))) {
            copy_str(m->np.report_message_id, sizeof m->np.report_message_id, message_id);
            copy_str(m->np.report_author, sizeof m->np.report_author, name && *name ? name : "Player");
            m->np.report_reason = 0;
            m->np.report_note[0] = 0;
            m->np.report_error[0] = 0;
            m->np.report_open = 1;
        }
    }
    ImGui::Separator();
    if (ImGui::MenuItem(T("Moderation list..."))) m->np.moderation_open = 1;
    ImGui::EndPopup();
}

// A tooltip for the item drawn last, after the normal hover delay, also
// while it is disabled, wrapped at 360 pixels.
void np_help_tooltip(const char* text) {
    if (!item_hovered_delayed()) return;
    ImGui::BeginTooltip();
    ImGui::PushTextWrapPos(360);
    ImGui::TextUnformatted(T(text));
    ImGui::PopTextWrapPos();
    ImGui::EndTooltip();
}

bool np_port_ok(const char* s) {
    if (!s || !*s) return false;
    long v = 0;
    for (; *s; ++s) {
        if (*s < '0' || *s > '9') return false;
        v = v * 10 + (*s - '0');
        if (v > 65535) return false;
    }
    return v >= 1;
}

// The room limit of the host dialog.
int np_room_limit(LauncherModel* m) { return std::min(launcher_model_netplay_room_max_players(m, m->np.mode == 1), 8); }

void np_host_action(LauncherModel* m) {
    if (!m->settings.player_name[0]) {
        copy_str(m->np.name_editor, sizeof m->np.name_editor, m->settings.player_name);
        m->np.name_open = 1;
        return;
    }
    if (launcher_model_netplay_disc_ok(m)) {
        if (!m->lobby_name[0]) std::snprintf(m->lobby_name, sizeof m->lobby_name, "%s's Lobby", m->settings.player_name);
        m->np.host_open = 1;
    } else {
        const char* msg = m->disc.note[0] ? m->disc.note : "Mount the supported .cue dump before hosting.";
        copy_str(m->np.status, sizeof m->np.status, msg);
    }
}

}  // namespace fennrel::netplay_ui
