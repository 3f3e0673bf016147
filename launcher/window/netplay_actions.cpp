// The online-play screens' actions: connecting, listing, joining, hosting
// addresses, the network settings file, taking a negotiated match, the
// client's error codes, the match settings rules, the lobby snapshot, seat
// moves and swap requests.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "config/settings/atomic_file.h"
#include "core/checked_file.h"
#include "launcher/launcher_c_api.h"
#include "launcher/platform/moderation.h"
#include "launcher/window/commit_job.h"
#include "launcher/window/netplay.h"

namespace fennrel::netplay_ui {
namespace {

// Carries the online-play screens' commands to the game's netplay client through a table of
// optional callbacks, and puts the outcome into the launcher model as status text, open dialogs,
// room size or launch state. A join fixes the room's address and size, which the lobby snapshot
// then falls back on. Starting a match and dropping a row both act on that snapshot, so it must be
// taken first. A negotiated match reaches the settings only after the game and mod checks pass.
// State lives in the model, except for the time until which swap requests are declined, which is
// file-wide.
void np_status(LauncherModel* m, const char* text) { copy_str(m->np.status, sizeof m->np.status, text); }

// Relative to the working directory, so the folders made in np_save_network_settings must match
// this path.
const char* kNetworkSettingsPath = "saves/netplay/network settings";

// Shared by np_swap_request_poll, np_swap_answer and np_swap_reset, in the clock the callers pass
// as `now`. Zero means no declining period is running.
double g_decline_until = 0;

// A value kept on one line: CR and LF dropped.
std::string np_one_line(const char* s) {
    // A null pointer gives an empty string. Without the filter, a line break inside a value would
    // be read back by np_load_network_settings as a line of its own, possibly with another key.
    std::string out;
    for (; s && *s; ++s)
        if (*s != '\r' && *s != '\n') out += *s;
    return out;
}

}  // namespace

// The gate to the client: null without a model, without a game, or when the game does not offer
// netplay. The table itself may also be null, and single entries may be, so callers test the table
// first and then each entry they need.
const MarlLauncherCNetplayCallbacks* np_table(const LauncherModel* m) {
    if (!m || !m->has_game || !m->game.netplay_offered) return nullptr;
    return m->game.netplay_callbacks;
}

// Rebuilds the list of addresses the host can show, then settles which one is shown. The client's
// own list is preferred, and the single local address is asked for only when that list gave
// nothing.
void np_refresh_host_ip(LauncherModel* m) {
    const MarlLauncherCNetplayCallbacks* cb = np_table(m);
    if (!cb) return;
    LauncherNetplayState& np = m->np;
    np.host_address_count = 0;
    if (cb->host_address_get) {
        // The first index the client refuses ends the list. An entry with an empty address is only
        // skipped, so later ones still count. Eight rounds add at most eight entries.
        for (int i = 0; i < 8; ++i) {
            MarlLauncherCNpHostAddress e;
            std::memset(&e, 0, sizeof e);
            if (!cb->host_address_get(cb->user, i, &e)) break;
            e.address[63] = 0;
            e.label[63] = 0;
            if (!e.address[0]) continue;
            bool dup = false;
            // Only the address decides a duplicate, so the first entry's label is the one kept.
            for (int k = 0; k < np.host_address_count; ++k) dup |= std::strcmp(np.host_addresses[k].address, e.address) == 0;
            if (!dup) np.host_addresses[np.host_address_count++] = e;
        }
    }
    if (np.host_address_count == 0) {
        if (!cb->local_address) {
            copy_str(np.shown_address, sizeof np.shown_address, "Unavailable");
            return;
        }
        char buf[64] = {};
        // A successful call with an empty text counts as no address and falls through to
        // "Unavailable" below.
        if (cb->local_address(cb->user, buf, sizeof buf) && buf[0]) {
            buf[63] = 0;
            MarlLauncherCNpHostAddress& e = np.host_addresses[np.host_address_count++];
            std::memset(&e, 0, sizeof e);
            copy_str(e.address, sizeof e.address, buf);
            copy_str(e.label, sizeof e.label, "Local network");
        }
    }
    if (np.host_address_count == 0) {
        copy_str(np.shown_address, sizeof np.shown_address, "Unavailable");
        return;
    }
    // An earlier preference wins over what is on screen. When neither is in the new list, `chosen`
    // stays 0 and the first address is taken.
    const char* key = np.preferred_address[0] ? np.preferred_address : np.shown_address;
    int chosen = 0;
    for (int k = 0; k < np.host_address_count; ++k)
        if (std::strcmp(np.host_addresses[k].address, key) == 0) {
            chosen = k;
            break;
        }
    copy_str(np.shown_address, sizeof np.shown_address, np.host_addresses[chosen].address);
    // Written back even when the preference was not found, so a stale address is replaced in the
    // model and a later save stores the replacement.
    copy_str(np.preferred_address, sizeof np.preferred_address, np.host_addresses[chosen].address);
}

// Returns 0 when the file was written and -1 otherwise. The results of mkdir are ignored because
// it also fails when the folder already exists; a folder that is really absent shows up as a
// failed write.
int np_save_network_settings(LauncherModel* m) {
    if (!m) return -1;
    ::mkdir("saves", 0755);
    ::mkdir("saves/netplay", 0755);
    // Before any preference has been settled, the shown address is saved in its place.
    const char* ip = m->np.preferred_address[0] ? m->np.preferred_address : m->np.shown_address;
    const std::string text = "lobby_url=" + np_one_line(m->lobby_url) + "\npreferred_ip=" + np_one_line(ip) +
                             "\npreferred_port=" + np_one_line(m->preferred_port) + "\n";
    // Kept by the player: a temporary file renamed over the old one, never a
    // torn file (the old file stays whole when the write fails).
    std::string error;
    if (!FennrelV4::replace_file_atomically(kNetworkSettingsPath, text, &error)) {
        std::fprintf(stderr, "[launcher] %s could not be written (%s)\n", kNetworkSettingsPath, error.c_str());
        return -1;
    }
    return 0;
}

// Returns 1 only when a non-empty lobby_url was read, not merely when the file exists. Keys that
// are absent or unknown leave the model as it was.
int np_load_network_settings(LauncherModel* m) {
    if (!m) return 0;
    // Opened without waiting, and read only as a regular file.
    psx_file::Outcome kind;
    FILE* f = psx_file::fopen_regular(kNetworkSettingsPath, 0, kind);
    if (!f) {
        // A file that is simply absent is the normal first run and stays silent. Only a folder or
        // a special file under that name is reported.
        if (kind.refusal == psx_file::Refusal::folder || kind.refusal == psx_file::Refusal::not_regular)
            std::fprintf(stderr, "[launcher] %s is not a regular file; not read\n", kNetworkSettingsPath);
        return 0;
    }
    int url = 0;
    char line[320];
    while (std::fgets(line, sizeof line, f)) {
        size_t n = std::strlen(line);
        while (n && (line[n - 1] == '\n' || line[n - 1] == '\r')) line[--n] = 0;
        // Splits at the first '=', so a value may hold more of them: "lobby_url=a=b" gives "a=b".
        // A line with nothing after the '=' is skipped and does not blank the current value.
        const char* eq = std::strchr(line, '=');
        if (!eq || !eq[1]) continue;
        const std::string key(line, size_t(eq - line));
        if (key == "lobby_url") {
            copy_str(m->lobby_url, sizeof m->lobby_url, eq + 1);
            url = 1;
        } else if (key == "preferred_ip") {
            // Both fields are set so that the next np_refresh_host_ip looks for this address first
            // and keeps it if the machine still has it.
            copy_str(m->np.shown_address, sizeof m->np.shown_address, eq + 1);
            copy_str(m->np.preferred_address, sizeof m->np.preferred_address, eq + 1);
        } else if (key == "preferred_port") {
            copy_str(m->preferred_port, sizeof m->preferred_port, eq + 1);
        }
    }
    std::fclose(f);
    return url;
}

// The player's name is handed over before connecting, so the client already has it when the
// connection starts. Calling this again is harmless to a running connection, since connect is
// asked for only when the client is neither connected nor connecting.
void np_connect_and_list(LauncherModel* m) {
    const MarlLauncherCNetplayCallbacks* cb = np_table(m);
    if (!cb) return;
    const char* name = m->settings.player_name;
    if (name[0] && cb->set_player_name) cb->set_player_name(cb->user, name);
    const int connected = cb->server_connected ? cb->server_connected(cb->user) : 0;
    const int connecting = cb->server_connecting ? cb->server_connecting(cb->user) : 0;
    if (!connected && !connecting && cb->server_connect) cb->server_connect(cb->user);
    if (cb->refresh_lobbies) cb->refresh_lobbies(cb->user);
    m->np.list_requested = 1;
    // `connected` was read before the connect call, so the text also appears on the call that
    // starts the connection.
    if (!connected) np_status(m, "Connecting to lobby server\xE2\x80\xA6");
}

// Mode 1 looks for lobbies on the local network and never connects to the server; other modes go
// through np_connect_and_list.
void np_refresh_lobby_list(LauncherModel* m) {
    if (!m) return;
    const MarlLauncherCNetplayCallbacks* cb = np_table(m);
    if (m->np.mode == 1) {
        if (cb) {
            if (cb->lan_discover) cb->lan_discover(cb->user, 1);
            if (cb->refresh_lobbies) cb->refresh_lobbies(cb->user);
        }
        m->np.list_requested = 1;
        m->np.status[0] = 0;
    } else if (cb) {
        np_connect_and_list(m);
    }
    // The selection is an index into the list, which the refresh may reorder, so it is dropped
    // rather than left pointing at another lobby.
    m->np.selected_lobby = -1;
}

namespace {

// Joins `e` with the password; the texts of the two join roads differ.
void np_join_entry(LauncherModel* m, const MarlLauncherCNpLobbyEntry& e, const char* password, bool dialog) {
    const MarlLauncherCNetplayCallbacks* cb = np_table(m);
    if (!cb || !cb->join_lobby) return;
    char bind[64];
    // Must come before the join, which takes the prepared bind text. A failure here stops the join
    // before the client is asked for anything.
    if (launcher_udp_prepare_guest_bind(bind, sizeof bind) != 0) {
        np_status(m, "No free UDP port near 7778. Try again.");
        return;
    }
    const int r = cb->join_lobby(cb->user, &e, password ? password : "", bind);
    // Result codes of the join: 0 is success, -3 means no answer at a LAN address, -2 a wrong
    // password. Without the dialog no password was typed, so -2 gets the general text there.
    if (r == -3) {
        np_status(m, dialog ? "No LAN/Direct IP lobby at that address."
                            : "No LAN/Direct IP lobby at that address. If the host is online, join from the server list.");
        return;
    }
    if (r == -2 && dialog) {
        np_status(m, "Incorrect password.");
        return;
    }
    if (r != 0) {
        np_status(m, "Could not join lobby.");
        return;
    }
    // An id such as "lan:host:7777" marks a local lobby. The 4 skips the prefix, leaving
    // "host:7777", the form np_split_room_address takes apart.
    if (std::strncmp(e.id, "lan:", 4) == 0) {
        m->np.joined_lan = 1;
        copy_str(m->np.joined_address, sizeof m->np.joined_address, e.id + 4);
    } else {
        m->np.joined_lan = 0;
        m->np.joined_address[0] = 0;
    }
    // Reads joined_lan, so it has to follow the block above. A listed size of 0 or 1 is not usable
    // as a room and gives way to the model's maximum.
    m->room_size = e.room_size > 1 ? e.room_size : launcher_model_netplay_room_max_players(m, m->np.joined_lan);
    m->np.password_prompt_open = 0;
}

// Fetches the selected entry afresh, because the list can change after the player picked a row. On
// failure the status is already set and the caller just returns.
bool np_read_selected(LauncherModel* m, MarlLauncherCNpLobbyEntry* e) {
    const MarlLauncherCNetplayCallbacks* cb = np_table(m);
    std::memset(e, 0, sizeof *e);
    if (!cb || !cb->lobby_get || !cb->lobby_get(cb->user, m->np.selected_lobby, e)) {
        np_status(m, "Selected lobby is no longer available.");
        return false;
    }
    // The client fills fixed arrays; ending them here makes them fit for the string calls in
    // np_join_entry.
    e->id[sizeof e->id - 1] = 0;
    e->name[sizeof e->name - 1] = 0;
    return true;
}

}  // namespace

void np_join_selected(LauncherModel* m) {
    if (!np_table(m)) return;
    if (m->np.selected_lobby < 0) {
        np_status(m, "Select a lobby from the server list.");
        return;
    }
    MarlLauncherCNpLobbyEntry e;
    if (!np_read_selected(m, &e)) return;
    // Nothing is joined yet: the old password is wiped and the prompt opened.
    // np_join_with_password carries on from there and reads the entry again.
    if (e.password_required) {
        m->np.room_password[0] = 0;
        m->np.password_prompt_open = 1;
        return;
    }
    np_join_entry(m, e, "", false);
}

void np_join_with_password(LauncherModel* m) {
    if (!np_table(m)) return;
    MarlLauncherCNpLobbyEntry e;
    if (!np_read_selected(m, &e)) return;
    np_join_entry(m, e, m->np.room_password, true);
}

// Joins by typed address without a list entry. Returns 0 once joined and -1 otherwise, with the
// dialog left open so the player can correct the input.
int np_join_direct(LauncherModel* m) {
    const MarlLauncherCNetplayCallbacks* cb = np_table(m);
    if (!cb || !cb->join_lobby) return -1;
    LauncherNetplayState& np = m->np;
    MarlLauncherCNpLobbyEntry e;
    std::memset(&e, 0, sizeof e);
    // The join call needs an entry, so one is made up with only its id filled. Empty fields fall
    // back to this machine and port 7777; "host" with no port becomes "lan:host:7777".
    std::snprintf(e.id, sizeof e.id, "lan:%s:%s", np.direct_ip[0] ? np.direct_ip : "127.0.0.1",
                  np.direct_port[0] ? np.direct_port : "7777");
    char bind[64];
    if (launcher_udp_prepare_guest_bind(bind, sizeof bind) != 0) {
        np_status(m, "No free UDP port near 7778. Try again.");
        return -1;
    }
    const int r = cb->join_lobby(cb->user, &e, np.direct_password, bind);
    if (r == -3)
        np_status(m, "No response from that IP:port. Check the host is in the LAN waiting room, UDP is forwarded, and "
                     "the firewall allows the game port.");
    else if (r == -2) np_status(m, "Incorrect password.");
    else if (r != 0) np_status(m, "Could not join (lobby full, already started, or game/version mismatch).");
    if (r != 0) return -1;
    np.joined_lan = 1;
    copy_str(np.joined_address, sizeof np.joined_address, e.id + 4);
    // The made-up entry holds no room size, so the model's LAN maximum is used.
    m->room_size = launcher_model_netplay_room_max_players(m, 1);
    np.direct_open = 0;
    return 0;
}

// Takes a match the client has negotiated and turns it into a launch. Does nothing while no valid
// match is waiting.
void np_try_launch(LauncherModel* m) {
    const MarlLauncherCNetplayCallbacks* cb = np_table(m);
    if (!cb || !cb->launch_take) return;
    MarlLauncherCNetplayLaunch launch;
    std::memset(&launch, 0, sizeof launch);
    if (!cb->launch_take(cb->user, &launch) || launch.valid == 0) return;
    const char* noun = m->media_noun && m->media_noun[0] ? m->media_noun : "ROM";
    // Without a usable game the match is given up: launch_done is still called, so the client does
    // not offer it again. A failed mod commit below behaves differently.
    if (!launcher_model_can_launch(m)) {
        std::fprintf(stderr, "netplay: launch refused: no verified %s selected\n", noun);
        std::snprintf(m->np.status, sizeof m->np.status, "Cannot start: select your %s first.", noun);
        if (cb->launch_done) cb->launch_done(cb->user);
        return;
    }
    if (const MarlLauncherCModProvider* p = m->game.mod_provider) {
        // Slot 24: the lobby's mods for this machine.
        auto commit_netplay = reinterpret_cast<int (*)(void*, const char*)>(p->slots_20_to_34[4]);
        // A commit result of zero means failure. The reason goes both to the window's mod error
        // text and to the status line.
        if (commit_netplay && !commit_netplay(p->user_data, launcher_model_rom_path(m))) {
            const char* err = p->error ? p->error(p->user_data) : nullptr;
            char* line = launcher_window_mod_error();
            copy_str(line, 256, err && *err ? err : "The mod operation failed.");
            std::snprintf(m->np.status, sizeof m->np.status, "Cannot start: %s",
                          line[0] ? line : "this lobby's mods could not be applied on this machine.");
            return;  // the match stays pending and is offered again
        }
    }
    // The match data goes into the settings before launch_state is raised, so whoever acts on that
    // state finds them complete.
    m->settings.netplay_launch = launch;
    if (cb->launch_done) cb->launch_done(cb->user);
    m->launch_state = 1;
}

// Returns null for a code that is not about the relay, which tells np_ingest_last_error to go on
// searching. The flag changes only the text for "ice_not_connected", which a guest and a host must
// act on differently.
const char* np_relay_error_text(const char* code, int guest_without_connection) {
    if (!code) return nullptr;
    if (std::strcmp(code, "ice_not_connected") == 0)
        return guest_without_connection ? "You have no connection to the host yet. Rejoin the lobby, then retry."
                                         : "A player has no connection to the host yet. Have them rejoin, then retry Play.";
    if (std::strcmp(code, "host_relay_unproven") == 0)
        return "The match relay has not answered the host yet. Wait a moment, then retry Play.";
    if (std::strcmp(code, "host_relay_spectators") == 0)
        return "Spectators cannot watch a match that runs over the relay. Ask them to leave, then retry Play.";
    if (std::strcmp(code, "relay_unavailable") == 0) return "The match relay is not available right now. Retry later.";
    return nullptr;
}

// Turns the client's pending error code into text for the player, then clears it so the same error
// is not handled again on the next call.
void np_ingest_last_error(LauncherModel* m) {
    const MarlLauncherCNetplayCallbacks* cb = np_table(m);
    if (!cb || !cb->last_error) return;
    const char* code = cb->last_error(cb->user);
    if (!code || !*code) return;
    // Position matters here: the loop below uses index 3 as the point for the relay codes, so a
    // row added before it moves that point.
    static const struct {
        const char* code;
        const char* text;
    } kPlain[] = {
        {"password_invalid", "That password can't be used. Use a shorter one without control characters."},
        {"need_players", "Need two players before starting."},
        {"missing_endpoints", "Peer connection info missing \xE2\x80\x94 have guests rejoin, then retry Play."},
        {"host_slot_fixed", "Host stays in seat 1. Rearrange guests among the other seats."},
        {"not_host", "Only the host can start the match."},
        {"not_all_ready", "Lobby server is outdated (ready gate). Retry Play, or redeploy marl-net-server main."},
        {"connect_timeout_ice", "Online connection timed out. Allow the game through your firewall, then rejoin and retry."},
        {"connect_timeout_lan",
         "LAN connection timed out. Check the address, firewall, and that both players are still in the lobby."},
        {"peer_disconnected", "The other player stopped responding. Rejoin to retry."},
        {"transport_unavailable", "Online transport could not start. This build must include ICE/NAT traversal."},
        {"netplay_start_failed", "Netplay could not start. Check the log and retry."},
        {"disc_mismatch", "Disc dump does not match the host (TOC / tracks). Mount the same supported .cue dump."},
        {"version_mismatch", "Game version does not match the lobby."},
        {"game_mismatch", "This lobby is for a different game."},
        {"peer_needs_mods",
         "Cannot start yet: a player is missing mods this lobby uses. Open Mods to see who, or turn the mod off."},
        {"peer_not_ready", "Cannot start yet: a player has not selected their copy of the game."},
        {"local_not_ready", "Cannot start yet: select your copy of the game first."},
        {"peer_needs_files",
         "Cannot start yet: a player has not selected the files this lobby's mods need (a ROM of another game)."},
        {"need_mods", "This lobby needs mods you do not have. Open Mods to see which, install them, then join again."},
        {"mod_offer_too_large", "Too many mods installed to announce to the lobby. Remove some and try again."},
    };
    const std::string c = code;
    bool done = false;
    // A refused name is not a status message: the stored name is emptied and the name dialog
    // opened with the reason, so the player must choose another. A refused lobby name reopens the
    // host dialog in the same way.
    if (c == "name_rejected") {
        copy_str(m->np.name_error, sizeof m->np.name_error, "That name can't be used. Please pick another one.");
        m->settings.player_name[0] = 0;
        m->np.name_open = 1;
        m->np.name_prompted = 1;
        done = true;
    } else if (c == "lobby_name_rejected") {
        copy_str(m->np.host_error, sizeof m->np.host_error, "That lobby name can't be used. Please rename the lobby.");
        m->np.host_open = 1;
        done = true;
    }
    // The table's order: the relay codes are asked for after "missing_endpoints".
    for (size_t i = 0; !done && i < sizeof kPlain / sizeof kPlain[0]; ++i) {
        if (i == 3) {
            const int hint = cb->relay_hint ? cb->relay_hint(cb->user) : 0;
            if (const char* t = np_relay_error_text(code, hint)) {
                np_status(m, t);
                done = true;
                break;
            }
        }
        if (c == kPlain[i].code) {
            np_status(m, kPlain[i].text);
            done = true;
        }
    }
    if (!done && c == "cooldown") {
        const char* st = cb->matchmaking_status ? cb->matchmaking_status(cb->user) : nullptr;
        std::snprintf(m->np.status, sizeof m->np.status, "Matchmaking: %s", st && *st ? st : "Cooldown For Declining");
        done = true;
    }
    // An unknown code is shown as it came, so a new code from the client is still visible.
    if (!done) std::snprintf(m->np.status, sizeof m->np.status, "Lobby error: %s", code);
    // Comes last because `code` points to the client's own text and is used up to the line above.
    if (cb->clear_error) cb->clear_error(cb->user);
}

// Picks the input delay from the highest latency. With one console it is the latency divided by
// 33, rounded up, plus 3, at most 20: 100 gives 132 / 33 = 4, so 7. With two consoles a fixed
// ladder is used, and the same 100 also gives 7. Negative latency counts as 0.
int np_auto_input_delay(int two_consoles, int latency) {
    if (latency < 0) latency = 0;
    if (!two_consoles) {
        if (latency == 0) return 4;
        const int d = (latency + 32) / 33 + 3;
        return d < 20 ? d : 20;
    }
    if (latency < 50) return 4;
    if (latency < 80) return 5;
    if (latency < 120) return 7;
    if (latency < 160) return 8;
    if (latency < 200) return 9;
    return 10;
}

// The prediction window is the delay plus 4, capped at 16, with a fixed 6 for delays under 3. A
// delay of 7 gives 11, and 12 or more gives 16.
int np_auto_rollback(int delay) {
    const int r = delay < 3 ? 6 : delay + 4;
    return r < 16 ? r : 16;
}

// Keeps a delay within 2 to 20, the same upper limit as np_auto_input_delay; predictions stop at
// 16, as in np_auto_rollback.
int np_clamp_delay(int f) { return f < 2 ? 2 : f > 20 ? 20 : f; }
int np_clamp_prediction(int f) { return f < 2 ? 2 : f > 16 ? 16 : f; }

// Splits at the last colon: "host:7800" gives "host" and "7800". Without a colon the whole text is
// the host and the port stays 7777; an empty or null address gives an empty host.
void np_split_room_address(const char* address, char* ip, size_t ip_size, char* port, size_t port_size) {
    copy_str(ip, ip_size, address ? address : "");
    copy_str(port, port_size, "7777");
    if (!address || !*address) return;
    char* colon = std::strrchr(ip, ':');
    if (!colon) return;
    copy_str(port, port_size, colon + 1);
    *colon = 0;
}

namespace {

void np_join_text(char* out, size_t size, const char* item) {
    const size_t n = std::strlen(out);
    // No room for even one more character leaves the text as it is. Otherwise snprintf cuts the
    // item to what fits and keeps the terminator.
    if (n + 1 >= size) return;
    std::snprintf(out + n, size - n, "%s%s", n ? ", " : "", item);
}

}  // namespace

// Gathers the client's view of the lobby into one plain structure. Without a callback table it
// stays all zero. It also updates the model's room size as a side effect.
void np_lobby_snapshot(LauncherModel* m, LobbySnapshot* s) {
    std::memset(s, 0, sizeof *s);
    const MarlLauncherCNetplayCallbacks* cb = np_table(m);
    if (!cb) return;
    s->is_host = cb->is_host && cb->is_host(cb->user) ? 1 : 0;
    const int members = cb->member_count ? cb->member_count(cb->user) : 0;
    int room = 0;
    if (cb->room_size) {
        const int r = cb->room_size(cb->user);
        // A size reported by the client is remembered in the model, so later snapshots can still
        // use it when the client reports none.
        if (r > 1) room = m->room_size = r;
    }
    if (room <= 0) room = m->room_size > 0 ? m->room_size : launcher_model_netplay_room_max_players(m, m->np.joined_lan);
    // Kept before clamping to 2 to 8, because the link test at the end asks about the real size.
    const int raw_room = room;
    s->room_size = room < 2 ? 2 : room > 8 ? 8 : room;
    if (cb->spectators_enabled && cb->spectators_enabled(cb->user)) {
        int cap = cb->spectator_capacity ? cb->spectator_capacity(cb->user) : 0;
        cap = cap < 0 ? 0 : cap > 4 ? 4 : cap;
        const int base = cb->spectator_base ? cb->spectator_base(cb->user, 0) : 0;
        // Spectator places are counted from this base, so without a positive one there are no
        // places to show and the capacity becomes 0.
        if (base <= 0) cap = 0;
        s->spectator_capacity = cap;
        s->spectator_base = cap ? base : 0;
    }
    for (int i = 0; i < members && cb->member_get; ++i) {
        MarlLauncherCNpMember r;
        std::memset(&r, 0, sizeof r);
        if (!cb->member_get(cb->user, i, &r)) continue;
        r.name[63] = 0;
        r.account_id[39] = 0;
        r.country[3] = 0;
        r.files[255] = 0;
        if (r.spectator) {
            // With a base of 8, slot 9 is place 1. A spectator outside the table is left out
            // rather than written past its end.
            const int place = r.slot - s->spectator_base;
            if (s->spectator_capacity && place >= 0 && place < s->spectator_capacity) {
                s->spectators[place] = r;
                s->spectator_present[place] = r.name[0] != 0;
            }
        } else if (r.slot >= 0 && r.slot <= 7) {
            s->seats[r.slot] = r;
            // A member without a name leaves the seat counted as empty, though the record is
            // stored.
            s->seat_present[r.slot] = r.name[0] != 0;
        }
    }
    for (int i = 0; i < s->room_size; ++i) {
        if (!s->seat_present[i]) continue;
        ++s->seated;
        const MarlLauncherCNpMember& r = s->seats[i];
        // The host counts as seated but is never listed as not ready or lacking files.
        if (r.host) continue;
        // Missing files are listed only once the player's mods are complete. This machine's own
        // are gathered separately below.
        if (r.mods_known && !r.is_self && r.missing_mods == 0 && r.missing_files >= 1) {
            ++s->needs_files;
            char item[200];
            std::snprintf(item, sizeof item, "%s (%s)", r.name, lobby_files_labels(m, r.files).c_str());
            np_join_text(s->needs_files_text, sizeof s->needs_files_text, item);
        }
        // A player known to lack mods holds up the start even when marked ready.
        if (!r.ready || (r.mods_known && r.missing_mods >= 1)) {
            ++s->not_ready;
            np_join_text(s->not_ready_names, sizeof s->not_ready_names, r.name);
        }
    }
    for (const LobbyMissingFile& f : lobby_local_missing_files(m)) {
        ++s->local_missing;
        np_join_text(s->local_missing_labels, sizeof s->local_missing_labels, f.resource.label);
    }
    s->local_cannot_launch = launcher_model_can_launch(m) ? 0 : 1;
    // Only rooms of four or more can be linked. Link mode 1 decides it outright; for other modes
    // the client's link_room answer counts.
    if (raw_room >= 4) {
        if (cb->link_mode && cb->link_mode(cb->user) == 1) s->linked = 1;
        else if (cb->link_room && cb->link_room(cb->user)) s->linked = 1;
    }
}

// Sends the settings in dependency order: the lobby kind, then the delay, then the prediction
// worked out from that delay, and only then ready and start. Values the player set by hand are not
// replaced.
void np_start_match(LauncherModel* m, const LobbySnapshot& s) {
    const MarlLauncherCNetplayCallbacks* cb = np_table(m);
    if (!cb) return;
    if (cb->set_lobby_kind) cb->set_lobby_kind(cb->user, s.linked ? 1 : 0);
    int latency = 0;
    const int members = cb->member_count ? cb->member_count(cb->user) : 0;
    for (int i = 0; i < members && cb->member_get; ++i) {
        MarlLauncherCNpMember r;
        std::memset(&r, 0, sizeof r);
        // The slowest seated player sets the delay for all; spectators do not slow the match.
        if (cb->member_get(cb->user, i, &r) && !r.spectator && r.latency_ms > latency) latency = r.latency_ms;
    }
    if (!m->np.manual_delay) {
        m->np.input_delay = np_auto_input_delay(s.linked, latency);
        if (cb->set_input_delay) cb->set_input_delay(cb->user, m->np.input_delay);
    }
    if (s.linked && !m->np.manual_prediction) {
        // Uses the delay now in force, automatic or manual. An automatic delay of 7 gives a
        // prediction of 11.
        m->np.input_prediction = np_auto_rollback(m->np.input_delay);
        if (cb->set_input_prediction) cb->set_input_prediction(cb->user, m->np.input_prediction);
    }
    if (cb->set_ready) cb->set_ready(cb->user, 1);
    if (cb->start_match && cb->start_match(cb->user, &m->settings) == 0) {
        // When the match is already negotiated it is taken at once; otherwise the status only says
        // that the start is under way.
        if (cb->launch_ready && cb->launch_ready(cb->user)) np_try_launch(m);
        else np_status(m, "Starting match\xE2\x80\xA6");
    } else {
        np_status(m, "Could not start lobby (need at least two players, or server rejected start).");
    }
}

// Handles a row dragged from one slot to another, both given as slot numbers. The host moves
// others directly; a player can only ask for their own move. Slots outside the seats and the
// spectator table are ignored, which keeps the array accesses below in range.
void np_drop_row(LauncherModel* m, const LobbySnapshot& s, int from, int to) {
    const MarlLauncherCNetplayCallbacks* cb = np_table(m);
    if (!cb || from == to) return;
    const bool has_spec = s.spectator_capacity > 0;
    auto in_spec = [&](int slot) { return has_spec && slot >= s.spectator_base && slot < s.spectator_base + s.spectator_capacity; };
    auto in_seats = [&](int slot) { return slot >= 0 && slot < s.room_size; };
    const bool src_spec = in_spec(from);
    if (!src_spec && !in_seats(from)) return;
    const bool dst_spec = in_spec(to);
    if (!dst_spec && !in_seats(to)) return;
    const MarlLauncherCNpMember& src = src_spec ? s.spectators[from - s.spectator_base] : s.seats[from];
    const bool dst_present = dst_spec ? s.spectator_present[to - s.spectator_base] : s.seat_present[to];
    const MarlLauncherCNpMember& dst = dst_spec ? s.spectators[to - s.spectator_base] : s.seats[to];
    const char* label = dst_spec ? "S" : "P";
    // Slots count from 0 and labels from 1. With a spectator base of 8, slot 9 reads as S2 and
    // seat 0 as P1.
    const int shown = (dst_spec ? to - s.spectator_base : to) + 1;
    const bool crossing = src_spec || dst_spec;
    const int can_spectate = cb->host_can_spectate ? cb->host_can_spectate(cb->user) : 0;
    // The host's own row takes this road only when spectator places are involved and the client
    // allows a spectating host. Otherwise it goes on to the request below, like a guest's.
    if (s.is_host && cb->move_member && (!src.is_self || (crossing && can_spectate))) {
        if (cb->move_member(cb->user, from, to) != 0)
            std::snprintf(m->np.status, sizeof m->np.status, "Could not move %s to %s%d.", src.name, label, shown);
        return;
    }
    if (!src.is_self) return;
    auto request = [&]() {
        // A taken place needs its holder's consent and becomes a swap request; a free one is
        // simply asked for.
        if (dst_present) {
            if (!cb->request_swap) std::snprintf(m->np.status, sizeof m->np.status, "%s%d is taken.", label, shown);
            else if (cb->request_swap(cb->user, to) != 0)
                std::snprintf(m->np.status, sizeof m->np.status, "Could not ask %s to swap seats.", dst.name);
        } else if (!cb->request_seat || cb->request_seat(cb->user, to) != 0) {
            std::snprintf(m->np.status, sizeof m->np.status, "Could not move to %s%d (seat refused by the host).", label,
                          shown);
        }
    };
    static const char* kNoHostSpectating = "This room cannot run the match with the host in the spectator table.";
    if (crossing && s.is_host) {
        if (dst_spec && !can_spectate) {
            np_status(m, kNoHostSpectating);
            // Stops here without asking. The next branch covers the same limit from the other
            // side: a spectator swapping into the host's seat would send the host to the spectator
            // table.
            return;
        }
    } else if (crossing && dst_present && dst.host && src_spec && !can_spectate) {
        np_status(m, kNoHostSpectating);
        return;
    }
    request();
}

// Returns 1 when a swap request should be shown, with the asker's name and slot. The outputs are
// left untouched on 0, and either may be null.
int np_swap_request_poll(LauncherModel* m, double now, char* name, size_t name_size, int* slot) {
    const MarlLauncherCNetplayCallbacks* cb = np_table(m);
    if (!cb || !cb->swap_request_pending) return 0;
    char buf[64] = {};
    int s = -1;
    if (!cb->swap_request_pending(cb->user, buf, sizeof buf, &s)) return 0;
    buf[63] = 0;
    // After a refusal, new requests are turned down without showing them until the period ends.
    if (now < g_decline_until) {
        if (cb->swap_request_answer) cb->swap_request_answer(cb->user, 0);
        return 0;
    }
    if (name && name_size) copy_str(name, name_size, buf);
    if (slot) *slot = s;
    return 1;
}

void np_swap_answer(LauncherModel* m, int swap, double now) {
    const MarlLauncherCNetplayCallbacks* cb = np_table(m);
    if (cb && cb->swap_request_answer) cb->swap_request_answer(cb->user, swap ? 1 : 0);
    // Declining at 100 turns down requests until 130; at exactly 130 they are shown again.
    // Accepting does not start or end such a period.
    if (!swap) g_decline_until = now + 30.0;
}

double np_swap_decline_until() { return g_decline_until; }
void np_swap_reset() { g_decline_until = 0; }

}  // namespace fennrel::netplay_ui
