// The config.yaml of a DuckStation-layout texture pack: a small line-based
// subset of YAML (flat options, one `Aliases` block). Anything outside the
// subset becomes a note; a broken file never stops a pack from opening.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "replace/hd/duck_names.h"

struct DuckTexturePackConfig {
    uint16_t MaxVRAMWriteSplits = 0;
    uint16_t MaxVRAMWriteCoalesceWidth = 0;
    uint16_t MaxVRAMWriteCoalesceHeight = 0;
    uint16_t DumpTextureWidthThreshold = 16;
    uint16_t DumpTextureHeightThreshold = 16;
    uint16_t DumpVRAMWriteWidthThreshold = 128;   // reported only
    uint16_t DumpVRAMWriteHeightThreshold = 128;  // reported only
    uint8_t DumpTexturePages = 0;
    uint8_t DumpFullTexturePages = 0;
    uint8_t DumpTextureForceAlphaChannel = 0;
    uint8_t DumpVRAMWriteForceAlphaChannel = 1;  // reported only
    uint8_t DumpC16Textures = 0;
    uint8_t ReducePaletteRange = 1;
    uint8_t ConvertCopiesToWrites = 0;
    uint8_t ReplacementScaleLinearFilter = 0;
};

// An alias the file asks for: a replacement name and the image file it
// stands for (inside the replacement folder, a regular file when read).
struct DuckConfigAlias {
    DuckTextureKey key;
    std::string name;    // the alias key as written
    std::string target;  // replacements folder / path
};

// What reading gives the pack that opens: the options, the three limits held
// outside the record, the aliases in file order, and the notes in the order
// of the reading.
struct DuckConfigRead {
    DuckTexturePackConfig config;
    uint64_t hash_cache_limit = 256;
    uint64_t snapshot_budget = 67108864;
    uint64_t decode_budget = 67108864;
    std::vector<DuckConfigAlias> aliases;
    std::vector<std::string> notes;
};

// Reads root/"config.yaml" when it exists into *out (defaults otherwise);
// alias paths are taken inside `replacements_dir`.
void duck_config_read_file(const std::string& root, const std::string& replacements_dir, DuckConfigRead* out);
// The same for the file's text.
void duck_config_read_text(std::string_view text, const std::string& replacements_dir, DuckConfigRead* out);

namespace duck_config {

// Without leading and trailing space, tab, CR and LF.
std::string_view trim(std::string_view text);
// Trimmed; the inside of matching outer quotes (no escapes), else cut before
// the first " #" comment.
std::string_view unquote(std::string_view text);
// Text as a note shows it: a byte outside printable ASCII as \xNN (a
// control byte from a damaged file or name never reaches the terminal as
// itself), and no more than `limit` bytes of it, "..." marking a cut.
std::string shown(std::string_view text, size_t limit = 64);

}  // namespace duck_config
