/*
 * Turns rows of the option table into two constant lists of player settings, and checks, converts
 * and stores the values as text. A row's id ties the lists to what a UserSettings record holds:
 * player_setting_typed_get and player_setting_typed_set use it to choose between a fixed field
 * with its has flag and the registry_values map. The number and set functions report no errors, so
 * text has to pass player_setting_valid before it reaches them.
 */
#include "config/settings/player_registry.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config/ir_presets.h"
#include "config/options/option_table.h"
#include "config/settings/user_settings.h"

namespace FennrelV4 {

// The rows are the option table's: label, page, type, range and choices
// come from there.
constexpr int registry_type(OptionKind k) {
    switch (k) {
    case OptionKind::boolean: return kPlayerSettingBool;
    case OptionKind::integer: return kPlayerSettingInt;
    case OptionKind::real: return kPlayerSettingReal;
    case OptionKind::choice: return kPlayerSettingChoice;
    case OptionKind::resolution: return kPlayerSettingResolution;
    default: return kPlayerSettingText;
    }
}
constexpr PlayerSettingSpec row(const char* name) {
    const OptionRow& o = *option_named(name);  // a name missing from the table does not compile
    return {o.settings_table, o.settings_key, o.label, o.page, registry_type(o.kind), o.min, o.max, o.choices};
}

// clang-format off
const PlayerSettingSpec kExtraPlayerSettings[kExtraPlayerSettingCount] = {
    row("video.antialiasing_mode"), row("video.bloom"), row("video.post_shader"), row("video.supersample"),
    row("video.pgxp_tolerance"), row("video.pgxp_position_fallback"), row("video.pgxp_preserve_projection"),
    row("video.pgxp_depth_buffer"), row("video.fmv_chroma_smoothing"), row("video.fmv_crop_to_picture"),
    row("video.texture_lod"), row("video.anisotropic_filtering"), row("video.accurate_blending"),
    row("video.dithering"), row("video.pgxp_color_correction"), row("video.pgxp_seam"),
    row("video.pgxp_depth_threshold"), row("video.texture_window_batching"), row("video.frame_generation_method"),
    row("video.dynamic_resolution_min"), row("video.match_display_max_lines"),
    row("video.supersample_disable_at_lines"), row("video.geometry_correction"), row("video.perspective_texturing"),
    row("runtime.bios_hle_keep_intro"), row("audio.buffer_ms"), row("controller.anti_deadzone"),
    row("controller.experimental_jogcon_force_feedback_invert"), row("controller.select_shortcuts"),
    row("runtime.gpu_draw_timing"), row("rewind.enabled"), row("rewind.depth"), row("rewind.interval"),
};

// The count in the header has to move with this list: too many rows fail to compile, while too few
// leave zeroed rows whose null table would reach std::string in player_setting_id.
const PlayerSettingSpec kExistingPlayerSettings[kExistingPlayerSettingCount] = {
    row("video.fov_scale"), row("video.fast_boot"), row("video.bios_hle"), row("video.low_latency_input"),
    row("memcard.dir"), row("controller.mouse_sensitivity"), row("controller.mouse_capture"),
};
// clang-format on

std::string player_setting_id(const PlayerSettingSpec& row) {
    return std::string(row.table) + "." + row.key;
}

const PlayerSettingSpec* player_setting_named(const char* id) {
    if (!id) return nullptr;
    for (const auto& row : kExistingPlayerSettings)
        if (player_setting_id(row) == id) return &row;
    for (const auto& row : kExtraPlayerSettings)
        if (player_setting_id(row) == id) return &row;
    return nullptr;
}

// Trailing text is ignored, so "12px" gives 12; only a text that has passed player_setting_valid
// is known to be a number as a whole.
double player_setting_number(const std::string& text) { return std::strtod(text.c_str(), nullptr); }

bool player_setting_valid(const PlayerSettingSpec& row, const std::string& text) {
    // Length and line breaks are checked before the type, so free text obeys both limits too; 255
    // characters is the longest accepted.
    if (text.size() >= 256) return false;
    if (text.find_first_of("\r\n") != std::string::npos) return false;
    switch (row.type) {
    case kPlayerSettingBool:
        return text == "true" || text == "false";
    case kPlayerSettingText:
        return true;
    case kPlayerSettingChoice:
        // An empty text would search for ",,", which an empty choice list also produces, so it is
        // refused first. The added commas stop a part of a word from matching: for "off,on,fine",
        // ",on," is found but ",fi," is not.
        if (text.empty()) return false;
        return ("," + std::string(row.choices) + ",").find("," + text + ",") != std::string::npos;
    case kPlayerSettingResolution: {
        int code = 0;
        return ir_parse_text(text, code) && code != -2;
    }
    default:
        break;
    }
    // A NUL inside the text would end the number early and hide the rest.
    if (text.find('\0') != std::string::npos) return false;
    const char* begin = text.c_str();
    char* end = nullptr;
    // strtod sets errno on a range error but does not clear it, so an old error would refuse a
    // good number.
    errno = 0;
    const double v = std::strtod(begin, &end);
    // Refuses, in order, a number too large for a double, a text with no number such as an empty
    // one, trailing text, and the "inf" and "nan" that strtod itself accepts. NaN has to go here,
    // since both range comparisons below are false for it.
    if (errno != 0 || end == begin || *end != '\0' || !std::isfinite(v)) return false;
    if (v < row.min || v > row.max) return false;
    if (row.type == kPlayerSettingInt && std::floor(v) != v) return false;
    // These two rows take 0 or at least 240, which a single min and max cannot express: 239 is
    // refused, and 240 passes if the row's range allows it.
    const std::string key = row.key;
    if ((key == "match_display_max_lines" || key == "supersample_disable_at_lines") && v != 0 && v < 240)
        return false;
    return true;
}

std::string player_setting_text(double value) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.17g", value);
    return buf;
}
// Widening keeps the float's own value, so 0.1f becomes "0.10000000149011612" rather than "0.1".
std::string player_setting_text(float value) { return player_setting_text(static_cast<double>(value)); }
std::string player_setting_text(int value) { return std::to_string(value); }

bool player_setting_typed_get(const UserSettings& r, const std::string& id, std::string& out) {
    auto boolean = [&](bool has, bool v) {
        if (!has) return false;
        out = v ? "true" : "false";
        return true;
    };
    bool got = false;
    if (id == "video.fast_boot") got = boolean(r.has_fast_boot, r.fast_boot);
    else if (id == "video.bios_hle") got = boolean(r.has_bios_hle, r.bios_hle);
    else if (id == "video.low_latency_input") got = boolean(r.has_low_latency_input, r.low_latency_input);
    else if (id == "controller.mouse_capture") got = boolean(r.has_mouse_capture, r.mouse_capture);
    else if (id == "video.fov_scale" && r.has_fov_scale) out = player_setting_text(r.fov_scale), got = true;
    else if (id == "controller.mouse_sensitivity" && r.has_mouse_sensitivity)
        out = player_setting_text(r.mouse_sensitivity), got = true;
    else if (id == "memcard.dir" && r.has_memcard_dir) out = r.memcard_dir.string(), got = true;
    if (got) return true;
    // A fixed field that is not set also comes through here, and out is written only once a value
    // is found.
    const auto it = r.registry_values.find(id);
    if (it == r.registry_values.end()) return false;
    out = it->second;
    return true;
}

void player_setting_typed_set(UserSettings& r, const std::string& id, const std::string& text) {
    // Any text but "true" counts as false. A fixed field gets its has flag with its value; without
    // the flag player_setting_typed_get would pass over it.
    const bool yes = text == "true";
    if (id == "video.fast_boot") r.has_fast_boot = true, r.fast_boot = yes;
    else if (id == "video.bios_hle") r.has_bios_hle = true, r.bios_hle = yes;
    else if (id == "video.low_latency_input") r.has_low_latency_input = true, r.low_latency_input = yes;
    else if (id == "controller.mouse_capture") r.has_mouse_capture = true, r.mouse_capture = yes;
    else if (id == "video.fov_scale") r.has_fov_scale = true, r.fov_scale = player_setting_number(text);
    else if (id == "controller.mouse_sensitivity")
        r.has_mouse_sensitivity = true, r.mouse_sensitivity = player_setting_number(text);
    else if (id == "memcard.dir") r.has_memcard_dir = true, r.memcard_dir = std::filesystem::path(text);
    else r.registry_values[id] = text;
}

}  // namespace FennrelV4
