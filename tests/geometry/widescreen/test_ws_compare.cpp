// Widened comparisons: each predicate at a margin of 0 (the plain 4:3
// result) and at 53 (16:9 native wide on a 320-pixel display), the scaled
// and packed compares, the NCLIP rescue count and the automatic detection.
#include <vector>

#include "ws_fixture.h"

namespace {

using namespace ws_test;

class WsCompare : public WsTest {
protected:
    void margin(int32_t m) { gpu_ws_set_margin_override(m); }
};

TEST_F(WsCompare, PredicatesAtMarginZeroAnd53) {
    struct Case {
        const char* name;
        int (*eval)();
        int at0, at53;
    } cases[] = {
        {"bltz -1", [] { return psx_ws_cull_bltz(-1); }, 1, 0},
        {"bltz -53", [] { return psx_ws_cull_bltz(-53); }, 1, 0},
        {"bltz -54", [] { return psx_ws_cull_bltz(-54); }, 1, 1},
        {"bgez -53", [] { return psx_ws_cull_bgez(-53); }, 0, 1},
        {"bltz_hi -53<<16", [] { return psx_ws_cull_bltz_hi(-53 * 65536); }, 1, 0},
        {"slti 319 320", [] { return psx_ws_cull_slti(319, 320); }, 1, 1},
        {"slti 372 320", [] { return psx_ws_cull_slti(372, 320); }, 0, 1},
        {"slti 373 320", [] { return psx_ws_cull_slti(373, 320); }, 0, 0},
        {"slti_lower -53 0", [] { return psx_ws_cull_slti_lower(-53, 0x29080000u); }, 1, 0},
        {"slti_lower -54 0", [] { return psx_ws_cull_slti_lower(-54, 0x29080000u); }, 1, 1},
        {"sltiu -40 320", [] { return psx_ws_cull_sltiu(-40, 320); }, 0, 1},
        {"sltu_band -40 320", [] { return psx_ws_cull_sltu_band(uint32_t(-40), 320); }, 0, 1},
        {"vxrange -40 320", [] { return psx_ws_cull_vxrange(uint32_t(-40), 320); }, 0, 1},
        {"masked 3 mask 4", [] { return psx_ws_masked_reject(3, 4); }, 1, 0},
        {"keep orig 1 keep 0", [] { return psx_ws_cull_keep_result(1, 0); }, 1, 0},
    };
    for (int m : {0, 53}) {
        margin(m);
        for (const Case& c : cases) EXPECT_EQ(c.eval(), m ? c.at53 : c.at0) << c.name << " at " << m;
    }
}

TEST_F(WsCompare, BoundsAndLoads) {
    margin(0);
    EXPECT_EQ(psx_ws_xclip_bound(1234), 1234u);
    EXPECT_EQ(psx_ws_cull_lui_hi(320), 320u * 65536u);
    EXPECT_EQ(psx_ws_clip_edge_x(0, 320), 0u);
    margin(53);
    EXPECT_EQ(psx_ws_cull_lui_hi(320), 373u * 65536u);
    EXPECT_EQ(psx_ws_cull_lui_hi(0xFFEC), uint32_t(-73 * 65536));
    EXPECT_EQ(psx_ws_cull_lui_hi(0), 0u);
    EXPECT_EQ(psx_ws_xclip_bound(1234), 0x7FFFFFFFu);
    EXPECT_EQ(psx_ws_screen_x_bound(-10), -63);
    EXPECT_EQ(psx_ws_screen_x_bound(0), 0);
    EXPECT_EQ(psx_ws_screen_x_bound(310), 363);
    EXPECT_EQ(psx_ws_clip_edge_x(0, 320), uint32_t(-53));
    EXPECT_EQ(psx_ws_clip_edge_x(320, 320), 373u);
    EXPECT_EQ(psx_ws_clip_edge_x(100, 320), 100u);
    // The vertex x of 0x0000FFF0 is -16, inside the 53-pixel margin: bit 15 goes.
    EXPECT_EQ(psx_ws_cull_sxy_and(0xFFFF8000u, 0x0000FFF0u), 0u);
    EXPECT_EQ(psx_ws_cull_sxy_and(0xFFFF8000u, 0x0000FF80u), 0x8000u);  // -128: beyond the margin
    // Depth and plane bounds at 16:9.
    wide(WS_MODE_NATIVE_WIDE);
    EXPECT_EQ(psx_ws_depth_bound(300), 400);
    EXPECT_EQ(psx_ws_depth_bound(-300), -400);
    EXPECT_EQ(psx_ws_plane_nx(4096), 3072u);
}

TEST_F(WsCompare, ScaledPackedAndPlayerBounds) {
    margin(53);
    EXPECT_EQ(psx_ws_x_margin_320(), 53);
    EXPECT_EQ(psx_ws_cull_scale(100, 160), 133);
    EXPECT_EQ(psx_ws_cull_scale(INT32_MAX, 1), INT32_MAX);  // saturates
    EXPECT_EQ(psx_ws_cull_scale(INT32_MIN, 1), INT32_MIN);
    EXPECT_EQ(psx_ws_cull_scale(100, 0), 100);
    EXPECT_EQ(psx_ws_player_x_bound(320u * 65536u), uint32_t((106 + 320) * 65536));
    // Packed 16.16 compare: the high half with the margin on both sides.
    const uint32_t a[] = {0x80040000u}, w[] = {0x0109502Bu};  // SLTU t2, t0, t1
    gpu_ws_set_packed_x_sites(a, w, 1);
    uint32_t out = 0;
    ASSERT_EQ(psx_ws_cull_packed_x_site(a[0], w[0], uint32_t(-40) << 16, 320u << 16, &out), 1);
    EXPECT_EQ(out, 1u);
    ASSERT_EQ(psx_ws_cull_packed_x_site(a[0], w[0], 380u << 16, 320u << 16, &out), 1);
    EXPECT_EQ(out, 0u);
    // A bound with a non-zero low half takes the plain unsigned compare.
    ASSERT_EQ(psx_ws_cull_packed_x_site(a[0], w[0], uint32_t(-40) << 16, (320u << 16) + 1, &out), 1);
    EXPECT_EQ(out, 0u);
    // Scaled compare sites: SLT signed on the scaled rt.
    const uint32_t sa[] = {0x80040010u}, sw[] = {0x0109502Au}, ops[] = {1};
    const int32_t half[] = {160};
    gpu_ws_set_cull_scale_sites(sa, sw, ops, half, 1);
    ASSERT_EQ(psx_ws_cull_scale_site(sa[0], sw[0], 120, 100, &out), 1);
    EXPECT_EQ(out, 1u);  // 120 < 133
}

TEST_F(WsCompare, NclipRescuesCountOnlyChangedDecisions) {
    // Without precise NCLIP or a margin, the game's own decision stands.
    const uint32_t a[] = {0x80040100u}, w[] = {0x1E000004u};  // BGTZ s0
    ASSERT_EQ(psx_mod_set_native_wide_nclip_sites(a, w, 1), 1);
    EXPECT_EQ(psx_ws_nclip_branch(a[0], w[0], 5, 1), 1);
    EXPECT_EQ(gpu_ws_native_wide_nclip_rescues(), 0u);
    margin(53);
    gpu_ws_set_precise_nclip(1);
    // The GTE has no precise value for this MAC0: the game's decision, no rescue.
    EXPECT_EQ(psx_ws_nclip_branch(a[0], w[0], 5, 1), 1);
    EXPECT_EQ(gpu_ws_native_wide_nclip_rescues(), 0u);
    // Installing the sites again resets the counter.
    ASSERT_EQ(psx_mod_set_native_wide_nclip_sites(a, w, 1), 1);
    EXPECT_EQ(gpu_ws_native_wide_nclip_rescues(), 0u);
}

TEST_F(WsCompare, AutomaticDetectionWindows) {
    const uint32_t slti_w = 0x29080140u;   // SLTI t0, t0, 320
    const uint32_t slti_h = 0x290800E0u;   // SLTI t0, t0, 224
    const uint32_t bltz_t0 = 0x05000003u;  // BLTZ t0
    const uint32_t addu_t0 = 0x01294021u;  // ADDU t0, t1, t1
    const uint32_t subu_same = 0x01294023u;  // SUBU with the ADDU's upper half
    EXPECT_EQ(psx_ws_func_has_screen_cull(std::vector<uint32_t>{slti_w, slti_h}.data(), 2), 1);
    EXPECT_EQ(psx_ws_func_has_screen_cull(std::vector<uint32_t>{slti_w, slti_w}.data(), 2), 0);
    EXPECT_EQ(psx_ws_func_has_screen_cull(nullptr, 0), 0);
    // A BLTZ with the width compare in its delay slot.
    const std::vector<uint32_t> slot = {bltz_t0, slti_w};
    EXPECT_EQ(psx_ws_cull_bltz_at(slot.data(), 2, 0), 1);
    // At index 0 only the delay slot can match.
    const std::vector<uint32_t> first = {bltz_t0, 0, subu_same, slti_w};
    EXPECT_EQ(psx_ws_cull_bltz_at(first.data(), 4, 0), 0);
    // ADDU before, SUBU of the same operands after, then the width compare.
    const std::vector<uint32_t> pair = {addu_t0, bltz_t0, 0, subu_same, 0, slti_w};
    EXPECT_EQ(psx_ws_cull_bltz_at(pair.data(), 6, 1), 1);
    EXPECT_EQ(psx_ws_cull_bltz_at(pair.data(), 6, 6), 0);  // out of range
}

}  // namespace
