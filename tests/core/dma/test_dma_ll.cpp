/*
 * Exercises the GPU linked-list walk at two levels. The first tests drive the walker directly over
 * a small array, with callbacks that log what it reads and emits. The later ones start it as DMA
 * channel 2 through register writes on the booted bus and collect the words that reach GP0. Both
 * use lists of 4, 0 and 2 words, where a header or a word costs one cycle, so a full walk takes 3
 * + 6 = 9. A bus test either lets the start hold the CPU to the end or starts unheld and advances
 * the clock by hand.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/dma_fixture.h"
#include "core/clock/clock.h"
#include "core/dma/dma.h"
#include "core/dma/gpu_ll_dma.h"
#include "core/irq/interrupts.h"
#include "core/irq/irq.h"
#include "core/bus/memory.h"
#include "gpu/gpu_device.h"

namespace {

constexpr uint32_t kMadr2 = 0x1F8010A0u, kBcr2 = 0x1F8010A4u, kChcr2 = 0x1F8010A8u;
constexpr uint32_t kLlDpcr = 0x1F8010F0u, kLlDicr = 0x1F8010F4u;
constexpr uint32_t kListStart = 0x01000401u;  // from RAM, linked list, start

// ---- The walker alone, with recording operations --------------------------

struct Recorder {
    uint64_t cycle = 0;
    std::vector<std::string> log;
    const uint32_t* ram = nullptr;
    // Stays -1 until the walk completes, then holds the aborted flag: 0 for a normal end, 1 for an
    // abort.
    int completions = -1;
};

// Prefixes the entry with the recorder's cycle, which the test itself must advance, so the second
// word of the first node logs as "3:w101".
void note(Recorder* r, const std::string& s) { r->log.push_back(std::to_string(r->cycle) + ":" + s); }
// Keeps 24 address bits and drops the low two, so rec_read can divide by 4 to index the array.
// Test lists must stay inside that array.
uint32_t rec_resolve(void*, uint32_t a) { return a & 0xFFFFFCu; }
uint32_t rec_read(void* c, uint32_t a) { return static_cast<Recorder*>(c)->ram[a / 4]; }
void rec_header(void* c, uint32_t a, uint32_t) { note(static_cast<Recorder*>(c), "h" + std::to_string(a)); }
int rec_begin(void* c, uint32_t, uint32_t w) {
    note(static_cast<Recorder*>(c), "n" + std::to_string(w));
    return 1;
}
void rec_emit(void* c, uint32_t, uint32_t w) { note(static_cast<Recorder*>(c), "w" + std::to_string(w)); }
void rec_complete(void* c, int aborted) {
    auto* r = static_cast<Recorder*>(c);
    r->completions = aborted;
    note(r, aborted ? "abort" : "end");
}
// Filled by position, so the order has to match the members of GpuLLOps.
const GpuLLOps kRecOps = {rec_resolve, rec_read, rec_header, rec_begin, rec_emit, rec_complete};

// Nodes of 4, 0 and 2 words at 0x10, 0x40 and 0x80.
std::vector<uint32_t> three_node_list() {
    // A header holds the word count in its top byte and the next node's address in the low 24
    // bits: 0x04000040 means 4 words, then go to 0x40. The link 0xFFFFFF ends the list.
    std::vector<uint32_t> ram(64, 0);
    ram[0x10 / 4] = 0x04000040u;
    for (uint32_t i = 0; i < 4; ++i) ram[0x10 / 4 + 1 + i] = 100 + i;
    ram[0x40 / 4] = 0x00000080u;
    ram[0x80 / 4] = 0x02FFFFFFu;
    ram[0x84 / 4] = 200;
    ram[0x88 / 4] = 201;
    return ram;
}

TEST(GpuLinkedListWalker, OneWordPerCycleWithHeadersAndEmptyNodes) {
    const std::vector<uint32_t> ram = three_node_list();
    // Stepped one cycle at a time, and in one call to the end: same walk.
    for (uint32_t chunk : {1u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(chunk);
        Recorder r;
        r.ram = ram.data();
        GpuLLState s;
        dma_gpu_ll_start(&s, 0x10, 0x40000);
        EXPECT_EQ(s.rank, -1);
        EXPECT_EQ(dma_gpu_ll_cycles_to_event(&s), 1u);
        // The limit of 100 only bounds the single-cycle case, since the other never moves r.cycle.
        while (s.active && r.cycle < 100) {
            if (chunk == 1) ++r.cycle;
            dma_gpu_ll_advance(&s, chunk, &kRecOps, &r);
        }
        const std::vector<std::string> stepped = {
            "1:h16", "1:n4", "2:w100", "3:w101", "4:w102", "5:w103", "6:h64",
            "6:n0",  "7:h128", "7:n2", "8:w200", "9:w201", "9:end"};
        if (chunk == 1) {
            EXPECT_EQ(r.log, stepped);
        } else {
            // Entries of the one-call walk are all stamped with cycle 0, so only their number is
            // compared here.
            ASSERT_EQ(r.log.size(), stepped.size());
        }
        EXPECT_EQ(r.completions, 0);
        EXPECT_EQ(s.nodes, 3u);
        EXPECT_EQ(s.moved, 9u);  // three headers and six words
        EXPECT_EQ(s.rank, 0);
        EXPECT_EQ(s.node, 0x80u);
        EXPECT_EQ(dma_gpu_ll_cycles_to_event(&s), 0xFFFFFFFFu);
    }
}

// Splits the nine cycles into 0, 3, 5 and 1. After 3 the walk rests inside the first node with two
// of its four words sent, and after 8 only the last word is left.
TEST(GpuLinkedListWalker, PartialCyclesKeepTheRestOfTheWait) {
    const std::vector<uint32_t> ram = three_node_list();
    Recorder r;
    r.ram = ram.data();
    GpuLLState s;
    dma_gpu_ll_start(&s, 0x10, 0x40000);
    dma_gpu_ll_advance(&s, 0, &kRecOps, &r);
    EXPECT_TRUE(r.log.empty());
    dma_gpu_ll_advance(&s, 3, &kRecOps, &r);  // header, node, two words
    EXPECT_EQ(r.log.size(), 4u);
    EXPECT_EQ(s.phase, 3);
    EXPECT_EQ(s.index, 2u);
    dma_gpu_ll_advance(&s, 5, &kRecOps, &r);
    EXPECT_TRUE(s.active);
    dma_gpu_ll_advance(&s, 1, &kRecOps, &r);
    EXPECT_FALSE(s.active);

    // A phase the walker does not know aborts the walk.
    dma_gpu_ll_start(&s, 0x10, 0x40000);
    s.phase = 9;
    dma_gpu_ll_advance(&s, 1, &kRecOps, &r);
    EXPECT_FALSE(s.active);
    EXPECT_EQ(s.aborted, 1);
    EXPECT_EQ(r.completions, 1);
    dma_gpu_ll_cancel(&s);
    EXPECT_EQ(s.aborted, 0);
}

// ---- Channel 2 on the machine ----------------------------------------------

using fennrel_test::g_gp0;

// Puts the three-node list in guest RAM and points channel 2 at it, leaving the start to each
// test. Bit 11 of DPCR (0x800) enables channel 2.
class GpuListDmaTest : public fennrel_test::DmaBusTest {
protected:
    void SetUp() override {
        DmaBusTest::SetUp();
        psx_write_word(kLlDpcr, 0x07654321u | 0x800u);
        // Nodes of 4, 0 and 2 words at 0x1000, 0x1040 and 0x1080.
        poke(0x1000, 0x04001040u);
        for (uint32_t i = 0; i < 4; ++i) poke(0x1004 + 4 * i, 0x20000000u + i);
        poke(0x1040, 0x00001080u);
        poke(0x1080, 0x02FFFFFFu);
        poke(0x1084, 0x30000000u);
        poke(0x1088, 0x30000001u);
        psx_write_word(kMadr2, 0x1000);
        psx_write_word(kBcr2, 0);
    }
    void TearDown() override {
        // The flag is a global, so it is cleared here to keep frozen time from leaking into the
        // next test.
        g_psx_guest_time_frozen = 0;
        DmaBusTest::TearDown();
    }
    // Starts the list without the CPU hold (frozen guest time skips it).
    static void start_unheld() {
        g_psx_guest_time_frozen = 1;
        psx_write_word(kChcr2, kListStart);
        g_psx_guest_time_frozen = 0;
        psx_devices_mmio_sync();
    }
    static GpuOtStats stats() {
        GpuOtStats s;
        dma_debug_get_gpu_ot_stats(&s);
        return s;
    }
};

TEST_F(GpuListDmaTest, HeldWalkDeliversTheWordsAndCompletesPerDicr) {
    for (bool irq : {true, false}) {
        SCOPED_TRACE(irq);
        g_gp0.clear();
        i_stat = 0;
        // Bit 23 is the master enable and bit 18 the enable of channel 2. Without bit 18 the walk
        // completes but leaves no flag.
        psx_write_word(kLlDicr, irq ? 0x00840000u : 0x00800000u);
        psx_write_word(kMadr2, 0x1000);
        const uint64_t t0 = psx_get_cycle_count();
        psx_write_word(kChcr2, kListStart);
        // The CPU was held for the whole walk: 9 cycles.
        EXPECT_EQ(psx_get_cycle_count() - t0, 9u);
        const std::vector<std::pair<uint32_t, uint32_t>> want = {
            {0x1004, 0x20000000u}, {0x1008, 0x20000001u}, {0x100C, 0x20000002u},
            {0x1010, 0x20000003u}, {0x1084, 0x30000000u}, {0x1088, 0x30000001u}};
        EXPECT_EQ(g_gp0, want);
        EXPECT_EQ(psx_read_word(kChcr2) & (1u << 24), 0u);
        EXPECT_EQ(psx_read_word(kMadr2), 0xFFFFFFu);
        EXPECT_EQ(dma_line(), irq);
        // 0x84 is the master flag (bit 31) together with the flag of channel 2 (bit 26).
        EXPECT_EQ(psx_read_word(kLlDicr) >> 24, irq ? 0x84u : 0u);
        EXPECT_FALSE(dma_gpu_linked_list_active());
        // Writing a one to bit 26 acknowledges the flag, so the second pass starts clear.
        psx_write_word(kLlDicr, 0x04000000u);
    }
    GpuHoldEntry const* ring = nullptr;
    uint64_t totals[8];
    ASSERT_EQ(dma_debug_get_gpu_hold(totals, &ring), 2u);
    // Two held walks of 9 cycles add up to 18. The entry's 9 words count the three headers too.
    EXPECT_EQ(totals[1], 18u);
    EXPECT_EQ(totals[3], 18u);
    EXPECT_EQ(ring[1].words, 9u);
    EXPECT_EQ(stats().completions, 2u);
    EXPECT_EQ(stats().last_nodes, 3u);
}

// With MADR2 already at the end marker no walk begins and none is counted. The channel still drops
// its start bit, and DICR bit 15 raises the interrupt although this test enables none.
TEST_F(GpuListDmaTest, StartAtTheEndMarkerForcesTheInterrupt) {
    psx_write_word(kMadr2, 0xFFFFFF);
    psx_write_word(kChcr2, kListStart);
    EXPECT_TRUE(psx_read_word(kLlDicr) & 0x8000u);
    EXPECT_TRUE(psx_read_word(kLlDicr) >> 31);
    EXPECT_TRUE(dma_line());
    EXPECT_EQ(psx_read_word(kChcr2) & (1u << 24), 0u);
    EXPECT_FALSE(dma_gpu_linked_list_active());
    EXPECT_EQ(stats().starts, 0u);
}

TEST_F(GpuListDmaTest, UnheldWalkRunsInDeviceServiceAndRestartsAreIgnored) {
    start_unheld();
    ASSERT_TRUE(dma_gpu_linked_list_active());
    EXPECT_EQ(dma_cycles_to_internal_event(), 1u);
    // One cycle for the header and one for each of two words, hence two words at GP0.
    psx_advance_cycles(3);
    EXPECT_EQ(g_gp0.size(), 2u);

    // Another start at a different place leaves the walk alone.
    psx_write_word(kMadr2, 0x1040);
    g_psx_guest_time_frozen = 1;
    psx_write_word(kChcr2, kListStart);
    g_psx_guest_time_frozen = 0;
    EXPECT_EQ(stats().ignored_restarts, 1u);
    EXPECT_TRUE(dma_gpu_linked_list_active());

    EXPECT_TRUE(psx_read_word(kChcr2) & (1u << 24));
    psx_advance_cycles(5);
    EXPECT_TRUE(dma_gpu_linked_list_active());
    psx_advance_cycles(1);  // nine cycles after the start
    EXPECT_FALSE(dma_gpu_linked_list_active());
    EXPECT_FALSE(psx_read_word(kChcr2) & (1u << 24));
    EXPECT_EQ(g_gp0.size(), 6u);
    EXPECT_EQ(stats().starts, 1u);
    EXPECT_EQ(stats().cancellations, 0u);
    // Two CHCR2 reads are made in this test, the first while the walk runs and the second after it
    // ends.
    EXPECT_EQ(stats().chcr2_reads, 2u);
    EXPECT_EQ(stats().chcr2_reads_active, 1u);
}

// A start that names the node the walk is already on lets it continue. This one is held, so it
// finishes within the write.
TEST_F(GpuListDmaTest, RestartAtTheCurrentNodeNeitherRestartsNorCancels) {
    start_unheld();
    // Before the first header MADR2 still names the current node.
    psx_write_word(kChcr2, kListStart);  // held: runs to the end
    EXPECT_FALSE(dma_gpu_linked_list_active());
    EXPECT_EQ(g_gp0.size(), 6u);
    EXPECT_EQ(stats().starts, 1u);
    EXPECT_EQ(stats().ignored_restarts, 0u);
    EXPECT_EQ(stats().cancellations, 0u);
}

TEST_F(GpuListDmaTest, StoppingInsideANodeFinishesTheNodeFirst) {
    start_unheld();
    psx_advance_cycles(3);  // header and two words of the first node
    ASSERT_EQ(g_gp0.size(), 2u);
    const uint64_t t0 = psx_get_cycle_count();
    psx_write_word(kChcr2, kListStart & ~(1u << 24));
    // The two words left in the node cost two cycles, charged to the write that clears the start
    // bit.
    EXPECT_EQ(psx_get_cycle_count() - t0, 2u);
    EXPECT_EQ(g_gp0.size(), 4u);
    EXPECT_EQ(psx_read_word(kMadr2), 0x1040u);  // the next header
    EXPECT_FALSE(dma_gpu_linked_list_active());
    EXPECT_EQ(stats().cancellations, 1u);
    EXPECT_EQ(psx_read_word(kLlDicr) >> 24, 0u);
    psx_advance_cycles(100);
    EXPECT_EQ(g_gp0.size(), 4u);

    // Resuming from there walks the rest of the list.
    psx_write_word(kChcr2, kListStart);
    EXPECT_EQ(g_gp0.size(), 6u);
    EXPECT_EQ(psx_read_word(kMadr2), 0xFFFFFFu);
}

TEST_F(GpuListDmaTest, SnapshotCarriesAWalkInProgress) {
    start_unheld();
    psx_advance_cycles(4);
    std::vector<uint8_t> saved(dma_snapshot_bytes());
    dma_snapshot_write(saved.data());
    GpuLLState in_section;
    // The walker's state sits at byte 164 of the DMA section. After 4 cycles it has taken the
    // header and three words.
    std::memcpy(&in_section, saved.data() + 164, sizeof in_section);
    EXPECT_EQ(in_section.active, 1);
    EXPECT_EQ(in_section.phase, 3);
    EXPECT_EQ(in_section.index, 3u);
    EXPECT_EQ(in_section.start, 0x1000u);

    psx_advance_cycles(20);
    ASSERT_FALSE(dma_gpu_linked_list_active());
    g_gp0.clear();
    ASSERT_EQ(dma_snapshot_read(saved.data(), saved.size()), 1);
    EXPECT_TRUE(dma_gpu_linked_list_active());
    psx_cycles_resync_after_restore();
    // Five cycles remain: the fourth word, the headers at 0x1040 and 0x1080, and two words.
    psx_advance_cycles(5);
    EXPECT_FALSE(dma_gpu_linked_list_active());
    EXPECT_EQ(g_gp0.size(), 3u);  // the last word of node 1 and both of node 3
    EXPECT_EQ(psx_read_word(kMadr2), 0xFFFFFFu);

    // A walk restored in a phase it cannot continue ends aborted at its node.
    in_section.phase = 0;
    in_section.node = 0x1040;
    std::memcpy(saved.data() + 164, &in_section, sizeof in_section);
    ASSERT_EQ(dma_snapshot_read(saved.data(), saved.size()), 1);
    psx_cycles_resync_after_restore();
    psx_advance_cycles(2);
    EXPECT_FALSE(dma_gpu_linked_list_active());
    EXPECT_EQ(psx_read_word(kMadr2), 0x1040u);
}

}  // namespace
