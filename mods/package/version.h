// Package version texts and version ranges. Pure functions: an unparsable
// text is an ordinary result, handled in a fixed way by each.
#pragma once

#include <cstdint>
#include <string>

namespace FennrelV4 {

struct ParsedVersion {
    int64_t major = 0;
    int64_t minor = 0;
    int64_t patch = 0;
    std::string prerelease;  // everything after the first '-', verbatim
    bool valid = false;
};

// "N.N.N" with an optional "-" and any pre-release bytes after it.
ParsedVersion parse_semver(const std::string& text);
// Negative, zero or positive; invalid texts order by their bytes.
int compare_semver(const std::string& a, const std::string& b);
// "*", "", ">=X", "<=X", ">X", "<X", "^X", or an exact text.
bool version_satisfies(const std::string& version, const std::string& range);

}  // namespace FennrelV4
