// The launcher's own settings file: the SNES build keeps its settings in
// the game's config.ini (the game info's config path, else "config.ini")
// instead of receiving them from the host. For every other system (the
// PlayStation among them) loading and saving do nothing.
#pragma once

#include <cstdint>

#include "launcher/model/records.h"

extern "C" {

// True only for the system named "SUPER NINTENDO" (letters in any case).
int launcher_settings_supported(const MarlLauncherCGameInfo* game_info);
// Reads the known keys into the record before the model is built; a
// missing file or a malformed line leaves what the host passed. Returns 0.
int32_t launcher_settings_load(MarlLauncherCSettings* settings, const MarlLauncherCGameInfo* game_info);
// Writes every known key whose value differs from the baseline taken
// before the launcher ran; the rest of the file stays as it was.
void launcher_settings_save(const MarlLauncherCSettings* current, const MarlLauncherCSettings* baseline,
                            const MarlLauncherCGameInfo* game_info);

// Sets one key of one section of an INI file and keeps every other line
// (a commented-out key is brought back in place; a missing section is
// added at the end). The file is replaced through a temporary file; false
// when it cannot be written. A null value counts as empty.
bool launcher_ini_kv_write(const char* path, const char* section, const char* key, const char* value);

}  // extern "C"
