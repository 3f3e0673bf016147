// PGXP depth and seams of the OpenGL renderer (gl_pgxp.cpp). Private to
// render/.
#pragma once

#include <cstdint>
#include <cstdio>

namespace glr {

// Whether PGXP depth is on and GL is up.
bool pgxp_depth_on();
// Whether the triangle drawn now (precise and depth-armed) takes part in
// the depth test: PGXP depth on and all three depths at or beyond the near
// threshold. The caller also requires it to be opaque.
bool pgxp_depth_tested();
// Before a depth-tested triangle joins a batch: clears the depth buffer
// when a reason is pending or the depth jumps, and counts the triangle.
void depth_before_tri();
// A draw-area change (1), a fill (2) or a presented frame (4): the next
// depth-tested triangle clears again.
void pgxp_note_reason(int32_t reason);
// The vertex alpha that carries depth z to the drawing programs.
float pgxp_depth_code(float z);
// Around the colour passes of a depth-tested batch (program in use,
// vertices uploaded): a depth-only pass of the batch, then the test with
// the tolerance for the colour passes; afterwards the test is off.
void depth_apply(bool textured, int32_t count);
void depth_restore(bool textured);
// Seams: moves the vertices outward by `pixels` along their corners'
// bisectors; 1 when widened, with the new vertices' barycentric weights in
// the old triangle (row per new vertex).
int32_t seam_expand(float xs[3], float ys[3], float weights[9], float pixels);
// Re-derives `count` attributes (at `attributes` + vertex * stride) as the
// weighted sums; with perspective weights q, perspective-correctly.
void seam_attr(const float weights[9], float* attributes, int32_t stride, int32_t count, const float* q);
// The seam width in native pixels for the current mode and scale.
float seam_pixels();

// The triangle log (PSX_PGXP_TRI_LOG, active while "<file>.on" exists):
// the open file or null, and one triangle's line ("T" textured, "G"
// untextured; two numbers of the caller; x, y of each vertex `stride`
// floats apart).
FILE* pgxp_tri_log();
// At each renderer start: closes the triangle log (its switch is read again
// at the next use) and starts the depth state and its counts afresh.
void pgxp_pipeline_reset();
void pgxp_tri_log_tri(char kind, int32_t a, int32_t b, const float* vertices, int32_t stride);

}  // namespace glr
