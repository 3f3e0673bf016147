#include "mods/package/version.h"

namespace FennrelV4 {

namespace {

bool parse_number(const std::string& text, size_t begin, size_t end, int64_t& out) {
    if (begin >= end) return false;
    uint64_t v = 0;
    for (size_t i = begin; i < end; ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') return false;
        const uint64_t d = uint64_t(c - '0');
        if (v > ((uint64_t{1} << 63) - 1 - d) / 10) return false;
        v = v * 10 + d;
    }
    out = int64_t(v);
    return true;
}

int compare_bytes(const std::string& a, const std::string& b) {
    const int c = a.compare(b);  // char_traits<char>::compare orders bytes as unsigned
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

}  // namespace

ParsedVersion parse_semver(const std::string& text) {
    ParsedVersion v;
    const size_t dash = text.find('-');
    const size_t core_end = dash == std::string::npos ? text.size() : dash;
    if (dash != std::string::npos) v.prerelease = text.substr(dash + 1);
    const size_t d1 = text.find('.');
    if (d1 == std::string::npos || d1 >= core_end) return v;
    const size_t d2 = text.find('.', d1 + 1);
    if (d2 == std::string::npos || d2 >= core_end) return v;
    if (!parse_number(text, 0, d1, v.major) || !parse_number(text, d1 + 1, d2, v.minor) ||
        !parse_number(text, d2 + 1, core_end, v.patch))
        return v;
    v.valid = true;
    return v;
}

int compare_semver(const std::string& a, const std::string& b) {
    const ParsedVersion pa = parse_semver(a), pb = parse_semver(b);
    if (!pa.valid || !pb.valid) return compare_bytes(a, b);
    if (pa.major != pb.major) return pa.major < pb.major ? -1 : 1;
    if (pa.minor != pb.minor) return pa.minor < pb.minor ? -1 : 1;
    if (pa.patch != pb.patch) return pa.patch < pb.patch ? -1 : 1;
    if (pa.prerelease.empty() != pb.prerelease.empty()) return pa.prerelease.empty() ? 1 : -1;
    return compare_bytes(pa.prerelease, pb.prerelease);
}

bool version_satisfies(const std::string& version, const std::string& range) {
    if (range.empty() || range == "*") return true;
    if (range.rfind(">=", 0) == 0) return compare_semver(version, range.substr(2)) >= 0;
    if (range.rfind("<=", 0) == 0) return compare_semver(version, range.substr(2)) <= 0;
    if (range[0] == '>') return compare_semver(version, range.substr(1)) > 0;
    if (range[0] == '<') return compare_semver(version, range.substr(1)) < 0;
    if (range[0] == '^') {
        const std::string x = range.substr(1);
        const ParsedVersion pv = parse_semver(version), px = parse_semver(x);
        return pv.valid && px.valid && pv.major == px.major && compare_semver(version, x) >= 0;
    }
    return version == range;
}

}  // namespace FennrelV4
