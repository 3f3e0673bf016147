// Debug views: the one-shot copy of the controller, the rings' memory and
// the copy of the last delivered sector.
#include <cstring>

#include "media/cdrom/cdrom_diag.h"
#include "media/cdrom/cdrom_fixture.h"

namespace cdrom_test {
namespace {

// Brings the controller into a known state with real commands, then compares what the debug
// functions report with what those commands must have caused. The first test reads part of one
// sector and checks the snapshot and the sector copy; the second overfills the trace ring and
// looks up records in the command and sector histories. The rings are handed out as raw memory
// plus a running total, so a caller finds a record by taking its number modulo the ring's size.
TEST_F(CdromTest, SnapshotAndLastSectorAfterAStreamedSector) {
    EXPECT_EQ(cdrom_debug_snapshot(nullptr), nullptr);
    cdrom_init(raw_disc(40).c_str());
    exec(0x0E, {0x80});
    exec(0x02, {0x00, 0x02, 0x05});
    exec(0x06);
    EXPECT_EQ(next().code, 1);
    // Port 3 is the request register while index 0 is selected, so the index is written first.
    write(kPort0, 0, 0);
    cdrom_write(kPort3, 0x80);  // request the data FIFO
    for (int i = 0; i < 10; ++i) cdrom_read(0x1F801802u);  // ten bytes read

    CdromDebugState d;
    // A non-zero fill exposes fields the snapshot leaves unwritten, the reserved ones included.
    std::memset(&d, 0xAB, sizeof d);
    ASSERT_EQ(cdrom_debug_snapshot(&d), &d);
    EXPECT_EQ(d.seq, cdrom_debug_trace_total());
    EXPECT_EQ(d.mode, 0x80);
    EXPECT_EQ(d.has_disc, 1);
    EXPECT_EQ(d.reading, 1);
    EXPECT_EQ(d.read_cmd, 0x06);
    EXPECT_EQ(d.seek_msf[0], 0);
    EXPECT_EQ(d.seek_msf[1], 2);
    EXPECT_EQ(d.seek_msf[2], 5);
    EXPECT_EQ(d.sector_size, 2048);
    EXPECT_EQ(d.sector_read_pos, 10);
    EXPECT_EQ(d.sector_available, 1);
    EXPECT_EQ(d.delivered_lba, 5);
    EXPECT_EQ(d.last_sector_size, 2048);
    EXPECT_EQ(d.last_sector_have_raw, 1);
    EXPECT_EQ(d.read_hold_cycles, 0u);
    EXPECT_EQ(d.read_hold_events, 0u);
    EXPECT_EQ(d.speed, 1);
    EXPECT_EQ(d.reserved0[0] | d.reserved1[0] | d.reserved2[0], 0);  // zero-filled

    const Bytes user = user_of(5);
    uint8_t dst[4096];
    CdromLastSectorInfo info;
    std::memset(&info, 0xAB, sizeof info);
    // The length is cut to what the sector still holds: 2048 - 2000 = 48 bytes, though 4096 were
    // asked for.
    ASSERT_EQ(cdrom_debug_copy_last_sector(2000, 4096, dst, &info), 48);
    EXPECT_EQ(std::memcmp(dst, user.data() + 2000, 48), 0);
    EXPECT_EQ(info.available, 1);
    EXPECT_EQ(info.read_pos, 10);
    EXPECT_EQ(info.fifo_size, 2048);
    EXPECT_EQ(info.lba, 5);
    EXPECT_EQ(info.size, 2048);
    EXPECT_EQ(info.mode, 0x80);
    EXPECT_EQ(info.have_raw, 1);

    struct Case {
        int32_t offset, max_len;
        bool with_dst;
        int32_t copied;
    };
    // The valid copy comes first. The later rows start at the sector's end or pass a negative
    // value or no buffer; they must copy nothing, so the 16 bytes are still intact after the loop.
    const Case cases[] = {
        {0, 16, true, 16}, {2048, 4096, true, 0}, {-1, 16, true, 0}, {0, -1, true, 0}, {0, 16, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offset);
        std::memset(&info, 0, sizeof info);
        EXPECT_EQ(cdrom_debug_copy_last_sector(c.offset, c.max_len, c.with_dst ? dst : nullptr, &info), c.copied);
        EXPECT_EQ(info.lba, 5);  // filled whatever was copied
    }
    EXPECT_EQ(std::memcmp(dst, user.data(), 16), 0);
}

TEST_F(CdromTest, RingsExposeTheirMemoryAndTotals) {
    // Restarts numbering at 0, so each record's value below equals its sequence number.
    cdrom_debug_clear_trace();
    for (int i = 0; i < 70000; ++i) fennrel_cdrom::diag_trace('R', 0x1F801800u, uint32_t(i));
    const CdromTraceRecord* trace = nullptr;
    ASSERT_EQ(cdrom_debug_get_trace(&trace), 70000u);
    ASSERT_NE(trace, nullptr);
    // With 65,536 slots, 70,000 records leave 70000 - 65536 = 4464 as the oldest. Slot 4463 was
    // reused by the last record, 69999.
    EXPECT_EQ(trace[4464 % CDROM_TRACE_SIZE].seq, 4464u);  // the oldest still held
    EXPECT_EQ(trace[4463 % CDROM_TRACE_SIZE].seq, 4463u + CDROM_TRACE_SIZE);
    CdromTraceRecord r{};
    EXPECT_EQ(cdrom_debug_trace_get(4464, &r), 1);
    EXPECT_EQ(r.value, 4464u);
    EXPECT_EQ(cdrom_debug_trace_get(4463, &r), 0);
    EXPECT_EQ(cdrom_debug_get_trace(nullptr), 70000u);

    const uint64_t commands = cdrom_debug_get_command_history(nullptr);
    exec(0x19, {0x20});  // Test: version
    const CdromCommandRecord* cmd = nullptr;
    ASSERT_EQ(cdrom_debug_get_command_history(&cmd), commands + 1);
    // The old total indexes the new record directly, which holds as long as the command ring has
    // not wrapped.
    EXPECT_EQ(cmd[commands].cmd, 0x19);
    EXPECT_EQ(cmd[commands].kind, 'C');
    EXPECT_EQ(cmd[commands].param_count, 1);
    EXPECT_EQ(cmd[commands].params[0], 0x20);
    EXPECT_EQ(cmd[commands].response_count, 4);

    cdrom_init(raw_disc(40).c_str());
    exec(0x02, {0x00, 0x02, 0x07});
    exec(0x06);
    EXPECT_EQ(next().code, 1);
    const CdromSectorRecord* sectors = nullptr;
    const uint64_t n = cdrom_debug_get_sector_history(&sectors);
    // With a total of 0, the unsigned n - 1 below would wrap to a huge number.
    ASSERT_GE(n, 1u);
    EXPECT_EQ(sectors[(n - 1) % CDROM_SECTOR_HISTORY_SIZE].lba, 7);
    EXPECT_EQ(std::memcmp(sectors[(n - 1) % CDROM_SECTOR_HISTORY_SIZE].head, user_of(7).data(), 128), 0);
}

}  // namespace
}  // namespace cdrom_test
