/*
 * Turns a configured path into one with a root, and finds a BIOS image whose file name differs
 * from the one asked for. resolve_bios_rom reduces the wanted name and each candidate to a model
 * token and compares those, so a prefix or letter case does not matter. A folder that cannot be
 * read counts as holding no match.
 */
#include "host/paths.h"

#include <string>
#include <system_error>

namespace FennrelV4 {
namespace fs = std::filesystem;

fs::path host_resolve(const fs::path& base, const fs::path& path) {
    if (path.has_root_directory()) return path;
    fs::path joined = base / path;
    if (!joined.has_root_directory()) joined = fs::absolute(joined);
    return joined;
}

namespace {

std::string ascii_upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

std::string ascii_lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// rom-ab12.bin and AB12.rom both give AB12. A stem ending in '-' gives an empty token, which
// resolve_bios_rom does not search for.
std::string model_token(const fs::path& p) {
    const std::string stem = p.stem().string();
    const size_t dash = stem.rfind('-');
    return ascii_upper(dash == std::string::npos ? stem : stem.substr(dash + 1));
}

// First matching image in `dir`, in directory-listing order; empty when the
// folder cannot be read or holds none.
fs::path find_in(const fs::path& dir, const std::string& wanted) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return {};
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) return {};
        const fs::path& entry = it->path();
        // A separate error code keeps one unreadable entry from ending the whole listing; that
        // entry is skipped.
        std::error_code sec;
        if (!fs::is_regular_file(fs::status(entry, sec))) continue;
        const std::string ext = ascii_lower(entry.extension().string());
        if (ext != ".bin" && ext != ".rom") continue;
        if (model_token(entry) == wanted) return entry;
    }
    return {};
}

}  // namespace

fs::path resolve_bios_rom(const fs::path& path) {
    if (path.empty()) return path;
    std::error_code ec;
    const fs::file_status st = fs::status(path, ec);
    if (fs::exists(st) && !fs::is_directory(st)) return path;

    const std::string wanted = model_token(path);
    if (wanted.empty()) return path;
    fs::path parent = path.parent_path();
    // A bare file name has no parent, and an empty path cannot be listed, so the current folder
    // stands in.
    if (parent.empty()) parent = ".";
    for (const fs::path& dir : {parent, parent / "bios"}) {
        fs::path hit = find_in(dir, wanted);
        if (!hit.empty()) return hit;
    }
    return path;
}

}  // namespace FennrelV4
