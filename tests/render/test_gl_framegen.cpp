// Frame generation on a real GL (llvmpipe under Xvfb): a synthetic stream
// of drawing records and presents, as the render thread replays them, goes
// through the recording and present hooks with the renderer's own hold,
// generation and present paths; the clock is the test's.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include <filesystem>
#include <fstream>

#include "command_output.h"
#include "gl_fixture.h"
#include "platform/process.h"
#include "temp_folder.h"
#include "present/framegen/fg_engine.h"
#include "render/gl_frame_gen.h"

namespace {

uint64_t g_fgl_now = 0;

class GlFrameGen : public fennrel_test::GlRender {
protected:
    void TearDown() override {
        gl_renderer_set_frame_generation(0);
        fg_shutdown();
        GlRender::TearDown();
    }
    bool start(int method) {
        if (!open(1)) return false;
        gl_renderer_set_frame_generation_method(uint32_t(method));
        gl_renderer_set_frame_generation(1);
        g_fgl_now = 1000000000ull;
        fg_engine().host.now_ns = [] { return g_fgl_now; };
        gl_renderer_frame_gen_configure(120.0, 59.94);
        return true;
    }
    // One record: to frame generation, then drawn as the replay draws it.
    static void fgl_area(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
        const int32_t w[4] = {x1, y1, x2, y2};
        fg_record(FGC_DRAW_AREA, 0, w, sizeof w);
        gr_set_draw_area(x1, y1, x2, y2);
    }
    static void fgl_tri(uint32_t key, const int32_t xy[6], const int32_t view[9], uint16_t c) {
        int32_t src[21] = {int32_t(key), int32_t(key + 1), int32_t(key + 2)};
        for (int i = 0; i < 6; ++i) src[3 + i] = xy[i];
        for (int i = 0; i < 9; ++i) src[9 + i] = view[i];
        src[18] = src[19] = src[20] = 300;
        fg_record(FGC_SOURCE, 0, src, sizeof src);
        const int32_t tri[9] = {xy[0], xy[1], c, xy[2], xy[3], c, xy[4], xy[5], c};
        fg_record(FGC_GOURAUD_TRI, 0, tri, sizeof tri);
        gr_draw_gouraud_triangle(xy[0], xy[1], c, xy[2], xy[3], uint16_t(c ^ 0x7fff), xy[4], xy[5], c);
    }
    static void fgl_present(int32_t y) {
        int32_t p[22] = {};
        p[13] = 0, p[14] = y, p[15] = 160, p[16] = 120, p[21] = 6;
        if (!fg_present_hook(FGC_PRESENT_VRAM, reinterpret_cast<const uint8_t*>(p), sizeof p))
            gl_renderer_present_vram(0, y, 160, 120, 0, 0);
    }
    // A keyed mesh turning a little each real frame, shown for two vertical
    // blanks, in two alternating buffers; ticks run when due.
    void run(int vblanks, bool tick = true) {
        const uint64_t vb = uint64_t(1e9 / 59.94);
        uint64_t armed = 0;
        for (int v = 0; v < vblanks; ++v) {
            const int32_t by = (frame % 2) ? 256 : 0;
            if (v % 2 == 0) {
                fgl_area(0, by, 159, by + 119);
                const double a = 0.01 * frame, c = std::cos(a), s = std::sin(a);
                uint32_t seed = 7;
                auto rnd = [&] {
                    seed = seed * 1103515245u + 12345u;
                    return double((seed >> 8) & 0xffff) / 65535.0;
                };
                for (int i = 0; i < 40; ++i) {
                    int32_t view[9], xy[6];
                    for (int k = 0; k < 3; ++k) {
                        const double x = rnd() * 200 - 100, y = rnd() * 150 - 75, z = 400 + rnd() * 400;
                        view[3 * k] = int32_t(std::lround(c * x + s * z));
                        view[3 * k + 1] = int32_t(std::lround(y));
                        view[3 * k + 2] = int32_t(std::lround(-s * x + c * z));
                        xy[2 * k] = int32_t(std::lround(300.0 * view[3 * k] / view[3 * k + 2])) + 80;
                        xy[2 * k + 1] = int32_t(std::lround(300.0 * view[3 * k + 1] / view[3 * k + 2])) + 60 + by;
                    }
                    fgl_tri(uint32_t(100 + 3 * i), xy, view, uint16_t(0x1234 + i));
                }
                fgl_present(by);
                ++frame;
            } else {
                fgl_present(((frame - 1) % 2) ? 256 : 0);
            }
            armed = fg_engine().pending ? std::max<uint64_t>(fg_engine().due, 1) : 0;
            if (!tick) return;
            const uint64_t end = g_fgl_now + vb;
            while (g_fgl_now < end) {
                g_fgl_now += 500000;
                if (armed && armed <= g_fgl_now) armed = fg_tick(nullptr, g_fgl_now);
            }
        }
    }
    std::string json() {
        char buf[4096];
        EXPECT_GT(gl_renderer_frame_gen_json(buf, sizeof buf), 0);
        return buf;
    }
    int frame = 0;
};

TEST_F(GlFrameGen, ThirtyFramesASecondAt120HzShowsInBetweenFrames) {
    if (!fennrel_test::gl_on_a_display()) return;
    if (!start(0)) GTEST_SKIP() << "no OpenGL 3.3 core context";
    run(24);
    const std::string j = json();
    EXPECT_NE(j.find("\"slots\":4,"), std::string::npos) << j;
    EXPECT_NE(j.find("\"verdict_ok\":1,"), std::string::npos) << j;
    uint64_t generated = 0, real = 0;
    gl_renderer_frame_gen_counts(&generated, &real);
    EXPECT_GT(generated, 0u) << j;
    EXPECT_GT(real, 0u) << j;
    EXPECT_EQ(fg_engine().reproject_fallback, 0u) << j;
}

TEST_F(GlFrameGen, BackPressureEndsThePlanAndTheRealFrameIsShown) {
    if (!fennrel_test::gl_on_a_display()) return;
    if (!start(0)) GTEST_SKIP() << "no OpenGL 3.3 core context";
    run(12);
    uint64_t bp = 0;
    static uint64_t* s_bp;
    s_bp = &bp;
    fg_engine().host.bp_events = [] { return *s_bp; };
    // Whatever llvmpipe's frames cost on this machine, the next plan takes
    // every free slot, so one is still open when back-pressure comes.
    FgEngine& e = fg_engine();
    e.nsamples = 0;
    e.cost.estimate = 1e-4;
    e.cost.probing = 0;
    e.swap_s = e.real_s = 0;
    run(1, false);  // the next real frame is planned and held, its first in-between frame shown
    ASSERT_EQ(e.planned, 3);
    ASSERT_TRUE(fg_engine().pending);
    const uint64_t real_before = fg_engine().real.load();
    bp = 1;
    EXPECT_EQ(fg_tick(nullptr, g_fgl_now + 1), 0u);
    EXPECT_EQ(fg_engine().end_bp, 1u);
    EXPECT_EQ(fg_engine().real.load(), real_before + 1);
    EXPECT_FALSE(fg_engine().pending);
}

TEST_F(GlFrameGen, OffTwiceAndSourcesWhileOff) {
    if (!fennrel_test::gl_on_a_display()) return;
    if (!start(0)) GTEST_SKIP() << "no OpenGL 3.3 core context";
    run(8);
    gl_renderer_set_frame_generation(0);
    gl_renderer_set_frame_generation(0);
    EXPECT_EQ(gl_renderer_frame_generation(), 0);
    const uint32_t keys[3] = {1, 2, 3};
    const int32_t view[9] = {}, proj[3] = {}, xs[3] = {}, ys[3] = {};
    gl_renderer_fg_source(keys, view, proj, xs, ys);  // no render thread, frame generation off: nothing
    EXPECT_EQ(fg_engine().src_triangles, 0u);
    // On again: it plans and shows frames again from a fresh history.
    gl_renderer_set_frame_generation(1);
    fg_engine().host.now_ns = [] { return g_fgl_now; };
    run(12);
    uint64_t generated = 0;
    gl_renderer_frame_gen_counts(&generated, nullptr);
    EXPECT_GT(generated, 0u);
}

// The program in a window: a guest that shows each picture for two vertical
// blanks, with "Smooth motion" chosen in settings.toml. With the render
// thread the start-up line says so and the frame report counts generated
// frames; without it, generation stays off. Generation is forced, so that it
// does not wait for a surplus a loaded machine never has (the back-off
// itself is checked on the engine with its own clocks).
std::string fgl_run_program(const std::string& settings, int* status) {
    const fennrel_test::TempFolder dir("fennrel-fg-");
    const std::filesystem::path exe = dir.path() / "fennrel";
    std::filesystem::copy_file(FENNREL_EXE, exe);
    std::ofstream(dir.path() / "settings.toml") << settings;
    const std::vector<std::string> argv = {
        "timeout", "120", "xvfb-run", "-a", "-f", (dir.path() / "Xauthority").string(), "-s", "-screen 0 640x480x24",
        exe.string(), "--no-launcher", "--renderer", "opengl", "--bios", std::string(FENNREL_GUEST_DIR) + "/fgdemo.rom"};
    return fennrel_test::program_output(
        argv, status,
        {{"SDL_AUDIODRIVER=dummy", "PSX_FRAME_GEN_FORCE=1", "PSX_EXIT_AFTER_MS=10000", "PSX_FRAME_REPORT_MS=1000", "LIBGL_ALWAYS_SOFTWARE=1",
          "LSAN_OPTIONS=detect_leaks=0"},
         ""});
}

double fgl_best_gen_fps(const std::string& out, int* reports) {
    double best = 0;
    *reports = 0;
    for (size_t at = out.find("gen_fps="); at != std::string::npos; at = out.find("gen_fps=", at + 1)) {
        best = std::max(best, std::strtod(out.c_str() + at + 8, nullptr));
        ++*reports;
    }
    return best;
}

TEST(GlFrameGenProgram, SmoothMotionFromSettingsShowsGeneratedFrames) {
    if (fennrel::platform::find_in_path("xvfb-run").empty()) GTEST_SKIP() << "xvfb-run is missing";
    if (!std::filesystem::exists(std::string(FENNREL_GUEST_DIR) + "/fgdemo.rom"))
        GTEST_SKIP() << "built without the guest programs";
    int status = -1, reports = 0;
    std::string out = fgl_run_program("[video]\nrender_thread = true\nframe_generation = true\n", &status);
    ASSERT_TRUE(WIFEXITED(status)) << out;
    EXPECT_EQ(WEXITSTATUS(status), 0) << out;
    ASSERT_NE(out.find("fennrel: Smooth motion (frame generation) on (render thread, from surplus only)"),
              std::string::npos)
        << out;
    EXPECT_GT(fgl_best_gen_fps(out, &reports), 0.0) << out;
    EXPECT_GE(reports, 3) << out;
    out = fgl_run_program("[video]\nframe_generation = true\n", &status);
    ASSERT_TRUE(WIFEXITED(status)) << out;
    EXPECT_NE(out.find("fennrel: Smooth motion (frame generation) needs the render thread; off"), std::string::npos)
        << out;
    EXPECT_EQ(fgl_best_gen_fps(out, &reports), 0.0) << out;
    EXPECT_GE(reports, 3) << out;
}

}  // namespace
