/*
 * Turns the text or TOML form of a picture setting into plain numbers, mostly reporting bad input
 * by returning false. The aspect-ratio parser splits at the colon and has the strict decimal
 * helper convert each half, while resolution strings go to ir_parse_text. The plain number reader
 * instead lets the library's error through.
 */
#include "config/video_syntax.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "config/ir_presets.h"

namespace FennrelV4 {

bool resolution_from_toml(const toml::value& v, int& code_out) {
    if (v.is_integer()) {
        const auto n = v.as_integer();
        if (n < 2 || n > PSX_IR_MAX_LINES) return false;
        code_out = static_cast<int>(n);
        return true;
    }
    if (v.is_string()) return ir_parse_text(v.as_string().str, code_out);
    return false;
}

namespace {

// Decimal conversion that must use up all of `s`: leading white space and a
// sign are accepted as by strtol; overflow fails.
bool whole_int(const std::string& s, long& out) {
    if (s.empty()) return false;
    const char* begin = s.c_str();
    char* end = nullptr;
    // strtol reports overflow through errno but does not clear it, so a stale ERANGE would fail a
    // good number.
    errno = 0;
    const long v = std::strtol(begin, &end, 10);
    if (end == begin || errno == ERANGE) return false;
    if (static_cast<size_t>(end - begin) != s.size()) return false;
    out = v;
    return true;
}

}  // namespace

bool parse_aspect_ratio(const std::string& text, int& width_out, int& height_out) {
    const size_t colon = text.find(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == text.size()) return false;
    long w = 0, h = 0;
    if (!whole_int(text.substr(0, colon), w) || !whole_int(text.substr(colon + 1), h))
        return false;
    if (w < 1 || w > 99 || h < 1 || h > 99) return false;
    // Cross-multiplying stays in integers: 16:9 compares 48 with 36 and passes, 5:4 compares 15
    // with 16 and is refused.
    if (w * 3 < h * 4) return false;   // narrower than 4:3
    if (h * 32 < w * 9) return false;  // wider than 32:9
    width_out = static_cast<int>(w);
    height_out = static_cast<int>(h);
    return true;
}

bool video_fmv_filter_parse(const std::string& text, int& filter_out) {
    static const char* const kNames[] = {"nearest", "bilinear", "sharp", "bicubic"};
    for (int i = 0; i < 4; ++i) {
        if (text == kNames[i]) {
            filter_out = i;
            return true;
        }
    }
    return false;
}

double toml_number(const toml::value& table, const std::string& key) {
    const toml::value& v = toml::find(table, key);
    // toml::get<double> does not accept a TOML integer, so 1 is converted here to mean the same as
    // 1.0.
    if (v.is_integer()) return static_cast<double>(v.as_integer());
    return toml::get<double>(v);
}

}  // namespace FennrelV4
