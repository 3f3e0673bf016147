/*
 * Finds which disc of a multi-disc set a path or serial belongs to, and which serial to expect
 * there. Paths are compared by a normalised key or by upper-cased stem, serials by their key form,
 * so spelling differences in either do not matter. Positions returned by the lookups count from 0
 * with -1 for no answer, while disc numbers taken as input count from 1.
 */
#include "media/disc_roster.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

namespace FennrelV4 {

std::string disc_roster_serial_key(const std::string& serial) {
    std::string kept;
    for (unsigned char c : serial)
        if (std::isalnum(c)) kept.push_back(char(std::toupper(c)));
    auto alpha = [&](size_t i) { return std::isalpha(static_cast<unsigned char>(kept[i])) != 0; };
    auto digit = [&](size_t i) { return std::isdigit(static_cast<unsigned char>(kept[i])) != 0; };
    // A letter in fifth place is skipped: "SLUSP01234" has prefix 5 and gives "SLUS-01234", as
    // does "SLUS_012.34" with prefix 4.
    const size_t prefix = kept.size() > 4 && alpha(4) ? 5 : 4;
    // This length test must come before the loops, which index without a check of their own.
    // Characters after the fifth digit are ignored.
    bool key = kept.size() >= prefix + 5;
    for (size_t i = 0; key && i < prefix; ++i) key = alpha(i);
    for (size_t i = prefix; key && i < prefix + 5; ++i) key = digit(i);
    if (key) return kept.substr(0, 4) + "-" + kept.substr(prefix, 5);
    std::string upper;
    for (unsigned char c : serial) upper.push_back(char(std::toupper(c)));
    return upper;
}

namespace {
namespace fs = std::filesystem;
std::string upper(std::string s) {
    for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}
std::string upper_stem(const std::string& p) { return upper(fs::path(p).stem().string()); }
}  // namespace

std::string disc_roster_key(const std::string& path) {
    std::error_code ec;
    fs::path p = fs::absolute(path, ec);
    if (ec) p = path;
    // Works on the text alone, so "a/../b" becomes "b" but symbolic links are not followed. The
    // file need not exist.
    p = p.lexically_normal();
    p.replace_extension();
    return p.string();
}

int disc_roster_index(const std::vector<std::string>& roster, const std::string& path) {
    if (path.empty()) return -1;
    const std::string key = disc_roster_key(path);
    for (size_t i = 0; i < roster.size(); ++i)
        if (disc_roster_key(roster[i]) == key) return int(i);
    // Reached when no full key matches, for example after the folder was moved. Two entries with
    // the same stem give -1 instead of a guess.
    const std::string stem = upper_stem(path);
    int found = -1;
    for (size_t i = 0; i < roster.size(); ++i) {
        if (upper_stem(roster[i]) != stem) continue;
        if (found >= 0) return -1;
        found = int(i);
    }
    return found;
}

int roster_index_for_disc(const std::vector<std::string>& roster, const std::string& path) {
    if (path.empty()) return -1;
    const std::string stem = upper_stem(path);
    for (size_t i = 0; i < roster.size(); ++i)
        if (upper_stem(roster[i]) == stem) return int(i);
    return -1;
}

int roster_index_for_disc_identity(const std::vector<std::string>& roster, const std::vector<std::string>& serials,
                                   const std::string& path, const std::string& boot_serial,
                                   std::string (*serial_of)(const std::string& roster_path)) {
    if (const int i = roster_index_for_disc(roster, path); i >= 0 || path.empty()) return i;
    const std::string key = disc_roster_serial_key(boot_serial);
    // Only a full key may identify a disc; without this test two odd or cut-off serials could
    // match by their plain upper-cased text.
    if (key.size() != 10 || key[4] != '-') return -1;
    int found = -1;
    for (size_t i = 0; i < roster.size(); ++i) {
        std::string serial = i < serials.size() ? serials[i] : std::string();
        // The images are asked only when there is no list at all. An empty entry in a given list
        // just leaves that disc out.
        if (serials.empty() && serial_of) serial = serial_of(roster[i]);
        if (serial.empty() || disc_roster_serial_key(serial) != key) continue;
        if (found >= 0) return -1;
        found = int(i);
    }
    return found;
}

std::string resolve_selected_disc(const std::vector<std::string>& roster, int n, const std::string& current) {
    if (roster.size() < 2 || n < 1 || size_t(n) > roster.size()) return current;
    const std::string& entry = roster[size_t(n - 1)];
    // Keeps the user's own copy, perhaps in another folder or format, instead of switching to the
    // roster's path for the same disc.
    if (!current.empty() && upper_stem(current) == upper_stem(entry)) return current;
    return entry;
}

std::string disc_roster_expected_serial(const std::vector<std::string>& roster,
                                        const std::vector<std::string>& serials,
                                        const std::vector<int32_t>& program_discs, const std::string& path,
                                        const std::string& build_serial) {
    if (serials.empty()) return build_serial;
    const int i = disc_roster_index(roster, path);
    // The program list counts from 1, hence i + 1. With {1, 3}, the entry at index 1 is disc 2, is
    // not listed, and gets the build's serial.
    if (!program_discs.empty() && i >= 0 &&
        std::find(program_discs.begin(), program_discs.end(), i + 1) == program_discs.end())
        return build_serial;
    if (i >= 0 && size_t(i) < serials.size()) return serials[size_t(i)];
    return {};
}

std::string disc_roster_serial_list(const std::vector<std::string>& serials) {
    std::string out;
    for (const std::string& s : serials) {
        if (s.empty()) continue;
        const std::string key = disc_roster_serial_key(s);
        if (!out.empty()) out += ", ";
        out += (key.size() == 10 && key[4] == '-') ? key : s;
    }
    return out;
}

int disc_roster_judge_serial(const std::vector<std::string>& serials, size_t roster_size, const std::string& serial) {
    // An incomplete list cannot prove a disc wrong, so a short list or one empty entry means no
    // judgement. This comes before the test for an empty serial, which counts as wrong only
    // against a complete list.
    if (serials.empty() || serials.size() < roster_size) return 0;
    for (const std::string& s : serials)
        if (s.empty()) return 0;
    if (serial.empty()) return 2;
    const std::string key = disc_roster_serial_key(serial);
    for (const std::string& s : serials)
        if (disc_roster_serial_key(s) == key) return 1;
    return 2;
}

std::string disc_roster_wrong_disc_sentence(const std::string& found, const std::string& needed) {
    if (!found.empty() && !needed.empty()) return "This disc is " + found + ". This build needs " + needed + ".";
    if (!found.empty()) return "This disc is " + found + ". This build is made for another disc.";
    if (!needed.empty()) return "No serial was found on this disc. This build needs " + needed + ".";
    return {};
}

}  // namespace FennrelV4

std::string region_label_from_serial(const std::string& serial) {
    // Three characters are enough for the "LSP" test; for such a short serial substr simply
    // returns what there is.
    if (serial.size() < 3) return {};
    std::string u = serial;
    for (char& c : u) c = char(std::toupper(static_cast<unsigned char>(c)));
    const std::string p4 = u.substr(0, 4);
    if (p4 == "SCUS" || p4 == "SLUS" || u.compare(0, 3, "LSP") == 0) return "(USA)";
    if (p4 == "SCES" || p4 == "SLES") return "(Europe)";
    if (p4 == "SCPS" || p4 == "SLPS" || p4 == "SLPM") return "(Japan)";
    return {};
}
