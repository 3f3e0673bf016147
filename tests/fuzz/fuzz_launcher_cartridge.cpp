// Cartridge identification over any bytes: a verdict in 1..6, digests of
// their full length, and an explanation that stays inside its buffer.
#include <cstdlib>
#include <cstring>

#include "fuzz/fuzz_support.h"
#include "fuzz/fuzz_target.h"
#include "launcher/model/sidecar.h"

// Treats the input as a cartridge image and identifies it against a small table of known games.
// The first two bytes also steer the setup, so the fuzzer can reach different paths with the same
// code. One model serves the whole process and is initialised again before each identification.
FENNREL_FUZZ_TARGET(launcher_cartridge) {
    static LauncherModel* model = new LauncherModel;
    static const MarlLauncherCKnownRom known[2] = {{"Game (USA)", nullptr, nullptr, "00000000", 1, "note"},
                                                   {"", nullptr, "da39a3ee5e6b4b0d3255bfef95601890afd80709", nullptr, 0, nullptr}};
    MarlLauncherCGameInfo g{};
    g.system_name = "NINTENDO ENTERTAINMENT SYSTEM";
    g.known_roms = known;
    // An odd first byte offers both known entries, an even or missing one offers none: the 'N'
    // (0x4E) of nes.nes gives 0, the 'c' (0x63) of copier.smc gives 2.
    g.known_rom_count = size > 0 && (data[0] & 1) ? 2 : 0;
    g.has_rom_crc32 = size > 1 && (data[1] & 1);
    g.identify_note = "Dump your own cartridge.";
    launcher_model_init(model, nullptr, &g, nullptr);
    lm_identify_rom(model, data, size);
    if (model->verdict < 1 || model->verdict > 5) std::abort();
    if (std::strlen(model->sha256) != 64 || std::strlen(model->sha1) != 40 || std::strlen(model->crc32) != 8) std::abort();
    // The terminator is searched for within the array's size, so an unterminated text is caught
    // without reading past it.
    if (!std::memchr(model->explanation, 0, sizeof model->explanation)) std::abort();
    char headline[64];
    if (launcher_model_rom_headline(model, headline, sizeof headline) <= 0) std::abort();
    return 0;
}

FENNREL_FUZZ_SEEDS(launcher_cartridge) {
    using fennrel_fuzz::bytes_of;
    return {{"nes.nes", bytes_of(std::string("NES\x1A", 4) + std::string(40, 'x'))},
            {"zip.zip", bytes_of(std::string("PK\x03\x04", 4) + "data")},
            {"copier.smc", bytes_of(std::string(1536, 'c'))}};
}
