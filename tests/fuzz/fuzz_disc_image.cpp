// Disc images: raw (2352-byte) and 2048-byte sector files, alone or mounted
// through a cue sheet, and CHD images, with the ISO9660 file system and
// subchannel Q.
//
// Input: the image file's bytes (a CHD when they start with its magic); or a
// cue sheet's text, a NUL byte, then the bytes of "image.bin", which the
// sheet names.
#include <cstring>
#include <string>

#include "fuzz/disc_reads.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/fuzz_target.h"
#include "media/cue_sheet.h"
#include "media/chd_fixture.h"
#include "media/disc_fixture.h"

FENNREL_FUZZ_TARGET(disc_image) {
    const std::filesystem::path dir = fennrel_fuzz::scratch();
    const void* nul = std::memchr(data, 0, size);
    // A NUL byte inside the first 4 KiB parts a sheet from its image; image
    // data of its own is full of NUL bytes further on.
    const size_t sheet = nul && static_cast<const uint8_t*>(nul) - data < 4096 ? size_t(static_cast<const uint8_t*>(nul) - data) : size;
    std::filesystem::path mount = dir / "image.bin";
    if (size >= 8 && std::memcmp(data, "MComprHD", 8) == 0) {
        mount = dir / "image.chd";
        fennrel_fuzz::write_file(mount, data, size);
    } else if (sheet < size) {
        fennrel_fuzz::write_file(dir / "image.cue", data, sheet);
        fennrel_fuzz::write_file(dir / "image.bin", data + sheet + 1, size - sheet - 1);
        mount = dir / "image.cue";
    } else {
        fennrel_fuzz::write_file(dir / "image.bin", data, size);
    }
    PS1::ISOReader r;
    if (r.Open(mount.string())) {
        fennrel_fuzz::read_disc(r);
    } else if (!*r.LastError()) {
        std::abort();  // a refusal always says why
    }
    bool raw = false;
    PS1::ISOReader::FirstFileIsRaw(mount.string(), &raw);
    return 0;
}

FENNREL_FUZZ_SEEDS(disc_image) {
    using namespace disc_fixture;
    auto with_sheet = [](const std::string& sheet, const Bytes& image) {
        Bytes out(sheet.begin(), sheet.end());
        out.push_back(0);
        out.insert(out.end(), image.begin(), image.end());
        return out;
    };
    const Bytes user = standard_volume("FUZZ").build();
    const Bytes raw = to_raw(user, 0);
    // The CHD of the raw image, in hunks of eight frames.
    TempDir dir("fuzzchd");
    write_file(dir / "volume.bin", raw);
    PS1::ISOReader reader;
    Bytes chd;
    if (reader.Open((dir / "volume.bin").string())) chd = chd_fixture::write_cdzs_chd(reader, 8);
    return {
        {"volume.chd", chd},
        {"volume.iso", user},
        {"volume.bin", raw},
        {"mode1.bin", to_raw(user, 0, 1)},
        {"sheet-raw", with_sheet("FILE \"image.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n", raw)},
        {"sheet-tracks", with_sheet("FILE image.bin BINARY\r\nTRACK 01 MODE2/2352\r\nINDEX 01 00:00:00\r\n"
                                    "POSTGAP 00:00:02\r\nTRACK 02 AUDIO\r\nPREGAP 00:02:00\r\nINDEX 00 00:00:20\r\n"
                                    "INDEX 01 00:00:22\r\n",
                                    concat({raw, audio_sectors(6, 3)}))},
        {"sheet-iso", with_sheet("FILE image.bin BINARY\nTRACK 01 MODE1/2048\nINDEX 01 00:00:00\n", user)},
    };
}
