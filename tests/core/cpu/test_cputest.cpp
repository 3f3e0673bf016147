// Guest programs on the open boot ROM, run through the real start-up path:
// memory_init, backend registration and activation, psx_scheduler_run.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "guest_run.h"
#include "core/bios/bios_backend.h"
#include "core/clock/clock.h"
#include "core/cpu/cpu_state.h"
#include "core/bus/memory.h"
#include "core/dispatch/scheduler.h"
#include "core/bios/tty.h"
#include "native/bios_interp_backend.h"

namespace {

using guest_run::boot_and_run;
using RunResult = guest_run::Result;

std::string guest(const char* name) { return guest_run::rom_path(name); }

}  // namespace

TEST(GuestPrograms, CpuTestPassesEveryCheck) {
    SKIP_WITHOUT_GUEST_ROM(guest("cputest"));
    const RunResult r = boot_and_run(guest("cputest"));
    EXPECT_EQ(r.tty.find("FAIL"), std::string::npos) << r.tty;
    EXPECT_NE(r.tty.find("DONE passed=92 failed=0\n"), std::string::npos) << r.tty;
    // A few of the reports, one per area.
    for (const char* line : {"PASS load delay slot sees the old value\n", "PASS LWL merges with the pending load\n",
                             "PASS DIV 0x80000000/-1 LO\n", "PASS DIVU by 0 LO\n", "PASS MULTU mixed HI\n",
                             "PASS LW misaligned badvaddr\n", "PASS SW misaligned code\n",
                             "PASS JR misaligned epc\n", "PASS fault in a delay slot sets CAUSE.BD\n",
                             "PASS BREAK code\n", "PASS RFE in the handler pops it\n",
                             "PASS software interrupt epc\n"}) {
        EXPECT_NE(r.tty.find(line), std::string::npos) << line;
    }
    EXPECT_EQ(r.v0, 0u);
    EXPECT_GT(r.cycles, 0u);
}

// Each program in a machine booted afresh.
struct ProgramCase {
    const char* name;
    const char* last_line;
    uint32_t v0;
};
class GuestProgramEnd : public testing::TestWithParam<ProgramCase> {};

TEST_P(GuestProgramEnd, RunsToItsEnd) {
    const ProgramCase& c = GetParam();
    SKIP_WITHOUT_GUEST_ROM(guest(c.name));
    const RunResult r = boot_and_run(guest(c.name));
    EXPECT_NE(r.tty.find(c.last_line), std::string::npos) << r.tty;
    EXPECT_EQ(r.v0, c.v0);
}

INSTANTIATE_TEST_SUITE_P(
    Programs, GuestProgramEnd,
    testing::Values(ProgramCase{"hello", "hello from the guest\n", 0}, ProgramCase{"demo", "demo done\n", 0},
                    ProgramCase{"kerneltest", "DONE passed=28 failed=0\n", 0},
                    ProgramCase{"libtest", "DONE passed=15 failed=0\n", 0},
                    ProgramCase{"unhandled", "kernel: unhandled address error on load cause=00000010",
                                0xFFFFFFFFu}),
    [](const testing::TestParamInfo<ProgramCase>& i) { return std::string(i.param.name); });

TEST(GuestPrograms, SameImageGetsTheSameBackend) {
    std::vector<uint8_t> image(PSX_BIOS_IMAGE_BYTES, 0);
    image[100] = 7;
    const PsxBiosBackend* a = psx_bios_interp_backend_for_image(image.data(), image.size());
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(psx_bios_interp_backend_for_image(image.data(), image.size()), a);
    EXPECT_EQ(psx_bios_interp_backend_for_image(image.data(), image.size() - 1), nullptr);
    const PsxBiosImage& d = *a->image;
    EXPECT_EQ(d.size, uint32_t(PSX_BIOS_IMAGE_BYTES));
    EXPECT_EQ(d.crc32, psx_bios_image_crc32(image.data(), image.size()));
    EXPECT_EQ(d.image_wordsum, 7u);
    EXPECT_EQ(std::string(d.image_id), "interp-" + [&] {
        char b[9];
        std::snprintf(b, sizeof b, "%08x", d.crc32);
        return std::string(b);
    }());
    // The SHA-256 is summed at its first request, from the boot ROM in
    // memory, and only when that is the image: here it is not.
    EXPECT_EQ(std::string(d.sha256), "");
    EXPECT_EQ(std::string(psx_bios_interp_image_sha256(&d)), "");
    EXPECT_EQ(d.kbless_ram_lo | d.kbless_ram_hi | d.shell_entry_phys | d.deliver_event_ret | d.bundled, 0u);
    // The word sum wraps, and counts a tail shorter than the summing stride.
    std::vector<uint8_t> words(4 * 37 + 3);
    uint32_t want = 0;
    for (size_t i = 0; i < words.size(); ++i) words[i] = uint8_t(0xF1 + 13 * i);
    for (size_t i = 0; i + 4 <= words.size(); i += 4)
        want += uint32_t(words[i]) | uint32_t(words[i + 1]) << 8 | uint32_t(words[i + 2]) << 16 |
                uint32_t(words[i + 3]) << 24;
    EXPECT_EQ(psx_bios_image_wordsum(words.data(), words.size()), want);
    // CRC-32 of "123456789" is the standard check value.
    const uint8_t check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(psx_bios_image_crc32(check, sizeof check), 0xCBF43926u);
}

// Primary opcode 3Fh, which the console answers with a Reserved Instruction
// exception: the run halts at the word, naming it, and the program never
// comes back (docs/limitations.md names the departure).
TEST(CpuGuestHalts, ReservedOpcodeHaltsTheRunAtItsWord) {
    const std::string rom = guest_run::rom_path("haltop");
    SKIP_WITHOUT_GUEST_ROM(rom);
    int status = 0;
    const std::string out = guest_run::fennrel_output({}, guest_run::bios_args(rom), &status);
    const size_t at = out.find("tty: reserved instruction at ");
    ASSERT_NE(at, std::string::npos) << out;
    const std::string address = out.substr(at + 29, 8);
    EXPECT_NE(out.find("FATAL: interpreter: cannot execute primary opcode at PC=0x" + address + " (word 0xFC000000)"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("came back"), std::string::npos) << out;
    EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
}
