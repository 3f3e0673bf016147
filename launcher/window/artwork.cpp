// The artwork catalog: lists and orders the pictures of one disc.
#include "launcher/window/artwork.h"

#include <algorithm>
#include <cctype>
#include <system_error>

namespace fs = std::filesystem;

namespace launcher_artwork {

namespace {
std::string lower_text(std::string s) {
    // tolower is undefined for negative values, which a plain char above 0x7F can be; hence the
    // cast.
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}
bool picture_extension(const fs::path& p) {
    const std::string e = lower_text(p.extension().string());
    return e == ".png" || e == ".jpg" || e == ".jpeg" || e == ".tga";
}
}  // namespace

fs::path root(const fs::path& folder) {
    fs::path f = folder.lexically_normal();
    // "games/x/" normalizes with its separator and then has an empty file name; its parent is
    // "games/x", so both spellings give "games/x/artwork".
    if (!f.empty() && f.filename().empty()) f = f.parent_path();
    return f / "artwork";
}

bool key_ok(const std::string& key) {
    // Refusing a leading dot rules out "." and "..", and the loop below rules out separators, so
    // the key stays one path component.
    if (key.empty() || key.size() > 64 || key[0] == '.') return false;
    for (char c : key)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '.' && c != '_') return false;
    return true;
}

fs::path folder(const fs::path& r, const std::string& key) {
    if (!key_ok(key)) return {};
    std::error_code ec;
    fs::path a = fs::absolute(r, ec);
    if (ec) return {};
    return (a.lexically_normal() / key).lexically_normal();
}

int rank(const fs::path& path) {
    const std::string n = lower_text(path.filename().string());
    // The first word found wins: "front_back.png" ranks 0.
    if (n.find("front") != std::string::npos) return 0;
    if (n.find("back") != std::string::npos) return 1;
    if (n.find("disc") != std::string::npos) return 2;
    return 3;
}

Catalog scan(const fs::path& r, const std::string& key) {
    Catalog out;
    try {
        const fs::path dir = folder(r, key);
        if (dir.empty()) return out;
        std::error_code ec;
        fs::directory_iterator it(dir, ec), end;
        if (ec) return out;
        for (; it != end; it.increment(ec)) {
            if (ec) break;
            const fs::directory_entry& e = *it;
            std::error_code tec;
            const bool regular = e.is_regular_file(tec);  // links followed
            // A status error ends the listing but keeps the pictures found so far; an exception,
            // in contrast, empties it.
            if (tec) break;
            if (!regular || !picture_extension(e.path())) continue;
            const auto size = e.file_size(tec);
            if (tec) break;
            if (size > kMaxPictureBytes) continue;
            out.push_back(e.path());
        }
        // Directory order is unspecified, so equal ranks are settled by path to keep the order
        // repeatable.
        std::sort(out.begin(), out.end(), [](const fs::path& a, const fs::path& b) {
            const int ra = rank(a), rb = rank(b);
            if (ra != rb) return ra < rb;
            return a.string() < b.string();
        });
    } catch (...) {
        out.clear();
    }
    return out;
}

}  // namespace launcher_artwork
