// The ISO9660 lookup over effective sectors: whatever volume and directory
// records an image holds, finding a path returns a verdict without reading
// past a sector, looping, or scanning a directory claimed larger than 16 MiB.
#include <cstdlib>

#include "fuzz/fuzz_support.h"
#include "fuzz/fuzz_target.h"
#include "media/disc_fixture.h"
#include "media/iso_reader.h"
#include "mods/runtime/mod_disc_files.h"

FENNREL_FUZZ_TARGET(mod_disc_lookup) {
    static const std::filesystem::path image = [] {
        const std::filesystem::path d = fennrel_fuzz::scratch() / "lookup";
        std::filesystem::create_directories(d);
        return d / "disc.iso";
    }();
    fennrel_fuzz::write_file(image, data, size);
    PS1::ISOReader reader;
    if (!reader.Open(image.string())) return 0;
    for (const char* path : {"SYSTEM.CNF", "/DATA/MOVIE.STR", "data\\movie.str", "DATA", "A/B/C/D", ""}) {
        uint32_t lba = 0, length = 0;
        bool directory = false;
        uint64_t record = ~0ull;
        const bool found = FennrelV4::mod_disc_find_effective_file(reader, path, lba, length, directory, &record);
        if (found && *path && record != ~0ull && record / 2048 >= reader.GetSectorCount()) std::abort();
    }
    return 0;
}

FENNREL_FUZZ_SEEDS(mod_disc_lookup) {
    disc_fixture::IsoBuilder b = disc_fixture::standard_volume("LOOKUP");
    disc_fixture::Bytes iso = b.build();
    disc_fixture::Bytes big_dir = iso;  // the root claims 32 MiB
    disc_image::put_733(&big_dir[16 * 2048 + 156 + 10], 32u << 20);
    return {{"standard.iso", iso}, {"big-root.iso", big_dir}};
}
