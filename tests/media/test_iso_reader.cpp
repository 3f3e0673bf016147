// The disc image reader: layouts of cue/bin, raw and ISO images, sector
// reads, and the refusals of images that cannot be mounted.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>

#include "media/disc_fixture.h"
#include "media/iso_reader.h"

using namespace disc_fixture;
using PS1::ISOReader;

namespace {

// Both positions are LBAs: start is where INDEX 01 lies and pregap is where the gap before it
// begins, not its length. Start 180 with pregap 30 means a gap over 30 to 179; equal values mean
// no gap.
struct TrackRow {
    int32_t number;
    bool audio;
    uint32_t start, pregap;
};

void expect_tracks(const ISOReader& r, std::initializer_list<TrackRow> rows) {
    // Must be an ASSERT: the loop indexes Tracks() by position and would run past its end if the
    // reader held fewer tracks. The other calls take the track number instead.
    ASSERT_EQ(r.TrackCount(), rows.size());
    size_t i = 0;
    for (const TrackRow& t : rows) {
        SCOPED_TRACE(t.number);
        EXPECT_EQ(r.Tracks()[i].number, t.number);
        EXPECT_EQ(r.TrackIsAudio(t.number), t.audio);
        EXPECT_EQ(r.TrackStartLBA(t.number), t.start);
        EXPECT_EQ(r.TrackPregapLBA(t.number), t.pregap);
        ++i;
    }
}

// A failed read is reported with its LBA, but the buffer is still returned. It starts out as
// zeros, so for a gap it is this check, not the comparison, that tells silence from a refused
// read.
Bytes read_user(ISOReader& r, uint32_t lba) {
    Bytes b(kUser);
    EXPECT_TRUE(r.ReadSector(lba, b.data())) << lba;
    return b;
}

Bytes read_raw(ISOReader& r, uint32_t lba) {
    Bytes b(kRaw);
    EXPECT_TRUE(r.ReadRawSector(lba, b.data())) << lba;
    return b;
}

// The range at to at + n must lie inside b; nothing here checks it.
Bytes slice(const Bytes& b, size_t at, size_t n) { return Bytes(b.begin() + long(at), b.begin() + long(at + n)); }

}  // namespace

TEST(ISOReaderLayout, OneFileCueWithAudioTracksAndIndex00) {
    TempDir dir("reader");
    const auto cue = make_one_file_cue(dir.path());
    const Bytes bin = read_file(dir / "game.bin");
    ISOReader r;
    ASSERT_TRUE(r.Open(cue.string())) << r.LastError();
    // The gaps are stored in the file, so LBA and file sector agree over the whole disc: track 2's
    // gap covers 30 to 179 and track 3's covers 225 to 234.
    expect_tracks(r, {{1, false, 0, 0}, {2, true, 180, 30}, {3, true, 235, 225}});
    EXPECT_EQ(r.GetSectorCount(), 255u);
    EXPECT_EQ(r.GetBinPath(), (dir / "game.bin").string());
    EXPECT_EQ(r.GetVolumeID(), "MYDISC");
    EXPECT_EQ(r.GetRootDirectory().first, 20u);  // after the L and M path tables at 18 and 19
    EXPECT_EQ(r.GetRootDirectory().second, 2048u);

    // The previous track's span ends where the next pregap begins.
    ASSERT_TRUE(r.SpanForLBA(29).has_value());
    EXPECT_EQ(r.SpanForLBA(29)->count, 30u);
    EXPECT_EQ(r.SpanForLBA(30)->first_lba, 30u);
    // file_sector belongs to the first sector of the span, not to the LBA asked for: 254 lies in
    // the span that starts at 225.
    EXPECT_EQ(r.SpanForLBA(254)->file_sector, 225u);
    EXPECT_FALSE(r.SpanForLBA(255).has_value());

    EXPECT_EQ(read_raw(r, 0), slice(bin, 0, kRaw));
    // In a raw mode 2 sector the user data follows 12 bytes of sync, 4 of header and 8 of
    // subheader, hence the 24.
    EXPECT_EQ(read_user(r, 16), slice(bin, 16 * kRaw + 24, kUser));
    EXPECT_EQ(read_raw(r, 200), slice(bin, 200 * kRaw, kRaw));
    EXPECT_EQ(read_raw(r, 254), slice(bin, 254 * kRaw, kRaw));
    Bytes out(kRaw);
    EXPECT_FALSE(r.ReadSector(255, out.data()));
    EXPECT_FALSE(r.ReadRawSector(255, out.data()));
    EXPECT_FALSE(r.ReadSector(0, nullptr));
}

TEST(ISOReaderLayout, TwoFileCueWithPregapGap) {
    TempDir dir("reader");
    const auto cue = make_two_file_cue(dir.path());
    const Bytes audio = read_file(dir / "split (Track 2).bin");
    ISOReader r;
    ASSERT_TRUE(r.Open(cue.string())) << r.LastError();
    expect_tracks(r, {{1, false, 0, 0}, {2, true, 180, 30}});
    // 30 data sectors, a gap of 150 and 20 audio sectors. The gap counts towards the disc although
    // neither file stores it.
    EXPECT_EQ(r.GetSectorCount(), 200u);
    EXPECT_EQ(r.GetBinPath(), (dir / "split (Track 1).bin").string());
    EXPECT_EQ(r.GetVolumeID(), "MYDISC");
    // Segment -1 marks a span with no file behind it. Reads there succeed and give zeros, as the
    // loop below checks at both ends and in the middle of the gap.
    EXPECT_EQ(r.SpanForLBA(30)->segment, -1);
    EXPECT_EQ(r.SpanForLBA(179)->segment, -1);
    EXPECT_EQ(r.SpanForLBA(180)->segment, 1);
    for (uint32_t lba : {30u, 100u, 179u}) {
        EXPECT_EQ(read_user(r, lba), Bytes(kUser, 0));
        EXPECT_EQ(read_raw(r, lba), Bytes(kRaw, 0));
    }
    // The second file starts at its own sector 0, so LBA 180 maps to 0 and LBA 199 to 19.
    EXPECT_EQ(read_raw(r, 180), slice(audio, 0, kRaw));
    EXPECT_EQ(read_raw(r, 199), slice(audio, 19 * kRaw, kRaw));
}

TEST(ISOReaderLayout, PostgapPlacesTheTrackThenAGap) {
    TempDir dir("reader");
    Bytes data = to_raw(standard_volume().pad_sectors(2).build(), 0);  // 30 sectors
    Bytes audio = audio_sectors(20, 9);
    write_file(dir / "p.bin", concat({data, audio}));
    write_text(dir / "p.cue",
               "FILE p.bin BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\nPOSTGAP 00:00:02\n"
               "TRACK 02 AUDIO\nINDEX 01 00:00:30\n");
    ISOReader r;
    ASSERT_TRUE(r.Open((dir / "p.cue").string())) << r.LastError();
    // Index 00:00:30 is a position in the file. The two postgap sectors take LBAs 30 and 31 and
    // push the audio to 32, for a total of 30 + 2 + 20 = 52. They do not count as a pregap of
    // track 2, so its two positions are equal.
    expect_tracks(r, {{1, false, 0, 0}, {2, true, 32, 32}});
    EXPECT_EQ(r.GetSectorCount(), 52u);
    EXPECT_EQ(read_raw(r, 29), slice(data, 29 * kRaw, kRaw));
    EXPECT_EQ(read_raw(r, 31), Bytes(kRaw, 0));
    EXPECT_EQ(read_raw(r, 32), slice(audio, 0, kRaw));
}

TEST(ISOReaderLayout, SingleImages) {
    TempDir dir("reader");
    const Bytes user = standard_volume().build();

    // A 2048-byte ISO: one data track, user reads only.
    ISOReader iso;
    ASSERT_TRUE(iso.Open(make_iso(dir.path()).string()));
    expect_tracks(iso, {{1, false, 0, 0}});
    EXPECT_EQ(iso.GetSectorCount(), user.size() / kUser);
    EXPECT_EQ(read_user(iso, 16), slice(user, 16 * kUser, kUser));
    Bytes raw(kRaw);
    // The file holds only the 2048 user bytes of each sector, so there is no raw sector to hand
    // out.
    EXPECT_FALSE(iso.ReadRawSector(16, raw.data()));

    // A raw image without a sheet is told by its sync pattern.
    write_file(dir / "raw.img", to_raw(user, 0));
    ISOReader img;
    ASSERT_TRUE(img.Open((dir / "raw.img").string()));
    EXPECT_EQ(img.GetSectorCount(), user.size() / kUser);
    EXPECT_EQ(read_user(img, 17), slice(user, 17 * kUser, kUser));
    EXPECT_EQ(img.GetVolumeID(), "MYDISC");

    // Five bytes: opens, holds no whole sector, every read fails.
    write_file(dir / "tiny.bin", {1, 2, 3, 4, 5});
    ISOReader tiny;
    ASSERT_TRUE(tiny.Open((dir / "tiny.bin").string()));
    EXPECT_EQ(tiny.GetSectorCount(), 0u);
    EXPECT_FALSE(tiny.ReadSector(0, raw.data()));
    EXPECT_EQ(tiny.GetVolumeID(), "");
    // Without a volume the root is the pair of zeros, which no real directory uses, as sector 0
    // comes before the descriptor.
    EXPECT_EQ(tiny.GetRootDirectory(), std::make_pair(0u, 0u));

    // Audio only (no descriptor): no volume, no root.
    write_file(dir / "cdda.bin", audio_sectors(20, 5));
    ISOReader cdda;
    ASSERT_TRUE(cdda.Open((dir / "cdda.bin").string()));
    // 20 raw sectors are 47040 bytes, or 22 whole sectors of 2048; the rest is not counted.
    EXPECT_EQ(cdda.GetSectorCount(), 22u);  // no sync pattern: read as 2048-byte sectors
    EXPECT_EQ(cdda.GetVolumeID(), "");
    EXPECT_EQ(cdda.GetRootDirectory(), std::make_pair(0u, 0u));
}

TEST(ISOReaderLayout, DeclaredModeDecidesWhereUserDataLies) {
    TempDir dir("reader");
    const Bytes user = standard_volume().build();
    // The same volume in three layouts. User data starts at byte 16 of a raw mode 1 sector, at
    // byte 24 of a raw mode 2 sector and at byte 0 of a 2048-byte one, so the same expected bytes
    // check the offset chosen for each mode.
    write_file(dir / "m1.bin", to_raw(user, 0, 1));
    write_text(dir / "m1.cue", "FILE m1.bin BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\n");
    write_file(dir / "m2.bin", to_raw(user, 0, 2));
    write_text(dir / "m2.cue", "FILE m2.bin BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n");
    write_file(dir / "u.bin", user);
    write_text(dir / "u.cue", "FILE u.bin BINARY\nTRACK 01 MODE1/2048\nINDEX 01 00:00:00\n");
    for (const char* cue : {"m1.cue", "m2.cue", "u.cue"}) {
        SCOPED_TRACE(cue);
        ISOReader r;
        ASSERT_TRUE(r.Open((dir / cue).string())) << r.LastError();
        EXPECT_EQ(read_user(r, 16), slice(user, 16 * kUser, kUser));
        EXPECT_EQ(r.GetVolumeID(), "MYDISC");
    }
}

TEST(ISOReaderOpen, RefusalsLeaveTheReaderClosed) {
    TempDir dir("refuse");
    const Bytes raw = to_raw(standard_volume().build(), 0);
    write_file(dir / "data.bin", raw);
    std::filesystem::create_directories(dir / "folder.bin");
    write_file(dir / "empty.bin", {});
    // Opening a FIFO for reading normally blocks until a writer appears, so a reader that did not
    // check the file type first would hang this test. pipe.cue reaches the same FIFO through a
    // sheet.
    ASSERT_EQ(mkfifo((dir / "pipe.bin").c_str(), 0600), 0);
    write_text(dir / "pipe.cue", "FILE pipe.bin BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n");
    // Just the eight magic bytes: enough to be taken for a CHD, too short to hold its header.
    write_file(dir / "game.chd", {'M', 'C', 'o', 'm', 'p', 'r', 'H', 'D'});
    make_missing_file_cue(dir.path());
    make_wave_cue(dir.path());
    // In mixed.cue one file would need sectors of both 2048 and 2352 bytes. In far.cue each pregap
    // is 3600000000 sectors, which fits in 32 bits, but the two together do not and would wrap to
    // 2905032704, so the total has to be checked in a wider type.
    struct Case {
        const char* name;
        const char* sheet;  // written to name when not null
        const char* error;  // a part of LastError()
    } cases[] = {
        {"nothing.bin", nullptr, "does not exist"},
        {"game.chd", nullptr, "truncated inside its header"},
        {"empty.bin", nullptr, "empty"},
        {"folder.bin", nullptr, "is a folder"},
        {"pipe.bin", nullptr, "not a regular file"},  // a FIFO: refused, never waited on
        {"pipe.cue", nullptr, "names is not a regular file"},
        {"missing.cue", nullptr, "names does not exist"},
        {"wave.cue", nullptr, "non-BINARY"},
        {"nofile.cue", "REM no files\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n", "names no FILE"},
        {"m2336.cue", "FILE data.bin BINARY\nTRACK 01 MODE2/2336\nINDEX 01 00:00:00\n", "2336"},
        {"mixed.cue",
         "FILE data.bin BINARY\nTRACK 01 MODE1/2048\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nINDEX 01 00:00:10\n",
         "conflicting"},
        {"far.cue",
         "FILE data.bin BINARY\nTRACK 01 MODE2/2352\nPREGAP 800000:00:00\nINDEX 01 00:00:00\n"
         "TRACK 02 MODE2/2352\nPREGAP 800000:00:00\nINDEX 01 00:00:01\n",
         "100 minutes a disc can address"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.sheet) write_text(dir / c.name, c.sheet);
        ISOReader r;
        // Starting from an open image makes the checks below meaningful: sectors, tracks, path and
        // volume must all be gone after the refusal, while LastError still gives its reason.
        ASSERT_TRUE(r.Open((dir / "data.bin").string()));  // a failed Open closes what was open
        EXPECT_FALSE(r.Open((dir / c.name).string()));
        EXPECT_NE(std::string(r.LastError()).find(c.error), std::string::npos) << r.LastError();
        EXPECT_FALSE(r.IsOpen());
        EXPECT_EQ(r.GetSectorCount(), 0u);
        EXPECT_EQ(r.TrackCount(), 0u);
        EXPECT_EQ(r.GetBinPath(), "");
        EXPECT_EQ(r.GetVolumeID(), "");
        Bytes out(kRaw);
        EXPECT_FALSE(r.ReadSector(0, out.data()));
        EXPECT_FALSE(r.ReadRawSector(0, out.data()));
    }
    ISOReader r;
    r.Close();  // safe on a closed reader
    EXPECT_FALSE(r.IsOpen());
}

TEST(ISOReaderOpen, FirstFileIsRaw) {
    TempDir dir("firstraw");
    const Bytes user = standard_volume().build();
    write_file(dir / "raw.bin", to_raw(user, 0));
    write_file(dir / "user.iso", user);
    write_file(dir / "empty.bin", {});
    // 4704 bytes divide evenly by 2352, but the size only decides when fewer than 12 bytes can be
    // read.
    write_file(dir / "sized.bin", Bytes(kRaw * 2, 7));  // no sync, but whole raw sectors; read 12 bytes → not raw
    write_file(dir / "short.bin", Bytes(5, 0));
    write_text(dir / "raw.cue", "FILE raw.bin BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n");
    write_text(dir / "decl.cue", "FILE user.iso BINARY\nTRACK 01 MODE1/2048\nINDEX 01 00:00:00\n");
    write_text(dir / "bad.cue", "FILE raw.bin BINARY\nTRACK 01 MODE2/2336\nINDEX 01 00:00:00\n");
    write_text(dir / "none.cue", "REM\n");
    struct Case {
        const char* name;
        bool result;
        bool raw;
    } cases[] = {
        {"raw.bin", true, true},    {"user.iso", true, false}, {"sized.bin", true, false},
        {"short.bin", true, false}, {"raw.cue", true, true},   {"decl.cue", true, false},
        {"empty.bin", false, false}, {"bad.cue", false, false}, {"none.cue", false, false},
        {"absent.bin", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts as the opposite of the expected answer, so a call that succeeds without setting
        // it is caught, and a failing call that writes to it is too.
        bool raw = !c.raw;
        const bool before = raw;
        EXPECT_EQ(ISOReader::FirstFileIsRaw((dir / c.name).string(), &raw), c.result);
        EXPECT_EQ(raw, c.result ? c.raw : before);  // left alone on failure
    }
    // A valid image still gives false when there is nowhere to put the answer.
    EXPECT_FALSE(ISOReader::FirstFileIsRaw((dir / "raw.bin").string(), nullptr));
}

TEST(ISOReaderOpen, StoredFileGeometry) {
    TempDir dir("geometry");
    write_file(dir / "ten.bin", Bytes(10, 0));
    PS1::ImageFile ten;
    ASSERT_TRUE(ten.open((dir / "ten.bin").string()));
    // The size is passed apart from the file, so ten real bytes can stand for 4704. With nothing
    // declared (0) and too few bytes for a sync pattern, whole multiples of 2352 count as raw. A
    // declared size settles it without looking at the contents: 2352 is raw, 2048 and 1234 are
    // not, and 2336 or a negative value is refused.
    struct Case {
        PS1::ImageFile* f;
        int64_t size;
        int32_t declared;
        bool result, raw;
    } cases[] = {
        {&ten, 10, 0, true, false},     {&ten, 4704, 0, true, true},  // short read: decided by the size
        {&ten, 10, 2352, true, true},   {&ten, 10, 2048, true, false},
        {&ten, 10, 1234, true, false},  {&ten, 10, 2336, false, false},
        {&ten, 10, -1, false, false},
    };
    for (const Case& c : cases) {
        bool raw = false;
        EXPECT_EQ(PS1::stored_file_is_raw(*c.f, c.size, c.declared, &raw), c.result) << c.declared;
        // raw has a meaning only when the call succeeds, so refused cases do not compare it.
        if (c.result) {
            EXPECT_EQ(raw, c.raw) << c.declared << " " << c.size;
        }
    }
}
