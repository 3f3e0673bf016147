// Start-up of BIOS call emulation: the payload's entry and the
// console lines for features the image cannot give.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/bios/bios_backend.h"
#include "core/bios/bios_hle.h"
#include "host/bios_hle_startup.h"

TEST(BiosHleStartup, GameEntryOfTheRomPayload) {
    std::vector<uint8_t> rom(524288, 0);
    // An image without the signature gives 0, the value that stands for no game entry in the
    // start-up rows below.
    EXPECT_EQ(host_boot_rom_game_entry(rom.data(), rom.size()), 0u);
    std::copy_n("PS-X EXE", 8, rom.begin() + 0x10000);
    // The entry is stored low byte first at 0x10 past the signature: 34 12 01 80 reads as
    // 0x80011234.
    rom[0x10010] = 0x34;
    rom[0x10011] = 0x12;
    rom[0x10012] = 0x01;
    rom[0x10013] = 0x80;
    EXPECT_EQ(host_boot_rom_game_entry(rom.data(), rom.size()), 0x80011234u);
    // This size still covers the signature and the entry word, so finding those alone is not
    // enough for an answer.
    EXPECT_EQ(host_boot_rom_game_entry(rom.data(), 0x10100), 0u);  // cut short
    EXPECT_EQ(host_boot_rom_game_entry(nullptr, 0), 0u);
}

TEST(BiosHleStartup, ReportsWhatTheImageCannotGive) {
    struct Row {
        uint32_t shell, ret;
        int bios_hle, keep_intro;
        uint32_t entry;
        int events_on, skip_on;
        bool events_line, skip_line;
    };
    // The first row turns both features on, so the second also checks that a later start turns
    // them off again. The last row has no event anchor but stays silent, because emulation was not
    // requested.
    const Row rows[] = {
        {0x1FC00400u, 0xBFC00500u, 1, 0, 0x80010000u, 1, 1, false, false},
        {0, 0, 1, 0, 0x80010000u, 0, 0, true, true},
        {0, 0, 1, 1, 0x80010000u, 0, 0, true, false},   // intro kept: no boot skip asked
        {0, 0, 1, 0, 0, 0, 0, true, false},             // no game entry: no boot skip asked
        {0x1FC00400u, 0, 0, 0, 0x80010000u, 0, 0, false, false},
    };
    for (const Row& r : rows) {
        // The image description is global; resetting it keeps one row's anchors out of the next.
        psx_bios_image = PsxBiosImage{};
        psx_bios_image.image_id = "img-x";
        psx_bios_image.shell_entry_phys = r.shell;
        psx_bios_image.deliver_event_ret = r.ret;
        ::testing::internal::CaptureStderr();
        host_bios_hle_start(r.bios_hle, r.keep_intro, 0, r.entry);
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(psx_bios_hle_enabled(), r.events_on);
        EXPECT_EQ(psx_bios_hle_boot_skip_enabled(), r.skip_on);
        // Comparing presence with the row's flag also fails on a line printed when none is due.
        EXPECT_EQ(err.find("fennrel: bios_hle kernel-call tier unavailable on img-x (no DeliverEvent anchor); "
                           "kernel calls stay LLE\n") != std::string::npos,
                  r.events_line)
            << err;
        EXPECT_EQ(err.find("fennrel: BIOS boot-skip unavailable on img-x (no shell entry anchor); playing the "
                           "real intro\n") != std::string::npos,
                  r.skip_line)
            << err;
    }
}
