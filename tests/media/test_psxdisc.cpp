// The psxdisc inspector prints each fixture's facts.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>

#include "command_output.h"
#include "core/checksums.h"
#include "media/chd_fixture.h"
#include "media/disc_fixture.h"

using namespace disc_fixture;

namespace {

// Runs the disc inspector as a child process and checks what it prints and how it exits. Each test
// builds small images in its own temporary folder, hands their paths to psxdisc() and searches the
// captured text for whole lines or line beginnings. The first test also carries facts from one run
// to the next: the fingerprint and checksum found for a cue sheet are demanded again of the CHD
// made from it. The second pairs bad input with a status, 1 where the image is refused and 2 where
// the arguments are, so its files must exist before its loop runs.
struct ToolRun {
    int status = -1;
    std::string out;
};

// The program's path goes first in argv and each argument stays an element of its own. A child
// that ends by a signal has no exit status, so it is reported as -1, which none of the expected
// values 0, 1 and 2 can match.
ToolRun psxdisc(const std::vector<std::string>& args) {
    ToolRun r;
    int st = -1;
    std::vector<std::string> argv{PSXDISC_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    r.out = fennrel_test::program_output(argv, &st);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}


// The newline added to each expected text pins the end of the line: "leadout: 255" is not
// satisfied by "leadout: 2550". Callers therefore pass lines without their newline.
void expect_lines(const std::string& out, std::initializer_list<const char*> lines) {
    for (const char* l : lines) EXPECT_NE(out.find(std::string(l) + "\n"), std::string::npos) << l << "\n--\n" << out;
}

}  // namespace

TEST(Psxdisc, PrintsTheFactsOfEachImage) {
    TempDir dir("psxdisc");
    // Sector 30 lies in the pregap of track 2, 180 is that track's start, 255 is the lead-out's
    // first sector and 449849 the last one accepted.
    ToolRun one = psxdisc({make_one_file_cue(dir.path()).string(), "--q", "0", "--q", "30", "--q", "180", "--q", "255",
                           "--q", "449849", "--crc"});
    EXPECT_EQ(one.status, 0) << one.out;
    // The pregap figure is the sector where the pregap begins, not its length: track 2 has its
    // pregap from 30 and its start at 180, which makes 150 sectors.
    expect_lines(one.out, {"tracks: 3", "track 1: data start 0 pregap 0", "track 2: audio start 180 pregap 30",
                           "track 3: audio start 235 pregap 225", "leadout: 255", "volume: MYDISC",
                           "boot: BOOT = cdrom:\\SLUS_000.01;1", "serial: SLUS-00001", "region: NTSC-U",
                           "q 0: 41 01 01 00 00 00 00 00 02 00 28 32"});
    // In a pregap the index is 00 and the track time counts down to the start: 180 - 30 = 150
    // sectors, 00:02:00. The absolute time runs 150 sectors ahead of the sector number, so 30
    // gives 180, 00:02:30. The search stops before the two closing bytes.
    EXPECT_NE(one.out.find("q 30: 01 02 00 00 02 00 00 00 02 30 "), std::string::npos) << one.out;
    char crc_line[32];
    const Bytes game_bin = read_file(dir / "game.bin");
    // The expected checksum is computed here from the track file itself, so it follows the fixture
    // if its contents change.
    std::snprintf(crc_line, sizeof crc_line, "crc32: %08x", crc32_compute(game_bin.data(), game_bin.size()));
    expect_lines(one.out, {crc_line});
    const size_t fp_at = one.out.find("toc fingerprint: ");
    // Must stop the test on a miss, since substr() throws when it starts at npos.
    ASSERT_NE(fp_at, std::string::npos) << one.out;
    // Cut before the newline, because expect_lines() adds one when the line is looked for again in
    // the CHD's output.
    const std::string fp_line = one.out.substr(fp_at, one.out.find('\n', fp_at) - fp_at);
    EXPECT_NE(one.out.find("q 180: 01 02 01 00 00 00 00 00 04 30 "), std::string::npos) << one.out;
    // The lead-out is track AAh, index 01, timed from its start, up to the
    // last sector a Q time can name (absolute 99:59:74; past it the tool
    // refuses the sector, see RefusesBadImagesAndArguments).
    EXPECT_NE(one.out.find("q 255: 01 aa 01 00 00 00 00 00 05 30 "), std::string::npos) << one.out;
    // 449849 + 150 = 449999 sectors is 99:59:74. Counted from the lead-out, 449849 - 255 = 449594
    // sectors is 99:54:44.
    EXPECT_NE(one.out.find("q 449849: 01 aa 01 99 54 44 00 99 59 74 "), std::string::npos) << one.out;

    // The CHD of the same disc shows the same facts.
    std::string log;
    // Needs the sheet and track file written by the first run's fixture. The runs below read the
    // result, so a failed conversion ends the test here with the converter's log.
    ASSERT_TRUE(chd_fixture::chdman_createcd(dir / "game.cue", dir / "game.chd", "cdzl", 8, &log)) << log;
    ToolRun chd = psxdisc({(dir / "game.chd").string(), "--q", "0", "--q", "30", "--q", "180", "--q", "255", "--crc"});
    EXPECT_EQ(chd.status, 0) << chd.out;
    expect_lines(chd.out, {"tracks: 3", "track 1: data start 0 pregap 0", "track 2: audio start 180 pregap 30",
                           "track 3: audio start 235 pregap 225", "leadout: 255", "volume: MYDISC",
                           "boot: BOOT = cdrom:\\SLUS_000.01;1", "serial: SLUS-00001", "region: NTSC-U",
                           fp_line.c_str(), crc_line, "q 0: 41 01 01 00 00 00 00 00 02 00 28 32"});
    // A CHD is its own data file, while the split sheet further down names the file of its first
    // track.
    EXPECT_NE(chd.out.find("data file: " + (dir / "game.chd").string()), std::string::npos) << chd.out;
    EXPECT_NE(chd.out.find("q 30: 01 02 00 00 02 00 00 00 02 30 "), std::string::npos) << chd.out;
    EXPECT_NE(chd.out.find("q 255: 01 aa 01 00 00 00 00 00 05 30 "), std::string::npos) << chd.out;

    ToolRun two = psxdisc({make_two_file_cue(dir.path()).string()});
    EXPECT_EQ(two.status, 0) << two.out;
    expect_lines(two.out, {"tracks: 2", "track 2: audio start 180 pregap 30", "leadout: 200", "volume: MYDISC"});
    EXPECT_NE(two.out.find("data file: " + (dir / "split (Track 1).bin").string()), std::string::npos);

    ToolRun iso = psxdisc({make_iso(dir.path(), "ISO TEST").string(), "--q", "0"});
    EXPECT_EQ(iso.status, 0) << iso.out;
    // The volume was made as "ISO TEST" and is expected without its space.
    expect_lines(iso.out, {"tracks: 1", "volume: ISOTEST", "boot: BOOT = cdrom:\\SLUS_000.01;1",
                           "q 0: 41 01 01 00 00 00 00 00 02 00 28 32"});
    // Files are listed only on request, and this run did not pass --files.
    EXPECT_EQ(iso.out.find("file SYSTEM.CNF"), std::string::npos) << iso.out;

    // --files: every file with its first sector and size, each as the
    // image's own directory records give them (the sector read back holds
    // the file's first bytes).
    ToolRun files = psxdisc({make_iso(dir.path(), "ISO TEST").string(), "--files"});
    EXPECT_EQ(files.status, 0) << files.out;
    const Bytes image = read_file(dir / "game.iso");
    // An ASSERT in this lambda leaves only the lambda, so one missing file does not keep the next
    // ones from being checked.
    auto first_bytes_at = [&](const std::string& name, uint32_t size, const Bytes& want) {
        const std::string head = "file " + name + " lba ";
        const size_t at = files.out.find(head);
        ASSERT_NE(at, std::string::npos) << files.out;
        unsigned lba = 0, got_size = 0;
        ASSERT_EQ(std::sscanf(files.out.c_str() + at + head.size(), "%u size %u", &lba, &got_size), 2) << files.out;
        EXPECT_EQ(got_size, size) << name;
        // Widened to 64 bits before multiplying, so that a wrong, huge sector number cannot wrap
        // around and pass; the comparison below would then read outside the image.
        ASSERT_LE(uint64_t(lba) * 2048 + want.size(), image.size()) << name;
        EXPECT_TRUE(std::equal(want.begin(), want.end(), image.begin() + ptrdiff_t(lba) * 2048)) << name;
    };
    first_bytes_at("SYSTEM.CNF", 38, Bytes{'B', 'O', 'O', 'T'});
    // The same lengths and seeds as the contents expected in the image. Sixteen bytes of each are
    // enough to tell the two files apart and to show that the sector is the right one.
    const Bytes exe = pattern(5000, 1), movie = pattern(3000, 2);
    first_bytes_at("SLUS_000.01", 5000, Bytes(exe.begin(), exe.begin() + 16));
    first_bytes_at("DATA/MOVIE.STR", 3000, Bytes(movie.begin(), movie.begin() + 16));
    EXPECT_NE(files.out.find("folder DATA/ lba "), std::string::npos) << files.out;

    // The track file of a multi-track sheet is inspected through its sheet.
    ToolRun bin = psxdisc({(dir / "game.bin").string()});
    EXPECT_EQ(bin.status, 0) << bin.out;
    expect_lines(bin.out, {"tracks: 3"});
    EXPECT_NE(bin.out.find("note: Mounting \"game.cue\" instead of \"game.bin\""), std::string::npos) << bin.out;

    // Audio only: no volume, no boot line.
    write_file(dir / "cdda.bin", audio_sectors(20, 1));
    write_text(dir / "cdda.cue", "FILE cdda.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n");
    ToolRun cdda = psxdisc({(dir / "cdda.cue").string(), "--q", "5"});
    EXPECT_EQ(cdda.status, 0) << cdda.out;
    expect_lines(cdda.out, {"track 1: audio start 0 pregap 0", "volume: (none)", "boot: (none)", "serial: (none)",
                            "region: (unknown)"});
    // Audio has 01 in the first byte where the data track has 41. Sector 5 is 00:00:05 in the
    // track and 00:02:05 absolute.
    EXPECT_NE(cdda.out.find("q 5: 01 01 01 00 00 05 00 00 02 05 "), std::string::npos) << cdda.out;
}

TEST(Psxdisc, RefusesBadImagesAndArguments) {
    TempDir dir("psxdisc");
    // The make_ calls write their files while this table is being built; the other rows only name
    // paths. x.iso and y.iso are not created in this test, so those rows expect the argument
    // complaint with status 2, not a missing image.
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string says;
    } cases[] = {
        {{make_missing_file_cue(dir.path()).string()}, 1, "references files that are not next to it: \"missing.bin\""},
        {{make_wave_cue(dir.path()).string()}, 1, "non-BINARY"},
        {{(dir / "none.iso").string()}, 1, "does not exist"},
        {{(dir / "game.chd").string()}, 1, "not a CHD image"},
        {{}, 2, "usage: psxdisc"},
        {{(dir / "x.iso").string(), "--q"}, 2, "--q needs a sector number"},
        {{(dir / "x.iso").string(), "--q", "-1"}, 2, "--q needs a sector number"},
        {{(dir / "x.iso").string(), "--q", "4294967296"}, 2, "--q needs a sector number"},
        // Past 99:59:74 a Q time would wrap: refused with the disc's length.
        {{make_one_file_cue(dir.path()).string(), "--q", "449850"}, 2,
         "--q 449850 is past the last sector a Q time can name (449849, time 99:59:74); this disc's lead-out "
         "starts at sector 255\n"},
        {{make_one_file_cue(dir.path()).string(), "--q", "0", "--q", "4294967295"}, 2,
         "--q 4294967295 is past the last sector a Q time can name"},
        {{(dir / "x.iso").string(), "--frobnicate"}, 2, "unknown option"},
        {{(dir / "x.iso").string(), (dir / "y.iso").string()}, 2, "one image at a time: " + (dir / "y.iso").string()},
        {{(dir / "cut.iso").string(), "--files"}, 1, "cut.iso is cut short: its volume declares "},
        {{(dir / "cut.iso").string()}, 1, "the image holds 20\n"},
        {{(dir / "stub.iso").string()}, 1, "stub.iso is cut short: it holds no whole sector"},
        // Cut before the volume descriptor: nothing there to declare a size.
        {{(dir / "head.iso").string()}, 1,
         "head.iso is cut short: its data track ends at sector 16, before the ISO 9660 volume descriptor at "
         "sector 16\n"},
        {{(dir / "one.iso").string()}, 1, "one.iso is cut short: its data track ends at sector 1, before"},
        {{(dir / "head17.iso").string(), "--files"}, 1, "head17.iso is cut short: its volume declares "},
    };
    write_file(dir / "game.chd", Bytes(64, 0));  // no CHD signature
    // An image cut short opens, and is named as such after its facts.
    Bytes cut = read_file(make_iso(dir.path(), "CUT"));
    // Makes sure that the first resize really cuts; a smaller image would be padded with zeros
    // instead.
    ASSERT_GT(cut.size(), 20u * 2048);
    cut.resize(20 * 2048);
    write_file(dir / "cut.iso", cut);
    cut.resize(17 * 2048);
    write_file(dir / "head17.iso", cut);
    cut.resize(16 * 2048);
    write_file(dir / "head.iso", cut);
    cut.resize(2048);
    write_file(dir / "one.iso", cut);
    cut.resize(1000);
    write_file(dir / "stub.iso", cut);
    for (const Case& c : cases) {
        std::string trace;
        // The joined arguments label a failure with its row; the usage case has none and leaves
        // the label empty.
        for (const std::string& a : c.args) trace += a + " ";
        SCOPED_TRACE(trace);
        ToolRun r = psxdisc(c.args);
        EXPECT_EQ(r.status, c.status) << r.out;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
    }
    // The refusal with status 1 does not suppress the facts that could still be read.
    EXPECT_NE(psxdisc({(dir / "cut.iso").string()}).out.find("volume: CUT\n"), std::string::npos);
}
