// Text translation: swaps the game's own strings for translated ones as
// guest functions receive them, and patches labels, messages and VRAM
// pixels the translation tables (the "translations" folder) name.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/cpu/cpu_state.h"

extern "C" {

// Run at every guest function entry with the function's guest address.
void text_xlate_on_dispatch(CPUState* cpu, uint32_t pc);

// Run after every CPU-to-VRAM upload with its rectangle in VRAM pixels.
void text_xlate_vram_upload(int32_t x, int32_t y, int32_t w, int32_t h);

// Start-up: `base_folder` holds the "translations" folder, `language` the
// run's language (both may be null or empty: keep the current value). Loads
// the tables.
void text_xlate_init(const char* base_folder, const char* language);

// The run's language; the tables load again when it changes.
void text_xlate_set_language(const char* language);

// The debug query "stats", "reload", "vpatch", "glyph", "todo" or any other
// (the capture store), answered as JSON into `buf` (cut to fit, always
// terminated). Returns the full answer's length (0 without a buffer).
int text_xlate_debug_json(const char* query, char* buf, size_t size);

// The debug command "native_text" (the whole request line): native-text
// catalogs read from the "translations" folder in the run's language, their
// messages encoded to glyph codes, accented glyphs composed into a 4-bit
// font in VRAM. Answered as for text_xlate_debug_json.
int native_text_debug_json(const char* request, char* buf, size_t size);

// Enters text replacement into the machine core's hook table.
void replace_register_core_hooks(void);

}  // extern "C"

#include <cstdint>
#include <string>
#include <vector>

namespace FennrelV4 {

// Pairs of hex digits, high nibble first, up to the first pair holding any
// other character; a last single digit is dropped.
std::vector<uint8_t> xlate_hex_to_bytes(const std::string& text);
// The bytes of xlate_hex_to_bytes as 16-bit values, low byte first; empty
// for an odd or zero byte count.
std::vector<uint16_t> xlate_hex_to_halfwords(const std::string& text);
// The table key of a string: FNV-1a 64 with the tables' own offset basis.
uint64_t xlate_source_key(const uint8_t* bytes, size_t length);
// The full-width Shift-JIS code written for a character.
uint16_t xlate_fw_sjis_for_ascii(uint32_t c);

// Test support: forget every table, counter, capture and setting, as at
// program start (the developer switches are read again).
void text_xlate_reset_for_tests();

}  // namespace FennrelV4
