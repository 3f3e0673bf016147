/*
 * Drives the I/O port handlers at each access width and checks what reaches the registers, the
 * open-bus counters and the devices. A table of cases writes through the port functions, then
 * reads back once and compares both the value and the change in the counters. The tests after it
 * cover CPU stores, device syncing, refused reads, interrupt register side effects and the source
 * key of GP0 words. Much of the state is global and outlives a test, so checks use differences
 * from a starting count, or set the state first.
 */
#include "core/bus_fixture.h"
#include "core/bus/io_ports.h"
#include "core/dma/dma.h"
#include "gpu/gpu_device.h"
#include "input/sio.h"
#include "media/mdec/mdec.h"

using fennrel_test::BusTest;

namespace {

// Narrow results are widened with zeros, so one 32-bit expected value serves all three widths.
uint32_t port_read(int width, uint32_t a) {
    return width == 4 ? mmio_read32(a) : width == 2 ? mmio_read16(a) : mmio_read8(a);
}
void port_write(int width, uint32_t a, uint32_t v) {
    if (width == 4) mmio_write32(a, v);
    if (width == 2) mmio_write16(a, v);
    if (width == 1) mmio_write8(a, v);
}

// An empty initializer gives width 0, which marks an unused setup slot in the table.
struct Access {
    int width;      // 0 = none
    uint32_t address;
    uint32_t value;
};

struct WidthCase {
    const char* what;
    Access setup[2];  // writes done first
    Access read;      // then this read
    uint32_t expect;
    uint64_t open_reads;   // open-bus reads counted by the read
    uint64_t open_writes;  // open-bus writes counted by the setup writes
};

// GoogleTest finds this by argument lookup and prints the case's name instead of a dump of its
// bytes.
void PrintTo(const WidthCase& c, std::ostream* os) { *os << c.what; }

class PortWidths : public BusTest, public ::testing::WithParamInterface<WidthCase> {
protected:
    void SetUp() override {
        BusTest::SetUp();
        // The cases read registers at their reset values (DPCR, MDEC status):
        // a test run earlier in the process may have left them changed.
        dma_init();
        mdec_init();
    }
};

// The write count is compared before the read is made, so an access that goes to the wrong counter
// can't hide in a combined total. The read runs exactly once, because a second one would add to
// the open-bus count.
TEST_P(PortWidths, Decode) {
    const auto& c = GetParam();
    const uint64_t w0 = g_io_openbus_writes;
    for (const auto& s : c.setup)
        if (s.width) port_write(s.width, s.address, s.value);
    EXPECT_EQ(g_io_openbus_writes - w0, c.open_writes) << c.what;
    const uint64_t r0 = g_io_openbus_reads;
    EXPECT_EQ(port_read(c.read.width, c.read.address), c.expect) << c.what;
    EXPECT_EQ(g_io_openbus_reads - r0, c.open_reads) << c.what;
}

// Each row gives the setup writes, the read, the expected value, then the open-bus reads and
// writes. In the first row 0xAABB goes to offset 2 of a register holding 0x11223344, replacing its
// upper half: 0xAABB3344. Rows without setup writes rely on the reset values from SetUp.
INSTANTIATE_TEST_SUITE_P(
    Ports, PortWidths,
    ::testing::Values(
        WidthCase{"memctrl halfword lane", {{4, 0x1F801010u, 0x11223344u}, {2, 0x1F801012u, 0xAABB}}, {4, 0x1F801010u, 0}, 0xAABB3344u, 0, 0},
        WidthCase{"memctrl byte", {{4, 0x1F801008u, 0x11223344u}, {1, 0x1F801009u, 0xEE}}, {1, 0x1F801009u, 0}, 0xEEu, 0, 0},
        WidthCase{"RAM_SIZE lane", {{4, 0x1F801060u, 0x00000B88u}, {}}, {2, 0x1F801060u, 0}, 0x0B88u, 0, 0},
        WidthCase{"RAM_SIZE word off its address", {{}, {}}, {4, 0x1F801062u, 0}, 0u, 1, 0},
        WidthCase{"DMA halfword merges into DPCR", {{2, 0x1F8010F2u, 0xABCD}, {}}, {4, 0x1F8010F0u, 0}, 0xABCD4321u, 0, 0},
        WidthCase{"DMA byte read", {{}, {}}, {1, 0x1F8010F1u, 0}, 0x43u, 0, 0},
        WidthCase{"timer byte write merges", {{4, 0x1F801108u, 0x1234}, {1, 0x1F801109u, 0xAB}}, {2, 0x1F801108u, 0}, 0xAB34u, 0, 0},
        WidthCase{"timer byte read is open bus", {{}, {}}, {1, 0x1F801108u, 0}, 0u, 1, 0},
        WidthCase{"CD-ROM byte index", {{1, 0x1F801800u, 1}, {}}, {1, 0x1F801800u, 0}, 0x19u, 0, 0},
        WidthCase{"CD-ROM mirror every 4", {{4, 0x1F801804u, 2}, {}}, {4, 0x1F80180Cu, 0}, 0x1Au, 0, 0},
        WidthCase{"CD-ROM halfword is open bus", {{2, 0x1F801800u, 1}, {}}, {2, 0x1F801800u, 0}, 0u, 1, 1},
        WidthCase{"GPUSTAT halfword", {{2, 0x1F801814u, 0}, {}}, {2, 0x1F801814u, 0}, 0u, 1, 1},
        WidthCase{"GPUREAD byte", {{}, {}}, {1, 0x1F801810u, 0}, 0u, 1, 0},
        WidthCase{"MDEC status lane", {{}, {}}, {2, 0x1F801826u, 0}, 0x8004u, 0, 0},
        WidthCase{"SPU halfword", {{2, 0x1F801D80u, 0x3FFF}, {}}, {2, 0x1F801D80u, 0}, 0x3FFFu, 0, 0},
        WidthCase{"SPU byte is open bus", {{1, 0x1F801D80u, 0x12}, {}}, {1, 0x1F801D80u, 0}, 0u, 1, 1},
        WidthCase{"SIO STAT low byte", {{}, {}}, {1, 0x1F801044u, 0}, 0x05u, 0, 0},
        WidthCase{"SIO STAT high byte", {{}, {}}, {1, 0x1F801045u, 0}, 0x00u, 0, 0},
        WidthCase{"SIO byte at CTRL leaves MODE alone", {{2, 0x1F801048u, 0x004Du}, {1, 0x1F80104Au, 0x02}}, {2, 0x1F801048u, 0}, 0x004Du, 0, 0},
        WidthCase{"SIO byte reaches CTRL", {{1, 0x1F80104Au, 0x02}, {}}, {2, 0x1F80104Au, 0}, 0x0002u, 0, 0},
        WidthCase{"SIO byte read of CTRL", {{2, 0x1F80104Au, 0x1002u}, {}}, {1, 0x1F80104Bu, 0}, 0x10u, 0, 0},
        WidthCase{"SIO high byte keeps the low one", {{2, 0x1F80104Eu, 0x1234u}, {1, 0x1F80104Fu, 0xAB}}, {2, 0x1F80104Eu, 0}, 0xAB34u, 0, 0},
        WidthCase{"SIO low byte keeps the high one", {{2, 0x1F80105Eu, 0x1234u}, {1, 0x1F80105Eu, 0xCD}}, {2, 0x1F80105Eu, 0}, 0x12CDu, 0, 0},
        WidthCase{"SPU word write is two halfwords", {{4, 0x1F801D80u, 0x12343FFFu}, {}}, {2, 0x1F801D82u, 0}, 0x1234u, 0, 0},
        WidthCase{"SPU word write keeps its low half", {{4, 0x1F801D80u, 0x12343FFFu}, {}}, {2, 0x1F801D80u, 0}, 0x3FFFu, 0, 0},
        WidthCase{"SPU word read is two halfwords", {{2, 0x1F801D80u, 0x0123u}, {2, 0x1F801D82u, 0x0456u}}, {4, 0x1F801D80u, 0}, 0x04560123u, 0, 0},
        WidthCase{"second SIO byte is open bus", {{}, {}}, {1, 0x1F801054u, 0}, 0u, 1, 0},
        WidthCase{"expansion 2 byte not counted", {{1, 0x1F802041u, 0x55}, {4, 0x1F802000u, 1}}, {1, 0x1F802041u, 0}, 0xFFu, 0, 0},
        WidthCase{"expansion 2 halfword counted", {{2, 0x1F802000u, 1}, {}}, {2, 0x1F802000u, 0}, 0xFFFFu, 1, 1},
        WidthCase{"undecoded port", {{4, 0x1F801200u, 1}, {}}, {4, 0x1F801200u, 0}, 0u, 1, 1}));

// A byte or halfword store of the CPU hands the bus its whole register: a
// register on the 32-bit bus takes it shifted to the lane, whatever it held
// before.
TEST_F(BusTest, CpuSubWordStoresGiveThirtyTwoBitRegistersTheWholeRegister) {
    // Worked example for a byte store to DMA0_MADR+1: 0x12345678 shifted left by 8 is 0x34567800,
    // and the register keeps 24 bits, so 0x00567800 is read back. The I_MASK row shows the
    // opposite: only the low half of the data arrives.
    struct Case {
        const char* name;
        uint32_t address, width, data, read_at, want;
    } cases[] = {
        {"sb DMA0_MADR", 0x1F801080u, 1, 0x12345678u, 0x1F801080u, 0x00345678u},
        {"sh DMA0_MADR", 0x1F801080u, 2, 0x12345678u, 0x1F801080u, 0x00345678u},
        {"sb DMA0_MADR+1", 0x1F801081u, 1, 0x12345678u, 0x1F801080u, 0x00567800u},
        {"sh DMA0_MADR+2", 0x1F801082u, 2, 0x12345678u, 0x1F801080u, 0x00780000u},
        {"sb DPCR", 0x1F8010F0u, 1, 0x12345678u, 0x1F8010F0u, 0x12345678u},
        {"sh DICR", 0x1F8010F4u, 2, 0x12345678u, 0x1F8010F4u, 0x00340038u},
        {"sh memory control", 0x1F801010u, 2, 0xAABBCCDDu, 0x1F801010u, 0xAABBCCDDu},
        {"sb timer target", 0x1F801109u, 1, 0x000000ABu, 0x1F801108u, 0x0000AB00u},
        {"sh I_MASK", 0x1F801074u, 2, 0xFFFF0005u, 0x1F801074u, 0x00000005u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The old contents must differ from the result, or a merge would go unnoticed. For the
        // timer, merging 0xAB into 0x1234 would give 0xAB34, as the plain byte write does in the
        // table above; the CPU store gives 0xAB00. DICR starts from zero instead of all ones.
        const uint32_t before = c.read_at == 0x1F801108u ? 0x1234u : c.read_at == 0x1F8010F4u ? 0u : 0xFFFFFFFFu;
        mmio_write32(c.read_at, before);
        mmio_write_cpu_store(c.address, c.data, c.width);
        EXPECT_EQ(mmio_read32(c.read_at), c.want);
    }
    // The DPCR row left 0x12345678 behind; later tests in the process share this register.
    mmio_write32(0x1F8010F0u, 0x07654321u);
}

TEST_F(BusTest, EveryPortAccessSyncsTheDevicesFirst) {
    psx_devices_mmio_sync();
    // With the next service far away, the two charged cycles stay in the batch, so it must be the
    // port read that moves them into psx_cycle_count and on to the devices.
    psx_next_service_cycle = 1000;
    psx_cyc_charge(1);
    psx_cyc_charge(1);
    ASSERT_EQ(g_psx_cyc_batch, 2u);
    const uint64_t accesses = g_mmio_access_count;
    mmio_read32(0x1F801814u);
    EXPECT_EQ(g_psx_cyc_batch, 0u);
    EXPECT_EQ(psx_cycle_count, 2u);
    EXPECT_EQ(psx_devices_cycle(), 2u);
    EXPECT_EQ(g_mmio_access_count, accesses + 1);
    psx_cyc_charge(1);
    mmio_write32(0x1F801000u, 0);
    EXPECT_EQ(psx_devices_cycle(), 3u);
}

TEST_F(BusTest, RefusedRenderPassReadTouchesNoDevice) {
    psx_devices_mmio_sync();
    psx_next_service_cycle = 1000;
    psx_cyc_charge(1);
    i_stat = 0x7FF;
    const uint64_t accesses = g_mmio_access_count, ticks = sio_tick_count();
    g_psx_render_pass_active = 1;
    EXPECT_EQ(mmio_read8(0x1F801800u), 0u) << "the CD-ROM controller is not part of a pass's checkpoint";
    // The flag is global, so it is lowered straight after the one read it should affect.
    g_psx_render_pass_active = 0;
    EXPECT_EQ(g_psx_cyc_batch, 1u) << "no device walk";
    EXPECT_EQ(g_mmio_access_count, accesses);
    EXPECT_EQ(sio_tick_count(), ticks);
}

// The byte read at 0x1F801072 lies in the upper half of the I_STAT word and still ticks, so two of
// the three reads count.
TEST_F(BusTest, IStatReadTicksTheSerialPort) {
    const uint64_t t0 = sio_tick_count();
    mmio_read32(0x1F801070u);
    mmio_read8(0x1F801072u);
    mmio_read16(0x1F801074u);  // I_MASK: no tick
    EXPECT_EQ(sio_tick_count() - t0, 2u);
}

TEST_F(BusTest, Gp0WordCarriesItsSourceKey) {
    // Cleared first, so the key seen below must have been set by the write. Without a recognised
    // packet sender it is the port's own address.
    gpu_set_gp0_source(0);
    mmio_write32(0x1F801810u, 0xE1000000u);
    EXPECT_EQ(gpu_get_gp0_source(), 0x1F801810u);
}

TEST_F(BusTest, ImaskTraceRingWraps) {
    uint32_t next0 = 0, total0 = 0;
    memory_get_imask_trace(&next0, &total0);
    const uint32_t set0 = memory_get_imask_bit7_set_count(), clear0 = memory_get_imask_bit7_clear_count();
    // Even steps write 0 and odd steps write 0x80, so bit 7 toggles; three writes more than the
    // ring holds force a wrap. For an odd number of writes, such as 0, 0x80, 0, 0x80, 0, the set
    // and clear counts are equal only if the first 0, finding the bit already clear, is not
    // counted.
    for (int i = 0; i < IMASK_TRACE_SIZE + 3; ++i) mmio_write32(0x1F801074u, (i & 1) ? 0x80u : 0u);
    uint32_t next = 0, total = 0;
    memory_get_imask_trace(&next, &total);
    EXPECT_EQ(total - total0, uint32_t(IMASK_TRACE_SIZE + 3));
    EXPECT_EQ(next, (next0 + IMASK_TRACE_SIZE + 3) % IMASK_TRACE_SIZE);
    EXPECT_EQ(memory_get_imask_bit7_set_count() - set0, uint32_t((IMASK_TRACE_SIZE + 3) / 2));
    EXPECT_EQ(memory_get_imask_bit7_clear_count() - clear0, uint32_t((IMASK_TRACE_SIZE + 3) / 2));
}

// The register goes from 0x12345678 to 0xAAAA5678 with the halfword and to 0xAAAA5699 with the
// byte. The set upper bits of both narrow values must be dropped.
TEST_F(BusTest, RenderPassForwarderPicksTheWidth) {
    render_pass_mmio_write(0x1F801020u, 0x12345678u, 4);
    render_pass_mmio_write(0x1F801022u, 0xFFFFAAAAu, 2);
    render_pass_mmio_write(0x1F801020u, 0xFFFFFF99u, 1);
    EXPECT_EQ(mmio_read32(0x1F801020u), 0xAAAA5699u);
}

// The three addresses are the KSEG1, KUSEG and KSEG0 views of one register; offset 2 is the upper
// half because the bus is little-endian.
TEST_F(BusTest, BusRoutesPortsByPhysicalAddress) {
    psx_write_word(0xBF801000u, 0xCAFEBABEu);
    EXPECT_EQ(psx_read_word(0x1F801000u), 0xCAFEBABEu);
    EXPECT_EQ(psx_read_half(0x9F801002u), 0xCAFEu);
}

}  // namespace

#include "core/bus/mod_memory.h"
#include "debug/diagnostics.h"

namespace {

TEST_F(BusTest, Gp0FromTheRelocatedShellSenderKeysThePacket) {
    activate_image(0x37157331u);  // the shell's home image
    // The mask keeps the offset within the ROM, so this reads the word at 0xBFC38B1C, which is
    // then placed at the RAM address used as the store's PC.
    const uint32_t routine = psx_read_word(0xBFC00000u | (0xBFC38B1Cu & 0x7FFFCu));
    psx_write_word(0x80050B1Cu, routine);
    cpu.gpr[4] = 0x80123458u;  // a0: just past the packet's tag word
    g_debug_last_store_pc = 0x80050B1Cu;
    mmio_write32(0x1F801810u, 0x28000000u);
    // The key is the physical address of the tag word: a0 less 4 is 0x80123454, and without the
    // segment bits 0x00123454. With the PC one instruction further on, a0 is ignored and the key
    // falls back to the port address.
    EXPECT_EQ(gpu_get_gp0_source(), 0x00123454u);
    g_debug_last_store_pc = 0x80050B20u;
    mmio_write32(0x1F801810u, 0x28000000u);
    EXPECT_EQ(gpu_get_gp0_source(), 0x1F801810u);
    // A PC left here could make a later GP0 write look like the shell's.
    g_debug_last_store_pc = 0;
}

}  // namespace
