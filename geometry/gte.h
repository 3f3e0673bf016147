// The GTE, coprocessor 2 of the guest CPU: register transfers, command
// execution and the projection settings that the host, the presentation
// layer and the debug server steer. Compiled game code, native shards and the
// instruction interpreter all reach the GTE through these functions.
#pragma once

#include <cstddef>
#include <cstdint>

struct CPUState;

extern "C" {

// ---- Command execution and register transfers -----------------------------

// Runs one GTE command (the COP2 word's low 25 bits) on the CPU's GTE
// registers and charges its latency to guest time.
void gte_execute(CPUState* cpu, uint32_t command);
// The same command without charging any latency (high-level emulation code
// that calls the GTE outside guest timing).
void psx_hle_gte_execute(CPUState* cpu, uint32_t command);

// MFC2 / CFC2 (and SWC2): register numbers of 32 or more read 0.
uint32_t gte_read_data(CPUState* cpu, uint32_t reg);
uint32_t gte_read_ctrl(CPUState* cpu, uint32_t reg);
// MTC2 / CTC2 (and LWC2): register numbers of 32 or more are ignored.
void gte_write_data(CPUState* cpu, uint32_t reg, uint32_t value);
void gte_write_ctrl(CPUState* cpu, uint32_t reg, uint32_t value);

// SWC2 of data register `reg` to guest `address`: for the screen XY FIFO
// (12 to 15) the precise value of the register now lives at that address.
void gte_precision_store_word(uint32_t address, uint32_t reg);

// For callers that wrote the GTE words of a CPUState directly: brings them
// into canonical form and drops every precision record.
void gte_canonicalize_cpu_state(CPUState* cpu);

// A suppressed section: commands still compute every register, but nothing
// outside the GTE registers changes. begin returns 0 (and does nothing) when
// a section is already open.
int gte_replay_side_effects_begin(void);
void gte_replay_side_effects_end(void);

uint32_t gte_get_exec_count(void);  // no command counting in this build: 0

// ---- Projection settings --------------------------------------------------

// The camera override supplied by the presentation layer. Fixed layout.
struct GTERenderPose {
    int32_t enabled;
    int32_t rotation[9];        // row by row, 12 fraction bits
    int32_t view_x, view_y, view_z;
    int32_t projective;         // non-zero: projective screen-position override
    uint32_t reference_h;       // 0: override not corrected for the field of view
    int32_t x_scale, y_scale;   // 16.16
    int32_t x_offset, y_offset; // 16.16 screen units
    int32_t float_transform;    // non-zero: floating-point transform (projective)
    double float_rotation[9];   // row by row
    double float_translation[3];
};
static_assert(sizeof(GTERenderPose) == 176);
static_assert(offsetof(GTERenderPose, rotation) == 4);
static_assert(offsetof(GTERenderPose, view_x) == 40);
static_assert(offsetof(GTERenderPose, projective) == 52);
static_assert(offsetof(GTERenderPose, reference_h) == 56);
static_assert(offsetof(GTERenderPose, x_scale) == 60);
static_assert(offsetof(GTERenderPose, x_offset) == 68);
static_assert(offsetof(GTERenderPose, float_transform) == 76);
static_assert(offsetof(GTERenderPose, float_rotation) == 80);
static_assert(offsetof(GTERenderPose, float_translation) == 152);

struct GTERenderView {
    int32_t x, y, z;
};
static_assert(sizeof(GTERenderView) == 12);

// Published projection for post effects (read on the renderer's thread).
struct GTEPostfxProjection {
    uint32_t h;
    int32_t ofx, ofy;
};
static_assert(sizeof(GTEPostfxProjection) == 12);

void gte_set_fov_scale(int32_t numerator, int32_t denominator);
void gte_set_display_aspect(int32_t width, int32_t height);
void gte_ws_set_far_threshold(int32_t threshold);
int32_t gte_ws_get_far_threshold(void);
void gte_ws_set_suppress(int on);
void gte_ws_set_dome_expand(int on, int32_t numerator, int32_t denominator);
void gte_ws_configure_dome_sites(const uint32_t* list, int32_t count);
void gte_ws_get_sz_stats(int32_t* minimum, int32_t* maximum, uint32_t* count, uint32_t* far_count);
void gte_dome_probe(int on, int32_t depth);
int gte_dome_probe_dump(uint32_t* keys, uint32_t* counts, int32_t* maxima, int n);
void gte_render_pose_set(const GTERenderPose* pose);
void gte_render_pose_get(GTERenderPose* pose);
void gte_render_view_set(const GTERenderView* view);
void gte_render_view_get(GTERenderView* view);
void gte_postfx_projection_enable(int on);
int gte_postfx_projection_read(GTEPostfxProjection* out);

// The projection command hook of the presentation layer: called before RTPS
// and RTPT; may rewrite control words 0-7 for this one command, which are
// put back afterwards when it returns non-zero.
typedef int (*PsxProjectionCommandHook)(CPUState* cpu, uint32_t command);
extern PsxProjectionCommandHook g_psx_projection_command;

// ---- NCLIP records and statistics ----------------------------------------

// One statistics record. Per-function table: key = function key, second =
// sign mismatches, third = NCLIPs touching the saturation edge. Per-site
// table: key = site address, second = sign changed by the exact sign or zero
// area taken as positive, third = calls without a matching precise record.
struct GTENclipStat {
    uint32_t key;
    uint32_t count;
    uint32_t second;
    uint32_t third;
    uint32_t frame;
};
static_assert(sizeof(GTENclipStat) == 20);
static_assert(offsetof(GTENclipStat, frame) == 16);

int32_t gte_nclip_exact_sign(int32_t value, uint32_t site);
int gte_nclip_native_wide_sign(int32_t value, int32_t* sign);
int gte_nclip_native_wide_previous_sign(int32_t value, int32_t* sign);
int gte_nclip_zero_positive(int32_t value, uint32_t site);
void gte_nclip_exact_set_enabled(int on);
int gte_nclip_exact_enabled(void);
void gte_nclip_precise_stats(uint64_t* hits, uint64_t* misses, uint64_t* mismatches);
int gte_nclip_func_stats(GTENclipStat* records, int n);
int gte_nclip_site_stats(GTENclipStat* records, int n);
void gte_nclip_stats_reset(void);

// ---- Precision generation -------------------------------------------------

// Drops every precision record of the GTE at once.
void gte_precision_timeline_invalidate(void);
uint32_t gte_precision_generation(void);
// Sections that run guest work a second time: invalidation is deferred to
// the end of the outermost one, and no precise record is built inside.
void gte_precision_speculative_begin(void);
void gte_precision_speculative_end(void);
// Checkpoints around work whose precision records must leave no trace (extra
// render passes): rollback restores the state of the outermost begin.
void gte_precision_checkpoint_begin(void);
void gte_precision_checkpoint_rollback(void);

// ---- Geometry correction ----------------------------------------------------

// The table of the 16.16 position the last projection onto each integer
// screen point computed; allocated on the first switch-on.
void gte_geometry_correction_set(int on);
int gte_geometry_correction_enabled(void);
int gte_geometry_correction_hits(void);
void gte_geometry_correction_stats(uint32_t* lookups, uint32_t* hits, uint32_t* stale, uint32_t* ambiguous);
// The 16.16 position recorded for the packed screen point sxy; 1 when found.
int gte_geometry_correction_lookup(uint32_t sxy, int32_t* x, int32_t* y);
int gte_geometry_correction_lookup_probe(uint32_t sxy, int32_t* x, int32_t* y);

// ---- Frame-generation sources -----------------------------------------------

void gte_fg_source_set(int on);
int gte_fg_source_enabled(void);
// Up to two source records of six words each: hash, return address, camera
// x, y, z, effective H. Returns how many were copied.
int gte_fg_source_lookup(uint32_t sxy, uint32_t out[2][6]);

// ---- Precision words ----------------------------------------------------------

int gte_precision_load_word(uint32_t address, uint32_t value, int32_t* x, int32_t* y, uint16_t* z);
void gte_precision_invalidate_word(uint32_t address);
void gte_precision_tracking_set(int on);

// ---- Native-draw ordering-table hints -------------------------------------------

// The game's 32 KiB window (a 32 KiB-aligned guest address; anything else
// leaves no window, and no note is accepted).
void psx_kv_set_ot_hint_window(uint32_t base);
void psx_kv_note_wood_batch_ot(uint32_t address);
// tag: the bytes of "CODE", "GLOW" or "BOX_" in memory order, else plain.
void psx_kv_note_wood_batch_ot_tagged(uint32_t address, uint32_t tag);
uint32_t psx_kv_wood_batch_ot(void);
void psx_kv_note_sibling_ot_hint(uint32_t address);
uint32_t psx_kv_sibling_ot_hint(void);
void psx_kv_test_reset_ot_hints(void);

// Test hooks: make the next table allocations fail, free the tables again.
void gte_precision_test_fail_allocations(int fail);
void gte_precision_test_release_tables(void);
int gte_precision_test_table_allocated(void);

}  // extern "C"
