// Planning of plain render passes and the generation pickers: tables of
// cases, no renderer.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "present/renderpass/pass_plan.h"

namespace {

constexpr double kMs = 1000.0;  // ticks per millisecond in these tables

// One planner call. The input lists, in order, the next present, the present period, the window's
// start and length, the cost estimate, the budget and the largest count. Empty phases mean that
// only `wanted` is checked.
struct PlanCase {
    const char* what;
    RenderPassPlanInput in;
    uint32_t wanted;
    std::vector<uint32_t> phases;
};

TEST(RenderPassPlan, PhasesFromScheduleBudgetAndCost) {
    // A 60 Hz display showing a 60 Hz game one frame late; a 240 Hz display.
    const double P = 16.7 * kMs, P240 = 1000.0 / 240.0 * kMs, G = 1000.0 / 60.0 * kMs;
    // Phases are fractions of the window in 16-bit fixed point, 65536 being the whole window,
    // rounded to nearest.
    auto q16 = [](double f) { return uint32_t(std::floor(f * 65536.0 + 0.5)); };
    // At 240 Hz the window runs from 99 to about 115.7 ms and holds presents at 100, 104.2, 108.3
    // and 112.5, hence four wanted. That number comes from the schedule alone; budget and cost
    // only lower how many are returned.
    const std::vector<PlanCase> cases = {
        {"one present inside the window", {100 * kMs, P, 102 * kMs, P, 0, 5 * kMs, 8}, 1, {q16(14.7 / 16.7)}},
        {"window starting on a present: the next lies at its end", {100 * kMs, P, 100 * kMs, P, 0, 5 * kMs, 8}, 0, {}},
        {"a fraction below 1/64 is passed over", {100 * kMs + 0.01 * G, 2 * G, 100 * kMs, G, 0, 5 * kMs, 8}, 0, {}},
        {"no budget, no estimate: nothing", {100 * kMs, P240, 99 * kMs, G, 0, 0, 8}, 4, {}},
        {"no estimate and a positive budget: one pass", {100 * kMs, P240, 99 * kMs, G, 0, 1, 8}, 4, {}},
        {"estimate 4 ms, budget 9 ms: two passes", {100 * kMs, P240, 99 * kMs, G, 4 * kMs, 9 * kMs, 8}, 4, {}},
        {"a negative budget does not limit", {100 * kMs, P240, 99 * kMs, G, 4 * kMs, -1, 8}, 4, {}},
        {"a budget that is not a number allows nothing", {100 * kMs, P240, 99 * kMs, G, 4 * kMs, NAN, 8}, 4, {}},
        {"max count 0", {100 * kMs, P240, 99 * kMs, G, 0, 1, 0}, 0, {}},
        {"period not positive", {100 * kMs, 0, 99 * kMs, G, 0, 1, 8}, 0, {}},
        {"window not finite", {100 * kMs, P240, 99 * kMs, INFINITY, 0, 1, 8}, 0, {}},
        {"next present not finite", {NAN, P240, 99 * kMs, G, 0, 1, 8}, 0, {}},
    };
    for (const PlanCase& c : cases) {
        uint32_t phases[16] = {};
        // Starts at 99 so that the refused inputs prove that `wanted` is set to 0 and not merely
        // left alone.
        uint32_t wanted = 99;
        const uint32_t n = render_pass_plan_phases(&c.in, phases, &wanted);
        EXPECT_EQ(wanted, c.wanted) << c.what;
        if (!c.phases.empty()) {
            ASSERT_EQ(n, c.phases.size()) << c.what;
            for (size_t i = 0; i < n; ++i) EXPECT_NEAR(phases[i], c.phases[i], 1) << c.what;
        }
    }
    // The counts of the budget cases above.
    const struct {
        double cost, budget;
        uint32_t n;
    } counts[] = {{0, 0, 0}, {0, 1, 1}, {4 * kMs, 9 * kMs, 2}, {4 * kMs, -1, 4}, {4 * kMs, NAN, 0}, {4 * kMs, 100 * kMs, 4}};
    // All six share the schedule with four candidates. A budget of 9 ms pays for two passes of 4
    // ms; 100 ms would pay for 25, but there are only four presents to serve. Zero and a negative
    // budget are opposites: nothing, and no limit.
    for (const auto& c : counts) {
        const RenderPassPlanInput in{100 * kMs, P240, 99 * kMs, G, c.cost, c.budget, 8};
        uint32_t phases[16];
        uint32_t wanted = 0;
        EXPECT_EQ(render_pass_plan_phases(&in, phases, &wanted), c.n) << c.cost << " " << c.budget;
    }
    uint32_t wanted = 7;
    EXPECT_EQ(render_pass_plan_phases(nullptr, nullptr, &wanted), 0u);
    EXPECT_EQ(wanted, 0u);
}

TEST(RenderPassPlan, FewerPassesThanCandidatesAreChosenEvenly) {
    // Five candidates at 1/6 .. 5/6 of the window.
    const double L = 6000, start = 1000;
    // The chosen indices agree with the middle of equal shares, rounded down: two of five gives
    // 1.25 and 3.75, so candidates 1 and 3. A sixth present would fall on the end of the window
    // and does not count.
    const struct {
        uint32_t max_count;
        std::vector<uint32_t> indices;
    } cases[] = {{1, {2}}, {2, {1, 3}}, {3, {0, 2, 4}}, {4, {0, 1, 3, 4}}, {5, {0, 1, 2, 3, 4}}, {9, {0, 1, 2, 3, 4}}};
    for (const auto& c : cases) {
        const RenderPassPlanInput in{start + L / 6, L / 6, start, L, 0, -1, c.max_count};
        uint32_t phases[16] = {};
        uint32_t wanted = 0;
        const uint32_t n = render_pass_plan_phases(&in, phases, &wanted);
        // `wanted` reports all five candidates even when the count limit returns fewer.
        EXPECT_EQ(wanted, 5u);
        ASSERT_EQ(n, c.indices.size()) << c.max_count;
        for (size_t i = 0; i < n; ++i)
            EXPECT_EQ(phases[i], uint32_t(std::floor((c.indices[i] + 1) / 6.0 * 65536.0 + 0.5))) << c.max_count;
    }
    // Never more than sixteen, whatever the count allows.
    const RenderPassPlanInput many{1001, 10, 1000, 1000, 0, -1, 100};
    // Sixteen entries is the most the planner fills in, so a caller's array needs this size even
    // when it asks for more.
    uint32_t phases[16];
    uint32_t wanted = 0;
    EXPECT_EQ(render_pass_plan_phases(&many, phases, &wanted), 16u);
    // The window holds about a hundred presents, so `wanted` has a ceiling of its own, 64, and is
    // not an exact count on very fast schedules.
    EXPECT_EQ(wanted, 64u);
}

TEST(RenderPassPlan, PicturesAGenerationMayHoldFollowTheirSize) {
    // The cap falls as the picture grows and can reach 0, so a caller has to cope with no pictures
    // at all. An empty or negative size gets the same 17 as a small picture.
    const struct {
        int32_t w, h;
        uint32_t cap;
    } cases[] = {{2560, 1440, 6}, {320, 240, 17}, {0, 0, 17}, {-5, 240, 17}, {4096, 2048, 2}, {8192, 4096, 0}};
    for (const auto& c : cases) EXPECT_EQ(render_pass_picture_cap(c.w, c.h), c.cap) << c.w << "x" << c.h;
}

TEST(RenderPassPlan, BudgetCountsEarlierPassesAndIsCappedByTheWindow) {
    // Spare and prior time are added, each taken as at least 0, and scaled by a fraction of at
    // most 1: (10 + 2) * 0.8 = 9.6. The window caps the sum, 200 to 50. Unusable input has to give
    // 0 and never a negative number, because the planner reads a negative budget as unlimited.
    const struct {
        double spare, prior, window, fraction, budget;
    } cases[] = {
        {10, 2, 100, 0.8, 9.6}, {-5, 2, 100, 0.8, 1.6}, {10, -2, 100, 1.0, 10},
        {100, 100, 50, 1.0, 50}, {10, 0, 100, 3.0, 10},  {10, 0, 0, 0.8, 0},
        {10, 0, 100, 0, 0},     {10, 0, NAN, 0.8, 0},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(render_pass_budget(c.spare, c.prior, c.window, c.fraction), c.budget)
            << c.spare << " " << c.prior << " " << c.window << " " << c.fraction;
}

TEST(RenderPassPlan, CostModelWarmsUpOnTheMedianAndRewarmsLessOftenWhileStable) {
    // An all-zero model is a valid start: no samples, no estimate, first interval.
    RenderPassCostModel m{};
    EXPECT_EQ(render_pass_cost_estimate(&m), 0.0);
    render_pass_cost_add(&m, 0, 5);
    render_pass_cost_add(&m, 0, -1);        // ignored
    render_pass_cost_add(&m, 0, INFINITY);  // ignored
    render_pass_cost_add(&m, 0, 9);
    // Two good samples so far, 5 and 9. The estimate stays 0 until there are three, and the
    // planner answers a 0 with a single pass at most.
    EXPECT_EQ(render_pass_cost_estimate(&m), 0.0);
    EXPECT_EQ(render_pass_cost_note_plan(&m), 0);  // still warming up: not counted
    EXPECT_EQ(m.plans, 0u);
    render_pass_cost_add(&m, 0, 7);
    // The median of 5, 9 and 7, so one odd sample during warm-up has little effect.
    EXPECT_EQ(render_pass_cost_estimate(&m), 7.0);
    render_pass_cost_add(&m, 0, 11);
    // After warm-up each sample moves the estimate by a quarter of the difference: 7 + (11 - 7) /
    // 4.
    EXPECT_EQ(render_pass_cost_estimate(&m), 8.0);
    // Samples with GL set-up in them are skipped, eight in a row at most.
    for (int i = 0; i < 8; ++i) render_pass_cost_add(&m, 1, 1000);
    EXPECT_EQ(m.skipped, 8u);
    EXPECT_EQ(render_pass_cost_estimate(&m), 8.0);
    // The ninth flagged sample in a row is taken after all, so a run of set-up work cannot freeze
    // the estimate for good. It also restarts the count of skipped ones.
    render_pass_cost_add(&m, 1, 8);
    EXPECT_EQ(m.skipped, 0u);
    EXPECT_EQ(render_pass_cost_estimate(&m), 8.0);

    // Re-warm-ups: every 30 plans at first, then 60, 120, ... 960 while the
    // estimate stays above 3/4 of the one before.
    const uint32_t expected[] = {30, 60, 120, 240, 480, 960, 960};
    for (uint32_t interval : expected) {
        uint32_t plans = 0;
        while (!render_pass_cost_note_plan(&m)) ++plans;
        // `plans` counts the calls that returned 0, so the one that asked for the re-warm-up is
        // added. That call also clears the estimate, and three samples of 8 are needed before
        // plans are counted again.
        EXPECT_EQ(plans + 1, interval);
        EXPECT_EQ(render_pass_cost_estimate(&m), 0.0);
        for (int i = 0; i < 3; ++i) render_pass_cost_add(&m, 0, 8);
    }
    // A much cheaper pass takes the interval back to 30.
    while (!render_pass_cost_note_plan(&m)) {
    }
    // The new median, 2, is below 3/4 of the former 8. Interval and baseline return to 0, the
    // state of a fresh model, whose first re-warm-up comes after 30 plans.
    for (int i = 0; i < 3; ++i) render_pass_cost_add(&m, 0, 2);
    EXPECT_EQ(m.interval, 0u);
    EXPECT_EQ(m.baseline, 0.0);

    // With no earlier value the sample is taken whole; one that is not a number leaves the average
    // as it was.
    EXPECT_DOUBLE_EQ(render_pass_ema(0, 4), 4);
    EXPECT_DOUBLE_EQ(render_pass_ema(4, 8), 5);
    EXPECT_DOUBLE_EQ(render_pass_ema(4, NAN), 4);
}

TEST(RenderPassPlan, TwoPicturesAroundAPhase) {
    // Picture 0 is the real frame at phase 0; 32768 puts the pass picture half way through the
    // interval.
    const uint32_t two[] = {0, 32768};
    const uint32_t three[] = {0, 16384, 49152};
    // Two pictures with the same phase leave no distance to divide by when a weight is worked out.
    const uint32_t flat[] = {0, 30000, 30000};
    // `x` is the time in intervals. Between two pictures the weight is the share of the way to
    // `hi`: 0.25 lies half way from 0 to 0.5. Where one picture is enough, `lo` and `hi` are equal
    // and the weight is 0.
    const struct {
        const char* what;
        const uint32_t* phases;
        uint32_t count;
        int nearest;
        double x;
        int ok;
        uint32_t lo, hi;
        float weight;
    } cases[] = {
        {"half way to the pass picture", two, 2, 0, 0.25, 1, 0, 1, 0.5f},
        {"within 1/256 of the real frame", two, 2, 0, 0.001, 1, 0, 0, 0.f},
        {"within 1/256 of the pass picture", two, 2, 0, 0.4995, 1, 1, 1, 0.f},
        {"at or before the real frame", two, 2, 0, 0.0, 1, 0, 0, 0.f},
        {"beyond the last picture", two, 2, 0, 0.9, 1, 1, 1, 0.f},
        {"late present", two, 2, 0, 3.5, 1, 1, 1, 0.f},
        {"past four intervals: refused", two, 2, 0, 4.01, 0, 0, 0, 0.f},
        {"between the two pass pictures", three, 3, 0, 0.5, 1, 1, 2, 0.5f},
        {"nearest does not blend", three, 3, 1, 0.5, 1, 1, 1, 0.f},
        {"beyond equal phases: the last", flat, 3, 0, 0.6, 1, 2, 2, 0.f},
        {"no pictures", two, 0, 0, 0.5, 0, 0, 0, 0.f},
        {"x not a number", two, 2, 0, NAN, 0, 0, 0, 0.f},
    };
    for (const auto& c : cases) {
        uint32_t lo = 77, hi = 77;
        float w = -1;
        const int ok = render_pass_gen_select_mode(c.phases, c.count, c.nearest, &lo, &hi, &w, c.x);
        ASSERT_EQ(ok, c.ok) << c.what;
        // The outputs are not looked at after a refusal, so callers must test the result first.
        if (!ok) continue;
        EXPECT_EQ(lo, c.lo) << c.what;
        EXPECT_EQ(hi, c.hi) << c.what;
        EXPECT_NEAR(w, c.weight, 1e-6) << c.what;
    }
    uint32_t lo = 0, hi = 0;
    float w = 0;
    EXPECT_EQ(render_pass_gen_select(two, 2, &lo, &hi, &w, 5.0), 0);
    // Unlike the generation picker above, this one has no limit of four intervals and goes on
    // answering with the last picture.
    EXPECT_EQ(render_pass_select(two, 2, &lo, &hi, &w, 5.0), 1);
    EXPECT_EQ(lo, 1u);
    EXPECT_EQ(render_pass_gen_select_mode(nullptr, 2, 0, &lo, &hi, &w, 0.5), 0);
}

TEST(RenderPassPlan, GenerationSlotsAndFlipMatching) {
    // The lowest number is the oldest, so by age the slots run 1, 2, 0.
    const uint64_t seq[] = {7, 3, 5};
    const struct {
        const char* what;
        int current;
        uint32_t busy;
        uint32_t count;
        int slot;
    } writes[] = {
        {"first free", 0, 0, 3, 1},
        {"busy and current passed over", 1, 0b001, 3, 2},
        {"all busy: the oldest other than current", 1, 0b111, 3, 2},
        {"all busy, no current", -1, 0b111, 3, 1},
        {"only the current slot", 0, 0, 1, -1},
        {"no slots", 0, 0, 0, -1},
    };
    // The current slot is never handed out, even when it is the oldest: with all busy and slot 1
    // current, slot 2 is chosen. A result of -1 means there is nowhere to write.
    for (const auto& c : writes)
        EXPECT_EQ(render_pass_generation_write(c.current, c.busy, seq, c.count), c.slot) << c.what;
    // Here the mask names the slots to choose from, 0 and 2, and 5 is older than 7. Among equal
    // numbers the lowest slot wins.
    EXPECT_EQ(render_pass_generation_oldest(0b101, seq, 3), 2);
    EXPECT_EQ(render_pass_generation_oldest(0b111, seq, 3), 1);
    EXPECT_EQ(render_pass_generation_oldest(0, seq, 3), -1);
    const uint64_t tie[] = {4, 4, 4};
    EXPECT_EQ(render_pass_generation_oldest(0b110, tie, 3), 1);

    EXPECT_EQ(render_pass_gen_flip_matches(0, 10, 20, 0, 320, 240, 10, 20, 0, 320, 240), 1);
    // The second y is 240 lines further down, exactly the height. That matches only with the first
    // argument set, as the next line shows; the remaining values must be equal in either mode.
    EXPECT_EQ(render_pass_gen_flip_matches(0, 10, 20, 0, 320, 240, 10, 260, 0, 320, 240), 0);
    EXPECT_EQ(render_pass_gen_flip_matches(1, 10, 20, 0, 320, 240, 10, 260, 0, 320, 240), 1);
    EXPECT_EQ(render_pass_gen_flip_matches(1, 10, 20, 0, 320, 240, 10, 20, 0, 320, 240), 1);
    EXPECT_EQ(render_pass_gen_flip_matches(1, 10, 20, 0, 320, 240, 10, 20, 1, 320, 240), 0);
    EXPECT_EQ(render_pass_gen_flip_matches(0, 10, 20, 0, 320, 240, 10, 20, 0, 640, 240), 0);
}

}  // namespace
