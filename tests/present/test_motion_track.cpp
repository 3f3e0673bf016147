// Guest motion tracking: pairing values across frames, the tests of a pair
// and the blends written back into guest memory (a fake guest memory stands
// in for the mod interface's accessors).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "present/motion/motion_track.h"

namespace {

// Sixty-four kilobytes of pretend guest memory, shared by the whole test program. The accessors
// below mask each address to 16 bits, so no address can index outside the vector; SetUp zeroes it,
// so nothing written by one test reaches the next.
std::vector<uint8_t> s_motion_ram(0x10000);

// The mask also clears the low two bits, so address 0x203 reads the word at 0x200, and the highest
// word starts at 0xFFFC and ends exactly at the end of the vector.
uint32_t mt_fake_word(uint32_t a) {
    uint32_t v;
    std::memcpy(&v, &s_motion_ram[a & 0xFFFCu], 4);
    return v;
}
// The half comes back zero-extended: a stored -1 reads as 65535, so a test expecting a negative
// value has to convert it to int16_t first.
uint32_t mt_fake_half(uint32_t a) {
    uint16_t v;
    std::memcpy(&v, &s_motion_ram[a & 0xFFFEu], 2);
    return v;
}
void mt_fake_write_word(uint32_t a, uint32_t v) { std::memcpy(&s_motion_ram[a & 0xFFFCu], &v, 4); }
void mt_fake_write_half(uint32_t a, uint32_t v) {
    const uint16_t h = uint16_t(v);
    std::memcpy(&s_motion_ram[a & 0xFFFEu], &h, 2);
}

// Fixture giving each test a cleared memory and its own tracking set. The guest accessors belong
// to the module and not to a set, so they are swapped for the fakes here and put back afterwards;
// otherwise later tests in the same program would still read this memory.
class MotionTrack : public ::testing::Test {
  protected:
    void SetUp() override {
        psx_motion_get_guest_access(&saved_);
        // Static, so the table outlives SetUp and is still there while the test body runs.
        static const PsxMotionGuestAccess fake = {mt_fake_word, mt_fake_half, mt_fake_write_word,
                                                  mt_fake_write_half};
        psx_motion_set_guest_access(&fake);
        std::fill(s_motion_ram.begin(), s_motion_ram.end(), 0);
        // Room for 16 tracked values per frame. If creation fails the test body is skipped, but
        // TearDown still runs and destroys a null set, which CreateAndTrackRefusals shows to be
        // accepted.
        set_ = psx_motion_set_create(16);
        ASSERT_NE(set_, nullptr);
    }
    void TearDown() override {
        psx_motion_set_destroy(set_);
        psx_motion_set_guest_access(&saved_);
    }
    static void put_matrix(uint32_t address, const int16_t m[9], int32_t tx, int32_t ty, int32_t tz) {
        PSXMotionMatrix mm{};
        // The nine elements are given row by row: index 5 lands in row 1, column 2.
        for (int i = 0; i < 9; ++i) mm.m[i / 3][i % 3] = m[i];
        mm.t[0] = tx;
        mm.t[1] = ty;
        mm.t[2] = tz;
        psx_motion_write_matrix(address, &mm, 1);
    }
    static void put_halves(uint32_t address, int16_t a, int16_t b, int16_t c) {
        mt_fake_write_half(address, uint16_t(a));
        mt_fake_write_half(address + 2, uint16_t(b));
        mt_fake_write_half(address + 4, uint16_t(c));
    }
    // One frame: stamp, the values tracked by `fill`, prepared.
    template <typename Fill>
    uint32_t frame(uint32_t stamp, Fill fill, const PsxMotionLimits* limits = nullptr, PsxMotionStats* st = nullptr) {
        // The order is fixed: tracking is refused while no frame is open, and pairs exist only
        // once prepare has run. Each call leaves its frame as the history of the next one, so a
        // test needs two calls to get a pair. The result is compared with the number of pairs.
        psx_motion_begin(set_, stamp);
        fill();
        return psx_motion_prepare(set_, limits, st);
    }
    PsxMotionGuestAccess saved_{};
    PsxMotionSet* set_ = nullptr;
};

// Rotation about z by `deg` degrees in 4.12.
void mt_rot_z(double deg, int16_t out[9]) {
    // 4096 stands for 1.0. Rounding to the nearest matters: at 90 degrees the cosine is a tiny
    // non-zero number and must become 0, and the sine must become 4096, not 4095.
    const double r = deg * 3.14159265358979323846 / 180.0, c = std::cos(r) * 4096, s = std::sin(r) * 4096;
    const double m[9] = {c, -s, 0, s, c, 0, 0, 0, 4096};
    for (int i = 0; i < 9; ++i) out[i] = int16_t(std::lround(m[i]));
}

TEST_F(MotionTrack, IdentityIsFnv1aOverTwelveBytes) {
    // The fixed value pins the hash itself, so any change to its constants or byte order shows up
    // here. The second check shows that the order of the three inputs counts.
    EXPECT_EQ(psx_motion_identity(1, 2, 3), 0x794671B5u);
    EXPECT_NE(psx_motion_identity(1, 2, 3), psx_motion_identity(3, 2, 1));
}

TEST_F(MotionTrack, CreateAndTrackRefusals) {
    EXPECT_EQ(psx_motion_set_create(0), nullptr);
    PsxMotionSet* one = psx_motion_set_create(1);
    ASSERT_NE(one, nullptr);
    // Has to come before the first begin, since that is the only time this set has no frame open.
    EXPECT_EQ(psx_motion_track(one, 6, 0x100, 1), 0) << "no frame open";
    psx_motion_begin(one, 1);
    // Kinds 0 and 8 lie just outside the accepted ones. Refused calls must not use up the single
    // slot, or the valid track that follows would fail too.
    EXPECT_EQ(psx_motion_track(one, 0, 0x100, 1), 0);
    EXPECT_EQ(psx_motion_track(one, 8, 0x100, 1), 0);
    EXPECT_EQ(psx_motion_track(one, 6, 0x100, 1), 1);
    EXPECT_EQ(psx_motion_track(one, 6, 0x104, 1), 0) << "full";
    EXPECT_EQ(psx_motion_track(nullptr, 6, 0x100, 1), 0);
    psx_motion_set_destroy(one);
    psx_motion_set_destroy(nullptr);
    // Filled with ones so that a zero afterwards proves that prepare cleared the statistics even
    // without a set.
    PsxMotionStats st{1, 1, 1, 1, 1};
    EXPECT_EQ(psx_motion_prepare(nullptr, nullptr, &st), 0u);
    EXPECT_EQ(st.records, 0u);
}

TEST_F(MotionTrack, DuplicatesKeepTheLaterTrack) {
    mt_fake_write_word(0x200, 100);
    frame(1, [&] { psx_motion_track(set_, 6, 0x200, 7); });
    PsxMotionStats st{};
    frame(2, [&] {
        mt_fake_write_word(0x200, 110);
        psx_motion_track(set_, 6, 0x200, 7);
        mt_fake_write_word(0x200, 120);
        psx_motion_track(set_, 6, 0x200, 7);
    }, nullptr, &st);
    EXPECT_EQ(st.records, 1u);
    EXPECT_EQ(st.pairs, 1u);
    EXPECT_EQ(st.frame_gap, 1u);
    int32_t v = 0;
    EXPECT_EQ(psx_motion_blend_at(set_, 6, 0x200, &v, 0.5), 1);
    // The numbers tell the two tracks apart: keeping the earlier one, 110, would give 105 half way
    // from 100.
    EXPECT_EQ(v, 110) << "between 100 and the later track, 120";
}

TEST_F(MotionTrack, AngleTripleWrapsTheShorterWay) {
    put_halves(0x300, 4090, 100, 2000);
    frame(1, [&] { psx_motion_track(set_, 5, 0x300, 1); });
    put_halves(0x300, 10, 4000, 2000);
    ASSERT_EQ(frame(2, [&] { psx_motion_track(set_, 5, 0x300, 1); }), 1u);
    psx_motion_apply(set_, 0.5);
    // 4090 -> 10 through 0 (16 units), 100 -> 4000 backwards through 0 (196).
    EXPECT_EQ(mt_fake_half(0x300), 2u);
    // 100 - 196 / 2 = 2. Going the long way, up through 2050, would be the result of blending the
    // plain numbers.
    EXPECT_EQ(mt_fake_half(0x302), 2u);
    EXPECT_EQ(mt_fake_half(0x304), 2000u);
    int32_t v[3] = {};
    // The apply above has already overwritten the memory with blended angles, yet this still
    // blends 4090 towards 10: the set works from the values it tracked. A quarter of 16 gives 4094
    // and a quarter of 196 gives 51. The results are masked because only the angle within a turn
    // matters.
    EXPECT_EQ(psx_motion_blend_at(set_, 5, 0x300, v, 0.25), 1);
    EXPECT_EQ(v[0] & 4095, 4094);
    EXPECT_EQ(v[1] & 4095, 51);
    // A limit of 0.01 radians (6.5 units) turns the pair down.
    const PsxMotionLimits tight{0, 0.01};
    PsxMotionStats st{};
    // From 10 to 20 is 10 units, about 0.015 radians, so this one angle is enough to reject the
    // whole triple.
    put_halves(0x300, 20, 4000, 2000);
    frame(3, [&] { psx_motion_track(set_, 5, 0x300, 1); }, &tight, &st);
    EXPECT_EQ(st.rejected, 1u);
}

TEST_F(MotionTrack, DistanceLimitScalesWithTheGap) {
    struct Row {
        int32_t moved;
        uint32_t pairs, rejected;
    };
    // The limit is per frame. Stamps 1 and 3 are two frames apart, so 10 allows a move of 20:
    // exactly 20 passes in either direction and 25 does not.
    const PsxMotionLimits limits{10, 0};
    for (const Row& r : {Row{25, 0, 1}, Row{20, 1, 0}, Row{-20, 1, 0}}) {
        // Drops the previous row's frames, so that each row pairs only its own two.
        psx_motion_invalidate(set_);
        mt_fake_write_word(0x400, 1000);
        mt_fake_write_word(0x404, 0);
        mt_fake_write_word(0x408, 0);
        frame(1, [&] { psx_motion_track(set_, 3, 0x400, 9); }, &limits);
        mt_fake_write_word(0x400, uint32_t(1000 + r.moved));
        PsxMotionStats st{};
        frame(3, [&] { psx_motion_track(set_, 3, 0x400, 9); }, &limits, &st);
        EXPECT_EQ(st.frame_gap, 2u);
        EXPECT_EQ(st.pairs, r.pairs) << r.moved;
        EXPECT_EQ(st.rejected, r.rejected) << r.moved;
        psx_motion_apply(set_, 0.5);
        // A rejected pair must leave memory alone, so the full move stays in place; an accepted
        // one is written back half way, 1010 for a move of 20.
        EXPECT_EQ(int32_t(mt_fake_word(0x400)), r.pairs ? 1000 + r.moved / 2 : 1000 + r.moved);
    }
}

TEST_F(MotionTrack, PairingNeedsKeyGapAndHistory) {
    mt_fake_write_word(0x500, 5);
    struct Row {
        const char* what;
        uint32_t second_stamp, second_key;
        bool invalidate;
        uint32_t pairs, rejected, unpaired;
    };
    // Pairs are looked up by address. A known address with another key counts as rejected, while a
    // stamp gap of 0 or more than 8, or an invalidated history, leaves the value unpaired.
    const Row rows[] = {
        {"paired", 2, 1, false, 1, 0, 0},
        {"gap 8", 9, 1, false, 1, 0, 0},
        {"gap 9", 10, 1, false, 0, 0, 1},
        {"same stamp", 1, 1, false, 0, 0, 1},
        {"another key", 2, 2, false, 0, 1, 0},
        {"invalidated", 2, 1, true, 0, 0, 1},
    };
    for (const Row& r : rows) {
        psx_motion_invalidate(set_);
        frame(1, [&] { psx_motion_track(set_, 6, 0x500, 1); });
        if (r.invalidate) psx_motion_invalidate(set_);
        PsxMotionStats st{};
        frame(r.second_stamp, [&] {
            psx_motion_track(set_, 6, 0x500, r.second_key);
            psx_motion_track(set_, 6, 0x504, r.second_key);  // new this frame
        }, nullptr, &st);
        EXPECT_EQ(st.pairs, r.pairs) << r.what;
        EXPECT_EQ(st.rejected, r.rejected) << r.what;
        // The extra one is the value at 0x504, which has no predecessor in any row.
        EXPECT_EQ(st.unpaired, r.unpaired + 1) << r.what;
    }
}

TEST_F(MotionTrack, BlendAtAnswersByKind) {
    mt_fake_write_word(0x600, 42);
    frame(1, [&] { psx_motion_track(set_, 6, 0x600, 1); });
    int32_t v[3] = {};
    // Three answers are told apart: -1 when nothing is tracked there under that kind, 0 when the
    // current value is given unblended, and 1 for a real blend.
    EXPECT_EQ(psx_motion_blend_at(set_, 3, 0x600, v, 0.5), -1) << "tracked under another kind";
    EXPECT_EQ(psx_motion_blend_at(set_, 6, 0x604, v, 0.5), -1) << "never tracked";
    EXPECT_EQ(psx_motion_blend_at(set_, 6, 0x600, v, 0.5), 0) << "no pair: the current value";
    EXPECT_EQ(v[0], 42);
    // Unsorted (before prepare): the last track of the address.
    psx_motion_begin(set_, 2);
    mt_fake_write_word(0x600, 43);
    psx_motion_track(set_, 6, 0x600, 1);
    mt_fake_write_word(0x600, 44);
    psx_motion_track(set_, 6, 0x600, 1);
    EXPECT_EQ(psx_motion_blend_at(set_, 6, 0x600, v, 0.5), 0);
    EXPECT_EQ(v[0], 44);
    psx_motion_invalidate(set_);
    EXPECT_EQ(psx_motion_blend_at(set_, 6, 0x600, v, 0.5), -1) << "no frame open";
}

TEST_F(MotionTrack, MatricesBlendByQuaternion) {
    int16_t a[9], b[9];
    mt_rot_z(0, a);
    mt_rot_z(90, b);
    put_matrix(0x700, a, 0, 100, -50);
    frame(1, [&] { psx_motion_track(set_, 1, 0x700, 1); });
    put_matrix(0x700, b, 10, 200, -51);
    ASSERT_EQ(frame(2, [&] { psx_motion_track(set_, 1, 0x700, 1); }), 1u);
    PSXMotionMatrix m{};
    EXPECT_EQ(psx_motion_blend_at(set_, 1, 0x700, &m, 0.5), 1);
    // Half way between 0 and 90 degrees is 45, and cos 45 * 4096 is about 2896. Averaging the
    // elements would give 2048 and shrink the matrix, which is what the quaternion avoids.
    EXPECT_NEAR(m.m[0][0], 2896, 1);
    EXPECT_NEAR(m.m[1][0], 2896, 1);
    EXPECT_NEAR(m.m[0][1], -2896, 1);
    EXPECT_EQ(m.m[2][2], 4096);
    EXPECT_EQ(m.t[0], 5);
    EXPECT_EQ(m.t[1], 150);
    EXPECT_EQ(m.t[2], -51) << "-50.5 rounds away from zero";
    psx_motion_apply(set_, 0.5);
    PSXMotionMatrix g{};
    psx_motion_read_matrix(0x700, &g);
    // What apply writes into memory must be the same matrix, byte for byte, as blend_at answered
    // for the same fraction.
    EXPECT_TRUE(std::memcmp(&g, &m, sizeof g) == 0);
    // Kind 2 keeps the current rotation and writes the translation only.
    put_matrix(0x700, b, 10, 200, -51);
    psx_motion_invalidate(set_);
    put_matrix(0x700, a, 0, 100, -50);
    frame(1, [&] { psx_motion_track(set_, 2, 0x700, 1); });
    put_matrix(0x700, b, 10, 200, -51);
    frame(2, [&] { psx_motion_track(set_, 2, 0x700, 1); });
    mt_fake_write_half(0x700, 1234);  // changed behind the set's back: not rewritten
    psx_motion_apply(set_, 0.5);
    psx_motion_read_matrix(0x700, &g);
    EXPECT_EQ(g.m[0][0], 1234);
    EXPECT_EQ(g.t[1], 150);
    // A turn beyond the angle limit is rejected.
    psx_motion_invalidate(set_);
    // 90 degrees is about 1.57 radians, above the limit of 1.0.
    const PsxMotionLimits limits{0, 1.0};
    put_matrix(0x700, a, 0, 0, 0);
    frame(1, [&] { psx_motion_track(set_, 1, 0x700, 1); }, &limits);
    put_matrix(0x700, b, 0, 0, 0);
    PsxMotionStats st{};
    frame(2, [&] { psx_motion_track(set_, 1, 0x700, 1); }, &limits, &st);
    EXPECT_EQ(st.rejected, 1u);
}

TEST_F(MotionTrack, ReflectionsBlendOnlyInBothFrames) {
    int16_t a[9], b[9];
    mt_rot_z(0, a);
    mt_rot_z(40, b);
    int16_t ra[9], rb[9];
    std::memcpy(ra, a, sizeof a);
    std::memcpy(rb, b, sizeof b);
    // Negating the third row turns a rotation into a reflection, with determinant -1, which no
    // quaternion can express directly.
    for (int i = 6; i < 9; ++i) {
        ra[i] = int16_t(-ra[i]);
        rb[i] = int16_t(-rb[i]);
    }
    // Both frames reflections: blended, and still a reflection.
    put_matrix(0x800, ra, 0, 0, 0);
    frame(1, [&] { psx_motion_track(set_, 7, 0x800, 1); });
    put_matrix(0x800, rb, 0, 0, 0);
    ASSERT_EQ(frame(2, [&] { psx_motion_track(set_, 7, 0x800, 1); }), 1u);
    PSXMotionMatrix m{};
    EXPECT_EQ(psx_motion_blend_at(set_, 7, 0x800, &m, 0.5), 1);
    EXPECT_NEAR(m.m[0][0], std::lround(std::cos(20 * 3.14159265358979323846 / 180) * 4096), 1);
    EXPECT_EQ(m.m[2][2], -4096);
    // A reflection in one frame only: rejected under the default limits, and
    // with a limit of 2 pi paired but not blended (the current value).
    struct Row {
        double angle;
        uint32_t pairs, rejected;
    };
    // 7.0 is above 2 pi, so the angle test lets the pair through. In both rows the blend must
    // still give the second frame's matrix unchanged, because there is no turn that leads from a
    // rotation to a reflection.
    for (const Row& r : {Row{0, 0, 1}, Row{7.0, 1, 0}}) {
        psx_motion_invalidate(set_);
        const PsxMotionLimits limits{0, r.angle};
        put_matrix(0x800, a, 0, 0, 0);
        frame(1, [&] { psx_motion_track(set_, 7, 0x800, 1); }, &limits);
        put_matrix(0x800, rb, 0, 0, 0);
        PsxMotionStats st{};
        frame(2, [&] { psx_motion_track(set_, 7, 0x800, 1); }, &limits, &st);
        EXPECT_EQ(st.pairs, r.pairs);
        EXPECT_EQ(st.rejected, r.rejected);
        psx_motion_blend_at(set_, 7, 0x800, &m, 0.5);
        for (int i = 0; i < 9; ++i) EXPECT_EQ(m.m[i / 3][i % 3], rb[i]) << i;
    }
}

TEST_F(MotionTrack, BlendMatrixHonoursTheLargestAngle) {
    int16_t a[9], b[9];
    mt_rot_z(0, a);
    mt_rot_z(30, b);  // 0.52 radians
    PSXMotionMatrix ma{}, mb{}, out{};
    for (int i = 0; i < 9; ++i) {
        ma.m[i / 3][i % 3] = a[i];
        mb.m[i / 3][i % 3] = b[i];
    }
    ma.t[0] = 0;
    mb.t[0] = 100;
    EXPECT_EQ(psx_motion_blend_matrix(&ma, &mb, &out, 0.5, 0.6), 1);
    EXPECT_EQ(out.t[0], 50);
    // 30 degrees is 0.52 radians: allowed by 0.6, refused by 0.5. A refusal still fills the
    // output, so a caller can use it without looking at the result.
    EXPECT_EQ(psx_motion_blend_matrix(&ma, &mb, &out, 0.5, 0.5), 0);
    EXPECT_TRUE(std::memcmp(&out, &mb, sizeof out) == 0) << "b copied";
    // Not rotations (a scaled matrix): element by element within 4096.
    PSXMotionMatrix sa{}, sb{};
    sa.m[0][0] = 8192;
    sb.m[0][0] = 10000;
    EXPECT_EQ(psx_motion_blend_matrix(&sa, &sb, &out, 0.5, 0), 1);
    // The elements differ by 1808, so they are averaged: (8192 + 10000) / 2. With 12289 the
    // difference is 4097, one too many, and the second matrix is copied.
    EXPECT_EQ(out.m[0][0], 9096);
    sb.m[0][0] = 12289;
    EXPECT_EQ(psx_motion_blend_matrix(&sa, &sb, &out, 0.5, 0), 0);
    EXPECT_EQ(out.m[0][0], 12289);
}

}  // namespace
