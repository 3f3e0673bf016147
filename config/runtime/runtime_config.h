// RuntimeConfig: the part of game.toml that tunes the running host rather
// than describing the game. Read from [localization], [runtime],
// [zorvin_timing], [timing], [video], [launcher], [audio] and [controller].
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <toml.hpp>

#include "config/options/option_table.h"
#include "core/renderer_kind.h"

namespace FennrelV4 {

// One language the game offers.
struct LanguageOption {
    std::string code;   // handed to text translation
    std::string label;  // shown to the player
};

// A warm CD route: an arm sector, the route's sectors and its budget.
struct WarmCdRoute {
    uint32_t arm_lba = 0;               // 0..0x7FFFFFFF
    std::vector<uint32_t> lbas;         // 1..64 entries, file order
    uint32_t instant_max_per_frame = 32;  // 1..4096 sectors per video frame
};

// One RAM predicate of the guest clock scale gate.
struct GuestCycleScaleGatePred {
    uint32_t addr = 0;
    uint32_t size = 4;  // 1, 2 or 4 bytes
    uint32_t mask = 0xFFFFFFFFu;
    uint32_t value = 0;
};

// Members with a `has_` companion are applied only when the flag is set.
struct RuntimeConfig {
    // [localization] and [runtime]
    bool has_debug_port = false;
    uint16_t debug_port = 0;
    std::string language = "en";
    std::vector<LanguageOption> languages;
    bool has_window_title = false;
    std::string window_title;
    bool has_controller = false;
    std::string controller;  // "digital" or "dualshock"
    bool has_memcard_dir = false;
    std::filesystem::path memcard_dir;
    bool has_disc_speed = false;
    std::string disc_speed;
    bool has_instant_max_per_frame = false;
    uint32_t instant_max_per_frame = 0;
    std::vector<WarmCdRoute> warm_cd_routes;
    bool fast_boot = option_default_on("video.fast_boot");
    bool openbios = true;
    bool bios_hle = option_default_on("video.bios_hle");
    bool bios_hle_keep_intro = option_default_on("runtime.bios_hle_keep_intro");
    bool hide_hidden_mod_features = false;
    bool hle_scheduler = option_default_on("runtime.hle_scheduler");
    bool overlay_cache = false;
    bool overlay_capture_history = false;
    std::string overlay_capture_persist_dir;  // project-relative, never climbs out
    bool turbo_loads = false;
    bool has_turbo_loads = false;
    bool offer_turbo_loads = false;
    bool has_offer_turbo_loads = false;
    bool turbo_audio_sink = false;
    bool idle_skip = option_default_on("runtime.idle_skip");
    bool idle_skip_store_counters = false;
    std::vector<uint32_t> idle_skip_store_counter_sites;
    // Commands run while the game plays: a game.toml is trusted content.
    bool has_overlay_autocompile_cmd = false;
    std::string overlay_autocompile_cmd;
    bool has_overlay_autocompile_cmd_tcc = false;
    std::string overlay_autocompile_cmd_tcc;
    std::string overlay_backend;
    bool has_overlay_region_floor = false;
    uint32_t overlay_region_floor = 0;  // as written, segment prefix included
    uint32_t ot_hint_window = 0;        // base of the ordering-table hint window; 0 none
    std::vector<uint32_t> overlay_native_block;

    // [zorvin_timing]
    bool has_zorvin_timing = false;
    std::string zorvin_timing_mode = "stock";
    int32_t zorvin_timing_extra_early = 0;
    int32_t zorvin_timing_extra_late = 0;

    // [video], [timing], [launcher], [audio] and [controller]
    uint32_t supersampling = 1;
    uint32_t depth24_trailing_margin = 8;
    bool has_depth24_trailing_margin = false;
    bool fmv_crop_to_picture = option_default_on("video.fmv_crop_to_picture");
    int32_t internal_resolution = 0;
    bool dynamic_resolution = false;
    int32_t dynamic_resolution_min = 720;
    uint32_t resolution_reference_lines = 240;
    uint32_t match_display_max_lines = uint32_t(option_default_number("video.match_display_max_lines"));
    uint32_t supersample_disable_at_lines = uint32_t(option_default_number("video.supersample_disable_at_lines"));
    int32_t window_width = 0;
    bool antialiasing = true;
    uint32_t antialiasing_mode = uint32_t(option_default_choice("video.antialiasing_mode"));  // 0 off, 1 FXAA, 2 high-quality FXAA
    float bloom = float(option_default_number("video.bloom"));
    std::filesystem::path post_shader;
    int32_t supersample = 1000;      // thousandths
    uint32_t texture_filtering = 0;  // 0 nearest, 1 bilinear, 3 xBR
    int32_t fmv_filter = 0;          // 0 nearest, 1 bilinear, 2 sharp, 3 bicubic
    PsxRendererKind renderer = PSX_RENDERER_OPENGL;
    bool geometry_correction = option_default_on("video.geometry_correction");
    bool perspective_texturing = option_default_on("video.perspective_texturing");
    bool pgxp_cpu_mode = false;
    double pgxp_tolerance = option_default_number("video.pgxp_tolerance");
    bool has_pgxp_tolerance = false;
    bool pgxp_position_fallback = option_default_on("video.pgxp_position_fallback");
    bool has_pgxp_position_fallback = false;
    bool pgxp_preserve_projection = option_default_on("video.pgxp_preserve_projection");
    bool pgxp_depth_buffer = option_default_on("video.pgxp_depth_buffer");
    bool fmv_chroma_smoothing = option_default_on("video.fmv_chroma_smoothing");
    uint32_t texture_lod = uint32_t(option_default_choice("video.texture_lod"));  // 0 off, 1 mipmaps
    uint32_t anisotropic_filtering = uint32_t(option_default_number("video.anisotropic_filtering"));
    bool accurate_blending = option_default_on("video.accurate_blending");
    uint32_t dithering = uint32_t(option_default_choice("video.dithering"));  // 0 off, 1 on, 2 fine
    bool pgxp_color_correction = option_default_on("video.pgxp_color_correction");
    uint32_t pgxp_seam = uint32_t(option_default_choice("video.pgxp_seam"));  // 0 off, 1 fine, 2 wide
    double pgxp_depth_threshold = option_default_number("video.pgxp_depth_threshold");
    bool pgxp_mod_only = false;
    bool offer_vulkan = false;
    bool offer_render_pipeline = true;
    bool quick_controls = false;
    bool texture_window_batching = option_default_on("video.texture_window_batching");
    bool render_thread = option_default_on("video.render_thread");
    bool frame_generation = option_default_on("video.frame_generation");
    uint32_t frame_generation_method = uint32_t(option_default_choice("video.frame_generation_method"));  // 0 redraw, 1 reprojection
    uint32_t guest_cycle_scale = 1;
    bool guest_cycle_scale_gated = false;
    bool guest_cycle_scale_batch = false;
    std::vector<GuestCycleScaleGatePred> guest_cycle_scale_gate;  // at most 8
    bool present_thread = option_default_on("video.present_thread");
    bool low_latency_input = option_default_on("video.low_latency_input");
    int32_t vsync = 1;  // 1 on, 0 off, -1 adaptive, 2 variable refresh
    bool frame_interpolation = option_default_on("video.frame_interpolation");
    int32_t frame_interpolation_fps = 0;
    bool offer_frame_interpolation = true;
    uint32_t crt_filter = 0;  // 0 raw, 1 crt, 2 composite, 3 trinitron
    bool scanlines = option_default_on("video.scanlines");
    double scanline_strength = option_default_number("video.scanline_strength");
    bool auto_skip_fmv = false;
    bool offer_skip_fmv = true;
    uint32_t fmv_skip_total_table = 0;
    uint32_t fmv_skip_movie_id = 0;
    uint32_t fmv_skip_end_total = 0;
    bool fmv_skip_no_xa = false;
    uint32_t fmv_skip_no_xa_hold = 4;
    int32_t aspect_w = 4;
    int32_t aspect_h = 3;
    uint32_t buffer_ms = uint32_t(option_default_number("audio.buffer_ms"));
    bool spu_hq = option_default_on("audio.spu_hq");
    bool has_pad_mode = false;
    int32_t p1_pad_mode = 1;
    int32_t p2_pad_mode = 1;
    bool has_p1_device = false;
    bool has_p2_device = false;
    std::string p1_device;
    std::string p2_device;
    bool lock_mode = false;
    bool lock_device = false;
    bool has_deadzone = false;
    int32_t deadzone = 0;
    bool has_multitap_port = false;
    int32_t multitap_port = 1;
    std::string direct_shortcut;
    std::string direct_shortcut_button;
    bool select_shortcuts = option_default_on("controller.select_shortcuts");
    bool experimental_jogcon_force_feedback = false;
    bool experimental_jogcon_force_feedback_invert = false;
    bool has_multitap_analog = false;
    bool multitap_analog = option_default_on("controller.multitap_analog");
    bool has_multitap = false;
    bool multitap = option_default_on("controller.multitap");
    bool legacy_pad_config = false;
    bool has_anti_deadzone = false;
    int32_t anti_deadzone = 0;
};

// Reads the eight runtime tables of a parsed game.toml, in order, each only
// when present. Relative paths are taken against `project_root`. Throws a
// std::runtime_error with one message (or the TOML library's error); never
// returns a partly read record.
RuntimeConfig parse_runtime_block(const toml::value& root, const std::filesystem::path& project_root);

}  // namespace FennrelV4
