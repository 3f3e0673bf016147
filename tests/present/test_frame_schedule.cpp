// The in-between present schedule and the guest flip tracker.
#include <gtest/gtest.h>

#include "present/blend/frame_schedule.h"

namespace {

// Ticks per second of the simulated clock, so a tick is one nanosecond and a 60 Hz period is about
// 16666667 ticks.
constexpr double kFreq = 1e9;

TEST(FrameSchedule, OneSlotPerIntervalAtEqualRates) {
    FrameInterpolationSchedule s{};
    ASSERT_EQ(frame_interpolation_schedule_begin(&s, 1000.0, kFreq, 60.0, 60.0), 1);
    EXPECT_NEAR(s.period, 16666666.7, 0.05);
    uint64_t due = 0;
    float w = -1;
    ASSERT_EQ(frame_interpolation_schedule_next(&s, 1000.0, &due, &w), 1);
    // The slot lies one present period after the start, not at it, and adding 0.5 before the cast
    // rounds to the nearest tick. As it falls on the interval's end, its weight is 1.
    EXPECT_EQ(due, uint64_t(1000.0 + kFreq / 60.0 + 0.5));
    EXPECT_FLOAT_EQ(w, 1.0f);
    EXPECT_EQ(frame_interpolation_schedule_next(&s, 1000.0, &due, &w), 0);
    EXPECT_EQ(frame_interpolation_schedule_end(&s), uint64_t(1000.0 + kFreq / 60.0 + 0.5));
}

TEST(FrameSchedule, RefusedRatesClearTheSchedule) {
    // The cases are a present rate below the guest rate, a zero clock frequency, a guest rate of
    // 0.5, rates of 1001, and a clock of 10 ticks per second, where a 120 Hz period would be
    // shorter than one tick.
    const struct {
        double freq, guest, present;
    } cases[] = {{kFreq, 60, 59}, {0, 60, 60}, {kFreq, 0.5, 60}, {kFreq, 60, 1001}, {kFreq, 1001, 1001}, {10, 60, 120}};
    for (const auto& c : cases) {
        FrameInterpolationSchedule s{};
        // A begin that succeeds comes first, so that the zeros checked below are the work of the
        // refusal and not the initial values.
        ASSERT_EQ(frame_interpolation_schedule_begin(&s, 5.0, kFreq, 60, 120), 1);
        EXPECT_EQ(frame_interpolation_schedule_begin(&s, 5.0, c.freq, c.guest, c.present), 0) << c.present;
        EXPECT_EQ(s.period, 0.0);
        EXPECT_EQ(s.mark, 0.0);
        EXPECT_EQ(s.next, 0.0);
    }
    EXPECT_EQ(frame_interpolation_schedule_begin(nullptr, 5.0, kFreq, 60, 60), 0);
    EXPECT_EQ(frame_interpolation_schedule_next(nullptr, 5.0, nullptr, nullptr), 0);
    EXPECT_EQ(frame_interpolation_schedule_end(nullptr), 0u);
}

TEST(FrameSchedule, IntervalsStayOnTheGuestGrid) {
    FrameInterpolationSchedule s{};
    const double G = kFreq / 60.0, P = kFreq / 144.0;
    ASSERT_EQ(frame_interpolation_schedule_begin(&s, 100.0, kFreq, 60, 144), 1);
    const double mark = s.mark;
    // Within the window: continues at the mark.
    ASSERT_EQ(frame_interpolation_schedule_begin(&s, mark + 0.5 * G, kFreq, 60, 144), 1);
    // The call came half a guest period late, yet the interval starts at the mark; starting at now
    // would let such lateness add up.
    EXPECT_EQ(s.start, mark);
    EXPECT_EQ(s.end, mark + G);
    // Five guest periods later: a fresh interval at now.
    const double late = s.mark + 5 * G;
    ASSERT_EQ(frame_interpolation_schedule_begin(&s, late, kFreq, 60, 144), 1);
    EXPECT_EQ(s.start, late);
    EXPECT_EQ(s.next, late + P);
}

TEST(FrameSchedule, MissedSlotsMoveToTheLastOneNotAfterNow) {
    FrameInterpolationSchedule s{};
    const double P = kFreq / 144.0;
    // A guest period is 2.4 P, so this interval ends at 100 + 2.4 P. The next begin comes at 100 +
    // 2.5 P, just past that end, and continues the grid instead of restarting.
    ASSERT_EQ(frame_interpolation_schedule_begin(&s, 100.0, kFreq, 60, 144), 1);
    const double next = s.next;
    // Begin again one and a half periods behind: the slot moves one period.
    ASSERT_EQ(frame_interpolation_schedule_begin(&s, next + 1.5 * P, kFreq, 60, 144), 1);
    EXPECT_DOUBLE_EQ(s.next, next + P);
    // Half a period late keeps the slot.
    const double keep = s.next;
    ASSERT_EQ(frame_interpolation_schedule_begin(&s, keep + 0.5 * P, kFreq, 60, 144), 1);
    EXPECT_DOUBLE_EQ(s.next, keep);
}

TEST(FrameSchedule, WeightsAndDueSlots) {
    FrameInterpolationSchedule s{};
    ASSERT_EQ(frame_interpolation_schedule_begin_phase(&s, 0.0 + 1.0, 1000.0, 10, 40, 0.7, 0.2), 1);
    EXPECT_DOUBLE_EQ(s.w0, 0.7);
    EXPECT_DOUBLE_EQ(s.w1, 0.7);  // raised to w0
    // Cleared so that the next begin opens a new interval at 1 instead of continuing the last one.
    s = FrameInterpolationSchedule{};
    ASSERT_EQ(frame_interpolation_schedule_begin_phase(&s, 1.0, 1000.0, 10, 40, 0.0, 0.5), 1);
    float weights[8];
    int n = 0;
    uint64_t due = 0;
    while (n < 8 && frame_interpolation_schedule_next(&s, 0.0, &due, &weights[n])) ++n;
    ASSERT_EQ(n, 4);
    // Slots fall 25 ticks apart, at 26, 51, 76 and 101 in an interval of 100, so the first weight
    // is a quarter of 0.5 and the last the full 0.5.
    EXPECT_FLOAT_EQ(weights[0], 0.125f);
    EXPECT_FLOAT_EQ(weights[3], 0.5f);
    // The due test does not consume a slot; consume moves on one period.
    FrameInterpolationSchedule d{};
    ASSERT_EQ(frame_interpolation_schedule_begin(&d, 1.0, 1000.0, 10, 40), 1);
    EXPECT_EQ(frame_interpolation_schedule_due(&d, 10.0, &due, 1e9), 0);
    EXPECT_EQ(frame_interpolation_schedule_due(&d, 26.0, &due, 1e9), 1);
    EXPECT_EQ(due, 26u);
    EXPECT_EQ(frame_interpolation_schedule_due(&d, 26.0, &due, 1e9), 1);
    // The slot moves from 26 to 51, so the same clock value is no longer due.
    frame_interpolation_schedule_consume(&d);
    EXPECT_EQ(frame_interpolation_schedule_due(&d, 26.0, &due, 1e9), 0);
}

TEST(FlipTracker, MeasuresThePeriod) {
    FrameFlipTracker t{};
    frame_flip_tracker_reset(&t);
    EXPECT_EQ(t.period, 1u);
    double a = -1, b = -1;
    EXPECT_EQ(frame_flip_tracker_vblank(&t, 1, &a, &b), 0u);
    EXPECT_EQ(t.period, 1u);  // the first frame after a reset
    for (int i = 0; i < 6; ++i) frame_flip_tracker_vblank(&t, 0, &a, &b);
    frame_flip_tracker_vblank(&t, 1, &a, &b);  // 7 blanks in between
    // The distance of 7 blanks is reported as a period of 4, not 7.
    EXPECT_EQ(t.period, 4u);
    EXPECT_EQ(t.frames, 2u);
    // 30 frames/s on 60 Hz: flip blank 0..0.5, the next 0.5..1.
    FrameFlipTracker h{};
    frame_flip_tracker_reset(&h);
    // A new frame on every second blank. The pair a, b then gives each blank its half of the
    // interval, the same kind of range that begin_phase takes as its two weights.
    for (int i = 0; i < 4; ++i) frame_flip_tracker_vblank(&h, i % 2 == 0, &a, &b);
    frame_flip_tracker_vblank(&h, 1, &a, &b);
    EXPECT_EQ(h.period, 2u);
    EXPECT_DOUBLE_EQ(a, 0.0);
    EXPECT_DOUBLE_EQ(b, 0.5);
    frame_flip_tracker_vblank(&h, 0, &a, &b);
    EXPECT_DOUBLE_EQ(a, 0.5);
    EXPECT_DOUBLE_EQ(b, 1.0);
    // since stops at 0xFFFF.
    FrameFlipTracker s{0xFFFF, 1, 1};
    frame_flip_tracker_vblank(&s, 0, &a, &b);
    EXPECT_EQ(s.since, 0xFFFFu);
    // Without a tracker the pair is still written, as the whole interval from 0 to 1.
    EXPECT_EQ(frame_flip_tracker_vblank(nullptr, 1, &a, &b), 0u);
    EXPECT_EQ(a, 0.0);
    EXPECT_EQ(b, 1.0);
}

TEST(FlipTracker, NewFrameTest) {
    // The last four arguments act as two pairs: 0, 240 against 0, 240 is no change, while 241
    // against 240 is. With equal pairs, a 1 in any of the first three is enough.
    EXPECT_EQ(frame_flip_is_new_frame(0, 0, 0, 0, 240, 0, 240), 0);
    EXPECT_EQ(frame_flip_is_new_frame(0, 0, 0, 0, 241, 0, 240), 1);  // one line moved
    EXPECT_EQ(frame_flip_is_new_frame(1, 0, 0, 0, 0, 0, 0), 1);
    EXPECT_EQ(frame_flip_is_new_frame(0, 1, 0, 0, 0, 0, 0), 1);
    EXPECT_EQ(frame_flip_is_new_frame(0, 0, 1, 0, 0, 0, 0), 1);
}

}  // namespace
