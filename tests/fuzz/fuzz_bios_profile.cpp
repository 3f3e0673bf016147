// BIOS profiles: [program], [recompiler] with its vector, alias, address
// model, install-slot and export tables.
#include <exception>
#include <string>

#include "config/bios_profile.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/fuzz_target.h"

// Writes the input to a file and loads it as a BIOS profile through the loader that takes a path.
// A std::exception counts as an ordinary refusal, so only a crash or another kind of exception
// makes the run fail. The folder is made once per process, and each input is written to the same
// file in it.
FENNREL_FUZZ_TARGET(bios_profile) {
    static const std::filesystem::path folder = [] {
        const std::filesystem::path f = fennrel_fuzz::scratch() / "bios";
        std::filesystem::create_directories(f);
        return f;
    }();
    fennrel_fuzz::write_file(folder / "profile.toml", data, size);
    try {
        const FennrelV4::BiosProfile p = FennrelV4::load_bios_config(folder / "profile.toml");
        (void)p;
    } catch (const std::exception&) {
    }
    return 0;
}

FENNREL_FUZZ_SEEDS(bios_profile) {
    using fennrel_fuzz::bytes_of;
    // The seed gives numbers both as strings (ram_addr = "0xA0") and as bare integers (index_reg =
    // 9), so mutation starts from both forms.
    return {
        {"profile.toml",
         bytes_of("[program]\nname = \"B\"\nrom = \"SCPH1001.BIN\"\nload_address = \"0xBFC00000\"\n"
                  "text_size = \"0x80000\"\nimage = {sha256 = \"ab\", redistributable = false}\n"
                  "[recompiler]\nseeds = \"s\"\n[[recompiler.bios_vectors]]\nram_addr = \"0xA0\"\nindex_reg = 9\n"
                  "table_rom_addr = \"0xBFC10000\"\ntable_count = 180\n[[recompiler.bios_aliases]]\n"
                  "ram_addr = \"0xC0\"\ntarget_key = \"1\"\n[recompiler.address_model]\n"
                  "normalize_mask = \"0x1FFFFFFF\"\n[[recompiler.address_model.copy]]\nname = \"k\"\n"
                  "rom_lo = \"1\"\nrom_hi = \"2\"\nram_lo = \"3\"\nruntime_base = \"4\"\ndispatch_key = \"ram\"\n"
                  "[[recompiler.install_slots]]\nram_addr = \"0x80001000\"\nresume = \"none\"\n"
                  "[recompiler.runtime_exports]\nshell_entry_phys = \"0x30000\"\n")},
    };
}
