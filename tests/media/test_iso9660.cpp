// ISO9660 volume and directory lookup, including damaged and hostile records.
#include <gtest/gtest.h>

#include <cstring>

#include <fmt/format.h>

#include "media/disc_fixture.h"
#include "media/iso_reader.h"

using namespace disc_fixture;
using PS1::ISOFileEntry;
using PS1::ISOReader;

namespace {

// Keeps the order of the listing, so the comparisons below check the order of the directory
// records as well as the names.
std::vector<std::string> names(const std::vector<ISOFileEntry>& list) {
    std::vector<std::string> out;
    for (const ISOFileEntry& e : list) out.push_back(e.name);
    return out;
}

// Writes `img` as an ISO into `dir` and opens it.
void open_image(ISOReader& r, const TempDir& dir, const Bytes& img) {
    // Every call overwrites the same v.iso, so finish with a reader before opening the next image.
    // A failed ASSERT returns from this helper only, and the calling test goes on.
    write_file(dir / "v.iso", img);
    ASSERT_TRUE(r.Open((dir / "v.iso").string())) << r.LastError();
}

// Points into img itself, so writes change the image, and resizing img invalidates the pointer.
// The caller must pass an lba inside the image, counted in 2048-byte user sectors.
uint8_t* sector(Bytes& img, uint32_t lba) { return &img[size_t(lba) * kUser]; }

}  // namespace

TEST(ISO9660, VolumeAndLookupByName) {
    TempDir dir("iso");
    IsoBuilder b = standard_volume("MY DISC");
    b.add_file("README.", pattern(10, 3));
    Bytes img = b.build();
    ISOReader r;
    open_image(r, dir, img);
    // The space inside the name is gone when it is read back, not just padding at the end.
    EXPECT_EQ(r.GetVolumeID(), "MYDISC");
    EXPECT_EQ(r.GetRootDirectory(), std::make_pair(b.root_lba(), uint32_t(kUser)));
    // The "." and ".." records are left out, and the subdirectory comes before the files.
    EXPECT_EQ(names(r.ListFiles("")), (std::vector<std::string>{"DATA", "SYSTEM.CNF", "SLUS_000.01", "README."}));
    EXPECT_EQ(names(r.ListFiles("data")), (std::vector<std::string>{"MOVIE.STR"}));
    EXPECT_TRUE(r.ListFiles("SYSTEM.CNF").empty());  // not a directory

    // Lookup ignores case, takes either slash and allows one in front. The version suffix is not
    // part of a name, so asking for ";1" fails, but the final dot of "README." is. An empty path
    // finds no entry, although ListFiles("") lists the root.
    struct Case {
        const char* path;
        bool found;
        const char* name;
    } cases[] = {
        {"SYSTEM.CNF", true, "SYSTEM.CNF"},   {"system.cnf", true, "SYSTEM.CNF"},
        {"\\SYSTEM.CNF", true, "SYSTEM.CNF"}, {"/system.cnf", true, "SYSTEM.CNF"},
        {"DATA/MOVIE.STR", true, "MOVIE.STR"}, {"data\\movie.str", true, "MOVIE.STR"},
        {"DATA", true, "DATA"},               {"README.", true, "README."},
        {"README", false, ""},                {"DATA/SUB/X.BIN", false, ""},
        {"NOPE/MOVIE.STR", false, ""},        {"", false, ""},
        {"SYSTEM.CNF;1", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        ISOFileEntry e;
        ASSERT_EQ(r.FindFile(c.path, e), c.found);
        if (c.found) {
            // The entry carries the name as recorded on the disc, not as the caller spelled it.
            EXPECT_EQ(e.name, c.name);
        }
    }
    ISOFileEntry movie;
    ASSERT_TRUE(r.FindFile("DATA/MOVIE.STR", movie));
    EXPECT_EQ(movie.lba, b.lba_of("DATA/MOVIE.STR"));
    EXPECT_EQ(movie.size, 3000u);
    EXPECT_FALSE(movie.directory);
    ISOFileEntry data;
    ASSERT_TRUE(r.FindFile("DATA", data));
    EXPECT_TRUE(data.directory);
}

TEST(ISO9660, ReadFileIsBoundedByBufferAndFile) {
    TempDir dir("iso");
    Bytes img = standard_volume().build();
    ISOReader r;
    open_image(r, dir, img);
    // Must stay equal to the contents standard_volume gives SLUS_000.01. At 5000 bytes the file
    // fills two sectors and 904 bytes of a third, so the full read below also covers a partly used
    // last sector.
    const Bytes exe = pattern(5000, 1);
    // The 0xEE filler shows an overrun: the byte just after each read, at 100 and then at 5000,
    // must still hold it.
    Bytes buf(10000, 0xEE);
    EXPECT_EQ(r.ReadFile("SLUS_000.01", buf.data(), 100), 100u);
    EXPECT_TRUE(std::equal(exe.begin(), exe.begin() + 100, buf.begin()));
    EXPECT_EQ(buf[100], 0xEE);
    EXPECT_EQ(r.ReadFile("slus_000.01", buf.data(), buf.size()), 5000u);
    EXPECT_TRUE(std::equal(exe.begin(), exe.end(), buf.begin()));
    EXPECT_EQ(buf[5000], 0xEE);
    EXPECT_EQ(r.ReadFile("SLUS_000.01", nullptr, 10), 0u);
    EXPECT_EQ(r.ReadFile("NOPE", buf.data(), buf.size()), 0u);
    EXPECT_EQ(r.GetFileSize("DATA/MOVIE.STR"), 3000u);
    EXPECT_EQ(r.GetFileSize("NOPE"), 0u);
}

TEST(ISO9660, DirectoryRecordWalk) {
    TempDir dir("iso");
    IsoBuilder b = standard_volume();
    b.pad_sectors(4);
    Bytes img = b.build();
    const uint32_t d = uint32_t(img.size() / kUser) - 4;  // four spare sectors
    // 33 fixed bytes, four of identifier and one of padding make 38. One record per sector leaves
    // the rest zero. A size of kUser + 10 reaches only 10 bytes into the second sector, yet B1 is
    // listed because its record starts there, although it ends at byte 38; C1 starts beyond the
    // size.
    IsoBuilder::write_record(sector(img, d), 38, "A1;1", 20, 1, false);
    IsoBuilder::write_record(sector(img, d + 1), 38, "B1;1", 20, 1, false);
    IsoBuilder::write_record(sector(img, d + 2), 38, "C1;1", 20, 1, false);
    ISOReader r;
    open_image(r, dir, img);
    // Zero padding at the end of a sector moves on to the next sector.
    EXPECT_EQ(names(r.ListFilesByLBA(d, 3 * kUser)), (std::vector<std::string>{"A1", "B1", "C1"}));
    // Only as many records as the size covers.
    EXPECT_EQ(names(r.ListFilesByLBA(d, kUser + 10)), (std::vector<std::string>{"A1", "B1"}));
    EXPECT_TRUE(r.ListFilesByLBA(0, kUser).empty());
    EXPECT_TRUE(r.ListFilesByLBA(d, 0).empty());

    // A record whose length runs past the end of the directory ends the walk.
    uint8_t* last = sector(img, d + 3);
    // Eight records of 255 bytes, the most a length byte can hold, fill 2040 of the 2048 bytes.
    // The length of 100 poked in next would run to 2140, so the walk has to stop with the eight
    // already found.
    for (int i = 0; i < 8; ++i) IsoBuilder::write_record(last + i * 255, 255, "R" + std::to_string(i), 20, 1, false);
    last[2040] = 100;
    ISOReader rl;
    open_image(rl, dir, img);
    EXPECT_EQ(rl.ListFilesByLBA(d + 3, kUser).size(), 8u);

    // A sector that begins with a zero byte ends the directory.
    std::memset(sector(img, d + 1), 0, kUser);
    // C1 is still intact in the third sector, so a listing of A1 alone shows that the walk stopped
    // at the empty sector and did not skip it.
    ISOReader r2;
    open_image(r2, dir, img);
    EXPECT_EQ(names(r2.ListFilesByLBA(d, 3 * kUser)), (std::vector<std::string>{"A1"}));

    // A subdirectory recorded with size 0 is read as one sector.
    Bytes img3 = b.build();
    // Built afresh, so none of the earlier pokes remain. The loop steps from record to record by
    // the length in byte 0 and compares the identifier, whose length is in byte 32 and whose text
    // starts at byte 33.
    uint8_t* root = sector(img3, b.root_lba());
    uint8_t* rec = root;
    while (rec[0] && !(rec[32] == 4 && std::memcmp(rec + 33, "DATA", 4) == 0)) rec += rec[0];
    // The loop also stops at a zero length byte. Without this check a missing DATA record would
    // let the next line write into padding.
    ASSERT_NE(rec[0], 0);
    // Byte 10 of a directory record starts the data length, stored in both byte orders.
    put_733(rec + 10, 0);
    ISOReader r3;
    open_image(r3, dir, img3);
    EXPECT_EQ(names(r3.ListFiles("DATA")), (std::vector<std::string>{"MOVIE.STR"}));
}

TEST(ISO9660, ParseDirectoryRecord) {
    // A record needs its 33 fixed bytes, an identifier of at least one byte, and room for all of
    // it. LONGER would need 33 + 6 = 39 bytes but the record claims 36; "A" sits in a record of
    // 32, shorter than the fixed part. The identifier bytes 0 and 1 come back as "." and "..".
    struct Case {
        uint8_t length;
        std::string id;
        bool ok;
        const char* name;
    } cases[] = {
        {34, std::string(1, '\0'), true, "."},  {34, std::string(1, '\1'), true, ".."},
        {46, "SYSTEM.CNF;1", true, "SYSTEM.CNF"}, {42, "README.;1", true, "README."},
        {40, "NOVERS", true, "NOVERS"},          {32, "A", false, ""},
        {34, "", false, ""},                     {36, "LONGER", false, ""},  // identifier past the record
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        uint8_t rec[256] = {};
        IsoBuilder::write_record(rec, 33 + uint32_t(c.id.size()), c.id, 0x1234, 99, true);
        // Set after write_record so that the stated length can disagree with the identifier that
        // was written.
        rec[0] = c.length;
        ISOFileEntry e;
        ASSERT_EQ(ISOReader::ParseDirectoryRecord(rec, e), c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(e.name, c.name);
        EXPECT_EQ(e.lba, 0x1234u);
        EXPECT_EQ(e.size, 99u);
        EXPECT_TRUE(e.directory);
    }
    // The little-endian copy comes first, then the big-endian one; both spell 0x12345678.
    const uint8_t both[8] = {0x78, 0x56, 0x34, 0x12, 0x12, 0x34, 0x56, 0x78};
    EXPECT_EQ(ISOReader::Read733(both), 0x12345678u);
}

TEST(ISO9660, HostileVolumesGiveEmptyResultsNotCrashes) {
    TempDir dir("iso");
    IsoBuilder b = standard_volume();
    const Bytes clean = b.build();
    const uint32_t total = uint32_t(clean.size() / kUser);
    const uint32_t root = b.root_lba();
    // The descriptor in sector 16 holds a copy of the root directory's record at byte 156, and
    // lookups start from it.
    auto root_record = [&](Bytes& img) { return sector(img, 16) + 156; };
    auto first_file_record = [&](Bytes& img) {  // the record after "." and ".."
        uint8_t* p = sector(img, root);
        p += p[0];
        p += p[0];
        return p;
    };
    // Captureless lambdas convert to this plain function pointer, which is why the record pointers
    // and the sector count arrive as arguments instead of being captured.
    struct Case {
        const char* what;
        void (*poke)(Bytes&, uint8_t* root_rec, uint8_t* file_rec, uint32_t total);
        bool lists_root;
        const char* error;  // LastError() after listing the root, or null
    } cases[] = {
        {"root size 4 GiB", [](Bytes&, uint8_t* rr, uint8_t*, uint32_t) { put_733(rr + 10, 0xFFFFFFFFu); }, false,
         "beyond the end"},
        {"root beyond the image", [](Bytes&, uint8_t* rr, uint8_t*, uint32_t t) { put_733(rr + 2, t + 5); }, false,
         "beyond the end"},
        {"root extent wraps 32 bits",
         [](Bytes&, uint8_t* rr, uint8_t*, uint32_t) {
             // 0x40000 bytes are 128 sectors. 0xFFFFFFF0 + 128 passes 32 bits and would wrap to
             // 112, below the start, so the bounds check must not rely on a 32-bit sum.
             put_733(rr + 2, 0xFFFFFFF0u);
             put_733(rr + 10, 0x40000u);
         },
         false, "beyond the end"},
        {"identifier longer than its record", [](Bytes&, uint8_t*, uint8_t* fr, uint32_t) { fr[32] = 200; }, true,
         nullptr},
        {"subdirectory of 4 GiB",
         [](Bytes&, uint8_t*, uint8_t* fr, uint32_t) { put_733(fr + 10, 0xFFFFFFFFu); }, true, nullptr},
        {"subdirectory pointing at the root", [](Bytes&, uint8_t*, uint8_t* fr, uint32_t) { put_733(fr + 2, 18); },
         true, nullptr},
        {"file extent far beyond the image",
         [](Bytes&, uint8_t*, uint8_t* fr, uint32_t) {
             uint8_t* sys = fr + fr[0];  // SYSTEM.CNF follows DATA
             // Listing the root reads only the records, so it still succeeds. The bad extent
             // matters when ReadFile follows it below.
             put_733(sys + 2, 0xFFFFFFFEu);
             put_733(sys + 10, 0xFFFFFFFFu);
         },
         true, nullptr},
    };
    (void)total;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case damages its own copy, so exactly one kind of damage is tested at a time.
        Bytes img = clean;
        c.poke(img, root_record(img), first_file_record(img), total);
        ISOReader r;
        open_image(r, dir, img);
        const auto list = r.ListFiles("");
        // DATA is the first entry after "." and "..". When its identifier overruns the record, a
        // list that is not empty shows that the walk stepped over it by its length byte and went
        // on to the files.
        EXPECT_EQ(!list.empty(), c.lists_root);
        // Checked before the lookups below, which may set an error of their own.
        if (c.error) {
            EXPECT_NE(std::string(r.LastError()).find(c.error), std::string::npos) << r.LastError();
        }
        // Every lookup stays bounded whatever the records say.
        r.ListFiles("DATA");
        ISOFileEntry e;
        r.FindFile("DATA/MOVIE.STR", e);
        Bytes buf(64);
        EXPECT_LE(r.ReadFile("SYSTEM.CNF", buf.data(), buf.size()), buf.size());
    }
}

TEST(ISO9660, DirectoryExtentsAreBoundedByTheStoredSectors) {
    // A root directory of almost 4 GiB on a small image whose cue sheet adds
    // a long pregap: the gap stores nothing, so it never makes room for the
    // extent, and a gap beyond what a disc can address refuses the sheet.
    TempDir dir("isogap");
    IsoBuilder b = standard_volume();
    Bytes img = b.build();
    put_733(sector(img, 16) + 156 + 10, 0xFFFFF000u);
    write_file(dir / "v.iso", img);
    // The last stored sector becomes track 2. With 28 sectors last is 27 and the index is
    // 00:00:27, from 4500 frames a minute and 75 a second.
    const uint32_t last = uint32_t(img.size() / kUser) - 1;
    const std::string index = fmt::format("{:02}:{:02}:{:02}", last / 4500, last / 75 % 60, last % 75);
    auto sheet = [&](const char* pregap) {
        return fmt::format("FILE v.iso BINARY\nTRACK 01 MODE1/2048\nINDEX 01 00:00:00\n"
                           "TRACK 02 MODE1/2048\nPREGAP {}\nINDEX 01 {}\n",
                           pregap, index);
    };
    write_text(dir / "gap.cue", sheet("90:00:00"));
    ISOReader r;
    ASSERT_TRUE(r.Open((dir / "gap.cue").string())) << r.LastError();
    // 90 minutes add 405000 sectors to the 28 stored ones. The disc counts 405028, while
    // StoredSectorCount stays at 28.
    EXPECT_EQ(r.GetSectorCount(), last + 1 + 90 * 4500u);
    EXPECT_EQ(r.StoredSectorCount(), last + 1);
    EXPECT_TRUE(r.ListFiles("").empty());
    EXPECT_NE(std::string(r.LastError()).find("beyond the end"), std::string::npos) << r.LastError();

    // 900000 minutes are 4050000000 sectors, which still fits in 32 unsigned bits, so the sheet
    // has to be refused by the limit and not by an overflow.
    write_text(dir / "far.cue", sheet("900000:00:00"));
    EXPECT_FALSE(r.Open((dir / "far.cue").string()));
    EXPECT_NE(std::string(r.LastError()).find("100 minutes"), std::string::npos) << r.LastError();
}

TEST(ISO9660, NoDescriptorMeansNoFiles) {
    TempDir dir("iso");
    // Zero sectors in raw framing: the image opens and has a sector 16, but no descriptor in it.
    write_file(dir / "audio.bin", to_raw(Bytes(20 * kUser, 0), 0));
    ISOReader r;
    ASSERT_TRUE(r.Open((dir / "audio.bin").string()));
    EXPECT_FALSE(r.ParseVolumeDescriptor());
    EXPECT_TRUE(r.ListFiles("").empty());
    ISOFileEntry e;
    EXPECT_FALSE(r.FindFile("SYSTEM.CNF", e));

    // Byte 0 must be 1 and bytes 1 to 5 "CD001".
    Bytes img = standard_volume().build();
    // Only one byte of the identifier "CD001" changes; the type byte stays valid. Open still
    // succeeds, because a missing volume does not make an image unreadable.
    img[16 * kUser + 3] = 'X';
    ISOReader bad;
    write_file(dir / "bad.iso", img);
    ASSERT_TRUE(bad.Open((dir / "bad.iso").string()));
    EXPECT_EQ(bad.GetVolumeID(), "");
    EXPECT_FALSE(bad.FindFile("SYSTEM.CNF", e));
    ISOReader closed;
    EXPECT_FALSE(closed.FindFile("SYSTEM.CNF", e));
    EXPECT_TRUE(closed.ListFiles("").empty());
}

// The volume carries the L and M path tables ECMA-119 asks for (libraries
// find directories through them): the descriptor's size and locations, one
// record per directory, the root first (its name the byte 00h, its own
// parent), then the subdirectories by name, each with the root (directory
// 1) as parent and its directory's extent, in little-endian order in the L
// table and big-endian in the M table. The directory walk still finds
// everything.
TEST(ISO9660, PathTablesListEveryDirectoryInBothByteOrders) {
    TempDir dir("iso");
    // The directories are added out of name order, with a root file between them, so the sorted
    // order checked below cannot come from the order of the calls.
    IsoBuilder b("TABLES");
    b.add_file("ZETA/Z.BIN", pattern(10, 1));
    b.add_file("SYSTEM.CNF", pattern(20, 2));
    b.add_file("ALPHA/A.BIN", pattern(3000, 3));
    b.add_file("MID/M.BIN", pattern(30, 4));
    Bytes img = b.build();
    const uint8_t* pvd = sector(img, 16);
    // The top byte is widened to uint32_t before its shift, since a value of 0x80 or more shifted
    // by 24 would not fit in an int.
    auto le32 = [](const uint8_t* p) { return uint32_t(p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24); };
    auto be32 = [](const uint8_t* p) { return uint32_t(uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]); };
    const uint32_t size = le32(pvd + 132);
    EXPECT_EQ(be32(pvd + 136), size);
    // Root (8 + 1 + 1 padding), ALPHA (8 + 5 + 1), MID (8 + 3 + 1), ZETA (8 + 4).
    EXPECT_EQ(size, 10u + 14u + 12u + 12u);
    // Unlike the size, each location is stored in one byte order only: little-endian for the L
    // table, big-endian for the M table.
    const uint32_t l_lba = le32(pvd + 140), m_lba = be32(pvd + 148);
    EXPECT_EQ(le32(pvd + 144), 0u);  // no optional tables
    EXPECT_EQ(le32(pvd + 152), 0u);
    ASSERT_GE(l_lba, 18u);
    ASSERT_GE(m_lba, 18u);
    ASSERT_NE(l_lba, m_lba);
    ASSERT_LT(size_t(m_lba) * kUser, img.size());
    const struct {
        std::string id;
        uint32_t extent;
    } want[] = {{std::string(1, '\0'), b.root_lba()},
                {"ALPHA", b.lba_of("ALPHA")},
                {"MID", b.lba_of("MID")},
                {"ZETA", b.lba_of("ZETA")}};
    for (bool big : {false, true}) {
        SCOPED_TRACE(big ? "M table" : "L table");
        const uint8_t* t = sector(img, big ? m_lba : l_lba);
        uint32_t at = 0;
        for (const auto& w : want) {
            SCOPED_TRACE(w.id);
            // Eight fixed bytes and at least one byte of name must lie inside the table before the
            // record is read.
            ASSERT_LT(at + 8, size);
            EXPECT_EQ(t[at], w.id.size());
            EXPECT_EQ(t[at + 1], 0u);  // no extended attributes
            EXPECT_EQ(big ? be32(t + at + 2) : le32(t + at + 2), w.extent);
            EXPECT_EQ(big ? (t[at + 6] << 8 | t[at + 7]) : (t[at + 6] | t[at + 7] << 8), 1);
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(t + at + 8), t[at]), w.id);
            // A name of odd length is followed by one padding byte. The records start at 0, 10, 24
            // and 36, and the walk ends at 48, the size in the descriptor, so no extra record can
            // follow.
            at += 8 + t[at] + (t[at] & 1);
        }
        EXPECT_EQ(at, size);
    }
    ISOReader r;
    open_image(r, dir, img);
    // Subdirectories come first by name, then the root's own file.
    EXPECT_EQ(names(r.ListFiles("")), (std::vector<std::string>{"ALPHA", "MID", "ZETA", "SYSTEM.CNF"}));
    ISOFileEntry e;
    ASSERT_TRUE(r.FindFile("ALPHA/A.BIN", e));
    EXPECT_EQ(e.lba, b.lba_of("ALPHA/A.BIN"));
    EXPECT_EQ(e.size, 3000u);
}
