// Small text helpers of the host input files (input.ini, keybinds.ini, config.ini).
#pragma once

#include <cctype>
#include <string>

namespace fennrel::input {

// `text` without leading and trailing white space.
inline std::string trim_copy(const std::string& text) {
    size_t b = 0, e = text.size();
    while (b < e && std::isspace(static_cast<unsigned char>(text[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(text[e - 1]))) --e;
    return text.substr(b, e - b);
}

// ASCII lower-casing, byte by byte.
inline std::string lower_copy(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace fennrel::input
