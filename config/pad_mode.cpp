/*
 * Maps pad mode words to numbers and back, and finds the folder that a configuration file's
 * project is rooted in. Both word readers lower-case their input and then compare whole words, so
 * a word with a stray space gives the caller's fallback. The folder search reads only the file
 * system and shares no state with the word functions.
 */
#include "config/pad_mode.h"

#include <stdexcept>

namespace FennrelV4 {
namespace fs = std::filesystem;

namespace {

// Only ASCII letters change, so the result does not depend on the locale.
std::string lowered(const std::string& s) {
    std::string out = s;
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// An entry counts when a status query that follows links finds it; a
// dangling link does not. Other failures raise the filesystem error.
bool entry_exists(const fs::path& p) { return fs::exists(fs::status(p)); }

}  // namespace

int pad_mode_from_string(const std::string& word, int fallback) {
    const std::string w = lowered(word);
    if (w == "analog") return kPadModeAnalog;
    if (w == "digital") return kPadModeDigital;
    if (w == "hybrid")
        throw std::runtime_error(
            "[controller] pad mode \"hybrid\" is not selectable. Hybrid is a game-owned mod "
            "policy, not a game.toml value. Use \"analog\" or \"digital\" here.");
    return fallback;
}

int pad_mode_from_settings_string(const std::string& word, int fallback) {
    const std::string w = lowered(word);
    if (w == "analog" || w == "hybrid") return kPadModeAnalog;
    if (w == "digital") return kPadModeDigital;
    if (w == "negcon") return kPadModeNegcon;
    return fallback;
}

const char* pad_mode_to_string(int mode) {
    switch (mode) {
    case kPadModeDigital: return "digital";
    case kPadModeNegcon: return "negcon";
    default: return "analog";
    }
}

fs::path find_project_root(const fs::path& file) {
    const fs::path abs = file.has_root_directory() ? file : fs::absolute(file);
    const fs::path start = abs.parent_path();
    // This marker is tested before the climb, so a folder holding it wins even when it lies inside
    // a larger source tree.
    if (entry_exists(start / "licenses" / "fennrel-LICENSE")) return start;

    fs::path cur = start;
    // At most eight folders are tested, the file's own first: for /a/b/game.toml with only /a/.git
    // present, /a/b fails and /a is returned.
    for (int i = 0; i < 8; ++i) {
        if (entry_exists(cur / ".gitignore") || entry_exists(cur / ".git") ||
            entry_exists(cur / "CMakeLists.txt"))
            return cur;
        fs::path parent = cur.parent_path();
        // A root folder is its own parent; the search then gives the starting folder, not the
        // root.
        if (parent == cur) return start;
        cur = std::move(parent);
    }
    return start;
}

}  // namespace FennrelV4
