// Shared set-up of the software rasteriser tests: a fresh VRAM bound to the
// rasteriser, scale 1, no wide target, default state, and a controllable
// interlaced-field answer.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "gpu/device/gpu_state.h"
#include "gpu/device/vram_dirty.h"
#include "gpu/soft/sw_renderer.h"

// Makes the GPU device answer that the current interlaced field skips the rows
// of this parity (0 or 1), or none (-1): its display state is set to match.
inline void set_skipped_row(int32_t parity) {
    gpu_dev::GpuState& s = gpu_dev::g_gpu;
    s.draw_to_display = 0;
    s.vres = parity >= 0 ? 1 : 0;
    s.vertical_interlace = parity >= 0 ? 1 : 0;
    s.display_area_y = parity >= 0 ? parity : 0;
    s.lcf = 0;
}

class SwTest : public ::testing::Test {
protected:
    std::vector<uint16_t> vram = std::vector<uint16_t>(1024 * 512, 0);

    void SetUp() override {
        set_skipped_row(-1);
        sw_renderer_set_scale(1);
        sw_renderer_init(vram.data());
        sw_set_faithful_authority(0);
        sw_set_texture_filter(0);
        sw_wide_configure(0, 0);
        sw_wide_set_view(0, 0, 0, 0);
        sw_set_precise_triangle(0, 0, 0, 0, 0, 0, 0);
        sw_set_perspective_triangle(0, 0, 0, 0);
        gpu_vram_dirty_set_tracking(0);
    }
    void TearDown() override {
        sw_wide_configure(0, 0);
        sw_renderer_set_scale(1);
    }

    uint16_t& px(int x, int y) { return vram[static_cast<size_t>(y) * 1024 + x]; }
    // Row y's covered columns as a string of '#' and '.', columns 0..n-1.
    std::string row_mask(int y, int n, const uint16_t* buf = nullptr, int width = 1024) {
        std::string s;
        for (int x = 0; x < n; ++x)
            s += (buf ? buf[static_cast<size_t>(y) * width + x] : px(x, y)) ? '#' : '.';
        return s;
    }
    int count_nonzero() {
        int n = 0;
        for (uint16_t p : vram) n += p != 0;
        return n;
    }
};

inline uint16_t rgb15(int r, int g, int b) { return static_cast<uint16_t>(r | (g << 5) | (b << 10)); }
