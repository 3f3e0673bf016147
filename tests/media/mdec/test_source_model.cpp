// The MDEC source timing model: block by block through its FIFOs, charged in
// guest cycles, with the placement offsets of DMA channel 1 and its snapshot
// tail.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "mdec_fixture.h"
#include "media/mdec/mdec_source.h"

namespace {

using namespace mdec_test;

class MdecSourceTest : public MdecTest {
protected:
    void SetUp() override {
        setenv("PSX_MDEC_SOURCE_MODEL", "octoshock-2.6.2", 1);
        MdecTest::SetUp();
    }
    void TearDown() override {
        unsetenv("PSX_MDEC_SOURCE_MODEL");
        mdec_source_test_off();
        mdec_init();
    }
    // Decodes one 24-bit macroblock of DC-only blocks and drains channel 1,
    // answering each word's placement offset.
    static std::vector<int32_t> decode_macroblock_offsets() {
        send(kDecode | depth(D24) | 6);
        for (int b = 0; b < 6; ++b) send(0x0000u | 0xFE00u << 16);  // DC 0, end of block
        std::vector<int32_t> offsets;
        for (int slice = 0; slice < 200 && offsets.size() < 192; ++slice) {
            mdec_source_advance(128);
            while (!(status() & (1u << 31))) {
                int32_t off = 99;
                mdec_source_dma_read(&off);
                offsets.push_back(off);
            }
        }
        return offsets;
    }
};

TEST_F(MdecSourceTest, MacroblockWordsArePlacedAsSixteenBySixteenRows) {
    ASSERT_TRUE(mdec_source_active());
    EXPECT_EQ(mdec_source_block_cost(), 512);
    const std::vector<int32_t> off = decode_macroblock_offsets();
    ASSERT_EQ(off.size(), 192u);  // four Y blocks of 48 words
    EXPECT_EQ(off[0], 0);
    EXPECT_EQ(off[6], 6);    // second row of Y1, 48 bytes on
    EXPECT_EQ(off[47], 42);  // last word of Y1's last row
    EXPECT_EQ(off[48], -42);  // the first word of Y2 lands at row 0, column 8
    EXPECT_EQ(mdec_get_decode_count(), 1u);
}

TEST_F(MdecSourceTest, ABlockCostsItsCyclesBeforeTheNextParameter) {
    send(kDecode | depth(D24) | 6);
    for (int b = 0; b < 6; ++b) send(0x0000u | 0xFE00u << 16);
    // The first slice starts the command and takes the first word, whose
    // block finishes and charges 512 cycles: the words behind it wait about
    // four 128-cycle slices.
    mdec_source_advance(128);
    EXPECT_EQ(status() & 0xFFFFu, 4u);
    int slices = 0;
    while ((status() & 0xFFFFu) == 4u && slices < 10) {
        mdec_source_advance(128);
        ++slices;
    }
    EXPECT_GE(slices, 4);
    EXPECT_LE(slices, 5);
}

// Idle (an advance only tops up the budget, so the DMA model serves it no
// edge of its own) until a word arrives, and again once the macroblock's
// words are decoded and drained.
TEST_F(MdecSourceTest, IdleUntilAWordArrivesAndAgainAfterTheLastBlock) {
    EXPECT_EQ(mdec_source_idle(), 1);
    mdec_source_advance(100000);
    EXPECT_EQ(mdec_source_idle(), 1);
    send(kDecode | depth(D24) | 6);
    EXPECT_EQ(mdec_source_idle(), 0);
    for (int b = 0; b < 6; ++b) send(0x0000u | 0xFE00u << 16);
    EXPECT_EQ(mdec_source_idle(), 0);
    uint32_t words = 0;
    for (int slice = 0; slice < 200 && !mdec_source_idle(); ++slice) {
        mdec_source_advance(128);
        EXPECT_TRUE(words == 192 || !mdec_source_idle()) << "idle with words still to come";
        for (; !(status() & (1u << 31)); ++words) mdec_source_dma_read(nullptr);
    }
    EXPECT_EQ(mdec_source_idle(), 1);
    EXPECT_EQ(words, 192u);
}

TEST_F(MdecSourceTest, QuantTableWithoutChromaLeavesChromaAlone) {
    send(kSetQuant);
    for (int i = 0; i < 16; ++i) send(0x04030201u);
    mdec_source_advance(128);
    EXPECT_EQ(status() & 0xFFFFu, 0xFFFFu);  // all parameters taken
    // A command without parameters shows its low 16 bits as the counter.
    send(0x00001234u);
    EXPECT_EQ(status() & 0xFFFFu, 0x1234u);
    // A control reset leaves the counter 0.
    mdec_write(kStatus, 0x80000000u);
    EXPECT_EQ(status() & 0xFFFFu, 0u);
}

TEST_F(MdecSourceTest, SnapshotTailRoundTripsAndARefusedOneChangesNothing) {
    send(kDecode | depth(D24) | 6);
    send(0x0000u | 0xFE00u << 16);
    std::vector<uint8_t> a(mdec_snapshot_bytes());
    ASSERT_EQ(a.size(), 340u + 913u);
    mdec_snapshot_write(a.data());
    EXPECT_EQ(std::memcmp(a.data() + 340, "SMF1", 4), 0);
    EXPECT_TRUE(mdec_snapshot_validate(a.data(), a.size()));

    std::vector<uint8_t> bad = a;
    bad[340 + 480] = 5;  // state 5
    EXPECT_FALSE(mdec_snapshot_validate(bad.data(), bad.size()));
    EXPECT_FALSE(mdec_snapshot_read(bad.data(), bad.size()));
    std::vector<uint8_t> longer = a;
    longer.push_back(0);
    EXPECT_FALSE(mdec_snapshot_validate(longer.data(), longer.size()));
    std::vector<uint8_t> b(mdec_snapshot_bytes());
    mdec_snapshot_write(b.data());
    EXPECT_EQ(a, b);

    mdec_source_advance(128);
    ASSERT_TRUE(mdec_snapshot_read(a.data(), a.size()));
    std::vector<uint8_t> c(mdec_snapshot_bytes());
    mdec_snapshot_write(c.data());
    EXPECT_EQ(a, c);
}

TEST(MdecSourceSelection, UnknownModelEndsTheRun) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            setenv("PSX_MDEC_SOURCE_MODEL", "octoshock-9", 1);
            mdec_init();
        },
        ::testing::ExitedWithCode(2), "\\[mdec-source\\] unknown model");
}

}  // namespace
