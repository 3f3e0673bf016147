// Widescreen: the aspect, mode and side margin that widen the game's view,
// the split-screen local viewport, the cull sites of game.toml with the
// widened comparisons the interpreter, compiled code and native shards ask
// for, aspect cones and angles, backdrop placement, the gameplay decision
// (widen this frame or present it at native 4:3) and the display-list hooks
// of the GPU DMA walker. With nothing configured the margin is 0, no site is
// registered and every comparison gives the plain 4:3 result.
#pragma once

#include <cstddef>
#include <cstdint>

struct CPUState;

extern "C" {

typedef uint32_t (*PsxWsWordReader)(uint32_t address);

// ---- Configuration, aspect and margins ------------------------------------

// WidescreenMode: 0 off, 1 squash (the GTE compresses x), 2 native wide (a
// wider render target presented 1:1).
typedef int32_t WidescreenMode;
enum { WS_MODE_OFF = 0, WS_MODE_SQUASH = 1, WS_MODE_NATIVE_WIDE = 2 };

void gpu_ws_configure(int32_t aspect_num, int32_t aspect_den, uint32_t sprite_anchor_addr,
                      int32_t hud_sprt_squash, WidescreenMode mode);
WidescreenMode gpu_ws_mode(void);
void gpu_ws_get_aspect(int32_t* num, int32_t* den);
// The squash factor num:den (1:1 outside squash mode).
void gpu_ws_get_widen(int32_t* num, int32_t* den);
void gpu_ws_set_margin_override(int32_t value);  // negative: none
void gpu_ws_set_cull_guard_pixels(int32_t n);
void gpu_ws_set_activation_guard_pixels(int32_t n);
int32_t gpu_ws_cull_guard_pixels(void);
void gpu_ws_set_full_2d(int on);
void gpu_ws_set_auto_ui_in_place(int on);
void gpu_ws_set_auto_ui_proportional(int on);
void gpu_ws_set_auto_ui_squash(int on);
void gpu_ws_set_clear_reveal(int on);
void gpu_ws_set_gte_game_mode(int on);
void gpu_ws_set_local_view_only(int on);
void gpu_ws_set_local_view_scope(int on);
int gpu_ws_local_view_only(void);
void gpu_ws_set_precise_nclip(int on);
void gpu_pgxp_rederive_enable(void);
// Whether the precision shadows are wanted (texture, geometry or
// native-wide projection correction, or precise NCLIP).
int gpu_pgxp_wanted(void);

int32_t ws_nw_configured_offset(void);
int32_t gpu_ws_configured_x_reveal(void);
int32_t ws_nw_extra(void);
int ws_native_wide_active(void);
int32_t ws_nw_present_width(void);
int32_t ws_disp_w(void);
int32_t gpu_ws_display_width(void);
int32_t ws_disp_x(void);
// The extra x margin of the drawing area: the side offset while a
// native-wide frame is drawn, else 0.
int32_t draw_area_wide_x_margin(void);
// A drawing area's horizontal bounds [left, right] widened into the wide
// margins, and further on the side a shifted view of the current command
// reveals (the shift the view step took from ws_view_packet).
void ws_draw_area_wide_bounds(int32_t left, int32_t right, int32_t* out_left, int32_t* out_right);
// The view shift of the current command (0 when the view step did not run).
int32_t ws_view_command_shift(void);

void gpu_ws_set_view_anchor(uint32_t x_addr, uint32_t lo_addr, uint32_t hi_addr, uint32_t enable_addr);
void gpu_ws_set_view_bounds_override(int on, int32_t lo, int32_t hi);
void gpu_ws_set_manual_view_anchor(int on, int32_t shift);
int ws_view_enabled(void);
// The view window: left, right, shift, trim_left, trim_right, and its frame.
void gpu_ws_get_view_window(int32_t out[5], int32_t* anchor_frame);
// Pushes the native-wide view, size and target to the renderer front.
void ws_nw_sync_target(void);
// Everything back to its initial state: off, 4:3, no site, no evidence.
void gpu_ws_reset(void);

// ---- Split-screen local viewports ------------------------------------------

void gpu_ws_set_netplay_local_viewport(int enabled, int port);
void gpu_ws_set_local_viewport_native_wide(int on);
void gpu_ws_set_local_viewport_state_gate(uint32_t addr, const uint32_t* values, int32_t n);
void gpu_ws_set_local_viewport_width_sites(const uint32_t* sites, int32_t n);
int ws_vertical_split_active(void);
int gpu_last_frame_vertical_split_screen(void);
void gpu_vertical_split_debug(int32_t* active, int32_t* left_idle, int32_t* right_idle);
int ws_local_viewport_layout(int32_t* base_x, int32_t* width, int32_t* present_width, int32_t* offset);
int32_t gpu_ws_netplay_local_viewport_base_x(void);
int32_t gpu_ws_netplay_local_viewport_width(void);

// ---- Margin and the native 4:3 decision ----------------------------------

int32_t psx_ws_x_margin(void);
int32_t psx_ws_activation_margin(void);
int gpu_ws_present_native_43(void);
int gpu_ws_precise_nclip_enabled(void);
// The margin in 320-pixel units.
int32_t psx_ws_x_margin_320(void);

// ---- Gameplay detection ----------------------------------------------------

void psx_ws_note_gte_project(int n);
void gpu_ws_note_gte_sxy(int32_t sx, int32_t sy);
typedef int32_t (*PsxWsScenePredicate)(void);
void gpu_ws_set_gameplay_state_gate(uint32_t addr, const uint32_t* values, int32_t n);
void psx_mod_set_world_scene_predicate(PsxWsScenePredicate p);
void gpu_ws_set_native_scene_predicate(PsxWsScenePredicate p);
void psx_mod_set_retained_scene_predicate(PsxWsScenePredicate p);
// Session start: every scene predicate removed.
void gpu_ws_session_start(void);
int ws_game_mode(void);
// Drawing evidence kept beside the GPU core: the last frame that continued
// a run of frames with at least four qualifying primitives, and the last
// frame in which a sprite tag tagged a packet.
void gpu_ws_note_ovh_frame(uint32_t frame);
uint32_t gpu_ws_last_ovh_frame(void);
void gpu_ws_note_tag_frame(uint32_t frame);
// The projection count of the previous frame (0 unless it directly preceded).
uint32_t gpu_ws_gte_verts(void);
uint32_t gpu_ws_last_world3d_frame(void);
// Forgets every piece of gameplay evidence (a new machine).
void gpu_ws_gameplay_reset(void);

// ---- Display-list hooks of the GPU DMA walker ----------------------------

void gpu_set_gp0_linked_list_node(uint32_t address, uint32_t words);
void gpu_ws_begin_linked_list(void);
void gpu_ws_end_linked_list(void);
void gpu_ws_prepass_linked_list(uint32_t address);
void gpu_ws_restore_linked_list_rank(int32_t rank);
void gpu_ws_validate_linked_list_header(uint32_t address, uint32_t header);
void gpu_ws_validate_linked_list_node(uint32_t address, uint32_t words);
int32_t gpu_ws_linked_list_rank(void);  // the current list-node number

// ---- Cull-site registries ---------------------------------------------------

void gpu_ws_set_cull_screen_x_sites(const uint32_t* sites, int32_t n);
void gpu_ws_set_slti_lower_cull_sites(const uint32_t* sites, int32_t n);
void gpu_ws_set_negsub_cull_sites(const uint32_t* sites, int32_t n);
void gpu_ws_set_vxrange_cull_sites(const uint32_t* sites, int32_t n);
void gpu_ws_set_depth_cull_sites(const uint32_t* sites, int32_t n);
void gpu_ws_set_plane_nx_sites(const uint32_t* sites, int32_t n);
void gpu_ws_set_xclip_load_sites(const uint32_t* sites, int32_t n);
void gpu_ws_set_explicit_cull_sites(const uint32_t* bias, int32_t nb, const uint32_t* slti, int32_t ns,
                                    const uint32_t* range, int32_t nr);
void gpu_ws_set_branch_cull_sites(const uint32_t* bltz, int32_t nbltz, const uint32_t* bgez, int32_t nbgez,
                                  const uint32_t* keep, int32_t nkeep);
void gpu_ws_set_clip_edge_x_load_sites(const uint32_t* sites, int32_t n, int32_t edge_width);
void gpu_ws_set_bias_lower_cull_sites(const uint32_t* sites, int32_t n);
// The entries of the functions that tag sprite packets (psx_ws_sprite_tag
// at their first instruction): compiled code calls it there itself, the
// interpreter at these addresses.
void gpu_ws_set_sprite_tag_funcs(const uint32_t* entries, int32_t n);
int psx_ws_is_sprite_tag_func(uint32_t pc);
// 1 installed; 0 refused (more than 256 records: the previous table stays).
int gpu_ws_set_masked_reject_sites(const uint32_t* addresses, const uint32_t* instructions,
                                   const uint32_t* masks, uint32_t n);
void gpu_ws_set_packed_x_sites(const uint32_t* addresses, const uint32_t* instructions, int32_t n);
void gpu_ws_set_angle_sites(const uint32_t* addresses, const uint32_t* instructions, int32_t n);
void gpu_ws_set_cull_keep_sites(const uint32_t* addresses, const uint32_t* instructions,
                                const int32_t* results, int32_t n);
void gpu_ws_set_cull_scale_sites(const uint32_t* addresses, const uint32_t* instructions,
                                 const uint32_t* operands, const int32_t* half_extents, int32_t n);
void gpu_ws_set_sxy_cull_sites(const int32_t* counts, const uint32_t* fold_addresses,
                               const uint32_t* fold_expected, const uint32_t* vertex_regs,
                               const uint32_t* consumer_addresses, const uint32_t* consumer_expected,
                               int32_t n);
int32_t gpu_ws_sxy_cull_site_count(void);
void gpu_ws_set_signed_x_bound_sites(const uint32_t* addresses, const uint32_t* instructions, int32_t n);
// The mod API for the native-wide NCLIP branch sites: 1 installed, 0
// refused with one "[widescreen] ... refused: ..." line (the previous table
// stays).
int psx_mod_set_native_wide_nclip_zero_sites(const uint32_t* addresses, const uint32_t* instructions,
                                             int32_t n);
int psx_mod_set_native_wide_nclip_sites(const uint32_t* addresses, const uint32_t* instructions, int32_t n);
int psx_mod_set_native_wide_nclip_previous_site(uint32_t address, uint32_t instruction);
void gpu_ws_set_cull_imms(const uint32_t* widths, int32_t nw, const uint32_t* heights, int32_t nh);
void gpu_ws_set_auto_hooks(int auto_cull, int auto_backdrop);
// Every site list, table and switch of this machinery back to empty.
void gpu_ws_clear_sites(void);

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
uint64_t gpu_ws_native_wide_nclip_rescues(void);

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
int32_t psx_ws_cull_scale(int32_t v, int32_t half_extent);
int psx_ws_masked_reject(uint32_t bits, uint32_t mask);
int psx_ws_cull_keep_result(int orig, int keep);

// ---- Aspect cones and angles ----------------------------------------------

void gpu_ws_set_aspect_cone(const uint32_t* addresses, const uint32_t* expected, const uint32_t* cosines,
                            const uint8_t* object_regs, const uint8_t* x_regs, const uint8_t* z_regs,
                            const uint8_t* y_regs, const uint8_t* queue_guards, int32_t count,
                            uint32_t forward_addr, const int32_t* forward_offsets, int32_t object_type_offset,
                            int32_t hysteresis_pixels, int32_t queue_reserve, const uint32_t* queue_count_addrs,
                            const int32_t* queue_capacities, const uint32_t* queue_type_masks);
uint32_t psx_ws_aspect_cone_result(uint32_t pc, uint32_t orig, uint32_t object, int32_t ox, int32_t oz,
                                   int32_t oy);
int psx_ws_aspect_cone_contains(int32_t ox, int32_t oz, int32_t oy, int32_t fx, int32_t fz, int32_t fy,
                                uint32_t cosine_q10, int32_t margin320);
uint32_t psx_ws_angle_widen(uint32_t angle);
uint32_t psx_ws_widen_angle_q12(uint32_t angle, int32_t margin320);
// The counters of one cone site: calls, identity_43, vanilla_keep,
// visible_keep, guard_keep, hysteresis_keep, outside_reject, queue_reject.
struct PsxWsAspectConeSiteDebug {
    uint32_t address;  // bit 31 set
    uint32_t pad;
    uint64_t counters[8];
};
int gpu_ws_get_aspect_cone_site_debug(uint32_t pc, PsxWsAspectConeSiteDebug* out);
// The global cone counters (same order) and the three queue maxima.
void gpu_ws_aspect_cone_stats(uint64_t counters[8], uint32_t queue_highwater[3]);
// The angle counters: calls, identity_43, max_vanilla, max_widened.
void gpu_ws_angle_stats(uint64_t* calls, uint64_t* identity_43, uint32_t* max_vanilla, uint32_t* max_widened);

// ---- Backdrops ------------------------------------------------------------

extern uint32_t g_ws_bd_from_interp;  // the interpreter writes its own ring entry
// Preload mode: -2 adaptive, other negative values push to the limit, 0
// none, positive a fixed push in pixels.
extern int32_t g_ws_bd_margin;
void psx_ws_set_backdrop_sites(const uint32_t* sites, int32_t n);
void gpu_ws_set_adaptive_backdrop_preload(int on);
// The ring as JSON text (snprintf semantics); the length the whole text needs.
int32_t psx_ws_backdrop_ring_json(char* buffer, size_t size);
uint32_t psx_ws_backdrop_ring_seq(void);
int psx_ws_backdrop_preload(void);
uint32_t psx_ws_backdrop_x(uint32_t x);
uint32_t psx_ws_backdrop_value(uint32_t value, int increasing, int32_t step);
void psx_ws_backdrop_ring_note(uint32_t pc, uint32_t kind, int32_t magnitude, uint32_t operand,
                               uint32_t result, uint32_t ext, uint32_t cam, uint32_t cnt,
                               uint32_t base, uint32_t dl);


// ---- Primitive tags ---------------------------------------------------------

// Word count and 64-bit FNV-1a hash of a list of GP0 words.
struct PacketDigest {
    uint64_t word_count;
    uint64_t hash;
};
static_assert(sizeof(PacketDigest) == 16);
enum : uint64_t { WS_EMPTY_DIGEST_HASH = 0x44bd2bd473ccf799ull };

// The GPU names the command it is about to execute (words, count, guest
// address of its first word or 0xFFFFFFFF); every draw-time query reads it.
void gpu_ws_set_current_command(const uint32_t* words, int32_t count, uint32_t source);
// The GPU's command execution brackets each drawing command (20h..7Fh):
// stage 1 at its start, 2 once its evidence is noted (ws_note_draw_command),
// 0 at its end. From stage 1 the display info and what follows from it
// (display width, native-wide side offset) are worked out once and kept:
// neither the display registers nor the drawing area change while a drawing
// command executes. From stage 2 the native 4:3 decision is kept as well:
// nothing that runs after the notes changes its evidence.
void gpu_ws_command_memo(int stage);

PacketDigest ws_prepass_packet_guard(const uint32_t* words, int32_t count);
// Reads a drawing command (opcode 20h..7Fh) from guest RAM or the mod
// GPU-DMA arena: 1 and the words, or 0.
int ws_hud_command_words(uint32_t addr, uint32_t* out, int32_t* out_count);

void gpu_ws_tag_hud_prim(uint32_t addr, int32_t side);
void gpu_ws_tag_hud_prim_projected(uint32_t addr, int32_t side);
void gpu_ws_tag_background_prim(uint32_t addr);
void gpu_ws_tag_black_reveal_rect(uint32_t addr);
void gpu_ws_tag_repeat_rect(uint32_t addr, int32_t period);
void gpu_ws_tag_feedback_rect(uint32_t addr);
void gpu_ws_tag_screen_mask_quad(uint32_t addr);
void gpu_ws_tag_radial_screen_mask_quad(uint32_t addr, float scale);
// The screen-tag operations return 1 when they stored a tag.
int gpu_ws_tag_screen_prim(uint32_t addr, int32_t anchor);
int gpu_ws_tag_tiled_strip(uint32_t addr, int32_t anchor, int32_t stride, int32_t width);
int gpu_ws_tag_stretched_prim(uint32_t addr, int32_t src_x0, int32_t src_x1, int32_t dst_x0, int32_t dst_x1);
void psx_ws_sprite_tag(CPUState* cpu);
void gpu_ws_tag_hud_primitive(uint32_t addr, int32_t side);
void gpu_ws_tag_world_primitive(uint32_t addr, int32_t world);

void gpu_ws_set_nw_phase_backdrop(int on);
void gpu_ws_set_nw_flat_backdrop(int on);
void gpu_ws_set_nw_backdrop(int on);
void gpu_ws_set_nw_hud_corners(int on);
void gpu_ws_set_nw_textured_edges(int on, int32_t percent);
void gpu_ws_set_nw_hud_tag_rects(int on);
void gpu_ws_set_nw_left_hud_packet_range(uint32_t lo, uint32_t hi);
int gpu_ws_nw_flat_backdrop_enabled(void);
extern int32_t g_ws_tex_edge_pct;

// Anchor tables: 0 not found, -1 stale, -2 digest mismatch, 1 found.
enum { WS_TABLE_HUD_ANCHOR = 0, WS_TABLE_BACKGROUND, WS_TABLE_REVEAL_CLEAR, WS_TABLE_SCREEN_MASK,
       WS_TABLE_RADIAL_MASK, WS_TABLE_REPEAT_RECT = 8, WS_TABLE_FEEDBACK_RECT };
void ws_hud_anchor_insert_stored(int32_t table, uint32_t key, int32_t side, int32_t projected,
                                 PacketDigest digest, uint32_t frame);
void ws_repeat_rect_tag_insert(int32_t table, uint32_t key, int32_t value, PacketDigest digest, uint32_t frame);
int32_t ws_hud_anchor_lookup_result_ex(int32_t table, uint32_t key, int32_t count, uint32_t now,
                                       int32_t* out_side, int32_t* out_projected);
int32_t ws_repeat_rect_tag_lookup(int32_t table, uint32_t key, int32_t count, uint32_t now);
// The radial scale of a fresh, matching radial-mask tag, or 0.
float ws_radial_mask_scale(uint32_t key, uint32_t now);

int psx_ws_prim_is_tagged(void);
int ws_tagged_world_primitive(void);
// The hud side of the current primitive's role entry (0 none).
int32_t ws_tagged_hud_side(void);
int gpu_ws_background_stretch_active(void);
int gpu_ws_background_requires_full_composite(void);
void ws_bg_phase_note(uint32_t command_byte);
void gpu_ws_set_gte_sxy_tracking(int on);
int gpu_ws_gte_sxy_recent(int32_t sx, int32_t sy);
void gpu_ws_get_tag_stats(uint64_t hud[6], uint64_t bg[6]);
void gpu_ws_get_role_stats(uint64_t a[6], uint64_t b[6]);
// The backdrop-stretch debug gate: mode 0 off, 1..8 (see the classifier).
void psx_ws_dbg_gate_set(int32_t mode, uint32_t lo, uint32_t hi, uint32_t clut);
void psx_ws_dbg_gate_counts(uint32_t* match_n, uint32_t* match_tagged);
int32_t psx_ws_dbg_gate_frame_snapshot(int32_t x);
// Render-pass checkpoint of the tag tables, the frame phase and the
// display-list prepass.
void gpu_ws_tags_checkpoint_save(void);
void gpu_ws_tags_checkpoint_restore(void);


// ---- HUD placement at draw time ----------------------------------------------

struct WsUiItem;
int ws_explicit_hud_anchor_ex(int32_t* out_side, int32_t* out_projected);
int ws_projection_hud_anchor_ex(int32_t* out_x, int32_t* out_projected);
int32_t ws_projected_hud_shift(int32_t anchor);
int ws_tagged_anchor(int32_t* out_x);
const WsUiItem* ws_auto_ui_item(void);
double ws_auto_ui_size(void);
int32_t ws_ui_x(int32_t x, int32_t anchor, double s);
// Whether the command is a shared HUD piece of a vertically split screen
// that is drawn twice, once per half (duplicate passes 0 and 1).
int ws_auto_ui_double_draw(uint32_t opcode);
// The split-screen duplicate draw: -1 none, 0 left half, 1 right half.
void ws_set_duplicate_pass(int32_t pass);
int32_t ws_shared_ui_delta(void);
int ws_auto_ui_transform_part(int32_t* xs, int32_t* ys, int n);
int ws_auto_ui_transform_quad(int32_t xs[4], int32_t ys[4]);
int ws_auto_ui_transform_rect(int32_t* x, int32_t* y, int32_t* w, int32_t* h);
// Fixed-size sprites (size 1, 8 or 16): the new width, 0 when unchanged.
int32_t ws_sprt_fixed_transform(int32_t* x, int32_t* y, int32_t size, int32_t h);
int32_t ws_nw_hud_shift(int32_t x, int32_t w);
void ws_nw_hud_shift_vertices(int32_t* xs, int n);

// The command execution's placement of a decoded command (opcode): the
// vertex families (polygons, lines) and the rectangles (size from the command
// or 1/8/16; returns 1 when anything changed, the width then drawn scaled).
void ws_draw_place_vertices(uint32_t op, int32_t* xs, int32_t* ys, int n);
int ws_draw_place_rect(uint32_t op, int32_t* x, int32_t* y, int32_t* w, int32_t* h);

// Screen-space and backdrop transforms (full-screen rectangles grow by the
// side offset on each side; the answer is the amount).
const void* ws_screen_transform_quad(int32_t xs[4]);
int ws_nw_radial_mask_transform(int32_t xs[4], int32_t ys[4]);
int32_t ws_expand_fullscreen_rect(int32_t* x, int32_t* y, int32_t* w, int32_t* h);
void ws_nw_backdrop_stretch_quad(int32_t xs[4], int32_t ys[4]);
// The hashed screen tag of the current primitive in squash mode: 1 and its
// anchor, tile stride and tile width, else 0.
int ws_screen_tag_info(int32_t* anchor, int32_t* tile_stride, int32_t* tile_width);

// The 2D-background host packet arena (base masked to 29 bits; a base that
// is not 32-aligned or a size below 32 sets none) and the packet start of the
// current command when it is a host packet, else 0.
void gpu_ws_bg2d_set_host_arena(uint32_t base, uint32_t size);
uint32_t gpu_ws_bg2d_host_arena_size(void);
uint32_t ws_bg2d_host_packet(void);
// Whether the current host packet's marker asks for a mirrored tile.
int ws_bg2d_host_packet_mirrored(void);
// The mod texture bank a host packet's 16x16 tile samples through the live
// palette: for the second marker kind, the CLUT field of the sprite's word
// (12 bytes into the packet) when it is not 0; else 0 (a plain tile).
int32_t ws_bg2d_host_packet_bank(void);
// The x field of a vertex word of the current command: 11 bits, or 16 bits
// in a host packet and, in native wide with an arena set, for world-tagged
// primitives.
int32_t ws_vertex_x(uint32_t word);
// The smallest and largest vertex x of the current command (polygons: every
// vertex; anything else: the first).
void prim_sx_extent(uint32_t opcode, int32_t* out_min, int32_t* out_max);

// One drawn piece of a rectangle: screen x, width and texture u.
struct WsRectPiece {
    int32_t x, w, u;
};
// The margin bars of a screen-mask quad (GP0 order: top-left, top-right,
// bottom-left, bottom-right) on a W x H display with margin m: x, y, w, h
// each; the count 0..2.
int ws_screen_mask_bars(const int32_t xs[4], const int32_t ys[4], int32_t W, int32_t H, int32_t m,
                        int32_t out[2][4]);
// The copies of a repeat rectangle (period P) that fill the margins
// [left - m, left) and [left + W, left + W + m): their count (at most
// `capacity` written), or -1 when refused (limits, or more than 128 pieces).
int32_t ws_repeat_rect_pieces(int32_t x, int32_t w, int32_t u, int32_t period, int32_t left, int32_t W, int32_t m,
                              WsRectPiece* out, int32_t capacity);
// The squashed tiles of a tiled strip across the widened view: their count,
// or -1 when it would take more than 128 tiles.
int32_t ws_tiled_strip_tiles(int32_t x, int32_t w, int32_t anchor, int32_t stride, WsRectPiece* out,
                             int32_t capacity);
// The spans a feedback rectangle copies into the margins: {screen x, source
// x, width} each; the count 0..2.
int ws_feedback_rect_spans(int32_t x, int32_t w, int32_t u, int32_t left, int32_t width, int32_t margin,
                           int32_t out[2][3]);

// Backdrop coverage of the widened screen, one frame at a time.
struct WsBdxResult {
    int32_t veto, veto_frame, eval_frame, rects, last_short, has_short;
    int32_t full, short_;
    int32_t x[2];
    int32_t reveal, canon_pct, left_pct, right_pct;
    uint64_t evaluations, short_frames;
};
struct WsBdx {
    uint32_t frame;
    int32_t active, pending;
    int32_t w, h, o;
    int32_t origin, cols, row_h, rows;
    int32_t min_x, max_x, rects;
    uint32_t mask[1024];
    WsBdxResult res;
};
void ws_bdx_rect(int32_t x0, int32_t y0, int32_t x1, int32_t y1);
void ws_bdx_evaluate(void);
// Starts the record for `frame` (settling the previous one).
void ws_bdx_begin_frame(uint32_t frame);
// The command execution's feed: every drawing command of a native-wide frame.
void ws_bdx_note_command(uint32_t opcode);
void ws_bdx_get(WsBdx* out);
// Polygons (not tagged) reaching more than 24 pixels past either side: the
// fourth of a frame marks it, two marked frames in a row are gameplay
// evidence. The count of the previous frame for the debug record.
void ws_offscreen_note_command(uint32_t opcode);
uint32_t ws_offscreen_prims(void);
// Both notes above, for every command the GPU executes.
void ws_note_draw_command(uint32_t opcode);
void ws_bdx_reset(void);
void ws_bdx_checkpoint_save(void);
void ws_bdx_checkpoint_restore(void);
// Two short evaluations within 7 frames, the later at most 6 frames ago.
int ws_bdx_veto_active(void);

// A textured rectangle (64h-67h) as the command execution decoded it: x and
// y before the drawing offset, its size, texture, command word 0 and the
// semi-transparency mode.
struct WsTexturedRect {
    int32_t x, y, w, h, u, v;
    uint16_t clut_x, clut_y, page, pad;
    uint32_t word0;
    int32_t semi_mode;
};
// Before the rectangle is placed: the reveal clear, then a tiled strip,
// which draws the whole strip and answers 1 (nothing else is drawn then).
int ws_draw_textured_rect_before(WsTexturedRect* r);
// After it is drawn at `drawn_x` (offset added): the repeat copies and the
// feedback spans in the wide margins.
void ws_draw_textured_rect_after(const WsTexturedRect* r, int32_t drawn_x);
// Whether the current flat quad is a screen mask (it skips the automatic UI),
// and its margin bars drawn in its colour.
int ws_is_screen_mask(void);
void ws_draw_screen_mask_bars(const int32_t xs[4], const int32_t ys[4], uint16_t colour, int32_t semi,
                              int32_t semi_mode);

// The command execution's view step: the view for the current command
// handed to the renderer, and the wide margins of a drawing area at a display
// origin cleared once per frame (or per background generation).
void ws_view_command_step(uint32_t opcode);

// ---- Debug record ------------------------------------------------------------

// The machinery's state for the debug server and the present ring.
struct WsDebugRecord {
    int32_t configured, active, game_mode, present_native_43, x_margin, activation_margin;
    int32_t squash[2];  // widen_den, widen_num
    int32_t mode, nw_extra, view_anchor;
    int32_t view_left, view_right, view_shift, view_padding[2];
    uint64_t cur_frame;
    uint32_t bg2d_generations, last_tag_frame, last_3d_frame, gte_verts, last_world3d_frame, ovh_prims,
        last_ovh_frame;
    int32_t auto_ui_configured, auto_ui_in_place, auto_ui_dense, auto_ui_ot_rank;
    uint64_t auto_ui_candidates, auto_ui_transforms;
    uint64_t aspect_cone[8];
    uint32_t aspect_cone_queue_highwater[3];
    uint64_t terrain_angle_calls, terrain_angle_identity_43;
    uint32_t terrain_angle_max_vanilla, terrain_angle_max_widened;
    int32_t backdrop_veto, backdrop_eval_frame, backdrop_rects, backdrop_last_short, backdrop_full,
        backdrop_short;
    int32_t backdrop_x[2];
    int32_t backdrop_reveal, backdrop_canon_pct, backdrop_left_pct, backdrop_right_pct;
    uint64_t backdrop_evaluations, backdrop_short_frames;
};
void gpu_ws_get_debug(WsDebugRecord* record);

// ---- View window and 2D background column streaming ---------------------------

// Samples the game's camera x and scroll bounds into the view window.
void ws_view_sample(void);
void ws_bg2d_layer_view(int32_t out[5], int32_t layer);
void gpu_ws_bg2d_begin_view_layer(int32_t layer, uint32_t addr, uint32_t mask);
void gpu_ws_bg2d_end_view_layer(int32_t layer, uint32_t addr);
// The display width, with the layer's view in out; 0 when not widened.
int32_t gpu_ws_bg2d_get_view(int32_t layer, int32_t out[5]);
// The view for the command being drawn: left, right, shift, two trims.
void ws_view_packet(int32_t out[5]);
int32_t ws_bg2d_left_cols(void);
// Called by generated game code at the configured background sites.
uint32_t psx_ws_bg2d_cols(uint32_t count);
uint32_t psx_ws_bg2d_startcol(uint32_t col, uint32_t mask);
uint32_t psx_ws_bg2d_startx(uint32_t x);
uint32_t psx_ws_bg2d_stream_left(uint32_t x);
uint32_t psx_ws_bg2d_stream_right(uint32_t x);
uint32_t psx_ws_bg2d_undercap(uint32_t n, uint32_t cap);
void gpu_ws_bg2d_configure(uint32_t layer_base, uint32_t ring_base, uint32_t map_size_addr,
                           uint32_t layer_stride_addr, uint32_t ring_cols, uint32_t layer_count,
                           uint32_t layer_struct_stride, uint32_t packet_cap);
// The two guest words holding the block map's and the block tiles' base
// addresses; without them the refill writes nothing.
void gpu_ws_bg2d_set_map_pointers(uint32_t map_ptr_addr, uint32_t tile_ptr_addr);
void gpu_ws_bg2d_set_parent_links(int on);
// The refill from the block map: off until a layout is configured.
// The game-specific stage's sites (the column functions above with its
// ring of 64 columns and a cap of 1000 packets) and its stage start, which
// clears the wide margins at every display origin once per frame when the
// reveal-clear option is on in native wide and no host arena is set.
uint32_t psx_ws_selk_bg_cols(uint32_t count);
uint32_t psx_ws_selk_bg_startcol(uint32_t col);
uint32_t psx_ws_selk_bg_startx(uint32_t x);
uint32_t psx_ws_selk_bg_stream_left(uint32_t x);
uint32_t psx_ws_selk_bg_stream_right(uint32_t x);
uint32_t psx_ws_selk_bg_undercap(uint32_t n);
uint32_t psx_ws_selk_bg_bufbase(uint32_t p);
void psx_ws_selk_bg_stage_init(void);
uint32_t gpu_ws_selk_stage_starts(void);
void gpu_ws_selk_set_freshfix(int on);
int gpu_ws_selk_freshfix_get(void);
uint32_t gpu_ws_selk_refill_cols(void);
void psx_ws_selk_bg_refill_all(void);
// 0 no map data, 1 done, 2 outside the layer.
int32_t bg2d_fill_column(int32_t layer, int32_t px, int32_t py, int32_t x_base, int write, uint32_t* count_out,
                         uint32_t* mismatch_out);
uint32_t gpu_ws_selk_validate(uint32_t* out_bad);
uint32_t gpu_ws_bg2d_generations(void);
void ws_view_reset(void);

}  // extern "C"
