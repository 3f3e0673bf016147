// The entry's files: launcher-window.ini (the window's logical size) and
// the negotiated-match launch record with its status file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "launcher/launcher_theme.h"
#include "launcher/model/records.h"

// The folder part of the configuration path (separator included, "" for
// the current folder); false when it is longer than 1,004 characters.
bool launcher_window_ini_folder(const char* config_path, std::string& folder);
// Both keys valid (200..16384): true with them; otherwise the outputs stay.
bool launcher_window_ini_read(const char* folder, int32_t* width, int32_t* height);
// Writes the three lines through a temporary file and a rename; sizes
// outside 200..16384 write nothing.
bool launcher_window_ini_write(const char* folder, int32_t width, int32_t height);

// The launch record road (MARL_NETPLAY_LAUNCH): 0 accepted, 1 refused.
int32_t launcher_netplay_launch_road(const char* record_path, MarlLauncherCSettings* settings,
                                     const MarlLauncherCGameInfo* info, const char* media_path, char* out_path,
                                     size_t out_size);
// The status file's one line: {"ok":true} or {"ok":false,"why":"..."}.
std::string launcher_launch_status_json(bool ok, const char* why);

// The window's theme for the game's system id (letters in any case): the
// PlayStation palette for "ps...", the palette of each other system the
// launcher knows, the default palette for anything else or no game info.
LauncherTheme launcher_entry_theme(const MarlLauncherCGameInfo* info);
