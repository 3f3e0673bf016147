/*
 * Makes relative paths absolute, finds a BIOS image by model when the named file is absent, and
 * holds the host's start-up option values. resolve_bios_rom and the folder search both reduce file
 * names with bios_model_token, so the wanted name and the candidates are compared in the same
 * form.
 */
#include "config/host_paths.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <system_error>

#include "config/host_option_values.h"

namespace fs = std::filesystem;

HostOptionValues host_option_values;

namespace FennrelV4 {

fs::path host_resolve(const fs::path& base, const fs::path& path) {
    if (path.has_root_directory()) return path;
    fs::path joined = base / path;
    // A relative base leaves the joined path relative; the current directory then completes it.
    if (!joined.has_root_directory()) joined = fs::absolute(joined);
    return joined;
}

std::string bios_model_token(const fs::path& p) {
    std::string stem = p.stem().string();
    // Keeps what follows the last dash: "abc-12x.bin" gives "12X". Without a dash the whole stem
    // counts.
    const size_t dash = stem.rfind('-');
    if (dash != std::string::npos) stem = stem.substr(dash + 1);
    std::transform(stem.begin(), stem.end(), stem.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return stem;
}

namespace {
bool is_bios_extension(const fs::path& p) {
    std::string ext = p.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext == ".bin" || ext == ".rom";
}

}  // namespace

bool bios_name_matches(const fs::path& entry, const std::string& token) {
    return !token.empty() && is_bios_extension(entry) && bios_model_token(entry) == token;
}

namespace {
bool search_folder(const fs::path& folder, const std::string& wanted, fs::path* found) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return false;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return false;
        const fs::path& p = it->path();
        // A separate error code lets an unreadable entry be skipped without ending the search.
        std::error_code sec;
        if (!fs::is_regular_file(p, sec)) continue;  // follows links
        if (bios_name_matches(p, wanted)) {
            *found = p;
            return true;
        }
    }
    return false;
}
}  // namespace

fs::path resolve_bios_rom(const fs::path& path) {
    if (path.empty()) return path;
    std::error_code ec;
    // A folder of that name does not count as the image.
    if (fs::exists(path, ec) && !fs::is_directory(path, ec)) return path;
    const std::string wanted = bios_model_token(path);
    if (wanted.empty()) return path;
    fs::path found;
    const fs::path parent = path.parent_path();
    if (search_folder(parent, wanted, &found)) return found;
    if (search_folder(parent / "bios", wanted, &found)) return found;
    // With no match the caller gets back the path it asked for.
    return path;
}

}  // namespace FennrelV4
