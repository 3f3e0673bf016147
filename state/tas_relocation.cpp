/*
 * Reads a small text file that maps the disc paths of a recorded run to local ones, and accepts it
 * only as a whole. It is stepped through line by line: a heading, two digests, the number of
 * discs, then one row per disc with its number, content digest, recorded path and local path,
 * parted by tabs. Each row is checked against the roster and the disc itself, and the local paths
 * are handed out in roster order.
 */
#include "state/tas_relocation.h"

#include <filesystem>

#include "core/checked_file.h"

namespace psx_tas_disc_relocation {
namespace {

constexpr long long kMaxBytes = 67200;
constexpr size_t kMaxPath = 4095;

// Works on the text alone and resolves no links: /a/./b/../c becomes /a/c. Comparing paths in this
// form lets two spellings of one path match.
std::string normal(const std::string& p) { return std::filesystem::path(p).lexically_normal().string(); }

// The next line without its line feed; false at the end of the text or when
// the last line has no line feed.
bool next_line(const std::string& text, size_t* at, std::string* line) {
    if (*at >= text.size()) return false;
    const size_t nl = text.find('\n', *at);
    // An unfinished last line counts as missing, so a file cut off in mid-line is refused.
    if (nl == std::string::npos) return false;
    *line = text.substr(*at, nl - *at);
    *at = nl + 1;
    return true;
}

bool path_field_ok(const std::string& f) {
    return !f.empty() && f.size() <= kMaxPath && f.find_first_of("\r\n") == std::string::npos;
}

}  // namespace

bool hex64(const std::string& text) {
    if (text.size() != 64) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

bool load(const std::string& file, const std::string& first_digest, const std::string& second_digest,
          const std::vector<std::string>& roster, const std::string& selected_disc, const DiscDigestFn& digest,
          std::vector<std::string>* out) {
    if (!out || !digest) return false;
    if (roster.empty() || roster.size() > 8 || !hex64(first_digest) || !hex64(second_digest) || selected_disc.empty())
        return false;
    // A regular file only, opened without waiting and held to the cap: a
    // special file (a FIFO, a device) is never read, so nothing blocks on it.
    std::string text;
    if (!psx_file::read_capped(file, uint64_t(kMaxBytes), text).ok()) return false;
    size_t at = 0;
    std::string line;
    if (!next_line(text, &at, &line) || line != "PSX-ROSTER-RELOCATION-1") return false;
    if (!next_line(text, &at, &line) || line != first_digest) return false;
    if (!next_line(text, &at, &line) || line != second_digest) return false;
    if (!next_line(text, &at, &line) || line != std::to_string(roster.size())) return false;
    std::vector<std::string> kept, seen_roster;
    for (size_t i = 1; i <= roster.size(); ++i) {
        if (!next_line(text, &at, &line)) return false;
        // A NUL would end the path early in a call that takes a C string.
        if (line.find('\0') != std::string::npos) return false;
        std::vector<std::string> field;
        size_t from = 0;
        for (size_t tab; (tab = line.find('\t', from)) != std::string::npos; from = tab + 1)
            field.push_back(line.substr(from, tab - from));
        field.push_back(line.substr(from));
        // Three tabs make four fields; a tab inside a path makes a fifth, and the file is refused.
        if (field.size() != 4) return false;
        if (field[0] != std::to_string(i) || !hex64(field[1])) return false;
        if (!path_field_ok(field[2]) || !path_field_ok(field[3])) return false;
        const std::string recorded = normal(field[2]), local = normal(field[3]);
        if (!std::filesystem::path(local).has_root_directory()) return false;
        if (recorded != normal(roster[i - 1])) return false;
        // Both lists grow together, so index k is the same disc in each. Neither a recorded nor a
        // local path may appear twice.
        for (size_t k = 0; k < kept.size(); ++k)
            if (seen_roster[k] == recorded || kept[k] == local) return false;
        // Comes last, so a disc is digested only after its row has passed the cheaper checks.
        if (digest(local) != field[1]) return false;
        seen_roster.push_back(recorded);
        kept.push_back(local);
    }
    if (at != text.size()) return false;
    // The roster's first disc has to be the selected one. Up to here `out` is untouched, so a
    // refusal leaves the caller's list as it was.
    if (kept.front() != normal(selected_disc)) return false;
    *out = std::move(kept);
    return true;
}

}  // namespace psx_tas_disc_relocation
