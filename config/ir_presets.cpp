/*
 * Turns a resolution setting's text into its numeric code: ir_parse_text tries the preset table
 * first and then a decimal line count, and psx_ir_parse wraps it for C callers.
 */
#include "config/ir_presets.h"

#include <cstring>

// Tokens must be lower-case, because token_equals folds only the setting's text; a token with a
// capital would never match.
extern "C" const PsxIrPreset k_psx_ir_presets[PSX_IR_PRESET_COUNT] = {
    {"1x", "1x (Native)", -101}, {"2x", "2x", -102},   {"3x", "3x", -103},
    {"4x", "4x", -104},          {"5x", "5x", -105},   {"6x", "6x", -106},
    {"7x", "7x", -107},          {"8x", "8x", -108},   {"9x", "9x", -109},
    {"10x", "10x", -110},        {"11x", "11x", -111}, {"12x", "12x", -112},
    {"13x", "13x", -113},        {"14x", "14x", -114}, {"15x", "15x", -115},
    {"16x", "16x", -116},        {"17x", "17x", -117}, {"18x", "18x", -118},
    {"19x", "19x", -119},        {"20x", "20x", -120}, {"21x", "21x", -121},
    {"22x", "22x", -122},        {"23x", "23x", -123}, {"24x", "24x", -124},
    {"25x", "25x", -125},        {"26x", "26x", -126}, {"27x", "27x", -127},
    {"28x", "28x", -128},        {"29x", "29x", -129}, {"30x", "30x", -130},
    {"31x", "31x", -131},        {"32x", "32x", -132},
    {"native", "Native", 1},
    {"720p", "720p", 720},
    {"1080p", "1080p", 1080},
    {"1440p", "1440p", 1440},
    {"4k", "4K", 2160},
    {"5k", "5K", 2880},
    {"8k", "8K", 4320},
    {"display", "Match display", -1},
    {"auto", "Auto", -2},
};

namespace FennrelV4 {

namespace {
bool token_equals(std::string_view text, const char* token) {
    const size_t n = std::strlen(token);
    if (text.size() != n) return false;
    for (size_t i = 0; i < n; ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != token[i]) return false;
    }
    return true;
}
}  // namespace

bool ir_parse_text(std::string_view text, int& out) {
    if (text.empty()) return false;
    for (const PsxIrPreset& p : k_psx_ir_presets) {
        if (token_equals(text, p.token)) {
            out = p.code;
            return true;
        }
    }
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
        // Tested after each digit, so value never passes 8640 * 10 + 9 = 86409 and a long run of
        // digits cannot overflow.
        if (value > PSX_IR_MAX_LINES) return false;
    }
    // The digits 0 and 1 are refused: 0 stands for not set, and native is reached by its token.
    if (value < 2) return false;
    out = value;
    return true;
}

}  // namespace FennrelV4

extern "C" int psx_ir_parse(const char* text, int* out) {
    if (!text || !out) return 0;
    // The code goes to a local first, so *out keeps its old value when the text is refused.
    int code = 0;
    if (!FennrelV4::ir_parse_text(std::string_view(text), code)) return 0;
    *out = code;
    return 1;
}
