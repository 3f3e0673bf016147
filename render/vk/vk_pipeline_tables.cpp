// The pipeline tables and the draw choices made from a batch's state: no
// device needed.
#include "render/vk/vk_pipeline.h"

#include <algorithm>

#include "render/vk/vk_batch.h"

namespace vkr {

// Holds the fixed blend, stencil and vertex-layout tables and turns a batch's mode and mask flags
// into the draws that use them. geometry_draw, textured_draws and blit_draws get a stencil mode
// and reference from stencil_for and fill DrawState values whose blend_type and stencil_mode index
// the tables here. The scissor functions turn inclusive edges into Vulkan's offset and extent, and
// the box function intersects two inclusive rectangles. The tables are constant, so calls share no
// changing state.
const BlendSpec& blend_spec(int blend_type) {
    static const BlendSpec kTable[kBlendTypes] = {
        {false, VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ZERO, VK_BLEND_OP_ADD, 1.0f},
        // B/2 + F/2
        {true, VK_BLEND_FACTOR_CONSTANT_ALPHA, VK_BLEND_FACTOR_CONSTANT_ALPHA, VK_BLEND_OP_ADD, 0.5f},
        // B + F
        {true, VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ONE, VK_BLEND_OP_ADD, 1.0f},
        // B - F
        {true, VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ONE, VK_BLEND_OP_REVERSE_SUBTRACT, 1.0f},
        // B + F/4
        {true, VK_BLEND_FACTOR_CONSTANT_ALPHA, VK_BLEND_FACTOR_ONE, VK_BLEND_OP_ADD, 0.25f},
    };
    // An index outside the table is clamped to its nearest end, so 7 gives the B + F/4 entry
    // rather than a read past the array.
    return kTable[std::clamp(blend_type, 0, kBlendTypes - 1)];
}

const StencilSpec& stencil_spec(int stencil_mode) {
    static const StencilSpec kTable[kStencilModes] = {
        {VK_COMPARE_OP_ALWAYS, VK_STENCIL_OP_REPLACE},  // write the reference (the mask bit)
        {VK_COMPARE_OP_EQUAL, VK_STENCIL_OP_KEEP},      // only where the mask bit is clear
        {VK_COMPARE_OP_EQUAL, VK_STENCIL_OP_INVERT},    // only there, and set it
    };
    return kTable[std::clamp(stencil_mode, 0, kStencilModes - 1)];
}

DrawState geometry_draw(int32_t mode, int32_t check_mask, int32_t set_mask) {
    const StencilChoice s = stencil_for(check_mask, set_mask);
    return DrawState{kKindGeometry, blend_type_for(mode), s.mode, 0, s.reference, 0};
}

void textured_draws(int32_t mode, int32_t check_mask, int32_t set_mask, DrawState out[2]) {
    const bool semi = mode >= 0;
    const StencilChoice s = stencil_for(check_mask, set_mask);
    out[0] = DrawState{kKindTextured, 0, s.mode, 0, s.reference, semi ? 1 : 0};
    // This draw must come second. With check_mask set it tests for a clear stencil bit and inverts
    // it; run first, it would set the bit and make the main draw fail its test on those pixels.
    // Example: mode 1 with both flags 0 gives blend type 2, stencil mode 0, reference 1, colour
    // on, pass 2.
    out[1] = DrawState{kKindTextured, semi ? blend_type_for(mode) : 0, check_mask ? 2 : 0, semi ? 0 : 1,
                       check_mask ? 0u : 1u, 2};
}

void blit_draws(int32_t check_mask, int32_t set_mask, DrawState out[2]) {
    const StencilChoice s = stencil_for(check_mask, set_mask);
    out[0] = DrawState{kKindBlit, 0, s.mode, 0, s.reference, 1};
    // Texels carrying the mask bit set the stencil bit whatever set_mask says: by writing
    // reference 1, or by inverting a 0 that passed the check.
    out[1] = DrawState{kKindBlit, 0, check_mask ? 2 : 0, 0, check_mask ? 0u : 1u, 2};
}

VertexLayout vertex_layout(int kind) {
    static const VkVertexInputAttributeDescription kGeo[2] = {
        {0, 0, VK_FORMAT_R32G32_SFLOAT, 0},
        {1, 0, VK_FORMAT_R32G32B32A32_SFLOAT, 8},
    };
    static const VkVertexInputAttributeDescription kTex[9] = {
        {0, 0, VK_FORMAT_R32G32_SFLOAT, 0},           // position, native pixels
        {1, 0, VK_FORMAT_R32G32_SFLOAT, 8},           // u, v in texels
        {2, 0, VK_FORMAT_R32G32B32A32_SFLOAT, 16},    // modulation colour (1.0 = 255)
        {3, 0, VK_FORMAT_R32G32_SFLOAT, 32},          // texture page origin (VRAM words)
        {4, 0, VK_FORMAT_R32G32_SFLOAT, 40},          // palette origin
        {5, 0, VK_FORMAT_R32_SFLOAT, 48},             // colour depth: 0 4-bit, 1 8-bit, 2 15-bit
        {6, 0, VK_FORMAT_R32_SFLOAT, 52},             // raw: no modulation
        {7, 0, VK_FORMAT_R32G32B32A32_SFLOAT, 56},    // texel clamp box
        {8, 0, VK_FORMAT_R32_SFLOAT, 72},             // perspective value q (0 affine)
    };
    switch (kind) {
        case kKindGeometry:
            return VertexLayout{kGeoStride, 2, kGeo};
        case kKindTextured:
            return VertexLayout{kTexStride, 9, kTex};
        default:
            return VertexLayout{0, 0, nullptr};  // the blit makes its corners itself
    }
}

VkRect2D area_scissor(int32_t left, int32_t top, int32_t right, int32_t bottom, int32_t scale) {
    const int32_t l = std::max(left, 0), t = std::max(top, 0);
    // Both edges are inclusive, hence the + 1. The floor of -1 makes a reversed area empty: left
    // 10 and right 5 give -5, raised to -1, so the width is 0 and not a wrapped unsigned number.
    const int32_t w = std::max(std::min(right, 1023) - l, -1) + 1;
    const int32_t h = std::max(std::min(bottom, 511) - t, -1) + 1;
    VkRect2D r{};
    r.offset = {l * scale, t * scale};
    r.extent = {uint32_t(w * scale), uint32_t(h * scale)};
    return r;
}

VkRect2D wide_scissor(int32_t wide_width, int32_t left_inset, int32_t right_inset, int32_t area_top,
                      int32_t area_bottom, int32_t scale) {
    const int32_t top = std::max(area_top, 0);
    const int32_t bottom = std::min(area_bottom, 511);
    const int32_t w = std::max(wide_width - left_inset - right_inset, 0);
    VkRect2D r{};
    r.offset = {std::max(left_inset, 0) * scale, top * scale};
    r.extent = {uint32_t(w * scale), uint32_t(bottom >= top ? (bottom - top + 1) * scale : 0)};
    return r;
}

bool clip_box_to_area(const Box& box, int32_t area_left, int32_t area_top, int32_t area_right, int32_t area_bottom,
                      Box* out) {
    const Box r{std::max(box.left, area_left), std::max(box.top, area_top), std::min(box.right, area_right),
                std::min(box.bottom, area_bottom)};
    // Edges are inclusive, so a box of one pixel (right equal to left) is kept. On false, *out is
    // left as it was.
    if (r.right < r.left || r.bottom < r.top) return false;
    *out = r;
    return true;
}

}  // namespace vkr
