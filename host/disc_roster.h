// The disc roster of multi-disc games: serial keys so far.
#pragma once

#include <string>

namespace FennrelV4 {

// Letters and digits upper-cased; four letters (a fifth letter dropped) and
// five digits become "ABCD-12345" (ABCD_123.45 and abcd12345 alike);
// anything else comes back upper-cased as given, punctuation included.
std::string disc_roster_serial_key(const std::string& serial);

}  // namespace FennrelV4
