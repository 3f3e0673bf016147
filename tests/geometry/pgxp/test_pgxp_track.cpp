// PGXP tracking through loads, stores, ALU, multiply/divide and GTE
// transfers, driven with real instruction words.
#include <cmath>

#include "pgxp_fixture.h"

using namespace pgxp_test;

namespace {

class PgxpTrack : public PgxpTest {};

// kA and kB are the words under test. `seed_reg` works through a memory word, and kScratch keeps
// that traffic away from them.
constexpr uint32_t kA = 0x80004000u, kB = 0x80004010u, kScratch = 0x80004100u;

TEST_F(PgxpTrack, LoadOfAWordChangedInItsLowHalfKeepsOnlyY) {
    seed_word(kA, word_of(10, 20), fx(10.5), fx(20.25), 9);
    // The game's word now says 11 where the shadow was made for 10, so the precise 10.5 no longer
    // describes x. The high half still matches 20, so 20.25 stays usable.
    psx_pgxp_load(nullptr, LW(8), kA, word_of(11, 20));
    const Shadow r = shadow(1, 8);
    EXPECT_EQ(r.current, 1);
    EXPECT_EQ(r.flags & 7u, uint32_t(PGXP_Y_VALID));
    // The load corrects the memory shadow as well as the register, so a second load of the same
    // word does not bring the old x back.
    const Shadow m = shadow(0, kA);
    EXPECT_EQ(m.flags & 7u, uint32_t(PGXP_Y_VALID));
    EXPECT_EQ(m.value, word_of(11, 20));
}

TEST_F(PgxpTrack, HalfwordLoadFromTheHighHalfTakesY) {
    seed_word(kA, word_of(10, -20), fx(10.5), fx(-19.75), 0);
    // Offset 2 picks the high half, FFECh = -20, which the CPU sign-extends to FFFFFFECh. Its
    // precise value -19.75 moves from y to the register's x.
    psx_pgxp_load(nullptr, LH(8), kA + 2, 0xFFFFFFECu);
    const Shadow r = shadow(1, 8);
    EXPECT_EQ(r.x, fx(-19.75));
    // The register's high half is only sign extension: FFFFh is -1, which is FFFF0000h in 16.16
    // fixed point.
    EXPECT_EQ(static_cast<uint32_t>(r.y), 0xFFFF0000u);
    EXPECT_EQ(r.flags, 3u);
}

TEST_F(PgxpTrack, HalfwordAndByteStoresReplaceOneHalf) {
    // SH of a GTE-derived x into the high half: y takes it, x stays valid,
    // depth goes.
    seed_word(kA, word_of(10, 20), fx(10.5), fx(20.25), 9);
    seed_reg(8, kScratch, word_of(30, 0), fx(30.75), 0, 5);
    psx_pgxp_store(nullptr, SH(8), kA + 2, word_of(30, 0));
    Shadow m = shadow(0, kA);
    EXPECT_EQ(m.value, word_of(10, 30));
    EXPECT_EQ(m.y, fx(30.75));
    EXPECT_EQ(m.x, fx(10.5));
    EXPECT_EQ(m.flags & 7u, 3u);
    EXPECT_EQ(m.z, 0u);
    // SB into the low half drops x only.
    psx_pgxp_store(nullptr, SB(0), kA + 1, 0);
    m = shadow(0, kA);
    // The word is unchanged, yet x still loses its precision: a byte store invalidates the half it
    // touches without comparing values.
    EXPECT_EQ(m.flags & 3u, uint32_t(PGXP_Y_VALID));
    EXPECT_EQ(m.value, word_of(10, 30));  // byte 1 of 000Ah is already 0
}

TEST_F(PgxpTrack, AdditionCarryingIntoTheHighHalfIsBare) {
    pgxp_set_cpu_mode(1);
    // FFF0h is -16 as a signed halfword, and -15.5 is a precise value whose whole part rounds down
    // to it.
    seed_reg(8, kScratch, 0x0000FFF0u, fx(-15.5) + 0x10000 * 0, 0, 0);
    seed_reg(9, kScratch + 4, 0x00000020u, fx(32.5), 0, 0);
    // FFF0h + 20h = 10010h: the carry changes the high half, so the two halves can no longer be
    // tracked apart. The result stays current but has no valid part.
    psx_pgxp_alu(nullptr, r_type(8, 9, 10, 0x21), 0x00010010u, 0x0000FFF0u, 0x00000020u);
    const Shadow r = shadow(1, 10);
    EXPECT_EQ(r.current, 1);
    EXPECT_EQ(r.flags, 0u);
    // Without a carry the precise parts add.
    psx_pgxp_alu(nullptr, r_type(9, 9, 11, 0x21), 0x40u, 0x20u, 0x20u);
    // 32.5 + 32.5 = 65.0 while the integer sum 40h is 64. The fractions add up to a whole pixel,
    // and that must not count as a mismatch.
    EXPECT_EQ(shadow(1, 11).x, fx(65.0));
    EXPECT_EQ(shadow(1, 11).flags & 3u, 3u);
}

TEST_F(PgxpTrack, CpuModeDivisionReachesMemoryThroughAHalfwordStore) {
    pgxp_set_cpu_mode(1);
    seed_reg(8, kScratch, 100, fx(100.5), 0, 0);
    // The divisor needs a tracked value of its own before the division can produce a precise
    // quotient.
    psx_pgxp_alu(nullptr, i_type(0x09, 0, 9, 2), 2, 0, 2);  // ADDIU r9, r0, 2
    // The integer quotient is 50 with remainder 0, while the precise one is 100.5 / 2 = 50.25. It
    // has to survive LO, MFLO and the halfword store to reach kB.
    psx_pgxp_muldiv(nullptr, r_type(8, 9, 0, 0x1A), 0, 50, 100, 2);
    psx_pgxp_alu(nullptr, r_type(0, 0, 10, 0x12), 50, 0, 0);  // MFLO r10
    psx_pgxp_store(nullptr, SH(10), kB, 50);
    const Shadow m = shadow(0, kB);
    EXPECT_EQ(m.x, static_cast<int32_t>(std::floor(50.25 * 65536)));
    EXPECT_EQ(m.flags & (PGXP_X_VALID | PGXP_X_LOOSE), uint32_t(PGXP_X_VALID));
}

TEST_F(PgxpTrack, MoveToSxypPushesTheFifo) {
    pgxp_test_seed_gte_sxy(0, 0x10, fx(16.1), 0, 0, 1);
    pgxp_test_seed_gte_sxy(1, 0x11, fx(17.1), 0, 0, 1);
    pgxp_test_seed_gte_sxy(2, 0x12, fx(18.1), 0, 0, 1);
    seed_reg(8, kScratch, 0x13, fx(19.1), 0, 0);
    pgxp_test_seed_gte_sxy(0, 0x10, fx(16.1), 0, 0, 1);  // seed_reg used SXY2: restore it
    pgxp_test_seed_gte_sxy(2, 0x12, fx(18.1), 0, 0, 1);
    pgxp_gte_reg_written(15, 0x13);
    psx_pgxp_cop2(nullptr, MTC2(8, 15), 0x13, 0);
    int32_t x[4];
    uint32_t v[4];
    for (int i = 0; i < 4; ++i) pgxp_test_get_gte_sxy(i, &v[i], &x[i], nullptr, nullptr, nullptr);
    // Each entry moves down one place and 16.1 falls out. The new 19.1 lands in SXY2, and index 3
    // shows the same value because SXYP mirrors SXY2.
    EXPECT_EQ(x[0], fx(17.1));
    EXPECT_EQ(x[1], fx(18.1));
    EXPECT_EQ(x[2], fx(19.1));
    EXPECT_EQ(x[3], fx(19.1));
}

TEST_F(PgxpTrack, FlaggedSxyStoreAcceptsBit11AndRefusesBit10) {
    const uint32_t g = word_of(100, 50);
    pgxp_test_seed_gte_sxy(2, g, fx(100.25), fx(50.25), 40, 1);
    // The x half is 100 = 64h, and setting bit 11 makes it 864h = 2148. The precise x moves by the
    // same 2048 pixels, from 100.25 to 2148.25, and keeps its fraction.
    EXPECT_EQ(pgxp_store_flagged_gte_sxy(kA, 14, g, g ^ 0x0800u), 1);
    const Shadow m = shadow(0, kA);
    EXPECT_EQ(m.value, g ^ 0x0800u);
    EXPECT_EQ(m.x, fx(100.25) + 0x0800 * 65536);
    // Bit 10 is no accepted flag, so the changed word counts as a different value and the call
    // reports 0.
    EXPECT_EQ(pgxp_store_flagged_gte_sxy(kB, 14, g, g ^ 0x0400u), 0);
}

}  // namespace
