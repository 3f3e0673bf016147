// DuckStation-layout texture names: any text (a file name met in a pack's
// folder) parses into a valid key or is refused; a parsed key formats back
// into a name that parses into the same key.
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/fuzz_target.h"
#include "replace/hd/duck_names.h"

FENNREL_FUZZ_TARGET(duck_names) {
    const std::string name(reinterpret_cast<const char*>(data), size);
    DuckTextureKey key{};
    if (!duck_texture_parse_name(name.c_str(), &key)) return 0;
    if (!valid_key(key)) std::abort();
    char text[256];
    if (!duck_texture_format_name(&key, text, sizeof text)) std::abort();
    DuckTextureKey again{};
    if (!duck_texture_parse_name(text, &again) || std::memcmp(&key, &again, sizeof key) != 0) std::abort();
    return 0;
}

FENNREL_FUZZ_SEEDS(duck_names) {
    using fennrel_fuzz::bytes_of;
    return {{"p8.txt", bytes_of("texupload-P8-0123456789ABCDEF-FEDCBA9876543210-64x32-2-3-60x20-P3-200.png")},
            {"c16.txt", bytes_of("texpage-STC16-00000000DEADBEEF-256x256-16-8-32x64")},
            {"p4.txt", bytes_of("texpage-P4-AAAAAAAAAAAAAAAA-BBBBBBBBBBBBBBBB-64x256-0-0-256x256-P0-15.webp")}};
}
