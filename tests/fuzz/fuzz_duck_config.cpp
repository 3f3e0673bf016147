// A DuckStation-layout pack's config.yaml: any text reads into options,
// aliases and notes without a crash; every alias it accepts names a valid
// key and a target inside the replacement folder.
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "fuzz/fuzz_target.h"
#include "replace/hd/duck_config.h"

FENNREL_FUZZ_TARGET(duck_config) {
    static const std::string replacements = [] {
        const std::filesystem::path p = fennrel_fuzz::scratch() / "replacements";
        std::filesystem::create_directories(p);
        fennrel_fuzz::write_file(p / "a.png", reinterpret_cast<const uint8_t*>("x"), 1);
        return p.string();
    }();
    DuckConfigRead r;
    duck_config_read_text(std::string_view(reinterpret_cast<const char*>(data), size), replacements, &r);
    if (r.hash_cache_limit > 4096 || r.snapshot_budget > 67108864u || r.decode_budget > 67108864u) std::abort();
    for (const DuckConfigAlias& a : r.aliases)
        if (!valid_key(a.key) || a.target.compare(0, replacements.size(), replacements) != 0) std::abort();
    return 0;
}

FENNREL_FUZZ_SEEDS(duck_config) {
    using fennrel_fuzz::bytes_of;
    return {{"options.yaml", bytes_of("DumpC16Textures: yes\nMaxHashCacheEntries: 100\n"
                                      "DumpTextureWidthThreshold: 8 # narrow\n")},
            {"aliases.yaml", bytes_of("Aliases:\n  texupload-C16-00000000DEADBEEF-64x32-0-0-8x8: a.png\n"
                                      "  texupload-C16-00000000DEADBEEF-64x32-0-0-16x8: |\n    a.png\n")}};
}
