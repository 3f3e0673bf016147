// Hashes.ini-layout key texts and file names: any text parses into a key or
// is refused; a parsed key printed back as a name parses into the same key.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_target.h"
#include "replace/hashes_pack/hd_pack_internal.h"

FENNREL_FUZZ_TARGET(hd_names) {
    const std::string name(reinterpret_cast<const char*>(data), size);
    uint32_t t = 0, p = 0;
    const bool key = hd_pack::parse_key_text(name, &t, &p);
    if (key && name.size() > 17) std::abort();  // 8 digits, '-', 8 digits at most
    if (!hd_pack::parse_png_filename(name, &t, &p)) return 0;
    char text[64];
    if (p == hd_pack::kIndexPalette) std::snprintf(text, sizeof text, "%08X-index.png", t);
    else std::snprintf(text, sizeof text, "%x-%X.PNG", t, p);
    uint32_t t2 = 0, p2 = 0;
    if (!hd_pack::parse_png_filename(text, &t2, &p2) || t2 != t || p2 != p) std::abort();
    return 0;
}

FENNREL_FUZZ_SEEDS(hd_names) {
    using fennrel_fuzz::bytes_of;
    return {{"palette.txt", bytes_of("1a2b3c4d-00ff00ff.png")},
            {"index.txt", bytes_of("1A2B3C4D-INDEX.PNG")},
            {"bad.txt", bytes_of("1a2b-3c-4d.png")}};
}
