// Disc identity: the same disc as cue/bin and as CHD gives the same serial,
// region, TOC and CRC; the online-play expectation judges it; serial and
// region helpers; the TOC fingerprint and content digest.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include "core/checksums.h"
#include "media/disc_requirements.h"
#include "media/disc_roster.h"
#include "media/chd_fixture.h"
#include "media/disc_identity.h"
#include "media/iso_reader.h"

using namespace disc_fixture;
using namespace FennrelV4;

namespace {

// One file: a data track booting SLUS_123.45, two audio tracks with pregaps.
std::filesystem::path make_game(const std::filesystem::path& dir) {
    IsoBuilder iso("GAME DISC ");
    const std::string cnf = "BOOT = cdrom:\\SLUS_123.45;1\r\nTCB = 4\r\n";
    iso.add_file("SYSTEM.CNF", Bytes(cnf.begin(), cnf.end()));
    iso.add_file("SLUS_123.45", pattern(5000, 1));
    iso.pad_sectors(40);
    Bytes data = to_raw(iso.build(), 0);
    const uint32_t n = uint32_t(data.size() / kRaw);
    write_file(dir / "game.bin", concat({data, audio_sectors(120, 2), audio_sectors(60, 3)}));
    auto msf = [](uint32_t s) {
        char b[16];
        std::snprintf(b, sizeof b, "%02u:%02u:%02u", s / 4500, s / 75 % 60, s % 75);
        return std::string(b);
    };
    write_text(dir / "game.cue", "FILE \"game.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
                                 "  TRACK 02 AUDIO\n    INDEX 00 " + msf(n) + "\n    INDEX 01 " + msf(n + 75) +
                                     "\n  TRACK 03 AUDIO\n    INDEX 00 " + msf(n + 120) + "\n    INDEX 01 " +
                                     msf(n + 130) + "\n");
    return dir / "game.cue";
}

uint32_t zlib_crc(const Bytes& b) { return uint32_t(::crc32(0L, b.data(), uInt(b.size()))); }

}  // namespace

TEST(DiscIdentity, CueAndChdOfOneDiscAgree) {
    TempDir dir("ident");
    const auto cue = make_game(dir.path());
    std::string log;
    ASSERT_TRUE(chd_fixture::chdman_createcd(cue, dir / "game.chd", "cdzl", 8, &log)) << log;
    const uint32_t bin_crc = zlib_crc(read_file(dir / "game.bin"));

    const DiscIdentity a = identify_disc(cue.string(), "slus-12345", bin_crc, true, true, nullptr);
    const DiscIdentity b = identify_disc((dir / "game.chd").string(), "SLUS-12345", bin_crc, true, true, nullptr);
    for (const DiscIdentity* id : {&a, &b}) {
        SCOPED_TRACE(id->is_chd ? "chd" : "cue");
        EXPECT_TRUE(id->toc_opened);
        EXPECT_TRUE(id->image_opened);
        EXPECT_TRUE(id->has_iso_header);
        EXPECT_EQ(id->volume_id, "GAME DISC");
        EXPECT_EQ(id->boot_serial, "SLUS-12345");
        EXPECT_EQ(id->region, "NTSC-U");
        EXPECT_TRUE(id->expected_serial_given);
        EXPECT_TRUE(id->serial_matches);
        EXPECT_EQ(id->track_count, 3u);
        EXPECT_EQ(id->toc_fingerprint, a.toc_fingerprint);
        EXPECT_EQ(id->toc_fingerprint.size(), 64u);
        EXPECT_TRUE(id->crc_computed);
        EXPECT_EQ(id->crc32, bin_crc);  // the CHD's raw sectors are the .bin, audio swapped back
        EXPECT_TRUE(id->crc_matches);
        EXPECT_TRUE(id->netplay_ok);
        EXPECT_EQ(id->message, "");
    }
    EXPECT_EQ(a.leadout_lba, b.leadout_lba);
    EXPECT_TRUE(a.mounts_cue);
    EXPECT_TRUE(b.is_chd);

    // Another serial does not match; no CRC work unless asked for.
    const DiscIdentity c = identify_disc((dir / "game.chd").string(), "SLES-00001", 0, false, false, nullptr);
    EXPECT_FALSE(c.serial_matches);
    EXPECT_FALSE(c.crc_computed);
    EXPECT_EQ(c.region, "NTSC-U");  // from the boot serial, not the expected one

    // A CHD with a damaged hunk in its data track cannot be scanned.
    Bytes chd = read_file(dir / "game.chd");
    const uint64_t map_at = chd_fixture::be(&chd[40], 8);
    chd[chd_fixture::be(&chd[map_at + 4], 6) + 40] ^= 0x5A;
    write_file(dir / "bad.chd", chd);
    const DiscIdentity d = identify_disc((dir / "bad.chd").string(), "", 0, false, true, nullptr);
    EXPECT_TRUE(d.image_opened);
    EXPECT_FALSE(d.crc_computed);
}

TEST(DiscIdentity, NetplayExpectation) {
    TempDir dir("identnet");
    const auto cue = make_game(dir.path());
    ASSERT_TRUE(chd_fixture::chdman_createcd(cue, dir / "game.chd", "cdlz", 8));
    std::filesystem::create_directories(dir / "bare");
    std::filesystem::copy_file(dir / "game.bin", dir / "bare" / "game.bin");
    const DiscIdentity good = identify_disc(cue.string(), "", 0, false, false, nullptr);

    NetplayDiscExpect full;
    full.require_full_cue = true;
    NetplayDiscExpect four;
    four.track_count = 4;
    NetplayDiscExpect leadout;
    leadout.check_leadout = true;
    leadout.leadout_lba = good.leadout_lba + 1;
    NetplayDiscExpect exact{true, 3, true, good.leadout_lba, good.toc_fingerprint};
    NetplayDiscExpect other_fp;
    other_fp.toc_fingerprint = std::string(64, '0');
    const std::string leadout_text = "Disc lead-out LBA " + std::to_string(good.leadout_lba) + " != required " +
                                     std::to_string(good.leadout_lba + 1) + ".";
    struct Case {
        std::filesystem::path image;
        const NetplayDiscExpect* expect;
        const char* message;  // empty: accepted
    } cases[] = {
        {cue, &exact, ""},
        {dir / "game.chd", &exact, ""},
        {dir / "game.chd", &full, ""},  // a CHD is a complete dump
        {dir / "bare" / "game.bin", &full,
         "Netplay requires the full .cue (with all track files), not a bare .bin / incomplete dump."},
        {cue, &four, "Disc has 3 track(s); netplay requires 4 (use the supported multi-track .cue dump)."},
        {cue, &leadout, leadout_text.c_str()},
        {dir / "game.chd", &other_fp, "Disc TOC fingerprint does not match this build's required dump."},
        {dir / "nothing.cue", &exact, "Disc TOC could not be opened for netplay."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.image.string());
        const DiscIdentity id = identify_disc(c.image.string(), "", 0, false, false, c.expect);
        EXPECT_EQ(id.netplay_ok, std::string(c.message).empty());
        EXPECT_EQ(id.netplay_message, c.message);
    }
    // Without an expectation only an unreadable TOC withdraws online play.
    const DiscIdentity missing = identify_disc((dir / "nothing.chd").string(), "", 0, false, false, nullptr);
    EXPECT_FALSE(missing.netplay_ok);
    EXPECT_FALSE(missing.toc_opened);
    EXPECT_EQ(missing.message, "The disc image cannot be opened: the disc image does not exist.");
    // A FIFO or a folder as the image is named at once, never waited on; a
    // PBP package (whatever its name) is named for what it is.
    ASSERT_EQ(::mkfifo((dir / "fifo.iso").c_str(), 0600), 0);
    std::filesystem::create_directories(dir / "folder.iso");
    std::vector<uint8_t> pbp(4096, 0);
    std::memcpy(pbp.data(), "\0PBP\0\0\1\0", 8);
    write_file(dir / "EBOOT.PBP", pbp);
    write_file(dir / "renamed.bin", pbp);
    const char* const kPbp = "is a PBP package (a PlayStation Portable EBOOT), which is not read; convert it to a cue "
                             "sheet with its .bin, an ISO image or a CHD";
    const struct {
        const char* name;
        const char* why;
    } specials[] = {{"fifo.iso", "is not a regular file or a drive"},
                    {"folder.iso", "is a folder, not a file"},
                    {"EBOOT.PBP", kPbp},
                    {"renamed.bin", kPbp}};
    for (const auto& c : specials) {
        SCOPED_TRACE(c.name);
        const DiscIdentity id = identify_disc((dir / c.name).string(), "", 0, false, true, nullptr);
        EXPECT_FALSE(id.toc_opened);
        EXPECT_FALSE(id.image_opened);
        EXPECT_FALSE(id.crc_computed);
        EXPECT_EQ(id.message, std::string("The disc image cannot be opened: the disc image ") + c.why + ".");
    }
}

TEST(DiscIdentity, AudioOnlyAndSerialElsewhere) {
    TempDir dir("identaudio");
    write_file(dir / "cdda.bin", audio_sectors(40, 1));
    write_text(dir / "cdda.cue", "FILE cdda.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n");
    const DiscIdentity a = identify_disc((dir / "cdda.cue").string(), "SCES-01234", 0, false, false, nullptr);
    EXPECT_TRUE(a.toc_opened);
    EXPECT_FALSE(a.has_iso_header);
    EXPECT_EQ(a.message, "No ISO9660 CD001 header was found at the standard PS1 disc locations.");
    EXPECT_EQ(a.region, "PAL");

    // A SYSTEM.CNF naming PROG.EXE gives no boot serial, but the expected
    // serial's file-name form anywhere in the first 16 MiB still matches.
    IsoBuilder iso;
    const std::string cnf = "BOOT = cdrom:PROG.EXE;1\n";
    iso.add_file("SYSTEM.CNF", Bytes(cnf.begin(), cnf.end()));
    const std::string note = "made for ABCD_123.45";
    iso.add_file("README.TXT", Bytes(note.begin(), note.end()));
    write_file(dir / "game.iso", iso.build());
    const DiscIdentity b = identify_disc((dir / "game.iso").string(), "abcd-12345", 0, false, false, nullptr);
    EXPECT_TRUE(b.has_iso_header);
    EXPECT_EQ(b.boot_serial, "");
    EXPECT_TRUE(b.serial_matches);
    EXPECT_EQ(b.region, "");  // ABCD is no known prefix
}

// The image's first bytes are scanned through a window of 16 KiB: a boot
// path or an expected serial put at every place across the first window's
// end, a path whose slashes run past it, and a path without a serial before
// the one with it give what a scan of the whole image at once gives.
TEST(DiscIdentity, ScanAcrossWindowEdges) {
    TempDir dir("identwindow");
    const size_t kEdge = 16u << 10;
    const struct {
        const char* name;
        std::string text;
        const char* expected;  // the expected serial given
        const char* serial;    // the boot serial found
        bool matches;
    } cases[] = {
        {"path", "cdrom:\\SLES_987.65;1", "", "SLES-98765", false},
        {"slashes", "cdrom:" + std::string(40, '/') + "SCES_111.11;1", "", "SCES-11111", false},
        {"path without serial first", "cdrom:\\NOPE.EXE cdrom:\\SLPM_860.01", "", "SLPM-86001", false},
        {"unit number", "cdrom0:\\SLES_987.65;1", "", "SLES-98765", false},
        {"expected", "made for ABCD_123.45", "abcd-12345", "", true},
        {"expected as given", "ABCD-12345", "ABCD-12345", "", true},
        {"expected absent", "nothing here", "ABCD-12345", "", false},
    };
    IsoBuilder iso;
    const std::string cnf = "BOOT = cdrom:PROG.EXE;1\n";
    iso.add_file("SYSTEM.CNF", Bytes(cnf.begin(), cnf.end()));
    iso.add_file("FILLER.BIN", Bytes(100u << 10, uint8_t('x')));
    const Bytes base = iso.build();
    for (const auto& c : cases) {
        for (size_t at = kEdge - c.text.size() - 2; at <= kEdge + 2; ++at) {
            // The first 16 sectors are the system area, free for any bytes.
            Bytes image = base;
            ASSERT_LE(at + c.text.size(), 16u * 2048u);
            std::copy(c.text.begin(), c.text.end(), image.begin() + std::ptrdiff_t(at));
            write_file(dir / "scan.iso", image);
            const DiscIdentity id = identify_disc((dir / "scan.iso").string(), c.expected, 0, false, false, nullptr);
            const std::string where = std::string(c.name) + " at " + std::to_string(at);
            EXPECT_TRUE(id.has_iso_header) << where;
            EXPECT_EQ(id.boot_serial, c.serial) << where;
            EXPECT_EQ(id.boot_serial, scan_boot_serial(std::string_view(
                                          reinterpret_cast<const char*>(image.data()), image.size())))
                << where;
            if (*c.expected) {
                EXPECT_EQ(id.serial_matches, c.matches) << where;
            }
        }
    }
}

TEST(DiscIdentity, SerialsAndRegions) {
    const struct {
        const char* text;
        const char* serial;
    } scans[] = {
        {"BOOT = cdrom:\\SLUS_123.45;1", "SLUS-12345"},
        {"BOOT=CDROM://scps_100.01;1", "SCPS-10001"},
        {"BOOT = cdrom:\\DIR\\SLES_987.65;1", "SLES-98765"},
        {"BOOT = cdrom:PROG.EXE;1", ""},
        {"cdrom:", ""},
        {"x cdrom:\\NOPE cdrom:\\SLPM_860.01", "SLPM-86001"},  // the first that names a serial
        {"BOOT = CDROM0:\\SCES_123.45;1", "SCES-12345"},      // the drive's unit number
        {"BOOT = cdrom0:PROG.EXE", ""},
        {"cdrom1:\\SLUS_123.45;1", ""},
    };
    for (const auto& s : scans) EXPECT_EQ(scan_boot_serial(s.text), s.serial) << s.text;
    const struct {
        const char* serial;
        const char* region;
    } regions[] = {{"SLUS-00001", "NTSC-U"}, {"lsp9", "NTSC-U"},   {"SCED-1", "PAL"},    {"sled", "PAL"},
                   {"ESPM-1", "NTSC-J"},     {"SLPM", "NTSC-J"},   {"ABCD-12345", ""}, {"SLU", ""}};
    for (const auto& r : regions) EXPECT_EQ(region_from_serial(r.serial), r.region) << r.serial;
    const struct {
        const char* in;
        const char* key;
    } keys[] = {{"ABCD12345", "ABCD-12345"}, {"abcd_123.45", "ABCD-12345"}, {"ABCDE12345", "ABCD-12345"},
                {"SLUS-1234", "SLUS-1234"},  {"prog.exe", "PROG.EXE"}};
    for (const auto& k : keys) EXPECT_EQ(disc_roster_serial_key(k.in), k.key) << k.in;
}

TEST(DiscRequirements, FingerprintAndContentDigest) {
    TempDir dir("discreq");
    const auto cue = make_one_file_cue(dir.path());
    ASSERT_TRUE(chd_fixture::chdman_createcd(cue, dir / "a.chd", "cdzl", 8));
    ASSERT_TRUE(chd_fixture::chdman_createcd(cue, dir / "b.chd", "cdfl", 3));
    PS1::ISOReader r;
    ASSERT_TRUE(r.Open(cue.string()));
    // The fingerprint's text is a stored format: pin it.
    const std::string text =
        "fennrel-toc-v1\ntracks=3\nleadout=255\nt=1,a=0,start=0,pregap=0\nt=2,a=1,start=180,pregap=30\n"
        "t=3,a=1,start=235,pregap=225\n";
    unsigned char d[32];
    psx_sha256_compute(text.data(), text.size(), d);
    char hex[65];
    sha256_hex(d, hex);
    const std::string fp = disc_toc_fingerprint(r);
    EXPECT_EQ(fp, hex);

    // A CHD is digested over its decoded sectors: two codecs, one digest,
    // equal to the .bin they came from.
    std::string da, db, dbin, error;
    ASSERT_TRUE(disc_content_sha256((dir / "a.chd").string(), da, &error)) << error;
    ASSERT_TRUE(disc_content_sha256((dir / "b.chd").string(), db, &error)) << error;
    ASSERT_TRUE(disc_content_sha256((dir / "game.bin").string(), dbin, &error)) << error;
    EXPECT_EQ(da, db);
    EXPECT_EQ(da, dbin);
    EXPECT_FALSE(disc_content_sha256((dir / "none.chd").string(), da, &error));
    EXPECT_EQ(error, "cannot decode image fingerprint: " + (dir / "none.chd").string());

    std::string reason;
    EXPECT_TRUE(required_disc_content_matches((dir / "a.chd").string(), {dbin}, &reason, {fp}));
    EXPECT_TRUE(required_disc_content_matches("", {}, &reason, {}));
    EXPECT_FALSE(required_disc_content_matches((dir / "a.chd").string(), {std::string(64, 'f')}, &reason, {fp}));
    EXPECT_EQ(reason, "Unsupported disc image. Use the verified original disc; apply changes through Mods. "
                      "Disc SHA-256: " + dbin);
    EXPECT_FALSE(required_disc_content_matches((dir / "a.chd").string(), {}, &reason, {std::string(64, 'f')}));
    EXPECT_EQ(reason, "Unsupported disc layout. Use the original disc and track layout; apply changes through Mods.");
    EXPECT_FALSE(required_disc_content_matches((dir / "none.chd").string(), {}, &reason, {fp}));
    EXPECT_EQ(reason, "Cannot verify the required original disc layout. Select the original supported disc image.");
}

// A cue sheet's digest is the data it names, file by file in track order:
// renaming the files (and so the sheet's text) keeps it, another .bin
// behind the same sheet text changes it, a one-file sheet has its .bin's
// digest, and a FIFO named as a track file is refused without waiting.
TEST(DiscRequirements, CueDigestFollowsTheDataNotTheNames) {
    TempDir dir("cuedigest");
    const auto cue = make_two_file_cue(dir.path());
    std::string digest, error;
    ASSERT_TRUE(disc_content_sha256(cue.string(), digest, &error)) << error;
    const Bytes t1 = read_file(dir / "split (Track 1).bin"), t2 = read_file(dir / "split (Track 2).bin");
    const Bytes joined = concat({t1, t2});
    unsigned char d[32];
    psx_sha256_compute(joined.data(), joined.size(), d);
    char hex[65];
    sha256_hex(d, hex);
    EXPECT_EQ(digest, hex);

    std::filesystem::create_directories(dir / "renamed");
    write_file(dir / "renamed" / "a.bin", t1);
    write_file(dir / "renamed" / "b.bin", t2);
    write_text(dir / "renamed" / "other.cue",
               "FILE \"a.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
               "FILE \"b.bin\" BINARY\n  TRACK 02 AUDIO\n    PREGAP 00:02:00\n    INDEX 01 00:00:00\n");
    std::string renamed;
    ASSERT_TRUE(disc_content_sha256((dir / "renamed" / "other.cue").string(), renamed, &error)) << error;
    EXPECT_EQ(renamed, digest);

    // The same sheet text over other data.
    Bytes changed = t2;
    changed[100] ^= 0xFF;
    write_file(dir / "renamed" / "b.bin", changed);
    ASSERT_TRUE(disc_content_sha256((dir / "renamed" / "other.cue").string(), renamed, &error)) << error;
    EXPECT_NE(renamed, digest);

    // One file: the sheet and its .bin agree.
    const auto one = make_one_file_cue(dir.path());
    std::string of_cue, of_bin;
    ASSERT_TRUE(disc_content_sha256(one.string(), of_cue, &error)) << error;
    ASSERT_TRUE(disc_content_sha256((dir / "game.bin").string(), of_bin, &error)) << error;
    EXPECT_EQ(of_cue, of_bin);

    // A FIFO in a track file's place is never opened: the sheet counts as
    // broken (as with a missing track) and its data track alone is digested,
    // which is not the disc's digest.
    std::filesystem::remove(dir / "renamed" / "b.bin");
    ASSERT_EQ(::mkfifo((dir / "renamed" / "b.bin").c_str(), 0600), 0);
    std::string with_fifo;
    if (disc_content_sha256((dir / "renamed" / "other.cue").string(), with_fifo, &error)) {
        EXPECT_NE(with_fifo, digest);
    }
}

// An image that is no regular file is refused at once with why: a FIFO
// would wait for ever and a link to /dev/zero never end. The same for a
// cue sheet that cannot be read.
TEST(DiscRequirements, ImagesThatAreNoRegularFilesAreRefusedByName) {
    TempDir dir("cuespecial");
    std::filesystem::create_directories(dir / "folder.bin");
    ASSERT_EQ(::mkfifo((dir / "fifo.bin").c_str(), 0600), 0);
    std::filesystem::create_symlink("/dev/zero", dir / "zero.bin");
    ASSERT_EQ(::mkfifo((dir / "fifo.cue").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((dir / "fifo.cue.bin").c_str(), 0600), 0);
    const struct {
        const char* file;
        const char* why;
    } cases[] = {
        {"folder.bin", "(it is a folder)"},
        {"fifo.bin", "(it is a FIFO)"},
        {"zero.bin", "(it is a character device)"},
        {"fifo.cue", "(it is a FIFO)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        std::string digest, error;
        EXPECT_FALSE(disc_content_sha256((dir / c.file).string(), digest, &error));
        EXPECT_NE(error.find("cannot fingerprint image: "), std::string::npos) << error;
        EXPECT_NE(error.find(c.why), std::string::npos) << error;
        EXPECT_TRUE(digest.empty());
    }
}
