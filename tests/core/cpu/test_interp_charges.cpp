// Base cycles of interpreted instructions: one per instruction, also after a
// load whose latency has been handed over, and 1/N of that under a clock
// scale of N (committed at once or through the batch).
#include <gtest/gtest.h>

#include "core/clock/clock_scale.h"
#include "core/interp_fixture.h"

using namespace fennrel_test;
using namespace mips;

namespace {

class InterpCharges : public InterpTest {
protected:
    void TearDown() override {
        psx_guest_cycle_scale_set(1);
        g_psx_gcs_batch = 0;
        InterpTest::TearDown();
    }
    // Cycles of: a load, then a loop of `turns` turns of three instructions
    // (the loop stays in the instruction cache).
    uint64_t cycles_of_loop(uint32_t turns) {
        put(kCode, {lui(t4, kData >> 16), lw(t3, 0, t4), lui(t1, turns >> 16), ori(t1, t1, turns & 0xFFFF),
                    addiu(t1, t1, -1), bne(t1, zero, -2), nop(), j(kEnd), nop()});
        const uint64_t before = psx_get_cycle_count();
        psx_interp_run(&cpu, kCode, kEnd, nullptr);
        psx_cyc_batch_flush();
        return psx_get_cycle_count() - before;
    }
};

TEST_F(InterpCharges, EveryInstructionChargesItsCycleAndTheScaleDividesThem) {
    const uint64_t full = cycles_of_loop(1001) - cycles_of_loop(1);
    EXPECT_GE(full, 3000u);
    EXPECT_LE(full, 3050u);
    for (uint32_t batch = 0; batch < 2; ++batch) {
        SCOPED_TRACE(batch);
        g_psx_gcs_batch = batch;
        psx_guest_cycle_scale_set(3);
        const uint64_t scaled = cycles_of_loop(1001) - cycles_of_loop(1);
        EXPECT_GE(scaled, 995u);
        EXPECT_LE(scaled, 1020u);
        psx_guest_cycle_scale_set(1);
    }
}

}  // namespace
