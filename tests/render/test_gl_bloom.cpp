// Bloom-class marking of the OpenGL renderer on a real GL (llvmpipe under
// Xvfb): with a bloom strength above 0 every batch writes its bloom class
// into stencil value 2 of the VRAM surface (additive semi-transparent
// pixels marked, opaque ones cleared); without bloom nothing is marked.
// The bloom strength's limits.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "gl_fixture.h"
#include "gpu/renderer_front.h"
#include "gpu/scene_textures.h"
#include "render/gl_renderer.h"

namespace {

using fennrel_test::GlRender;
using gpu_scene::rgb15;

class GlBloom : public GlRender {
protected:
    void TearDown() override {
        gl_renderer_set_bloom(0.0f);
        GlRender::TearDown();
    }
};

// Opaque rectangle A, additive rectangle B over part of it, subtractive C
// (not a bloom source), then opaque D over part of B; the class read at a
// pixel of each region.
std::vector<uint8_t> draw_and_read() {
    gr_set_draw_area(0, 0, 319, 239);
    gr_set_draw_offset(0, 0);
    gr_fill_rect(0, 0, 320, 240, 0);
    gpu_scene::upload_textures();
    gr_set_semi_transparency(0, 0);
    gr_draw_flat_rect(10, 10, 100, 100, rgb15(20, 5, 5));  // A
    gr_set_semi_transparency(1, 1);
    gr_draw_flat_rect(60, 60, 100, 100, rgb15(5, 20, 5));  // B: additive
    gr_set_semi_transparency(1, 2);
    gr_draw_flat_rect(200, 10, 40, 40, rgb15(5, 5, 20));  // C: subtractive
    gr_set_semi_transparency(1, 3);
    gr_draw_textured_rect(200, 100, 64, 40, 0, 0, 0, 0, 12 | (2 << 7));  // E: left half opaque texels, right semi
    gr_set_semi_transparency(0, 0);
    gr_draw_flat_rect(120, 120, 20, 20, rgb15(31, 31, 31));  // D over B
    const int pts[][2] = {{20, 20}, {80, 80}, {150, 70}, {210, 20}, {130, 130}, {210, 120}, {250, 120}};
    std::vector<uint8_t> out;
    for (const auto& p : pts) {
        uint8_t c = 9;
        EXPECT_EQ(gl_renderer_read_bloom_class(p[0], p[1], 1, 1, &c), 1);
        out.push_back(c);
    }
    return out;
}

TEST_F(GlBloom, BatchesMarkTheirBloomClass) {
    if (!fennrel_test::gl_on_a_display()) return;
    if (!open(1)) GTEST_SKIP() << "no OpenGL 3.3 core context";
    EXPECT_EQ(gl_renderer_bloom_marking(), 0);
    EXPECT_EQ(draw_and_read(), (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0}));
    gl_renderer_set_bloom(0.8f);
    EXPECT_EQ(gl_renderer_bloom_marking(), 1);
    // A opaque; B over A and alone marked; C subtractive not; D cleared;
    // E's opaque texels not, its semi-transparent additive texels marked.
    EXPECT_EQ(draw_and_read(), (std::vector<uint8_t>{0, 1, 1, 0, 0, 0, 1}));
    GlBloomDebug d{};
    gl_renderer_bloom_debug(-1.0f, 0.0f, &d);
    EXPECT_FLOAT_EQ(d.strength, 0.8f);
    EXPECT_FLOAT_EQ(d.parameter, 0.55f);
    EXPECT_GT(d.post_effect_marks, 0u);
}

TEST(GlBloomSettings, StrengthIsLimited) {
    // The switch PSX_BLOOM is the environment layer's: the renderer takes
    // the strength it is given (a later live change included).
    struct Case {
        float arg, want;
    } cases[] = {{0.5f, 0.5f}, {3.0f, 2.0f}, {-1.0f, 0.0f}, {1.5f, 1.5f}, {0.25f, 0.25f}};
    for (const Case& c : cases) {
        gl_renderer_set_bloom(c.arg);
        EXPECT_FLOAT_EQ(gl_renderer_get_bloom(), c.want) << c.arg;
    }
    gl_renderer_set_bloom(0.0f);
    GlBloomDebug d{};
    gl_renderer_bloom_debug(1.0f, 0.7f, &d);
    EXPECT_FLOAT_EQ(d.strength, 1.0f);
    EXPECT_FLOAT_EQ(d.parameter, 0.7f);
    gl_renderer_bloom_debug(5.0f, -1.0f, &d);  // out of range: nothing changes
    EXPECT_FLOAT_EQ(d.strength, 1.0f);
    EXPECT_FLOAT_EQ(d.parameter, 0.7f);
    gl_renderer_bloom_debug(0.0f, 0.55f, nullptr);
    EXPECT_EQ(gl_renderer_bloom_marking(), 0);
}

// Opaque and semi-transparent primitives share one mixed batch: the class
// still follows the guest's order (an opaque rectangle drawn after an
// additive one clears what the additive one marked under it).
TEST_F(GlBloom, MixedBatchesKeepTheGuestOrder) {
    if (!fennrel_test::gl_on_a_display()) return;
    if (!open(1)) GTEST_SKIP() << "no OpenGL 3.3 core context";
    gl_renderer_set_bloom(0.8f);
    gr_set_draw_area(0, 0, 319, 239);
    gr_fill_rect(0, 0, 320, 240, 0);
    gr_set_semi_transparency(1, 1);
    gr_draw_flat_rect(60, 60, 100, 100, rgb15(5, 20, 5));
    gr_set_semi_transparency(0, 0);
    gr_draw_flat_rect(120, 120, 20, 20, rgb15(31, 31, 31));
    uint8_t c[3] = {9, 9, 9};
    gl_renderer_read_bloom_class(130, 130, 1, 1, &c[0]);
    gl_renderer_read_bloom_class(70, 70, 1, 1, &c[1]);
    gr_draw_flat_rect(60, 60, 20, 20, rgb15(31, 31, 31));
    gl_renderer_read_bloom_class(70, 70, 1, 1, &c[2]);
    EXPECT_EQ(c[0], 0);
    EXPECT_EQ(c[1], 1);
    EXPECT_EQ(c[2], 0);
}

}  // namespace
