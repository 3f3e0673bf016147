// Native text: translated messages kept in a JSON catalog, turned into a
// game's own 16-bit glyph codes, and accented glyphs composed into a game's
// 4-bit font. These are services for callers that write into a game's own
// message and font data (mods and the debug command "native_text"); the
// text translator's tables do not use them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace FennrelV4 {

struct NativeTextEntry {
    std::string id;             // 1 to 160 bytes
    std::string original;       // valid UTF-8, not empty
    std::string translation;    // valid UTF-8, may be empty
    std::string source_sha256;  // 64 lowercase hex digits
};

// A catalog file (schema 1): {"schema":1,"language":"..","entries":[..]}.
class NativeTextCatalog {
public:
    // Replaces the contents with the catalog in `json_text`. An empty
    // `language` accepts any catalog language. On failure the catalog is
    // empty and `error` holds the first fault.
    bool load(const std::string& json_text, const std::string& language, std::string& error);
    // The entry with exactly this ID, or null; valid until the next load.
    const NativeTextEntry* find(const std::string& id) const;
    size_t size() const { return entries_.size(); }

private:
    std::map<std::string, NativeTextEntry> entries_;
};

// Strict UTF-8 to Unicode scalar values. On failure `code_points` holds the
// values decoded before the fault.
bool native_text_utf8(const std::string& text, std::vector<uint32_t>& code_points, std::string& error);

struct NativeTextLayout {
    uint32_t glyphs_per_line = 0;  // 1..1024, spaces included
    uint32_t lines_per_page = 0;   // 1..128
    uint16_t space_glyph = 0;
    uint16_t line_break_bits = 0;  // last glyph of a line inside a page
    uint16_t page_break_bits = 0;  // last glyph of a page and of the message
    uint16_t end_bits = 0;         // last glyph of the message
    uint16_t glyph_bits = 0;       // every glyph written
    uint16_t extra_glyph_bits = 0;
};

// A UTF-8 translation to glyph codes, wrapped by words into lines and pages.
bool native_text_encode(const std::string& text, const std::map<uint32_t, uint16_t>& glyph_map,
                        const NativeTextLayout& layout, std::vector<uint16_t>& codes, std::string& error);

// A 4-bit font: pixel (x, y) is nibble y * width + x, the low nibble of its
// byte for an even index; 0 is blank.
struct NativeFontAtlas {
    uint32_t width = 0, height = 0;
    uint32_t cell_width = 0, cell_height = 0;
    std::vector<uint8_t> pixels;
};

enum NativeGlyphMark : uint32_t {
    acute = 0,
    tilde = 1,
    diaeresis = 2,
    inverted = 3,
    grave = 4,
    circumflex = 5,
    cedilla = 6,
};

// Copies glyph cell `source_cell` into the blank cell `target_cell` with
// `mark` drawn on it (the top `strip_rows` rows of the source left out).
// On failure the atlas is unchanged.
bool native_font_compose(NativeFontAtlas& atlas, uint16_t source_cell, uint16_t target_cell, NativeGlyphMark mark,
                         std::string& error, uint32_t strip_rows = 0);

// The debug command "native_text" (the request line as JSON): a catalog
// entry looked up, encoded with a glyph list, or an accented glyph composed
// into a 4-bit font in VRAM. `translations` is the folder catalogs are read
// from (file names only), `language` the run's language. Answers one JSON
// object into `out` (cut to fit, terminated); returns its full length.
int native_text_debug_request(const char* request, const std::string& translations, const std::string& language,
                              char* out, size_t size);

}  // namespace FennrelV4
