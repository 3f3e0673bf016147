// The Vulkan renderer's graphics pipelines: the state each pipeline bakes in
// (program pair, vertex layout, blending, stencil use, colour writes), the
// push-constant blocks the programs read, and the cache of built pipelines.
// The tables and the choices from a batch's state need no device; building
// (get_pipeline, in vk_pipeline.cpp) works on vkr::g_vk.
#pragma once

#ifndef VK_NO_PROTOTYPES
#define VK_NO_PROTOTYPES
#endif
#include <vulkan/vulkan.h>

#include <cstddef>
#include <cstdint>

namespace vkr {

// Pipeline kinds: the program pair and vertex layout.
enum PipelineKind : int { kKindGeometry = 0, kKindTextured = 1, kKindBlit = 2, kKindCount = 3 };
constexpr int kBlendTypes = 5;      // 0 off, 1..4 the four semi-transparency modes
constexpr int kBlendSlots = 10;     // the cache index leaves room for ten
constexpr int kStencilModes = 3;    // 0 always/replace, 1 equal/keep, 2 equal/invert
constexpr int kPipelineSlots = 180;

// Index into the pipeline cache; -1 for a combination outside the tables.
constexpr int pipeline_index(int kind, int blend_type, int stencil_mode, int colour_off) {
    if (kind < 0 || kind >= kKindCount || blend_type < 0 || blend_type >= kBlendTypes || stencil_mode < 0 ||
        stencil_mode >= kStencilModes || colour_off < 0 || colour_off > 1)
        return -1;
    return ((kind * kBlendSlots + blend_type) * kStencilModes + stencil_mode) * 2 + colour_off;
}

// Blending of one blend type. Alpha always takes the fragment's alpha (the
// mask bit): source factor one, destination zero, add.
struct BlendSpec {
    bool enable;
    VkBlendFactor src;
    VkBlendFactor dst;
    VkBlendOp op;
    float constant;  // all four blend constants
};
const BlendSpec& blend_spec(int blend_type);

// Stencil use of one stencil mode (front and back alike; compare and write
// masks 1, fail and depth-fail keep, reference dynamic).
struct StencilSpec {
    VkCompareOp compare;
    VkStencilOp pass;
};
const StencilSpec& stencil_spec(int stencil_mode);

// Blend type of a semi-transparency mode word (-1/-2 none, 0..3).
constexpr int blend_type_for(int32_t mode) { return mode >= 0 ? (mode & 3) + 1 : 0; }

// The stencil mode and reference that carry a batch's mask flags: the
// stencil plane holds each pixel's mask bit.
struct StencilChoice {
    int mode;
    uint32_t reference;
};
constexpr StencilChoice stencil_for(int32_t check_mask, int32_t set_mask) {
    if (check_mask) return StencilChoice{set_mask ? 2 : 1, 0};
    return StencilChoice{0, set_mask ? 1u : 0u};
}

// One draw of a batch: the pipeline it binds, the stencil reference and the
// textured program's pass (0 every texel, 1 mask bit clear, 2 mask bit set).
struct DrawState {
    int kind;
    int blend_type;
    int stencil_mode;
    int colour_off;
    uint32_t reference;
    int32_t pass;
};
// The geometry batch's one draw.
DrawState geometry_draw(int32_t mode, int32_t check_mask, int32_t set_mask);
// The textured batch's two draws: [0] the main draw (every texel when the
// batch is opaque, else the texels without the mask bit, unblended), [1]
// the texels with the mask bit (blended when semi-transparent; colour
// writes off when opaque, so it only sets their stencil bit).
void textured_draws(int32_t mode, int32_t check_mask, int32_t set_mask, DrawState out[2]);
// The blit's two draws (uploads and copies): pass 1 with `first`, pass 2
// with `second`. Uploads carry the source's mask bit (no check, set 0).
void blit_draws(int32_t check_mask, int32_t set_mask, DrawState out[2]);

// Vertex layouts.
constexpr uint32_t kGeoStride = 24;
constexpr uint32_t kTexStride = 76;
struct VertexLayout {
    uint32_t stride;  // 0: no vertex input
    uint32_t count;
    const VkVertexInputAttributeDescription* attributes;
};
VertexLayout vertex_layout(int kind);

// Sub-pixel nudge of a target drawn at `scale`.
inline float target_bias(int32_t scale) { return 0.5f / float(scale) - 0.015625f; }

// Push-constant blocks, byte for byte as the programs read them.
struct GeoPush {
    float bias, x_offset, half_width;
};
struct TexPush {
    float bias, x_offset, half_width;
    int32_t pass, set_mask, filter;
    int32_t unused[2];
    int32_t window_mask_x, window_mask_y, window_offset_x, window_offset_y;
};
struct BlitPush {
    float bias;
    int32_t pass, set_mask, divisor;
    int32_t src_x, src_y;
    int32_t unused[2];
    int32_t left, top, right, bottom;  // right and bottom exclusive
};
struct PackPush {
    int32_t scale, origin_x, origin_y;
};
struct PresentPush {
    float left, top, right, bottom;  // normalised texture coordinates
};
static_assert(sizeof(GeoPush) == 12);
static_assert(sizeof(TexPush) == 48 && offsetof(TexPush, pass) == 12 && offsetof(TexPush, window_mask_x) == 32);
static_assert(sizeof(BlitPush) == 48 && offsetof(BlitPush, src_x) == 16 && offsetof(BlitPush, left) == 32);
static_assert(sizeof(PackPush) == 12);
static_assert(sizeof(PresentPush) == 16);

// Scissor of a VRAM pass from the inclusive drawing area: clipped to VRAM,
// times the scale; an area whose right (bottom) lies left of (above) its
// left (top) gives a zero width (height).
VkRect2D area_scissor(int32_t left, int32_t top, int32_t right, int32_t bottom, int32_t scale);
// Scissor of a widescreen pass: the view's insets across, the drawing
// area's rows down (zero height when they are empty).
VkRect2D wide_scissor(int32_t wide_width, int32_t left_inset, int32_t right_inset, int32_t area_top,
                      int32_t area_bottom, int32_t scale);

}  // namespace vkr
