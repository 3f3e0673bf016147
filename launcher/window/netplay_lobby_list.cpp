// The lobby list: the rooms of the server, the players online and the
// server chat.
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

// Draws the lobby browser anew on each call and turns clicks into joins. The client is reached
// through a table of callbacks that may be absent, so their pointers are tested before use;
// without a table nothing is drawn. A call first does the one-time setup, then pumps the client,
// takes in its errors and tries to launch a match that is ready, and only then lays out the room
// table, the online players and the chat. Selection, status text and one-time flags live in m->np,
// which carries them from one call to the next.
void draw_netplay_page(LauncherModel* m, const LauncherTheme&) {
    const MarlLauncherCNetplayCallbacks* cb = np_table(m);
    if (!cb) return;
    LauncherNetplayState& np = m->np;
    // Reached without the mode chooser (a debug step): online when the
    // client has a lobby server to connect to, else LAN.
    if (np.mode == 0) np.mode = cb->server_connect ? 2 : 1;
    // The flag is set before the work, so a settings load that returns false is not repeated here.
    // The saved lobby address goes to the client only when that load returns true.
    if (!np.first_visit_done) {
        np.first_visit_done = 1;
        if (np_load_network_settings(m) && cb->set_lobby_url) cb->set_lobby_url(cb->user, m->lobby_url);
        if (cb->view_visit_b) cb->view_visit_b(cb->user, 1);
        if (cb->view_visit_a) cb->view_visit_a(cb->user, 1);
        np_refresh_host_ip(m);
    }
    const char* signed_name = cb->signin_name ? cb->signin_name(cb->user) : nullptr;
    // The name dialog opens by itself when there is neither a signed-in name nor a saved one.
    // name_prompted limits this to one time, so closing the dialog without a name does not bring
    // it straight back.
    if ((!signed_name || !*signed_name) && !m->settings.player_name[0] && !np.name_open && !np.name_prompted) {
        np.name_prompted = 1;
        np.name_open = 1;
    }
    if (!np.list_requested) np_refresh_lobby_list(m);
    // The pump comes before the reads of errors, launch readiness and connection state, so what it
    // changes already counts in this frame.
    if (cb->pump) cb->pump(cb->user);
    np_ingest_last_error(m);
    if (cb->launch_ready && cb->launch_ready(cb->user)) np_try_launch(m);
    const int connected = cb->server_connected ? cb->server_connected(cb->user) : 0;
    const int connecting = cb->server_connecting ? cb->server_connecting(cb->user) : 0;
    // A status that starts with "Connecting" is provisional. It is cleared once the server is
    // connected, or becomes a failure text when an online attempt is neither connected nor still
    // under way. The new text lacks the prefix, so this block then leaves it alone.
    if (std::strncmp(np.status, "Connecting", 10) == 0) {
        if (!connected && !connecting && np.list_requested && np.mode == 2)
            copy_str(np.status, sizeof np.status, "Could not reach lobby server.");
        else if (connected) np.status[0] = 0;
    }
    // The players column appears from a width of 880, because it takes 320: a child of 300 and a
    // gap of 20. At a width of 1000 the room list keeps 680.
    const bool players_col = np.mode == 2 && cb->online_count && cb->online_get && ImGui::GetContentRegionAvail().x >= 880;
    // This flag is also the null check for the three chat callbacks, which are handed on untested
    // at the end of the page.
    const bool chat = np.mode == 2 && cb->server_chat_send && cb->server_chat_count && cb->server_chat_get && connected &&
                      ImGui::GetContentRegionAvail().y > 430;
    // Leaves room for the 230 high chat and the spacing between. With 600 available and an item
    // spacing of 4 the list gets 600 - 230 - 10 - 2 = 358. Without chat the 0 tells ImGui to use
    // the remaining height.
    const float list_h = chat ? ImGui::GetContentRegionAvail().y - 230 -
                                    std::max(2 * ImGui::GetStyle().ItemSpacing.y, 10.0f) - 2
                              : 0;
    const float list_w = players_col ? ImGui::GetContentRegionAvail().x - 320 : 0;
    // The clear background holds for all the child windows of the page, so the matching pop stands
    // at the very end.
    ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
    ImGui::BeginChild("netplay_lobbies", ImVec2(list_w, list_h), false);
    np_text(10, T("LOBBIES"));
    if (np.status[0]) np_text(14, np.status);
    ImGui::Spacing();
    if (cb->set_blocked_list && connected) {
        // Remembers the list last sent, so the client hears of it only when the text changes. The
        // odd start value differs from an empty list, which makes the first comparison send even
        // that.
        static std::string pushed = "\x01";
        // The first call only asks for the length; the extra byte holds the terminator, and the
        // resize below trims the string to its real text before the comparison.
        std::string now(marl_moderation_blocked_list(nullptr, 0) + 1, '\0');
        marl_moderation_blocked_list(now.data(), now.size());
        now.resize(std::strlen(now.c_str()));
        if (now != pushed) {
            cb->set_blocked_list(cb->user, now.c_str());
            pushed = now;
        }
    }
    const int count = cb->lobby_count ? cb->lobby_count(cb->user) : 0;
    if (ImGui::BeginTable("netplay_lobby_table", 5, ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersInnerH)) {
        ImGui::TableSetupColumn(T("Lobby"), ImGuiTableColumnFlags_WidthStretch);
        ImGui::TableSetupColumn(T("Players"), ImGuiTableColumnFlags_WidthFixed, 64);
        ImGui::TableSetupColumn(T("Spectators"), ImGuiTableColumnFlags_WidthFixed, 82);
        ImGui::TableSetupColumn(T("Latency"), ImGuiTableColumnFlags_WidthFixed, 64);
        ImGui::TableSetupColumn(T("Join"), ImGuiTableColumnFlags_WidthFixed, 80);
        ImGui::TableHeadersRow();
        if (count < 1) {
            ImGui::TableNextRow(0, 32);
            ImGui::TableNextColumn();
            ImGui::TextUnformatted(T("No lobbies yet - host one."));
        }
        for (int i = 0; i < count; ++i) {
            MarlLauncherCNpLobbyEntry e;
            // Clearing the entry first means that a field the callback leaves alone reads as zero
            // or as empty text.
            std::memset(&e, 0, sizeof e);
            if (!cb->lobby_get || !cb->lobby_get(cb->user, i, &e)) continue;
            // Forces a terminator into the last place of each text, since they are printed as C
            // strings below.
            e.name[95] = e.id[95] = e.country[3] = 0;
            // Rows share the labels "##lobby_row" and "Join"; the index keeps their ImGui ids
            // apart.
            ImGui::PushID(i);
            ImGui::TableNextRow(0, 32);
            ImGui::TableNextColumn();
            // The row spans all columns, and the overlap flag lets the Join button in the last one
            // still take its own clicks. A single click selects; a double click also joins, after
            // the selection is stored.
            if (ImGui::Selectable("##lobby_row", np.selected_lobby == i,
                                  ImGuiSelectableFlags_SpanAllColumns | ImGuiSelectableFlags_AllowItemOverlap |
                                      ImGuiSelectableFlags_AllowDoubleClick,
                                  ImVec2(0, 32))) {
                np.selected_lobby = i;
                np.status[0] = 0;
                if (ImGui::IsMouseDoubleClicked(0)) np_join_selected(m);
            }
            ImGui::SameLine(0, 0);
            np_draw_country_flag(e.country);
            // A locked room without the other mark reads "Name  [locked]". The longest name has 95
            // characters and the longest suffix 21, so 160 is enough.
            char label[160];
            std::snprintf(label, sizeof label, "%s%s", e.name[0] ? e.name : "Unnamed lobby",
                          e.two_console && e.password_required ? "  [ZOR-Azid] [locked]"
                          : e.two_console                      ? "  [ZOR-Azid]"
                          : e.password_required                ? "  [locked]"
                                                               : "");
            ImGui::TextUnformatted(label);
            ImGui::TableNextColumn();
            ImGui::Text("%d/%d", e.players, e.room_size);
            ImGui::TableNextColumn();
            if (e.spectator_limit >= 1) ImGui::Text("%d/%d", e.spectators, e.spectator_limit);
            else np_text(12, T("No"));
            ImGui::TableNextColumn();
            // A negative latency means no value and shows a dash. An estimate of 35 reads "~35
            // ms", a measured one "35 ms".
            if (e.latency_ms < 0) np_text(12, "\xE2\x80\x94");
            else if (e.latency_estimated) {
                char t[24];
                std::snprintf(t, sizeof t, "~%d ms", e.latency_ms);
                np_text(12, t);
            } else ImGui::Text("%d ms", e.latency_ms);
            ImGui::TableNextColumn();
            const bool disc_ok = launcher_model_netplay_disc_ok(m) != 0;
            // The row is selected even when the disc check fails, and the status then explains why
            // no join follows, with the disc's own note if it has one.
            if (ImGui::Button(T("Join"), ImVec2(72, 0))) {
                np.selected_lobby = i;
                np.status[0] = 0;
                if (disc_ok) np_join_selected(m);
                else
                    copy_str(np.status, sizeof np.status,
                             m->disc.note[0] ? m->disc.note : "Mount the supported .cue dump before joining.");
            }
            ImGui::PopID();
        }
        ImGui::EndTable();
    }
    ImGui::EndChild();
    if (players_col) {
        ImGui::SameLine(0, 20);
        ImGui::BeginChild("netplay_online", ImVec2(300, list_h), false);
        np_text(10, T("PLAYERS ONLINE"));
        const int n = cb->online_count(cb->user);
        ImGui::SameLine();
        char t[16];
        std::snprintf(t, sizeof t, "%d", n);
        np_text(12, t);
        if (ImGui::BeginTable("netplay_online_table", 2, ImGuiTableFlags_RowBg)) {
            ImGui::TableSetupColumn(T("Player"), ImGuiTableColumnFlags_WidthStretch);
            ImGui::TableSetupColumn(T("Where"), ImGuiTableColumnFlags_WidthFixed, 72);
            for (int i = 0; i < n; ++i) {
                MarlLauncherCNpOnlinePlayer p;
                std::memset(&p, 0, sizeof p);
                if (!cb->online_get(cb->user, i, &p)) continue;
                p.name[63] = p.account_id[39] = p.country[3] = p.lobby_name[95] = 0;
                // Blocked players are left out, while ignored ones stay and are marked below. The
                // player's own row is exempt from both.
                if (!p.is_self && marl_moderation_is_blocked(p.account_id)) continue;
                ImGui::PushID(i);
                ImGui::TableNextRow(0, 26);
                ImGui::TableNextColumn();
                np_draw_country_flag(p.country);
                np_emoji_text(p.is_self ? 10 : 11, p.name[0] ? p.name : "Player", 128);
                if (!p.is_self) np_player_menu(m, p.account_id, p.name, nullptr);
                if (p.is_self) {
                    ImGui::SameLine();
                    np_text(12, T("(you)"));
                } else if (marl_moderation_is_ignored(p.account_id)) {
                    ImGui::SameLine();
                    np_text(12, T("(ignored)"));
                }
                ImGui::TableNextColumn();
                if (p.hosting) np_text(13, T("Hosting"));
                else if (p.in_lobby) ImGui::TextUnformatted(T("In lobby"));
                else np_text(12, T("Browsing"));
                // The hover test applies to the state text just drawn, so no other item may come
                // between them.
                if ((p.hosting || p.in_lobby) && ImGui::IsItemHovered() && p.lobby_name[0])
                    ImGui::SetTooltip("%s", p.lobby_name);
                ImGui::PopID();
            }
            ImGui::EndTable();
        }
        ImGui::EndChild();
    }
    if (chat) {
        ImGui::BeginChild("netplay_server_chat", ImVec2(0, 230), false);
        const NpChatIo io {cb->user, cb->server_chat_send, cb->server_chat_count, cb->server_chat_get};
        draw_chat_panel(m, io, "server_chat", "SERVER CHAT",
                        "Everyone online for this game sees this \xE2\x80\x94 no history, only what is said while you are here.",
                        "Message everyone playing this game\xE2\x80\xA6", "Server chat is not available right now.",
                        np.server_chat, &np.server_chat_serial, &np.server_chat_focus);
        ImGui::EndChild();
    }
    ImGui::PopStyleColor();
}

}  // namespace fennrel::netplay_ui
