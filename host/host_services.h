// Host-session services the machine core and the configuration readers use:
// path resolution, BIOS image lookup, the start-up option values
// and the online-play hooks (online play is not part of this build).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "core/cpu/cpu_state.h"

namespace FennrelV4 {

// `path` unchanged when it has a root directory, else `base` / `path`; a
// result still without a root directory is made absolute against the
// current working folder. Existence is not tested.
std::filesystem::path host_resolve(const std::filesystem::path& base, const std::filesystem::path& path);

// Locates the BIOS image a profile names. An empty path comes back empty; a
// path naming an existing entry that is not a folder comes back unchanged.
// Otherwise the model token of the path's stem (text after the last '-', or
// the whole stem, upper-cased) is looked for among the .bin/.rom files of the
// path's folder and then of its "bios" sub-folder; the first regular file
// whose own token matches is returned, else `path` unchanged.
std::filesystem::path resolve_bios_rom(const std::filesystem::path& path);

// The model token of a BIOS file name: the stem's text after its last '-'
// (the whole stem without one), upper-cased ("scph-1001.bin" gives "1001").
std::string bios_model_token(const std::filesystem::path& path);
// A ".bin" or ".rom" file (any case) whose model token is `token` (not empty).
bool bios_name_matches(const std::filesystem::path& entry, const std::string& token);

}  // namespace FennrelV4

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
    float pgxp_tolerance = 0.0f;
    bool pgxp_tolerance_player = false;
    int pgxp_position_fallback = 0;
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
    float pgxp_depth_threshold = 0.0f;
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

extern "C" {

// Online play is not part of this build.
int psx_netplay_active(void);
void psx_netplay_poll_snap(CPUState* cpu, uint32_t resume_pc);
int psx_netplay_rb_recover_null_pc(CPUState* cpu, uint32_t* pc_out);

// Enters the host session's online-play entries into the machine core's hook
// table.
void host_register_core_hooks(void);

// Registers every layer's entries in the machine core's hook table: the
// program calls it first thing, before anything runs guest code; tests that
// drive the machine call it too. Calling it again changes nothing.
void fennrel_register_core_hooks(void);

}  // extern "C"
