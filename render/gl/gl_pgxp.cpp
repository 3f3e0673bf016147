// PGXP depth of the OpenGL renderer: with precise geometry the GPU front
// hands each triangle's per-vertex depths over (set_depth_triangle); opaque
// 3D triangles then take part in a depth test, so that intersecting
// geometry sent in the wrong order comes out right. The depth buffer is
// cleared before the first depth-tested triangle after a start, an option
// change, a draw-area change, a fill, a depth jump or a presented frame.
// Semi-transparent triangles are never depth-tested. Seam widening moves
// the vertices of depth-tested triangles outward by a fraction of a pixel.
#include "render/gl/gl_pgxp.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <sys/stat.h>

#include "gpu/renderer_front.h"
#include "render/gl/gl_hires.h"
#include "render/gl/gl_internal.h"
#include "render/gl_render_thread.h"
#include "render/gl_renderer.h"
#include "core/start_init.h"

namespace glr {

namespace {

struct PgxpState {
    bool depth = false, colour_perspective = false;
    int32_t seam = 0;
    float threshold = 0.0f;
    // Depth state.
    bool in_use = false, cleared = false;
    int32_t reason = 0;
    float prev_avg = 0.0f;
    uint64_t reasons[5] = {};
    uint64_t depth_tris = 0, clears = 0, seams = 0;
};
PgxpState p;
std::atomic<int32_t> g_wanted{0};

float env_float(const char* name, float fallback) {
    const char* v = std::getenv(name);
    if (!v || !*v) return fallback;
    char* end = nullptr;
    const float f = std::strtof(v, &end);
    return end == v ? fallback : f;
}

// Read once: the near threshold, the depth tolerance of the colour passes
// and the fixed seam width.
float near_threshold() {
    static const float v = env_float("PSX_PGXP_DEPTH_NEAR", 1024.0f);
    return v;
}

float depth_tolerance() {
    static const float v = std::clamp(env_float("PSX_PGXP_DEPTH_TOL", 0.02f), 0.0f, 0.5f);
    return v;
}

float seam_fixed_px() {
    static const float v = std::max(env_float("PSX_PGXP_SEAM_PX", 1.0f), 0.0f);
    return v;
}

void update_wanted() {
    const int32_t on = (p.depth || p.colour_perspective || p.seam > 0 || s.bloom_marking) ? 1 : 0;
    g_wanted.store(on, std::memory_order_seq_cst);
    gr_set_depth_wanted(p.depth ? 1 : 0);
}

// Clears the depth of the draw area's rows in every surface batches draw
// into: the VRAM surface, the high-resolution windows and the current wide
// target (each over its whole width, as far as the draw area's rows go).
void clear_depth_rows() {
    const int32_t top = std::max(s.area_t, 0), bottom = std::min(s.area_b + 1, kVramH);
    if (bottom <= top) return;
    gl.Enable(GL_SCISSOR_TEST);
    gl.DepthMask(GL_TRUE);
    gl.ClearDepth(1.0);
    auto clear = [&](GLuint fbo, int32_t width_px, int32_t scale) {
        gl.BindFramebuffer(GL_FRAMEBUFFER, fbo);
        gl.Viewport(0, 0, width_px, kVramH * scale);
        gl.Scissor(0, top * scale, width_px, (bottom - top) * scale);
        gl.Clear(GL_DEPTH_BUFFER_BIT);
    };
    const int32_t S = std::max(s.surface_scale, 1), R = std::max(s.render_scale, 1);
    clear(s.hr_fbo, kVramW * S, S);
    for (int32_t i = 0; i < hiw_count(); ++i) {
        const HiresTile* t = hiw_tile(i);
        clear(t->fbo, R * (t->x1 - t->x0), R);
    }
    if (wide_draw_active()) clear(s.wide.cur, R * s.wide.width, R);
    restore_state();
    bind_surface_with_area();
}

}  // namespace

void pgxp_refresh_wanted() { update_wanted(); }

bool pgxp_depth_on() { return p.depth && s.ready; }

bool pgxp_depth_tested() {
    if (!p.depth || !s.precise || !s.depth_armed) return false;
    const float n = near_threshold();
    return s.pz[0] >= n && s.pz[1] >= n && s.pz[2] >= n;
}

void pgxp_note_reason(int32_t reason) {
    if (!p.in_use) return;
    p.cleared = false;
    p.reason = reason;
}

void depth_before_tri() {
    const float avg = (s.pz[0] + s.pz[1] + s.pz[2]) * 0.33333334f;
    bool clear = !p.cleared;
    if (p.in_use && p.threshold > 0.0f && avg - p.prev_avg >= p.threshold) {
        p.reason = 3;
        clear = true;
    }
    if (clear) {
        p.cleared = true;
        flush_batches(601);
        clear_depth_rows();
        ++p.clears;
        ++p.reasons[std::clamp(p.reason, 0, 4)];
        if (FILE* f = pgxp_tri_log()) std::fputs("C\n", f);
        p.reason = 0;
    }
    p.prev_avg = avg;
    p.in_use = true;
    ++p.depth_tris;
}

float pgxp_depth_code(float z) {
    const float cp = p.colour_perspective ? 1.0f : 0.0f;
    if (z <= 65535.0f) return -(std::max(z, 0.0f) + 65536.0f * cp);
    uint32_t bits = 0;
    const float z2 = z + 2.0f;
    std::memcpy(&bits, &z2, sizeof bits);
    bits = (bits & 0x7ffffff8u) | (p.colour_perspective ? 2u : 0u);
    float out = 0.0f;
    std::memcpy(&out, &bits, sizeof out);
    return out;
}

// The depths go first: a pass without colour stores each pixel's nearest
// exact depth, over every triangle of the batch; the colour passes then
// compare a depth pulled nearer by the tolerance without writing, so only
// the front-most triangle of a pixel draws there, also among the triangles
// of one batch (with the exact depths stored after the colour passes, two
// triangles of one batch would not hide each other).
void depth_apply(bool textured, int32_t count) {
    gl.Enable(GL_DEPTH_TEST);
    gl.DepthFunc(GL_LEQUAL);
    gl.DepthMask(GL_TRUE);
    gl.ColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
    gl.Disable(GL_BLEND);
    gl.Disable(GL_STENCIL_TEST);
    gl.Uniform1f(textured ? s.ut.zbias : s.uf.zbias, 0.0f);
    if (textured) gl.Uniform1i(s.ut.semipass, 0);
    gl.DrawArrays(GL_TRIANGLES, 0, count);
    gl.ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    gl.DepthMask(GL_FALSE);
    gl.Uniform1f(textured ? s.ut.zbias : s.uf.zbias, depth_tolerance());
}

void depth_restore(bool textured) {
    gl.Uniform1f(textured ? s.ut.zbias : s.uf.zbias, 0.0f);
    gl.DepthMask(GL_TRUE);
    gl.Disable(GL_DEPTH_TEST);
}

int32_t seam_expand(float xs[3], float ys[3], float weights[9], float pixels) {
    for (int i = 0; i < 9; ++i) weights[i] = (i % 4 == 0) ? 1.0f : 0.0f;
    if (!(pixels > 0.0f)) return 0;
    const double area2 = double(xs[1] - xs[0]) * double(ys[2] - ys[0]) - double(xs[2] - xs[0]) * double(ys[1] - ys[0]);
    if (std::fabs(area2) < 1e-4) return 0;
    // Outward unit normals of the edges i -> i+1.
    const double orient = area2 > 0 ? 1.0 : -1.0;
    double nx[3], ny[3];
    for (int i = 0; i < 3; ++i) {
        const int j = (i + 1) % 3;
        const double ex = double(xs[j] - xs[i]), ey = double(ys[j] - ys[i]);
        const double len = std::sqrt(ex * ex + ey * ey);
        if (len < 1e-5) return 0;
        // For a counter-clockwise triangle (positive area) the outward
        // normal of (ex, ey) is (ey, -ex).
        nx[i] = orient * ey / len;
        ny[i] = -orient * ex / len;
    }
    double ox[3], oy[3];
    for (int i = 0; i < 3; ++i) {
        const int prev = (i + 2) % 3;  // the edges meeting at vertex i: prev -> i and i -> next
        const double ax = nx[prev], ay = ny[prev], bx = nx[i], by = ny[i];
        const double d = 1.0 + ax * bx + ay * by;
        double mx, my;
        if (d < 0.25) {
            const double sx = ax + bx, sy = ay + by, l = std::sqrt(sx * sx + sy * sy);
            mx = l > 0 ? sx / l : 0.0;
            my = l > 0 ? sy / l : 0.0;
        } else {
            mx = (ax + bx) / d;
            my = (ay + by) / d;
        }
        ox[i] = double(xs[i]) + mx * pixels;
        oy[i] = double(ys[i]) + my * pixels;
    }
    // Barycentric coordinates of the new vertices in the old triangle.
    for (int i = 0; i < 3; ++i) {
        const double w1 = (double(ox[i] - xs[0]) * double(ys[2] - ys[0]) - double(xs[2] - xs[0]) * (oy[i] - ys[0])) /
                          area2;
        const double w2 = (double(xs[1] - xs[0]) * (oy[i] - ys[0]) - (ox[i] - xs[0]) * double(ys[1] - ys[0])) / area2;
        weights[i * 3 + 0] = float(1.0 - w1 - w2);
        weights[i * 3 + 1] = float(w1);
        weights[i * 3 + 2] = float(w2);
    }
    for (int i = 0; i < 3; ++i) xs[i] = float(ox[i]), ys[i] = float(oy[i]);
    ++p.seams;
    return 1;
}

void seam_attr(const float weights[9], float* attributes, int32_t stride, int32_t count, const float* q) {
    float old[3][8];
    for (int v = 0; v < 3; ++v)
        for (int k = 0; k < count && k < 8; ++k) old[v][k] = attributes[v * stride + k];
    for (int v = 0; v < 3; ++v)
        for (int k = 0; k < count && k < 8; ++k) {
            double num = 0, den = 0, plain = 0;
            for (int j = 0; j < 3; ++j) {
                const double w = weights[v * 3 + j];
                plain += w * old[j][k];
                if (q) num += w * q[j] * old[j][k], den += w * q[j];
            }
            attributes[v * stride + k] = float(q && den > 1e-12 ? num / den : plain);
        }
}

float seam_pixels() {
    const int32_t R = std::max(s.render_scale, 1);
    if (R < 2) return 0.0f;
    if (p.seam == 2) return 0.5f;
    if (p.seam == 1) return seam_fixed_px() / float(R);
    return 0.0f;
}

namespace {

// The triangle log: PSX_PGXP_TRI_LOG names a file (read once per renderer
// start); it is
// written only while a file of that name plus ".on" exists.
struct TriLog {
    bool read = false;
    std::string path;
    FILE* file = nullptr;
};
FENNREL_CONSTINIT_STRING TriLog g_log;

}  // namespace

void pgxp_pipeline_reset() {
    if (g_log.file) std::fclose(g_log.file);
    g_log = TriLog{};
    // A new pipeline starts its depth state and its counts afresh (the
    // player's choices stay): counts carried over from an earlier context
    // would report triangles and clears this one never drew.
    p.in_use = false;
    p.cleared = false;
    p.reason = 0;
    p.prev_avg = 0.0f;
    std::memset(p.reasons, 0, sizeof p.reasons);
    p.depth_tris = p.clears = p.seams = 0;
}

FILE* pgxp_tri_log() {
    if (!g_log.read) {
        g_log.read = true;
        if (const char* v = std::getenv("PSX_PGXP_TRI_LOG"); v && *v && std::strlen(v) <= 400) g_log.path = v;
    }
    if (g_log.path.empty()) return nullptr;
    struct stat st{};
    const bool on = ::stat((g_log.path + ".on").c_str(), &st) == 0;
    if (on && !g_log.file) g_log.file = std::fopen(g_log.path.c_str(), "a");
    if (!on && g_log.file) {
        std::fclose(g_log.file);
        g_log.file = nullptr;
    }
    return g_log.file;
}

void pgxp_tri_log_tri(char kind, int32_t a, int32_t b, const float* vertices, int32_t stride) {
    FILE* f = pgxp_tri_log();
    if (!f) return;
    std::fprintf(f, "%c %d %d %d", kind, int(a), int(b), s.depth_armed ? 1 : 0);
    for (int i = 0; i < 3; ++i)
        std::fprintf(f, " %.3f %.3f %.1f", double(vertices[i * stride]), double(vertices[i * stride + 1]),
                     s.depth_armed ? double(s.pz[i]) : 0.0);
    std::fprintf(f, " area %d %d %d %d\n", int(s.area_l), int(s.area_t), int(s.area_r), int(s.area_b));
}

}  // namespace glr

using namespace glr;

extern "C" {

void gl_renderer_set_pgxp_depth(int32_t on) {
    gl_rth_acquire("set_pgxp_depth");
    if (s.ready) flush_batches(602);
    p.depth = on != 0;
    p.cleared = false;
    p.reason = 0;
    p.in_use = false;
    s.depth_armed = false;
    update_wanted();
}
int32_t gl_renderer_get_pgxp_depth(void) { return p.depth ? 1 : 0; }

void gl_renderer_set_pgxp_color_perspective(int32_t on) {
    gl_rth_acquire("set_pgxp_color_perspective");
    if (s.ready) flush_batches(603);
    p.colour_perspective = on != 0;
    update_wanted();
}
int32_t gl_renderer_get_pgxp_color_perspective(void) { return p.colour_perspective ? 1 : 0; }

void gl_renderer_set_pgxp_seam(int32_t mode) {
    gl_rth_acquire("set_pgxp_seam");
    if (s.ready) flush_batches(604);
    p.seam = std::clamp(mode, 0, 2);
    update_wanted();
}
int32_t gl_renderer_get_pgxp_seam(void) { return p.seam; }

void gl_renderer_set_pgxp_depth_threshold(float threshold) {
    gl_rth_acquire("set_pgxp_depth_threshold");
    p.threshold = threshold;
}

int32_t gl_renderer_pgxp_render_wanted(void) { return g_wanted.load(std::memory_order_acquire); }

void gl_renderer_pgxp_depth_clear_reasons(uint64_t out[5]) {
    gl_rth_acquire("pgxp_clear_reasons");
    if (out) std::memcpy(out, p.reasons, sizeof p.reasons);
}

void gl_renderer_pgxp_render_stats(uint64_t* depth_tris, uint64_t* clears, uint64_t* seams) {
    gl_rth_acquire("pgxp_render_stats");
    if (depth_tris) *depth_tris = p.depth_tris;
    if (clears) *clears = p.clears;
    if (seams) *seams = p.seams;
}

}  // extern "C"
