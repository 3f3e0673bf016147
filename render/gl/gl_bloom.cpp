// Bloom settings of the OpenGL renderer. The bloom stage of the post
// effects (gl_postfx.cpp) reads the bloom-class marks (stencil value 2) that
// batches draw while the post effects want the mask: while the bloom
// strength is above 0, or a chain in use reads the mask.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "render/gl/gl_internal.h"
#include "render/gl_render_thread.h"
#include "render/gl_renderer.h"

namespace glr {
namespace {

void mask_wanted_update() {
    gl_rth_acquire("set_bloom");
    pfx_mask_wanted_update();
}

float limit(float v) { return std::isfinite(v) ? std::clamp(v, 0.0f, 2.0f) : 0.0f; }

}  // namespace
}  // namespace glr

using namespace glr;

extern "C" {

void gl_renderer_set_bloom(float strength) {
    s.bloom = limit(strength);
    mask_wanted_update();
}

float gl_renderer_get_bloom(void) { return s.bloom; }

void gl_renderer_bloom_debug(float strength, float parameter, GlBloomDebug* out) {
    if (strength >= 0.0f && strength <= 2.0f) {
        s.bloom = strength;
        mask_wanted_update();
    }
    if (parameter > 0.0f) s.bloom_param = parameter;
    if (out) {
        *out = GlBloomDebug{};
        out->strength = s.bloom;
        out->parameter = s.bloom_param;
        out->post_effect_marks = s.bloom_marks;
        GlPostfxStats st{};
        gl_renderer_postfx_stats(&st);
        out->post_effect_runs = st.bloom_runs;
    }
}

int32_t gl_renderer_bloom_marking(void) { return s.bloom_marking ? 1 : 0; }

int32_t gl_renderer_read_bloom_class(int32_t x, int32_t y, int32_t w, int32_t h, uint8_t* out) {
    gl_rth_acquire("read_bloom_class");
    if (!s.ready || !s.context || !out || x < 0 || y < 0 || w <= 0 || h <= 0 || x + w > kVramW || y + h > kVramH)
        return 0;
    flush_batches(802);
    const int32_t S = s.surface_scale;
    std::vector<uint8_t> buf(size_t(w) * size_t(S) * size_t(h) * size_t(S));
    gl.BindFramebuffer(GL_READ_FRAMEBUFFER, s.hr_fbo);
    gl.PixelStorei(GL_PACK_ALIGNMENT, 1);
    gl.ReadPixels(x * S, y * S, w * S, h * S, GL_STENCIL_INDEX, GL_UNSIGNED_BYTE, buf.data());
    gl.PixelStorei(GL_PACK_ALIGNMENT, 4);
    gl.BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    gl.BindFramebuffer(GL_FRAMEBUFFER, s.hr_fbo);
    for (int32_t j = 0; j < h; ++j)
        for (int32_t i = 0; i < w; ++i)
            out[size_t(j) * size_t(w) + size_t(i)] = (buf[size_t(j) * S * size_t(w) * S + size_t(i) * S] >> 1) & 1;
    return 1;
}

}  // extern "C"
