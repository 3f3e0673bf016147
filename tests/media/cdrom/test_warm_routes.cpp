// Warm routes, resident-pack reads and the save-state boost.
#include <cstring>
#include <string>

#include "core/hooks.h"
#include "media/cdrom/cdrom_fixture.h"

namespace cdrom_test {
namespace {

// Each call takes a fresh snapshot, so a test can compare the counters before and after a command.
// Searches include the quote before a name and the comma after the value, so "matches" cannot hit
// "mismatches" and 1 cannot hit 16.
std::string warm_stats() {
    char buf[512];
    cdrom_warm_route_stats_json(buf, sizeof buf);
    return buf;
}

// Packs two decimal digits into one byte, so 25 becomes 0x25; v must stay within 0 to 99.
uint8_t bcd(int v) { return uint8_t((v / 10) << 4 | (v % 10)); }
// SetLoc takes an absolute minute, second and frame, which run 150 frames ahead of the LBA at 75
// frames a second. LBA 100 becomes frame 250, sent as 0x00, 0x03, 0x25.
void setloc(int32_t lba) {
    const int32_t a = lba + 150;
    CdromTest::exec(0x02, {bcd(a / 4500), bcd((a / 75) % 60), bcd(a % 75)});
}

TEST_F(CdromTest, WarmRoutesMatchTheirSetLocSequences) {
    cdrom_init(raw_disc(400).c_str());
    const int32_t entries[] = {200, 300};
    cdrom_register_warm_route(100, entries, 2, 0);
    // The route at 100 already holds one slot, so only fifteen of these twenty fit.
    for (int i = 0; i < 20; ++i) cdrom_register_warm_route(1000 + i, entries, 2, 5000);
    const int32_t too_many[65] = {};
    cdrom_register_warm_route(7, too_many, 65, 8);
    EXPECT_NE(warm_stats().find("\"routes\":16,"), std::string::npos) << "at most 16 routes";
    EXPECT_NE(warm_stats().find("\"rate\":1,"), std::string::npos) << "rate 0 is stored as 1";

    // LBA 100 arms the route and 200 then 300 complete it. The repeated 200 neither advances the
    // route nor counts as a mismatch.
    setloc(100);
    setloc(200);
    setloc(200);
    setloc(300);
    EXPECT_NE(warm_stats().find("\"active\":1,"), std::string::npos);
    EXPECT_NE(warm_stats().find("\"matches\":1,\"mismatches\":0,"), std::string::npos);
    setloc(100);
    // The armed route expects 200 here, so 250 disarms it and counts one mismatch; the earlier
    // match stays counted.
    setloc(250);
    EXPECT_NE(warm_stats().find("\"armed\":0,\"active\":0,"), std::string::npos);
    EXPECT_NE(warm_stats().find("\"matches\":1,\"mismatches\":1,"), std::string::npos);

    // The arm LBA and entry count outlast the mismatch, while the active route falls back to -1.
    // No read was issued, so the sector count is still 0.
    EXPECT_EQ(warm_stats(), std::string("\"configured\":1,\"enabled\":1,\"armed\":0,\"active\":0,\"routes\":16,"
                                   "\"active_route\":-1,\"arm_lba\":100,\"route_entries\":2,\"next_entry\":0,"
                                   "\"rate\":1,\"matches\":1,\"mismatches\":1,\"sectors\":0,\"consumer_waits\":0,"
                                   "\"consumer_wait_cycles\":0"));
}

TEST_F(CdromTest, ActiveWarmRouteReadsAtItsRate) {
    cdrom_init(raw_disc(400).c_str());
    const int32_t entries[] = {200};
    cdrom_register_warm_route(100, entries, 1, 32);
    setloc(100);
    setloc(200);
    exec(0x06);
    EXPECT_EQ(next().code, 1);
    EXPECT_EQ(run_to_irq(), 17640u) << "one sector every 564,480 / 32 cycles";
    // One sector came with the reply taken above, the second with the timed interrupt.
    EXPECT_NE(warm_stats().find("\"sectors\":2,"), std::string::npos);
}

TEST_F(CdromTest, ResidentFeedNeedsTheNextSectorWithTheDiscBytes) {
    cdrom_init(raw_disc(40).c_str());
    exec(0x0E, {0x80});
    setloc(10);
    exec(0x06);
    run(1000);
    Bytes data = user_of(10);
    EXPECT_EQ(cdrom_resident_feed_sector(11, data.data()), 0) << "not the read position";
    data[100] ^= 1;
    EXPECT_EQ(cdrom_resident_feed_sector(10, data.data()), 0) << "one byte differs from the disc";
    // Flipping the same bit again restores the disc's bytes. The feed now succeeds, so the two
    // refusals left the read still waiting for sector 10.
    data[100] ^= 1;
    ASSERT_EQ(cdrom_resident_feed_sector(10, data.data()), 1);
    const Reply r = next();
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(cdrom_get_delivered_lba(), 10);
}

// The layer above registers a resident source in the core's hook table; the
// read stream asks it while it waits and takes the sector at once.
TEST_F(CdromTest, ResidentSourceServesTheWaitingReadAtOnce) {
    // The hook table is global, so the destructor puts the old hook back even when a failed ASSERT
    // leaves the test early.
    struct HookGuard {
        int (*saved)(int32_t) = g_psx_core_hooks.mod_resident_sector;
        ~HookGuard() { g_psx_core_hooks.mod_resident_sector = saved; }
    } guard;
    // Static, because a lambda must capture nothing to convert to the hook's plain function
    // pointer.
    static int asked = -1;
    g_psx_core_hooks.mod_resident_sector = [](int32_t lba) {
        if (asked < 0) asked = lba;  // the first sector it was asked for
        const Bytes data = user_of(uint32_t(lba));
        return cdrom_resident_feed_sector(lba, data.data());
    };
    cdrom_init(raw_disc(40).c_str());
    exec(0x0E, {0x80});
    setloc(10);
    command(0x06);
    ASSERT_NE(run_to_irq(), ~0ull);
    EXPECT_EQ(flag(), 3);
    while (cdrom_read(kPort0) & 0x20) cdrom_read(kPort1);
    // As a program acknowledges: the controller first, the device steps on
    // (its registers were touched), then I_STAT.
    write(kPort3, 1, 0x1F);
    step(1);
    i_stat &= ~4u;
    const uint64_t waited = run_to_irq(1000000);
    ASSERT_NE(waited, ~0ull) << "the data-ready interrupt was lost to the clearing of I_STAT";
    EXPECT_LT(waited, 100000u) << "instead of the seek and a sector period of the drive";
    EXPECT_EQ(asked, 10);
    const Reply r = take();
    EXPECT_EQ(r.code, 1);
    ASSERT_FALSE(r.bytes.empty());
    EXPECT_EQ(r.bytes[0] & 0xE0, 0x20) << "the status says reading, not seeking";
    EXPECT_EQ(cdrom_get_delivered_lba(), 10);
}

TEST_F(CdromTest, SaveStateBoostFinishesALongSeekWithinTheCap) {
    cdrom_init(raw_disc(400).c_str());
    setloc(300);
    command(0x15);
    EXPECT_EQ(next().code, 3);
    cdrom_accelerate_after_savestate();
    EXPECT_EQ(cdrom_savestate_boost_vblanks_remaining(), 180);
    EXPECT_EQ(cdrom_savestate_cd_wait_active(), 1);
    EXPECT_LE(run_to_flag(), 4096u) << "instead of 1,806,336";
    EXPECT_EQ(flag(), 2);
    // More ticks than the 180 remaining, to show that the count stops at zero.
    for (int i = 0; i < 200; ++i) cdrom_savestate_boost_vblank();
    EXPECT_EQ(cdrom_savestate_boost_vblanks_remaining(), 0);
}

}  // namespace
}  // namespace cdrom_test
