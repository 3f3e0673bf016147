#include <cstdlib>

#include "core/bus_fixture.h"
#include "core/diag/fntrace.h"
#include "debug/diagnostics.h"

using fennrel_test::BusTest;

namespace {

constexpr uint32_t kScph1001Crc = 0x37157331u;

class WriteGuards : public BusTest {
protected:
    void boot_scph1001() {
        psx_mod_set_main_ram_8mb(0);
        memory_init(fennrel_test::write_bios_with_crc(kScph1001Crc).c_str());
        ASSERT_EQ(memory_get_bios_crc32(), kScph1001Crc);
        activate_image(kScph1001Crc);
    }
    // Copies the ROM word of a kernel or shell routine to its RAM home, as
    // the BIOS does when it relocates its code.
    void relocate(uint32_t ram_code, uint32_t rom_code) {
        const uint32_t w = psx_read_word(0xBFC00000u | (rom_code & 0x7FFFCu));
        psx_write_word(0x80000000u | (ram_code & 0x1FFFFFFFu), w);
    }
};

TEST_F(WriteGuards, ActiveImageRecordHasTheKernelIdentity) {
    boot_scph1001();
    g_debug_last_store_pc = 0x00000F00u;
    EXPECT_EQ(scph1001_relocated_store(0x00000F00u, 0xBFC10A00u), 0) << "routine not in RAM yet";
    relocate(0x00000F00u, 0xBFC10A00u);
    EXPECT_EQ(scph1001_relocated_store(0x00000F00u, 0xBFC10A00u), 1);
    g_debug_last_store_pc = 0x00000F04u;
    EXPECT_EQ(scph1001_relocated_store(0x00000F00u, 0xBFC10A00u), 0) << "another store PC";
    g_debug_last_store_pc = 0x00000F00u;
    activate_image(0x12345678u);  // the ROM is the kernel's, the backend another image's
    EXPECT_EQ(scph1001_relocated_store(0x00000F00u, 0xBFC10A00u), 0);
    boot();  // another ROM under a backend built from the kernel's image
    activate_image(kScph1001Crc);
    relocate(0x00000F00u, 0xBFC10A00u);
    EXPECT_EQ(scph1001_relocated_store(0x00000F00u, 0xBFC10A00u), 1);
}

struct GuardCase {
    const char* what;
    bool scph1001;
    bool started;
    uint32_t pc;
    uint32_t relocated_ram, relocated_rom;  // 0 = none
    uint32_t address;
    int width;
    bool dropped;
};

void PrintTo(const GuardCase& c, std::ostream* os) { *os << c.what; }

class GuardTable : public WriteGuards, public ::testing::WithParamInterface<GuardCase> {};

TEST_P(GuardTable, Decides) {
    const auto& c = GetParam();
    if (c.scph1001) boot_scph1001();
    if (c.relocated_ram) relocate(c.relocated_ram, c.relocated_rom);
    if (c.started) fntrace_mark_game_started(&cpu);
    g_debug_last_store_pc = c.pc;
    const uint32_t before = psx_read_word(c.address & ~3u);
    if (c.width == 4) psx_write_word(c.address, 0x5A5A5A5Au);
    if (c.width == 1) psx_write_byte(c.address, 0x5Au);
    EXPECT_EQ(psx_read_word(c.address & ~3u) == before, c.dropped) << c.what;
    fntrace_reset_for_boot();
}

INSTANTIATE_TEST_SUITE_P(
    Bus, GuardTable,
    ::testing::Values(
        GuardCase{"address 0 from a ROM site", false, true, 0xBFC04E90u, 0, 0, 0x80000000u, 4, true},
        GuardCase{"another ROM site, KSEG1 alias", false, true, 0xBFC0D634u, 0, 0, 0xA0000000u, 4, true},
        GuardCase{"mirror of address 0 is address 0", false, true, 0xBFC05164u, 0, 0, 0x00200000u, 4, true},
        GuardCase{"before the game starts", false, false, 0xBFC04E90u, 0, 0, 0x80000000u, 4, false},
        GuardCase{"byte stores pass", false, true, 0xBFC04E90u, 0, 0, 0x80000000u, 1, false},
        GuardCase{"address 4 passes", false, true, 0xBFC04E90u, 0, 0, 0x80000004u, 4, false},
        GuardCase{"other store PC", false, true, 0x80010000u, 0, 0, 0x80000000u, 4, false},
        GuardCase{"relocated shell routine", true, true, 0x80056EB4u, 0x80056EB4u, 0xBFC3EEB4u, 0x80000000u, 4, true},
        GuardCase{"shell routine not relocated", true, true, 0x80056EB4u, 0, 0, 0x80000000u, 4, false},
        GuardCase{"low RAM from the kernel copy", true, true, 0x00000F00u, 0x00000F00u, 0xBFC10A00u, 0x8000000Cu, 4, true},
        GuardCase{"low RAM guard ends at 15", true, true, 0x00000F00u, 0x00000F00u, 0xBFC10A00u, 0x80000010u, 4, false},
        GuardCase{"low RAM needs the kernel image", false, true, 0x00000F00u, 0x00000F00u, 0xBFC10A00u, 0x80000008u, 4, false}));

// The guard's switch is read once, at the first look at the store hooks,
// which setting up the machine already takes: it is set before that.
class CardEventGuard : public WriteGuards {
protected:
    void SetUp() override {
        setenv("PSX_VARN_CARD_EVCB_PROTECT", "1", 1);
        WriteGuards::SetUp();
    }
};

TEST_F(CardEventGuard, KernelCannotSetAReadyEventBackToBusy) {
    boot_scph1001();
    relocate(0x00001CE4u, 0xBFC117E4u);
    fntrace_mark_game_started(&cpu);
    struct Block {
        const char* what;
        uint32_t at;
        uint32_t cls, status, event_kind, mode;
        uint32_t value;
        bool dropped;
    } cases[] = {
        {"ready memory-card event", 0x80020004u, 0xF0000011u, 0x4000, 0x100, 0x2000, 0x2000, true},
        {"event kind 0x8000", 0x80020104u, 0xF0000011u, 0x4000, 0x8000, 0x2000, 0x2000, true},
        {"another class", 0x80020204u, 0xF0000012u, 0x4000, 0x100, 0x2000, 0x2000, false},
        {"not ready", 0x80020304u, 0xF0000011u, 0x1000, 0x100, 0x2000, 0x2000, false},
        {"odd event kind", 0x80020404u, 0xF0000011u, 0x4000, 0x400, 0x2000, 0x2000, false},
        {"other value", 0x80020504u, 0xF0000011u, 0x4000, 0x100, 0x2000, 0x1000, false},
    };
    for (const auto& b : cases) {
        psx_write_word(b.at - 4, b.cls);
        psx_write_word(b.at, b.status);
        psx_write_word(b.at + 4, b.event_kind);
        psx_write_word(b.at + 8, b.mode);
        g_debug_last_store_pc = 0x00001CE4u;
        psx_write_word(b.at, b.value);
        EXPECT_EQ(psx_read_word(b.at) == b.status, b.dropped) << b.what;
        g_debug_last_store_pc = 0;
    }
    // Near the top of RAM the block cannot lie wholly inside it: no guard, no stray read.
    g_debug_last_store_pc = 0x00001CE4u;
    psx_write_word(0x801FFFFCu, 0x2000u);
    EXPECT_EQ(psx_read_word(0x801FFFFCu), 0x2000u);
    fntrace_reset_for_boot();
    unsetenv("PSX_VARN_CARD_EVCB_PROTECT");
}

}  // namespace
