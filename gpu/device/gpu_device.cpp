// GPU device registers: start-up and reset, GPUSTAT, GPUREAD, the GP1 control
// commands and the small accessors the rest of the machine reads.
#include "gpu/gpu_device.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/clock/clock.h"
#include "core/diag/device_rings.h"
#include "core/dma/dma.h"
#include "core/env_switch.h"
#include "core/hooks.h"
#include "core/irq/irq.h"
#include "core/irq/vblank.h"
#include "gpu/device/gpu_state.h"
#include "gpu/device/vram_dirty.h"
#include "gpu/renderer_front.h"
#include "core/fresh_zero.h"

namespace gpu_dev {

GpuState g_gpu{};
alignas(kPsxFreshPage) uint16_t g_vram[kVramW * kVramH];
bool g_gpu_started = false;

namespace {

int s_pollhack = -1;

bool pollhack_vblank() {
    if (s_pollhack < 0) s_pollhack = psx_env_starts("PSX_POLLHACK_VBLANK", '1') ? 1 : 0;
    return s_pollhack == 1;
}

void reset_registers() {
    GpuState& s = g_gpu;
    s.texpage_x = s.texpage_y = s.semi_transparency = s.texpage_colors = 0;
    s.dither_enabled = s.draw_to_display = s.texture_disable = 0;
    s.texture_window_value = 0;
    s.set_mask_bit = s.check_mask_bit = 0;
    s.interlace_field = s.reverse_flag = 0;
    s.draw_area_left = s.draw_area_top = s.draw_area_right = s.draw_area_bottom = 0;
    s.draw_offset_x = s.draw_offset_y = 0;
    s.hres1 = s.hres2 = s.vres = s.video_mode = s.display_depth = s.vertical_interlace = 0;
    s.display_disabled = 1;
    s.irq1_flag = s.dma_direction = s.lcf = 0;
    s.display_area_x = s.display_area_y = 0;
    s.h_display_x1 = 512;
    s.h_display_x2 = 3072;
    s.v_display_y1 = 16;
    s.v_display_y2 = 256;
    s.gpuread_latch = 0;
    s.gpuread_data_last = 0;
}

void reset_gp0() {
    GpuState& s = g_gpu;
    s.gp0_state = 0;
    s.gp0_words_collected = s.gp0_words_needed = 0;
    std::memset(s.gp0_cmd_buf, 0, sizeof s.gp0_cmd_buf);
    s.gp0_next_source_addr = s.gp0_cmd_source_addr = 0xFFFFFFFFu;
    s.polyline_color = s.polyline_prev_c = 0;
    s.polyline_prev_x = s.polyline_prev_y = 0;
    s.polyline_semi_trans = s.polyline_has_prev = 0;
    s.vram_write_x = s.vram_write_y = s.vram_write_w = s.vram_write_h = 0;
    s.vram_write_col = s.vram_write_row = 0;
    s.vram_write_remaining = 0;
    s.vram_read_active = 0;
    s.vram_read_x = s.vram_read_y = s.vram_read_w = s.vram_read_h = 0;
    s.vram_read_col = s.vram_read_row = 0;
}

[[noreturn]] void halt_unknown_gp1(uint32_t cmd, uint32_t word) {
    char msg[96];
    std::snprintf(msg, sizeof msg, "GPU GP1 unknown command 0x%02X (word 0x%08X)", cmd, word);
    psx_core_fatal_halt(msg);
}

uint16_t read_pixel(uint32_t col, uint32_t row) {
    const GpuState& s = g_gpu;
    return gr_vram_read(static_cast<int32_t>((s.vram_read_x + col) & 0x3FFu),
                        static_cast<int32_t>((s.vram_read_y + row) & 0x1FFu));
}

// One pixel of an active read, then the cursor step; answers whether the
// transfer ended with it.
bool read_step(uint16_t* px) {
    GpuState& s = g_gpu;
    *px = read_pixel(s.vram_read_col, s.vram_read_row);
    ++s.vram_read_col;
    if (s.vram_read_col >= s.vram_read_w) {
        if (s.vram_read_row + 1 >= s.vram_read_h) {
            s.vram_read_active = 0;
            return true;
        }
        ++s.vram_read_row;
        s.vram_read_col = 0;
    }
    return false;
}

// The cycles after the vertical-blank edge that lie in the blanking part of
// the frame: with L = 314 lines (PAL) or 263 (NTSC) and F the cycles of a
// frame, F x (L - visible lines) / L, rounded up.
uint32_t blank_cycles() {
    const GpuState& s = g_gpu;
    const uint64_t L = s.video_mode ? 314u : 263u;
    const uint64_t y1 = std::min<uint64_t>(static_cast<uint32_t>(s.v_display_y1), L);
    const uint64_t y2 = std::min<uint64_t>(static_cast<uint32_t>(s.v_display_y2), L);
    const uint64_t visible = static_cast<uint64_t>(static_cast<uint32_t>(s.v_display_y1)) < y2 ? y2 - y1 : 0;
    const uint64_t f = uint64_t{g_psx_vblank_cycles} * (L - visible);
    return static_cast<uint32_t>((f + L - 1) / L);
}

// The bit-31 rule while interlaced 480-line output is on: 0 during the
// vertical blanking part of the frame.
bool in_vblank_part() { return interrupts_get_cycles_since_vblank() < blank_cycles(); }

// GPUSTAT bit 13: the field shown while interlace is on, and 1 while it is
// off (so 14802000h after GP1(00h)).
bool field_bit(const GpuState& s) { return s.vertical_interlace ? (s.interlace_field & 1) != 0 : true; }

// GPUSTAT bit 25, the DMA request, follows the GP1(04h) direction: off, the
// FIFO not full (never here), ready for a DMA block (bit 28, always), or a
// VRAM-to-CPU transfer ready to be read (bit 27).
bool dma_request(const GpuState& s) {
    switch (s.dma_direction & 3) {
        case 1:
        case 2: return true;
        case 3: return s.vram_read_active != 0;
        default: return false;
    }
}
}  // namespace
}  // namespace gpu_dev

using namespace gpu_dev;

extern "C" {

uint32_t g_pollhack_vblank_count = 0;

void gpu_init(void) {
    g_gpu_started = true;
    GpuState& s = g_gpu;
    s.texture_disable_allowed = false;
    // A model that is none, or one without an input route, ends the run
    // here as the DMA set-up would end it, naming the switch.
    s.dma_model_kind = dma_reference_gpu_model();
    s.dma_model = s.dma_model_kind != 0;
    s.gsq_reserved[0] = s.gsq_reserved[1] = 0;
    source_gpu_runtime_set_dispatch_sink(gpu_source_dispatch);
    gr_source_texture_control(0, 0);
    s.screen_lut_valid = false;  // PSX_SCREEN is read again at the next picture
    diag_reset_counters();
    timing_reset();
    gpu_reset_state(1);
    s.video_mode = s.power_on_video_mode ? 1 : 0;
    psx_video_timing_set_pal(s.video_mode);
}

void gpu_reset_state(int clear_vram) {
    g_gpu_started = true;
    GpuState& s = g_gpu;
    if (clear_vram) {
        psx_clear_fresh(g_vram, sizeof g_vram);
        gpu_vram_dirty_mark_all();
    }
    gr_init(g_vram);
    timing_reset();
    reset_gp0();
    reset_registers();
    gr_set_dither(0);
    psx_video_timing_set_pal(0);
    vblank_reset_split_and_stats();
    s.depth24_upload_right = 0;
    s.depth24_last_height = 0;
    s.depth24_hold_frames = s.depth24_hold_active = 0;
    std::memset(s.depth24_row_uploaded, 0, sizeof s.depth24_row_uploaded);
    s.depth24_mdec_seen = 0;
    s.movie_mdec_active = false;
    gr_display_mode_changed();
}

void gpu_set_power_on_video_mode(int pal) {
    g_gpu.power_on_video_mode = pal != 0;
    g_gpu.video_mode = pal ? 1 : 0;
    psx_video_timing_set_pal(g_gpu.video_mode);
}

uint32_t gpu_read_gpustat(void) {
    ensure_started();
    GpuState& s = g_gpu;
    if (++s.gpustat_read_count >= 1000) {
        s.gpustat_read_count = 0;
        if (pollhack_vblank()) {
            ++g_pollhack_vblank_count;
            s.lcf ^= 1;
            psx_irq_raise(PSX_IRQ_VBLANK, 0);
            event_ring_record_aux(10, 16, 0xFFFFFFFFu);
        }
    }
    uint32_t v = static_cast<uint32_t>(s.texpage_x & 15) | uint32_t(s.texpage_y & 1) << 4 |
                 uint32_t(s.semi_transparency & 3) << 5 | uint32_t(s.texpage_colors & 3) << 7 |
                 uint32_t(s.dither_enabled & 1) << 9 | uint32_t(s.draw_to_display & 1) << 10 |
                 uint32_t(s.set_mask_bit & 1) << 11 | uint32_t(s.check_mask_bit & 1) << 12 |
                 uint32_t(field_bit(s)) << 13 | uint32_t(s.reverse_flag & 1) << 14 |
                 uint32_t(s.texture_disable & 1) << 15 | uint32_t(s.hres2 & 1) << 16 |
                 uint32_t(s.hres1 & 3) << 17 | uint32_t(s.vres & 1) << 19 | uint32_t(s.video_mode & 1) << 20 |
                 uint32_t(s.display_depth & 1) << 21 | uint32_t(s.vertical_interlace & 1) << 22 |
                 uint32_t(s.display_disabled & 1) << 23 | uint32_t(s.irq1_flag & 1) << 24 |
                 uint32_t(dma_request(s)) << 25 | uint32_t(s.vram_read_active & 1) << 27 |
                 uint32_t(s.dma_direction & 3) << 29 |
                 uint32_t(s.lcf & 1) << 31;
    // Not ready for a command word while the pixel words of a CPU-to-VRAM
    // transfer are still expected: the next word belongs to the transfer
    // (the libraries' LoadImage waits on this bit before it starts the next
    // upload). Ready for a DMA block all the while.
    v |= uint32_t(s.gp0_state != 2) << 26 | 1u << 28;
    if (s.vertical_interlace && s.vres && in_vblank_part()) v &= 0x7FFFFFFFu;
    if (s.dma_model) {
        const bool empty = s.q.queue_count == 0;
        const bool cmd_ready = empty && s.q.queue_budget >= 0 && s.gp0_state == 0;
        const bool block_ready = empty && (s.gp0_state == 0 || s.gp0_state == 2);
        bool req = false;
        if (s.dma_direction == 1) req = s.q.queue_count < 16;
        if (s.dma_direction == 2) req = block_ready;
        if (s.dma_direction == 3) req = s.vram_read_active != 0;
        v &= ~(0xFu << 25);
        v |= uint32_t(req) << 25 | uint32_t(cmd_ready) << 26 | uint32_t(s.vram_read_active & 1) << 27 |
             uint32_t(block_ready) << 28;
    }
    if (source_gpu_runtime_active()) v = (v & ~(0xFu << 25)) | source_gpu_runtime_status_bits();
    // Comparison runs may take bits 31 and 13 from the raster clock.
    interrupts_raster_gpu_status(&v);
    return v;
}

uint32_t gpu_read_gpuread(void) {
    ensure_started();
    GpuState& s = g_gpu;
    if (!s.vram_read_active) return s.gpuread_latch;
    uint16_t lo = 0, hi = 0;
    bool ended = read_step(&lo);
    if (ended) {
        // The high half still comes from just right of the rectangle's last pixel.
        hi = read_pixel(s.vram_read_col, s.vram_read_row);
    } else {
        ended = read_step(&hi);
    }
    const uint32_t word = uint32_t(lo) | uint32_t(hi) << 16;
    diag_c0_word(word, ended);
    // GPUREAD keeps the word: read again once the transfer has ended (or
    // after a GP1(10h) that answers nothing) it gives the same word.
    s.gpuread_latch = s.gpuread_data_last = word;
    source_gpu_runtime_read();
    return word;
}

void gpu_write_gp1(uint32_t word) {
    ensure_started();
    GpuState& s = g_gpu;
    const uint32_t cmd = (word >> 24) & 0x3F;
    source_gpu_runtime_gp1(word);
    interrupts_raster_gp1(word);
    if (cmd <= 1 && s.dma_model) timing_reset();
    switch (cmd) {
    case 0x00:
        gpu_reset_state(0);
        if (source_gpu_runtime_active()) gr_source_texture_control(4, 0);
        break;
    case 0x01:
        if (s.gp0_state == 2) gr_vram_upload_set_open(0);
        s.gp0_state = 0;
        s.gp0_words_collected = s.gp0_words_needed = 0;
        s.vram_write_remaining = 0;
        s.draw_budget = 0;
        s.draw_busy_until = s.draw_budget_cycle = psx_get_cycle_count();
        break;
    case 0x02:
        s.irq1_flag = 0;
        break;
    case 0x03:
        // Widescreen is not configured here, so there are no wide margins to
        // clear when the display goes off.
        s.display_disabled = word & 1;
        break;
    case 0x04:
        s.dma_direction = word & 3;
        break;
    case 0x05: {
        s.display_area_x = word & 0x3FF;
        s.display_area_y = (word >> 10) & 0x1FF;
        const uint32_t x = static_cast<uint32_t>(s.display_area_x);
        bool known = false;
        for (uint32_t i = 0; i < s.display_x_history_count; ++i) known |= s.display_x_history[i] == x;
        if (!known) {
            if (s.display_x_history_count < 4) {
                s.display_x_history[s.display_x_history_count++] = x;
            } else {
                std::memmove(s.display_x_history, s.display_x_history + 1, 3 * sizeof(uint32_t));
                s.display_x_history[3] = x;
            }
        }
        gpu_timeline_note(2, x, static_cast<uint32_t>(s.display_area_y));
        break;
    }
    case 0x06:
        s.h_display_x1 = word & 0xFFF;
        s.h_display_x2 = (word >> 12) & 0xFFF;
        break;
    case 0x07: {
        const int32_t y1 = word & 0x3FF, y2 = (word >> 10) & 0x3FF;
        const int32_t height = y2 < y1 ? 0 : y2 - y1;
        if (s.display_depth && s.depth24_last_height != 0 && s.depth24_last_height != height) {
            s.depth24_upload_right = 0;
            s.depth24_hold_frames = 3;
        }
        s.v_display_y1 = y1;
        s.v_display_y2 = y2;
        if (y1 < y2) s.depth24_last_height = height;
        break;
    }
    case 0x09:
        s.texture_disable_allowed = word & 1;
        break;
    case 0x08: {
        s.hres1 = word & 3;
        s.vres = (word >> 2) & 1;
        s.video_mode = (word >> 3) & 1;
        psx_video_timing_set_pal(s.video_mode);
        const int32_t depth = (word >> 4) & 1;
        if (depth != s.display_depth) {
            s.depth24_upload_right = 0;
            std::memset(s.depth24_row_uploaded, 0, sizeof s.depth24_row_uploaded);
            s.depth24_mdec_seen = 0;
        }
        s.display_depth = depth;
        s.vertical_interlace = (word >> 5) & 1;
        if (!s.vertical_interlace) s.interlace_field = 0;
        s.hres2 = (word >> 6) & 1;
        s.reverse_flag = (word >> 7) & 1;
        gr_display_mode_changed();
        break;
    }
    default:
        if (cmd >= 0x10 && cmd <= 0x1F) {
            uint32_t v;
            switch (word & 0xF) {
            case 2: v = (uint32_t(s.texture_window_value) & 0xFFFFFu) | (s.gpuread_data_last & 0xFFF00000u); break;
            case 3:
                v = (uint32_t(s.draw_area_left) | uint32_t(s.draw_area_top) << 10) | (s.gpuread_data_last & 0xFFF00000u);
                break;
            case 4:
                v = (uint32_t(s.draw_area_right) | uint32_t(s.draw_area_bottom) << 10) |
                    (s.gpuread_data_last & 0xFFF00000u);
                break;
            case 5:
                v = (uint32_t(s.draw_offset_x) & 0x7FFu) | ((uint32_t(s.draw_offset_y) << 11) & 0x3FF800u) |
                    (s.gpuread_data_last & 0xFFC00000u);
                break;
            case 7: v = 2; break;
            case 8: v = 0; break;
            default: return;
            }
            s.gpuread_latch = s.gpuread_data_last = v;
            break;
        }
        halt_unknown_gp1(cmd, word);
    }
}

int gpu_dma_source_ll_ready(void) {
    if (source_gpu_runtime_active()) return source_gpu_runtime_ready();
    const GpuState& s = g_gpu;
    if (s.vram_read_active || s.gsq_reserved[1]) return -1;
    if (s.gp0_state == 0) return 1;
    if (s.gp0_state == 3 && s.polyline_has_prev > 1) return 0;
    return -1;
}

uint32_t gpu_dma_vram_upload_words(void) { return static_cast<uint32_t>(g_gpu.vram_write_remaining); }
int gpu_draw_timing(void) { return g_gpu.draw_timing ? 1 : 0; }
void gpu_set_draw_timing(int flag) { g_gpu.draw_timing = flag != 0; }
int gpu_display_is_interlaced(void) { return g_gpu.vertical_interlace & 1; }
uint32_t gpu_vblank_blank_cycles(void) { return blank_cycles(); }
int gpu_video_standard_is_pal(void) { return g_gpu.video_mode & 1; }
uint8_t* gpu_get_vram(void) { return reinterpret_cast<uint8_t*>(g_vram); }
uint8_t* gpu_get_vram_ptr(void) { return reinterpret_cast<uint8_t*>(g_vram); }
uint32_t gpu_get_vram_bytes(void) { return 0x100000u; }

uint16_t gpu_vram_peek(uint32_t x, uint32_t y) {
    if (x >= 1024 || y >= 512) return 0;
    return gr_vram_read(static_cast<int32_t>(x), static_cast<int32_t>(y));
}

void gpu_get_draw_area(int32_t out[6]) {
    const GpuState& s = g_gpu;
    out[0] = s.draw_area_left;
    out[1] = s.draw_area_top;
    out[2] = s.draw_area_right;
    out[3] = s.draw_area_bottom;
    out[4] = s.draw_offset_x;
    out[5] = s.draw_offset_y;
}

void gpu_set_gp0_source(uint32_t key) { g_gpu.gp0_next_source_addr = key; }
uint32_t gpu_get_gp0_source(void) { return g_gpu.gp0_next_source_addr; }

}  // extern "C"
