// The pad-and-card guest program on the open boot ROM: it polls the pad and
// reads and writes card frames through the serial port registers and
// interrupt 7; the card file is compared afterwards.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "card_fixture.h"
#include "guest_run.h"
#include "input/memcard/memcard.h"
#include "input/sio.h"

namespace {

std::filesystem::path g_sio_cards;

void plug_in_cards() {
    sio_init();
    ASSERT_EQ(memcard_init(g_sio_cards.c_str()), 0);
    sio_set_pad_connected(0, 1);
    sio_set_pad_state(0x7FFE);
}

TEST(SioGuest, PadAndCardThroughThePort) {
    const std::string rom = guest_run::rom_path("padcard");
    SKIP_WITHOUT_GUEST_ROM(rom);
    fennrel_test::TempTree tree;
    g_sio_cards = tree.root();
    const guest_run::Result r = guest_run::boot_and_run(rom, plug_in_cards);
    EXPECT_EQ(r.tty.find("FAIL"), std::string::npos) << r.tty;
    EXPECT_NE(r.tty.find("DONE passed=44 failed=0\n"), std::string::npos) << r.tty;
    EXPECT_EQ(r.v0, 0u);
    // Card 1 is a fresh card but for frames 0x40 and 0x140; card 2 is untouched.
    std::vector<uint8_t> want(131072);
    memcard_format(want.data());
    for (int i = 0; i < 128; ++i) want[0x40 * 128 + i] = uint8_t(i * 3 + 1);
    for (int i = 0; i < 128; ++i) want[0x140 * 128 + i] = uint8_t(0xA5 ^ i);
    EXPECT_EQ(fennrel_test::file_bytes(tree.root() / "card1.mcd"), want);
    memcard_format(want.data());
    EXPECT_EQ(fennrel_test::file_bytes(tree.root() / "card2.mcd"), want);
}

}  // namespace
