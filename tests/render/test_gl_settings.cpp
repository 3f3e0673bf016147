// The OpenGL renderer's settings and diagnostic records: the antialiasing
// mode's range, JSON quoting, the coherence ring's records of a wrapped
// fill, and the present ring's records of presents replayed by the render
// thread, a wide present among them (recorded, not a hand-back).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "gl_fixture.h"
#include "gl_scenes.h"
#include "gpu/renderer_front.h"
#include "render/gl/thread/render_ring.h"
#include "render/gl_render_thread.h"
#include "render/gl_renderer.h"

namespace {

using fennrel_test::GlRender;
using gpu_scene::rgb15;

TEST(GlSettings, AntialiasingModeKeepsItsRange) {
    const int32_t saved = gl_renderer_post_aa();
    for (const auto& [in, out] : {std::pair{2, 2}, {5, 0}, {1, 1}, {-1, 0}, {0, 0}}) {
        gl_renderer_set_post_aa(in);
        EXPECT_EQ(gl_renderer_post_aa(), out) << in;
    }
    gl_renderer_set_post_aa(saved);
    EXPECT_EQ(gl_renderer_post_aa_gpu_us(), 0.0);
}

std::string quoted(const char* text, size_t capacity, int32_t* ok = nullptr) {
    char data[64];
    std::memset(data, 'x', sizeof data);
    PfxJsonBuffer b{data, capacity, 0, 1};
    data[0] = '\0';
    pfx_json_quote(&b, text);
    if (ok) *ok = b.ok;
    EXPECT_EQ(data[b.len], '\0');
    return std::string(data, b.len);
}

// A tab becomes six characters, quotes and backslashes get a backslash; a
// piece that does not fit clears the ok flag and nothing after it lands.
TEST(GlSettings, JsonQuoting) {
    EXPECT_EQ(quoted("a\tb", 64), "\"a\\u0009b\"");
    EXPECT_EQ(quoted("say \"hi\" \\", 64), "\"say \\\"hi\\\" \\\\\"");
    int32_t ok = 1;
    EXPECT_EQ(quoted("abc", 5, &ok), "\"abc");  // the closing quote needs two free bytes
    EXPECT_EQ(ok, 0);
    EXPECT_EQ(quoted("\t", 6, &ok), "\"");  // the escape (6 + 1) does not fit
    EXPECT_EQ(ok, 0);
    EXPECT_EQ(quoted("", 1, &ok), "");
    EXPECT_EQ(ok, 0);
}

// The swap-gap histogram's members: "measured", then 64 counts.
TEST(GlSettings, SwapTimingJsonHasSixtyFourBuckets) {
    char buf[1024];
    const int32_t n = gl_renderer_swap_timing_json(buf, sizeof buf);
    const std::string j(buf, size_t(n));
    ASSERT_EQ(j.rfind("\"measured\":", 0), 0u) << j;
    const size_t open = j.find("\"gap_ms\":[");
    ASSERT_NE(open, std::string::npos) << j;
    EXPECT_EQ(j.back(), ']');
    size_t commas = 0;
    for (size_t i = open; i < j.size(); ++i) commas += j[i] == ',';
    EXPECT_EQ(commas, 63u) << j;
    char tiny[16];
    EXPECT_EQ(gl_renderer_swap_timing_json(tiny, sizeof tiny), int32_t(sizeof tiny) - 1);
    EXPECT_EQ(std::strlen(tiny), sizeof tiny - 1);
}

class GlDiagRings : public GlRender {
protected:
    void TearDown() override {
        gl_renderer_render_thread_stop();
        GlRender::TearDown();
        unsetenv("PSX_RUNTIME_PERF_DIAG");
    }
};

// The CPU-upload counters: kept from a renderer start under
// PSX_RUNTIME_PERF_DIAG, all zero without it.
void upload_and_count(GlRuntimeDiag* d) {
    std::vector<uint16_t> px(64 * 8, rgb15(31, 0, 0));
    gr_vram_transfer_in(100, 100, 64, 8, px.data());
    gl_renderer_flush_cpu_uploads();
    gl_renderer_runtime_diag(d);
}

TEST_F(GlDiagRings, UploadCountersKeptUnderTheSwitch) {
    if (!fennrel_test::gl_on_a_display()) return;
    setenv("PSX_RUNTIME_PERF_DIAG", "1", 1);
    if (!open(1)) GTEST_SKIP() << "no OpenGL 3.3 core context";
    GlRuntimeDiag d{};
    upload_and_count(&d);
    EXPECT_GE(d.upload_flushes, 1u);
    EXPECT_GE(d.upload_rects, 1u);
    EXPECT_GE(d.upload_pixels, 64u * 8u);
}

TEST_F(GlDiagRings, UploadCountersZeroWithoutTheSwitch) {
    if (!fennrel_test::gl_on_a_display()) return;
    unsetenv("PSX_RUNTIME_PERF_DIAG");
    if (!open(1)) GTEST_SKIP() << "no OpenGL 3.3 core context";
    GlRuntimeDiag d{};
    upload_and_count(&d);
    EXPECT_EQ(d.upload_flushes, 0u);
    EXPECT_EQ(d.upload_pixels, 0u);
}

// A fill at x 1000, 100 wide, wraps on the surface; its record keeps the
// unwrapped right edge. Records more than 65536 behind and the total itself
// are not readable.
TEST_F(GlDiagRings, CoherenceRecordsOfAFill) {
    if (!fennrel_test::gl_on_a_display()) return;
    if (!open(1)) GTEST_SKIP() << "no OpenGL 3.3 core context";
    const uint64_t before = gl_renderer_coh_total();
    gr_fill_rect(1000, 20, 100, 10, rgb15(31, 0, 0));
    const uint64_t total = gl_renderer_coh_total();
    ASSERT_GT(total, before);
    GlCoherenceRecord r{};
    bool found = false;
    for (uint64_t i = before; i < total; ++i) {
        ASSERT_EQ(gl_renderer_coh_get(i, &r), 1);
        if (r.kind != 2) continue;
        found = true;
        EXPECT_EQ(r.x0, 1000);
        EXPECT_EQ(r.y0, 20);
        EXPECT_EQ(r.x1, 1099);
        EXPECT_EQ(r.y1, 29);
    }
    EXPECT_TRUE(found);
    EXPECT_EQ(gl_renderer_coh_get(total, &r), 0);
    if (total > 70000) {
        EXPECT_EQ(gl_renderer_coh_get(total - 70000, &r), 0);
    }
}

// With the render thread on, a wide present is recorded like the VRAM
// present (no hand-back), answers from the recorded wide targets (0 for a
// display x without a surface), and its replay writes a wide present
// record of the wide width.
TEST_F(GlDiagRings, WidePresentsAreRecordedAndReplayed) {
    if (!fennrel_test::gl_on_a_display()) return;
    if (!open(1)) GTEST_SKIP() << "no OpenGL 3.3 core context";
    ASSERT_EQ(gl_renderer_render_thread_start(2), 1) << gl_renderer_render_thread_refusal();
    constexpr int kWide = 426;
    gr_wide_configure(kWide, 53);
    gr_wide_set_target(0);
    gr_wide_clear(0, 0, 240, rgb15(0, 0, 8));
    gr_set_draw_area(0, 0, 319, 239);
    gr_draw_gouraud_triangle(-40, 10, rgb15(31, 0, 0), 200, 30, rgb15(0, 31, 0), 20, 200, rgb15(0, 0, 31));
    gl_renderer_render_thread_frame_boundary();
    const uint64_t presents_before = gl_renderer_pres_total();
    RenderThreadStats st{};
    rt_get_stats(&st);
    const uint64_t acquires = st.acquires;
    EXPECT_EQ(gl_renderer_present_wide_fbo(320, 0, 240, 0), 0);
    EXPECT_EQ(gl_renderer_present_wide_fbo(0, 0, 240, 0), 1);
    gl_renderer_render_thread_frame_boundary();
    gl_renderer_render_thread_sync_replay();
    rt_get_stats(&st);
    EXPECT_EQ(st.acquires, acquires) << "a wide present took the context back";
    ASSERT_EQ(gl_renderer_render_thread_active(), 1);
    const uint64_t total = gl_renderer_pres_total();  // takes the context back
    ASSERT_EQ(total, presents_before + 1);
    GlPresentRecord r{};
    ASSERT_EQ(gl_renderer_pres_get(total - 1, &r), 1);
    EXPECT_EQ(r.kind, 1);
    EXPECT_EQ(r.src[2], kWide);
    EXPECT_EQ(r.src[3], 240);
    EXPECT_EQ(gl_renderer_pres_get(total, &r), 0);
}

}  // namespace
