// The game info the launcher shows: what the PlayStation host tells the
// generic launcher about the game, the side files it hands over, and the
// online-play hub test of a launcher start.
#pragma once

#include <cstdint>

#include "launcher/launcher_records.h"

extern "C" {

// Fills the fields the game owns (the record is zeroed by the caller) and
// answers the icon path; a null record does nothing and answers null.
const char* zq_fill_psx_launcher_game_info(MarlLauncherCGameInfo* info, const char* title, const char* region_label,
                                           int player_count, int offer_vulkan, int pad_type_fixed,
                                           int controller_switch, int pad_type, const char* const* languages,
                                           int language_count);

// Sets the key-binding and hotkey files beside the executable that the
// launcher reads and writes (null counts as an empty program path).
void zq_vui_set_sidecar_paths(const char* program_path);

// Whether a launcher start's match runs through the relay hub: the record
// must ask for it and the lobby's join record must be valid and agree.
bool zq_np_launch_is_ice_hub(const MarlLauncherCNetplayLaunch* launch);

// The launcher's fixed tables.
extern const char* const kPsxRendererLabels[3];
extern const char* const kPsxHostShortcutLabels[4];

// The online-play client's table; null in this build (the test build of
// the program links a scripted client that answers it).
const MarlLauncherCNetplayCallbacks* fennrel_launcher_netplay_client(void);
// Called with the filled record when there is such a client; nothing here.
void fennrel_launcher_netplay_fill(MarlLauncherCGameInfo* info);
}
