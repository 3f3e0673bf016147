// Between command decode and the renderer front for every polygon: size
// rejection, the drawing-area test, the precise-vertex and perspective
// hand-off, and the split-screen detection the drawing-area commands feed.
#pragma once

#include <cstdint>

namespace gpu_dev {

// The triangle of vertices a, 1 and b: true when it is too large to draw.
bool gpu_triangle_rejected(const int32_t* xs, const int32_t* ys, int a, int b);
// True when the n vertices lie entirely outside the drawing area.
bool draw_area_out_bbox(const int32_t* xs, const int32_t* ys, int n);
// w0-w2: command-buffer word indices of the triangle's vertex words.
void prepare_precise_triangle(int w0, int w1, int w2, const int32_t* xs, const int32_t* ys);
void prepare_texture_triangle(int w0, int w1, int w2);
void split_trace_note_draw_area();
// Draws the current textured polygon (the command buffer's) as projected
// triangles through the OpenGL renderer: in a projective render pass, or in
// native-wide frames when a vertex's console coordinates are clamped or its
// depth is below its limit. False leaves the polygon to the ordinary path.
bool native_wide_projective_draw();
// Counters of the projective render-pass mode: packets seen, misses of a
// projection record for vertex 0, 1 and any later one, polygons drawn.
struct ProjectiveDrawCounts {
    uint64_t packets = 0, misses[3] = {}, draws = 0;
};
ProjectiveDrawCounts projective_draw_counts();

}  // namespace gpu_dev
