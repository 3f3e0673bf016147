// Wide render targets of the OpenGL renderer on a real GL (llvmpipe under
// Xvfb), driven through the front's wide operations as the widescreen code
// drives them: a 426-wide native-wide frame drawn by GL against the
// software rasteriser's wide target, mask bits in the margins, clears of
// the margins, and the readouts' limits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "gl_fixture.h"
#include "gpu/gpu_device.h"
#include "gpu/renderer_front.h"
#include "gpu/scene_textures.h"
#include "gpu/soft/sw_renderer.h"
#include "debug/server/debug_server.h"
#include "render/gl_renderer.h"
#include "test_artefact.h"

namespace {

using fennrel_test::GlRender;
using fennrel_test::write_argb_png;
using gpu_scene::rgb15;

constexpr int kWide = 426, kMargin = 53, kRows = 240;

using fennrel_test::gl_on_a_display;

class GlWide : public GlRender {
protected:
    void TearDown() override {
        gr_wide_disable_target();
        gr_wide_configure(0, 0);
        gl_renderer_set_ws_ablate(0);
        GlRender::TearDown();
        gr_wide_disable_target();
        gr_wide_configure(0, 0);
    }
};

int wide_steps(uint32_t a, uint32_t b) {
    int worst = 0;
    for (int sh : {3, 11, 19}) worst = std::max(worst, std::abs(int((a >> sh) & 31) - int((b >> sh) & 31)));
    return worst;
}

// A frame of a native-wide game: the wide target of display x 0 cleared,
// geometry reaching past both sides of the 4:3 area, a full-width clear
// band, blending, textures with semi-transparent texels (their mask bits
// reach the wide surface behind its stencil's back) and check-mask drawing
// over them.
void draw_wide_frame() {
    gr_wide_configure(kWide, kMargin);
    gr_wide_set_view(0, 0, 0, 0);
    gr_wide_set_target(0);
    gr_wide_clear(0, 0, kRows, rgb15(2, 3, 6));
    gr_set_draw_area(0, 0, 319, 239);
    gr_set_draw_offset(0, 0);
    gr_set_semi_transparency(0, 0);
    gr_set_mask_bits(0, 0);
    gr_set_dither(0);
    gr_set_color_modulation(128, 128, 128, 0);
    gr_fill_rect(0, 0, 320, 240, rgb15(2, 3, 6));
    gpu_scene::upload_textures(/*semi_palette_entry=*/true);
    gr_wide_set_target(0);
    gr_draw_flat_rect(-60, 20, 440, 12, rgb15(10, 20, 31));  // full-width band
    gr_draw_flat_triangle(-50, 40, 100, 60, -30, 200, rgb15(31, 20, 0));
    gr_draw_gouraud_triangle(250, 50, rgb15(31, 0, 0), 372, 90, rgb15(0, 31, 0), 300, 220, rgb15(0, 0, 31));
    gr_draw_textured_triangle(120, 60, 0, 0, 220, 60, 31, 0, 120, 160, 0, 31, 640, 480, 10);
    gr_set_semi_transparency(1, 1);
    gr_draw_flat_triangle(-40, 120, 360, 130, 150, 200, rgb15(0, 10, 20));
    gr_set_semi_transparency(0, 0);
    gr_draw_line(-45, 230, 365, 210, rgb15(31, 31, 0));
    // Left margin: a 15-bit sprite whose right half carries bit 15, drawn
    // opaque without the mask bits, then a rectangle with check-mask on.
    gr_draw_textured_rect(-52, 150, 48, 40, 8, 0, 0, 0, 12 | (2 << 7));
    gr_set_mask_bits(0, 1);
    gr_draw_flat_rect(-52, 140, 60, 60, rgb15(31, 0, 31));
    gr_set_mask_bits(0, 0);
    // Right margin: a rectangle with set-mask, then check-mask over it.
    gr_set_mask_bits(1, 0);
    gr_draw_flat_rect(330, 150, 30, 30, rgb15(31, 31, 31));
    gr_set_mask_bits(0, 1);
    gr_draw_flat_rect(320, 140, 50, 60, rgb15(0, 31, 0));
    gr_set_mask_bits(0, 0);
}

std::vector<uint32_t> read_wide(int scale) {
    std::vector<uint32_t> px(size_t(kWide) * kRows * scale * scale);
    const int32_t n = gr_render_wide_display(px.data(), kWide * scale * 4, 0, 0, kRows);
    EXPECT_EQ(n, kWide * kRows * scale * scale);
    return px;
}

// GL's wide target against the software rasteriser's: within one 5-bit
// step on at least 99% of the pixels, and the mask bits written in the
// margins hold against check-mask drawing on both.
void compare_with_software(int scale) {
    gl_renderer_set_dithering(0);
    draw_wide_frame();
    const std::vector<uint32_t> gl = read_wide(scale);
    GlWideInfo info{};
    ASSERT_EQ(gl_renderer_wide_info(&info), 1);
    EXPECT_EQ(info.width, kWide);
    EXPECT_EQ(info.surfaces, 1);
    EXPECT_GE(info.stencil_rebuilds, 1u);  // check-mask after the sprite's mask bits
    gr_wide_disable_target();
    gr_wide_configure(0, 0);
    gl_renderer_shutdown();

    gr_set_backend(0);
    gpu_init();
    gr_set_scale(scale);
    draw_wide_frame();
    const std::vector<uint32_t> sw = read_wide(scale);

    const int W = kWide * scale, H = kRows * scale;
    const std::string tag = "gl_wide_" + std::to_string(scale) + "x";
    write_argb_png(fennrel_test::artefact_path(tag + "_gl.png"), gl, W, H);
    write_argb_png(fennrel_test::artefact_path(tag + "_sw.png"), sw, W, H);
    size_t within = 0;
    for (size_t i = 0; i < gl.size(); ++i) within += wide_steps(gl[i], sw[i]) <= 1;
    std::printf("wide %dx: %zu of %zu pixels within one step\n", scale, within, gl.size());
    EXPECT_GE(double(within), 0.99 * double(gl.size()));
    // The margins hold what was drawn there: the band across the whole
    // width, the left sprite's mask-bit half kept from the magenta
    // rectangle, its other half covered; the right set-mask rectangle kept
    // from the green one.
    auto at = [&](const std::vector<uint32_t>& p, int x, int y) {
        return p[size_t(y * scale + scale / 2) * size_t(W) + size_t(x * scale + scale / 2)] & 0xF8F8F8u;
    };
    const uint32_t band = uint32_t(10 << 3) << 16 | uint32_t(20 << 3) << 8 | uint32_t(31 << 3);
    for (const auto* p : {&gl, &sw}) {
        const char* who = p == &gl ? "gl" : "software";
        EXPECT_EQ(at(*p, 2, 25), band) << who;
        EXPECT_EQ(at(*p, 423, 25), band) << who;
        // Left sprite: wide x 1 .. 48, texels u 8 .. 55, bit 15 from u 32 (wide x 25 on).
        EXPECT_NE(at(*p, 40, 170), 0xF800F8u) << who << ": mask-bit texels were drawn over";
        EXPECT_EQ(at(*p, 10, 170), 0xF800F8u) << who << ": texels without bit 15 stay drawable";
        // Right: VRAM x 330 .. 359 is wide x 383 .. 412.
        EXPECT_EQ(at(*p, 395, 165), 0xF8F8F8u) << who << ": set-mask rectangle was drawn over";
        EXPECT_EQ(at(*p, 375, 165), 0x00F800u) << who;
    }
}

TEST_F(GlWide, NativeWideFrameMatchesTheSoftwareWideTargetAt1x) {
    if (!gl_on_a_display()) return;
    if (!open(1)) GTEST_SKIP() << "no OpenGL 3.3 core context";
    compare_with_software(1);
}

TEST_F(GlWide, NativeWideFrameMatchesTheSoftwareWideTargetAt2x) {
    if (!gl_on_a_display()) return;
    if (!open(2)) GTEST_SKIP() << "no OpenGL 3.3 core context";
    ASSERT_EQ(gr_scale(), 2);
    compare_with_software(2);
}

// The wide operations' limits: the same width keeps the surface, a new
// width frees it; margins of half the width or more clear nothing; the
// readouts answer 0 for a key without a surface, read 24 rows from row 500
// of a 40-row request, and refuse a capacity below one row.
TEST_F(GlWide, OperationsKeepTheirLimits) {
    if (!gl_on_a_display()) return;
    if (!open(1)) GTEST_SKIP() << "no OpenGL 3.3 core context";
    gr_wide_configure(kWide, kMargin);
    gr_wide_set_target(0);
    GlWideInfo info{};
    gl_renderer_wide_info(&info);
    EXPECT_EQ(info.surfaces, 1);
    EXPECT_EQ(info.current_key, 0);
    gr_wide_configure(kWide, 40);  // same width: surface kept, margin stored
    gl_renderer_wide_info(&info);
    EXPECT_EQ(info.surfaces, 1);
    EXPECT_EQ(info.margin, 40);
    std::vector<uint32_t> px(size_t(kWide) * 512);
    EXPECT_EQ(gr_render_wide_display(px.data(), kWide * 4, 320, 0, 10), 0);  // no surface for x 320
    EXPECT_EQ(gr_render_wide_display(px.data(), kWide * 4, 0, 500, 40), kWide * 12);
    int32_t w = 0, h = 0;
    EXPECT_EQ(gr_wide_dump_full(px.data(), kWide - 1, &w, &h, 0), 0);
    EXPECT_EQ(gr_wide_dump_full(px.data(), int32_t(px.size()), &w, &h, 0), kWide * 512);
    EXPECT_EQ(w, kWide);
    EXPECT_EQ(h, 512);
    // Margin clears: both sides, then a margin too wide for the surface.
    gr_wide_clear(0, 0, 240, rgb15(0, 0, 0));
    gr_wide_clear_margins(0, 0, 240, rgb15(31, 0, 0), 3);
    ASSERT_EQ(gr_render_wide_display(px.data(), kWide * 4, 0, 0, 1), kWide);
    EXPECT_EQ(px[0] & 0xF8F8F8u, 0xF80000u);
    EXPECT_EQ(px[39] & 0xF8F8F8u, 0xF80000u);
    EXPECT_EQ(px[40] & 0xF8F8F8u, 0u);
    EXPECT_EQ(px[kWide - 40] & 0xF8F8F8u, 0xF80000u);
    EXPECT_EQ(px[kWide - 41] & 0xF8F8F8u, 0u);
    gr_wide_configure(kWide, kWide / 2);
    gr_wide_clear_margins(0, 0, 240, rgb15(0, 31, 0), 3);
    ASSERT_EQ(gr_render_wide_display(px.data(), kWide * 4, 0, 0, 1), kWide);
    EXPECT_EQ(px[0] & 0xF8F8F8u, 0xF80000u);
    // The wide present: the surface of display x 0 is shown, x 320 has none.
    EXPECT_EQ(gl_renderer_present_wide_fbo(320, 0, 240, 0), 0);
    EXPECT_EQ(gl_renderer_present_wide_fbo(0, 0, 240, 0), 1);
    gr_wide_configure(428, kMargin);  // a new width frees every surface
    gl_renderer_wide_info(&info);
    EXPECT_EQ(info.surfaces, 0);
    EXPECT_EQ(gr_render_wide_display(px.data(), kWide * 4, 0, 0, 1), 0);
    gr_wide_configure(0, 7);
    gl_renderer_wide_info(&info);
    EXPECT_EQ(info.width, 0);
    EXPECT_EQ(info.margin, 0);
}

// A feedback copy reads a rectangle of the wide surface of display x 0 into
// the one of x 320 (opaque, then additive with modulation), as on the
// software rasteriser; VRAM value 0 is not copied.
std::vector<uint32_t> feedback_frame() {
    gr_wide_configure(kWide, kMargin);
    gr_wide_set_target(0);
    gr_wide_clear(0, 0, kRows, rgb15(0, 0, 0));
    gr_set_draw_area(0, 0, 319, 239);
    gr_set_draw_offset(0, 0);
    gr_set_semi_transparency(0, 0);
    gr_set_mask_bits(0, 0);
    gr_draw_gouraud_triangle(-40, 10, rgb15(31, 0, 0), 200, 30, rgb15(0, 31, 0), 20, 200, rgb15(0, 0, 31));
    gr_wide_set_target(320);
    gr_wide_clear(320, 0, kRows, rgb15(4, 4, 4));
    gr_wide_feedback_rect(0, -30, 20, 300, 40, 120, 100, 128, 128, 128, 1, -1);
    gr_wide_feedback_rect(0, 0, 20, 380, 60, 80, 80, 128, 128, 128, 0, 1);
    gr_wide_feedback_rect(320, 0, 0, 320, 0, 50, 50, 128, 128, 128, 1, -1);  // onto itself: nothing
    std::vector<uint32_t> px(size_t(kWide) * kRows);
    EXPECT_EQ(gr_render_wide_display(px.data(), kWide * 4, 320, 0, kRows), kWide * kRows);
    gr_wide_disable_target();
    gr_wide_configure(0, 0);
    return px;
}

TEST_F(GlWide, FeedbackCopiesMatchTheSoftwareRasteriser) {
    if (!gl_on_a_display()) return;
    if (!open(1)) GTEST_SKIP() << "no OpenGL 3.3 core context";
    const std::vector<uint32_t> gl = feedback_frame();
    gl_renderer_shutdown();
    gr_set_backend(0);
    gpu_init();
    const std::vector<uint32_t> sw = feedback_frame();
    write_argb_png(fennrel_test::artefact_path("gl_wide_feedback_gl.png"), gl, kWide, kRows);
    write_argb_png(fennrel_test::artefact_path("gl_wide_feedback_sw.png"), sw, kWide, kRows);
    size_t within = 0;
    for (size_t i = 0; i < gl.size(); ++i) within += wide_steps(gl[i], sw[i]) <= 1;
    EXPECT_GE(double(within), 0.99 * double(gl.size()));
    // Inside the first copy, outside the triangle's source (VRAM value 0):
    // the clear colour stays.
    const uint32_t clear = gl[size_t(230) * kWide + 10];
    EXPECT_EQ(clear & 0xF8F8F8u, 0x202020u);
}

// Batch-flush sites: a draw-area change flushes the textured batch at its
// own site, counted once per non-empty flush; the debug server's
// batch_sites lists the counted sites of both tables.
TEST_F(GlWide, BatchFlushSitesAreCountedAndListed) {
    if (!gl_on_a_display()) return;
    if (!open(1)) GTEST_SKIP() << "no OpenGL 3.3 core context";
    auto count_of = [](int32_t table) {
        uint32_t sites[128];
        uint64_t counts[128];
        const int32_t n = gl_renderer_batch_sites(table, sites, counts, 128);
        uint64_t sum = 0;
        for (int32_t i = 0; i < n; ++i) sum += counts[i];
        return std::make_pair(n, sum);
    };
    const auto before = count_of(0);
    gr_set_draw_area(0, 0, 319, 239);
    for (int i = 0; i < 5; ++i) {
        gr_draw_flat_triangle(10, 10, 100, 20, 30, 90, rgb15(31, 0, 0));
        gr_set_draw_area(0, 0, 319 - i, 239);  // flushes the batch drawn so far
        gr_set_draw_area(0, 0, 319 - i, 239);  // nothing left to flush: not counted
    }
    const auto after = count_of(0);
    EXPECT_EQ(after.second - before.second, 5u);
    EXPECT_GE(after.first, 1);
    uint32_t one[1];
    EXPECT_EQ(gl_renderer_batch_sites(0, one, nullptr, 1), 1);
    EXPECT_EQ(gl_renderer_batch_sites(0, one, nullptr, 0), 0);
    size_t n = 0;
    const char* r = debug_server_dispatch_for_tests("{\"cmd\":\"batch_sites\",\"id\":3}", &n);
    const std::string reply(r, n);
    EXPECT_NE(reply.find("\"ok\":true,\"tex\":[["), std::string::npos) << reply;
    EXPECT_NE(reply.find("],\"flat\":["), std::string::npos) << reply;
}

}  // namespace

namespace {

// The fast wide path: batches inside the 4:3 centre stay out of the wide
// target and its centre is copied from the VRAM surface when it is read, so
// the wide picture is the same as with every batch drawn into it.
TEST_F(GlWide, FastPathCopiesTheCentreInsteadOfDrawingIt) {
    if (!gl_on_a_display()) return;
    if (!open(1)) GTEST_SKIP() << "no OpenGL 3.3 core context";
    gl_renderer_set_dithering(0);
    std::vector<uint32_t> pictures[2];
    uint64_t skips[2] = {}, copies[2] = {};
    for (int fast = 0; fast < 2; ++fast) {
        gl_renderer_set_wide_fast(fast);
        GlWideInfo before{};
        gl_renderer_wide_info(&before);
        draw_wide_frame();
        // A batch of its own inside the centre (the fill ends the frame's).
        gr_fill_rect(600, 400, 4, 4, 0);
        gr_draw_gouraud_triangle(100, 100, rgb15(31, 0, 0), 200, 110, rgb15(0, 31, 0), 150, 180, rgb15(0, 0, 31));
        pictures[fast] = read_wide(1);
        GlWideInfo after{};
        gl_renderer_wide_info(&after);
        skips[fast] = after.fast_skips - before.fast_skips;
        copies[fast] = after.centre_copies - before.centre_copies;
        gr_wide_disable_target();
    }
    gl_renderer_set_wide_fast(0);
    EXPECT_EQ(skips[0], 0u);
    EXPECT_EQ(copies[0], 0u);
    EXPECT_GE(skips[1], 1u) << "the last triangle lies inside the centre";
    EXPECT_GE(copies[1], 1u);
    size_t within = 0;
    for (size_t i = 0; i < pictures[0].size(); ++i) within += wide_steps(pictures[0][i], pictures[1][i]) <= 1;
    EXPECT_GE(double(within), 0.995 * double(pictures[0].size()));
}

}  // namespace
