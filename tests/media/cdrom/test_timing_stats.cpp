// Timing statistics: the summary of the sector timing records in the
// window, the record getter, the window's count/cycle pairs from a real
// stream, and the read-burst ring.
#include <cstring>
#include <string>

#include "media/cdrom/cdrom_diag.h"
#include "media/cdrom/cdrom_fixture.h"
#include "media/cdrom/cdrom_state.h"

// The frame counter the diagnostics stamp; this test drives it.
uint64_t s_frame_count = 0;

namespace cdrom_test {
namespace {

using namespace fennrel_cdrom;

std::string stats() {
    char buf[2048];
    cdrom_timing_stats_json(buf, int(sizeof buf));
    return buf;
}

uint64_t member(const std::string& json, const std::string& key) {
    const size_t at = json.find("\"" + key + "\":");
    if (at == std::string::npos) return ~0ull;
    return std::stoull(json.substr(at + key.size() + 3));
}

TEST_F(CdromTest, SummaryOfHandMadeRecordsInMemberOrder) {
    cdrom_timing_reset();  // window from cycle 1000
    // Exact, armed 100 cycles later, seen by the controller 500,100 after
    // delivery began (beyond one sector period).
    psx_cycle_count = 10000;
    timing_begin(10000, 1);
    timing_mark(kTimingData);
    psx_cycle_count = 10100;
    timing_mark_armed();
    psx_cycle_count = 510100;
    timing_note_intc();
    psx_cycle_count = 600050;  // 50 late, refilled for DMA
    timing_begin(600000, 2);
    timing_mark(kTimingData | kTimingDma);
    psx_cycle_count = 700000;  // early, pended and lost
    timing_begin(700500, 3);
    timing_mark(kTimingData | kTimingPended | kTimingLost);
    psx_cycle_count = 800000;  // not a data sector: left out
    timing_begin(790000, 4);
    psx_cycle_count = 900000;  // 10,000 late, armed 2,000 later
    timing_begin(890000, 5);
    timing_mark(kTimingData);
    psx_cycle_count = 902000;
    timing_mark_armed();
    psx_cycle_count = 1000000;
    EXPECT_EQ(stats(),
              "\"stream_starts\":0,\"records\":5,\"dropped\":0,\"data_sectors\":4,\"schedule_exact\":1,"
              "\"schedule_early\":1,\"schedule_late\":2,\"late_cycles_avg\":5025,\"late_cycles_max\":10000,"
              "\"late_bins\":[1,1,0,0,1],\"irq_armed\":2,\"arm_delay_avg\":1050,\"arm_delay_max\":2000,"
              "\"intc_exposed\":1,\"exposure_delay_avg\":500100,\"exposure_delay_max\":500100,"
              "\"exposure_over_1x_sector\":1,\"pended\":1,\"lost\":1,\"dma_refills\":1,\"data_span_cycles\":890000,"
              "\"window_cycles\":999000,\"read_start_count\":0,\"read_start_cycles\":0,\"pause_count\":0,"
              "\"pause_cycles\":0,\"seek_count\":0,\"seek_cycles\":0,\"motor_count\":0,\"motor_cycles\":0,"
              "\"stop_count\":0,\"stop_cycles\":0,\"latency_upper_cycles\":0");

    CdromTimingRecord r{};
    ASSERT_EQ(cdrom_timing_record(0, &r), 1);
    EXPECT_EQ(r.due, 10000u);
    EXPECT_EQ(r.irq_arm, 10100u);
    EXPECT_EQ(r.intc, 510100u);
    EXPECT_EQ(r.lba, 1);
    EXPECT_EQ(r.flags, kTimingData | kTimingIrqArmed | kTimingIntcSeen);
    EXPECT_EQ(cdrom_timing_record(5, &r), 0);  // not made yet
    EXPECT_EQ(cdrom_timing_record(0, nullptr), 0);
    EXPECT_EQ(cdrom_timing_record(~0ull, &r), 0);

    // A new window starts at the current record and cycle.
    cdrom_timing_reset();
    psx_cycle_count += 777;
    const std::string empty = stats();
    EXPECT_EQ(member(empty, "records"), 0u);
    EXPECT_EQ(member(empty, "data_sectors"), 0u);
    EXPECT_EQ(member(empty, "data_span_cycles"), 0u);
    EXPECT_EQ(member(empty, "window_cycles"), 777u);
}

TEST_F(CdromTest, OnlyTheNewest4096RecordsAreExamined) {
    cdrom_timing_reset();
    for (int i = 0; i < 5000; ++i) {
        timing_begin(now(), i);
        timing_mark(kTimingData);
    }
    const std::string s = stats();
    EXPECT_EQ(member(s, "records"), 5000u);
    EXPECT_EQ(member(s, "dropped"), 904u);
    EXPECT_EQ(member(s, "data_sectors"), 4096u);
    CdromTimingRecord r{};
    EXPECT_EQ(cdrom_timing_record(5000 - 4096, &r), 1);
    EXPECT_EQ(r.lba, 5000 - 4096);
    EXPECT_EQ(cdrom_timing_record(5000 - 4097, &r), 0);
}

TEST_F(CdromTest, SummaryIsCutToTheBufferAndSkipsBadBuffers) {
    char buf[16];
    std::memset(buf, 'x', sizeof buf);
    cdrom_timing_stats_json(buf, 16);
    EXPECT_STREQ(buf, "\"stream_starts\"");
    std::memset(buf, 'x', sizeof buf);
    cdrom_timing_stats_json(buf, 0);
    cdrom_timing_stats_json(buf, -5);
    cdrom_timing_stats_json(nullptr, 16);
    EXPECT_EQ(buf[0], 'x');
}

TEST_F(CdromTest, StreamFeedsTheWindowPairsAndOneBurst) {
    cdrom_init(raw_disc(40).c_str());
    cdrom_timing_reset();
    s_frame_count = 100;
    exec(0x0E, {0x80});
    exec(0x02, {0x00, 0x02, 0x10});
    EXPECT_EQ(exec(0x06).code, 3);
    const int32_t first_delay = state().read_delay;  // the first period and the seek
    EXPECT_GT(first_delay, 451584);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(next().code, 1);
        s_frame_count += 10;  // each within 30 frames of the last
    }
    EXPECT_EQ(exec(0x09).code, 3);
    EXPECT_EQ(next().code, 2);
    exec(0x07);  // the motor is already on: an error, no motor start
    const std::string s = stats();
    EXPECT_EQ(member(s, "stream_starts"), 1u);
    EXPECT_EQ(member(s, "read_start_count"), 1u);
    // The delay counted at the start, a little more than what is left of it
    // once ReadN's own interrupt has been taken.
    EXPECT_GE(member(s, "read_start_cycles"), uint64_t(first_delay));
    EXPECT_LE(member(s, "read_start_cycles"), uint64_t(first_delay) + 5000);
    EXPECT_EQ(member(s, "pause_count"), 1u);
    EXPECT_GT(member(s, "pause_cycles"), 0u);
    EXPECT_EQ(member(s, "motor_count"), 0u);
    EXPECT_EQ(member(s, "latency_upper_cycles"), member(s, "read_start_cycles") + member(s, "pause_cycles"));
    EXPECT_GE(member(s, "data_sectors"), 3u);
    EXPECT_GE(member(s, "irq_armed"), 3u);

    ASSERT_EQ(cdrom_get_burst_total(), 1u);
    CdromBurst b[500];
    ASSERT_EQ(cdrom_get_bursts(b, 500), 1);
    EXPECT_EQ(b[0].start_frame, 100u);
    EXPECT_GE(b[0].sectors, 3u);
    EXPECT_EQ(b[0].divisor, 1u);
    EXPECT_EQ(b[0].rate, 32u);
    EXPECT_EQ(cdrom_get_bursts(b, 0), 0);

    // A sector more than 30 frames after the burst's last starts a new one.
    burst_note_sector(32, 1);
    s_frame_count += 31;
    burst_note_sector(32, 1);
    ASSERT_EQ(cdrom_get_bursts(b, 500), 2);
    EXPECT_EQ(b[0].start_frame, uint32_t(s_frame_count));
    EXPECT_EQ(b[0].sectors, 1u);
}

TEST_F(CdromTest, BurstRingKeepsTheNewest128NewestFirst) {
    for (uint32_t i = 0; i < 300; ++i) {
        s_frame_count = uint64_t(i) * 100;
        burst_note_sector(int32_t(i), 1);
    }
    EXPECT_EQ(cdrom_get_burst_total(), 300u);
    std::vector<CdromBurst> b(500);
    ASSERT_EQ(cdrom_get_bursts(b.data(), 500), 128);
    EXPECT_EQ(b[0].rate, 299u);
    EXPECT_EQ(b[127].rate, 172u);
    ASSERT_EQ(cdrom_get_bursts(b.data(), 2), 2);
    EXPECT_EQ(b[1].rate, 298u);
}

}  // namespace
}  // namespace cdrom_test
