// Where precision enters and leaves PGXP: the precise vertex lookup with its
// tolerance and coordinate repair, precise NCLIP, the chain from RTPS through
// CPU registers and memory to the GPU's lookup, and the GTE's correction and
// frame-generation tables.
#include <cstring>

#include "core/cpu/cpu_state.h"
#include "pgxp_fixture.h"

extern "C" {
extern uint64_t s_frame_count;
}

using namespace pgxp_test;

namespace {

constexpr uint32_t kPgxpRtpsSf = 0x01 | (1u << 19);
constexpr uint32_t kProjectA = 0x80005000u;

// Identity camera at the origin, screen centre 160/120.
struct PgxpCamera {
    CPUState cpu;
    explicit PgxpCamera(uint32_t h) {
        std::memset(&cpu, 0, sizeof cpu);
        gte_write_ctrl(&cpu, 0, 0x1000);
        gte_write_ctrl(&cpu, 2, 0x1000);
        gte_write_ctrl(&cpu, 4, 0x1000);
        gte_write_ctrl(&cpu, 24, 160u << 16);
        gte_write_ctrl(&cpu, 25, 120u << 16);
        gte_write_ctrl(&cpu, 26, h);
    }
    void rtps(int16_t vx, int16_t vy, int16_t vz) {
        gte_write_data(&cpu, 0, (static_cast<uint32_t>(static_cast<uint16_t>(vy)) << 16) | static_cast<uint16_t>(vx));
        gte_write_data(&cpu, 1, static_cast<uint32_t>(static_cast<uint16_t>(vz)));
        psx_hle_gte_execute(&cpu, kPgxpRtpsSf);
    }
    uint32_t sxy2() const { return cpu.gte_data[14]; }
};

class PgxpProject : public PgxpTest {};

// The GTE floors its screen coordinates, so an integer n stands for the
// pixel [n, n + 1): the tolerance measures how far a shadow lies outside
// that pixel. 100.7 projected and stored as 100 is accepted at the default
// tolerance (a plain |100.7 - 100| refused the upper half of every pixel);
// 100.7 for an integer of 99, which the projection-preserving integer test
// lets through, lies 0.7 beyond its pixel and is refused.
TEST_F(PgxpProject, ToleranceMeasuresTheDistanceOutsideTheFlooredPixel) {
    int32_t x, y;
    uint16_t z;
    const uint32_t w100 = word_of(100, 50);
    seed_word(kProjectA, w100, fx(100.7), fx(50.9), 12);
    EXPECT_EQ(pgxp_get_precise_vertex(kProjectA, w100, 100, 50, &x, &y, &z), 2);
    EXPECT_EQ(x, fx(100.7));
    EXPECT_EQ(y, fx(50.9));

    pgxp_set_preserve_projection(1);
    const uint32_t w99 = word_of(99, 50);
    struct Case {
        int32_t px;
        float tolerance;
        int result;
    } cases[] = {
        {fx(100.7), 0.5f, 0},   // 0.7 beyond 99's pixel
        {fx(100.3), 0.5f, 2},   // 0.3 beyond
        {fx(98.3), 0.5f, 0},    // 0.7 before
        {fx(98.7), 0.5f, 2},    // 0.3 before
        {fx(100.7), 1.0f, 2},   // a wider tolerance
        {fx(100.7), -1.0f, 2},  // a negative tolerance accepts what passes the integer test
    };
    for (const Case& c : cases) {
        pgxp_set_tolerance(c.tolerance);
        seed_word(kProjectA, w99, c.px, fx(50.25), 12);
        PgxpStats before, after;
        pgxp_get_stats(&before);
        EXPECT_EQ(pgxp_get_precise_vertex(kProjectA, w99, 99, 50, &x, &y, &z), c.result) << c.px / 65536.0;
        pgxp_get_stats(&after);
        if (c.result == 0) {
            EXPECT_EQ(x, fx(99)) << "the integer position";
            EXPECT_EQ(z, 12u) << "the depth is kept";
            EXPECT_EQ(after.counter[PGXP_STAT_REJECT_TOLERANCE] - before.counter[PGXP_STAT_REJECT_TOLERANCE], 1u);
            EXPECT_EQ(after.counter[PGXP_STAT_REJECT_TOLERANCE_DEPTH] -
                          before.counter[PGXP_STAT_REJECT_TOLERANCE_DEPTH],
                      1u);
        } else {
            EXPECT_EQ(x, c.px);
        }
    }
    pgxp_set_preserve_projection(0);

    // The integer test still applies with a negative tolerance.
    seed_word(kProjectA, w100, fx(101.2), fx(50.0), 12);
    EXPECT_EQ(pgxp_get_precise_vertex(kProjectA, w100, 100, 50, &x, &y, &z), 0);
}

TEST_F(PgxpProject, CoordinateRepairFollowsTheBitsAboveTheCoordinate) {
    // F7F0h: bit 11 clear, bits 12-15 set; the GPU reads x = -16.
    const uint32_t w1 = 0x0032F7F0u;
    seed_word(kProjectA, w1, fx(-2063.75), fx(50.25), 0);
    int32_t x, y;
    uint16_t z;
    EXPECT_EQ(pgxp_get_precise_vertex(kProjectA, w1, -16, 50, &x, &y, &z), 2);
    EXPECT_EQ(x, fx(-15.75));
    // 0400h read as -1024 is not repaired: the shadow's 1024.25 is refused.
    const uint32_t w2 = 0x00320400u;
    seed_word(kProjectA + 4, w2, fx(1024.25), fx(50.25), 0);
    EXPECT_EQ(pgxp_get_precise_vertex(kProjectA + 4, w2, -1024, 50, &x, &y, &z), 0);
    EXPECT_EQ(x, -1024 * 65536);
}

TEST_F(PgxpProject, PartialShadowFallsBackToTheCorrectionTable) {
    const uint32_t w = word_of(10, 10);
    seed_word(kProjectA, w, fx(10.25), fx(10.25), 0);
    psx_pgxp_store(nullptr, SB(0), kProjectA + 2, 0);  // y's half loses its validity, value unchanged
    EXPECT_EQ(pgxp_probe_precise_vertex(kProjectA, w, 10, 10), 0) << "no correction table yet";
    gte_geometry_correction_set(1);
    PgxpCamera cam(200);
    cam.rtps(-1500, -1100, 1000);  // 160 - 300 = -140, 120 - 220 = -100
    const uint32_t p = cam.sxy2();
    seed_word(kProjectA, p, fx(1), fx(1), 0);
    psx_pgxp_store(nullptr, SB(0), kProjectA + 2, 0);
    int32_t x, y;
    uint16_t z;
    EXPECT_EQ(pgxp_get_precise_vertex(kProjectA, p, -140, -100, &x, &y, &z), 1);
    // The table holds the projection's 16.16 position, made with the GTE's
    // own reciprocal of the depth (a few 1/65536 off the exact quotient).
    EXPECT_NEAR(x, fx(-140), 512);
    EXPECT_NEAR(y, fx(-100), 512);
}

TEST_F(PgxpProject, PreciseNclipSeesAreaWhereTheIntegerOneIsZero) {
    pgxp_set_tolerance(1.0f);
    gte_geometry_correction_set(1);
    pgxp_set_culling(1);
    CPUState cpu;
    std::memset(&cpu, 0, sizeof cpu);
    for (uint32_t r = 12; r <= 14; ++r) gte_write_data(&cpu, r, 0);
    pgxp_test_seed_gte_sxy(0, 0, fx(0), fx(0), 0, 1);
    pgxp_test_seed_gte_sxy(1, 0, fx(0.9), fx(0), 0, 1);
    pgxp_test_seed_gte_sxy(2, 0, fx(0), fx(0.9), 0, 1);
    int64_t area = 0;
    ASSERT_EQ(pgxp_gte_nclip_precise(0, 0, 0, &area), 1);
    EXPECT_NEAR(static_cast<double>(area) / 4294967296.0, 0.81, 0.001);
    psx_hle_gte_execute(&cpu, 0x06);  // NCLIP: the integer area is 0, culling gives it the precise sign
    EXPECT_EQ(static_cast<int32_t>(cpu.gte_data[24]), 1);
    pgxp_set_culling(0);
    pgxp_test_seed_gte_sxy(0, 0, fx(0), fx(0), 0, 1);
    pgxp_test_seed_gte_sxy(1, 0, fx(0.9), fx(0), 0, 1);
    pgxp_test_seed_gte_sxy(2, 0, fx(0), fx(0.9), 0, 1);
    psx_hle_gte_execute(&cpu, 0x06);
    EXPECT_EQ(static_cast<int32_t>(cpu.gte_data[24]), 0);
}

TEST_F(PgxpProject, ProjectPreciseRefusesHAtTwiceTheDepth) {
    int32_t xy[2], z;
    EXPECT_EQ(pgxp_project_precise(0, 0, 100 << 12, 12, 0, 0, 100, 200, 0, 0, 1, 1, xy, &z), 0);
    EXPECT_EQ(pgxp_project_precise(0, 0, 100 << 12, 12, 0, 0, 100, 199, 0, 0, 1, 1, xy, &z), 1);
}

// RTPS with preserve projection, SWC2 to A, LW and SW through a CPU
// register to B: the GPU's lookup at B answers with the projected position.
TEST_F(PgxpProject, ChainFromRtpsThroughCpuRegistersToTheVertexLookup) {
    pgxp_set_preserve_projection(1);
    PgxpCamera cam(200);
    // 160 + 6.2 = 166.2, 120 + 3.4 = 123.4.
    cam.rtps(31, 17, 1000);
    const uint32_t w = cam.sxy2();
    int32_t px, py;
    ASSERT_EQ(pgxp_get_gte_sxy(2, &px, &py), 1);
    int32_t xy[2], pz;
    ASSERT_EQ(pgxp_project_precise(int64_t(31) << 12, int64_t(17) << 12, int64_t(1000) << 12, 12, 31, 17, 1000, 200,
                                   160 << 16, 120 << 16, 1, 1, xy, &pz),
              1);
    EXPECT_EQ(px, xy[0]);
    EXPECT_EQ(py, xy[1]);
    EXPECT_NE(px & 0xFFFF, 0) << "a sub-pixel position";

    gte_precision_store_word(kProjectA, 14);
    psx_pgxp_cop2(nullptr, SWC2(14), w, kProjectA);
    psx_pgxp_load(nullptr, LW(8), kProjectA, w);
    psx_pgxp_store(nullptr, SW(8), kProjectA + 0x40, w);
    int32_t x, y;
    uint16_t z;
    EXPECT_EQ(pgxp_get_precise_vertex(kProjectA + 0x40, w, static_cast<int16_t>(w & 0xFFFF), static_cast<int16_t>(w >> 16),
                                      &x, &y, &z),
              2);
    EXPECT_EQ(x, px);
    EXPECT_EQ(y, py);
    EXPECT_EQ(z, 1000u);
}

// In CPU mode MVMVA takes precise IR1-IR3 operands: from the shadow MTC2
// gave IR1, then from the scalar the first MVMVA left in IR1. The results
// reach memory through MFC2 and SH.
TEST_F(PgxpProject, MvmvaWithTheIrVectorKeepsPreciseOperands) {
    constexpr uint32_t kScratch = 0x80006000u, kB = 0x80006100u;
    constexpr uint32_t MVMVA_RT_IR = 0x12 | (1u << 19) | (0u << 17) | (3u << 15) | (3u << 13);
    const uint32_t MFC2_r10_MAC1 = (0x12u << 26) | (10u << 16) | (25u << 11);
    pgxp_set_cpu_mode(1);
    CPUState cpu;
    std::memset(&cpu, 0, sizeof cpu);
    gte_write_ctrl(&cpu, 0, 0x1000);
    gte_write_ctrl(&cpu, 2, 0x1000);
    gte_write_ctrl(&cpu, 4, 0x1000);
    seed_reg(8, kScratch, 2, fx(2.5), 0, 0);
    gte_write_data(&cpu, 9, 2);
    psx_pgxp_cop2(nullptr, MTC2(8, 9), 2, 0);  // IR1 = 2 (precisely 2.5)
    gte_write_data(&cpu, 10, 0);
    gte_write_data(&cpu, 11, 0);
    auto mac1_to_memory = [&](uint32_t value) {
        ASSERT_EQ(cpu.gte_data[25], value);
        psx_pgxp_cop2(nullptr, MFC2_r10_MAC1, value, 0);
        psx_pgxp_store(nullptr, SH(10), kB, value);
    };

    psx_hle_gte_execute(&cpu, MVMVA_RT_IR);  // MAC1 = 1.0 x IR1
    mac1_to_memory(2);
    EXPECT_EQ(shadow(0, kB).x, fx(2.5));
    EXPECT_EQ(shadow(0, kB).flags & PGXP_X_VALID, uint32_t(PGXP_X_VALID));

    gte_write_ctrl(&cpu, 0, 0x1800);
    psx_hle_gte_execute(&cpu, MVMVA_RT_IR);  // MAC1 = 1.5 x IR1, IR1 precise from the last result
    mac1_to_memory(3);
    EXPECT_EQ(shadow(0, kB).x, fx(3.75));
    EXPECT_EQ(shadow(0, kB).flags & PGXP_X_VALID, uint32_t(PGXP_X_VALID));

    // Outside CPU mode the results are bare.
    pgxp_set_cpu_mode(0);
    psx_hle_gte_execute(&cpu, MVMVA_RT_IR);
    EXPECT_EQ(shadow(2, 25).flags, 0u);
}

TEST_F(PgxpProject, CorrectionEntryTurnsAmbiguousThenStale) {
    gte_geometry_correction_set(1);
    PgxpCamera cam(200);
    cam.rtps(11, 11, 1000);  // 162.2, 122.2 (away from whole pixels: the GTE's reciprocal rounds down)
    const uint32_t p = cam.sxy2();
    int32_t x = 0, y = 0;
    EXPECT_EQ(gte_geometry_correction_lookup(p, &x, &y), 1);
    EXPECT_NEAR(x, fx(162.2), 512);
    cam.rtps(12, 11, 1000);  // 162.4: the same point, another position
    ASSERT_EQ(cam.sxy2(), p);
    EXPECT_EQ(gte_geometry_correction_lookup(p, &x, &y), 0);
    uint32_t lookups, hits, stale, ambiguous;
    gte_geometry_correction_stats(&lookups, &hits, &stale, &ambiguous);
    EXPECT_EQ(ambiguous, 1u);
    gte_precision_timeline_invalidate();
    EXPECT_EQ(gte_geometry_correction_lookup(p, &x, &y), 0);
    gte_geometry_correction_stats(&lookups, &hits, &stale, &ambiguous);
    EXPECT_EQ(stale, 1u);
    EXPECT_EQ(lookups, 3u);
    EXPECT_EQ(hits, 1u);
}

TEST_F(PgxpProject, FrameGenerationEntryLastsFourFrames) {
    const uint64_t saved = s_frame_count;
    gte_fg_source_set(1);
    ASSERT_EQ(gte_fg_source_enabled(), 1);
    s_frame_count = 100;
    PgxpCamera cam(200);
    cam.rtps(10, 10, 1000);
    uint32_t out[2][6];
    s_frame_count = 104;
    EXPECT_EQ(gte_fg_source_lookup(cam.sxy2(), out), 1);
    EXPECT_EQ(static_cast<int32_t>(out[0][4]), 1000) << "camera z";
    s_frame_count = 105;
    EXPECT_EQ(gte_fg_source_lookup(cam.sxy2(), out), 0);
    s_frame_count = saved;
}

}  // namespace
