// Cue sheets: the parser, the choice of the file to mount, the owning sheet
// of an image, and the disc the sheet lays out over image files of our own.
#include <string>

#include "fuzz/disc_reads.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/fuzz_target.h"
#include "media/cue_sheet.h"
#include "media/disc_fixture.h"

FENNREL_FUZZ_TARGET(cue_sheet) {
    static const std::filesystem::path dir = [] {
        const std::filesystem::path d = fennrel_fuzz::scratch() / "cue";
        std::filesystem::create_directories(d);
        disc_fixture::make_one_file_cue(d);  // game.bin
        disc_fixture::make_two_file_cue(d);  // "split (Track 1).bin", "split (Track 2).bin"
        disc_fixture::make_iso(d);           // game.iso
        return d;
    }();
    const std::filesystem::path sheet = dir / "f.cue";
    fennrel_fuzz::write_file(sheet, data, size);
    const FennrelV4::CueSheet parsed = FennrelV4::parse_cue_sheet(sheet);
    if (!parsed.ok) std::abort();  // the file is there
    parsed.usable();
    parsed.has_non_binary_file();
    FennrelV4::resolve_disc_path(sheet);
    FennrelV4::find_owning_cue(dir / "game.iso");
    PS1::ISOReader r;
    if (r.Open(sheet.string())) {
        fennrel_fuzz::read_disc(r);
    } else if (!*r.LastError()) {
        std::abort();  // a refusal always says why
    }
    return 0;
}

FENNREL_FUZZ_SEEDS(cue_sheet) {
    using fennrel_fuzz::bytes_of;
    using namespace disc_fixture;
    TempDir dir("fuzzseeds");
    auto sheet = [&](const std::filesystem::path& p) { return read_file(p); };
    return {
        {"one-file.cue", sheet(make_one_file_cue(dir.path()))},
        {"two-files.cue", sheet(make_two_file_cue(dir.path()))},
        {"iso.cue", bytes_of("REM a comment\nFILE \"game.iso\" BINARY\nTRACK 01 MODE1/2048\nINDEX 01 00:00:00\n")},
        {"gaps.cue", bytes_of("FILE game.bin BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\nPOSTGAP 00:00:02\n"
                              "TRACK 02 AUDIO\nPREGAP 00:00:10\nINDEX 00 00:00:30\nINDEX 01 00:00:40\n")},
        {"wave.cue", bytes_of("FILE \"song.wav\" WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n")},
    };
}
