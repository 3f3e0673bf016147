// The launcher's PlayStation keyboard bindings in keybinds.ini: defaults for
// a missing or useless file, the two slots, key names and aliases, the
// sections a write keeps, and copying a player from another file.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "launcher/bindings/psx_keybinds.h"
#include "platform/sdl/sdl_library.h"
#include "temp_folder.h"

namespace {

enum { kUp = 0, kTriangle = 4, kCross = 6, kStart = 14, kLsUp = 16, kRsUp = 20 };

class PsxKeybinds : public ::testing::Test {
protected:
    void SetUp() override {
        fennrel::platform::sdl();  // key names are SDL's
        if (!fennrel::platform::sdl_loaded()) GTEST_SKIP() << "the SDL library is missing";
    }
    std::string path(const char* name = "keybinds.ini") const { return (dir_.path() / name).string(); }
    void write(const std::string& p, const std::string& text) const { std::ofstream(p, std::ios::binary) << text; }
    std::string read(const std::string& p) const {
        std::ifstream in(p, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    fennrel_test::TempFolder dir_{"fennrel_psx_keybinds_"};
};

TEST_F(PsxKeybinds, AMissingFileIsWrittenWithTheDefaults) {
    const std::string p = path();
    EXPECT_EQ(vui_psx_binds_init(p.c_str()), 0);
    const std::string text = read(p);
    EXPECT_EQ(text.rfind("# Fennrel Keyboard Keybinds (keyboard -> DualShock).\n", 0), 0u) << text;
    for (const char* want : {"[player1]\n", "[player5]\n", "cross     = X\n", "start     = Return\n",
                             "ls_up     = Up\n", "rs_up     = None\n"})
        EXPECT_NE(text.find(want), std::string::npos) << want;
    EXPECT_EQ(text.find("[player6]"), std::string::npos);
    EXPECT_EQ(vui_psx_binds_get(p.c_str(), 4, kCross), 27);
    EXPECT_EQ(vui_psx_binds_get(p.c_str(), 0, kLsUp), 82);  // the stick shares the arrows
    EXPECT_EQ(vui_psx_binds_get(p.c_str(), 5, kCross), 0);  // out of range
}

TEST_F(PsxKeybinds, KeyNamesAndAliases) {
    const struct {
        const char* name;
        int32_t code;
    } cases[] = {
        {"X", 27},      {"Return", 40}, {"Enter", 40},  {"return", 40}, {"LMB", 513},   {"rmb", 515},
        {"Mouse3", 515}, {"mouse5", 517}, {"esc", 41},  {"rshift", 229}, {"None", 0},   {"", 0},
        {"mouse left", 513}, {"Mouse Middle", 514}, {"MOUSE RIGHT", 515}, {"mouse x1", 516}, {"mouse x2", 517},
        {"mouse sideways", 0}, {"Right Shift", 229},
    };
    for (const auto& c : cases) EXPECT_EQ(psx_kb_name_to_scancode(c.name), c.code) << c.name;
    EXPECT_EQ(psx_kb_name_to_scancode(nullptr), 0);
    char name[32];
    for (const auto& [code, want] : {std::pair<int32_t, const char*>{0, "None"}, {513, "Mouse1"}, {517, "Mouse5"},
                                     {27, "X"}, {40, "Return"}, {600, "None"}, {-4, "None"}}) {
        psx_kb_code_name(code, name, sizeof name);
        EXPECT_STREQ(name, want) << code;
    }
}

TEST_F(PsxKeybinds, ReadingSlotsSectionsAndUselessFiles) {
    const std::string p = path();
    // Two keys for cross; player 2 binds nothing in slot 0 but keeps slot 1;
    // sections of players 0 and 6 bind nobody; an unknown name reads none.
    write(p,
          "[player1]\ncross = X, Mouse1\ntriangle = mouse sideways\n"
          "[player2]\n" +
              [] {
                  std::string t;
                  for (const char* n : {"up", "down", "left", "right", "triangle", "circle", "cross", "square", "l1",
                                        "l2", "r1", "r2", "l3", "r3", "start", "select", "ls_up", "ls_down",
                                        "ls_left", "ls_right", "rs_up", "rs_down", "rs_left", "rs_right"})
                      t += std::string(n) + " = None, K\n";
                  return t;
              }() +
              "[player0]\ncross = J\n[player6]\ncross = J\n");
    EXPECT_GT(vui_psx_binds_init(p.c_str()), 0);
    EXPECT_EQ(vui_psx_binds_get_slot(p.c_str(), 0, kCross, 0), 27);
    EXPECT_EQ(vui_psx_binds_get_slot(p.c_str(), 0, kCross, 1), 513);
    EXPECT_EQ(vui_psx_binds_get(p.c_str(), 0, kTriangle), 0);
    EXPECT_EQ(vui_psx_binds_get(p.c_str(), 1, kCross), 27);         // defaults back in slot 0
    EXPECT_EQ(vui_psx_binds_get_slot(p.c_str(), 1, kCross, 1), 14);  // slot 1 as read (K)
    EXPECT_EQ(vui_psx_binds_get(p.c_str(), 2, kCross), 27);
    vui_psx_binds_save(p.c_str());
    const std::string text = read(p);
    EXPECT_NE(text.find("cross     = X, Mouse1\n"), std::string::npos) << text;
    EXPECT_NE(text.find("triangle  = None\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("[player0]"), std::string::npos) << text;
    EXPECT_EQ(text.find("[player6]"), std::string::npos) << text;
}

// A file that exists but binds nothing that counts is the player's: what it
// binds is shown as the game binds it, the defaults serve for the rest, and
// the file stays byte for byte, until the player changes a binding.
TEST_F(PsxKeybinds, AnExistingUselessFileIsLeftAsItIs) {
    static const char kBinary[] = "\0\xff[player1\0]\ncross\0= J\n\x80";
    const struct {
        const char* what;
        std::string text;
        int32_t up, start;  // player 1's
    } cases[] = {
        {"only d-pad, l2, start, select", "[player1]\nup = K\nl2 = K\nstart = K\nselect = K\n", 14, 14},
        {"empty", "", 82, 40},
        {"another program's ini", "[video]\nwidth = 640\n; cross = J\n", 82, 40},
        {"bindings outside any player", "cross = J\ncircle = K\n[player9]\ncross = J\n", 82, 40},
        {"binary", std::string(kBinary, sizeof kBinary - 1), 82, 40},
    };
    const std::string p = path();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write(p, c.text);
        EXPECT_EQ(vui_psx_binds_init(p.c_str()), 0);
        EXPECT_EQ(vui_psx_binds_get(p.c_str(), 0, kUp), c.up);
        EXPECT_EQ(vui_psx_binds_get(p.c_str(), 0, kStart), c.start);
        EXPECT_EQ(vui_psx_binds_get(p.c_str(), 4, kCross), 27);
        EXPECT_EQ(read(p), c.text);
    }
    // A change the player makes is written, keeping the other sections.
    write(p, "[video]\nwidth = 640\n");
    vui_psx_binds_init(p.c_str());
    vui_psx_binds_set(p.c_str(), 0, kCross, 14);
    const std::string text = read(p);
    EXPECT_NE(text.find("cross     = K\n"), std::string::npos) << text;
    EXPECT_NE(text.find("[video]\nwidth = 640\n"), std::string::npos) << text;
}

TEST_F(PsxKeybinds, SettingMovesAKeyBetweenSlotsAndWritesAtOnce) {
    const std::string p = path();
    vui_psx_binds_init(p.c_str());
    vui_psx_binds_set_slot(p.c_str(), 0, kCross, 1, 14);  // K in slot 1
    EXPECT_NE(read(p).find("cross     = X, K\n"), std::string::npos);
    vui_psx_binds_set(p.c_str(), 0, kCross, 14);  // K into slot 0 leaves slot 1
    EXPECT_EQ(vui_psx_binds_get_slot(p.c_str(), 0, kCross, 0), 14);
    EXPECT_EQ(vui_psx_binds_get_slot(p.c_str(), 0, kCross, 1), 0);
    vui_psx_binds_set_slot(p.c_str(), 0, kCross, 1, 14);  // and back
    EXPECT_EQ(vui_psx_binds_get_slot(p.c_str(), 0, kCross, 0), 0);
    EXPECT_NE(read(p).find("cross     = None, K\n"), std::string::npos);
    vui_psx_binds_set_slot(p.c_str(), 0, kCross, 1, 0);  // none clears only its slot
    EXPECT_EQ(vui_psx_binds_get_slot(p.c_str(), 0, kCross, 1), 0);
    vui_psx_binds_set(p.c_str(), 0, 24, 14);   // out of range: nothing
    vui_psx_binds_set(p.c_str(), -1, kCross, 14);
    vui_psx_binds_reset(p.c_str(), 0);
    EXPECT_EQ(vui_psx_binds_get(p.c_str(), 0, kCross), 27);
    EXPECT_EQ(vui_psx_binds_get(p.c_str(), 0, kRsUp), 0);
}

// The comma key in either slot survives a write and a fresh read (the value
// is split at the first comma after its first character).
TEST_F(PsxKeybinds, TheCommaKeyRoundTripsInBothSlots) {
    constexpr int32_t kComma = 54, kK = 14;
    const std::string p = path();
    const struct { int32_t slot0, slot1; } cases[] = {{kComma, 0}, {kComma, kK}, {kK, kComma}};
    for (const auto& c : cases) {
        vui_psx_binds_init(p.c_str());
        vui_psx_binds_set_slot(p.c_str(), 0, kCross, 0, c.slot0);
        vui_psx_binds_set_slot(p.c_str(), 0, kCross, 1, c.slot1);
        vui_psx_binds_init(p.c_str());  // read back from the file
        EXPECT_EQ(vui_psx_binds_get_slot(p.c_str(), 0, kCross, 0), c.slot0) << read(p);
        EXPECT_EQ(vui_psx_binds_get_slot(p.c_str(), 0, kCross, 1), c.slot1) << read(p);
    }
}

TEST_F(PsxKeybinds, EveryLineTheWriterDoesNotOwnSurvivesTheWrite) {
    const std::string p = path();
    write(p,
          "# an old comment above the players\n[player1]\n; my cross\ncross = J\nturbo = 3\n\n[guncon]\n"
          "# the light gun\ntrigger = Mouse1\n\n[player2]\ncross = K\n[player9]\ncross = L\n");
    vui_psx_binds_init(p.c_str());
    vui_psx_binds_set(p.c_str(), 0, kTriangle, 14);
    const std::string text = read(p);
    // The comment above the players follows the header, once.
    const size_t top = text.find("# an old comment above the players\n");
    ASSERT_NE(top, std::string::npos) << text;
    EXPECT_LT(top, text.find("[player1]"));
    EXPECT_EQ(text.find("# an old comment", top + 1), std::string::npos);
    // Player 1's comment and the key it does not know stay in its section.
    const size_t p1 = text.find("[player1]\n"), p2 = text.find("[player2]\n");
    const size_t mine = text.find("; my cross\n"), turbo = text.find("turbo = 3\n");
    EXPECT_GT(mine, p1);
    EXPECT_LT(mine, p2);
    EXPECT_GT(turbo, p1);
    EXPECT_LT(turbo, p2);
    const size_t guncon = text.find("[guncon]\n# the light gun\ntrigger = Mouse1\n");
    ASSERT_NE(guncon, std::string::npos) << text;
    EXPECT_GT(guncon, text.find("[player5]"));  // behind the player sections
    EXPECT_EQ(text.find("[player9]"), std::string::npos);  // a player this file cannot hold
    EXPECT_EQ(text.back(), '\n');
    EXPECT_EQ(vui_psx_binds_get(p.c_str(), 1, kCross), 14);
    // A second write leaves the same file: nothing kept twice.
    vui_psx_binds_save(p.c_str());
    EXPECT_EQ(read(p), text);
}

TEST_F(PsxKeybinds, APlayerIsCopiedFromAnotherFile) {
    const std::string p = path(), other = path("other.ini");
    vui_psx_binds_init(p.c_str());
    write(other, "[player1]\ncross = J, Mouse2\ncircle = K\n");
    EXPECT_EQ(vui_psx_binds_load_profile(p.c_str(), 3, other.c_str()), 1);  // player 1's section serves player 4
    EXPECT_EQ(vui_psx_binds_get_slot(p.c_str(), 3, kCross, 0), 13);
    EXPECT_EQ(vui_psx_binds_get_slot(p.c_str(), 3, kCross, 1), 514);
    EXPECT_EQ(vui_psx_binds_get(p.c_str(), 0, kCross), 27);  // the others untouched
    EXPECT_NE(read(p).find("cross     = J, Mouse2\n"), std::string::npos);
    write(other, "[player1]\nup = K\n");  // nothing that counts
    EXPECT_EQ(vui_psx_binds_load_profile(p.c_str(), 0, other.c_str()), 0);
    EXPECT_EQ(vui_psx_binds_load_profile(p.c_str(), 0, path("missing.ini").c_str()), 0);
    EXPECT_EQ(vui_psx_binds_load_profile(p.c_str(), 5, other.c_str()), 0);
    EXPECT_EQ(vui_psx_binds_load_profile(p.c_str(), 0, ""), 0);
    EXPECT_EQ(vui_psx_binds_get(p.c_str(), 0, kCross), 27);
}

}  // namespace
