// PGXP depth on a real GL (Mesa's llvmpipe under Xvfb): opaque precise
// triangles with their depths are depth-tested against each other, so the
// order they arrive in no longer decides what is in front; semi-transparent
// ones never are. Also the depth clears and their reasons, and seam
// widening.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "gl_fixture.h"
#include "gpu/renderer_front.h"
#include "gpu/scene_textures.h"
#include "render/gl/gl_pgxp.h"
#include "render/gl_renderer.h"
#include "temp_folder.h"

namespace {

using fennrel_test::GlRender;
using gpu_scene::rgb15;

class GlPgxp : public GlRender {
protected:
    void TearDown() override {
        gl_renderer_set_pgxp_depth(0);
        gl_renderer_set_pgxp_seam(0);
        gl_renderer_set_pgxp_color_perspective(0);
        gl_renderer_set_pgxp_depth_threshold(0.0f);
        gr_set_semi_transparency(0, 0);
        GlRender::TearDown();
    }

    bool start() {
        if (!open(1)) return false;
        gl_renderer_set_dithering(0);
        gr_set_draw_area(0, 0, 127, 127);
        gr_set_draw_offset(0, 0);
        gr_fill_rect(0, 0, 128, 128, 0);
        return true;
    }

    // A flat triangle with precise positions and per-vertex depths.
    static void tri(const int (&xy)[6], const float (&z)[3], uint16_t colour) {
        gr_set_precise_triangle(1, xy[0] << 16, xy[1] << 16, xy[2] << 16, xy[3] << 16, xy[4] << 16, xy[5] << 16);
        gr_set_depth_triangle(1, z[0], z[1], z[2]);
        gr_draw_flat_triangle(xy[0], xy[1], xy[2], xy[3], xy[4], xy[5], colour);
    }

    static std::vector<uint32_t> read() {
        std::vector<uint32_t> px(128 * 128);
        gl_read_display_argb(0, 0, 128, 128, px.data(), 128 * 4, int64_t(px.size()), nullptr, nullptr);
        return px;
    }
};

constexpr int kShape[6] = {0, 0, 100, 0, 0, 100};
// Near at the left, far at the right: it crosses the flat one at depth 2000.
constexpr float kSlope[3] = {1200.0f, 3000.0f, 1200.0f};
constexpr float kFlat[3] = {2000.0f, 2000.0f, 2000.0f};

uint32_t at(const std::vector<uint32_t>& p, int x, int y) { return p[size_t(y) * 128 + size_t(x)] & 0xFFFFFFu; }

TEST_F(GlPgxp, IntersectingTrianglesAreDepthCorrectOnlyWithDepthOn) {
    if (!fennrel_test::gl_on_a_display()) return;
    if (!start()) GTEST_SKIP() << "no OpenGL 3.3 core context";
    const uint16_t red = rgb15(31, 0, 0), green = rgb15(0, 31, 0);
    struct Case {
        bool depth, slope_first;
        uint32_t left, right;  // expected at (5, 5) and (80, 5)
    } cases[] = {
        {true, true, 0xF80000, 0x00F800},
        {true, false, 0xF80000, 0x00F800},
        {false, true, 0x00F800, 0x00F800},   // painter's order: the last one drawn
        {false, false, 0xF80000, 0xF80000},
    };
    for (const Case& c : cases) {
        gl_renderer_set_pgxp_depth(c.depth ? 1 : 0);
        gl_renderer_present_vram(0, 0, 128, 128, 0, 1);  // a new frame
        gr_fill_rect(0, 0, 128, 128, 0);
        if (c.slope_first) {
            tri(kShape, kSlope, red);
            tri(kShape, kFlat, green);
        } else {
            tri(kShape, kFlat, green);
            tri(kShape, kSlope, red);
        }
        const std::vector<uint32_t> p = read();
        EXPECT_EQ(at(p, 5, 5), c.left) << c.depth << c.slope_first;
        EXPECT_EQ(at(p, 80, 5), c.right) << c.depth << c.slope_first;
        EXPECT_EQ(at(p, 110, 110), 0u);
    }
}

TEST_F(GlPgxp, SemiTransparentAndNearTrianglesAreNotDepthTested) {
    if (!fennrel_test::gl_on_a_display()) return;
    if (!start()) GTEST_SKIP() << "no OpenGL 3.3 core context";
    gl_renderer_set_pgxp_depth(1);
    uint64_t tested = 0;
    const float near[3] = {1100.0f, 1100.0f, 1100.0f}, far[3] = {5000.0f, 5000.0f, 5000.0f};
    tri(kShape, near, rgb15(16, 0, 0));
    gr_set_semi_transparency(1, 1);  // additive, far behind: drawn over all the same
    tri(kShape, far, rgb15(0, 16, 0));
    gr_set_semi_transparency(0, 0);
    std::vector<uint32_t> p = read();
    EXPECT_EQ(at(p, 5, 5), 0x808000u);
    gl_renderer_pgxp_render_stats(&tested, nullptr, nullptr);
    EXPECT_EQ(tested, 1u);
    // One depth nearer than the threshold (1024): drawn without the test.
    const float close[3] = {5000.0f, 900.0f, 5000.0f};
    tri(kShape, close, rgb15(0, 0, 31));
    p = read();
    EXPECT_EQ(at(p, 5, 5), 0x0000F8u);
    gl_renderer_pgxp_render_stats(&tested, nullptr, nullptr);
    EXPECT_EQ(tested, 1u);
}

TEST_F(GlPgxp, DepthClearsAndTheirReasons) {
    if (!fennrel_test::gl_on_a_display()) return;
    if (!start()) GTEST_SKIP() << "no OpenGL 3.3 core context";
    gl_renderer_set_pgxp_depth(1);
    auto clears = [] {
        uint64_t n = 0;
        gl_renderer_pgxp_render_stats(nullptr, &n, nullptr);
        return n;
    };
    const float a[3] = {2000, 2000, 2000}, b[3] = {9000, 9000, 9000}, c[3] = {9150, 9150, 9150};
    // Threshold 0: far apart in depth, one clear.
    tri(kShape, a, 1);
    tri(kShape, b, 2);
    EXPECT_EQ(clears(), 1u);
    // Threshold 100: 150 beyond the previous average clears with reason 3.
    gl_renderer_set_pgxp_depth_threshold(100.0f);
    tri(kShape, c, 3);
    EXPECT_EQ(clears(), 2u);
    uint64_t reasons[5] = {};
    gl_renderer_pgxp_depth_clear_reasons(reasons);
    EXPECT_EQ(reasons[0], 1u);
    EXPECT_EQ(reasons[3], 1u);
    // A fill, a draw-area change and a presented frame each clear again at
    // the next depth-tested triangle.
    gr_fill_rect(0, 0, 8, 8, 0);
    tri(kShape, c, 3);
    gr_set_draw_area(0, 0, 126, 127);
    tri(kShape, c, 3);
    gl_renderer_present_vram(0, 0, 128, 128, 0, 1);
    tri(kShape, c, 3);
    tri(kShape, c, 3);
    gl_renderer_pgxp_depth_clear_reasons(reasons);
    EXPECT_EQ(reasons[2], 1u);
    EXPECT_EQ(reasons[1], 1u);
    EXPECT_EQ(reasons[4], 1u);
    EXPECT_EQ(clears(), 5u);
}

// The triangle log writes while "<file>.on" exists: a clear line, then one
// line per precise triangle.
TEST_F(GlPgxp, TriangleLogWhileSwitchedOn) {
    if (!fennrel_test::gl_on_a_display()) return;
    const fennrel_test::TempFolder dir("fennrel-trilog-");
    const std::string log = (dir.path() / "tri.log").string();
    setenv("PSX_PGXP_TRI_LOG", log.c_str(), 1);
    if (!start()) GTEST_SKIP() << "no OpenGL 3.3 core context";
    gl_renderer_set_pgxp_depth(1);
    std::FILE* on = std::fopen((log + ".on").c_str(), "w");
    ASSERT_NE(on, nullptr);
    std::fclose(on);
    tri(kShape, kFlat, 1);
    std::remove((log + ".on").c_str());
    tri(kShape, kFlat, 1);  // not logged: the switch file is gone
    unsetenv("PSX_PGXP_TRI_LOG");
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(),
              "C\nG 1 -1 1 0.000 0.000 2000.0 100.000 0.000 2000.0 0.000 100.000 2000.0 area 0 0 127 127\n");
}

// Seams at 2x: a depth-tested textured triangle is widened ("wide": half a
// pixel); nothing is widened with seams off or when semi-transparent.
TEST_F(GlPgxp, SeamsWidenDepthTestedTexturedTriangles) {
    if (!fennrel_test::gl_on_a_display()) return;
    if (!open(2)) GTEST_SKIP() << "no OpenGL 3.3 core context";
    gr_set_draw_area(0, 0, 127, 127);
    gr_set_draw_offset(0, 0);
    gl_renderer_set_pgxp_depth(1);
    auto seams = [] {
        uint64_t n = 0;
        gl_renderer_pgxp_render_stats(nullptr, nullptr, &n);
        return n;
    };
    auto textured = [](const int (&xy)[6]) {
        gr_set_precise_triangle(1, xy[0] << 16, xy[1] << 16, xy[2] << 16, xy[3] << 16, xy[4] << 16, xy[5] << 16);
        gr_set_depth_triangle(1, 2000.0f, 2000.0f, 2000.0f);
        gr_set_color_modulation(128, 128, 128, 0);
        gr_draw_textured_triangle(xy[0], xy[1], 0, 0, xy[2], xy[3], 31, 0, xy[4], xy[5], 0, 31, 0, 0, 2 << 7);
    };
    const uint64_t before = seams();
    textured(kShape);
    EXPECT_EQ(seams(), before);  // seams off
    gl_renderer_set_pgxp_seam(2);
    textured(kShape);
    EXPECT_EQ(seams(), before + 1);
    // Semi-transparent: not depth-tested, so not widened.
    gr_set_semi_transparency(1, 0);
    textured(kShape);
    gr_set_semi_transparency(0, 0);
    EXPECT_EQ(seams(), before + 1);
}

TEST_F(GlPgxp, OptionsAndTheDataWantedFlag) {
    gl_renderer_set_pgxp_seam(-3);
    EXPECT_EQ(gl_renderer_get_pgxp_seam(), 0);
    gl_renderer_set_pgxp_seam(7);
    EXPECT_EQ(gl_renderer_get_pgxp_seam(), 2);
    EXPECT_EQ(gl_renderer_pgxp_render_wanted(), 1);
    gl_renderer_set_pgxp_seam(0);
    EXPECT_EQ(gl_renderer_pgxp_render_wanted(), 0);
    EXPECT_EQ(gr_depth_wanted(), 0);
    gl_renderer_set_pgxp_depth(1);
    EXPECT_EQ(gl_renderer_pgxp_render_wanted(), 1);
    EXPECT_EQ(gr_depth_wanted(), 1);
    gl_renderer_set_pgxp_depth(0);
    EXPECT_EQ(gr_depth_wanted(), 0);
}

// Seams: each corner moves outward along its bisector; the weights give the
// new corners in the old triangle; a needle keeps its shape.
TEST(GlPgxpSeams, WideningMovesCornersOutward) {
    float xs[3] = {0, 10, 0}, ys[3] = {0, 0, 10}, w[9];
    ASSERT_EQ(glr::seam_expand(xs, ys, w, 0.5f), 1);
    EXPECT_LT(xs[0], 0.0f);
    EXPECT_LT(ys[0], 0.0f);
    EXPECT_GT(xs[1], 10.0f);
    EXPECT_GT(ys[2], 10.0f);
    // The right-angle corner moves by (-0.5, -0.5).
    EXPECT_NEAR(xs[0], -0.5f, 1e-4);
    EXPECT_NEAR(ys[0], -0.5f, 1e-4);
    // The weights reproduce the new positions from the old ones.
    const float ox[3] = {0, 10, 0}, oy[3] = {0, 0, 10};
    for (int v = 0; v < 3; ++v) {
        float x = 0, y = 0, sum = 0;
        for (int j = 0; j < 3; ++j) x += w[v * 3 + j] * ox[j], y += w[v * 3 + j] * oy[j], sum += w[v * 3 + j];
        EXPECT_NEAR(x, xs[v], 1e-3);
        EXPECT_NEAR(y, ys[v], 1e-3);
        EXPECT_NEAR(sum, 1.0f, 1e-5);
    }
    // Attributes follow: u = x at the old corners gives u = new x.
    float uv[6] = {0, 0, 10, 0, 0, 10};
    glr::seam_attr(w, uv, 2, 2, nullptr);
    EXPECT_NEAR(uv[0], xs[0], 1e-3);
    EXPECT_NEAR(uv[3], ys[1], 1e-3);

    float nx[3] = {0, 10, 20}, ny[3] = {0, 0.000001f, 0}, nw[9];
    EXPECT_EQ(glr::seam_expand(nx, ny, nw, 0.5f), 0);
    EXPECT_EQ(nx[1], 10.0f);
    float zx[3] = {0, 10, 0}, zy[3] = {0, 0, 10}, zw[9];
    EXPECT_EQ(glr::seam_expand(zx, zy, zw, 0.0f), 0);
    EXPECT_EQ(zx[0], 0.0f);
}

}  // namespace
