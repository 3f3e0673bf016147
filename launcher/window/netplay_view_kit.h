// What the online-play views share among their files: the small drawing
// pieces, the chat panel, the lobby's frame state and the dialogs the lobby
// opens. Only the views include it.
#pragma once

#include <imgui.h>

#include <cstddef>
#include <cstdint>

#include "launcher/launcher_c_api.h"
#include "launcher/model/model.h"
#include "launcher/window/netplay.h"

namespace fennrel::netplay_ui {

inline const ImGuiWindowFlags kNpModal = ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings;

// Text in one of the theme's colours; wrapped at `wrap` pixels; with emoji.
void np_text(int colour, const char* text);
void np_wrapped(int colour, const char* text, float wrap);
void np_emoji_text(int colour, const char* text, size_t size);
// Centres the next dialog in the window.
void np_center_popup();
// A clickable card of the mode chooser; true when clicked.
bool np_mode_card(const char* id, const char* title, const char* description, bool accent, float width);
// A read-only field whose text can be selected and copied.
void np_copyable_readonly_input(const char* id, char* buffer, size_t size);
// The flag of a two-letter country code (nothing for an unknown one).
void np_draw_country_flag(const char* code);
// The right-click menu on a player's name (profile, block, ignore...).
void np_player_menu(LauncherModel* m, const char* account_id, const char* name, const char* message_id);
// A tooltip for the item drawn last, also while it is disabled.
void np_help_tooltip(const char* text);
// A port number 1..65535 in decimal.
bool np_port_ok(const char* s);
// The room limit of the host dialog.
int np_room_limit(LauncherModel* m);
// "Host": opens the host dialog, or says why not.
void np_host_action(LauncherModel* m);

// One chat's lines and send, as the client's table offers them.
struct NpChatIo {
    void* user;
    int (*send)(void*, const char*);
    int (*count)(void*);
    int (*get)(void*, int, MarlLauncherCNpChatLine*);
};
void draw_chat_panel(LauncherModel* m, const NpChatIo& io, const char* id, const char* title, const char* empty,
                     const char* hint, const char* failure, char* input, uint32_t* last_serial, int32_t* focus);

// Joins an automatch queue (empty: the server's default); the status line
// says why it failed, or is cleared.
void np_automatch_join(LauncherModel* m, const char* queue);

// The drawing state of one frame of the lobby.
struct NpSeatFrame {
    LauncherModel* m;
    const MarlLauncherCNetplayCallbacks* cb;
    const LobbySnapshot* s;
    bool psx;        // memory cards and BIOS notes apply
    int can_offer;   // this player could bring their slot-1 card
};
bool np_is_psx(const LauncherModel* m);
int np_memcard_can_offer(const LauncherModel* m);
void draw_lobby_seats(const NpSeatFrame& f, const char* table_id, const char* title, bool spectators, int first, int end);
void np_swap_dialog(LauncherModel* m, const LobbySnapshot& s);

// The lobby's dialogs; each reset forgets what the dialog held for the
// room just left (or its settings, read again on the next open).
void np_lobby_settings_dialog(LauncherModel* m, const LobbySnapshot& s);
void np_match_setup_reset();
void np_lobby_mods_dialog(LauncherModel* m, const LobbySnapshot& s);
void np_game_rom_dialog(LauncherModel* m, const LobbySnapshot& s);
void np_mod_files_dialog(LauncherModel* m, const LobbySnapshot& s);
void np_mod_dialogs_reset();

}  // namespace fennrel::netplay_ui
