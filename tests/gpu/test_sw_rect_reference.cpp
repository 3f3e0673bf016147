// The textured rectangle writer against the plain per-pixel loop it
// replaced: random sprites under random drawing state (blend modes, mask
// bits, texture windows and depths, modulation, raw texturing, interlaced
// row skips, drawing areas, scale 2), some of them over their own texture
// page or palette, must leave VRAM, the scaled copy and the dirty-row mask
// exactly as the loop leaves them.
#include <algorithm>
#include <cstring>
#include <random>

#include "gpu/soft/sw_internal.h"
#include "tests/gpu/sw_fixture.h"

namespace {

using namespace sw;

// The unfiltered textured rectangle as it was drawn: one texel fetch and one
// gated write per pixel, in order.
void reference_rect(const Target& t, int32_t x, int32_t y, int32_t w, int32_t h, int32_t u, int32_t v,
                    const Tex& tex) {
    const int32_t k = t.scale;
    const int32_t i0 = static_cast<int32_t>(std::max<int64_t>(0, int64_t{t.ct} - y));
    const int32_t i1 = static_cast<int32_t>(std::min<int64_t>(h - 1, int64_t{t.cb} - y));
    const int32_t j0 = static_cast<int32_t>(std::max<int64_t>(0, int64_t{t.cl} - x));
    const int32_t j1 = static_cast<int32_t>(std::min<int64_t>(w - 1, int64_t{t.cr} - x));
    for (int32_t i = i0; i <= i1; ++i) {
        if (!row_drawn(t, y + i)) continue;
        const int32_t tv = ((v & 255) + i / k) & 255;
        for (int32_t j = j0; j <= j1; ++j)
            put_textured_gated(t, x + j, y + i, texel_fetch(tex, ((u & 255) + j / k) & 255, tv), g.mod_r, g.mod_g,
                               g.mod_b, g.raw);
    }
}

class SwRectReference : public SwTest {
protected:
    std::mt19937 rng{20261215};

    int32_t pick(int32_t lo, int32_t hi) { return std::uniform_int_distribution<int32_t>(lo, hi)(rng); }
    bool chance(int percent) { return pick(0, 99) < percent; }

    struct Sprite {
        int32_t x, y, w, h, u, v;
        uint16_t clut_x, clut_y, page;
    };

    Sprite random_sprite() {
        Sprite s{};
        s.x = pick(-40, 1060);
        s.y = pick(-40, 550);
        const int32_t size = chance(10) ? 300 : 40;
        s.w = pick(1, size);
        s.h = pick(1, size);
        s.u = pick(0, 255);
        s.v = pick(0, 255);
        s.clut_x = static_cast<uint16_t>(pick(0, 63) * 16);
        s.clut_y = static_cast<uint16_t>(pick(0, 511));
        s.page = static_cast<uint16_t>(pick(0, 0x1FF));
        if (chance(30)) {  // over its own texture page and palette row
            s.page = static_cast<uint16_t>((std::clamp(s.x + pick(-100, 20), 0, 1023) / 64) | (s.y >= 256 ? 16 : 0) |
                                           pick(0, 2) << 7);
            s.clut_x = static_cast<uint16_t>(std::clamp(s.x + pick(-s.w, 0), 0, 1023) & ~15);
            s.clut_y = static_cast<uint16_t>(std::clamp(s.y + pick(0, s.h), 0, 511));
        }
        return s;
    }

    void random_state() {
        sw_set_semi_transparency(chance(50), pick(0, 3));
        sw_set_mask_bits(chance(30), chance(30));
        sw_set_texture_window(chance(60) ? 0 : static_cast<uint32_t>(rng()) & 0xFFFFF);
        if (chance(40))
            sw_set_color_modulation(0x80, 0x80, 0x80, chance(30));
        else
            sw_set_color_modulation(pick(0, 255), pick(0, 255), pick(0, 255), chance(30));
        set_skipped_row(chance(20) ? pick(0, 1) : -1);
        if (chance(30))
            sw_set_draw_area(pick(0, 500), pick(0, 250), pick(400, 1023), pick(200, 511));
        else
            sw_set_draw_area(0, 0, 1023, 511);
    }

    void fill_vram() {
        for (uint16_t& p : vram) p = static_cast<uint16_t>(rng());
        for (int i = 0; i < 40000; ++i) vram[static_cast<size_t>(pick(0, 1024 * 512 - 1))] = 0;
    }

    // Answers how many of the `n` sprites drew.
    int compare(int n, int32_t scale) {
        sw_renderer_set_scale(scale);
        gpu_vram_dirty_set_tracking(1);
        const size_t scaled_n = scale > 1 ? size_t(1024 * scale) * size_t(512 * scale) : 0;
        auto* scaled = const_cast<uint16_t*>(sw_scaled_vram());
        std::vector<uint16_t> before, fast, scaled_before(scaled_n), scaled_fast(scaled_n);
        int drew = 0;
        for (int i = 0; i < n; ++i) {
            if (i % 64 == 0) fill_vram();
            random_state();
            const Sprite s = random_sprite();
            before = vram;
            if (scaled) std::memcpy(scaled_before.data(), scaled, scaled_n * 2);

            gpu_vram_dirty_clear();
            sw_draw_textured_rect(s.x, s.y, s.w, s.h, s.u, s.v, s.clut_x, s.clut_y, s.page);
            fast = vram;
            if (scaled) std::memcpy(scaled_fast.data(), scaled, scaled_n * 2);
            uint64_t dirty_fast[8];
            std::memcpy(dirty_fast, gpu_vram_dirty_mask(), sizeof dirty_fast);

            vram = before;
            if (scaled) std::memcpy(scaled, scaled_before.data(), scaled_n * 2);
            gpu_vram_dirty_clear();
            const Tex tex = make_tex(s.clut_x, s.clut_y, s.page);
            reference_rect(native_target(), s.x, s.y, s.w, s.h, s.u, s.v, tex);
            if (scaled)
                reference_rect(scaled_target(), s.x * scale, s.y * scale, s.w * scale, s.h * scale, s.u, s.v, tex);

            EXPECT_EQ(std::memcmp(fast.data(), vram.data(), vram.size() * 2), 0)
                << "sprite " << i << " at " << s.x << "," << s.y << " size " << s.w << "x" << s.h;
            if (scaled) {
                EXPECT_EQ(std::memcmp(scaled_fast.data(), scaled, scaled_n * 2), 0) << "sprite " << i << " (scaled)";
            }
            EXPECT_EQ(std::memcmp(dirty_fast, gpu_vram_dirty_mask(), sizeof dirty_fast), 0)
                << "sprite " << i << ": dirty rows differ";
            if (HasFailure()) return drew;
            drew += std::memcmp(before.data(), vram.data(), vram.size() * 2) != 0;
        }
        return drew;
    }
};

TEST_F(SwRectReference, SpritesMatchThePerPixelLoop) {
    // Most sprites draw something; the rest are clipped away.
    EXPECT_GT(compare(600, 1), 300);
    EXPECT_GT(compare(80, 2), 40);
}

}  // namespace
