// keybinds.ini has two readers, the launcher's Controls page and the game's
// key map: whatever the file holds, both bind every input of every player to
// the same two keys. Each file below was read differently by the two before
// they shared one line syntax.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "host/input/input_config.h"
#include "host/input/keybinds.h"
#include "launcher/bindings/psx_keybinds.h"
#include "platform/sdl/sdl_library.h"
#include "temp_folder.h"

namespace {

// The launcher's input order.
const char* const kKeybindsLauncherOrder[24] = {"up",      "down",    "left",    "right",    "triangle", "circle",
                                         "cross",   "square",  "l1",      "l2",       "r1",       "r2",
                                         "l3",      "r3",      "start",   "select",   "ls_up",    "ls_down",
                                         "ls_left", "ls_right", "rs_up",  "rs_down",  "rs_left",  "rs_right"};

// The fixture puts the key map back after the test, because the bindings the readers leave behind
// belong to the process and not to the fixture object.
class KeybindsReaders : public ::testing::Test {
protected:
    void SetUp() override { fennrel::platform::sdl(); }  // the launcher's key names are SDL's
    void TearDown() override {
        // Players count from 1 to 5 on the game's side.
        for (int p = 1; p <= 5; ++p) psx_keybinds_reset_player(p);
        // Loading the input config for a program path in an empty folder finds no file there, so
        // nothing from the last case carries over into later tests.
        fennrel_test::TempFolder empty("fennrel_keybinds_reset_");
        load_input_config((empty.path() / "fennrel").c_str());
    }
    fennrel_test::TempFolder dir_{"fennrel_keybinds_readers_"};
};

// Two cases turn on exact numbers. "cross = J" is 9 bytes and 246 blanks make it 255, so a reader
// that cuts lines at 255 bytes would take "circle = K" for a line of its own. 4294967297 is 2^32 +
// 1, which becomes player 1 when cut to 32 bits.
TEST_F(KeybindsReaders, BothReadersBindEveryInputAlike) {
    // Built with sizeof minus 1 below: a std::string made from the bare pointer would end at the
    // first NUL and lose the rest of the file.
    static const char kNul[] = "[player1]\ncross = J\0, K\nsquare = L\n";
    static const char kNulAlias[] = "[player1]\ncross = X, Mouse1\0\xc2junk\ncircle = Esc\0\n";
    const struct {
        const char* what;
        std::string text;
    } cases[] = {
        {"a blank before the player's number", "[player 3]\ncross = Tab\n[player+2]\ncircle = J\n"},
        {"a file that binds only the d-pad and start", "[player1]\nup = K\nstart = K\n"},
        {"a line longer than 255 bytes", "[player1]\ncross = J" + std::string(246, ' ') + "circle = K\nsquare = L\n"},
        {"a NUL byte before the second key", std::string(kNul, sizeof kNul - 1)},
        {"a NUL byte inside an alias", std::string(kNulAlias, sizeof kNulAlias - 1)},
        {"a player number past int", "[player4294967297]\ncross = J\n[player1]\nsquare = L\n"},
        {"CRLF line ends and a comma key", "[player2]\r\ncross = J, Mouse1\r\ncircle = , , K\r\n"},
        {"a section without its bracket", "[player1\ncross = J\n[guncon\ntrigger = K\n"},
        {"keys of SDL's longer list", "[player1]\ncross = Keypad Tab, AudioPlay\ncircle = keypad 00\n"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::filesystem::path folder = dir_.path() / std::to_string(n++);
        std::filesystem::create_directories(folder);
        const std::string path = (folder / "keybinds.ini").string();
        // Binary mode keeps the CRLF and NUL bytes as written. The temporary stream closes at the
        // end of this statement, so the file is complete before either reader opens it.
        std::ofstream(path, std::ios::binary) << c.text;
        vui_psx_binds_init(path.c_str());
        // Clears what the previous case bound, so that a key missing from this file cannot pass
        // with an old value.
        for (int p = 1; p <= 5; ++p) psx_keybinds_reset_player(p);
        testing::internal::CaptureStdout();
        psx_keybinds_init((folder / "fennrel").c_str());
        testing::internal::GetCapturedStdout();
        for (int player = 1; player <= 5; ++player)
            for (int game = 0; game < psx_keybinds_button_count(); ++game) {
                // The two sides number the inputs differently, so the launcher's index is found by
                // name; -1 means that the launcher's order lacks the game's input.
                int launcher = -1;
                for (int i = 0; i < 24; ++i)
                    if (std::string(kKeybindsLauncherOrder[i]) == psx_keybinds_button_name(game)) launcher = i;
                ASSERT_GE(launcher, 0) << psx_keybinds_button_name(game);
                SCOPED_TRACE("player " + std::to_string(player) + " " + psx_keybinds_button_name(game));
                // The launcher counts players from 0 and the game from 1. Slot 0 is the first key,
                // slot 1 the second.
                EXPECT_EQ(int32_t(psx_keybinds_get_button(player, game)),
                          vui_psx_binds_get_slot(path.c_str(), player - 1, launcher, 0));
                EXPECT_EQ(int32_t(psx_keybinds_get_button_alt(player, game)),
                          vui_psx_binds_get_slot(path.c_str(), player - 1, launcher, 1));
            }
    }
}

}  // namespace
