// The guest build chain end to end: programs compiled with the MIPS cross
// compiler, packed into PS-X EXEs and open boot ROMs.
#include <gtest/gtest.h>

#include <cstdio>

#include "core/checksums.h"
#include "guest/guest_files.h"
#include "native/bios_interp_backend.h"

using namespace guest_test;
namespace fs = std::filesystem;

namespace {

const fs::path kGuest = FENNREL_GUEST_DIR;

#ifndef FENNREL_GUEST_PROGRAMS_BUILT
#define REQUIRE_GUEST_PROGRAMS() GTEST_SKIP() << "configured with FENNREL_GUEST_TESTS=OFF"
#else
#define REQUIRE_GUEST_PROGRAMS() (void)0
#endif

// A symbol's value from a linker map ("0x800183f8   _gp = (. + 0x7ff0)").
std::optional<uint32_t> map_symbol(const fs::path& map, const std::string& name) {
    const Bytes b = read_file(map);
    const std::string text(b.begin(), b.end());
    const size_t at = text.find(" " + name + " = ");
    if (at == std::string::npos) return std::nullopt;
    const size_t line = text.rfind('\n', at);
    const size_t hex = text.find("0x", line == std::string::npos ? 0 : line);
    if (hex == std::string::npos || hex > at) return std::nullopt;
    return uint32_t(std::stoul(text.substr(hex, at - hex), nullptr, 16));
}

}  // namespace

TEST(Toolchain, ProgramsBecomeValidPsxExes) {
    REQUIRE_GUEST_PROGRAMS();
    for (const char* name : {"hello", "demo"}) {
        SCOPED_TRACE(name);
        const Bytes exe = read_file(kGuest / (std::string(name) + ".exe"));
        const Bytes elf = read_file(kGuest / (std::string(name) + ".elf"));
        ASSERT_GT(exe.size(), 0x800u);
        ASSERT_GE(elf.size(), 52u);
        const fs::path map = kGuest / (std::string(name) + ".map");

        EXPECT_EQ(std::string(exe.begin(), exe.begin() + 8), "PS-X EXE");
        EXPECT_EQ(word(exe, 0x10), word(elf, 24));  // pc0 = ELF entry
        EXPECT_EQ(word(exe, 0x10), 0x80010000u);    // crt0 leads the text
        EXPECT_EQ(word(exe, 0x14), map_symbol(map, "_gp").value_or(0));
        EXPECT_EQ(word(exe, 0x18), 0x80010000u);
        EXPECT_EQ(word(exe, 0x1C), exe.size() - 0x800);
        EXPECT_EQ(word(exe, 0x1C) % 0x800, 0u);
        // BSS: ends where the linker's BSS ends and starts no later than it.
        const uint32_t b_addr = word(exe, 0x28), b_size = word(exe, 0x2C);
        EXPECT_LE(b_addr, map_symbol(map, "__bss_start").value_or(0));
        EXPECT_EQ(b_addr + b_size, map_symbol(map, "__bss_end").value_or(1));
        EXPECT_EQ(word(exe, 0x30), 0u);  // stack: the loader's default
        EXPECT_EQ(word(exe, 0x34), 0u);
        // The program bytes start with crt0: "move s0, ra" (or s0, ra, zero).
        EXPECT_EQ(word(exe, 0x800), 0x03E08025u);
    }
}

TEST(Toolchain, EveryGuestElfIsPlainMipsOne) {
    REQUIRE_GUEST_PROGRAMS();
    int seen = 0;
    for (const auto& entry : fs::directory_iterator(kGuest)) {
        if (entry.path().extension() != ".elf") continue;
        SCOPED_TRACE(entry.path().filename().string());
        const Bytes elf = read_file(entry.path());
        ASSERT_GE(elf.size(), 52u);
        const uint32_t flags = word(elf, 36);
        EXPECT_EQ(flags & 0xF0000000u, 0u) << "architecture above MIPS I";
        EXPECT_EQ(flags & 0x6u, 0u) << "position-independent or abicalls code";
        EXPECT_EQ(flags & 0xF000u, 0x1000u) << "not the o32 ABI";
        ++seen;
    }
    EXPECT_GE(seen, 3);  // the boot ROM, hello and demo at least
}

TEST(Toolchain, BootRomsCarryResetCodeAndPayload) {
    REQUIRE_GUEST_PROGRAMS();
    const Bytes rom_elf = read_file(kGuest / "bootrom.elf");
    ASSERT_GE(rom_elf.size(), 84u);
    // First program header of the ROM code: its file bytes lead every ROM.
    const uint32_t ph = word(rom_elf, 28);
    const uint32_t code_off = word(rom_elf, ph + 4), code_size = word(rom_elf, ph + 16);
    ASSERT_EQ(word(rom_elf, ph + 8), 0xBFC00000u);
    ASSERT_GT(code_size, 0x180u);
    ASSERT_LE(code_size, 0x10000u);

    for (const char* name : {"hello", "demo"}) {
        SCOPED_TRACE(name);
        const Bytes rom = read_file(kGuest / (std::string(name) + ".rom"));
        const Bytes exe = read_file(kGuest / (std::string(name) + ".exe"));
        ASSERT_EQ(rom.size(), 524288u);
        EXPECT_TRUE(std::equal(rom.begin(), rom.begin() + code_size, rom_elf.begin() + code_off));
        EXPECT_EQ(word(rom, 0), 0x40806800u);  // reset: mtc0 zero, CAUSE
        const uint32_t bev = word(rom, 0x180);  // boot-exception vector: J into the ROM code
        EXPECT_EQ(bev >> 26, 2u);
        const uint32_t target = 0xB0000000u | (bev & 0x3FFFFFF) << 2;
        EXPECT_GE(target, 0xBFC00000u);
        EXPECT_LT(target, 0xBFC00000u + code_size);
        const std::string head(rom.begin(), rom.begin() + 0x180);
        EXPECT_NE(head.find("fennrel open boot ROM"), std::string::npos);
        for (size_t i = code_size; i < 0x10000; ++i) ASSERT_EQ(rom[i], 0) << i;
        EXPECT_TRUE(std::equal(exe.begin(), exe.end(), rom.begin() + 0x10000));
        for (size_t i = 0x10000 + exe.size(); i < rom.size(); ++i) ASSERT_EQ(rom[i], 0) << i;
    }
}

TEST(Toolchain, DefaultRomIsTheDemo) {
    REQUIRE_GUEST_PROGRAMS();
    const Bytes src = read_file(kGuest / "default_rom.cpp");
    const std::string s(src.begin(), src.end());
    EXPECT_NE(s.find("fennrel_default_rom[524288]"), std::string::npos);
    EXPECT_NE(s.find("fennrel_default_rom_size = 524288u"), std::string::npos);
    EXPECT_NE(s.find("demo.rom"), std::string::npos);
    // The identity written beside the bytes is the ROM's own.
    const Bytes rom = read_file(kGuest / "demo.rom");
    ASSERT_EQ(rom.size(), 524288u);
    const PsxBiosBackend* b = psx_bios_interp_backend_for_image(rom.data(), rom.size());
    ASSERT_NE(b, nullptr);
    char line[64];
    std::snprintf(line, sizeof line, "fennrel_default_rom_crc32 = 0x%08Xu;", b->image->crc32);
    EXPECT_NE(s.find(line), std::string::npos) << line;
    std::snprintf(line, sizeof line, "fennrel_default_rom_wordsum = 0x%08Xu;", b->image->image_wordsum);
    EXPECT_NE(s.find(line), std::string::npos) << line;
    // The SHA-256 is the ROM's own (a backend sums its image's only when asked).
    unsigned char digest[32];
    char sha[65];
    psx_sha256_compute(rom.data(), rom.size(), digest);
    FennrelV4::sha256_hex(digest, sha);
    EXPECT_NE(s.find(std::string("fennrel_default_rom_sha256[65] = \"") + sha + "\";"), std::string::npos) << sha;
}
