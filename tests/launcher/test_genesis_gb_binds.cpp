// The Genesis settings.ini and GB runtime_prefs.ini as the launcher keeps
// them, reached through the genesis and gb families' profiles: reading
// rules, the lines each change writes beside the game's own text, one key
// per GB action, and failed writes leaving each file whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "config/settings/atomic_file.h"
#include "launcher/bindings/bindings.h"
#include "launcher/bindings/genesis_gb_binds.h"
#include "launcher/bindings/hotkeys.h"
#include "launcher/model/model.h"
#include "platform/sdl/sdl_library.h"
#include "launcher/binds_file_fixture.h"

namespace {

using binds_file_test::read_file;

enum { kMdUp = 0, kMdA = 4, kMdC = 6, kMdStart = 7, kMdMode = 11 };
enum { kGbUp = 0, kGbA = 4, kGbB = 5, kGbStart = 6 };

class GenesisGbBinds : public binds_file_test::BindsFileTest {
protected:
    GenesisGbBinds() : BindsFileTest("fennrel_genesis_gb_") {}
};

TEST_F(GenesisGbBinds, GenesisReadingRules) {
    std::ofstream(dir_.path() / "settings.ini")
        << "[video]\nkey.Up = 9\n[input.p1\n[input.p1]\n  key.Up = 26 \nkey.A = q\nkey.up = 5\n"
           "pad.C = axis:2\npad.Start = axis:5:-\npad.Mode = trigger\npad.X = button:7\n; c\n"
           "[input.p5]\nkey.B = 3\n";
    open("SEGA GENESIS", "settings.ini");
    ASSERT_STREQ(model_->profile->id, "genesis");
    EXPECT_EQ(vui_genesis_binds_get_key(path_.c_str(), 0, kMdUp), 26);
    EXPECT_EQ(vui_genesis_binds_get_key(path_.c_str(), 0, kMdA), 0);  // a letter reads as 0
    EXPECT_EQ(vui_genesis_binds_get_key(path_.c_str(), 0, 5), 27);
    EXPECT_EQ(vui_genesis_binds_get_key(path_.c_str(), 1, kMdStart), 229);
    EXPECT_EQ(vui_genesis_binds_get_key(path_.c_str(), 2, kMdStart), 0);
    const struct {
        int button, kind, code, direction;
    } pads[] = {{kMdC, 2, 2, 1}, {kMdStart, 2, 5, -1}, {kMdMode, 0, 0, 0}, {8, 1, 7, 0}, {kMdA, 1, 1, 0}};
    for (const auto& c : pads) {
        int32_t kind = 9, code = 9, direction = 9;
        vui_genesis_binds_get_pad(path_.c_str(), 0, c.button, &kind, &code, &direction);
        EXPECT_EQ(kind, c.kind) << c.button;
        EXPECT_EQ(code, c.code) << c.button;
        EXPECT_EQ(direction, c.direction) << c.button;
    }
    EXPECT_STREQ(model_->bind_labels[0][kMdUp][0], "W");
    EXPECT_STREQ(model_->bind_labels[0][kMdC][2], "rightx+");
    EXPECT_STREQ(model_->bind_labels[0][kMdStart][2], "righttrigger-");
    EXPECT_STREQ(model_->bind_labels[0][kMdMode][2], "(unbound)");
    EXPECT_STREQ(model_->bind_labels[4][0][0], "(unbound)");
    EXPECT_EQ(gen_button_by_name("Mode"), kMdMode);
    EXPECT_EQ(gen_button_by_name("mode"), -1);
}

// Changes of two players give the settings.ini the game reads, byte for
// byte: the game's sections and blank lines stay, a line the launcher
// lacks joins its section after the last non-blank line, a new player's
// section goes at the end.
TEST_F(GenesisGbBinds, GenesisChangesGiveTheFileTheGameReads) {
    std::ofstream(dir_.path() / "settings.ini")
        << "# Genesis settings\n\n[video]\nscale = 2\n\n[input.p1]\nkey.Up = 26\n  pad.C  = axis:2:-\n\n\n[audio]\nrate = 48000\n";
    open("SEGA GENESIS", "settings.ini");
    launcher_binds_set_button(model_.get(), 1, kMdA, 44);             // Space
    launcher_binds_set_pad_button(model_.get(), 2, kMdStart, 2, 4, -1);
    launcher_binds_set_pad_button(model_.get(), 1, kMdMode, 0, 0, 0);
    launcher_binds_set_button(model_.get(), 3, kMdA, 44);             // players 1 and 2 only
    vui_genesis_binds_set_key(path_.c_str(), 2, kMdStart, 40);        // player 3's section at the end
    EXPECT_EQ(read_file(path_), read_file(std::string(FENNREL_SOURCE_DIR) + "/tests/launcher/golden/genesis_settings.ini"));
    EXPECT_STREQ(model_->bind_labels[1][kMdStart][2], "lefttrigger-");
    EXPECT_STREQ(model_->bind_labels[0][kMdA][0], "Space");
    vui_genesis_binds_init(path_.c_str());
    int32_t kind = 0, code = 0, direction = 0;
    vui_genesis_binds_get_pad(path_.c_str(), 0, kMdC, &kind, &code, &direction);
    EXPECT_EQ(direction, -1);
    expect_whole_after_failures([](LauncherModel* m) { launcher_binds_set_button(m, 2, 0, 4); }, "key");
    expect_whole_after_failures([](LauncherModel* m) { launcher_binds_reset_player(m, 1); }, "reset");
}

TEST_F(GenesisGbBinds, GbReadingKeepsOneKeyPerAction) {
    std::ofstream(dir_.path() / "runtime_prefs.ini")
        << "volume=80\n  keyboard.a.0 = key:82\nkeyboard.b.1=none\n#keyboard.up.0=key:4\nkeyboard.start.0=key:z\n"
           "keyboard.select.0=key:600\nkeyboard.up.2=key:5\n";
    testing::internal::CaptureStderr();
    open("GAME BOY", "runtime_prefs.ini");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("key:600 is not a key code"), std::string::npos) << err;
    ASSERT_STREQ(model_->profile->id, "gb");
    EXPECT_EQ(vui_gb_binds_get(path_.c_str(), kGbA), 82);  // Up moved onto a
    EXPECT_EQ(vui_gb_binds_get(path_.c_str(), kGbUp), 0);  // and taken from up
    EXPECT_EQ(vui_gb_binds_get_slot(path_.c_str(), kGbB, 1), 0);
    EXPECT_EQ(vui_gb_binds_get(path_.c_str(), kGbStart), 40);
    EXPECT_EQ(vui_gb_binds_get(path_.c_str(), 7), 42);
    EXPECT_STREQ(model_->bind_labels[0][kGbA][0], "Up");
    EXPECT_STREQ(model_->bind_labels[0][kGbA][1], "J");
    EXPECT_STREQ(model_->bind_labels[1][kGbA][0], "(unbound)");
    EXPECT_FALSE(read_file(path_).find("keyboard.up.0=none") != std::string::npos);  // reading never writes
}

TEST_F(GenesisGbBinds, GbChangesGiveTheFileTheGameReads) {
    std::ofstream(dir_.path() / "runtime_prefs.ini") << "# GB prefs\n\nvolume=80\n  keyboard.a.0 = key:29\r\nshader=lcd\n\n";
    open("GAME BOY COLOR", "runtime_prefs.ini");
    ASSERT_STREQ(model_->profile->id, "gbc");
    launcher_binds_set_button(model_.get(), 1, kGbB, 29);  // Z, held by a: taken from it
    launcher_binds_set_button_slot(model_.get(), 1, kGbStart, 1, 44);
    launcher_binds_set_button(model_.get(), 1, kGbUp, 514);  // a mouse button: refused
    launcher_binds_set_button(model_.get(), 2, kGbUp, 4);    // player 1 only
    EXPECT_EQ(vui_gb_binds_get(path_.c_str(), kGbA), 0);
    EXPECT_STREQ(model_->bind_labels[0][kGbA][0], "(unbound)");
    EXPECT_STREQ(model_->bind_labels[0][kGbB][0], "Z");
    EXPECT_EQ(read_file(path_), read_file(std::string(FENNREL_SOURCE_DIR) + "/tests/launcher/golden/gb_runtime_prefs.ini"));
    expect_whole_after_failures([](LauncherModel* m) { launcher_binds_set_button(m, 1, 0, 4); }, "key");
    expect_whole_after_failures([](LauncherModel* m) { launcher_binds_reset_player(m, 1); }, "reset");
    testing::internal::CaptureStdout();
    launcher_binds_reset_player(model_.get(), 1);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(vui_gb_binds_get(path_.c_str(), kGbA), 29);
    EXPECT_NE(read_file(path_).find("keyboard.a.0=key:29\nshader=lcd\n"), std::string::npos);
}

}  // namespace
