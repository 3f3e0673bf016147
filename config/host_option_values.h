// The host's start-up option values (config/host_paths.cpp keeps them).
#pragma once

#include <cstdint>
#include <string>

#include "config/options/option_table.h"

// The host's start-up option values for the run. The player-settings baseline
// reads them, the apply step writes them, the run set-up consumes them. Each
// starts at its option's default in the option table; game.toml, the player's
// settings and the switches change them from there.
struct HostOptionValues {
    int aa_mode = FennrelV4::option_default_choice("video.antialiasing_mode");  // 0 off, 1 FXAA, 2 high-quality FXAA
    bool aa_mode_player = false;
    float bloom_strength = float(FennrelV4::option_default_number("video.bloom"));
    bool bloom_strength_player = false;
    std::string pfx_chain_file = FennrelV4::option_default_text("video.post_shader");
    bool pfx_chain_file_player = false;
    int supersample_milli_requested = int(FennrelV4::option_default_number("video.supersample") * 1000);
    int supersample_milli_in_use = int(FennrelV4::option_default_number("video.supersample") * 1000);
    bool supersample_player = false;
    float pgxp_tolerance = float(FennrelV4::option_default_number("video.pgxp_tolerance"));
    bool pgxp_tolerance_player = false;
    int pgxp_position_fallback = FennrelV4::option_default_on("video.pgxp_position_fallback");
    bool pgxp_position_fallback_player = false;
    int pgxp_preserve_projection = FennrelV4::option_default_on("video.pgxp_preserve_projection");
    int pgxp_depth_buffer = FennrelV4::option_default_on("video.pgxp_depth_buffer");
    int movie_chroma_smoothing = FennrelV4::option_default_on("video.fmv_chroma_smoothing");
    int crop_movies = FennrelV4::option_default_on("video.fmv_crop_to_picture");
    int texture_mipmaps = FennrelV4::option_default_choice("video.texture_lod");
    int anisotropic_level = int(FennrelV4::option_default_number("video.anisotropic_filtering"));
    int accurate_blending = FennrelV4::option_default_on("video.accurate_blending");
    int dithering = FennrelV4::option_default_choice("video.dithering");  // 0 off, 1 on, 2 fine
    int pgxp_colour_correction = FennrelV4::option_default_on("video.pgxp_color_correction");
    int pgxp_seam_correction = FennrelV4::option_default_choice("video.pgxp_seam");  // 0 off, 1 fine, 2 wide
    float pgxp_depth_threshold = float(FennrelV4::option_default_number("video.pgxp_depth_threshold"));
    int texture_window_batching = FennrelV4::option_default_on("video.texture_window_batching");
    int smooth_motion_method = FennrelV4::option_default_choice("video.frame_generation_method");  // 0 redraw, 1 reprojection
    int auto_resolution_floor = 0;  // none: the game's floor, else automatic resolution's own
    int display_match_ceiling = int(FennrelV4::option_default_number("video.match_display_max_lines"));
    int supersample_off_height = int(FennrelV4::option_default_number("video.supersample_disable_at_lines"));
    int pgxp_vertex_correction = FennrelV4::option_default_on("video.geometry_correction");
    bool pgxp_vertex_correction_player = false;
    int perspective_correct_textures = FennrelV4::option_default_on("video.perspective_texturing");
    bool perspective_correct_textures_player = false;
    int analog_anti_dead_zone = int(FennrelV4::option_default_number("controller.anti_deadzone"));
    uint8_t invert_jogcon_ffb = FennrelV4::option_default_on("controller.experimental_jogcon_force_feedback_invert");
    int fallback_select_shortcuts = FennrelV4::option_default_on("controller.select_shortcuts");
    // The game's choice, recorded before the player's settings apply: the
    // player can turn the shortcuts off, never on where the game has none.
    int fallback_select_permission = FennrelV4::option_default_on("controller.select_shortcuts");
    double projection_scale = FennrelV4::option_default_number("video.fov_scale");
    int resample_before_present = FennrelV4::option_default_on("video.low_latency_input");
    double mouse_sensitivity = FennrelV4::option_default_number("controller.mouse_sensitivity");
    uint8_t capture_mouse = FennrelV4::option_default_on("controller.mouse_capture");
};

extern HostOptionValues host_option_values;
