// [video]: the game's picture defaults (renderer, resolution, filtering,
// screen model, precise geometry, movies, frame pacing and presentation).
// Keys are read in one fixed order, so the first bad key is the one named.
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>

#include <fmt/format.h>

#include "config/game_config.h"
#include "config/host_paths.h"
#include "config/runtime/runtime_tables.h"
#include "config/table_read.h"
#include "config/video_syntax.h"

namespace FennrelV4::runtime_tables {

using namespace game_toml;

namespace {

[[noreturn]] void refuse(const std::string& text) { throw std::runtime_error(text); }

// 0, or lo..hi.
std::optional<std::int64_t> zero_or(const toml::value& t, const char* key, std::int64_t lo, std::int64_t hi,
                                    const char* message) {
    // Zero skips the range test because it has a meaning of its own. With 240..8640, 0 and 240
    // pass and 100 throws; a missing key comes back as nullopt.
    const auto v = opt_int(t, key);
    if (v && *v != 0 && (*v < lo || *v > hi)) refuse(fmt::format(fmt::runtime(message), *v));
    return v;
}

std::optional<double> number(const toml::value& t, const char* key) {
    // The presence test comes first so that a missing key gives nullopt and the caller keeps its
    // default.
    if (!find_opt(t, key)) return std::nullopt;
    return toml_number(t, key);
}

const Keyword kAntialiasing[] = {{"off", 0}, {"fxaa", 1}, {"fxaa_hq", 2}};
// The codes are those listed beside texture_filtering in RuntimeConfig, where 2 is not used; keep
// both in step.
const Keyword kTextureFiltering[] = {{"nearest", 0}, {"bilinear", 1}, {"xbr", 3}};
const Keyword kRenderer[] = {{"software", 0}, {"opengl", 1}, {"vulkan", 2}};
const Keyword kTextureLod[] = {{"off", 0}, {"mipmap", 1}};
// "scaled" is accepted as another word for "on", although the error message does not list it.
const Keyword kDithering[] = {{"off", 0}, {"on", 1}, {"scaled", 1}, {"fine", 2}};
const Keyword kPgxpSeam[] = {{"off", 0}, {"fine", 1}, {"wide", 2}};
const Keyword kCrtFilter[] = {{"raw", 0}, {"crt", 1}, {"composite", 2}, {"trinitron", 3}};
const Keyword kFrameGenMethod[] = {{"redraw", 0}, {"reprojection", 1}};
// Several words may share a code: "vsync" equals "on" and "immediate" equals "off". Adaptive is
// -1, so the field it goes into has to be signed.
const Keyword kVsync[] = {{"on", 1}, {"vsync", 1}, {"off", 0}, {"immediate", 0}, {"adaptive", -1}, {"vrr", 2}};

// Looks a word up and stores its code in out, cast to the field's own type, so one helper serves
// unsigned, signed and enum fields. A missing key leaves out untouched; an unknown word throws
// before out is written.
template <typename T, size_t N>
void keyword_into(const toml::value& t, const char* key, const Keyword (&words)[N], const char* message, T& out) {
    if (const auto code = keyword(t, key, words, message)) out = static_cast<T>(*code);
}

}  // namespace

// Applies [video] on top of the defaults in rc. Values are checked before they are stored, by a
// range, a word list or a parser, except where a comment below says otherwise. Switches are
// recorded one by one: turning one off does not clear the settings that belong to it.
void read_video(RuntimeConfig& rc, const toml::value& t, const std::filesystem::path& project_root) {
    if (const auto v = ranged_int(t, "supersampling", 1, 32, "[video] supersampling out of range (1..32): {}"))
        rc.supersampling = static_cast<uint32_t>(*v);
    if (const auto v = ranged_int(t, "depth24_trailing_margin", 0, 64,
                                  "[video] depth24_trailing_margin out of range (0..64): {}")) {
        rc.depth24_trailing_margin = static_cast<uint32_t>(*v);
        // Keeps an explicit 8 apart from the default, which is also 8.
        rc.has_depth24_trailing_margin = true;
    }
    read_bool(t, "fmv_crop_to_picture", rc.fmv_crop_to_picture);
    if (const toml::value* v = find_opt(t, "internal_resolution")) {
        // Parsed into a local first, so rc changes only after the value was accepted.
        int code = 0;
        if (!resolution_from_toml(*v, code))
            refuse("[video] internal_resolution must be 1x..32x, native, 720p, 1080p, 1440p, 4k, 5k, 8k, display, auto, "
                 "or a number of lines");
        rc.internal_resolution = code;
    }
    read_bool(t, "dynamic_resolution", rc.dynamic_resolution);
    if (const toml::value* v = find_opt(t, "dynamic_resolution_min")) {
        int code = 0;
        // Takes the same forms as internal_resolution except the one with code -2; the message
        // here correspondingly leaves out "auto".
        if (!resolution_from_toml(*v, code) || code == -2)
            refuse("[video] dynamic_resolution_min must be 1x..32x, native, 720p, 1080p, 1440p, 4k, 5k, 8k, display, or "
                 "a number of lines");
        rc.dynamic_resolution_min = code;
    }
    if (const auto v = ranged_int(t, "resolution_reference_lines", 120, 1024,
                                  "[video] resolution_reference_lines out of range (120..1024): {}"))
        rc.resolution_reference_lines = static_cast<uint32_t>(*v);
    // 0 turns the cap off, so it must get past the 240..8640 limits, hence zero_or instead of
    // ranged_int.
    if (const auto v = zero_or(t, "match_display_max_lines", 240, 8640,
                               "[video] match_display_max_lines must be 0 (no cap) or 240..8640: {}"))
        rc.match_display_max_lines = static_cast<uint32_t>(*v);
    if (const auto v = zero_or(t, "supersample_disable_at_lines", 240, 8640,
                               "[video] supersample_disable_at_lines must be 0 or 240..8640: {}"))
        rc.supersample_disable_at_lines = static_cast<uint32_t>(*v);
    // Since 0 is outside the range, a window_width of 0 in the record means that the key was
    // missing.
    if (const auto v = ranged_int(t, "window_width", 640, 7680, "[video] window_width out of range (640..7680): {}"))
        rc.window_width = static_cast<int32_t>(*v);
    read_bool(t, "antialiasing", rc.antialiasing);
    keyword_into(t, "antialiasing_mode", kAntialiasing,
                 "[video] antialiasing_mode must be \"off\", \"fxaa\" or \"fxaa_hq\": {}", rc.antialiasing_mode);
    if (const auto v = number(t, "bloom")) {
        // Written as "not inside the range" on purpose: each comparison with NaN is false, so NaN
        // is refused here, while a test for < 0 or > 2 would let it through.
        if (!(*v >= 0.0 && *v <= 2.0)) refuse(fmt::format("[video] bloom out of range (0.0..2.0): {}", *v));
        rc.bloom = static_cast<float>(*v);
    }
    // An empty string counts as no shader. It must not reach host_resolve, or rc.post_shader would
    // be set from an empty name.
    if (const auto v = opt_string(t, "post_shader"); v && !v->empty()) rc.post_shader = host_resolve(project_root, *v);
    if (const auto v = number(t, "supersample")) {
        if (!(*v >= 1.0 && *v <= 4.0)) refuse(fmt::format("[video] supersample out of range (1.0..4.0): {}", *v));
        // Stored as whole thousandths; adding 0.5 rounds to the nearest one, as the cast only cuts
        // off. 1.5 gives 1500, and 1.2346 gives 1235.1, stored as 1235 instead of 1234. The range
        // check keeps the result within 1000..4000.
        rc.supersample = static_cast<int32_t>(*v * 1000.0 + 0.5);
    }
    keyword_into(t, "texture_filtering", kTextureFiltering,
                 "[video] texture_filtering must be \"nearest\", \"bilinear\" or \"xbr\": {}", rc.texture_filtering);
    if (const auto v = opt_string(t, "fmv_filter")) {
        int code = 0;
        if (!video_fmv_filter_parse(*v, code))
            refuse(fmt::format("[video] fmv_filter must be \"nearest\", \"bilinear\", \"sharp\" or \"bicubic\": {}", *v));
        rc.fmv_filter = code;
    }
    // The codes 0, 1 and 2 are cast straight to PsxRendererKind, so kRenderer has to follow the
    // numbering of that enum.
    keyword_into(t, "renderer", kRenderer, "[video] renderer must be \"software\", \"opengl\" or \"vulkan\": {}",
                 rc.renderer);
    read_bool(t, "offer_vulkan", rc.offer_vulkan);
    read_bool(t, "geometry_correction", rc.geometry_correction);
    read_bool(t, "perspective_texturing", rc.perspective_texturing);
    read_bool(t, "pgxp_cpu_mode", rc.pgxp_cpu_mode);
    // No range is applied here; the number is stored as given, and the flag marks that the game
    // chose it.
    if (const auto v = number(t, "pgxp_tolerance")) {
        rc.pgxp_tolerance = *v;
        rc.has_pgxp_tolerance = true;
    }
    // The flag follows the key's presence, so an explicit false is also seen as the game's choice.
    rc.has_pgxp_position_fallback = read_bool(t, "pgxp_position_fallback", rc.pgxp_position_fallback);
    read_bool(t, "pgxp_preserve_projection", rc.pgxp_preserve_projection);
    read_bool(t, "fmv_chroma_smoothing", rc.fmv_chroma_smoothing);
    keyword_into(t, "texture_lod", kTextureLod, "[video] texture_lod must be \"off\" or \"mipmap\": {}", rc.texture_lod);
    if (const auto v = opt_int(t, "anisotropic_filtering")) {
        const int32_t n = static_cast<int32_t>(*v);
        if (n < 1 || n > 16) refuse(fmt::format("[video] anisotropic_filtering must be 1..16: {}", n));
        rc.anisotropic_filtering = static_cast<uint32_t>(n);
    }
    read_bool(t, "accurate_blending", rc.accurate_blending);
    keyword_into(t, "dithering", kDithering, "[video] dithering must be \"on\", \"fine\" or \"off\": {}", rc.dithering);
    read_bool(t, "pgxp_depth_buffer", rc.pgxp_depth_buffer);
    read_bool(t, "pgxp_color_correction", rc.pgxp_color_correction);
    // Also stored without a range check.
    if (const auto v = number(t, "pgxp_depth_threshold")) rc.pgxp_depth_threshold = *v;
    keyword_into(t, "pgxp_seam", kPgxpSeam, "[video] pgxp_seam must be \"off\", \"fine\" or \"wide\"", rc.pgxp_seam);
    read_bool(t, "pgxp_mod_only", rc.pgxp_mod_only);
    keyword_into(t, "crt_filter", kCrtFilter,
                 "[video] crt_filter must be \"raw\"|\"crt\"|\"composite\"|\"trinitron\": {}", rc.crt_filter);
    read_bool(t, "scanlines", rc.scanlines);
    // Unlike bloom, a number outside the range is clamped rather than refused: 1.4 becomes 1.0 and
    // -0.2 becomes 0.0.
    if (const auto v = number(t, "scanline_strength"))
        rc.scanline_strength = *v > 1.0 ? 1.0 : (*v >= 0.0 ? *v : 0.0);  // NaN clamps to 0 as well
    read_bool(t, "auto_skip_fmv", rc.auto_skip_fmv);
    read_bool(t, "offer_skip_fmv", rc.offer_skip_fmv);
    if (const auto v = opt_int(t, "fmv_skip_total_table")) rc.fmv_skip_total_table = static_cast<uint32_t>(*v);
    if (const auto v = opt_int(t, "fmv_skip_movie_id")) rc.fmv_skip_movie_id = static_cast<uint32_t>(*v);
    if (const auto v = opt_int(t, "fmv_skip_end_total")) rc.fmv_skip_end_total = static_cast<uint32_t>(*v);
    read_bool(t, "fmv_skip_no_xa", rc.fmv_skip_no_xa);
    if (const auto v = opt_int(t, "fmv_skip_no_xa_hold")) {
        const uint32_t n = static_cast<uint32_t>(*v);
        if (n < 4 || n > 3600) refuse("[video] fmv_skip_no_xa_hold must be between 4 and 3600 vblanks");
        rc.fmv_skip_no_xa_hold = n;
    }
    read_bool(t, "low_latency_input", rc.low_latency_input);
    read_bool(t, "texture_window_batching", rc.texture_window_batching);
    read_bool(t, "render_thread", rc.render_thread);
    read_bool(t, "offer_render_pipeline", rc.offer_render_pipeline);
    read_bool(t, "present_thread", rc.present_thread);
    read_bool(t, "frame_generation", rc.frame_generation);
    keyword_into(t, "frame_generation_method", kFrameGenMethod,
                 "[video] frame_generation_method must be \"redraw\"|\"reprojection\": {}", rc.frame_generation_method);
    // rc.vsync is an int32_t, so the -1 of "adaptive" is kept as it is.
    keyword_into(t, "vsync", kVsync, "[video] vsync must be \"on\"|\"off\"|\"immediate\"|\"adaptive\"|\"vrr\": {}",
                 rc.vsync);
    read_bool(t, "frame_interpolation", rc.frame_interpolation);
    if (const auto v = opt_int(t, "frame_interpolation_fps")) {
        const int32_t n = static_cast<int32_t>(*v);
        // 0 has to be let past the lower limit because it selects the display's rate: 0 and 120
        // pass, 60 is refused.
        if ((n != 0 && n < 90) || n > 1000) refuse("[video] frame_interpolation_fps must be 0 (display) or 90..1000");
        rc.frame_interpolation_fps = n;
    }
    read_bool(t, "offer_frame_interpolation", rc.offer_frame_interpolation);
    if (const auto v = opt_string(t, "aspect_ratio")) {
        // Both numbers are parsed into locals and copied together, so width and height in rc
        // always belong to the same ratio. Without the key the ratio stays 4:3.
        int w = 0, h = 0;
        if (!parse_aspect_ratio(*v, w, h))
            refuse(fmt::format("[video] aspect_ratio must be \"W:H\", no narrower than 4:3 and no wider than 32:9 "
                             "(e.g. \"4:3\", \"16:9\"): {}",
                             *v));
        rc.aspect_w = w;
        rc.aspect_h = h;
    }
}

}  // namespace FennrelV4::runtime_tables
