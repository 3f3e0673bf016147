// The GP0 port and its word state machine: command assembly, polylines and
// the pixel words of CPU-to-VRAM transfers.
#include <cstdlib>

#include "core/clock/clock.h"
#include "core/diag/device_rings.h"
#include "core/dispatch/dirty_dispatch.h"
#include "core/hooks.h"
#include "geometry/widescreen.h"
#include "gpu/device/gpu_state.h"
#include "gpu/device/vram_dirty.h"
#include "gpu/gpu_device.h"
#include "gpu/renderer_front.h"

namespace gpu_dev {
namespace {

// Null means no observer; gpu_write_gp0 tests it before each call.
GpuGp0Observer s_observer = nullptr;

// Command word counts by opcode; -1 polyline, 0 unknown.
constexpr int8_t word_count(uint32_t op) {
    if (op == 0x02) return 3;
    if (op < 0x20) return 1;
    if (op < 0x40) {
        const bool textured = op & 4, shaded = op & 0x10, quad = op & 8;
        const int n = quad ? 4 : 3;
        // One command word plus the words of each vertex, less one when shaded, because the first
        // colour travels in the command word. Opcode 0x3C gives 1 + 4 * 3 - 1 = 12.
        return static_cast<int8_t>(1 + n * (1 + textured + shaded) - (shaded ? 1 : 0));
    }
    if (op < 0x60) {
        if (op & 8) return -1;
        return (op & 0x10) ? 4 : 3;
    }
    if (op < 0x80) {
        const int size = (op >> 3) & 3;
        // Size code 0 is the variable size and needs a word of its own, as does a texture. Opcode
        // 0x64 therefore gives 2 + 1 + 1 = 4, while 0x68 gives 2.
        return static_cast<int8_t>(2 + ((op & 4) ? 1 : 0) + (size == 0 ? 1 : 0));
    }
    if (op < 0xA0) return 4;
    if (op < 0xE0) return 3;
    if (op < 0xF0) return 1;
    return op == 0xFF ? 1 : 0;
}

struct CountTable {
    int8_t n[256];
    constexpr CountTable() : n{} {
        for (uint32_t i = 0; i < 256; ++i) n[i] = word_count(i);
    }
};
// Built at compile time, so the assertions below stop the build if a change to word_count alters
// the length of these commands.
constexpr CountTable kCounts;
static_assert(kCounts.n[0x24] == 7 && kCounts.n[0x2C] == 9 && kCounts.n[0x34] == 9 && kCounts.n[0x3C] == 12);
static_assert(kCounts.n[0x30] == 6 && kCounts.n[0x38] == 8 && kCounts.n[0x28] == 5 && kCounts.n[0x20] == 4);
static_assert(kCounts.n[0x64] == 4 && kCounts.n[0x6C] == 3 && kCounts.n[0x60] == 3 && kCounts.n[0x68] == 2);

void put_pixel(uint16_t px) {
    GpuState& s = g_gpu;
    // Coordinates wrap at the edges of the 1024 by 512 VRAM: a start of 1020 with column 6 lands
    // on x = 2.
    const int32_t x = (s.vram_write_x + s.vram_write_col) & 0x3FF;
    const int32_t y = (s.vram_write_y + s.vram_write_row) & 0x1FF;
    // A protected pixel is left alone, but upload_halfword still steps the cursor past it.
    if (s.check_mask_bit && (gr_vram_read(x, y) & 0x8000)) return;
    g_vram[y * kVramW + x] = s.set_mask_bit ? static_cast<uint16_t>(px | 0x8000) : px;
    if (g_psx_vram_dirty_tracking) gpu_vram_dirty_mark_row_impl(y);
}

// Writes one halfword and steps the cursor; answers whether the transfer ended.
bool upload_halfword(uint16_t px) {
    GpuState& s = g_gpu;
    put_pixel(px);
    if (++s.vram_write_col >= s.vram_write_w) {
        s.vram_write_col = 0;
        if (++s.vram_write_row >= s.vram_write_h) {
            gp0_commit_cpu_to_vram();
            return true;
        }
    }
    return false;
}

void upload_word(uint32_t word) {
    GpuState& s = g_gpu;
    diag_a0_word(word);
    // The low halfword is the left pixel. When it completes the rectangle, the high half is
    // padding and must not be written: a 3 by 1 upload uses only the low half of its second word.
    if (upload_halfword(static_cast<uint16_t>(word))) return;
    if (upload_halfword(static_cast<uint16_t>(word >> 16))) return;
    // The word count is a second end condition beside the cursor; whichever is met first commits
    // the transfer.
    if (--s.vram_write_remaining <= 0) gp0_commit_cpu_to_vram();
}

// Polyline vertex: the point with the drawing offset added.
void polyline_point(uint32_t word, int32_t* x, int32_t* y) {
    parse_vertex(word, x, y);
    *x += g_gpu.draw_offset_x;
    *y += g_gpu.draw_offset_y;
}

// The same limits as for single lines; both ends already carry the drawing offset, which cancels
// out in the difference.
bool segment_fits(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    return std::abs(x1 - x0) <= 1023 && std::abs(y1 - y0) <= 511;
}

// Only the top four bits of each halfword count, so 0x55555555 and 0x50005000 both end a polyline.
bool is_terminator(uint32_t word) { return (word & 0xF000F000u) == 0x50005000u; }

void mono_polyline(uint32_t word) {
    GpuState& s = g_gpu;
    // The terminator is looked for only after two vertices; before that, a word with this pattern
    // is taken as a point.
    if (s.polyline_has_prev >= 2 && is_terminator(word)) {
        s.gp0_state = 0;
        return;
    }
    int32_t x, y;
    polyline_point(word, &x, &y);
    if (s.polyline_has_prev >= 1 && segment_fits(s.polyline_prev_x, s.polyline_prev_y, x, y))
        gr_draw_line(s.polyline_prev_x, s.polyline_prev_y, x, y, s.polyline_color);
    // Counts 0, 1, 2 and stays at 2. A segment that is too long is not drawn, but its end still
    // becomes the start of the next one.
    s.polyline_has_prev = s.polyline_has_prev == 0 ? 1 : 2;
    s.polyline_prev_x = x;
    s.polyline_prev_y = y;
}

void shaded_polyline(uint32_t word) {
    GpuState& s = g_gpu;
    // The phase says which word comes next: 0 the first vertex, 1 a colour, 2 a vertex, 3 a colour
    // or the terminator. A run goes 0, 1, 2, 3, 2, 3 until the terminator.
    switch (s.polyline_has_prev) {
    case 0:
        polyline_point(word, &s.polyline_prev_x, &s.polyline_prev_y);
        s.polyline_prev_c = s.polyline_color;
        s.polyline_has_prev = 1;
        break;
    case 2: {
        int32_t x, y;
        polyline_point(word, &x, &y);
        if (segment_fits(s.polyline_prev_x, s.polyline_prev_y, x, y))
            gr_draw_shaded_line(s.polyline_prev_x, s.polyline_prev_y, s.polyline_prev_c, x, y, s.polyline_color);
        s.polyline_prev_x = x;
        s.polyline_prev_y = y;
        s.polyline_prev_c = s.polyline_color;
        s.polyline_has_prev = 3;
        break;
    }
    case 3:
        // The terminator is accepted only in a colour's place after a vertex, so a vertex word
        // with the same pattern stays a vertex.
        if (is_terminator(word)) {
            s.gp0_state = 0;
            break;
        }
        [[fallthrough]];
    default:  // phase 1, or a colour in phase 3
        s.polyline_color = to15(word);
        s.polyline_has_prev = 2;
        break;
    }
}

void idle_word(uint32_t word) {
    GpuState& s = g_gpu;
    const uint32_t op = word >> 24;
    const int n = kCounts.n[op];
    if (n == 0) halt_gp0_command("unknown", op, word);
    if (n < 0) {
        s.polyline_semi_trans = (word >> 25) & 1;
        s.polyline_color = s.polyline_prev_c = to15(word);
        // The command word carries the first colour: mono_polyline uses it throughout, and
        // shaded_polyline gives it to the first vertex.
        s.polyline_has_prev = 0;
        gr_set_semi_transparency(s.polyline_semi_trans, s.semi_transparency);
        // Bit 28 selects the shaded form. Polylines skip the command buffer and
        // gp0_execute_command; their words are drawn as they arrive.
        s.gp0_state = (word & (1u << 28)) ? 4 : 3;
        diag_note_primitive();
        diag_note_opcode(op);
        return;
    }
    s.gp0_cmd_buf[0] = word;
    // The packet is known by the address of its first word; the addresses of later words are not
    // stored here.
    s.gp0_cmd_source_addr = s.gp0_next_source_addr;
    if (n == 1) {
        s.gp0_words_collected = s.gp0_words_needed = 1;
        gp0_execute_command();
        return;
    }
    s.gp0_state = 1;
    s.gp0_words_collected = 1;
    s.gp0_words_needed = n;
}

}  // namespace
}  // namespace gpu_dev

using namespace gpu_dev;

extern "C" {

int32_t gpu_gp0_command_word_count(uint32_t opcode) { return kCounts.n[opcode & 0xFF]; }

void gpu_set_gp0_observer(GpuGp0Observer observer) { s_observer = observer; }

void gpu_write_gp0_body(uint32_t word) {
    GpuState& s = g_gpu;
    diag_note_gp0_word();
    switch (s.gp0_state) {
    case 1:
        // The longest command has 12 words; the mask keeps the index inside 16 slots.
        s.gp0_cmd_buf[s.gp0_words_collected & 15] = word;
        if (++s.gp0_words_collected >= s.gp0_words_needed) {
            // The state returns to idle before the command runs, so that a state set by the
            // command itself, such as 2 for pixel words, is not overwritten.
            s.gp0_state = 0;
            gp0_execute_command();
        }
        break;
    case 2:
        upload_word(word);
        break;
    case 3:
        mono_polyline(word);
        break;
    case 4:
        shaded_polyline(word);
        break;
    default:
        s.gp0_state = 0;
        idle_word(word);
        break;
    }
}

void gpu_write_gp0(uint32_t word) {
    ensure_started();
    if (s_observer) s_observer(g_gpu.gp0_next_source_addr, word);
    const uint32_t saved_phase = g_exec_phase;
    g_exec_phase = 4;
    GpuState& s = g_gpu;
    if (source_gpu_runtime_active()) {
        source_gpu_runtime_gp0(word);  // the reference model times and dispatches it
    } else if (s.dma_model) {
        // Brings the budget up to date and drains the queue first, so that slots freed since the
        // last call count before the test for 16 words.
        gpu_queue_service();
        if (s.q.queue_count >= 16) psx_core_fatal_halt("source GPU FIFO overflow");
        const uint32_t i = s.q.queue_count++;
        s.q.queue_words[i] = word;
        s.q.queue_source_addrs[i] = s.gp0_next_source_addr;
        s.q.queue_list_nodes[i] = static_cast<uint32_t>(gpu_ws_linked_list_rank()) & 0xFFFFu;
        // The new word may run at once if the budget is not negative; otherwise it waits for a
        // later service.
        gpu_queue_consume();
        psx_next_service_cycle = 0;
    } else if (!s.draw_timing) {
        gpu_write_gp0_body(word);
    } else {
        const int32_t before = s.gp0_state;
        gpu_write_gp0_body(word);
        const int32_t after = s.gp0_state;
        // True when a command has just completed: from 0 or 1 back to 0, or into 2 once an
        // upload's header is in. Partly assembled commands, pixel words and polylines are not
        // charged here.
        if ((before == 0 || before == 1) && (after == 0 || after == 2)) draw_timing_charge();
    }
    g_exec_phase = saved_phase;
}

}  // extern "C"
