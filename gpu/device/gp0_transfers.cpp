// GP0 transfers: CPU-to-VRAM set-up and commit, VRAM-to-CPU set-up and the
// VRAM copy, with the movie-row marks that 24-bit display reads.
#include <algorithm>
#include <cstring>

#include "core/hooks.h"
#include "gpu/device/gpu_state.h"
#include "media/mdec/mdec.h"
#include "gpu/renderer_front.h"


namespace gpu_dev {
namespace {

// Upload staging: the pixels of the finished upload, packed at its width.
uint16_t s_pixels[kVramW * kVramH];

// A transfer rectangle: position from one word, size from another; a width
// of 0 means 1024 and a height of 0 means 512.
struct Rect {
    uint16_t x, y, w, h;
};

Rect rect_of(uint32_t pos, uint32_t size) {
    return {static_cast<uint16_t>(pos & 0x3FF), static_cast<uint16_t>((pos >> 16) & 0x1FF),
            static_cast<uint16_t>(((size & 0x3FF) + 0x3FF) % 0x400 + 1),
            static_cast<uint16_t>((((size >> 16) & 0x1FF) + 0x1FF) % 0x200 + 1)};
}

void setup_upload(const uint32_t* w) {
    GpuState& s = g_gpu;
    const Rect r = rect_of(w[1], w[2]);
    s.vram_write_x = r.x, s.vram_write_y = r.y, s.vram_write_w = r.w, s.vram_write_h = r.h;
    gr_vram_upload_begin(r.x, r.y, r.w, r.h);
    diag_a0_begin(r.x, r.y, r.w, r.h);
    s.vram_write_col = s.vram_write_row = 0;
    s.vram_write_remaining = (int32_t{r.w} * r.h + 1) / 2;
    s.gp0_state = 2;
}

void setup_download(const uint32_t* w) {
    GpuState& s = g_gpu;
    const Rect r = rect_of(w[1], w[2]);
    s.vram_read_x = r.x, s.vram_read_y = r.y, s.vram_read_w = r.w, s.vram_read_h = r.h;
    diag_c0_begin(r.x, r.y, r.w, r.h);
    s.vram_read_col = s.vram_read_row = 0;
    s.vram_read_active = 1;
}

void copy(const uint32_t* w) {
    GpuState& s = g_gpu;
    const Rect src = rect_of(w[1], w[3]), dst = rect_of(w[2], w[3]);
    const int32_t sy = src.y, dy = dst.y, height = src.h;
    gr_copy_rect(src.x, src.y, dst.x, dst.y, src.w, src.h);
    if (!s.display_depth || !movie_check()) return;
    uint8_t before[512];
    std::memcpy(before, s.depth24_row_uploaded, sizeof before);
    for (int32_t r = 0; r < height; ++r)
        if (before[(sy + r) & 511]) s.depth24_row_uploaded[(dy + r) & 511] = 1;
}

}  // namespace

// Asks the MDEC; answers whether it is active, clearing every mark when it
// has just become so.
bool movie_check() {
    GpuState& s = g_gpu;
    const bool active = mdec_recently_active(10) != 0;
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
    g_psx_core_hooks.text_xlate_vram_upload(x, y, w, h);
    if (s.display_depth && movie_check())
        for (int32_t r = 0; r < h; ++r) s.depth24_row_uploaded[(y + r) & 511] = 1;
    if (w != 0 && s.display_depth && s.depth24_hold_frames <= 0)
        s.depth24_upload_right = std::max(s.depth24_upload_right, std::min(x + w, 1024));
    s.gp0_state = 0;
    s.vram_write_remaining = 0;
}

}  // namespace gpu_dev
