// A guest program drives the drive as a game does: commands through the
// ports, the controller's interrupt in its exception handler and each
// sector moved into RAM by DMA channel 3 (guest/programs/cdtest.c).
#include <filesystem>
#include <string>

#include "core/bus/memory.h"
#include "guest_run.h"
#include "media/cdrom/cdrom_fixture.h"

namespace cdrom_test {
namespace {

constexpr uint32_t kFirst = 16, kSectors = 100, kBuffer = 0x100000;

std::string g_disc;
uint64_t g_truncate_to = 0;

void mount() {
    cdrom_init(g_disc.c_str());
    if (g_truncate_to) std::filesystem::resize_file(std::filesystem::path(g_disc).replace_extension(".bin"), g_truncate_to);
}

void expect_buffer(uint32_t readable_below) {
    for (uint32_t i = 0; i < kSectors; ++i) {
        const uint32_t lba = kFirst + i;
        const Bytes want = lba < readable_below ? CdromTest::user_of(lba) : Bytes(2048, 0);
        ASSERT_EQ(std::memcmp(g_psx_ram + kBuffer + i * 2048, want.data(), 2048), 0) << "sector " << lba;
    }
}

TEST_F(CdromTest, GuestReadsHundredSectorsThroughDmaChannel3) {
    const std::string rom = guest_run::rom_path("cdtest");
    SKIP_WITHOUT_GUEST_ROM(rom);
    g_disc = raw_disc(130);
    const guest_run::Result r = guest_run::boot_and_run(rom, mount);
    EXPECT_NE(r.tty.find("DONE passed=111 failed=0"), std::string::npos) << r.tty;
    EXPECT_EQ(r.v0, 0u);
    expect_buffer(~0u);
    EXPECT_EQ(cdrom_get_unreadable_sectors(), 0u);
}

TEST_F(CdromTest, GuestReadOfADamagedImageGetsCountedZeroSectors) {
    const std::string rom = guest_run::rom_path("cdtest");
    SKIP_WITHOUT_GUEST_ROM(rom);
    g_disc = raw_disc(130);
    g_truncate_to = 60 * 2352;  // the image loses its tail while mounted
    const guest_run::Result r = guest_run::boot_and_run(rom, mount);
    EXPECT_NE(r.tty.find("DONE passed=111 failed=0"), std::string::npos) << r.tty << "the stream went on";
    expect_buffer(60);
    EXPECT_EQ(cdrom_get_unreadable_sectors(), uint64_t(kFirst + kSectors - 60));
}

// Without a disc the commands that need one are refused at once (INT5,
// the status with its error bit, 80h) and no second response follows.
TEST_F(CdromTest, GuestWithoutADiscIsRefusedAtOnce) {
    const std::string rom = guest_run::rom_path("cdtest");
    SKIP_WITHOUT_GUEST_ROM(rom);
    const guest_run::Result r = guest_run::boot_and_run(rom, [] { cdrom_init(nullptr); });
    EXPECT_NE(r.tty.find("no disc\n"), std::string::npos) << r.tty;
    EXPECT_EQ(r.tty.find("FAIL"), std::string::npos) << r.tty;
    EXPECT_NE(r.tty.find("DONE passed=12 failed=0"), std::string::npos) << r.tty;
    EXPECT_EQ(r.v0, 0u);
}

// Init, SeekL, GetlocL and GetlocP through the ports from a program booted
// off its own disc: the first SeekL completes with the motor on, GetlocL
// names the last sector read, GetlocP the position, and a seek past the
// disc's end fails with INT5 and status 04h.
TEST(CdromGuestLocation, SeeksAndLocationsAnswerAsTheDriveDoes) {
    const std::string disc = std::string(FENNREL_GUEST_DIR) + "/cdloc.cue";
    SKIP_WITHOUT_GUEST_ROM(disc);
    std::string tty;
    for (const std::string& line : guest_run::fennrel_tty_lines({"--disc", disc})) tty += line + "\n";
    EXPECT_EQ(tty.find("FAIL"), std::string::npos) << tty;
    for (const char* want : {"seek after boot: int 3 2 status 02\n", "getlocl [00:02:16] mode 02\n",
                             "getlocp track 01 index 01 [00:00:00] absolute [00:00:30]\n",
                             "PASS SeekL past the end: INT5, status 04h\n", "DONE passed=10 failed=0\n"})
        EXPECT_NE(tty.find(want), std::string::npos) << want << tty;
}

}  // namespace
}  // namespace cdrom_test
