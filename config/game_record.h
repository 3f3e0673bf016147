// The game's description as game.toml gives it: the record the loader
// (game_config.h) fills and the table readers write into.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "config/options/option_layers.h"
#include "config/runtime/runtime_config.h"
#include "config/widescreen/widescreen_sites.h"

namespace FennrelV4 {

// [[recompiler.patch]]: one instruction the code generator replaces.
struct RecompilerPatch {
    std::string id;  // non-empty, unique in the file
    uint32_t address = 0;  // multiple of 4, as written
    uint32_t expected = 0;
    uint32_t replacement = 0;
    std::string note;
};

// [[draw_distance.clamp]]: an ALU instruction whose register operand the
// draw-distance clamp limits to `max` while a mod switches the clamp on.
struct DrawDistanceClampSite {
    uint32_t address = 0;   // guest address of the instruction, as written
    uint32_t expected = 0;  // instruction word expected there
    uint32_t reg = 0;       // 1..31
    int32_t max = 0;
};

// [[mod_immediate.sites]]: an I-type instruction whose 16-bit immediate a mod
// may replace by one of `values`, chosen through selector `group`.
struct ModImmediateSite {
    uint32_t address = 0;  // guest address of the instruction, as written
    uint32_t expected = 0;
    int32_t group = 0;             // 0..63
    std::vector<uint16_t> values;  // 1..15 entries, file order
};

// One game that this build runs: everything game.toml describes, plus its
// RuntimeConfig.
struct GameConfig {
    std::filesystem::path config_path;   // absolute path of the game.toml read
    std::filesystem::path project_root;  // find_project_root(config_path)
    // The file's values of the option table's rows (its `game_key`s): the
    // game.toml layer of the option resolution.
    OptionLayerValues option_values;

    // [game] (or [program]) identity.
    std::string name;
    std::string id;
    std::string region;
    int32_t players = 1;

    // Executable and its layout in guest memory.
    std::filesystem::path exe;
    uint32_t load_address = 0;
    uint32_t entry_pc = 0;
    uint32_t text_size = 0;
    uint32_t stack_base = 0;

    // Discs and their identity.
    std::vector<std::filesystem::path> discs;
    std::vector<std::string> disc_serials;
    std::vector<int32_t> program_discs;  // 1-based positions in `discs`
    bool has_disc_crc = false;
    uint32_t disc_crc = 0;
    std::string disc_sha1;                          // lower case
    std::vector<std::string> required_disc_sha256;  // lower case, 64 hex digits each
    std::vector<std::string> required_disc_fps;     // lower case, 64 hex digits each

    // [netplay]: what a match requires of every disc, and the local viewport.
    bool require_cue = false;
    int32_t required_tracks = 0;  // 0 = any
    bool has_required_leadout_lba = false;
    int32_t required_leadout_lba = 0;
    std::string required_disc_fp;                   // lower case; empty = any
    std::vector<std::string> netplay_required_disc_fps;  // lower case
    std::string local_viewport;                     // "" or "vertical_split"
    std::string local_viewport_aspect;              // "", "16:9", "21:9", "fixed", "adaptive"
    std::string local_viewport_renderer;            // "", "native_wide", "projection"
    std::vector<uint32_t> local_viewport_width_sites;
    uint32_t local_viewport_state_addr = 0;
    std::vector<uint32_t> local_viewport_state_values;
    bool content_negotiation = false;

    // [recompiler]: inputs of the code generator.
    std::filesystem::path seeds;
    std::filesystem::path bios_thunks;
    std::filesystem::path bios_config;
    std::filesystem::path out_dir;
    bool strict = true;
    std::string discovery = "whole-image";  // or "reachable"
    std::string out_stem;
    std::vector<RecompilerPatch> patches;

    RuntimeConfig runtime;

    // [widescreen] sprite tagging and UI squash.
    std::vector<uint32_t> widescreen_sprite_tag_funcs;
    uint32_t widescreen_sprite_anchor_addr = 0;
    bool widescreen_hud_sprt_squash = false;
    bool widescreen_auto_ui_squash = false;
    bool widescreen_auto_ui_in_place = false;       // auto_ui_anchor "in_place"
    bool widescreen_auto_ui_proportional = false;   // auto_ui_size "proportional"

    // [data_shards] and the [recompiler] function and site lists.
    std::vector<uint32_t> data_shard_funcs;
    std::vector<uint32_t> mod_function_entry_funcs;
    std::vector<uint32_t> mod_instruction_sites;
    std::vector<uint32_t> hot_funcs;
    bool load_charge_batch = false;
    std::vector<uint32_t> load_charge_batch_funcs;

    // [load_accel.vsync_query]: the VSync-query fast path's description.
    uint32_t vsync_query_func = 0;
    uint32_t vsync_query_counter_addr = 0;
    uint32_t vsync_query_gpustat_ptr_addr = 0;
    uint32_t vsync_query_timer1_ptr_addr = 0;
    uint32_t vsync_query_timer1_cache_addr = 0;
    std::vector<uint32_t> event_horizon_sites;
    std::vector<uint32_t> event_horizon_extra_sites;
    bool event_horizon_any = false;

    // [widescreen] presentation and gameplay detection.
    bool widescreen_full_2d = false;
    bool widescreen_gte_game_mode = false;
    bool widescreen_precise_nclip = false;
    uint32_t widescreen_gameplay_state_addr = 0;
    std::vector<uint32_t> widescreen_gameplay_state_values;
    bool widescreen_native_wide = true;
    bool widescreen_nw_hud_corners = false;
    uint32_t widescreen_nw_left_hud_packet_lo = 0;
    uint32_t widescreen_nw_left_hud_packet_hi = 0;
    bool widescreen_nw_backdrop = false;
    bool widescreen_clear_reveal = false;
    bool widescreen_nw_flat_backdrop = false;
    bool widescreen_nw_phase_backdrop = false;
    bool widescreen_nw_textured_edges = false;
    int32_t widescreen_nw_textured_edge_scale = 0;  // 0, or 100..400 percent
    bool widescreen_nw_full_mirror = false;
    std::vector<WidescreenSignedBoundSite> widescreen_signed_x_bound_sites;
    bool widescreen_offer = true;
    // [video] offer_vulkan: whether the game offers the Vulkan renderer.
    bool offer_vulkan = false;
    bool widescreen_adaptive_view = false;
    bool widescreen_offer_ultrawide = false;

    // [widescreen.bg2d]: the 2D background streamer. The four addresses are
    // 0 (no streamer) unless the table names them.
    uint32_t widescreen_bg2d_count_site = 0;
    uint32_t widescreen_bg2d_startcol_site = 0;
    uint32_t widescreen_bg2d_startx_site = 0;
    uint32_t widescreen_bg2d_stream_left_site = 0;
    uint32_t widescreen_bg2d_stream_right_site = 0;
    uint32_t widescreen_bg2d_bufbase_site = 0;
    uint32_t widescreen_bg2d_cap_site = 0;
    uint32_t widescreen_bg2d_layer_base = 0;
    uint32_t widescreen_bg2d_ring_base = 0;
    uint32_t widescreen_bg2d_map_size_addr = 0;
    uint32_t widescreen_bg2d_layer_stride_addr = 0;
    // The guest words holding the block map's and block tiles' base addresses.
    uint32_t widescreen_bg2d_map_ptr_addr = 0;
    uint32_t widescreen_bg2d_tile_ptr_addr = 0;
    uint32_t widescreen_bg2d_ring_cols = 64;  // a power of two
    uint32_t widescreen_bg2d_layer_count = 3;
    uint32_t widescreen_bg2d_layer_struct_stride = 84;
    uint32_t widescreen_bg2d_init_func = 0;
    uint32_t widescreen_bg2d_packet_cap = 1000;

    // [widescreen.cull] plain site lists and settings.
    std::vector<uint32_t> widescreen_cull_bias_sites;
    std::vector<uint32_t> widescreen_cull_bias_lower_sites;
    std::vector<uint32_t> widescreen_cull_range_sites;
    std::vector<uint32_t> widescreen_cull_a1_sites;
    std::vector<uint32_t> widescreen_cull_screen_x_sites;
    std::vector<uint32_t> widescreen_cull_slti_sites;
    std::vector<uint32_t> widescreen_cull_slti_lower_sites;
    std::vector<uint32_t> widescreen_cull_bltz_sites;
    std::vector<uint32_t> widescreen_cull_negsub_sites;
    std::vector<uint32_t> widescreen_cull_vxrange_sites;
    std::vector<uint32_t> widescreen_cull_depth_sites;
    std::vector<uint32_t> widescreen_cull_plane_nx_sites;
    std::vector<uint32_t> widescreen_cull_xclip_load_sites;
    std::vector<uint32_t> widescreen_cull_nclip_keep_sites;
    std::vector<uint32_t> widescreen_cull_nclip_exact_sites;
    std::vector<uint32_t> widescreen_cull_branch_keep_sites;
    std::vector<WidescreenCullKeepSite> widescreen_cull_keep_sites;
    std::vector<WidescreenSxyCullSite> widescreen_cull_sxy_sites;  // at most 64
    std::vector<WidescreenCullScaleSite> widescreen_cull_scale_sites;
    std::vector<WidescreenAngleSite> widescreen_cull_angle_sites;

    // [widescreen.cull.aspect_cone]
    std::vector<WidescreenAspectConeSite> widescreen_cull_aspect_cone_sites;
    uint32_t widescreen_cull_aspect_cone_forward_addr = 0;
    std::array<uint32_t, 3> widescreen_cull_aspect_cone_forward_offsets{0, 2, 4};
    uint32_t widescreen_cull_aspect_cone_object_type_offset = 0;
    uint32_t widescreen_cull_aspect_cone_object_reg = 0;
    uint32_t widescreen_cull_aspect_cone_x_reg = 0;
    uint32_t widescreen_cull_aspect_cone_z_reg = 0;
    uint32_t widescreen_cull_aspect_cone_y_reg = 0;
    uint32_t widescreen_cull_aspect_cone_hysteresis_pixels = 0;
    uint32_t widescreen_cull_aspect_cone_queue_reserve = 0;
    std::array<uint32_t, 3> widescreen_cull_aspect_cone_queue_count_addrs{};
    std::array<uint32_t, 3> widescreen_cull_aspect_cone_queue_capacities{};
    std::array<uint32_t, 3> widescreen_cull_aspect_cone_queue_type_masks{};

    int32_t widescreen_cull_guard_pixels = 0;             // 0..256
    int32_t widescreen_cull_activation_guard_pixels = 0;  // 0..256
    std::vector<uint32_t> widescreen_screen_w_imms{0x140, 0x141};
    std::vector<uint32_t> widescreen_screen_h_imms{0xE0, 0xF1};
    std::vector<uint32_t> widescreen_backdrop_x_sites;
    std::vector<uint32_t> widescreen_backdrop_unsquash_funcs;
    std::vector<uint32_t> widescreen_dome_call_sites;
    bool widescreen_auto_screen_x = false;
    bool widescreen_auto_backdrop = false;
    std::vector<uint32_t> widescreen_cull_bgez_sites;
    std::vector<uint32_t> widescreen_cull_clip_edge_x_load_sites;
    int32_t widescreen_cull_clip_edge_width = 0;  // 1..1024; 0 = not given
    std::vector<WidescreenMaskedRejectSite> widescreen_cull_masked_reject_sites;  // at most 256

    // Run-time instruction patch sites, file order.
    std::vector<DrawDistanceClampSite> draw_distance_clamp_sites;  // [[draw_distance.clamp]]
    std::vector<ModImmediateSite> mod_immediate_sites;             // [[mod_immediate.sites]]

    std::vector<WidescreenPackedXSite> widescreen_cull_packed_x_sites;  // at most 256
};

}  // namespace FennrelV4
