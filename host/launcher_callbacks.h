// The launcher's callbacks that the BIOS and disc checks do not cover: the
// memory-card inspection, the disc-dump conversion and the mapping between
// the launcher's input sources and the host's device names.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "launcher/launcher_records.h"

extern "C" {
// 1 with the card's summary (a missing file reads as unformatted), else 0.
int zq_memcard_inspect(const char* path, MarlLauncherCMemcard* record);
// Converts a 2448-byte-per-sector dump into the game's cue sheet and track
// file with tools/prepare_disc.py (python3, then python); the image to mount
// goes into `out`.
bool zq_prepare_disc(const char* source, char* out, size_t out_size, char* error, size_t error_size);
}

namespace FennrelV4 {
// Source numbers: 0 none, 1 keyboard, 2 gamepad, 3 mouse, 4 GunCon.
std::string trim_launcher_device(const std::string& device);
int launcher_source_from_device(const std::string& device, bool mouse_allowed, bool guncon_allowed);
std::string launcher_device_from_source(int source, const std::string& device, bool mouse_allowed,
                                        bool guncon_allowed);
bool launcher_device_is_mouse(const std::string& device);
bool launcher_device_is_guncon(const std::string& device);
}  // namespace FennrelV4

// Runs `argv` (argv[0] looked up on PATH) without a shell and waits for it:
// its exit status, or -1 when it could not be started or did not exit.
int host_run_program(const std::vector<std::string>& argv);
