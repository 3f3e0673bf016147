// The line syntax of input.ini, the one both its readers use (the game's
// mapping and the launcher's binding store), so that a file means the same
// to both: a comment starts at the first '#' or ';' anywhere on the line;
// blanks around names and values go; a section line is "[name]" whole (a
// line that opens a bracket and never closes it is no section, and the
// section before it goes on); section names and keys are compared in lower
// case; a value is the text after the first '=' as written.
#pragma once

#include <cctype>
#include <string>
#include <string_view>

#include "platform/input/ini_lines.h"

namespace fennrel::platform {

struct InputIniLine {
    enum Kind { blank, section_line, pair, other } kind = blank;
    std::string section;  // lower case, for a section line
    std::string key;      // lower case, for a pair
    std::string value;    // as written, trimmed, for a pair
};

inline std::string input_ini_lower(std::string s) {
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

inline InputIniLine input_ini_line(std::string_view raw) {
    InputIniLine out;
    const size_t cut = raw.find_first_of("#;");
    const std::string text = ini_trim(raw.substr(0, cut));
    if (text.empty()) return out;
    if (text.front() == '[' && text.back() == ']' && text.size() >= 2) {
        out.kind = InputIniLine::section_line;
        out.section = input_ini_lower(ini_trim(std::string_view(text).substr(1, text.size() - 2)));
        return out;
    }
    const size_t eq = text.find('=');
    if (eq == std::string::npos) {
        out.kind = InputIniLine::other;
        return out;
    }
    out.kind = InputIniLine::pair;
    out.key = input_ini_lower(ini_trim(std::string_view(text).substr(0, eq)));
    out.value = ini_trim(std::string_view(text).substr(eq + 1));
    return out;
}

}  // namespace fennrel::platform
