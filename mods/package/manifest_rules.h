// The value rules shared by the manifest reader, the selection editor and
// the archive installer: option values, constraints, hex text, safe names
// inside a package, whole-file reads and SHA-256 fingerprints.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "mods/package/mod_package.h"

namespace FennrelV4 {

// The first option of the package with this feature and id, or nullptr.
const ModOption* find_option(const ModPackage& package, const std::string& feature, const std::string& option);
// The first resource of the package with this feature and id, or nullptr.
const ModResource* find_resource(const ModPackage& package, const std::string& feature, const std::string& resource);
// The first feature with this id, or nullptr.
const ModFeature* find_feature(const ModPackage& package, const std::string& feature);

// Whether `value` may be selected for the option (boolean "true"/"false",
// a declared choice, or a canonical decimal integer in range and on step).
bool valid_option_value(const ModOption& option, const std::string& value);
// A canonical decimal signed 64-bit integer: no sign '+', no leading zeros,
// no blanks, no "-0".
bool parse_canonical_integer(const std::string& text, int64_t& out);

using ModValueLookup = std::function<std::string(const std::string& option_id)>;
// Evaluates an ordered_integer constraint; any other kind yields false.
bool constraint_satisfied(const ModPackage& package, const ModConstraint& constraint, const ModValueLookup& value,
                          std::string* message);

// Hex digits in pairs; '_' and blanks dropped. Empty text gives no bytes.
bool parse_hex_bytes(const std::string& text, std::vector<uint8_t>& out);
bool parse_value_encoding(const std::string& text, ModValueEncoding& out);
bool parse_integer_op(const std::string& text, ModIntegerPredicateOp& out);

// Starts with "https://" or "http://" (exact bytes).
bool valid_web_url(const std::string& text);
// 64 characters of 0-9 and a-f.
bool is_lower_sha256(const std::string& text);

// Reads a whole file (at most 256 MiB). Messages: "cannot open <path>",
// "<path> is larger than 256 MiB", "cannot read <path>".
bool read_file(const std::filesystem::path& path, std::vector<uint8_t>& out, std::string* error);
// The text of a regular file of at most `limit` bytes; a FIFO, a device or a
// folder is refused without waiting on it, and so is a larger file.
bool read_capped_text_file(const std::filesystem::path& path, uint64_t limit, std::string& out, std::string* error);
// The sizes a manifest and the selection store can fill: a manifest's
// largest content is inline patch text (two hex spans over a whole 2 MiB
// executable stay far below), the store holds a few lines per package.
inline constexpr uint64_t kManifestFileLimit = 16ull << 20;
inline constexpr uint64_t kStateFileLimit = 4ull << 20;
// SHA-256 as 64 lower-case hex digits.
std::string fingerprint_text(const uint8_t* data, size_t size);
inline std::string fingerprint_text(const std::vector<uint8_t>& bytes) {
    return fingerprint_text(bytes.data(), bytes.size());
}

// A relative name that stays inside its package: 1..512 bytes, no leading
// separator or drive letter, no control byte, and after lexical
// normalisation no empty, "." or ".." element.
bool safe_archive_name(const std::string& name);
// Whether `root`/`relative`, once links are resolved, still lies inside
// `root`. A path that does not exist yet counts as inside (its reader
// reports it); a resolution error counts as outside.
bool path_stays_inside(const std::filesystem::path& root, const std::filesystem::path& relative);

}  // namespace FennrelV4
