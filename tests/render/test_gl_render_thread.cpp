// The OpenGL renderer with its render thread (and present thread) on a real
// GL (Mesa's llvmpipe under Xvfb): the fixture scenes drawn through the
// recording table and replayed on the render thread leave the same VRAM and
// the same internal-resolution picture, byte for byte, as the direct
// backend; reads and 24-bit displays take the context back; a stop while
// held keeps the guest VRAM; the recorders' payloads.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "gl_fixture.h"
#include "gl_scenes.h"
#include "gpu/gpu_device.h"
#include "gpu/renderer_front.h"
#include "gpu/soft/sw_renderer.h"
#include "render/gl/thread/render_ring.h"
#include "render/gl_render_thread.h"
#include "render/gl_renderer.h"

namespace {

using fennrel_test::draw_full_scene;
using fennrel_test::GlRender;
using gpu_scene::rgb15;

using fennrel_test::gl_on_a_display;

struct Picture {
    std::vector<uint16_t> vram;     // the GL surface packed to VRAM words
    std::vector<uint16_t> cpu;      // the authoritative VRAM, as the guest reads it
    std::vector<uint32_t> display;  // 320 x 240 at internal resolution
};

// The full scene, then what a frame's end does, then the pictures.
Picture draw_and_read(int scale) {
    Picture p;
    draw_full_scene();
    gl_renderer_render_thread_frame_boundary();
    p.vram.resize(1024 * 512);
    EXPECT_EQ(gl_renderer_fbo_peek(0, 0, 1024, 512, p.vram.data()), 1);
    p.display.resize(size_t(320 * scale) * size_t(240 * scale));
    int32_t w = 0, h = 0;
    EXPECT_GT(gl_read_display_argb(0, 0, 320, 240, p.display.data(), 320 * scale * 4, int64_t(p.display.size()), &w,
                                   &h),
              0);
    p.cpu.resize(1024 * 512);
    gr_vram_transfer_out(0, 0, 1024, 512, p.cpu.data());
    return p;
}

class GlRenderThread : public GlRender {
protected:
    void TearDown() override {
        gl_rth_set_exec_tap(nullptr);
        gl_renderer_render_thread_stop();
        gl_renderer_set_present_thread(0, 2);
        GlRender::TearDown();
    }
    int32_t acquires_with(const char* reason) {
        RenderAcquireEvent ev[64];
        const int32_t n = rt_acquire_events(ev, 64);
        int32_t k = 0;
        for (int32_t i = 0; i < n; ++i) k += std::strcmp(ev[i].reason, reason) == 0;
        return k;
    }
};

// The fixture frame at 1x and 4x: direct, with the render thread, and with
// the render and present threads.
TEST_F(GlRenderThread, ReplayedFramesAreByteIdenticalToDirectOnes) {
    if (!gl_on_a_display()) return;
    for (int scale : {1, 4}) {
        if (!open(scale)) GTEST_SKIP() << "no OpenGL 3.3 core context";
        gl_renderer_set_dithering(0);
        const Picture direct = draw_and_read(scale);
        TearDown();
        for (int present : {0, 1}) {
            if (scale == 4 && !present) continue;  // 4x: with both threads only
            ASSERT_TRUE(open(scale));
            gl_renderer_set_dithering(0);
            gl_renderer_set_present_thread(present, 3);
            ASSERT_EQ(gl_renderer_render_thread_start(2), 1) << gl_renderer_render_thread_refusal();
            ASSERT_EQ(gl_renderer_render_thread_active(), 1);
            // Some GL stacks (EGL on X11) let one window's surface be current
            // on one thread only: there the present thread refuses to start
            // ("its context could not be made current") and swaps stay on the
            // render thread, which this comparison then covers.
            if (present && !gl_renderer_present_thread_active())
                std::printf("present thread refused by this display's GL; compared without it\n");
            else
                EXPECT_EQ(gl_renderer_present_thread_active(), present);
            EXPECT_STREQ(gr_active_table()->name, "opengl");
            EXPECT_EQ(gr_active_table()->draw_flat_triangle, GL_RT_BACKEND.draw_flat_triangle);
            const Picture threaded = draw_and_read(scale);
            RenderThreadStats st{};
            rt_get_stats(&st);
            EXPECT_GT(st.records, 50u) << "the scene was recorded";
            EXPECT_EQ(threaded.vram, direct.vram) << "scale " << scale << " present thread " << present;
            EXPECT_EQ(threaded.display, direct.display) << "scale " << scale << " present thread " << present;
            EXPECT_EQ(threaded.cpu, direct.cpu) << "scale " << scale << " present thread " << present;
            // Frames presented through the threads.
            for (int i = 0; i < 3; ++i) {
                gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
                gl_renderer_render_thread_frame_boundary();
            }
            gl_renderer_render_thread_stop();
            EXPECT_EQ(gr_active_table(), &GL_BACKEND);
            EXPECT_EQ(gl_renderer_present_thread_active(), 0);
            TearDown();
        }
        if (scale == 1) continue;
        return;
    }
}

// Reads and a 24-bit display hand the context back; the next frame boundary
// gives it back to the render thread.
TEST_F(GlRenderThread, ReadsAndTwentyFourBitDisplaysHandTheContextBack) {
    if (!gl_on_a_display()) return;
    if (!open(1)) GTEST_SKIP() << "no OpenGL 3.3 core context";
    ASSERT_EQ(gl_renderer_render_thread_start(0), 1);
    RenderThreadStats st{};
    EXPECT_EQ(rt_get_stats(&st)->max_frames, 1) << "0 frames ahead asked: 1";
    gr_fill_rect(0, 0, 64, 64, rgb15(31, 0, 0));
    EXPECT_EQ(rt_held(), 0);
    EXPECT_EQ(gr_vram_read(5, 5), rgb15(31, 0, 0));
    EXPECT_EQ(rt_held(), 1);
    EXPECT_EQ(acquires_with("vram_read"), 1);
    gl_renderer_render_thread_frame_boundary();
    EXPECT_EQ(rt_held(), 0) << "given back at the frame boundary";
    gpu_write_gp1(0x03000000u);                 // display on
    gpu_write_gp1(0x05000000u);
    gpu_write_gp1(0x08000000u | 1u | 1u << 4);  // 320 wide, 24-bit
    ASSERT_TRUE(gpu_display_is_depth24());
    gr_draw_flat_rect(100, 100, 4, 4, rgb15(0, 31, 0));
    EXPECT_EQ(rt_held(), 1);
    // The mode change itself hands back first; a draw under a 24-bit
    // display that finds the context still with the render thread would
    // take it with "depth24".
    EXPECT_EQ(acquires_with("display_mode_changed") + acquires_with("depth24"), 1);
    gl_renderer_render_thread_frame_boundary();
    EXPECT_EQ(rt_held(), 1) << "not eligible while the display is 24-bit";
    gpu_write_gp1(0x08000000u | 1u);
    gl_renderer_render_thread_frame_boundary();
    EXPECT_EQ(rt_held(), 0);
    EXPECT_EQ(gr_vram_read(101, 101), rgb15(0, 31, 0));
    EXPECT_EQ(gl_renderer_render_thread_start(8), 1) << "already running";
    char json[4096];
    ASSERT_GT(gl_renderer_render_thread_json(json, sizeof json), 0);
    EXPECT_NE(std::string(json).find("\"reason\":\"vram_read\""), std::string::npos) << json;
    EXPECT_NE(std::string(json).find("\"present_thread\":{\"active\":0"), std::string::npos) << json;
}

// A stop while the emulation thread holds the context keeps the guest VRAM
// as it is; a stop that is not held brings every recorded upload into it.
TEST_F(GlRenderThread, StoppingKeepsTheGuestVram) {
    if (!gl_on_a_display()) return;
    if (!open(1)) GTEST_SKIP() << "no OpenGL 3.3 core context";
    ASSERT_EQ(gl_renderer_render_thread_start(2), 1);
    std::vector<uint16_t> px(64 * 8);
    for (size_t i = 0; i < px.size(); ++i) px[i] = uint16_t(0x1000 + i);
    gr_vram_transfer_in(200, 300, 64, 8, px.data());
    EXPECT_EQ(gr_vram_read(200 + 3, 300 + 2), px[2 * 64 + 3]);  // held from here
    std::vector<uint16_t> before(1024 * 512);
    for (uint32_t y = 0; y < 512; ++y)
        for (uint32_t x = 0; x < 1024; ++x) before[y * 1024 + x] = gpu_vram_peek(x, y);
    gl_renderer_render_thread_stop();
    for (uint32_t y = 0; y < 512; y += 7)
        for (uint32_t x = 0; x < 1024; x += 5) ASSERT_EQ(gpu_vram_peek(x, y), before[y * 1024 + x]) << x << "," << y;
    ASSERT_EQ(gl_renderer_render_thread_start(2), 1);
    gr_vram_transfer_in(0, 400, 64, 8, px.data());
    gl_renderer_render_thread_stop();
    EXPECT_EQ(gpu_vram_peek(5, 401), px[64 + 5]);
}

// What the recorders write: ids and payload sizes, a transfer of no pixels,
// and the draw tag rule.
std::mutex g_seen_mu;
std::vector<RenderCommandHeader> g_seen;
void tap(const RenderCommandHeader* h, const void*) {
    std::lock_guard<std::mutex> lk(g_seen_mu);
    g_seen.push_back(*h);
}

TEST_F(GlRenderThread, RecorderPayloads) {
    if (!gl_on_a_display()) return;
    if (!open(1)) GTEST_SKIP() << "no OpenGL 3.3 core context";
    ASSERT_EQ(gl_renderer_render_thread_start(2), 1);
    gl_rth_set_exec_tap(tap);
    {
        std::lock_guard<std::mutex> lk(g_seen_mu);
        g_seen.clear();
    }
    gr_set_semi_transparency(1, 2);
    gr_set_mask_bits(1, 0);
    gr_fill_rect(0, 0, 16, 16, 0x7FFF);
    gr_draw_flat_triangle(0, 0, 10, 0, 0, 10, 31);
    gr_draw_gouraud_triangle(0, 0, 1, 10, 0, 2, 0, 10, 3);
    gr_draw_textured_triangle(0, 0, 0, 0, 10, 0, 8, 0, 0, 10, 0, 8, 0, 480, 10);
    gr_draw_shaded_textured_triangle(0, 0, 0, 0, 1, 10, 0, 8, 0, 2, 0, 10, 0, 8, 3, 0, 480, 10, 0);
    gr_draw_textured_rect(0, 0, 8, 8, 0, 0, 0, 480, 10);
    gr_draw_line(0, 0, 5, 5, 31);
    const uint16_t none = 0;
    gr_vram_transfer_in(10, 10, 0, 0, &none);
    const GlProjectedVertex projected[3] = {{0, 0, 1, 0, 0, 0.5, 0.5, 0.5},
                                            {10, 0, 1, 8, 0, 0.5, 0.5, 0.5},
                                            {0, 10, 1, 0, 8, 0.5, 0.5, 0.5}};
    gl_renderer_draw_projected_triangle(projected, 10, 0, 480, 0, -1, 1);
    gr_set_draw_area(1, 2, 300, 200);
    int32_t l = 0, t = 0, r = 0, b = 0;
    gr_get_draw_area(&l, &t, &r, &b);  // answered from the recorded values
    EXPECT_EQ(rt_held(), 0);
    EXPECT_EQ(l + t + r + b, 1 + 2 + 300 + 200);
    gl_renderer_render_thread_sync_replay();
    std::lock_guard<std::mutex> lk(g_seen_mu);
    struct Want {
        uint16_t id;
        uint32_t len;
    } want[] = {{1, 8},  {2, 8},  {7, 20},  {9, 28},  {10, 36}, {11, 60},
                {12, 76}, {14, 36}, {16, 20}, {19, 16}, {28, 216}, {20, 16}};
    size_t k = 0;
    for (const RenderCommandHeader& h : g_seen) {
        if (k < std::size(want) && h.id == want[k].id) {
            EXPECT_EQ(h.payload_len, want[k].len) << "id " << h.id;
            EXPECT_EQ(h.sub, 0) << "no wide width: no tag";
            ++k;
        }
    }
    EXPECT_EQ(k, std::size(want)) << "recorded in order";
}

TEST_F(GlRenderThread, ScaleAndFilterHandBackAndClamp) {
    if (!gl_on_a_display()) return;
    if (!open(1)) GTEST_SKIP() << "no OpenGL 3.3 core context";
    ASSERT_EQ(gl_renderer_render_thread_start(2), 1);
    GlScaleReport rep{};
    gr_set_scale(0);
    gl_renderer_scale_info(&rep);
    EXPECT_EQ(rep.requested_scale, 1);
    gr_set_scale(40);
    gl_renderer_scale_info(&rep);
    EXPECT_EQ(rep.requested_scale, 32);
    EXPECT_EQ(acquires_with("set_scale"), 1);
    gl_renderer_render_thread_frame_boundary();
    gr_set_texture_filter(5);
    EXPECT_EQ(gr_texture_filter(), 0);
    EXPECT_EQ(sw_texture_filter(), 1);
    EXPECT_EQ(acquires_with("texture_filter"), 1);
    gr_set_scale(1);
}

}  // namespace
