// The player's picture choices in the OpenGL present, through the host's
// present step on a real GL (Mesa's llvmpipe under Xvfb): scanlines from
// the session's switch (F6, [video] scanlines), a squashed widescreen frame
// over the display aspect, the held picture after a display flip, and the
// display ranges shown as the software presenter shows them.
// Without a display the test runs itself again under xvfb-run; without
// OpenGL 3.3 it is skipped.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include <stb/stb_image.h>

#include "display_rerun.h"
#include "geometry/widescreen.h"
#include "gpu/gpu_device.h"
#include "gpu/renderer_front.h"
#include "host/video/gl_video.h"
#include "host/video/software_present.h"
#include "host/video/video_settings.h"
#include "render/video_telemetry.h"
#include "host/video/window_frame.h"
#include "menu/osd.h"
#include "platform/sdl/sdl_video.h"
#include "render/gl_renderer.h"
#include "test_artefact.h"
#include "program_place.h"

namespace {

struct Capture {
    std::vector<uint32_t> px;  // 0xRRGGBB, rows top first
    int w = 0, h = 0;
    uint32_t at(int x, int y) const { return px[size_t(y) * size_t(w) + size_t(x)]; }
};

Capture window_shot(const std::string& name, bool hold) {
    Capture c;
    const std::string path = fennrel_test::artefact_path(name);
    std::filesystem::remove(path);
    if (present_shot_request(path.c_str()) != 1) return c;
    if (!hold || !host_present_hold_last()) host_present_frame();
    int n = 0;
    stbi_uc* rgb = stbi_load(path.c_str(), &c.w, &c.h, &n, 3);
    if (!rgb) return Capture{};
    c.px.resize(size_t(c.w) * size_t(c.h));
    for (size_t i = 0; i < c.px.size(); ++i)
        c.px[i] = uint32_t(rgb[i * 3]) << 16 | uint32_t(rgb[i * 3 + 1]) << 8 | rgb[i * 3 + 2];
    stbi_image_free(rgb);
    return c;
}

void fill(uint32_t bgr, int x, int y, int w, int h) {
    gpu_write_gp0(0x02000000u | bgr);
    gpu_write_gp0(uint32_t(y) << 16 | uint32_t(x));
    gpu_write_gp0(uint32_t(h) << 16 | uint32_t(w));
}

GlPresentRecord last_present() {
    GlPresentRecord r{};
    const uint64_t n = gl_renderer_pres_total();
    if (n) gl_renderer_pres_get(n - 1, &r);
    return r;
}

class GlPresentChoices : public ::testing::Test {
protected:
    // The game window with the OpenGL renderer, showing a 256 x 224 display
    // at (0, 0); false when there is no OpenGL 3.3 core context.
    bool open() {
        gr_set_backend(1);
        gpu_init();
        gpu_set_draw_timing(0);
        gpu_write_gp1(0x08000000u);
        gpu_write_gp1(0x06000000u | 0x260u | (0x260u + 2560u) << 12);
        gpu_write_gp1(0x07000000u | 24u | 248u << 10);  // 224 lines
        gpu_write_gp1(0x05000000u);
        gpu_write_gp1(0x03000000u);
        host_osd_reset();
        host_gl_window_wanted(1);
        if (host_av_start(fennrel_test::in_process_argv0(), false) != 0) return false;
        started_ = true;
        host_gl_start(false, host_game_window());
        return host_gl_presenting() != 0;
    }

    // The game window with the software presenter, the GPU as open() sets
    // it.
    bool open_software() {
        gr_set_backend(0);
        gpu_init();
        gpu_set_draw_timing(0);
        host_osd_reset();
        host_gl_window_wanted(0);
        if (host_av_start(fennrel_test::in_process_argv0(), false) != 0) return false;
        started_ = true;
        return host_gl_presenting() == 0;
    }

    void close() {
        if (started_) host_av_stop();
        started_ = false;
        host_gl_window_wanted(0);
    }

    void TearDown() override {
        psx_video_set_scanlines(0, 0.5);
        gpu_ws_configure(4, 3, 0, 0, WS_MODE_OFF);
        gpu_ws_set_gte_game_mode(0);
        psx_ws_set_native_wide(1);
        gl_renderer_set_display_aspect(4, 3);
        host_osd_reset();
        if (started_) host_av_stop();
        host_gl_window_wanted(0);
        gr_set_backend(0);
        gpu_init();
    }

private:
    bool started_ = false;
};

// F6 and [video] scanlines switch the session's scanlines; the OpenGL
// present draws them: on a window more than twice the picture's height the
// rows of each line are darkened unevenly, the picture's middle row of a
// line stays as it was.
TEST_F(GlPresentChoices, ScanlinesFromTheSessionSwitchDarkenRows) {
    if (!fennrel_test::on_a_display({{"LIBGL_ALWAYS_SOFTWARE=1", "LSAN_OPTIONS=detect_leaks=0"}, true})) return;
    if (!open()) GTEST_SKIP() << "no OpenGL 3.3 core context";
    fill(0xF8F8F8, 0, 0, 256, 224);
    psx_sdl_set_window_size(host_game_window(), 960, 720);
    psx_sdl_pump_events();
    host_present_frame();  // the window's GL drawable takes its new size at a swap
    gl_renderer_invalidate_present();
    const Capture off = window_shot("gl_scanlines_off.png", false);
    psx_video_set_scanlines(1, 0.5);
    float strength = 0;
    EXPECT_EQ(gl_renderer_get_scanlines(&strength), 1) << "the session's switch reaches the renderer";
    EXPECT_FLOAT_EQ(strength, 0.5f);
    const Capture on = window_shot("gl_scanlines_on.png", false);
    ASSERT_EQ(off.w, 960);
    ASSERT_EQ(on.w, off.w);
    ASSERT_EQ(on.h, off.h);
    // Down the middle column of the picture: unchanged without scanlines;
    // with them some rows dark, some as bright as before.
    int darker = 0, same = 0, lighter = 0;
    for (int y = off.h / 4; y < off.h * 3 / 4; ++y) {
        const int a = int(off.at(480, y) & 0xFF), b = int(on.at(480, y) & 0xFF);
        EXPECT_GE(a, 0xF0) << "row " << y;
        if (b < a - 40) ++darker;
        else if (b >= a - 12) ++same;
        if (b > a) ++lighter;
    }
    EXPECT_GT(darker, off.h / 10) << "rows between the lines are darkened";
    EXPECT_GT(same, off.h / 20) << "the lines' middles stay bright";
    EXPECT_EQ(lighter, 0);
    psx_video_set_scanlines(0, 0.5);
    EXPECT_EQ(gl_renderer_get_scanlines(nullptr), 0);
}

// The present clears only what its picture leaves uncovered once the
// window has settled at a size: through a squashed widescreen picture over
// the whole window turned back to a pillarboxed 4:3 one (its bars held the
// wider picture), and resizes to a pillarboxed, a letterboxed, a larger and
// a smaller window, every frame shows the picture (this frame's colour)
// exactly over its rectangle and black everywhere else, in the frames right
// after each change and in those after the window settled.
TEST_F(GlPresentChoices, WindowOutsideThePictureIsBlackThroughChanges) {
    if (!fennrel_test::on_a_display({{"LIBGL_ALWAYS_SOFTWARE=1", "LSAN_OPTIONS=detect_leaks=0"}, true})) return;
    if (!open()) GTEST_SKIP() << "no OpenGL 3.3 core context";
    struct Step {
        int w, h;
        bool squashed;
        const char* what;
    };
    const Step steps[] = {{960, 720, false, "covered"},         {960, 540, true, "squashed over the window"},
                          {960, 540, false, "pillarbox after squashed"}, {1200, 720, false, "wider window"},
                          {960, 900, false, "letterbox"},       {1280, 960, false, "larger"},
                          {800, 600, false, "smaller"},         {1000, 720, false, "pillarbox again"}};
    gl_renderer_set_display_aspect(16, 9);
    psx_ws_set_native_wide(0);
    gpu_ws_set_gte_game_mode(1);
    // BGR fills and the window colour each shows (31 at full brightness).
    const uint32_t fills[2][2] = {{0x0000F8u, 0xFF0000u}, {0xF80000u, 0x0000FFu}};
    int frame = 0;
    for (const Step& step : steps) {
        gpu_ws_configure(16, 9, 0, 0, step.squashed ? WS_MODE_SQUASH : WS_MODE_OFF);
        psx_sdl_set_window_size(host_game_window(), step.w, step.h);
        psx_sdl_pump_events();
        for (int k = 0; k < 8; ++k, ++frame) {
            SCOPED_TRACE(std::string(step.what) + " frame " + std::to_string(k));
            if (k == 0) host_present_frame();  // the window's GL drawable takes its new size at a swap
            const uint32_t* c = fills[frame & 1];
            fill(c[0], 0, 0, 256, 224);
            if (step.squashed) psx_ws_note_gte_project(3);
            const Capture shot = window_shot("gl_ground.png", false);
            ASSERT_EQ(shot.w, step.w);
            ASSERT_EQ(shot.h, step.h);
            const GlPresentRecord r = last_present();
            const int x0 = r.dst[0], y0 = r.dst[1], x1 = r.dst[0] + r.dst[2], y1 = r.dst[1] + r.dst[3];
            if (step.squashed) EXPECT_EQ(r.dst[2], step.w) << "the squashed picture covers the window";
            else EXPECT_EQ(r.dst[2] * 3, r.dst[3] * 4) << "a 4:3 picture";
            int wrong_inside = 0, wrong_outside = 0;
            for (int y = 0; y < shot.h; ++y)
                for (int x = 0; x < shot.w; ++x) {
                    const bool inside = x >= x0 && x < x1 && y >= y0 && y < y1;
                    const uint32_t v = shot.at(x, y);
                    if (inside && v != c[1]) ++wrong_inside;
                    if (!inside && v != 0) ++wrong_outside;
                }
            EXPECT_EQ(wrong_inside, 0) << "picture " << x0 << "," << y0 << " to " << x1 << "," << y1;
            EXPECT_EQ(wrong_outside, 0) << "the window outside the picture is black";
        }
    }
}

// Squashed widescreen (native wide off, a 16:9 display aspect, a gameplay
// frame): the 4:3 picture is stretched over the display aspect, as the
// software presenter stretches it; native wide without its surface and a
// 4:3 frame keep 4:3.
TEST_F(GlPresentChoices, SquashedWidescreenFillsTheDisplayAspect) {
    if (!fennrel_test::on_a_display({{"LIBGL_ALWAYS_SOFTWARE=1", "LSAN_OPTIONS=detect_leaks=0"}, true})) return;
    if (!open()) GTEST_SKIP() << "no OpenGL 3.3 core context";
    fill(0x00F800, 0, 0, 256, 224);
    psx_sdl_set_window_size(host_game_window(), 960, 540);
    psx_sdl_pump_events();
    gl_renderer_set_display_aspect(16, 9);
    psx_ws_set_native_wide(0);
    gpu_ws_configure(16, 9, 0, 0, WS_MODE_SQUASH);
    gpu_ws_set_gte_game_mode(1);
    psx_ws_note_gte_project(3);
    ASSERT_EQ(gpu_ws_present_native_43(), 0);
    host_present_frame();
    GlPresentRecord r = last_present();
    EXPECT_EQ(r.dst[2], 960) << "squashed: the whole 16:9 window";
    EXPECT_EQ(r.dst[3], 540);
    // The native-wide switch on, no wide surface: 4:3 pillarboxed.
    psx_ws_set_native_wide(1);
    gpu_ws_configure(16, 9, 0, 0, WS_MODE_SQUASH);
    host_present_frame();
    r = last_present();
    EXPECT_EQ(r.dst[2], 720);
    EXPECT_EQ(r.dst[3], 540);
    // A frame shown at native 4:3 (widescreen off) keeps 4:3.
    psx_ws_set_native_wide(0);
    gpu_ws_configure(16, 9, 0, 0, WS_MODE_OFF);
    host_present_frame();
    r = last_present();
    EXPECT_EQ(r.dst[2], 720);
}

// The held picture (the window once the program has ended, the pauses) is
// the display the GPU points at now: after a flip without a present, the
// window and a screenshot of it agree.
TEST_F(GlPresentChoices, HeldPictureIsTheDisplayShownNow) {
    if (!fennrel_test::on_a_display({{"LIBGL_ALWAYS_SOFTWARE=1", "LSAN_OPTIONS=detect_leaks=0"}, true})) return;
    if (!open()) GTEST_SKIP() << "no OpenGL 3.3 core context";
    fill(0x0000F8, 0, 0, 256, 224);    // red at y 0
    fill(0xF80000, 0, 256, 256, 224);  // blue at y 256
    host_present_frame();
    EXPECT_EQ(last_present().src[1], 0);
    gpu_write_gp1(0x05000000u | 256u << 10);  // the other buffer, not presented yet
    ASSERT_EQ(host_present_hold_last(), true);
    const GlPresentRecord r = last_present();
    EXPECT_EQ(r.src[1], 256) << "the held present shows the display's current rectangle";
    EXPECT_EQ(r.src[2], 256);
    const Capture held = window_shot("gl_held.png", true);
    ASSERT_FALSE(held.px.empty());
    EXPECT_EQ(held.at(held.w / 2, held.h / 2), 0x0000FFu) << "full blue, as the GPU points at it";
}

// The same display on the software and the OpenGL presenters gives the
// same window, pixel for pixel (640 x 480, the 4:3 picture covering it): a
// 5-bit colour is widened as the DAC shows it (31 at full brightness, 16 as
// 84h); a 224-line range fills the picture's height; a 120-line one keeps
// its share of a 240-line screen, black above and below, and an interlaced
// range is measured by its fields (448 lines fill, 400 are shown as 200);
// a horizontal range narrower than the usual 2,560 clocks takes its share
// of the width, black at the sides; a display reaching past VRAM's right or bottom edge shows columns (rows)
// from 0 on there, as the GPU's reads wrap.
TEST_F(GlPresentChoices, SoftwareAndOpenGlShowTheSameDisplayRanges) {
    if (!fennrel_test::on_a_display({{"LIBGL_ALWAYS_SOFTWARE=1", "LSAN_OPTIONS=detect_leaks=0"}, true})) return;
    struct Fill {
        uint32_t bgr;
        int x, y, w, h;
        bool drawn = false;  // a drawn rectangle (any width) rather than a fill (16-pixel steps)
    };
    // White on every odd line and every odd column of a 320 x 240 display.
    std::vector<Fill> stripes{{0, 0, 0, 320, 240}};
    for (int y = 1; y < 240; y += 2) stripes.push_back({0xFFFFFF, 0, y, 320, 1});
    for (int x = 1; x < 320; x += 2) stripes.push_back({0xFFFFFF, x, 0, 1, 240, true});
    struct Case {
        const char* what;
        uint32_t mode, x, y, y1, y2;  // GP1(08h), the display start, the vertical range
        std::vector<Fill> fills;
        // Window points and the colour each shows (0xRRGGBB).
        std::vector<std::array<uint32_t, 3>> seen;
        uint32_t x1 = 0x260, x2 = 0x260 + 2560;  // the horizontal range
    };
    const Case cases[] = {
        {"odd lines and columns white, each 2 x 2 window pixels",
         1, 0, 0, 16, 256,
         stripes,
         {{{0, 0, 0}}, {{1, 1, 0}}, {{2, 0, 0xFFFFFF}}, {{0, 2, 0xFFFFFF}}, {{636, 476, 0}}, {{638, 478, 0xFFFFFF}}}},
        {"a 2,000-clock horizontal range: 252 of 320 pixels, 504 of 640 columns",
         1, 0, 0, 16, 256,
         {{0x0000F8, 0, 0, 128, 240}, {0x00F800, 128, 0, 128, 240}},
         {{{67, 240, 0}}, {{68, 240, 0xFF0000}}, {{323, 240, 0xFF0000}}, {{324, 240, 0x00FF00}},
          {{571, 240, 0x00FF00}}, {{572, 240, 0}}},
         0x378, 0x378 + 2000},
        {"224 lines",
         1, 0, 0, 16, 240,
         {{0x0000F8, 0, 0, 160, 240}, {0x00F800, 160, 0, 160, 240}},
         {{{160, 0, 0xFF0000}}, {{480, 0, 0x00FF00}}, {{160, 479, 0xFF0000}}, {{480, 479, 0x00FF00}}}},
        {"120 lines",
         1, 0, 0, 76, 196,
         {{0x0000F8, 0, 0, 160, 240}, {0x00F800, 160, 0, 160, 240}},
         {{{160, 119, 0}}, {{160, 120, 0xFF0000}}, {{480, 359, 0x00FF00}}, {{480, 360, 0}}, {{480, 479, 0}}}},
        {"224 lines, half-bright grey",
         1, 0, 0, 16, 240,
         {{0x0000F8, 0, 0, 160, 240}, {0x808080, 160, 0, 160, 240}},
         {{{160, 0, 0xFF0000}}, {{480, 0, 0x848484}}, {{160, 479, 0xFF0000}}, {{480, 479, 0x848484}}}},
        {"448 interlaced lines",
         0x25, 0, 0, 16, 240,
         {{0x0000F8, 0, 0, 160, 448}, {0x00F800, 160, 0, 160, 448}},
         {{{160, 0, 0xFF0000}}, {{480, 0, 0x00FF00}}, {{160, 479, 0xFF0000}}, {{480, 479, 0x00FF00}}}},
        {"400 interlaced lines",
         0x25, 0, 0, 36, 236,
         {{0x0000F8, 0, 0, 160, 400}, {0x00F800, 160, 0, 160, 400}},
         {{{160, 39, 0}}, {{160, 40, 0xFF0000}}, {{480, 439, 0x00FF00}}, {{480, 440, 0}}}},
        {"640 wide from x = 512",
         3, 512, 0, 16, 256,
         {{0x0000F8, 512, 0, 256, 240}, {0x00F800, 768, 0, 256, 240}, {0xF80000, 0, 0, 128, 240},
          {0xF8F8F8, 128, 0, 128, 240}},
         {{{0, 240, 0xFF0000}}, {{255, 240, 0xFF0000}}, {{256, 240, 0x00FF00}}, {{511, 240, 0x00FF00}},
          {{512, 240, 0x0000FF}}, {{639, 240, 0x0000FF}}}},
        {"240 lines from y = 384",
         1, 0, 384, 16, 256,
         {{0x0000F8, 0, 384, 320, 128}, {0xF80000, 0, 0, 320, 112}, {0xF8F8F8, 0, 112, 320, 16}},
         {{{320, 0, 0xFF0000}}, {{320, 255, 0xFF0000}}, {{320, 256, 0x0000FF}}, {{320, 479, 0x0000FF}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Capture shots[2];
        for (int gl = 0; gl < 2; ++gl) {
            SCOPED_TRACE(gl ? "OpenGL" : "software");
            if (gl ? !open() : !open_software()) {
                close();
                if (gl) GTEST_SKIP() << "no OpenGL 3.3 core context";
                FAIL() << "no software window";
            }
            psx_sdl_set_window_size(host_game_window(), 640, 480);
            psx_sdl_pump_events();
            gpu_write_gp1(0x08000000u | c.mode);
            gpu_write_gp1(0x06000000u | c.x1 | c.x2 << 12);
            gpu_write_gp1(0x07000000u | c.y1 | c.y2 << 10);
            gpu_write_gp1(0x05000000u | c.y << 10 | c.x);
            gpu_write_gp1(0x03000000u);  // display on
            host_present_frame();  // the window takes its new size at a swap
            gpu_write_gp0(0xE1000400u);  // drawing to the displayed field allowed (both fields filled)
            gpu_write_gp0(0xE3000000u);                  // drawing area from (0, 0)
            gpu_write_gp0(0xE4000000u | 1023u | 511u << 10);  // to VRAM's corner
            gpu_write_gp0(0xE5000000u);                  // no offset
            for (const Fill& f : c.fills) {
                if (!f.drawn) {
                    fill(f.bgr, f.x, f.y, f.w, f.h);
                    continue;
                }
                gpu_write_gp0(0x60000000u | f.bgr);
                gpu_write_gp0(uint32_t(f.y) << 16 | uint32_t(f.x));
                gpu_write_gp0(uint32_t(f.h) << 16 | uint32_t(f.w));
            }
            shots[gl] = window_shot(std::string("display_range_") + (gl ? "gl" : "sw") + ".png", false);
            close();
            ASSERT_EQ(shots[gl].w, 640);
            ASSERT_EQ(shots[gl].h, 480);
            for (const auto& p : c.seen)
                EXPECT_EQ(shots[gl].at(int(p[0]), int(p[1])), p[2])
                    << "at " << p[0] << "," << p[1] << ": " << std::hex << shots[gl].at(int(p[0]), int(p[1]));
        }
        long differing = 0;
        for (size_t i = 0; i < shots[0].px.size(); ++i) differing += shots[0].px[i] != shots[1].px[i];
        EXPECT_EQ(differing, 0) << "the two presenters' windows differ";
    }
}

}  // namespace
