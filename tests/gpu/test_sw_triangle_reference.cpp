// The specialised triangle span writers against the plain per-pixel loop
// they replaced (sw_triangles_reference.h): random triangles of every kind
// under random drawing state (blend modes, mask bits, texture windows and
// depths, modulation, raw texturing, perspective, filtering, interlaced row
// skips, drawing areas, scale 2 with precise vertices, the wide target with
// its views) must leave VRAM, the scaled copy, the wide buffer and the
// dirty-row mask exactly as the reference leaves them.
#include <cstdint>
#include <string>

#include "tests/gpu/sw_random_reference.h"
#include "tests/gpu/sw_triangles_reference.h"

namespace {

using sw::clamp_i;

class SwTriangleReference : public SwRandomReference {
protected:
    SwTriangleReference() : SwRandomReference(20261214) {}

    // Textured triangles drawn over their own texture page and palette row.
    bool over_own_texture = false;
    // 8-bit textured triangles whose palette wraps around the end of its
    // VRAM row, drawn across that row.
    bool over_wrapped_palette = false;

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
        if (over_wrapped_palette) {
            t.kind = pick(2, 3);
            t.page = static_cast<uint16_t>(pick(0, 15) | pick(0, 1) << 4 | 1 << 7 | pick(0, 3) << 5);
            t.clut_x = static_cast<uint16_t>(pick(49, 63) * 16);
            t.clut_y = static_cast<uint16_t>(clamp_i(cy + pick(-size, size) / 2, 0, 511));
            for (int i = 0; i < 3; ++i) t.x[i] = (i == 0 ? pick(0, 200) : pick(700, 1100));
        }
        t.raw = chance(20);
        t.persp = chance(25);
        t.precise = chance(20);
        return t;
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

    // Runs `n` random triangles through both paths from the same VRAM and
    // state; answers how many of them drew. With a wide target, each
    // triangle has a view of its own.
    int compare(int n, int32_t scale) {
        return SwRandomReference::compare(
            n, scale,
            [&] {
                random_state(true);
                if (wide_width > 0) sw_wide_set_view(chance(70), pick(-60, 60), pick(0, 30), pick(0, 30));
                return random_tri();
            },
            [&](const Tri& t) { draw_fast(t); }, [&](const Tri& t, int32_t) { draw_reference(t); },
            [](const Tri& t) { return "triangle of kind " + std::to_string(t.kind); });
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

// A palette that wraps around its row is read from a copy: a span must see
// the entries that the spans before it (drawn over the palette row) wrote.
TEST_F(SwTriangleReference, TrianglesOverTheirWrappedPaletteMatchThePerPixelLoop) {
    over_wrapped_palette = true;
    EXPECT_GT(compare(300, 1), 150);
}

// Gouraud triangles whose planes reach from a few pixels to 2^21 across
// (areas on both sides of what the eight-lane colour stepper takes, and
// slivers whose colours change by many steps a pixel), each seen through a
// small drawing area so that the per-pixel loop stays quick.
TEST_F(SwTriangleReference, GouraudPlanesOfEverySizeMatchThePerPixelLoop) {
    const int drew = SwRandomReference::compare(
        200, 1,
        [&] {
            random_state(false);
            const int32_t cx = pick(40, 980), cy = pick(40, 470);
            sw_set_draw_area(cx - pick(0, 24), cy - pick(0, 24), cx + pick(0, 24), cy + pick(0, 24));
            Tri t{};
            t.kind = 1;
            const int32_t reach = 1 << pick(2, 21);
            for (int i = 0; i < 3; ++i) {
                t.x[i] = cx + pick(-reach, reach);
                t.y[i] = cy + pick(-reach, reach);
                t.c[i] = static_cast<uint32_t>(rng()) & 0x7FFF;
            }
            if (chance(30)) {  // a sliver: two vertices a pixel or two apart
                t.x[1] = t.x[0] + pick(-2, 2);
                t.y[1] = t.y[0] + pick(-2, 2);
            }
            return t;
        },
        [&](const Tri& t) { draw_fast(t); }, [&](const Tri& t, int32_t) { draw_reference(t); },
        [](const Tri& t) {
            return "Gouraud triangle (" + std::to_string(t.x[0]) + ", " + std::to_string(t.y[0]) + ") (" +
                   std::to_string(t.x[1]) + ", " + std::to_string(t.y[1]) + ") (" + std::to_string(t.x[2]) + ", " +
                   std::to_string(t.y[2]) + ")";
        });
    EXPECT_GT(drew, 50);
}

TEST_F(SwTriangleReference, ScaledTargetMatchesThePerPixelLoop) {
    EXPECT_GT(compare(300, 2), 150);
}

// The wide target is drawn in the same walk as the native VRAM (scale 1) or
// the scaled copy (scale 2) where it can be; the reference draws each target
// in turn. Triangles over their own texture keep the turns at scale 1.
TEST_F(SwTriangleReference, WideTargetMatchesThePerPixelLoop) {
    wide_width = 424, wide_margin = 52;
    EXPECT_GT(compare(2000, 1), 1000);
    EXPECT_GT(compare(200, 2), 100);
    over_own_texture = true;
    EXPECT_GT(compare(300, 1), 150);
}

}  // namespace
