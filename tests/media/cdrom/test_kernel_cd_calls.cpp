// The open boot ROM's CD calls from a guest program (guest/programs/
// kcdcalls.c) on a disc the test builds, started from the disc by
// `fennrel --headless --disc` on the bundled ROM: cdrom: listings through
// firstfile/nextfile, CdGetLbn, CdReadSector and the asynchronous drive
// calls with their events. The listings and the files' CRCs must be those
// of the image.
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "guest_run.h"
#include "core/checksums.h"
#include "media/cdrom/cdrom_fixture.h"

namespace cdrom_test {
namespace {

// The guest's TTY lines of a run of the program, without their "tty: ".
std::string tty_of(const std::string& out) {
    std::string tty;
    for (size_t at = 0; at < out.size();) {
        size_t end = out.find('\n', at);
        if (end == std::string::npos) end = out.size();
        if (out.compare(at, 5, "tty: ") == 0) tty += out.substr(at + 5, end - at - 5) + "\n";
        at = end + 1;
    }
    return tty;
}

std::string entry_line(const char* name, uint32_t attr, size_t size, uint32_t lba) {
    char line[96];
    std::snprintf(line, sizeof line, "entry %s %08X %zu %u\n", name, attr, size, lba);
    return line;
}

std::string crc_line(const char* name, const Bytes& data) {
    char line[64];
    std::snprintf(line, sizeof line, "crc %s %08X\n", name, crc32_compute(data.data(), data.size()));
    return line;
}

TEST_F(CdromTest, KernelListsDirectoriesAndServesTheDriveCalls) {
    const std::string rom = guest_run::rom_path("kcdcalls");
    SKIP_WITHOUT_GUEST_ROM(rom);
    // The program boots from the disc on the bundled ROM, as a game does.
    const std::string exe = std::string(FENNREL_GUEST_DIR) + "/kcdcalls.exe";
    const Bytes program = disc_fixture::read_file(exe);
    ASSERT_FALSE(program.empty()) << exe;
    const std::string cnf = "BOOT = cdrom:\\PSX.EXE;1\r\n";
    const Bytes one = disc_fixture::pattern(5000, 1), two = disc_fixture::pattern(100, 2),
                movie = disc_fixture::pattern(3000, 3), a = disc_fixture::pattern(4096, 4),
                b = disc_fixture::pattern(10, 5);
    disc_fixture::IsoBuilder iso("KCDCALLS");
    iso.add_file("ONE.BIN", one)
        .add_file("TWO.TXT", two)
        .add_file("SYSTEM.CNF", Bytes(cnf.begin(), cnf.end()))
        .add_file("PSX.EXE", program)
        .add_file("DATA/MOVIE.STR", movie)
        .add_file("DATA/A.BIN", a)
        .add_file("DATA/B.BIN", b)
        .pad_sectors(2);
    const Bytes user = iso.build();
    disc_fixture::write_file(dir_ / "kcd.bin", disc_fixture::to_raw(user, 0));
    disc_fixture::write_text(dir_ / "kcd.cue", "FILE \"kcd.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
    std::filesystem::create_directory(dir_ / "cards");

    int status = 0;
    const std::string out = guest_run::fennrel_output(
        {}, {"--disc", (dir_ / "kcd.cue").string(), "--memcard-dir", (dir_ / "cards").string()}, &status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    const std::string tty = tty_of(out);
    EXPECT_NE(tty.find("boot: PSX.EXE\n"), std::string::npos) << out;
    EXPECT_EQ(tty.find("FAIL"), std::string::npos) << out;
    EXPECT_NE(tty.find(" failed=0\n"), std::string::npos) << out;
    EXPECT_EQ(tty.find("unbuilt call"), std::string::npos) << out;

    // Each listing: the names as recorded, the flags (2: a directory), the
    // sizes and the first sectors, in the directory's order.
    const std::string root = "list cdrom:\\*\n" + entry_line("DATA", 2, 2048, iso.lba_of("DATA")) +
                             entry_line("ONE.BIN;1", 0, one.size(), iso.lba_of("ONE.BIN")) +
                             entry_line("TWO.TXT;1", 0, two.size(), iso.lba_of("TWO.TXT")) +
                             entry_line("SYSTEM.CNF;1", 0, cnf.size(), iso.lba_of("SYSTEM.CNF")) +
                             entry_line("PSX.EXE;1", 0, program.size(), iso.lba_of("PSX.EXE")) + "PASS ";
    EXPECT_NE(tty.find(root), std::string::npos) << out;
    EXPECT_NE(tty.find("list cdrom:\\DATA\\*.STR\n" +
                         entry_line("MOVIE.STR;1", 0, movie.size(), iso.lba_of("DATA/MOVIE.STR")) + "PASS "),
              std::string::npos)
        << out;
    EXPECT_NE(tty.find("list cdrom:\\data\\?.bin;1\n" + entry_line("A.BIN;1", 0, a.size(), iso.lba_of("DATA/A.BIN")) +
                         entry_line("B.BIN;1", 0, b.size(), iso.lba_of("DATA/B.BIN")) + "PASS "),
              std::string::npos)
        << out;
    EXPECT_NE(tty.find(crc_line("ONE.BIN", one)), std::string::npos) << out;
    EXPECT_NE(tty.find(crc_line("TWO.TXT", two)), std::string::npos) << out;
}

}  // namespace
}  // namespace cdrom_test
