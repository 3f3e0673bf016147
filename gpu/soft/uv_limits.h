// Texture coordinate limits of a primitive: the clamp range of bilinear
// filtering in the software rasteriser and the UV rectangle the renderer front
// offers to the texture dumper. Results are {u_lo, v_lo, u_hi, v_hi}, 0..255.
#pragma once

#include <cstdint>

namespace gpu {

// a + b, saturated to the 32-bit range (corners of rectangles of any size).
inline int32_t sat_add(int32_t a, int64_t b) {
    const int64_t v = int64_t{a} + b;
    return static_cast<int32_t>(v > INT32_MAX ? INT32_MAX : (v < INT32_MIN ? INT32_MIN : v));
}

void tri_uv_limits(const int32_t x[3], const int32_t y[3], const int32_t u[3], const int32_t v[3],
                   bool perspective, int32_t out[4]);
// Rectangle with texture corners (u0, v0) and (u1, v1).
void rect_uv_limits(int32_t u0, int32_t v0, int32_t u1, int32_t v1, int32_t out[4]);

}  // namespace gpu
