// GTE projection capture and replay on the real GTE: projections captured in
// real frames, paired with the frame before, and replayed with blended
// matrices inside render passes (guest time frozen as a pass freezes it).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>

#include "core/clock/clock.h"
#include "core/clock/clock_scale.h"
#include "core/cpu/cpu_state.h"
#include "geometry/gte.h"
#include "present/motion/projection_capture.h"

namespace {

// Runs projection commands on a real GTE state and checks how a capture records them, pairs them
// with the frame before and, on replay, projects with a matrix blended between the two. A frame is
// a capture begin, some commands, and a capture end that takes the frame gap and the movement
// limit. Two such frames give a replay something to blend, and a replay works only while
// pass_begin holds guest time frozen. The commands reach the capture through the global hook
// g_psx_projection_command, which is null outside an active capture or replay, so each test must
// leave it cleared.
constexpr uint32_t kRtps = 0x4A180001u & 0x1FFFFFFu;  // RTPS with sf
// The mask keeps the low 25 bits, the command part of the instruction word: 0x4A280030 becomes
// 0x280030.
constexpr uint32_t kRtpt = 0x4A280030u & 0x1FFFFFFu;  // RTPT with sf
constexpr double kPcPi = 3.14159265358979323846;

// A guest's GTE: camera H = 200h, centre (160, 120), a rotation about y and
// a translation, one or three vertices.
struct Gte {
    CPUState cpu;
    Gte() {
        // Zeroes every register, so two Gte objects given the same pose hold identical control
        // registers and can be compared with memcmp.
        std::memset(&cpu, 0, sizeof cpu);
        // Control registers 24 and 25 hold the screen centre in 16.16 fixed point, hence the
        // shift; register 26 holds H as a plain integer.
        gte_write_ctrl(&cpu, 24, 160u << 16);
        gte_write_ctrl(&cpu, 25, 120u << 16);
        gte_write_ctrl(&cpu, 26, 0x200);
        pose(0, 0, 0, 1000);
        // At depth 1000 with H = 512 this vertex lands about 100 * 512 / 1000 = 51 pixels right of
        // the centre, far enough for a turn to change the result.
        vertex(0, 100, 0, 0);
        // Register 31 is the MIPS return address; a fixed value makes each command look as if it
        // came from the same call.
        cpu.gpr[31] = 0x80012340u;
    }
    // Writes a rotation about y in the GTE's 4.12 format, where 4096 is 1.0. At 20 degrees the
    // cosine becomes 3849 and the sine 1401. Registers 0 to 4 hold the nine matrix entries two to
    // a word, with the last one alone in register 4; registers 5 to 7 hold the translation.
    void pose(double deg, int32_t tx, int32_t ty, int32_t tz) {
        const double r = deg * kPcPi / 180.0;
        const int16_t c = int16_t(std::lround(std::cos(r) * 4096)), s = int16_t(std::lround(std::sin(r) * 4096));
        // Going through uint16_t stops a negative low entry, such as -s, from sign-extending over
        // the high half.
        auto pack = [](int16_t lo, int16_t hi) { return uint32_t(uint16_t(lo)) | uint32_t(uint16_t(hi)) << 16; };
        gte_write_ctrl(&cpu, 0, pack(c, 0));
        gte_write_ctrl(&cpu, 1, pack(s, 0));
        gte_write_ctrl(&cpu, 2, pack(4096, 0));
        gte_write_ctrl(&cpu, 3, pack(int16_t(-s), 0));
        gte_write_ctrl(&cpu, 4, uint16_t(c));
        gte_write_ctrl(&cpu, 5, uint32_t(tx));
        gte_write_ctrl(&cpu, 6, uint32_t(ty));
        gte_write_ctrl(&cpu, 7, uint32_t(tz));
    }
    // Vertex n (0 to 2) uses data registers 2n and 2n + 1: x and y packed in the first, z in the
    // second.
    void vertex(int n, int16_t x, int16_t y, int16_t z) {
        gte_write_data(&cpu, uint32_t(2 * n), uint32_t(uint16_t(x)) | uint32_t(uint16_t(y)) << 16);
        gte_write_data(&cpu, uint32_t(2 * n + 1), uint32_t(uint16_t(z)));
    }
    // The result is the newest screen point, x in the low half and y in the high half, both
    // signed.
    uint32_t rtps() {
        psx_hle_gte_execute(&cpu, kRtps);
        return cpu.gte_data[14];  // SXY2
    }
    // The newest depth. With no rotation and a vertex at z = 0 it equals the translation's z,
    // which lets a test read off which matrix was used.
    uint32_t sz3() const { return cpu.gte_data[19]; }
};

class ProjectionCapture : public ::testing::Test {
  protected:
    // Ends a pass that a failed ASSERT left open before anything else, because the freeze would
    // otherwise carry over into the next test. The hook is global and is cleared for the same
    // reason.
    void TearDown() override {
        pass_end();
        psx_projection_destroy(cap_);
        psx_projection_reset_session();
        g_psx_projection_command = nullptr;
    }
    void pass_begin() {
        // An ASSERT in a helper leaves only the helper, so in_pass_ stays false on failure and
        // pass_end will not undo a freeze that never began.
        ASSERT_EQ(psx_cycle_freeze_begin(&save_, 0, nullptr), 1);
        in_pass_ = true;
    }
    // Can be called repeatedly, which lets TearDown call it whether or not the test already did.
    void pass_end() {
        if (in_pass_) psx_cycle_freeze_end(&save_);
        in_pass_ = false;
    }
    PsxProjectionStats stats() const {
        PsxProjectionStats s{};
        psx_projection_stats(cap_, &s);
        return s;
    }
    // One real frame of one RTPS at the pose.
    void frame(double deg, int32_t tz, int32_t gap = 1, int32_t move = 100) {
        psx_projection_capture_begin(cap_);
        gte_.pose(deg, 0, 0, tz);
        gte_.rtps();
        // The gap and the movement limit given here apply to pairing this frame with the one
        // before; the counters read afterwards describe this frame.
        psx_projection_capture_end(cap_, gap, move);
    }
    // Tests that make several captures destroy each one and set this back to null, or TearDown
    // would destroy it again.
    PsxProjectionCapture* cap_ = nullptr;
    Gte gte_;
    PsxCycleSave save_{};
    bool in_pass_ = false;
};

TEST_F(ProjectionCapture, CapacityOutsideTheRangeIsRefused) {
    struct Row {
        uint32_t capacity;
        bool made;
    };
    // Both ends of the accepted range, 1 and 262144, and the first value beyond each.
    for (const Row& r : {Row{0, false}, Row{1, true}, Row{262144, true}, Row{262145, false}}) {
        PsxProjectionCapture* c = psx_projection_create(r.capacity);
        EXPECT_EQ(c != nullptr, r.made) << r.capacity;
        psx_projection_destroy(c);
    }
    psx_projection_destroy(nullptr);
    // Starts with ones so that the check can tell a cleared record from an untouched one: a null
    // capture still fills it with zeros.
    PsxProjectionStats s{1, 1, 1, 1, 1, 1, 1};
    psx_projection_stats(nullptr, &s);
    EXPECT_EQ(s.captured, 0u);
}

TEST_F(ProjectionCapture, GapDecidesWhetherFramesPair) {
    struct Row {
        int32_t gap;
        uint32_t paired, unmatched;
    };
    // Gaps of 1 to 8 pair; 9, 0 and negative gaps leave the command unmatched although an
    // identical one was captured just before.
    for (const Row& r : {Row{1, 1, 0}, Row{8, 1, 0}, Row{9, 0, 1}, Row{0, 0, 1}, Row{-1, 0, 1}}) {
        cap_ = psx_projection_create(64);
        frame(0, 1000);
        EXPECT_EQ(stats().unmatched, 1u) << "the first frame has no partner";
        frame(0, 1000, r.gap);
        // Counts the latest frame only; a running total would be 2 here.
        EXPECT_EQ(stats().captured, 1u);
        EXPECT_EQ(stats().paired, r.paired) << r.gap;
        EXPECT_EQ(stats().unmatched, r.unmatched) << r.gap;
        EXPECT_EQ(g_psx_projection_command, nullptr) << "unhooked between frames";
        psx_projection_destroy(cap_);
        cap_ = nullptr;
    }
}

TEST_F(ProjectionCapture, TranslationLimitIsGapTimesMove) {
    struct Row {
        int32_t gap, move, moved;
        uint32_t paired, rejected, moving;
    };
    // A gap of 2 with 10 units a frame allows 20 either way and refuses 21. With a limit of 0 a
    // still object pairs without counting as moving, and a move of 1 is refused. The last row
    // shows that a negative limit does not let that move through either.
    const Row rows[] = {
        {2, 10, 20, 1, 0, 1}, {2, 10, 21, 0, 1, 0}, {2, 10, -20, 1, 0, 1},
        {1, 0, 0, 1, 0, 0},   {1, 0, 1, 0, 1, 0},   {3, -5, 1, 0, 1, 0},
    };
    for (const Row& r : rows) {
        cap_ = psx_projection_create(64);
        frame(0, 1000);
        frame(0, 1000 + r.moved, r.gap, r.move);
        EXPECT_EQ(stats().paired, r.paired) << r.moved;
        // Rejected means a partner was found but lay too far away, unlike unmatched, where there
        // was none to compare with.
        EXPECT_EQ(stats().rejected, r.rejected) << r.moved;
        EXPECT_EQ(stats().moving, r.moving) << r.moved;
        psx_projection_destroy(cap_);
        cap_ = nullptr;
    }
}

TEST_F(ProjectionCapture, ReplayBlendsTheMatrixOncePerEntry) {
    cap_ = psx_projection_create(64);
    frame(0, 1000);
    frame(40, 1000);  // 0.70 radians
    ASSERT_EQ(stats().paired, 1u);
    EXPECT_EQ(stats().moving, 1u);
    // What the GTE projects at 20 degrees, the halfway pose.
    Gte half;
    half.pose(20, 0, 0, 1000);
    // Both reference values are taken while no hook is installed, so they are plain GTE results.
    const uint32_t want = half.rtps();
    const uint32_t plain = gte_.rtps();
    // Without a visible difference the comparison below would also pass for a replay that blends
    // nothing.
    ASSERT_NE(want, plain);

    pass_begin();
    // The blend position is 16.16 fixed point: 0 is the previous frame, 0x10000 the current one
    // and 0x8000 halfway.
    psx_projection_replay_begin(cap_, 0x8000);
    EXPECT_NE(g_psx_projection_command, nullptr);
    const uint32_t got = gte_.rtps();
    const int32_t dx = int16_t(got & 0xFFFF) - int16_t(want & 0xFFFF);
    // One pixel of slack covers rounding in the blended matrix. The vertex lies at y = 0, so the
    // vertical result must match exactly.
    EXPECT_LE(std::abs(dx), 1) << std::hex << got << " " << want;
    EXPECT_EQ(got >> 16, want >> 16);
    EXPECT_EQ(stats().replaced, 1u);
    // The rotation and translation registers are back as they were.
    Gte check;
    check.pose(40, 0, 0, 1000);
    // Covers the five rotation and three translation registers. The blended matrix may be in place
    // for the one command only, since guest code reads these registers back and builds on them.
    EXPECT_EQ(std::memcmp(gte_.cpu.gte_ctrl, check.cpu.gte_ctrl, 8 * sizeof(uint32_t)), 0);
    // The same command again in this replay: its entry is used up.
    EXPECT_EQ(gte_.rtps(), plain);
    EXPECT_EQ(stats().replaced, 1u);
    psx_projection_replay_end(cap_);
    EXPECT_EQ(g_psx_projection_command, nullptr);
    // A new replay replaces it again; another vertex matches nothing.
    psx_projection_replay_begin(cap_, 0x8000);
    EXPECT_EQ(gte_.rtps(), got);
    gte_.vertex(0, 101, 0, 0);
    gte_.rtps();
    // Beginning a replay makes the entries usable again and restarts this counter, so it reads 1
    // rather than 2.
    EXPECT_EQ(stats().replaced, 1u);
    psx_projection_replay_end(cap_);
    pass_end();
}

TEST_F(ProjectionCapture, TurnBeyondTheLargestAngleIsRejected) {
    cap_ = psx_projection_create(64);
    frame(0, 1000);
    // The turn of 40 degrees in the test before is accepted and this one of 70 is not, so the
    // limit lies between them.
    frame(70, 1000);  // 1.22 radians
    EXPECT_EQ(stats().paired, 0u);
    EXPECT_EQ(stats().rejected, 1u);
    const uint32_t plain = gte_.rtps();
    pass_begin();
    psx_projection_replay_begin(cap_, 0x8000);
    EXPECT_EQ(gte_.rtps(), plain) << "projects unchanged";
    EXPECT_EQ(stats().replaced, 0u);
    psx_projection_replay_end(cap_);
    pass_end();
}

TEST_F(ProjectionCapture, IdenticalCommandsPairInDistanceOrder) {
    cap_ = psx_projection_create(64);
    // The frame before: the same call at depths 1000 and 2000.
    psx_projection_capture_begin(cap_);
    gte_.pose(0, 0, 0, 1000);
    gte_.rtps();
    gte_.pose(0, 0, 0, 2000);
    gte_.rtps();
    psx_projection_capture_end(cap_, 1, 100);
    // This frame: 2010 first, then 1010; each takes its nearer partner.
    psx_projection_capture_begin(cap_);
    gte_.pose(0, 0, 0, 2010);
    gte_.rtps();
    gte_.pose(0, 0, 0, 1010);
    gte_.rtps();
    psx_projection_capture_end(cap_, 1, 100);
    // Pairing in order of issue would match 2010 with 1000, a move of 1010 against a limit of 1 *
    // 100, and both commands would be rejected.
    EXPECT_EQ(stats().paired, 2u);
    EXPECT_EQ(stats().moving, 2u);

    // At t = 0 the replay projects with the previous matrices.
    pass_begin();
    psx_projection_replay_begin(cap_, 0);
    struct Row {
        int32_t tz;
        uint32_t sz3;
        uint32_t replaced;
    };
    // The first two commands use up their entries and come out at the previous depths, 2000 and
    // 1000. The same two again find nothing left, project at their own depths and leave the
    // counter at 2.
    const Row rows[] = {{2010, 2000, 1}, {1010, 1000, 2}, {2010, 2010, 2}, {1010, 1010, 2}};
    for (const Row& r : rows) {
        gte_.pose(0, 0, 0, r.tz);
        gte_.rtps();
        EXPECT_EQ(gte_.sz3(), r.sz3) << r.tz;
        EXPECT_EQ(stats().replaced, r.replaced) << r.tz;
        // Control register 7 is the translation's z; the guest's own value must be back after a
        // replaced command as well as after a plain one.
        EXPECT_EQ(gte_read_ctrl(&gte_.cpu, 7), uint32_t(r.tz));
    }
    psx_projection_replay_end(cap_);
    pass_end();
}

TEST_F(ProjectionCapture, RtptCapturesAllThreeVertices) {
    cap_ = psx_projection_create(64);
    auto rtpt_frame = [&](double deg) {
        psx_projection_capture_begin(cap_);
        gte_.pose(deg, 0, 0, 1000);
        gte_.vertex(0, 100, 0, 0);
        gte_.vertex(1, 0, 100, 0);
        gte_.vertex(2, -100, 0, 0);
        psx_hle_gte_execute(&gte_.cpu, kRtpt);
        // A movement limit of 0 still lets the frames pair, because the pose only turns and its
        // translation stays the same.
        psx_projection_capture_end(cap_, 1, 0);
    };
    rtpt_frame(0);
    rtpt_frame(10);
    // One RTPT is one entry, although it projects three vertices.
    EXPECT_EQ(stats().paired, 1u);
    pass_begin();
    psx_projection_replay_begin(cap_, 0x10000);
    gte_.vertex(2, -101, 0, 0);  // the third vertex differs: no match
    psx_hle_gte_execute(&gte_.cpu, kRtpt);
    // The command that failed to match must not use up the entry, or the correct one that follows
    // could not be replaced.
    EXPECT_EQ(stats().replaced, 0u);
    gte_.vertex(2, -100, 0, 0);
    psx_hle_gte_execute(&gte_.cpu, kRtpt);
    EXPECT_EQ(stats().replaced, 1u);
    psx_projection_replay_end(cap_);
    pass_end();
}

TEST_F(ProjectionCapture, ReplayOutsideARenderPassDoesNothing) {
    cap_ = psx_projection_create(64);
    frame(0, 1000);
    frame(30, 1000);
    ASSERT_EQ(stats().paired, 1u);
    const uint32_t plain = gte_.rtps();
    psx_projection_replay_begin(cap_, 0x8000);
    // With no freeze in force, beginning a replay installs no hook, so the command after it takes
    // the plain path.
    EXPECT_EQ(g_psx_projection_command, nullptr);
    EXPECT_EQ(gte_.rtps(), plain);
    EXPECT_EQ(stats().replaced, 0u);
    // Capture inside a pass is ignored.
    pass_begin();
    psx_projection_capture_begin(cap_);
    EXPECT_EQ(g_psx_projection_command, nullptr);
    pass_end();
    // The ignored capture leaves the earlier pair in place, and a later replay can still use it.
    EXPECT_EQ(stats().paired, 1u);
}

TEST_F(ProjectionCapture, ReplayThatOutlivesItsPassEndsItself) {
    cap_ = psx_projection_create(64);
    frame(0, 1000);
    frame(30, 1000);
    pass_begin();
    psx_projection_replay_begin(cap_, 0x8000);
    // The pass closes without psx_projection_replay_end, so the replay is left to notice that on
    // its own.
    pass_end();
    const uint32_t plain = gte_.rtps();
    // The first command after the pass finds guest time running again, removes the hook and
    // projects with its own matrix.
    EXPECT_EQ(g_psx_projection_command, nullptr);
    EXPECT_EQ(stats().replaced, 0u);
    EXPECT_EQ(gte_.rtps(), plain);
}

TEST_F(ProjectionCapture, OverflowKeepsTheFrameFromPairing) {
    cap_ = psx_projection_create(1);
    psx_projection_capture_begin(cap_);
    // Two commands meet a capacity of one: the first is stored, the second only raises the
    // overflow count.
    gte_.rtps();
    gte_.rtps();
    psx_projection_capture_end(cap_, 1, 100);
    EXPECT_EQ(stats().overflows, 1u);
    EXPECT_EQ(stats().captured, 1u);
    frame(0, 1000);
    EXPECT_EQ(stats().paired, 0u) << "the overflowed frame serves as no previous frame";
    EXPECT_EQ(stats().unmatched, 1u);
    // The frame before this one was complete, so pairing resumes after a single lost frame.
    frame(0, 1000);
    EXPECT_EQ(stats().paired, 1u);
}

TEST_F(ProjectionCapture, ResetSessionDropsEveryCapture) {
    cap_ = psx_projection_create(8);
    PsxProjectionCapture* other = psx_projection_create(8);
    frame(0, 1000);
    psx_projection_capture_begin(cap_);
    EXPECT_NE(g_psx_projection_command, nullptr);
    // Called in the middle of a capture on purpose: the hook must go as well, or later commands
    // would still be recorded.
    psx_projection_reset_session();
    EXPECT_EQ(g_psx_projection_command, nullptr);
    EXPECT_EQ(stats().captured, 0u);
    // The history went with it: the next two frames pair only with each other.
    frame(0, 1000);
    EXPECT_EQ(stats().unmatched, 1u);
    frame(0, 1000);
    EXPECT_EQ(stats().paired, 1u);
    psx_projection_invalidate(cap_);
    EXPECT_EQ(stats().captured, 0u);
    // The reset empties captures but does not free them, so each one still has to be destroyed by
    // its owner.
    psx_projection_destroy(other);
    PSXMotionMatrix a{}, b{};
    EXPECT_EQ(psx_projection_same_matrix(&a, &b), 1);
    // A difference of 1 in a single translation entry is enough to make two matrices unequal.
    b.t[2] = 1;
    EXPECT_EQ(psx_projection_same_matrix(&a, &b), 0);
}

}  // namespace
