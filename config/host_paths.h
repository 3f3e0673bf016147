// Path resolution and BIOS image lookup for the configuration readers and
// the host session.
#pragma once

#include <filesystem>
#include <string>

namespace FennrelV4 {

// `path` unchanged when it has a root directory, else `base` / `path`; a
// result still without a root directory is made absolute against the
// current working folder. Existence is not tested.
std::filesystem::path host_resolve(const std::filesystem::path& base, const std::filesystem::path& path);

// Locates the BIOS image a profile names. An empty path comes back empty; a
// path naming an existing entry that is not a folder comes back unchanged.
// Otherwise the model token of the path's stem (text after the last '-', or
// the whole stem, upper-cased) is looked for among the .bin/.rom files of the
// path's folder and then of its "bios" sub-folder; the first regular file
// whose own token matches is returned, else `path` unchanged.
std::filesystem::path resolve_bios_rom(const std::filesystem::path& path);

// The model token of a BIOS file name: the stem's text after its last '-'
// (the whole stem without one), upper-cased ("scph-1001.bin" gives "1001").
std::string bios_model_token(const std::filesystem::path& path);
// A ".bin" or ".rom" file (any case) whose model token is `token` (not empty).
bool bios_name_matches(const std::filesystem::path& entry, const std::string& token);

}  // namespace FennrelV4
