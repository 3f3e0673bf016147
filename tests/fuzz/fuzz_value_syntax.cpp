// The small value syntaxes of the settings: resolutions, aspect ratios,
// movie filters, pad modes and hex strings, as plain text and as the value
// of a key in a TOML document.
#include <exception>
#include <string>

#include "config/game_config.h"
#include "config/pad_mode.h"
#include "config/toml_guard.h"
#include "config/video_syntax.h"
#include "fuzz/fuzz_target.h"

using namespace FennrelV4;

namespace {

void read_text(const std::string& text) {
    int code = 0, w = 0, h = 0, filter = 0;
    resolution_from_toml(toml::value(text), code);
    if (parse_aspect_ratio(text, w, h) && (w < 1 || w > 99 || h < 1 || h > 99)) std::abort();
    video_fmv_filter_parse(text, filter);
    pad_mode_from_settings_string(text, kPadModeAnalog);
    try {
        pad_mode_from_string(text, kPadModeDigital);
    } catch (const std::exception&) {
    }
    try {
        parse_hex(text, "fuzz.value");
    } catch (const std::exception&) {
    }
}

}  // namespace

FENNREL_FUZZ_TARGET(value_syntax) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    read_text(text);
    // The same text as what follows "v = " in a document.
    try {
        const toml::value root = parse_toml_text("v = " + text + "\n", "fuzz.toml");
        const toml::value& v = toml::find(root, "v");
        int code = 0;
        resolution_from_toml(v, code);
        if (v.is_string()) read_text(v.as_string().str);
        toml_number(root, "v");
    } catch (const std::exception&) {
    }
    return 0;
}

FENNREL_FUZZ_SEEDS(value_syntax) {
    using fennrel_fuzz::bytes_of;
    return {
        {"lines", bytes_of("1080")},
        {"preset", bytes_of("\"4K\"")},
        {"ratio", bytes_of("16:9")},
        {"filter", bytes_of("bicubic")},
        {"pad", bytes_of("NeGcon")},
        {"hex", bytes_of(" -0x8001_0000")},
        {"float", bytes_of("2.5e0")},
    };
}
