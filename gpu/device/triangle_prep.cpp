// Triangle preparation. The precise-geometry sources (GTE precision records,
// PGXP shadows) keep no per-word records in this build and widescreen is not
// configured, so every triangle goes to the backend at its integer positions:
// precise and perspective state are disarmed before each draw, and oversized
// triangles have no native-wide rescue.
#include "gpu/device/triangle_prep.h"

#include <algorithm>

#include "gpu/device/gpu_state.h"
#include "gpu/renderer_front.h"

namespace gpu_dev {

bool gpu_triangle_rejected(const int32_t* xs, const int32_t* ys, int a, int b) {
    const int32_t minx = std::min({xs[a], xs[1], xs[b]}), maxx = std::max({xs[a], xs[1], xs[b]});
    const int32_t miny = std::min({ys[a], ys[1], ys[b]}), maxy = std::max({ys[a], ys[1], ys[b]});
    return maxx - minx > 1023 || maxy - miny > 511;
}

bool draw_area_out_bbox(const int32_t* xs, const int32_t* ys, int n) {
    const GpuState& s = g_gpu;
    const int32_t minx = *std::min_element(xs, xs + n), maxx = *std::max_element(xs, xs + n);
    const int32_t miny = *std::min_element(ys, ys + n), maxy = *std::max_element(ys, ys + n);
    return !(maxx >= area_left() && maxy >= s.draw_area_top && minx <= area_right() && miny <= s.draw_area_bottom);
}

void prepare_precise_triangle(int, int, int, const int32_t*, const int32_t*) {
    gr_set_perspective_triangle(0, 0.0f, 0.0f, 0.0f);
    gr_set_precise_triangle(0, 0, 0, 0, 0, 0, 0);
}

void prepare_texture_triangle(int, int, int) {
    gr_set_perspective_triangle(0, 0.0f, 0.0f, 0.0f);
    // Counters: 0 seen, 2 correction off, 3 packet unknown, 4 vertex without depth.
    diag_texture_seen(0);
    if (!gpu_texture_correction_enabled()) {
        diag_texture_seen(2);
        return;
    }
    if (g_gpu.gp0_cmd_source_addr == 0xFFFFFFFFu) {
        diag_texture_seen(3);
        return;
    }
    // No vertex word carries a depth record here.
    diag_texture_seen(4);
}

void split_trace_note_draw_area() {
    GpuState& s = g_gpu;
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    if (info.disabled || info.depth24 || info.width < 256 || info.height < 128 || (info.width & 1) ||
        info.display_x + info.width > 1024 || info.display_y + info.height > 512)
        return;
    if (s.draw_area_left >= s.draw_area_right || s.draw_area_top >= s.draw_area_bottom) return;
    const uint16_t w = static_cast<uint16_t>(info.width), h = static_cast<uint16_t>(info.height);
    if (s.split_display_w != 0 && (s.split_display_w != w || s.split_display_h != h))
        s.split_left_seen = s.split_right_seen = 0;
    s.split_display_w = w;
    s.split_display_h = h;
    const int32_t t = info.width < 288 ? 8 : info.width / 32;
    const int32_t X = info.display_x, C = X + info.width / 2;
    if (s.draw_area_left <= X + t && std::abs(s.draw_area_right - (C - 1)) <= t) s.split_left_seen = 1;
    if (s.draw_area_left >= C - t && s.draw_area_left <= X + t + info.width / 2 &&
        s.draw_area_right >= X + info.width - 1 - t)
        s.split_right_seen = 1;
}

}  // namespace gpu_dev
