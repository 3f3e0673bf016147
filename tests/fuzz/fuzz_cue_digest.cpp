// Disc digests of cue sheets over track files of our own (input: the sheet).
#include <sys/stat.h>

#include <string>

#include "fuzz/digest_tracks.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/fuzz_target.h"
#include "state/replay_identity.h"

using fennrel_fuzz::digest_folder;

FENNREL_FUZZ_TARGET(cue_digest) {
    const std::filesystem::path sheet = digest_folder() / "f.cue";
    fennrel_fuzz::write_file(sheet, data, size);
    uint32_t kind = 0;
    uint8_t d[32];
    const char* why = disc_digest_path(sheet.c_str(), &kind, d, 0);
    // A null why means the sheet was taken, and then kind must be 1; a non-null why is a refusal
    // and must carry text, so an empty message aborts just as a wrong kind does.
    if (why ? !*why : kind != 1) std::abort();
    return 0;
}

FENNREL_FUZZ_SEEDS(cue_digest) {
    using fennrel_fuzz::bytes_of;
    // The byte order mark is a literal of its own because a hex escape takes in every hex digit
    // after it, so "\xBFFILE" would swallow the F.
    return {
        {"two-tracks.cue", bytes_of("FILE \"t1.bin\" BINARY\n  TRACK 01 MODE2/2352\nFILE \"t2.bin\" BINARY\n")},
        {"bom-crlf.cue", bytes_of("\xEF\xBB\xBF" "FILE \"t1.bin\" BINARY\r\n  TRACK 01 MODE2/2352\r\n")},
        {"wave.cue", bytes_of("FILE \"t1.wav\" WAVE\n")},
        {"filename.cue", bytes_of("FILENAME \"x\"\nFILE \"t2.bin\" binary   \n")},
    };
}
