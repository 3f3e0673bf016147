#include "media/cue_sheet.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <system_error>

#include "core/checked_file.h"
#include "media/start_reads.h"

namespace fs = std::filesystem;

namespace FennrelV4 {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

std::string upper(const std::string& s) {
    std::string out(s);
    for (char& c : out) c = ascii_upper(c);
    return out;
}

// A small cursor over one line that reads the way the C library's scanf
// family does for the directives the sheet commands use: white space matches
// any amount (also none), numbers skip leading white space and take a sign.
struct Scan {
    const std::string& s;
    size_t pos = 0;

    void skip_ws() {
        while (pos < s.size() && is_space(s[pos])) ++pos;
    }
    bool literal(const char* word) {
        for (const char* w = word; *w; ++w) {
            if (pos >= s.size() || s[pos] != *w) return false;
            ++pos;
        }
        return true;
    }
    bool ch(char c) {
        if (pos >= s.size() || s[pos] != c) return false;
        ++pos;
        return true;
    }
    // %d. Values beyond the int range are held at its limits.
    bool number(int64_t& out) {
        skip_ws();
        size_t p = pos;
        bool neg = false;
        if (p < s.size() && (s[p] == '+' || s[p] == '-')) {
            neg = s[p] == '-';
            ++p;
        }
        if (p >= s.size() || s[p] < '0' || s[p] > '9') return false;
        int64_t v = 0;
        while (p < s.size() && s[p] >= '0' && s[p] <= '9') {
            if (v <= int64_t(INT_MAX) + 1) v = v * 10 + (s[p] - '0');
            ++p;
        }
        if (neg) v = -v;
        if (v > INT_MAX) v = INT_MAX;
        if (v < INT_MIN) v = INT_MIN;
        out = v;
        pos = p;
        return true;
    }
    // %Ns: a word of at most `max` characters.
    bool word(std::string& out, size_t max) {
        skip_ws();
        size_t start = pos;
        while (pos < s.size() && !is_space(s[pos]) && pos - start < max) ++pos;
        if (pos == start) return false;
        out.assign(s, start, pos - start);
        return true;
    }
};

// "<KEYWORD> mm:ss:ff" with leading white space; the time in sectors.
// A time that is negative or beyond 32 bits is malformed.
std::optional<uint32_t> time_value(Scan& sc) {
    int64_t mm, ss, ff;
    if (!sc.number(mm) || !sc.ch(':') || !sc.number(ss) || !sc.ch(':') || !sc.number(ff)) return std::nullopt;
    int64_t t = (mm * 60 + ss) * 75 + ff;
    if (t < 0 || t > int64_t(UINT32_MAX)) return std::nullopt;
    return uint32_t(t);
}

bool exists_no_throw(const fs::path& p) {
    std::error_code ec;
    fs::file_status st = fs::status(p, ec);
    return st.type() != fs::file_type::none && st.type() != fs::file_type::not_found;
}

bool is_directory_no_throw(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec);
}

// A regular file (links followed): a folder, a FIFO or a device in a track's
// place is never opened as a disc's payload.
bool is_present_file(const fs::path& p) { return psx_file::classify(p.string()).ok(); }

bool equal_ci(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (ascii_upper(a[i]) != ascii_upper(b[i])) return false;
    return true;
}

// Directory entries in iteration order; errors end the list.
std::vector<fs::path> list_dir(const fs::path& dir) {
    std::vector<fs::path> out;
    std::error_code ec;
    fs::directory_iterator it(dir, ec), end;
    while (!ec && it != end) {
        out.push_back(it->path());
        it.increment(ec);
    }
    return out;
}

std::string quoted(const std::string& s) { return "\"" + s + "\""; }

// A sheet's file name as written, against the sheet's folder (back slashes
// read as separators).
fs::path cue_relative_candidate(const fs::path& folder, const std::string& name) {
    std::string n = name;
    for (char& c : n)
        if (c == '\\') c = '/';
    return fs::path(n).has_root_directory() ? fs::path(n) : folder / n;
}

bool owns_image(const fs::path& cue, const fs::path& image) {
    CueSheet sheet = parse_cue_sheet(cue);
    if (!sheet.usable()) return false;
    for (const CueFileRef& f : sheet.files)
        if (same_file_path(f.path, image)) return true;
    return false;
}

// Cue lines are short; a longer one (a binary file named .cue, say) is
// skipped without being held in memory.
constexpr size_t kMaxLine = 64 * 1024;

bool read_line(std::FILE* in, std::string& line, bool& too_long) {
    line.clear();
    too_long = false;
    bool any = false;
    for (;;) {
        const int c = std::getc(in);
        if (c == EOF) return any;
        any = true;
        if (c == '\n') return true;
        if (line.size() < kMaxLine) line.push_back(char(c));
        else too_long = true;
    }
}

const char* const kImageExtensions[] = {".bin", ".img", ".iso", ".car"};

CueSheet read_cue_sheet(const fs::path& cue_path);

// The sheets a start's window keeps (media/start_reads.h).
struct KeptCue {
    std::string path;
    DiscFileStamp stamp;
    CueSheet sheet;
};

thread_local std::vector<KeptCue> t_kept_cues;

void forget_kept_cues() {
    t_kept_cues.clear();
    t_kept_cues.shrink_to_fit();
}

}  // namespace

bool CueSheet::usable() const {
    if (!ok || files.empty()) return false;
    for (const CueFileRef& f : files)
        if (!f.binary || !f.present) return false;
    return true;
}

bool CueSheet::has_non_binary_file() const {
    for (const CueFileRef& f : files)
        if (!f.binary) return true;
    return false;
}

uint64_t CueSheet::data_file_index() const {
    for (const CueTrackRef& t : tracks)
        if (!t.audio && t.file_index < files.size()) return t.file_index;
    return 0;
}

CueSheet parse_cue_sheet(const fs::path& cue_path) {
    // A start asks for the chosen sheet at several stages: inside its window
    // the first parse is served again while the file keeps its stamp.
    if (!start_reads_open()) return read_cue_sheet(cue_path);
    const std::string key = cue_path.string();
    DiscFileStamp stamp;
    if (!regular_file_stamp(key, stamp)) return read_cue_sheet(cue_path);
    for (const KeptCue& k : t_kept_cues)
        if (k.path == key && k.stamp == stamp) {
            ++start_reads_tally().cue_served;
            return k.sheet;
        }
    CueSheet sheet = read_cue_sheet(cue_path);
    if (!sheet.ok) return sheet;
    ++start_reads_tally().cue_parsed;
    start_reads_forget_at_close(forget_kept_cues);
    for (KeptCue& k : t_kept_cues)
        if (k.path == key) {
            k.stamp = stamp;  // the file changed: the newer parse stands
            k.sheet = sheet;
            return sheet;
        }
    t_kept_cues.push_back(KeptCue{key, stamp, sheet});
    return sheet;
}

namespace {

CueSheet read_cue_sheet(const fs::path& cue_path) {
    CueSheet sheet;
    // Never waits on a FIFO, takes a regular file only and at most 1 MiB of
    // it: a device or a huge sparse file in the sheet's place is refused
    // before a byte is read.
    std::string text;
    const psx_file::Outcome got = psx_file::read_capped(cue_path.string(), psx_file::kCueCap, text);
    if (!got.ok()) {
        sheet.why = got.reason();
        return sheet;
    }
    sheet.ok = true;
    // Sheets saved by Windows editors and some disc tools start with a UTF-8
    // byte order mark; it is not part of the first keyword.
    if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
    if (text.empty()) return sheet;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(::fmemopen(text.data(), text.size(), "rb"), &std::fclose);
    if (!file) {
        sheet.ok = false;
        sheet.why = std::strerror(errno);
        return sheet;
    }
    std::FILE* in = file.get();
    const fs::path folder = cue_path.parent_path();

    int32_t pending = -1;   // track announced by TRACK, waiting for INDEX 01
    int32_t last = -1;      // number of the last track added
    uint32_t pregap = 0;
    bool has_index00 = false;
    uint32_t index00 = 0;
    bool audio = false, mode1 = false;
    uint32_t sector_bytes = 0;

    std::string line;
    bool too_long = false;
    while (read_line(in, line, too_long)) {
        if (too_long) continue;  // not a sheet line; never held whole in memory
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::string up = upper(line);
        Scan sc{up};
        sc.skip_ws();

        // FILE is only ever the line's first keyword; REM PROFILE and the
        // like are comments.
        if (sc.literal("FILE") && (sc.pos == up.size() || is_space(up[sc.pos]) || up[sc.pos] == '"')) {
            const size_t p = sc.pos;
            std::string name, type;
            bool have_name = false;
            size_t after = p;
            size_t q = line.find('"', p);
            if (q != std::string::npos) {
                size_t close = line.find('"', q + 1);
                if (close != std::string::npos && close > q + 1) {
                    name = line.substr(q + 1, close - q - 1);
                    have_name = true;
                    after = close + 1;
                }
            } else {
                Scan ns{line, p};
                if (ns.word(name, std::string::npos)) {
                    have_name = true;
                    after = ns.pos;
                }
            }
            if (have_name) {
                Scan ts{line, after};
                ts.word(type, std::string::npos);
                CueFileRef f;
                f.name = name;
                f.binary = equal_ci(type, "BINARY");
                // The entry named as written is looked at once: only when
                // nothing answers there is the folder searched for it in
                // another case (and what is found looked at again).
                const fs::path as_written = cue_relative_candidate(folder, name);
                psx_file::Outcome kind = psx_file::classify(as_written.string());
                if (kind.refusal == psx_file::Refusal::missing || kind.refusal == psx_file::Refusal::unreadable) {
                    f.path = resolve_cue_relative_file(folder, name).string();
                    kind = psx_file::classify(f.path);
                } else {
                    f.path = as_written.string();
                }
                f.present = kind.ok();
                if (!kind.ok() && kind.refusal != psx_file::Refusal::missing) f.problem = kind.reason();
                sheet.files.push_back(std::move(f));
            }
            pending = last = -1;
            pregap = 0;
            has_index00 = false;
            index00 = 0;
            continue;
        }

        sc.pos = 0;
        sc.skip_ws();
        if (sc.literal("TRACK")) {
            int64_t number;
            std::string mode;
            if (!sc.number(number) || !sc.word(mode, 31)) continue;
            pending = int32_t(number);
            last = -1;
            pregap = 0;
            has_index00 = false;
            index00 = 0;
            mode1 = mode.rfind("MODE1", 0) == 0;
            if (mode.find("AUDIO") != std::string::npos) {
                audio = true;
                sector_bytes = 2352;
            } else {
                audio = false;
                sector_bytes = 0;
                size_t slash = mode.find('/');
                if (slash != std::string::npos) {
                    Scan ms{mode, slash + 1};
                    int64_t size;
                    if (ms.number(size) && (size == 2048 || size == 2336 || size == 2352)) sector_bytes = uint32_t(size);
                }
            }
            continue;
        }

        sc.pos = 0;
        sc.skip_ws();
        if (sc.literal("PREGAP")) {
            std::optional<uint32_t> t = time_value(sc);
            if (t && pending >= 1) pregap = *t;
            continue;
        }

        sc.pos = 0;
        sc.skip_ws();
        if (sc.literal("POSTGAP")) {
            std::optional<uint32_t> t = time_value(sc);
            if (t && last >= 0 && !sheet.tracks.empty() && sheet.tracks.back().number == last)
                sheet.tracks.back().postgap = *t;
            continue;
        }

        sc.pos = 0;
        sc.skip_ws();
        if (sc.literal("INDEX")) {
            int64_t index;
            if (!sc.number(index)) continue;
            std::optional<uint32_t> t = time_value(sc);
            if (!t || pending < 1 || sheet.files.empty()) continue;
            if (index == 0) {
                has_index00 = true;
                index00 = *t;
            } else if (index == 1) {
                CueTrackRef tr;
                tr.number = pending;
                tr.audio = audio;
                tr.file_index = sheet.files.size() - 1;
                tr.index01 = *t;
                tr.index00 = index00;
                tr.has_index00 = has_index00;
                tr.pregap = pregap;
                tr.postgap = 0;
                tr.sector_bytes = sector_bytes;
                tr.mode1 = mode1 && !audio;
                sheet.tracks.push_back(tr);
                last = pending;
                pending = -1;
            }
            continue;
        }
        // REM, CATALOG, FLAGS, TITLE, ...: nothing to take.
    }
    return sheet;
}

}  // namespace

fs::path resolve_cue_relative_file(const fs::path& folder, const std::string& name) {
    const fs::path candidate = cue_relative_candidate(folder, name);
    if (exists_no_throw(candidate)) return candidate;
    const fs::path parent = candidate.parent_path();
    if (is_directory_no_throw(parent)) {
        const std::string want = candidate.filename().string();
        for (const fs::path& entry : list_dir(parent))
            if (equal_ci(entry.filename().string(), want)) return entry;
    }
    return candidate;
}

bool path_has_extension_ci(const fs::path& path, const std::string& extension) {
    return equal_ci(path.extension().string(), extension);
}

fs::path absolute_or_self(const fs::path& path) {
    if (path.has_root_directory()) return path;
    std::error_code ec;
    fs::path abs = fs::absolute(path, ec);
    return ec ? path : abs;
}

bool same_file_path(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    if (exists_no_throw(a) && exists_no_throw(b)) {
        bool eq = fs::equivalent(a, b, ec);
        if (!ec) return eq;
    }
    return a.lexically_normal() == b.lexically_normal();
}

fs::path find_owning_cue(const fs::path& image) {
    fs::path sibling = image;
    sibling.replace_extension(".cue");
    if (exists_no_throw(sibling) && owns_image(sibling, image)) return sibling;
    const fs::path parent = image.parent_path();
    if (!is_directory_no_throw(parent.empty() ? fs::path(".") : parent)) return {};
    for (const fs::path& entry : list_dir(parent.empty() ? fs::path(".") : parent)) {
        if (!path_has_extension_ci(entry, ".cue")) continue;
        if (same_file_path(entry, sibling)) continue;
        if (owns_image(entry, image)) return entry;
    }
    return {};
}

DiscPathResolution resolve_disc_path(const fs::path& path) {
    DiscPathResolution r;
    r.requested = absolute_or_self(path).string();
    r.mount_path = r.payload_path = r.requested;
    const fs::path req = r.requested;

    if (path_has_extension_ci(req, ".chd")) return r;

    if (path_has_extension_ci(req, ".cue")) {
        CueSheet sheet = parse_cue_sheet(req);
        const uint64_t di = sheet.data_file_index();
        if (sheet.usable()) {
            r.mounts_cue = true;
            r.payload_path = di < sheet.files.size() ? sheet.files[di].path : r.requested;
            return r;
        }
        fs::path fallback;
        if (di < sheet.files.size() && sheet.files[di].binary && sheet.files[di].present) fallback = sheet.files[di].path;
        if (fallback.empty())
            for (const CueFileRef& f : sheet.files)
                if (f.binary && f.present) {
                    fallback = f.path;
                    break;
                }
        if (fallback.empty())
            for (const char* ext : kImageExtensions) {
                fs::path c = req;
                c.replace_extension(ext);
                if (is_present_file(c)) {
                    fallback = c;
                    break;
                }
            }
        if (fallback.empty() && is_directory_no_throw(req.parent_path())) {
            const std::string stem = req.stem().string();
            for (const fs::path& entry : list_dir(req.parent_path())) {
                if (entry.stem().string() != stem) continue;
                bool image_ext = false;
                for (const char* ext : kImageExtensions) image_ext = image_ext || path_has_extension_ci(entry, ext);
                if (image_ext && is_present_file(entry)) {
                    fallback = entry;
                    break;
                }
            }
        }
        const std::string sheet_name = quoted(req.filename().string());
        if (!fallback.empty()) {
            r.mount_path = r.payload_path = absolute_or_self(fallback).string();
            r.payload_fallback = true;
            std::string missing;
            for (const CueFileRef& f : sheet.files) {
                if (f.present) continue;
                if (!missing.empty()) missing += ", ";
                missing += quoted(f.name);
            }
            // What is wrong with the sheet comes first (the files it names
            // but lacks, or why it could not be read): the image played
            // instead may be another game's of the same name.
            std::string problem;
            if (!missing.empty())
                problem = " references files that are not next to it: " + missing;
            else if (!sheet.ok)
                problem = " could not be read" + (sheet.why.empty() ? std::string() : " (" + sheet.why + ")");
            else if (sheet.files.empty())
                problem = " names no FILE";
            else if (sheet.has_non_binary_file())
                problem = " references a non-BINARY track payload (WAVE/MP3)";
            else
                problem = " does not resolve to a usable BINARY payload";
            r.message = "The cue sheet " + sheet_name + problem + "; playing " + quoted(fallback.filename().string()) +
                        " instead. CD audio tracks described by the cue will not be available.";
            return r;
        }
        if (!sheet.ok) {
            r.message = "The cue sheet " + sheet_name + " could not be read" +
                        (sheet.why.empty() ? std::string() : " (" + sheet.why + ")") + ".";
        } else if (sheet.has_non_binary_file()) {
            r.message = "The cue sheet " + sheet_name +
                        " references a non-BINARY track payload (WAVE/MP3), which has no fixed sector geometry "
                        "and cannot be mounted.";
        } else if (!sheet.files.empty()) {
            // Missing files and entries that are there but not files (a
            // folder, a FIFO) are told apart.
            std::string list, unusable;
            for (const CueFileRef& f : sheet.files) {
                if (f.present) continue;
                std::string& to = f.problem.empty() ? list : unusable;
                if (!to.empty()) to += ", ";
                to += quoted(f.name) + (f.problem.empty() ? "" : " (" + f.problem + ")");
            }
            if (!list.empty())
                r.message = "The cue sheet " + sheet_name + " references files that are not next to it: " + list + ".";
            if (!unusable.empty())
                r.message += std::string(r.message.empty() ? "" : " ") + "The cue sheet " + sheet_name +
                             " references track files that cannot be used: " + unusable + ".";
        } else {
            r.message = "The cue sheet " + sheet_name + " names no FILE.";
        }
        return r;
    }

    bool image_ext = false;
    for (const char* ext : kImageExtensions) image_ext = image_ext || path_has_extension_ci(req, ext);
    if (!image_ext) return r;

    const fs::path cue = find_owning_cue(req);
    if (cue.empty()) return r;
    CueSheet sheet = parse_cue_sheet(cue);
    const uint64_t di = sheet.data_file_index();
    r.mount_path = absolute_or_self(cue).string();
    r.payload_path = di < sheet.files.size() ? sheet.files[di].path : r.requested;
    r.mounts_cue = true;
    r.cue_substituted = true;
    if (sheet.tracks.size() > 1)
        r.message = "Mounting " + quoted(cue.filename().string()) + " instead of " + quoted(req.filename().string()) +
                    " so the disc's " + std::to_string(sheet.tracks.size()) +
                    " tracks (including CD audio) are available.";
    return r;
}

}  // namespace FennrelV4
