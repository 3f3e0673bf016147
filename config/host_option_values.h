// The host's start-up option values (config/host_paths.cpp keeps them).
#pragma once

#include <cstdint>
#include <string>

// The host's start-up option values for the run. The player-settings baseline
// reads them, the apply step writes them, the run set-up consumes them.
struct HostOptionValues {
    int aa_mode = 0;  // 0 off, 1 FXAA, 2 high-quality FXAA
    bool aa_mode_player = false;
    float bloom_strength = 0.0f;
    bool bloom_strength_player = false;
    std::string pfx_chain_file;
    bool pfx_chain_file_player = false;
    int supersample_milli_requested = 1000;
    int supersample_milli_in_use = 1000;
    bool supersample_player = false;
    // The PGXP tolerance and position fallback the run takes while neither
    // game.toml nor the player sets them (the launcher shows these).
    float pgxp_tolerance = 0.5f;
    bool pgxp_tolerance_player = false;
    int pgxp_position_fallback = 1;
    bool pgxp_position_fallback_player = false;
    int pgxp_preserve_projection = 0;
    int pgxp_depth_buffer = 0;
    int movie_chroma_smoothing = 0;
    int crop_movies = 0;
    int texture_mipmaps = 0;
    int anisotropic_level = 1;
    int accurate_blending = 1;
    int dithering = 1;  // 0 off, 1 on, 2 fine
    int pgxp_colour_correction = 0;
    int pgxp_seam_correction = 0;  // 0 off, 1 fine, 2 wide
    float pgxp_depth_threshold = 4096.0f;  // the run's own while nothing sets it
    int texture_window_batching = 0;
    int smooth_motion_method = 0;  // 0 redraw, 1 reprojection
    int auto_resolution_floor = 0;
    int display_match_ceiling = 0;
    int supersample_off_height = 0;
    int pgxp_vertex_correction = 0;
    bool pgxp_vertex_correction_player = false;
    int perspective_correct_textures = 0;
    bool perspective_correct_textures_player = false;
    int analog_anti_dead_zone = 0;
    uint8_t invert_jogcon_ffb = 0;
    int fallback_select_shortcuts = 0;
    int fallback_select_permission = 0;
    double projection_scale = 1.0;
    int resample_before_present = 0;
    double mouse_sensitivity = 1.0;
    uint8_t capture_mouse = 0;
};

extern HostOptionValues host_option_values;
