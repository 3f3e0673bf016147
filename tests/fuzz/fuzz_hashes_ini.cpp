// Hashes.ini text and a Hashes.ini-layout pack's folder: any text parses
// into keys with non-empty trimmed values, and any set of file names beside
// it opens into a pack (or one of the opening messages) whose entries come
// from numeric PNG names inside the replacement folder.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unordered_map>

#include "fuzz/fuzz_support.h"
#include "fuzz/fuzz_target.h"
#include "replace/hashes_pack/hd_pack_internal.h"

FENNREL_FUZZ_TARGET(hashes_ini) {
    namespace fs = std::filesystem;
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::unordered_map<uint64_t, std::string> values;
    hd_pack::parse_hashes_ini(text, &values);
    for (const auto& [key, value] : values)
        if (value.empty() || value != hd_pack::trim(value)) std::abort();

    // Lines before an empty line name files; the rest is Hashes.ini.
    const fs::path root = fennrel_fuzz::scratch() / "hashes";
    std::error_code ec;
    fs::remove_all(root, ec);
    fs::create_directories(root / "x-texture-replacements", ec);
    size_t pos = 0;
    int files = 0;
    while (pos < text.size() && files < 64) {
        const size_t end = std::min(text.find('\n', pos), text.size());
        const std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        if (line.empty()) break;
        if (line.find('/') != std::string::npos || line.find('\0') != std::string::npos || line == "." ||
            line == ".." || line.size() > 200)
            continue;
        fennrel_fuzz::write_file(root / "x-texture-replacements" / line, reinterpret_cast<const uint8_t*>("x"), 1);
        ++files;
    }
    fennrel_fuzz::write_file(root / "Hashes.ini", pos < text.size() ? data + pos : data, pos < text.size() ? size - pos : 0);
    HdTexturePack* pack = nullptr;
    char msg[256];
    if (hd_texture_pack_create(root.c_str(), &pack, msg, sizeof msg)) {
        const std::string prefix = (fs::absolute(root) / "x-texture-replacements").lexically_normal().string();
        uint64_t usable = 0;
        for (const auto& [key, e] : pack->entries) {
            uint32_t t = 0, p = 0;
            if (e.path.compare(0, prefix.size(), prefix) != 0 || !hd_pack::parse_png_filename(e.path, &t, &p) ||
                hd_pack::key_of(t, p) != key)
                std::abort();
            usable += e.duplicate ? 0 : 1;
        }
        HdTexturePackInfo info{};
        hd_texture_pack_get_info(pack, &info);
        if (info.usable_entries != usable || hd_texture_pack_identity(pack) == 0) std::abort();
        hd_texture_pack_destroy(pack);
    } else if (pack) {
        std::abort();
    }
    return 0;
}

FENNREL_FUZZ_SEEDS(hashes_ini) {
    using fennrel_fuzz::bytes_of;
    return {{"pack.txt", bytes_of("1a2b3c4d-00ff00ff.png\n1A2B3C4D-INDEX.PNG\n7-0.png\n7-00.png\nnotes.txt\n\n"
                                  "# comment\n[Hashes]\n1a2b3c4d-00ff00ff = grass\nAB-index=  some value \r\n"
                                  "abcd-1=\nabcd-1-2=x\n")},
            {"ini.txt", bytes_of("\n7-0=a\n7-0=b\n  \t\n=x\n-=\n")}};
}
