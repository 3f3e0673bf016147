// Read streams: sector timing under the speed settings, the data path
// through the ring, the FIFO and DMA words, and the unreadable-sector count.
#include <cstring>
#include <filesystem>

#include "media/cdrom/cdrom_fixture.h"

namespace cdrom_test {
namespace {

using V = std::vector<uint8_t>;

// Reads the data FIFO through the DMA word interface.
V dma_sector() {
    V out;
    while (cdrom_dma_ready()) {
        const uint32_t w = cdrom_dma_read();
        for (int i = 0; i < 4; ++i) out.push_back(uint8_t(w >> (8 * i)));
    }
    return out;
}

TEST_F(CdromTest, SectorPeriodsFollowModeAndSpeed) {
    cdrom_init(raw_disc(40).c_str());
    struct Case {
        const char* what;
        int32_t speed, rate;
        uint8_t mode;
        uint64_t first, period;
    };
    // An accelerated stream waits while ReadN's own interrupt is still
    // unacknowledged, so its first sector comes 5,000 cycles later.
    const Case cases[] = {
        {"single speed", 1, 32, 0x00, 903168, 451584},
        {"double speed", 1, 32, 0x80, 451584, 225792},
        {"instant rate 32", 0, 32, 0x00, 5000 + 17640, 17640},
        {"speed 2 at double speed", 2, 32, 0x80, 5000 + 225792, 112896},
        {"XA-ADPCM mode keeps the real period", 4, 32, 0xC0, 451584, 225792},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        cdrom_set_speed(c.speed);
        cdrom_set_instant_rate(c.rate);
        exec(0x09);  // any stream stops
        next();
        exec(0x0E, {c.mode});
        command(0x06);
        const uint64_t t0 = now();
        EXPECT_EQ(next().code, 3);
        EXPECT_EQ(run_to_irq() + 5000, c.first);
        EXPECT_EQ(now() - t0, c.first);
        EXPECT_EQ(take().code, 1);
        const uint64_t t1 = now();
        EXPECT_EQ(run_to_irq(), c.period);
        EXPECT_EQ(now() - t1, c.period);
        take();
    }
    cdrom_set_speed(0);
    cdrom_set_instant_rate(4096);
    exec(0x09);
    next();
    exec(0x0E, {0x00});
    command(0x06);
    EXPECT_EQ(state().read_delay, 500) << "564,480 / 4,096 is raised to 500";
    cdrom_set_instant_rate(0);
    EXPECT_EQ(cdrom_get_instant_rate(), 1);
    cdrom_set_instant_rate(10000);
    EXPECT_EQ(cdrom_get_instant_rate(), 4096);
}

TEST_F(CdromTest, SectorsStreamInOrderThroughTheFifo) {
    cdrom_init(raw_disc(20).c_str());
    exec(0x0E, {0x80});
    exec(0x02, {0x00, 0x02, 0x05});
    exec(0x06);
    for (uint32_t lba = 5; lba < 9; ++lba) {
        SCOPED_TRACE(lba);
        EXPECT_EQ(next().code, 1);
        write(kPort3, 0, 0x80);
        EXPECT_EQ(cdrom_dma_sector_word_count(), 512u);
        EXPECT_EQ(dma_sector(), user_of(lba));
        write(kPort3, 0, 0x00);
    }
    // The newest sector can be read again through a forced load.
    write(kPort3, 0, 0x80);
    EXPECT_EQ(dma_sector(), user_of(8));
}

TEST_F(CdromTest, WholeSectorModeOnAnImageWithoutRawSectorsGives2060Bytes) {
    cdrom_init(iso_disc(20).c_str());
    exec(0x0E, {0xA0});
    exec(0x02, {0x00, 0x02, 0x03});
    exec(0x06);
    EXPECT_EQ(next().code, 1);
    write(kPort3, 0, 0x80);
    EXPECT_EQ(cdrom_dma_sector_word_count(), 515u);
    const V s = dma_sector();
    ASSERT_EQ(s.size(), 2060u);
    EXPECT_EQ(V(s.begin(), s.begin() + 12), (V{0x00, 0x02, 0x03, 0x02, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(V(s.begin() + 12, s.end()), user_of(3));
}

// A 20-sector disc reading whole sectors with DMA channel 3 on: the first
// sector is in and its data wanted.
class CdromDmaRead : public CdromTest {
protected:
    void reading_with_dma_on() {
        cdrom_init(raw_disc(20).c_str());
        dma_write(0x1F8010F0u, 0x0765C321u);  // channel 3 on
        exec(0x0E, {0x80});
        exec(0x06);
        EXPECT_EQ(next().code, 1);
        write(kPort3, 0, 0x80);
    }
};

TEST_F(CdromDmaRead, SectorArrivingDuringADmaTransferRefillsTheFifoWithoutAnInterrupt) {
    reading_with_dma_on();
    // A long transfer into RAM runs while a Getstat's interrupt waits.
    dma_write(0x1F8010B0u, 0x00100000u);
    dma_write(0x1F8010B4u, 0x00010400u);  // 1,024 words: two sectors
    dma_write(0x1F8010B8u, 0x11000000u);
    command(0x01);
    const uint64_t fires = cdrom_get_dataready_fires();
    run(225792 + 10);
    EXPECT_EQ(flag(), 3) << "no data-ready interrupt replaced the Getstat";
    EXPECT_EQ(cdrom_get_dataready_fires(), fires);
    EXPECT_EQ(state().int1_pending, 0);
}

// A sector's transfer into RAM moves a word a cycle and falls due at its last
// word: the clock walks it in one step, and a walk that stops short leaves
// the words moved so far and the rest due one a cycle. In one burst (sync
// mode 0) MADR keeps the start address throughout.
TEST_F(CdromDmaRead, SectorDmaFallsDueAtItsLastWord) {
    reading_with_dma_on();
    const auto word = [](uint32_t i) {
        uint32_t w;
        std::memcpy(&w, g_psx_ram + 0x00100000u + 4 * i, 4);
        return w;
    };
    const uint32_t mark = 0xDEADBEEFu;
    for (uint32_t i : {299u, 300u, 511u, 512u}) std::memcpy(g_psx_ram + 0x00100000u + 4 * i, &mark, 4);
    dma_write(0x1F8010B0u, 0x00100000u);
    dma_write(0x1F8010B4u, 0x00010200u);  // 512 words: one sector
    dma_write(0x1F8010B8u, 0x11000000u);
    EXPECT_EQ(dma_cycles_to_internal_event(), 512u);
    dma_advance(300);
    EXPECT_NE(word(299), mark);
    EXPECT_EQ(word(300), mark) << "word 300 not yet moved";
    EXPECT_EQ(dma_read(0x1F8010B0u), 0x00100000u);
    EXPECT_EQ(dma_cycles_to_internal_event(), 212u);
    dma_advance(211);
    EXPECT_NE(dma_read(0x1F8010B8u) & 0x01000000u, 0u) << "one word still to move";
    EXPECT_EQ(word(511), mark);
    EXPECT_EQ(dma_cycles_to_internal_event(), 1u);
    dma_advance(1);
    EXPECT_EQ(dma_read(0x1F8010B8u) & 0x01000000u, 0u);
    EXPECT_NE(word(511), mark);
    EXPECT_EQ(word(512), mark) << "nothing past the sector";
    EXPECT_EQ(dma_read(0x1F8010B0u), 0x00100000u);
    EXPECT_EQ(dma_cycles_to_internal_event(), 0xFFFFFFFFu);
}

TEST_F(CdromTest, AcceleratedReadHoldsEachSectorAtMostOneRealPeriod) {
    cdrom_init(raw_disc(40).c_str());
    cdrom_set_speed(2);
    exec(0x06);
    EXPECT_EQ(next().code, 1);
    run_to_irq();  // the guest leaves this one unacknowledged
    const uint64_t raised = now();
    CdromCounters c{};
    while (c.int1_pended == 0 && now() - raised < 4 * 451584) {
        step();
        cdrom_get_counters(&c);
    }
    // Held one real period (walked in service steps of up to 0x4000
    // cycles), then the accelerated period.
    EXPECT_GE(now() - raised, 451584u + 225792u);
    EXPECT_LE(now() - raised, 451584u + 225792u + 0x4000u);
    EXPECT_GT(c.accel_consumer_waits, 0u);
}

TEST_F(CdromTest, EndOfFileSectorWithAutoPauseReportsDataEnd) {
    Bytes user;
    for (uint32_t i = 0; i < 6; ++i) {
        const Bytes s = user_of(i);
        user.insert(user.end(), s.begin(), s.end());
    }
    Bytes raw = disc_fixture::to_raw(user, 0);
    raw[3 * 2352 + 18] = raw[3 * 2352 + 22] = 0x84 | 0x08;  // sector 3: end of file
    disc_fixture::write_file(dir_ / "eof.bin", raw);
    disc_fixture::write_text(dir_ / "eof.cue", "FILE \"eof.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
    cdrom_init((dir_ / "eof.cue").c_str());
    exec(0x0E, {0x82});
    exec(0x02, {0x00, 0x02, 0x00});
    exec(0x06);
    std::vector<uint8_t> codes;
    for (int i = 0; i < 4; ++i) codes.push_back(next().code);
    EXPECT_EQ(codes, (V{1, 1, 1, 4}));
    EXPECT_FALSE(state().reading) << "auto-pause stopped the stream";
    EXPECT_EQ(run_to_irq(2000000), ~0ull);
}

TEST_F(CdromTest, UnreadableSectorsArriveAsZerosAndAreCounted) {
    const std::string cue = raw_disc(20);
    cdrom_init(cue.c_str());
    // The image loses its last ten sectors while mounted.
    std::filesystem::resize_file(dir_ / "disc.bin", 10 * 2352);
    exec(0x0E, {0x80});
    exec(0x02, {0x00, 0x02, 0x08});
    exec(0x06);
    for (uint32_t lba = 8; lba < 13; ++lba) {
        SCOPED_TRACE(lba);
        EXPECT_EQ(next().code, 1) << "the stream goes on";
        write(kPort3, 0, 0x80);
        EXPECT_EQ(dma_sector(), lba < 10 ? user_of(lba) : V(2048, 0));
        write(kPort3, 0, 0x00);
    }
    EXPECT_EQ(cdrom_get_unreadable_sectors(), 3u);
}

}  // namespace
}  // namespace cdrom_test
