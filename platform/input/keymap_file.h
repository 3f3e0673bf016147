// The "KeyMap" section of config.ini as text: the one reader that both the
// running game's hotkey map and the launcher's hotkey page use, so that what
// one shows is what the other binds. Values are lists of key combinations
// ("Ctrl+", "Alt+", "Shift+" then a key name) joined by commas.
//
// The rules, the same for both:
// - the file is read only when it is a regular file of at most 1 MiB; lines
//   may be of any length, end with LF or CR LF, and a line holding a NUL
//   byte is skipped (and named);
// - blanks before a line are skipped; an empty line, or one starting with
//   ';' or '#', is a comment;
// - "[name]" starts a section ("KeyMap" in any case, nothing else between
//   the brackets, is the key map); a header without its ']' is named and ends
//   the section it is in (nothing follows it into the key map);
// - inside [KeyMap] (any case) a line "Key = value" sets that key (a later
//   line for the same key wins); a line without '=' is named and skipped;
// - a value's comment starts at a '#' that follows a blank and is followed
//   by something other than a comma or the end of the value, so
//   "F2 # my key" is F2 while "#", "F1,#" and "Keypad #" are keys.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace fennrel::input {

struct KeyMapLine {
    std::string key;    // as written, trimmed
    std::string value;  // trimmed, its comment removed
};

struct KeyMapText {
    bool read = false;                  // the file was there and read
    std::vector<KeyMapLine> lines;      // the section's settings, in file order
    std::vector<std::string> problems;  // "line N: ..." for what was skipped
};

// The largest config.ini read.
inline constexpr size_t kKeyMapFileMax = size_t(1) << 20;

KeyMapText keymap_parse(std::string_view text);
// Reads `path` (a missing file gives read = false and no problem).
KeyMapText keymap_read_file(const char* path);

// The combinations of a value, each trimmed; empty items, "None" and
// "(unbound)" (any case) are left out.
std::vector<std::string> keymap_split_list(const std::string& value);

// The name a key combination's key is written with: a key whose own name
// would not read back inside a list (the comma) has a word instead.
// keymap_key_from_word turns such a word back into the key's name.
std::string keymap_key_word(const std::string& key_name);
std::string keymap_key_from_word(const std::string& word);

}  // namespace fennrel::input
