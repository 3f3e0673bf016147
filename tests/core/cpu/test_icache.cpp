/*
 * Drives the instruction cache model with single fetches and isolated stores, judging each by the
 * cycles it adds to the global counter and by the tag, data and held arrays it leaves. The cache
 * is global state that carries over from one fetch to the next, so the order of calls within a
 * test decides hits and misses. Further tests save and restore that state through snapshots and
 * shadow copies, watch the step callback, and switch the model off through the environment.
 */
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/bus_fixture.h"
#include "core/cpu/icache.h"

using fennrel_test::BusTest;

namespace {

class IcacheTest : public BusTest {
protected:
    void SetUp() override {
        BusTest::SetUp();
        // The cycle count never reaches this value, so no service falls due and fetch() measures
        // the fetch alone.
        psx_next_service_cycle = ~0ull;
    }
    uint64_t fetch(uint32_t pc) {
        const uint64_t before = psx_get_cycle_count();
        psx_icache_fetch(&cpu, pc);
        return psx_get_cycle_count() - before;
    }
    static uint32_t line_tag(uint32_t addr, int k) { return g_psx_icache_tv[((addr >> 4) & 0xFF) * 4 + k]; }
};

struct FetchCase {
    uint32_t pc;
    uint64_t cost;
};

// A miss costs 3 cycles plus one for each word from the missed one to the line's end: at offset 8
// two words make 5, at offset 0 four make 7. Each entry relies on the cache the earlier ones left.
TEST_F(IcacheTest, RefillFromTheMissedWord) {
    const FetchCase seq[] = {
        {0x80010008u, 5}, {0x8001000Cu, 0}, {0x80010008u, 0}, {0x80010000u, 7}, {0x80010004u, 0},
        {0x00010004u, 6},  // KUSEG alias is another tag
        {0x80010004u, 6}, {0x80011004u, 6}, {0x80010004u, 6},  // same line of another address evicts
        {0xBFC00000u, 4}, {0xBFC00000u, 4}, {0xA0010000u, 4},  // uncached: always 4, nothing filled
    };
    int i = 0;
    for (const auto& f : seq) EXPECT_EQ(fetch(f.pc), f.cost) << "fetch " << i++ << std::hex << " " << f.pc;
}

// Slots ahead of the missed word get their address with bit 1 set, so they match no fetch until a
// later miss refills them.
TEST_F(IcacheTest, MissTagsAndHeldData) {
    psx_write_word(0x80010008u, 0x11111111u);
    psx_write_word(0x8001000Cu, 0x22222222u);
    fetch(0x80010008u);
    EXPECT_EQ(line_tag(0x80010000u, 0), 0x80010000u | 2);
    EXPECT_EQ(line_tag(0x80010000u, 1), 0x80010004u | 2);
    EXPECT_EQ(line_tag(0x80010000u, 2), 0x80010008u);
    EXPECT_EQ(line_tag(0x80010000u, 3), 0x8001000Cu);
    const uint32_t s = ((0x80010000u >> 4) & 0xFF) * 4;
    EXPECT_EQ(g_psx_icache_held[s + 1], 0);
    EXPECT_EQ(g_psx_icache_held[s + 2], 1);
    EXPECT_EQ(g_psx_icache_data[s + 2], 0x11111111u);
    EXPECT_EQ(g_psx_icache_data[s + 3], 0x22222222u);
    fetch(0xBFC00000u);  // same line index
    EXPECT_EQ(line_tag(0xBFC00000u, 2), 0x80010008u) << "uncached fetch fills nothing";
}

TEST_F(IcacheTest, MissEndsTheLoadOverlap) {
    cpu.stall_reg = 8;
    cpu.stall[8] = 3;
    fetch(0x80020000u);
    EXPECT_EQ(cpu.stall[8], 0);
    EXPECT_EQ(cpu.stall_reg, 0);
}

struct IscCase {
    const char* what;
    uint32_t cache_control;
    uint32_t address;
    uint32_t value;
    uint32_t valid_bits;  // bit k: slot k of the line matches its address afterwards
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// IscCase.
void PrintTo(const IscCase& c, std::ostream* os) { *os << c.what; }

class IsolatedStores : public IcacheTest, public ::testing::WithParamInterface<IscCase> {};

TEST_P(IsolatedStores, LineValidity) {
    const auto& c = GetParam();
    fetch(0x80030000u);  // line valid
    memory_set_cache_control(c.cache_control);
    // SR bit 16 isolates the cache: the store then acts on the tags instead of RAM. It is cleared
    // again before the RAM check below.
    cpu.cop0[PSX_COP0_SR] |= 0x10000u;
    psx_write_word(c.address, c.value);
    cpu.cop0[PSX_COP0_SR] &= ~0x10000u;
    const uint32_t line = c.address & ~0xFu;
    uint32_t valid = 0;
    for (int k = 0; k < 4; ++k)
        if (line_tag(line, k) == line + 4u * k) valid |= 1u << k;
    EXPECT_EQ(valid, c.valid_bits) << c.what;
    EXPECT_EQ(psx_read_word(c.address), 0u) << "RAM untouched";
}

// Only bit 11 together with bit 2 or bit 0 has an effect here. With 0x804 the low four bits of the
// value become the slots' validity, so 0x5 leaves slots 0 and 2 valid; with 0x801 the line is
// invalidated even for 0xF.
INSTANTIATE_TEST_SUITE_P(
    Icache, IsolatedStores,
    ::testing::Values(IscCase{"invalidate", 0x804u, 0x80030004u, 0, 0x0},
                      IscCase{"tag test marks all valid", 0x804u, 0x80030000u, 0xF, 0xF},
                      IscCase{"tag test with some bits", 0x804u, 0x80030000u, 0x5, 0x5},
                      IscCase{"no cache enable bit: untouched", 0x004u, 0x80030000u, 0, 0xF},
                      IscCase{"bit 11 alone: untouched", 0x800u, 0x80030000u, 0, 0xF},
                      IscCase{"invalidate without tag test", 0x801u, 0x80030000u, 0xF, 0x0}));

TEST_F(IcacheTest, IsolatedStoreInvalidatesLine) {
    fetch(0x80040000u);
    psx_icache_isolated_store(0x80040008u, 0x004u);
    EXPECT_EQ(line_tag(0x80040000u, 0), 0x80040000u);
    psx_icache_isolated_store(0x80040008u, 0x804u);
    // The store named slot 2, yet the whole line goes; a bare 2 keeps no address.
    for (int k = 0; k < 4; ++k) EXPECT_EQ(line_tag(0x80040000u, k), 2u);
}

TEST_F(IcacheTest, SnapshotSections) {
    psx_write_word(0x80050000u, 0xABCD0123u);
    fetch(0x80050000u);
    fetch(0xBFC00010u);
    std::vector<uint8_t> snap(psx_icache_snapshot_bytes());
    // 1024 slots: 4096 bytes of tags, 4096 of data, then 1024 held flags of one byte.
    ASSERT_EQ(snap.size(), 9216u);
    psx_icache_snapshot_write(snap.data());

    // Emptied first, so the free fetch below can only come from the restored tags.
    psx_icache_reset();
    ASSERT_EQ(psx_icache_snapshot_read(snap.data(), snap.size()), 1);
    EXPECT_EQ(fetch(0x80050000u), 0u);
    const uint32_t s = ((0x80050000u >> 4) & 0xFF) * 4;
    EXPECT_EQ(g_psx_icache_data[s], 0xABCD0123u);

    // The older tags-only form rebuilds data and held from RAM.
    psx_write_word(0x80050000u, 0x55555555u);
    psx_icache_reset();
    ASSERT_EQ(psx_icache_snapshot_read(snap.data(), 4096), 1);
    EXPECT_EQ(g_psx_icache_data[s], 0x55555555u);
    EXPECT_EQ(g_psx_icache_held[s], 1);

    // Only the two exact sizes pass, and a held flag of 2 is refused. The buffer stays at full
    // length; just the size handed over varies.
    struct {
        size_t size;
        int held_patch;  // -1 none
        int ok;
    } cases[] = {{9216, -1, 1}, {4096, -1, 1}, {9216, 2, 0}, {9215, -1, 0}, {4097, -1, 0}, {0, -1, 0}};
    for (const auto& c : cases) {
        std::vector<uint8_t> buf = snap;
        buf.resize(9216);
        if (c.held_patch >= 0) buf[8192 + 17] = uint8_t(c.held_patch);
        EXPECT_EQ(psx_icache_snapshot_validate(buf.data(), c.size), c.ok) << c.size;
    }
    std::vector<uint8_t> bad = snap;
    bad[8192 + 17] = 2;
    const uint32_t tag0 = g_psx_icache_tv[0];
    EXPECT_EQ(psx_icache_snapshot_read(bad.data(), bad.size()), 0);
    EXPECT_EQ(g_psx_icache_tv[0], tag0) << "a refused section changes nothing";
}

TEST_F(IcacheTest, ShadowRecordAndReplay) {
    fetch(0x80060000u);
    EXPECT_EQ(psx_icache_shadow_replay_begin(), 0) << "nothing recorded";
    ASSERT_EQ(psx_icache_shadow_record_begin(), 1);
    fetch(0x80061000u);  // evicts the line, as the native run did
    ASSERT_EQ(psx_icache_shadow_replay_begin(), 1);
    EXPECT_EQ(fetch(0x80060000u), 0u) << "the replay starts from the recorded cache";
    ASSERT_EQ(psx_icache_shadow_replay_end(), 1);
    EXPECT_EQ(fetch(0x80061000u), 0u) << "the live cache is back";
    EXPECT_EQ(psx_icache_shadow_state(), 0);
    psx_icache_shadow_record_begin();
    psx_icache_shadow_replay_begin();
    EXPECT_EQ(psx_icache_shadow_abort(), 1);
    EXPECT_EQ(psx_icache_shadow_state(), 0);
}

TEST_F(IcacheTest, StepBoundaryCallbackSeesCommittedTime) {
    // Static because a lambda converts to a plain function pointer only without captures.
    static uint64_t seen_cycle;
    static uint32_t seen_pc;
    psx_cpu_step_boundary_install([](CPUState*, uint32_t pc, uint64_t cycle) {
        seen_pc = pc;
        seen_cycle = cycle;
    });
    EXPECT_EQ(psx_cpu_step_boundary_enabled(0), 1);
    psx_cyc_charge(3);
    psx_icache_fetch(&cpu, 0x80070000u);
    EXPECT_EQ(seen_pc, 0x80070000u);
    // The 3 batched cycles are counted, but not the cost of this fetch's own miss.
    EXPECT_EQ(seen_cycle, 3u);
    EXPECT_EQ(g_psx_cyc_batch, 0u) << "the batch is committed before the callback";
    psx_cpu_step_boundary_install(nullptr);
    EXPECT_EQ(psx_cpu_step_boundary_enabled(1), 0);
}

TEST(IcacheEnv, SwitchedOffByEnvironment) {
    // Set before the CPU state is initialised and the model is first asked.
    setenv("PSX_ICACHE", "0", 1);
    CPUState cpu;
    psx_cpu_state_init(&cpu);
    EXPECT_EQ(psx_icache_enabled(), 0);
    EXPECT_EQ(g_psx_icache_active, 0);
    psx_cycles_reset_for_boot();
    psx_next_service_cycle = ~0ull;
    psx_icache_fetch(&cpu, 0x80010000u);
    psx_icache_fetch(&cpu, 0xBFC00000u);
    // With the model on, a cold miss and an uncached fetch would cost 7 + 4 cycles.
    EXPECT_EQ(psx_get_cycle_count(), 0u);
    // The environment belongs to the whole process, so later tests would inherit the setting.
    unsetenv("PSX_ICACHE");
}

}  // namespace
