// The entry's files: launcher-window.ini (the window's logical size) and
// the negotiated-match launch record with its status file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "launcher/launcher_theme.h"
#include "launcher/model/model.h"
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

// One launcher run around the window's frame loop. The run owns nothing:
// the model is the caller's (it is large; keep it off small stacks).
struct LauncherEntryRun {
    LauncherModel* model;
    MarlLauncherCSettings baseline;  // for the settings file
    LauncherTheme theme;
};
// Before the frame loop: the settings file (a system that keeps one, and
// not over a running game), the model, the baseline, the start-from list
// (from `base_path`'s "saves" folder) and the theme.
void launcher_entry_begin(LauncherEntryRun* run, LauncherModel* model, MarlLauncherCSettings* settings,
                          const MarlLauncherCGameInfo* info, const char* media_path, const char* base_path);
// After the frame loop has set the model's action: waits for a running
// setup job; a regional take answers 4 with the settings untouched;
// otherwise commits the model, saves the settings file, clears the
// negotiated match unless playing, hands the start-from choice to the game
// and answers 0 (play), 3 (relaunch: the built program becomes the
// relaunch path) or 1, with the media path to start for 0 and 3.
int32_t launcher_entry_finish(LauncherEntryRun* run, MarlLauncherCSettings* settings, const MarlLauncherCGameInfo* info,
                              const char* media_path, char* out_path, size_t out_size);
