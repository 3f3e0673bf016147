// Live internal-scale steps of the OpenGL renderer on a real GL (Mesa's
// llvmpipe under Xvfb): the picture survives a step down and back, a
// surface that cannot be allocated leaves the scale and picture as they
// were, the live setter stays within the GPU's texture limit and the VRAM
// budget, and a step recorded for the render thread lands there.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "gl_fixture.h"
#include "gl_scenes.h"
#include "gpu/renderer_front.h"
#include "present/renderpass/render_pass.h"
#include "render/gl_dynres.h"
#include "render/gl_render_thread.h"
#include "render/gl_renderer.h"

namespace {

using fennrel_test::GlRender;

class GlDynres : public GlRender {
protected:
    void TearDown() override {
        gl_renderer_dynres_fail_surface_allocs(0);
        gl_renderer_dynres_fail_wide_allocs(0);
        gr_wide_disable_target();
        gr_wide_configure(0, 0);
        GlRender::TearDown();
        gl_renderer_set_dynamic_resolution(0);
        unsetenv("PSX_GL_MAX_DIM");
        unsetenv("PSX_GL_VRAM_BUDGET_MB");
    }

    // The display area 0,0 320x240 at the renderer's scale `R`.
    std::vector<uint32_t> read(int R) {
        std::vector<uint32_t> out(size_t(320 * R) * size_t(240 * R));
        int32_t w = 0, h = 0;
        EXPECT_EQ(gl_read_display_argb(0, 0, 320, 240, out.data(), 320 * R * 4, int64_t(out.size()), &w, &h),
                  320 * R * 240 * R);
        return out;
    }

    int32_t scale() {
        GlDynresStats st{};
        gl_renderer_dynres_stats(&st);
        return st.scale;
    }

    void scene() {
        gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
        gr_set_draw_area(0, 0, 1023, 511);
        fennrel_test::draw_full_scene();
        gr_set_draw_area(0, 0, 95, 63);  // a small drawing area: the rest comes from the native copy
    }
};

TEST_F(GlDynres, StepDownAndBackKeepsThePicture) {
    if (!fennrel_test::gl_on_a_display()) return;
    gl_renderer_set_dynamic_resolution(1);
    testing::internal::CaptureStdout();
    const bool up = open(2);
    const std::string out = testing::internal::GetCapturedStdout();
    if (!up) GTEST_SKIP() << "no OpenGL 3.3 core context";
    EXPECT_NE(out.find("fennrel: GL dynamic resolution: levels 1x..2x (surfaces allocated at the level, ceiling 2x)\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(gl_renderer_dynamic_resolution_ceiling(), 2);
    scene();
    const std::vector<uint32_t> a = read(2);

    EXPECT_EQ(gl_renderer_step_internal_scale_now(2), 1) << "the current scale: nothing to do";
    EXPECT_EQ(gl_renderer_step_internal_scale_now(1), 1);
    EXPECT_EQ(scale(), 1);
    EXPECT_EQ(gr_scale(), 1);
    const std::vector<uint32_t> b = read(1);
    int32_t wrong = 0;
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 320; ++x) wrong += b[size_t(y) * 320 + x] != a[size_t(2 * y) * 640 + 2 * x];
    EXPECT_EQ(wrong, 0) << "each native pixel keeps its first sub-pixel";

    EXPECT_EQ(gl_renderer_step_internal_scale_now(5), 1) << "clamped to the ceiling";
    EXPECT_EQ(scale(), 2);
    const std::vector<uint32_t> c = read(2);
    wrong = 0;
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x) wrong += c[size_t(y) * 640 + x] != b[size_t(y / 2) * 320 + x / 2];
    EXPECT_EQ(wrong, 0) << "each native pixel fills its block";

    GlDynresStats st{};
    gl_renderer_dynres_stats(&st);
    EXPECT_EQ(st.steps, 2u);
    EXPECT_EQ(st.last_from, 1);
    EXPECT_EQ(st.last_to, 2);
    EXPECT_EQ(st.refused, 0u);
    EXPECT_GE(st.rects, 1);
    EXPECT_EQ(st.ceiling, 2);

    // Drawing goes on at the new scale: the same scene drawn again matches
    // the one drawn at 2x from the start, where the step did not touch it.
    gr_fill_rect(0, 0, 320, 240, 0);
    scene();
    EXPECT_EQ(read(2), a);
}

TEST_F(GlDynres, SurfaceThatCannotBeAllocatedRefusesTheStep) {
    if (!fennrel_test::gl_on_a_display()) return;
    gl_renderer_set_dynamic_resolution(1);
    if (!open(4)) GTEST_SKIP() << "no OpenGL 3.3 core context";
    GlScaleReport rep{};
    gl_renderer_scale_info(&rep);
    if (rep.surface_scale != 4) GTEST_SKIP() << "the GPU cannot hold the 4x surface";
    scene();
    const std::vector<uint32_t> before = read(4);
    // 4x -> 2x without memory for 2x: the 4x surface and picture stay.
    gl_renderer_dynres_fail_surface_allocs(1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(gl_renderer_step_internal_scale_now(2), 0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(scale(), 4);
    EXPECT_EQ(read(4), before);
    EXPECT_NE(out.find("fennrel: dynamic resolution 4x -> 2x refused (the surface could not be allocated)\n"),
              std::string::npos)
        << out;
    // 2x -> 4x without memory for 4x: refused, the picture stays at 2x.
    ASSERT_EQ(gl_renderer_step_internal_scale_now(2), 1);
    const std::vector<uint32_t> at2 = read(2);
    gl_renderer_dynres_fail_surface_allocs(1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(gl_renderer_step_internal_scale_now(4), 0);
    out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("fennrel: dynamic resolution 2x -> 4x refused (the surface could not be allocated)\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(scale(), 2);
    EXPECT_EQ(read(2), at2);
    GlDynresStats st{};
    gl_renderer_dynres_stats(&st);
    EXPECT_EQ(st.refused, 2u);
    EXPECT_EQ(st.steps, 1u);
}

TEST_F(GlDynres, LiveScaleWithinTheTextureLimitAndBudget) {
    if (!fennrel_test::gl_on_a_display()) return;
    struct Case {
        const char* max_dim;
        const char* budget_mib;
        int32_t want;
    };
    const Case cases[] = {{"4096", nullptr, 4}, {nullptr, "64", 4}, {"2048", nullptr, 2}};
    for (const Case& k : cases) {
        if (k.max_dim) setenv("PSX_GL_MAX_DIM", k.max_dim, 1);
        if (k.budget_mib) setenv("PSX_GL_VRAM_BUDGET_MB", k.budget_mib, 1);
        if (!open(1)) GTEST_SKIP() << "no OpenGL 3.3 core context";
        EXPECT_EQ(gl_renderer_internal_scale_live_capable(), 1);
        EXPECT_EQ(gl_renderer_dynamic_resolution_ceiling(), 0) << "not wanted: no ceiling";
        scene();
        const std::vector<uint32_t> native = read(1);
        EXPECT_EQ(gl_renderer_set_internal_scale_live(8), k.want);
        EXPECT_EQ(gr_scale(), k.want);
        const std::vector<uint32_t> big = read(k.want);
        int32_t wrong = 0;
        for (int y = 0; y < 240 * k.want; ++y)
            for (int x = 0; x < 320 * k.want; ++x)
                wrong += big[size_t(y) * size_t(320 * k.want) + x] != native[size_t(y / k.want) * 320 + x / k.want];
        EXPECT_EQ(wrong, 0) << k.want;
        GlRender::TearDown();
        unsetenv("PSX_GL_MAX_DIM");
        unsetenv("PSX_GL_VRAM_BUDGET_MB");
    }
    window = nullptr;
    ASSERT_TRUE(open(1));
}

// A step asked for while a render pass is open waits for the present that
// follows the pass.
TEST_F(GlDynres, StepDuringARenderPassWaitsForThePresent) {
    if (!fennrel_test::gl_on_a_display()) return;
    gl_renderer_set_dynamic_resolution(1);
    if (!open(2)) GTEST_SKIP() << "no OpenGL 3.3 core context";
    scene();
    const RenderPassGlSide* side = render_pass_gl_side();
    ASSERT_NE(side, nullptr);
    if (side->unavailable(3) != RENDER_PASS_AVAILABLE) GTEST_SKIP() << "no render pass here";
    uint64_t ledger_before[6] = {}, ledger_after[6] = {};
    gl_renderer_host_ledger(ledger_before);
    ASSERT_TRUE(side->begin(3, 0, 0, 64, 64, false, 0, false));
    EXPECT_EQ(gl_renderer_step_internal_scale_now(1), 0);
    EXPECT_EQ(gl_renderer_set_internal_scale_live(1), 0) << "refused while the pass is open";
    GlDynresStats st{};
    gl_renderer_dynres_stats(&st);
    EXPECT_EQ(st.scale, 2);
    EXPECT_EQ(st.deferred, 1u);
    EXPECT_EQ(st.pending, 1);
    side->end(3, 0, false);
    gl_renderer_host_ledger(ledger_after);
    EXPECT_GT(ledger_after[1], ledger_before[1]) << "the pass's time is in the host ledger";
    EXPECT_EQ(scale(), 2);
    gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
    gl_renderer_dynres_stats(&st);
    EXPECT_EQ(st.scale, 1);
    EXPECT_EQ(st.pending, 0);
    EXPECT_EQ(st.steps, 1u);
}

// With automatic resolution on, the host ledger counts the waits on the
// blending schedule and the blended pairs' swaps, which the host takes out of
// a frame's busy time (a slow blending rate makes the waits certain).
TEST_F(GlDynres, LedgerCountsBlendingWaitsAndPairSwaps) {
    if (!fennrel_test::gl_on_a_display()) return;
    gl_renderer_set_dynamic_resolution(1);
    if (!open(2)) GTEST_SKIP() << "no OpenGL 3.3 core context";
    scene();
    uint64_t before[6] = {}, after[6] = {};
    gl_renderer_host_ledger(before);
    gl_renderer_set_interpolation(1, 0, 60.0, 8.0, 4.0);
    for (int i = 0; i < 3; ++i) gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
    gl_renderer_host_ledger(after);
    gl_renderer_set_interpolation(0, 0, 60.0, 0.0, 60.0);
    EXPECT_GT(after[0], before[0]) << "waits on the blending schedule";
    EXPECT_GT(after[4], before[4]) << "blended-pair swaps";
    EXPECT_EQ(after[1], before[1]) << "no render pass ran";
}

// The widescreen target follows each step: made again at the new scale, or,
// when it cannot be, rescaled in place in a surface that has the room (the
// one it was made at, when shrinking, and back up to that scale), and its
// picture stays what it was at every scale.
TEST_F(GlDynres, WideTargetKeepsItsPictureAcrossSteps) {
    if (!fennrel_test::gl_on_a_display()) return;
    gl_renderer_set_dynamic_resolution(1);
    if (!open(2)) GTEST_SKIP() << "no OpenGL 3.3 core context";
    scene();
    gr_wide_configure(426, 53);
    gr_wide_set_target(0);
    gr_wide_clear(0, 0, 240, 0x001F);
    gr_wide_clear_margins(0, 0, 240, 0x7C00, 3);
    gr_wide_clear(0, 100, 40, 0x03E0);
    // The wide picture at native resolution: the first sub-pixel of each block.
    auto native = [](int32_t R) {
        std::vector<uint32_t> px(size_t(426 * R) * size_t(512 * R));
        int32_t w = 0, h = 0;
        EXPECT_GT(gr_wide_dump_full(px.data(), int32_t(px.size()), &w, &h, 0), 0);
        EXPECT_EQ(w, 426 * R);
        std::vector<uint32_t> out(size_t(426) * 240);
        for (int y = 0; y < 240; ++y)
            for (int x = 0; x < 426; ++x) out[size_t(y) * 426 + x] = px[size_t(y * R) * size_t(w) + size_t(x * R)];
        return out;
    };
    const std::vector<uint32_t> want = native(2);
    GlDynresStats st{};
    struct Step {
        int32_t to, fail_wide;
        uint64_t reallocs;  // widescreen reallocations after the step
    } steps[] = {{1, 1, 0}, {2, 1, 0}, {1, 0, 1}, {2, 0, 2}};
    for (const Step& k : steps) {
        gl_renderer_dynres_fail_wide_allocs(k.fail_wide);
        ASSERT_EQ(gl_renderer_step_internal_scale_now(k.to), 1) << k.to;
        gl_renderer_dynres_stats(&st);
        EXPECT_EQ(st.wide_reallocs, k.reallocs) << k.to;
        EXPECT_EQ(native(k.to), want) << "at " << k.to << "x";
    }
}

TEST_F(GlDynres, StepRecordedForTheRenderThread) {
    if (!fennrel_test::gl_on_a_display()) return;
    gl_renderer_set_dynamic_resolution(1);
    if (!open(2)) GTEST_SKIP() << "no OpenGL 3.3 core context";
    scene();
    const std::vector<uint32_t> a = read(2);
    ASSERT_EQ(gl_renderer_render_thread_start(2), 1) << gl_renderer_render_thread_refusal();
    EXPECT_EQ(gl_renderer_step_internal_scale_now(1), 1);
    EXPECT_EQ(scale(), 1) << "the level recorded";
    gl_renderer_render_thread_sync_replay();
    gl_renderer_render_thread_stop();
    GlDynresStats st{};
    gl_renderer_dynres_stats(&st);
    EXPECT_EQ(st.scale, 1) << "replayed on the render thread";
    EXPECT_EQ(st.steps, 1u);
    const std::vector<uint32_t> b = read(1);
    int32_t wrong = 0;
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 320; ++x) wrong += b[size_t(y) * 320 + x] != a[size_t(2 * y) * 640 + 2 * x];
    EXPECT_EQ(wrong, 0);
}

}  // namespace

// The program, windowed under Xvfb on llvmpipe: automatic resolution from
// the switches, its start line, a forced level in the frame report and the
// trace file.
#include <sys/wait.h>

#include <filesystem>
#include <fstream>

#include "command_output.h"
#include "platform/process.h"
#include "temp_folder.h"

namespace {

std::string gld_run_program(const fennrel_test::TempFolder& dir, const std::vector<std::string>& env, int* status) {
    const std::vector<std::string> argv = {
        "timeout", "120", "xvfb-run", "-a", "-f", (dir.path() / "Xauthority").string(), "-s", "-screen 0 640x480x24",
        FENNREL_EXE, "--no-launcher", "--renderer", "opengl", "--bios", std::string(FENNREL_GUEST_DIR) + "/fgdemo.rom"};
    std::vector<std::string> all = {"SDL_AUDIODRIVER=dummy", "PSX_EXIT_AFTER_MS=6000", "PSX_FRAME_REPORT_MS=1000",
                                    "LIBGL_ALWAYS_SOFTWARE=1", "LSAN_OPTIONS=detect_leaks=0"};
    all.insert(all.end(), env.begin(), env.end());
    return fennrel_test::program_output(argv, status, {all, dir.path().string()});
}

TEST(GlDynresProgram, SwitchesReachTheRenderer) {
    if (fennrel::platform::find_in_path("xvfb-run").empty()) GTEST_SKIP() << "xvfb-run is missing";
    if (!std::filesystem::exists(std::string(FENNREL_GUEST_DIR) + "/fgdemo.rom"))
        GTEST_SKIP() << "built without the guest programs";
    const fennrel_test::TempFolder dir("fennrel-dynres-");
    int status = -1;
    std::string out =
        gld_run_program(dir, {"PSX_INTERNAL_RESOLUTION=6x", "PSX_DYNRES=1", "PSX_DYNRES_MIN=1080p"}, &status);
    ASSERT_TRUE(WIFEXITED(status)) << out;
    EXPECT_EQ(WEXITSTATUS(status), 0) << out;
    if (out.find("GL GPU pipeline ready (internal scale 6x,") == std::string::npos)
        GTEST_SKIP() << "this GL cannot hold the 6x surface\n" << out;
    EXPECT_NE(out.find("fennrel: GL dynamic resolution: levels 1x..6x"), std::string::npos) << out;
    EXPECT_NE(out.find("fennrel: dynamic resolution on: 5x..6x (1200..1440 lines)\n"), std::string::npos) << out;

    const std::string trace = (dir.path() / "trace.csv").string();
    out = gld_run_program(dir,
                          {"PSX_INTERNAL_RESOLUTION=3x", "PSX_DYNRES=1", "PSX_DYNRES_MIN=1x", "PSX_DYNRES_FORCE=2",
                           "PSX_DYNRES_TRACE=" + trace},
                          &status);
    ASSERT_TRUE(WIFEXITED(status)) << out;
    EXPECT_EQ(WEXITSTATUS(status), 0) << out;
    EXPECT_NE(out.find("fennrel: dynamic resolution on: 1x..3x (240..720 lines)\n"), std::string::npos) << out;
    EXPECT_NE(out.find(" dynres=2 "), std::string::npos) << out;
    std::ifstream in(trace);
    std::string header, row;
    std::getline(in, header);
    EXPECT_EQ(header, "t_s,level,load,late,vblank_hz,decision");
    ASSERT_TRUE(static_cast<bool>(std::getline(in, row))) << "a row after the header";
    EXPECT_NE(row.find(",2,"), std::string::npos) << "the forced level: " << row;
}

}  // namespace
