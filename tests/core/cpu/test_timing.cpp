/*
 * Checks how many guest cycles loads, multiplies, divides and GTE commands charge, and what
 * pending state they leave in the CPU. The fixture starts each test from default settings, and its
 * cost helper takes the difference of the global cycle counter around a call. A load leaves a
 * latency that the next step turns into a stall counter for later steps to use up, so the order of
 * calls is part of what a test expects. Changed environment settings need
 * psx_timing_settings_reset before anything is measured.
 */
#include <cstdlib>

#include "core/bus_fixture.h"
#include "core/cpu/timing.h"

using fennrel_test::BusTest;

namespace {

class TimingTest : public BusTest {
protected:
    void SetUp() override {
        unsetenv("PSX_LOAD_DELAY");
        unsetenv("PSX_MMIO_WAIT");
        unsetenv("PSX_POLL_PROOF");
        // Comes after the unsetenv calls, so that settings inherited from the shell or an earlier
        // test do not change the expected counts.
        psx_timing_settings_reset();
        BusTest::SetUp();
        psx_next_service_cycle = ~0ull;  // keep device walks out of the counts
    }
    void TearDown() override {
        unsetenv("PSX_LOAD_DELAY");
        unsetenv("PSX_MMIO_WAIT");
        psx_timing_settings_reset();
        BusTest::TearDown();
    }
    // Cycles a call charges.
    template <class F>
    uint64_t cost(F f) {
        const uint64_t before = psx_get_cycle_count();
        f();
        return psx_get_cycle_count() - before;
    }
};

TEST_F(TimingTest, RamLoadLatencyDependsOnThePendingLoad) {
    for (bool fast : {true, false}) {
        // Without a fresh state the load left pending by the fast pass would make the slow pass's
        // first load cost 6 cycles, not 8.
        psx_cpu_state_init(&cpu);
        auto load = [&](uint32_t rt) {
            return cost([&] {
                if (fast)
                    psx_cyc_load_word(&cpu, 0x80000100u, rt, 0);
                else
                    psx_cyc_load_word_slow(&cpu, 0x80000100u, rt, 0);
            });
        };
        EXPECT_EQ(load(8), 1u + 7u) << (fast ? "fast" : "slow") << ": no load pending";
        EXPECT_EQ(cpu.load_latency, 5u);
        EXPECT_EQ(cpu.load_reg, 8);
        EXPECT_EQ(load(9), 1u + 5u) << (fast ? "fast" : "slow") << ": directly after a load";
    }
}

TEST_F(TimingTest, IndependentInstructionsRunInsideTheLoadLatency) {
    psx_cyc_load_word(&cpu, 0x80000100u, 8, 0);
    EXPECT_EQ(cost([&] { psx_cyc_step(&cpu, 0); }), 1u) << "the next instruction pays and takes the hand-over";
    EXPECT_EQ(cpu.stall[8], 5);
    EXPECT_EQ(cpu.stall_reg, 8);
    // The latency of 5 now sits in stall[8]. Each step that names only r9 uses up one of it
    // instead of charging, so five steps are free and the sixth pays 1 again.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(cost([&] { psx_cyc_step(&cpu, 1u << 9); }), 0u) << i;
    EXPECT_EQ(cost([&] { psx_cyc_step(&cpu, 0); }), 1u);

    psx_cyc_load_word(&cpu, 0x80000100u, 8, 0);
    psx_cyc_step(&cpu, 0);
    psx_cyc_step(&cpu, 0);  // runs free, 4 left
    EXPECT_EQ(cpu.stall[8], 4);
    psx_cyc_step(&cpu, 1u << 8);  // touches r8: the overlap ends
    EXPECT_EQ(cpu.stall[8], 0);
    EXPECT_EQ(cost([&] { psx_cyc_step(&cpu, 0); }), 1u);
}

TEST_F(TimingTest, SameDestinationSendsTheOldLatencyToR0) {
    psx_cyc_load_word_slow(&cpu, 0x80000100u, 8, 0);
    // Set by hand to differ from the 5 a RAM load leaves. The second load has the same target, so
    // the old latency goes to r0, where it must not survive.
    cpu.load_latency = 9;
    psx_cyc_load_word_slow(&cpu, 0x80000104u, 8, 0);
    EXPECT_EQ(cpu.stall[0], 0) << "the access itself clears the counter at stall_reg 0";
    EXPECT_EQ(cpu.prev_load_reg, 0);
    EXPECT_EQ(cpu.load_reg, 8);
}

// Wherever there is a latency, total is that plus 3: the base cycle and 2 trailing cycles. For the
// SPU word this is 1 + 38 + 2 = 41. The scratchpad costs the base cycle alone.
struct WaitCase {
    const char* what;
    uint32_t address;
    int size;
    bool port_wait;
    uint32_t latency;  // load_latency after the load
    uint64_t total;    // cycles charged, base cycle included, no load pending
};

// googletest finds this overload by argument lookup and prints the row's name instead of the raw
// bytes of the struct.
void PrintTo(const WaitCase& c, std::ostream* os) { *os << c.what; }

class RegionWait : public TimingTest, public ::testing::WithParamInterface<WaitCase> {};

TEST_P(RegionWait, Charges) {
    const auto& c = GetParam();
    if (!c.port_wait) {
        setenv("PSX_MMIO_WAIT", "0", 1);
        // SetUp has already reset the settings with the variable unset, so a second reset is
        // needed for the 0 to count.
        psx_timing_settings_reset();
    }
    const uint64_t charged = cost([&] {
        if (c.size == 4) psx_cyc_load_word_slow(&cpu, c.address, 2, 0);
        if (c.size == 2) psx_cyc_load_half_slow(&cpu, c.address, 2, 0);
        if (c.size == 1) psx_cyc_load_byte(&cpu, c.address, 2, 0);
    });
    EXPECT_EQ(cpu.load_latency, c.latency) << c.what;
    EXPECT_EQ(charged, c.total) << c.what;
}

// The last three rows turn the port wait off: the SPU word drops from 38 to 2 and the CD-ROM byte
// from 8 to 2, while RAM, which is no port, stays at 5.
INSTANTIATE_TEST_SUITE_P(
    Timing, RegionWait,
    ::testing::Values(WaitCase{"RAM word", 0x80001000u, 4, true, 5, 8},
                      WaitCase{"RAM byte", 0xA0001001u, 1, true, 5, 8},
                      WaitCase{"scratchpad", 0x1F800010u, 4, true, 0, 1},
                      WaitCase{"SPU word", 0x1F801C00u, 4, true, 38, 41},
                      WaitCase{"SPU halfword", 0x1F801DAEu, 2, true, 18, 21},
                      WaitCase{"CD-ROM byte", 0x1F801800u, 1, true, 8, 11},
                      WaitCase{"GPUSTAT", 0x1F801814u, 4, true, 3, 6},
                      WaitCase{"I_STAT", 0x1F801070u, 4, true, 3, 6},
                      WaitCase{"DMA", 0x1F8010F0u, 4, true, 3, 6},
                      WaitCase{"root counter", 0x1F801120u, 2, true, 3, 6},
                      WaitCase{"memory control", 0x1F801020u, 4, true, 3, 6},
                      WaitCase{"memory control past its waits", 0x1F801030u, 4, true, 2, 5},
                      WaitCase{"BIOS ROM", 0xBFC00000u, 4, true, 2, 5},
                      WaitCase{"SPU word, port wait off", 0x1F801C00u, 4, false, 2, 5},
                      WaitCase{"CD-ROM byte, port wait off", 0x1F801800u, 1, false, 2, 5},
                      WaitCase{"RAM word, port wait off", 0x80001000u, 4, false, 5, 8}));

TEST_F(TimingTest, PortReadSeesTheDevicesBeforeTheTrailingCycles) {
    // A port read observes device time `after` (2) cycles before the access ends.
    psx_devices_mmio_sync();
    const uint64_t start = psx_get_cycle_count();
    psx_cyc_load_word_slow(&cpu, 0x1F801C00u, 2, 0);
    EXPECT_EQ(psx_devices_cycle(), start + 1 + 38);
    EXPECT_EQ(psx_get_cycle_count(), start + 41);
}

TEST_F(TimingTest, LoadDelayOffChargesNothing) {
    setenv("PSX_LOAD_DELAY", "0", 1);
    psx_timing_settings_reset();
    EXPECT_EQ(psx_load_delay_enabled(), 0);
    psx_write_word(0x80000040u, 0x1234u);
    uint32_t v = 0;
    EXPECT_EQ(cost([&] { v = psx_cyc_load_word(&cpu, 0x80000040u, 3, 0); }), 0u);
    EXPECT_EQ(v, 0x1234u);
    EXPECT_EQ(cost([&] { psx_cyc_load_word_slow(&cpu, 0x1F801C00u, 3, 0); }), 0u);
    EXPECT_EQ(cost([&] { psx_cyc_load_byte(&cpu, 0x80000040u, 3, 0); }), 0u);
    EXPECT_EQ(cost([&] { psx_cyc_load_word_timing_only(&cpu, 0x80000040u, 3, 0); }), 0u);
}

TEST_F(TimingTest, LoadsReturnTheBusValue) {
    psx_write_word(0x80000040u, 0x89ABCDEFu);
    // This address lies 2 MiB above the one written and reaches the same RAM. The narrower loads
    // below pick their part in little-endian order: the halfword at +2 is 0x89AB, the byte at +1
    // is 0xCD.
    EXPECT_EQ(psx_cyc_load_word(&cpu, 0x80200040u, 3, 0), 0x89ABCDEFu) << "mirrored";
    EXPECT_EQ(psx_cyc_load_half(&cpu, 0x80000042u, 3, 0), 0x89ABu);
    EXPECT_EQ(psx_cyc_load_byte(&cpu, 0x80000041u, 3, 0), 0xCDu);
    EXPECT_EQ(psx_cyc_lwc2_read(&cpu, 0x80000040u), 0x89ABCDEFu);
    EXPECT_EQ(psx_cyc_load_word_timing_only(&cpu, 0x80000040u, 3, 0), 0u);
}

TEST_F(TimingTest, PollProofAddsToRamLoads) {
    setenv("PSX_POLL_PROOF", "3", 1);
    psx_timing_settings_reset();
    EXPECT_EQ(cost([&] { psx_cyc_load_word_slow(&cpu, 0x80000000u, 2, 0); }), 8u + 3u);
    EXPECT_EQ(cost([&] { psx_cyc_load_word_slow(&cpu, 0x1F800000u, 2, 0); }), 1u) << "not for the scratchpad";
    // TearDown does not clear this variable, so it goes here, before the reset there reads the
    // settings again.
    unsetenv("PSX_POLL_PROOF");
}

struct MaskCase {
    uint32_t instruction;
    uint32_t mask;
};

void PrintTo(const MaskCase& c, std::ostream* os) { *os << std::hex << c.instruction; }

class DepMask : public ::testing::TestWithParam<MaskCase> {};

TEST_P(DepMask, Registers) { EXPECT_EQ(psx_cyc_dep_res_mask(GetParam().instruction), GetParam().mask); }

constexpr uint32_t reg_bit(int r) { return 1u << r; }

// A mask has one bit per register involved: addu t0, t1, t2 gives bits 9, 10 and 8, or 0x700. jal
// and bgezal add r31, which none of their fields names. lw gives its base but not its target, sw
// gives both, and lwc2 gives 0 although its word has t1 as base.
INSTANTIATE_TEST_SUITE_P(
    Timing, DepMask,
    ::testing::Values(MaskCase{0x00094080u, reg_bit(9) | reg_bit(8)},          // sll t0, t1, 2
                      MaskCase{0x012A4021u, reg_bit(9) | reg_bit(10) | reg_bit(8)},  // addu t0, t1, t2
                      MaskCase{0x03E00008u, reg_bit(31) | reg_bit(0)},         // jr ra (rd field 0)
                      MaskCase{0x0100F809u, reg_bit(8) | reg_bit(31)},         // jalr t0
                      MaskCase{0x00004012u, reg_bit(8)},                 // mflo t0
                      MaskCase{0x01000013u, reg_bit(8)},                 // mtlo t0
                      MaskCase{0x01090018u, reg_bit(8) | reg_bit(9)},          // mult t0, t1
                      MaskCase{0x0000000Cu, 0u},                   // syscall
                      MaskCase{0x05000003u, reg_bit(8)},                 // bltz t0
                      MaskCase{0x05110003u, reg_bit(8) | reg_bit(31)},         // bgezal t0
                      MaskCase{0x08000010u, 0u},                   // j
                      MaskCase{0x0C000010u, reg_bit(31)},                // jal
                      MaskCase{0x11090003u, reg_bit(8) | reg_bit(9)},          // beq t0, t1
                      MaskCase{0x19000003u, reg_bit(8)},                 // blez t0
                      MaskCase{0x25280001u, reg_bit(9) | reg_bit(8)},          // addiu t0, t1, 1
                      MaskCase{0x3C081F80u, reg_bit(8)},                 // lui t0
                      MaskCase{0x8D280000u, reg_bit(9)},                 // lw t0, 0(t1)
                      MaskCase{0xAD280000u, reg_bit(9) | reg_bit(8)},          // sw t0, 0(t1)
                      MaskCase{0xC9280000u, 0u},                   // lwc2
                      MaskCase{0x4A280030u, 0u}));                 // cop2 rtpt

TEST(Multiply, Latencies) {
    struct {
        uint32_t v;
        uint32_t s, u;
    } cases[] = {{0xFFFFFFFFu, 7, 14}, {0, 7, 7}, {0x7FF, 7, 7}, {0x800, 10, 10}, {0xFFFFF, 10, 10},
                 {0x100000, 14, 14}, {0xFFFFF800u, 7, 14}, {0xFFF00000u, 10, 14}, {0x80000000u, 14, 14}};
    // The operand's size decides: 7 cycles up to 11 significant bits, 10 up to 20 bits, 14 beyond.
    // The signed form treats leading ones like leading zeros, so 0xFFFFF800 (-2048) takes 7 signed
    // but 14 unsigned.
    for (const auto& c : cases) {
        EXPECT_EQ(psx_mult_latency_s(c.v), c.s) << std::hex << c.v;
        EXPECT_EQ(psx_mult_latency_u(c.v), c.u) << std::hex << c.v;
    }
}

TEST_F(TimingTest, MultiplyDivideInterlock) {
    psx_muldiv_set(&cpu, 7);
    const uint64_t ready = cpu.muldiv_ready;
    EXPECT_EQ(ready, psx_cycle_count + 7);
    psx_cpu_charge(6);
    // 7 - 6 leaves one cycle. It is dropped rather than charged, and muldiv_ready moves back by
    // one to the current cycle.
    EXPECT_EQ(cost([&] { psx_muldiv_stall(&cpu); }), 0u) << "one cycle short charges nothing";
    EXPECT_EQ(cpu.muldiv_ready, ready - 1);

    psx_muldiv_set(&cpu, 14);
    cpu.stall_reg = 4;
    cpu.stall[4] = 20;
    psx_cpu_charge(4);
    // 14 - 4 leaves 10 cycles to wait. The wait also runs down the load's stall counter, from 20
    // to 10.
    EXPECT_EQ(cost([&] { psx_muldiv_stall(&cpu); }), 10u);
    EXPECT_EQ(cpu.stall[4], 10);
    EXPECT_EQ(cost([&] { psx_muldiv_stall(&cpu); }), 0u);
}

TEST_F(TimingTest, GteLatencies) {
    // The low six bits select the command, so 0x0280030 counts as 0x30 and a bare 0x3F works as
    // well. 0x02 is no GTE command and gives 0.
    EXPECT_EQ(psx_gte_cmd_latency(0x0280030u), 22u);  // RTPT
    EXPECT_EQ(psx_gte_cmd_latency(0x0180001u), 14u);  // RTPS
    EXPECT_EQ(psx_gte_cmd_latency(0x3Fu), 38u);
    EXPECT_EQ(psx_gte_cmd_latency(0x16u), 43u);
    EXPECT_EQ(psx_gte_cmd_latency(0x02u), 0u);
    // 22 - 2 leaves 20 cycles for the next command to wait. Its own 14 start after that, so 4
    // cycles later a read waits 10 and records them as the load latency of its target.
    psx_gte_set(&cpu, 22);
    psx_cpu_charge(2);
    EXPECT_EQ(cost([&] { psx_gte_set(&cpu, 14); }), 20u) << "a new command waits for the busy GTE";
    psx_cpu_charge(4);
    EXPECT_EQ(cost([&] { psx_gte_read(&cpu, 5); }), 10u);
    EXPECT_EQ(cpu.load_latency, 10u);
    EXPECT_EQ(cpu.load_reg, 5);
    EXPECT_EQ(cost([&] { psx_gte_read(&cpu, 6); }), 0u);
    EXPECT_EQ(cpu.load_latency, 0u);
    psx_gte_set(&cpu, 5);
    EXPECT_EQ(cost([&] { psx_gte_stall(&cpu); }), 5u);
}

}  // namespace
