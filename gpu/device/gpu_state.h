// The GPU device's one state record and the helpers its files share. Only the
// files under gpu/device/ include this; everything else goes through
// gpu/gpu_device.h.
#pragma once

#include <algorithm>
#include <cstdint>

#include "geometry/widescreen.h"

#include "gpu/gpu_device.h"

namespace gpu_dev {

constexpr int32_t kVramW = 1024;
constexpr int32_t kVramH = 512;

struct GpuState {
    // ---- Console registers (the "GPR1" block, in its order) ----
    int32_t texpage_x, texpage_y, semi_transparency, texpage_colors;
    int32_t dither_enabled, draw_to_display, texture_disable;
    int32_t texture_window_value;
    int32_t set_mask_bit, check_mask_bit;
    int32_t interlace_field, reverse_flag;
    int32_t draw_area_left, draw_area_top, draw_area_right, draw_area_bottom;
    int32_t draw_offset_x, draw_offset_y;
    int32_t hres1, hres2, vres, video_mode, display_depth, vertical_interlace;
    int32_t display_disabled, irq1_flag, dma_direction, lcf;
    int32_t display_area_x, display_area_y;
    int32_t h_display_x1, h_display_x2, v_display_y1, v_display_y2;
    uint32_t gpuread_latch;
    int32_t gp0_state;
    uint32_t gp0_cmd_buf[16];
    int32_t gp0_words_collected, gp0_words_needed;
    uint32_t gp0_next_source_addr, gp0_cmd_source_addr;
    uint16_t polyline_color;
    int32_t polyline_prev_x, polyline_prev_y;
    uint16_t polyline_prev_c;
    int32_t polyline_semi_trans, polyline_has_prev;
    uint16_t vram_write_x, vram_write_y, vram_write_w, vram_write_h, vram_write_col, vram_write_row;
    int32_t vram_write_remaining;
    int32_t vram_read_active;
    uint16_t vram_read_x, vram_read_y, vram_read_w, vram_read_h, vram_read_col, vram_read_row;
    uint32_t gpuread_data_last;

    // ---- Host-side fields ----
    bool power_on_video_mode;
    // GP1(09h) bit 0: E1h bit 11 may disable texturing (the GPU that answers
    // version 2 to GP1(10h) has the command). Kept through GP1(00h).
    bool texture_disable_allowed;
    uint32_t gpustat_read_count;
    bool draw_timing;
    bool dma_model;
    int32_t dma_model_kind;
    // DMA-model queue: queue_words .. queue_last_cycle are cleared as one block.
    struct Queue {
        uint32_t queue_words[16];
        uint32_t queue_source_addrs[16];
        uint32_t queue_list_nodes[16];
        uint32_t queue_count;
        int32_t queue_budget;
        uint64_t queue_last_cycle;
    } q;
    int32_t quad_hold_active, quad_hold_threshold, last_quad_second_cost;
    uint32_t gsq_reserved[2];
    int32_t draw_budget;
    uint64_t draw_busy_until, draw_budget_cycle;

    // 24-bit display support.
    int32_t depth24_upload_right, depth24_hold_frames, depth24_hold_active, depth24_last_height;
    uint8_t depth24_row_uploaded[512];
    int32_t depth24_mdec_seen, depth24_crop_to_picture;
    // Whether the MDEC was active when a transfer last marked movie rows.
    bool movie_mdec_active;

    // Display colour model.
    int32_t screen_kind;
    void* screen_lut;
    bool screen_lut_valid;

    uint32_t display_x_history[4];
    uint32_t display_x_history_count;

    void (*vblank_callback)(void);
    uint8_t present_pending, present_flush_guard;

    // Split-screen detector.
    uint8_t split_left_age, split_right_age, split_left_seen, split_right_seen;
    uint16_t split_display_w, split_display_h, split_ref_w, split_ref_h;
};
static_assert(sizeof(GpuState::Queue) == 208);

extern GpuState g_gpu;
extern uint16_t g_vram[kVramW * kVramH];

// Start-up guard: the machine set-up calls gpu_init, but a device used by a
// test that never did gets the same start on first use.
extern bool g_gpu_started;
inline void ensure_started() {
    if (g_gpu_started) return;
    const uint32_t source = g_gpu.gp0_next_source_addr;  // set for the word on its way
    gpu_init();
    g_gpu.gp0_next_source_addr = source;
}

// 15-bit colour from a 24-bit command colour.
inline uint16_t to15(uint32_t w) {
    return static_cast<uint16_t>(((w >> 3) & 0x1F) | (((w >> 11) & 0x1F) << 5) | (((w >> 19) & 0x1F) << 10));
}
inline int32_t sext11(uint32_t v) { return static_cast<int32_t>(v << 21) >> 21; }
// One vertex word: y is the 11-bit field; x too, unless the widescreen
// width rule makes it 16 bits (host packets, world primitives in native wide).
inline void parse_vertex(uint32_t w, int32_t* x, int32_t* y) {
    *x = ws_vertex_x(w);
    *y = sext11(w >> 16);
}

// Halts the run naming a GP0 command: `what` is "unknown" or "unimplemented".
[[noreturn]] void halt_gp0_command(const char* what, uint32_t opcode, uint32_t word);

// Word state machine and execution (gp0_port.cpp, gp0_commands.cpp).
void gp0_execute_command();
// The reference-timing model's dispatch sink (source_dispatch.cpp).
int32_t gpu_source_dispatch(const SourceGpuServiceState* record);
void gp0_dispatch_command(uint32_t opcode);
void gp0_commit_cpu_to_vram();
void gp0_counters_reset();
// Transfers and rectangles (gp0_transfers.cpp, gp0_rects.cpp).
void gp0_exec_transfer(uint32_t opcode);
void gp0_exec_rect(uint32_t opcode);
// Horizontal drawing-area bounds, widened into the wide margins while a
// native-wide frame is drawn (and further by the command's view shift).
struct AreaX {
    int32_t left, right;
};
inline AreaX area_x() {
    AreaX a{};
    ws_draw_area_wide_bounds(g_gpu.draw_area_left, g_gpu.draw_area_right, &a.left, &a.right);
    return a;
}
// Timing state (gp0_queue.cpp).
void timing_reset();
void draw_timing_charge();
// Vertical blank helpers (vblank.cpp).
void vblank_reset_split_and_stats();
void doff_note(int32_t y);
// Diagnostics (gpu_diag.cpp).
void diag_note_gp0_word();
void diag_note_opcode(uint32_t opcode);
void diag_note_class(uint32_t opcode);
void diag_note_primitive();
void diag_a0_begin(uint32_t x, uint32_t y, uint32_t w, uint32_t h);
void diag_a0_word(uint32_t word);
void diag_c0_begin(uint32_t x, uint32_t y, uint32_t w, uint32_t h);
void diag_c0_word(uint32_t word, bool ended);
void diag_texture_seen(int which);
void diag_reset_transfers();
// Every count and record of the diagnostics starts over (a new machine); the
// switches stay as configured.
void diag_reset_counters();
void diag_capture_shaded_quad(const int32_t* xs, const int32_t* ys, const uint32_t* colours);
// The widescreen census (ws_census.cpp): while on, one record per drawing
// command (20h-7Fh).
extern bool g_ws_census_on;
void diag_census_note(uint32_t opcode);
// Movie-row marks (gp0_transfers.cpp).
bool movie_check();
bool movie_row_marked(int32_t row);

}  // namespace gpu_dev
