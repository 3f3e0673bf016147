// The GPU as a device of the machine: its ports, DMA feed, command queue,
// vertical-blank work, display geometry, picture read-out, snapshot and
// diagnostics. The state lives in gpu/device/.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// ---- Start-up, reset and the ports ----
void gpu_init(void);
void gpu_reset_state(int clear_vram);
void gpu_set_power_on_video_mode(int pal);
uint32_t gpu_read_gpustat(void);
uint32_t gpu_read_gpuread(void);
void gpu_write_gp1(uint32_t word);
void gpu_write_gp0(uint32_t word);
// One word into the word state machine, without timing.
void gpu_write_gp0_body(uint32_t word);
// Total words of a command by opcode: -1 polyline, 0 unknown.
int32_t gpu_gp0_command_word_count(uint32_t opcode);
void gpu_set_gp0_source(uint32_t key);
uint32_t gpu_get_gp0_source(void);
// Observer of every GP0 word with the source key it came from (port or
// guest address); for tests and tools. Null removes it.
typedef void (*GpuGp0Observer)(uint32_t source, uint32_t word);
void gpu_set_gp0_observer(GpuGp0Observer observer);

// ---- Accessors ----
int gpu_display_is_interlaced(void);
// Guest cycles from the vertical-blank edge to the first displayed line
// (the blanking part of a frame, from the vertical display range).
uint32_t gpu_vblank_blank_cycles(void);
int gpu_video_standard_is_pal(void);
uint8_t* gpu_get_vram(void);
uint8_t* gpu_get_vram_ptr(void);
uint32_t gpu_get_vram_bytes(void);
uint16_t gpu_vram_peek(uint32_t x, uint32_t y);
void gpu_get_draw_area(int32_t out[6]);

// ---- Timing: draw timing and the DMA-model queue ----
int gpu_draw_timing(void);
void gpu_set_draw_timing(int flag);
uint32_t gpu_dma_vram_upload_words(void);
int gpu_dma_source_ll_ready(void);
uint32_t gpu_queue_cycles_to_event(void);
int gpu_queue_has_space(void);
void gpu_queue_service(void);
// The guest clock started over (a new boot): the queue starts over with it.
void gpu_queue_reset_clock(void);
void gpu_queue_consume(void);
int gpu_dma_walk_ready(void);
int32_t gpu_queue_command_cost(void);

// ---- Vertical blank and display geometry ----
struct GpuDisplayInfo {
    int32_t display_x;
    int32_t display_y;
    int32_t width;
    int32_t height;
    int32_t screen_height;
    int32_t screen_origin_y;
    int32_t source_offset_y;
    int32_t screen_offset_y;
    int32_t depth24;
    int32_t disabled;
    // 480-line mode: the lines (and the origin, the frame) count both
    // interlaced fields, twice what a field shows.
    int32_t interlaced;
    // The pixels the usual horizontal range (2,560 video clocks) shows at
    // this dot clock: 256, 320, 368, 512 or 640; `width` is less for a
    // narrower range.
    int32_t full_width;
};
void gpu_vblank_tick(void);
void gpu_set_vblank_callback(void (*cb)(void));
void gpu_vblank_flush_present(void);
void gpu_vblank_arm_deferred_present(void);
uint8_t gpu_vblank_present_pending(void);
void gpu_vblank_clear_deferred_present(void);
void gpu_vblank_release_present_flush_guard(void);
void gpu_get_display_info(GpuDisplayInfo* out);
// Frames since a drawing area covering the left, resp. the right, half of
// the display was last set (255: not since the display changed).
void gpu_split_idle(uint8_t* left, uint8_t* right);
// The VRAM x origins of the display areas set recently (GP1 05h): up to
// four distinct values, oldest first. Returns their count and writes them
// to out (when not null).
int32_t gpu_display_x_origins(uint32_t out[4]);
void gpu_get_crtc_debug(int32_t* x1, int32_t* x2, int32_t* y1, int32_t* y2, int32_t* hres1,
                        int32_t* hres2);
void gpu_observer_video_state(uint32_t out[5]);
// Draw-offset statistics of the current and the last active frame.
extern int32_t g_doff_min_this, g_doff_max_this;
extern uint32_t g_doff_cnt_this;
extern int32_t g_doff_min_last, g_doff_max_last;
extern uint32_t g_doff_cnt_last;
extern uint32_t g_pollhack_vblank_count;

// ---- Display colour conversion and 24-bit scanout ----
enum ScreenKind : int32_t { SCREEN_RAW = 0, SCREEN_CRT = 1, SCREEN_COMPOSITE = 2, SCREEN_TRINITRON = 3 };
struct ColorLutParams {
    int32_t kind;
    double strength;  // negative: the kind's default
    int32_t wide_gamut;
};
enum { COLOR_LUT_BYTES = 32768 * 3 + 1 };
int screen_kind_from_name(const char* name, int32_t* out);
void gpu_set_screen_kind(int32_t kind);
uint8_t* color_lut_create(const ColorLutParams* params);
void color_lut_destroy(uint8_t* table);
int color_lut_is_passthrough(const uint8_t* table);
void color_lut_map555(const uint8_t* table, uint16_t pixel, uint8_t* r, uint8_t* g, uint8_t* b);
void gpu_display_pixel_rgb_in(const uint16_t* vram, const GpuDisplayInfo* info, int32_t x, int32_t y,
                              uint8_t* r, uint8_t* g, uint8_t* b);
void gpu_display_pixel_rgb(const GpuDisplayInfo* info, int32_t x, int32_t y, uint8_t* r, uint8_t* g,
                           uint8_t* b);
uint32_t gpu_display_pixel_argb(const GpuDisplayInfo* info, int32_t x, int32_t y);
int gpu_display_is_depth24(void);
int32_t gpu_depth24_rgb_limit(int32_t x, int32_t n);
void gpu_depth24_upload_span_reset(void);
int gpu_depth24_present_hold_tick(void);
void gpu_depth24_on_savestate_loaded(void);
void gpu_set_depth24_crop_to_picture(int on);
int gpu_depth24_crop_to_picture(void);
void gpu_depth24_present_row(const GpuDisplayInfo* info, int32_t row, uint32_t* out, int32_t count);
int32_t gpu_depth24_stage_scanout(const GpuDisplayInfo* info, uint32_t* out, int32_t stride,
                                  int32_t right_margin);
// The whole displayed picture as 0xFFRRGGBB rows of info->width pixels
// (15-bit or 24-bit display); answers the rows written, 0 when `out` holds
// fewer than width x screen_height pixels.
int32_t gpu_display_snapshot(uint32_t* out, size_t capacity, GpuDisplayInfo* info);

// ---- Snapshot blocks ----
uint32_t gpu_snapshot_bytes(void);
int gpu_snapshot_write(uint8_t* buf);
int gpu_snapshot_validate(const uint8_t* buf, uint32_t size);
int gpu_snapshot_read(const uint8_t* buf, uint32_t size);
// Why the last validation refused a snapshot ("" when it passed).
const char* gpu_snapshot_error(void);
void gpu_snapshot_mask_present_helpers(uint8_t* buf, uint32_t size);
uint32_t gpu_cosim_snapshot_bytes(void);
int gpu_cosim_snapshot_write(uint8_t* buf);
int32_t gpu_cosim_dump(char* buf, size_t size);
int gpu_pass_checkpoint_save(void);
void gpu_pass_checkpoint_restore(void);
uint64_t gpu_pass_state_hash(void);

// ---- Diagnostics and switches ----
uint64_t gpu_get_gp0_count(void);
uint32_t gpu_get_opcode_count(uint32_t op);
void gpu_get_gp0_stats(uint64_t* misc, uint64_t* fills, uint64_t* primitives, uint64_t* environment,
                       uint64_t* transfers);
void gpu_texture_correction_set(int on);
int gpu_texture_correction_enabled(void);
void gpu_texture_correction_stats(uint64_t* seen, uint64_t* weights, uint64_t* off, uint64_t* packet,
                                  uint64_t* depth);
uint32_t gpu_texture_correction_hits(void);
void psx_mod_set_render_projective(int on);
int gpu_render_projective_begin(void);
void gpu_render_projective_end(void);
int gpu_render_projective_enabled(void);
void psx_mod_set_native_wide_projection_correction(int on);
int gpu_ws_native_wide_projection_correction(uint32_t* count_out);
uint32_t gpu_get_a0_count(void);
int gpu_get_a0_history(int32_t i, uint16_t* x, uint16_t* y, uint16_t* w, uint16_t* h, uint32_t* word0,
                       uint32_t* word1, int32_t* count);
int gpu_get_a0_extra(int32_t i, uint32_t* func, uint32_t* r29, uint32_t* r31, uint32_t* r17, uint32_t ram40[10]);
int gpu_get_a0_src(int32_t i, uint32_t* r18, uint32_t* r4, uint32_t* r5, uint32_t* frame);
// Shaded quads that passed the drawing-area test while the capture was armed:
// drawing coordinates and 24-bit colours.
struct ShadedQuadRecord {
    int32_t x[4], y[4];
    uint32_t colour[4];
};
static_assert(sizeof(ShadedQuadRecord) == 48);
void gpu_arm_shaded_quad_capture(void);
uint32_t gpu_get_shaded_quad_capture(const ShadedQuadRecord** out);
uint64_t gpu_get_c0_total(void);
uint32_t gpu_get_c0_count(void);
int gpu_get_c0_history(int32_t i, uint16_t* x, uint16_t* y, uint16_t* w, uint16_t* h, uint32_t* func,
                       uint32_t* r29, uint32_t* r17, uint32_t* word0, uint32_t* word1, int32_t* count);
uint32_t gpu_get_c0_frame(int32_t i);
void gpu_gp0_ring_set_frozen(int on);
uint64_t gpu_gp0_ring_total(void);
uint32_t gpu_gp0_ring_capacity(void);
uint32_t gpu_gp0_ring_max_words(void);
uint32_t gpu_gp0_ring_dump_frame(uint32_t frame, const char* path);
void gpu_gp0_ring_frame_span(uint32_t* first, uint32_t* last);
void gpu_ws_census_set(int on);
uint64_t gpu_ws_census_seq(void);
uint32_t gpu_ws_census_dump(uint32_t first, uint32_t last, const char* path);
void psx_mod_set_native_wide_near_clip(int on);
int psx_mod_texture_banks_supported(void);

}  // extern "C"

// The reference ("source") GPU timing model.
#include "gpu/source_gpu.h"
