// The launcher entry's windowed road: open the platform window, build the
// model, run the frame loop, commit, and hand off. Returns the hand-off
// code; 2 when the window cannot be opened (nothing else is touched then).
#pragma once

#include <cstddef>
#include <cstdint>

#include "launcher/model/records.h"

int32_t launcher_window_run(const char* title, MarlLauncherCSettings* settings, const MarlLauncherCGameInfo* info,
                            const char* aux_path, const char* media_path, char* out_path, size_t out_size,
                            int32_t width, int32_t height, const char* ini_folder);
