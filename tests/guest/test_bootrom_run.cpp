// The kept guest programs booted by the open boot ROM in the fennrel
// executable: what they print on the TTY is what they computed.
#include <gtest/gtest.h>

#include "guest_run.h"

#include <cstdio>
#include <sstream>

#include "guest/guest_files.h"

using namespace guest_test;
namespace fs = std::filesystem;

namespace {

#ifndef FENNREL_GUEST_PROGRAMS_BUILT
#define REQUIRE_GUEST_PROGRAMS() GTEST_SKIP() << "configured with FENNREL_GUEST_TESTS=OFF"
#else
#define REQUIRE_GUEST_PROGRAMS() (void)0
#endif

// Runs the executable headless on a ROM (the built-in one for an empty
// name) and returns the TTY lines it reported, without their prefix.
std::vector<std::string> tty_lines(const std::string& rom) {
    std::vector<std::string> args;
    if (!rom.empty()) args = guest_run::bios_args(guest_run::rom_path(rom));
    return guest_run::fennrel_tty_lines(args);
}

std::string joined(const std::vector<std::string>& lines) {
    std::string s;
    for (const std::string& l : lines) s += l + "\n";
    return s;
}

const std::vector<std::string> kDemo = {
    "fennrel demo",         "sum 1..100 = 5050", "fib(30) = 832040",
    "primes below 1000 = 168", "7! = 5040",      "crc32(\"fennrel\") = DB337FFB",
    "jingle C E G C",          "picture frames 8",
    "demo done"};

}  // namespace

TEST(BootRomRun, ExecutablePrintsWhatTheProgramsComputed) {
    REQUIRE_GUEST_PROGRAMS();
    const struct {
        const char* rom;  // "" = the executable's built-in ROM
        std::vector<std::string> expected;
    } cases[] = {
        {"hello", {"hello from the guest"}},
        {"demo", kDemo},
        // GCC's helper calls for bit operations, answered by the guest
        // library's R3000 code (libgcc's use MIPS32r2 instructions).
        {"bitops",
         {"bswap32 78563412", "bswap64 high 08070605", "bswap64 low 04030201", "clz 0000081F", "ctz 00000014",
          "clzll ctzll 00001F20", "popcount 00001140", "ffs 00000800", "parity 00000101", "bitops done"}},
        {"", kDemo},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(*c.rom ? c.rom : "(built-in)");
        EXPECT_EQ(joined(tty_lines(c.rom)), joined(c.expected));
    }
}

TEST(BootRomRun, LibraryPrintsNumbersExactly) {
    REQUIRE_GUEST_PROGRAMS();
    const std::vector<std::string> lines = tty_lines("libtest");
    ASSERT_GE(lines.size(), 6u) << joined(lines);
    EXPECT_EQ(joined({lines.begin() + 1, lines.begin() + 6}),
              "dec 0 udec 0 hex 00000000\n"
              "dec 7 udec 7 hex 00000007\n"
              "dec -7 udec 4294967289 hex FFFFFFF9\n"
              "dec 2147483647 udec 2147483647 hex 7FFFFFFF\n"
              "dec -2147483648 udec 2147483648 hex 80000000\n");
}

TEST(BootRomRun, UnhandledFaultEndsTheRunWithAReport) {
    REQUIRE_GUEST_PROGRAMS();
    const std::vector<std::string> lines = tty_lines("unhandled");
    ASSERT_EQ(lines.size(), 2u) << joined(lines);  // "not reached" never prints
    EXPECT_EQ(lines[0], "before fault");
    EXPECT_EQ(lines[1].rfind("kernel: unhandled address error on load cause=00000010 epc=", 0), 0u) << lines[1];
}
