// The widescreen machinery's own state, shared by its files: configuration,
// aspect and widening factor, view anchor, local viewport, gameplay
// evidence. One process-wide instance, touched on the emulation thread only.
#pragma once

#include <cstdint>

#include "geometry/widescreen.h"
#include "gpu/gpu_device.h"

namespace ws {

struct Config {
    int32_t mode = WS_MODE_OFF;
    int32_t aspect_num = 4, aspect_den = 3;
    int32_t widen_num = 1, widen_den = 1;
    uint32_t sprite_anchor_addr = 0;
    int32_t hud_sprt_squash = 0;
    int32_t margin_override = -1;
    int32_t cull_guard_pixels = 0;
    int32_t activation_guard_pixels = 0;
    int32_t local_view_only = 0, local_view_scope = 0;
    int32_t full_2d = 0, gte_game_mode = 0;
    int32_t precise_nclip = 0;
    int32_t auto_ui_in_place = 0, auto_ui_proportional = 0, auto_ui_squash = 0, clear_reveal = 0;
    int32_t manual_anchor = 0;
    uint32_t anchor_x_addr = 0, anchor_lo_addr = 0, anchor_hi_addr = 0, anchor_enable_addr = 0;
    int32_t bounds_override = 0, bounds_lo = 0, bounds_hi = 0;
    int32_t view_left = 0, view_right = 0, view_shift = 0, view_trim_left = 0, view_trim_right = 0;
    int32_t anchor_frame = -1;
    // Auto-UI prepass state that the squash switch resets.
    int32_t prepass_count[2] = {0, 0};
    int32_t prepass_dense = 0;
    uint32_t prepass_generation = 0;
    uint32_t prepass_last_rank = 0xFFFF;
    uint64_t auto_ui_candidates = 0, auto_ui_transforms = 0;
};

struct Viewport {
    int32_t lv_enabled = 0, lv_right = 0, lv_native_wide = 0;
    uint32_t split_gate_addr = 0;
    int32_t split_gate_count = 0;
    uint32_t split_gate_values[16] = {};
    int32_t width_site_count = 0;
    uint32_t width_sites[16] = {};
    uint8_t left_idle = 255, right_idle = 255;
};

extern Config g_cfg;
extern Viewport g_lv;

// What one GP0 drawing command's widescreen rules ask many times over. The
// display registers (written by GP1 only), the drawing area's split-screen
// evidence (E3h/E4h) and the configuration cannot change while a drawing
// command executes, so the display info, the reported width and the side
// offset are worked out once from the command's start to its end.
// The native 4:3 decision is kept from the end of the command's own
// evidence notes (which update what it weighs) to the command's end, and
// through a draw-time placement called on its own.
struct CommandMemo {
    bool open = false;        // gpu_ws_command_memo(1) .. gpu_ws_command_memo(0)
    bool info_valid = false;  // `info` read for this command
    bool placing = false;     // the 4:3 decision is kept (`native43`)
    int8_t native43 = -1;     // the kept 4:3 decision (-1: not asked yet)
    bool offset_valid = false, width_valid = false;
    int32_t offset = 0;       // ws_nw_configured_offset for this command
    int32_t width = 0;        // reported_width for this command
    GpuDisplayInfo info{};
};
extern CommandMemo g_memo;

// The display info (gpu_get_display_info), read once per command.
inline void display_info(GpuDisplayInfo* out) {
    if (!g_memo.open) {
        gpu_get_display_info(out);
        return;
    }
    if (!g_memo.info_valid) {
        gpu_get_display_info(&g_memo.info);
        g_memo.info_valid = true;
    }
    *out = g_memo.info;
}

// Whether every vertex word's x is its plain 11-bit field (ws_vertex_x's
// first answer: no 2D background arena configured).
bool vertex_x_narrow();

// The current frame (low 32 bits of the frame counter).
uint32_t now();
// The guest word at `address` (0 when it cannot be read).
uint32_t read_guest_word(uint32_t address);
uint32_t read_guest_half(uint32_t address);
uint32_t read_guest_byte(uint32_t address);

// The reported display width (local viewport width, else the display's,
// 320 when 0) and the timing width (from the display registers). Inside a
// drawing command the width kept for it is read in place.
int32_t reported_width_fill();
inline int32_t reported_width() {
    if (g_memo.open && g_memo.width_valid) return g_memo.width;
    return reported_width_fill();
}
// The native-wide side offset (ws_nw_configured_offset), read in place
// once kept for the command.
inline int32_t nw_offset() {
    if (g_memo.open && g_memo.offset_valid) return g_memo.offset;
    return ws_nw_configured_offset();
}
// The native 4:3 decision (gpu_ws_present_native_43), read in place once
// kept for the command or primitive being placed.
inline int present_43() {
    if (g_memo.placing && g_memo.native43 >= 0) return g_memo.native43;
    return gpu_ws_present_native_43();
}
int32_t timing_width();
// The margin `m` converted to 320-pixel units.
int32_t to_320(int32_t m);
// Whether the split screen is shown this frame (idle counters and gate).
bool split_shown();
// Whether an online-play native-wide local viewport is showing its split.
bool lv_native_wide_split(bool* gate_matched);
// The margin's inputs: whether widening squashes (widen_num != widen_den).
inline bool squashes() { return g_cfg.widen_num != g_cfg.widen_den; }
// Native wide with an aspect wider than 4:3.
inline bool wide_aspect() {
    return int64_t(3) * g_cfg.aspect_num > int64_t(4) * g_cfg.aspect_den;
}

// The interpreter's hooks follow whether anything is configured.
void refresh_interp_hooks();

// Gameplay statistics reset when the angle sites are installed.
void reset_angle_stats();
// The backdrop ring emptied (sequence 0).
void backdrop_ring_reset();

// The display-list prepass's copy a render pass restores (beside the tag
// tables' own, in ws_tags.cpp).
void prepass_checkpoint_save();
void prepass_checkpoint_restore();

}  // namespace ws
