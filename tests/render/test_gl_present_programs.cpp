// The present program is one program per choice of filter and mode: every
// variant builds, the plain one (the 1x present with no option on) reads
// its texture and nothing else, and each option's variant draws what the
// option asks for.
#include <cmath>

#include "gl_fixture.h"
#include "render/gl/gl_internal.h"

namespace {

using fennrel_test::GlRender;

class GlPresentPrograms : public GlRender {
protected:
    void TearDown() override {
        gl_renderer_set_scanlines(0, 0.5f);
        gl_renderer_set_post_gamma(1.0f);
        GlRender::TearDown();
    }
};

GLint active_uniforms(GLuint prog) {
    GLint n = -1;
    glr::gl.GetProgramiv(prog, GL_ACTIVE_UNIFORMS, &n);
    return n;
}

TEST_F(GlPresentPrograms, OneProgramPerFilterAndMode) {
    if (!fennrel_test::gl_on_a_display()) return;
    if (!open(1)) GTEST_SKIP() << "no OpenGL 3.3 core context";
    for (int32_t key = 0; key < glr::PP_VARIANTS; ++key) {
        const glr::PresentProgram* p = glr::present_program(key);
        ASSERT_NE(p, nullptr) << "variant " << key;
        EXPECT_NE(p->prog, 0u);
        EXPECT_EQ(glr::present_program(key), p) << "built once, kept";
    }
    // The plain present samples its texture over its rectangle: no filter,
    // scanline or gamma uniform is left in it.
    EXPECT_EQ(active_uniforms(glr::present_program(0)->prog), 2);
    EXPECT_EQ(glr::present_program(0)->scanline_lines, -1);
    EXPECT_EQ(glr::present_program(0)->gamma, -1);
    EXPECT_GE(glr::present_program(glr::PP_SCANLINE)->scanline_lines, 0);
    EXPECT_GE(glr::present_program(glr::PP_GAMMA)->gamma, 0);
    EXPECT_GE(glr::present_program(3)->sharp_scale, 0) << "the area average reads its scale";
    EXPECT_EQ(glr::present_program(0)->prog, glr::s.prog.present) << "the plain variant is the one built at start";
}

}  // namespace
