// Screenshot commands: the displayed area of VRAM as a PNG inside
// debug-out/. The software VRAM is authoritative; under a hardware renderer
// what it drew on its own surfaces is read back into it first, and an HD
// movie frame shown in place of a 24-bit display is what is taken.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "debug/server/commands.h"
#include "debug/server/picture_commands.h"
#include "debug/server/debug_paths.h"
#include "debug/server/debug_server.h"
#include "debug/server/png_writer.h"
#include "gpu/gpu_device.h"
#include "gpu/renderer_front.h"
#include "render/gl_renderer.h"

namespace {

// With HD texture replacement the OpenGL renderer keeps the replaced
// pictures on its own surfaces only (VRAM holds what the game drew): a
// 15-bit display that does not wrap is taken from there, one sample per
// display pixel. False when that does not apply.
bool gl_hd_display(const GpuDisplayInfo& info, uint32_t w, uint32_t h, std::vector<uint8_t>& rgb) {
    if (gr_backend() != 1 || !gl_renderer_hd_texture_mode() || info.depth24 || info.display_x < 0 ||
        info.display_y < 0 || info.display_x + int32_t(w) > 1024 || info.display_y + int32_t(h) > 512)
        return false;
    GlScaleReport scale{};
    gl_renderer_scale_info(&scale);
    const int64_t R = std::max(scale.render_scale, 1);
    if (R > 16) return false;
    std::vector<uint32_t> px;
    int32_t W = 0, H = 0;
    try {
        px.resize(size_t(w * R) * size_t(h * R));
    } catch (...) {
        return false;
    }
    if (gl_read_display_argb(info.display_x, info.display_y, int32_t(w), int32_t(h), px.data(), int32_t(w * R * 4),
                             int64_t(px.size()), &W, &H) <= 0 ||
        W != int32_t(w * R) || H != int32_t(h * R))
        return false;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            const uint32_t c = px[size_t(y * R) * size_t(W) + size_t(x * R)];
            uint8_t* p = &rgb[(size_t(y) * w + x) * 3];
            p[0] = uint8_t(c >> 16);
            p[1] = uint8_t(c >> 8);
            p[2] = uint8_t(c);
        }
    return true;
}

// An HD movie frame standing in for a 24-bit display: the frame, one
// sample per display pixel. False when none is shown.
bool gl_movie_display(const GpuDisplayInfo& info, uint32_t w, uint32_t h, std::vector<uint8_t>& rgb) {
    FmvHdFrame f{};
    if (gr_backend() != 1 || !info.depth24 || !gl_renderer_movie_frame(&f) || !f.rgba || f.width < 1 ||
        f.height < 1)
        return false;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            const uint8_t* c = f.rgba + (size_t(y * uint64_t(f.height) / h) * f.width + size_t(x * uint64_t(f.width) / w)) * 4;
            std::copy_n(c, 3, &rgb[(size_t(y) * w + x) * 3]);
        }
    return true;
}

}  // namespace

void dbg_cmd_screenshot_file(int32_t id, const char* line) {
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    if (info.disabled || info.width <= 0 || info.height <= 0) {
        send_error(id, "display disabled");
        return;
    }
    char requested[512];
    std::string path;
    if (!debug_out_path(json_get_text(line, "path", requested, sizeof requested), "psx_screenshot.png", &path)) {
        send_error(id, debug_out_refusal());
        return;
    }
    gr_sync_cpu();
    const uint32_t w = uint32_t(info.width > 640 ? 640 : info.width);
    const uint32_t h = uint32_t(info.height > 512 ? 512 : info.height);
    std::vector<uint8_t> rgb;
    try {
        rgb.resize(size_t(w) * h * 3);
    } catch (...) {
        send_error(id, "alloc failed");
        return;
    }
    if (!gl_hd_display(info, w, h, rgb) && !gl_movie_display(info, w, h, rgb))
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x) {
                uint8_t* p = &rgb[(size_t(y) * w + x) * 3];
                gpu_display_pixel_rgb(&info, int32_t(x), int32_t(y), &p[0], &p[1], &p[2]);
            }
    const std::string png = png_encode_rgb(rgb.data(), w, h);
    if (png.empty()) {
        send_error(id, "png encode failed");
        return;
    }
    if (const int err = debug_out_write(path, png.data(), png.size())) {
        send_error(id, debug_out_write_failure(path, err).c_str());
        return;
    }
    char escaped[1100];
    json_escape(path.c_str(), escaped, sizeof escaped);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"path\":\"%s\",\"width\":%u,\"height\":%u}", id, escaped, w, h);
}

// With a widescreen view engaged the wide picture is what the player sees;
// otherwise the display area.
void dbg_cmd_screenshot(int32_t id, const char* line) {
    if (dbg_wide_view_active()) dbg_cmd_wide_shot(id, line);
    else dbg_cmd_screenshot_file(id, line);
}
