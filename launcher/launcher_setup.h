// The launcher's first-run setup: the game-info record a setup host fills
// (launcher_records.h) and the executable the launcher records for the
// relaunch after a rebuild.
#pragma once

#include <cstddef>
#include <cstdint>

#include "launcher/launcher_records.h"

extern "C" {

// The executable recorded for the relaunch after generate and rebuild: 1 and
// the path copied, 0 when none was recorded or the buffer is null or empty.
int marl_launcher_relaunch_exe(char* buf, size_t size);
// Records it (the launcher does this when its rebuild job finishes).
void marl_launcher_set_relaunch_exe(const char* path);

}  // extern "C"
