// The launcher's hotkey editing: the texts read from config.ini's KeyMap
// (the PlayStation's own defaults), key combinations parsed and written,
// slots replaced, appended and cleared, and the defaults written back.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "platform/input/hotkey_map.h"
#include "launcher/bindings/hotkeys.h"
#include "launcher/model/model.h"
#include "platform/sdl/sdl_library.h"
#include "temp_folder.h"

namespace {

enum { kFullscreen = 0, kPauseDimmed = 3, kWindowBigger = 5, kOpenLauncher = 16 };
constexpr uint32_t kCtrl = 0x0040, kAlt = 0x0100, kShift = 0x0001;

class Hotkeys : public ::testing::Test {
protected:
    void SetUp() override {
        fennrel::platform::sdl();  // key names are SDL's
        if (!fennrel::platform::sdl_loaded()) GTEST_SKIP() << "the SDL library is missing";
        g_.system_name = "PLAYSTATION";
        g_.system_id = "psx";
        launcher_model_init(m_.get(), nullptr, &g_, nullptr);
        launcher_binds_set_config_path(config().c_str());
        reload_hotkey_display(m_.get());
    }
    void TearDown() override { launcher_binds_set_config_path(nullptr); }
    std::string config() const { return (dir_.path() / "config.ini").string(); }
    std::string text() const {
        std::ifstream in(config(), std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    fennrel_test::TempFolder dir_{"fennrel_hotkeys_"};
    MarlLauncherCGameInfo g_{};
    std::unique_ptr<LauncherModel> m_ = std::make_unique<LauncherModel>();
};

TEST_F(Hotkeys, CombinationsParseAndFormat) {
    const struct {
        const char* text;
        int ok;
        SDL_Keycode key;
        uint32_t mods;
    } cases[] = {
        {"ctrl+alt+F5", 1, SDLK_F5, 0x00C0 | 0x0300},
        {"Ctrl+ F5", 1, SDLK_F5, 0x00C0},
        {"Ctrl+ Alt+F5", 0, 0, 0x00C0},  // no prefix after a space
        {"Super+F5", 0, 0, 0},
        {"  Shift+Return", 1, SDLK_RETURN, 0x0003},
        {"Keypad +", 1, SDLK_KP_PLUS, 0},
        {"", 0, 0, 0},
    };
    for (const auto& c : cases) {
        int32_t key = -1;
        uint32_t mods = 99;
        EXPECT_EQ(hotkey_token(c.text, &key, &mods), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(key, int32_t(c.key)) << c.text;
        }
        EXPECT_EQ(mods, c.mods) << c.text;
    }
    EXPECT_EQ(launcher_binds_hotkeys_equal("Alt+Return", "alt+return"), 1);
    EXPECT_EQ(launcher_binds_hotkeys_equal("Alt+Return", "Return"), 0);
    EXPECT_EQ(launcher_binds_hotkeys_equal("Super+F5", "Super+F5"), 0);
    char out[64];
    format_hotkey(SDLK_RETURN, kCtrl | kShift | kAlt, out, sizeof out);
    EXPECT_STREQ(out, "Ctrl+Alt+Shift+Return");
    format_hotkey(0, kCtrl, out, sizeof out);
    EXPECT_STREQ(out, "");
}

TEST_F(Hotkeys, PlayStationDefaultsAndSlots) {
    EXPECT_STREQ(launcher_binds_hotkey_text(kFullscreen), "F11,Alt+Return,Ctrl+F");
    EXPECT_STREQ(launcher_binds_hotkey_text(kOpenLauncher), "Ctrl+L,F10");
    EXPECT_STREQ(launcher_binds_hotkey_text(kWindowBigger), "");
    char slots[4][64];
    ASSERT_EQ(launcher_binds_hotkey_slots(m_.get(), kFullscreen, slots), 3);
    EXPECT_STREQ(slots[1], "Alt+Return");

    launcher_binds_set_hotkey_slot(m_.get(), kFullscreen, 1, SDLK_RETURN, kCtrl | kShift);
    EXPECT_STREQ(launcher_binds_hotkey_text(kFullscreen), "F11,Ctrl+Shift+Return,Ctrl+F");
    launcher_binds_set_hotkey_slot(m_.get(), kFullscreen, 3, SDLK_F2, 0);  // one past the last: appended
    EXPECT_STREQ(launcher_binds_hotkey_text(kFullscreen), "F11,Ctrl+Shift+Return,Ctrl+F,F2");
    launcher_binds_set_hotkey_slot(m_.get(), kFullscreen, 4, SDLK_F3, 0);  // no fifth
    EXPECT_EQ(launcher_binds_hotkey_slots(m_.get(), kFullscreen, nullptr), 4);
    launcher_binds_set_hotkey_slot(m_.get(), kFullscreen, 0, 0, 0);  // key 0 removes the slot
    EXPECT_STREQ(launcher_binds_hotkey_text(kFullscreen), "Ctrl+Shift+Return,Ctrl+F,F2");
    EXPECT_NE(text().find("[KeyMap]\nFullscreen = Ctrl+Shift+Return,Ctrl+F,F2\n"), std::string::npos) << text();

    launcher_binds_set_hotkey(m_.get(), kPauseDimmed, 0, 0);  // cleared: "None" in the file
    EXPECT_STREQ(launcher_binds_hotkey_text(kPauseDimmed), "(unbound)");
    EXPECT_NE(text().find("PauseDimmed = None\n"), std::string::npos) << text();
    launcher_binds_set_hotkey(m_.get(), 27, SDLK_F2, 0);  // no such hotkey
    EXPECT_EQ(text().find("= F2\n"), std::string::npos);

    launcher_binds_reset_hotkeys(m_.get(), 1u << kFullscreen | 1u << kWindowBigger);
    EXPECT_STREQ(launcher_binds_hotkey_text(kFullscreen), "F11,Alt+Return,Ctrl+F");
    EXPECT_STREQ(launcher_binds_hotkey_text(kWindowBigger), "(unbound)");  // an empty default is written "None"
    EXPECT_STREQ(launcher_binds_hotkey_text(kPauseDimmed), "(unbound)");   // not in the mask
}

TEST_F(Hotkeys, KeyMapValuesAreRead) {
    std::ofstream(config(), std::ios::binary) << "[Video]\nFullscreen = F4\n"
                                                 "[keymap]\r\n  fullscreen = F1 # the help key\r\n"
                                                 "Reset = none\nPause =\nTurbo = (UNBOUND)\nNoSuchKey = F9\n"
                                                 "# QuickSave = F2\n[KeyMapX]\nRewind = F2\n";
    reload_hotkey_display(m_.get());
    EXPECT_STREQ(launcher_binds_hotkey_text(kFullscreen), "F1");
    EXPECT_STREQ(launcher_binds_hotkey_text(1), "(unbound)");
    EXPECT_STREQ(launcher_binds_hotkey_text(2), "(unbound)");
    EXPECT_STREQ(launcher_binds_hotkey_text(4), "(unbound)");
    EXPECT_STREQ(launcher_binds_hotkey_text(18), "F5");   // commented out: the default
    EXPECT_STREQ(launcher_binds_hotkey_text(14), "F8");   // another section
    EXPECT_EQ(launcher_binds_hotkey_text(27)[0], '\0');
    EXPECT_EQ(launcher_binds_hotkey_key(27), nullptr);
}

// What the launcher writes reads back the same in the launcher's page and
// in the game's hotkey map, whatever the key: the comma (a list separator),
// '#' (a comment mark elsewhere), ';' and '=' (line and value marks), keys
// whose names hold a blank, and modifiers.
TEST_F(Hotkeys, WhatTheLauncherWritesBothReadersReadBack) {
    enum { kQuickSave = 18 };
    const struct {
        SDL_Keycode key;
        uint32_t mods;
    } cases[] = {
        {SDLK_F2, 0},        {SDLK_HASH, 0},      {SDLK_COMMA, 0},       {SDLK_COMMA, kShift},
        {SDLK_SEMICOLON, 0}, {SDLK_EQUALS, kCtrl}, {SDLK_KP_PLUS, 0},    {SDLK_RETURN, kAlt},
        {SDLK_SPACE, 0},     {SDLK_LEFTBRACKET, 0}, {SDLK_RIGHTBRACKET, 0}, {SDLK_F5, kShift | kCtrl},
        {SDLK_a, 0},         {SDLK_SLASH, 0},
    };
    for (const auto& c : cases) {
        char combo[64];
        format_hotkey(c.key, c.mods, combo, sizeof combo);
        SCOPED_TRACE(combo);
        // A comment line and an earlier section around the key keep nothing
        // from reading back what was written.
        std::ofstream(config(), std::ios::binary) << "[KeyMap]\nQuickSave = F4\n[Other]\nx = 1\n[KeyMap]\n"
                                                     "QuickSave = F6\n";
        launcher_binds_set_hotkey(m_.get(), kQuickSave, c.key, c.mods);
        // The launcher's page.
        reload_hotkey_display(m_.get());
        EXPECT_STREQ(launcher_binds_hotkey_text(kQuickSave), combo) << text();
        char slots[4][64];
        ASSERT_EQ(launcher_binds_hotkey_slots(m_.get(), kQuickSave, slots), 1) << text();
        int32_t key = 0;
        uint32_t mods = 0;
        ASSERT_EQ(hotkey_token(slots[0], &key, &mods), 1) << slots[0];
        EXPECT_EQ(key, int32_t(c.key));
        const uint32_t classes = (c.mods & kCtrl ? 0x00C0u : 0u) | (c.mods & kAlt ? 0x0300u : 0u) |
                                 (c.mods & kShift ? 0x0003u : 0u);
        EXPECT_EQ(mods, classes);
        // The game's hotkey map.
        host_keymap_load(config().c_str());
        const SDL_Scancode sc = fennrel::platform::sdl().SDL_GetScancodeFromKey(c.key);
        EXPECT_EQ(host_keymap_match_event(kHostKeyQuickSave, c.key, int(sc), uint16_t(c.mods)), 1) << text();
        EXPECT_EQ(host_keymap_match_event(kHostKeyQuickSave, SDLK_F5, SDL_SCANCODE_F5, 0), 0)
            << "the default is replaced";
    }
    host_keymap_load(nullptr);
}

// Files a person edits: both readers take the same from each.
TEST_F(Hotkeys, BothReadersAgreeOnEditedFiles) {
    enum { kQuickSave = 18 };
    const std::string long_comment = "# " + std::string(600, 'x') + "QuickSave = F3\n";
    const struct {
        std::string file;
        const char* page;  // the launcher's text
        SDL_Keycode bound;  // the key the game binds (0: none)
    } cases[] = {
        {"[KeyMap]\nQuickSave = F2 # my key\n", "F2", SDLK_F2},
        {"[KeyMap]\nQuickSave = #\n", "#", SDLK_HASH},
        {"[KeyMap]\nQuickSave = F1,#\n", "F1,#", SDLK_F1},
        {"[KeyMap\nQuickSave = F2\n", "F5", SDLK_F5},  // no ']': not the key map
        {"[KeyMap]\n" + long_comment, "F5", SDLK_F5},  // a long line is one line
        {"[KeyMap]\nQuickSave = F2\n" + std::string(700, ' ') + "QuickSave = F3\n", "F3", SDLK_F3},
        {std::string("[KeyMap]\nQuickSave = F2") + '\0' + " junk\n", "F5", SDLK_F5},  // NUL: skipped
        {"[keymap]\r\nQuickSave = F7\r\n", "F7", SDLK_F7},
        {"[ KeyMap ]\nQuickSave = F7\n", "F5", SDLK_F5},  // another section
        {"[KeyMap]\nQuickSave = None\n", "(unbound)", 0},
        // Keys the game has no name for bind nothing in a run: not shown.
        {"[KeyMap]\nQuickSave = (\n", "(unbound)", 0},
        // The game names every key SDL names, so both take this one.
        {"[KeyMap]\nQuickSave = SoftLeft,F4\n", "SoftLeft,F4", SDLK_F4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file.substr(0, 60));
        std::ofstream(config(), std::ios::binary) << c.file;
        reload_hotkey_display(m_.get());
        EXPECT_STREQ(launcher_binds_hotkey_text(kQuickSave), c.page);
        host_keymap_load(config().c_str());
        if (c.bound) {
            const SDL_Scancode sc = fennrel::platform::sdl().SDL_GetScancodeFromKey(c.bound);
            EXPECT_EQ(host_keymap_match_event(kHostKeyQuickSave, c.bound, int(sc), 0), 1);
        } else {
            EXPECT_EQ(host_keymap_match_event(kHostKeyQuickSave, SDLK_F5, SDL_SCANCODE_F5, 0), 0);
        }
    }
    host_keymap_load(nullptr);
}

// A key the game's map cannot name is never offered: pressing it at the
// capture leaves the binding (and the file) as they were.
TEST_F(Hotkeys, KeysTheGameCannotBindAreNotTaken) {
    enum { kRewind = 14 };
    reload_hotkey_display(m_.get());
    const std::string before = launcher_binds_hotkey_text(kRewind);
    char out[64];
    format_hotkey(SDLK_LEFTPAREN, 0, out, sizeof out);
    EXPECT_STREQ(out, "");
    launcher_binds_set_hotkey(m_.get(), kRewind, SDLK_LEFTPAREN, 0);
    launcher_binds_set_hotkey_slot(m_.get(), kRewind, 1, SDLK_LEFTPAREN, 0);
    EXPECT_EQ(launcher_binds_hotkey_text(kRewind), before);
    EXPECT_EQ(text().find("Rewind"), std::string::npos) << text();
    launcher_binds_set_hotkey(m_.get(), kRewind, SDLK_F4, 0);
    EXPECT_STREQ(launcher_binds_hotkey_text(kRewind), "F4");
}

}  // namespace
