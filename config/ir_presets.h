// Rendering-resolution presets and the text form of a resolution code.
//
// A resolution code is a signed 32-bit value: 0 not set, 1 native, 2..8640 a
// number of output lines, -1 match the display, -2 automatic, -(100+N) a
// fixed scale of N times (N = 1..32).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" {

struct PsxIrPreset {
    const char* token;  // lower-case text matched against a setting
    const char* label;  // text shown to the player
    int32_t code;
};

enum { PSX_IR_PRESET_COUNT = 41, PSX_IR_MAX_LINES = 8640 };

extern const PsxIrPreset k_psx_ir_presets[PSX_IR_PRESET_COUNT];

// Returns 1 and writes *out when `text` is a resolution value (a preset
// token in any ASCII case, or decimal digits only with a value of
// 2..8640); returns 0 otherwise, also for a null or empty text.
int psx_ir_parse(const char* text, int* out);

}  // extern "C"

namespace FennrelV4 {
// Same rule as psx_ir_parse over a counted text (which may hold NUL bytes;
// such a text is never a resolution value).
bool ir_parse_text(std::string_view text, int& out);
}  // namespace FennrelV4
