// CHD images: every codec and two hunk sizes read exactly like the cue/bin
// they were made from; damaged and crafted files are refused with a reason.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <sstream>

#include <sys/wait.h>

#include "media/cd_ecc.h"
#include "command_output.h"
#include "media/chd/chd_file.h"
#include "media/chd_fixture.h"
#include "media/iso_reader.h"

using namespace disc_fixture;
using PS1::ISOReader;

namespace {

// The codecs chdman 0.251 can be told to use for a CD (it has no Zstandard).
const char* const kCodecs[] = {"none", "cdzl", "cdlz", "cdfl", "zlib", "lzma"};

// Opens both images and compares tracks, lead-out, volume and every sector,
// raw and user, and its Q frame.
void expect_same_disc(const std::filesystem::path& cue, const std::filesystem::path& chd) {
    ISOReader a, b;
    ASSERT_TRUE(a.Open(cue.string())) << a.LastError();
    ASSERT_TRUE(b.Open(chd.string())) << b.LastError();
    ASSERT_EQ(b.TrackCount(), a.TrackCount());
    for (size_t i = 0; i < a.Tracks().size(); ++i) {
        EXPECT_EQ(b.Tracks()[i].number, a.Tracks()[i].number);
        EXPECT_EQ(b.Tracks()[i].audio, a.Tracks()[i].audio);
        EXPECT_EQ(b.Tracks()[i].start_lba, a.Tracks()[i].start_lba);
        EXPECT_EQ(b.Tracks()[i].pregap_lba, a.Tracks()[i].pregap_lba);
    }
    ASSERT_EQ(b.GetSectorCount(), a.GetSectorCount());
    EXPECT_EQ(b.GetVolumeID(), a.GetVolumeID());
    EXPECT_EQ(b.GetRootDirectory(), a.GetRootDirectory());
    EXPECT_EQ(b.GetBinPath(), chd.string());
    Bytes ra(kRaw), rb(kRaw);
    int differing = 0;
    for (uint32_t lba = 0; lba < a.GetSectorCount() && differing < 3; ++lba) {
        const bool raw_a = a.ReadRawSector(lba, ra.data());
        ASSERT_EQ(b.ReadRawSector(lba, rb.data()), raw_a) << lba;
        if (raw_a && ra != rb) ++differing, ADD_FAILURE() << "raw sector " << lba;
        ASSERT_TRUE(a.ReadSector(lba, ra.data())) << lba;
        ASSERT_TRUE(b.ReadSector(lba, rb.data())) << lba << ": " << b.LastError();
        if (!std::equal(ra.begin(), ra.begin() + kUser, rb.begin())) ++differing, ADD_FAILURE() << "sector " << lba;
        uint8_t qa[12], qb[12];
        bool va = false, vb = false;
        ASSERT_TRUE(a.ReadSubChannelQ(lba, qa, &va) && b.ReadSubChannelQ(lba, qb, &vb));
        EXPECT_EQ(std::memcmp(qa, qb, 12), 0) << lba;
    }
    const uint32_t end = a.GetSectorCount();
    EXPECT_FALSE(b.ReadSector(end, rb.data()));
    EXPECT_FALSE(b.ReadRawSector(end, rb.data()));
}

void expect_every_codec_reads_like(const std::filesystem::path& cue, const TempDir& dir,
                                   std::initializer_list<uint32_t> hunk_frames) {
    for (const char* codec : kCodecs) {
        for (uint32_t frames : hunk_frames) {
            SCOPED_TRACE(std::string(codec) + ", " + std::to_string(frames) + " frames a hunk");
            const auto chd = dir / (std::string(codec) + "_" + std::to_string(frames) + ".chd");
            std::string log;
            ASSERT_TRUE(chd_fixture::chdman_createcd(cue, chd, codec, frames, &log)) << log;
            expect_same_disc(cue, chd);
        }
    }
}

// A raw disc of `sectors` sectors in Mode 1 or Mode 2 Form 1, every sector
// with its EDC and parity as pressed, which chdman takes out and the reader
// must put back.
std::filesystem::path make_sealed_cue(const std::filesystem::path& dir, int mode, uint32_t sectors) {
    const uint32_t volume_sectors = uint32_t(standard_volume().build().size() / kUser);
    const Bytes bin = to_raw(standard_volume().pad_sectors(sectors - volume_sectors).build(), 0, mode);
    const std::string name = "mode" + std::to_string(mode);
    write_file(dir / (name + ".bin"), bin);
    write_text(dir / (name + ".cue"), "FILE \"" + name + ".bin\" BINARY\n  TRACK 01 " +
                                          (mode == 1 ? "MODE1" : "MODE2") + "/2352\n    INDEX 01 00:00:00\n");
    return dir / (name + ".cue");
}

// Frames whose sync and parity the reader rebuilt while reading every hunk.
uint64_t rebuilt_frames(const std::filesystem::path& chd) {
    PS1::CHDFile f;
    const char* why = "";
    EXPECT_TRUE(f.open(chd.string(), &why)) << why;
    std::vector<uint8_t> hunk(f.hunk_bytes());
    for (uint32_t h = 0; h < f.hunk_count(); ++h) EXPECT_TRUE(f.read_hunk(h, hunk.data(), &why)) << why;
    return f.ecc_restored_frames();
}

Bytes chdman_file(const TempDir& dir, const std::string& codec = "cdzl") {
    const auto cue = make_one_file_cue(dir.path());
    std::string log;
    EXPECT_TRUE(chd_fixture::chdman_createcd(cue, dir / "base.chd", codec, 8, &log)) << log;
    return read_file(dir / "base.chd");
}

// Opens `bytes` written as a .chd; returns LastError, or "" when it opened.
std::string open_error(const TempDir& dir, const Bytes& bytes) {
    write_file(dir / "t.chd", bytes);
    ISOReader r;
    if (r.Open((dir / "t.chd").string())) return "";
    EXPECT_FALSE(r.IsOpen());
    EXPECT_EQ(r.GetSectorCount(), 0u);
    return r.LastError();
}

}  // namespace

TEST(CHDImages, OneFileDiscWithIndex00PregapsEveryCodec) {
    TempDir dir("chd1");
    expect_every_codec_reads_like(make_one_file_cue(dir.path()), dir, {8, 3});
}

TEST(CHDImages, TwoFileDiscWithUnstoredPregapEveryCodec) {
    TempDir dir("chd2");
    expect_every_codec_reads_like(make_two_file_cue(dir.path()), dir, {4, 2});
}

TEST(CHDImages, SealedSectorsKeepTheirParityAndModeTwoParityIgnoresTheHeader) {
    for (int mode : {1, 2}) {
        SCOPED_TRACE(mode);
        Bytes s = to_raw(disc_fixture::pattern(kUser, 3), 1234, mode);
        EXPECT_TRUE(PS1::cd_ecc_verify(s.data()));
        // The EDC is a CRC: run over its own stored value it leaves zero.
        const size_t edc_from = mode == 1 ? 0 : 16, edc_at = mode == 1 ? 0x810 : 0x818;
        EXPECT_EQ(PS1::cd_edc_compute(&s[edc_from], edc_at + 4 - edc_from), 0u);
        Bytes moved = s;
        moved[14] ^= 0x01;  // another address
        EXPECT_EQ(PS1::cd_ecc_verify(moved.data()), mode == 2);
        Bytes damaged = s;
        damaged[600] ^= 0x40;
        EXPECT_FALSE(PS1::cd_ecc_verify(damaged.data()));
    }
}

TEST(CHDImages, ParityTakenOutIsRebuiltForMode1AndMode2Form1) {
    // As pressed discs are: every data sector carries EDC and parity, which
    // the CD codecs of chdman leave out (the FLAC codec keeps them).
    TempDir dir("chdecc");
    for (int mode : {1, 2}) {
        const auto cue = make_sealed_cue(dir.path(), mode, 327);
        for (const char* codec : {"cdzl", "cdlz", "cdfl"}) {
            for (uint32_t frames : {1u, 8u}) {
                SCOPED_TRACE("mode " + std::to_string(mode) + ", " + codec + ", " + std::to_string(frames));
                const auto chd = dir / (std::string(codec) + ".chd");
                std::string log;
                ASSERT_TRUE(chd_fixture::chdman_createcd(cue, chd, codec, frames, &log)) << log;
                expect_same_disc(cue, chd);
                ISOReader r;
                ASSERT_TRUE(r.Open(chd.string()));
                EXPECT_EQ(r.GetVolumeID(), "MYDISC");
                const uint64_t want = std::string(codec) == "cdfl" ? 0 : 327;
                EXPECT_EQ(rebuilt_frames(chd), want) << "chdman leaves out the parity it finds intact";
            }
        }
        // Our own Zstandard writer leaves parity out the same way.
        ISOReader src;
        ASSERT_TRUE(src.Open(cue.string()));
        write_file(dir / "z.chd", chd_fixture::write_cdzs_chd(src, 8));
        expect_same_disc(cue, dir / "z.chd");
        EXPECT_EQ(rebuilt_frames(dir / "z.chd"), 327u);
    }
}

TEST(CHDImages, DemoBootDiscEveryCodec) {
    const std::filesystem::path demo = std::filesystem::path(FENNREL_GUEST_DIR) / "demo.cue";
    if (!std::filesystem::exists(demo)) GTEST_SKIP() << "built without the guest programs";
    TempDir dir("chddemo");
    ISOReader cue;
    ASSERT_TRUE(cue.Open(demo.string()));
    uint8_t raw[kRaw];
    for (uint32_t lba = 0; lba < cue.GetSectorCount(); ++lba) {
        ASSERT_TRUE(cue.ReadRawSector(lba, raw));
        ASSERT_TRUE(PS1::cd_ecc_verify(raw)) << "sector " << lba << " of the demo disc lacks parity";
    }
    // psxdisc lists each CHD as it lists the cue/bin, but for the file names.
    auto listing = [](const std::filesystem::path& image) {
        int status = -1;
        const std::string out =
            fennrel_test::program_output({PSXDISC_EXE, image.string(), "--crc", "--q", "16", "--q", "100"}, &status);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
        std::string kept;
        std::istringstream in(out);
        for (std::string line; std::getline(in, line);)
            if (line.rfind("image: ", 0) != 0 && line.rfind("data file: ", 0) != 0) kept += line + "\n";
        return kept;
    };
    const std::string want = listing(demo);
    EXPECT_NE(want.find("volume: FENNREL_DEMO\nboot: BOOT = cdrom:\\FNRL_000.01;1\n"), std::string::npos) << want;
    for (const char* codec : {"none", "cdzl", "cdlz", "cdfl"}) {
        SCOPED_TRACE(codec);
        const auto chd = dir / (std::string(codec) + ".chd");
        std::string log;
        ASSERT_TRUE(chd_fixture::chdman_createcd(demo, chd, codec, 1, &log)) << log;
        expect_same_disc(demo, chd);
        EXPECT_EQ(listing(chd), want);
    }
    write_file(dir / "cdzs.chd", chd_fixture::write_cdzs_chd(cue, 1));
    expect_same_disc(demo, dir / "cdzs.chd");
    EXPECT_EQ(listing(dir / "cdzs.chd"), want);
}

TEST(CHDImages, CookedTracksReadTheirUserData) {
    // A cue of 2048-byte Mode 1 sectors becomes a CHD track of type MODE1
    // that stores the 2048 bytes alone: user data at byte 0, no raw form,
    // just like the 2048-byte file it came from.
    TempDir dir("chdcooked");
    write_file(dir / "iso.bin", standard_volume().pad_sectors(100).build());
    write_text(dir / "iso.cue", "FILE \"iso.bin\" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n");
    std::string log;
    ASSERT_TRUE(chd_fixture::chdman_createcd(dir / "iso.cue", dir / "iso.chd", "cdzl", 8, &log)) << log;
    expect_same_disc(dir / "iso.cue", dir / "iso.chd");
    ISOReader r;
    ASSERT_TRUE(r.Open((dir / "iso.chd").string()));
    EXPECT_EQ(r.GetVolumeID(), "MYDISC");
    uint8_t buf[64];
    EXPECT_EQ(r.ReadFile("SYSTEM.CNF", buf, sizeof buf), 38u);
}

TEST(CHDImages, ZstandardCodecFromOurOwnWriter) {
    // chdman 0.251 offers no Zstandard; the fixture writer makes CD
    // Zstandard hunks, copies of earlier hunks and its own map code.
    TempDir dir("chdzstd");
    for (auto cue : {make_one_file_cue(dir.path()), make_two_file_cue(dir.path())}) {
        for (uint32_t frames : {8u, 3u}) {
            SCOPED_TRACE(cue.filename().string() + ", " + std::to_string(frames));
            ISOReader src;
            ASSERT_TRUE(src.Open(cue.string()));
            write_file(dir / "z.chd", chd_fixture::write_cdzs_chd(src, frames));
            expect_same_disc(cue, dir / "z.chd");
            EXPECT_EQ(rebuilt_frames(dir / "z.chd"), 30u) << "the data track's sectors";
        }
    }
}

TEST(CHDImages, PlainZstandardAndOldTrackEntries) {
    // Plain Zstandard over whole hunks; and the older track entries, which
    // carry no pregaps: on a disc without pregaps they lay it out the same.
    TempDir dir("chdold");
    const auto cue = make_one_file_cue(dir.path());
    ISOReader src;
    ASSERT_TRUE(src.Open(cue.string()));
    write_file(dir / "z.chd", chd_fixture::write_cdzs_chd(src, 8, chd_fixture::kTagZstd));
    expect_same_disc(cue, dir / "z.chd");

    write_file(dir / "flat.bin", read_file(dir / "game.bin"));
    write_text(dir / "flat.cue", "FILE flat.bin BINARY\n TRACK 01 MODE2/2352\n  INDEX 01 00:00:00\n"
                                 " TRACK 02 AUDIO\n  INDEX 01 00:00:30\n TRACK 03 AUDIO\n  INDEX 01 00:03:00\n");
    ISOReader flat;
    ASSERT_TRUE(flat.Open((dir / "flat.cue").string()));
    write_file(dir / "old.chd", chd_fixture::write_cdzs_chd(flat, 8, chd_fixture::kTagCdZstd, true));
    expect_same_disc(dir / "flat.cue", dir / "old.chd");
}

TEST(CHDImages, DamagedHunkFailsEveryTimeItIsRead) {
    TempDir dir("chdflip");
    Bytes bytes = chdman_file(dir);
    // The first stored hunk (sectors 0..7, mostly zeros) is compressed; its
    // data starts right after the metadata, where the map header points.
    const uint64_t map_at = chd_fixture::be(&bytes[40], 8);
    const uint64_t first = chd_fixture::be(&bytes[map_at + 4], 6);
    bytes[first + 40] ^= 0x5A;
    write_file(dir / "flip.chd", bytes);
    ISOReader r;
    ASSERT_TRUE(r.Open((dir / "flip.chd").string())) << r.LastError();
    Bytes out(kRaw);
    EXPECT_FALSE(r.ReadRawSector(3, out.data()));
    EXPECT_STRNE(r.LastError(), "");
    EXPECT_FALSE(r.ReadRawSector(3, out.data()));  // no stale cache
    EXPECT_TRUE(r.ReadRawSector(100, out.data())) << r.LastError();
    EXPECT_FALSE(r.ReadSector(0, out.data()));
}

TEST(CHDImages, BadFilesAreRefusedWithAReason) {
    TempDir dir("chdbad");
    const Bytes good = chdman_file(dir);
    const uint64_t map_at = chd_fixture::be(&good[40], 8);
    struct Case {
        const char* what;
        std::function<void(Bytes&)> damage;
        const char* reason;
    };
    const std::vector<Case> cases = {
        {"truncated to half", [](Bytes& b) { b.resize(b.size() / 2); }, "truncated"},
        {"truncated inside the header", [](Bytes& b) { b.resize(100); }, "truncated"},
        {"not a CHD", [](Bytes& b) { b[0] = 'X'; }, "not a CHD"},
        {"version 4", [](Bytes& b) { chd_fixture::put_be(&b[12], 4, 4); }, "version 5"},
        {"hunk size 2,449", [](Bytes& b) { chd_fixture::put_be(&b[56], 2449, 4); }, "hunk size"},
        {"hunk size 2,449 in units of 1",
         [](Bytes& b) {
             chd_fixture::put_be(&b[56], 2449, 4);
             chd_fixture::put_be(&b[60], 1, 4);
         },
         "2,448"},
        {"hunk size of 4 GiB", [](Bytes& b) { chd_fixture::put_be(&b[56], 0xFFFFF670u, 4); }, "hunk size"},
        {"hunk size 0", [](Bytes& b) { chd_fixture::put_be(&b[56], 0, 4); }, "hunk size"},
        {"logical size of an exabyte", [](Bytes& b) { chd_fixture::put_be(&b[32], uint64_t(1) << 60, 8); }, "size"},
        {"a parent needed", [](Bytes& b) { b[110] = 1; }, "parent"},
        {"unknown codec", [](Bytes& b) { std::memcpy(&b[16], "avhu", 4); }, "codec"},
        {"map checksum", [&](Bytes& b) { b[map_at + 20] ^= 0x10; }, "map"},
        {"map length absurd", [&](Bytes& b) { chd_fixture::put_be(&b[map_at], 0x7FFFFFFF, 4); }, "map"},
        {"map beyond the end", [](Bytes& b) { chd_fixture::put_be(&b[40], uint64_t(1) << 40, 8); }, "truncated"},
        {"metadata beyond the end", [](Bytes& b) { chd_fixture::put_be(&b[48], b.size() - 4, 8); }, "metadata"},
        {"metadata in a loop", [](Bytes& b) { chd_fixture::put_be(&b[124 + 8], 124, 8); }, "metadata"},
        {"no track list", [](Bytes& b) { std::memcpy(&b[124], "XXXX", 4); }, "track"},
        {"track type unknown", [](Bytes& b) { std::memcpy(&b[124 + 16 + 14], "MODE9", 5); }, "track"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes b = good;
        c.damage(b);
        const std::string why = open_error(dir, b);
        EXPECT_NE(why.find(c.reason), std::string::npos) << why;
    }
    EXPECT_EQ(open_error(dir, good), "");
    // Our writer's file with an unknown codec name is refused too.
    ISOReader src;
    ASSERT_TRUE(src.Open(make_one_file_cue(dir.path()).string()));
    EXPECT_NE(open_error(dir, chd_fixture::write_cdzs_chd(src, 8, 0x61766875 /* avhu */)).find("codec"), std::string::npos);
}
