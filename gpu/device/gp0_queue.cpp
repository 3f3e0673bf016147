// GP0 timing: the DMA-model queue in front of the word state machine, the
// lighter draw-timing busy period, and the estimated drawing cost of every
// command that both charge.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/clock/clock.h"
#include "core/diag/device_rings.h"
#include "core/dispatch/dirty_dispatch.h"
#include "core/hooks.h"
#include "gpu/device/gpu_state.h"
#include "gpu/gpu_device.h"
#include "gpu/source_gpu.h"

namespace gpu_dev {
namespace {

// Budget growth: two units per cycle, capped at 256 unless it already was above.
int32_t grow(int32_t budget, uint64_t cycles) {
    // Limiting the cycles keeps the doubled sum well inside 64 bits. A budget of -100 after 30
    // cycles becomes -40.
    const int64_t b = int64_t{budget} + 2 * static_cast<int64_t>(std::min<uint64_t>(cycles, 1u << 30));
    // 200 plus 50 cycles stops at 256, while a budget already at 300 stays at 300 and is not cut
    // down.
    if (b > 256) return budget > 256 ? budget : 256;
    return static_cast<int32_t>(b);
}

void budget_update() {
    GpuState& s = g_gpu;
    const uint64_t now = psx_get_cycle_count();
    // The subtraction below is unsigned; a clock that went back would wrap into a huge credit.
    if (now < s.q.queue_last_cycle) psx_core_fatal_halt("GPU queue clock moved backwards");
    s.q.queue_budget = grow(s.q.queue_budget, now - s.q.queue_last_cycle);
    s.q.queue_last_cycle = now;
}

// Rows of first .. first + count - 1 that the interlaced skip leaves counted.
int64_t counted_rows(int32_t first, int32_t count) {
    if (count <= 0) return 0;
    const GpuState& s = g_gpu;
    if (s.draw_to_display || !s.vres || !s.vertical_interlace) return count;
    int64_t n = 0;
    // Counts the rows whose parity differs from the field: rows 10 to 14 with field 0 leave 11 and
    // 13, so 2.
    for (int32_t r = first; r < first + count; ++r) n += (r & 1) != (s.interlace_field & 1);
    return n;
}

// The condition under which counted_rows leaves rows out; the two must agree, or polygons and
// rectangles would be charged by different rules.
bool interlace_skip() {
    const GpuState& s = g_gpu;
    return !s.draw_to_display && s.vres && s.vertical_interlace;
}

}  // namespace

// Cost of one triangle of the polygon in the command buffer: half 0 takes
// vertices 0, 1, 2 and half 1 vertices 1, 2, 3. The reference-timing model's
// triangle cost, on a model state holding this GPU's drawing state.
int32_t polygon_cost(int half) {
    const GpuState& s = g_gpu;
    SourceGpuServiceState m{};
    // Twelve words cover the longest polygon, the textured, shaded quad.
    for (int i = 0; i < 12; ++i) m.command_words[i] = s.gp0_cmd_buf[i];
    m.clip_x0 = static_cast<uint32_t>(s.draw_area_left);
    m.clip_y0 = static_cast<uint32_t>(s.draw_area_top);
    m.clip_x1 = static_cast<uint32_t>(s.draw_area_right);
    m.clip_y1 = static_cast<uint32_t>(s.draw_area_bottom);
    m.offset_x = s.draw_offset_x;
    m.offset_y = s.draw_offset_y;
    m.mask = uint32_t(s.set_mask_bit & 1) | uint32_t(s.check_mask_bit & 1) << 1;
    if (interlace_skip()) m.display_mode = 0x24;
    m.field_parity = static_cast<uint32_t>(s.interlace_field & 1);
    return source_gpu_polygon_cost_of(&m, half);
}

void timing_reset() {
    GpuState& s = g_gpu;
    const uint64_t now = psx_get_cycle_count();
    s.draw_budget = 0;
    s.draw_busy_until = s.draw_budget_cycle = now;
    if (s.dma_model) {
        s.quad_hold_active = s.quad_hold_threshold = s.last_quad_second_cost = 0;
        std::memset(&s.q, 0, sizeof s.q);
        // Must follow the clearing: with a last cycle of 0, the next update would credit the whole
        // time since the clock began.
        s.q.queue_last_cycle = now;
    }
}

void draw_timing_charge() {
    GpuState& s = g_gpu;
    const int32_t cost = gpu_queue_command_cost();
    // Quad holds belong to the queue path, so the second-half cost just recorded is dropped here.
    s.last_quad_second_cost = 0;
    uint64_t t = std::max(psx_get_cycle_count(), s.draw_budget_cycle);
    int64_t b = grow(s.draw_budget, t - s.draw_budget_cycle);
    if (b < 0) {
        // The division rounds up to the fewest cycles that bring the budget to 0 or more: -5 waits
        // 3 and reaches 1, -4 waits 2 and reaches 0.
        const int64_t wait = (1 - b) / 2;
        t += static_cast<uint64_t>(wait);
        b += 2 * wait;
    }
    // The busy period covers the debt of earlier commands, not this one. This command's cost goes
    // into the budget and delays the next command that is charged.
    s.draw_busy_until = t;
    s.draw_budget_cycle = t;
    s.draw_budget = static_cast<int32_t>(b - cost);
}

}  // namespace gpu_dev

using namespace gpu_dev;

extern "C" {

// Reads the command still in gp0_cmd_buf, so it must be called before another command overwrites
// it. Also records the second triangle's cost of a quad, which gpu_queue_consume uses.
int32_t gpu_queue_command_cost(void) {
    GpuState& s = g_gpu;
    s.last_quad_second_cost = 0;
    const uint32_t* w = s.gp0_cmd_buf;
    const uint32_t op = w[0] >> 24;
    if (op >= 0x20 && op <= 0x3F) {
        int64_t c = polygon_cost(0);
        if (w[0] & (1u << 27)) {
            const int32_t c2 = polygon_cost(1);
            s.last_quad_second_cost = std::max(c2, 0);
            c += c2;
        }
        return static_cast<int32_t>(std::clamp<int64_t>(c, 0, INT32_MAX));
    }
    if (op >= 0x80 && op <= 0x9F) {
        // A size field of 0 means the maximum: 0 - 1 masked gives 1023, plus 1 is 1024 wide, or
        // 512 high. A 16 by 16 copy costs 2 * 256 + 2 = 514.
        const int64_t W = ((w[3] - 1) & 0x3FF) + 1, H = (((w[3] >> 16) - 1) & 0x1FF) + 1;
        return static_cast<int32_t>(2 * W * H + 2);
    }
    if (op == 0x02) {
        const int32_t W = w[2] & 0x3FF, H = (w[2] >> 16) & 0x1FF, y0 = (w[1] >> 16) & 0x1FF;
        if (H == 0) return 48;
        // Width is charged in blocks of 16 pixels, rounded up. A fill 64 wide and 10 high, with no
        // rows skipped, costs 10 * (2 * 4 + 9) + 48 = 218.
        return static_cast<int32_t>(counted_rows(y0, H) * (2 * ((W + 15) >> 4) + 9) + 48);
    }
    if ((op >= 0x40 && op <= 0x47) || (op >= 0x50 && op <= 0x57)) {
        // In the shaded form the second colour sits in word 2, which moves the end point to word
        // 3.
        const uint32_t b = w[(w[0] & (1u << 28)) ? 3 : 2];
        const int32_t dx = std::abs(sext11(b) - sext11(w[1])), dy = std::abs(sext11(b >> 16) - sext11(w[1] >> 16));
        // The longer axis sets the cost: 100 across and 40 down gives 2 * 100 + 18 = 218. A line
        // over the limits costs the base 18.
        return dy <= 511 && dx <= 1023 ? 2 * std::max(dx, dy) + 18 : 18;
    }
    if (op >= 0x60 && op <= 0x7F) {
        int32_t W, H;
        switch ((op >> 3) & 3) {
        case 0: {
            // The size word follows the texture word if there is one, so it is word 3 for 0x64 and
            // word 2 for 0x60.
            const uint32_t sw = w[(2 + ((op >> 2) & 1)) & 15];
            W = sw & 0x3FF;
            H = (sw >> 16) & 0x1FF;
            break;
        }
        case 1: W = H = 1; break;
        case 2: W = H = 8; break;
        default: W = H = 16; break;
        }
        const int32_t x = sext11(w[1]) + s.draw_offset_x, y = sext11(w[1] >> 16) + s.draw_offset_y;
        // Both edges are inclusive and clipped to the drawing area, so only the visible part is
        // charged; a rectangle wholly outside costs 18.
        const int32_t left = std::max(x, s.draw_area_left), right = std::min(x + W - 1, s.draw_area_right);
        const int32_t top = std::max(y, s.draw_area_top), bottom = std::min(y + H - 1, s.draw_area_bottom);
        if (right < left || bottom < top) return 18;
        const bool slow = (w[0] & (1u << 25)) || s.check_mask_bit;
        // Blending or mask checking adds one unit for each pair of pixels touched: columns 0 to 15
        // cost 15 + 2 + 7 - 0 = 24 instead of 16.
        const int64_t row = slow ? (right - left) + 2 + (right >> 1) - (left >> 1) : right - left + 1;
        return static_cast<int32_t>(18 + row * counted_rows(top, bottom - top + 1));
    }
    if (op == 0x00 || op == 0xE3 || op == 0xE4 || op == 0xE5) return 0;
    return 2;
}

void gpu_queue_consume(void) {
    GpuState& s = g_gpu;
    // A budget of 0 or more is enough to start, whatever the command costs. The cost may push it
    // far below zero, and the words behind then wait until time has paid the debt. An active VRAM
    // read also stops the queue.
    while (s.q.queue_count > 0 && s.q.queue_budget >= 0 && !s.vram_read_active) {
        const uint32_t word = s.q.queue_words[0], source = s.q.queue_source_addrs[0];
        const uint32_t n = --s.q.queue_count;
        // The three arrays run in parallel and slot 0 is the oldest word, so they must be shifted
        // together.
        std::memmove(s.q.queue_words, s.q.queue_words + 1, n * 4);
        std::memmove(s.q.queue_source_addrs, s.q.queue_source_addrs + 1, n * 4);
        std::memmove(s.q.queue_list_nodes, s.q.queue_list_nodes + 1, n * 4);
        s.q.queue_words[n] = s.q.queue_source_addrs[n] = s.q.queue_list_nodes[n] = 0;

        // The body takes a packet's address from gp0_next_source_addr, so it is lent the address
        // stored with this word and then given back the writer's.
        const uint32_t saved_source = s.gp0_next_source_addr;
        s.gp0_next_source_addr = source;
        // Taken before the body runs, because a polyline word overwrites both the phase and the
        // previous vertex that the segment cost below needs.
        const int32_t before = s.gp0_state, phase = s.polyline_has_prev;
        const int32_t px = s.polyline_prev_x, py = s.polyline_prev_y;
        const uint32_t saved_phase = g_exec_phase;
        g_exec_phase = 4;
        gpu_write_gp0_body(word);
        g_exec_phase = saved_phase;
        s.gp0_next_source_addr = saved_source;

        const int32_t after = s.gp0_state;
        if ((before == 0 || before == 1) && (after == 0 || after == 2)) {
            const int32_t budget_before = s.q.queue_budget;
            const int32_t cost = gpu_queue_command_cost();
            s.q.queue_budget -= cost;
            s.quad_hold_active = s.last_quad_second_cost > 0 && s.last_quad_second_cost < cost;
            // The hold lasts until the first triangle is paid for. From a budget of 100, a quad
            // costing 300 with a second half of 120 leaves -200 and a threshold of -20; the 180
            // units between are the first half.
            if (s.quad_hold_active) s.quad_hold_threshold = budget_before - s.last_quad_second_cost;
        } else if ((before == 3 && phase >= 1 && after == 3) || (before == 4 && phase == 2)) {
            // The previous vertex now holds the new point, so the difference is the segment just
            // handled. A segment over the limits still costs 16.
            const int32_t dx = std::abs(s.polyline_prev_x - px), dy = std::abs(s.polyline_prev_y - py);
            s.q.queue_budget -= dy <= 511 && dx <= 1023 ? 2 * std::max(dx, dy) + 16 : 16;
        }
    }
}

void gpu_queue_reset_clock(void) {
    GpuState& s = g_gpu;
    // With the last cycle at 0, a clock restarted from a lower value does not trip the check in
    // budget_update. The budget and queued words are kept.
    s.q.queue_last_cycle = 0;
    s.draw_busy_until = s.draw_budget_cycle = 0;
}

void gpu_queue_service(void) {
    if (!g_gpu.dma_model) return;
    // The elapsed time must be credited first, or the queue would be judged on an old budget.
    budget_update();
    gpu_queue_consume();
}

uint32_t gpu_queue_cycles_to_event(void) {
    const GpuState& s = g_gpu;
    // Under the reference timing the model's FIFO is the queue: a DMA word
    // waits for the model's next service.
    if (source_gpu_runtime_active()) {
        if (source_gpu_runtime_has_room()) return 0xFFFFFFFFu;
        return std::max<uint32_t>(source_gpu_runtime_cycles_to_event(), 1u);
    }
    if (s.dma_model) {
        // Passing time cannot move the queue during a VRAM read, so no event is forecast; the
        // all-ones value stands for none.
        if (s.vram_read_active) return 0xFFFFFFFFu;
        // The same rounding as in draw_timing_charge: a budget of -5 needs 3 cycles.
        if (s.q.queue_budget < 0) return static_cast<uint32_t>((1 - int64_t{s.q.queue_budget}) / 2);
        if (s.q.queue_count == 0) return 0xFFFFFFFFu;
        return 1;
    }
    if (s.draw_timing) {
        const uint64_t now = psx_get_cycle_count();
        // The cap keeps a very long wait from being mistaken for the all-ones answer.
        if (now < s.draw_busy_until) return static_cast<uint32_t>(std::min<uint64_t>(s.draw_busy_until - now, 0xFFFFFFF0u));
    }
    return 0xFFFFFFFFu;
}

int gpu_queue_has_space(void) {
    const GpuState& s = g_gpu;
    if (source_gpu_runtime_active()) return source_gpu_runtime_has_room();
    // The limit matches the one in gpu_write_gp0, where a word written to a full queue halts the
    // machine.
    if (s.dma_model) return s.q.queue_count < 16;
    if (s.draw_timing) return psx_get_cycle_count() >= s.draw_busy_until;
    return 1;
}

int gpu_dma_walk_ready(void) {
    GpuState& s = g_gpu;
    if (source_gpu_runtime_active()) return source_gpu_runtime_ready() == 1;
    if (s.dma_model) {
        budget_update();
        gpu_queue_consume();
    }
    // Idle and pixel upload are the only states that let the walk go on; a partly assembled
    // command or an open polyline refuses it, as does any word still queued.
    if (s.q.queue_count > 0 || (s.gp0_state != 0 && s.gp0_state != 2)) return 0;
    if (!s.quad_hold_active) return 1;
    if (s.q.queue_budget < s.quad_hold_threshold) return 0;
    // The hold is cleared once the budget reaches the threshold, so later calls are not refused
    // for the same quad.
    s.quad_hold_active = 0;
    return 1;
}

}  // extern "C"
