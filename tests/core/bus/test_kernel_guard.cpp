// Kernel code guard verdicts on a synthetic ROM and body table.
#include <cstdlib>
#include <cstring>

#include "core/bios/bios_backend.h"
#include "core/bus/kernel_guard.h"
#include "core/bus_fixture.h"

namespace {

using fennrel_test::BusTest;

constexpr uint32_t kLo = 0x500, kHi = 0x2000, kRomOff = 0x10000;
const PsxBiosKernelBody kBodies[] = {
    {0x500, 0x500, 0x600},
    {0x600, 0x600, 0x700},  // holds the patch range [0x640, 0x648)
    {0x800, 0x800, 0x900},
};
const PsxBiosPatchRange kPatches[] = {{0x640, 0x648}, {0x1F00, 0x1F10}};

class KernelGuard : public BusTest {
protected:
    void SetUp() override {
        BusTest::SetUp();
        install(kBodies, 3);
        std::memcpy(memory_get_ram_ptr() + kLo, memory_get_bios_ptr() + kRomOff, kHi - kLo);
    }
    static void install(const PsxBiosKernelBody* rows, uint32_t count, uint32_t rom_off = kRomOff) {
        std::memset(&psx_bios_image, 0, sizeof psx_bios_image);
        psx_bios_image.kbless_ram_lo = kLo;
        psx_bios_image.kbless_ram_hi = kHi;
        psx_bios_image.kbless_rom_off = rom_off;
        psx_bios_kernel_bodies = rows;
        psx_bios_kernel_body_count = count;
        psx_bios_kernel_patch_ranges = kPatches;
        psx_bios_kernel_patch_range_count = 2;
        psx_kernel_bless_reset_for_boot();
    }
    static void poke(uint32_t a, uint8_t v) { memory_get_ram_ptr()[a] = v; }
    static uint8_t rom_byte(uint32_t a) { return memory_get_bios_ptr()[kRomOff + a - kLo]; }
    static uint64_t stat(int i) {
        uint64_t s[8];
        psx_kernel_bless_stats(s);
        return s[i];
    }
};

TEST_F(KernelGuard, VerdictTable) {
    struct Case {
        const char* name;
        uint32_t poke_at;  // 0: RAM stays a copy of the ROM
        uint32_t key;
        int expect;
        uint64_t first_cmps;
    };
    const Case cases[] = {
        {"clean body", 0, 0x500, 1, 1},
        {"changed body", 0x5F0, 0x500, 0, 1},
        {"change inside a patch range", 0x644, 0x600, 1, 1},
        {"change just past a patch range", 0x648, 0x600, 0, 1},
        {"key outside the window", 0, 0x2000, 0, 0},
        {"key below the window", 0, 0x400, 0, 0},
        {"key not in the table", 0, 0x700, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::memcpy(memory_get_ram_ptr() + kLo, memory_get_bios_ptr() + kRomOff, kHi - kLo);
        install(kBodies, 3);
        if (c.poke_at) poke(c.poke_at, uint8_t(rom_byte(c.poke_at) ^ 0x5A));
        EXPECT_EQ(psx_kernel_bless_dispatchable(c.key), c.expect);
        EXPECT_EQ(stat(4), c.first_cmps);
        EXPECT_EQ(stat(3), uint64_t(c.expect));
        EXPECT_EQ(psx_kernel_bless_state(), 1);
    }
}

TEST_F(KernelGuard, GuestStoreDropsVerdictAndRejudges) {
    ASSERT_EQ(psx_kernel_bless_dispatchable(0x800), 1);
    EXPECT_EQ(stat(1), 1u);
    // A store of the ROM's own byte: unchecked, then clean again.
    psx_write_byte(0x80000810u, rom_byte(0x810));
    EXPECT_EQ(stat(1), 0u);
    EXPECT_EQ(stat(5), 1u);
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x800), 1);
    EXPECT_EQ(stat(4), 2u);
    // A store of a different byte: dirty on the next query, and it stays so.
    psx_write_byte(0x80000810u, uint8_t(rom_byte(0x810) + 1));
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x800), 0);
    EXPECT_EQ(stat(2), 1u);
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x800), 0);
    EXPECT_EQ(stat(4), 3u);
    // A store into another body leaves this verdict alone.
    ASSERT_EQ(psx_kernel_bless_dispatchable(0x500), 1);
    psx_write_byte(0x80000900u, 0);
    EXPECT_EQ(stat(1), 1u);
}

TEST_F(KernelGuard, HostRangeNotesAndRestores) {
    ASSERT_EQ(psx_kernel_bless_dispatchable(0x500), 1);
    ASSERT_EQ(psx_kernel_bless_dispatchable(0x600), 1);
    psx_kernel_bless_note_range(0x3000, 0x100);  // outside the window
    EXPECT_EQ(stat(1), 2u);
    psx_kernel_bless_note_range(0xFFFFFF00u, 0x1000);  // end saturates, still outside
    EXPECT_EQ(stat(1), 2u);
    psx_kernel_bless_note_range(0x1FFF, 1);
    EXPECT_EQ(stat(1), 0u);
    EXPECT_EQ(stat(5), 2u);
    // Low RAM written by the host is copied into the low-RAM shadow.
    poke(4, 0x77);
    psx_kernel_bless_note_range(0, 8);
    EXPECT_EQ(memory_low_ram_shadow()[4], 0x77);

    ASSERT_EQ(psx_kernel_bless_dispatchable(0x500), 1);
    psx_kernel_bless_resync_after_restore();
    EXPECT_EQ(stat(1), 0u);
    psx_kernel_bless_reset_for_boot();
    EXPECT_EQ(psx_kernel_bless_state(), -1);
}

// A kernel window that starts in low RAM: clearing the boot scratch there
// drops the verdicts, as any other write into the window does.
TEST_F(KernelGuard, ClearingTheLowBootScratchDropsVerdicts) {
    psx_bios_image.kbless_ram_lo = 0;
    psx_bios_image.kbless_rom_off = kRomOff - kLo;
    ASSERT_EQ(psx_kernel_bless_dispatchable(0x500), 1);
    ASSERT_EQ(stat(1), 1u);
    poke(3, 0x55);
    memory_clear_low_boot_scratch();
    EXPECT_EQ(memory_get_ram_ptr()[3], 0);
    EXPECT_EQ(memory_low_ram_shadow()[3], 0);
    EXPECT_EQ(stat(1), 0u);
    EXPECT_EQ(stat(5), 1u);
}

TEST_F(KernelGuard, PatchRangeEndsAt) {
    EXPECT_EQ(psx_kernel_patch_range_ends_at(0x648), 1);
    EXPECT_EQ(psx_kernel_patch_range_ends_at(0x1F10), 1);
    EXPECT_EQ(psx_kernel_patch_range_ends_at(0x640), 0);
}

TEST_F(KernelGuard, PatchCompareWalk) {
    // 64-byte RAM and ROM where the ROM window starts at RAM 0x10.
    uint8_t ram[64], rom[64];
    for (int i = 0; i < 64; ++i) ram[i] = rom[i] = uint8_t(i);
    const PsxBiosPatchRange r[] = {{0x18, 0x1C}, {0x20, 0x24}, {0x40, 0x48}};
    struct Case {
        uint32_t diff_at;  // RAM byte made different (0: none)
        uint32_t start, end;
        int expect;
        uint64_t skipped;
    };
    const Case cases[] = {
        {0, 0x10, 0x30, 0, 2},     // equal, two ranges skipped
        {0x19, 0x10, 0x30, 0, 2},  // difference inside a range
        {0x1C, 0x10, 0x30, 1, 1},  // just after the first range
        {0x2F, 0x10, 0x30, 1, 2},  // in the tail
        {0x17, 0x10, 0x18, 1, 0},  // range starting at the end stops the walk
        {0x22, 0x1A, 0x22, 0, 2},  // starts and ends inside ranges
        {0x12, 0x30, 0x10, 0, 0},  // inverted span compares nothing
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.diff_at);
        for (int i = 0; i < 64; ++i) ram[i] = uint8_t(i);
        if (c.diff_at) ram[c.diff_at] ^= 0xFF;
        uint64_t skipped = 0;
        // ROM offset 0x10 matches RAM 0x10: compare ram[a] with rom[a].
        EXPECT_EQ(psx_kernel_patch_cmp(r, 3, ram, rom, 0x10, 0x10, c.start, c.end, &skipped), c.expect);
        EXPECT_EQ(skipped, c.skipped);
    }
    for (int i = 0; i < 64; ++i) ram[i] = uint8_t(i);
    EXPECT_EQ(psx_kernel_patch_cmp(nullptr, 0, ram, rom, 0x10, 0x10, 0x10, 0x30, nullptr), 0);
    EXPECT_EQ(psx_kernel_patch_ends_at(r, 3, 0x24), 1);
    EXPECT_EQ(psx_kernel_patch_ends_at(r, 3, 0x40), 0);
}

TEST_F(KernelGuard, SwitchedOffByEnvironment) {
    setenv("PSX_KERNEL_BLESS", "0", 1);
    psx_kernel_bless_reset_for_boot();
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x500), 0);
    EXPECT_EQ(psx_kernel_bless_state(), 0);
    EXPECT_STREQ(psx_kernel_bless_off_reason(), "PSX_KERNEL_BLESS=0");
    unsetenv("PSX_KERNEL_BLESS");
}

TEST_F(KernelGuard, EmptyWindowIsOff) {
    psx_bios_image.kbless_ram_hi = kLo;
    psx_kernel_bless_reset_for_boot();
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x500), 0);
    EXPECT_STREQ(psx_kernel_bless_off_reason(), "image has no bless window");
}

TEST_F(KernelGuard, IgnoredPatchRanges) {
    setenv("PSX_KERNEL_PATCH_RANGES", "0", 1);
    psx_kernel_bless_reset_for_boot();
    poke(0x644, uint8_t(rom_byte(0x644) ^ 1));
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x600), 0);
    EXPECT_EQ(stat(6), 0u);
    unsetenv("PSX_KERNEL_PATCH_RANGES");
}

TEST_F(KernelGuard, ParanoidRecomparesJudgedRows) {
    setenv("PSX_KERNEL_BLESS_PARANOID", "1", 1);
    psx_kernel_bless_reset_for_boot();
    ASSERT_EQ(psx_kernel_bless_dispatchable(0x500), 1);
    // Changed behind the guard's back (no store path): paranoid mode catches it.
    poke(0x510, uint8_t(rom_byte(0x510) ^ 1));
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x500), 0);
    uint64_t p[5];
    psx_kernel_bless_paranoid_stats(p);
    EXPECT_EQ(p[0], 1u);
    EXPECT_EQ(p[1], 1u);
    EXPECT_EQ(p[2], 0x100u);
    EXPECT_EQ(p[3], 1u);
    poke(0x510, rom_byte(0x510));
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x500), 0);  // dirty stays dirty
    psx_kernel_bless_paranoid_stats(p);
    EXPECT_EQ(p[4], 1u);
    unsetenv("PSX_KERNEL_BLESS_PARANOID");
}

using KernelGuardDeath = KernelGuard;

TEST_F(KernelGuardDeath, TooManyRows) {
    static PsxBiosKernelBody rows[0x4001];
    for (uint32_t i = 0; i < 0x4001; ++i) rows[i] = {kLo + 4 * i, kLo + 4 * i, kLo + 4 * i + 4};
    install(rows, 0x4001);
    uint32_t n = 0, cap = 0;
    EXPECT_EQ(psx_kernel_bless_table_fits(&n, &cap), 0);
    EXPECT_EQ(n, 0x4001u);
    EXPECT_EQ(cap, 0x4000u);
    EXPECT_EXIT(psx_kernel_bless_dispatchable(kLo), ::testing::ExitedWithCode(1),
                "FATAL: kernel-bless table has 16385 rows; the runtime holds 16384 \\(PSX_KBLESS_MAX_ENTRIES\\)");
}

TEST_F(KernelGuardDeath, WindowBeyondRom) {
    install(kBodies, 3, 0x7F000);
    EXPECT_EXIT(psx_kernel_bless_dispatchable(0x500), ::testing::ExitedWithCode(1),
                "FATAL: psx_bios_image kbless window \\[0x7F000,\\+0x1B00\\) exceeds the 524288-byte ROM");
}

}  // namespace
