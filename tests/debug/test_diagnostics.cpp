#include <gtest/gtest.h>

#include "core/clock/clock.h"
#include "core/irq/irq.h"
#include "debug/diagnostics.h"

namespace {

TEST(FatalHalt, RecordsReasonWritesItAndExitsWithOne) {
    EXPECT_EXIT(
        {
            psx_fatal_halt("GPU queue clock moved backwards");
        },
        ::testing::ExitedWithCode(1), "FATAL: GPU queue clock moved backwards");
}

TEST(FatalHalt, NullReasonBecomesPlaceholder) {
    EXPECT_EXIT(psx_fatal_halt(nullptr), ::testing::ExitedWithCode(1), "FATAL: \\(fatal\\)");
}

TEST(FatalHalt, NoReasonBeforeAHalt) { EXPECT_EQ(psx_fatal_reason(), nullptr); }

TEST(EventRing, ReadersLoseOverwrittenEntries) {
    const uint64_t first = event_ring_count();
    i_stat = 0x004;
    i_mask = 0x00C;
    g_debug_last_store_pc = 0x80012340u;
    psx_cycle_count = 777;
    event_ring_record_aux(9, 0x118, 42);
    EventRingEntry e{};
    ASSERT_EQ(event_ring_get(first, &e), 1);
    EXPECT_EQ(e.kind, 9u);
    EXPECT_EQ(e.source, 0x18u) << "the source is a byte";
    EXPECT_EQ(e.aux, 42u);
    EXPECT_EQ(e.guest_cycle, 777u);
    EXPECT_EQ(e.last_store_pc, 0x80012340u);
    EXPECT_EQ(e.i_stat, 0x004u);
    EXPECT_EQ(e.i_mask, 0x00Cu);
    EXPECT_EQ(event_ring_get(first + 1, &e), 0) << "not written yet";
    for (int i = 0; i < EVENT_RING_SIZE; ++i) event_ring_record(1, 2);
    EXPECT_EQ(event_ring_get(first, &e), 0) << "overwritten";
    EXPECT_EQ(event_ring_get(first + 1, &e), 1);
    psx_cycle_count = 0;
}

TEST(DeviceTrace, OnlyWhileArmed) {
    const uint64_t n = device_trace_count();
    psx_irq_raise(PSX_IRQ_CDROM, 5);
    EXPECT_EQ(device_trace_count(), n);
    g_device_trace_armed = 1;
    psx_irq_raise(PSX_IRQ_TIMER2, 2);
    g_device_trace_armed = 0;
    DeviceTraceEntry e{};
    ASSERT_EQ(device_trace_get(n, &e), 1);
    EXPECT_EQ(e.source, uint32_t(PSX_IRQ_TIMER2));
    EXPECT_EQ(e.value, 2u);
}

TEST(WriteProbes, CardDataCheckDisarmsAfterOneRecord) {
    EXPECT_EQ(card_data_writes_check(0x100, 0x2000, 4), 0);
    card_data_writes_arm(0x2000);
    EXPECT_EQ(card_data_writes_check(0x100, 0x1000, 4), 0);
    EXPECT_EQ(card_data_writes_check(0x104, 0x2000, 4), 1);
    EXPECT_EQ(card_data_writes_check(0x108, 0x2000, 4), 0);
}

TEST(WriteProbes, ParityTraceCountsOverlappingWrites) {
    const uint64_t n = parity_trace_write_count();
    parity_trace_note_write(0x1000, 4, 0);
    EXPECT_EQ(parity_trace_write_count(), n);
    parity_trace_arm(0x1000, 8);
    EXPECT_EQ(parity_trace_is_armed(), 1);
    parity_trace_note_write(0x0FFE, 4, 0x80001000u);  // overlaps the first bytes
    parity_trace_note_write(0x1008, 4, 0);            // just past
    parity_trace_note_write(0x0FFC, 4, 0);            // just before
    EXPECT_EQ(parity_trace_write_count(), n + 1);
    parity_trace_disarm();
}

}  // namespace
