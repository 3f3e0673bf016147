// The SNES build's settings in config.ini: one table drives reading and
// writing, and single keys are set in place by the INI key writer.
#include "launcher/model/settings_file.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "config/settings/atomic_file.h"
#include "config/options/rewind_steps.h"
#include "core/checked_file.h"
#include "launcher/model/model.h"

namespace {

// How a row's value is spelled in the file. Everything but kText is held as an int32_t; kOutput,
// kVsync and kAspect have names for their numbers. A new kind needs a case in parse_value and,
// unless it is written as a plain number, one in value_text too.
enum Kind { kInt, kBool, kText, kOutput, kVsync, kAspect };

// Ties one INI key to one settings field by its byte offset, so loading and saving run the same
// loop over the table instead of naming each field.
struct Row {
    const char* section;
    const char* key;
    size_t offset;  // of the field in MarlLauncherCSettings
    size_t size;    // of a text field
    int32_t MarlLauncherCGameInfo::*offered;  // null: always
    Kind kind;
    // Bounds, both included. For kInt they are checked on reading and writing; the other number
    // kinds are checked against them only on saving, where they also keep value_text inside its
    // name arrays.
    int32_t lo, hi;
};

// F fills only the offset, so its rows give the size themselves, 0 for numbers. T fills offset and
// size together, which is why T rows seem to have one column fewer.
#define F(field) offsetof(MarlLauncherCSettings, field)
#define T(field) offsetof(MarlLauncherCSettings, field), sizeof(MarlLauncherCSettings::field)
using G = MarlLauncherCGameInfo;
// The count must follow the rows: too small does not compile, and too large leaves zeroed rows
// whose null section and key would reach the comparisons. The 40 in the two Guid rows is written
// by hand and must not exceed the room of one pad_guid entry, as load_line copies up to that many
// bytes.
const Row kSettings[26] = {
    {"Graphics", "WindowScale", F(window_scale), 0, nullptr, kInt, 1, 8},
    {"Graphics", "Fullscreen", F(fullscreen), 0, nullptr, kInt, 0, 2},
    {"Graphics", "IgnoreAspectRatio", F(ignore_aspect), 0, nullptr, kBool, 0, 1},
    {"Graphics", "LinearFiltering", F(linear_filter), 0, nullptr, kBool, 0, 1},
    {"Graphics", "OutputMethod", F(output_method), 0, nullptr, kOutput, 0, 2},
    {"Graphics", "Shader", T(shader_path), &G::shader_offered, kText, 0, 0},
    {"Graphics", "DisplayAspect", F(aspect), 0, &G::display_aspect_offered, kAspect, 0, 2},
    {"Graphics", "FrameBlend", F(frame_blend), 0, &G::frame_blend_offered, kBool, 0, 1},
    {"Graphics", "VSync", F(vsync), 0, &G::vsync_offered, kVsync, 1, 3},
    {"Graphics", "Renderer", T(renderer_name), &G::renderer_offered, kText, 0, 0},
    {"Sound", "EnableAudio", F(audio_enabled), 0, nullptr, kBool, 0, 1},
    {"Sound", "AudioFreq", F(audio_rate), 0, nullptr, kInt, 8000, 96000},
    {"Sound", "Volume", F(volume), 0, nullptr, kInt, 0, 100},
    {"Sound", "Msu1Enabled", F(msu1_enabled), 0, &G::msu1_offered, kBool, 0, 1},
    {"Sound", "Msu1Dir", T(msu1_folder), &G::msu1_offered, kText, 0, 0},
    {"General", "SkipLauncher", F(skip_launcher), 0, nullptr, kBool, 0, 1},
    {"General", "RunAhead", F(run_ahead), 0, &G::run_ahead_offered, kInt, 0, 4},
    {"Rewind", "Enabled", F(rewind_enabled), 0, &G::rewind_offered, kBool, 0, 1},
    {"Rewind", "Depth", F(rewind_depth), 0, &G::rewind_offered, kInt, FennrelV4::kRewindDepthMin, FennrelV4::kRewindDepthMax},
    {"Rewind", "Interval", F(rewind_interval), 0, &G::rewind_offered, kInt, FennrelV4::kRewindIntervalMin, FennrelV4::kRewindIntervalMax},
    {"Controller", "SourceP1", F(input_source[0]), 0, nullptr, kInt, 0, 2},
    {"Controller", "SourceP2", F(input_source[1]), 0, nullptr, kInt, 0, 2},
    {"GamepadMap", "Deadzone", F(deadzone[0]), 0, nullptr, kInt, 0, 100},
    {"GamepadMap", "DeadzoneP2", F(deadzone[1]), 0, nullptr, kInt, 0, 100},
    {"Controller", "GuidP1", F(pad_guid[0]), 40, nullptr, kText, 0, 0},
    {"Controller", "GuidP2", F(pad_guid[1]), 40, nullptr, kText, 0, 0},
};
#undef F
#undef T

// A row without a switch is always in use. One whose switch is 0 for this game is neither loaded
// nor saved, so its line in the file stays as the player left it.
bool offered(const Row& r, const MarlLauncherCGameInfo& g) { return !r.offered || g.*r.offered != 0; }

int32_t* int_field(MarlLauncherCSettings* s, const Row& r) {
    return reinterpret_cast<int32_t*>(reinterpret_cast<char*>(s) + r.offset);
}
int32_t int_value(const MarlLauncherCSettings* s, const Row& r) {
    int32_t v;
    std::memcpy(&v, reinterpret_cast<const char*>(s) + r.offset, sizeof v);
    return v;
}
char* text_field(MarlLauncherCSettings* s, const Row& r) { return reinterpret_cast<char*>(s) + r.offset; }
const char* text_field(const MarlLauncherCSettings* s, const Row& r) {
    return reinterpret_cast<const char*>(s) + r.offset;
}

// Plain comparisons do not depend on the locale and leave the bytes of UTF-8 text alone, which
// isspace may not be given as negative chars.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

std::string settings_trim(const std::string& t) {
    size_t a = 0, b = t.size();
    while (a < b && is_blank(t[a])) ++a;
    while (b > a && is_blank(t[b - 1])) --b;
    return t.substr(a, b - a);
}

// Accepts a decimal number only if it fills the whole text: "12" passes, "12px" stops at the p and
// fails. Empty text needs its own test, since strtol would stop at the terminator at once and it
// would pass as 0.
bool parse_int(const std::string& v, long* out) {
    if (v.empty()) return false;
    char* end = nullptr;
    const long n = std::strtol(v.c_str(), &end, 10);
    if (*end) return false;
    *out = n;
    return true;
}

// Turns file text into the stored number and sets `*out` only for a spelling it knows, so a
// mistyped value leaves the field as it was. Several spellings may give one number: "OpenGL" and
// "GL" are both 2.
bool parse_value(const Row& r, const std::string& v, int32_t* out) {
    long n = 0;
    switch (r.kind) {
    case kInt:
        // The range is tested while the number is still a long. One too large for strtol comes
        // back as the limit of long and fails here too, before the cast could change it.
        if (!parse_int(v, &n) || n < r.lo || n > r.hi) return false;
        *out = int32_t(n);
        return true;
    case kBool:
        if (lps_streq_ci(v.c_str(), "true") || v == "1") *out = 1;
        else if (lps_streq_ci(v.c_str(), "false") || v == "0") *out = 0;
        else return false;
        return true;
    case kOutput:
        if (lps_streq_ci(v.c_str(), "SDL")) *out = 0;
        else if (lps_streq_ci(v.c_str(), "SDL-Software") || lps_streq_ci(v.c_str(), "Software")) *out = 1;
        else if (lps_streq_ci(v.c_str(), "OpenGL") || lps_streq_ci(v.c_str(), "GL")) *out = 2;
        else return false;
        return true;
    // The stored numbers differ from the file's: "1" is stored as 1, "0" as 2 and "adaptive" as 3.
    // value_text turns them back the same way.
    case kVsync:
        if (v == "1" || lps_streq_ci(v.c_str(), "true")) *out = 1;
        else if (v == "0" || lps_streq_ci(v.c_str(), "false")) *out = 2;
        else if (lps_streq_ci(v.c_str(), "adaptive")) *out = 3;
        else return false;
        return true;
    case kAspect:
        if (v == "4:3" || lps_streq_ci(v.c_str(), "CRT") || v == "0") *out = 0;
        else if (v == "8:7" || lps_streq_ci(v.c_str(), "SquarePixels") || v == "1") *out = 1;
        else if (v == "1:1" || lps_streq_ci(v.c_str(), "SquareFrame") || v == "2") *out = 2;
        else return false;
        return true;
    // Text rows never get this far with success: load_line copies them itself, without going
    // through a number.
    case kText:
        return false;
    }
    return false;
}

// Gives a spelling that parse_value reads back as the same number, such as 1 to "SDL-Software" to
// 1. v must lie within the row's lo and hi, because it indexes the name arrays unchecked;
// launcher_settings_save tests that first.
std::string value_text(const Row& r, int32_t v) {
    static const char* const kOutputNames[3] = {"SDL", "SDL-Software", "OpenGL"};
    static const char* const kAspectNames[3] = {"4:3", "8:7", "1:1"};
    switch (r.kind) {
    case kOutput: return kOutputNames[v];
    case kAspect: return kAspectNames[v];
    case kVsync: return v == 1 ? "1" : v == 2 ? "0" : "adaptive";
    default: return std::to_string(v);
    }
}

// A null or empty config_path gives config.ini relative to the current directory.
const char* file_of(const MarlLauncherCGameInfo* g) {
    return g->config_path && g->config_path[0] ? g->config_path : "config.ini";
}

// Handles one line; `section` belongs to the caller and carries the last header on to the lines
// after it. A field is written at once, so when a key appears twice the later valid line wins.
void load_line(const std::string& raw, std::string& section, MarlLauncherCSettings* s, const MarlLauncherCGameInfo& g) {
    const std::string line = settings_trim(raw);
    if (line.empty() || line[0] == '#' || line[0] == ';') return;
    if (line[0] == '[') {
        const size_t close = line.find(']');
        // A header without its "]" clears the name, and as no row has an empty section, the keys
        // below it are ignored until the next header.
        section = close == std::string::npos ? std::string() : settings_trim(line.substr(1, close - 1));
        if (section.size() > 63) section.resize(63);
        return;
    }
    // Split at the first "=", so a text value may contain more of them.
    const size_t eq = line.find('=');
    if (eq == std::string::npos) return;
    const std::string key = settings_trim(line.substr(0, eq));
    std::string value = settings_trim(line.substr(eq + 1));
    for (const Row& r : kSettings) {
        if (!lps_streq_ci(r.section, section.c_str()) || !lps_streq_ci(r.key, key.c_str()) || !offered(r, g)) continue;
        if (r.kind == kText) {
            // The text must fit with its terminator: a 40-byte field takes at most 39 characters.
            // A longer one is ignored rather than cut, as half a path would name another file. "#"
            // and ";" are kept, since they can be part of a path.
            if (value.size() < r.size) std::memcpy(text_field(s, r), value.c_str(), value.size() + 1);
            return;
        }
        // Numbers and names may have a comment after them: "80 # quiet" is cut to "80" before it
        // is parsed.
        const size_t cut = value.find_first_of("#;");
        if (cut != std::string::npos) value = settings_trim(value.substr(0, cut));
        int32_t v;
        if (parse_value(r, value, &v)) std::memcpy(int_field(s, r), &v, sizeof v);
        return;
    }
}

// Tells whether a line sets `key`. With `commented` it accepts only a line switched off by "#",
// such as "# VSync = 1"; without it, only a live one. Spaces and tabs may stand before the key,
// after the "#" and before the "=".
bool key_line(const std::string& line, const std::string& key, bool commented) {
    size_t i = 0;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (commented) {
        if (i >= line.size() || line[i] != '#') return false;
        ++i;
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    } else if (i < line.size() && line[i] == '#') {
        return false;
    }
    if (line.size() - i < key.size() || !lps_streq_ci(line.substr(i, key.size()).c_str(), key.c_str())) return false;
    i += key.size();
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    // Only the beginning of the line has been compared so far. The "=" makes it the whole key:
    // without this test "Deadzone" would also match "DeadzoneP2 = 10".
    return i < line.size() && line[i] == '=';
}

// Whether a line is a section line ("[" after spaces and tabs), with its
// name. A header without its "]" ends the section before it but names no
// section (its name is left empty), as the readers take it
// (platform/input/keymap_file.h).
bool section_name(const std::string& line, std::string* name) {
    size_t i = 0;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= line.size() || line[i] != '[') return false;
    const size_t close = line.find(']', i + 1);
    name->clear();
    if (close != std::string::npos) *name = line.substr(i + 1, close - i - 1);
    return true;
}

}  // namespace

extern "C" {

int launcher_settings_supported(const MarlLauncherCGameInfo* g) {
    return g && g->system_name && lps_streq_ci(g->system_name, "SUPER NINTENDO");
}

// Changes only the fields that have a valid line in the file, so the caller must fill `s` with the
// defaults beforehand.
int32_t launcher_settings_load(MarlLauncherCSettings* s, const MarlLauncherCGameInfo* g) {
    if (!s || !launcher_settings_supported(g)) return 0;
    std::string text;
    const psx_file::Outcome got = psx_file::read_capped(file_of(g), psx_file::kIniCap, text);
    if (!got.ok()) {
        // A missing file is ordinary and passes in silence; any other refusal is reported, since
        // the player's settings exist but are not used.
        if (got.refusal != psx_file::Refusal::missing)
            std::fprintf(stderr, "[launcher] could not read %s (%s); the defaults serve\n", file_of(g),
                         got.reason().c_str());
        return 0;
    }
    std::string section;
    size_t at = 0;
    while (at < text.size()) {
        size_t nl = text.find('\n', at);
        const bool ends_line = nl != std::string::npos;
        if (!ends_line) nl = text.size();
        // A line longer than 2047 bytes is skipped whole: a piece of it must
        // never be read as a line of its own.
        if (nl - at + (ends_line ? 1 : 0) <= 2047) {
            const std::string block = text.substr(at, nl - at + (ends_line ? 1 : 0));
            load_line(block, section, s, *g);
        }
        // For a last line without a newline nl is text.size(), so this steps past the end and the
        // loop stops.
        at = nl + 1;
    }
    return 0;
}

// Writes only what differs from `base`, the settings to compare with. Keys the player did not
// change keep their lines, whatever spelling or comment they have.
void launcher_settings_save(const MarlLauncherCSettings* cur, const MarlLauncherCSettings* base,
                            const MarlLauncherCGameInfo* g) {
    if (!cur || !base || !launcher_settings_supported(g)) return;
    const char* path = file_of(g);
    for (const Row& r : kSettings) {
        if (!offered(r, *g)) continue;
        if (r.kind == kText) {
            const char* a = text_field(cur, r);
            const char* b = text_field(base, r);
            // Both texts must end within their field before strcmp may read them. A value with a
            // line break is left out, because the rest of it would become a line of its own in the
            // file.
            if (!std::memchr(a, 0, r.size) || !std::memchr(b, 0, r.size) || std::strcmp(a, b) == 0 ||
                std::strpbrk(a, "\r\n"))
                continue;
            launcher_ini_kv_write(path, r.section, r.key, a);
            continue;
        }
        const int32_t v = int_value(cur, r);
        // The range test also protects value_text, which indexes its names with v. A Volume of 101
        // is skipped and the file keeps its old value.
        if (v == int_value(base, r) || v < r.lo || v > r.hi) continue;
        // Each changed key is a full read and replacement of the file, so every call starts from
        // what the one before it wrote.
        launcher_ini_kv_write(path, r.section, r.key, value_text(r, v).c_str());
    }
    // The GamepadMap switches follow the input source: only source 2 turns one on, so going from 2
    // to 1 writes "false". They are written here because the table has no rows for them.
    for (int p = 0; p < 2; ++p)
        if (cur->input_source[p] != base->input_source[p])
            launcher_ini_kv_write(path, "GamepadMap", p ? "EnableGamepad2" : "EnableGamepad1",
                                  cur->input_source[p] == 2 ? "true" : "false");
}

// Sets one key and keeps the other lines, comments included, apart from later duplicates of that
// key. A missing file, section or key is created, and a null value writes an empty one. Returns
// false when the arguments are unusable, the file is refused or it can't be replaced.
bool launcher_ini_kv_write(const char* path, const char* section, const char* key, const char* value) {
    if (!path || !*path || !section || !key) return false;
    std::vector<std::string> lines;
    std::string text;
    // A file that is there but refused (a folder, a FIFO, past the cap) is
    // never replaced: its lines would be lost.
    const psx_file::Outcome got = psx_file::read_capped(path, psx_file::kIniCap, text);
    if (!got.ok() && got.refusal != psx_file::Refusal::missing) {
        std::fprintf(stderr, "[launcher] %s is not written (%s)\n", path, got.reason().c_str());
        return false;
    }
    if (got.ok()) {
        size_t at = 0;
        for (size_t nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1) {
            std::string line = text.substr(at, nl - at);
            while (!line.empty() && line.back() == '\r') line.pop_back();
            lines.push_back(line);
        }
        if (at < text.size()) {
            // The last line without its newline reads as any other; every
            // carriage return ending a line goes, so that writing the same
            // value twice leaves the same file.
            std::string line = text.substr(at);
            while (!line.empty() && line.back() == '\r') line.pop_back();
            lines.push_back(line);
        }
    }
    // Replaces the whole line when the key is found, so a comment at its end goes and the key
    // takes the caller's spelling.
    std::string entry = std::string(key) + " = " + (value ? value : "");
    if (entry.size() > 767) entry.resize(767);
    const std::string want = section;
    // Equal to lines.size() as long as no header matches; the loop stops at the first one that
    // does.
    size_t head = lines.size();
    for (size_t i = 0; i < lines.size() && head == lines.size(); ++i) {
        std::string name;
        if (section_name(lines[i], &name) && name.size() == want.size() && lps_streq_ci(name.c_str(), want.c_str()))
            head = i;
    }
    if (head < lines.size()) {
        // The section runs up to the next header of whatever name, or to the end of the file.
        size_t end = head + 1;
        std::string name;
        while (end < lines.size() && !section_name(lines[end], &name)) ++end;
        // Equal to `end` while nothing is found. The first pass looks for a live line and only the
        // second for a commented one, so with "# VSync = 1" above "VSync = 0" the live line is
        // changed and the remark stays. With only the remark there, it becomes the live line.
        size_t hit = end;
        for (int pass = 0; pass < 2 && hit == end; ++pass)
            for (size_t i = head + 1; i < end && hit == end; ++i)
                if (key_line(lines[i], key, pass == 1)) hit = i;
        size_t written = hit;
        if (hit < end) {
            lines[hit] = entry;
        } else {
            // The last line of the section that isn't blank, or the header itself. With the header
            // at 4, keys at 5 and 6, a blank at 7 and the next header at 8, the entry goes in at 7
            // and the blank still parts the sections.
            size_t after = head;
            for (size_t i = head + 1; i < end; ++i)
                if (lines[i].find_first_not_of(" \t") != std::string::npos) after = i;
            written = after + 1;
            lines.insert(lines.begin() + std::ptrdiff_t(written), entry);
        }
        // A later line for the same key (here or in a later section of the
        // same name) would win when the file is read: it goes, so the value
        // written is the value read back.
        bool same = true;
        // Starts below the line just written and runs to the end of the file. Lines above need no
        // look: the first live match in the first section of this name was the one taken.
        for (size_t i = written + 1; i < lines.size();) {
            std::string n;
            if (section_name(lines[i], &n)) {
                // Judged anew at each header, so equal keys in other sections are left alone.
                // Commented lines stay too, as they are never read.
                same = n.size() == want.size() && lps_streq_ci(n.c_str(), want.c_str());
            } else if (same && key_line(lines[i], key, false)) {
                lines.erase(lines.begin() + std::ptrdiff_t(i));
                // The next line has moved into position i, so i must not advance or that line
                // would be passed over.
                continue;
            }
            ++i;
        }
    } else {
        // A blank line parts the new section from the text above; an empty file, or one that
        // already ends in a blank line, gets none.
        if (!lines.empty() && !lines.back().empty()) lines.emplace_back();
        std::string header = "[" + want + "]";
        if (header.size() > 95) header.resize(95);
        lines.push_back(header);
        lines.push_back(entry);
    }
    std::string out;
    // Every line gets a plain newline, the last one too. As the carriage returns were dropped on
    // reading, a file with CR LF endings is put together with LF alone.
    for (const std::string& l : lines) out += l + "\n";
    // The player's file is replaced whole or not at all.
    std::string error;
    return FennrelV4::replace_file_atomically(path, out, &error);
}

}  // extern "C"
