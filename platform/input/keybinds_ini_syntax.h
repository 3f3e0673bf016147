// The line syntax of keybinds.ini, the one both its readers use (the game's
// key map and the launcher's Controls page), so that a file binds the same
// keys in both: lines are split at '\n' only (a NUL byte is a character of
// its line) and cut at 255 bytes; blanks around a line go; a line that then
// starts with '#' or ';' is a comment; a section line starts with '[' and is
// named by the text up to its first ']' (or the line's end); "[playerN..."
// is player N's section, blanks and a '+' allowed before N's digits (1 to 5
// bind, any other number names nobody); a binding is "key = first[, second]",
// the key compared in lower case and the two names split at the first comma
// after the value's first character (", , X" binds the comma key itself).
#pragma once

#include <cctype>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/input/ini_lines.h"
#include "platform/input/keys.h"

namespace fennrel::platform {

constexpr size_t kKeybindsIniLineMost = 255;

struct KeybindsIniLine {
    enum Kind { blank, section_line, pair, other } kind = blank;
    std::string section;  // a section line's name, up to its ']'
    int player = 0;       // a "[playerN" section's N (0: none, or past 999)
    std::string key;      // a pair's key, lower case
    std::string first;    // a pair's first name, trimmed
    std::string second;   // its second name, trimmed ("" when there is none)
};

// One line as split at '\n', before it is cut.
inline KeybindsIniLine keybinds_ini_line(std::string_view raw) {
    KeybindsIniLine out;
    const std::string line = ini_trim(raw.substr(0, kKeybindsIniLineMost));
    if (line.empty() || line[0] == '#' || line[0] == ';') return out;
    if (line[0] == '[') {
        out.kind = KeybindsIniLine::section_line;
        const size_t close = line.find(']');
        out.section = line.substr(1, close == std::string::npos ? std::string::npos : close - 1);
        if (line.compare(1, 6, "player") == 0) {
            size_t i = 7;
            while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
            if (i < line.size() && line[i] == '+') ++i;
            if (i < line.size() && std::isdigit(static_cast<unsigned char>(line[i]))) {
                long n = 0;
                for (; i < line.size() && std::isdigit(static_cast<unsigned char>(line[i])) && n < 1000; ++i)
                    n = n * 10 + (line[i] - '0');
                out.player = n < 1000 ? int(n) : 0;
            }
        }
        return out;
    }
    const size_t eq = line.find('=');
    if (eq == std::string::npos) {
        out.kind = KeybindsIniLine::other;
        return out;
    }
    out.kind = KeybindsIniLine::pair;
    out.key = ini_trim(std::string_view(line).substr(0, eq));
    for (char& c : out.key) c = char(std::tolower(static_cast<unsigned char>(c)));
    const std::string value = ini_trim(std::string_view(line).substr(eq + 1));
    const size_t comma = value.find(',', 1);
    out.first = ini_trim(std::string_view(value).substr(0, comma));
    if (comma != std::string::npos) out.second = ini_trim(std::string_view(value).substr(comma + 1));
    return out;
}

// The code a key name binds, as both readers take it: a key's own name in
// any letter case (platform/input/keys.h), or an alias ("Enter", "LShift",
// "Mouse1" ... "Mouse5", "LMB", "mouse left" ...); 0 for "None" and for any
// other text. A name is whole: a NUL byte inside it ends no name early.
inline int32_t keybinds_ini_key_code(std::string_view name) {
    if (name.empty() || name.find('\0') != std::string_view::npos) return 0;
    const std::string whole(name);
    if (const int sc = key_scancode_from_name(whole.c_str())) return sc;
    std::string n = whole;
    for (char& c : n) c = char(std::tolower(static_cast<unsigned char>(c)));
    static const struct {
        const char* name;
        int32_t code;
    } kAliases[] = {
        {"enter", 40},       {"return", 40},       {"tab", 43},         {"space", 44},        {"lshift", 225},
        {"rshift", 229},     {"lctrl", 224},       {"rctrl", 228},      {"lalt", 226},        {"ralt", 230},
        {"backslash", 49},   {"escape", 41},       {"esc", 41},         {"backspace", 42},    {"none", 0},
        {"mouse1", 513},     {"mouse2", 514},      {"mouse3", 515},     {"mouse4", 516},      {"mouse5", 517},
        {"lmb", 513},        {"mmb", 514},         {"rmb", 515},        {"mouse left", 513},  {"mouse middle", 514},
        {"mouse right", 515}, {"mouse x1", 516},   {"mouse x2", 517},
    };
    for (const auto& a : kAliases)
        if (n == a.name) return a.code;
    return 0;
}

}  // namespace fennrel::platform
