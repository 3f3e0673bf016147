// Keeping a player's hand edits when settings.toml is written anew. The
// writer owns the keys it knows; every other line of the file on disk
// (comments, blank lines, keys and tables this program does not read) stays
// where it stood, and the writer's keys take the places their old lines had.
#pragma once

#include <set>
#include <string>

namespace FennrelV4 {

// The text to write: `written` (the writer's whole file) laid into `on_disk`
// (the file's present text). An empty `on_disk` gives `written`. When the
// merged text would not read back as TOML, `written` is returned. `refused`
// names the keys of `on_disk` the reader could not use ("[hotkeys]
// rewind_pad"): a line of them that `written` has no value for stays as it
// stands, so that a save never drops a value of the player's unseen.
std::string merge_settings_text(const std::string& on_disk, const std::string& written,
                                const std::set<std::string>& refused = {});

}  // namespace FennrelV4
