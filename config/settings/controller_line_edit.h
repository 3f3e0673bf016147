// The one edit made to game.toml: setting a boolean key of its [controller]
// table by editing text lines, so the author's comments, order and spacing
// stay as written.
#pragma once

#include <filesystem>
#include <string>

namespace FennrelV4 {

// Sets `key` = true/false in the [controller] table of the game.toml at
// `path`, adding the table or the key when missing. True when the new file is
// in place. False for an empty key, for a file that exists but cannot be
// read (it is left alone rather than replaced by a lone [controller] table)
// and for a failed write (the old file stays whole).
bool upsert_game_toml_controller_bool(const std::filesystem::path& path, const std::string& key, bool value);

}  // namespace FennrelV4
