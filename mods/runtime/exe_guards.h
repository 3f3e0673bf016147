// The expected-byte guards of a plan's main-executable writes checked
// against the boot executable on the disc, before the run starts. A package
// whose guard names other bytes than the game's program holds is made for
// another program: it is left out of the plan whole (patches, disc content,
// plugins), and the other packages go in.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "mods/package/mod_resolution.h"

namespace FennrelV4 {

struct ExeGuardFailure {
    std::string package;
    uint32_t address = 0;  // the first byte that differs
};

// The boot executable's image as the BIOS loads it: the bytes after the
// 2 KiB header, at the header's load address (top three bits cleared).
struct BootExeImage {
    uint32_t load_address = 0;
    std::vector<uint8_t> bytes;
};

// False when the disc has no readable PS-X EXE boot executable.
bool read_boot_exe_image(const std::filesystem::path& disc_path, BootExeImage& out);

// Every package of the plan with a guarded main-executable byte inside the
// image that the image does not hold; one entry per package, in plan order.
// Guards outside the image (memory the program fills itself) are left to
// the check at the program's entry.
std::vector<ExeGuardFailure> exe_guard_failures(const ModResolution& plan, const BootExeImage& image);

}  // namespace FennrelV4
