// The lobby a player is in: its header, seat tables, notices and chat,
// and the following of the client's room state (joined, left).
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

// Who uses which BIOS, for the PlayStation.
void np_bios_notice(const LauncherModel* m, const LobbySnapshot& s) {
    // Only for the "psx" profile. The text follows the host's choice first and then whether every
    // present seat has the proprietary BIOS; with no seated host nothing is drawn.
    if (!m->profile || std::strcmp(m->profile->id, "psx") != 0) return;
    bool any = false, host_seen = false, host_open = true, agree = true;
    for (int i = 0; i < s.room_size; ++i) {
        if (!s.seat_present[i]) continue;
        const MarlLauncherCNpMember& r = s.seats[i];
        any = true;
        if (r.host) {
            host_seen = true;
            // A host whose BIOS is not yet known counts as using OpenBIOS, so the notice does not
            // promise the proprietary one too early.
            host_open = r.bios_known ? r.uses_openbios != 0 : true;
        }
        // One present seat with an unknown or missing BIOS is enough to clear this. With a host on
        // the proprietary BIOS and one guest lacking it, the third text is shown in colour 14.
        agree = agree && r.bios_known && r.has_scph1001;
    }
    if (!any || !host_seen) return;
    ImGui::Spacing();
    const char* note = "\nNote: Save states are not cross compatible with SCPH1001 and OpenBIOS sessions";
    char t[300];
    int colour = 13;
    if (host_open) std::snprintf(t, sizeof t, "Host has selected OpenBIOS for this session.%s", note);
    else if (agree) std::snprintf(t, sizeof t, "All users agree on proprietary BIOS SCPH1001.bin for this session.%s", note);
    else {
        std::snprintf(t, sizeof t, "1 or more users lacks proprietary BIOS, using OpenBIOS for this session instead.%s", note);
        colour = 14;
    }
    np_wrapped(colour, t, ImGui::GetContentRegionAvail().x);
}

}  // namespace

// Each frame runs in a fixed order: pump the client, report what this machine can offer and
// launch, start the match if it is ready, then take one snapshot and draw seats, notices, chat and
// dialogs from it.
void draw_lobby(LauncherModel* m, const LauncherTheme&) {
    const MarlLauncherCNetplayCallbacks* cb = np_table(m);
    if (!cb) return;
    if (m->game.netplay_display_count > 1) {
        ImGui::SetNextItemWidth(200);
        ImGui::Combo("Your display##netplay_view", &m->settings.netplay_display, m->game.netplay_display_labels,
                     m->game.netplay_display_count);
        if (ImGui::IsItemHovered())
            ImGui::SetTooltip("%s", T("Only changes your view. Other players can use a different size."));
        ImGui::Spacing();
    }
    if (cb->pump) cb->pump(cb->user);
    np_ingest_last_error(m);
    const bool psx = np_is_psx(m);
    const int can_offer = np_memcard_can_offer(m);
    if (cb->memcard_offer && psx) cb->memcard_offer(cb->user, can_offer, -1);
    // Reported on every frame before launch_ready is asked, so the client's answer can take the
    // current state of this machine into account.
    if (cb->set_can_launch) cb->set_can_launch(cb->user, launcher_model_can_launch(m) ? 1 : 0);
    if (cb->launch_ready && cb->launch_ready(cb->user)) np_try_launch(m);
    // Clients without an in_lobby callback have only the joined_lan flag to tell that the player
    // is in a room; np_follow_lobby uses the same test.
    const bool in_room = cb->in_lobby ? cb->in_lobby(cb->user) != 0 : m->np.joined_lan != 0;
    if (!in_room) {
        // Nothing below may run without a room. The view itself is not changed here;
        // np_follow_lobby does that through np_lobby_left.
        np_text(12, T("Leaving lobby\xE2\x80\xA6"));
        return;
    }
    // Taken after the pump and the room check. The seat frame keeps a pointer to it and the
    // dialogs get it too, so the whole frame works from one state of the room.
    static LobbySnapshot s;
    np_lobby_snapshot(m, &s);
    const NpSeatFrame f {m, cb, &s, psx, can_offer};
    const float avail = ImGui::GetContentRegionAvail().x;
    // From 920 up, chat sits beside the seats: 520 for the seats, 20 gap and 380 for chat. Below
    // that the seats get a fixed height of 420 and chat takes the space under them.
    const bool side = avail >= 920;
    ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
    ImGui::BeginChild("lobby_seats", ImVec2(side ? avail - 380 - 20 : 0, side ? 0 : 420), false);
    np_text(10, T("PLAYERS"));
    ImGui::SameLine();
    {
        char t[48];
        std::snprintf(t, sizeof t, "  %d / %d seated", s.seated, s.room_size);
        np_text(12, t);
    }
    if (m->np.status[0]) np_wrapped(14, m->np.status, ImGui::GetContentRegionAvail().x);
    ImGui::Spacing();
    if (s.linked) {
        np_text(7, T("ZOR-Azid lobby"));
        ImGui::SameLine();
        np_text(12, T(" \xE2\x80\x94 two linked consoles, 2 players each"));
        draw_lobby_seats(f, "lobby_players_a", "Console A \xE2\x80\x94 Players 1 & 2", false, 0, 2);
        ImGui::Spacing();
        // Seats count from 0, so players 3 and 4 are seats 2 and 3. The end is limited to
        // room_size: a room of 3 passes 2 to 3, and a room of 2 gives an empty range.
        draw_lobby_seats(f, "lobby_players_b", "Console B \xE2\x80\x94 Players 3 & 4", false, 2, std::min(4, s.room_size));
        // The size tests come first so that seats beyond the room are not consulted. In a room of
        // 3 only seat 2 decides; in a room of 4 either seat 2 or seat 3 being taken hides the
        // note.
        if (s.room_size < 3 || !(s.seat_present[2] || (s.room_size > 3 && s.seat_present[3])))
            np_text(12, T("Console B is empty \xE2\x80\x94 the match will start as a standard 2-player race."));
    } else {
        draw_lobby_seats(f, "lobby_players", s.spectator_capacity > 0 ? "Players" : nullptr, false, 0, s.room_size);
    }
    if (s.room_size > 1 && s.seat_present[1] && cb->memcard_offer && psx) {
        const MarlLauncherCNpMember& p2 = s.seats[1];
        // A client without this callback counts as allowing guest cards; only an explicit 0
        // suppresses the note.
        const bool allowed = !cb->guest_memcards_allowed || cb->guest_memcards_allowed(cb->user) != 0;
        if (p2.memcard_capable && p2.has_memcard && p2.memcard_offered && allowed) {
            char t[200];
            std::snprintf(t, sizeof t, "P2 (%s) brings their memory card \xE2\x80\x94 it is slot 2 for everyone this match.",
                          p2.name);
            np_text(12, t);
        }
    }
    if (s.spectator_capacity > 0) {
        ImGui::Spacing();
        draw_lobby_seats(f, "lobby_spectators", "Spectators", true, 0, s.spectator_capacity);
        // The host may sit at the spectator table, so it is searched for there as well. The
        // wording depends on whether this player is that host or somebody else.
        for (int i = 0; i < s.spectator_capacity; ++i)
            if (s.spectator_present[i] && s.spectators[i].host)
                np_wrapped(12,
                           T(s.is_host ? "You are hosting from the spectator table: you keep save states and the host "
                                         "controls; your controller is not in the game."
                                       : "The host is spectating and still runs the match."),
                           ImGui::GetContentRegionAvail().x);
    }
    np_bios_notice(m, s);
    const int swap = cb->swap_status ? cb->swap_status(cb->user) : 0;
    // A refusal (-1) stays on screen until the player presses OK, which acknowledges it. Status 2
    // is acknowledged at once without a text, and status 1 shows the waiting line while it lasts.
    if (swap == -1) {
        np_text(14, T("That player kept their seat."));
        ImGui::SameLine();
        if (ImGui::SmallButton("OK##swapres") && cb->swap_status_ack) cb->swap_status_ack(cb->user);
    } else if (swap == 2) {
        if (cb->swap_status_ack) cb->swap_status_ack(cb->user);
    } else if (swap == 1) {
        np_text(12, T("Waiting for the other player to accept the seat swap\xE2\x80\xA6"));
    }
    const double now = ImGui::GetTime();
    if (now < np_swap_decline_until()) {
        char t[96];
        // The cast drops the fraction, so one is added: 4.3 seconds left shows 5, and the last
        // moments show 1 instead of 0.
        std::snprintf(t, sizeof t, "Declining seat requests for another %d s.", int(np_swap_decline_until() - now) + 1);
        np_text(12, t);
    }
    if (s.is_host && (cb->move_member || cb->kick_member)) {
        ImGui::Spacing();
        np_text(12, T(s.spectator_capacity > 0
                          ? "Drag a row to move a player; drag between the tables to move somebody in or out of play."
                          : "Drag a row to move a player to another seat."));
    }
    // Dear ImGui needs EndChild after each BeginChild, whatever BeginChild returned, so no early
    // return may be placed between the two.
    ImGui::EndChild();
    if (side) ImGui::SameLine(0, 20);
    ImGui::BeginChild("lobby_side", ImVec2(side ? 380 : 0, 0), false);
    // The panel needs all three chat callbacks, so a client that lacks one gets the plain notice
    // instead.
    if (cb->chat_send && cb->chat_count && cb->chat_get) {
        const NpChatIo io {cb->user, cb->chat_send, cb->chat_count, cb->chat_get};
        draw_chat_panel(m, io, "lobby_chat", "CHAT", "Say hello \xE2\x80\x94 everyone in the room sees this.",
                        "Message the lobby\xE2\x80\xA6", "Chat is not available in this room.", m->np.lobby_chat,
                        &m->np.lobby_chat_serial, &m->np.lobby_chat_focus);
    } else {
        np_text(10, T("CHAT"));
        ImGui::Spacing();
        np_wrapped(12, T("This build does not have lobby chat."), ImGui::GetContentRegionAvail().x);
    }
    ImGui::EndChild();
    // Popped before the dialogs, so the transparent child background applies to the two columns
    // here and not to child areas inside the dialogs.
    ImGui::PopStyleColor();
    np_lobby_settings_dialog(m, s);
    np_swap_dialog(m, s);
    np_game_rom_dialog(m, s);
    np_lobby_mods_dialog(m, s);
    np_mod_files_dialog(m, s);
}

// Runs on entering and on leaving a room, so setup and mod dialog state from one lobby does not
// carry over into the next.
void np_lobby_reset_panels() {
    np_match_setup_reset();
    np_mod_dialogs_reset();
}

void np_lobby_left(LauncherModel* m) {
    LauncherNetplayState& np = m->np;
    // Where the client has no in_lobby callback this flag alone decides membership; left set,
    // np_follow_lobby would switch straight back to view 7.
    np.joined_lan = 0;
    np.joined_address[0] = 0;
    np.settings_open = 0;
    np.mods_open = 0;
    np_lobby_reset_panels();
    launcher_model_set_view(m, 3);
    // Back on the list, which is asked for again: it changed while we were
    // in the room (ours may be gone or full now).
    np.list_requested = 0;
}

// Compares membership with the view and acts only when they disagree, so panels are reset once per
// change and not on every call. While in a room, any view other than 7 is brought back to 7 on the
// next call.
void np_follow_lobby(LauncherModel* m) {
    const MarlLauncherCNetplayCallbacks* cb = np_table(m);
    if (!cb) return;
    const bool in_room = cb->in_lobby ? cb->in_lobby(cb->user) != 0 : m->np.joined_lan != 0;
    if (in_room && m->view != 7) {
        launcher_model_set_view(m, 7);
        np_lobby_reset_panels();
    } else if (!in_room && m->view == 7) {
        np_lobby_left(m);
    }
}

}  // namespace fennrel::netplay_ui
