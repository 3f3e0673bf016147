// Path helpers of the host session shared with the configuration readers.
#pragma once

#include <filesystem>

namespace FennrelV4 {

// `path` unchanged when it has a root directory; otherwise `base` / `path`,
// made absolute against the current folder when that still has no root.
// Does not test that the file exists.
std::filesystem::path host_resolve(const std::filesystem::path& base,
                                   const std::filesystem::path& path);

// Locates the BIOS image a profile names. An empty path comes back empty; a
// path naming an existing entry that is not a folder comes back unchanged.
// Otherwise the model token of the path's stem (text after the last '-', or
// the whole stem, upper-cased) is looked for among the .bin/.rom files of the
// path's folder and then of its "bios" sub-folder; the first regular file
// whose own token matches is returned, else `path` unchanged.
std::filesystem::path resolve_bios_rom(const std::filesystem::path& path);

}  // namespace FennrelV4
