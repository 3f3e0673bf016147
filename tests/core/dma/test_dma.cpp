#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/dma_fixture.h"
#include "core/clock/clock.h"
#include "core/dma/dma.h"
#include "core/irq/interrupts.h"
#include "core/irq/irq.h"
#include "core/bus/memory.h"
#include "gpu/gpu_device.h"
#include "core/bus/io_ports.h"
#include "media/mdec/mdec.h"
#include "media/spu/spu.h"

namespace {

constexpr uint32_t kDpcr = 0x1F8010F0u, kDicr = 0x1F8010F4u;
uint32_t madr_reg(int ch) { return 0x1F801080u + 16u * ch; }
uint32_t bcr_reg(int ch) { return madr_reg(ch) + 4; }
uint32_t chcr_reg(int ch) { return madr_reg(ch) + 8; }

using fennrel_test::g_gp0;

class DmaTest : public fennrel_test::DmaBusTest {
protected:
    static void enable(int ch) { dma_write(kDpcr, dma_read(kDpcr) | (8u << (4 * ch))); }
    // Through the port decoder, which brings the devices up to now first.
    static void start(int ch, uint32_t madr, uint32_t bcr, uint32_t chcr) {
        psx_write_word(madr_reg(ch), madr);
        psx_write_word(bcr_reg(ch), bcr);
        psx_write_word(chcr_reg(ch), chcr);
    }
    static bool busy(int ch) { return dma_read(chcr_reg(ch)) & (1u << 24); }
};

TEST_F(DmaTest, ResetStateAndRegisterFile) {
    EXPECT_EQ(dma_read(kDpcr), 0x07654321u);
    EXPECT_EQ(dma_read(kDicr), 0u);
    EXPECT_EQ(dma_get_dpcr(), 0x07654321u);

    dma_write(madr_reg(1), 0xFF123456u);
    EXPECT_EQ(dma_read(madr_reg(1)), 0x123456u);  // 24 bits
    dma_write_masked(bcr_reg(1), 0xAB000000u, 0xFF000000u);
    EXPECT_EQ(dma_read(bcr_reg(1)), 0xAB000000u);
    EXPECT_EQ(dma_read(madr_reg(1) + 0xC), 0u);
    // Priorities are stored and read back but never consulted.
    dma_write_masked(kDpcr, 0x00000700u, 0x0000FF00u);
    EXPECT_EQ(dma_read(kDpcr), 0x07650721u);
    // DICR: only bits 0-5 and 15-23 are stored (bits 6-14 read 0, as on the
    // console); bit 31 is computed.
    dma_write(kDicr, 0x7FFFFFFFu & ~0x7F000000u);
    EXPECT_EQ(dma_read(kDicr), 0x80FF803Fu);  // force set → bit 31
    EXPECT_TRUE(dma_line());

    const uint64_t before = g_io_openbus_reads;
    EXPECT_EQ(dma_read(0x1F8010F8u), 0u);
    EXPECT_EQ(g_io_openbus_reads, before + 1);
}

// Interrupt line 3 follows bit 31 going from 0 to 1, whichever way that happens.
TEST_F(DmaTest, DicrMasterEnableAndFlagAcknowledge) {
    enable(6);
    dma_write(kDicr, 0x00C00000u);  // master + channel 6
    start(6, 0x1000, 4, 0x11000002u);
    EXPECT_EQ(dma_read(kDicr), 0xC0C00000u);
    EXPECT_TRUE(dma_line());

    struct Step {
        uint32_t write, dicr_after;
        bool raises;
        const char* what;
    };
    const Step steps[] = {
        {0x00400000u, 0x40400000u, false, "master off: flag kept, bit 31 clear"},
        {0x00C00000u, 0xC0C00000u, true, "master on with a flag set raises at once"},
        {0x00C00000u, 0xC0C00000u, false, "bit 31 already set: no new edge"},
        {0x40C00000u, 0x00C00000u, false, "writing 1 to the flag clears it"},
        {0x00008000u, 0x80008000u, true, "force bit"},
        {0x00000000u, 0x00000000u, false, "force cleared"},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        i_stat = 0;
        dma_write(kDicr, s.write);
        EXPECT_EQ(dma_read(kDicr), s.dicr_after);
        EXPECT_EQ(dma_line(), s.raises);
    }
}

TEST_F(DmaTest, OrderingTableClear) {
    enable(6);
    poke(0x100000, 0xDEADBEEFu);
    start(6, 0x100010, 4, 0x11000002u);
    EXPECT_EQ(peek(0x100010), 0x10000Cu);
    EXPECT_EQ(peek(0x10000C), 0x100008u);
    EXPECT_EQ(peek(0x100008), 0x100004u);
    EXPECT_EQ(peek(0x100004), 0xFFFFFFu);
    EXPECT_EQ(peek(0x100000), 0xDEADBEEFu);
    EXPECT_EQ(dma_read(madr_reg(6)), 0x100010u);
    EXPECT_FALSE(busy(6));
    EXPECT_EQ(dma_read(chcr_reg(6)) & (1u << 28), 0u);
    EXPECT_FALSE(dma_line());  // DICR does not enable it
    EXPECT_EQ(dma_read(kDicr), 0u);
}

// When each kind of start completes, counted from the start.
TEST_F(DmaTest, ChannelCompletionTiming) {
    struct Case {
        int ch;
        uint32_t bcr, chcr, cycles;
        const char* what;
    };
    const Case cases[] = {
        {4, 0x00010010u, 0x01000201u, 768, "SPU, 16 words at 48 cycles"},
        {4, 0x00020008u, 0x01000200u, 768, "SPU to RAM, 2 blocks of 8"},
        {2, 0x00030004u, 0x01000200u, 12, "GPU to RAM, one cycle per word"},
        {2, 0x00000004u, 0x01000200u, 0, "GPU to RAM with no block count moves nothing"},
        {2, 0x00000010u, 0x01000000u, 0, "GPU to RAM outside block mode moves nothing"},
        {2, 0x00020008u, 0x01000201u, 16, "GPU block write, one word per cycle"},
        {0, 0x00000064u, 0x01000001u, 100, "MDEC in, 100 words in blocks of 32"},
        {5, 0x00000010u, 0x01000000u, 0, "PIO"},
        {6, 0x00000010u, 0x11000002u, 0, "ordering-table clear"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        interrupts_init();
        dma_init();
        enable(c.ch);
        dma_write(kDicr, 0x00800000u | (1u << (16 + c.ch)));
        start(c.ch, 0x2000, c.bcr, c.chcr);
        if (c.cycles) {
            EXPECT_TRUE(busy(c.ch));
            EXPECT_NE(dma_cycles_to_irq(0xFFFFFFFFu), 0xFFFFFFFFu);
            psx_advance_cycles(c.cycles - 1);
            EXPECT_TRUE(busy(c.ch));
            EXPECT_FALSE(dma_line());
            psx_advance_cycles(1);
        }
        EXPECT_FALSE(busy(c.ch));
        EXPECT_TRUE(dma_line());
        EXPECT_EQ(dma_read(kDicr) >> 24, 0x80u | (1u << c.ch));
        EXPECT_EQ(dma_cycles_to_internal_event(), 0xFFFFFFFFu);
    }
}

TEST_F(DmaTest, DeadlinesReportPendingCompletions) {
    enable(4);
    start(4, 0x2000, 0x00010010u, 0x01000201u);
    EXPECT_EQ(dma_cycles_to_internal_event(), 768u);
    EXPECT_EQ(dma_cycles_to_irq(0xFFFFFFFFu), 768u);
    EXPECT_EQ(dma_cycles_to_irq(~(1u << PSX_IRQ_DMA)), 0xFFFFFFFFu);
    // Deliverable only with the channel's enable and the master enable.
    EXPECT_EQ(dma_cycles_to_deliverable_irq(0xFFFFFFFFu), 0xFFFFFFFFu);
    dma_write(kDicr, 1u << 20);
    EXPECT_EQ(dma_cycles_to_deliverable_irq(0xFFFFFFFFu), 0xFFFFFFFFu);
    dma_write(kDicr, (1u << 20) | (1u << 23));
    EXPECT_EQ(dma_cycles_to_deliverable_irq(0xFFFFFFFFu), 768u);
    dma_write(kDicr, (1u << 19) | (1u << 23));
    EXPECT_EQ(dma_cycles_to_deliverable_irq(0xFFFFFFFFu), 0xFFFFFFFFu);
    dma_advance(700);
    EXPECT_EQ(dma_cycles_to_internal_event(), 68u);
    EXPECT_EQ(dma_channels_busy_mask(), 1u << 4);
    // Stopping the channel drops its pending completion.
    dma_write(chcr_reg(4), 0x00000201u);
    EXPECT_EQ(dma_cycles_to_internal_event(), 0xFFFFFFFFu);
    dma_advance(100);
    EXPECT_EQ(dma_read(kDicr), (1u << 19) | (1u << 23));
}

TEST_F(DmaTest, DisabledChannelStaysRequestedAndNeverCompletes) {
    start(6, 0x1000, 4, 0x11000002u);
    EXPECT_TRUE(busy(6));
    EXPECT_EQ(peek(0x1000), 0u);
    enable(6);  // a DPCR write starts nothing
    psx_advance_cycles(10000);
    EXPECT_TRUE(busy(6));
    EXPECT_EQ(peek(0x1000), 0u);
    dma_write(chcr_reg(6), 0x11000002u);
    EXPECT_FALSE(busy(6));
    EXPECT_EQ(peek(0x1000), 0xFFCu);
}

TEST_F(DmaTest, NativeCompletionWithoutMasterEnableSetsNoFlag) {
    enable(6);
    dma_write(kDicr, 1u << 22);
    start(6, 0x1000, 4, 0x11000002u);
    EXPECT_EQ(dma_read(kDicr), 1u << 22);
    EXPECT_FALSE(dma_line());
}

TEST_F(DmaTest, ImmediateCopiesMoveTheirWords) {
    // SPU round trip: RAM → sound RAM → RAM, with MADR left after the last word.
    for (uint32_t i = 0; i < 8; ++i) poke(0x3000 + 4 * i, 0x11111111u * (i + 1));
    enable(4);
    spu_write(0x1F801DA6u, 0x0010);  // transfer address 0x80 in sound RAM
    start(4, 0x3000, 0x00010008u, 0x01000201u);
    EXPECT_EQ(dma_read(madr_reg(4)), 0x3020u);
    psx_advance_cycles(8 * 48);
    spu_write(0x1F801DA6u, 0x0010);
    start(4, 0x4000, 0x00010008u, 0x01000200u);
    for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(peek(0x4000 + 4 * i), 0x11111111u * (i + 1));

    // PIO to RAM stores zeros, stepping down with CHCR bit 1; one burst
    // (sync mode 0) leaves MADR at its start.
    poke(0x5000, 7);
    poke(0x4FFC, 7);
    enable(5);
    start(5, 0x5000, 2, 0x01000002u);
    EXPECT_EQ(peek(0x5000), 0u);
    EXPECT_EQ(peek(0x4FFC), 0u);
    EXPECT_EQ(dma_read(madr_reg(5)), 0x5000u);

    // GPU to RAM takes GPUREAD words.
    gpu_write_gp1(0x10000007u);  // GPU type into the read latch
    const uint32_t latch = gpu_read_gpuread();
    enable(2);
    start(2, 0x6000, 0x00010002u, 0x01000200u);
    EXPECT_EQ(peek(0x6000), latch);
    EXPECT_EQ(peek(0x6004), latch);
    EXPECT_EQ(dma_read(madr_reg(2)), 0x6008u);
}

TEST_F(DmaTest, TimedTransfersFeedTheirDevices) {
    // GPU block write: one word per cycle into GP0, tagged with its address.
    for (uint32_t i = 0; i < 4; ++i) poke(0x7000 + 4 * i, 0xA0000000u + i);
    enable(2);
    start(2, 0x7000, 0x00020002u, 0x01000201u);
    EXPECT_TRUE(g_gp0.empty());
    psx_advance_cycles(2);
    ASSERT_EQ(g_gp0.size(), 2u);
    psx_advance_cycles(2);
    ASSERT_EQ(g_gp0.size(), 4u);
    for (uint32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(g_gp0[i].first, 0x7000u + 4 * i);
        EXPECT_EQ(g_gp0[i].second, 0xA0000000u + i);
    }
    EXPECT_EQ(dma_read(madr_reg(2)), 0x7010u);

    // MDEC in: nothing moves until a block of 32 words has been paid for.
    const uint64_t total = mdec_debug_input_words();
    enable(0);
    start(0, 0x8000, 100, 0x01000001u);
    psx_advance_cycles(31);
    EXPECT_EQ(dma_read(madr_reg(0)), 0x8000u);
    psx_advance_cycles(1);
    EXPECT_EQ(dma_read(madr_reg(0)), 0x8080u);
    psx_advance_cycles(68);
    EXPECT_FALSE(busy(0));
    EXPECT_EQ(dma_read(madr_reg(0)), 0x8000u);  // one burst: MADR back at its start
    EXPECT_EQ(mdec_debug_input_words(), total + 100);

    // Channel 3 from RAM is a no-op that clears the start bit without completing.
    enable(3);
    dma_write(kDicr, 0x00880000u);
    start(3, 0x9000, 0x00010004u, 0x11000201u);
    EXPECT_FALSE(busy(3));
    EXPECT_EQ(dma_read(kDicr), 0x00880000u);
}

TEST_F(DmaTest, HostCdromWrite) {
    struct Case {
        uint32_t addr, len;
        bool null_data;
        int result;
        const char* what;
    };
    const Case refused[] = {
        {0x1002, 8, false, 0, "unaligned address"},
        {0x1000, 6, false, 0, "unaligned length"},
        {0x1000, 8, true, 0, "null data"},
        {0x1FFFF8, 16, false, 0, "past the end of RAM"},
        {0x1000, 0, true, 1, "nothing to copy"},
    };
    const uint32_t data[4] = {1, 2, 3, 4};
    for (const Case& c : refused) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(dma_host_cdrom_write(c.addr, c.null_data ? nullptr : data, c.len, 5), c.result);
    }
    EXPECT_EQ(cd_dma_log_get_total(), 0u);

    ASSERT_EQ(dma_host_cdrom_write(0x80010000u, data, 16, 22), 1);
    EXPECT_EQ(peek(0x10000), 1u);
    EXPECT_EQ(peek(0x1000C), 4u);
    ASSERT_EQ(dma_host_cdrom_write(0x1C0000u, data, 8, 23), 1);  // the excluded window is not logged
    ASSERT_EQ(dma_host_cdrom_write(0x20000u, data, 8, -1), 1);    // no LBA, not logged
    EXPECT_EQ(peek(0x1C0004), 2u);
    ASSERT_EQ(cd_dma_log_get_total(), 1u);
    int32_t lba = 0;
    uint32_t address = 0, length = 0;
    cd_dma_log_get_entry(0, &lba, &address, &length);
    EXPECT_EQ(lba, 22);
    EXPECT_EQ(address, 0x10000u);
    EXPECT_EQ(length, 16u);
    cd_dma_log_get_entry(1, &lba, nullptr, nullptr);
    EXPECT_EQ(lba, -1);
    EXPECT_EQ(g_dma_cur_ch, -1);
    EXPECT_EQ(g_dma_exec_depth, 0u);
}

TEST_F(DmaTest, SnapshotRoundTripAndRefusals) {
    enable(4);
    enable(0);
    dma_write(kDicr, 0x00910000u);
    start(4, 0x2000, 0x00010010u, 0x01000201u);
    start(0, 0x8000, 100, 0x01000001u);
    dma_advance(40);
    ASSERT_EQ(dma_snapshot_bytes(), 271u);
    std::vector<uint8_t> saved(271);
    dma_snapshot_write(saved.data());
    DmaDebugState before{};
    dma_debug_get_state(&before);

    for (size_t size : {size_t(0), size_t(270), size_t(272), size_t(327), size_t(579), size_t(635)})
        EXPECT_EQ(dma_snapshot_read(saved.data(), size), 0) << size;
    std::vector<uint8_t> bad = saved;
    bad[165] = 7;  // walker phase
    EXPECT_EQ(dma_snapshot_validate(bad.data(), bad.size()), 0);
    bad = saved;
    bad[92] = 2;  // MDEC-in active flag
    EXPECT_EQ(dma_snapshot_validate(bad.data(), bad.size()), 0);

    dma_advance(1000);  // run both transfers to their ends
    EXPECT_FALSE(busy(4));
    ASSERT_EQ(dma_snapshot_read(saved.data(), saved.size()), 1);
    DmaDebugState after{};
    dma_debug_get_state(&after);
    EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);
    std::vector<uint8_t> again(271);
    dma_snapshot_write(again.data());
    EXPECT_EQ(again, saved);
    EXPECT_EQ(after.ch[4].progress, 768u - 40u);
    // The restored transfers finish as the originals would have.
    dma_advance(727);
    EXPECT_TRUE(busy(4));
    dma_advance(1);
    EXPECT_FALSE(busy(4));
    EXPECT_EQ(dma_read(kDicr) >> 24, 0x80u | 0x10u | 0x01u);
}

// Every count a section stores is bounded by what a transfer can reach; a
// section that claims more is refused before anything runs.
TEST_F(DmaTest, SnapshotCountsAreBoundedByWhatATransferReaches) {
    std::vector<uint8_t> clean(271);
    dma_snapshot_write(clean.data());
    auto put = [](std::vector<uint8_t>& b, size_t at, uint32_t v) { std::memcpy(&b[at], &v, 4); };
    // Channel 0 running from RAM, decrementing, with `words` left and
    // `credit` cycles banked (record 0 of the transfers at byte 92).
    auto mdec_in = [&](uint32_t total, uint32_t remaining, uint32_t credit) {
        std::vector<uint8_t> b = clean;
        put(b, 8, 0x01000003u);  // CHCR 0
        put(b, 84, 0x8u);        // DPCR: channel 0 on
        b[92] = b[93] = 1;
        put(b, 94, total);
        put(b, 98, remaining);
        put(b, 102, credit);
        return b;
    };
    const std::vector<uint8_t> refused[] = {
        mdec_in(0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu),  // ran for tens of seconds once restored
        mdec_in(0x80001u, 0x80001u, 0),                   // longer than any start accepts
        mdec_in(100, 50, 51),                             // more credit than 50 words cost
        [&] {  // a CD-ROM start address outside RAM
            std::vector<uint8_t> b = clean;
            b[92 + 36] = 1;
            put(b, 92 + 36 + 2, 8);
            put(b, 92 + 36 + 6, 8);
            put(b, 92 + 36 + 14, 0x7FFFFCu);
            return b;
        }(),
        [&] {  // an idle record with counts left in it
            std::vector<uint8_t> b = clean;
            put(b, 92 + 18 + 6, 5);
            return b;
        }(),
        [&] {  // a delayed completion longer than its words can take
            std::vector<uint8_t> b = clean;
            b[208 + 4 * 9] = 1;
            put(b, 208 + 4 * 9 + 1, 2);
            put(b, 208 + 4 * 9 + 5, 2 * 48 + 1);
            return b;
        }(),
    };
    for (const std::vector<uint8_t>& b : refused) EXPECT_EQ(dma_snapshot_read(b.data(), b.size()), 0);

    // The longest transfer with all its credit banked is accepted and ends
    // within one advance.
    const std::vector<uint8_t> longest = mdec_in(0x80000u, 0x80000u, 0x80000u);
    ASSERT_EQ(dma_snapshot_read(longest.data(), longest.size()), 1);
    EXPECT_TRUE(busy(0));
    dma_advance(2048);
    EXPECT_FALSE(busy(0));
    EXPECT_GE(mdec_debug_input_words(), 0x80000u);
}

TEST_F(DmaTest, InsaneTransferLengthHalts) {
    enable(4);
    dma_write(madr_reg(4), 0x1000);
    dma_write(bcr_reg(4), 0x00FF1000u);
    EXPECT_EXIT(dma_write(chcr_reg(4), 0x01000201u), ::testing::ExitedWithCode(1),
                "DMA ch4 insane transfer length 0xFF000 words \\(MADR=0x00001000 BCR=0x00FF1000 CHCR=0x01000201\\)");
}

TEST(DmaModelSwitches, BadSetsAreRefusedGoodOnesSelected) {
    struct Case {
        const char* var;
        const char* value;
        const char* route;
        const char* message;
    };
    const Case cases[] = {
        {"PSX_GPU_DMA_MODEL", "octoshock-2.2.2-vram-upload", nullptr, "invalid source GPU model or missing route"},
        {"PSX_GPU_DMA_MODEL", "octoshock", "r", "invalid source GPU model or missing route"},
        {"PSX_CD_DMA_MODEL", "octoshock-2.2", "r", "invalid source CD model or missing route"},
        {"PSX_INPUT_ROUTE_DMA_MODEL", "x", "r", "invalid source OTC model or missing route"},
    };
    for (const Case& c : cases) {
        EXPECT_EXIT(
            {
                setenv(c.var, c.value, 1);
                c.route ? setenv("PSX_INPUT_ROUTE_FILE", c.route, 1) : unsetenv("PSX_INPUT_ROUTE_FILE");
                dma_init();
                std::exit(0);
            },
            ::testing::ExitedWithCode(2), std::string("\\[dma-model\\] ") + c.message);
    }
    EXPECT_EQ(dma_src_active(), 0);
    struct Good {
        const char* var;
        const char* value;
        const char* flags;
    };
    const Good good[] = {
        {"PSX_GPU_DMA_MODEL", "octoshock-2.2.2-vram-upload", "flags=0x11"},
        {"PSX_GPU_DMA_MODEL", "octoshock-2.2.2-bounded-linked-list", "flags=0x12"},
        {"PSX_GPU_DMA_MODEL", "octoshock-2.2.2-bounded-quad", "flags=0x13"},
        {"PSX_CD_DMA_MODEL", "octoshock-2.2.2", "flags=0x04"},
        {"PSX_INPUT_ROUTE_DMA_MODEL", "octoshock-2.2.2-otc", "flags=0x08"},
    };
    for (const Good& c : good) {
        EXPECT_EXIT(
            {
                setenv(c.var, c.value, 1);
                setenv("PSX_INPUT_ROUTE_FILE", "r", 1);
                dma_init();
                // Under the reference timing DPCR starts with every channel off.
                std::exit(dma_src_active() && dma_get_dpcr() == 0 ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), c.flags);
    }
}

}  // namespace
