// The online-play dialogs: player name, host and join, passwords,
// direct join, automatch queues, errors and offers.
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

// Each dialog has an open flag in the model that outlives the frame. A set flag with no matching
// popup opens one, and the modal body is then drawn frame by frame. Closing therefore takes two
// steps, clearing the flag and calling CloseCurrentPopup: a flag left set would reopen the popup
// on the next frame, and clearing only the flag would leave the popup up. The match offer has no
// such flag and follows the automatch state instead. Callbacks in the table may be null, so each
// is tested before it is called and its absence has a defined result.
void draw_netplay_dialogs(LauncherModel* m, const LauncherTheme&) {
    const MarlLauncherCNetplayCallbacks* cb = np_table(m);
    if (!cb) return;
    LauncherNetplayState& np = m->np;
    // "Player Name"
    if (np.name_open && !ImGui::IsPopupOpen("Player Name")) ImGui::OpenPopup("Player Name");
    np_center_popup();
    if (ImGui::BeginPopupModal("Player Name", nullptr, kNpModal)) {
        // Sign-in needs both the offer and the state callback. If either is null, or the offer is
        // declined, the state stays 0 and the dialog is just the guest name form.
        const bool signin = cb->signin_offered && cb->signin_state && cb->signin_offered(cb->user);
        // State 2 shows the account, 1 shows the wait for the browser, and any other value shows
        // the sign-in button, with 3 also reporting the callback's error.
        const int state = signin ? cb->signin_state(cb->user) : 0;
        const bool signed_in = state == 2;
        // Stays null unless signed in. Cancel relies on this further down to choose between the
        // account name and the saved guest name.
        const char* signed_name = signed_in && cb->signin_name ? cb->signin_name(cb->user) : nullptr;
        if (signin) {
            if (signed_in) {
                np_text(12, T("Signed in as"));
                ImGui::SameLine();
                np_emoji_text(13, signed_name && *signed_name ? signed_name : "Signed in", 128);
                const char* handle = cb->signin_handle ? cb->signin_handle(cb->user) : nullptr;
                if (handle && *handle) {
                    char t[96];
                    std::snprintf(t, sizeof t, "@%s", handle);
                    ImGui::SameLine();
                    np_text(12, t);
                }
                // signed_in was read at the top of the body, so the rest of this frame is still
                // drawn as signed in. The new state shows on the next frame.
                if (ImGui::Button(T("Sign out"), ImVec2(120, 0))) {
                    if (cb->sign_out) cb->sign_out(cb->user);
                    np.name_error[0] = 0;
                }
            } else if (state != 1) {
                np_wrapped(12,
                           T("Sign in with Discord so your name is yours across sessions. Optional \xE2\x80\x94 you "
                             "can play as a guest."),
                           360);
                if (ImGui::Button(T("Sign in with Discord"), ImVec2(200, 0))) {
                    // Cleared before the attempt so that an earlier failure does not stay on
                    // screen beside a start that worked.
                    np.signin_error[0] = 0;
                    // A missing start callback is handled like a failed start. The user gets the
                    // callback's reason if there is one, otherwise the fixed text.
                    if (!cb->signin_start || cb->signin_start(cb->user) != 0) {
                        const char* e = cb->signin_error ? cb->signin_error(cb->user) : nullptr;
                        copy_str(np.signin_error, sizeof np.signin_error, e && *e ? e : "Could not start the sign-in.");
                    }
                }
                // A failure reported by the sign-in itself (state 3) takes precedence over the
                // stored error from a start that never got going.
                const char* e = state == 3 && cb->signin_error ? cb->signin_error(cb->user) : nullptr;
                if (e && *e) np_wrapped(14, e, 360);
                else if (np.signin_error[0]) np_wrapped(14, np.signin_error, 360);
            } else {
                np_text(10, T("Waiting for Discord\xE2\x80\xA6"));
                np_wrapped(12, T("Finish signing in on the page that opened in your browser, then come back here."), 360);
            }
            ImGui::Spacing();
            ImGui::Separator();
            ImGui::Spacing();
        }
        np_text(12, T(signed_in ? "Display name (other players see this)" : "Player name"));
        ImGui::SetNextItemWidth(320);
        // With EnterReturnsTrue the call returns true on Enter and not on ordinary typing, which
        // is why edits have to be detected separately with IsItemEdited.
        const bool enter =
            ImGui::InputText("##player_name", np.name_editor, sizeof np.name_editor, ImGuiInputTextFlags_EnterReturnsTrue);
        // The first edit after a refusal removes the message, so the error is shown only for the
        // text that was actually refused.
        if (ImGui::IsItemEdited()) np.name_error[0] = 0;
        else if (np.name_error[0]) np_wrapped(14, np.name_error, 320);
        if (ImGui::Button(T("Cancel"), ImVec2(120, 0))) {
            // Cancel puts back the name in force: the account name when signed in, otherwise the
            // saved player name. If both are empty there is no name to play under, and the dialog
            // cannot simply close over the online page.
            const char* back = signed_name && *signed_name ? signed_name : m->settings.player_name;
            copy_str(np.name_editor, sizeof np.name_editor, back);
            np.name_open = 0;
            np.name_error[0] = 0;
            if (!back[0]) {
                // Nobody to play as: back to the dashboard, asked again next time.
                np.name_prompted = 0;
                launcher_model_set_view(m, 0);
            }
            ImGui::CloseCurrentPopup();
        }
        ImGui::SameLine();
        // Disabling covers the Save button only. Enter comes from the text field, which was drawn
        // before this scope, so the condition below tests for an empty name once more.
        ImGui::BeginDisabled(!np.name_editor[0]);
        if ((ImGui::Button(T("Save"), ImVec2(120, 0)) || enter) && np.name_editor[0]) {
            static const char kRefused[] = "That name can't be used. Please pick another one.";
            // Nonzero means refused. Without a validator every non-empty name passes. A refusal
            // leaves the flag and the popup alone, so the user can correct the text in place.
            if (cb->validate_name && cb->validate_name(cb->user, np.name_editor) != 0) {
                copy_str(np.name_error, sizeof np.name_error, kRefused);
            } else if (signed_in) {
                // For a signed-in user the account has to accept the name before set_player_name
                // hears of it. This path leaves settings.player_name unchanged, so the guest name
                // is still there after signing out.
                if (cb->set_account_name && cb->set_account_name(cb->user, np.name_editor) != 0) {
                    copy_str(np.name_error, sizeof np.name_error, kRefused);
                } else {
                    if (cb->set_player_name) cb->set_player_name(cb->user, np.name_editor);
                    np.name_open = 0;
                    ImGui::CloseCurrentPopup();
                }
            } else {
                // The old default must be built before player_name is overwritten, since it is the
                // only way to tell an automatic lobby name from a chosen one. Renaming Ana to Bo
                // turns "Ana's Lobby" into "Bo's Lobby", while "Friday Room" stays as it is. An
                // empty lobby name also follows the player name.
                char old_default[96];
                std::snprintf(old_default, sizeof old_default, "%s's Lobby", m->settings.player_name);
                const bool follow = !m->lobby_name[0] || std::strcmp(m->lobby_name, old_default) == 0;
                copy_str(m->settings.player_name, sizeof m->settings.player_name, np.name_editor);
                if (follow) std::snprintf(m->lobby_name, sizeof m->lobby_name, "%s's Lobby", np.name_editor);
                if (cb->set_player_name) cb->set_player_name(cb->user, np.name_editor);
                np.name_open = 0;
                ImGui::CloseCurrentPopup();
            }
        }
        ImGui::EndDisabled();
        ImGui::EndPopup();
    }
    // "Network Settings"
    if (np.network_open && !ImGui::IsPopupOpen("Network Settings")) ImGui::OpenPopup("Network Settings");
    // Applies to the next window begun, so it has to come before BeginPopupModal. The width is
    // fixed at 520 and the height of 0 lets the dialog fit its content.
    ImGui::SetNextWindowSize(ImVec2(520, 0), ImGuiCond_Always);
    np_center_popup();
    if (ImGui::BeginPopupModal("Network Settings", nullptr, kNpModal)) {
        np_text(12, T("Lobby server URL"));
        ImGui::SetNextItemWidth(440);
        const bool enter =
            ImGui::InputText("##lobby_server_url", np.url_editor, sizeof np.url_editor, ImGuiInputTextFlags_EnterReturnsTrue);
        if (ImGui::Button(T("Cancel"), ImVec2(120, 0))) {
            // Typed text is thrown away on Cancel. The footer fills the editor again whenever it
            // opens this dialog, so an empty string here does not carry over to the next opening.
            const char* url = cb->default_lobby_url ? cb->default_lobby_url(cb->user) : nullptr;
            copy_str(np.url_editor, sizeof np.url_editor, url ? url : "");
            np.network_open = 0;
            ImGui::CloseCurrentPopup();
        }
        ImGui::SameLine();
        ImGui::BeginDisabled(!np.url_editor[0]);
        if ((ImGui::Button(T("Save"), ImVec2(120, 0)) || enter) && np.url_editor[0]) {
            // The order matters: the new address and then the player name are handed over before
            // any connect, so that the connection starts with both. The model's copy is updated
            // before np_save_network_settings runs.
            if (cb->set_lobby_url) cb->set_lobby_url(cb->user, np.url_editor);
            copy_str(m->lobby_url, sizeof m->lobby_url, np.url_editor);
            np_save_network_settings(m);
            if (m->settings.player_name[0] && cb->set_player_name) cb->set_player_name(cb->user, m->settings.player_name);
            // Missing status callbacks count as not connected and not connecting, so a connect is
            // still attempted.
            const int connected = cb->server_connected ? cb->server_connected(cb->user) : 0;
            const int connecting = cb->server_connecting ? cb->server_connecting(cb->user) : 0;
            // A connection that is up or already under way is not started a second time.
            if (!connected && !connecting && cb->server_connect) cb->server_connect(cb->user);
            if (cb->refresh_lobbies) cb->refresh_lobbies(cb->user);
            np.list_requested = 1;
            // Uses the value read before server_connect was called, so the message also appears
            // when the connect has only just been requested. With a connection already up, the
            // status line is left alone.
            if (!connected) copy_str(np.status, sizeof np.status, "Connecting to lobby server\xE2\x80\xA6");
            np.network_open = 0;
            ImGui::CloseCurrentPopup();
        }
        ImGui::EndDisabled();
        ImGui::EndPopup();
    }
    // "Host Lobby"
    if (np.host_open && !ImGui::IsPopupOpen("Host Lobby")) ImGui::OpenPopup("Host Lobby");
    np_center_popup();
    if (ImGui::BeginPopupModal("Host Lobby", nullptr, kNpModal)) {
        np_text(12, T("Lobby name"));
        ImGui::SetNextItemWidth(430);
        // This edits the model's lobby name directly, with no separate editor buffer, so text
        // typed here remains after Cancel.
        ImGui::InputText("##host_lobby_name", m->lobby_name, sizeof m->lobby_name);
        if (ImGui::IsItemEdited()) np.host_error[0] = 0;
        else if (np.host_error[0]) np_wrapped(14, np.host_error, 430);
        // The count handed to create_lobby. With lobby types it follows the type, 4 for the second
        // and 2 for the first; otherwise it is the chosen room size.
        int players = 2;
        const bool kinds = cb->link_room && cb->link_room(cb->user);
        int kind = 0;
        if (kinds) {
            np_text(12, T("Lobby Type"));
            static const char* kKinds[] = {"Standard \xE2\x80\x94 1 console, 2 players",
                                           "ZOR-Azid \xE2\x80\x94 2 consoles, 4 players"};
            // The callback's link mode wins over the local choice and is reduced to 0 or 1, which
            // keeps it a valid index into the two labels. np.lobby_kind is used only when there is
            // no such callback.
            kind = cb->link_mode ? (cb->link_mode(cb->user) == 1) : np.lobby_kind;
            ImGui::SetNextItemWidth(220);
            if (ImGui::Combo("##host_lobby_kind", &kind, kKinds, 2)) {
                np.lobby_kind = kind;
                if (cb->set_link_mode) cb->set_link_mode(cb->user, kind);
            }
            if (kind == 1) np_text(12, T("P1/P2 on console A, P3/P4 on console B"));
            players = kind == 1 ? 4 : 2;
        }
        const int limit = np_room_limit(m);
        // The inner max keeps the upper bound from falling below the lower one, which std::clamp
        // does not allow. A limit of 0 or 1 gives a room of 2; a limit of 4 brings a stored size
        // of 6 down to 4.
        m->room_size = std::clamp(m->room_size, 2, std::max(limit, 2));
        if (!kinds) players = m->room_size;
        np_text(12, T("Max Players"));
        // There is nothing to choose when the limit leaves only 2, or when the lobby type already
        // decides the number. The combo is still drawn, disabled, to show the value.
        const bool fixed = limit < 3 || kinds;
        ImGui::BeginDisabled(fixed);
        ImGui::SetNextItemWidth(140);
        char preview[12];
        std::snprintf(preview, sizeof preview, "%d", kinds ? players : m->room_size);
        if (ImGui::BeginCombo("##host_max_players", preview)) {
            for (int v = 2; v <= limit; ++v) {
                char t[12];
                std::snprintf(t, sizeof t, "%d", v);
                if (ImGui::Selectable(t, v == m->room_size)) {
                    m->room_size = v;
                    if (cb->set_room_max_players) {
                        const int r = cb->set_room_max_players(cb->user, v);
                        // A negative result leaves the visibility flag as it was. Zero clears it
                        // and a positive value sets it.
                        if (r >= 0) m->lobby_visible = r != 0;
                    }
                }
            }
            ImGui::EndCombo();
        }
        ImGui::EndDisabled();
        // The second argument selects the LAN limit (1) or the online limit (0). Both are capped
        // at 8 before they are compared and shown.
        const int lan_limit = std::min(launcher_model_netplay_room_max_players(m, 1), 8);
        const int online_limit = std::min(launcher_model_netplay_room_max_players(m, 0), 8);
        // Tells a LAN host that going online would allow more seats. With limits of 2 and 8 it
        // reads "(LAN / Direct IP rooms are 2-player)" and then "Host online for up to 8 players."
        // When this does not apply, a fixed count gets its own explanation below.
        if (np.mode == 1 && !kinds && lan_limit < online_limit) {
            char t[96];
            ImGui::SameLine();
            std::snprintf(t, sizeof t, "(LAN / Direct IP rooms are %d-player)", lan_limit);
            np_text(12, t);
            std::snprintf(t, sizeof t, "Host online for up to %d players.", online_limit);
            np_text(12, t);
        } else if (fixed) {
            ImGui::SameLine();
            np_text(12, T(!kinds ? "(this game is 2-player)" : kind == 1 ? "(set by lobby type)" : "(one console seats 2)"));
        }
        // Shown for online lobbies, and only if the setting can be both read and written. The
        // value lives behind the callbacks; the local bool is read afresh each frame and passed on
        // when the box is toggled.
        if (np.mode == 2 && cb->spectators_allowed && cb->set_spectators_allowed) {
            bool allow = cb->spectators_allowed(cb->user) != 0;
            if (ImGui::Checkbox(T("Allow Spectators"), &allow)) cb->set_spectators_allowed(cb->user, allow ? 1 : 0);
            ImGui::SameLine();
            np_text(12, "up to 4, on top of the players");
        }
        // The mode test comes first so that BeginTable is not called for online lobbies. EndTable
        // belongs inside this block because it may only follow a BeginTable that returned true.
        if (np.mode == 1 && ImGui::BeginTable("##host_lan_conn", 2)) {
            ImGui::TableSetupColumn("ip", ImGuiTableColumnFlags_WidthFixed, 300);
            ImGui::TableSetupColumn("port", ImGuiTableColumnFlags_WidthFixed, 120);
            ImGui::TableNextRow();
            ImGui::TableNextColumn();
            np_text(12, T("Advertised IP Address"));
            ImGui::TableNextColumn();
            np_text(12, T("Port"));
            ImGui::TableNextRow();
            ImGui::TableNextColumn();
            ImGui::SetNextItemWidth(-1);
            if (np.host_address_count > 0) {
                // The addresses this machine was found on: choosing one keeps
                // it as the preferred address.
                if (ImGui::BeginCombo("##host_ip", np.shown_address)) {
                    for (int i = 0; i < np.host_address_count; ++i) {
                        const MarlLauncherCNpHostAddress& e = np.host_addresses[i];
                        char t[140];
                        std::snprintf(t, sizeof t, "%s (%s)", e.address, e.label);
                        // The index gives each row its own ImGui ID, so two entries with the same
                        // address and label can still be told apart.
                        ImGui::PushID(i);
                        if (ImGui::Selectable(t, std::strcmp(e.address, np.shown_address) == 0)) {
                            copy_str(np.shown_address, sizeof np.shown_address, e.address);
                            // A pick takes effect at once: it is shown, kept as the preference and
                            // saved here, without waiting for Create Lobby. Cancel does not undo
                            // it.
                            copy_str(np.preferred_address, sizeof np.preferred_address, e.address);
                            np_save_network_settings(m);
                        }
                        ImGui::PopID();
                    }
                    ImGui::EndCombo();
                }
            } else {
                np_copyable_readonly_input("##host_ip", np.shown_address, sizeof np.shown_address);
            }
            ImGui::TableNextColumn();
            ImGui::SetNextItemWidth(-1);
            // Without EnterReturnsTrue this returns true on every edit, so each keystroke is
            // stored and saved, partial numbers included. The decimal filter also lets through
            // signs and dots, so np_port_ok still has to approve the text before a lobby can be
            // created.
            if (ImGui::InputText("##host_port", np.host_port, sizeof np.host_port, ImGuiInputTextFlags_CharsDecimal)) {
                copy_str(m->preferred_port, sizeof m->preferred_port, np.host_port);
                np_save_network_settings(m);
            }
            ImGui::EndTable();
        }
        np_text(12, T("Password (optional)"));
        ImGui::SetNextItemWidth(320);
        ImGui::InputText("##host_password", np.host_password, sizeof np.host_password, ImGuiInputTextFlags_Password);
        if (ImGui::Button(T("Cancel"), ImVec2(120, 0))) {
            np.host_open = 0;
            ImGui::CloseCurrentPopup();
        }
        ImGui::SameLine();
        const bool ip_ok = std::strcmp(np.shown_address, "Unavailable") != 0 &&
                           std::strcmp(np.shown_address, "Detecting...") != 0;
        const bool can = np_port_ok(np.host_port) && ip_ok && launcher_model_netplay_disc_ok(m);
        ImGui::BeginDisabled(!can);
        if (ImGui::Button(T("Create Lobby"), ImVec2(150, 0))) {
            if (cb->validate_name && cb->validate_name(cb->user, m->lobby_name) != 0) {
                copy_str(np.host_error, sizeof np.host_error, "That lobby name can't be used. Please rename the lobby.");
            } else {
                // An online lobby needs the lobby server, so this call comes before create_lobby.
                // A LAN lobby skips it.
                if (np.mode == 2) np_connect_and_list(m);
                char endpoint[96];
                std::snprintf(endpoint, sizeof endpoint, "%s:%s", np.shown_address[0] ? np.shown_address : "127.0.0.1",
                              np.host_port[0] ? np.host_port : "7777");
                bool ok = true;
                if (np.mode == 2) {
                    // Online, a busy port is replaced by a free one that the search finds, and the
                    // lobby goes ahead. A LAN lobby keeps exactly the port that was typed, so
                    // there a busy port is an error the user has to resolve.
                    const int port = launcher_udp_find_free_port(launcher_endpoint_port(endpoint), 32);
                    if (port < 0) {
                        std::snprintf(np.host_error, sizeof np.host_error, "No free UDP port near %s. Try again.",
                                      np.host_port);
                        ok = false;
                    } else {
                        // The endpoint is rewritten in place, so create_lobby and the port saved
                        // afterwards both use the port that was found instead of the one typed.
                        launcher_endpoint_set_port(endpoint, sizeof endpoint, port);
                    }
                } else if (!launcher_udp_port_available(launcher_endpoint_port(endpoint))) {
                    std::snprintf(np.host_error, sizeof np.host_error,
                                  "Port %s is already in use. Choose a different port for this LAN lobby.", np.host_port);
                    ok = false;
                }
                if (ok) {
                    // Lobby kind, prediction and delay are passed on before create_lobby is
                    // called. A game without lobby types sends kind 0.
                    if (cb->set_lobby_kind) cb->set_lobby_kind(cb->user, kinds ? kind : 0);
                    if (cb->set_input_prediction) cb->set_input_prediction(cb->user, np.input_prediction);
                    if (cb->set_input_delay) cb->set_input_delay(cb->user, np.input_delay);
                    // A missing callback yields -1 and ends in the general failure message. An
                    // empty lobby name is replaced by "Netplay Lobby", and the LAN flag is simply
                    // mode 1.
                    const int r = cb->create_lobby ? cb->create_lobby(cb->user, m->lobby_name[0] ? m->lobby_name : "Netplay Lobby",
                                                                      endpoint, np.host_password, &m->settings,
                                                                      np.mode == 1, players)
                                                   : -1;
                    if (r == 0) {
                        char port[16];
                        // Reads the port back from the endpoint because the search may have moved
                        // it. If 7777 was typed and 7779 was found, 7779 becomes the preferred
                        // port.
                        std::snprintf(port, sizeof port, "%d", launcher_endpoint_port(endpoint));
                        copy_str(m->preferred_port, sizeof m->preferred_port, port);
                        np_save_network_settings(m);
                        if (np.mode == 1) {
                            // Only a LAN lobby records its own endpoint as the joined address.
                            np.joined_lan = 1;
                            copy_str(np.joined_address, sizeof np.joined_address, endpoint);
                        }
                        np.host_open = 0;
                        ImGui::CloseCurrentPopup();
                    } else if (r == -4) {
                        // Result -4 is reported as a port conflict. The check above does not rule
                        // this out, since another program can take the port between that check and
                        // the creation.
                        std::snprintf(np.host_error, sizeof np.host_error,
                                      np.mode == 2 ? "No free UDP port near %s. Try again."
                                                   : "Port %s is already in use. Choose a different port for this LAN lobby.",
                                      np.host_port);
                    } else {
                        copy_str(np.host_error, sizeof np.host_error, "Could not create lobby.");
                    }
                }
            }
        }
        ImGui::EndDisabled();
        // A disabled item does not count as hovered for a plain IsItemHovered call, hence the
        // helper. The disc note is preferred, with the general hint as fallback.
        if (!can && item_hovered_any())
            ImGui::SetTooltip("%s", m->disc.note[0] ? m->disc.note : T("Mount the supported .cue dump for netplay."));
        ImGui::EndPopup();
    }
    // "Join Lobby"
    if (np.password_prompt_open && !ImGui::IsPopupOpen("Join Lobby")) ImGui::OpenPopup("Join Lobby");
    np_center_popup();
    if (ImGui::BeginPopupModal("Join Lobby", nullptr, kNpModal)) {
        ImGui::SetNextItemWidth(320);
        ImGui::InputText(T("Password"), np.room_password, sizeof np.room_password, ImGuiInputTextFlags_Password);
        if (np.status[0]) np_text(14, np.status);
        if (ImGui::Button(T("Cancel"), ImVec2(120, 0))) {
            np.password_prompt_open = 0;
            ImGui::CloseCurrentPopup();
        }
        ImGui::SameLine();
        if (ImGui::Button(T("Join"), ImVec2(120, 0))) {
            // The outcome is read from the flag and not from a return value. If
            // password_prompt_open is still set after the call, the dialog stays up with the
            // status text, ready for another password.
            np_join_with_password(m);
            if (!np.password_prompt_open) ImGui::CloseCurrentPopup();
        }
        ImGui::EndPopup();
    }
    // "Join Direct"
    if (np.direct_open && !ImGui::IsPopupOpen("Join Direct")) ImGui::OpenPopup("Join Direct");
    np_center_popup();
    if (ImGui::BeginPopupModal("Join Direct", nullptr, kNpModal)) {
        np_wrapped(11,
                   T("Join a LAN/Direct IP lobby by IP (or pick a LAN row from the lobby list after Refresh \xE2\x80\x94 "
                     "hosts announce via UDP broadcast). The host must create with LAN/Direct IP Only checked and keep "
                     "the waiting room open. Use their LAN IP on the same network, or their Public IP with UDP "
                     "port-forwarded to the host PC. Online lobbies are joined from the server list instead."),
                   460);
        ImGui::SetNextItemWidth(280);
        ImGui::InputText(T("Host IP"), np.direct_ip, sizeof np.direct_ip);
        ImGui::SetNextItemWidth(160);
        ImGui::InputText(T("Port"), np.direct_port, sizeof np.direct_port, ImGuiInputTextFlags_CharsDecimal);
        ImGui::SetNextItemWidth(280);
        ImGui::InputText(T("Password (optional)"), np.direct_password, sizeof np.direct_password,
                         ImGuiInputTextFlags_Password);
        if (np.status[0]) np_text(14, np.status);
        if (ImGui::Button(T("Cancel"), ImVec2(120, 0))) {
            np.direct_open = 0;
            ImGui::CloseCurrentPopup();
        }
        ImGui::SameLine();
        ImGui::BeginDisabled(!np.direct_ip[0] || !np_port_ok(np.direct_port));
        if (ImGui::Button(T("Join Direct"), ImVec2(140, 0))) {
            // Only a result of 0 closes the popup. On failure the dialog and its fields stay, and
            // np.status is drawn above the buttons. This branch does not touch direct_open itself.
            if (np_join_direct(m) == 0) ImGui::CloseCurrentPopup();
        }
        ImGui::EndDisabled();
        ImGui::EndPopup();
    }
    // "Automatch": the server's queues
    if (np.automatch_open && !ImGui::IsPopupOpen("Automatch")) ImGui::OpenPopup("Automatch");
    np_center_popup();
    if (ImGui::BeginPopupModal("Automatch", nullptr, kNpModal)) {
        np_wrapped(11,
                   T("Pick a queue. The server owns these settings for the whole match -- both players agreed to them "
                     "by queueing here, so neither side can change them once a pair is found."),
                   460);
        ImGui::Spacing();
        // Without a count callback the list is empty and the dialog falls through to the "no
        // automatch queues" message.
        const int n = cb->automatch_queue_count ? cb->automatch_queue_count(cb->user) : 0;
        int listed = 0;
        for (int i = 0; i < n && cb->automatch_queue_get; ++i) {
            MarlLauncherCNpQueue q;
            // Zeroed on each pass, so a field the callback does not fill reads as empty and
            // nothing carries over from the previous queue.
            std::memset(&q, 0, sizeof q);
            if (!cb->automatch_queue_get(cb->user, i, &q)) continue;
            // Forces a terminator into each text field, so one that was filled to its last byte
            // can still be printed as a string.
            q.id[63] = q.title[95] = q.description[255] = q.release[31] = 0;
            // Counts the queues actually read. The message below depends on this and not on n,
            // because entries that fail to load are skipped.
            ++listed;
            ImGui::PushID(i);
            if (ImGui::Button(q.title[0] ? q.title : q.id, ImVec2(280, 34))) {
                // The dialog closes whether or not the join works. np_automatch_join puts a
                // failure into the status line, where it can be read afterwards.
                np_automatch_join(m, q.id);
                np.automatch_open = 0;
                ImGui::CloseCurrentPopup();
            }
            if (q.description[0]) np_wrapped(12, q.description, 460);
            if (q.release[0]) {
                char t[64];
                std::snprintf(t, sizeof t, "Release %s", q.release);
                np_text(12, t);
            }
            ImGui::PopID();
            ImGui::Spacing();
        }
        if (listed == 0) np_text(14, T("This server has no automatch queues."));
        if (ImGui::Button(T("Cancel"), ImVec2(120, 0))) {
            np.automatch_open = 0;
            ImGui::CloseCurrentPopup();
        }
        ImGui::EndPopup();
    }
    // "Match found"
    const int am = cb->automatch_state ? cb->automatch_state(cb->user) : 0;
    if (am == 2 || am == 3) {
        // Opens the popup once per offer. The latch holds through states 2 and 3 and is released
        // in any other state, so the sequence 1, 2, 3, 1, 2 opens it twice. Without it OpenPopup
        // would run on every frame of the offer.
        if (!np.match_offer_shown) {
            np.match_offer_shown = 1;
            ImGui::OpenPopup("Match found");
        }
    } else {
        np.match_offer_shown = 0;
    }
    np_center_popup();
    if (ImGui::BeginPopupModal("Match found", nullptr, kNpModal)) {
        // Closes the popup when the offer is gone, whoever ended it. The body still runs to
        // EndPopup in this frame because BeginPopupModal returned true.
        if (am != 2 && am != 3) ImGui::CloseCurrentPopup();
        MarlLauncherCNpMatchOffer o;
        std::memset(&o, 0, sizeof o);
        const bool info = cb->automatch_offer && cb->automatch_offer(cb->user, &o);
        // The terminators are written even if no offer was read. The struct was zeroed, so every
        // text is then empty and the fallback wording is used.
        o.name[63] = o.handle[63] = o.country[3] = o.queue_title[95] = 0;
        char t[200];
        if (info) {
            np_draw_country_flag(o.country);
            np_emoji_text(11, o.name[0] ? o.name : "Opponent", 128);
            if (o.handle[0]) {
                std::snprintf(t, sizeof t, "@%s", o.handle);
                np_text(12, t);
            }
            std::snprintf(t, sizeof t, "Queue: %s", o.queue_title);
            np_text(12, t);
            // A negative latency means there is no estimate, while 0 is a real value and prints as
            // "~0 ms".
            if (o.latency_ms >= 0) std::snprintf(t, sizeof t, "Estimated latency: ~%d ms", o.latency_ms);
            else std::snprintf(t, sizeof t, "Estimated latency: unknown");
            np_text(12, t);
        } else {
            ImGui::TextUnformatted(T("An opponent is ready."));
        }
        // State 3 comes after the local player has accepted, so the buttons are gone and only the
        // wait is shown.
        if (am == 3) {
            std::snprintf(t, sizeof t, "Waiting for %s to accept...", info && o.name[0] ? o.name : "the other player");
            np_text(10, t);
            np_text(12, T("If they decline you go back to the front of the queue, not the back."));
        } else {
            std::snprintf(t, sizeof t, "Auto-declines in %ds", o.seconds_left);
            // From 5 seconds down the countdown switches to 14, the same value this function uses
            // for its error texts.
            np_text(o.seconds_left < 6 ? 14 : 11, t);
            // The button must come first in the condition, as it is drawn by being called. Neither
            // answer closes the popup; that happens when the automatch state changes.
            if (ImGui::Button(T("Accept"), ImVec2(140, 34)) && cb->automatch_answer) cb->automatch_answer(cb->user, 1);
            ImGui::SameLine();
            if (ImGui::Button(T("Decline"), ImVec2(140, 34)) && cb->automatch_answer) cb->automatch_answer(cb->user, 0);
            np_text(12, T("Declining or letting this lapse puts you on a short queue cooldown."));
        }
        ImGui::EndPopup();
    }
    // "Report Message"
    if (np.report_open && !ImGui::IsPopupOpen("Report Message")) ImGui::OpenPopup("Report Message");
    np_center_popup();
    if (ImGui::BeginPopupModal("Report Message", nullptr, kNpModal)) {
        // Codes and labels are parallel arrays joined by the combo index: picking "Sexual content"
        // (3) sends "sexual_content". A new reason has to go into both at the same position, and
        // the size of 7 and the range check below must change with them.
        static const char* const kReasonCodes[7] = {"harassment", "hate_speech", "threats", "sexual_content",
                                                    "spam",       "cheating_claim", "other"};
        static const char* const kReasonLabels[7] = {"Harassment", "Hate speech", "Threats", "Sexual content",
                                                     "Spam",       "Cheating claim", "Something else"};
        // Keeps the stored index within 0 to 6 before the combo shows it and before it selects a
        // code for the report.
        if (np.report_reason < 0 || np.report_reason > 6) np.report_reason = 0;
        np_text(12, T("Reporting a message from"));
        ImGui::SameLine();
        np_emoji_text(11, np.report_author, 96);
        np_text(12, T("Reason"));
        ImGui::SetNextItemWidth(260);
        ImGui::Combo("##report_reason", &np.report_reason, kReasonLabels, 7);
        np_text(12, T("Anything to add (optional)"));
        ImGui::SetNextItemWidth(460);
        ImGui::InputTextWithHint("##report_note", T("What happened, in a sentence"), np.report_note, sizeof np.report_note);
        np_wrapped(12,
                   T("The server already has the message and records its own copy, along with a little of the "
                     "conversation around it. Nothing is sent from here except the reason and your note."),
                   460);
        if (np.report_error[0]) np_text(14, np.report_error);
        if (ImGui::Button(T("Cancel"), ImVec2(120, 0))) {
            np.report_open = 0;
            ImGui::CloseCurrentPopup();
        }
        ImGui::SameLine();
        ImGui::BeginDisabled(!cb->report_message);
        if (ImGui::Button(T("Send Report"), ImVec2(150, 0)) && cb->report_message) {
            // The callback takes an array of message ids with a count; this dialog reports exactly
            // one.
            const char* ids[1] = {np.report_message_id};
            if (cb->report_message(cb->user, ids, 1, kReasonCodes[np.report_reason], np.report_note) != 0) {
                // On failure the dialog stays open with the reason and note intact, so the report
                // can be sent again. Success is announced in the status line because the dialog
                // closes.
                copy_str(np.report_error, sizeof np.report_error, "Could not send the report. Are you still connected?");
            } else {
                copy_str(np.status, sizeof np.status, "Report sent to the moderation queue.");
                np.report_open = 0;
                ImGui::CloseCurrentPopup();
            }
        }
        ImGui::EndDisabled();
        ImGui::EndPopup();
    }
    // "Ignored & Blocked"
    if (np.moderation_open && !ImGui::IsPopupOpen("Ignored & Blocked")) ImGui::OpenPopup("Ignored & Blocked");
    np_center_popup();
    if (ImGui::BeginPopupModal("Ignored & Blocked", nullptr, kNpModal)) {
        const int n = marl_moderation_count();
        if (n == 0) {
            np_text(12, T("Nobody is ignored or blocked."));
            np_text(12, T("Right-click a player's name to add one."));
        } else {
            np_text(12, T("Names are only labels -- the list follows the account, so renaming does not escape it."));
            if (ImGui::BeginTable("##moderation", 3)) {
                ImGui::TableSetupColumn(T("Player"), ImGuiTableColumnFlags_WidthStretch);
                ImGui::TableSetupColumn(T("State"), ImGuiTableColumnFlags_WidthFixed, 90);
                ImGui::TableSetupColumn("", ImGuiTableColumnFlags_WidthFixed, 90);
                ImGui::TableHeadersRow();
                for (int i = 0; i < n; ++i) {
                    char id[40], label[64];
                    int level = 0;
                    // An entry that cannot be read is skipped before PushID and TableNextRow, so
                    // it leaves neither an empty row nor an unbalanced ID.
                    if (!marl_moderation_get(i, id, sizeof id, label, sizeof label, &level)) continue;
                    ImGui::PushID(i);
                    ImGui::TableNextRow();
                    ImGui::TableNextColumn();
                    np_emoji_text(11, label[0] ? label : "(unknown)", 128);
                    ImGui::TableNextColumn();
                    // Level 2 is a block; every other level is shown as ignored.
                    np_text(level == 2 ? 14 : 12, T(level == 2 ? "Blocked" : "Ignored"));
                    ImGui::TableNextColumn();
                    // The click is only remembered here so that PopID runs before the loop can be
                    // left.
                    const bool remove = ImGui::SmallButton(T("Remove"));
                    ImGui::PopID();
                    if (remove) {
                        // Level 0 takes the entry off the list. The loop then stops because n and
                        // the remaining indices were taken before the removal. The rows after it
                        // are missing for one frame, and EndTable still runs.
                        marl_moderation_set(id, nullptr, 0);
                        break;
                    }
                }
                ImGui::EndTable();
            }
        }
        if (ImGui::Button(T("Close"), ImVec2(120, 0))) {
            np.moderation_open = 0;
            ImGui::CloseCurrentPopup();
        }
        ImGui::EndPopup();
    }
}

}  // namespace fennrel::netplay_ui
