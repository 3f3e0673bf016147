// The OpenGL renderer's texture filters and level of detail, by pictures on
// a real GL: a magnified checker stays exact with nearest sampling and is
// smoothed by bilinear filtering, stable filtering smooths 3D geometry only,
// the edge-directed filter rounds a staircase while keeping the checker's
// sharp texels, and level of detail averages a minified checker on 3D
// geometry. The pictures are kept as test artefacts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "gl_fixture.h"
#include "gpu/renderer_front.h"
#include "gpu/scene_textures.h"
#include "render/gl_renderer.h"
#include "test_artefact.h"

namespace {

using fennrel_test::argb_of;
using fennrel_test::GlRender;
using fennrel_test::gl_on_a_display;

using gpu_scene::rgb15;

constexpr uint16_t kLight = 0x7FFF;  // white
constexpr int kDarkR = 2, kDarkG = 4, kDarkB = 8;
const uint16_t kDark = rgb15(kDarkR, kDarkG, kDarkB);

// Page 8 (x 512): a 15-bit texture of `size` x `size` texels.
constexpr int kPageX = 512;
constexpr uint16_t kPage = 8 | 2 << 7;  // page x 8, 15-bit

template <typename F>
void upload_texture(int size, F texel) {
    std::vector<uint16_t> words(size_t(size) * size_t(size));
    for (int v = 0; v < size; ++v)
        for (int u = 0; u < size; ++u) words[size_t(v * size + u)] = texel(u, v);
    gr_vram_transfer_in(kPageX, 0, size, size, words.data());
}

// A textured quad as two triangles (not a sprite): (x, y) to (x + w, y + h)
// sampling texels 0..tex by 0..tex. `precise` arms sub-pixel positions, as
// the precise geometry of 3D scenes does.
void draw_quad(int x, int y, int w, int h, int tex, bool precise) {
    auto arm = [&](int x0, int y0, int x1, int y1, int x2, int y2) {
        if (precise) gr_set_precise_triangle(1, x0 << 16, y0 << 16, x1 << 16, y1 << 16, x2 << 16, y2 << 16);
    };
    arm(x, y, x + w, y, x, y + h);
    gr_draw_textured_triangle(x, y, 0, 0, x + w, y, tex, 0, x, y + h, 0, tex, 0, 0, kPage);
    arm(x + w, y, x, y + h, x + w, y + h);
    gr_draw_textured_triangle(x + w, y, tex, 0, x, y + h, 0, tex, x + w, y + h, tex, tex, 0, 0, kPage);
}

// The GL picture of VRAM's top-left 320 x 240, kept as an artefact.
std::vector<uint16_t> peek(const char* name) {
    std::vector<uint16_t> gl(320 * 240);
    EXPECT_EQ(gl_renderer_fbo_peek(0, 0, 320, 240, gl.data()), 1);
    std::vector<uint32_t> argb(gl.size());
    for (size_t i = 0; i < gl.size(); ++i) argb[i] = argb_of(gl[i]);
    fennrel_test::write_argb_png(fennrel_test::artefact_path(name), argb, 320, 240);
    return gl;
}

int red(uint16_t p) { return p & 31; }

// The colours found in a w x h block at (x, y).
std::set<uint16_t> colours_in(const std::vector<uint16_t>& pic, int x, int y, int w, int h) {
    std::set<uint16_t> found;
    for (int j = y; j < y + h; ++j)
        for (int i = x; i < x + w; ++i) found.insert(uint16_t(pic[size_t(j * 320 + i)] & 0x7FFF));
    return found;
}

class GlFilters : public GlRender {
protected:
    bool start() {
        if (!open(1)) return false;
        gr_set_draw_area(0, 0, 319, 239);
        gr_set_draw_offset(0, 0);
        gr_fill_rect(0, 0, 320, 240, 0);
        gr_set_color_modulation(128, 128, 128, 1);  // raw texels
        return true;
    }
    void reset() {
        gr_fill_rect(0, 0, 320, 240, 0);
        gr_set_texture_filter(0);
        gl_renderer_set_texture_lod(0, 1);
    }
};

// A 4 x 4 checker magnified 16 times (64 x 64 pixels), once per filter.
// Nearest: every pixel is its texel. Bilinear: the middle of a texel keeps
// its colour, the seam between two texels is a mix, and the colours ramp
// monotonically across it. Stable, on 2D geometry: the nearest picture.
// Edge-directed: the checker has no edge to follow, so it stays exact.
void MagnifiedCheckerNearestStaysExactAndBilinearSmooths() {
    auto checker = [](int u, int v) { return ((u + v) & 1) ? kDark : kLight; };
    upload_texture(4, checker);
    for (int mode = 0; mode < 4; ++mode) {
        gr_set_texture_filter(mode);
        ASSERT_EQ(gr_texture_filter(), mode);
        draw_quad(mode * 80, 0, 64, 64, 4, false);
    }
    const std::vector<uint16_t> pic = peek("gl_filter_checker.png");
    auto at = [&](int x, int y) { return uint16_t(pic[size_t(y * 320 + x)] & 0x7FFF); };
    for (int mode : {0, 2, 3}) {
        int wrong = 0;
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x) wrong += at(mode * 80 + x, y) != checker(x / 16, y / 16);
        EXPECT_EQ(wrong, 0) << "filter " << mode << ": pixels that are not their texel";
    }
    // Bilinear, along the row through the middle of the first texel row.
    const int bx = 80, y = 8;
    EXPECT_GE(red(at(bx + 7, y)), 29) << "the middle of a texel keeps its colour";
    EXPECT_LE(red(at(bx + 23, y)), kDarkR + 2);
    const int seam = red(at(bx + 16, y));
    EXPECT_GT(seam, kDarkR + 4) << "the seam is a mix";
    EXPECT_LT(seam, 31 - 4);
    for (int x = bx + 7; x < bx + 23; ++x)
        EXPECT_GE(red(at(x, y)), red(at(x + 1, y))) << "light to dark ramps down at x " << x - bx;
    EXPECT_GE(colours_in(pic, bx, 0, 64, 64).size(), 8u);
    EXPECT_EQ(colours_in(pic, 0, 0, 64, 64).size(), 2u);
}

// Stable filtering is for 3D geometry: with precise vertices the magnified
// checker is smoothed like bilinear, without them it samples the nearest
// texel (checked in the test above).
void StableFilterSmoothsPreciseGeometryOnly() {
    upload_texture(4, [](int u, int v) { return ((u + v) & 1) ? kDark : kLight; });
    gr_set_texture_filter(2);
    draw_quad(0, 0, 64, 64, 4, true);
    draw_quad(80, 0, 64, 64, 4, false);
    const std::vector<uint16_t> pic = peek("gl_filter_stable.png");
    EXPECT_GE(colours_in(pic, 0, 0, 64, 64).size(), 8u) << "3D: smoothed";
    EXPECT_EQ(colours_in(pic, 80, 0, 64, 64).size(), 2u) << "2D: nearest";
}

// A staircase edge (light above the diagonal, dark below) magnified 8 times:
// nearest shows the stairs in two colours; the edge-directed filter blends
// the steps' corners toward the diagonal, so mixed colours appear, only
// along the edge.
void EdgeDirectedFilterRoundsAStaircase() {
    upload_texture(8, [](int u, int v) { return u > v ? kLight : kDark; });
    gr_set_texture_filter(0);
    draw_quad(0, 0, 64, 64, 8, false);
    gr_set_texture_filter(3);
    draw_quad(80, 0, 64, 64, 8, false);
    const std::vector<uint16_t> pic = peek("gl_filter_edge.png");
    EXPECT_EQ(colours_in(pic, 0, 0, 64, 64).size(), 2u);
    int mixed = 0, mixed_off_edge = 0;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            const uint16_t p = uint16_t(pic[size_t(y * 320 + 80 + x)] & 0x7FFF);
            if (p == kLight || p == kDark) continue;
            ++mixed;
            mixed_off_edge += std::abs(x - y) > 16;
        }
    EXPECT_GT(mixed, 32) << "the steps' corners are blended";
    EXPECT_EQ(mixed_off_edge, 0) << "flat areas keep their colour";
}

// A checker of single texels (64 x 64) drawn into 16 x 16 pixels: nearest
// sampling aliases into the two pure colours; with level of detail on, 3D
// geometry takes each pixel's footprint average (mid grey), and 2D geometry
// keeps the console's texel.
void LevelOfDetailAveragesAMinifiedChecker() {
    upload_texture(64, [](int u, int v) { return ((u + v) & 1) ? kDark : kLight; });
    gr_set_texture_filter(0);
    draw_quad(0, 0, 16, 16, 64, true);
    gl_renderer_set_texture_lod(1, 4);
    EXPECT_EQ(gl_renderer_texture_lod(), 1);
    draw_quad(40, 0, 16, 16, 64, true);
    draw_quad(80, 0, 16, 16, 64, false);
    const std::vector<uint16_t> pic = peek("gl_filter_lod.png");
    const int mid = (31 + kDarkR) / 2;
    int pure = 0, averaged = 0, pure_2d = 0;
    for (int y = 1; y < 15; ++y)
        for (int x = 1; x < 15; ++x) {
            const uint16_t off = uint16_t(pic[size_t(y * 320 + x)] & 0x7FFF);
            const uint16_t on = uint16_t(pic[size_t(y * 320 + 40 + x)] & 0x7FFF);
            const uint16_t flat = uint16_t(pic[size_t(y * 320 + 80 + x)] & 0x7FFF);
            pure += off == kLight || off == kDark;
            averaged += std::abs(red(on) - mid) <= 2;
            pure_2d += flat == kLight || flat == kDark;
        }
    EXPECT_EQ(pure, 14 * 14) << "without level of detail: the texels themselves";
    EXPECT_EQ(averaged, 14 * 14) << "with it: the footprint's average";
    EXPECT_EQ(pure_2d, 14 * 14) << "2D geometry is not averaged";
}

// The cases above on one GL context (each test re-runs the executable under
// Xvfb and compiles the programs, which costs more than the drawing).
TEST_F(GlFilters, PicturesOfEachFilter) {
    if (!gl_on_a_display()) return;
    if (!start()) GTEST_SKIP() << "no OpenGL 3.3 core context";
    {
        SCOPED_TRACE("MagnifiedCheckerNearestStaysExactAndBilinearSmooths");
        reset();
        MagnifiedCheckerNearestStaysExactAndBilinearSmooths();
    }
    {
        SCOPED_TRACE("StableFilterSmoothsPreciseGeometryOnly");
        reset();
        StableFilterSmoothsPreciseGeometryOnly();
    }
    {
        SCOPED_TRACE("EdgeDirectedFilterRoundsAStaircase");
        reset();
        EdgeDirectedFilterRoundsAStaircase();
    }
    {
        SCOPED_TRACE("LevelOfDetailAveragesAMinifiedChecker");
        reset();
        LevelOfDetailAveragesAMinifiedChecker();
    }
}

}  // namespace
