// Random primitives drawn twice from the same VRAM and drawing state, once
// by the renderer's writers and once by a plain per-pixel loop: VRAM, the
// scaled copy, the current wide buffer and the dirty-row mask must come out
// the same.
#pragma once

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "gpu/soft/sw_internal.h"
#include "tests/gpu/sw_fixture.h"

class SwRandomReference : public SwTest {
protected:
    explicit SwRandomReference(uint32_t seed) : rng(seed) {}

    std::mt19937 rng;

    int32_t pick(int32_t lo, int32_t hi) { return std::uniform_int_distribution<int32_t>(lo, hi)(rng); }
    bool chance(int percent) { return pick(0, 99) < percent; }

    void fill_vram() {
        for (uint16_t& p : vram) p = static_cast<uint16_t>(rng());
        // Some transparent texels and some mask bits in plenty.
        for (int i = 0; i < 40000; ++i) vram[static_cast<size_t>(pick(0, 1024 * 512 - 1))] = 0;
    }

    // Blend modes, mask bits, texture window, modulation, (when asked)
    // filtering, interlaced row skips and the drawing area.
    void random_state(bool with_filter) {
        sw_set_semi_transparency(chance(50), pick(0, 3));
        sw_set_mask_bits(chance(30), chance(30));
        sw_set_texture_window(chance(60) ? 0 : static_cast<uint32_t>(rng()) & 0xFFFFF);
        if (chance(40))
            sw_set_color_modulation(0x80, 0x80, 0x80, chance(30));
        else
            sw_set_color_modulation(pick(0, 255), pick(0, 255), pick(0, 255), chance(30));
        if (with_filter) sw_set_texture_filter(chance(15));
        set_skipped_row(chance(20) ? pick(0, 1) : -1);
        if (chance(30))
            sw_set_draw_area(pick(0, 500), pick(0, 250), pick(400, 1023), pick(200, 511));
        else
            sw_set_draw_area(0, 0, 1023, 511);
    }

    static size_t first_difference(const uint16_t* a, const uint16_t* b, size_t n) {
        if (std::memcmp(a, b, n * 2) == 0) return n;
        size_t i = 0;
        while (a[i] == b[i]) ++i;
        return i;
    }

    // Runs `n` primitives from `make()` (which also sets the drawing state)
    // through `fast(p)` and `reference(p, scale)`; `describe(p)` names one in
    // a failure. Answers how many of them drew.
    // A wide target (width, margin) for frame buffer 0 after the scale is
    // set, when the width is above 0.
    int32_t wide_width = 0, wide_margin = 0;

    template <class Make, class Fast, class Reference, class Describe>
    int compare(int n, int32_t scale, Make make, Fast fast, Reference reference, Describe describe) {
        sw_renderer_set_scale(scale);
        if (wide_width > 0) {
            sw_wide_configure(wide_width, wide_margin);
            sw_wide_set_target(0);
        }
        gpu_vram_dirty_set_tracking(1);
        const size_t scaled_n = scale > 1 ? size_t(1024 * scale) * size_t(512 * scale) : 0;
        auto* scaled = const_cast<uint16_t*>(sw_scaled_vram());
        std::vector<uint16_t> before, fast_vram, scaled_before(scaled_n), scaled_fast(scaled_n);
        // The current wide buffer, when a test made one.
        uint16_t* wide = sw::g.wide_cur;
        const size_t wide_w = size_t(sw::g.wide_w) * size_t(scale);
        const size_t wide_n = wide ? wide_w * size_t(512 * scale) : 0;
        std::vector<uint16_t> wide_before(wide_n), wide_fast(wide_n);
        int drew = 0;
        for (int i = 0; i < n; ++i) {
            if (i % 64 == 0) fill_vram();
            const auto p = make();
            before = vram;
            if (scaled) std::memcpy(scaled_before.data(), scaled, scaled_n * 2);
            if (wide) std::memcpy(wide_before.data(), wide, wide_n * 2);

            gpu_vram_dirty_clear();
            fast(p);
            fast_vram = vram;
            if (scaled) std::memcpy(scaled_fast.data(), scaled, scaled_n * 2);
            if (wide) std::memcpy(wide_fast.data(), wide, wide_n * 2);
            uint64_t dirty_fast[8];
            std::memcpy(dirty_fast, gpu_vram_dirty_mask(), sizeof dirty_fast);

            vram = before;
            if (scaled) std::memcpy(scaled, scaled_before.data(), scaled_n * 2);
            if (wide) std::memcpy(wide, wide_before.data(), wide_n * 2);
            gpu_vram_dirty_clear();
            reference(p, scale);

            const std::string what = "primitive " + std::to_string(i) + " (" + describe(p) + ")";
            const size_t at = first_difference(fast_vram.data(), vram.data(), vram.size());
            EXPECT_EQ(at, vram.size()) << what << ": first differing pixel (" << at % 1024 << ", " << at / 1024
                                       << ")";
            if (scaled) {
                const size_t sat = first_difference(scaled_fast.data(), scaled, scaled_n);
                EXPECT_EQ(sat, scaled_n) << what << ": first differing scaled pixel (" << sat % size_t(1024 * scale)
                                         << ", " << sat / size_t(1024 * scale) << ")";
            }
            if (wide) {
                const size_t wat = first_difference(wide_fast.data(), wide, wide_n);
                EXPECT_EQ(wat, wide_n) << what << ": first differing wide pixel (" << wat % wide_w << ", "
                                       << wat / wide_w << ")";
            }
            EXPECT_EQ(std::memcmp(dirty_fast, gpu_vram_dirty_mask(), sizeof dirty_fast), 0)
                << what << ": dirty rows differ";
            if (HasFailure()) return drew;
            drew += std::memcmp(before.data(), vram.data(), vram.size() * 2) != 0 ||
                    (wide && std::memcmp(wide_before.data(), wide, wide_n * 2) != 0);
        }
        return drew;
    }
};
