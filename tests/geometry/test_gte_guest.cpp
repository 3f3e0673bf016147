// COP2 instructions of guest code reach the GTE: the gtetest program, booted
// by the open boot ROM in the fennrel executable, projects a triangle with
// RTPT, culls it with NCLIP, averages it with AVSZ3 and moves SXY2 through
// memory with SWC2 and LWC2, printing the registers on the TTY; then checks
// FLAG and the limiters at their edges (divide overflow, SX saturation, IR
// with lm, OTZ and MAC0 overflow, FLAG writes) and how long an MFC2 waits for
// each command (a CFC2 and a SWC2 as long).
#include <gtest/gtest.h>

#include "guest_run.h"

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::vector<std::string> tty_lines(const fs::path& rom) {
    return guest_run::fennrel_tty_lines(guest_run::bios_args(rom.string()));
}

TEST(GteGuest, RtptFromGuestCodeReportsTheProjection) {
    const fs::path rom = guest_run::rom_path("gtetest");
    SKIP_WITHOUT_GUEST_ROM(rom);
    // Camera 500 units back, H = 200, centre (160, 120): the two near
    // corners at depth 1000 land 20 pixels off centre (q = 3333h, a hair
    // under 0.2), the far one at depth 2000 ten pixels below (q = 199Ah).
    const std::vector<std::string> want = {
        "gte test",
        "sxy0 0064008C",  // (140, 100)
        "sxy1 006400B3",  // (179, 100)
        "sxy2 008200A0",  // (160, 130)
        "sz1 1000",
        "sz2 1000",
        "sz3 2000",
        "mac0 00666600",  // 800000h - 100h x 199Ah
        "ir0 1638",
        "flag 00000000",
        "nclip 1170",     // 39 x 30
        "otz 1333",       // 555h x 4000 >> 12
        "flag 00000000",
        "swc2 008200A0",
        "lwc2 00400020",
        "PASS RTPS divide overflow sets FLAG bits 17 and 31",
        "PASS RTPS divide overflow keeps the centre",
        "PASS SX2 past 3FFh sets FLAG bit 14",
        "PASS SX2 saturates at 3FFh",
        "PASS IR1 below 0 with lm sets FLAG bit 24",
        "PASS the screen X takes the limited IR1",
        "PASS AVSZ3 OTZ past FFFFh sets FLAG bit 18",
        "PASS AVSZ3 OTZ saturates",
        "PASS AVSZ3 MAC0 keeps the sum",
        "PASS NCLIP past 31 bits sets FLAG bit 16",
        "PASS NCLIP MAC0 keeps the low 32 bits",
        "PASS FLAG keeps bits 12-30 written, 31 from the error bits",
        "PASS FLAG bit 12 alone leaves bit 31 clear",
        "PASS FLAG bit 13 sets bit 31",
        "PASS RTPS waits 15 cycles",
        "PASS NCLIP waits 8 cycles",
        "PASS OP waits 6 cycles",
        "PASS DPCS waits 8 cycles",
        "PASS INTPL waits 8 cycles",
        "PASS MVMVA waits 8 cycles",
        "PASS NCDS waits 19 cycles",
        "PASS CDP waits 13 cycles",
        "PASS NCDT waits 44 cycles",
        "PASS NCCS waits 17 cycles",
        "PASS CC waits 11 cycles",
        "PASS NCS waits 14 cycles",
        "PASS NCT waits 30 cycles",
        "PASS DPCL waits 8 cycles",
        "PASS DPCT waits 17 cycles",
        "PASS AVSZ3 waits 5 cycles",
        "PASS AVSZ4 waits 6 cycles",
        "PASS RTPT waits 23 cycles",
        "PASS GPF waits 5 cycles",
        "PASS GPL waits 5 cycles",
        "PASS NCCT waits 39 cycles",
        "PASS CFC2 waits for NCDT as MFC2 does",
        "PASS SWC2 waits for NCDT as MFC2 does",
        "DONE passed=37 failed=0",
        "gte done",
    };
    const std::vector<std::string> got = tty_lines(rom);
    std::string g, w;
    for (const auto& l : got) g += l + "\n";
    for (const auto& l : want) w += l + "\n";
    EXPECT_EQ(g, w);
}

}  // namespace
