// The GPU's side of the reference-timing model: each command the model
// starts is drawn here through the ordinary GP0 execution, and the cycles the
// drawing cost go back to the model's budget.
#include <cstring>

#include "core/dispatch/dirty_dispatch.h"
#include "core/hooks.h"
#include "gpu/device/gpu_state.h"
#include "gpu/renderer_front.h"
#include "gpu/soft/sw_renderer.h"
#include "gpu/source_gpu.h"

namespace gpu_dev {

// One triangle of a polygon through the reference raster path: the first
// (vertices 0-2) or, for a quad's second half, vertices 1-3. Answers the
// cycles its palette and texture cache loads cost.
uint32_t gpu_source_draw_triangle(const uint32_t* words, bool second_half) {
    GpuState& g = g_gpu;
    SourceGpuServiceState st;
    source_gpu_runtime_copy(nullptr, nullptr, &st);
    const uint32_t cmd = words[0];
    const bool textured = cmd & (1u << 26), shaded = cmd & (1u << 28);
    const uint32_t stride = 1 + textured + shaded;
    if (textured && !second_half) {
        const uint32_t page = words[2 + stride] >> 16;
        gr_source_texture_control(5, page);
        g.texpage_x = page & 15;
        g.texpage_y = (page >> 4) & 1;
        g.semi_transparency = (page >> 5) & 3;
        g.texpage_colors = (page >> 7) & 3;
    }
    int32_t xs[3], ys[3];
    uint32_t colours[3];
    SwSourceTexture tex{};
    for (uint32_t i = 0; i < 3; ++i) {
        const uint32_t k = i + (second_half ? 1 : 0);
        const uint32_t v = words[1 + k * stride];
        xs[i] = sext11(v) + st.offset_x;
        ys[i] = sext11(v >> 16) + st.offset_y;
        colours[i] = (shaded ? words[k * stride] : cmd) & 0xFFFFFFu;
        if (textured) tex.uv[i] = words[2 + k * stride] & 0xFFFFu;
    }
    tex.window = static_cast<uint32_t>(g.texture_window_value);
    tex.page = static_cast<uint16_t>((g.texpage_x & 15) | (g.texpage_y & 1) << 4 | (g.semi_transparency & 3) << 5 |
                                     (g.texpage_colors & 3) << 7);
    tex.palette = static_cast<uint16_t>(words[2] >> 16);
    tex.raw = (cmd >> 24) & 1;
    tex.load_palette = second_half ? 0 : 1;
    gr_set_semi_transparency((cmd >> 25) & 1, g.semi_transparency);
    const int32_t skip = (st.display_mode & 0x24u) == 0x24u && !(st.texpage & (1u << 10));
    int32_t cost = 0;
    if (!gr_draw_source_triangle(xs, ys, colours, shaded, g.dither_enabled, skip, static_cast<int32_t>(st.field_parity),
                                 textured ? &tex : nullptr, &cost))
        psx_core_fatal_halt("Source GPU triangle requires native software rendering without geometry enhancement");
    return static_cast<uint32_t>(cost);
}

// A copy, fill, rectangle or line through the reference raster path, with
// the model's draw mode, window, clip and interlace state. Answers the
// cycles its palette and texture cache loads cost.
uint32_t gpu_source_draw_block(const uint32_t* words) {
    GpuState& g = g_gpu;
    SourceGpuServiceState st;
    source_gpu_runtime_copy(nullptr, nullptr, &st);
    const uint32_t cmd = words[0], op = cmd >> 24;
    SwSourceBlock b{};
    b.words = words;
    b.draw_mode = st.texpage;
    b.window = st.texture_window;
    b.x = sext11(words[1]) + st.offset_x;
    b.y = sext11(words[1] >> 16) + st.offset_y;
    b.interlace_skip = (st.display_mode & 0x24u) == 0x24u && !(st.texpage & (1u << 10));
    b.clip_left = static_cast<int32_t>(st.clip_x0);
    b.clip_top = static_cast<int32_t>(st.clip_y0);
    b.clip_right = static_cast<int32_t>(st.clip_x1);
    b.clip_bottom = static_cast<int32_t>(st.clip_y1);
    b.parity = static_cast<int32_t>(st.field_parity);
    if (op == 0x80) gr_source_texture_control(2, 0);
    gr_set_semi_transparency((cmd >> 25) & 1, g.semi_transparency);
    int32_t cost = 0;
    if (!gr_draw_source_block(&b, &cost))
        psx_core_fatal_halt("Source GPU block requires native software rendering without enhancement");
    return static_cast<uint32_t>(cost);
}

int32_t gpu_source_dispatch(const SourceGpuServiceState* record) {
    GpuState& s = g_gpu;
    const uint32_t saved_phase = g_exec_phase;
    g_exec_phase = 4;
    const uint32_t n = record->dispatch_count > 12 ? 12 : record->dispatch_count;
    std::memset(s.gp0_cmd_buf, 0, sizeof s.gp0_cmd_buf);
    std::memcpy(s.gp0_cmd_buf, record->dispatch_words, n * 4);
    s.gp0_words_collected = s.gp0_words_needed = static_cast<int32_t>(n);
    s.gp0_cmd_source_addr = s.gp0_next_source_addr;
    const uint32_t op = s.gp0_cmd_buf[0] >> 24;
    int32_t cost = 0;
    switch (record->dispatch_kind) {
    case 4:
        gpu_write_gp0_body(record->dispatch_words[0]);
        break;
    case 2:
    case 3:
        if (record->dispatch_kind == 2) {
            diag_note_opcode(op);
            diag_note_primitive();
        }
        cost = static_cast<int32_t>(gpu_source_draw_triangle(s.gp0_cmd_buf, record->dispatch_kind == 3));
        break;
    case 1:
        if (op >= 0x20 && op <= 0x3F) {
            diag_note_opcode(op);
            diag_note_primitive();
            cost = static_cast<int32_t>(gpu_source_draw_triangle(s.gp0_cmd_buf, false));
            break;
        }
        if (op == 0x02 || op == 0x80 || (op >= 0x40 && op <= 0x7F)) {
            // Copies, fills, rectangles and lines (a polyline comes one
            // segment at a time) take the reference forms.
            diag_note_opcode(op);
            diag_note_class(op);
            cost = static_cast<int32_t>(gpu_source_draw_block(s.gp0_cmd_buf));
            break;
        }
        // The reference caches see what changes texture memory and pages.
        if (op == 0x01) gr_source_texture_control(1, 0);
        if (op == 0xA0) gr_source_texture_control(2, 0);
        if (op == 0xE1) gr_source_texture_control(3, s.gp0_cmd_buf[0]);
        gp0_execute_command();
        break;
    default: break;
    }
    g_exec_phase = saved_phase;
    return cost;
}

}  // namespace gpu_dev
