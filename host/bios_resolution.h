// Which BIOS image a run uses and whether it may be used: the run's choice,
// the launch validation, the search for a requested path, and the launcher's
// BIOS row callbacks. Our open boot ROM, embedded in the program, is the
// bundled BIOS: it is used when no BIOS is chosen and `openbios` is on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "core/bios/bios_backend.h"
#include "launcher/launcher_records.h"

// Registers the embedded boot ROM as the bundled backend (once). The bytes
// must stay valid for the process. False for an image of the wrong size.
bool host_register_bundled_bios(const uint8_t* image, size_t size);
// The same with the image's identity summed when the build embedded it
// (CRC-32, word sum, SHA-256 as hexadecimal text).
bool host_register_bundled_bios(const uint8_t* image, size_t size, uint32_t crc32, uint32_t wordsum,
                                const char* sha256_hex);

// Where a requested BIOS path is on disk; empty for an empty request.
std::filesystem::path resolve_bios_path(const std::string& requested, const std::string& program_path);
// The registered backend made from exactly this file's bytes, or null.
const PsxBiosBackend* bios_backend_for_file(const std::filesystem::path& path, uint32_t* crc_out = nullptr,
                                            uint64_t* size_out = nullptr);
// Activates a backend for the file, or explains with a start notice why none fits.
bool validate_bios_for_launch(const std::filesystem::path& path);
// The images this build accepts, for messages.
std::string bios_accepted_images();
// A retail BIOS near the executable, or empty.
std::filesystem::path discover_retail_bios_near(const std::string& program_path);

// The run's BIOS. Empty: none (the reason was told in a notice). When the
// bundled image is chosen and no copy of it lies at the built-in BIOS path,
// the result names the image inside the program, which is no file
// (host_bios_is_embedded).
std::string resolve_bios_for_runtime(const char* bios_path, const std::string& program_path, bool bios_given);
// True when `path` names the image inside the program.
bool host_bios_is_embedded(const std::string& path);
// The bytes of the BIOS at `path` as they were read when it was checked
// (the embedded image, or the file's bytes while the file is unchanged), with
// their size and CRC-32; false when they are no longer at hand.
bool host_bios_image(const std::string& path, const uint8_t** data, uint64_t* size, uint32_t* crc);
// Lets go of the file's bytes once the bus holds its copy.
void host_bios_release_image();
// True when a player may choose a BIOS image of their own for the program at
// `program_path`: a backend of a non-bundled image is registered, or the
// bundled boot ROM's backend road runs any 512 KiB image (interpreted, or
// compiled once into a native module where the toolchain sits beside the
// program). The launcher then offers the BIOS choice.
bool host_bios_choice_offered(const std::string& program_path);
// The image the last resolve_bios_for_runtime found but could not use, or
// empty (no image at all, or one that was used).
std::string host_bios_mismatched_path();

extern "C" {
// Launcher callbacks.
int zq_bios_verify(const char* path, MarlLauncherCBiosVerify* record);
bool zq_bios_prepare(const char* path, char* error, size_t error_size, MarlLauncherCProgressFn progress, void* user);
void zq_bios_prepare_progress(void* context, float fraction, const char* text);
}
