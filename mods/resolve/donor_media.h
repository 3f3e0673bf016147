// Verified media a package reads from the player's own files (the donor): a
// plain file, a PlayStation disc read as user data or as raw Mode-2
// sectors, or an N64 cartridge image. Loaded once per plan, checked for
// exact size and SHA-256, normalised, and shared read-only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "mods/package/mod_resolution.h"

namespace PS1 {
class ISOReader;
}

namespace FennrelV4 {

// `out` is reset first and set only on success; `error` (when given) holds
// the failure text.
bool load_mod_media(const std::filesystem::path& path, const std::string& format, uint64_t size,
                    const std::string& sha256, ModMediaBytes& out, std::string* error);

// The 2048 user bytes of one sector of a donor disc; throws std::runtime_error.
void read_disc_sector(PS1::ISOReader& reader, uint32_t lba, uint8_t* user_data);

// A read-only view of a loaded "psx-mode2" donor (2336 bytes a sector) that
// finds and reads files of its ISO9660 file system. Every problem is false.
struct ModMode2Disc {
    const uint8_t* data = nullptr;
    size_t size = 0;

    bool find(const std::string& path, uint32_t& lba, uint32_t& size) const;
    bool read(const std::string& path, std::vector<uint8_t>& bytes) const;
};

}  // namespace FennrelV4
