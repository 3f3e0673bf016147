// Frame generation's pacing and protection arithmetic.
#include <gtest/gtest.h>

#include "present/framegen/fg_pacing.h"

namespace {

TEST(FgPacing, SlotsPerRealFrame) {
    const struct {
        double interval, hz;
        int slots;
    } cases[] = {{1 / 30.0, 120, 4}, {1 / 30.0, 60, 2}, {1 / 60.0, 60, 1}, {1.0, 240, 64},
                 {0, 120, 0},        {1 / 30.0, 0, 0},  {-1, 60, 0},       {2 / 59.94, 120, 4}};
    for (const auto& c : cases) EXPECT_EQ(fg_slots(c.interval, c.hz), c.slots) << c.interval << " " << c.hz;
    EXPECT_DOUBLE_EQ(fg_plan_hz(1 / 30.0, 120), 120.0);
    EXPECT_DOUBLE_EQ(fg_plan_hz(1.0, 240), 64.0);
    EXPECT_DOUBLE_EQ(fg_plan_hz(0, 144), 144.0);
}

TEST(FgPacing, PlanCountsWhatFitsTheInterval) {
    const double I = 1 / 30.0;
    // Present rate equal to the real rate: nothing fits between.
    EXPECT_EQ(fg_plan(15, I, 30, 0, 0.001, 0.85), 0);
    // Cost known: as many as the budget allows, at most slots - 1 and the ceiling.
    EXPECT_EQ(fg_plan(15, I, 120, 0, 0.001, 0.85), 3);
    EXPECT_EQ(fg_plan(2, I, 120, 0, 0.001, 0.85), 2);
    EXPECT_EQ(fg_plan(15, I, 120, 0, 0.01, 0.85), 2);
    EXPECT_EQ(fg_plan(15, I, 120, 0.03, 0.001, 0.85), 0);
    // Cost unknown: one probe frame when a third of 85 % is free.
    const double third = I * 0.85 / 3;
    EXPECT_EQ(fg_plan(15, I, 120, I * 0.85 - third * 1.01, 0, 0.85), 1);
    EXPECT_EQ(fg_plan(15, I, 120, I * 0.85 - third * 0.99, 0, 0.85), 0);
    EXPECT_EQ(fg_plan(0, I, 120, 0, 0.001, 0.85), 0);
    EXPECT_EQ(fg_plan(15, 0, 120, 0, 0.001, 0.85), 0);
}

TEST(FgPacing, DueTimesAndPhase) {
    const uint64_t step = 8000000;
    EXPECT_EQ(fg_next_due(0, 1000, step), 1000 + step);
    EXPECT_EQ(fg_next_due(1000, 1000 + step * 4 / 10, step), 1000 + step);            // 0.4 late: on the grid
    EXPECT_EQ(fg_next_due(1000, 1000 + step * 6 / 10, step), 1000 + step * 6 / 10 + step);  // 0.6 late: re-anchored
    EXPECT_EQ(fg_next_due(5000000, 1000, step), 1000 + step);                            // in the future
    EXPECT_DOUBLE_EQ(fg_step_s(3, 1 / 30.0, 120), 1 / 120.0);
    EXPECT_DOUBLE_EQ(fg_step_s(3, 0.04, 0), 0.01);
    EXPECT_DOUBLE_EQ(fg_step_s(0, 0.04, 0), 0.04);
    EXPECT_DOUBLE_EQ(fg_clock_phase(0, 250, 1000), 0.25);
    EXPECT_DOUBLE_EQ(fg_clock_phase(735, 250, 1000), 0.0);  // exactly 0.985
    EXPECT_DOUBLE_EQ(fg_clock_phase(734, 250, 1000), 0.984);
    EXPECT_DOUBLE_EQ(fg_clock_phase(10, 10, 0), 0.0);
}

TEST(FgPacing, GuestPaceNote) {
    FgPaceNote n{};
    const double P = 1 / 60.0, T = 2 / 60.0;
    EXPECT_EQ(fg_pace_note(&n, 1.0, P, T), 0);
    EXPECT_NEAR(n.due, 1.0 + P, 1e-12);
    EXPECT_EQ(fg_pace_note(&n, 1.0 + P, P, T), 0);
    EXPECT_NEAR(n.due, 1.0 + 2 * P, 1e-12);
    EXPECT_EQ(fg_pace_note(&n, 1.0 + 2 * P + T * 1.01, P, T), 1);  // late beyond the tolerance
    const double early = n.due - 3 * P;
    EXPECT_EQ(fg_pace_note(&n, early, P, T), 0);  // more than a period early: re-anchored
    EXPECT_NEAR(n.due, early + P, 1e-12);
    EXPECT_EQ(fg_pace_note(&n, 5.0, 0, T), 0);
}

TEST(FgPacing, BreakerBacksOffDoublingUpToItsMaximum) {
    FgBreaker b;
    fg_breaker_for_method(&b, 0);
    double now = 10;
    const double expected[] = {0.5, 1, 2, 4, 8, 8};
    for (double e : expected) {
        fg_breaker_trip(&b, "guest late", now);
        EXPECT_DOUBLE_EQ(b.backoff, e);
        EXPECT_EQ(fg_breaker_open(&b, now), 0);
        // A trip while closed only counts.
        const double until = b.open_until;
        fg_breaker_trip(&b, "queue backed up", now + 0.01);
        EXPECT_DOUBLE_EQ(b.open_until, until);
        now = b.open_until + 0.1;  // within the window after the back-off ended
        EXPECT_EQ(fg_breaker_open(&b, now), 1);
    }
    EXPECT_EQ(b.trips, 12u);
    EXPECT_STREQ(b.last_reason, "queue backed up");
    // Past the window the back-off starts over.
    fg_breaker_trip(&b, "guest late", now + 5);
    EXPECT_DOUBLE_EQ(b.backoff, 0.5);
    fg_breaker_for_method(&b, 1);
    fg_breaker_trip(&b, "guest late", 0);
    EXPECT_DOUBLE_EQ(b.backoff, 0.1);
    fg_breaker_trip(&b, "guest late", 0.2);
    fg_breaker_trip(&b, "guest late", 0.7);
    fg_breaker_trip(&b, "guest late", 1.8);
    fg_breaker_trip(&b, "guest late", 3.0);
    EXPECT_DOUBLE_EQ(b.backoff, 1.0);
}

TEST(FgPacing, CeilingTripsAndRecovers) {
    const struct {
        int n, after;
    } cases[] = {{1, 1}, {6, 5}, {20, 15}, {0, 15}, {2, 1}};
    for (const auto& c : cases) {
        FgCeiling ce;
        fg_ceiling_init(&ce, 15, 2.0);
        fg_ceiling_trip(&ce, c.n, 100);
        EXPECT_EQ(ce.current, c.after) << c.n;
    }
    FgCeiling ce;
    fg_ceiling_init(&ce, 15, 2.0);
    fg_ceiling_trip(&ce, 6, 100);
    EXPECT_EQ(fg_ceiling_get(&ce, 101.9), 5);
    EXPECT_EQ(fg_ceiling_get(&ce, 104.0), 7);  // two steps back after 4 s
    EXPECT_EQ(fg_ceiling_get(&ce, 1000), 15);
    FgCeiling fresh;
    fg_ceiling_init(&fresh, 15, 2.0);
    EXPECT_EQ(fg_ceiling_get(&fresh, 0), 15);
}

TEST(FgPacing, CostEstimateReprobesAnUnaffordableFrame) {
    FgCostModel m;
    fg_cost_init(&m, 2.0, 16.0);
    const double budget = 0.010;
    EXPECT_EQ(fg_cost_estimate(&m, 0, budget), 0.0);
    fg_cost_add(&m, 0.020, budget);
    EXPECT_DOUBLE_EQ(fg_cost_estimate(&m, 1.0, budget), 0.020);  // over budget from now on
    EXPECT_DOUBLE_EQ(fg_cost_estimate(&m, 2.9, budget), 0.020);
    EXPECT_EQ(fg_cost_estimate(&m, 3.0, budget), 0.0);  // a probe after 2 s
    EXPECT_EQ(m.probes, 1u);
    fg_cost_add(&m, 0.030, budget);  // the probe confirms it
    EXPECT_DOUBLE_EQ(m.estimate, 0.030);
    EXPECT_DOUBLE_EQ(fg_cost_estimate(&m, 6.9, budget), 0.030);
    EXPECT_EQ(fg_cost_estimate(&m, 7.0, budget), 0.0);  // then after 4 s
    fg_cost_add(&m, 0.005, budget);                     // below budget: back to 2 s
    EXPECT_DOUBLE_EQ(m.interval, 2.0);
    EXPECT_DOUBLE_EQ(fg_cost_estimate(&m, 7.5, budget), 0.005);
    // Averaging, clamping and cold samples.
    fg_cost_add(&m, 0.010, 0);
    EXPECT_DOUBLE_EQ(m.estimate, 0.8 * 0.005 + 0.2 * 0.010);
    m.clamp = 1;
    const double before = m.estimate;
    fg_cost_add(&m, 1.0, 0);
    EXPECT_DOUBLE_EQ(m.estimate, 0.8 * before + 0.2 * 4 * before);
    fg_cost_cold(&m, 2);
    fg_cost_cold(&m, 1);
    const uint32_t samples = m.samples;
    fg_cost_add(&m, 0.5, 0);
    fg_cost_add(&m, 0.5, 0);
    EXPECT_EQ(m.samples, samples);
    EXPECT_EQ(m.cold, 2u);
    fg_cost_add(&m, -1, 0);
    EXPECT_EQ(m.samples, samples);
}

TEST(FgPacing, InterruptedProbeStartsOver) {
    FgCostModel m;
    fg_cost_init(&m, 2.0, 16.0);
    fg_cost_add(&m, 0.020, 0.01);
    fg_cost_estimate(&m, 0, 0.01);
    EXPECT_EQ(fg_cost_estimate(&m, 2, 0.01), 0.0);
    // No sample arrives: after one interval the probe ends and waits again.
    EXPECT_DOUBLE_EQ(fg_cost_estimate(&m, 3, 0.01), 0.020);
    EXPECT_DOUBLE_EQ(fg_cost_estimate(&m, 4.5, 0.01), 0.020);
    EXPECT_EQ(fg_cost_estimate(&m, 6.5, 0.01), 0.0);
}

}  // namespace
