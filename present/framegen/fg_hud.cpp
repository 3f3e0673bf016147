/*
 * Pairs triangles without source keys between two draw lists by hash and drawing order, and moves
 * the paired ones part way. The pairing lives in fg_hud_lerp alone; fg_hud_match runs it on
 * scratch positions and flags what moved, so both agree on the pairs. The remaining functions turn
 * a fitted view's rotation and translation into a matrix and offset at a phase, starting from
 * either end of the motion.
 */
#include "present/framegen/fg_hud.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "present/framegen/fg_camera.h"

namespace {
bool unsourced(const FgPrim& p) { return !p.keys[0] && !p.keys[1] && !p.keys[2]; }
}  // namespace

// Writes only paired triangles that moved within the tolerance, so xs and ys must already hold a's
// positions, three per triangle.
void fg_hud_lerp(const FgPrimList* a, const FgPrimList* b, float* xs, float* ys, double t, float tolerance) {
    if (!(t > 0 && t < 1) || !a || !b) return;
    uint32_t cursor = 0;
    for (uint32_t i = 0; i < a->count; ++i) {
        const FgPrim& pa = a->items[i];
        if (!unsourced(pa) || cursor >= b->count) continue;
        uint32_t candidates = 0, j = cursor;
        int32_t match = -1;
        // Gives up after 8 unsourced mismatches. A miss leaves the cursor alone, so a triangle
        // found only in a uses up none of b's entries.
        for (; j < b->count && candidates < 8; ++j) {
            const FgPrim& pb = b->items[j];
            if (!unsourced(pb)) continue;
            if (pb.hash == pa.hash && pb.view_key == pa.view_key) {
                match = int32_t(j);
                break;
            }
            ++candidates;
        }
        if (match < 0) continue;
        // Stepping past the match keeps pairs in drawing order and stops two identical triangles
        // from sharing one partner.
        cursor = uint32_t(match) + 1;
        const FgPrim& pb = b->items[match];
        bool within = true, moved = false;
        for (int k = 0; k < 3; ++k) {
            const float ddx = pb.sx[k] - pa.sx[k], ddy = pb.sy[k] - pa.sy[k];
            if (std::fabs(ddx) > tolerance || std::fabs(ddy) > tolerance) within = false;
            if (ddx != 0 || ddy != 0) moved = true;
        }
        if (!within || !moved) continue;
        for (int k = 0; k < 3; ++k) {
            xs[i * 3 + k] = float(pa.sx[k] + (pb.sx[k] - pa.sx[k]) * t);
            ys[i * 3 + k] = float(pa.sy[k] + (pb.sy[k] - pa.sy[k]) * t);
        }
    }
}

void fg_hud_match(const FgPrimList* a, const FgPrimList* b, uint8_t* flags, float tolerance) {
    if (!a || !flags) return;
    std::fill(flags, flags + a->count, uint8_t(0));
    if (!b || a->count == 0) return;
    const size_t n = size_t(a->count) * 3;
    float* x = static_cast<float*>(g_fg_realloc(nullptr, n * sizeof(float)));
    float* y = static_cast<float*>(g_fg_realloc(nullptr, n * sizeof(float)));
    if (!x || !y) {
        g_fg_realloc(x, 0);
        g_fg_realloc(y, 0);
        return;
    }
    for (uint32_t i = 0; i < a->count; ++i)
        for (int k = 0; k < 3; ++k) x[i * 3 + k] = a->items[i].sx[k], y[i * 3 + k] = a->items[i].sy[k];
    fg_hud_lerp(a, b, x, y, 0.5, tolerance);
    for (uint32_t i = 0; i < a->count; ++i) {
        const FgPrim& p = a->items[i];
        const float w = std::max({p.sx[0], p.sx[1], p.sx[2]}) - std::min({p.sx[0], p.sx[1], p.sx[2]});
        const float h = std::max({p.sy[0], p.sy[1], p.sy[2]}) - std::min({p.sy[0], p.sy[1], p.sy[2]});
        // Larger triangles keep flag 0 even when the pairing moved them.
        if (w > 48 || h > 48) continue;
        for (int k = 0; k < 3; ++k)
            if (x[i * 3 + k] != p.sx[k] || y[i * 3 + k] != p.sy[k]) flags[i] = 1;
    }
    g_fg_realloc(x, 0);
    g_fg_realloc(y, 0);
}

int fg_view_affine(const FgCameraFit* fit, int view, float matrix[9], float offset[3], double phase) {
    if (!fit || view < 0 || uint32_t(view) >= fit->views) return 0;
    const FgView& v = fit->view[view];
    double R[9], Rp[9], M[9];
    fg_quat_matrix(v.q, R);
    fg_quat_partial(v.q, phase, Rp);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)  // Rp * R^T
            M[r * 3 + c] = Rp[r * 3 + 0] * R[c * 3 + 0] + Rp[r * 3 + 1] * R[c * 3 + 1] + Rp[r * 3 + 2] * R[c * 3 + 2];
    for (int r = 0; r < 3; ++r) {
        // With P = R Q + t for an older point Q, Q is R^T (P - t), which makes the offset phase t
        // - M t. Phase 1 gives the identity, phase 0 leads back to the older frame.
        const double mt = M[r * 3] * v.t[0] + M[r * 3 + 1] * v.t[1] + M[r * 3 + 2] * v.t[2];
        offset[r] = float(phase * v.t[r] - mt);
        for (int c = 0; c < 3; ++c) matrix[r * 3 + c] = float(M[r * 3 + c]);
    }
    return 1;
}

// Needs no inverse rotation: phase 0 is the identity and phase 1 the full motion.
int fg_view_affine_older(const FgCameraFit* fit, int view, float matrix[9], float offset[3], double phase) {
    if (!fit || view < 0 || uint32_t(view) >= fit->views) return 0;
    const FgView& v = fit->view[view];
    double Rp[9];
    fg_quat_partial(v.q, phase, Rp);
    for (int i = 0; i < 9; ++i) matrix[i] = float(Rp[i]);
    for (int r = 0; r < 3; ++r) offset[r] = float(phase * v.t[r]);
    return 1;
}
