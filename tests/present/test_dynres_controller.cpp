// The dynamic-resolution controllers, fed simulated hosts: samples of 1/60 s
// budget whose busy time (or render cost) follows the level as a drawn
// frame would, with the clock advanced by each sample's gap.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "present/dynres/dynres_controller.h"

namespace {

constexpr double kBudget = 1.0 / 60.0;

// A frame-time host: `load(level)` gives the frame's busy share of the
// budget; a frame whose load is at or above 0.9 also comes late.
struct FtHost {
    DynresController c{};
    double now = 100.0;
    std::function<double(int32_t)> load;
    // Runs for `seconds`; `each` sees every sample's outcome.
    void run(double seconds, const std::function<void()>& each = nullptr) {
        const double end = now + seconds;
        while (now < end) {
            const double l = load(c.level);
            const double gap = l >= 0.9 ? kBudget * 1.2 : kBudget;
            now += gap;
            const DynresSample s{kBudget, gap, kBudget * l, 0};
            dynres_sample(&c, &s, now);
            if (each) each();
        }
    }
};

struct RtHost {
    DynrtController c{};
    double now = 100.0;
    std::function<double(int32_t)> load;
    int32_t frames = 1;
    void run(double seconds, const std::function<void()>& each = nullptr) {
        const double end = now + seconds;
        while (now < end) {
            now += kBudget;
            const DynrtSample s{kBudget, kBudget, frames, kBudget * load(c.level), 0.0, 0, 0.0};
            dynrt_sample(&c, &s, now);
            if (each) each();
        }
    }
};

TEST(DynresController, DefaultsAndInitClamp) {
    DynresController c{};
    dynres_init(&c, nullptr, 0, 40, 99);
    EXPECT_EQ(c.floor, 1);
    EXPECT_EQ(c.ceiling, 32);
    EXPECT_EQ(c.level, 32);
    EXPECT_STREQ(c.last_reason, "start");
    EXPECT_DOUBLE_EQ(c.p.window, 0.5);
    EXPECT_DOUBLE_EQ(c.scaled_share, 0.6);
    EXPECT_DOUBLE_EQ(c.step_cost, 0.004);
    EXPECT_DOUBLE_EQ(c.prev_load, -1.0);
    DynrtController r{};
    dynrt_init(&r, nullptr, 5, 3, 1);
    EXPECT_EQ(r.floor, 3);
    EXPECT_EQ(r.ceiling, 3);
    EXPECT_EQ(r.level, 3);
    EXPECT_EQ(r.descent_armed, 1);
    EXPECT_DOUBLE_EQ(r.scaled_share, 0.8);
    // The cost model: c * (1 - k + k * t^2 / f^2); a level of 0 leaves the cost.
    EXPECT_NEAR(dynres_predict(&c, 2, 4, 1.0), 0.4 + 0.6 * 4.0, 1e-12);
    EXPECT_NEAR(dynrt_predict(&r, 4, 2, 1.0), 0.2 + 0.8 * 0.25, 1e-12);
    EXPECT_DOUBLE_EQ(dynres_predict(&c, 0, 3, 0.7), 0.7);
    EXPECT_DOUBLE_EQ(dynres_up_blocked_s(&c, 33, 0.0), 0.0);
    EXPECT_DOUBLE_EQ(dynres_up_blocked_s(&c, -1, 0.0), 0.0);
}

// A controller whose floor is its ceiling never steps, loaded or idle.
TEST(DynresController, FloorAtCeilingNeverSteps) {
    for (double load : {0.05, 0.5, 0.99, 1.5}) {
        FtHost f;
        dynres_init(&f.c, nullptr, 3, 3, 3);
        f.load = [load](int32_t) { return load; };
        f.run(60.0, [&] { ASSERT_EQ(f.c.level, 3); });
        EXPECT_EQ(f.c.downs + f.c.ups + f.c.undos, 0u) << load;
        RtHost r;
        dynrt_init(&r.c, nullptr, 3, 3, 3);
        r.load = [load](int32_t) { return load; };
        r.run(60.0, [&] { ASSERT_EQ(r.c.level, 3); });
        EXPECT_EQ(r.c.downs + r.c.ups + r.c.undos, 0u) << load;
    }
}

// A down step that does not lower the load is undone at the first window
// closing a second after the verdict; down steps are then blocked for 30,
// 60, 120, 240 and 480 s, and a verdict more than 300 s after the last
// starts again at 30.
TEST(DynresController, UselessDownStepUndoneAndBlocked) {
    FtHost f;
    dynres_init(&f.c, nullptr, 1, 4, 4);
    f.load = [](int32_t) { return 0.95; };  // not resolution-bound
    std::vector<double> blocks;
    double verdict_at = -1;
    uint64_t undos = 0;
    f.run(1700.0, [&] {
        if (f.c.down_blocked_until > f.now && f.c.last_verdict == f.now) {
            blocks.push_back(f.c.down_blocked_until - f.now);
            EXPECT_STREQ(f.c.last_reason, "down step did not lower the load (not resolution-bound)");
            verdict_at = f.now;
        }
        if (f.c.undos != undos) {
            undos = f.c.undos;
            EXPECT_EQ(f.c.level, 4);
            EXPECT_GE(f.now - verdict_at, 1.0);
            EXPECT_LT(f.now - verdict_at, 1.0 + 0.7);  // the first window closing after the delay
        }
    });
    ASSERT_GE(blocks.size(), 6u);
    const double want[6] = {30, 60, 120, 240, 480, 30};
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(blocks[size_t(i)], want[i], 1e-9) << i;
    EXPECT_EQ(f.c.undos, f.c.downs);
    EXPECT_EQ(f.c.level, 4);
}

// Stepping down within 10 s of stepping up into a level blocks stepping up
// into it for 10 s, then 20, 40, 80 and 160 at most.
TEST(DynresController, RelapsePenaltiesDouble) {
    FtHost f;
    dynres_init(&f.c, nullptr, 1, 3, 2);
    // Level 3 is too much for the host; level 2 has room to spare.
    f.load = [](int32_t level) { return level >= 3 ? 0.95 : 0.3; };
    std::vector<double> blocked;
    uint64_t relapses = 0;
    f.run(1200.0, [&] {
        if (f.c.relapses != relapses) {
            relapses = f.c.relapses;
            blocked.push_back(dynres_up_blocked_s(&f.c, 3, f.now));
            EXPECT_EQ(f.c.level, 2);
        }
    });
    ASSERT_GE(blocked.size(), 6u);
    const double want[6] = {10, 20, 40, 80, 160, 160};
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(blocked[size_t(i)], want[i], 1e-9) << i;
}

// An up step needs 3 s of windows whose load, predicted at the next level,
// is at most 0.75 (0.7 for the render thread's controller).
TEST(DynresController, UpStepNeedsThreeSecondsOfHeadroom) {
    struct Case {
        bool render_thread;
        double load;
        bool steps;
    };
    // At level 1 the next level costs 0.4 + 0.6 * 4 = 2.8 times as much
    // (0.2 + 0.8 * 4 = 3.4 for the render thread's controller).
    const Case cases[] = {{false, 0.26, true}, {false, 0.27, false}, {true, 0.2, true}, {true, 0.21, false}};
    for (const Case& k : cases) {
        double up_at = -1;
        const double start = 100.0;
        if (!k.render_thread) {
            FtHost f;
            dynres_init(&f.c, nullptr, 1, 2, 1);
            f.load = [&](int32_t) { return k.load; };
            f.run(20.0, [&] {
                if (up_at < 0 && f.c.level == 2) up_at = f.now;
            });
            if (k.steps) {
                EXPECT_STREQ(f.c.last_reason, "headroom");
            }
        } else {
            RtHost r;
            dynrt_init(&r.c, nullptr, 1, 2, 1);
            r.load = [&](int32_t) { return k.load; };
            r.run(20.0, [&] {
                if (up_at < 0 && r.c.level == 2) up_at = r.now;
            });
        }
        if (k.steps) {
            EXPECT_GE(up_at - start, 3.0 - 1e-9) << k.load;
            EXPECT_LT(up_at - start, 3.6) << k.load;
        } else {
            EXPECT_LT(up_at, 0) << k.load;
        }
    }
}

// With busy load but one late frame a window, the frame-time controller
// waits for a second window above 0.92 before stepping down.
TEST(DynresController, BusyWithoutLateFramesWaitsForTwoWindows) {
    DynresController c{};
    dynres_init(&c, nullptr, 1, 4, 4);
    double now = 10.0;
    int32_t windows_at_step = -1;
    for (int w = 0; w < 4 && windows_at_step < 0; ++w)
        for (int i = 0; i < 30; ++i) {
            const double gap = i == 0 ? kBudget * 1.2 : kBudget;  // one late frame
            now += gap;
            const DynresSample s{kBudget, gap, kBudget * 0.95, 0};
            if (dynres_sample(&c, &s, now) != 4 && windows_at_step < 0) windows_at_step = int32_t(c.windows);
        }
    EXPECT_EQ(windows_at_step, 2);
    EXPECT_STREQ(c.last_reason, "busy for two windows");
}

// A forced level ignores every sample until the force is released; a
// hitch holds the controller.
TEST(DynresController, ForceAndHolds) {
    FtHost f;
    dynres_init(&f.c, nullptr, 2, 6, 6);
    EXPECT_EQ(dynres_force(&f.c, 1), 2);  // clamped to the floor
    EXPECT_STREQ(f.c.last_reason, "forced");
    f.load = [](int32_t) { return 1.2; };
    f.run(10.0, [&] { ASSERT_EQ(f.c.level, 2); });
    EXPECT_EQ(dynres_force(&f.c, 0), 2);
    EXPECT_STREQ(f.c.last_reason, "force released");
    EXPECT_EQ(f.c.forced, 0);

    DynresController c{};
    dynres_init(&c, nullptr, 1, 4, 4);
    const DynresSample calm{kBudget, kBudget, kBudget * 0.5, 0};
    for (int i = 0; i < 10; ++i) dynres_sample(&c, &calm, 0.5 + i * kBudget);
    const DynresSample hitch{kBudget, kBudget * 5, 0.0, 0};
    dynres_sample(&c, &hitch, 1.0);
    EXPECT_STREQ(c.last_reason, "gap");
    EXPECT_DOUBLE_EQ(c.hold_until, 2.0);
    const DynresSample busy{kBudget, kBudget * 1.2, kBudget, 0};
    for (int i = 0; i < 200; ++i) dynres_sample(&c, &busy, 1.0 + i * 0.004);  // all before 2.0
    EXPECT_EQ(c.level, 4);
    EXPECT_EQ(c.windows, 0u);
    EXPECT_EQ(c.held_windows, 1u);  // the window the hitch cut short

    RtHost r;
    dynrt_init(&r.c, nullptr, 1, 4, 4);
    EXPECT_EQ(dynrt_force(&r.c, 9), 4);
    r.load = [](int32_t) { return 2.0; };
    r.run(5.0, [&] { ASSERT_EQ(r.c.level, 4); });
}

// A renderer far too slow for its level: every frame takes half a second.
// One or two such gaps are hitches and hold; from the third in a row the
// frames count and the controller steps down. Two hitches with ordinary
// frames between them still only hold.
TEST(DynresController, SustainedLongGapsStepDownIsolatedOnesHold) {
    DynresController c{};
    dynres_init(&c, nullptr, 1, 5, 5);
    double now = 10.0;
    const DynresSample slow{kBudget, 0.5, 0.5, 0};
    for (int i = 0; i < 2; ++i) {
        now += 0.5;
        dynres_sample(&c, &slow, now);
        EXPECT_EQ(c.level, 5);
        EXPECT_STREQ(c.last_reason, "gap");
    }
    for (int i = 0; i < 20 && c.level == 5; ++i) {
        now += 0.5;
        dynres_sample(&c, &slow, now);
    }
    EXPECT_LT(c.level, 5);
    EXPECT_GE(c.downs, 1u);

    DynresController d{};
    dynres_init(&d, nullptr, 1, 5, 5);
    now = 10.0;
    const DynresSample calm{kBudget, kBudget, kBudget * 0.5, 0};
    for (int round = 0; round < 10; ++round) {
        now += 0.5;
        dynres_sample(&d, &slow, now);
        EXPECT_STREQ(d.last_reason, "gap");
        for (int i = 0; i < 3; ++i) dynres_sample(&d, &calm, now += kBudget);
    }
    EXPECT_EQ(d.level, 5);
    EXPECT_EQ(d.downs, 0u);
}

// The render thread's controller: a window with fewer rendered frames than
// half its samples decides nothing; a queue that stays full steps down at
// once, a fast descent by area while armed.
TEST(DynresController, RenderThreadThinWindowsAndDescent) {
    RtHost thin;
    dynrt_init(&thin.c, nullptr, 1, 6, 6);
    thin.load = [](int32_t) { return 3.0; };
    thin.frames = 0;
    thin.run(5.0);
    EXPECT_EQ(thin.c.level, 6);
    EXPECT_GT(thin.c.thin_windows, 0u);
    EXPECT_EQ(thin.c.headroom, 0.0);

    // Load 2.0 at 6x: the highest level i with 0.78 >= 2.0 * i^2 / 36 is 3.
    DynrtController c{};
    dynrt_init(&c, nullptr, 1, 6, 6);
    EXPECT_EQ(dynrt_descent_target(&c, 6, 2.0), 3);
    EXPECT_EQ(dynrt_descent_target(&c, 6, 100.0), 1);
    RtHost fast;
    dynrt_init(&fast.c, nullptr, 1, 6, 6);
    fast.load = [](int32_t level) { return 2.0 * level * level / 36.0; };
    double first_at = -1;
    fast.run(1.0, [&] {
        if (first_at < 0 && fast.c.downs > 0) first_at = fast.now;
    });
    EXPECT_EQ(fast.c.fast_downs, 1u);
    EXPECT_LE(fast.c.level, 3);
    EXPECT_LT(first_at - 100.0, 0.3);  // the first window

    RtHost slow;
    dynrt_init(&slow.c, nullptr, 1, 6, 6);
    slow.c.descent_armed = 0;
    slow.load = [](int32_t level) { return 2.0 * level * level / 36.0; };
    slow.run(0.3);
    EXPECT_EQ(slow.c.level, 5);  // one level at a time
    EXPECT_STREQ(slow.c.last_reason, "render cost over the interval");
}

}  // namespace
