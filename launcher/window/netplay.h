// The online-play screens: the connection actions behind them, the rules
// they follow (input delay, seat moves, swap requests, error texts) and
// the views and dialogs themselves. Everything goes through the online-play
// client's table (MarlLauncherCNetplayCallbacks); a null function is "not
// offered" and each caller says what happens instead. The shipped program
// has no client, so none of this is reachable there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "launcher/launcher_c_api.h"
#include "launcher/launcher_theme.h"
#include "launcher/model/model.h"

namespace fennrel::netplay_ui {

// The table in use, or null when online play is off.
const MarlLauncherCNetplayCallbacks* np_table(const LauncherModel* model);

// Connection actions.
void np_refresh_host_ip(LauncherModel* model);
// Writes "saves/netplay/network settings" (three lines) through a temporary
// file; 0 written, -1 not (one line names the file).
int np_save_network_settings(LauncherModel* model);
// Reads it back; 1 when a lobby URL was read.
int np_load_network_settings(LauncherModel* model);
void np_connect_and_list(LauncherModel* model);
void np_refresh_lobby_list(LauncherModel* model);
void np_join_selected(LauncherModel* model);
// The "Join Lobby" dialog's join with the typed password.
void np_join_with_password(LauncherModel* model);
// "Join Direct": joins "lan:IP:PORT"; 0 joined (the dialog closes).
int np_join_direct(LauncherModel* model);
void np_try_launch(LauncherModel* model);
void np_ingest_last_error(LauncherModel* model);
// The text a relay error code stands for (null: not a relay code).
const char* np_relay_error_text(const char* code, int guest_without_connection);

// Match settings.
int np_auto_input_delay(int two_consoles, int latency_ms);
int np_auto_rollback(int delay);
int np_clamp_delay(int frames);       // 2..20
int np_clamp_prediction(int frames);  // 2..16
// Splits a LAN room address into IP and port as the settings dialog shows
// them (no colon: the port stays "7777").
void np_split_room_address(const char* address, char* ip, size_t ip_size, char* port, size_t port_size);

// The room as one frame sees it.
struct LobbySnapshot {
    MarlLauncherCNpMember seats[8];
    uint8_t seat_present[8];
    MarlLauncherCNpMember spectators[4];
    uint8_t spectator_present[4];
    int32_t room_size;
    int32_t spectator_capacity;
    int32_t spectator_base;
    int32_t seated;
    int32_t not_ready;
    char not_ready_names[160];
    int32_t needs_files;
    char needs_files_text[256];
    int32_t local_missing;
    char local_missing_labels[160];
    uint8_t local_cannot_launch;
    uint8_t is_host;
    uint8_t linked;
};
void np_lobby_snapshot(LauncherModel* model, LobbySnapshot* snapshot);

// A file the lobby's mods need from this machine that is not chosen yet.
struct LobbyMissingFile {
    std::string package_id, feature_id, plan_name;
    MarlLauncherCModResource resource;
};
// The required, not ready files of the installed plan entries' features,
// one per label (empty without the client's plan or the mods' files).
std::vector<LobbyMissingFile> lobby_local_missing_files(LauncherModel* model);
// The labels of the files a member's `files` text names ("package/feature"
// items joined by ';'), joined with ", ": each feature's required files, or
// the feature id when it names none.
std::string lobby_files_labels(LauncherModel* model, const char* files);
// The key of a missing-files list: it grows when a file joins the list.
std::string lobby_missing_files_key(const std::vector<LobbyMissingFile>& files);
// The host's start of the match (lobby footer's PLAY).
void np_start_match(LauncherModel* model, const LobbySnapshot& snapshot);
// Dropping the row of member slot `from` on the row of slot `to`.
void np_drop_row(LauncherModel* model, const LobbySnapshot& snapshot, int from, int to);

// Incoming swap requests: while `now` is below the decline-until time they
// are declined at once. 1: show the "Swap seats?" dialog.
int np_swap_request_poll(LauncherModel* model, double now, char* name, size_t name_size, int* slot);
void np_swap_answer(LauncherModel* model, int swap, double now);
double np_swap_decline_until();
void np_swap_reset();

// The lobby view's own panel state (settings loaded, "Game ROM needed"
// dismissed, the mod-files request) back to a fresh room's.
void np_lobby_reset_panels();
// Out of the room: its flags and panels cleared, back on the lobby list,
// which is asked for again.
void np_lobby_left(LauncherModel* model);
// Once a frame before the header: the view follows the client's room. In a
// room: the lobby view; out of it while the lobby view shows: the list.
void np_follow_lobby(LauncherModel* model);

// Views and dialogs (drawn by the main screen).
void draw_netplay_mode(LauncherModel* model, const LauncherTheme& theme);
void draw_netplay_online(LauncherModel* model, const LauncherTheme& theme);
void draw_netplay_page(LauncherModel* model, const LauncherTheme& theme);
void draw_lobby(LauncherModel* model, const LauncherTheme& theme);
void draw_netplay_footer(LauncherModel* model, const LauncherTheme& theme, float left, float right, float top);
void draw_netplay_dialogs(LauncherModel* model, const LauncherTheme& theme);

}  // namespace fennrel::netplay_ui
