// The artwork catalog: the pictures of one disc (box front, back, disc
// label, other art) kept in <artwork root>/<disc serial>/, front first.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace launcher_artwork {

using Catalog = std::vector<std::filesystem::path>;

// Pictures larger than this are not listed.
inline constexpr unsigned long long kMaxPictureBytes = 33554432ull;

// <folder>/artwork (a trailing separator on the folder changes nothing).
std::filesystem::path root(const std::filesystem::path& folder);
// A serial names a folder only when it is 1..64 characters of letters,
// digits, '-', '.' and '_' not starting with '.': it never leaves the root.
bool key_ok(const std::string& key);
// <root>/<key>, absolute; empty for a key that may not name a folder.
std::filesystem::path folder(const std::filesystem::path& root, const std::string& key);
// The pictures in the key's folder, by rank and then by path.
Catalog scan(const std::filesystem::path& root, const std::string& key);
// 0 front, 1 back, 2 disc, 3 anything else (by the lower-case file name).
int rank(const std::filesystem::path& path);

}  // namespace launcher_artwork
