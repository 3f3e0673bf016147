// The open boot ROM's CD calls from a guest program (guest/programs/
// kcdcalls.c) on a disc the test builds: cdrom: directory listings through
// firstfile/nextfile, CdGetLbn, CdReadSector and the asynchronous drive
// calls with their events. The listings and the files' CRCs must be those
// of the image.
#include <cstdio>
#include <string>

#include "guest_run.h"
#include "host/checksums.h"
#include "media/cdrom/cdrom_fixture.h"

namespace cdrom_test {
namespace {

std::string g_kernel_disc;

void mount_kernel_disc() { cdrom_init(g_kernel_disc.c_str()); }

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
    // No SYSTEM.CNF: the ROM goes on with its payload, the disc stays in.
    const Bytes one = disc_fixture::pattern(5000, 1), two = disc_fixture::pattern(100, 2),
                movie = disc_fixture::pattern(3000, 3), a = disc_fixture::pattern(4096, 4),
                b = disc_fixture::pattern(10, 5);
    disc_fixture::IsoBuilder iso("KCDCALLS");
    iso.add_file("ONE.BIN", one)
        .add_file("TWO.TXT", two)
        .add_file("DATA/MOVIE.STR", movie)
        .add_file("DATA/A.BIN", a)
        .add_file("DATA/B.BIN", b)
        .pad_sectors(2);
    const Bytes user = iso.build();
    disc_fixture::write_file(dir_ / "kcd.bin", disc_fixture::to_raw(user, 0));
    disc_fixture::write_text(dir_ / "kcd.cue", "FILE \"kcd.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
    g_kernel_disc = (dir_ / "kcd.cue").string();

    const guest_run::Result r = guest_run::boot_and_run(rom, mount_kernel_disc);
    EXPECT_EQ(r.tty.find("FAIL"), std::string::npos) << r.tty;
    EXPECT_NE(r.tty.find(" failed=0\n"), std::string::npos) << r.tty;
    EXPECT_EQ(r.v0, 0u);
    EXPECT_EQ(r.tty.find("unbuilt call"), std::string::npos) << r.tty;

    // Each listing: the names as recorded, the flags (2: a directory), the
    // sizes and the first sectors, in the directory's order.
    const std::string root = "list cdrom:\\*\n" + entry_line("DATA", 2, 2048, iso.lba_of("DATA")) +
                             entry_line("ONE.BIN;1", 0, one.size(), iso.lba_of("ONE.BIN")) +
                             entry_line("TWO.TXT;1", 0, two.size(), iso.lba_of("TWO.TXT")) + "PASS ";
    EXPECT_NE(r.tty.find(root), std::string::npos) << r.tty;
    EXPECT_NE(r.tty.find("list cdrom:\\DATA\\*.STR\n" +
                         entry_line("MOVIE.STR;1", 0, movie.size(), iso.lba_of("DATA/MOVIE.STR")) + "PASS "),
              std::string::npos)
        << r.tty;
    EXPECT_NE(r.tty.find("list cdrom:\\data\\?.bin;1\n" + entry_line("A.BIN;1", 0, a.size(), iso.lba_of("DATA/A.BIN")) +
                         entry_line("B.BIN;1", 0, b.size(), iso.lba_of("DATA/B.BIN")) + "PASS "),
              std::string::npos)
        << r.tty;
    EXPECT_NE(r.tty.find(crc_line("ONE.BIN", one)), std::string::npos) << r.tty;
    EXPECT_NE(r.tty.find(crc_line("TWO.TXT", two)), std::string::npos) << r.tty;
}

}  // namespace
}  // namespace cdrom_test
