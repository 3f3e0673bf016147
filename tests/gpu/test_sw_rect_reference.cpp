// The textured rectangle writer against the plain per-pixel loop it
// replaced: random sprites under random drawing state (blend modes, mask
// bits, texture windows and depths, modulation, raw texturing, interlaced
// row skips, drawing areas, scale 2), some of them over their own texture
// page or palette, must leave VRAM, the scaled copy and the dirty-row mask
// exactly as the loop leaves them.
#include <algorithm>
#include <string>

#include "gpu/soft/sw_internal.h"
#include "tests/gpu/sw_random_reference.h"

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

class SwRectReference : public SwRandomReference {
protected:
    SwRectReference() : SwRandomReference(20261215) {}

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

    // Runs `n` random sprites through the writer and the per-pixel loop;
    // answers how many of them drew.
    int compare(int n, int32_t scale) {
        return SwRandomReference::compare(
            n, scale,
            [&] {
                random_state(false);
                return random_sprite();
            },
            [](const Sprite& s) { sw_draw_textured_rect(s.x, s.y, s.w, s.h, s.u, s.v, s.clut_x, s.clut_y, s.page); },
            [&](const Sprite& s, int32_t k) {
                const Tex tex = make_tex(s.clut_x, s.clut_y, s.page);
                reference_rect(native_target(), s.x, s.y, s.w, s.h, s.u, s.v, tex);
                if (k > 1) reference_rect(scaled_target(), s.x * k, s.y * k, s.w * k, s.h * k, s.u, s.v, tex);
            },
            [](const Sprite& s) {
                return "sprite at " + std::to_string(s.x) + "," + std::to_string(s.y) + " size " + std::to_string(s.w) +
                       "x" + std::to_string(s.h);
            });
    }
};

TEST_F(SwRectReference, SpritesMatchThePerPixelLoop) {
    // Most sprites draw something; the rest are clipped away.
    EXPECT_GT(compare(600, 1), 300);
    EXPECT_GT(compare(80, 2), 40);
}

}  // namespace
