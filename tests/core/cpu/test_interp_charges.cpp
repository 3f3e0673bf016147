// Base cycles of interpreted instructions: one per instruction, also after a
// load whose latency has been handed over, and 1/N of that under a clock
// scale of N (committed at once or through the batch).
#include <gtest/gtest.h>

#include "core/clock/clock_scale.h"
#include "core/cpu/icache.h"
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

// Code run uncached (its KSEG1 alias) pays the fetch of every word: four
// cycles per instruction beyond the same run with the cache model off.
TEST_F(InterpCharges, UncachedCodePaysTheFetchOfEveryWord) {
    constexpr uint32_t kUncached = 0xA0000000u | (kCode & 0x1FFFFFFFu);
    constexpr uint32_t kStop = 0xA0000000u | (kEnd & 0x1FFFFFFFu);
    // Five instructions, then the jump and its slot.
    put(kCode, {addiu(t1, zero, 1), addiu(t2, t1, 2), ori(t3, t2, 4), addu(t4, t3, t3), addu(t4, t4, t1), j(kStop),
                nop()});
    const int32_t active = g_psx_icache_active;
    auto cycles = [&](int32_t model) {
        g_psx_icache_active = model;
        const uint64_t before = psx_get_cycle_count();
        psx_interp_run(&cpu, kUncached, kStop, nullptr);
        psx_cyc_batch_flush();
        return psx_get_cycle_count() - before;
    };
    const uint64_t off = cycles(0), on = cycles(1);
    g_psx_icache_active = active;
    EXPECT_EQ(cpu.gpr[t4], 15u);
    EXPECT_EQ(on - off, 7u * 4u);
}

}  // namespace
