#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "core/clock/clock.h"
#include "core/clock/irq_status_sync.h"
#include "core/cpu/ls_shadow.h"

namespace {

// Recording fake devices. Query i reports the cycles to an event at an
// absolute guest cycle; the event fires (and clears) once an advance reaches it.
struct Call {
    char kind;      // 'a' advance, 's' scheduled events
    int device;
    uint32_t n;
    uint64_t count;  // psx_cycle_count during the call
};
std::vector<Call> g_calls;
uint64_t g_event_at[8];
uint32_t g_fixed[8];
bool g_use_fixed[8];
void (*g_on_advance)(int device) = nullptr;

template <int I>
uint32_t query() {
    if (g_use_fixed[I]) return g_fixed[I];
    if (g_event_at[I] == UINT64_MAX) return 0xFFFFFFFFu;
    return g_event_at[I] > psx_cycle_count ? uint32_t(g_event_at[I] - psx_cycle_count) : 0;
}

template <int I>
void advance(uint32_t n) {
    g_calls.push_back({'a', I, n, psx_cycle_count});
    for (int q = 0; q < 8; ++q)
        if (g_event_at[q] != UINT64_MAX && psx_cycle_count >= g_event_at[q]) g_event_at[q] = UINT64_MAX;
    if (g_on_advance) g_on_advance(I);
}

void scheduled() { g_calls.push_back({'s', -1, 0, psx_cycle_count}); }

const PsxClockDevices kFakes = {
    {query<0>, query<1>, query<2>, query<3>, query<4>, query<5>, query<6>, query<7>},
    {advance<0>, advance<1>, advance<2>, advance<3>, advance<4>, advance<5>, advance<6>, advance<7>},
    scheduled,
};

class ClockTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_calls.clear();
        for (int i = 0; i < 8; ++i) {
            g_event_at[i] = UINT64_MAX;
            g_use_fixed[i] = false;
        }
        g_on_advance = nullptr;
        g_event_step_conservative = 0;
        g_psx_guest_time_frozen = 0;
        psx_cycle_sample_period = 0;
        psx_cycle_sample_hook = nullptr;
        psx_clock_set_devices(&kFakes);
        psx_cycles_reset_for_boot();
    }
    void TearDown() override {
        psx_clock_set_devices(nullptr);
        g_event_step_conservative = 0;
        g_psx_guest_time_frozen = 0;
        // A sample period left set makes every later run of the process stop
        // at each sample (the poll skip then never finds a quiet stretch).
        psx_cycle_sample_period = 0;
        psx_cycle_sample_hook = nullptr;
    }
    // Sizes of the walk's steps (device 0's advances) since the last clear.
    static std::vector<uint32_t> steps() {
        std::vector<uint32_t> s;
        for (const auto& c : g_calls)
            if (c.kind == 'a' && c.device == 0) s.push_back(c.n);
        return s;
    }
    // The walk up to the deadline of the current events.
    static void plan() { psx_devices_mmio_sync(); }
};

TEST_F(ClockTest, DeadlineReachedBySingleCyclesCommitsOnTheLast) {
    g_event_at[3] = 10;
    plan();
    ASSERT_EQ(psx_next_service_cycle, 10u);
    for (int i = 1; i <= 9; ++i) {
        psx_cyc_charge(1);
        EXPECT_EQ(psx_cycle_count, 0u) << i;
        EXPECT_EQ(g_psx_cyc_batch_limit, 10u);
        EXPECT_EQ(psx_get_cycle_count(), uint64_t(i));
    }
    EXPECT_TRUE(g_calls.empty() || steps().empty());
    psx_cyc_charge(1);
    EXPECT_EQ(psx_cycle_count, 10u);
    EXPECT_EQ(g_psx_cyc_batch, 0u);
    EXPECT_EQ(steps(), (std::vector<uint32_t>{9, 1}));
}

TEST_F(ClockTest, PastTheDeadlineEveryChargeCommits) {
    psx_cycle_count = 100;
    psx_next_service_cycle = 0;
    psx_in_device_service = 1;  // keep the walk out of this check
    psx_cyc_charge(3);
    psx_in_device_service = 0;
    EXPECT_EQ(psx_cycle_count, 103u) << "a service in progress adds straight to the count";
    psx_next_service_cycle = 50;
    g_calls.clear();
    psx_cyc_charge(1);
    EXPECT_EQ(psx_cycle_count, 104u);
    EXPECT_EQ(g_psx_cyc_batch, 0u);
}

TEST_F(ClockTest, WalkSplitsAtTheEventCycle) {
    g_event_at[5] = 5;
    psx_next_service_cycle = 1000;
    psx_advance_cycles(100);
    EXPECT_EQ(psx_cycle_count, 100u) << "no walk before the deadline";
    psx_devices_service_to_now();
    EXPECT_EQ(steps(), (std::vector<uint32_t>{4, 1, 95}));
    // Scheduled events run before every step and at the end, never between 4 and 1.
    std::vector<char> seq;
    for (const auto& c : g_calls)
        if (c.kind == 's' || c.device == 0) seq.push_back(c.kind == 's' ? 'S' : char('0' + c.n % 10));
    EXPECT_EQ(std::string(seq.begin(), seq.end()), "S41S5S");
    EXPECT_EQ(psx_devices_cycle(), 100u);
}

// The reference model's walk at every instruction boundary walks the devices
// only once an event is due; a register access in between (its sync, then the
// write) is taken into account at the next boundary, also when the deadline
// planned before the write lies far ahead.
TEST_F(ClockTest, BoundaryWalkWaitsForTheEventHorizon) {
    g_use_fixed[2] = true;
    g_fixed[2] = 50;  // an event 50 cycles after the devices' cycle
    plan();
    ASSERT_EQ(psx_next_service_cycle, 50u);
    auto boundary_after = [](uint32_t cycles) {
        psx_advance_cycles(cycles);
        psx_devices_service_when_due();
    };
    for (int i = 1; i <= 19; ++i) boundary_after(1);
    EXPECT_TRUE(steps().empty()) << "no walk before the event";
    EXPECT_EQ(psx_devices_cycle(), 0u);
    // A register access at cycle 20: the sync walks to now, then the write
    // moves the device's event to 5 cycles on.
    boundary_after(1);
    psx_devices_mmio_sync();
    EXPECT_EQ(psx_devices_cycle(), 20u);
    EXPECT_EQ(psx_next_service_cycle, 70u) << "planned before the write";
    g_fixed[2] = 5;
    g_calls.clear();
    for (int i = 21; i <= 24; ++i) boundary_after(1);
    EXPECT_TRUE(steps().empty()) << "no walk before the written event";
    boundary_after(1);
    EXPECT_EQ(psx_devices_cycle(), 25u) << "the walk at the written event's boundary";
    EXPECT_EQ(steps(), (std::vector<uint32_t>{4, 1}));
    EXPECT_EQ(psx_next_service_cycle, 30u);
    // Past the deadline (or with nothing planned) every boundary walks.
    psx_next_service_cycle = 0;
    g_calls.clear();
    boundary_after(1);
    EXPECT_EQ(psx_devices_cycle(), 26u);
}

// A read of the interrupt status walks the devices only once an event is
// due: between events it leaves them behind (nothing else changes the
// register), and the poll at the event's cycle walks them in one go.
TEST_F(ClockTest, InterruptStatusPollWalksOnlyAtAnEvent) {
    g_use_fixed[4] = true;
    g_fixed[4] = 30;  // an event 30 cycles after the devices' cycle
    plan();
    for (int i = 1; i < 30; ++i) {
        psx_advance_cycles(1);
        psx_devices_irq_status_sync();
    }
    EXPECT_TRUE(steps().empty()) << "no walk before the event";
    EXPECT_EQ(psx_devices_cycle(), 0u);
    psx_advance_cycles(1);
    psx_devices_irq_status_sync();
    EXPECT_EQ(psx_devices_cycle(), 30u);
    EXPECT_EQ(steps(), (std::vector<uint32_t>{29, 1}));
}

struct SpanCase {
    uint64_t event_at;   // absolute, UINT64_MAX = none
    uint32_t walk;
    std::vector<uint32_t> steps;
};

class WalkSteps : public ClockTest, public ::testing::WithParamInterface<SpanCase> {};

TEST_P(WalkSteps, Sizes) {
    const auto& c = GetParam();
    g_event_at[2] = c.event_at;
    psx_next_service_cycle = ~0ull;
    psx_advance_cycles(c.walk);
    psx_devices_service_to_now();
    EXPECT_EQ(steps(), c.steps);
}

void PrintTo(const SpanCase& c, std::ostream* os) { *os << "event " << c.event_at << " walk " << c.walk; }

INSTANTIATE_TEST_SUITE_P(Clock, WalkSteps,
                         ::testing::Values(SpanCase{7, 3, {3}},            // event beyond the span
                                           SpanCase{3, 3, {2, 1}},         // event on the last cycle
                                           SpanCase{1, 4, {1, 3}},         // event one cycle ahead
                                           SpanCase{UINT64_MAX, 50, {50}},
                                           SpanCase{0x5000, 0x6000, {0x4FFF, 1, 0x1000}}));

TEST_F(ClockTest, ZeroCyclesToEventCountsAsOne) {
    g_use_fixed[4] = true;
    g_fixed[4] = 0;
    psx_next_service_cycle = ~0ull;
    psx_advance_cycles(4);
    psx_devices_service_to_now();
    EXPECT_EQ(steps(), (std::vector<uint32_t>{1, 1, 1, 1}));
    EXPECT_EQ(psx_next_service_cycle, psx_cycle_count + 1);
}

TEST_F(ClockTest, DeviceOrderInOneStep) {
    psx_advance_cycles(7);  // deadline 0: the commit walks at once
    std::vector<int> order;
    for (const auto& c : g_calls)
        if (c.kind == 'a') order.push_back(c.device);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
    for (const auto& c : g_calls)
        if (c.kind == 'a') {
            EXPECT_EQ(c.count, 7u) << "the count is raised before the devices advance";
        }
}

TEST_F(ClockTest, DeadlineIsCappedAndFollowsTheNearestQuery) {
    plan();
    EXPECT_EQ(psx_next_service_cycle, uint64_t(PSX_DEVICE_DEADLINE_CAP));
    g_event_at[6] = 300;
    g_event_at[1] = 200;
    plan();
    EXPECT_EQ(psx_next_service_cycle, 200u);
}

TEST_F(ClockTest, ConservativeSteppingAdvancesOneCycleAtATime) {
    g_event_step_conservative = 1;
    psx_cyc_charge(5);
    EXPECT_EQ(psx_cycle_count, 5u);
    EXPECT_EQ(steps(), (std::vector<uint32_t>{1, 1, 1, 1, 1}));
    size_t per_device[8] = {};
    for (const auto& c : g_calls)
        if (c.kind == 'a') ++per_device[c.device];
    for (size_t n : per_device) EXPECT_EQ(n, 5u);
    EXPECT_EQ(psx_next_service_cycle, 0u);
    EXPECT_EQ(psx_devices_cycle(), 5u);
    EXPECT_EQ(g_psx_cyc_batch, 0u);
}

TEST_F(ClockTest, NoNestedWalk) {
    static int nested_calls;
    nested_calls = 0;
    g_on_advance = [](int device) {
        if (device != 3) return;
        const size_t before = g_calls.size();
        psx_devices_service_to_now();
        psx_cyc_charge(2);  // charges during the walk go straight to the count
        if (g_calls.size() == before) ++nested_calls;
    };
    psx_advance_cycles(10);
    EXPECT_EQ(nested_calls, 1);
    EXPECT_EQ(steps(), (std::vector<uint32_t>{10}));
    EXPECT_EQ(psx_cycle_count, 12u);
    EXPECT_EQ(psx_in_device_service, 0u);
}

TEST_F(ClockTest, RestoreDoesNotWalkOverTheGap) {
    psx_cycle_count = 1000000;
    psx_cycles_resync_after_restore();
    psx_advance_cycles(10);
    EXPECT_EQ(steps(), (std::vector<uint32_t>{10}));
    EXPECT_EQ(psx_devices_cycle(), 1000010u);
}

TEST_F(ClockTest, LocalAccumulatorAndFlush) {
    uint32_t acc = 0;
    g_psx_cyc_local_acc = &acc;
    psx_cyc_charge(3);
    psx_cyc_charge(4);
    EXPECT_EQ(acc, 7u);
    EXPECT_EQ(psx_get_cycle_count(), 7u);
    EXPECT_EQ(psx_cycle_count, 0u);
    psx_cyc_batch_flush();
    EXPECT_EQ(acc, 0u);
    EXPECT_EQ(psx_cycle_count, 7u);
    EXPECT_EQ(g_psx_cyc_local_acc, &acc);
    acc = 0x0FFFFFFE;
    psx_cyc_charge(5);  // would pass the accumulator's ceiling: commit and restart it
    EXPECT_EQ(acc, 5u);
    EXPECT_EQ(psx_cycle_count, 7u + 0x0FFFFFFEu);
    g_psx_cyc_local_acc = nullptr;
}

TEST_F(ClockTest, DeferredBatchNeverCommits) {
    psx_next_service_cycle = 10;
    g_psx_cyc_bb_defer = 1;
    for (int i = 0; i < 20; ++i) psx_cyc_charge(1);
    EXPECT_EQ(psx_cycle_count, 0u);
    EXPECT_EQ(g_psx_cyc_batch, 20u);
    g_psx_cyc_bb_defer = 0;
    psx_cyc_charge(1);
    EXPECT_EQ(psx_cycle_count, 21u);
    EXPECT_EQ(g_psx_cyc_batch, 0u);
}

TEST_F(ClockTest, BatchNeverHoldsMoreThan63) {
    g_event_at[0] = 100000;
    plan();
    uint32_t max_batch = 0;
    for (int i = 0; i < 1000; ++i) {
        psx_cyc_charge(1);
        max_batch = std::max(max_batch, g_psx_cyc_batch);
    }
    EXPECT_EQ(max_batch, 63u);
    EXPECT_EQ(psx_get_cycle_count(), 1000u);
}

TEST_F(ClockTest, FrozenTimeWalksNothing) {
    g_psx_guest_time_frozen = 1;
    psx_advance_cycles(50);
    EXPECT_EQ(psx_cycle_count, 50u);
    EXPECT_TRUE(steps().empty());
    EXPECT_EQ(psx_next_service_cycle, 50u + PSX_DEVICE_DEADLINE_CAP);
    psx_devices_mmio_sync();
    EXPECT_TRUE(steps().empty());
}

TEST_F(ClockTest, SampleHookCountsPeriods) {
    static std::vector<std::pair<uint64_t, uint64_t>> samples;
    samples.clear();
    psx_cycle_sample_period = 100;
    psx_cycle_sample_hook = [](uint64_t cycle, uint64_t periods) { samples.push_back({cycle, periods}); };
    psx_advance_cycles(10);  // first walk arms the next sample at 110
    EXPECT_TRUE(samples.empty());
    EXPECT_EQ(psx_next_service_cycle, 110u) << "the deadline stops at the next sample";
    psx_advance_cycles(100);
    psx_advance_cycles(250);
    ASSERT_EQ(samples.size(), 2u);
    EXPECT_EQ(samples[0], (std::pair<uint64_t, uint64_t>{110, 1}));
    EXPECT_EQ(samples[1], (std::pair<uint64_t, uint64_t>{360, 2}));
}

TEST_F(ClockTest, ReplaySwap) {
    psx_cycle_count = 500;
    EXPECT_EQ(psx_cycle_replay_begin(42), 0) << "only while replaying";
    g_ls_replay_active = 1;
    ASSERT_EQ(psx_cycle_replay_begin(42), 1);
    EXPECT_EQ(psx_cycle_replay_begin(43), 0);
    psx_cyc_charge(8);
    EXPECT_EQ(psx_cycle_replay_end(), 50u);
    EXPECT_EQ(psx_cycle_count, 500u);
    psx_cyc_charge(8);
    EXPECT_EQ(psx_cycle_count, 500u) << "a replay outside the swap does not move time";
    g_ls_replay_active = 0;
}

}  // namespace

#include "core/irq/interrupts.h"
#include "core/irq/irq.h"

namespace {

// The machine's own devices: the vertical-blank edge fires at its exact cycle
// however coarse the charges are.
TEST(ClockWithDevices, VblankEdgeFiresOnItsCycle) {
    static std::vector<uint64_t> edges;
    edges.clear();
    psx_clock_set_devices(nullptr);
    psx_cycles_reset_for_boot();
    interrupts_init();
    psx_set_midframe_audio_pump([] { edges.push_back(psx_get_cycle_count()); });
    const uint64_t field = g_psx_vblank_cycles;
    while (psx_get_cycle_count() < 2 * field + 100) psx_cpu_charge(997);
    psx_set_midframe_audio_pump(nullptr);
    ASSERT_EQ(edges.size(), 2u);
    EXPECT_EQ(edges[0], field);
    EXPECT_EQ(edges[1], 2 * field);
    EXPECT_EQ(i_stat & 1u, 1u);
    EXPECT_EQ(g_vblank_raise_count, 2u);
    EXPECT_EQ(interrupts_cycles_to_vblank(), field - (psx_cycle_count - 2 * field));
}

TEST(ClockWithDevices, VideoStandardSwitch) {
    const uint32_t gen = psx_video_timing_generation();
    EXPECT_EQ(psx_video_timing_set_pal(1), 1);
    EXPECT_EQ(psx_video_timing_set_pal(1), 0);
    EXPECT_EQ(psx_video_timing_generation(), gen + 1);
    EXPECT_EQ(g_psx_vblank_cycles, 677376u);
    EXPECT_EQ(g_psx_hblank_cycles, 2157u);
    EXPECT_EQ(g_psx_lines_per_frame, 314u);
    EXPECT_EQ(psx_video_timing_set_pal(0), 1);
    EXPECT_EQ(g_psx_vblank_cycles, 564480u);
}

}  // namespace
