/*
 * Follows a device line from psx_irq_raise or a guest store into i_stat and i_mask, and from there
 * into the IP2 bit of CAUSE. The two parameterised suites preset one register, make a single store
 * of the row's width and compare the outcome with the row. The other tests chain raises,
 * acknowledgements and mask writes, or read the registers back lane by lane. The registers and the
 * attached CAUSE pointer are global state, so a test that does not assign them depends on the
 * fixture to start them at zero.
 */
#include "core/bus_fixture.h"
#include "core/bus/io_ports.h"

using fennrel_test::BusTest;

namespace {

uint32_t ip2(const CPUState& c) { return c.cop0[PSX_COP0_CAUSE] & PSX_CAUSE_IP2; }

TEST(Irq, RaiseBeforeCauseAttachedTouchesOnlyIStat) {
    psx_irq_set_cause_ptr(nullptr);
    i_stat = 0;
    i_mask = 0x7FF;
    psx_irq_raise(PSX_IRQ_CDROM, 0);
    EXPECT_EQ(i_stat, 0x004u);
    // IP2 is taken out of the pattern first, so the check below sees the bit arrive while all the
    // other bits survive.
    uint32_t cause = 0x12345678u & ~PSX_CAUSE_IP2;
    psx_irq_set_cause_ptr(&cause);
    EXPECT_EQ(cause, (0x12345678u & ~PSX_CAUSE_IP2) | PSX_CAUSE_IP2) << "attaching refreshes at once";
    // The pointer refers to a local variable, so it has to be detached before the test returns; a
    // later raise would otherwise write into a dead stack frame.
    psx_irq_set_cause_ptr(nullptr);
}

TEST_F(BusTest, RaiseSetsLineAndMirrorsIntoCause) {
    cpu.cop0[PSX_COP0_CAUSE] = 0x0000007Cu;  // exception code bits stay as they are
    psx_irq_raise(PSX_IRQ_DMA, 0x11);
    EXPECT_EQ(i_stat, 0x008u);
    EXPECT_EQ(ip2(cpu), 0u) << "masked line";
    mmio_write32(0x1F801074u, 0x008u);
    EXPECT_EQ(ip2(cpu), PSX_CAUSE_IP2) << "unmasking sets IP2 with no device activity";
    EXPECT_EQ(cpu.cop0[PSX_COP0_CAUSE] & ~PSX_CAUSE_IP2, 0x7Cu);
    psx_irq_raise(PSX_IRQ_DMA, 0);
    EXPECT_EQ(i_stat, 0x008u) << "raising a pending line changes nothing";
    // 40 exceeds the width of i_stat, and an unguarded 32-bit shift by that amount would be
    // undefined behaviour.
    psx_irq_raise(40, 0);  // no such line
    EXPECT_EQ(i_stat & ~PSX_IRQ_LINE_MASK, 0u);
}

struct AckCase {
    const char* what;
    uint32_t pending;
    uint32_t address;
    int width;
    uint32_t value;
    uint32_t after;
    uint64_t vblank_acks;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the row's label instead
// of its raw bytes.
void PrintTo(const AckCase& c, std::ostream* os) { *os << c.what; }

class IStatAck : public BusTest, public ::testing::WithParamInterface<AckCase> {};

TEST_P(IStatAck, ClearsOnlyZeroesInTheWrittenLane) {
    const auto c = GetParam();
    i_stat = c.pending;
    // The counter is compared as a difference, so its value on entry does not matter.
    const uint64_t acks = g_vblank_ack_count;
    if (c.width == 4) mmio_write32(c.address, c.value);
    if (c.width == 2) mmio_write16(c.address, c.value);
    if (c.width == 1) mmio_write8(c.address, c.value);
    EXPECT_EQ(i_stat, c.after) << c.what;
    EXPECT_EQ(g_vblank_ack_count - acks, c.vblank_acks) << c.what;
}

// Bits outside the written lane act as ones. Halfword 0xFF00 at 0x1F801070 gives 0x7FF &
// 0xFFFFFF00 = 0x700, and byte 0x00 at 0x1F801071 gives 0x7FF & 0xFFFF00FF = 0x0FF.
INSTANTIATE_TEST_SUITE_P(
    Irq, IStatAck,
    ::testing::Values(AckCase{"all ones keeps everything", 0x7FF, 0x1F801070u, 4, 0xFFFFFFFFu, 0x7FF, 0},
                      AckCase{"zero clears every line", 0x7FF, 0x1F801070u, 4, 0, 0, 1},
                      AckCase{"clear line 0 only", 0x005, 0x1F801070u, 4, 0xFFFFFFFEu, 0x004, 1},
                      AckCase{"line 0 not pending: no ack", 0x004, 0x1F801070u, 4, 0xFFFFFFFEu, 0x004, 0},
                      AckCase{"upper halfword clears nothing", 0x7FF, 0x1F801072u, 2, 0x0000, 0x7FF, 0},
                      AckCase{"lower halfword", 0x7FF, 0x1F801070u, 2, 0xFF00, 0x700, 1},
                      AckCase{"second byte clears 8..10", 0x7FF, 0x1F801071u, 1, 0x00, 0x0FF, 0},
                      AckCase{"first byte", 0x7FF, 0x1F801070u, 1, 0xF0, 0x7F0, 1}));

// enabled7 and disabled7 are edges, not levels: they expect 1 when bit 7 of the mask goes 0 to 1
// or 1 to 0, and both stay 0 when the bit keeps its value.
struct MaskCase {
    const char* what;
    uint32_t before;
    uint32_t address;
    int width;
    uint32_t value;
    uint32_t after;
    uint8_t enabled7, disabled7;
};

void PrintTo(const MaskCase& c, std::ostream* os) { *os << c.what; }

class IMaskWrite : public BusTest, public ::testing::WithParamInterface<MaskCase> {};

TEST_P(IMaskWrite, WrittenLaneReplacesTheSameLane) {
    const auto c = GetParam();
    i_mask = c.before;
    uint32_t next = 0, total = 0;
    // Must run before the store: next is the ring slot that the store's trace entry will occupy.
    memory_get_imask_trace(&next, &total);
    if (c.width == 4) mmio_write32(c.address, c.value);
    if (c.width == 2) mmio_write16(c.address, c.value);
    if (c.width == 1) mmio_write8(c.address, c.value);
    EXPECT_EQ(i_mask, c.after) << c.what;
    uint32_t total2 = 0;
    const ImaskTraceEntry* ring = memory_get_imask_trace(nullptr, &total2);
    // A store that leaves the mask unchanged is traced too, as in the row for 0x1F801076.
    EXPECT_EQ(total2, total + 1);
    const ImaskTraceEntry& e = ring[next];
    EXPECT_EQ(e.old_mask, c.before);
    EXPECT_EQ(e.new_mask, c.after);
    EXPECT_EQ(e.width, c.width * 8);
    EXPECT_EQ(e.line7_enabled, c.enabled7);
    EXPECT_EQ(e.line7_disabled, c.disabled7);
}

// Unlike an acknowledgement, bits outside the lane keep their old value: byte 0x07 at 0x1F801075
// gives (0x0FF & ~0xFF00) | 0x0700 = 0x7FF.
INSTANTIATE_TEST_SUITE_P(
    Irq, IMaskWrite,
    ::testing::Values(MaskCase{"word is masked to 11 bits", 0, 0x1F801074u, 4, 0xFFFF, 0x7FF, 1, 0},
                      MaskCase{"byte 0x80 replaces the low byte", 0x001, 0x1F801074u, 1, 0x80, 0x080, 1, 0},
                      MaskCase{"second byte leaves the low byte", 0x0FF, 0x1F801075u, 1, 0x07, 0x7FF, 0, 0},
                      MaskCase{"upper halfword has no lines", 0x0FF, 0x1F801076u, 2, 0xFFFF, 0x0FF, 0, 0},
                      MaskCase{"halfword clears line 7", 0x0FF, 0x1F801074u, 2, 0x0001, 0x001, 0, 1}));

TEST_F(BusTest, CauseFollowsIStatAndIMask) {
    struct Step {
        void (*act)();
        uint32_t ip2;
    };
    // The order matters, because each step starts from the registers the previous one left. Timer
    // 1 is raised while masked, then unmasked, masked and unmasked again without a new raise, and
    // finally acknowledged with ~0x020. VBlank then needs no mask write, since 0x7FF is still in
    // place.
    const Step steps[] = {
        {[] { psx_irq_raise(PSX_IRQ_TIMER1, 1); }, 0},
        {[] { mmio_write32(0x1F801074u, 0x020u); }, PSX_CAUSE_IP2},
        {[] { mmio_write32(0x1F801074u, 0x000u); }, 0},
        {[] { mmio_write16(0x1F801074u, 0x7FFu); }, PSX_CAUSE_IP2},
        {[] { mmio_write32(0x1F801070u, ~0x020u); }, 0},
        {[] { psx_irq_raise(PSX_IRQ_VBLANK, 0); }, PSX_CAUSE_IP2},
        {[] { mmio_write8(0x1F801070u, 0xFEu); }, 0},
    };
    int i = 0;
    for (const auto& s : steps) {
        s.act();
        EXPECT_EQ(ip2(cpu), s.ip2) << "step " << i;
        EXPECT_EQ(ip2(cpu) != 0, (i_stat & i_mask & 0x7FF) != 0) << "step " << i;
        ++i;
    }
}

TEST_F(BusTest, IStatAndIMaskReadByLane) {
    // The two registers hold different patterns, so a read that reached the wrong one would show.
    // Byte offset 1 yields 0x5A5 >> 8 = 0x05.
    i_stat = 0x5A5;
    i_mask = 0x3C3;
    EXPECT_EQ(mmio_read32(0x1F801070u), 0x5A5u);
    EXPECT_EQ(mmio_read16(0x1F801070u), 0x5A5u);
    EXPECT_EQ(mmio_read8(0x1F801071u), 0x05u);
    EXPECT_EQ(mmio_read16(0x1F801072u), 0u);
    EXPECT_EQ(mmio_read32(0x1F801074u), 0x3C3u);
    EXPECT_EQ(mmio_read8(0x1F801074u), 0xC3u);
}

}  // namespace
