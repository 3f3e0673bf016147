// The reference DMA timing: rows served on 128-cycle edges, CPU halts during
// bursts, the read wait of GPU block transfers, its section and tails.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/clock/clock.h"
#include "core/dma/dma.h"
#include "core/dma/dma_reference.h"
#include "core/dma_fixture.h"

using fennrel_test::DmaBusTest;

namespace {

constexpr uint32_t kRefDpcr = 0x1F8010F0u, kRefDicr = 0x1F8010F4u;
uint32_t ref_chan_reg(int ch, uint32_t off) { return 0x1F801080u + 16u * uint32_t(ch) + off; }

class DmaReferenceTest : public DmaBusTest {
protected:
    void SetUp() override {
        DmaBusTest::SetUp();
        fennrel_dma::ref_force_for_tests(fennrel_dma::kFlagOtc, false);
    }
    void TearDown() override {
        psx_in_device_service = 0;
        fennrel_dma::ref_force_for_tests(0, false);
        dma_init();
        DmaBusTest::TearDown();
    }
    static uint32_t cleared(uint32_t top, uint32_t n) {
        uint32_t done = 0;
        for (uint32_t i = 0; i < n; ++i) {
            const uint32_t a = top - 4 * i;
            const uint32_t want = i + 1 == n ? 0xFFFFFFu : (a - 4) & 0x1FFFFFu;
            if (peek(a) == want) ++done;
        }
        return done;
    }
    void start_otc(uint32_t top, uint32_t n) {
        dma_write(kRefDpcr, 0x08000000u);
        dma_write(kRefDicr, 0x00C00000u);  // channel 6 enable, master enable
        dma_write(ref_chan_reg(6, 0), top);
        dma_write(ref_chan_reg(6, 4), n);
        dma_write(ref_chan_reg(6, 8), 0x11000002u);
    }
};

// An ordering-table clear of 100 entries started at cycle 1,000: 64 move
// within the start, 24 at the edge of cycle 1,024, the rest at 1,152.
TEST_F(DmaReferenceTest, OrderingTableClearOnEdges) {
    const uint64_t base = psx_get_cycle_count() / 128 * 128 + 1024;
    psx_advance_cycles_slow(uint32_t(base - 24 - psx_get_cycle_count()));
    psx_devices_service_to_now();
    ASSERT_EQ(psx_get_cycle_count() % 128, 104u);
    psx_in_device_service = 1;  // keep the CPU running to watch the edges
    start_otc(0x100190u, 100);
    EXPECT_EQ(cleared(0x100190u, 100), 64u);
    EXPECT_EQ(dma_source_transfer_active_mask(), 1u << 6);
    EXPECT_EQ(dma_cpu_source_halted(), 1);
    dma_source_gpu_service_at_exact(base);
    EXPECT_EQ(cleared(0x100190u, 100), 88u);
    EXPECT_EQ(dma_source_transfer_active(), 1);
    dma_source_gpu_service_at_exact(base + 128);
    EXPECT_EQ(cleared(0x100190u, 100), 100u);
    EXPECT_EQ(dma_source_transfer_active(), 0);
    EXPECT_EQ(dma_read(ref_chan_reg(6, 8)) & (1u << 24), 0u);
    EXPECT_TRUE(dma_line());
    EXPECT_EQ(dma_read(ref_chan_reg(6, 0)), 0x100190u);
    EXPECT_EQ(dma_read(ref_chan_reg(6, 0xC)), dma_read(ref_chan_reg(6, 8)));  // offset 0xC reads CHCR
}

// The same clear with the CPU halted: guest time runs on to the last edge.
TEST_F(DmaReferenceTest, BurstHaltsTheCpuUntilDone) {
    const uint64_t base = psx_get_cycle_count() / 128 * 128 + 1024;
    psx_advance_cycles_slow(uint32_t(base - 24 - psx_get_cycle_count()));
    psx_devices_service_to_now();
    start_otc(0x100190u, 100);
    EXPECT_EQ(cleared(0x100190u, 100), 100u);
    EXPECT_EQ(psx_get_cycle_count(), base + 128);
    EXPECT_EQ(dma_cpu_source_halted(), 0);
}

TEST_F(DmaReferenceTest, SectionRoundTripAndRowChecks) {
    psx_in_device_service = 1;
    start_otc(0x100190u, 100);
    ASSERT_EQ(dma_src_wire_bytes(), 296u);
    std::vector<uint8_t> wire(296);
    dma_src_wire_write(wire.data());
    EXPECT_EQ(dma_src_wire_validate(wire.data(), wire.size()), 1);
    EXPECT_EQ(dma_src_wire_validate(wire.data(), 295), 0);
    struct Bad {
        size_t offset;
        uint8_t value;
    };
    for (const Bad& b : {Bad{0, 2}, Bad{1, 2}, Bad{4 + 3, 0x01}, Bad{8 + 2, 0x02}}) {
        std::vector<uint8_t> copy = wire;
        copy[b.offset] = b.value;
        EXPECT_EQ(dma_src_wire_validate(copy.data(), copy.size()), 0) << b.offset;
    }
    // The DMA section grows by the "SDB1" tail and carries the same rows.
    ASSERT_EQ(dma_snapshot_bytes(), 271u + 308u);
    std::vector<uint8_t> snap(dma_snapshot_bytes());
    dma_snapshot_write(snap.data());
    EXPECT_EQ(std::memcmp(snap.data() + 271, "SDB1", 4), 0);
    EXPECT_EQ(dma_snapshot_validate(snap.data(), snap.size()), 1);
    EXPECT_EQ(dma_snapshot_validate(snap.data(), 271), 0);
    snap[275] ^= 0x10;  // model flags
    EXPECT_EQ(dma_snapshot_validate(snap.data(), snap.size()), 0);
    // Negative controls.
    EXPECT_EQ(dma_src_perturb("otc.words_left"), 1);
    EXPECT_EQ(dma_src_perturb("wait.live"), 1);
    EXPECT_EQ(dma_src_perturb("otc.bogus"), 0);
    EXPECT_EQ(dma_src_perturb("nothing"), 0);
    std::vector<uint8_t> after(296);
    dma_src_wire_write(after.data());
    EXPECT_NE(after, wire);
    EXPECT_EQ(dma_src_wire_read(wire.data(), wire.size()), 1);
    dma_src_wire_write(after.data());
    EXPECT_EQ(after, wire);
}

}  // namespace
