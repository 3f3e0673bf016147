// Donor media: the player's own files loaded as verified, normalised bytes
// (plain files, N64 cartridges in every byte order, discs as user data or
// raw Mode-2 sectors), and file lookups in a loaded Mode-2 donor.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "media/disc_fixture.h"
#include "mods/package/manifest_rules.h"
#include "mods/resolve/donor_media.h"

using namespace FennrelV4;
namespace fs = std::filesystem;
using disc_fixture::Bytes;

namespace {

// Outcome of one load, kept together so a test can check the flag, the reason and the data of the
// same call. The tests dereference bytes only after asserting ok.
struct Loaded {
    bool ok;
    std::string error;
    ModMediaBytes bytes;
};

Loaded load(const fs::path& path, const std::string& format, uint64_t size, const std::string& sha) {
    Loaded l;
    // The size and digest describe the normalised bytes, not the file as stored: a byte-swapped
    // cartridge is checked against its big-endian digest, and a raw disc against that of its
    // 2048-byte user data.
    l.ok = load_mod_media(path, format, size, sha, l.bytes, &l.error);
    return l;
}

Bytes n64_big_endian(size_t n) {
    Bytes b = disc_fixture::pattern(n, 7);
    // The first four bytes are what tells the byte orders apart, so they replace the pattern's
    // own; n must be at least 4.
    b[0] = 0x80, b[1] = 0x37, b[2] = 0x12, b[3] = 0x40;
    return b;
}

Bytes iso_with_files(uint32_t pad) {
    disc_fixture::IsoBuilder b("DONOR");
    // Neither file fills its last 2048-byte sector: 3000 bytes take two sectors and 5000 take
    // three, so a lookup or read that rounded up to whole sectors would show.
    b.add_file("A.TXT", disc_fixture::pattern(3000, 1));
    b.add_file("DIR/B.BIN", disc_fixture::pattern(5000, 2));
    b.pad_sectors(pad);
    return b.build();
}

// The 2336-byte Mode-2 sectors of raw Mode 2 Form 1 sectors.
Bytes mode2_of(const Bytes& raw) {
    Bytes out;
    // Skips the 12 sync and 4 header bytes of each sector and keeps the other 2336, from the
    // subheader on. The input must be whole 2352-byte sectors, since a partial last one would
    // still enter the loop.
    for (size_t s = 0; s * 2352 < raw.size(); ++s)
        out.insert(out.end(), raw.begin() + std::ptrdiff_t(s * 2352 + 16), raw.begin() + std::ptrdiff_t(s * 2352 + 2352));
    return out;
}

}  // namespace

TEST(ModDonor, FilesAndCartridges) {
    fennrel_test::TempFolder dir("mods_donor");
    const fs::path d = dir.path();
    const Bytes plain = disc_fixture::pattern(100, 3);
    disc_fixture::write_file(d / "plain.bin", plain);
    const std::string plain_sha = fingerprint_text(plain);
    Loaded ok = load(d / "plain.bin", "file", 100, plain_sha);
    ASSERT_TRUE(ok.ok) << ok.error;
    EXPECT_EQ(*ok.bytes, plain);
    EXPECT_EQ(load(d / "plain.bin", "file", 101, plain_sha).error, "donor file size does not match");
    EXPECT_EQ(load(d / "plain.bin", "file", 0, plain_sha).error, "invalid donor size or SHA-256");
    // Right length but upper case, so it is refused as malformed; the lower-case one below is well
    // formed and gets as far as the comparison.
    EXPECT_EQ(load(d / "plain.bin", "file", 100, std::string(64, 'A')).error, "invalid donor size or SHA-256");
    EXPECT_EQ(load(d / "plain.bin", "file", 100, std::string(64, 'a')).error, "donor SHA-256 does not match");
    EXPECT_EQ(load(d / "plain.bin", "tape", 100, plain_sha).error, "unsupported donor media format");
    EXPECT_FALSE(load(d / "missing.bin", "file", 100, plain_sha).error.empty());
    // A FIFO as the donor is refused with a reason, never waited on.
    ASSERT_EQ(::mkfifo((d / "fifo.bin").c_str(), 0600), 0);
    // Opening a FIFO for reading normally blocks until a writer appears, and here there is none,
    // so a plain blocking open would hang the test instead of failing it.
    const Loaded fifo = load(d / "fifo.bin", "file", 100, plain_sha);
    EXPECT_FALSE(fifo.ok);
    EXPECT_FALSE(fifo.error.empty());

    const Bytes be = n64_big_endian(128);
    const std::string be_sha = fingerprint_text(be);
    Bytes swapped = be, reversed = be;
    for (size_t i = 0; i < be.size(); i += 2) std::swap(swapped[i], swapped[i + 1]);
    // Pairs swapped give 37 80 40 12 at the start, and whole words reversed give 40 12 37 80. All
    // three images must load as the same 80 37 12 40 data.
    for (size_t i = 0; i < be.size(); i += 4) std::swap(reversed[i], reversed[i + 3]), std::swap(reversed[i + 1], reversed[i + 2]);
    for (const auto& [name, image] : std::vector<std::pair<std::string, Bytes>>{{"be", be}, {"swap", swapped}, {"rev", reversed}}) {
        disc_fixture::write_file(d / name, image);
        const Loaded l = load(d / name, "n64-rom", 128, be_sha);
        ASSERT_TRUE(l.ok) << name << ": " << l.error;
        EXPECT_EQ(*l.bytes, be) << name;
    }
    // 100 bytes is a multiple of 4 and loads; 102 is not.
    for (size_t n : {63u, 102u}) {
        const Bytes odd = n64_big_endian(n);
        disc_fixture::write_file(d / "odd", odd);
        // Size and digest both match the file, so only the cartridge size rule can refuse it. 102
        // is even but leaves 2 over when divided by 4.
        EXPECT_EQ(load(d / "odd", "n64-rom", n, fingerprint_text(odd)).error, "invalid N64 ROM size") << n;
    }
    Bytes unknown = be;
    unknown[0] = 0;
    disc_fixture::write_file(d / "unknown", unknown);
    EXPECT_EQ(load(d / "unknown", "n64-rom", 128, be_sha).error, "unrecognized N64 ROM byte order");
}

TEST(ModDonor, DiscsAsUserDataAndAsMode2Sectors) {
    fennrel_test::TempFolder dir("mods_donor_disc");
    const fs::path d = dir.path();
    const Bytes iso = iso_with_files(180);
    const uint32_t sectors = uint32_t(iso.size() / 2048);
    disc_fixture::write_file(d / "cooked.iso", iso);
    const std::string iso_sha = fingerprint_text(iso);
    const Loaded cooked = load(d / "cooked.iso", "psx-disc", iso.size(), iso_sha);
    ASSERT_TRUE(cooked.ok) << cooked.error;
    EXPECT_EQ(*cooked.bytes, iso);
    EXPECT_EQ(load(d / "cooked.iso", "psx-disc", iso.size() + 2048, iso_sha).error, "donor data-track size does not match");
    // The size asked for is right for this many Mode-2 sectors, so the refusal comes from the
    // source: 2048-byte sectors no longer hold their subheaders.
    EXPECT_EQ(load(d / "cooked.iso", "psx-mode2", uint64_t(sectors) * 2336, iso_sha).error,
              "donor requires raw Mode-2 sectors (BIN/CUE or raw ISO); cooked ISO loses XA media");
    EXPECT_EQ(load(d / "nothing.cue", "psx-disc", iso.size(), iso_sha).error, "cannot open donor disc");

    // A data track with an audio track after it: the data track ends where
    // track 2's pregap begins.
    const Bytes raw = disc_fixture::to_raw(iso, 0);
    disc_fixture::write_file(d / "game.bin", disc_fixture::concat({raw, disc_fixture::audio_sectors(300, 9)}));
    // The pregap is 150 frames, two seconds at 75 a second. With 200 data sectors, INDEX 00 would
    // be 00:02:50 and INDEX 01, at frame 350, 00:04:50. Ending the data track at INDEX 01 would
    // make it 150 sectors too long.
    const uint32_t frames = sectors + 150;
    char index1[16];
    std::snprintf(index1, sizeof index1, "%02u:%02u:%02u", frames / 75 / 60, frames / 75 % 60, frames % 75);
    char index0[16];
    std::snprintf(index0, sizeof index0, "%02u:%02u:%02u", sectors / 75 / 60, sectors / 75 % 60, sectors % 75);
    disc_fixture::write_text(d / "game.cue", std::string("FILE \"game.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
                                                         "  TRACK 02 AUDIO\n    INDEX 00 ") +
                                                 index0 + "\n    INDEX 01 " + index1 + "\n");
    const Loaded user = load(d / "game.cue", "psx-disc", iso.size(), iso_sha);
    ASSERT_TRUE(user.ok) << user.error;
    EXPECT_EQ(*user.bytes, iso);

    const Bytes m2 = mode2_of(raw);
    const Loaded mode2 = load(d / "game.cue", "psx-mode2", m2.size(), fingerprint_text(m2));
    ASSERT_TRUE(mode2.ok) << mode2.error;
    EXPECT_EQ(*mode2.bytes, m2);
    EXPECT_EQ(load(d / "game.cue", "psx-mode2", m2.size() + 2336, fingerprint_text(m2)).error,
              "Mode-2 donor data-track size does not match");
}

TEST(ModDonor, Mode2DiscFindsAndReadsFiles) {
    Bytes m2 = mode2_of(disc_fixture::to_raw(iso_with_files(4), 0));
    // The view is built on m2's buffer, so m2 must not be resized while disc is in use; the edit
    // further down is made in place and disc has to see it.
    ModMode2Disc disc{m2.data(), m2.size()};
    uint32_t lba = 0, size = 0;
    ASSERT_TRUE(disc.find("A.TXT", lba, size));
    EXPECT_EQ(size, 3000u);
    for (const char* same : {"a.txt", "/A.TXT", "\\a.TxT"}) {
        uint32_t l2 = 0, s2 = 0;
        EXPECT_TRUE(disc.find(same, l2, s2)) << same;
        EXPECT_EQ(l2, lba) << same;
    }
    // Dot segments are not resolved, a directory is not a file, and a file cannot be a path's
    // parent. The failed calls share lba and size, which are looked up afresh before their next
    // use.
    for (const char* bad : {"./A.TXT", "DIR", "A.TXT/X", "NONE.BIN", "", "DIR/../A.TXT"})
        EXPECT_FALSE(disc.find(bad, lba, size)) << bad;
    Bytes bytes;
    ASSERT_TRUE(disc.read("dir/b.bin", bytes));
    EXPECT_EQ(bytes, disc_fixture::pattern(5000, 2));
    // A Form 2 sector inside the file's extent.
    ASSERT_TRUE(disc.find("DIR/B.BIN", lba, size));
    // Byte 2 of a Mode-2 sector is the subheader's submode, and 0x20 in it marks Form 2. The file
    // spans three sectors, so lba + 1 is its middle one and a check of the first alone would miss
    // it.
    m2[size_t(lba + 1) * 2336 + 2] |= 0x20;
    EXPECT_FALSE(disc.read("DIR/B.BIN", bytes));
    // The buffer still held the 5000 bytes of the earlier read, so this shows that a failed read
    // clears it.
    EXPECT_TRUE(bytes.empty());
    // Views too small or not whole sectors find nothing.
    EXPECT_FALSE((ModMode2Disc{m2.data(), 16 * 2336}).find("A.TXT", lba, size));
    EXPECT_FALSE((ModMode2Disc{m2.data(), m2.size() - 1}).find("A.TXT", lba, size));
    EXPECT_FALSE((ModMode2Disc{}).find("A.TXT", lba, size));
}
