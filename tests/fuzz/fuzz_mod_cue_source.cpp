// The first FILE line of a cue sheet: whatever the text, the reader returns,
// and a name it yields is a non-empty piece of one line of the text.
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_support.h"
#include "fuzz/fuzz_target.h"
#include "mods/runtime/cue_source.h"

FENNREL_FUZZ_TARGET(mod_cue_source) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::string name;
    if (FennrelV4::cue_first_file_name(text, name)) {
        if (name.empty() || name.find('\n') != std::string::npos || text.find(name) == std::string::npos) std::abort();
    } else if (!name.empty()) {
        std::abort();
    }
    return 0;
}

FENNREL_FUZZ_SEEDS(mod_cue_source) {
    using fennrel_fuzz::bytes_of;
    return {
        {"quoted.cue", bytes_of("FILE \"a b.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n")},
        {"plain.cue", bytes_of("\tfile game.bin BINARY\r\nFILE second.bin BINARY\n")},
        {"open.cue", bytes_of("FILE \"open BINARY\nFILE\n")},
    };
}
