// The controller's snapshot section: layout sizes, the refusal table, the
// older layouts and the deadlines rebuilt on load.
#include <cstring>

#include "core/le_bytes.h"
#include "core/snapshot_refusal.h"
#include "media/cdrom/cdrom_fixture.h"

namespace cdrom_test {
namespace {

constexpr size_t kL0 = 4935, kL5 = 23770, kL6 = 23776, kL7 = 23781, kL8 = 23786;
constexpr size_t kRing = kL0 + 20;  // the first ring slot

Bytes snapshot() {
    Bytes b(cdrom_snapshot_bytes());
    EXPECT_EQ(cdrom_snapshot_write(b.data()), 1);
    return b;
}

// A controller in the middle of a read: a sector partly taken through DMA,
// and a Getstat whose interrupt is still to be presented.
void busy_controller() {
    CdromTest::exec(0x0E, {0x80});
    CdromTest::exec(0x06);
    EXPECT_EQ(CdromTest::next().code, 1);
    CdromTest::write(kPort3, 0, 0x80);
    cdrom_dma_read();
    CdromTest::command(0x01);
}

TEST_F(CdromTest, SectionIsLayoutEightAndReadsBackAtAnotherTime) {
    cdrom_init(raw_disc(40).c_str());
    busy_controller();
    ASSERT_EQ(cdrom_snapshot_bytes(), kL8);
    const Bytes saved = snapshot();
    EXPECT_EQ(std::memcmp(&saved[kL5 - 9], "CDF6", 4), 0);
    EXPECT_EQ(std::memcmp(&saved[kL5], "CDF7", 4), 0);
    EXPECT_EQ(std::memcmp(&saved[kL6], "CDF8", 4), 0);
    EXPECT_EQ(std::memcmp(&saved[kL7], "CDF9", 4), 0);
    EXPECT_EQ(psx_le::get32(&saved[17]), 5000u) << "irq_delay: the cycles left";
    const CdromStateView before = state();

    run(3000000);
    ASSERT_EQ(cdrom_snapshot_read(saved.data(), saved.size()), 1);
    i_stat = 0;
    const CdromStateView after = state();
    EXPECT_EQ(after.stat, before.stat);
    EXPECT_EQ(after.read_lba, before.read_lba);
    EXPECT_EQ(after.sector_read_pos, 4);
    EXPECT_EQ(after.irq_deadline, now() + 5000);
    EXPECT_EQ(after.next_sector_deadline, now() + uint64_t(after.read_delay));
    EXPECT_EQ(snapshot(), saved) << "the restored state writes the same bytes";
    EXPECT_EQ(run_to_irq(), 5000u);
    EXPECT_EQ(flag(), 3);
}

TEST_F(CdromTest, RefusalTable) {
    cdrom_init(raw_disc(40).c_str());
    busy_controller();
    const Bytes good = snapshot();
    struct Case {
        const char* what;
        size_t offset;
        uint32_t value;
        int width;
    };
    const Case cases[] = {
        {"CDF2 tag reads CDF3", kL0, 0x33464443u, 4},
        {"ring read slot 8", kL0 + 4, 8, 4},
        {"int1 delay 502", kL0 + 16, 502, 4},
        {"ring slot size 3,000", kRing + 2344, 3000, 4},
        {"ring read position beyond its size", kRing + 2340, 2341, 4},
        {"setloc_pending 2", 23743, 2, 1},
        {"read_delivered 2", 23748, 2, 1},
        {"CDF5 tag", 23749, 0, 4},
        {"model flags of another run", 23765, 1, 4},
        {"head_idle 2", 23769, 2, 1},
        {"CDF7 tag", kL5, 0, 4},
        {"CDF8 tag", kL6, 0, 4},
        {"cdda_scan 2", kL6 + 4, 2, 1},
        {"CDF9 tag", kL7, 0, 4},
        {"adpcm_muted 2", kL7 + 4, 2, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes b = good;
        if (c.width == 4)
            psx_le::put32(&b[c.offset], c.value);
        else
            b[c.offset] = uint8_t(c.value);
        EXPECT_EQ(cdrom_snapshot_validate(b.data(), b.size()), 0);
        EXPECT_EQ(cdrom_snapshot_read(b.data(), b.size()), 0);
    }
    EXPECT_EQ(state().sector_read_pos, 4) << "refused loads changed nothing";
    Bytes longer = good;
    longer.push_back(0);
    EXPECT_EQ(cdrom_snapshot_validate(longer.data(), longer.size()), 0) << "trailing bytes";
    EXPECT_EQ(cdrom_snapshot_validate(nullptr, kL5), 0);
    for (size_t cut : {0u, 9u, 21u, 26u, 31u}) {
        SCOPED_TRACE(cut);
        EXPECT_EQ(cdrom_snapshot_validate(good.data(), kL5 - cut), 1) << "an older layout";
    }
    EXPECT_EQ(cdrom_snapshot_validate(good.data(), kL5 - 30), 0);
    EXPECT_EQ(cdrom_snapshot_validate(good.data(), kL6), 1) << "layout 6";
    EXPECT_EQ(cdrom_snapshot_validate(good.data(), kL6 - 1), 0);
    EXPECT_EQ(cdrom_snapshot_validate(good.data(), kL7 - 1), 0);
    EXPECT_EQ(cdrom_snapshot_validate(good.data(), kL7), 1) << "layout 7";
    EXPECT_EQ(cdrom_snapshot_validate(good.data(), kL8 - 1), 0);
}

// The fields the reader stores as they are: each bounded by what the drive
// produces, refused by name otherwise (in every layout, the first included).
// Unbounded, they overflowed the LBA sums or held the drive for a minute.
TEST_F(CdromTest, RestoredFieldsBeyondWhatTheDriveProducesAreRefusedByName) {
    cdrom_init(raw_disc(40).c_str());
    busy_controller();
    const Bytes good = snapshot();
    struct Case {
        size_t offset;
        int32_t value;
        int width;
        const char* field;
    };
    const Case cases[] = {
        {4821, 0x7FFFFFFF, 4, "read_delay"},
        {4821, 92000000, 4, "read_delay"},
        {4821, -1, 4, "read_delay"},
        {4757, 0x7FFFFFFF, 4, "delivered_lba"},
        {4757, -151, 4, "delivered_lba"},
        {4795, 0x7FFFFFFF, 4, "setloc_lba"},
        {4795, 450000, 4, "setloc_lba"},
        {4840, INT32_MIN, 4, "cdda_sector_countdown"},
        {4840, 451585, 4, "cdda_sector_countdown"},
        {4836, 0x7FFFFFFF, 4, "cdda_lba"},
        {4832, 0x7FFFFFFF, 4, "cdda_track"},
        {4900, 33868801, 4, "pending_delay"},
        {17, 5001, 4, "irq_delay"},
        {4860, 0x40000000, 4, "xa_hist_l1"},
        {4872, -32769, 4, "xa_hist_r2"},
        {4883, 0x7FFFFFFF, 4, "speed"},
        {4887, -2, 4, "game_speed"},
        {4803, 2, 4, "reading"},
        {4828, -1, 4, "cdda_playing"},
        {4792, 100, 1, "seek_minute"},
        {4793, 60, 1, "seek_second"},
        {4794, 75, 1, "seek_frame"},
        {4933, 2, 1, "int1_pending"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field);
        Bytes b = good;
        if (c.width == 4)
            psx_le::put32(&b[c.offset], uint32_t(c.value));
        else
            b[c.offset] = uint8_t(c.value);
        for (size_t size : {kL8, kL7, kL6, kL5, kL0}) {
            psx_snapshot_refusal_clear();
            EXPECT_EQ(cdrom_snapshot_validate(b.data(), size), 0) << size;
            EXPECT_STREQ(psx_snapshot_refused_field(), c.field);
            EXPECT_EQ(cdrom_snapshot_read(b.data(), size), 0);
        }
    }
    EXPECT_EQ(state().sector_read_pos, 4) << "refused loads changed nothing";
    // The longest read start the drive makes (spin-up and a seek across the
    // whole disc) still loads, and the next sector follows within it.
    Bytes far = good;
    psx_le::put32(&far[4821], 91000000);
    ASSERT_EQ(cdrom_snapshot_read(far.data(), far.size()), 1);
    EXPECT_EQ(state().next_sector_deadline, now() + 91000000);
}

// A GetQ whose search is under way when the state is saved answers, after
// the load, with the entry it was asked for; a state of layout 5, which
// knows no GetQ, loads with none asked.
TEST_F(CdromTest, GetQUnderWayAnswersItsEntryAfterALoad) {
    const std::string disc = raw_disc(40);
    cdrom_init(disc.c_str());
    ASSERT_EQ(exec(0x1D, {0x01, 0xA2}).code, 3);
    const Bytes saved = snapshot();
    ASSERT_EQ(next().code, 2) << "the search before the save";
    cdrom_init(disc.c_str());
    ASSERT_EQ(cdrom_snapshot_read(saved.data(), saved.size()), 1);
    const Reply r = next();
    ASSERT_EQ(r.code, 2);
    ASSERT_EQ(r.bytes.size(), 11u);
    EXPECT_EQ(r.bytes[2], 0xA2) << "the point asked before the save";
    EXPECT_EQ(r.bytes[8], 0x02) << "the lead-out at 00:02:40";
    EXPECT_EQ(r.bytes[9], 0x40);
    cdrom_init(disc.c_str());
    ASSERT_EQ(cdrom_snapshot_read(saved.data(), kL5), 1);
    EXPECT_EQ(next().code, 5) << "no entry asked: the search fails";
}

TEST_F(CdromTest, OlderLayoutsLoadWithTheirDefaults) {
    cdrom_init(raw_disc(40).c_str());
    busy_controller();
    Bytes b = snapshot();
    psx_le::put32(&b[4781], 77);    // last_sector_frame
    psx_le::put32(&b[17], 0);       // the interrupt is due at once
    psx_le::put32(&b[2413], 3000);  // sector_size out of range
    b[23753] = 0x40;                // a staged volume of layout 4 and up
    ASSERT_EQ(cdrom_snapshot_read(b.data(), kL0), 1) << "layout 0";
    EXPECT_EQ(state().sector_size, 0) << "an out-of-range size loads as 0";
    EXPECT_EQ(state().sector_read_pos, 0);
    EXPECT_EQ(state().setloc_pending, 0);
    const Bytes again = snapshot();
    EXPECT_EQ(psx_le::get32(&again[4781]), 0u) << "last_sector_frame reads back as 0";
    EXPECT_EQ(again[23753], 0x80) << "default volumes";
    EXPECT_EQ(psx_le::get32(&again[kRing + 2344]), 0u) << "slot 0 holds the (empty) data buffer";
    i_stat = 0;
    step();
    EXPECT_TRUE(i_stat & 4) << "an interrupt stored as due is presented at the next service";
}

}  // namespace
}  // namespace cdrom_test
