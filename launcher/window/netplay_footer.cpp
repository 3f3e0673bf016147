// The online-play footer: host, join, automatch, and in the lobby ready,
// leave, settings, mods and PLAY.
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

// The automatch state the footer shows.
struct NpAutomatch {
    // These defaults describe a client without automatch. offered and available are kept apart so
    // the tooltip can say whether the client or the server is the one lacking it.
    bool offered = false;    // the client has the operation at all
    bool available = false;  // this server offers it
    // queued and blocked come from one state value, so they are never both true.
    bool queued = false;
    bool blocked = false;  // an offer waits for an answer
    int waiting = 0;
    int seconds = 0;
};

// Takes a fresh reading on each draw, so nothing here is kept between frames. Missing callbacks
// leave the state and both numbers at 0.
NpAutomatch np_automatch(const MarlLauncherCNetplayCallbacks* cb) {
    NpAutomatch a;
    a.offered = cb->automatch_available != nullptr;
    // The offered test guards the call, since automatch_available may be null.
    a.available = a.offered && cb->automatch_available(cb->user);
    const int state = cb->automatch_state ? cb->automatch_state(cb->user) : 0;
    a.queued = state == 1;
    a.blocked = state == 2 || state == 3;
    a.waiting = cb->automatch_waiting ? cb->automatch_waiting(cb->user) : 0;
    a.seconds = cb->automatch_seconds ? cb->automatch_seconds(cb->user) : 0;
    return a;
}

// The order of the tests decides which reason is given, from the most basic obstacle to the
// ordinary case. A pending offer comes before the queue texts because the button is disabled until
// it is answered. The strings are returned untranslated and callers pass them through T().
const char* np_automatch_tooltip(const NpAutomatch& a) {
    if (!a.offered) return "This build has no automatch support yet";
    if (!a.available) return "This lobby server does not offer automatch";
    if (a.blocked) return "Answer the match offer to continue";
    if (a.queued)
        return a.waiting > 0 ? "Others are waiting in this queue - click to leave"
                             : "Nobody else is waiting yet - click to leave";
    return "Queue for a match against anyone else waiting";
}

// "⚡ Automatch", or "⚡ Queued m:ss" while queued, in its displayed form.
void np_automatch_label(const NpAutomatch& a, char* shown, size_t size) {
    char label[80];
    // Seconds are padded to two digits, so 125 seconds in the queue reads "Queued 2:05".
    if (a.queued) std::snprintf(label, sizeof label, "\xE2\x9A\xA1 Queued %d:%02d", a.seconds / 60, a.seconds % 60);
    else std::snprintf(label, sizeof label, "\xE2\x9A\xA1 Automatch");
    emoji_display(label, shown, size);
}

// The footer's automatch action: leave the queue, pick one of several, or
// join the only one.
void np_automatch_action(LauncherModel* m, const NpAutomatch& a) {
    const MarlLauncherCNetplayCallbacks* cb = np_table(m);
    if (!cb) return;
    if (a.queued) {
        if (cb->automatch_leave) cb->automatch_leave(cb->user);
    } else if (cb->automatch_queue_count && cb->automatch_queue_count(cb->user) >= 2) {
        // A choice is offered only from two queues up; setting the flag makes draw_netplay_dialogs
        // open the picker. With one queue, none, or no count callback, the empty name below goes
        // straight to the default queue.
        m->np.automatch_open = 1;
    } else {
        np_automatch_join(m, "");
    }
}

}  // namespace

// Joins an automatch queue (empty: the server's default); the status line
// says why it failed, or is cleared.
void np_automatch_join(LauncherModel* m, const char* queue) {
    const MarlLauncherCNetplayCallbacks* cb = np_table(m);
    if (!cb) return;
    // A missing join callback and a nonzero result are treated alike. The matchmaking status is
    // preferred as the reason, with the fixed text used when it is null or empty.
    if (!cb->automatch_join || cb->automatch_join(cb->user, queue) != 0) {
        const char* e = cb->matchmaking_status ? cb->matchmaking_status(cb->user) : nullptr;
        copy_str(m->np.status, sizeof m->np.status, e && *e ? e : "Could not join the automatch queue.");
    } else {
        m->np.status[0] = 0;
    }
}

// Works on two views: 3, the lobby list, with a menu or a full row depending on width, and 7, the
// lobby itself. Any other view draws nothing. left, right and top are window coordinates as
// SetCursorPos takes them. Most clicks only set a flag in the model, and draw_netplay_dialogs or
// another screen acts on it.
void draw_netplay_footer(LauncherModel* m, const LauncherTheme&, float left, float right, float top) {
    const MarlLauncherCNetplayCallbacks* cb = np_table(m);
    if (!cb) return;
    // The full row needs 500 on the left (190, 170 and 120 plus two gaps of 10) and 190 for the
    // button on the right, 690 in all. At 708 that leaves 18 between the groups. Changing a button
    // width means changing this limit too.
    if (m->view == 3 && right - left < 708) {
        // A narrow window: the actions in one menu.
        ImGui::SetCursorPos(ImVec2(left, top));
        if (ImGui::Button(T("Actions##np_footer"), ImVec2(160, 46))) ImGui::OpenPopup("##netplay_footer_menu");
        if (ImGui::BeginPopup("##netplay_footer_menu")) {
            // A fixed height with a scrollbar keeps the menu the same size in both modes. EndChild
            // must be called whatever BeginChild returns.
            ImGui::BeginChild("##np_footer_scroll", ImVec2(220, 168), false, ImGuiWindowFlags_AlwaysVerticalScrollbar);
            if (ImGui::Selectable(T("Host Lobby"))) np_host_action(m);
            if (ImGui::Selectable(T("Network Settings"))) {
                const char* url = cb->default_lobby_url ? cb->default_lobby_url(cb->user) : nullptr;
                // Refills the editor on opening, so text abandoned earlier does not come back. The
                // model's own address is used if the callback gives none.
                copy_str(m->np.url_editor, sizeof m->np.url_editor, url ? url : m->lobby_url);
                m->np.network_open = 1;
            }
            if (ImGui::Selectable(T("Refresh"))) np_refresh_lobby_list(m);
            if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", T("Reload server lobbies and rescan LAN/Direct IP"));
            if (m->np.mode == 1 && ImGui::Selectable(T("Join Direct"))) m->np.direct_open = 1;
            if (m->np.mode == 2) {
                const NpAutomatch a = np_automatch(cb);
                // Being queued does not make the entry unusable, because the same entry is then
                // the way to leave the queue. Only a pending offer or a server without automatch
                // disables it.
                const bool usable = a.available && !a.blocked;
                char shown[80];
                np_automatch_label(a, shown, sizeof shown);
                if (ImGui::Selectable(shown, false, usable ? 0 : ImGuiSelectableFlags_Disabled))
                    np_automatch_action(m, a);
                if (item_hovered_any()) ImGui::SetTooltip("%s", T(np_automatch_tooltip(a)));
            }
            ImGui::EndChild();
            ImGui::EndPopup();
        }
        return;
    }
    if (m->view == 3) {
        ImGui::SetCursorPos(ImVec2(left, top));
        if (neon_cta("##np_host", T("Host Lobby"), ImVec2(190, 46), true, false)) np_host_action(m);
        ImGui::SameLine(0, 10);
        if (ImGui::Button(T("Network Settings"), ImVec2(170, 46))) {
            const char* url = cb->default_lobby_url ? cb->default_lobby_url(cb->user) : nullptr;
            copy_str(m->np.url_editor, sizeof m->np.url_editor, url ? url : m->lobby_url);
            m->np.network_open = 1;
        }
        ImGui::SameLine(0, 10);
        if (ImGui::Button(T("Refresh"), ImVec2(120, 46))) np_refresh_lobby_list(m);
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", T("Reload server lobbies and rescan LAN/Direct IP"));
        if (m->np.mode == 1) {
            ImGui::SetCursorPos(ImVec2(right - 190, top));
            if (ImGui::Button(T("Join Direct"), ImVec2(190, 46))) m->np.direct_open = 1;
        }
        if (m->np.mode == 2) {
            const NpAutomatch a = np_automatch(cb);
            char shown[80];
            np_automatch_label(a, shown, sizeof shown);
            ImGui::SetCursorPos(ImVec2(right - 190, top));
            if (neon_cta("##np_automatch", shown, ImVec2(190, 46), a.available && !a.blocked, false))
                np_automatch_action(m, a);
            if (item_hovered_any()) ImGui::SetTooltip("%s", T(np_automatch_tooltip(a)));
            if (a.queued) {
                char t[32];
                std::snprintf(t, sizeof t, "%d waiting", a.waiting);
                // Drawn, not laid out: the footer row keeps its height.
                const float tw = ImGui::CalcTextSize(t).x;
                const ImVec2 origin = ImGui::GetWindowPos();
                // The draw list takes screen coordinates, so the window position is added and the
                // scroll offset removed. right - 95 is the middle of the 190-wide button: a text
                // 60 wide starts at right - 125. top + 48 puts it 2 below the button's 46 height.
                ImGui::GetWindowDrawList()->AddText(
                    ImVec2(origin.x + right - 95 - tw / 2 - ImGui::GetScrollX(), origin.y + top + 48 - ImGui::GetScrollY()),
                    th_u32(12), t);
            }
        }
        return;
    }
    if (m->view != 7) return;
    // The static storage is filled again on each draw before anything reads it, so no value from
    // an earlier frame is used.
    static LobbySnapshot s;
    np_lobby_snapshot(m, &s);
    ImGui::SetCursorPos(ImVec2(left, top));
    ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0.72f, 0.2f, 0.24f, 1));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ImVec4(0.84f, 0.28f, 0.32f, 1));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, ImVec4(0.58f, 0.14f, 0.18f, 1));
    ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(1, 1, 1, 1));
    const bool leave = ImGui::Button(T("Leave Lobby"), ImVec2(150, 46));
    // Removes the four colours pushed above. It has to come before the early return below, or the
    // style stack would be left unbalanced on a click.
    ImGui::PopStyleColor(4);
    if (leave) {
        if (cb->leave_lobby) cb->leave_lobby(cb->user);
        np_lobby_left(m);
        // The snapshot describes the lobby that was just left, so the remaining buttons must not
        // be drawn from it.
        return;
    }
    ImGui::SameLine(0, 10);
    if (ImGui::Button(T(s.is_host ? "Settings" : "Room Info"), ImVec2(130, 46))) {
        m->np.settings_open = 1;
        // Runs on the opening click only, not on each frame the settings are open.
        np_match_setup_reset();
    }
    if (m->game.mod_provider) {
        ImGui::SameLine(0, 10);
        if (ImGui::Button(T(s.is_host ? "Mods" : "View Mods"), ImVec2(130, 46))) m->np.mods_open = 1;
    }
    ImGui::SetCursorPos(ImVec2(right - 210, top));
    // Guests stop here, so everything below applies to the host alone.
    if (!s.is_host) {
        np_text(12, T("Waiting for the host to start\xE2\x80\xA6"));
        return;
    }
    // Picks the first unmet condition; null means the match can start. With one player seated who
    // is also not ready, the host reads "Waiting for another player to join", since the seat count
    // is tested first.
    const char* why = s.seated < 2            ? "Waiting for another player to join"
                      : s.local_cannot_launch ? "Select your copy of the game first"
                      : s.local_missing       ? "Select the files this lobby's mods need first"
                      : s.not_ready           ? "Waiting for every player to be ready (their copy of the game, or this lobby's mods)"
                      : s.needs_files         ? "Waiting for every player to select the files this lobby's mods need"
                                              : nullptr;
    // The same pointer enables the button and supplies the tooltip, so a disabled PLAY always has
    // a reason to show.
    if (neon_cta("##lobby_play", T("PLAY"), ImVec2(210, 46), why == nullptr, true)) np_start_match(m, s);
    if (why && item_hovered_any()) ImGui::SetTooltip("%s", T(why));
}

}  // namespace fennrel::netplay_ui
