/*
 * Reads a texture pack's config.yaml into settings, aliases and a list of notes about whatever
 * could not be used. The file is loaded whole under a size cap, then taken line by line; each line
 * is split at its first colon and goes to the option setter or, when indented below the Aliases
 * line, to the alias reader. Only this flat subset of YAML is understood. A bad line costs a note
 * and leaves the setting as it was, and reading goes on, except after a block indicator on the
 * last line.
 */
#include "replace/hd/duck_config.h"

#include "core/checked_file.h"

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>

namespace duck_config {

// Returns a view into the caller's text, so that text must outlive the result. All-blank input
// gives an empty view.
std::string_view trim(std::string_view t) {
    constexpr std::string_view kBlank = " \t\r\n";
    const size_t a = t.find_first_not_of(kBlank);
    if (a == std::string_view::npos) return {};
    const size_t b = t.find_last_not_of(kBlank);
    return t.substr(a, b - a + 1);
}

// Quotes are looked at first, so a # inside a quoted value survives. In an unquoted value a
// comment needs a blank before it: "8 # note" gives 8, while a#b stays whole.
std::string_view unquote(std::string_view text) {
    const std::string_view t = trim(text);
    // The length test keeps a lone quote from counting as both the opening and the closing one.
    if (t.size() >= 2 && ((t.front() == '"' && t.back() == '"') || (t.front() == '\'' && t.back() == '\'')))
        return t.substr(1, t.size() - 2);
    const size_t comment = t.find(" #");
    if (comment != std::string_view::npos) return trim(t.substr(0, comment));
    return t;
}

// Makes file text printable for a note: a tab becomes \x09. limit counts input bytes, so the
// result can be longer than it.
std::string shown(std::string_view text, size_t limit) {
    std::string out;
    for (size_t i = 0; i < text.size() && i < limit; ++i) {
        // Without the unsigned cast, bytes from 0x80 up could be negative and print as more than
        // two hex digits.
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c < 0x7F) {
            out += char(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    if (text.size() > limit) out += "...";
    return out;
}

}  // namespace duck_config

namespace {

namespace fs = std::filesystem;
using duck_config::shown;
using duck_config::trim;
using duck_config::unquote;

constexpr uint64_t kFileMax = 1048576;
constexpr size_t kLineMax = 4096;
constexpr uint64_t kBudgetMax = 67108864;

// Yields lines without their newline. A last line lacking one still counts, but a final newline
// adds no empty line: "a\nb" gives a and b, "a\n" gives just a.
struct Reader {
    std::string_view text;
    size_t at = 0;
    bool next(std::string_view* line) {
        if (at > text.size() || (at == text.size() && (at == 0 || text[at - 1] == '\n'))) return false;
        const size_t nl = text.find('\n', at);
        const size_t end = nl == std::string_view::npos ? text.size() : nl;
        *line = text.substr(at, end - at);
        // One past the size marks an unterminated last line as used up, so the next call stops.
        at = nl == std::string_view::npos ? text.size() + 1 : nl + 1;
        return true;
    }
};

// Points into the given config, or is null when the key is no integer option. Matching is
// case-sensitive.
uint16_t* integer_field(DuckTexturePackConfig& c, std::string_view key) {
    if (key == "MaxVRAMWriteSplits") return &c.MaxVRAMWriteSplits;
    if (key == "MaxVRAMWriteCoalesceWidth") return &c.MaxVRAMWriteCoalesceWidth;
    if (key == "MaxVRAMWriteCoalesceHeight") return &c.MaxVRAMWriteCoalesceHeight;
    if (key == "DumpTextureWidthThreshold") return &c.DumpTextureWidthThreshold;
    if (key == "DumpTextureHeightThreshold") return &c.DumpTextureHeightThreshold;
    if (key == "DumpVRAMWriteWidthThreshold") return &c.DumpVRAMWriteWidthThreshold;
    if (key == "DumpVRAMWriteHeightThreshold") return &c.DumpVRAMWriteHeightThreshold;
    return nullptr;
}

uint8_t* boolean_field(DuckTexturePackConfig& c, std::string_view key) {
    if (key == "DumpTexturePages") return &c.DumpTexturePages;
    if (key == "DumpFullTexturePages") return &c.DumpFullTexturePages;
    if (key == "DumpTextureForceAlphaChannel") return &c.DumpTextureForceAlphaChannel;
    if (key == "DumpVRAMWriteForceAlphaChannel") return &c.DumpVRAMWriteForceAlphaChannel;
    if (key == "DumpC16Textures") return &c.DumpC16Textures;
    if (key == "ReducePaletteRange") return &c.ReducePaletteRange;
    if (key == "ConvertCopiesToWrites") return &c.ConvertCopiesToWrites;
    if (key == "ReplacementScaleLinearFilter") return &c.ReplacementScaleLinearFilter;
    return nullptr;
}

// Tries the key as an integer, a boolean and a cache limit in turn; a key that fits none of them
// ends as a note.
void apply_option(DuckConfigRead& out, std::string_view key, std::string_view value) {
    const std::string k = shown(key);
    if (uint16_t* field = integer_field(out.config, key)) {
        uint16_t v = 0;
        if (!duck_names::number(value, &v)) out.notes.push_back("invalid config.yaml integer: " + k);
        else *field = v;
        return;
    }
    if (uint8_t* field = boolean_field(out.config, key)) {
        // Lowercases a copy, so True and ON are accepted as well.
        std::string v(value);
        for (char& ch : v)
            if (ch >= 'A' && ch <= 'Z') ch = char(ch - 'A' + 'a');
        if (v == "1" || v == "on" || v == "yes" || v == "true") *field = 1;
        else if (v == "0" || v == "no" || v == "off" || v == "false") *field = 0;
        else out.notes.push_back("invalid config.yaml boolean: " + k);
        return;
    }
    if (key == "MaxHashCacheEntries" || key == "MaxHashCacheVRAMUsageMB" || key == "MaxReplacementCacheVRAMUsage") {
        uint32_t v = 0;
        if (!duck_names::number(value, &v)) {
            out.notes.push_back("invalid config.yaml cache limit: " + k);
        } else if (key == "MaxHashCacheEntries") {
            out.hash_cache_limit = v < 4096u ? v : 4096u;
        } else {
            // The product needs 64 bits: 4096 MB is already 2^32 bytes. It is then capped at 64
            // MiB, so 32 gives 33554432 and 100 gives 67108864.
            const uint64_t bytes = uint64_t(v) * 1048576u;
            (key == "MaxHashCacheVRAMUsageMB" ? out.snapshot_budget : out.decode_budget) =
                bytes < kBudgetMax ? bytes : kBudgetMax;
        }
        return;
    }
    out.notes.push_back("unsupported config.yaml option: " + k);
}

// Relative, no "..", an image extension.
bool usable_alias_path(std::string_view path) {
    if (path.empty()) return false;
    const fs::path p{std::string(path)};
    if (p.has_root_directory() || p.has_root_name()) return false;
    // Compares whole path components, so a..b.png passes while a/../b.png does not.
    for (const fs::path& part : p)
        if (part == "..") return false;
    return duck_names::image_extension(path);
}

// One alias line; false when the reading stops (a block indicator on the
// last line).
bool read_alias(DuckConfigRead& out, Reader& r, std::string_view key, std::string_view value,
                const std::string& replacements_dir) {
    // The name parser takes a C string, and the key is a view without a terminator of its own.
    const std::string name(key);
    DuckTextureKey k{};
    if (!duck_texture_parse_name(name.c_str(), &k)) {
        out.notes.push_back("invalid alias key: " + shown(key));
        return true;
    }
    std::string_view path = value;
    // With a block indicator the path stands on the following line. It is taken from the shared
    // reader, so the main loop does not see that line again, even if it is refused here.
    if (value == "|" || value == "|-" || value == ">" || value == ">-") {
        std::string_view next;
        if (!r.next(&next)) {
            out.notes.push_back("unsupported alias block");
            return false;
        }
        // Asks for four leading blanks. A shorter blank line passes, but then trims to an empty
        // path and is noted as (none).
        for (size_t i = 0; i < 4 && i < next.size(); ++i) {
            if (next[i] != ' ' && next[i] != '\t') {
                out.notes.push_back("unsupported alias block");
                return true;
            }
        }
        path = trim(next);
    }
    if (!usable_alias_path(path)) {
        out.notes.push_back("unsupported alias path: " + (path.empty() ? std::string("(none)") : shown(path, 255)));
        return true;
    }
    // Joined only after the path is known to be relative; an absolute one would replace the folder
    // instead of extending it.
    const std::string target = (fs::path(replacements_dir) / std::string(path)).string();
    // stat follows symbolic links, so a link to a regular file is accepted.
    struct stat st {};
    if (::stat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        out.notes.push_back("alias target missing or not a regular file: " + shown(path, 255));
        return true;
    }
    out.aliases.push_back(DuckConfigAlias{k, name, target});
    return true;
}

}  // namespace

// Starts from a fresh result, so nothing from an earlier read remains.
void duck_config_read_text(std::string_view text, const std::string& replacements_dir, DuckConfigRead* out) {
    if (!out) return;
    *out = DuckConfigRead{};
    Reader r{text};
    bool in_aliases = false;
    for (std::string_view raw; r.next(&raw);) {
        const std::string_view s = trim(raw);
        // Comes before the length test, so an overlong comment line is skipped without a note.
        if (s.empty() || s.front() == '#') continue;
        if (raw.size() > kLineMax) {
            out->notes.push_back("oversized config.yaml line");
            continue;
        }
        // Later colons stay in the value.
        const size_t colon = s.find(':');
        if (colon == std::string_view::npos) {
            out->notes.push_back("unsupported config.yaml syntax");
            continue;
        }
        const std::string_view key = unquote(s.substr(0, colon));
        const std::string_view value = unquote(s.substr(colon + 1));
        if (raw.front() == ' ' || raw.front() == '\t') {
            if (!in_aliases) {
                out->notes.push_back("unsupported nested config.yaml option: " + shown(key));
                continue;
            }
            // False means no lines are left to read; what was gathered so far is kept.
            if (!read_alias(*out, r, key, value, replacements_dir)) return;
            continue;
        }
        if (key == "Aliases") {
            in_aliases = true;
            continue;
        }
        // Any unindented option closes the alias section; blank lines, comments and lines without
        // a colon leave it open.
        in_aliases = false;
        apply_option(*out, key, value);
    }
}

// Resets the result itself because the early returns never reach the text reader. A missing file
// is normal and leaves the defaults without a note.
void duck_config_read_file(const std::string& root, const std::string& replacements_dir, DuckConfigRead* out) {
    if (!out) return;
    *out = DuckConfigRead{};
    const fs::path file = fs::path(root) / "config.yaml";
    // Never waits on a FIFO; a folder, a device or a file past 1 MiB is
    // named with its own reason and the pack's defaults serve.
    std::string text;
    const psx_file::Outcome got = psx_file::read_capped(file.string(), kFileMax, text);
    if (got.refusal == psx_file::Refusal::missing) return;
    if (!got.ok()) {
        out->notes.push_back("config.yaml not read: " + got.reason());
        return;
    }
    duck_config_read_text(text, replacements_dir, out);
}
