// GP0 command execution: counters, decode by opcode, the drawing environment,
// fills, polygons and lines. Rectangles and transfers have files of their own.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/diag/device_rings.h"
#include "core/hooks.h"
#include "core/irq/irq.h"
#include "geometry/widescreen.h"
#include "gpu/device/gpu_state.h"
#include "gpu/device/triangle_prep.h"
#include "gpu/gpu_device.h"
#include "gpu/renderer_front.h"

namespace gpu_dev {
namespace {

void exec_draw_mode(uint32_t w) {
    GpuState& s = g_gpu;
    s.texpage_x = w & 15;
    s.texpage_y = (w >> 4) & 1;
    s.semi_transparency = (w >> 5) & 3;
    s.texpage_colors = (w >> 7) & 3;
    s.dither_enabled = (w >> 9) & 1;
    gr_set_dither(s.dither_enabled);
    s.draw_to_display = (w >> 10) & 1;
    s.texture_disable = s.texture_disable_allowed ? (w >> 11) & 1 : 0;
}

void exec_environment(uint32_t op, uint32_t w) {
    GpuState& s = g_gpu;
    switch (op) {
    case 0xE1:
        exec_draw_mode(w);
        break;
    case 0xE2:
        s.texture_window_value = w & 0xFFFFF;
        gr_set_texture_window(static_cast<uint32_t>(s.texture_window_value));
        break;
    case 0xE3:
    case 0xE4: {
        const bool top_left = op == 0xE3;
        (top_left ? s.draw_area_left : s.draw_area_right) = w & 0x3FF;
        (top_left ? s.draw_area_top : s.draw_area_bottom) = (w >> 10) & 0x3FF;
        split_trace_note_draw_area();
        gr_set_draw_area(s.draw_area_left, s.draw_area_top, s.draw_area_right, s.draw_area_bottom);
        ws_nw_sync_target();  // the wide target follows the drawing area
        if (top_left)
            gpu_timeline_note(3, static_cast<uint32_t>(s.draw_area_left), static_cast<uint32_t>(s.draw_area_top));
        break;
    }
    case 0xE5:
        s.draw_offset_x = sext11(w);
        s.draw_offset_y = sext11(w >> 11);
        doff_note(s.draw_offset_y);
        gr_set_draw_offset(s.draw_offset_x, s.draw_offset_y);
        break;
    case 0xE6:
        s.set_mask_bit = w & 1;
        s.check_mask_bit = (w >> 1) & 1;
        gr_set_mask_bits(s.set_mask_bit, s.check_mask_bit);
        break;
    default:
        break;
    }
}

void exec_fill(const uint32_t* w) {
    const int32_t x = w[1] & 0x3F0, y = (w[1] >> 16) & 0x1FF;
    const int32_t width = ((w[2] & 0x3FF) + 15) & 0x7F0, height = (w[2] >> 16) & 0x1FF;
    gr_fill_rect(x, y, width, height, to15(w[0]));
    gpu_timeline_note(9, w[1] & 0x01FF03F0u, (w[2] & 0x01FF0000u) | static_cast<uint32_t>(width));
}

struct PolyLayout {
    int stride;     // words per vertex
    int vertex0;    // word index of the first vertex
    bool textured, shaded, quad;
};

PolyLayout poly_layout(uint32_t op) {
    PolyLayout l{};
    l.textured = op & 4;
    l.shaded = op & 0x10;
    l.quad = op & 8;
    l.stride = 1 + l.textured + l.shaded;
    l.vertex0 = 1;
    return l;
}

void exec_polygon(uint32_t op) {
    if ((op & 4) && native_wide_projective_draw()) return;
    GpuState& s = g_gpu;
    const uint32_t* w = s.gp0_cmd_buf;
    PolyLayout l = poly_layout(op);
    const int n = l.quad ? 4 : 3;
    int32_t xs[4], ys[4], us[4] = {}, vs[4] = {};
    uint32_t cols[4];
    int word_of[4];
    for (int i = 0; i < n; ++i) {
        word_of[i] = 1 + i * l.stride;
        parse_vertex(w[word_of[i]], &xs[i], &ys[i]);
        cols[i] = l.shaded ? (i == 0 ? w[0] : w[word_of[i] - 1]) & 0xFFFFFF : w[0] & 0xFFFFFF;
        if (l.textured) {
            const uint32_t t = w[word_of[i] + 1];
            us[i] = t & 0xFF;
            vs[i] = (t >> 8) & 0xFF;
        }
    }
    uint16_t clut_x = 0, clut_y = 0, page = 0;
    if (l.textured) {
        const uint32_t c = w[word_of[0] + 1], p = w[word_of[1] + 1];
        clut_x = static_cast<uint16_t>((c >> 12) & 0x3F0);
        clut_y = static_cast<uint16_t>((c >> 22) & 0x1FF);
        page = static_cast<uint16_t>((p >> 16) & 0x1FF);
        s.texpage_x = page & 15;
        s.texpage_y = (page >> 4) & 1;
        s.semi_transparency = (page >> 5) & 3;
        s.texpage_colors = (page >> 7) & 3;
        s.texture_disable = s.texture_disable_allowed ? (p >> 27) & 1 : 0;  // the page's bit 11, as in E1h
    }
    // With texture disable on (GP1(09h) allowed it), a textured polygon is
    // drawn without its texture: flat or Gouraud in its own colours.
    if (l.textured && s.texture_disable) l.textured = false;
    const bool first_ok = !gpu_triangle_rejected(xs, ys, 0, 2);
    const bool second_ok = l.quad && !gpu_triangle_rejected(xs, ys, 2, 3);
    if (!first_ok && !second_ok) return;
    ws_draw_place_vertices(op, xs, ys, n);  // widescreen HUD placement
    if (op >= 0x28 && op <= 0x2B) ws_draw_screen_mask_bars(xs, ys, to15(w[0]), (w[0] >> 25) & 1, s.semi_transparency);
    for (int i = 0; i < n; ++i) {
        xs[i] += s.draw_offset_x;
        ys[i] += s.draw_offset_y;
    }
    if (draw_area_out_bbox(xs, ys, n)) return;
    if (l.quad && l.shaded && !l.textured) diag_capture_shaded_quad(xs, ys, cols);
    const bool semi = (w[0] >> 25) & 1, raw = (w[0] >> 24) & 1;
    if (l.textured && !l.shaded) gr_set_color_modulation(w[0] & 0xFF, (w[0] >> 8) & 0xFF, (w[0] >> 16) & 0xFF, raw);

    // Textured quads laid out as an axis-aligned sprite draw as one rectangle.
    if (l.quad && l.textured && !l.shaded && first_ok && second_ok && xs[0] == xs[2] && xs[1] == xs[3] &&
        ys[0] == ys[1] && ys[2] == ys[3] && us[0] == us[2] && us[1] == us[3] && vs[0] == vs[1] && vs[2] == vs[3] &&
        xs[0] != xs[1] && ys[0] != ys[2]) {
        gr_set_semi_transparency(semi, s.semi_transparency);
        const int32_t width = std::abs(xs[0] - xs[1]), height = std::abs(ys[2] - ys[0]);
        const int32_t x = std::min(xs[0], xs[1]), y = std::min(ys[0], ys[2]);
        const int32_t lu = xs[0] < xs[1] ? us[0] : us[1], ru = xs[0] < xs[1] ? us[1] : us[0];
        const int32_t tv = ys[0] < ys[2] ? vs[0] : vs[2], bv = ys[0] < ys[2] ? vs[2] : vs[0];
        if (ru - lu == width && bv - tv == height)
            gr_draw_textured_rect(x, y, width, height, lu, tv, clut_x, clut_y, page);
        else
            gr_draw_textured_rect_scaled(x, y, width, height, lu, tv, ru, bv, clut_x, clut_y, page);
        return;
    }
    gr_set_semi_transparency(semi, s.semi_transparency);
    // A semi-transparent axis-aligned flat quad is one rectangle, so that the
    // diagonal seam is not blended twice.
    if (l.quad && !l.textured && !l.shaded && semi && first_ok && second_ok && xs[0] == xs[2] && xs[1] == xs[3] &&
        ys[0] == ys[1] && ys[2] == ys[3]) {
        const int32_t x0 = std::min(xs[0], xs[1]), x1 = std::max(xs[0], xs[1]);
        const int32_t y0 = std::min(ys[0], ys[2]), y1 = std::max(ys[0], ys[2]);
        if (x1 > x0 && y1 > y0) gr_draw_flat_rect(x0, y0, x1 - x0, y1 - y0, to15(w[0]));
        return;
    }
    // A plugin's texture packet: a textured Gouraud triangle in a packet
    // region of the mod arena names a host texture bank in its spare colour
    // bytes, and may carry sub-pixel positions and perspective weights.
    // Only the OpenGL renderer samples banks; elsewhere the draw is dropped.
    int32_t bank = 0;
    if (l.textured && l.shaded && !l.quad && s.gp0_cmd_source_addr != 0xFFFFFFFFu)
        bank = g_psx_core_hooks.mod_texture_packet_bank(s.gp0_cmd_source_addr, w, 9);
    if (bank != 0 && !gr_select_texture_bank(bank)) return;
    auto draw = [&](int a, int b, int c) {
        const int32_t tx[3] = {xs[a], xs[b], xs[c]}, ty[3] = {ys[a], ys[b], ys[c]};
        prepare_precise_triangle(word_of[a], word_of[b], word_of[c], tx, ty);
        if (l.textured) prepare_texture_triangle(word_of[a], word_of[b], word_of[c]);
        float weights[3], at[6];
        if (bank != 0 && g_psx_core_hooks.mod_texture_packet_precision(s.gp0_cmd_source_addr, weights, at)) {
            auto fixed = [](float v, int32_t offset) { return int32_t(std::lround((double(v) + offset) * 65536.0)); };
            gr_set_precise_triangle(1, fixed(at[0], s.draw_offset_x), fixed(at[1], s.draw_offset_y),
                                    fixed(at[2], s.draw_offset_x), fixed(at[3], s.draw_offset_y),
                                    fixed(at[4], s.draw_offset_x), fixed(at[5], s.draw_offset_y));
            gr_set_perspective_triangle(1, weights[0], weights[1], weights[2]);
        }
        if (l.textured && l.shaded) {
            gr_draw_shaded_textured_triangle(xs[a], ys[a], us[a], vs[a], cols[a], xs[b], ys[b], us[b], vs[b], cols[b],
                                             xs[c], ys[c], us[c], vs[c], cols[c], clut_x, clut_y, page, raw);
        } else if (l.textured) {
            gr_draw_textured_triangle(xs[a], ys[a], us[a], vs[a], xs[b], ys[b], us[b], vs[b], xs[c], ys[c], us[c],
                                      vs[c], clut_x, clut_y, page);
        } else if (l.shaded) {
            gr_draw_gouraud_triangle(xs[a], ys[a], to15(cols[a]), xs[b], ys[b], to15(cols[b]), xs[c], ys[c],
                                     to15(cols[c]));
        } else {
            gr_draw_flat_triangle(xs[a], ys[a], xs[b], ys[b], xs[c], ys[c], to15(w[0]));
        }
    };
    if (first_ok) draw(0, 1, 2);
    if (second_ok) draw(2, 1, 3);
    if (bank != 0) gr_select_texture_bank(0);
}

void exec_line(uint32_t op) {
    GpuState& s = g_gpu;
    const uint32_t* w = s.gp0_cmd_buf;
    const bool shaded = op & 0x10;
    int32_t xs[2], ys[2];
    parse_vertex(w[1], &xs[0], &ys[0]);
    parse_vertex(w[shaded ? 3 : 2], &xs[1], &ys[1]);
    if (std::abs(xs[1] - xs[0]) > 1023 || std::abs(ys[1] - ys[0]) > 511) return;
    ws_draw_place_vertices(op, xs, ys, 2);  // widescreen HUD placement
    for (int i = 0; i < 2; ++i) {
        xs[i] += s.draw_offset_x;
        ys[i] += s.draw_offset_y;
    }
    if (draw_area_out_bbox(xs, ys, 2)) return;
    gr_set_semi_transparency((w[0] >> 25) & 1, s.semi_transparency);
    if (shaded)
        gr_draw_shaded_line(xs[0], ys[0], to15(w[0]), xs[1], ys[1], to15(w[2]));
    else
        gr_draw_line(xs[0], ys[0], xs[1], ys[1], to15(w[0]));
}

}  // namespace

void halt_gp0_command(const char* what, uint32_t op, uint32_t word) {
    char msg[96];
    std::snprintf(msg, sizeof msg, "GPU GP0 %s command 0x%02X (word 0x%08X)", what, op, word);
    psx_core_fatal_halt(msg);
}

void gp0_dispatch_command(uint32_t op) {
    const uint32_t* w = g_gpu.gp0_cmd_buf;
    if (op == 0x02) {
        exec_fill(w);
    } else if (op >= 0x20 && op <= 0x3F) {
        exec_polygon(op);
    } else if ((op >= 0x40 && op <= 0x47) || (op >= 0x50 && op <= 0x57)) {
        exec_line(op);
    } else if (op >= 0x60 && op <= 0x7F) {
        gp0_exec_rect(op);
    } else if (op >= 0x80 && op <= 0xDF) {
        gp0_exec_transfer(op);
    } else if (op >= 0xE1 && op <= 0xE6) {
        exec_environment(op, w[0]);
    } else if (op == 0x1F || (op >= 0x48 && op <= 0x4F) || (op >= 0x58 && op <= 0x5F) || (op >= 0xF0 && op <= 0xFE)) {
        halt_gp0_command("unimplemented", op, w[0]);
    }
}

void gp0_execute_command() {
    const uint32_t op = g_gpu.gp0_cmd_buf[0] >> 24;
    diag_note_opcode(op);
    diag_note_class(op);
    if (op == 0x1F) {
        // The console raises its GPU interrupt here; it is not an error.
        // The line rises with GPUSTAT bit 24: while the flag stands (until
        // GP1(02h) clears it) another request raises nothing.
        if (!g_gpu.irq1_flag) psx_irq_raise(PSX_IRQ_GPU, 0);
        g_gpu.irq1_flag = 1;
        return;
    }
    // The widescreen draw-time rules read the command being drawn; a
    // command written to the port has no guest address.
    const uint32_t src = g_gpu.gp0_cmd_source_addr;
    gpu_ws_set_current_command(g_gpu.gp0_cmd_buf, g_gpu.gp0_words_needed,
                               src == 0x1F801810u ? 0xFFFFFFFFu : src);
    const bool drawing = op >= 0x20 && op <= 0x7F;
    if (drawing) gpu_ws_command_memo(1);  // the display is fixed through a drawing command
    ws_bg_phase_note(op);
    ws_view_command_step(op);  // the wide view of this command, margin clears
    if (g_ws_census_on && op >= 0x20 && op <= 0x7F) diag_census_note(op);
    ws_note_draw_command(op);  // off-screen evidence, backdrop coverage
    if (drawing) gpu_ws_command_memo(2);  // the evidence of the 4:3 decision is noted
    if (ws_auto_ui_double_draw(op)) {
        // A shared HUD piece of a split screen: once for each half.
        ws_set_duplicate_pass(0);
        gp0_dispatch_command(op);
        ws_set_duplicate_pass(1);
        gp0_dispatch_command(op);
        ws_set_duplicate_pass(-1);
    } else {
        gp0_dispatch_command(op);
    }
    gpu_ws_command_memo(0);
}

}  // namespace gpu_dev
