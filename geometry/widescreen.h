// Widescreen: the side margin that widens the game's own culling, the cull
// sites and widened comparisons the interpreter consults, and the display-list
// hooks of the GPU DMA walker. With no widescreen configured (the state of
// this build) the margin is 0, no site is registered and every comparison
// gives the plain 4:3 result.
#pragma once

#include <cstdint>

struct CPUState;

extern "C" {

typedef uint32_t (*PsxWsWordReader)(uint32_t address);

// ---- Margin and the native 4:3 decision ----------------------------------

int32_t psx_ws_x_margin(void);
int32_t psx_ws_activation_margin(void);
int gpu_ws_present_native_43(void);
int gpu_ws_precise_nclip_enabled(void);

// ---- Notes from the GTE ---------------------------------------------------

void psx_ws_note_gte_project(int n);
void gpu_ws_note_gte_sxy(int32_t sx, int32_t sy);

// ---- Display-list hooks of the GPU DMA walker ----------------------------

void gpu_set_gp0_linked_list_node(uint32_t address, uint32_t words);
void gpu_ws_begin_linked_list(void);
void gpu_ws_end_linked_list(void);
void gpu_ws_prepass_linked_list(uint32_t address);
void gpu_ws_restore_linked_list_rank(int32_t rank);
void gpu_ws_validate_linked_list_header(uint32_t address, uint32_t header);
void gpu_ws_validate_linked_list_node(uint32_t address, uint32_t words);
int32_t gpu_ws_linked_list_rank(void);  // the current list-node number

// ---- Site tests (physical PC) ---------------------------------------------

int psx_ws_is_cull_bltz_site(uint32_t pc);
int psx_ws_is_cull_bgez_site(uint32_t pc);
int psx_ws_is_cull_screen_x_site(uint32_t pc);
int psx_ws_is_cull_branch_keep_site(uint32_t pc);
int psx_ws_is_cull_negsub_site(uint32_t pc);
int psx_ws_is_cull_depth_site(uint32_t pc);
int psx_ws_is_cull_slti_site(uint32_t pc);
int psx_ws_is_cull_slti_lower_site(uint32_t pc);
int psx_ws_is_cull_vxrange_site(uint32_t pc);
int psx_ws_is_cull_range_site(uint32_t pc);
int psx_ws_is_cull_bias_site(uint32_t pc);
int psx_ws_is_cull_bias_lower_site(uint32_t pc);
int psx_ws_is_cull_plane_nx_site(uint32_t pc);
int psx_ws_is_cull_xclip_load_site(uint32_t pc);
int psx_ws_is_local_viewport_width_site(uint32_t pc);
int psx_ws_is_backdrop_site(uint32_t pc);
int psx_ws_is_cull_clip_edge_x_load_site(uint32_t pc, uint32_t loaded);
int psx_ws_is_signed_x_bound_site(uint32_t pc, uint32_t word);
int psx_ws_is_cull_w_imm(int32_t imm);
int psx_ws_auto_cull_on(void);

// ---- Site evaluators: 1 when the site is registered, the widened result
// written to `out` when it is non-null --------------------------------------

int psx_ws_angle_site(uint32_t pc, uint32_t word, uint32_t* out);
int psx_ws_aspect_cone_site(const uint32_t* regs, uint32_t pc, uint32_t word, uint32_t orig,
                            uint32_t* out);
int psx_ws_cull_keep_site(uint32_t pc, uint32_t word, uint32_t orig, uint32_t* out);
int psx_ws_cull_packed_x_site(uint32_t pc, uint32_t word, uint32_t x, uint32_t bound,
                              uint32_t* out);
int psx_ws_cull_scale_site(uint32_t pc, uint32_t word, uint32_t rs, uint32_t rt, uint32_t* out);
// The register holding the vertex at an sxy cull site, or 0.
uint32_t psx_ws_sxy_cull_vertex_reg(uint32_t pc, uint32_t word, PsxWsWordReader read_word);
// Branch decisions: `taken` is the game's own decision.
int psx_ws_masked_reject_site(uint32_t pc, uint32_t word, int32_t bits, int taken);
int psx_ws_nclip_branch(uint32_t pc, uint32_t word, int32_t mac0, int taken);
int psx_ws_func_has_screen_cull(const uint32_t* words, int count);
int psx_ws_cull_bltz_at(const uint32_t* words, int count, int index);

// ---- Widened comparisons and bounds ---------------------------------------

int psx_ws_cull_bltz(int32_t v);
int psx_ws_cull_bltz_hi(int32_t v);
int psx_ws_cull_bgez(int32_t v);
int psx_ws_cull_slti(int32_t v, int32_t imm);
int psx_ws_cull_slti_lower(int32_t v, uint32_t word);
int psx_ws_cull_sltiu(int32_t v, uint32_t imm);
int psx_ws_cull_sltu_band(uint32_t a, int32_t b);
int psx_ws_cull_vxrange(uint32_t v, uint32_t word);
uint32_t psx_ws_cull_lui_hi(uint32_t word);
uint32_t psx_ws_cull_sxy_and(uint32_t a, uint32_t b);
int32_t psx_ws_screen_x_bound(int32_t v);
uint32_t psx_ws_xclip_bound(uint32_t v);
uint32_t psx_ws_clip_edge_x(uint32_t v, uint32_t width);
uint32_t psx_ws_clip_edge_width(void);
int32_t psx_ws_depth_bound(int32_t v);
uint32_t psx_ws_plane_nx(uint32_t v);
uint32_t psx_ws_player_x_bound(uint32_t v);
uint32_t psx_ws_local_viewport_width(uint32_t v);

// ---- Backdrops ------------------------------------------------------------

extern uint32_t g_ws_bd_from_interp;  // the interpreter writes its own ring entry
int psx_ws_backdrop_preload(void);
uint32_t psx_ws_backdrop_x(uint32_t x);
uint32_t psx_ws_backdrop_value(uint32_t value, int increasing, int32_t step);
void psx_ws_backdrop_ring_note(uint32_t pc, uint32_t kind, int32_t magnitude, uint32_t operand,
                               uint32_t result, uint32_t ext, uint32_t cam, uint32_t cnt,
                               uint32_t base, uint32_t dl);

}  // extern "C"
