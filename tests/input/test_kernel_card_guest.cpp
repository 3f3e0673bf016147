// Memory cards through the open boot ROM's kernel calls (kcardtest): files
// created, written, listed and erased on card 1, a frame written with the
// low-level call, card 2 formatted after a save. Both card files are
// compared byte for byte with what the directory layout says they hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "card_fixture.h"
#include "guest_run.h"
#include "input/memcard/memcard.h"
#include "input/sio.h"

namespace {

std::filesystem::path g_cards;

void plug_in() {
    sio_init();
    ASSERT_EQ(memcard_init(g_cards.c_str()), 0);
}

void entry(std::vector<uint8_t>& card, int block, uint8_t state, uint32_t size, uint16_t next, const char* name) {
    uint8_t* e = card.data() + block * 128;
    std::memset(e, 0, 128);
    e[0] = state;
    std::memcpy(e + 4, &size, 4);
    e[8] = uint8_t(next);
    e[9] = uint8_t(next >> 8);
    if (name) std::memcpy(e + 10, name, std::strlen(name));
    uint8_t x = 0;
    for (int i = 0; i < 127; ++i) x ^= e[i];
    e[127] = x;
}

TEST(KernelCardGuest, FilesLowLevelFramesAndFormatKeepTheDirectoryLayout) {
    const std::string rom = guest_run::rom_path("kcardtest");
    SKIP_WITHOUT_GUEST_ROM(rom);
    fennrel_test::TempTree tree;
    g_cards = tree.root();
    const guest_run::Result r = guest_run::boot_and_run(rom, plug_in);
    EXPECT_EQ(r.tty.find("FAIL"), std::string::npos) << r.tty;
    EXPECT_NE(r.tty.find(" failed=0\n"), std::string::npos) << r.tty;
    EXPECT_EQ(r.v0, 0u);

    // Card 1: A in block 1 erased (A1h), B in blocks 2-3, the data, frame 3F0h.
    std::vector<uint8_t> want(MEMCARD_IMAGE_BYTES);
    memcard_format(want.data());
    entry(want, 1, 0xA1, 8192, 0xFFFF, "BESLUS-00001AAAA");
    entry(want, 2, 0x51, 16384, 2, "BESLUS-00002BBBB");
    entry(want, 3, 0x53, 0, 0xFFFF, nullptr);
    for (int i = 0; i < 300; ++i) want[1 * 8192 + i] = uint8_t(0x10 + i);
    for (int i = 0; i < 200; ++i) want[2 * 8192 + i] = uint8_t(0x40 + i);
    for (int i = 0; i < 128; ++i) want[0x3F0 * 128 + i] = uint8_t(0xC0 ^ i);
    EXPECT_EQ(fennrel_test::file_bytes(tree.root() / "card1.mcd"), want);

    // Card 2: fresh after the format; the saved frame's bytes stay in block 1.
    memcard_format(want.data());
    for (int i = 0; i < 128; ++i) want[1 * 8192 + i] = uint8_t(0x77 + i);
    EXPECT_EQ(fennrel_test::file_bytes(tree.root() / "card2.mcd"), want);
}

void plug_in_with_pad() {
    plug_in();
    sio_set_pad_connected(0, 1);
    sio_set_pad_state(0x7FFE);
}

// Frames moved by the low-level calls with interrupts on while the pads are
// refreshed at each vertical blank (kpadcard): the pads' exchange must not
// take the port in the middle of a frame (every frame written, read back
// equal, no timeout or error event), and the pads go on afterwards. The
// frames land in the card file where the calls put them.
TEST(KernelCardGuest, FramesMoveWhileThePadsRefresh) {
    const std::string rom = guest_run::rom_path("kpadcard");
    SKIP_WITHOUT_GUEST_ROM(rom);
    fennrel_test::TempTree tree;
    g_cards = tree.root();
    const guest_run::Result r = guest_run::boot_and_run(rom, plug_in_with_pad);
    EXPECT_EQ(r.tty.find("FAIL"), std::string::npos) << r.tty;
    EXPECT_NE(r.tty.find(" failed=0\n"), std::string::npos) << r.tty;
    EXPECT_EQ(r.v0, 0u);
    const std::vector<uint8_t> card = fennrel_test::file_bytes(tree.root() / "card1.mcd");
    ASSERT_EQ(card.size(), size_t(MEMCARD_IMAGE_BYTES));
    for (int f = 0; f < 12; ++f)
        for (int i = 0; i < 128; ++i) ASSERT_EQ(card[(0x3E0 + f) * 128 + i], uint8_t(f * 37 + i)) << f << " " << i;
}

void plug_in_blank_card2() {
    fennrel_test::put_file(g_cards / "card2.mcd", std::vector<uint8_t>(MEMCARD_IMAGE_BYTES, 0));
    plug_in();
}

void plug_in_card1_only() {
    sio_init();
    const MemcardSlotOptions slots{nullptr, 1, nullptr, 0};
    ASSERT_EQ(memcard_init_slots(g_cards.c_str(), &slots), 0);
}

// The card library's events (kcardev): a fresh card reported new until
// _card_clear, done after each call in both card classes, an unformatted
// card's _card_load an error until auto-format formats it, an empty slot a
// time-out; rename and undelete on card 1. The card files hold exactly what
// the directory layout says.
TEST(KernelCardGuest, CardEventsRenameAndUndeleteKeepTheDirectoryLayout) {
    const std::string rom = guest_run::rom_path("kcardev");
    SKIP_WITHOUT_GUEST_ROM(rom);
    struct Case {
        void (*setup)();
        const char* slot2;
    } const cases[] = {{plug_in_blank_card2, "card2 present\n"}, {plug_in_card1_only, "card2 none\n"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.slot2);
        fennrel_test::TempTree tree;
        g_cards = tree.root();
        const guest_run::Result r = guest_run::boot_and_run(rom, c.setup);
        EXPECT_EQ(r.tty.find("FAIL"), std::string::npos) << r.tty;
        EXPECT_NE(r.tty.find(" failed=0\n"), std::string::npos) << r.tty;
        EXPECT_NE(r.tty.find(c.slot2), std::string::npos) << r.tty;
        EXPECT_EQ(r.tty.find("unbuilt call"), std::string::npos) << r.tty;
        EXPECT_EQ(r.v0, 0u);

        // Z (renamed from A) in block 1; C in block 2, B's first block once;
        // B's second block still erased (A3h). C's 50 bytes over B's 100.
        std::vector<uint8_t> want(MEMCARD_IMAGE_BYTES);
        memcard_format(want.data());
        entry(want, 1, 0x51, 8192, 0xFFFF, "BESLUS-00009ZZZZ");
        entry(want, 2, 0x51, 8192, 0xFFFF, "BESLUS-00003CCCC");
        entry(want, 3, 0xA3, 0, 0xFFFF, nullptr);
        for (int i = 0; i < 100; ++i) want[1 * 8192 + i] = uint8_t(0x10 + i);
        for (int i = 0; i < 100; ++i) want[2 * 8192 + i] = uint8_t(i < 50 ? 0x70 + i : 0x40 + i);
        EXPECT_EQ(fennrel_test::file_bytes(tree.root() / "card1.mcd"), want);
        if (c.setup == plug_in_blank_card2) {
            // The format writes the directory block; the rest stays as it was.
            memcard_format(want.data());
            std::fill(want.begin() + 8192, want.end(), 0);
            EXPECT_EQ(fennrel_test::file_bytes(tree.root() / "card2.mcd"), want) << "formatted by _card_load";
        } else {
            EXPECT_FALSE(std::filesystem::exists(tree.root() / "card2.mcd"));
        }
    }
    memcard_init(nullptr);
}

}  // namespace
