// Small text rules the binding files share: reading one (never waiting on a
// FIFO, regular files only, 1 MiB at most), trimming and comparing names
// without regard to ASCII case.
#pragma once

#include <cctype>
#include <cstdio>
#include <sstream>
#include <string>
#include <string_view>

#include "core/checked_file.h"

namespace fennrel::launcher_bindings {

// `text` without any of `chars` at either end.
inline std::string ini_trim(std::string_view text, std::string_view chars = " \t\r\n\f\v") {
    const size_t a = text.find_first_not_of(chars);
    if (a == std::string_view::npos) return {};
    return std::string(text.substr(a, text.find_last_not_of(chars) - a + 1));
}

// The file's text; a file that is there but refused (a folder, a FIFO, a
// device, past the cap, unreadable) is named with its reason on standard
// error once per read. A missing file is silent.
inline psx_file::Outcome ini_read(const char* path, std::string& text) {
    const psx_file::Outcome got = psx_file::read_capped(path ? path : "", psx_file::kIniCap, text);
    if (!got.ok() && got.refusal != psx_file::Refusal::missing)
        std::fprintf(stderr, "[launcher] could not read %s (%s); the defaults serve\n", path, got.reason().c_str());
    return got;
}

// True when the writer may replace the file: it is missing or was read.
inline bool ini_writable(const psx_file::Outcome& got) {
    return got.ok() || got.refusal == psx_file::Refusal::missing;
}

// A stream over the file's text, failed (as an ifstream that did not open)
// when the file is missing or refused.
inline std::istringstream ini_stream(const char* path) {
    std::string text;
    const psx_file::Outcome got = ini_read(path, text);
    std::istringstream in(std::move(text));
    if (!got.ok()) in.setstate(std::ios::failbit);
    return in;
}

inline bool ini_iequal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

}  // namespace fennrel::launcher_bindings
