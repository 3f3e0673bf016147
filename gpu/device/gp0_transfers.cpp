// GP0 transfers: CPU-to-VRAM set-up and commit, VRAM-to-CPU set-up and the
// VRAM copy, with the movie-row marks that 24-bit display reads.
#include <algorithm>
#include <cstring>

#include "gpu/device/gpu_state.h"
#include "gpu/renderer_front.h"

// The MDEC answers whether it produced colour output within the last
// `frames` fields; a build without its answer counts it as idle.
extern "C" int mdec_recently_active(int frames) __attribute__((weak));

namespace gpu_dev {
namespace {

// Upload staging: the pixels of the finished upload, packed at its width.
uint16_t s_pixels[kVramW * kVramH];

void size_of(uint32_t word, uint32_t* w, uint32_t* h) {
    *w = ((word & 0x3FF) + 0x3FF) % 0x400 + 1;  // 0 means 1024
    *h = (((word >> 16) & 0x1FF) + 0x1FF) % 0x200 + 1;  // 0 means 512
}

void setup_upload(const uint32_t* w) {
    GpuState& s = g_gpu;
    uint32_t width, height;
    size_of(w[2], &width, &height);
    s.vram_write_x = static_cast<uint16_t>(w[1] & 0x3FF);
    s.vram_write_y = static_cast<uint16_t>((w[1] >> 16) & 0x1FF);
    s.vram_write_w = static_cast<uint16_t>(width);
    s.vram_write_h = static_cast<uint16_t>(height);
    gr_vram_upload_begin(s.vram_write_x, s.vram_write_y, s.vram_write_w, s.vram_write_h);
    diag_a0_begin(s.vram_write_x, s.vram_write_y, width, height);
    s.vram_write_col = s.vram_write_row = 0;
    s.vram_write_remaining = static_cast<int32_t>((width * height + 1) / 2);
    s.gp0_state = 2;
}

void setup_download(const uint32_t* w) {
    GpuState& s = g_gpu;
    uint32_t width, height;
    size_of(w[2], &width, &height);
    s.vram_read_x = static_cast<uint16_t>(w[1] & 0x3FF);
    s.vram_read_y = static_cast<uint16_t>((w[1] >> 16) & 0x1FF);
    s.vram_read_w = static_cast<uint16_t>(width);
    s.vram_read_h = static_cast<uint16_t>(height);
    diag_c0_begin(s.vram_read_x, s.vram_read_y, width, height);
    s.vram_read_col = s.vram_read_row = 0;
    s.vram_read_active = 1;
}

void copy(const uint32_t* w) {
    GpuState& s = g_gpu;
    uint32_t width, height;
    size_of(w[3], &width, &height);
    const int32_t sx = w[1] & 0x3FF, sy = (w[1] >> 16) & 0x1FF;
    const int32_t dx = w[2] & 0x3FF, dy = (w[2] >> 16) & 0x1FF;
    gr_copy_rect(sx, sy, dx, dy, static_cast<int32_t>(width), static_cast<int32_t>(height));
    if (!s.display_depth || !movie_check()) return;
    uint8_t before[512];
    std::memcpy(before, s.depth24_row_uploaded, sizeof before);
    for (uint32_t r = 0; r < height; ++r)
        if (before[(sy + r) & 511]) s.depth24_row_uploaded[(dy + r) & 511] = 1;
}

}  // namespace

// Asks the MDEC; answers whether it is active, clearing every mark when it
// has just become so.
bool movie_check() {
    GpuState& s = g_gpu;
    const bool active = mdec_recently_active && mdec_recently_active(10) != 0;
    if (active && !s.movie_mdec_active) std::memset(s.depth24_row_uploaded, 0, sizeof s.depth24_row_uploaded);
    s.movie_mdec_active = active;
    return active;
}

bool movie_row_marked(int32_t row) { return g_gpu.depth24_row_uploaded[row & 511] != 0; }

void gp0_exec_transfer(uint32_t op) {
    const uint32_t* w = g_gpu.gp0_cmd_buf;
    if (op < 0xA0)
        copy(w);
    else if (op < 0xC0)
        setup_upload(w);
    else
        setup_download(w);
}

void gp0_commit_cpu_to_vram() {
    GpuState& s = g_gpu;
    const int32_t x = s.vram_write_x, y = s.vram_write_y, w = s.vram_write_w, h = s.vram_write_h;
    for (int32_t r = 0; r < h; ++r) {
        const uint16_t* row = g_vram + ((y + r) & 511) * kVramW;
        uint16_t* dst = s_pixels + static_cast<size_t>(r) * w;
        if (x + w <= kVramW) {
            std::memcpy(dst, row + x, static_cast<size_t>(w) * 2);
        } else {
            for (int32_t c = 0; c < w; ++c) dst[c] = row[(x + c) & 1023];
        }
    }
    gr_vram_upload_commit(x, y, w, h, s_pixels);
    if (s.display_depth && movie_check())
        for (int32_t r = 0; r < h; ++r) s.depth24_row_uploaded[(y + r) & 511] = 1;
    if (w != 0 && s.display_depth && s.depth24_hold_frames <= 0)
        s.depth24_upload_right = std::max(s.depth24_upload_right, std::min(x + w, 1024));
    s.gp0_state = 0;
    s.vram_write_remaining = 0;
}

}  // namespace gpu_dev
