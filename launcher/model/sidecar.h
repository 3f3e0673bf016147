// The launcher's one-line files (rom.cfg, disc.cfg, bios.cfg) and the
// cartridge identification that the media selection runs.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

#include "launcher/model/model.h"

// The first line of a sidecar, trimmed of spaces, tabs, carriage returns
// and line feeds at both ends; false when the file cannot be read.
bool launcher_sidecar_read(const char* path, std::string& line);
// Writes `value` and a newline through a temporary file and a rename; an
// empty value removes the file. A failure prints one line naming the file.
bool launcher_sidecar_write(const char* path, const char* value);
// The program's folder: the folder of the game's config.ini when it names
// one (the host keeps it beside the program as started), else the running
// executable's ("" when unknown).
std::string launcher_exe_folder(const MarlLauncherCGameInfo* game = nullptr);
// `gone`, when given and still empty, receives a remembered path that no
// longer opens (the file moved, renamed or removed since).
bool lm_try_cached_rom_name(const char* name, char* out, size_t out_size, const MarlLauncherCGameInfo* game = nullptr,
                            std::string* gone = nullptr);
// Reads the whole open file (`size` bytes) and identifies it; a read or
// memory failure gives verdict 6.
void lm_identify_rom_file(LauncherModel* model, FILE* file, long size);
// The SHA-1 of a buffer as 40 lower-case hex digits.
void lm_sha1_hex(const unsigned char* data, size_t length, char out[41]);

extern "C" {
void lm_identify_rom(LauncherModel* model, const unsigned char* bytes, size_t length);
void lm_rom_requirement(const LauncherModel* model, char* out);
int lm_appendf(char* buffer, size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));
int launcher_model_rom_has_fingerprint(const LauncherModel* model);
}
