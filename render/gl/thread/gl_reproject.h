// Depth reprojection of in-between frames (the "reprojection" method of
// frame generation), on the GL render thread: the saved copies of real
// frames, the per-pixel class-and-depth images built from a frame's
// recorded triangles, the grid warp that moves every pixel with its view's
// camera motion, and the fill that mends what the warp left open.
// Private to render/gl/thread.
#pragma once

#include <cstdint>

#include "present/framegen/fg_types.h"
#include "render/gl/gl_api.h"

namespace glr {

// Class ids of the class image (the G channel).
enum RpClass : int32_t {
    RP_FIXED = 0,    // screen-fixed: kept from the primary frame
    RP_ANCHORED = 1, // moves with its view's camera, at its own depth
    RP_OBJECT = 2,   // cannot be warped
    RP_HUD = 3,      // a moving HUD element: the older frame's pixel
    RP_FAR = 4,      // large unanchored geometry, taken as infinitely far
};

// Makes the saved copy of `record` (the frame record number `index`) from
// the VRAM surface: its displayed rows at the surface's scale.
void rp_save_copy(const FgFrameRecord* record, int index);
// 1 when the record numbered `index` owns a saved copy.
int rp_has_copy(int index);

// Programs and vertex objects; 1 when ready. A failure turns the method
// back to the redraw.
int rp_resources();

// Draws the in-between frame at `phase` (0 older, 1 newest) into
// `dst_fbo` at native (x, y), w x h native pixels at `scale`; xoff is added
// to every position. 1 when drawn; 0 (fallback counted, or quietly for a
// bad size) when not.
int fg_reproject(const FgFrameRecord* newest, const FgFrameRecord* older, GLuint dst_fbo, int32_t x, int32_t y,
                 int32_t w, int32_t h, int32_t scale, double phase, int32_t xoff);

// The newest frame's HUD-match bytes from the last class-image build and
// their count (null when none).
const uint8_t* rp_hud_bytes(uint32_t* count);

// The inverse-depth ratio of a record (median of Z / w over sourced
// vertices, 1.0 with 15 or fewer).
float rp_pz_scale(const FgFrameRecord* record);
// 1 when the newest frame's primitive `index` moves unlike its view's camera
// (all three vertices placed as an object).
int rp_is_car(const FgPrimList* prims, uint32_t index);

// The class of one triangle of the newest frame, by the rules of the class
// image; *view and *iz receive its view and its three inverse depths.
struct RpViews {
    uint32_t count;         // views of the camera fit (at most 4)
    float estimate[4][4];   // x offset, y offset, H, 1 (0, 0, 1, 0: none)
    float area[4];
    int32_t valid[4];
    uint32_t key[4];
    float small_limit;      // 0.15 x the largest view area
};
int32_t rp_classify(const FgPrim& p, const FgVertexPlacement* placement, int car, const RpViews& views, float ratio,
                    uint8_t hud, int32_t* view, float iz[3]);

// Deletes every reprojection GL object and work array (a context must be
// current when one exists).
void rp_free();

}  // namespace glr
