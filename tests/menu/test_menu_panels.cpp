// The save-state and replay panel's image (slot window, range line, replay
// titles) and the console's fallback game menu (roster, refusals, image).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "present/host_font.h"
#include "menu/runtime_menu.h"
#include "menu/runtime_ui/runtime_ui.h"
#include "menu/savestate_menu.h"

namespace {

// Drives the save-state panel and the fallback menu through their C functions and judges them by
// the pixels and state they give back. Panel tests set a slot, notice or replay, take a copy of
// the 640 x 480 image and look at chosen pixels, or draw the expected text on a canvas of their
// own and compare its cells. Both modules keep their state between calls, so the fixtures reset or
// shut them down around each test. The menu must be initialised before it is opened, and its model
// is then read alongside the inputs sent to it.
constexpr uint32_t kBand = 0xFF171B25u, kAccent = 0xFFFFD24Du, kDim = 0xFF7F8796u;

struct PanelTest : ::testing::Test {
    void SetUp() override { psx_savestate_menu_reset(); }
    void TearDown() override {
        psx_savestate_menu_set_replay_info(nullptr);
        psx_savestate_menu_reset();
    }
    // Returns a copy, so a test can hold one image and compare it with another taken after further
    // setter calls. A null pointer gives an empty vector, with the failure already recorded.
    static std::vector<uint32_t> image() {
        const uint32_t* px = nullptr;
        int w = 0, h = 0;
        EXPECT_EQ(psx_savestate_menu_overlay_image(&px, &w, &h), 1);
        EXPECT_EQ(w, 640);
        EXPECT_EQ(h, 480);
        return px ? std::vector<uint32_t>(px, px + 640 * 480) : std::vector<uint32_t>();
    }
    // Whether `text` in `colour` over `background` is what the panel shows
    // at (x, y) (the text's cells and one cell beyond).
    static bool shows(const std::vector<uint32_t>& img, int x, int y, const std::string& text, uint32_t colour,
                      uint32_t background) {
        // The expected cells are drawn with the same canvas code as the tests have at hand, so the
        // check covers place, words and colours without storing a picture.
        std::vector<uint32_t> want(640 * 480, background);
        FennrelMenu::HostCanvas c{want.data(), 640, 480, 425, kBand};
        c.draw_text(x, y, text.c_str(), colour, 1);
        // One cell more than the text is compared, which catches a longer text: "01-03 / 12" has
        // 10 characters, so 88 columns are checked. The area stops at the right edge of the image.
        for (int yy = y; yy < y + 8; ++yy)
            for (int xx = x; xx < x + 8 * int(text.size()) + 8 && xx < 640; ++xx)
                if (img[size_t(yy) * 640 + xx] != want[size_t(yy) * 640 + xx]) return false;
        return true;
    }
};

TEST_F(PanelTest, SlotWindowFollowsTheSelection) {
    struct Case {
        int slot;
        const char* range;
        int highlighted_row;
    };
    // Three of the twelve slots are visible. The selection sits in the middle row where it can, so
    // slot 5 (shown as 06) gives 05-07, while at either end the window stops and the highlight
    // moves to the first or last row.
    for (const Case c : {Case{0, "01-03 / 12", 0}, Case{11, "10-12 / 12", 2}, Case{5, "05-07 / 12", 1}}) {
        psx_savestate_menu_set_state(1, c.slot);
        const std::vector<uint32_t> img = image();
        EXPECT_TRUE(shows(img, 24, 42, c.range, kDim, kBand)) << c.slot;
        for (int row = 0; row < 3; ++row) {
            const int t = 58 + 114 * row;
            // Compared as two truths, so a highlight on a wrong row fails as well as a missing
            // one.
            EXPECT_EQ(img[size_t(t) * 640 + 28] == kAccent, row == c.highlighted_row) << c.slot << " row " << row;
        }
    }
    // Closed: no image.
    psx_savestate_menu_set_state(0, 0);
    const uint32_t* px = nullptr;
    // Starts at 1 so that the 0 expected below must have been written by the call.
    int w = 1, h = 1;
    EXPECT_EQ(psx_savestate_menu_overlay_image(&px, &w, &h), 0);
    EXPECT_EQ(px, nullptr);
    EXPECT_EQ(w, 0);
}

int long_title_replay(int slot, char* title, size_t size, int64_t* mtime, uint32_t* thumb) {
    // Only the first slot holds a replay; for the others 0 says there is none.
    if (slot != 0) return 0;
    std::snprintf(title, size, "%s", "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789ABCD");  // 40 characters
    *mtime = 0;
    thumb[0] = 0;
    return 1;
}

TEST_F(PanelTest, ReplayTitlesArePrintableAndCut) {
    char out[64];
    // Each multi-byte character becomes one character, not one per byte: the two-byte dot turns
    // into "-" and the three-byte star into "?".
    psx_savestate_menu_printable_title("Run \xC2\xB7 2 \xE2\x98\x85!", out, sizeof out);
    EXPECT_STREQ(out, "Run - 2 ?!");
    psx_savestate_menu_printable_title(std::string(36, 'a').c_str(), out, sizeof out);
    EXPECT_EQ(std::string(out), std::string(36, 'a'));
    psx_savestate_menu_set_replay_info(long_title_replay);
    psx_savestate_menu_set_replays(1);
    psx_savestate_menu_set_state(1, 0);
    const std::vector<uint32_t> img = image();
    // The 40 characters exceed the 36 that fit, so 34 are kept and ".." fills the last two.
    EXPECT_TRUE(shows(img, 306, 58 + 22, "ABCDEFGHIJKLMNOPQRSTUVWXYZ01234567..", kAccent, 0xFF2B2830u));
    // Without a thumbnail, a slot holding a replay shows the red disc.
    EXPECT_EQ(img[size_t(58 + 54) * 640 + 214], 0xFFE8262Au);
}

TEST_F(PanelTest, EqualSettersKeepTheImage) {
    psx_savestate_menu_set_state(1, 3);
    const uint32_t* a = nullptr;
    psx_savestate_menu_overlay_image(&a, nullptr, nullptr);
    psx_savestate_menu_set_notice("x");
    const std::vector<uint32_t> with_notice = image();
    EXPECT_EQ(with_notice[size_t(450) * 640 + 630], 0xFF3A3218u);  // the notice band
    // Setting the same notice again must leave the picture as it was.
    psx_savestate_menu_set_notice("x");
    EXPECT_EQ(image(), with_notice);
    // Slots run from 0 to 11, so 99 ends at 11.
    psx_savestate_menu_set_state(1, 99);  // clamped
    int open = 0, slot = 0, unavailable = 1;
    psx_savestate_menu_get_state(&open, &slot, &unavailable);
    EXPECT_EQ(slot, 11);
    EXPECT_EQ(unavailable, 0);
}

// Texts set while the menu is closed (a session's start sets them before
// any menu is drawn) show when it opens, and a reset clears them.
TEST_F(PanelTest, TextsSetWhileClosedShowWhenOpened) {
    const char* kText = "SAVE STATES ARE UNAVAILABLE IN THIS GAME MODE";
    psx_savestate_menu_set_unavailable(kText);
    // Each variable starts with the opposite of what is expected, so a value left unwritten is
    // noticed.
    int open = 1, slot = 1, unavailable = 0;
    psx_savestate_menu_get_state(&open, &slot, &unavailable);
    EXPECT_EQ(open, 0);
    EXPECT_EQ(slot, 0);
    EXPECT_EQ(unavailable, 1);
    psx_savestate_menu_set_state(1, 0);
    EXPECT_TRUE(shows(image(), 32, 454, kText, kAccent, kBand));
    psx_savestate_menu_set_state(0, 0);
    psx_savestate_menu_reset();
    psx_savestate_menu_get_state(&open, &slot, &unavailable);
    EXPECT_EQ(unavailable, 0);
    // After the reset nothing is left over to be drawn, although the panel was open a moment ago.
    EXPECT_EQ(psx_savestate_menu_needs_present(), 0);
}

// Shutting down after each test keeps an open menu or a disabled fallback from reaching the next
// one.
struct RuntimeMenuTest : ::testing::Test {
    void TearDown() override { psx_runtime_menu_shutdown(); }
};

TEST_F(RuntimeMenuTest, WithoutARosterOnlyResumeActs) {
    ASSERT_NE(psx_runtime_menu_init(), nullptr);
    ASSERT_EQ(psx_runtime_menu_open(), 1);
    MarlRuntimeUi* ui = psx_runtime_menu_model();
    EXPECT_STREQ(ui->desc.subtitle, "No disc roster configured");
    // Disc 1 counts as selected even without a roster, yet selecting it is refused below.
    EXPECT_EQ(psx_runtime_menu_selected_disc(), 1);
    EXPECT_EQ(marl_runtime_ui_item_enabled(ui, &ui->desc.items[0]), 0);
    EXPECT_EQ(marl_runtime_ui_item_enabled(ui, &ui->desc.items[1]), 0);
    EXPECT_EQ(psx_runtime_menu_select_disc(1), 0);
    psx_runtime_menu_input(7, 0);  // nothing
    EXPECT_TRUE(psx_runtime_menu_is_open());
    // The image: the menu over its own background, darkened behind the panel.
    const uint32_t* px = nullptr;
    int w = 0, h = 0;
    ASSERT_EQ(psx_host_menu_overlay_image(&px, &w, &h), 1);
    ASSERT_EQ(w, 640);
    const uint32_t bg = px[0];
    // Each channel is scaled by 125/255 in whole numbers: 0x10 becomes 7, 0x15 becomes 10 and 0x1C
    // becomes 13, giving 0xFF070A0D.
    EXPECT_EQ(bg, 0xFF000000u | (0x10u * 125 / 255) << 16 | (0x15u * 125 / 255) << 8 | (0x1Cu * 125 / 255));
    // Game > Resume closes.
    psx_runtime_menu_input(MARL_RUNTIME_UI_INPUT_DOWN, 0);
    psx_runtime_menu_input(MARL_RUNTIME_UI_INPUT_ACCEPT, 0);
    // The first accept only enters the section; the second acts on its first item. Without this
    // check a failure to enter would show up as a menu that does not close.
    ASSERT_TRUE(ui->in_section);
    psx_runtime_menu_input(MARL_RUNTIME_UI_INPUT_ACCEPT, 0);
    EXPECT_FALSE(psx_runtime_menu_is_open());
    EXPECT_EQ(psx_runtime_menu_overlay_image(&px, &w, &h), 0);
}

TEST_F(RuntimeMenuTest, DisabledFallbackRefusesToOpen) {
    psx_runtime_menu_init();
    ASSERT_EQ(psx_runtime_menu_open(), 1);
    // Disabling also closes a menu that is already open, besides refusing the next attempt.
    psx_runtime_menu_set_fallback_enabled(0);
    EXPECT_FALSE(psx_runtime_menu_is_open());
    EXPECT_EQ(psx_runtime_menu_open(), 0);
    psx_runtime_menu_init();  // a new run enables it again
    EXPECT_EQ(psx_runtime_menu_open(), 1);
}

}  // namespace
