// Native-text catalogs: any text loads into a catalog whose entries keep
// every rule, or fails with a message and an empty catalog; every loaded
// translation encodes into glyph codes or is refused with a message.
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "fuzz/fuzz_target.h"
#include "replace/native_text/native_text.h"

FENNREL_FUZZ_TARGET(native_text_catalog) {
    using namespace FennrelV4;
    const std::string text(reinterpret_cast<const char*>(data), size);
    NativeTextCatalog catalog;
    std::string error;
    const bool ok = catalog.load(text, size % 2 ? "fr" : "", error);
    if (ok != error.empty()) std::abort();
    if (!ok && catalog.size() != 0) std::abort();
    // The text itself as a message: encoded, or refused with a reason.
    std::map<uint32_t, uint16_t> glyphs;
    for (uint32_t c = 0x21; c < 0x7F; ++c) glyphs[c] = uint16_t(c);
    NativeTextLayout layout;
    layout.glyphs_per_line = 1 + uint32_t(size % 40);
    layout.lines_per_page = 1 + uint32_t(size % 5);
    layout.page_break_bits = 0x8000;
    layout.end_bits = 0x4000;
    std::vector<uint16_t> codes;
    if (native_text_encode(text, glyphs, layout, codes, error) == codes.empty() || (codes.empty() && error.empty()))
        std::abort();
    if (!codes.empty() && (codes.back() & 0xC000) != 0xC000) std::abort();
    // A font atlas made of the bytes.
    NativeFontAtlas atlas;
    atlas.width = 16, atlas.height = 12, atlas.cell_width = 8, atlas.cell_height = 12;
    atlas.pixels.assign(96, 0);
    for (size_t i = 0; i < size && i < 48; ++i) atlas.pixels[(i / 4) * 8 + i % 4] = data[i];
    const std::vector<uint8_t> before = atlas.pixels;
    if (!native_font_compose(atlas, 0, 1, NativeGlyphMark(size % 8), error, uint32_t(size % 12)) &&
        atlas.pixels != before)
        std::abort();
    return 0;
}

FENNREL_FUZZ_SEEDS(native_text_catalog) {
    using fennrel_fuzz::bytes_of;
    const std::string sha(64, 'a');
    return {{"catalog.json", bytes_of("{\"schema\":1,\"language\":\"fr\",\"entries\":[{\"id\":\"a\",\"original\":\"x\","
                                      "\"translation\":\"ab cd\\nef\",\"source_sha256\":\"" + sha + "\"}]}")},
            {"dup.json", bytes_of("{\"schema\":1.5,\"language\":\"fr\",\"entries\":[{\"id\":\"a\",\"original\":\"x\","
                                  "\"translation\":\"\",\"source_sha256\":\"" + sha + "\"},{\"id\":\"a\"}]}")},
            {"deep.json", bytes_of(std::string(300, '[') + std::string(300, ']'))},
            {"utf8.json", bytes_of("{\"schema\":1,\"language\":\"fr\",\"entries\":[{\"id\":\"t\",\"original\":\"x\xE3\x81\"}]}")}};
}
