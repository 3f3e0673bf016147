// Frame generation on a real GL (llvmpipe under Xvfb): a synthetic stream
// of drawing records and presents, as the render thread replays them, goes
// through the recording and present hooks with the renderer's own hold,
// generation and present paths; the clock is the test's.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include <filesystem>
#include <fstream>

#include "command_output.h"
#include "gl_fixture.h"
#include "platform/process.h"
#include "temp_folder.h"
#include "test_artefact.h"
#include "present/framegen/fg_engine.h"
#include "render/gl/gl_internal.h"
#include "render/gl/thread/gl_reproject.h"
#include "render/gl/thread/gl_thread.h"
#include "render/gl_frame_gen.h"
#include "program_place.h"
#include "running_program.h"

namespace {

uint64_t g_fgl_now = 0;

// Records one command for frame generation, as the executor hands it over.
struct GlFrameGenWideRec {
    static void rec(uint16_t id, std::vector<int32_t> words) {
        fg_record(id, 0, words.data(), uint32_t(words.size() * 4));
    }
};

class GlFrameGen : public fennrel_test::GlRender {
protected:
    void TearDown() override {
        gl_renderer_set_frame_generation(0);
        fg_shutdown();
        gr_wide_configure(0, 0);
        GlRender::TearDown();
    }
    bool start(int method, int scale = 1) {
        if (!open(scale)) return false;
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
    void fgl_present(int32_t y) {
        int32_t p[22] = {};
        if (wide_mode) {
            // The wide present: display x, y, height, smoothing, then the
            // display width for a 4:3 stand-in.
            p[13] = 0, p[14] = y, p[15] = 120, p[16] = 0, p[17] = 160, p[21] = 5;
            if (!fg_present_hook(FGC_PRESENT_WIDE, reinterpret_cast<const uint8_t*>(p), sizeof p))
                gl_renderer_present_wide_fbo(0, y, 120, 0);
            return;
        }
        p[13] = 0, p[14] = y, p[15] = 160, p[16] = 120, p[21] = 6;
        if (!fg_present_hook(FGC_PRESENT_VRAM, reinterpret_cast<const uint8_t*>(p), sizeof p))
            gl_renderer_present_vram(0, y, 160, 120, 0, 0);
    }
    // Wide mode: wide surfaces 224 columns wide (32 on each side of the
    // 160-column display); every frame aims its drawing at the surface of
    // display x 0 as well.
    void fgl_wide_on() {
        gr_wide_configure(224, 32);
        wide_mode = true;
    }
    static void fgl_rec(uint16_t id, std::vector<int32_t> words) { GlFrameGenWideRec::rec(id, std::move(words)); }
    // A keyed mesh turning a little each real frame, shown for two vertical
    // blanks, in two alternating buffers; ticks run when due.
    void run(int vblanks, bool tick = true) {
        const uint64_t vb = uint64_t(1e9 / 59.94);
        uint64_t armed = 0;
        for (int v = 0; v < vblanks; ++v) {
            const int32_t by = (frame % 2) ? 256 : 0;
            if (v % 2 == 0) {
                fgl_area(0, by, 159, by + 119);
                if (wide_mode) fgl_rec(FGC_WIDE_TARGET, {0}), gr_wide_set_target(0);
                if (extra) extra(by, 0);
                const double a = turn * frame, c = std::cos(a), s = std::sin(a);
                uint32_t seed = 7;
                auto rnd = [&] {
                    seed = seed * 1103515245u + 12345u;
                    return double((seed >> 8) & 0xffff) / 65535.0;
                };
                for (int i = 0; i < 40; ++i) {
                    int32_t view[9], xy[6];
                    for (int k = 0; k < 3; ++k) {
                        const double x = (rnd() - 0.5) * spread, y = rnd() * 150 - 75, z = 400 + rnd() * 400;
                        view[3 * k] = int32_t(std::lround(c * x + s * z));
                        view[3 * k + 1] = int32_t(std::lround(y));
                        view[3 * k + 2] = int32_t(std::lround(-s * x + c * z));
                        xy[2 * k] = int32_t(std::lround(300.0 * view[3 * k] / view[3 * k + 2])) + 80;
                        xy[2 * k + 1] = int32_t(std::lround(300.0 * view[3 * k + 1] / view[3 * k + 2])) + 60 + by;
                    }
                    fgl_tri(uint32_t(100 + 3 * i), xy, view, uint16_t(0x1234 + i));
                }
                if (extra) extra(by, 1);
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
    bool wide_mode = false;
    double spread = 200, turn = 0.01;
    // Records added to every real frame (recorded and drawn): stage 0
    // before the mesh, 1 after it.
    std::function<void(int32_t by, int stage)> extra;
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

// The reprojection method warps the saved pictures of the real frames, at
// 1x and at 2x: every in-between frame is a reprojected one, its class image
// built once per real frame, the older frame's image beside it.
// The older frame's picture is saved only when that frame was planned too.
// The planner weighs llvmpipe's swaps on the real clock (tens of
// milliseconds on a loaded machine, against the test clock's 33 ms
// interval), so left to itself it plans the first frame only and the older
// image never exists; generation is forced, as PSX_FRAME_GEN_FORCE does, so
// every real frame is planned whatever the machine's load.
class GlReprojection : public GlFrameGen, public ::testing::WithParamInterface<int> {};

TEST_P(GlReprojection, WarpsTheSavedPictures) {
    if (!fennrel_test::gl_on_a_display()) return;
    if (!start(1, GetParam())) GTEST_SKIP() << "no OpenGL 3.3 core context";
    fg_engine().forced = 1;  // the fixture's fg_shutdown resets it
    run(24);
    const std::string j = json();
    const FgEngine& e = fg_engine();
    uint64_t generated = 0;
    gl_renderer_frame_gen_counts(&generated, nullptr);
    EXPECT_NE(j.find("\"reproject\":1,"), std::string::npos) << j;
    EXPECT_GT(generated, 0u) << j;
    EXPECT_EQ(e.reprojected, generated) << j;
    EXPECT_EQ(e.reproject_fallback, 0u) << j;
    EXPECT_GT(e.rp_zn, 0u) << j;
    EXPECT_GT(e.rp_older, 0u) << j;
}

INSTANTIATE_TEST_SUITE_P(Scales, GlReprojection, ::testing::Values(1, 2));

std::vector<uint32_t> fgl_read(GLuint fbo, int32_t x, int32_t y, int32_t w, int32_t h) {
    std::vector<uint32_t> px(size_t(w) * size_t(h));
    glr::gl.BindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    glr::gl.ReadPixels(x, y, w, h, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    glr::gl.BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    return px;
}

// At the very start of the interval the in-between frame is the older real
// picture (only the fill runs over it); at its end only the newest frame is
// warped, by no motion, so it is the newest picture.
TEST_F(GlFrameGen, ReprojectionAtTheEndsOfTheInterval) {
    if (!fennrel_test::gl_on_a_display()) return;
    if (!start(1)) GTEST_SKIP() << "no OpenGL 3.3 core context";
    run(12);
    // Whatever llvmpipe's frames cost here (a loaded machine makes them
    // dear), the next real frame is planned.
    FgEngine& e = fg_engine();
    e.nsamples = 0;
    e.cost.estimate = 1e-4;
    e.cost.probing = 0;
    e.swap_s = e.real_s = 0;
    run(1, false);
    ASSERT_TRUE(e.pending) << json();
    const FgFrameRecord* N = &e.rec[e.pend_newer];
    const FgFrameRecord* O = &e.rec[e.pend_older];
    const std::vector<uint32_t> newest = fgl_read(glr::s.hr_fbo, N->disp_x, N->disp_y, 160, 120);
    const std::vector<uint32_t> older = fgl_read(glr::s.hr_fbo, O->disp_x, O->disp_y, 160, 120);
    ASSERT_NE(newest, older);  // the mesh turned between the two
    GLuint tex = glr::make_tex(GL_RGBA8, 160, 120, GL_RGBA, GL_UNSIGNED_BYTE), ds = 0, fbo = 0;
    glr::gl.GenRenderbuffers(1, &ds);
    glr::gl.BindRenderbuffer(GL_RENDERBUFFER, ds);
    glr::gl.RenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, 160, 120);
    glr::gl.BindRenderbuffer(GL_RENDERBUFFER, 0);
    ASSERT_TRUE(glr::make_fbo(&fbo, tex, ds));
    const uint64_t rp_older = e.rp_older, reprojected = e.reprojected;
    EXPECT_EQ(glr::fg_reproject(N, O, fbo, 0, 0, 160, 120, 1, 0.0005, 0), 1);
    EXPECT_EQ(fgl_read(fbo, 0, 0, 160, 120), older);
    EXPECT_EQ(e.rp_older, rp_older + 1);
    EXPECT_EQ(glr::fg_reproject(N, O, fbo, 0, 0, 160, 120, 1, 1.0, 0), 1);
    EXPECT_EQ(fgl_read(fbo, 0, 0, 160, 120), newest);
    EXPECT_EQ(e.rp_older, rp_older + 1);  // not at the end of the interval
    EXPECT_EQ(e.reprojected, reprojected + 2);
    // A bad size is refused quietly.
    EXPECT_EQ(glr::fg_reproject(N, O, fbo, 0, 0, 0, 120, 1, 0.5, 0), 0);
    // At another scale than the saved pictures' it falls back, counted.
    const uint64_t fallback = e.reproject_fallback;
    EXPECT_EQ(glr::fg_reproject(N, O, fbo, 0, 0, 80, 60, 2, 0.5, 0), 0);
    EXPECT_EQ(e.reproject_fallback, fallback + 1);
    glr::gl.DeleteFramebuffers(1, &fbo);
    glr::gl.DeleteRenderbuffers(1, &ds);
    glr::gl.DeleteTextures(1, &tex);
}

// Without a saved picture of the newer frame the reprojection falls back,
// counted, and the in-between frame is redrawn.
TEST_F(GlFrameGen, ReprojectionWithoutASavedPictureIsRedrawn) {
    if (!fennrel_test::gl_on_a_display()) return;
    if (!start(1)) GTEST_SKIP() << "no OpenGL 3.3 core context";
    fg_engine().host.save_copy = nullptr;
    run(24);
    const std::string j = json();
    uint64_t generated = 0;
    gl_renderer_frame_gen_counts(&generated, nullptr);
    EXPECT_GT(generated, 0u) << j;
    EXPECT_EQ(fg_engine().reprojected, 0u) << j;
    EXPECT_EQ(fg_engine().reproject_fallback, generated) << j;
}

// Back to the redraw: the reprojection's objects go and the redraw goes on.
TEST_F(GlFrameGen, ReprojectionThenRedraw) {
    if (!fennrel_test::gl_on_a_display()) return;
    if (!start(1)) GTEST_SKIP() << "no OpenGL 3.3 core context";
    run(12);
    ASSERT_GT(fg_engine().reprojected, 0u) << json();
    gl_renderer_set_frame_generation_method(0);
    EXPECT_EQ(gl_renderer_frame_generation_method(), 0);
    const uint64_t reprojected = fg_engine().reprojected;
    uint64_t before = 0, after = 0;
    gl_renderer_frame_gen_counts(&before, nullptr);
    run(12);
    gl_renderer_frame_gen_counts(&after, nullptr);
    EXPECT_GT(after, before) << json();
    EXPECT_EQ(fg_engine().reprojected, reprojected);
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

// The replay of the wide-surface and projected-triangle records of a real
// frame in its in-between frames, on wide surfaces: each case adds records
// to every real frame and says how often a real frame and a generated frame
// move a renderer counter (wide clears, projected triangles drawn).
struct FglReplayCase {
    const char* name;
    std::function<void(int32_t by)> records;  // recorded and drawn after the mesh
    uint64_t (*counter)();
    uint64_t per_real, per_generated;
};

uint64_t fgl_wide_clears() {
    GlWideInfo w{};
    gl_renderer_wide_info(&w);
    return w.clears;
}
uint64_t fgl_projected() { return gl_renderer_projected_triangles(); }

void fgl_wide_clear(int32_t key, int32_t by) {
    GlFrameGenWideRec::rec(FGC_WIDE_CLEAR, {key, by, 120, 0});
    gr_wide_clear(key, by, 120, 0);
}

const FglReplayCase kFglReplayCases[] = {
    // 26 at the display's own wide surface: cleared in every frame.
    {"WideClearAtTheDisplay", [](int32_t by) { fgl_wide_clear(0, by); }, fgl_wide_clears, 1, 1},
    // 26 for another display x: that surface holds another real picture.
    {"WideClearOfAnotherSurface", [](int32_t by) { fgl_wide_clear(512, by); }, fgl_wide_clears, 1, 0},
    // 24 aimed elsewhere: the clear that follows is not the display's.
    {"WideTargetElsewhere",
     [](int32_t by) {
         GlFrameGenWideRec::rec(FGC_WIDE_TARGET, {512});
         gr_wide_set_target(512);
         fgl_wide_clear(0, by);
     },
     fgl_wide_clears, 1, 0},
    // 25: with the wide target off, nothing goes to the wide surface.
    {"WideTargetOff",
     [](int32_t by) {
         GlFrameGenWideRec::rec(FGC_WIDE_DISABLE, {0});
         gr_wide_disable_target();
         fgl_wide_clear(0, by);
     },
     fgl_wide_clears, 1, 0},
    // 23 then 24 back at the display: the view changes nothing about whether
    // the clear is the display's.
    {"WideViewThenTarget",
     [](int32_t by) {
         GlFrameGenWideRec::rec(FGC_WIDE_VIEW, {1, 0, 4, 4});
         gr_wide_set_view(1, 0, 4, 4);
         GlFrameGenWideRec::rec(FGC_WIDE_TARGET, {0});
         gr_wide_set_target(0);
         fgl_wide_clear(0, by);
         GlFrameGenWideRec::rec(FGC_WIDE_VIEW, {0, 0, 0, 0});
         gr_wide_set_view(0, 0, 0, 0);
     },
     fgl_wide_clears, 1, 1},
    // 28: a projected triangle (clip-space vertices, w = 2) is drawn again
    // in every generated frame.
    {"ProjectedTriangle",
     [](int32_t by) {
         const double w = 2.0;
         GlProjectedVertex v[3] = {{20 * w, (by + 20) * w, w, 0, 0, 0.5, 0.5, 0.5},
                                   {60 * w, (by + 20) * w, w, 32, 0, 0.5, 0.5, 0.5},
                                   {20 * w, (by + 60) * w, w, 0, 32, 0.5, 0.5, 0.5}};
         std::vector<int32_t> words(sizeof v / 4 + 6);
         std::memcpy(words.data(), v, sizeof v);
         const int32_t tail[6] = {0, 0, 480, 1, -1, 1};
         std::memcpy(words.data() + sizeof v / 4, tail, sizeof tail);
         GlFrameGenWideRec::rec(FGC_PROJECTED, words);
         gl_renderer_draw_projected_triangle(v, 0, 0, 480, 1, -1, 1);
     },
     fgl_projected, 1, 1},
};

class GlFrameGenReplay : public GlFrameGen, public ::testing::WithParamInterface<FglReplayCase> {};

TEST_P(GlFrameGenReplay, WideAndProjectedRecordsInTheInBetweenFrames) {
    if (!fennrel_test::gl_on_a_display()) return;
    if (!start(0)) GTEST_SKIP() << "no OpenGL 3.3 core context";
    const FglReplayCase& c = GetParam();
    fgl_wide_on();
    extra = [&](int32_t by, int stage) {
        if (stage == 1) c.records(by);
    };
    const uint64_t before = c.counter();
    const int frames_before = frame;
    run(24);
    const uint64_t after = c.counter();
    uint64_t generated = 0;
    gl_renderer_frame_gen_counts(&generated, nullptr);
    const std::string j = json();
    ASSERT_GT(generated, 0u) << j;
    EXPECT_EQ(fg_engine().reproject_fallback, 0u) << j;
    EXPECT_EQ(after - before, uint64_t(frame - frames_before) * c.per_real + generated * c.per_generated) << j;
}

INSTANTIATE_TEST_SUITE_P(Records, GlFrameGenReplay, ::testing::ValuesIn(kFglReplayCases),
                         [](const ::testing::TestParamInfo<FglReplayCase>& i) { return std::string(i.param.name); });

// A generated frame on a wide surface, picture by picture, with the fast
// wide path (the 4:3 centre drawn into VRAM only and copied at the
// present): its centre is the generated VRAM picture, its side columns were
// drawn again (the real frame's wide clear, then the turned mesh reaching
// past the 4:3 area), and they differ from the newer real frame's, which
// the mesh turned away from.
TEST_F(GlFrameGen, GeneratedFrameOnAWideSurface) {
    if (!fennrel_test::gl_on_a_display()) return;
    if (!start(0)) GTEST_SKIP() << "no OpenGL 3.3 core context";
    fgl_wide_on();
    const int32_t fast = gl_renderer_get_wide_fast();
    gl_renderer_set_wide_fast(1);
    struct FastBack {
        int32_t v;
        ~FastBack() { gl_renderer_set_wide_fast(v); }
    } fast_back{fast};
    spread = 340, turn = 0.05;
    extra = [](int32_t by, int stage) {
        if (stage == 0) fgl_wide_clear(0, by);
    };
    run(12);
    uint64_t before = 0, after = 0;
    gl_renderer_frame_gen_counts(&before, nullptr);
    ASSERT_GT(before, 0u) << json();
    // Whatever llvmpipe's frames cost here, the next real frame is planned.
    FgEngine& e = fg_engine();
    e.nsamples = 0;
    e.cost.estimate = 1e-4;
    e.cost.probing = 0;
    e.swap_s = e.real_s = 0;
    run(1, false);  // the next real frame is held, its first in-between frame shown
    gl_renderer_frame_gen_counts(&after, nullptr);
    ASSERT_TRUE(e.pending) << json();
    ASSERT_EQ(after, before + 1) << json();
    const FgFrameRecord* N = &e.rec[e.pend_newer];
    const FgFrameRecord* base = e.reversed ? &e.rec[e.pend_older] : N;
    ASSERT_TRUE(N->wide_present);
    GLuint real_wide = 0;
    for (const glr::WideSlot& w : glr::s.wide.slot)
        if (w.fbo && w.key == 0) real_wide = w.fbo;
    ASSERT_NE(real_wide, 0u);
    EXPECT_EQ(glr::s.wide.cur, real_wide);  // the real frame's wide target is back
    ASSERT_NE(glr::fg_wide_gen_surface(), 0u);
    const std::vector<uint32_t> gen_wide = fgl_read(glr::fg_wide_gen_surface(), 0, base->disp_y, 224, 120);
    const std::vector<uint32_t> gen_vram = fgl_read(glr::fg_gen_surface(), base->disp_x, base->disp_y, 160, 120);
    const std::vector<uint32_t> real = fgl_read(real_wide, 0, N->disp_y, 224, 120);
    int centre_diff = 0, side_drawn = 0, side_moved = 0;
    for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 224; ++x) {
            const uint32_t g = gen_wide[size_t(y) * 224 + size_t(x)];
            if (x >= 32 && x < 192) {
                centre_diff += g != gen_vram[size_t(y) * 160 + size_t(x - 32)];
                continue;
            }
            side_drawn += (g & 0xFFFFFF) != 0;
            side_moved += g != real[size_t(y) * 224 + size_t(x)];
        }
    fennrel_test::write_argb_png(fennrel_test::artefact_path("fg_wide_generated.png"), [&] {
        std::vector<uint32_t> argb(gen_wide.size());
        for (size_t i = 0; i < argb.size(); ++i) {
            const uint32_t p = gen_wide[i];
            argb[i] = 0xFF000000u | (p & 0xFF) << 16 | (p & 0xFF00) | (p >> 16 & 0xFF);
        }
        return argb;
    }(), 224, 120);
    EXPECT_EQ(centre_diff, 0);
    EXPECT_GT(side_drawn, 200);
    EXPECT_GT(side_moved, 0);
}

// The reprojection method on a wide surface: the saved pictures are the
// wide surface's, all its columns, and every in-between frame is warped.
TEST_F(GlFrameGen, ReprojectionOnAWideSurface) {
    if (!fennrel_test::gl_on_a_display()) return;
    if (!start(1)) GTEST_SKIP() << "no OpenGL 3.3 core context";
    fgl_wide_on();
    spread = 340;
    run(24);
    const std::string j = json();
    uint64_t generated = 0;
    gl_renderer_frame_gen_counts(&generated, nullptr);
    EXPECT_GT(generated, 0u) << j;
    EXPECT_EQ(fg_engine().reprojected, generated) << j;
    EXPECT_EQ(fg_engine().reproject_fallback, 0u) << j;
    EXPECT_FALSE(glr::s.fg_wide_direct);
    // At the end of the interval the warp moves nothing: the picture is the
    // newest real frame's wide picture, side columns included. (Whatever
    // llvmpipe's frames cost here, the next real frame is planned.)
    FgEngine& e = fg_engine();
    e.nsamples = 0;
    e.cost.estimate = 1e-4;
    e.cost.probing = 0;
    e.swap_s = e.real_s = 0;
    run(1, false);
    ASSERT_TRUE(e.pending) << json();
    const FgFrameRecord* N = &e.rec[e.pend_newer];
    const FgFrameRecord* O = &e.rec[e.pend_older];
    GLuint real_wide = 0;
    for (const glr::WideSlot& w : glr::s.wide.slot)
        if (w.fbo && w.key == 0) real_wide = w.fbo;
    ASSERT_NE(real_wide, 0u);
    const std::vector<uint32_t> newest = fgl_read(real_wide, 0, N->disp_y, 224, 120);
    GLuint tex = glr::make_tex(GL_RGBA8, 224, 120, GL_RGBA, GL_UNSIGNED_BYTE), ds = 0, fbo = 0;
    glr::gl.GenRenderbuffers(1, &ds);
    glr::gl.BindRenderbuffer(GL_RENDERBUFFER, ds);
    glr::gl.RenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, 224, 120);
    glr::gl.BindRenderbuffer(GL_RENDERBUFFER, 0);
    ASSERT_TRUE(glr::make_fbo(&fbo, tex, ds));
    EXPECT_EQ(glr::fg_reproject(N, O, fbo, 0, 0, 224, 120, 1, 1.0, 32), 1);
    const std::vector<uint32_t> warped = fgl_read(fbo, 0, 0, 224, 120);
    int side = 0;
    for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 224; ++x) side += (x < 32 || x >= 192) && (newest[size_t(y) * 224 + size_t(x)] & 0xFFFFFF);
    EXPECT_GT(side, 0);  // the mesh reaches the side columns
    EXPECT_EQ(warped, newest);
    glr::gl.DeleteFramebuffers(1, &fbo);
    glr::gl.DeleteRenderbuffers(1, &ds);
    glr::gl.DeleteTextures(1, &tex);
}

// The program in a window: a guest that shows each picture for two vertical
// blanks, with "Smooth motion" chosen in settings.toml. With the render
// thread the start-up line says so and the frame report counts generated
// frames; without it, generation stays off. Generation is forced, so that it
// does not wait for a surplus a loaded machine never has (the back-off
// itself is checked on the engine with its own clocks).
// Runs fgdemo in a window until its output holds `want` frame reports
// (lines with "gen_fps="), then asks it to quit: a loaded machine draws
// fewer frames a second, so the run waits for the reports rather than for
// a fixed time.
std::string fgl_run_program(const std::string& settings, int* status, const std::string& extra_env = "",
                            int want = 3) {
    const fennrel_test::TempFolder dir("fennrel-fg-");
    const std::filesystem::path exe = fennrel_test::place_program(dir.path());
    std::ofstream(dir.path() / "settings.toml") << settings;
    const std::vector<std::string> argv = {
        "timeout", "170", "xvfb-run", "-a", "-f", (dir.path() / "Xauthority").string(), "-s", "-screen 0 640x480x24",
        exe.string(), "--no-launcher", "--renderer", "opengl", "--bios", std::string(FENNREL_GUEST_DIR) + "/fgdemo.rom",
        "--debug-port", "0"};
    std::vector<std::string> env = {"SDL_AUDIODRIVER=dummy", "PSX_FRAME_GEN_FORCE=1", "PSX_EXIT_AFTER_MS=150000",
                                    "PSX_FRAME_REPORT_MS=1000", "LIBGL_ALWAYS_SOFTWARE=1", "LSAN_OPTIONS=detect_leaks=0"};
    if (!extra_env.empty()) env.push_back(extra_env);
    auto reports = [](const std::string& out) {
        int n = 0;
        for (size_t at = out.find("gen_fps="); at != std::string::npos; at = out.find("gen_fps=", at + 1)) ++n;
        return n;
    };
    fennrel_test::RunningProgram run(argv, dir.path(), env);
    // One report more than asked, so the last one counted has its frame_gen
    // line (printed after the report) in the output too.
    while (reports(run.output()) <= want && !run.finished(std::chrono::milliseconds(200))) {
    }
    if (!run.finished(std::chrono::milliseconds(0))) {
        run.ask("{\"cmd\":\"quit\"}\n");
        run.finished(std::chrono::seconds(60));
    }
    const fennrel::platform::SpawnResult r = run.result();
    if (r.spawn_error != 0) *status = -1;
    else if (r.signal != 0) *status = W_EXITCODE(0, r.signal);
    else *status = W_EXITCODE(r.exit_code, 0);
    return run.output();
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

// Widescreen on (16:9, every frame taken for gameplay, so the guest's
// frames are drawn into wide surfaces and shown with the wide present): the
// frame report's frame-generation line counts generated frames. The window
// is the smallest, so that llvmpipe on a loaded machine keeps up.
TEST(GlFrameGenProgram, SmoothMotionOnWideSurfaces) {
    if (fennrel::platform::find_in_path("xvfb-run").empty()) GTEST_SKIP() << "xvfb-run is missing";
    if (!std::filesystem::exists(std::string(FENNREL_GUEST_DIR) + "/fgdemo.rom"))
        GTEST_SKIP() << "built without the guest programs";
    // Drawing every frame twice (VRAM and wide surface) keeps llvmpipe busy:
    // on a loaded machine a run may find no room for an in-between frame
    // before the next real one is due (each plan then ends at the phase
    // limit), so up to three runs are made.
    std::string out;
    unsigned long long best = 0;
    for (int attempt = 0; attempt < 3 && best == 0; ++attempt) {
        int status = -1;
        out = fgl_run_program(
            "[video]\nrender_thread = true\nframe_generation = true\naspect_ratio = \"16:9\"\nwindow_width = 640\n",
            &status, "PSX_WS_FORCE_2D=1");
        ASSERT_TRUE(WIFEXITED(status)) << out;
        EXPECT_EQ(WEXITSTATUS(status), 0) << out;
        EXPECT_NE(out.find("fennrel: display aspect 16:9 (native widescreen"), std::string::npos) << out;
        EXPECT_NE(out.find("fennrel: Smooth motion (frame generation) on (render thread, from surplus only)"),
                  std::string::npos)
            << out;
        int lines = 0;
        for (size_t at = out.find("fennrel: frame_gen {"); at != std::string::npos;
             at = out.find("fennrel: frame_gen {", at + 1)) {
            ++lines;
            const size_t g = out.find("\"generated\":", at);
            if (g != std::string::npos) best = std::max(best, std::strtoull(out.c_str() + g + 12, nullptr, 10));
            // The wide frames are generated, never handed back as fallbacks.
            EXPECT_NE(out.find("\"reproject_fallback\":0,", at), std::string::npos) << out;
        }
        EXPECT_GE(lines, 3) << out;
    }
    EXPECT_GT(best, 0u) << out;
}

// The same guest with the reprojection method chosen in settings.toml: the
// frame report's frame-generation counters show reprojected frames.
TEST(GlFrameGenProgram, ReprojectionFromSettingsWarpsFrames) {
    if (fennrel::platform::find_in_path("xvfb-run").empty()) GTEST_SKIP() << "xvfb-run is missing";
    if (!std::filesystem::exists(std::string(FENNREL_GUEST_DIR) + "/fgdemo.rom"))
        GTEST_SKIP() << "built without the guest programs";
    int status = -1;
    const std::string out = fgl_run_program(
        "[video]\nrender_thread = true\nframe_generation = true\nframe_generation_method = \"reprojection\"\n", &status);
    ASSERT_TRUE(WIFEXITED(status)) << out;
    EXPECT_EQ(WEXITSTATUS(status), 0) << out;
    unsigned long long best = 0;
    int lines = 0;
    for (size_t at = out.find("fennrel: frame_gen {"); at != std::string::npos;
         at = out.find("fennrel: frame_gen {", at + 1)) {
        ++lines;
        const size_t r = out.find("\"reprojected\":", at);
        if (r != std::string::npos) best = std::max(best, std::strtoull(out.c_str() + r + 14, nullptr, 10));
        EXPECT_NE(out.find("\"reproject\":1,", at), std::string::npos) << out;
    }
    EXPECT_GE(lines, 3) << out;
    EXPECT_GT(best, 0u) << out;
}

}  // namespace
