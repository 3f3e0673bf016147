// The VSync-query fast path on a hand-assembled routine of the layout it
// follows: the same registers and stack words as interpreting the routine,
// its fallbacks, and the event horizon during a CD-ROM load.
#include <gtest/gtest.h>

#include "core/clock/clock.h"
#include "core/dispatch/vsync_query.h"
#include "core/interp_fixture.h"
#include "core/irq/interrupts.h"
#include "core/irq/vblank.h"

using namespace mips;
using fennrel_test::InterpTest;
using fennrel_test::kCode;
using fennrel_test::kData;
using fennrel_test::kEnd;

namespace {

constexpr uint32_t kRoutine = kCode + 0x400;
constexpr uint32_t kGpuStatPtr = kData, kTimerPtr = kData + 4, kPrevious = kData + 8, kCounter = kData + 12;
constexpr uint32_t s0 = 16, s1 = 17, v1 = 3;

class VsyncQuery : public InterpTest {
protected:
    void SetUp() override {
        InterpTest::SetUp();
        interrupts_init();
        psx_vsync_query_hle_reset();
        // lw sign-extends its offset, so this split works only while the low half plus 12 stays
        // below 0x8000. A kData of 0x80018000 would need a high half of 0x8002.
        const uint32_t hi = kData >> 16, lo = kData & 0xFFFF;
        // Saves s0, s1 and ra at sp+16, sp+20 and sp+24, then reads GPUSTAT and the timer through
        // their pointers. The branch tests a0: a negative value falls through to load the counter
        // into v0 and jump to the epilogue at +304, while zero or more skips to the nops that fill
        // the gap.
        uint32_t p = put(kRoutine, {lui(v0, hi), lw(v0, int32_t(lo), v0), lui(v1, hi), lw(v1, int32_t(lo + 4), v1),
                                     addiu(sp, sp, -32), sw(ra, 24, sp), sw(s1, 20, sp), sw(s0, 16, sp),
                                     lw(s0, 0, v0), lw(v0, 0, v1), lui(v1, hi), lw(v1, int32_t(lo + 8), v1), nop(),
                                     R(0x23, v0, v1, v0), I(0x01, a0, 1, 5), I(0x0C, v0, s1, 0xFFFF),
                                     lui(v0, hi), lw(v0, int32_t(lo + 12), v0), j(kRoutine + 304), nop()});
        while (p < kRoutine + 304) p = put(p, {nop()});
        put(p, {lw(ra, 24, sp), lw(s1, 20, sp), lw(s0, 16, sp), addiu(sp, sp, 32), jr(ra), nop()});
        // The caller: v0 = vsync_query(-1).
        put(kCode, {jal(kRoutine), addiu(a0, zero, -1), j(kEnd), nop()});
        psx_write_word(kGpuStatPtr, 0x1F801814u);
        psx_write_word(kTimerPtr, 0x1F801110u);
        psx_write_word(kPrevious, 0x1234);
        psx_write_word(kCounter, 77);
    }
    void TearDown() override {
        psx_vsync_query_hle_reset();
        InterpTest::TearDown();
    }
    struct Seen {
        uint32_t gpr[32];
        uint32_t stack[3];
    };
    // The marked s0 and s1 values make the saved stack words recognisable: the three words from
    // 0x801FFEF0 up are s0, s1 and ra. RAM is not reset here, so those words last into the next
    // call.
    Seen call() {
        psx_cpu_state_init(&cpu);
        cpu.gpr[sp] = 0x801FFF00u;
        cpu.gpr[s0] = 0x5A5A0000u;
        cpu.gpr[s1] = 0x0000A5A5u;
        EXPECT_EQ(psx_interp_run(&cpu, kCode, kEnd, nullptr), kEnd);
        Seen s{};
        std::memcpy(s.gpr, cpu.gpr, sizeof s.gpr);
        for (uint32_t i = 0; i < 3; ++i) s.stack[i] = psx_read_word(0x801FFF00u - 32 + 16 + 4 * i);
        return s;
    }
    static PsxVsyncQueryStats stats() {
        PsxVsyncQueryStats s{};
        psx_vsync_query_hle_stats(&s);
        return s;
    }
};

TEST_F(VsyncQuery, AnswersAsTheRoutineWould) {
    const Seen interpreted = call();
    EXPECT_EQ(interpreted.gpr[v0], 77u);
    EXPECT_EQ(stats().calls, 0u);
    // Wipes what the interpreted call saved, so the fast path has to write these words itself to
    // match.
    for (uint32_t i = 0; i < 3; ++i) psx_write_word(0x801FFF00u - 32 + 16 + 4 * i, 0);
    psx_vsync_query_hle_configure(kRoutine, kCounter, kGpuStatPtr, kTimerPtr, kPrevious);
    const Seen fast = call();
    EXPECT_EQ(stats().handled, 1u);
    // The two calls may read different timer values, but the results still compare: v0 ends as the
    // counter, v1 as the previous value, and s0 and s1 are restored from the stack.
    for (uint32_t r = 1; r < 32; ++r) EXPECT_EQ(fast.gpr[r], interpreted.gpr[r]) << "register " << r;
    for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(fast.stack[i], interpreted.stack[i]) << "stack word " << i;
}

TEST_F(VsyncQuery, FallsBackOnAnotherModeOrLayout) {
    psx_vsync_query_hle_configure(kRoutine, kCounter, kGpuStatPtr, kTimerPtr, kPrevious);
    psx_cpu_state_init(&cpu);
    cpu.gpr[a0] = 0;
    EXPECT_EQ(psx_vsync_query_hle_try(&cpu, kRoutine), 0);
    EXPECT_EQ(psx_vsync_query_hle_try(&cpu, kRoutine + 4), 0);  // not the entry: not even counted
    // The mode now passes, so the next attempt gets as far as the layout check, which fails on the
    // altered GPUSTAT pointer.
    cpu.gpr[a0] = 0xFFFFFFFFu;
    psx_write_word(kGpuStatPtr, 0x1F801810u);
    EXPECT_EQ(psx_vsync_query_hle_try(&cpu, kRoutine), 0);
    const PsxVsyncQueryStats s = stats();
    // The first and third attempts count, and each lands in one fallback counter: 2 = 1 + 1 + 0
    // handled.
    EXPECT_EQ(s.calls, 2u);
    EXPECT_EQ(s.fallback_mode, 1u);
    EXPECT_EQ(s.fallback_layout, 1u);
    EXPECT_EQ(s.handled, 0u);
}

TEST_F(VsyncQuery, HorizonSitesAreKeptOnceAndCapped) {
    psx_vsync_query_hle_add_event_horizon_site(0);
    // Sixty distinct addresses exceed the cap of 48, so twelve of them cannot be kept.
    for (uint32_t i = 0; i < 60; ++i) psx_vsync_query_hle_add_event_horizon_site(0x80010000u + 4 * i);
    psx_vsync_query_hle_add_event_horizon_site(0x80010000u);
    EXPECT_EQ(stats().horizon_sites, uint32_t(PSX_VSYNC_HORIZON_SITES));
    char json[1024];
    const int n = psx_vsync_query_hle_stats_json(json, sizeof json);
    EXPECT_GT(n, 0);
    // The comma in the pattern ends the number, so a count such as 480 would not match.
    EXPECT_NE(std::string(json).find("\"horizon_sites\":48,"), std::string::npos) << json;
}

}  // namespace
