// High-resolution windows of the OpenGL renderer (gl_hires.cpp). Private to
// render/.
#pragma once

#include <cstdint>
#include <functional>

#include "render/gl/gl_api.h"
#include "render/gl/gl_logic.h"

namespace glr {

constexpr int32_t kHiresTiles = 4;

// One window: VRAM columns [x0, x1) at the internal scale, 512 lines high,
// with its own depth-stencil.
struct HiresTile {
    int32_t x0 = 0, x1 = 0;
    GLuint tex = 0, ds = 0, fbo = 0;
};

// A growable staging texture; its refusal is reported once.
struct StageTexture {
    const char* name = "";
    GLuint tex = 0;
    int32_t w = 0, h = 0;
    bool reported = false;
};

// Whether high-resolution windows carry the picture (window mode and GL up).
bool hiw_on();
int32_t hiw_count();
const HiresTile* hiw_tile(int32_t i);
// The tile that covers columns [x0, x1), or null.
const HiresTile* hiw_find(int32_t x0, int32_t x1);
// Makes sure a tile covers columns [x0, x1) (widened to 64-column
// boundaries) and returns it; null when none can be had (the display then
// presents at the surface scale).
const HiresTile* hiw_ensure(int32_t x0, int32_t x1);
// A tile for [x0, x1) replacing the tiles whose bits are set in the mask.
const HiresTile* hiw_alloc_tile(int32_t x0, int32_t x1, uint32_t replace_mask);
// Draws a batch (program in use, vertices uploaded) into every tile its
// draw area meets: `draw` runs once per tile with the tile bound and the
// position uniforms set; afterwards the surface is bound again.
void hiw_draw_batch(bool textured, const std::function<void()>& draw);
// A fill, a copy and CPU uploads (already on the surface) into the tiles.
void hiw_clear_rect(int32_t x, int32_t y, int32_t w, int32_t h, float r, float g, float b);
void hiw_copy_rect(int32_t sx, int32_t sy, int32_t dx, int32_t dy, int32_t w, int32_t h);
void hiw_upload(const Rect* rects, int32_t count);
// Rebuilds every tile's mask stencil from its pixels.
void hiw_rebuild_stencils();
void hiw_free_all();
// The scale report's window fields (the newest tile).
void hiw_report(int32_t* tile_x0, int32_t* tile_w, int32_t* px_w, int32_t* px_h, int32_t* allocated,
                int32_t* count, int32_t* mib);
// Grows a staging texture to at least want_w x want_h; false (the texture
// kept as it was) beyond the GPU limit or on a GL error.
bool stage_tex_grow(StageTexture& st, int32_t want_w, int32_t want_h);

}  // namespace glr
