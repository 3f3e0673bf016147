// Projected triangles and perspective-correct interpolation on a real GL
// (Mesa's llvmpipe under Xvfb): triangles given in homogeneous clip space
// are clipped against w >= 1 and the drawing area and drawn with true
// perspective texturing when asked; PGXP 3D triangles with
// perspective-correct colour interpolate their colours by depth.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "core/clock/clock.h"
#include "gl_fixture.h"
#include "gpu/renderer_front.h"
#include "gpu/scene_textures.h"
#include "render/gl/thread/render_ring.h"
#include "render/gl_render_thread.h"
#include "render/gl_renderer.h"

namespace {

using fennrel_test::GlRender;
using gpu_scene::rgb15;

constexpr uint32_t kProjPage = 10 | (2 << 7);  // 15-bit texels at VRAM x 640

class GlProjected : public GlRender {
protected:
    void TearDown() override {
        gl_renderer_render_thread_stop();
        g_psx_render_pass_active = 0;
        gl_renderer_set_pgxp_depth(0);
        gl_renderer_set_pgxp_color_perspective(0);
        gr_wide_disable_target();
        gr_wide_configure(0, 0);
        GlRender::TearDown();
    }

    // A black 128 x 128 drawing area and a 15-bit texture whose texel u
    // has red u / 8 (blue 31, so no texel is transparent).
    bool start() {
        if (!open(1)) return false;
        gl_renderer_set_dithering(0);
        gr_set_draw_area(0, 0, 127, 127);
        gr_set_draw_offset(0, 0);
        gr_set_semi_transparency(0, 0);
        gr_set_mask_bits(0, 0);
        gr_fill_rect(0, 0, 128, 128, 0);
        std::vector<uint16_t> tex(256 * 64);
        for (int v = 0; v < 64; ++v)
            for (int u = 0; u < 256; ++u) tex[size_t(v) * 256 + size_t(u)] = rgb15(u >> 3, 0, 31);
        gr_vram_transfer_in(640, 0, 256, 64, tex.data());
        return true;
    }

    static std::vector<uint32_t> read() {
        std::vector<uint32_t> px(128 * 128);
        gl_read_display_argb(0, 0, 128, 128, px.data(), 128 * 4, int64_t(px.size()), nullptr, nullptr);
        return px;
    }
    static int red5(const std::vector<uint32_t>& p, int x, int y) { return int((p[size_t(y) * 128 + x] >> 19) & 31); }

    // A vertex at VRAM (x, y) with depth w, given as (x·w, y·w, w).
    static GlProjectedVertex at(double x, double y, double w, double u, double v) {
        return GlProjectedVertex{x * w, y * w, w, u, v, 0.5, 0.5, 0.5};
    }

    // A quad from x 0 (w = 1, u = 0) to x 100 (w = 4, u = 255), rows 0 .. 32.
    static void perspective_quad(int32_t perspective) {
        const GlProjectedVertex a[3] = {at(0, 0, 1, 0, 0), at(100, 0, 4, 255, 0), at(0, 32, 1, 0, 32)};
        const GlProjectedVertex b[3] = {at(100, 0, 4, 255, 0), at(0, 32, 1, 0, 32), at(100, 32, 4, 255, 32)};
        gl_renderer_draw_projected_triangle(a, kProjPage, 0, 0, 1, -1, perspective);
        gl_renderer_draw_projected_triangle(b, kProjPage, 0, 0, 1, -1, perspective);
    }
};

// Half-way across the screen the perspective-correct u is
// (0 + 255/4) / (1 + 1/4) = 51, the affine one 127.5.
TEST_F(GlProjected, TexturesPerspectiveCorrectlyWhenAsked) {
    if (!fennrel_test::gl_on_a_display()) return;
    if (!start()) GTEST_SKIP() << "no OpenGL 3.3 core context";
    for (const int32_t perspective : {1, 0}) {
        SCOPED_TRACE(perspective);
        gr_fill_rect(0, 0, 128, 128, 0);
        const uint64_t before = gl_renderer_projected_triangles();
        perspective_quad(perspective);
        EXPECT_EQ(gl_renderer_projected_triangles(), before + 2);
        const std::vector<uint32_t> p = read();
        const int mid = red5(p, 50, 16);
        if (perspective)
            EXPECT_NEAR(mid, 51 >> 3, 1);
        else
            EXPECT_NEAR(mid, 127 >> 3, 1);
        EXPECT_NEAR(red5(p, 1, 16), 0, 1);
        // At 98% of the way: (0.98 · 255/4) / (0.02 + 0.98/4) = 236 against 250.
        EXPECT_NEAR(red5(p, 98, 16), perspective ? 236 >> 3 : 250 >> 3, 1);
        EXPECT_EQ(p[size_t(40) * 128 + 50] & 0xFFFFFFu, 0u) << "below the quad";
    }
}

// With the render thread on, a projected triangle is recorded (command 28,
// no hand-back) and its replay draws the same picture as the direct draw;
// the frames replayed meanwhile are measured when asked.
TEST_F(GlProjected, RecordedForTheRenderThreadAndMeasured) {
    if (!fennrel_test::gl_on_a_display()) return;
    if (!start()) GTEST_SKIP() << "no OpenGL 3.3 core context";
    perspective_quad(1);
    const std::vector<uint32_t> direct = read();
    gr_fill_rect(0, 0, 128, 128, 0);
    ASSERT_EQ(gl_renderer_render_thread_start(2), 1) << gl_renderer_render_thread_refusal();
    uint64_t costs_before[6] = {};
    gl_renderer_render_thread_costs(costs_before);
    gl_renderer_render_thread_measure(1);
    RenderThreadStats st{};
    rt_get_stats(&st);
    const uint64_t acquires = st.acquires;
    perspective_quad(1);
    for (int i = 0; i < 3; ++i) {
        gr_draw_flat_rect(120, 120, 4, 4, rgb15(0, 0, 31));
        gl_renderer_render_thread_frame_boundary();
    }
    gl_renderer_render_thread_sync_replay();
    rt_get_stats(&st);
    EXPECT_EQ(st.acquires, acquires) << "a projected triangle took the context back";
    gl_renderer_render_thread_measure(0);
    uint64_t costs[6] = {};
    gl_renderer_render_thread_costs(costs);
    EXPECT_GE(costs[0], costs_before[0] + 2) << "frames measured";
    EXPECT_GE(costs[1], costs[2]) << "frame cost is at least the CPU time";
    EXPECT_EQ(costs[4], 0u) << "no GPU-timed frames without the time queries";
    gl_renderer_render_thread_stop();
    const std::vector<uint32_t> replayed = read();
    size_t same = 0;
    for (size_t y = 0; y < 100; ++y)
        for (size_t x = 0; x < 128; ++x) same += direct[y * 128 + x] == replayed[y * 128 + x];
    EXPECT_EQ(same, size_t(100 * 128));
}

// Clipping: a triangle wholly behind w = 1 draws nothing; one reaching past
// the drawing area's right edge is cut there into a fan of two triangles,
// and nothing is drawn beyond the area.
TEST_F(GlProjected, ClipsAgainstTheNearPlaneAndTheDrawingArea) {
    if (!fennrel_test::gl_on_a_display()) return;
    if (!start()) GTEST_SKIP() << "no OpenGL 3.3 core context";
    uint64_t before = gl_renderer_projected_triangles();
    const GlProjectedVertex behind[3] = {at(10, 10, 0.5, 0, 0), at(60, 10, 0.9, 64, 0), at(10, 60, 0.99, 0, 64)};
    gl_renderer_draw_projected_triangle(behind, kProjPage, 0, 0, 1, -1, 1);
    EXPECT_EQ(gl_renderer_projected_triangles(), before);
    std::vector<uint32_t> p = read();
    EXPECT_EQ(p[size_t(20) * 128 + 20] & 0xFFFFFFu, 0u);

    gr_set_draw_area(0, 0, 63, 127);
    const GlProjectedVertex wide[3] = {at(10, 10, 1, 0, 0), at(200, 10, 1, 190, 0), at(10, 60, 1, 0, 50)};
    gl_renderer_draw_projected_triangle(wide, kProjPage, 0, 0, 1, -1, 0);
    EXPECT_EQ(gl_renderer_projected_triangles(), before + 2);
    p = read();
    EXPECT_NE(p[size_t(12) * 128 + 60] & 0xFFFFFFu, 0u) << "inside the area";
    EXPECT_EQ(p[size_t(12) * 128 + 70] & 0xFFFFFFu, 0u) << "beyond the area";
}

// Projected triangles are drawn in a render pass or into a wide target, and
// never while a CPU-authority mode keeps the software picture exact.
TEST_F(GlProjected, SupportedInARenderPassOrWithAWideTarget) {
    if (!fennrel_test::gl_on_a_display()) return;
    if (!start()) GTEST_SKIP() << "no OpenGL 3.3 core context";
    EXPECT_EQ(gl_renderer_projective_supported(), 0);
    g_psx_render_pass_active = 1;
    EXPECT_EQ(gl_renderer_projective_supported(), 1);
    gl_renderer_set_cpu_auth_dual(1);
    EXPECT_EQ(gl_renderer_projective_supported(), 0);
    gl_renderer_set_cpu_auth_dual(0);
    g_psx_render_pass_active = 0;
    gr_wide_configure(426, 53);
    gr_wide_set_target(0);
    EXPECT_EQ(gl_renderer_projective_supported(), 1);
    gr_wide_disable_target();
    EXPECT_EQ(gl_renderer_projective_supported(), 0);
}

// A PGXP 3D triangle, red at the near vertices (depth 1024) and black at the
// far one (depth 4096): a third of the way along the top edge the affine
// red is 2/3 of full, the perspective-correct one 0.667 / 0.75 = 0.89.
TEST_F(GlProjected, PerspectiveCorrectColourFollowsTheDepths) {
    if (!fennrel_test::gl_on_a_display()) return;
    if (!start()) GTEST_SKIP() << "no OpenGL 3.3 core context";
    gl_renderer_set_pgxp_depth(1);
    for (const int cp : {0, 1}) {
        SCOPED_TRACE(cp);
        gl_renderer_set_pgxp_color_perspective(cp);
        gr_fill_rect(0, 0, 128, 128, 0);
        gr_set_precise_triangle(1, 0, 0, 120 << 16, 0, 0, 60 << 16);
        gr_set_depth_triangle(1, 1024.0f, 4096.0f, 1024.0f);
        gr_draw_gouraud_triangle(0, 0, rgb15(31, 0, 0), 120, 0, 0, 0, 60, rgb15(31, 0, 0));
        const int red = red5(read(), 40, 1);
        if (cp)
            EXPECT_NEAR(red, 27, 2);
        else
            EXPECT_NEAR(red, 20, 2);
    }
}

}  // namespace
