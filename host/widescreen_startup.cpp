/*
 * Turns the game's parsed widescreen configuration into plain scalars and arrays and hands them to
 * the GPU, GTE and video setters, one call per feature. Lists that are already flat go straight
 * through as a pointer and a count. Lists of records are first split into parallel columns, where
 * one index describes one site across all columns of a call. Nothing is returned, and an empty
 * list still makes its call, with a count of 0.
 */
#include "host/widescreen_startup.h"

#include <cstdint>
#include <vector>

#include "config/game_config.h"
#include "geometry/gte.h"
#include "geometry/widescreen.h"
#include "host/video/video_settings.h"

namespace {

// Most setters take a signed 32-bit count, so the size is narrowed here. For an empty vector the
// count is 0 and data() may be null, so the count has to be looked at before the pointer.
int32_t count_of(const std::vector<uint32_t>& v) { return static_cast<int32_t>(v.size()); }

// Works for any record with address and expected members. It appends without clearing, so both
// vectors must arrive empty or equally long; then entry i of each belongs to the same site.
template <class Site>
void split_pairs(const std::vector<Site>& sites, std::vector<uint32_t>& addresses, std::vector<uint32_t>& words) {
    // Both pushes happen for each site, which keeps the columns the same length and lets the
    // caller pass a single count.
    for (const Site& s : sites) {
        addresses.push_back(s.address);
        words.push_back(s.expected);
    }
}

}  // namespace

// The scratch columns below live in inner blocks and are freed at the closing brace, so pointers
// into them are good only until then. Pointers taken directly from g last as long as the caller
// keeps g alive and its vectors unchanged.
void host_push_widescreen_config(const FennrelV4::GameConfig& g) {
    // Local viewports (split screen).
    const bool split = g.local_viewport == "vertical_split";
    gpu_ws_set_local_viewport_width_sites(g.local_viewport_width_sites.data(), count_of(g.local_viewport_width_sites));
    // Takes both conditions: the layout must be exactly "vertical_split" and the renderer anything
    // but "projection". Any other layout gives 0 whatever the renderer says.
    gpu_ws_set_local_viewport_native_wide(split && g.local_viewport_renderer != "projection" ? 1 : 0);
    gpu_ws_set_local_viewport_state_gate(g.local_viewport_state_addr, g.local_viewport_state_values.data(),
                                         count_of(g.local_viewport_state_values));

    gpu_ws_set_auto_ui_squash(g.widescreen_auto_ui_squash);
    gpu_ws_set_auto_ui_in_place(g.widescreen_auto_ui_in_place);
    gpu_ws_set_auto_ui_proportional(g.widescreen_auto_ui_proportional);
    gpu_ws_set_nw_hud_corners(g.widescreen_nw_hud_corners);
    gpu_ws_set_nw_left_hud_packet_range(g.widescreen_nw_left_hud_packet_lo, g.widescreen_nw_left_hud_packet_hi);
    gpu_ws_set_nw_backdrop(g.widescreen_nw_backdrop);
    gpu_ws_set_nw_flat_backdrop(g.widescreen_nw_flat_backdrop);
    gpu_ws_set_nw_phase_backdrop(g.widescreen_nw_phase_backdrop);
    gpu_ws_set_nw_textured_edges(g.widescreen_nw_textured_edges, g.widescreen_nw_textured_edge_scale);
    // The 2D background streamer and its refill act only once [widescreen.bg2d]
    // names a layout.
    gpu_ws_bg2d_configure(g.widescreen_bg2d_layer_base, g.widescreen_bg2d_ring_base, g.widescreen_bg2d_map_size_addr,
                          g.widescreen_bg2d_layer_stride_addr, g.widescreen_bg2d_ring_cols,
                          g.widescreen_bg2d_layer_count, g.widescreen_bg2d_layer_struct_stride,
                          g.widescreen_bg2d_packet_cap);
    // The two pointer addresses travel in their own call, after the layout has been configured.
    gpu_ws_bg2d_set_map_pointers(g.widescreen_bg2d_map_ptr_addr, g.widescreen_bg2d_tile_ptr_addr);
    // Zero counts as "not configured" for a base address. A layer base of 0x80100000 with a ring
    // base of 0 therefore passes false; both must be set.
    gpu_ws_selk_set_freshfix(g.widescreen_bg2d_layer_base != 0 && g.widescreen_bg2d_ring_base != 0);
    gpu_ws_set_full_2d(g.widescreen_full_2d);
    gpu_ws_set_gte_game_mode(g.widescreen_gte_game_mode);
    gpu_ws_set_precise_nclip(g.widescreen_precise_nclip);
    gpu_ws_set_gameplay_state_gate(g.widescreen_gameplay_state_addr, g.widescreen_gameplay_state_values.data(),
                                   count_of(g.widescreen_gameplay_state_values));
    {
        std::vector<uint32_t> a, w;
        // Each site carries the word expected at its address, so the addresses and words must
        // reach the setter in the same order.
        split_pairs(g.widescreen_signed_x_bound_sites, a, w);
        gpu_ws_set_signed_x_bound_sites(a.data(), w.data(), count_of(a));
    }
    gpu_ws_set_clear_reveal(g.widescreen_clear_reveal);
    gpu_ws_set_cull_guard_pixels(g.widescreen_cull_guard_pixels);
    gpu_ws_set_activation_guard_pixels(g.widescreen_cull_activation_guard_pixels);
    // These are three independent lists, each with its own count. Unlike the parallel columns
    // further down, their lengths may differ and equal indices have nothing to do with each other.
    gpu_ws_set_explicit_cull_sites(g.widescreen_cull_bias_sites.data(), count_of(g.widescreen_cull_bias_sites),
                                   g.widescreen_cull_slti_sites.data(), count_of(g.widescreen_cull_slti_sites),
                                   g.widescreen_cull_range_sites.data(), count_of(g.widescreen_cull_range_sites));
    gpu_ws_set_slti_lower_cull_sites(g.widescreen_cull_slti_lower_sites.data(),
                                     count_of(g.widescreen_cull_slti_lower_sites));
    gpu_ws_set_bias_lower_cull_sites(g.widescreen_cull_bias_lower_sites.data(),
                                     count_of(g.widescreen_cull_bias_lower_sites));
    gpu_ws_set_negsub_cull_sites(g.widescreen_cull_negsub_sites.data(), count_of(g.widescreen_cull_negsub_sites));
    gpu_ws_set_vxrange_cull_sites(g.widescreen_cull_vxrange_sites.data(), count_of(g.widescreen_cull_vxrange_sites));
    gpu_ws_set_depth_cull_sites(g.widescreen_cull_depth_sites.data(), count_of(g.widescreen_cull_depth_sites));
    gpu_ws_set_plane_nx_sites(g.widescreen_cull_plane_nx_sites.data(), count_of(g.widescreen_cull_plane_nx_sites));
    gpu_ws_set_xclip_load_sites(g.widescreen_cull_xclip_load_sites.data(),
                                count_of(g.widescreen_cull_xclip_load_sites));
    gpu_ws_set_branch_cull_sites(g.widescreen_cull_bltz_sites.data(), count_of(g.widescreen_cull_bltz_sites),
                                 g.widescreen_cull_bgez_sites.data(), count_of(g.widescreen_cull_bgez_sites),
                                 g.widescreen_cull_branch_keep_sites.data(),
                                 count_of(g.widescreen_cull_branch_keep_sites));
    // One width is shared by the whole list; it is not a per-site column.
    gpu_ws_set_clip_edge_x_load_sites(g.widescreen_cull_clip_edge_x_load_sites.data(),
                                      count_of(g.widescreen_cull_clip_edge_x_load_sites),
                                      g.widescreen_cull_clip_edge_width);
    {
        std::vector<uint32_t> a, w;
        std::vector<int32_t> r;
        // The three columns grow together, so the address count covers all of them. The result
        // column is signed, unlike the other two.
        for (const auto& s : g.widescreen_cull_keep_sites) {
            a.push_back(s.address);
            w.push_back(s.expected);
            r.push_back(s.result);
        }
        gpu_ws_set_cull_keep_sites(a.data(), w.data(), r.data(), count_of(a));
    }
    {
        // Two layouts are mixed here. The counts and consumer columns get one entry per site,
        // while the fold and register columns get exactly four, so slot k of site i sits at index
        // 4 * i + k.
        std::vector<int32_t> counts;
        std::vector<uint32_t> fa, fe, regs, ca, ce;
        for (const auto& s : g.widescreen_cull_sxy_sites) {
            counts.push_back(s.vertex_count);
            // Short lists are padded with 0 to keep that stride. A site with three registers fills
            // slots 0 to 2 and leaves 0 in slot 3, and the next site starts at index 4; without
            // the padding it would start at 3 and every later site would be read shifted. Entries
            // past the fourth are not passed on.
            for (size_t k = 0; k < 4; ++k) {
                fa.push_back(k < s.fold_addresses.size() ? s.fold_addresses[k] : 0);
                fe.push_back(k < s.fold_expected.size() ? s.fold_expected[k] : 0);
                regs.push_back(k < s.vertex_regs.size() ? s.vertex_regs[k] : 0);
            }
            ca.push_back(s.consumer_address);
            ce.push_back(s.consumer_expected);
        }
        // The length is the number of sites, not of slots: three sites pass 3 while each fold
        // column holds 12 entries.
        gpu_ws_set_sxy_cull_sites(counts.data(), fa.data(), fe.data(), regs.data(), ca.data(), ce.data(),
                                  static_cast<int32_t>(counts.size()));
    }
    {
        std::vector<uint32_t> a, w;
        split_pairs(g.widescreen_cull_packed_x_sites, a, w);
        gpu_ws_set_packed_x_sites(a.data(), w.data(), count_of(a));
    }
    {
        std::vector<uint32_t> a, w, m;
        for (const auto& s : g.widescreen_cull_masked_reject_sites) {
            a.push_back(s.address);
            w.push_back(s.expected);
            m.push_back(s.reject_mask);
        }
        // This setter takes an unsigned count, hence the direct cast in place of count_of.
        gpu_ws_set_masked_reject_sites(a.data(), w.data(), m.data(), static_cast<uint32_t>(a.size()));
    }
    {
        std::vector<uint32_t> a, w, ops;
        // The half extents stay signed, so they need a column of their own type beside the
        // unsigned ones.
        std::vector<int32_t> half;
        for (const auto& s : g.widescreen_cull_scale_sites) {
            a.push_back(s.address);
            w.push_back(s.expected);
            ops.push_back(s.operand_is_rt);
            half.push_back(s.half_extent);
        }
        gpu_ws_set_cull_scale_sites(a.data(), w.data(), ops.data(), half.data(), count_of(a));
    }
    {
        std::vector<uint32_t> a, w;
        split_pairs(g.widescreen_cull_angle_sites, a, w);
        gpu_ws_set_angle_sites(a.data(), w.data(), count_of(a));
    }
    {
        std::vector<uint32_t> a, w, cos;
        // Eight columns describe each cone site. The five byte columns share one type, so swapping
        // two of them in the call below would still compile; note that z comes before y.
        std::vector<uint8_t> obj, x, z, y, guard;
        for (const auto& s : g.widescreen_cull_aspect_cone_sites) {
            a.push_back(s.address);
            w.push_back(s.expected);
            // For an integer the cast keeps the low 32 bits, so a negative threshold such as -4096
            // would travel as 0xFFFFF000.
            cos.push_back(static_cast<uint32_t>(s.cosine_threshold));
            // The MIPS general registers are numbered 0 to 31, so a register number fits a byte.
            obj.push_back(static_cast<uint8_t>(s.object_reg));
            x.push_back(static_cast<uint8_t>(s.x_reg));
            z.push_back(static_cast<uint8_t>(s.z_reg));
            y.push_back(static_cast<uint8_t>(s.y_reg));
            guard.push_back(s.queue_guard ? 1 : 0);
        }
        // These values are shared by all cone sites. They are copied to get int32_t arrays for the
        // setter, and the loop reads elements 0 to 2, so both config arrays need at least three.
        int32_t offsets[3], caps[3];
        for (int k = 0; k < 3; ++k) {
            offsets[k] = static_cast<int32_t>(g.widescreen_cull_aspect_cone_forward_offsets[k]);
            caps[k] = static_cast<int32_t>(g.widescreen_cull_aspect_cone_queue_capacities[k]);
        }
        // The count covers only the per-site columns. The offsets, capacities, count addresses and
        // type masks go without a length of their own.
        gpu_ws_set_aspect_cone(a.data(), w.data(), cos.data(), obj.data(), x.data(), z.data(), y.data(), guard.data(),
                               count_of(a), g.widescreen_cull_aspect_cone_forward_addr, offsets,
                               static_cast<int32_t>(g.widescreen_cull_aspect_cone_object_type_offset),
                               static_cast<int32_t>(g.widescreen_cull_aspect_cone_hysteresis_pixels),
                               static_cast<int32_t>(g.widescreen_cull_aspect_cone_queue_reserve),
                               g.widescreen_cull_aspect_cone_queue_count_addrs.data(), caps,
                               g.widescreen_cull_aspect_cone_queue_type_masks.data());
    }
    gte_ws_configure_dome_sites(g.widescreen_dome_call_sites.data(), count_of(g.widescreen_dome_call_sites));
    gpu_ws_set_auto_hooks(g.widescreen_auto_screen_x, g.widescreen_auto_backdrop);
    gpu_ws_set_cull_screen_x_sites(g.widescreen_cull_screen_x_sites.data(), count_of(g.widescreen_cull_screen_x_sites));
    // The width and height immediates are separate lists with separate counts.
    gpu_ws_set_cull_imms(g.widescreen_screen_w_imms.data(), count_of(g.widescreen_screen_w_imms),
                         g.widescreen_screen_h_imms.data(), count_of(g.widescreen_screen_h_imms));
    psx_ws_set_backdrop_sites(g.widescreen_backdrop_x_sites.data(), count_of(g.widescreen_backdrop_x_sites));
    gpu_ws_set_sprite_tag_funcs(g.widescreen_sprite_tag_funcs.data(), count_of(g.widescreen_sprite_tag_funcs));
    // The projection refresh hands these to every configuration it makes.
    host_video_set_widescreen_presentation(g.widescreen_sprite_anchor_addr, g.widescreen_hud_sprt_squash ? 1 : 0);
    // The mode flag goes last, when all the site lists and tables above have been delivered.
    psx_ws_set_native_wide(g.widescreen_native_wide ? 1 : 0);
}
