// Opening a DuckStation-layout pack: any set of replacement file names and
// any config.yaml open into entries and notes (or one of the opening
// messages) without a crash; every entry has a valid key and a path inside
// the replacement folder.
#include <cstdlib>
#include <filesystem>
#include <string>

#include "fuzz/fuzz_support.h"
#include "fuzz/fuzz_target.h"
#include "replace/hd/duck_pack_internal.h"

FENNREL_FUZZ_TARGET(duck_pack) {
    namespace fs = std::filesystem;
    const fs::path root = fennrel_fuzz::scratch() / "pack";
    std::error_code ec;
    fs::remove_all(root, ec);
    fs::create_directories(root / "replacements", ec);
    // Lines before an empty line name files; the rest is config.yaml.
    const std::string text(reinterpret_cast<const char*>(data), size);
    size_t pos = 0;
    int files = 0;
    while (pos < text.size() && files < 64) {
        const size_t end = std::min(text.find('\n', pos), text.size());
        const std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        if (line.empty()) break;
        if (line.find('/') != std::string::npos || line.find('\0') != std::string::npos || line == "." || line == ".." ||
            line.size() > 200)
            continue;
        fennrel_fuzz::write_file(root / "replacements" / line, reinterpret_cast<const uint8_t*>("x"), 1);
        ++files;
    }
    if (pos < text.size())
        fennrel_fuzz::write_file(root / "config.yaml", data + pos, size - pos);
    DuckTexturePack* pack = nullptr;
    char msg[256];
    if (duck_texture_pack_create(root.c_str(), &pack, msg, sizeof msg)) {
        const std::string prefix = (root / "replacements").string();
        for (const duck_pack::Entry& e : pack->entries)
            if (!valid_key(e.key) || e.path.compare(0, prefix.size(), prefix) != 0) std::abort();
        DuckTexturePackInfo info{};
        duck_texture_pack_get_info(pack, &info);
        if (info.entries != pack->entries.size()) std::abort();
        duck_texture_pack_destroy(pack);
    } else if (pack) {
        std::abort();
    }
    return 0;
}

FENNREL_FUZZ_SEEDS(duck_pack) {
    using fennrel_fuzz::bytes_of;
    return {{"two.txt", bytes_of("texupload-C16-00000000DEADBEEF-64x32-0-0-8x8.png\n"
                                 "texupload-C16-00000000deadbeef-64x32-0-0-8x8.webp\n\n"
                                 "Aliases:\n  texupload-C16-00000000DEADBEEF-64x32-0-0-16x8: "
                                 "texupload-C16-00000000DEADBEEF-64x32-0-0-8x8.png\n")},
            {"notes.txt", bytes_of("vram-write-1.png\ntexpage-P4-1-2-64x256-0-0-8x8-P0-15.txt\n\nBad line\n")}};
}
