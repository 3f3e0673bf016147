// BIOS backend modules: a backend for a player's own BIOS image. This
// build's backend for any image is the interpreted one (nothing is compiled),
// so every readable 512 KiB image is "known" and always "cached": it is ready
// the moment it is asked for, and no build step or toolchain is involved.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/bios/bios_backend.h"

extern "C" {

typedef void (*PsxBiosModuleProgressFn)(void* context, float fraction, const char* text);

// True when a built-in backend exists and the folder is not empty.
int psx_bios_module_supported(const char* exe_folder);
// The model name of an image: "SCPH-1001" for its reference image, the
// interpreted backend's name ("interp-xxxxxxxx") for any other 512 KiB
// image, null for any other size.
const char* psx_bios_module_known_id(uint32_t crc32, uint64_t size);
// True when the file is a readable 512 KiB image.
int psx_bios_module_is_cached(const char* bios_path, const char* exe_folder);
// The registered backend for the image, or null with a one-line reason.
const PsxBiosBackend* psx_bios_module_acquire(const char* bios_path, const char* exe_folder, int build_allowed,
                                              char* message, size_t message_size);
void psx_bios_module_set_progress(PsxBiosModuleProgressFn fn, void* context);

}  // extern "C"
