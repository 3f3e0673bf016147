// One reader of the chosen image for a start's probes (the launch check's
// boot problem, the mod commit's boot identity, the disc identity, the game
// entry), kept while the start-up window is open (media/start_reads.h).
#pragma once

#include <string>

namespace PS1 {
class ISOReader;
}

namespace FennrelV4 {

// A reader of the image at `mount_path`, opened once for the window while
// the image and its payload file keep their stamps; null outside the window
// or when the image does not open (the caller then opens its own, whose
// error it reports). The reader lives until the window closes.
PS1::ISOReader* start_reads_reader(const std::string& mount_path);

}  // namespace FennrelV4
