// Records of the [widescreen] site tables of game.toml: guest instructions
// that the widescreen machinery widens, each matched by its address and the
// instruction word expected there. Addresses are kept as written.
#pragma once

#include <cstdint>
#include <vector>

namespace FennrelV4 {

// [[widescreen.signed_x_bound]]: a load of a signed screen-edge constant.
struct WidescreenSignedBoundSite {
    uint32_t address = 0;
    uint32_t expected = 0;
};

// [[widescreen.cull.masked_reject]]: a branch that rejects on reject bits;
// only the bits of `reject_mask` count while widening.
struct WidescreenMaskedRejectSite {
    uint32_t address = 0;
    uint32_t expected = 0;
    uint32_t reject_mask = 0;
};

// [[widescreen.cull.packed_x]]: an unsigned compare of a packed 16.16 x.
struct WidescreenPackedXSite {
    uint32_t address = 0;
    uint32_t expected = 0;
};

// [[widescreen.cull.keep]]: a compare whose result becomes `result`.
struct WidescreenCullKeepSite {
    uint32_t address = 0;
    uint32_t expected = 0;
    int32_t result = 0;  // 0 or 1
};

// [[widescreen.cull.scale]]: a compare with one operand scaled by
// (half_extent + margin) / half_extent.
struct WidescreenCullScaleSite {
    uint32_t address = 0;
    uint32_t expected = 0;
    uint32_t operand_is_rt = 0;  // 0 rs, 1 rt
    int32_t half_extent = 0;     // 1..1024
};

// [[widescreen.cull.angle]]: a load of the view angle.
struct WidescreenAngleSite {
    uint32_t address = 0;
    uint32_t expected = 0;
};

// [[widescreen.cull.sxy]]: an AND fold of packed screen coordinates and the
// branch that consumes it.
struct WidescreenSxyCullSite {
    int32_t vertex_count = 0;              // 3 tri, 4 quad
    std::vector<uint32_t> fold_addresses;  // ascending, one per vertex
    std::vector<uint32_t> fold_expected;
    std::vector<uint32_t> vertex_regs;     // in fold order
    uint32_t consumer_address = 0;
    uint32_t consumer_expected = 0;
};

// [[widescreen.cull.aspect_cone.sites]]: a view-cone test.
struct WidescreenAspectConeSite {
    uint32_t address = 0;
    uint32_t expected = 0;
    int32_t cosine_threshold = 0;  // Q10, 1..1023
    int32_t object_reg = 0;
    int32_t x_reg = 0;
    int32_t z_reg = 0;
    int32_t y_reg = 0;
    bool queue_guard = true;
};

}  // namespace FennrelV4
