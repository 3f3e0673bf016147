// Per-part state digests: the core value is the CRC of its parts, each part
// moves with what it covers and no other, and the SPU RAM can be left out.
#include <gtest/gtest.h>

#include <cstdlib>

#include "state/state_fixture.h"

namespace {

using namespace state_fixture;

TEST(StateDigest, TheCoreValueCombinesItsPartsAndEachPartFollowsItsState) {
    make_machine();
    scribble(1);
    NetplayCoreDigestParts a{};
    const uint32_t core = netplay_core_digest_parts(&cpu(), &a);
    uint8_t five[20];
    const uint32_t parts[5] = {a.cpu, a.timing, a.timers, a.ram, a.dirty};
    for (int i = 0; i < 5; ++i) psx_le::put32(five + 4 * i, parts[i]);
    EXPECT_EQ(core, crc32_compute(five, sizeof five));
    EXPECT_EQ(a.mod, 0u);
    EXPECT_EQ(netplay_master_digest(nullptr), 0u);

    memory_get_ram_ptr()[0x1234] ^= 1;
    NetplayCoreDigestParts b{};
    netplay_core_digest_parts(&cpu(), &b);
    EXPECT_NE(b.ram, a.ram);
    EXPECT_EQ(b.cpu, a.cpu);
    EXPECT_EQ(b.timers, a.timers);
    cpu().hi ^= 1;
    netplay_core_digest_parts(&cpu(), &a);
    EXPECT_NE(a.cpu, b.cpu);
    EXPECT_EQ(a.ram, b.ram);

    const uint32_t spad = netplay_spad_digest();
    memory_get_scratchpad_ptr()[9] ^= 1;
    EXPECT_NE(netplay_spad_digest(), spad);
    const uint32_t av = netplay_av_digest();
    psx_write_word(0x1F801810u, 0x02FFFFFFu);
    psx_write_word(0x1F801810u, 0);
    psx_write_word(0x1F801810u, (16u << 16) | 16u);
    EXPECT_NE(netplay_av_digest(), av);
}

// The switch is read once per process: each value in a fresh one. The exit
// status has one bit per digest that moved with the SPU RAM (spu, aux, ext).
void spu_ram_case(const char* value, bool moves) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto moved = [value] {
        ::setenv("PSX_RB_SPU_DIG_REGS_ONLY", value, 1);
        make_machine();
        const uint32_t spu = netplay_spu_digest(), aux = netplay_aux_digest(), ext = netplay_baseline_ext_digest();
        spu_get_ram_ptr()[0x3000] ^= 0x80;
        return (netplay_spu_digest() != spu ? 1 : 0) | (netplay_aux_digest() != aux ? 2 : 0) |
               (netplay_baseline_ext_digest() != ext ? 4 : 0);
    };
    EXPECT_EXIT(std::exit(moved()), testing::ExitedWithCode(moves ? 7 : 0), "");
}

TEST(StateDigest, RegistersOnlyLeavesTheSpuRamOut) { spu_ram_case("1", false); }
TEST(StateDigest, AnyOtherValueKeepsTheSpuRamIn) { spu_ram_case("10", true); }

}  // namespace
