// The lines and blanks of the input files' text (input.ini, keybinds.ini),
// as every reader and writer of them takes them.
#pragma once

#include <string>
#include <string_view>

namespace fennrel::platform {

// Calls fn(line) for each line of `text`, split at '\n' only: a NUL byte or
// a '\r' is a character of its line, a last line without its '\n' is a line,
// and no empty line follows a final '\n'.
template <class Fn>
void for_each_ini_line(std::string_view text, Fn&& fn) {
    size_t at = 0;
    while (at < text.size()) {
        size_t nl = text.find('\n', at);
        if (nl == std::string_view::npos) nl = text.size();
        fn(text.substr(at, nl - at));
        at = nl + 1;
    }
}

// `t` without the blanks around it.
inline std::string ini_trim(std::string_view t) {
    const size_t a = t.find_first_not_of(" \t\r\n\f\v");
    if (a == std::string_view::npos) return {};
    return std::string(t.substr(a, t.find_last_not_of(" \t\r\n\f\v") - a + 1));
}

}  // namespace fennrel::platform
