#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "core/clock/clock.h"
#include "core/clock/clock_scale.h"

namespace {

uint32_t never() { return 0xFFFFFFFFu; }
void no_advance(uint32_t) {}
void no_events() {}
const PsxClockDevices kQuiet = {{never, never, never, never, never, never, never, never},
                                {no_advance, no_advance, no_advance, no_advance, no_advance, no_advance, no_advance,
                                 no_advance},
                                no_events};

class ClockScale : public testing::Test {
protected:
    void SetUp() override {
        psx_clock_set_devices(&kQuiet);
        psx_cycles_reset_for_boot();
        g_psx_gcs_batch = 0;
    }
    void TearDown() override {
        psx_guest_cycle_scale_ram_gate_clear();
        psx_guest_cycle_scale_set(1);
        psx_clock_set_devices(nullptr);
    }
};

uint32_t g_ram[4];
uint32_t read_ram(uint32_t address, uint32_t) { return g_ram[(address >> 2) & 3]; }

int g_callback_calls = 0;
void on_budget() { ++g_callback_calls; }

}  // namespace

TEST_F(ClockScale, ScaleThreeCarriesTheFraction) {
    psx_guest_cycle_scale_set(3);
    EXPECT_EQ(g_psx_gcs_recip_q16, 21845u);
    const uint64_t start = psx_get_cycle_count();
    const uint64_t want[] = {0, 0, 0, 1};
    for (uint64_t w : want) {
        psx_cyc_charge(1);
        psx_cyc_batch_flush();
        EXPECT_EQ(psx_get_cycle_count() - start, w);
    }
    EXPECT_EQ(g_psx_gcs_frac, (4u * 21845u) & 0xFFFFu);
}

TEST_F(ClockScale, ConfiguredScaleIsClamped) {
    struct Case {
        uint32_t in, configured, recip;
    } cases[] = {{0, 1, 0x10000}, {1, 1, 0x10000}, {2, 2, 0x8000}, {64, 64, 1024}, {100, 64, 1024}};
    for (const Case& c : cases) {
        psx_guest_cycle_scale_set(c.in);
        EXPECT_EQ(psx_guest_cycle_scale_config(), c.configured) << c.in;
        EXPECT_EQ(g_psx_gcs_recip_q16, c.recip) << c.in;
    }
}

TEST_F(ClockScale, GateAndRamGates) {
    psx_guest_cycle_scale_set(4);
    psx_guest_cycle_scale_set_gated(1);
    EXPECT_EQ(psx_guest_cycle_scale(), 1u);
    psx_guest_cycle_scale_gate_open(1);
    EXPECT_EQ(psx_guest_cycle_scale(), 4u);

    struct Refused {
        uint32_t address, size;
    } refused[] = {{0x80000101u, 2}, {0x9F800000u, 4}, {0x80000100u, 3}};
    for (const Refused& r : refused) EXPECT_EQ(psx_guest_cycle_scale_ram_gate_add(r.address, r.size, 0xFF, 1), 0);

    psx_guest_cycle_scale_set_ram_reader(read_ram);
    EXPECT_EQ(psx_guest_cycle_scale_ram_gate_add(0x80000004u, 2, 0xFFFFFFFFu, 0x1234u), 1);
    EXPECT_EQ(psx_guest_cycle_scale(), 1u);  // until a vertical blank finds the gate satisfied
    g_ram[1] = 0xFFFF1234u;                  // only the gate's 16 bits count
    psx_guest_cycle_scale_vblank();
    EXPECT_EQ(psx_guest_cycle_scale(), 4u);
    g_ram[1] = 0;
    psx_guest_cycle_scale_vblank();
    EXPECT_EQ(psx_guest_cycle_scale(), 1u);
    for (int i = 0; i < 7; ++i) EXPECT_EQ(psx_guest_cycle_scale_ram_gate_add(0x80000000u, 1, 0, 0), 1);
    EXPECT_EQ(psx_guest_cycle_scale_ram_gate_add(0x80000000u, 1, 0, 0), 0);  // ninth gate
}

TEST_F(ClockScale, SnapshotSectionRoundTrip) {
    psx_guest_cycle_scale_set(3);
    psx_guest_cycle_scale_set_gated(1);
    psx_guest_cycle_scale_gate_open(1);
    psx_cyc_charge(1);
    uint8_t snap[12];
    psx_guest_cycle_scale_snapshot(snap);
    const uint8_t want[12] = {0x55, 0x55, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(snap, want, 12), 0);

    psx_guest_cycle_scale_gate_open(0);
    EXPECT_EQ(g_psx_gcs_frac, 0u);
    psx_guest_cycle_scale_restore(snap);
    EXPECT_EQ(psx_guest_cycle_scale(), 3u);
    EXPECT_EQ(g_psx_gcs_frac, 0x5555u);

    uint8_t closed[12] = {0x55, 0x55, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    psx_guest_cycle_scale_restore(closed);  // gate shut: unscaled, so no fraction
    EXPECT_EQ(g_psx_gcs_frac, 0u);
}

TEST_F(ClockScale, RenderPassFreezeCallsBudgetOnceAndRestores) {
    psx_cpu_charge(500);
    PsxCycleSave save;
    ASSERT_EQ(psx_cycle_freeze_begin(&save, 1000, on_budget), 1);
    EXPECT_EQ(psx_cycle_freeze_begin(&save, 1000, on_budget), 0);  // no nesting
    g_callback_calls = 0;
    for (int i = 0; i < 40; ++i) psx_cpu_charge(0x1000);
    EXPECT_EQ(g_callback_calls, 1);
    psx_cycle_freeze_end(&save);
    EXPECT_EQ(psx_get_cycle_count(), save.cycle_count);
    EXPECT_EQ(g_psx_guest_time_frozen, 0u);
}

TEST_F(ClockScale, UnchargedScope) {
    PsxCycleSave save;
    const uint64_t start = psx_get_cycle_count();
    ASSERT_EQ(psx_cycle_uncharged_begin(&save, 100000), 1);
    psx_cpu_charge(300);
    EXPECT_EQ(psx_cycle_uncharged_counted(), 300u);
    EXPECT_EQ(psx_cycle_uncharged_end(&save), 1);
    EXPECT_EQ(psx_get_cycle_count(), start);

    ASSERT_EQ(psx_cycle_uncharged_begin(&save, 1000), 1);
    for (int i = 0; i < 10; ++i) psx_cpu_charge(0x1000);
    EXPECT_EQ(psx_cycle_uncharged_end(&save), 0);  // released: the cycles stay
    EXPECT_EQ(psx_get_cycle_count(), start + 10 * 0x1000);
}

TEST_F(ClockScale, StartUpSettingsAndTheEnvironment) {
    const PsxGcsGatePredicate gate{0x80000010u, 4, 0xFFFFFFFFu, 7};
    struct Case {
        const char* scale_env;  // null: unset
        const char* batch_env;
        PsxClockScaleSettings settings;
        uint32_t scale, batch;
        const char* line;
    } cases[] = {
        {nullptr, nullptr, {1, 0, 0, nullptr, 0}, 1, 0, ""},
        {nullptr, nullptr, {4, 0, 1, nullptr, 0}, 4, 1,
         "[timing] guest_cycle_scale 4 (instructions charge 1/4 of their guest cycles; VBlank/timers/CD/SPU/DMA "
         "unchanged)\n"},
        {"3", "0", {4, 1, 1, &gate, 1}, 3, 0,
         "[timing] guest_cycle_scale 3, RAM gate, mod gate (instructions charge 1/3 of their guest cycles; "
         "VBlank/timers/CD/SPU/DMA unchanged)\n"},
        {"0", "1", {2, 0, 0, nullptr, 0}, 2, 1,  // 0 does not override
         "[timing] guest_cycle_scale 2 (instructions charge 1/2 of their guest cycles; VBlank/timers/CD/SPU/DMA "
         "unchanged)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        psx_clock_scale_set_switch(c.scale_env ? uint32_t(std::atoi(c.scale_env)) : 0);
        if (c.batch_env) setenv("PSX_GCS_BATCH", c.batch_env, 1); else unsetenv("PSX_GCS_BATCH");
        testing::internal::CaptureStderr();
        psx_clock_scale_startup(&c.settings);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line);
        EXPECT_EQ(psx_guest_cycle_scale_config(), c.scale);
        EXPECT_EQ(g_psx_gcs_batch, c.batch);
    }
    // The last case has no gate: the configured scale is the effective one.
    EXPECT_EQ(psx_guest_cycle_scale(), 2u);
    psx_clock_scale_set_switch(0);
    unsetenv("PSX_GCS_BATCH");
    psx_guest_cycle_scale_set_gated(0);
}
