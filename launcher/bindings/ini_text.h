// Small text rules the binding files share: trimming and comparing names
// without regard to ASCII case.
#pragma once

#include <cctype>
#include <string>
#include <string_view>

namespace fennrel::launcher_bindings {

// `text` without any of `chars` at either end.
inline std::string ini_trim(std::string_view text, std::string_view chars = " \t\r\n\f\v") {
    const size_t a = text.find_first_not_of(chars);
    if (a == std::string_view::npos) return {};
    return std::string(text.substr(a, text.find_last_not_of(chars) - a + 1));
}

inline bool ini_iequal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

}  // namespace fennrel::launcher_bindings
