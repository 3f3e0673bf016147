// The launcher as the host session meets it: the entry with its hand-off
// codes, the SDL switch and the boot-timing marks. The records live in
// launcher/model/records.h.
//
// The entry opens the launcher window (launcher/window/); where none opens
// (no display, no OpenGL 3.3) it answers 2. MARL_LAUNCHER_SCRIPT gives the
// answer for an unattended run without a window:
// "CODE[;bios=PATH][;disc=PATH][;saves=DIR][;start=N][;press=ROW]" (code 0
// to 4; bios= sets the record's BIOS path, disc= the result buffer's disc;
// press= clicks a settings row through the model, one of "rewind",
// "rewind_depth" and "rewind_interval", as often as it is given; start=
// chooses entry N of the start-from list built from the save states and
// replays in DIR, the executable's folder unless given, and hands it to the
// game as PSX_LOAD_SLOT or PSX_REPLAY_FILE). The script is read before any
// window would open; a negotiated-match record (MARL_NETPLAY_LAUNCH) is
// answered before both.
#pragma once

#include <cstddef>
#include <cstdint>

#include "launcher/launcher_common.h"
#include "launcher/model/records.h"

extern "C" {

// Runs the launcher and returns its hand-off code. For codes 0 and 3 the
// result buffer gets the effective media path (or the given one).
int32_t marl_launcher_run_window(const char* title, MarlLauncherCSettings* settings,
                                 const MarlLauncherCGameInfo* game_info, const char* aux_path, const char* media_path,
                                 char* out_path, size_t out_size);

}  // extern "C"
