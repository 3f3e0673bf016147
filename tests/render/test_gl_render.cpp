// The OpenGL renderer on a real GL (Mesa's llvmpipe under Xvfb), drawing the
// same guest primitives as the software rasteriser: at 1x the GL picture of
// VRAM is compared with the software VRAM kept beside it (dual raster), at
// 4x the displayed area read at internal resolution is compared with the
// software rasteriser's own 4x picture. Without a display the test runs
// itself again under xvfb-run; without OpenGL 3.3 it is skipped.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "gl_fixture.h"
#include "gl_scenes.h"
#include "gpu/gpu_device.h"
#include "gpu/scene_textures.h"
#include "gpu/renderer_front.h"
#include "gpu/soft/sw_renderer.h"
#include "platform/process.h"
#include "platform/sdl/sdl_gl.h"
#include "platform/sdl/sdl_video.h"
#include "render/gl_renderer.h"
#include "test_artefact.h"
#include "texture_disable_scene.h"
#include "program_place.h"

namespace {

using fennrel_test::argb_of;
using fennrel_test::GlRender;
using fennrel_test::gl_on_a_display;
using fennrel_test::write_argb_png;
using gpu_scene::rgb15;
using fennrel_test::draw_block_scene;
using fennrel_test::draw_full_scene;
using fennrel_test::upload_textures;
using fennrel_test::scene_ground;

struct Compare {
    size_t pixels = 0, within_one = 0, exact = 0;
    double err_sum = 0;  // in 5-bit steps, the largest channel per pixel
};

// The largest difference of the three channels in 5-bit steps.
int steps(uint32_t a, uint32_t b) {
    int worst = 0;
    for (int sh : {3, 11, 19}) worst = std::max(worst, std::abs(int((a >> sh) & 31) - int((b >> sh) & 31)));
    return worst;
}

Compare compare_argb(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
    Compare c;
    c.pixels = a.size();
    for (size_t i = 0; i < a.size(); ++i) {
        const int worst = steps(a[i], b[i]);
        c.within_one += worst <= 1;
        c.exact += worst == 0;
        c.err_sum += worst;
    }
    return c;
}

// Marks pixels more than one step apart white, one step apart grey.
void write_diff_png(const std::string& path, const std::vector<uint32_t>& a, const std::vector<uint32_t>& b, int w,
                    int h) {
    std::vector<uint32_t> d(a.size());
    for (size_t i = 0; i < a.size(); ++i) {
        const int worst = steps(a[i], b[i]);
        d[i] = worst > 1 ? 0xFFFFFFFFu : (worst == 1 ? 0xFF606060u : 0xFF000000u);
    }
    write_argb_png(path, d, w, h);
}

// At 1x with the software rasteriser drawing beside GL, the GL picture of
// VRAM equals it exactly for fills, uploads, copies and untextured
// rectangles; with everything drawn, 99% of the display is within one step.
// The software rasteriser does not dither, so GL's dithering is off for the
// comparison (GouraudShadingFollowsTheConsole checks the dithered path).
TEST_F(GlRender, NativeScaleMatchesTheSoftwareVram) {
    if (!gl_on_a_display()) return;
    if (!open(1)) GTEST_SKIP() << "no OpenGL 3.3 core context";
    gl_renderer_set_cpu_auth_dual(1);
    draw_block_scene();
    int32_t count = -1, bounds[4], samples[16], values[16];
    ASSERT_GE(gl_renderer_vram_diff(&count, bounds, samples, values), 1);
    EXPECT_EQ(count, 0) << "first difference at " << samples[0] << "," << samples[1] << ": gl " << std::hex
                        << values[0] << " cpu " << values[1] << std::dec << "; box " << bounds[0] << ","
                        << bounds[1] << ".." << bounds[2] << "," << bounds[3];

    gl_renderer_set_dithering(0);
    draw_full_scene();
    std::vector<uint16_t> gl(320 * 240);
    ASSERT_EQ(gl_renderer_fbo_peek(0, 0, 320, 240, gl.data()), 1);
    std::vector<uint32_t> a(gl.size()), b(gl.size());
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 320; ++x) {
            a[size_t(y * 320 + x)] = argb_of(gl[size_t(y * 320 + x)]);
            b[size_t(y * 320 + x)] = argb_of(sw_vram_read(x, y));
        }
    write_argb_png(fennrel_test::artefact_path("gl_native_gl.png"), a, 320, 240);
    write_argb_png(fennrel_test::artefact_path("gl_native_sw.png"), b, 320, 240);
    write_diff_png(fennrel_test::artefact_path("gl_native_diff.png"), a, b, 320, 240);
    // What still differs by more than a step: texels of the shaded textured
    // triangle (the software rasteriser interpolates texture coordinates
    // between its span ends, up to a pixel from the true edges, where GL
    // takes them from the triangle's plane, so over a busy texture it picks
    // a neighbouring texel here and there), line pixels where its Bresenham
    // walk and GL's one-pixel-wide quad part ways, and a shaded line's colour
    // steps (it truncates toward zero). Measured on llvmpipe: 99.23% within
    // one step, 93.3% exact.
    const Compare c = compare_argb(a, b);
    RecordProperty("within_one_permille", int(1000 * c.within_one / c.pixels));
    std::printf("1x scene: %zu of %zu pixels within one step, %zu exact\n", c.within_one, c.pixels, c.exact);
    EXPECT_GE(double(c.within_one), 0.992 * double(c.pixels))
        << c.within_one << " of " << c.pixels << " within one step, " << c.exact << " exact";
}

// Textured batches with neither replacement images nor filters draw with the
// plain program, and it draws every pixel the general program draws: the
// same scene drawn both ways gives the same VRAM. A filtered texture takes
// the general program.
TEST_F(GlRender, PlainTexturedProgramDrawsWhatTheGeneralOneDraws) {
    if (!gl_on_a_display()) return;
    if (!open(1)) GTEST_SKIP() << "no OpenGL 3.3 core context";
    auto scene = [&](bool general) {
        gl_renderer_force_general_textured(general ? 1 : 0);
        uint64_t plain0 = 0, general0 = 0, plain1 = 0, general1 = 0;
        gl_renderer_textured_program_counts(&plain0, &general0);
        draw_full_scene();
        std::vector<uint16_t> px(size_t(1024) * 512);
        EXPECT_EQ(gl_renderer_fbo_peek(0, 0, 1024, 512, px.data()), 1);
        gl_renderer_textured_program_counts(&plain1, &general1);
        return std::make_tuple(px, plain1 - plain0, general1 - general0);
    };
    const auto [general_px, general_plain, general_general] = scene(true);
    const auto [plain_px, plain_plain, plain_general] = scene(false);
    EXPECT_EQ(general_plain, 0u);
    EXPECT_GT(general_general, 0u);
    EXPECT_GT(plain_plain, 0u) << "the scene's textured batches took the plain program";
    EXPECT_EQ(plain_general, 0u);
    size_t differ = 0, first = 0;
    for (size_t i = 0; i < plain_px.size(); ++i)
        if (plain_px[i] != general_px[i] && differ++ == 0) first = i;
    EXPECT_EQ(differ, 0u) << "first at " << first % 1024 << "," << first / 1024 << ": plain " << std::hex
                          << plain_px[first] << " general " << general_px[first];
    gl_renderer_force_general_textured(0);

    gr_set_texture_filter(1);
    uint64_t plain0 = 0, general0 = 0, plain1 = 0, general1 = 0;
    gl_renderer_textured_program_counts(&plain0, &general0);
    draw_full_scene();
    gl_renderer_textured_program_counts(&plain1, &general1);
    EXPECT_GT(general1 - general0, 0u) << "a filtered texture takes the general program";
}

// A plain batch that holds no paletted texels, no untextured triangles or no
// texels at all takes a variant of the plain program without that code, and
// it draws what the full plain program draws.
TEST_F(GlRender, PlainProgramVariantsDrawWhatTheFullPlainOneDraws) {
    if (!gl_on_a_display()) return;
    if (!open(1)) GTEST_SKIP() << "no OpenGL 3.3 core context";
    auto scene = [&](bool full) {
        gl_renderer_force_plain_full(full ? 1 : 0);
        uint64_t v0 = 0, v1 = 0;
        gl_renderer_plain_variant_counts(&v0);
        draw_full_scene();
        // A solid-only batch and a 15-bit-only one as well.
        gr_draw_gouraud_triangle(400, 20, rgb15(31, 0, 0), 500, 30, rgb15(0, 31, 0), 420, 120, rgb15(0, 0, 31));
        gr_set_draw_area(0, 0, 1023, 511);
        gr_fill_rect(600, 0, 8, 8, 0);
        gr_draw_textured_rect(520, 20, 64, 40, 0, 0, 0, 0, 12 | (2 << 7));
        gr_fill_rect(600, 8, 8, 8, 0);
        std::vector<uint16_t> px(size_t(1024) * 512);
        EXPECT_EQ(gl_renderer_fbo_peek(0, 0, 1024, 512, px.data()), 1);
        gl_renderer_plain_variant_counts(&v1);
        gl_renderer_force_plain_full(0);
        return std::make_pair(px, v1 - v0);
    };
    const auto [full_px, full_variants] = scene(true);
    const auto [px, variants] = scene(false);
    EXPECT_EQ(full_variants, 0u);
    EXPECT_GE(variants, 2u) << "the solid-only and 15-bit-only batches took variants";
    size_t differ = 0, first = 0;
    for (size_t i = 0; i < px.size(); ++i)
        if (px[i] != full_px[i] && differ++ == 0) first = i;
    EXPECT_EQ(differ, 0u) << "first at " << first % 1024 << "," << first / 1024 << ": variant " << std::hex
                          << px[first] << " full " << full_px[first];
}

// A mixed-class batch (opaque and semi-transparent primitives drawn in one
// pass with a blend factor per pixel) that holds no semi-transparent
// primitive is drawn without the blend: the scene gives the same VRAM as
// with every such batch blended, and only the batches with a
// semi-transparent primitive took the blend.
TEST_F(GlRender, OpaqueMixedBatchesDrawWhatTheBlendedOnesDraw) {
    if (!gl_on_a_display()) return;
    if (!open(1)) GTEST_SKIP() << "no OpenGL 3.3 core context";
    auto scene = [&](bool blended) {
        gl_renderer_force_blended_mixed(blended ? 1 : 0);
        uint64_t blended0 = 0, opaque0 = 0, blended1 = 0, opaque1 = 0;
        gl_renderer_mixed_batch_counts(&blended0, &opaque0);
        draw_full_scene();
        std::vector<uint16_t> px(size_t(1024) * 512);
        EXPECT_EQ(gl_renderer_fbo_peek(0, 0, 1024, 512, px.data()), 1);
        gl_renderer_mixed_batch_counts(&blended1, &opaque1);
        gl_renderer_force_blended_mixed(0);
        return std::make_tuple(px, blended1 - blended0, opaque1 - opaque0);
    };
    const auto [all_px, all_blended, all_opaque] = scene(true);
    const auto [px, blended, opaque] = scene(false);
    EXPECT_EQ(all_opaque, 0u);
    EXPECT_GT(all_blended, 0u);
    EXPECT_GT(opaque, 0u) << "the scene's opaque batches were drawn without the blend";
    EXPECT_GT(blended, 0u) << "and its semi-transparent ones with it";
    EXPECT_EQ(blended + opaque, all_blended);
    size_t differ = 0, first = 0;
    for (size_t i = 0; i < px.size(); ++i)
        if (px[i] != all_px[i] && differ++ == 0) first = i;
    EXPECT_EQ(differ, 0u) << "first at " << first % 1024 << "," << first / 1024 << ": unblended " << std::hex
                          << px[first] << " blended " << all_px[first];
}

// A frame fast forward does not show is drawn by the software rasteriser
// alone; when a shown frame comes, what it drew reaches the GL surfaces:
// after such a span the GL picture of VRAM equals the CPU copy everywhere
// (what GL drew before was read back into it first), and GL draws again.
TEST_F(GlRender, UnshownFramesAreDrawnByTheCpuAndReachTheSurfaces) {
    if (!gl_on_a_display()) return;
    if (!open(1)) GTEST_SKIP() << "no OpenGL 3.3 core context";
    draw_block_scene();
    uint64_t spans0 = 0, prims0 = 0, pixels0 = 0, spans1 = 0, prims1 = 0, pixels1 = 0;
    gl_renderer_unshown_counts(&spans0, &prims0, &pixels0);
    gl_renderer_set_unshown_frame(1);
    draw_full_scene();
    gr_fill_rect(700, 300, 40, 20, rgb15(3, 9, 27));
    gr_copy_rect(0, 0, 800, 100, 64, 64);
    EXPECT_EQ(gr_vram_read(710, 305), rgb15(3, 9, 27)) << "reads answer from the CPU copy meanwhile";
    gl_renderer_set_unshown_frame(0);
    gl_renderer_unshown_counts(&spans1, &prims1, &pixels1);
    EXPECT_EQ(spans1 - spans0, 1u);
    EXPECT_GT(prims1 - prims0, 20u) << "the scene's primitives were drawn by the CPU";
    EXPECT_GE(pixels1 - pixels0, uint64_t(320) * 240);
    std::vector<uint16_t> px(size_t(1024) * 512);
    ASSERT_EQ(gl_renderer_fbo_peek(0, 0, 1024, 512, px.data()), 1);
    size_t differ = 0, first = 0;
    for (size_t i = 0; i < px.size(); ++i)
        if (px[i] != sw_vram_read(int32_t(i % 1024), int32_t(i / 1024)) && differ++ == 0) first = i;
    EXPECT_EQ(differ, 0u) << "first at " << first % 1024 << "," << first / 1024 << ": gl " << std::hex << px[first]
                          << " cpu " << sw_vram_read(int32_t(first % 1024), int32_t(first / 1024));
    // A shown frame: GL draws again (the CPU copy no longer has its pixels).
    gr_draw_flat_rect(16, 16, 8, 8, rgb15(31, 0, 31));
    uint16_t after = 0;
    ASSERT_EQ(gl_renderer_fbo_peek(19, 19, 1, 1, &after), 1);
    EXPECT_EQ(after, rgb15(31, 0, 31));
    gl_renderer_unshown_counts(nullptr, &prims0, nullptr);
    EXPECT_EQ(prims0, prims1);
}

// A movie frame uploaded under a 24-bit display lives only in the CPU copy
// (the display scans out from there). When the display leaves 24-bit mode
// that area goes back to the GL surfaces from the CPU copy, and the CPU copy
// keeps it: it is not cleared on the GL side and read back as zeros.
TEST_F(GlRender, LeavingA24BitDisplayKeepsTheMovieFrame) {
    if (!gl_on_a_display()) return;
    if (!open(1)) GTEST_SKIP() << "no OpenGL 3.3 core context";
    gpu_write_gp1(0x03000000u);
    gpu_write_gp1(0x05000000u);
    gpu_write_gp1(0x08000000u | 1u | 1u << 4);  // 320 wide, 24-bit
    ASSERT_TRUE(gpu_display_is_depth24());
    gr_draw_flat_rect(600, 400, 4, 4, rgb15(1, 2, 3));  // any primitive applies the display policy
    std::vector<uint16_t> frame(480 * 240);
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = uint16_t(0x1234 + i % 977);
    gr_vram_transfer_in(0, 0, 480, 240, frame.data());
    gpu_write_gp1(0x08000000u | 1u);  // back to 15-bit
    gr_draw_flat_rect(600, 400, 4, 4, rgb15(1, 2, 3));
    EXPECT_EQ(gr_vram_read(10, 10), frame[10 * 480 + 10]) << "the CPU copy keeps the frame";
    EXPECT_EQ(gr_vram_read(479, 239), frame[239 * 480 + 479]);
    uint16_t gl[4] = {};
    ASSERT_EQ(gl_renderer_fbo_peek(10, 10, 4, 1, gl), 1);
    EXPECT_EQ(gl[0], frame[10 * 480 + 10]) << "and the GL surfaces have it again";
}

// The word-stream fixture of the GPU device, replayed through GP0 with GL
// drawing and the software rasteriser beside it.
TEST_F(GlRender, WordStreamSceneMatchesTheSoftwareVram) {
    if (!gl_on_a_display()) return;
    if (!open(1)) GTEST_SKIP() << "no OpenGL 3.3 core context";
    gl_renderer_set_cpu_auth_dual(1);
    std::ifstream in(std::string(FENNREL_SOURCE_DIR) + "/tests/gpu/device/data/gpu_scene.txt");
    ASSERT_TRUE(in.good());
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream ls(line);
        std::string kind, hex;
        ls >> kind >> hex;
        const uint32_t w = uint32_t(std::stoul(hex, nullptr, 16));
        if (kind == "gp0") gpu_write_gp0(w);
        else if (kind == "gp1") gpu_write_gp1(w);
        else if (kind == "read") (void)gpu_read_gpuread();
    }
    std::vector<uint16_t> gl(1024 * 512);
    ASSERT_EQ(gl_renderer_fbo_peek(0, 0, 1024, 512, gl.data()), 1);
    std::vector<uint32_t> a(gl.size()), b(gl.size());
    for (int y = 0; y < 512; ++y)
        for (int x = 0; x < 1024; ++x) {
            a[size_t(y * 1024 + x)] = argb_of(gl[size_t(y * 1024 + x)]);
            b[size_t(y * 1024 + x)] = argb_of(sw_vram_read(x, y));
        }
    const Compare c = compare_argb(a, b);
    EXPECT_GE(double(c.within_one), 0.99 * double(c.pixels)) << c.within_one << " of " << c.pixels;
}

// GP1(09h) and the texture-disable bit: textured boxes and triangles drawn
// by GL in their own colour while the bit is set, textured otherwise.
TEST_F(GlRender, TextureDisableDrawsTexturedPrimitivesInTheirColour) {
    if (!gl_on_a_display()) return;
    if (!open(1)) GTEST_SKIP() << "no OpenGL 3.3 core context";
    const std::vector<fennrel_test::TexDisableCheck> checks = fennrel_test::send_texture_disable_scene();
    std::vector<uint16_t> gl(1024 * 512);
    ASSERT_EQ(gl_renderer_fbo_peek(0, 0, 1024, 512, gl.data()), 1);
    for (const auto& c : checks) {
        EXPECT_EQ(fennrel_test::texture_disable_misses(gl.data(), c), 0) << c.name;
        EXPECT_EQ(c.read_back, c.want) << c.name;  // read back right after it was drawn
    }
}

// At 4x the displayed area read from the internal-resolution surface against
// the software rasteriser's 4x picture of the same primitives.
TEST_F(GlRender, FourTimesScaleMatchesTheSoftwareHiresPicture) {
    if (!gl_on_a_display()) return;
    if (!open(4)) GTEST_SKIP() << "no OpenGL 3.3 core context";
    ASSERT_EQ(gr_scale(), 4);
    gl_renderer_set_dithering(0);
    draw_full_scene();
    std::vector<uint32_t> gl(1280 * 960);
    int32_t w = 0, h = 0;
    ASSERT_EQ(gl_read_display_argb(0, 0, 320, 240, gl.data(), 1280 * 4, int64_t(gl.size()), &w, &h), 1280 * 960);
    EXPECT_EQ(w, 1280);
    EXPECT_EQ(h, 960);

    // The same scene on the software rasteriser at 4x.
    gl_renderer_shutdown();
    gr_set_backend(0);
    gpu_init();
    gr_set_scale(4);
    draw_full_scene();
    std::vector<uint32_t> sw(1280 * 960);
    ASSERT_GT(sw_render_display_hires(sw.data(), 1280 * 4, 0, 0, 320, 240), 0);
    write_argb_png(fennrel_test::artefact_path("gl_4x_gl.png"), gl, 1280, 960);
    write_argb_png(fennrel_test::artefact_path("gl_4x_sw.png"), sw, 1280, 960);
    write_diff_png(fennrel_test::artefact_path("gl_4x_diff.png"), gl, sw, 1280, 960);
    // Beside what differs at 1x, the software rasteriser draws lines as
    // native pixels (4 x 4 blocks) where GL draws them one native pixel wide
    // at internal resolution (measured on llvmpipe: 99.59% within one step,
    // mean error 0.146 steps).
    const Compare c = compare_argb(gl, sw);
    std::printf("4x scene: %zu of %zu pixels within one step, mean error %.3f steps\n", c.within_one, c.pixels,
                c.err_sum / double(c.pixels));
    EXPECT_GE(double(c.within_one), 0.995 * double(c.pixels)) << c.within_one << " of " << c.pixels;
    EXPECT_LE(c.err_sum / double(c.pixels), 0.16);
}

}  // namespace

#include <stb/stb_image.h>

#include "host/video/gl_video.h"
#include "host/video/software_present.h"
#include "render/video_telemetry.h"
#include "host/video/window_frame.h"

namespace {

void fill_gp0(uint32_t bgr, int x, int y, int w, int h) {
    gpu_write_gp0(0x02000000u | bgr);
    gpu_write_gp0(uint32_t(y) << 16 | uint32_t(x));
    gpu_write_gp0(uint32_t(h) << 16 | uint32_t(x + w > 0 ? w : 0));
}

// The game window with the OpenGL renderer: the display area drawn on the
// GPU fills the 4:3 window, a screenshot of it is written as a PNG, and an
// unchanged frame is not drawn again.
TEST(GlWindow, PresentsTheDisplayAreaAndWritesScreenshots) {
    if (!gl_on_a_display()) return;
    gr_set_backend(1);
    gpu_init();
    gpu_set_draw_timing(0);
    gpu_write_gp1(0x08000000u);  // 256 wide, 15-bit
    gpu_write_gp1(0x06000000u | 0x260u | (0x260u + 2560u) << 12);
    gpu_write_gp1(0x07000000u | 24u | 248u << 10);  // 224 lines
    gpu_write_gp1(0x05000000u);
    gpu_write_gp1(0x03000000u);
    const uint32_t bands[4] = {0x0000F8, 0x00F800, 0xF80000, 0xF8F8F8};
    for (int i = 0; i < 4; ++i) fill_gp0(bands[i], 64 * i, 0, 64, 224);

    host_gl_window_wanted(1);
    ASSERT_EQ(host_av_start(fennrel_test::in_process_argv0(), false), 0);
    host_gl_start(false, host_game_window());
    if (!host_gl_presenting()) {
        host_av_stop();
        host_gl_window_wanted(0);
        gr_set_backend(0);
        GTEST_SKIP() << "no OpenGL 3.3 core context";
    }
    const std::string path = fennrel_test::artefact_path("gl_window_256x224.png");
    std::filesystem::remove(path);
    const int seq = present_shot_seq();
    ASSERT_EQ(present_shot_request(path.c_str()), 1);
    host_present_frame();
    EXPECT_EQ(present_shot_seq(), seq + 1);
    EXPECT_EQ(present_shot_ok(), 1);
    int w = 0, h = 0, n = 0;
    stbi_uc* rgb = stbi_load(path.c_str(), &w, &h, &n, 3);
    ASSERT_NE(rgb, nullptr);
    EXPECT_EQ(w * 3, h * 4);
    const uint32_t want[4] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF};
    auto at = [&](int x, int y) {
        const stbi_uc* p = rgb + (size_t(y) * size_t(w) + size_t(x)) * 3;
        return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    };
    for (int i = 0; i < 4; ++i)
        for (int y : {1, h / 2, h - 2}) EXPECT_EQ(at(w * i / 4 + w / 8, y) & 0xF8F8F8, want[i] & 0xF8F8F8) << i << "," << y;
    stbi_image_free(rgb);
    for (const auto& e : std::filesystem::directory_iterator(std::filesystem::path(path).parent_path()))
        EXPECT_EQ(e.path().extension(), ".png") << "left behind: " << e.path();

    // Nothing changed: the next frames are skipped until the forced ones
    // after start-up are used up; a fill makes the next one draw.
    uint64_t skips = 0, presents = 0;
    for (int i = 0; i < 10; ++i) host_present_frame();
    gl_renderer_present_probe_take(&skips, &presents, nullptr, nullptr);
    EXPECT_GT(skips, 0u);
    fill_gp0(0x000000, 0, 0, 16, 16);
    host_present_frame();
    gl_renderer_present_probe_take(&skips, &presents, nullptr, nullptr);
    EXPECT_EQ(skips, 0u);
    EXPECT_EQ(presents, 1u);
    host_av_stop();
    host_gl_window_wanted(0);
    gr_set_backend(0);
    gpu_init();
}

// The program with --renderer opengl and --headless-opengl: its lines, and
// the fall-back when no OpenGL 3.3 core context can be had.
TEST(GlProgram, StartsOpenGLOrFallsBack) {
    if (fennrel::platform::find_in_path("xvfb-run").empty()) GTEST_SKIP() << "xvfb-run is missing";
    struct Case {
        std::vector<std::string> args;
        bool gl21;
        int status;
        std::vector<std::string> lines;
    } cases[] = {
        {{"--renderer", "opengl"},
         false,
         0,
         {"fennrel: GL GPU pipeline ready (internal scale 4x, mask-bit stencil, texture window, GPU copy/upload)",
          "fennrel: GL textured batching = HLE"}},
        {{"--headless-opengl"},
         false,
         0,
         {"fennrel: hidden OpenGL headless enabled (backend=opengl hidden=1 audio=0 controllers=0)"}},
        {{"--renderer", "opengl"},
         true,
         0,
         {"fennrel: GL context creation failed (", "fennrel: renderer = software (OpenGL unavailable)"}},
        {{"--headless-opengl"}, true, 1, {"fennrel: hidden OpenGL validation unavailable; refusing fallback"}},
    };
    for (const Case& c : cases) {
        // xvfb-run's authority file in a folder of ours, so that its own
        // clean-up cannot stand in for the program's exit status.
        const fennrel_test::TempFolder auth("fennrel-xauth-");
        std::vector<std::string> argv = {"timeout", "120", "xvfb-run", "-a", "-f", (auth.path() / "Xauthority").string(),
                                         "-s", "-screen 0 1280x1024x24",
                                         FENNREL_EXE,
                                         "--no-launcher"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        std::vector<std::string> env = {"SDL_AUDIODRIVER=dummy", "PSX_EXIT_AFTER_MS=1500", "PSX_INTERNAL_RESOLUTION=4x",
                                        "LIBGL_ALWAYS_SOFTWARE=1", "LSAN_OPTIONS=detect_leaks=0"};
        if (c.gl21) env.push_back("MESA_GL_VERSION_OVERRIDE=2.1");
        int status = -1;
        const std::string out = fennrel_test::program_output(argv, &status, {env, ""});
        ASSERT_TRUE(WIFEXITED(status)) << out;
        EXPECT_EQ(WEXITSTATUS(status), c.status) << c.args[0] << (c.gl21 ? " (GL 2.1)" : "") << "\n" << out;
        for (const std::string& line : c.lines) EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
    }
}

}  // namespace

namespace {

// A windowed OpenGL run with the render thread and the in-game menu (the
// built-in provider attaches to every OpenGL window): the frame report says
// how busy the render thread is, and the emulation thread's waits for it
// are not counted as its work.
TEST(GlProgram, FrameReportCountsTheRenderThread) {
    if (fennrel::platform::find_in_path("xvfb-run").empty()) GTEST_SKIP() << "xvfb-run is missing";
    const std::string rom = std::string(FENNREL_GUEST_DIR) + "/session.rom";
    if (!std::filesystem::exists(rom)) GTEST_SKIP() << "built without the guest programs";
    const fennrel_test::TempFolder auth("fennrel-xauth-");
    const std::vector<std::string> argv = {
        "timeout", "120", "xvfb-run", "-a", "-f", (auth.path() / "Xauthority").string(), "-s", "-screen 0 1280x1024x24",
        FENNREL_EXE, "--no-launcher", "--renderer", "opengl", "--bios", rom};
    int status = -1;
    const std::string out = fennrel_test::program_output(
        argv, &status,
        {{"SDL_AUDIODRIVER=dummy", "PSX_EXIT_AFTER_MS=3000", "PSX_FRAME_REPORT_MS=400", "PSX_RENDER_THREAD=1",
          "LIBGL_ALWAYS_SOFTWARE=1", "LSAN_OPTIONS=detect_leaks=0"},
         ""});
    ASSERT_TRUE(WIFEXITED(status)) << out;
    EXPECT_EQ(WEXITSTATUS(status), 0) << out;
    ASSERT_NE(out.find("fennrel: render thread on (OpenGL"), std::string::npos) << out;
    EXPECT_NE(out.find("fennrel: in-game menu ready"), std::string::npos) << out;
    double busiest = 0;
    int reports = 0;
    for (size_t at = out.find("render_busy="); at != std::string::npos; at = out.find("render_busy=", at + 1)) {
        busiest = std::max(busiest, std::strtod(out.c_str() + at + 12, nullptr));
        ++reports;
    }
    EXPECT_GE(reports, 3) << out;
    EXPECT_GT(busiest, 0.0) << "the render thread's work is reported\n" << out;
}

}  // namespace

// A dithered Gouraud triangle at 1x against the console's rule: each channel
// interpolated on the triangle's plane in 8 bits (truncated), the 4 x 4
// dither offset of the pixel added, clamped and cut to 5 bits.
TEST_F(GlRender, GouraudShadingFollowsTheConsole) {
    if (!gl_on_a_display()) return;
    if (!open(1)) GTEST_SKIP() << "no OpenGL 3.3 core context";
    gr_set_draw_area(0, 0, 319, 239);
    gr_set_draw_offset(0, 0);
    gr_fill_rect(0, 0, 320, 240, 0);
    gr_set_dither(1);
    const int vx[3] = {120, 210, 140}, vy[3] = {100, 120, 200};
    const uint16_t vc[3] = {rgb15(31, 0, 0), rgb15(0, 31, 0), rgb15(0, 0, 31)};
    gr_draw_gouraud_triangle(vx[0], vy[0], vc[0], vx[1], vy[1], vc[1], vx[2], vy[2], vc[2]);
    gr_set_dither(0);
    std::vector<uint16_t> gl(320 * 240);
    ASSERT_EQ(gl_renderer_fbo_peek(0, 0, 320, 240, gl.data()), 1);
    static const int kOffset[4][4] = {{-4, 0, -3, 1}, {2, -2, 3, -1}, {-3, 1, -4, 0}, {3, -1, 2, -2}};
    const int64_t area = int64_t(vx[1] - vx[0]) * (vy[2] - vy[0]) - int64_t(vx[2] - vx[0]) * (vy[1] - vy[0]);
    size_t inside = 0, exact = 0, within_one = 0;
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 320; ++x) {
            // Barycentric weights times the area; pixels near an edge are
            // left out (coverage rules are tested elsewhere).
            const int64_t w1 = int64_t(x - vx[0]) * (vy[2] - vy[0]) - int64_t(vx[2] - vx[0]) * (y - vy[0]);
            const int64_t w2 = int64_t(vx[1] - vx[0]) * (y - vy[0]) - int64_t(x - vx[0]) * (vy[1] - vy[0]);
            const int64_t w0 = area - w1 - w2;
            const int64_t margin = area / 50;
            if (w0 < margin || w1 < margin || w2 < margin) continue;
            ++inside;
            int worst = 0;
            for (int ch = 0; ch < 3; ++ch) {
                const int64_t c8 = ((vc[0] >> (5 * ch) & 31) * 8 * w0 + (vc[1] >> (5 * ch) & 31) * 8 * w1 +
                                    (vc[2] >> (5 * ch) & 31) * 8 * w2) /
                                   area;
                const int want = int(std::clamp<int64_t>(c8 + kOffset[y & 3][x & 3], 0, 255) >> 3);
                const int got = gl[size_t(y * 320 + x)] >> (5 * ch) & 31;
                worst = std::max(worst, std::abs(got - want));
            }
            exact += worst == 0;
            within_one += worst <= 1;
        }
    ASSERT_GT(inside, 3000u);
    std::printf("Gouraud: %zu of %zu inner pixels exact, %zu within one step\n", exact, inside, within_one);
    EXPECT_EQ(within_one, inside);
    EXPECT_GE(double(exact), 0.95 * double(inside));
}

// Opaque untextured triangles join the textured batch: a list alternating
// Gouraud and textured triangles draws in one batch, not one per primitive,
// and leaves the same pixels as the software rasteriser beside it.
TEST_F(GlRender, MixedOpaqueListsDrawInOneBatch) {
    if (!gl_on_a_display()) return;
    if (!open(1)) GTEST_SKIP() << "no OpenGL 3.3 core context";
    gl_renderer_set_cpu_auth_dual(1);
    gr_set_draw_area(0, 0, 319, 239);
    gr_set_draw_offset(0, 0);
    upload_textures();
    gr_set_color_modulation(128, 128, 128, 1);
    gl_renderer_flush_cpu_uploads();
    uint64_t before[9], after[9];
    gl_renderer_batch_diag(before);
    for (int i = 0; i < 40; ++i) {
        const int x = (i % 8) * 40, y = (i / 8) * 40;
        gr_draw_flat_triangle(x, y, x + 30, y, x, y + 30, rgb15(31, i % 32, 4));
        gr_draw_textured_triangle(x + 30, y, 0, 0, x + 30, y + 30, 31, 0, x, y + 30, 0, 31, 640, 480, 10);
    }
    std::vector<uint16_t> gl(320 * 240);
    ASSERT_EQ(gl_renderer_fbo_peek(0, 0, 320, 240, gl.data()), 1);
    gl_renderer_batch_diag(after);
    EXPECT_LE(after[0] - before[0], 2u) << "textured batches drawn for 80 primitives";
    // The untextured triangles (away from the edge they share with the
    // textured ones) are the software rasteriser's pixels exactly.
    int differing = 0, compared = 0;
    for (int i = 0; i < 40; ++i)
        for (int v = 0; v < 30; ++v)
            for (int u = 0; u + v < 28; ++u) {
                const int x = (i % 8) * 40 + u, y = (i / 8) * 40 + v;
                ++compared;
                differing += gl[size_t(y * 320 + x)] != sw_vram_read(x, y);
            }
    EXPECT_EQ(differing, 0) << "of " << compared;
}

// Draws without the mask check leave the stencil's mask mirror alone: it is
// rebuilt when the check turns on. Whatever set or cleared bit 15 before
// (a flat rectangle with the set-mask bit, sprites whose texels carry it,
// an upload, a copy, a fill clearing it), and an upload while the check is
// on, the next draws under the check keep exactly the software rasteriser's
// pixels.
TEST_F(GlRender, MaskCheckSeesBitsWrittenWithoutTheCheck) {
    if (!gl_on_a_display()) return;
    if (!open(1)) GTEST_SKIP() << "no OpenGL 3.3 core context";
    gl_renderer_set_cpu_auth_dual(1);
    struct Case {
        const char* name;
        void (*write)();
    };
    static const uint16_t words[] = {0x801F, 0x03E0, 0xFC00, 0x0000};
    static const Case cases[] = {
        {"flat rectangle with the set-mask bit",
         [] {
             gr_set_mask_bits(1, 0);
             gr_draw_flat_rect(40, 40, 60, 40, rgb15(31, 31, 0));
             gr_set_mask_bits(0, 0);
             gr_draw_flat_rect(60, 60, 60, 40, rgb15(0, 31, 0));
         }},
        {"sprites with bit-15 texels",
         [] {
             gr_set_color_modulation(128, 128, 128, 1);
             gr_draw_textured_rect(30, 30, 64, 64, 0, 0, 0, 480, 12 | (2 << 7));  // right half bit 15
             gr_draw_textured_rect(100, 30, 32, 32, 0, 0, 640, 480, 10);         // palette entry 7
         }},
        {"upload of bit-15 words",
         [] {
             std::vector<uint16_t> px(48 * 32);
             for (size_t i = 0; i < px.size(); ++i) px[i] = words[(i + i / 48) % 4];
             gr_vram_transfer_in(50, 50, 48, 32, px.data());
         }},
        {"copy of masked pixels, then a fill over half",
         [] {
             gr_set_mask_bits(1, 0);
             gr_draw_flat_rect(10, 10, 50, 50, rgb15(31, 0, 0));
             gr_set_mask_bits(0, 0);
             gr_copy_rect(10, 10, 70, 70, 50, 50);
             gr_fill_rect(80, 64, 64, 32, rgb15(0, 0, 31));
         }},
        {"upload while the check is on",
         [] {
             gr_set_mask_bits(0, 1);
             std::vector<uint16_t> px(40 * 40);
             for (size_t i = 0; i < px.size(); ++i) px[i] = words[(i / 7) % 4];
             gr_vram_transfer_in(60, 60, 40, 40, px.data());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        scene_ground();
        c.write();
        // Under the check: an opaque rectangle, a semi-transparent one and a
        // sprite over everything written above.
        gr_set_mask_bits(0, 1);
        gr_draw_flat_rect(20, 20, 200, 120, rgb15(31, 0, 31));
        gr_set_semi_transparency(1, 1);
        gr_draw_flat_rect(0, 50, 200, 40, rgb15(4, 20, 4));
        gr_set_semi_transparency(0, 0);
        gr_set_color_modulation(128, 128, 128, 1);
        gr_draw_textured_rect(40, 90, 64, 64, 0, 0, 0, 480, 12 | (2 << 7));
        gr_set_mask_bits(0, 0);
        int32_t count = -1, bounds[4], samples[16], values[16];
        ASSERT_GE(gl_renderer_vram_diff(&count, bounds, samples, values), 1);
        EXPECT_EQ(count, 0) << "first difference at " << samples[0] << "," << samples[1] << ": gl " << std::hex
                            << values[0] << " cpu " << values[1] << std::dec;
    }
}

// Semi-transparent untextured triangles (blend modes 0, 1 and 3, one blend
// class) and lines join the textured batch too: a list interleaving them
// with textured triangles draws in one batch, and the blended pixels and the
// lines are the software rasteriser's exactly.
TEST_F(GlRender, SemiTransparentSolidsAndLinesShareTheTexturedBatch) {
    if (!gl_on_a_display()) return;
    if (!open(1)) GTEST_SKIP() << "no OpenGL 3.3 core context";
    gl_renderer_set_cpu_auth_dual(1);
    gr_set_draw_area(0, 0, 319, 239);
    gr_set_draw_offset(0, 0);
    gr_fill_rect(0, 0, 320, 240, rgb15(10, 20, 5));
    upload_textures();
    gr_set_color_modulation(128, 128, 128, 1);
    gl_renderer_flush_cpu_uploads();
    uint64_t before[9], after[9];
    gl_renderer_batch_diag(before);
    std::vector<uint8_t> skip(320 * 240, 0);  // hypotenuses and textured triangles
    const int modes[3] = {0, 1, 3};
    for (int i = 0; i < 30; ++i) {
        const int x = (i % 6) * 52, y = (i / 6) * 46;
        gr_set_semi_transparency(1, modes[i % 3]);
        gr_draw_flat_triangle(x, y, x + 30, y, x, y + 30, rgb15(31, i, 7 + i % 20));
        gr_set_semi_transparency(0, 0);
        gr_draw_line(x + 33, y, x + 33, y + 30, rgb15(31, 31, 0));
        gr_draw_line(x, y + 34, x + 40, y + 34, rgb15(0, 31, 31));
        gr_draw_line(x + 18, y + 18, x + 30, y + 30, rgb15(31, 0, 31));
        gr_draw_textured_triangle(x + 37, y + 2, 0, 0, x + 49, y + 2, 12, 0, x + 37, y + 14, 0, 12, 640, 480, 10);
        for (int v = 0; v < 46 && y + v < 240; ++v)
            for (int u = 0; u < 52 && x + u < 320; ++u)
                if (std::abs(u + v - 30) <= 2 || (u >= 36 && v <= 15)) skip[size_t((y + v) * 320 + x + u)] = 1;
    }
    std::vector<uint16_t> gl(320 * 240);
    ASSERT_EQ(gl_renderer_fbo_peek(0, 0, 320, 240, gl.data()), 1);
    gl_renderer_batch_diag(after);
    EXPECT_LE(after[0] - before[0], 2u) << "textured batches drawn for 150 primitives";
    int differing = 0;
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 320; ++x) {
            const size_t i = size_t(y * 320 + x);
            if (skip[i] || gl[i] == sw_vram_read(x, y)) continue;
            if (differing++ < 3)
                ADD_FAILURE() << x << "," << y << ": gl " << std::hex << gl[i] << " sw " << sw_vram_read(x, y);
        }
    EXPECT_EQ(differing, 0);
}
