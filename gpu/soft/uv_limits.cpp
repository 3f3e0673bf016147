/*
 * Works out which texels a triangle or rectangle may sample, as an inclusive low and high per
 * axis. Both entry points take the smallest and largest coordinate, drop the far end where the
 * mapping stops short of it, and let fold bring the pair into 0..255.
 */
#include "gpu/soft/uv_limits.h"

#include <algorithm>

namespace gpu {
namespace {

// Per axis: the pair itself when both lie in one 256-texel tile, else the whole tile.
void fold(int32_t lo, int32_t hi, int32_t* out_lo, int32_t* out_hi) {
    // Equal bits above the low eight leave x under 256: 260 and 300 give 40 and fold to 4..44,
    // while 250 and 260 give 510 and open the range to 0..255.
    const int32_t x = lo ^ hi;
    if (x >= 0 && x < 256) {
        *out_lo = lo & 255;
        *out_hi = hi & 255;
    } else {
        *out_lo = 0;
        *out_hi = 255;
    }
}

void rect_axis(int32_t c0, int32_t c1, int32_t* out_lo, int32_t* out_hi) {
    int32_t lo = std::min(c0, c1), hi = std::max(c0, c1);
    // c1 is the exclusive end: 0 to 16 gives 0..15, and mirrored, 16 to 0 gives 1..16.
    if (c1 > c0 && hi > lo) --hi;
    if (c1 < c0 && hi > lo) ++lo;
    fold(lo, hi, out_lo, out_hi);
}

}  // namespace

void tri_uv_limits(const int32_t x[3], const int32_t y[3], const int32_t u[3], const int32_t v[3],
                   bool perspective, int32_t out[4]) {
    int32_t umin = std::min({u[0], u[1], u[2]}), umax = std::max({u[0], u[1], u[2]});
    int32_t vmin = std::min({v[0], v[1], v[2]}), vmax = std::max({v[0], v[1], v[2]});
    if (!perspective) {
        const int64_t x0 = x[0], x1 = x[1], x2 = x[2], y0 = y[0], y1 = y[1], y2 = y[2];
        const int64_t P = (x1 - x0) * (y2 - y0);
        const int64_t Q = (x2 - x0) * (y1 - y0);
        int64_t gu = 0, gv = 0;
        if (P != Q) {
            // Only a mapping along one screen axis gets an adjustment.
            auto grad = [&](int64_t a0, int64_t a1, int64_t a2) -> int64_t {
                // nx and ny are the gradients along x and y times P - Q, so only their sign
                // counts, and P < Q flips it. For (0,0), (16,0), (0,16) with u = 0, 16, 0, nx is
                // 256 and ny 0, so umax drops from 16 to 15.
                const int64_t nx = a0 * (y1 - y2) + a1 * (y2 - y0) + a2 * (y0 - y1);
                const int64_t ny = a2 * (x1 - x0) + a0 * (x2 - x1) + a1 * (x0 - x2);
                if (nx == 0) return ny;
                if (ny == 0) return nx;
                return 0;
            };
            gu = grad(u[0], u[1], u[2]);
            gv = grad(v[0], v[1], v[2]);
            if (P < Q) {
                gu = -gu;
                gv = -gv;
            }
        }
        if (gu > 0 && umax > umin) --umax;
        if (gu < 0 && umax > umin) ++umin;
        if (gv > 0 && vmax > vmin) --vmax;
        if (gv < 0 && vmax > vmin) ++vmin;
    }
    fold(umin, umax, &out[0], &out[2]);
    fold(vmin, vmax, &out[1], &out[3]);
}

void rect_uv_limits(int32_t u0, int32_t v0, int32_t u1, int32_t v1, int32_t out[4]) {
    rect_axis(u0, u1, &out[0], &out[2]);
    rect_axis(v0, v1, &out[1], &out[3]);
}

}  // namespace gpu
