// Projection settings around RTPS: field-of-view scale, render pose and
// view, the projection hook, publication for post effects, the dome probe,
// suppressed sections, the NCLIP record queries, precision generations and
// the game configuration's fov_scale.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "config/projection_scale.h"
#include "core/cpu/cpu_state.h"
#include "geometry/gte.h"
#include "geometry/widescreen.h"

namespace {

// The low six bits select the command and bit 19 asks for the 12-bit right shift, so 1000h counts
// as 1.0 in the matrix. Bit 10 (lm) stays clear, which lets IR1 to IR3 go negative.
constexpr uint32_t RTPS_SF = 0x01 | (1u << 19);
constexpr uint32_t RTPT_SF = 0x30 | (1u << 19);

// Identity camera at the origin, screen centre 160/120, DQA = 1 and DQB = 0
// so that MAC0 holds the division's quotient after a projection.
struct Camera {
    CPUState cpu;
    // Matrix elements are packed two to a control word in row order, so the diagonal sits in the
    // low halves of words 0, 2 and 4. The memset leaves the other elements and the translation at
    // zero, so the rotated vector equals the input vector. It must run first, because it would
    // wipe the registers written below it.
    Camera(uint32_t h, int16_t vx, int16_t vy, int16_t vz) {
        std::memset(&cpu, 0, sizeof cpu);
        gte_write_ctrl(&cpu, 0, 0x1000);
        gte_write_ctrl(&cpu, 2, 0x1000);
        gte_write_ctrl(&cpu, 4, 0x1000);
        gte_write_ctrl(&cpu, 24, 160u << 16);
        gte_write_ctrl(&cpu, 25, 120u << 16);
        gte_write_ctrl(&cpu, 26, h);
        gte_write_ctrl(&cpu, 27, 1);
        // Each coordinate passes through uint16_t before it is widened. Without that, a negative
        // vx would sign-extend and overwrite the vy half: vx = -1 must give 0000FFFFh, not
        // FFFFFFFFh.
        gte_write_data(&cpu, 0, (static_cast<uint32_t>(static_cast<uint16_t>(vy)) << 16) | static_cast<uint16_t>(vx));
        gte_write_data(&cpu, 1, static_cast<uint32_t>(static_cast<uint16_t>(vz)));
    }
    void rtps() { psx_hle_gte_execute(&cpu, RTPS_SF); }
    uint32_t q() const { return cpu.gte_data[24]; }
    // SXY2 holds X in its low half and Y in its high half, both signed. The int16_t cast restores
    // the sign of a point left of or above the origin.
    int32_t sx() const { return static_cast<int16_t>(cpu.gte_data[14] & 0xFFFF); }
    int32_t sy() const { return static_cast<int16_t>(cpu.gte_data[14] >> 16); }
};

class GteProjection : public ::testing::Test {
  protected:
    // These settings live outside the Camera, so a value left behind would change the results of
    // the next test. Clearing the pose also clears the render view, which is stored in it. Ending
    // suppression here closes a section that a failed ASSERT left open. The display aspect and the
    // dome expansion are not reset here, so a test that changes them restores them itself.
    void TearDown() override {
        gte_set_fov_scale(1, 1);
        GTERenderPose none{};
        gte_render_pose_set(&none);
        g_psx_projection_command = nullptr;
        gte_postfx_projection_enable(0);
        gte_dome_probe(0, 0);
        gte_replay_side_effects_end();
    }
};

TEST_F(GteProjection, FovScaleScalesTheProjectionPlane) {
    struct Row {
        int32_t num, den;
        uint32_t q;
    };
    // H = 200h, SZ3 = 400h: q = H / SZ3 in 16.16.
    const Row rows[] = {
        {1, 1, 0x8000}, {1000, 2000, 0x4000}, {2000, 1000, 0x10000}, {0, 5, 0x8000}, {-3, 2, 0x8000},
    };
    // With a depth of 400h, 1000/2000 halves H to 100h and the quotient to 4000h, while 2000/1000
    // doubles H to 400h and gives 10000h, which is 1.0. The zero and negative numerators give the
    // same 8000h as 1/1.
    for (const Row& r : rows) {
        gte_set_fov_scale(r.num, r.den);
        Camera c(0x200, 0, 0, 0x400);
        c.rtps();
        EXPECT_EQ(c.q(), r.q) << r.num << "/" << r.den;
        // The register itself is never changed.
        EXPECT_EQ(gte_read_ctrl(&c.cpu, 26), 0x200u);
    }
    // A scale that would give an effective H of 0 gives 1; far beyond FFFFh
    // it stops there.
    gte_set_fov_scale(1, 100000);
    // 200h / 100000 rounds down to 0, so the projection must behave as with H = 1 at scale 1/1: 1
    // / 400h in 16.16 is 40h. The scale is put back before the second camera runs, since it is
    // read when the command executes.
    Camera tiny(0x200, 0, 0, 0x400);
    tiny.rtps();
    Camera one(1, 0, 0, 0x400);
    gte_set_fov_scale(1, 1);
    one.rtps();
    EXPECT_EQ(tiny.q(), one.q());
}

TEST_F(GteProjection, RenderViewOffsetsTheTranslation) {
    GTERenderView view{5, -7, 0};
    gte_render_view_set(&view);
    // With an identity matrix MAC1 and MAC2 are the vector plus the translation, so the view shows
    // up directly: 100 + 5 = 105 and 50 - 7 = 43.
    Camera c(0x100, 100, 50, 1000);
    c.rtps();
    EXPECT_EQ(static_cast<int32_t>(c.cpu.gte_data[25]), 105);
    EXPECT_EQ(static_cast<int32_t>(c.cpu.gte_data[26]), 43);
    GTERenderView got{};
    gte_render_view_get(&got);
    EXPECT_EQ(got.x, 5);
    GTERenderPose pose{};
    gte_render_pose_get(&pose);
    EXPECT_EQ(pose.view_y, -7);  // the view lives in the pose as well
}

TEST_F(GteProjection, PoseRotationTurnsTheCamera) {
    // 90 degrees about z: x' = -y, y' = x.
    GTERenderPose pose{};
    pose.enabled = 1;
    // The rotation is row-major with 4096 as 1.0. Row 0 is (0, -1, 0), giving x' = -50, and row 1
    // is (1, 0, 0), giving y' = 100.
    pose.rotation[1] = -4096;
    pose.rotation[3] = 4096;
    pose.rotation[8] = 4096;
    pose.view_z = 10;
    gte_render_pose_set(&pose);
    Camera c(0x100, 100, 50, 1000);
    c.rtps();
    EXPECT_EQ(static_cast<int32_t>(c.cpu.gte_data[25]), -50);
    EXPECT_EQ(static_cast<int32_t>(c.cpu.gte_data[26]), 100);
    EXPECT_EQ(static_cast<int32_t>(c.cpu.gte_data[27]), 1010);  // view z added after the rotation

    // An identity rotation leaves the pose's rotation inactive: its view is
    // then an offset of the translation instead.
    GTERenderPose identity{};
    identity.enabled = 1;
    identity.rotation[0] = identity.rotation[4] = identity.rotation[8] = 4096;
    identity.view_x = 3;
    gte_render_pose_set(&identity);
    Camera d(0x100, 100, 50, 1000);
    d.rtps();
    EXPECT_EQ(static_cast<int32_t>(d.cpu.gte_data[25]), 103);
}

TEST_F(GteProjection, ProjectivePoseOverridesTheScreenPosition) {
    GTERenderPose pose{};
    pose.projective = 1;
    pose.x_scale = 200 << 16;
    pose.y_scale = 100 << 16;
    pose.x_offset = 1 << 16;
    gte_render_pose_set(&pose);
    Camera c(0x100, 100, 50, 1000);
    c.rtps();
    // x: 1 + 160 + 200 x 100 / 1000 = 181; y: 120 + 100 x 50 / 1000 = 125.
    EXPECT_EQ(c.sx(), 181);
    EXPECT_EQ(c.sy(), 125);

    // With a reference H the offset is corrected for the effective H.
    pose.reference_h = 0x200;
    // The effective H of 100h is half the reference 200h, so the distance from the centre halves
    // too: x = 1 + 160 + 10 = 171, with the x_offset of 1 left whole. For y, 120 + 2.5 is cut to
    // 122.
    gte_render_pose_set(&pose);
    Camera d(0x100, 100, 50, 1000);
    d.rtps();
    EXPECT_EQ(d.sx(), 171);
    EXPECT_EQ(d.sy(), 122);
}

TEST_F(GteProjection, ExtremePoseValuesStayOnScreen) {
    // Whatever the presentation layer hands over, the arithmetic stays
    // defined (the sanitiser build checks) and the point stays clamped.
    GTERenderPose pose{};
    pose.enabled = 1;
    for (int32_t& r : pose.rotation) r = INT32_MAX;
    pose.view_x = pose.view_y = pose.view_z = INT32_MIN;
    pose.projective = 1;
    pose.reference_h = 1;
    pose.x_scale = pose.y_scale = INT32_MIN;
    pose.x_offset = pose.y_offset = INT32_MAX;
    gte_render_pose_set(&pose);
    // H = 0 and H = FFFFh are the ends of the 16-bit register. Together with the largest
    // translation and the most negative screen offset, they push the sums towards their limits
    // before the clamp to -400h..3FFh.
    for (uint32_t h : {0u, 1u, 0xFFFFu}) {
        Camera c(h, -0x8000, 0x7FFF, -0x8000);
        gte_write_ctrl(&c.cpu, 5, 0x7FFFFFFF);
        gte_write_ctrl(&c.cpu, 24, 0x80000000);
        psx_hle_gte_execute(&c.cpu, RTPT_SF);
        EXPECT_GE(c.sx(), -0x400);
        EXPECT_LE(c.sx(), 0x3FF);
        EXPECT_GE(c.sy(), -0x400);
        EXPECT_LE(c.sy(), 0x3FF);
    }
    // The pose from above is still set, so these scales act on top of it. This last projection has
    // no expectation on its registers; it is there to run the arithmetic.
    gte_set_fov_scale(INT32_MAX, 1);
    gte_set_display_aspect(INT32_MAX, 1);
    gte_ws_set_dome_expand(1, INT32_MAX, 1);
    Camera c(0xFFFF, 0x7FFF, 0x7FFF, 1);
    c.rtps();
    // TearDown does not touch these two settings, so they go back to 4:3 and off here.
    gte_set_display_aspect(4, 3);
    gte_ws_set_dome_expand(0, 1, 1);
}

TEST_F(GteProjection, ProjectionHookRewritesTheCameraForOneCommand) {
    static int calls;
    // A lambda used as a plain function pointer cannot capture, hence the static counter. It is
    // cleared by hand because it keeps its value when the test is repeated in the same process.
    calls = 0;
    // The hook sees the CPU state before the projection and may edit it. A return of 1 makes the
    // edit last for this command only: MAC1 becomes 100 + 40 = 140, and TRX reads 0 again
    // afterwards.
    g_psx_projection_command = [](CPUState* cpu, uint32_t) {
        ++calls;
        cpu->gte_ctrl[5] = 40;  // TRX
        return 1;
    };
    Camera c(0x100, 100, 50, 1000);
    c.rtps();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(static_cast<int32_t>(c.cpu.gte_data[25]), 140);
    EXPECT_EQ(c.cpu.gte_ctrl[5], 0u);  // put back
    psx_hle_gte_execute(&c.cpu, 0x28);  // SQR: not a projection
    EXPECT_EQ(calls, 1);

    g_psx_projection_command = [](CPUState* cpu, uint32_t) {
        cpu->gte_ctrl[5] = 40;
        return 0;  // keeps its rewrite
    };
    // The hook returned 0 this time, so TRX still holds 40 after the command.
    psx_hle_gte_execute(&c.cpu, RTPT_SF);
    EXPECT_EQ(c.cpu.gte_ctrl[5], 40u);
}

TEST_F(GteProjection, PublicationFollowsTheLastProjection) {
    GTEPostfxProjection out{};
    // A null destination is accepted and reported as nothing to read.
    EXPECT_EQ(gte_postfx_projection_read(nullptr), 0);
    Camera c(0x123, 0, 0, 0x400);
    c.rtps();
    EXPECT_EQ(gte_postfx_projection_read(&out), 0);  // publishing off

    // Enabling does not bring back the projection made while publishing was off. A reader gets
    // data only after the next RTPS.
    gte_postfx_projection_enable(1);
    EXPECT_EQ(gte_postfx_projection_read(&out), 0);  // nothing published since
    c.rtps();
    ASSERT_EQ(gte_postfx_projection_read(&out), 1);
    EXPECT_EQ(out.h, 0x123u);
    EXPECT_EQ(out.ofx, 160 << 16);
    EXPECT_EQ(out.ofy, 120 << 16);

    // A suppressed run publishes nothing.
    gte_write_ctrl(&c.cpu, 26, 0x321);
    // H is already 321h in the register, but the suppressed RTPS must leave the published 123h in
    // place. The same command outside the section then publishes 321h, which shows that the
    // suppression caused the difference.
    ASSERT_EQ(gte_replay_side_effects_begin(), 1);
    c.rtps();
    gte_replay_side_effects_end();
    ASSERT_EQ(gte_postfx_projection_read(&out), 1);
    EXPECT_EQ(out.h, 0x123u);
    c.rtps();
    ASSERT_EQ(gte_postfx_projection_read(&out), 1);
    EXPECT_EQ(out.h, 0x321u);

    // Switching off also withdraws the last values, so a reader cannot pick up a stale projection.
    gte_postfx_projection_enable(0);
    EXPECT_EQ(gte_postfx_projection_read(&out), 0);
}

TEST_F(GteProjection, SuppressedRunsComputeTheSameRegisters) {
    Camera plain(0x155, 321, -123, 777);
    // The copy is taken before either camera runs, so both commands start from the same registers.
    // Comparing the raw arrays covers FLAG and the FIFOs as well as the screen position.
    Camera quiet = plain;
    plain.rtps();
    ASSERT_EQ(gte_replay_side_effects_begin(), 1);
    quiet.rtps();
    gte_replay_side_effects_end();
    EXPECT_EQ(std::memcmp(plain.cpu.gte_data, quiet.cpu.gte_data, sizeof plain.cpu.gte_data), 0);
    EXPECT_EQ(std::memcmp(plain.cpu.gte_ctrl, quiet.cpu.gte_ctrl, sizeof plain.cpu.gte_ctrl), 0);
}

TEST_F(GteProjection, DomeProbeRecordsFarDepths) {
    uint32_t keys[4], counts[4];
    int32_t maxima[4];
    // With a threshold of 300h the depth 200h leaves no record. The depths 500h and 700h share one
    // record with a count of 2 and a maximum of 700h.
    gte_dome_probe(1, 0x300);
    Camera near(0x100, 0, 0, 0x200);
    near.rtps();
    EXPECT_EQ(gte_dome_probe_dump(keys, counts, maxima, 4), 0);
    Camera far(0x100, 0, 0, 0x500);
    far.rtps();
    Camera farther(0x100, 0, 0, 0x700);
    farther.rtps();
    ASSERT_EQ(gte_dome_probe_dump(keys, counts, maxima, 4), 1);
    EXPECT_EQ(keys[0], 0u);
    EXPECT_EQ(counts[0], 2u);
    EXPECT_EQ(maxima[0], 0x700);
    // A capacity of 0 returns 0 although a record exists, so the result is the number of entries
    // delivered.
    EXPECT_EQ(gte_dome_probe_dump(keys, counts, maxima, 0), 0);

    ASSERT_EQ(gte_replay_side_effects_begin(), 1);
    farther.rtps();
    gte_replay_side_effects_end();
    // The count is still 2: the third far projection ran inside the suppressed section and was not
    // recorded.
    gte_dome_probe_dump(keys, counts, maxima, 4);
    EXPECT_EQ(counts[0], 2u);

    gte_dome_probe(1, 0);  // re-arming clears the records
    EXPECT_EQ(gte_dome_probe_dump(keys, counts, maxima, 4), 0);
}

TEST_F(GteProjection, SettingsSanitiseTheirInputs) {
    gte_ws_set_far_threshold(1234);
    EXPECT_EQ(gte_ws_get_far_threshold(), 1234);
    gte_ws_set_far_threshold(900);
    // The starting values -1 and 9 cannot be mistaken for results, so reading 0 proves that the
    // call wrote its outputs.
    int32_t mn = -1, mx = -1;
    uint32_t n = 9, far = 9;
    gte_ws_get_sz_stats(&mn, &mx, &n, &far);
    EXPECT_EQ(mn, 0);  // no depth counted
    EXPECT_EQ(n, 0u);
    // Each output pointer is optional; this call passes if it returns.
    gte_ws_get_sz_stats(nullptr, nullptr, nullptr, nullptr);
    const uint32_t sites[] = {0x80012345, 0xFFFFFFF8};
    // These calls have no expectation beyond returning: an odd address and one near the top of the
    // address space, then a negative count and a null list.
    gte_ws_configure_dome_sites(sites, 2);
    gte_ws_configure_dome_sites(sites, -1);
    gte_ws_configure_dome_sites(nullptr, 3);
    gte_ws_set_dome_expand(1, 16, 9);
    gte_ws_set_dome_expand(0, 0, 0);
    gte_set_display_aspect(16, 9);
    gte_set_display_aspect(0, 9);
    // While the widescreen machinery presents the frame at native 4:3 (squash
    // configured, no gameplay seen), the squash and the dome leave the
    // projection alone.
    gpu_ws_configure(16, 9, 0, 0, WS_MODE_SQUASH);
    // The comparison below depends on this state. If the frame were not presented at 4:3, the 16:9
    // aspect could squash X and the two screen positions could differ.
    ASSERT_EQ(gpu_ws_present_native_43(), 1);
    gte_set_display_aspect(16, 9);
    gte_ws_set_dome_expand(1, 16, 9);
    Camera c(0x100, 100, 50, 1000);
    c.rtps();
    gte_set_display_aspect(4, 3);
    gte_ws_set_dome_expand(0, 1, 1);
    Camera d(0x100, 100, 50, 1000);
    d.rtps();
    EXPECT_EQ(c.cpu.gte_data[14], d.cpu.gte_data[14]);
    // The widescreen state is another setting that TearDown leaves alone.
    gpu_ws_reset();
}

// --- NCLIP records ----------------------------------------------------------

TEST(GteNclipRecords, WithoutPrecisePositionsTheQueriesGivePlainAnswers) {
    // The site table outlives a test, so the counts below are exact only after this reset.
    gte_nclip_stats_reset();
    CPUState cpu;
    std::memset(&cpu, 0, sizeof cpu);
    // SXY0 stays (0, 0), SXY1 is (10, 0) and SXY2 is (0, 10). The cross product is 10 x 10 - 0 x 0
    // = 100.
    gte_write_data(&cpu, 13, 10);
    gte_write_data(&cpu, 14, 10u << 16);
    psx_hle_gte_execute(&cpu, 0x06);
    const int32_t mac0 = static_cast<int32_t>(cpu.gte_data[24]);
    ASSERT_EQ(mac0, 100);

    // The value 7 is no valid sign. It must survive both calls, because a query that returns 0
    // leaves its output untouched.
    int32_t sign = 7;
    EXPECT_EQ(gte_nclip_native_wide_sign(mac0, &sign), 0);
    EXPECT_EQ(gte_nclip_native_wide_previous_sign(mac0, &sign), 0);
    EXPECT_EQ(sign, 7);
    // With no precise positions the answer is the sign of the MAC0 passed in: 100 gives 1, -5
    // gives -1 and 0 gives 0. The second argument is the key under which the call is counted.
    EXPECT_EQ(gte_nclip_exact_sign(mac0, 0x80010000), 1);
    EXPECT_EQ(gte_nclip_exact_sign(-5, 0x80010000), -1);
    EXPECT_EQ(gte_nclip_exact_sign(0, 0x80010004), 0);
    EXPECT_EQ(gte_nclip_zero_positive(0, 0x80010008), 0);
    gte_nclip_exact_set_enabled(0);
    EXPECT_EQ(gte_nclip_exact_enabled(), 0);
    EXPECT_EQ(gte_nclip_exact_sign(-9, 0x80010000), -1);
    gte_nclip_exact_set_enabled(1);

    GTENclipStat recs[8];
    // Five calls went to three keys: 80010000h three times, 80010004h once and 80010008h once. The
    // call made while the exact test was disabled is among them. All five are counted as
    // unmatched, in the field named third.
    ASSERT_EQ(gte_nclip_site_stats(recs, 8), 3);
    uint32_t total = 0, unmatched = 0;
    for (int i = 0; i < 3; ++i) {
        total += recs[i].count;
        unmatched += recs[i].third;
        EXPECT_EQ(recs[i].second, 0u);
    }
    EXPECT_EQ(total, 5u);
    EXPECT_EQ(unmatched, 5u);
    EXPECT_EQ(gte_nclip_func_stats(recs, 8), 0);  // no precise NCLIP, no function record
    EXPECT_EQ(gte_nclip_site_stats(recs, 0), 0);

    uint64_t hits = 1, misses = 1, mismatches = 1;
    gte_nclip_precise_stats(&hits, &misses, &mismatches);
    EXPECT_EQ(hits + misses + mismatches, 0u);  // precise NCLIP is off

    // Suppressed callers are not counted.
    ASSERT_EQ(gte_replay_side_effects_begin(), 1);
    // Key 80020000h is new, so counting it would add a fourth record. The table still has three
    // afterwards.
    EXPECT_EQ(gte_nclip_exact_sign(3, 0x80020000), 1);
    EXPECT_EQ(gte_nclip_zero_positive(0, 0x80020000), 0);
    gte_replay_side_effects_end();
    EXPECT_EQ(gte_nclip_site_stats(recs, 8), 3);
}

TEST(GteNclipRecords, AFullSiteTableCountsNoNewKey) {
    gte_nclip_stats_reset();
    // These are 257 different keys, 80000004h to 80000404h, one more than the table holds.
    for (uint32_t i = 1; i <= 257; ++i) gte_nclip_exact_sign(1, 0x80000000u + 4 * i);
    static GTENclipStat recs[300];
    // The buffer has room for 300, so 256 is the limit of the table and not of the caller. Keys
    // are kept in order of arrival, which leaves 80000404h out.
    ASSERT_EQ(gte_nclip_site_stats(recs, 300), 256);
    bool seen_last = false;
    for (int i = 0; i < 256; ++i) seen_last |= recs[i].key == 0x80000000u + 4 * 257;
    EXPECT_FALSE(seen_last);
    // Existing keys still count.
    gte_nclip_exact_sign(1, 0x80000004u);
    gte_nclip_site_stats(recs, 300);
    for (int i = 0; i < 256; ++i) {
        if (recs[i].key == 0x80000004u) {
            EXPECT_EQ(recs[i].count, 2u);
        }
    }
    gte_nclip_stats_reset();
    EXPECT_EQ(gte_nclip_site_stats(recs, 300), 0);
}

TEST(GtePrecision, InvalidationInsideASpeculativeSectionWaitsForItsEnd) {
    // The generation is shared by the whole process, so the test compares with its starting value
    // and not with fixed numbers.
    const uint32_t g0 = gte_precision_generation();
    gte_precision_timeline_invalidate();
    EXPECT_EQ(gte_precision_generation(), g0 + 1);
    // Sections nest. The invalidation made at depth two is held back through the first end and
    // takes effect once, at the outermost end.
    gte_precision_speculative_begin();
    gte_precision_speculative_begin();
    gte_precision_timeline_invalidate();
    EXPECT_EQ(gte_precision_generation(), g0 + 1);
    gte_precision_speculative_end();
    EXPECT_EQ(gte_precision_generation(), g0 + 1);
    gte_precision_speculative_end();
    EXPECT_EQ(gte_precision_generation(), g0 + 2);
    gte_precision_speculative_end();  // unbalanced end: nothing
    EXPECT_EQ(gte_precision_generation(), g0 + 2);

    CPUState cpu;
    std::memset(&cpu, 0, sizeof cpu);
    // Data register 8 is IR0, a signed 16-bit value. Its canonical form is the low half
    // sign-extended, so 00018000h becomes FFFF8000h. The call also advances the generation, as an
    // invalidation does.
    cpu.gte_data[8] = 0x00018000;
    gte_canonicalize_cpu_state(&cpu);
    EXPECT_EQ(cpu.gte_data[8], 0xFFFF8000u);
    EXPECT_EQ(gte_precision_generation(), g0 + 3);
}

// --- Game configuration -----------------------------------------------------

class FovConfig : public ::testing::Test {
  protected:
    std::filesystem::path dir;
    void SetUp() override {
        // The test name keeps the directories of different tests apart, and TearDown removes the
        // whole directory.
        dir = std::filesystem::temp_directory_path() /
              ("fennrel_fov_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::string write(const std::string& text) {
        const auto p = dir / "game.toml";
        // The temporary stream is destroyed at the end of this statement, so the text is flushed
        // and the file closed before the path is handed out. Each call replaces the previous
        // content.
        std::ofstream(p) << text;
        return p.string();
    }
};

TEST_F(FovConfig, ReadsTheScaleOrFallsBackWithAMessage) {
    struct Row {
        std::string toml;
        double scale;
        const char* message;  // null: silent
    };
    // A missing key or table is normal and stays silent, while a present but unusable value is
    // reported. The rows sit on both sides of the range: 8.0 is accepted, 8.5 and 0 are not. NaN
    // has its own row because it compares false with any bound.
    const Row rows[] = {
        {"[game]\nname = \"x\"\n", 1.0, nullptr},
        {"[video]\nwidth = 3\n", 1.0, nullptr},
        {"[video]\nfov_scale = 2\n", 2.0, nullptr},
        {"[video]\nfov_scale = 1.25\n", 1.25, nullptr},
        {"[video]\nfov_scale = 8.0\n", 8.0, nullptr},
        {"[video]\nfov_scale = 0\n", 1.0, "must be > 0 and <= 8"},
        {"[video]\nfov_scale = 8.5\n", 1.0, "must be > 0 and <= 8"},
        {"[video]\nfov_scale = nan\n", 1.0, "must be > 0 and <= 8"},
        {"[video]\nfov_scale = \"wide\"\n", 1.0, "must be a number"},
        {"video = 5\n", 1.0, "fov_scale ignored"},
        {"[video\nfov_scale = 2\n", 1.0, "fov_scale ignored"},
        // The document passes the same guard as game.toml before the TOML
        // library sees it: bad UTF-8 inside a string, deep nesting.
        {"'\xff'", 1.0, "invalid UTF-8"},
        {"[video]\nfov_scale = " + std::string(50000, '['), 1.0, "nest deeper than"},
        {"[video]\nfov_scale = 0b" + std::string(63, '1') + "\n", 1.0, "binary integer has more than 62 digits"},
    };
    for (const Row& r : rows) {
        const std::string path = write(r.toml);
        ::testing::internal::CaptureStderr();
        const double got = psx_projection_scale_load_config(path.c_str());
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_DOUBLE_EQ(got, r.scale) << r.toml;
        // The message is checked in three parts, so the reason in the middle may carry extra
        // detail, such as a parser's own text.
        if (r.message) {
            EXPECT_NE(err.find("fennrel: [video] fov_scale ignored ("), std::string::npos) << err;
            EXPECT_NE(err.find(r.message), std::string::npos) << err;
            EXPECT_NE(err.find("); using 1.0 (faithful)"), std::string::npos) << err;
        } else {
            EXPECT_EQ(err, "") << r.toml;
        }
    }
    ::testing::internal::CaptureStderr();
    // A file that cannot be opened, or a null path, is reported, unlike a readable file that has
    // no fov_scale.
    EXPECT_DOUBLE_EQ(psx_projection_scale_load_config((dir / "missing.toml").c_str()), 1.0);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("fov_scale ignored"), std::string::npos);
    ::testing::internal::CaptureStderr();
    EXPECT_DOUBLE_EQ(psx_projection_scale_load_config(nullptr), 1.0);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("fov_scale ignored"), std::string::npos);
}

}  // namespace
