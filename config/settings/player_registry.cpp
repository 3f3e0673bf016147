#include "config/settings/player_registry.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config/ir_presets.h"
#include "config/settings/user_settings.h"

namespace FennrelV4 {

namespace {
constexpr double kHuge = 1000000000000.0;
}  // namespace

// clang-format off
const PlayerSettingSpec kExtraPlayerSettings[kExtraPlayerSettingCount] = {
    {"video", "antialiasing_mode", "Post-process antialiasing", "Display", 4, 0, 0, "off,fxaa,fxaa_hq"},
    {"video", "bloom", "Bloom strength (0-2)", "Display", 2, 0, 2, ""},
    {"video", "post_shader", "Post-effect chain (.pfx)", "Display", 3, 0, 0, ""},
    {"video", "supersample", "Supersample multiplier (1-4)", "Display", 2, 1, 4, ""},
    {"video", "pgxp_tolerance", "PGXP tolerance (-1 disables clamp)", "Display", 2, -1, kHuge, ""},
    {"video", "pgxp_position_fallback", "PGXP position fallback", "Display", 0, 0, 1, ""},
    {"video", "pgxp_preserve_projection", "Preserve PGXP projection", "Display", 0, 0, 1, ""},
    {"video", "pgxp_depth_buffer", "PGXP depth buffer", "Display", 0, 0, 1, ""},
    {"video", "fmv_chroma_smoothing", "FMV chroma smoothing", "Display", 0, 0, 1, ""},
    {"video", "fmv_crop_to_picture", "Crop movies to the picture", "Display", 0, 0, 1, ""},
    {"video", "texture_lod", "Texture mipmaps", "Display", 4, 0, 0, "off,mipmap"},
    {"video", "anisotropic_filtering", "Anisotropic filtering (1-16)", "Display", 1, 1, 16, ""},
    {"video", "accurate_blending", "Accurate blending", "Display", 0, 0, 1, ""},
    {"video", "dithering", "Dithering", "Display", 4, 0, 0, "off,on,fine"},
    {"video", "pgxp_color_correction", "PGXP color correction", "Display", 0, 0, 1, ""},
    {"video", "pgxp_seam", "PGXP seam correction", "Display", 4, 0, 0, "off,fine,wide"},
    {"video", "pgxp_depth_threshold", "PGXP depth threshold", "Display", 2, 0, kHuge, ""},
    {"video", "texture_window_batching", "Texture-window batching", "Display", 0, 0, 1, ""},
    {"video", "frame_generation_method", "Smooth-motion method", "Display", 4, 0, 0, "redraw,reprojection"},
    {"video", "dynamic_resolution_min", "Automatic-resolution floor", "Display", 5, 0, 0, ""},
    {"video", "match_display_max_lines", "Display-match ceiling (0=none)", "Display", 1, 0, 8640, ""},
    {"video", "supersample_disable_at_lines", "Disable supersampling at height (0=never)", "Display", 1, 0, 8640, ""},
    {"video", "geometry_correction", "PGXP vertex correction", "Display", 0, 0, 1, ""},
    {"video", "perspective_texturing", "Perspective-correct textures", "Display", 0, 0, 1, ""},
    {"runtime", "bios_hle_keep_intro", "Keep BIOS intro with kernel HLE", "General", 0, 0, 1, ""},
    {"audio", "buffer_ms", "Audio buffer (milliseconds)", "General", 1, 30, 500, ""},
    {"controller", "anti_deadzone", "Analog anti-deadzone (0-32767)", "General", 1, 0, 32767, ""},
    {"controller", "experimental_jogcon_force_feedback_invert", "Invert JogCon force feedback", "General", 0, 0, 1, ""},
    {"controller", "select_shortcuts", "Enable fallback Select shortcuts", "General", 0, 0, 1, ""},
    {"runtime", "gpu_draw_timing", "GPU drawing time (some games need it to load)", "Advanced", 0, 0, 1, ""},
};

const PlayerSettingSpec kExistingPlayerSettings[kExistingPlayerSettingCount] = {
    {"video", "fov_scale", "Projection scale (0-8)", "Display", 2, 0.000001, 8, ""},
    {"video", "fast_boot", "Skip BIOS boot animation", "General", 0, 0, 1, ""},
    {"video", "bios_hle", "Use BIOS kernel HLE", "General", 0, 0, 1, ""},
    {"video", "low_latency_input", "Resample input before present", "General", 0, 0, 1, ""},
    {"memcard", "dir", "Default memory-card folder", "General", 3, 0, 0, ""},
    {"controller", "mouse_sensitivity", "PS1 Mouse sensitivity (0.05-10)", "General", 2, 0.05, 10, ""},
    {"controller", "mouse_capture", "Capture PS1 Mouse pointer", "General", 0, 0, 1, ""},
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

double player_setting_number(const std::string& text) { return std::strtod(text.c_str(), nullptr); }

bool player_setting_valid(const PlayerSettingSpec& row, const std::string& text) {
    if (text.size() >= 256) return false;
    if (text.find_first_of("\r\n") != std::string::npos) return false;
    switch (row.type) {
    case kPlayerSettingBool:
        return text == "true" || text == "false";
    case kPlayerSettingText:
        return true;
    case kPlayerSettingChoice:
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
    errno = 0;
    const double v = std::strtod(begin, &end);
    if (errno != 0 || end == begin || *end != '\0' || !std::isfinite(v)) return false;
    if (v < row.min || v > row.max) return false;
    if (row.type == kPlayerSettingInt && std::floor(v) != v) return false;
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
    const auto it = r.registry_values.find(id);
    if (it == r.registry_values.end()) return false;
    out = it->second;
    return true;
}

void player_setting_typed_set(UserSettings& r, const std::string& id, const std::string& text) {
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
