// The specialised triangle span writers against the plain per-pixel loop
// they replaced (sw_triangles_reference.h): random triangles of every kind
// under random drawing state (blend modes, mask bits, texture windows and
// depths, modulation, raw texturing, perspective, filtering, interlaced row
// skips, drawing areas, scale 2 with precise vertices) must leave VRAM, the
// scaled copy and the dirty-row mask exactly as the reference leaves them.
#include <cstring>
#include <random>

#include "tests/gpu/sw_fixture.h"
#include "tests/gpu/sw_triangles_reference.h"

namespace {

using sw::clamp_i;

class SwTriangleReference : public SwTest {
protected:
    std::mt19937 rng{20261214};
    // Textured triangles drawn over their own texture page and palette row.
    bool over_own_texture = false;

    int32_t pick(int32_t lo, int32_t hi) { return std::uniform_int_distribution<int32_t>(lo, hi)(rng); }
    bool chance(int percent) { return pick(0, 99) < percent; }

    void fill_vram() {
        for (uint16_t& p : vram) p = static_cast<uint16_t>(rng());
        // Some transparent texels and some mask bits in plenty.
        for (int i = 0; i < 40000; ++i) vram[static_cast<size_t>(pick(0, 1024 * 512 - 1))] = 0;
    }

    struct Tri {
        int kind;  // 0 flat, 1 Gouraud, 2 textured, 3 shaded textured
        int32_t x[3], y[3], u[3], v[3];
        uint32_t c[3];
        uint16_t clut_x, clut_y, page;
        int32_t raw;
        bool persp;
        float z[3];
        bool precise;
        int32_t px[3], py[3];
    };

    Tri random_tri() {
        Tri t{};
        t.kind = pick(0, 3);
        const int size = chance(10) ? 600 : (chance(50) ? 24 : 96);
        const int32_t cx = pick(-40, 1060), cy = pick(-40, 550);
        for (int i = 0; i < 3; ++i) {
            t.x[i] = cx + pick(-size, size);
            t.y[i] = cy + pick(-size, size);
            if (chance(1)) t.x[i] = pick(-3000000, 3000000);
            t.u[i] = pick(0, 255);
            t.v[i] = pick(0, 255);
            t.c[i] = static_cast<uint32_t>(rng()) & 0xFFFFFF;
            t.z[i] = chance(10) ? 1e-13f : static_cast<float>(pick(1, 4000)) / 64.0f;
            t.px[i] = clamp_i(t.x[i], -30000, 30000) * 65536 + pick(-32768, 32767);
            t.py[i] = clamp_i(t.y[i], -30000, 30000) * 65536 + pick(-32768, 32767);
        }
        if (chance(5)) t.y[1] = t.y[0];  // a flat top
        t.clut_x = static_cast<uint16_t>(pick(0, 63) * 16);
        t.clut_y = static_cast<uint16_t>(pick(0, 511));
        t.page = static_cast<uint16_t>(pick(0, 0x1FF));
        if (over_own_texture) {
            t.kind = pick(2, 3);
            const int32_t px = clamp_i(cx + pick(-100, 40), 0, 1023) / 64, py = cy >= 256 ? 1 : 0;
            t.page = static_cast<uint16_t>(px | py << 4 | pick(0, 2) << 7 | pick(0, 3) << 5);
            t.clut_x = static_cast<uint16_t>(clamp_i(cx + pick(-size, 0), 0, 1023) & ~15);
            t.clut_y = static_cast<uint16_t>(clamp_i(cy + pick(-size, size) / 2, 0, 511));
        }
        t.raw = chance(20);
        t.persp = chance(25);
        t.precise = chance(20);
        return t;
    }

    void random_state() {
        sw_set_semi_transparency(chance(50), pick(0, 3));
        sw_set_mask_bits(chance(30), chance(30));
        sw_set_texture_window(chance(60) ? 0 : static_cast<uint32_t>(rng()) & 0xFFFFF);
        if (chance(40))
            sw_set_color_modulation(0x80, 0x80, 0x80, chance(30));
        else
            sw_set_color_modulation(pick(0, 255), pick(0, 255), pick(0, 255), chance(30));
        sw_set_texture_filter(chance(15));
        set_skipped_row(chance(20) ? pick(0, 1) : -1);
        if (chance(30))
            sw_set_draw_area(pick(0, 500), pick(0, 250), pick(400, 1023), pick(200, 511));
        else
            sw_set_draw_area(0, 0, 1023, 511);
    }

    // Arms the one-primitive switches both paths consume.
    void arm(const Tri& t) {
        sw_set_perspective_triangle(t.persp, t.z[0], t.z[1], t.z[2]);
        sw_set_precise_triangle(t.precise, t.px[0], t.py[0], t.px[1], t.py[1], t.px[2], t.py[2]);
    }

    void draw_fast(const Tri& t) {
        arm(t);
        const uint16_t c555[3] = {static_cast<uint16_t>(t.c[0] & 0x7FFF), static_cast<uint16_t>(t.c[1] & 0x7FFF),
                                  static_cast<uint16_t>(t.c[2] & 0x7FFF)};
        switch (t.kind) {
            case 0: sw_draw_flat_triangle(t.x[0], t.y[0], t.x[1], t.y[1], t.x[2], t.y[2], c555[0]); break;
            case 1:
                sw_draw_gouraud_triangle(t.x[0], t.y[0], c555[0], t.x[1], t.y[1], c555[1], t.x[2], t.y[2], c555[2]);
                break;
            case 2:
                sw_draw_textured_triangle(t.x[0], t.y[0], t.u[0], t.v[0], t.x[1], t.y[1], t.u[1], t.v[1], t.x[2],
                                          t.y[2], t.u[2], t.v[2], t.clut_x, t.clut_y, t.page);
                break;
            default:
                sw_draw_shaded_textured_triangle(t.x[0], t.y[0], t.u[0], t.v[0], t.c[0], t.x[1], t.y[1], t.u[1],
                                                 t.v[1], t.c[1], t.x[2], t.y[2], t.u[2], t.v[2], t.c[2], t.clut_x,
                                                 t.clut_y, t.page, t.raw);
                break;
        }
    }

    void draw_reference(const Tri& t) {
        arm(t);
        const uint16_t c555[3] = {static_cast<uint16_t>(t.c[0] & 0x7FFF), static_cast<uint16_t>(t.c[1] & 0x7FFF),
                                  static_cast<uint16_t>(t.c[2] & 0x7FFF)};
        switch (t.kind) {
            case 0: sw_ref::draw_flat_triangle(t.x[0], t.y[0], t.x[1], t.y[1], t.x[2], t.y[2], c555[0]); break;
            case 1:
                sw_ref::draw_gouraud_triangle(t.x[0], t.y[0], c555[0], t.x[1], t.y[1], c555[1], t.x[2], t.y[2],
                                              c555[2]);
                break;
            default:
                sw_ref::draw_textured_triangle(t.x[0], t.y[0], t.u[0], t.v[0], t.c[0], t.x[1], t.y[1], t.u[1], t.v[1],
                                               t.c[1], t.x[2], t.y[2], t.u[2], t.v[2], t.c[2], t.clut_x, t.clut_y,
                                               t.page, t.kind == 3 ? t.raw : sw::g.raw, t.kind == 3);
                break;
        }
    }

    static size_t first_difference(const uint16_t* a, const uint16_t* b, size_t n) {
        if (std::memcmp(a, b, n * 2) == 0) return n;
        size_t i = 0;
        while (a[i] == b[i]) ++i;
        return i;
    }

    // Runs `n` random triangles through both paths from the same VRAM and
    // state; answers how many of them drew.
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
            const Tri t = random_tri();
            before = vram;
            if (scaled) std::memcpy(scaled_before.data(), scaled, scaled_n * 2);

            gpu_vram_dirty_clear();
            draw_fast(t);
            fast = vram;
            if (scaled) std::memcpy(scaled_fast.data(), scaled, scaled_n * 2);
            uint64_t dirty_fast[8];
            std::memcpy(dirty_fast, gpu_vram_dirty_mask(), sizeof dirty_fast);

            vram = before;
            if (scaled) std::memcpy(scaled, scaled_before.data(), scaled_n * 2);
            gpu_vram_dirty_clear();
            draw_reference(t);

            const size_t at = first_difference(fast.data(), vram.data(), vram.size());
            EXPECT_EQ(at, vram.size()) << "triangle " << i << " kind " << t.kind << ": first differing pixel ("
                                       << at % 1024 << ", " << at / 1024 << ")";
            if (scaled) {
                const size_t sat = first_difference(scaled_fast.data(), scaled, scaled_n);
                EXPECT_EQ(sat, scaled_n) << "triangle " << i << " kind " << t.kind << ": first differing scaled pixel ("
                                         << sat % size_t(1024 * scale) << ", " << sat / size_t(1024 * scale) << ")";
            }
            EXPECT_EQ(std::memcmp(dirty_fast, gpu_vram_dirty_mask(), sizeof dirty_fast), 0)
                << "triangle " << i << ": dirty rows differ";
            if (HasFailure()) return drew;
            drew += std::memcmp(before.data(), vram.data(), vram.size() * 2) != 0;
        }
        return drew;
    }
};

TEST_F(SwTriangleReference, NativeTargetMatchesThePerPixelLoop) {
    // Most triangles draw something; the rest are clipped away or empty.
    EXPECT_GT(compare(3000, 1), 2000);
}

// Pixels written early in a span may be texels or palette entries read later
// in it: the writers must read and write in pixel order there.
TEST_F(SwTriangleReference, TrianglesOverTheirOwnTextureMatchThePerPixelLoop) {
    over_own_texture = true;
    EXPECT_GT(compare(300, 1), 150);
}

TEST_F(SwTriangleReference, ScaledTargetMatchesThePerPixelLoop) {
    EXPECT_GT(compare(300, 2), 150);
}

}  // namespace
