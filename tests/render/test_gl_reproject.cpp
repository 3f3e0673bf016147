// The reprojection method's CPU rules: which class a triangle of the newest
// frame takes in the class image, and the inverse-depth ratio that puts
// unsourced depth-tested triangles at the depth of the sourced ones. No GL
// is needed for either.
#include <gtest/gtest.h>

#include <vector>

#include "present/framegen/fg_engine.h"
#include "render/gl/thread/gl_reproject.h"

namespace {

// Builds a view set with only view 0 valid. Its small_limit is 0.15 * 160 * 120 = 2880, so an area
// of 19200 counts as large and 100 as small. Key 77 must match the view_key that rpt_prim sets.
glr::RpViews rpt_one_view(float area) {
    glr::RpViews v{};
    v.count = 1;
    v.estimate[0][0] = 80, v.estimate[0][1] = 60, v.estimate[0][2] = 300, v.estimate[0][3] = 1;
    for (int i = 1; i < 4; ++i) v.estimate[i][2] = 1;
    v.area[0] = area;
    v.valid[0] = 1;
    v.key[0] = 77;
    v.small_limit = 0.15f * 160 * 120;
    return v;
}

// A right triangle with legs w and h. Keys 10 to 12 mark its vertices as sourced; key 0 marks them
// as unsourced. Z is 500 throughout, hence the 1/500 expected for anchored vertices.
FgPrim rpt_prim(bool keyed, float w, float h) {
    FgPrim p{};
    p.view_key = 77;
    for (int k = 0; k < 3; ++k) {
        p.keys[k] = keyed ? uint32_t(10 + k) : 0;
        p.Z[k] = 500, p.H[k] = 300;
    }
    p.sx[0] = 10, p.sx[1] = 10 + w, p.sx[2] = 10;
    p.sy[0] = 20, p.sy[1] = 20, p.sy[2] = 20 + h;
    return p;
}

TEST(RpClassify, ClassesOfTheNewestFramesTriangles) {
    const float full = 160 * 120;
    struct Case {
        const char* what;
        bool keyed;
        float w, h;
        uint8_t kind;
        int8_t view;
        // Matters for kind 2 with a view: 1 gives the far or object class, 0 anchors the triangle
        // as if the camera had placed it.
        int car;
        float depth;  // the precise depth of every vertex (0: none)
        uint8_t hud;
        float area;
        int32_t cls, out_view;
        // Expected at all three vertices. The unsourced case has depth 250 and the scale 2 passed
        // below, so 1 / (2 * 250) equals the 1/500 of sourced geometry.
        float iz;
    } cases[] = {
        {"camera-placed, large view", true, 20, 20, 1, 0, 0, 0, 0, full, glr::RP_ANCHORED, 0, 1.0f / 500},
        {"camera-placed in a small view", true, 20, 20, 1, 0, 0, 0, 0, 100, glr::RP_FIXED, 0, 0},
        {"moving object 97 wide", true, 97, 10, 2, 0, 1, 0, 0, full, glr::RP_FAR, 0, 1e-6f},
        {"moving object 96 x 64", true, 96, 64, 2, 0, 1, 0, 0, full, glr::RP_OBJECT, 0, 0},
        {"moving object without a view", true, 120, 10, 2, -1, 1, 0, 0, full, glr::RP_OBJECT, 0, 0},
        {"object that keeps to the camera", true, 20, 20, 2, 0, 0, 0, 0, full, glr::RP_ANCHORED, 0, 1.0f / 500},
        {"unsourced with depth in a view", false, 20, 20, 0, -1, 0, 250, 0, full, glr::RP_ANCHORED, 0, 1.0f / (2 * 250)},
        {"unsourced flat", false, 20, 20, 0, -1, 0, 0, 0, full, glr::RP_FIXED, 0, 0},
        {"unsourced flat, HUD moved", false, 20, 20, 0, -1, 0, 0, 1, full, glr::RP_HUD, 0, 0},
        {"unplaced keyed", true, 20, 20, 0, -1, 0, 0, 0, full, glr::RP_OBJECT, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const glr::RpViews views = rpt_one_view(c.area);
        FgPrim p = rpt_prim(c.keyed, c.w, c.h);
        for (float& d : p.depth) d = c.depth;
        FgVertexPlacement pl[3];
        for (auto& q : pl) q = FgVertexPlacement{c.kind, c.view, 1, 0, 0, 0, 0};
        // Values no case expects, so an output that rp_classify leaves unwritten fails the checks,
        // even where 0 is wanted.
        int32_t view = -9;
        float iz[3] = {-1, -1, -1};
        EXPECT_EQ(glr::rp_classify(p, pl, c.car, views, 2.0f, c.hud, &view, iz), c.cls);
        EXPECT_EQ(view, c.out_view);
        for (float z : iz) EXPECT_FLOAT_EQ(z, c.iz);
    }
}

TEST(RpClassify, AnchoredVerticesMustAgreeOnTheirView) {
    glr::RpViews views = rpt_one_view(160 * 120);
    views.count = 2;
    views.estimate[1][3] = 1, views.area[1] = 160 * 120, views.valid[1] = 1, views.key[1] = 78;
    const FgPrim p = rpt_prim(true, 20, 20);
    // Only the middle vertex names view 1; one disagreeing vertex is enough to lose the anchored
    // class.
    FgVertexPlacement pl[3] = {{1, 0, 1, 0, 0, 0, 0}, {1, 1, 1, 0, 0, 0, 0}, {1, 0, 1, 0, 0, 0, 0}};
    int32_t view;
    float iz[3];
    EXPECT_EQ(glr::rp_classify(p, pl, 0, views, 1.0f, 0, &view, iz), glr::RP_OBJECT);
    // The triangle's view_key is still 77, the key of view 0, yet view 1 is reported: the view
    // comes from the placements.
    pl[1].view = 1, pl[0].view = 1, pl[2].view = 1;
    EXPECT_EQ(glr::rp_classify(p, pl, 0, views, 1.0f, 0, &view, iz), glr::RP_ANCHORED);
    EXPECT_EQ(view, 1);
    views.estimate[1][3] = 0;  // no projection estimate for that view
    EXPECT_EQ(glr::rp_classify(p, pl, 0, views, 1.0f, 0, &view, iz), glr::RP_OBJECT);
}

// The ratio is the upper median of Z / w over sourced vertices, and 1.0
// with 15 samples or fewer.
TEST(RpPzScale, MedianOfSourcedDepthRatios) {
    // Both sides of the sample limit: 15 gives 1.0 although the median would be 8, while 16 and 17
    // both give 9.
    for (int n : {15, 16, 17}) {
        SCOPED_TRACE(n);
        FgFrameRecord r;
        std::vector<FgPrim> prims(size_t((n + 2) / 3));
        int left = n;
        for (size_t i = 0; i < prims.size(); ++i) {
            FgPrim& p = prims[i];
            p = FgPrim{};
            for (int k = 0; k < 3; ++k) {
                const int s = int(i) * 3 + k;
                // With n = 16 the sixth triangle has one sample and two keyless vertices.
                if (left-- <= 0) continue;  // no key: not a sample
                p.keys[k] = uint32_t(1 + s);
                p.depth[k] = 100;
                // Ratios are stored in descending order, so for n = 16 the unsorted element at
                // index 8 would be 8, not the wanted 9.
                p.Z[k] = float(100 * (n - s));  // ratios n, n - 1, ..., 1
            }
        }
        r.prims.items = prims.data();
        r.prims.count = uint32_t(prims.size());
        const float want = n <= 15 ? 1.0f : float(n / 2 + 1);
        EXPECT_FLOAT_EQ(glr::rp_pz_scale(&r), want);
        // The record only borrows the vector's storage, and prims is destroyed before r, so the
        // pointer is dropped here.
        r.prims = FgPrimList{};
    }
    glr::rp_free();
}

}  // namespace
