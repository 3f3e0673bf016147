// The data file a cue sheet names first: the file that holds the stock
// disc's sector data for overlay checks and derived discs. Only the first
// FILE line counts; ranges that lie in later track files are not in it.
#pragma once

#include <string>

namespace FennrelV4 {

// Reads `text` line by line and yields the name of the first FILE line:
// quoted (up to the closing quote) or up to the next blank. False when no
// line names a file.
bool cue_first_file_name(const std::string& text, std::string& name);

}  // namespace FennrelV4
