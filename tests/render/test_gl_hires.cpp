// High-resolution windows on a real GL (Mesa's llvmpipe under Xvfb): with
// the GPU's texture limit lowered below the full-VRAM surface at 4x, the
// surfaces stay at 1x and a window over the displayed columns carries the
// picture at 4x; it must show what the unrestricted 4x surface shows.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "gl_fixture.h"
#include "gl_scenes.h"
#include "gpu/renderer_front.h"
#include "render/gl/gl_hires.h"
#include "render/gl_renderer.h"
#include "test_artefact.h"

namespace {

using fennrel_test::GlRender;
using gpu_scene::rgb15;

// The environment switches this file sets, restored after each test.
class GlHires : public GlRender {
protected:
    void TearDown() override {
        GlRender::TearDown();
        unsetenv("PSX_GL_MAX_DIM");
        unsetenv("PSX_GL_HIRES_WINDOW");
        unsetenv("PSX_GL_VRAM_BUDGET_MB");
    }

    // The scene as a game shows it: the display is presented once (the
    // window appears with the first present), then drawn, then read back
    // at the internal scale.
    std::vector<uint32_t> draw_and_read(int scale) {
        std::vector<uint32_t> out(size_t(320 * scale) * size_t(240 * scale));
        gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
        fennrel_test::draw_full_scene();
        // A copy whose source lies outside the window and one inside it.
        gr_copy_rect(600, 0, 16, 16, 32, 32);
        gr_copy_rect(100, 100, 180, 150, 60, 50);
        gr_fill_rect(300, 0, 40, 20, rgb15(20, 4, 4));  // partly outside the window
        int32_t w = 0, h = 0;
        EXPECT_EQ(gl_read_display_argb(0, 0, 320, 240, out.data(), 320 * scale * 4, int64_t(out.size()), &w, &h),
                  320 * scale * 240 * scale);
        return out;
    }
};

TEST_F(GlHires, WindowAtFourTimesMatchesTheFullSurface) {
    if (!fennrel_test::gl_on_a_display()) return;
    if (!open(4)) GTEST_SKIP() << "no OpenGL 3.3 core context";
    GlScaleReport full{};
    gl_renderer_scale_info(&full);
    if (full.gpu_max_dim < 4096) GTEST_SKIP() << "the GPU cannot hold the 4x surface";
    EXPECT_EQ(full.hires_window, 0);
    const std::vector<uint32_t> a = draw_and_read(4);
    gl_renderer_shutdown();

    setenv("PSX_GL_MAX_DIM", "2048", 1);
    gr_set_backend(1);
    gpu_init();
    gpu_set_draw_timing(0);
    gr_set_scale(4);
    testing::internal::CaptureStdout();
    ASSERT_EQ(gl_renderer_init_context(window), 1);
    const std::vector<uint32_t> b = draw_and_read(4);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("fennrel: GL internal scale 4x: the full-VRAM surface stops at 2x here (GPU max texture 2048, "
                       "budget 2048 MiB); keeping VRAM at 1x and the displayed area at 4x (high-resolution window)\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("fennrel: GL high-resolution window x=[0,320) at 4x: 1280x2048 (20 MiB; 1 tile)\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("fennrel: GL GPU pipeline ready (internal scale 4x windowed,"), std::string::npos) << out;
    GlScaleReport win{};
    gl_renderer_scale_info(&win);
    EXPECT_EQ(win.render_scale, 4);
    EXPECT_EQ(win.surface_scale, 1);
    EXPECT_EQ(win.hires_window, 1);
    EXPECT_EQ(win.tile_count, 1);
    EXPECT_EQ(win.tile_px_w, 1280);

    size_t same = 0;
    for (size_t i = 0; i < a.size(); ++i) same += a[i] == b[i];
    if (same != a.size()) {
        fennrel_test::write_argb_png(fennrel_test::artefact_path("gl_hires_full.png"), a, 1280, 960);
        fennrel_test::write_argb_png(fennrel_test::artefact_path("gl_hires_window.png"), b, 1280, 960);
    }
    std::printf("high-resolution window: %zu of %zu pixels equal\n", same, a.size());
    EXPECT_GE(double(same), 0.999 * double(a.size())) << same << " of " << a.size();
}

// Tiles over several displays: a range that an existing tile covers is
// answered by it, a new range merges with the tiles, a fifth tile is never
// made, and an out-of-range request covers the clamped columns.
TEST_F(GlHires, TilesCoverAndMerge) {
    if (!fennrel_test::gl_on_a_display()) return;
    setenv("PSX_GL_HIRES_WINDOW", "1", 1);
    setenv("PSX_GL_MAX_DIM", "2048", 1);
    if (!open(2)) GTEST_SKIP() << "no OpenGL 3.3 core context";
    ASSERT_TRUE(glr::hiw_on());
    const glr::HiresTile* t = glr::hiw_ensure(-10, 100);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->x0, 0);
    EXPECT_EQ(t->x1, 128);
    EXPECT_EQ(glr::hiw_ensure(10, 90), glr::hiw_find(0, 128));
    EXPECT_EQ(glr::hiw_count(), 1);
    // The union of [0,128) and [640,960) fits at 2x (1920 <= 2048).
    t = glr::hiw_ensure(640, 960);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(glr::hiw_count(), 1);
    EXPECT_EQ(t->x0, 0);
    EXPECT_EQ(t->x1, 960);
    // Nothing for an empty range.
    EXPECT_EQ(glr::hiw_ensure(500, 500), nullptr);
    // With no room for a union, separate tiles, never more than four.
    gl_renderer_shutdown();
    setenv("PSX_GL_MAX_DIM", "1024", 1);  // at most 512 columns per tile at 2x
    ASSERT_EQ(gl_renderer_init_context(window), 1);
    testing::internal::CaptureStdout();
    for (int x : {0, 600, 300, 900}) EXPECT_NE(glr::hiw_ensure(x, x + 64), nullptr) << x;
    EXPECT_EQ(glr::hiw_count(), 4);
    EXPECT_EQ(glr::hiw_ensure(450, 514), nullptr);
    EXPECT_NE(glr::hiw_ensure(610, 650), nullptr);  // still covered
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(glr::hiw_count(), 4);
    EXPECT_NE(out.find("does not fit beside"), std::string::npos) << out;
}

// A copy between columns the windows hold carries their full-scale detail;
// a copy whose source no window holds brings the surface's pixels scaled
// up; a fill of width 0 touches nothing.
TEST_F(GlHires, CopiesCarryTheHighResolutionSource) {
    if (!fennrel_test::gl_on_a_display()) return;
    setenv("PSX_GL_HIRES_WINDOW", "1", 1);
    if (!open(4)) GTEST_SKIP() << "no OpenGL 3.3 core context";
    ASSERT_TRUE(glr::hiw_on());
    ASSERT_NE(glr::hiw_ensure(0, 64), nullptr);
    ASSERT_NE(glr::hiw_ensure(512, 576), nullptr);
    gr_set_draw_area(0, 0, 1023, 511);
    gr_set_draw_offset(0, 0);
    gr_fill_rect(0, 0, 1024, 512, 0);
    gr_fill_rect(700, 0, 64, 64, rgb15(3, 20, 9));
    gl_renderer_set_dithering(0);
    gr_draw_gouraud_triangle(0, 0, rgb15(31, 0, 0), 64, 0, rgb15(0, 31, 0), 0, 64, rgb15(0, 0, 31));
    gr_copy_rect(0, 0, 512, 0, 64, 64);
    gr_copy_rect(700, 0, 512, 100, 64, 64);
    gr_fill_rect(512, 0, 0, 64, rgb15(31, 31, 31));
    auto read = [](int x, int y) {
        std::vector<uint32_t> px(256 * 256);
        EXPECT_EQ(gl_read_display_argb(x, y, 64, 64, px.data(), 256 * 4, int64_t(px.size()), nullptr, nullptr),
                  256 * 256);
        return px;
    };
    const std::vector<uint32_t> src = read(0, 0), dst = read(512, 0), flat = read(512, 100);
    EXPECT_EQ(src, dst);
    // The source has detail inside native pixels (the gradient at 4x).
    size_t inside = 0;
    for (int y = 0; y < 256; y += 4)
        for (int x = 0; x < 255; ++x)
            if (x % 4 != 3 && src[size_t(y) * 256 + size_t(x)] != src[size_t(y) * 256 + size_t(x) + 1]) ++inside;
    EXPECT_GT(inside, 100u);
    const uint32_t fill = (fennrel_test::argb_of(rgb15(3, 20, 9)) & 0xF8F8F8u) | 0xFF000000u;
    for (uint32_t p : flat) ASSERT_EQ(p, fill);
}

// A staging texture beyond the GPU limit stays as it was; the refusal is
// printed once.
TEST_F(GlHires, StagingTextureRefusedBeyondTheLimit) {
    if (!fennrel_test::gl_on_a_display()) return;
    setenv("PSX_GL_MAX_DIM", "8192", 1);
    if (!open(1)) GTEST_SKIP() << "no OpenGL 3.3 core context";
    glr::StageTexture st{"high-resolution copy scratch"};
    ASSERT_TRUE(glr::stage_tex_grow(st, 64, 16));
    testing::internal::CaptureStdout();
    EXPECT_FALSE(glr::stage_tex_grow(st, 16384, 16));
    EXPECT_FALSE(glr::stage_tex_grow(st, 16384, 16));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "fennrel: GL high-resolution copy scratch 16384x16 refused (GPU limit 8192); kept at 64x16\n");
    EXPECT_EQ(st.w, 64);
    EXPECT_EQ(st.h, 16);
    glr::gl.DeleteTextures(1, &st.tex);
}

}  // namespace
