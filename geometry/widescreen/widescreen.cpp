// Widescreen entry points in their unconfigured state: no margin, no
// registered site, no widening. The comparisons follow their widened
// formulas with the margin read on every call, so with a margin of 0 they
// give exactly the game's own 4:3 result.
#include "geometry/widescreen.h"

namespace {

int32_t s_list_rank = -1;  // list-node number of the current DMA list

inline int32_t low16(uint32_t v) { return static_cast<int16_t>(v & 0xFFFFu); }

}  // namespace

extern "C" {

uint32_t g_ws_bd_from_interp = 0;

int32_t psx_ws_x_margin(void) { return 0; }
int32_t psx_ws_activation_margin(void) {
    const int32_t m = psx_ws_x_margin();
    return m <= 0 ? 0 : m;
}
int gpu_ws_present_native_43(void) { return 1; }
int gpu_ws_precise_nclip_enabled(void) { return 0; }

void psx_ws_note_gte_project(int) {}
void gpu_ws_note_gte_sxy(int32_t, int32_t) {}

void gpu_set_gp0_linked_list_node(uint32_t, uint32_t words) {
    if (words == 0) ++s_list_rank;
}
void gpu_ws_begin_linked_list(void) { s_list_rank = -1; }
void gpu_ws_end_linked_list(void) { s_list_rank = -1; }
void gpu_ws_prepass_linked_list(uint32_t) {}
void gpu_ws_restore_linked_list_rank(int32_t rank) { s_list_rank = rank; }
void gpu_ws_validate_linked_list_header(uint32_t, uint32_t) {}
void gpu_ws_validate_linked_list_node(uint32_t, uint32_t) {}
int32_t gpu_ws_linked_list_rank(void) { return s_list_rank; }

int psx_ws_is_cull_bltz_site(uint32_t) { return 0; }
int psx_ws_is_cull_bgez_site(uint32_t) { return 0; }
int psx_ws_is_cull_screen_x_site(uint32_t) { return 0; }
int psx_ws_is_cull_branch_keep_site(uint32_t) { return 0; }
int psx_ws_is_cull_negsub_site(uint32_t) { return 0; }
int psx_ws_is_cull_depth_site(uint32_t) { return 0; }
int psx_ws_is_cull_slti_site(uint32_t) { return 0; }
int psx_ws_is_cull_slti_lower_site(uint32_t) { return 0; }
int psx_ws_is_cull_vxrange_site(uint32_t) { return 0; }
int psx_ws_is_cull_range_site(uint32_t) { return 0; }
int psx_ws_is_cull_bias_site(uint32_t) { return 0; }
int psx_ws_is_cull_bias_lower_site(uint32_t) { return 0; }
int psx_ws_is_cull_plane_nx_site(uint32_t) { return 0; }
int psx_ws_is_cull_xclip_load_site(uint32_t) { return 0; }
int psx_ws_is_local_viewport_width_site(uint32_t) { return 0; }
int psx_ws_is_backdrop_site(uint32_t) { return 0; }
int psx_ws_is_cull_clip_edge_x_load_site(uint32_t, uint32_t) { return 0; }
int psx_ws_is_signed_x_bound_site(uint32_t, uint32_t) { return 0; }
int psx_ws_is_cull_w_imm(int32_t) { return 0; }
int psx_ws_auto_cull_on(void) { return 0; }

int psx_ws_angle_site(uint32_t, uint32_t, uint32_t*) { return 0; }
int psx_ws_aspect_cone_site(const uint32_t*, uint32_t, uint32_t, uint32_t, uint32_t*) { return 0; }
int psx_ws_cull_keep_site(uint32_t, uint32_t, uint32_t, uint32_t*) { return 0; }
int psx_ws_cull_packed_x_site(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t*) { return 0; }
int psx_ws_cull_scale_site(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t*) { return 0; }
uint32_t psx_ws_sxy_cull_vertex_reg(uint32_t, uint32_t, PsxWsWordReader) { return 0; }
int psx_ws_masked_reject_site(uint32_t, uint32_t, int32_t, int taken) { return taken; }
int psx_ws_nclip_branch(uint32_t, uint32_t, int32_t, int taken) { return taken; }
int psx_ws_func_has_screen_cull(const uint32_t*, int) { return 0; }
int psx_ws_cull_bltz_at(const uint32_t*, int, int) { return 0; }

int psx_ws_cull_bltz(int32_t v) { return static_cast<int64_t>(v) < -static_cast<int64_t>(psx_ws_x_margin()); }
int psx_ws_cull_bltz_hi(int32_t v) {
    const int64_t m = psx_ws_x_margin() > 0 ? psx_ws_x_margin() : 0;
    return static_cast<int64_t>(v) < -(m * 65536);
}
int psx_ws_cull_bgez(int32_t v) {
    const int64_t m = psx_ws_x_margin() > 0 ? psx_ws_x_margin() : 0;
    return static_cast<int64_t>(v) >= -m;
}
int psx_ws_cull_slti(int32_t v, int32_t imm) {
    return static_cast<int64_t>(v) < static_cast<int64_t>(imm) + psx_ws_x_margin();
}
int psx_ws_cull_slti_lower(int32_t v, uint32_t word) {
    return static_cast<int64_t>(v) < static_cast<int64_t>(low16(word)) - psx_ws_x_margin();
}
int psx_ws_cull_sltiu(int32_t v, uint32_t imm) {
    const uint32_t m = static_cast<uint32_t>(psx_ws_x_margin());
    return m + static_cast<uint32_t>(low16(static_cast<uint32_t>(v))) < imm + 2u * m;
}
int psx_ws_cull_sltu_band(uint32_t a, int32_t b) {
    const int32_t m = psx_ws_x_margin();
    if (m > 0) {
        const int64_t x = low16(a);
        return x < b && x >= -4LL * m;
    }
    return a < static_cast<uint32_t>(b);
}
int psx_ws_cull_vxrange(uint32_t v, uint32_t word) {
    const uint32_t m = static_cast<uint32_t>(psx_ws_x_margin());
    return ((v + m) & 0xFFFFu) < 2u * m + static_cast<uint32_t>(low16(word));
}
uint32_t psx_ws_cull_lui_hi(uint32_t word) {
    const int64_t v = low16(word);
    const int64_t m = psx_ws_x_margin();
    int64_t r = v;
    if (m >= 1) r = v > 0 ? v + m : (v < 0 ? v - m : 0);
    return static_cast<uint32_t>(r * 65536);
}
uint32_t psx_ws_cull_sxy_and(uint32_t a, uint32_t b) {
    const uint32_t r = a & b;
    const int32_t m = psx_ws_x_margin();
    if (!(r & 0x8000u) || m < 1 || low16(b) < -m) return r;
    return r & ~0x8000u;
}
int32_t psx_ws_screen_x_bound(int32_t v) {
    const int32_t m = psx_ws_x_margin();
    if (v < 0) return static_cast<int32_t>(static_cast<uint32_t>(v) - static_cast<uint32_t>(m));
    if (v > 0) return static_cast<int32_t>(static_cast<uint32_t>(v) + static_cast<uint32_t>(m));
    return 0;
}
uint32_t psx_ws_xclip_bound(uint32_t v) { return psx_ws_x_margin() > 0 ? 0x7FFFFFFFu : v; }
uint32_t psx_ws_clip_edge_x(uint32_t v, uint32_t width) {
    const int32_t m = psx_ws_x_margin();
    if (m < 1) return v;
    if (v == 0) return static_cast<uint32_t>(-m);
    if (v == width) return width + static_cast<uint32_t>(m);
    return v;
}
uint32_t psx_ws_clip_edge_width(void) { return 320; }
int32_t psx_ws_depth_bound(int32_t v) { return v; }
uint32_t psx_ws_plane_nx(uint32_t v) { return v; }
uint32_t psx_ws_player_x_bound(uint32_t v) { return v; }
uint32_t psx_ws_local_viewport_width(uint32_t v) { return v; }

int psx_ws_backdrop_preload(void) { return 0; }
uint32_t psx_ws_backdrop_x(uint32_t x) { return static_cast<uint32_t>(low16(x)); }
uint32_t psx_ws_backdrop_value(uint32_t value, int, int32_t) {
    g_ws_bd_from_interp = 0;
    return value;
}
void psx_ws_backdrop_ring_note(uint32_t, uint32_t, int32_t, uint32_t, uint32_t, uint32_t, uint32_t,
                               uint32_t, uint32_t, uint32_t) {}

}  // extern "C"
