// Projected triangles of the OpenGL renderer: triangles that arrive as
// homogeneous clip-space vertices (a render pass, or the native-wide
// projective path of the GPU front) are clipped against w >= 1 and the
// drawing area widened by the wide target's columns, then drawn as textured
// triangles with their exact sub-pixel positions and, when asked, true
// perspective texturing.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/clock/clock.h"
#include "render/gl/gl_internal.h"
#include "render/gl/thread/gl_thread.h"
#include "render/gl/thread/render_ring.h"
#include "render/gl_render_thread.h"
#include "render/gl_renderer.h"

namespace glr {
namespace {

constexpr int kMaxClipped = 3 + 5;  // one vertex more per clip plane at most
uint64_t g_projected = 0;           // triangles drawn (after clipping)

struct ClipPlane {
    double a, b, c, d;  // keeps a·x + b·y + c·w + d >= 0
};

// Sutherland-Hodgman against one plane; every value of a vertex is
// interpolated linearly.
int clip_polygon(const GlProjectedVertex* in, int n, GlProjectedVertex* out, const ClipPlane& p) {
    auto dist = [&](const GlProjectedVertex& v) { return p.a * v.x + p.b * v.y + p.c * v.w + p.d; };
    int m = 0;
    for (int i = 0; i < n; ++i) {
        const GlProjectedVertex& a = in[i];
        const GlProjectedVertex& b = in[(i + 1) % n];
        const double da = dist(a), db = dist(b);
        if (da >= 0) out[m++] = a;
        if ((da >= 0) != (db >= 0)) {
            const double t = da / (da - db);
            const double* pa = &a.x;
            const double* pb = &b.x;
            double* o = &out[m].x;
            for (int k = 0; k < 8; ++k) o[k] = pa[k] + (pb[k] - pa[k]) * t;
            ++m;
        }
    }
    return m;
}

void draw_projected(const GlProjectedVertex v[3], uint32_t texpage, int32_t clut_x, int32_t clut_y, int32_t raw,
                    int32_t blend, bool perspective) {
    // The horizontal bounds reach over the wide target's columns.
    int32_t left = s.area_l, right = s.area_r + 1;
    if (wide_draw_active()) {
        const int32_t k = -wide_x_offset();  // VRAM x of the wide target's first column
        left = std::min(left, k);
        right = std::max(right, k + s.wide.width);
    }
    const double L = left - 1, R = right + 1, T = s.area_t - 1, B = s.area_b + 1;
    // w >= 1 first, so that the divisions below never meet a small w.
    const ClipPlane planes[5] = {{0, 0, 1, -1}, {1, 0, -L, 0}, {-1, 0, R, 0}, {0, 1, -T, 0}, {0, -1, B, 0}};
    GlProjectedVertex buf[2][kMaxClipped];
    std::memcpy(buf[0], v, sizeof(GlProjectedVertex) * 3);
    int n = 3, cur = 0;
    for (int i = 0; i < 5 && n >= 3; ++i) {
        n = clip_polygon(buf[cur], n, buf[1 - cur], planes[i]);
        cur = 1 - cur;
    }
    if (n < 3) return;
    // The sampling bounds of the unclipped triangle.
    const double umin = std::min({v[0].u, v[1].u, v[2].u}), umax = std::max({v[0].u, v[1].u, v[2].u});
    const double vmin = std::min({v[0].v, v[1].v, v[2].v}), vmax = std::max({v[0].v, v[1].v, v[2].v});
    const int32_t lim[4] = {int32_t(umin), int32_t(vmin), int32_t(umax), int32_t(vmax)};
    const GlProjectedVertex* poly = buf[cur];
    for (int k = 1; k + 1 < n; ++k) {
        const GlProjectedVertex* tri[3] = {&poly[0], &poly[k], &poly[k + 1]};
        int32_t xs[3], ys[3];
        const int32_t us[3] = {0, 0, 0}, vs[3] = {0, 0, 0};
        float colours[9];
        for (int i = 0; i < 3; ++i) {
            const GlProjectedVertex& p = *tri[i];
            const double iw = 1.0 / p.w;
            s.px[i] = float(p.x * iw);
            s.py[i] = float(p.y * iw);
            xs[i] = int32_t(std::floor(p.x * iw));
            ys[i] = int32_t(std::floor(p.y * iw));
            s.pw[i] = float(iw);
            s.proj_uv[i][0] = float(p.u);
            s.proj_uv[i][1] = float(p.v);
            colours[i * 3 + 0] = float(p.r);
            colours[i * 3 + 1] = float(p.g);
            colours[i * 3 + 2] = float(p.b);
        }
        s.precise = true;
        s.persp = perspective;
        s.projected = true;
        s.depth_armed = false;
        textured_triangle(xs, ys, us, vs, colours, uint16_t(texpage), clut_x, clut_y, raw, blend, lim);
        clear_triangle_arming();
        ++g_projected;
    }
    clear_triangle_arming();
}

// Recording for the render thread is possible now.
bool recording_now() { return gl_renderer_render_thread_active() && !rt_on_render_thread() && !rt_held(); }

}  // namespace
}  // namespace glr

using namespace glr;

extern "C" {

int32_t gl_renderer_projective_supported(void) {
    if (!s.ready || s.hd_mode || s.dual_raster || s.auth24) return 0;
    if (g_psx_render_pass_active) return 1;
    const bool wide = recording_now() ? rtb_wide_target_active() : wide_draw_active();
    return wide ? 1 : 0;
}

void gl_renderer_draw_projected_triangle(const GlProjectedVertex vertices[3], uint32_t texpage, uint16_t clut_x,
                                         uint16_t clut_y, int32_t raw, int32_t blend, int32_t perspective) {
    if (!vertices) return;
    if (rth_record_mode()) {
        const uint32_t len = uint32_t(sizeof(GlProjectedVertex) * 3 + 6 * 4);
        if (auto* p = static_cast<uint8_t*>(rt_cmd_begin(RC_PROJECTED, rtb_draw_tag_now(), len))) {
            std::memcpy(p, vertices, sizeof(GlProjectedVertex) * 3);
            const uint32_t words[6] = {texpage, clut_x, clut_y, uint32_t(raw), uint32_t(blend), uint32_t(perspective)};
            std::memcpy(p + sizeof(GlProjectedVertex) * 3, words, sizeof words);
            rt_cmd_commit();
            return;
        }
        gl_rth_acquire("projected_oversize");
    }
    if (!s.ready) return;
    draw_projected(vertices, texpage, clut_x & 1023, clut_y & 511, raw, blend, perspective != 0);
}

uint64_t gl_renderer_projected_triangles(void) {
    gl_rth_acquire("projected_stats");
    return g_projected;
}

}  // extern "C"
