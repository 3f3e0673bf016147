// The camera fit between two recorded frames, the placement of vertices at
// an in-between instant, and the pairing of screen-space elements.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "present/framegen/fg_camera.h"
#include "present/framegen/fg_hud.h"

namespace {

// Projection distance given to each vertex. With the centre at (160, 120), a point at X = 100, Z =
// 500 lands at 300 * 100 / 500 + 160 = 220 across.
constexpr float kH = 300.0f;

struct Pt {
    double x, y, z;
};

// Points spread in front of the camera, deterministic.
std::vector<Pt> fgc_cloud(int n) {
    std::vector<Pt> v;
    // The seed restarts on each call, so a cloud of 23 points equals the first 23 points of a
    // larger one.
    uint32_t s = 12345;
    auto rnd = [&] {
        // Unsigned overflow wraps, which the generator relies on. The result is taken from bits 8
        // to 23 because the lowest bits of such a generator repeat after very short cycles.
        s = s * 1103515245u + 12345u;
        return double((s >> 8) & 0xffff) / 65535.0;
    };
    // Z starts between 400 and 1000 so that the projection never divides by a value near zero.
    // Even the largest turn used here, 0.36 rad, leaves about 400 * 0.936 - 200 * 0.352 = 304. The
    // braced list also fixes the order of the three draws as x, y, z.
    for (int i = 0; i < n; ++i) v.push_back({rnd() * 400 - 200, rnd() * 300 - 150, 400 + rnd() * 600});
    return v;
}

// Rotates about the Y axis by an angle in radians and then translates, so the height changes
// through t.y alone.
Pt fgc_turn(const Pt& p, double angle, const Pt& t) {
    const double c = std::cos(angle), s = std::sin(angle);
    return {c * p.x + s * p.z + t.x, p.y + t.y, -s * p.x + c * p.z + t.z};
}

// Triangles of consecutive points, every vertex keyed by its index + 1.
FgPrimList fgc_list(const std::vector<Pt>& pts, uint32_t view_key = 7, bool keyed = true) {
    FgPrimList l;
    // The bound amounts to i < pts.size(), and the indices below wrap round. 200 points therefore
    // give 67 triangles, the last made of points 198, 199 and 0, so key 1 occurs twice in that
    // list.
    for (size_t i = 0; i + 2 < pts.size() + 2; i += 3) {
        FgPrim p{};
        p.view_key = view_key;
        p.area[0] = 0, p.area[1] = 0, p.area[2] = 319, p.area[3] = 239;
        for (int k = 0; k < 3; ++k) {
            const Pt& q = pts[(i + size_t(k)) % pts.size()];
            // Key 0 means an unkeyed vertex, hence the + 1 that keeps point 0 distinguishable.
            p.keys[k] = keyed ? uint32_t((i + size_t(k)) % pts.size()) + 1 : 0;
            p.X[k] = float(q.x), p.Y[k] = float(q.y), p.Z[k] = float(q.z), p.H[k] = kH;
            p.sx[k] = kH * p.X[k] / p.Z[k] + 160, p.sy[k] = kH * p.Y[k] / p.Z[k] + 120;
        }
        fg_prims_add(&l, &p);
    }
    // The caller takes over the list's storage and has to release it with fg_prims_free.
    return l;
}

// Keeps the fit and its placements together, because fg_cam_place needs both after run() has
// returned.
struct FgcFit {
    FgCameraFit fit{};
    std::vector<FgVertexPlacement> pl;
    int run(FgPrimList& a, FgPrimList& b, int method = 0) {
        FgCamParams prm;
        fg_cam_defaults(&prm);
        prm.method = method;
        // One placement per vertex of b: vertex k of primitive i is at i * 3 + k. The array must
        // be resized for each run, since b may have grown.
        pl.assign(size_t(b.count) * 3, FgVertexPlacement{});
        return fg_cam_fit(&a, &b, &prm, &fit, pl.data());
    }
};

TEST(FgCamera, RigidFitRecoversThePose) {
    const auto a = fgc_cloud(10);
    std::vector<FgGathered> src, dst;
    for (const auto& p : a) {
        const Pt q = fgc_turn(p, 0.1, {5, -3, 20});
        src.push_back({1, float(p.x), float(p.y), float(p.z), kH});
        dst.push_back({1, float(q.x), float(q.y), float(q.z), kH});
    }
    std::vector<uint32_t> idx = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    double pose[7];
    ASSERT_EQ(fit_rigid(src.data(), dst.data(), idx.data(), 10, pose), 1);
    EXPECT_NEAR(fg_quat_angle(pose), 0.1, 1e-4);
    // A quaternion and its negative describe the same rotation; the fit is expected to return the
    // one whose scalar part is not negative.
    EXPECT_GE(pose[0], 0.0);
    // Applying the pose maps every source point onto its destination.
    double m[9];
    fg_quat_matrix(pose, m);
    for (size_t i = 0; i < src.size(); ++i) {
        // The matrix is row-major and the translation follows the four quaternion values, at
        // pose[4] to pose[6].
        const double x = m[0] * src[i].X + m[1] * src[i].Y + m[2] * src[i].Z + pose[4];
        const double z = m[6] * src[i].X + m[7] * src[i].Y + m[8] * src[i].Z + pose[6];
        EXPECT_NEAR(x, dst[i].X, 0.05);
        EXPECT_NEAR(z, dst[i].Z, 0.05);
    }
}

TEST(FgCamera, FitVerdicts) {
    const struct {
        int points;
        double angle;
        int verdict;
        const char* reason;
    } cases[] = {
        {200, 0.2, 1, nullptr},
        {200, 0.34, 1, nullptr},
        {200, 0.36, 0, "camera turned too far"},
        {23, 0.05, 1, nullptr},  // a small view fails alone: the fit stands, nothing placed
    };
    // The turns of 0.34 and 0.36 rad, about 19.5 and 20.6 degrees, bracket the largest accepted
    // camera turn.
    for (const auto& c : cases) {
        const auto a = fgc_cloud(c.points);
        std::vector<Pt> b;
        for (const auto& p : a) b.push_back(fgc_turn(p, c.angle, {0, 0, 0}));
        FgPrimList la = fgc_list(a), lb = fgc_list(b);
        FgcFit f;
        EXPECT_EQ(f.run(la, lb), c.verdict) << c.points << " " << c.angle;
        EXPECT_EQ(f.fit.verdict, c.verdict);
        if (c.reason) {
            EXPECT_STREQ(f.fit.reason, c.reason);
        }
        // The 23-point case is left out because its only view gets no pose of its own, although
        // the verdict is 1.
        if (c.verdict && c.points >= 24) {
            EXPECT_EQ(f.fit.views, 1u);
            EXPECT_NEAR(fg_quat_angle(f.fit.view[0].q), c.angle, 0.01);
            EXPECT_GT(f.fit.place_camera, 0u);
        }
        fg_prims_free(&la);
        fg_prims_free(&lb);
    }
}

TEST(FgCamera, FewPairsFailsALargeView) {
    // 23 keys shared, but the view has 30 sourced primitives: its failure fails the fit.
    const auto a = fgc_cloud(90);
    FgPrimList la = fgc_list(a), lb = fgc_list(a);
    // Both lists start from the same points, so only the missing partners can fail the fit. Keys
    // 24 to 90 become 1024 to 1090, which la lacks; with 90 points no index wraps, so keys 1 to 23
    // each occur once and make 23 pairs.
    for (uint32_t i = 0; i < lb.count; ++i)
        for (int k = 0; k < 3; ++k)
            if (lb.items[i].keys[k] > 23) lb.items[i].keys[k] += 1000;  // no partner
    FgcFit f;
    EXPECT_EQ(f.run(la, lb), 0);
    EXPECT_STREQ(f.fit.reason, "few pairs");
    EXPECT_EQ(f.fit.view[0].pairs, 23u);
    for (const auto& p : f.pl) EXPECT_EQ(p.kind, 0);
    fg_prims_free(&la);
    fg_prims_free(&lb);
}

TEST(FgCamera, NoProjectionsAndTooManyViews) {
    const auto a = fgc_cloud(30);
    FgPrimList plain = fgc_list(a, 7, false);
    FgcFit f;
    EXPECT_EQ(f.run(plain, plain), 0);
    EXPECT_STREQ(f.fit.reason, "no projections");
    FgPrimList many = fgc_list(a);
    // The 30 points make 10 triangles, spread over five view keys, 100 to 104, with two triangles
    // each.
    for (uint32_t i = 0; i < many.count; ++i) many.items[i].view_key = 100 + i % 5;
    EXPECT_EQ(f.run(many, many), 0);
    EXPECT_STREQ(f.fit.reason, "too many views");
    FgPrimList empty;
    EXPECT_EQ(f.run(plain, empty), 0);
    EXPECT_STREQ(f.fit.reason, "no projections");
    fg_prims_free(&plain);
    fg_prims_free(&many);
}

TEST(FgCamera, PlacementMovesAlongTheCameraPath) {
    const auto a = fgc_cloud(120);
    std::vector<Pt> b;
    for (const auto& p : a) b.push_back(fgc_turn(p, 0.1, {10, 0, 5}));
    FgPrimList la = fgc_list(a), lb = fgc_list(b);
    FgcFit f;
    ASSERT_EQ(f.run(la, lb), 1);
    const size_t n = size_t(lb.count) * 3;
    std::vector<float> x(n), y(n);
    // Phase 1 or beyond: the base positions.
    fg_cam_place(&lb, &f.fit, f.pl.data(), x.data(), y.data(), nullptr, 1.0);
    // Compared exactly: at phase 1 the base positions must come back unchanged, whereas phase 0
    // goes through the fitted pose and is allowed 0.05 pixels.
    for (uint32_t i = 0; i < lb.count; ++i) EXPECT_EQ(x[i * 3], lb.items[i].sx[0]);
    // Phase 0: the first frame's positions.
    fg_cam_place(&lb, &f.fit, f.pl.data(), x.data(), y.data(), nullptr, 0.0);
    // Both lists hold the same triangles in the same order, so the output index for lb also
    // addresses the matching vertex of la.
    for (uint32_t i = 0; i < la.count; ++i)
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(x[i * 3 + k], la.items[i].sx[k], 0.05);
            EXPECT_NEAR(y[i * 3 + k], la.items[i].sy[k], 0.05);
        }
    // Half way lies between the two.
    fg_cam_place(&lb, &f.fit, f.pl.data(), x.data(), y.data(), nullptr, 0.5);
    // Only betweenness is required, not the mean: under perspective a turning point does not cross
    // the screen at an even rate.
    const float lo = std::min(la.items[0].sx[0], lb.items[0].sx[0]), hi = std::max(la.items[0].sx[0], lb.items[0].sx[0]);
    EXPECT_GT(x[0], lo);
    EXPECT_LT(x[0], hi);
    fg_prims_free(&la);
    fg_prims_free(&lb);
}

TEST(FgCamera, SharedVerticesWeldAndNeighboursFollow) {
    const auto a = fgc_cloud(120);
    std::vector<Pt> b;
    for (const auto& p : a) b.push_back(fgc_turn(p, 0.1, {0, 0, 0}));
    FgPrimList la = fgc_list(a), lb = fgc_list(b);
    // An unkeyed triangle sharing the first triangle's vertex 0 and lying on its 0-1 edge.
    FgPrim extra = lb.items[0];
    // The copy keeps vertex 0 at exactly the same screen position, which is what lets it weld. All
    // keys are cleared here, and vertex 2 gets its own back below.
    extra.keys[0] = extra.keys[1] = extra.keys[2] = 0;
    extra.sx[1] = (lb.items[0].sx[0] + lb.items[0].sx[1]) / 2, extra.sy[1] = (lb.items[0].sy[0] + lb.items[0].sy[1]) / 2;
    extra.keys[2] = lb.items[0].keys[2];
    fg_prims_add(&lb, &extra);
    FgcFit f;
    ASSERT_EQ(f.run(la, lb), 1);
    const uint32_t e = lb.count - 1;
    // The unkeyed vertex is expected to have kind 3, while vertex 2, placed through its key, has
    // kind 1.
    EXPECT_EQ(f.pl[e * 3 + 0].kind, 3);
    EXPECT_EQ(f.pl[e * 3 + 2].kind, 1);
    std::vector<float> x(size_t(lb.count) * 3), y(x.size());
    fg_cam_place(&lb, &f.fit, f.pl.data(), x.data(), y.data(), nullptr, 0.3);
    // Vertex 0 of the extra triangle coincides with the keyed vertex 0: welded.
    EXPECT_NEAR(x[e * 3 + 0], x[0], 1e-3);
    EXPECT_NEAR(y[e * 3 + 0], y[0], 1e-3);
    // Its vertex 1 on the keyed edge moves as the edge's middle does: the
    // mean of the ends' own motion (placed without the extra triangle).
    std::vector<float> x0(x.size()), y0(x.size());
    // Lowering the count hides the last primitive without releasing it. The placements stay valid
    // because the earlier primitives keep their indices.
    lb.count -= 1;
    fg_cam_place(&lb, &f.fit, f.pl.data(), x0.data(), y0.data(), nullptr, 0.3);
    lb.count += 1;
    EXPECT_NEAR(x[e * 3 + 1], (x0[0] + x0[1]) / 2, 0.05);
    EXPECT_NEAR(y[e * 3 + 1], (y0[0] + y0[1]) / 2, 0.05);
    fg_prims_free(&la);
    fg_prims_free(&lb);
}

TEST(FgHud, MatchFlagsSmallMovedMarkersOnly) {
    auto prim = [](float x, float y, float w, float h, uint32_t hash) {
        FgPrim p{};
        p.hash = hash;
        p.view_key = 1;
        p.sx[0] = x, p.sy[0] = y, p.sx[1] = x + w, p.sy[1] = y, p.sx[2] = x, p.sy[2] = y + h;
        return p;
    };
    FgPrimList a, b;
    FgPrim m0 = prim(10, 10, 16, 16, 1), m1 = prim(12, 10, 16, 16, 1);
    FgPrim bar0 = prim(100, 10, 64, 8, 2), bar1 = prim(102, 10, 64, 8, 2);
    FgPrim still = prim(200, 10, 8, 8, 3);
    fg_prims_add(&a, &m0), fg_prims_add(&a, &bar0), fg_prims_add(&a, &still);
    fg_prims_add(&b, &m1), fg_prims_add(&b, &bar1), fg_prims_add(&b, &still);
    // Starting from 9 shows that the zeros are written by the call. The marker and the bar both
    // move 2 pixels, so the bar's 64-pixel width is what rules it out; the third is small but has
    // not moved.
    uint8_t flags[3] = {9, 9, 9};
    fg_hud_match(&a, &b, flags, 24.0f);
    EXPECT_EQ(flags[0], 1);
    EXPECT_EQ(flags[1], 0);
    EXPECT_EQ(flags[2], 0);
    // Through a failing allocator the flags stay cleared.
    const FgRealloc keep = g_fg_realloc;
    // Refuses every allocation but still frees on a size of zero, so blocks obtained earlier can
    // be released through it.
    g_fg_realloc = [](void* p, size_t bytes) -> void* {
        if (bytes) return nullptr;
        std::free(p);
        return nullptr;
    };
    flags[0] = 9;
    fg_hud_match(&a, &b, flags, 24.0f);
    // The hook is global, so it has to be put back before anything else allocates.
    g_fg_realloc = keep;
    EXPECT_EQ(flags[0], 0);
    fg_prims_free(&a);
    fg_prims_free(&b);
}

TEST(FgHud, LerpPairsInDrawingOrder) {
    auto prim = [](float x, uint32_t hash) {
        FgPrim p{};
        p.hash = hash;
        p.sx[0] = x, p.sx[1] = x + 4, p.sx[2] = x;
        p.sy[0] = 0, p.sy[1] = 0, p.sy[2] = 4;
        return p;
    };
    FgPrimList a, b;
    // a: [far-moved 1, moved 2]; b: [1 moved by 30, 2 moved by 4]
    FgPrim a1 = prim(0, 1), a2 = prim(50, 2), b1 = prim(30, 1), b2 = prim(54, 2);
    fg_prims_add(&a, &a1), fg_prims_add(&a, &a2);
    fg_prims_add(&b, &b1), fg_prims_add(&b, &b2);
    float x[6], y[6];
    // The lerp works in place on x and y, so they are first filled with the positions from a.
    // Vertex 0 of the second primitive is x[3].
    for (int i = 0; i < 2; ++i)
        for (int k = 0; k < 3; ++k) x[i * 3 + k] = a.items[i].sx[k], y[i * 3 + k] = a.items[i].sy[k];
    fg_hud_lerp(&a, &b, x, y, 0.0, 24.0f);
    EXPECT_EQ(x[3], 50.0f);
    fg_hud_lerp(&a, &b, x, y, 0.25, 24.0f);
    EXPECT_EQ(x[0], 0.0f);   // moved 30: kept
    EXPECT_EQ(x[3], 51.0f);  // moved 4: a quarter of the way
    // A counterpart more than 8 candidates ahead is not found.
    FgPrimList c;
    // Eight fillers with unrelated hashes put the partner at index 8. It has moved only 2 pixels,
    // so finding it would give 50 + 0.5 * 2 = 51 instead of 50.
    for (int i = 0; i < 8; ++i) {
        FgPrim o = prim(0, 100 + uint32_t(i));
        fg_prims_add(&c, &o);
    }
    FgPrim c2 = prim(52, 2);
    fg_prims_add(&c, &c2);
    // The previous call left 51 here.
    x[3] = 50;
    fg_hud_lerp(&a, &c, x, y, 0.5, 24.0f);
    EXPECT_EQ(x[3], 50.0f);
    fg_prims_free(&a);
    fg_prims_free(&b);
    fg_prims_free(&c);
}

TEST(FgHud, ViewMaps) {
    FgCameraFit fit{};
    fit.views = 1;
    const double half = 0.15;
    // A unit quaternion holds the cosine and sine of half the angle, so 0.15 means a turn of 0.3
    // rad about Y.
    fit.view[0].q[0] = std::cos(half), fit.view[0].q[2] = std::sin(half);
    fit.view[0].t[0] = 4, fit.view[0].t[1] = -2, fit.view[0].t[2] = 9;
    float m[9], c[3];
    ASSERT_EQ(fg_view_affine(&fit, 0, m, c, 1.0), 1);
    // In a row-major 3x3 matrix the diagonal is at indices 0, 4 and 8, the multiples of four. The
    // map is the identity because phase 1 is the base itself.
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(m[i], (i % 4 == 0) ? 1.0f : 0.0f, 1e-6);
    for (float v : c) EXPECT_NEAR(v, 0.0f, 1e-5);
    ASSERT_EQ(fg_view_affine_older(&fit, 0, m, c, 0.0), 1);
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(m[i], (i % 4 == 0) ? 1.0f : 0.0f, 1e-6);
    // Toward the base from phase 0 undoes the full motion: base P -> first frame.
    ASSERT_EQ(fg_view_affine(&fit, 0, m, c, 0.0), 1);
    double R[9];
    fg_quat_matrix(fit.view[0].q, R);
    const double a[3] = {10, 20, 500};
    double b[3];
    for (int r = 0; r < 3; ++r) b[r] = R[r * 3] * a[0] + R[r * 3 + 1] * a[1] + R[r * 3 + 2] * a[2] + fit.view[0].t[r];
    // The pose carries the first frame to the base as b = R * a + t, so the map must be its
    // inverse: m is R transposed and c is -m * t.
    for (int r = 0; r < 3; ++r) EXPECT_NEAR(m[r * 3] * b[0] + m[r * 3 + 1] * b[1] + m[r * 3 + 2] * b[2] + c[r], a[r], 1e-3);
    // A view index equal to the count, a negative index and a null fit must all return 0, and the
    // sevens show that the matrix is not written.
    float keep[9] = {7, 7, 7, 7, 7, 7, 7, 7, 7};
    EXPECT_EQ(fg_view_affine(&fit, 1, keep, c, 0.5), 0);
    EXPECT_EQ(fg_view_affine(&fit, -1, keep, c, 0.5), 0);
    EXPECT_EQ(fg_view_affine_older(nullptr, 0, keep, c, 0.5), 0);
    EXPECT_EQ(keep[0], 7.0f);
}

}  // namespace
