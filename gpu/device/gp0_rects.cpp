// GP0 rectangles 60h-7Fh: flat and textured boxes of any size and the fixed
// 1x1, 8x8 and 16x16 sprites. They take no triangle rejection, only a cull
// against the drawing area; the backends clip. With widescreen off the
// placement leaves every rectangle as the guest gave it.
#include <algorithm>

#include "gpu/device/gpu_state.h"
#include "gpu/renderer_front.h"

namespace gpu_dev {
namespace {

bool passes_cull(int32_t x, int32_t y, int32_t w, int32_t h) {
    const GpuState& s = g_gpu;
    const AreaX a = area_x();
    return a.left < x + w && a.right >= x && s.draw_area_top < y + h && s.draw_area_bottom >= y;
}

uint16_t state_page() {
    const GpuState& s = g_gpu;
    return static_cast<uint16_t>(s.texpage_x | s.texpage_y << 4 | s.semi_transparency << 5 | s.texpage_colors << 7);
}

void textured_front_state(uint32_t w0) {
    gr_set_color_modulation(w0 & 0xFF, (w0 >> 8) & 0xFF, (w0 >> 16) & 0xFF, (w0 >> 24) & 1);
    gr_set_semi_transparency((w0 >> 25) & 1, g_gpu.semi_transparency);
}

}  // namespace

void gp0_exec_rect(uint32_t op) {
    const GpuState& s = g_gpu;
    const uint32_t* w = s.gp0_cmd_buf;
    int32_t x, y;
    parse_vertex(w[1], &x, &y);
    const uint16_t colour = to15(w[0]);
    const bool textured = op & 4;
    const int size_code = (op >> 3) & 3;
    const int32_t u = w[2] & 0xFF, v = (w[2] >> 8) & 0xFF;
    const uint16_t clut_x = static_cast<uint16_t>((w[2] >> 12) & 0x3F0);
    const uint16_t clut_y = static_cast<uint16_t>((w[2] >> 22) & 0x1FF);
    const int32_t n = size_code == 1 ? 1 : (size_code == 2 ? 8 : 16);
    int32_t width = n, height = n;
    if (size_code == 0) {
        // Flat boxes clamp their size; textured ones mask it.
        width = textured ? int32_t(w[3] & 0x3FF) : std::min<int32_t>(w[2] & 0xFFFF, 1023);
        height = textured ? int32_t((w[3] >> 16) & 0x1FF) : std::min<int32_t>(w[2] >> 16, 511);
    }
    const int32_t tex_w = width, tex_h = height;
    // With texture disable on (GP1(09h) allowed it), a textured box is drawn
    // without its texture: a flat box in its colour.
    const bool flat = !textured || s.texture_disable;
    // Widescreen: a textured box of any size may clear the margins beside it
    // or be drawn as a tiled strip across the squashed view.
    WsTexturedRect wr{x, y, width, height, u, v, clut_x, clut_y, state_page(), 0, w[0], s.semi_transparency};
    if (size_code == 0 && !flat && ws_draw_textured_rect_before(&wr)) return;
    // Background tiles from a host packet keep their place and wide x.
    const uint32_t host_packet = op >= 0x7C ? ws_bg2d_host_packet() : 0;
    // Widescreen HUD placement may move the box and squash its width; a
    // textured box then samples its whole texture span into the new width.
    const bool resized = !host_packet && ws_draw_place_rect(op, &x, &y, &width, &height) != 0 &&
                         (width != tex_w || height != tex_h);
    x += s.draw_offset_x;
    y += s.draw_offset_y;
    const auto draw_textured = [&]() {
        textured_front_state(w[0]);
        if (resized)
            gr_draw_textured_rect_scaled(x, y, width, height, u, v, u + tex_w, v + tex_h, clut_x, clut_y, state_page());
        else
            gr_draw_textured_rect(x, y, width, height, u, v, clut_x, clut_y, state_page());
    };

    if (size_code == 0) {
        if (width <= 0 || height <= 0 || !passes_cull(x, y, width, height)) return;
        if (flat) {
            gr_set_semi_transparency((w[0] >> 25) & 1, s.semi_transparency);
            gr_draw_flat_rect(x, y, width, height, colour);
            return;
        }
        draw_textured();
        ws_draw_textured_rect_after(&wr, x);  // repeat and feedback copies in the margins
        return;
    }
    if (flat) {
        if (n == 1) {
            const AreaX a = area_x();
            if (x < a.left || x > a.right || y < s.draw_area_top || y > s.draw_area_bottom) return;
        } else if (n == 8 && !passes_cull(x, y, width, height)) {
            return;
        }
        gr_set_semi_transparency((w[0] >> 25) & 1, s.semi_transparency);
        gr_draw_flat_rect(x, y, width, height, colour);
        return;
    }
    if (n != 1 && !passes_cull(x, y, width, height)) return;
    // A background tile whose texels come from a mod texture bank, coloured
    // through the palette VRAM holds now: only the OpenGL renderer samples
    // banks, so elsewhere (or when the bank cannot be had) it is dropped.
    const int32_t bank = host_packet ? ws_bg2d_host_packet_bank() : 0;
    if (bank != 0 && !gr_select_texture_bank_live_clut(bank)) return;
    if (host_packet && ws_bg2d_host_packet_mirrored()) {
        // A mirrored background tile.
        textured_front_state(w[0]);
        gr_draw_textured_rect_scaled(x, y, 16, 16, u + 15, v, u - 1, v + 16, clut_x, clut_y, state_page());
    } else {
        draw_textured();
    }
    if (bank != 0) gr_select_texture_bank(0);
}

}  // namespace gpu_dev
