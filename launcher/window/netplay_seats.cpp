// The lobby's seat tables: players and spectators, their memory-card
// badges, and the seat-swap request dialog.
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
namespace {

// P2's memory card: a small card drawn after the name, lit while the card
// is in; its owner turns the offer on and off, the host allows guest cards.
void np_memcard_badge(const NpSeatFrame& f, const MarlLauncherCNpMember& r) {
    const MarlLauncherCNetplayCallbacks* cb = f.cb;
    const bool allowed = !cb->guest_memcards_allowed || cb->guest_memcards_allowed(cb->user) != 0;
    const bool offered = r.memcard_capable && r.has_memcard && r.memcard_offered;
    const bool in = allowed && offered;
    const bool own = r.is_self != 0;
    const bool clickable = (own && r.memcard_capable && r.has_memcard) || (!own && f.s->is_host && (!allowed || offered));
    ImGui::SameLine(0, 10);
    const float line = ImGui::GetTextLineHeight();
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::SetCursorScreenPos(ImVec2(at.x, at.y + (line - 18) * 0.5f));
    const bool clicked = ImGui::InvisibleButton("##p2_memcard", ImVec2(26, 18));
    const bool hovered = ImGui::IsItemHovered();
    if (hovered && clickable) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
    ImDrawList* d = ImGui::GetWindowDrawList();
    const float round = 0.18f * (b.y - a.y);
    int outline = 12;
    if (in) outline = 7;
    else if (!r.memcard_capable || (r.memcard_capable && !r.has_memcard && allowed)) outline = 6;
    else if (hovered && clickable) outline = 11;
    if (in) {
        ImVec4 fill = th_color(7);
        fill.w *= hovered ? 0.55f : 0.35f;
        d->AddRectFilled(a, b, ImGui::ColorConvertFloat4ToU32(fill), round);
    }
    d->AddRect(a, b, th_u32(outline), round, 0, 1.5f);
    d->AddRectFilled(ImVec2(a.x + 4, a.y + 3), ImVec2(a.x + 12, a.y + 7), th_u32(outline));
    d->AddLine(ImVec2(a.x + 5, b.y - 4), ImVec2(b.x - 5, b.y - 4), th_u32(outline), 1.0f);
    if (clicked && clickable) {
        if (own) {
            if (cb->memcard_offer) cb->memcard_offer(cb->user, f.can_offer, r.memcard_offered ? 0 : 1);
        } else if (cb->set_guest_memcards_allowed) {
            cb->set_guest_memcards_allowed(cb->user, in ? 0 : 1);
        }
    }
    if (!hovered) return;
    char t[400];
    if (in)
        std::snprintf(t, sizeof t,
                      "P2's memory card is in: %s brings their slot-1 card and it becomes\nslot 2 for everyone this "
                      "match. The host's slot-2 card is not used.%s",
                      r.name, clickable ? "\nClick to turn it off." : "");
    else if (r.memcard_capable && !allowed)
        std::snprintf(t, sizeof t,
                      "Guest memory cards are turned off by the host \xE2\x80\x94 the match uses the\nhost's slot "
                      "choices only.%s",
                      f.s->is_host ? "\nClick to allow P2's card." : "");
    else if (!r.memcard_capable)
        std::snprintf(t, sizeof t, "%s's launcher cannot bring a memory card (older build).", r.name);
    else if (r.has_memcard && own)
        std::snprintf(t, sizeof t,
                      "Bring your memory card: your slot-1 card becomes slot 2 for\neveryone this match (handy when "
                      "each player duels\nwith the monsters saved on their own card).\nClick to turn it on.");
    else if (r.has_memcard)
        std::snprintf(t, sizeof t, "%s has a memory card but has not offered it. Only %s can turn\nthat on.", r.name,
                      r.name);
    else if (own)
        std::snprintf(t, sizeof t, "No memory card enabled in your slot 1. Enable one on the\ndashboard to bring it to "
                                   "the match.");
    else std::snprintf(t, sizeof t, "%s has no slot-1 memory card to bring.", r.name);
    ImGui::SetTooltip("%s", t);
}

}  // namespace

bool np_is_psx(const LauncherModel* m) { return m->profile && std::strcmp(m->profile->id, "psx") == 0; }

// Whether this player may offer their slot-1 card: a card is enabled in
// slot 1. (The model keeps no card-format flags that could forbid it.)
int np_memcard_can_offer(const LauncherModel* m) { return m->settings.memcard_enabled[0] ? 1 : 0; }

void draw_lobby_seats(const NpSeatFrame& f, const char* table_id, const char* title, bool spectators, int first, int end) {
    const LobbySnapshot& s = *f.s;
    const MarlLauncherCNetplayCallbacks* cb = f.cb;
    if (title) np_text(12, T(title));
    if (!ImGui::BeginTable(table_id, 6, ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersInnerH | ImGuiTableFlags_SizingStretchProp))
        return;
    ImGui::TableSetupColumn("##move", ImGuiTableColumnFlags_WidthFixed, 32);
    ImGui::TableSetupColumn(T("Slot"), ImGuiTableColumnFlags_WidthFixed, 40);
    ImGui::TableSetupColumn(T(spectators ? "Spectator" : "Player"), ImGuiTableColumnFlags_WidthStretch);
    ImGui::TableSetupColumn(T("Status"), ImGuiTableColumnFlags_WidthFixed, 100);
    ImGui::TableSetupColumn(T("Latency"), ImGuiTableColumnFlags_WidthFixed, 72);
    ImGui::TableSetupColumn(T("Kick"), ImGuiTableColumnFlags_WidthFixed, 56);
    ImGui::TableHeadersRow();
    const char* letter = spectators ? "S" : "P";
    const int base = spectators ? s.spectator_base : 0;
    const float pad = (42 - ImGui::GetTextLineHeight()) * 0.5f;
    for (int row = first; row < end; ++row) {
        const bool present = spectators ? s.spectator_present[row] : s.seat_present[row];
        const MarlLauncherCNpMember& r = spectators ? s.spectators[row] : s.seats[row];
        const int slot = base + row;
        ImGui::PushID(slot);
        ImGui::TableNextRow(0, 42);
        ImGui::TableNextColumn();
        const float row_y = ImGui::GetCursorPosY();
        ImGui::Selectable("##member_row_drop", false,
                          ImGuiSelectableFlags_SpanAllColumns | ImGuiSelectableFlags_AllowItemOverlap, ImVec2(0, 42));
        if (ImGui::BeginDragDropTarget()) {
            if (const ImGuiPayload* p = ImGui::AcceptDragDropPayload("NETPLAY_MEMBER_SLOT")) {
                int from = 0;
                std::memcpy(&from, p->Data, sizeof from);
                np_drop_row(f.m, s, from, slot);
            }
            ImGui::EndDragDropTarget();
        }
        const bool draggable = present && ((s.is_host && cb->move_member) ||
                                           (r.is_self && (cb->request_seat || cb->request_swap)));
        ImGui::SetCursorPosY(row_y);
        ImGui::InvisibleButton("##member_drag_handle", ImVec2(28, 42));
        {
            const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
            const ImVec2 c((a.x + b.x) / 2, (a.y + b.y) / 2);
            for (int k = -1; k <= 1; ++k)
                ImGui::GetWindowDrawList()->AddLine(ImVec2(c.x - 7, c.y + 4.0f * float(k)), ImVec2(c.x + 7, c.y + 4.0f * float(k)),
                                                    th_u32(draggable ? 12 : 6), 1.5f);
        }
        if (draggable) {
            if (ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
            if (ImGui::BeginDragDropSource(ImGuiDragDropFlags_SourceAllowNullID)) {
                ImGui::SetDragDropPayload("NETPLAY_MEMBER_SLOT", &slot, sizeof slot);
                ImGui::Text("%s%d", letter, row + 1);
                ImGui::SameLine(0, 28);
                ImGui::TextUnformatted(r.name);
                ImGui::SameLine(0, 28);
                np_text(13, r.host ? "Host" : spectators ? "Watching" : "Connected");
                ImGui::EndDragDropSource();
            }
        }
        ImGui::TableNextColumn();
        ImGui::SetCursorPosY(row_y + pad);
        ImGui::Text("%s%d", letter, row + 1);
        ImGui::TableNextColumn();
        ImGui::SetCursorPosY(row_y + pad);
        if (!present) {
            np_text(12, T(spectators ? "Open seat" : "Open slot"));
        } else {
            np_draw_country_flag(r.country);
            np_emoji_text(11, r.name, 128);
            if (!r.is_self) np_player_menu(f.m, r.account_id, r.name, nullptr);
            if (!spectators && slot == 1 && f.psx && cb->memcard_offer) np_memcard_badge(f, r);
        }
        ImGui::TableNextColumn();
        ImGui::SetCursorPosY(row_y + pad);
        if (!present) np_text(12, T("Waiting"));
        else if (r.host) np_text(13, T("Host"));
        else if (spectators) np_text(12, T("Watching"));
        else if (r.mods_known && r.missing_mods >= 1) np_text(14, T("Needs mods"));
        else if (r.mods_known && r.missing_files >= 1) np_text(14, T("Needs files"));
        else if (r.ready) np_text(13, T("Connected"));
        else np_text(14, T("Not ready"));
        if (present && ImGui::IsItemHovered()) {
            if (spectators) ImGui::SetTooltip("%s", T("Runs the match in sync. Its controllers do not reach the game."));
            else if (!r.host && !r.ready && !(r.mods_known && (r.missing_mods || r.missing_files)))
                ImGui::SetTooltip("%s", T("Has not selected their copy of the game yet."));
            else if (!r.host && r.mods_known && !r.missing_mods && r.missing_files)
                ImGui::SetTooltip("Has to select: %s", lobby_files_labels(f.m, r.files).c_str());
            else if (r.bios_known)
                ImGui::SetTooltip("BIOS: %s%s", r.uses_openbios ? "OpenBIOS" : "SCPH-1001",
                                  r.has_scph1001 ? "" : " (no SCPH dump)");
        }
        ImGui::TableNextColumn();
        ImGui::SetCursorPosY(row_y + pad);
        if (present && !r.is_self && r.latency_ms >= 0) ImGui::Text("%d ms", r.latency_ms);
        else np_text(12, "\xE2\x80\x94");
        ImGui::TableNextColumn();
        ImGui::SetCursorPosY(row_y + 4);
        const bool can_kick = s.is_host && present && !r.host && cb->kick_member;
        ImGui::BeginDisabled(!can_kick);
        if (ImGui::Button("X##kick", ImVec2(34, 34)) && can_kick) cb->kick_member(cb->user, slot);
        ImGui::EndDisabled();
        if (item_hovered_any())
            ImGui::SetTooltip("%s", T(can_kick             ? "Kick player"
                                      : !s.is_host         ? "Only the host can kick"
                                      : !present           ? (spectators ? "Open seat" : "Open slot")
                                      : r.host             ? "Cannot kick the host"
                                                           : "Kick unavailable"));
        ImGui::PopID();
    }
    ImGui::EndTable();
}

void np_swap_dialog(LauncherModel* m, const LobbySnapshot& s) {
    static char name[64];
    static int slot = -1;
    const double now = ImGui::GetTime();
    if (np_swap_request_poll(m, now, name, sizeof name, &slot) && !ImGui::IsPopupOpen("Swap seats?"))
        ImGui::OpenPopup("Swap seats?");
    np_center_popup();
    if (!ImGui::BeginPopupModal("Swap seats?", nullptr, kNpModal)) return;
    ImGui::Text("%s wants to swap seats with you.", name[0] ? name : "Another player");
    char t[160] = {};
    if (slot >= 0) {
        if (s.spectator_base > 0 && slot >= s.spectator_base)
            std::snprintf(t, sizeof t, "They are watching from S%d; you would move there and they would take your seat.",
                          slot - s.spectator_base + 1);
        else std::snprintf(t, sizeof t, "They are in P%d; you would move there.", slot + 1);
        np_text(12, t);
    }
    if (ImGui::Button(T("Swap"), ImVec2(120, 0))) {
        np_swap_answer(m, 1, now);
        ImGui::CloseCurrentPopup();
    }
    ImGui::SameLine();
    if (ImGui::Button(T("Keep my seat"), ImVec2(140, 0))) {
        np_swap_answer(m, 0, now);
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

}  // namespace fennrel::netplay_ui
