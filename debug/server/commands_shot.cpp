// Screenshot commands: the displayed area of VRAM as a PNG inside
// debug-out/. The software VRAM is authoritative; under a hardware renderer
// what it drew on its own surfaces is read back into it first.
#include <cstdio>
#include <string>
#include <vector>

#include "debug/server/commands.h"
#include "debug/server/debug_paths.h"
#include "debug/server/debug_server.h"
#include "debug/server/png_writer.h"
#include "gpu/gpu_device.h"
#include "gpu/renderer_front.h"

void dbg_cmd_screenshot_file(int32_t id, const char* line) {
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    if (info.disabled || info.width <= 0 || info.height <= 0) {
        send_error(id, "display disabled");
        return;
    }
    char requested[512];
    std::string path;
    if (!debug_out_path(json_get_str(line, "path", requested, sizeof requested), "psx_screenshot.png", &path)) {
        send_error(id, kDebugPathRefused);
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
    if (debug_out_write(path, png.data(), png.size()) != 0) {
        send_error(id, "cannot open file");
        return;
    }
    char escaped[1100];
    json_escape(path.c_str(), escaped, sizeof escaped);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"path\":\"%s\",\"width\":%u,\"height\":%u}", id, escaped, w, h);
}

// The wide view has no compositor in the software renderer: the display
// area is the picture.
void dbg_cmd_screenshot(int32_t id, const char* line) { dbg_cmd_screenshot_file(id, line); }
