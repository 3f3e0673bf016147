// Donor media and Mode-2 donor views: whatever image a player hands over,
// loading it as any donor format returns with a reason or verified bytes,
// and finding or reading files in a Mode-2 view stays inside its bytes.
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_support.h"
#include "fuzz/fuzz_target.h"
#include "media/disc_fixture.h"
#include "mods/package/manifest_rules.h"
#include "mods/resolve/donor_media.h"

using namespace FennrelV4;

FENNREL_FUZZ_TARGET(mod_donor) {
    static const std::filesystem::path dir = [] {
        const std::filesystem::path d = fennrel_fuzz::scratch() / "donor";
        std::filesystem::create_directories(d);
        return d;
    }();
    const std::filesystem::path image = dir / "donor.bin";
    fennrel_fuzz::write_file(image, data, size);
    const std::string sha = fingerprint_text(data, size);
    for (const char* format : {"file", "n64-rom", "psx-disc", "psx-mode2"}) {
        for (uint64_t want : {uint64_t(size), uint64_t(size / 2352) * 2048, uint64_t(size / 2352) * 2336}) {
            ModMediaBytes bytes;
            std::string error;
            const bool ok = load_mod_media(image, format, want, sha, bytes, &error);
            if (ok != bool(bytes) || (!ok && error.empty())) std::abort();  // a refusal always says why
        }
    }
    // The bytes themselves as a Mode-2 view, whole sectors only.
    const ModMode2Disc view{data, size - size % 2336};
    uint32_t lba = 0, length = 0;
    std::vector<uint8_t> file;
    for (const char* path : {"SYSTEM.CNF", "a.txt", "DIR/B.BIN", "/dir\\b.bin;1", "DIR"}) {
        if (view.find(path, lba, length) && (length == 0 || uint64_t(lba) * 2336 >= view.size)) std::abort();
        if (view.read(path, file) && file.size() != length) std::abort();
    }
    return 0;
}

FENNREL_FUZZ_SEEDS(mod_donor) {
    disc_fixture::IsoBuilder b("DONOR");
    b.add_file("A.TXT", disc_fixture::pattern(3000, 1));
    b.add_file("DIR/B.BIN", disc_fixture::pattern(5000, 2));
    const disc_fixture::Bytes iso = b.build();
    const disc_fixture::Bytes raw = disc_fixture::to_raw(iso, 0);
    disc_fixture::Bytes mode2;
    for (size_t s = 0; s * 2352 < raw.size(); ++s)
        mode2.insert(mode2.end(), raw.begin() + std::ptrdiff_t(s * 2352 + 16), raw.begin() + std::ptrdiff_t(s * 2352 + 2352));
    disc_fixture::Bytes n64(64, 0);
    n64[0] = 0x37, n64[1] = 0x80, n64[2] = 0x40, n64[3] = 0x12;
    return {{"cooked.iso", iso}, {"raw.bin", raw}, {"mode2.bin", mode2}, {"n64.v64", n64}};
}
