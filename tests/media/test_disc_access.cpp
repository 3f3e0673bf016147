// Subchannel Q frames and the disc access layer the CD-ROM controller reads
// through.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "media/disc_access.h"
#include "media/disc_fixture.h"
#include "media/iso_reader.h"
#include "media/subq.h"

using namespace disc_fixture;

namespace {

using Frame = std::vector<uint8_t>;

// Both outputs start at values a good read must replace: 0xEE in the frame and -1 in the flag, so
// a call that returns 1 but writes nothing still fails. The checks do not stop the test, and the
// frame comes back even after a failure.
Frame q_of(PS1::ISOReader* iso, uint32_t lba) {
    Frame q(12, 0xEE);
    int valid = -1;
    EXPECT_EQ(iso_read_subq(iso, lba, q.data(), q.size(), &valid), 1);
    EXPECT_EQ(valid, 1);
    return q;
}

// Frame bytes 0 to 9 with the check word appended.
Frame with_crc(Frame q) {
    // Cutting to ten bytes drops an old check word, and growing to twelve adds two zero bytes to
    // write the new one into. The word goes in high byte first, so 0x2832 becomes 28 32.
    q.resize(10);
    q.resize(12);
    const uint16_t crc = PS1::subq_crc(q.data());
    q[10] = uint8_t(crc >> 8);
    q[11] = uint8_t(crc);
    return q;
}

}  // namespace

TEST(SubQ, CheckWord) {
    // The CRC over a whole frame plus its non-inverted check word is zero,
    // and the data-track frame of LBA 0 ends in 28 32.
    const uint8_t lba0[12] = {0x41, 0x01, 0x01, 0, 0, 0, 0, 0, 0x02, 0x00, 0x28, 0x32};
    EXPECT_EQ(PS1::subq_crc(lba0), 0x2832);
    uint8_t q[12];
    psx_source_subq(0, 0, 1, 0, q);
    EXPECT_EQ(Frame(q, q + 12), Frame(lba0, lba0 + 12));

    // Far into a disc: the pregap of a track starting at 45,150.
    struct Case {
        // Times are minute, second, frame in BCD, 75 frames to the second. Absolute time is LBA +
        // 150: 45000 gives 45150, or 10:02:00. Relative time counts down through the pregap with
        // index 0, from 45150 - 45000 = 150 frames (00:02:00) to one frame at 45149, then restarts
        // at zero with index 1. The last row reaches absolute frame 449999, which is 99:59:74, the
        // highest time that two BCD minute digits can hold.
        uint32_t lba, start, track;
        int audio;
        Frame first10;
    } cases[] = {
        {45000, 45150, 2, 1, {0x01, 0x02, 0x00, 0x00, 0x02, 0x00, 0, 0x10, 0x02, 0x00}},
        {45149, 45150, 2, 1, {0x01, 0x02, 0x00, 0x00, 0x00, 0x01, 0, 0x10, 0x03, 0x74}},
        {45150, 45150, 2, 1, {0x01, 0x02, 0x01, 0x00, 0x00, 0x00, 0, 0x10, 0x04, 0x00}},
        {44999, 0, 1, 0, {0x41, 0x01, 0x01, 0x09, 0x59, 0x74, 0, 0x10, 0x01, 0x74}},
        {449849, 0, 99, 0, {0x41, 0x99, 0x01, 0x99, 0x57, 0x74, 0, 0x99, 0x59, 0x74}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lba);
        psx_source_subq(c.lba, c.start, c.track, c.audio, q);
        Frame expect = c.first10;
        EXPECT_EQ(Frame(q, q + 12), with_crc(expect));
    }
}

TEST(SubQ, FramesFollowTheTableOfContents) {
    TempDir dir("subq");
    PS1::ISOReader* iso = iso_open(make_one_file_cue(dir.path()).string().c_str());
    ASSERT_NE(iso, nullptr);
    // Track 2: pregap 30, start 180. Track 3: pregap 225, start 235. Lead-out 255.
    struct Case {
        // Here the reader must find track, index and control byte from the LBA alone. At 225 the
        // relative time is 235 - 225 = 10 frames, stored as BCD 0x10. At 300 it counts up from the
        // lead-out, 300 - 255 = 45, while absolute time is 450 frames, or 00:06:00.
        uint32_t lba;
        Frame first10;
    } cases[] = {
        {0, {0x41, 0x01, 0x01, 0x00, 0x00, 0x00, 0, 0x00, 0x02, 0x00}},
        {29, {0x41, 0x01, 0x01, 0x00, 0x00, 0x29, 0, 0x00, 0x02, 0x29}},
        {30, {0x01, 0x02, 0x00, 0x00, 0x02, 0x00, 0, 0x00, 0x02, 0x30}},
        {179, {0x01, 0x02, 0x00, 0x00, 0x00, 0x01, 0, 0x00, 0x04, 0x29}},
        {180, {0x01, 0x02, 0x01, 0x00, 0x00, 0x00, 0, 0x00, 0x04, 0x30}},
        {225, {0x01, 0x03, 0x00, 0x00, 0x00, 0x10, 0, 0x00, 0x05, 0x00}},
        {235, {0x01, 0x03, 0x01, 0x00, 0x00, 0x00, 0, 0x00, 0x05, 0x10}},
        {300, {0x01, 0xAA, 0x01, 0x00, 0x00, 0x45, 0, 0x00, 0x06, 0x00}},  // lead-out: track AAh from 255
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lba);
        EXPECT_EQ(q_of(iso, c.lba), with_crc(c.first10));
        Frame cd(12);
        int valid = 0;
        // The CD audio entry point must give the same frame as the data one for the same LBA.
        ASSERT_EQ(iso_read_cdda_subq(iso, c.lba, cd.data(), cd.size(), &valid), 1);
        EXPECT_EQ(cd, with_crc(c.first10));
    }
    // The source clock tape takes the same frames.
    iso_set_source_clock(1);
    EXPECT_EQ(q_of(iso, 30), with_crc(cases[2].first10));
    // The switch takes no handle, so it is not tied to this reader; it is turned off again so that
    // later tests in the process do not inherit it.
    iso_set_source_clock(0);
    iso_close(iso);
}

TEST(DiscAccess, TableOfContentsViews) {
    TempDir dir("access");
    PS1::ISOReader* iso = iso_open(make_two_file_cue(dir.path()).string().c_str());
    ASSERT_NE(iso, nullptr);
    // 30 sectors of the first file, a 150-sector gap that no file holds, and 20 sectors of the
    // second make 200.
    EXPECT_EQ(iso_sector_count(iso), 200u);
    EXPECT_EQ(iso_track_count(iso), 2u);
    struct Row {
        uint32_t n, start, pregap;
        // Track 3 does not exist and answers zeros, which are also track 1's values, so a caller
        // has to check the number against the track count.
        int audio;
    } rows[] = {{1, 0, 0, 0}, {2, 180, 30, 1}, {3, 0, 0, 0}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.n);
        EXPECT_EQ(iso_track_start_lba(iso, r.n), r.start);
        EXPECT_EQ(iso_track_pregap_lba(iso, r.n), r.pregap);
        EXPECT_EQ(iso_track_is_audio(iso, r.n), r.audio);
        EXPECT_EQ(iso_cdda_track_start_lba(iso, r.n), r.start);
        EXPECT_EQ(iso_cdda_track_pregap_lba(iso, r.n), r.pregap);
        EXPECT_EQ(iso_cdda_track_is_audio(iso, r.n), r.audio);
    }
    EXPECT_EQ(iso_cdda_track_count(iso), 2u);
    EXPECT_EQ(iso_cdda_sector_count(iso), 200u);

    // Frame of the first LBA of the gap between the files.
    EXPECT_EQ(q_of(iso, 30), with_crc({0x01, 0x02, 0x00, 0x00, 0x02, 0x00, 0, 0x00, 0x02, 0x30}));
    iso_close(iso);

    // A null handle gives the neutral answers.
    EXPECT_EQ(iso_track_count(nullptr), 1u);
    EXPECT_EQ(iso_sector_count(nullptr), 0u);
    EXPECT_EQ(iso_track_start_lba(nullptr, 1), 0u);
    EXPECT_EQ(iso_track_is_audio(nullptr, 1), 0);
    EXPECT_EQ(iso_cdda_track_count(nullptr), 1u);
    iso_close(nullptr);
}

TEST(DiscAccess, SectorReadsAndArgumentChecks) {
    TempDir dir("access");
    const auto cue = make_one_file_cue(dir.path());
    const Bytes bin = read_file(dir / "game.bin");
    PS1::ISOReader* iso = iso_open(cue.string().c_str());
    ASSERT_NE(iso, nullptr);
    Bytes out(kRaw + 1, 0xEE);
    EXPECT_EQ(iso_read_sector(iso, 16, out.data(), 2047), 0);
    // A refused read leaves the buffer untouched.
    EXPECT_EQ(out[0], 0xEE);
    EXPECT_EQ(iso_read_sector(iso, 16, out.data(), 2048), 1);
    // In a raw Mode 2 sector the user data follows 12 sync, 4 header and 8 subheader bytes, hence
    // the offset of 24.
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + kUser, bin.begin() + 16 * kRaw + 24));
    EXPECT_EQ(iso_read_raw_sector(iso, 200, out.data(), kRaw - 1), 0);
    EXPECT_EQ(iso_read_raw_sector(iso, 200, out.data(), kRaw), 1);
    // The pregaps of this image are stored in its one file, so an LBA times kRaw is the file
    // offset.
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + kRaw, bin.begin() + 200 * kRaw));
    EXPECT_EQ(iso_read_cdda_sector(iso, 201, out.data(), kRaw), 1);
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + kRaw, bin.begin() + 201 * kRaw));
    // The buffer is large enough, so the refusal comes from the LBA: 255 is the lead-out and 254
    // the last readable sector. Q frames, in contrast, are still given past it.
    EXPECT_EQ(iso_read_sector(iso, 255, out.data(), kRaw), 0);
    EXPECT_EQ(iso_read_sector(iso, 0, nullptr, kRaw), 0);
    EXPECT_EQ(iso_read_sector(nullptr, 0, out.data(), kRaw), 0);

    uint8_t q[12];
    int valid = 0;
    // Each of these calls breaks one condition: room for 12 bytes, a place for the flag, a frame
    // buffer, a handle.
    EXPECT_EQ(iso_read_subq(iso, 0, q, 11, &valid), 0);
    EXPECT_EQ(iso_read_subq(iso, 0, q, 12, nullptr), 0);
    EXPECT_EQ(iso_read_subq(iso, 0, nullptr, 12, &valid), 0);
    EXPECT_EQ(iso_read_cdda_subq(nullptr, 0, q, 12, &valid), 0);

    // The first data file's path, only when it fits with its terminator.
    const std::string path = (dir / "game.bin").string();
    // Exactly the path's length, so one byte short for the terminator; the call must refuse and
    // write no part of the path.
    std::vector<char> buf(path.size(), 'x');
    EXPECT_EQ(iso_source_bin_path(iso, buf.data(), buf.size()), 0);
    EXPECT_EQ(std::string(buf.begin(), buf.end()), std::string(path.size(), 'x'));
    buf.assign(path.size() + 1, 'x');
    EXPECT_EQ(iso_source_bin_path(iso, buf.data(), buf.size()), 1);
    EXPECT_EQ(std::string(buf.data()), path);
    EXPECT_EQ(iso_source_bin_path(iso, buf.data(), 0), 0);
    EXPECT_EQ(iso_source_bin_path(nullptr, buf.data(), buf.size()), 0);
    iso_close(iso);

    // A 2048-byte image has no raw sectors; the controller falls back to user reads.
    PS1::ISOReader* plain = iso_open(make_iso(dir.path()).string().c_str());
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(iso_read_raw_sector(plain, 16, out.data(), kRaw), 0);
    EXPECT_EQ(iso_read_sector(plain, 16, out.data(), kUser), 1);
    // Sector 16 holds the primary volume descriptor: type byte 1, then the identifier CD001.
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(std::memcmp(out.data() + 1, "CD001", 5), 0);
    iso_close(plain);

    // Failed opens leave no handle.
    EXPECT_EQ(iso_open(make_missing_file_cue(dir.path()).string().c_str()), nullptr);
    EXPECT_EQ(iso_open(make_wave_cue(dir.path()).string().c_str()), nullptr);
    EXPECT_EQ(iso_open(nullptr), nullptr);
}
