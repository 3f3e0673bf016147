// TOML text pieces for the hand-written player files.
#pragma once

#include <string>

namespace FennrelV4 {

// `text` as a TOML basic string, quotes included. Double quotes and
// backslashes get a backslash; control characters are written as escapes,
// since a raw line break or control byte would make the whole file
// unreadable on the next start.
std::string toml_quoted(const std::string& text);

// Whether `s` is well-formed UTF-8: no overlong forms, surrogates or code
// points past U+10FFFF, and no sequence cut short. TOML files must be.
bool valid_utf8(const std::string& s);

// Whether `text`, written as it stands after "key = ", reads back as a TOML
// integer or float.
bool toml_number_literal(const std::string& text);

}  // namespace FennrelV4
