// The N64 and NES binding files as the launcher keeps them, reached through
// the n64 and nes families' profiles: input.cfg's lines and reading rules,
// N64 pad captures into input.cfg and the controller's profile, the NES
// keybinds.ini a first start creates, its reading rules, keys, light-gun
// switches and camera keys, and failed writes leaving each file whole.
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
#include "launcher/bindings/hotkeys.h"
#include "launcher/bindings/n64_binds.h"
#include "launcher/bindings/nes_binds.h"
#include "launcher/model/model.h"
#include "platform/sdl/sdl_library.h"
#include "launcher/binds_file_fixture.h"

namespace {

using binds_file_test::read_file;

constexpr char kN64Guid[] = "03000000d620000011a7000011010000";
enum { kN64A = 0, kN64Z = 2, kN64Start = 3, kN64CUp = 10 };

std::string n64nes_golden(const char* name) {
    return read_file(std::string(FENNREL_SOURCE_DIR) + "/tests/launcher/golden/" + name);
}

class FamilyBinds : public binds_file_test::BindsFileTest {
protected:
    FamilyBinds() : BindsFileTest("fennrel_n64_nes_") {}
};

TEST_F(FamilyBinds, N64ReadingRules) {
    std::ofstream(dir_.path() / "input.cfg")
        << "# comment\n"
           "kb.A.1=key:4\nkb.A.0=key:5\r\n"           // slot 1 before slot 0: none after reading
           "pad.Z.0=axis+:4\npad.Z.1=axis+:5\n"       // both triggers
           "kb.B.0=KEY:9\n"                          // upper-case field: ignored
           "kb.START.0=none\nkb.L.2=key:1\nkb.a.0=key:1\nkbR.0=key:1\njoy.R.0=key:1\n"
           "kb.R.0=joyaxis-:3\nkb.C_UP.0=key:x\n";
    open("NINTENDO 64", "input.cfg");
    ASSERT_STREQ(model_->profile->id, "n64");
    const struct {
        int device, input, slot, kind, code;
    } cases[] = {{0, kN64A, 0, 1, 5},    {0, kN64A, 1, 0, -1},  {1, kN64Z, 0, 3, 4},  {1, kN64Z, 1, 3, 5},
                 {0, 1, 0, 1, 29},       {0, kN64Start, 0, 0, -1}, {0, kN64Start, 1, 0, -1}, {0, 8, 0, 1, 20},
                 {0, 9, 0, 7, 3},        {0, kN64CUp, 0, 1, 12}, {2, 0, 0, 0, -1},     {0, 18, 0, 0, -1},
                 {0, 0, 2, 0, -1}};
    for (const auto& c : cases) {
        int32_t kind = 9, code = 9;
        vui_n64_binds_get(path_.c_str(), c.device, c.input, c.slot, &kind, &code);
        EXPECT_EQ(kind, c.kind) << c.device << " " << c.input << " " << c.slot;
        EXPECT_EQ(code, c.code) << c.device << " " << c.input << " " << c.slot;
    }
    EXPECT_STREQ(model_->bind_labels[0][kN64A][0], "B");
    EXPECT_STREQ(model_->bind_labels[3][9][0], "Axis 3-");
    EXPECT_STREQ(model_->bind_labels[0][kN64Z][2], "lefttrigger+");
    const struct {
        int kind, code;
        const char* label;
    } labels[] = {{1, 40, "Return"},     {1, 0, "Key 0"},         {2, 9, "LB"},         {2, 15, "Button"},
                  {3, 1, "L-Stick Down"}, {4, 3, "R-Stick Up"},  {3, 6, "Axis+"},      {4, 4, "LT"},
                  {5, 2, "Btn 2"},       {6, 1, "Axis 1+"},       {0, -1, "\xE2\x80\x94"}, {8, 0, "\xE2\x80\x94"}};
    for (const auto& l : labels) {
        char out[32];
        vui_n64_binds_label(l.kind, l.code, out, sizeof out);
        EXPECT_STREQ(out, l.label) << l.kind << " " << l.code;
    }
}

// Keys and pad sources of two players give the input.cfg the game reads,
// byte for byte; the pad source also lands in the controller's profile.
TEST_F(FamilyBinds, N64CapturesGiveTheFileTheGameReads) {
    open("NINTENDO 64", "input.cfg");
    EXPECT_FALSE(std::filesystem::exists(path_));  // reading never creates it
    launcher_model_set_source(model_.get(), 1, 2, 3, "Pad", kN64Guid);
    launcher_binds_set_button(model_.get(), 1, kN64A, 4);                 // A on the A key
    launcher_binds_set_field(model_.get(), 1, kN64Start, 1, 0, 0);        // no second Start key: no line
    launcher_binds_set_field(model_.get(), 1, kN64Z, 0, 5, 7);            // a raw joystick button
    launcher_binds_set_pad_button(model_.get(), 2, kN64CUp, 2, 3, -1);    // C up on the right stick up
    launcher_binds_set_pad_button(model_.get(), 1, kN64CUp, 1, 0, 0);     // player 1 has no controller
    launcher_binds_set_pad_button(model_.get(), 2, 1, 0, 0, 0);           // B unbound on the pad
    EXPECT_EQ(read_file(path_), n64nes_golden("n64_input.cfg"));
    EXPECT_STREQ(model_->bind_labels[0][kN64A][0], "A");
    EXPECT_STREQ(model_->bind_labels[1][kN64CUp][2], "righty-");
    const std::string profile = read_file(dir_.path() / "input.ini");
    EXPECT_NE(profile.find(std::string("[mapping.") + kN64Guid + "]"), std::string::npos) << profile;
    EXPECT_NE(profile.find("c_up        = righty-\n"), std::string::npos) << profile;
    // Read again: the unbound inputs stay unbound ("none" lines); an input
    // without a line takes its default.
    std::ofstream(path_, std::ios::app) << "kb.C_DOWN.0=none\n";
    vui_n64_binds_init(path_.c_str());
    const struct {
        int device, input, slot, kind, code;
    } reread[] = {{0, kN64Start, 1, 0, -1}, {1, 1, 0, 0, -1}, {0, kN64Z, 0, 5, 7}, {1, kN64CUp, 0, 4, 3},
                  {0, 11, 0, 0, -1}};
    for (const auto& c : reread) {
        int32_t kind = 9, code = 9;
        vui_n64_binds_get(path_.c_str(), c.device, c.input, c.slot, &kind, &code);
        EXPECT_EQ(kind, c.kind) << c.input;
        EXPECT_EQ(code, c.code) << c.input;
    }
    std::ofstream(path_, std::ios::trunc) << "kb.A.0=key:6\n";
    vui_n64_binds_init(path_.c_str());
    int32_t kind = 0, code = 0;
    vui_n64_binds_get(path_.c_str(), 1, 1, 0, &kind, &code);
    EXPECT_EQ(kind, 2);  // pad B: no line, the default
    EXPECT_EQ(code, 1);
    launcher_binds_set_button(model_.get(), 1, kN64A, 4);

    expect_whole_after_failures([](LauncherModel* m) { launcher_binds_set_button(m, 1, 4, 9); }, "key");
    expect_whole_after_failures([](LauncherModel* m) { launcher_binds_reset_player(m, 1); }, "reset");
}

TEST_F(FamilyBinds, N64ProfilesSaveRenameAndDelete) {
    open("NINTENDO 64", "input.cfg");
    launcher_model_set_source(model_.get(), 1, 2, 3, "Pad", kN64Guid);
    launcher_model_set_source(model_.get(), 4, 2, 4, "Pad", kN64Guid);
    model_->settings.deadzone[1] = 30;
    launcher_binds_save_n64_gamepad(model_.get(), 2);
    EXPECT_EQ(vui_n64_pad_binds_known_count(model_->profile ? (dir_.path() / "input.ini").string().c_str() : nullptr), 1);
    EXPECT_EQ(vui_n64_pad_binds_deadzone((dir_.path() / "input.ini").string().c_str(), kN64Guid), 30);
    launcher_binds_rename_n64_gamepad(model_.get(), 2, "Stick");
    EXPECT_STREQ(model_->pad_name[1], "Stick");
    launcher_binds_delete_n64_gamepad(model_.get(), 2);
    EXPECT_EQ(model_->settings.input_source[1], 1);
    EXPECT_EQ(model_->settings.input_source[4], 1);
    EXPECT_EQ(vui_n64_pad_binds_known_count((dir_.path() / "input.ini").string().c_str()), 0);
}

TEST_F(FamilyBinds, NesFirstStartCreatesTheFile) {
    open("NINTENDO ENTERTAINMENT SYSTEM", "keybinds.ini");
    ASSERT_STREQ(model_->profile->id, "nes");
    EXPECT_EQ(read_file(path_), n64nes_golden("nes_keybinds.ini"));
    EXPECT_EQ(model_->zapper_mouse, 1);
    EXPECT_EQ(model_->zapper_crosshair, 1);
    EXPECT_STREQ(model_->camera_labels[0], "Keypad 8");
    EXPECT_STREQ(model_->bind_labels[1][7][0], "Right Shift");
    EXPECT_STREQ(model_->bind_labels[2][0][0], "(unbound)");
    EXPECT_STREQ(model_->bind_labels[4][0][0], "(unbound)");
    // Keys, a reset, the camera and the light gun, each written at once.
    launcher_binds_set_button(model_.get(), 3, 4, 44);
    EXPECT_STREQ(model_->bind_labels[2][4][0], "Space");
    launcher_binds_set_camera(model_.get(), 11, 0);
    EXPECT_STREQ(model_->camera_labels[11], "(unbound)");
    launcher_model_toggle_zapper_crosshair(model_.get());
    std::string text = read_file(path_);
    EXPECT_NE(text.find("[player3]\na = Space\n"), std::string::npos) << text;
    EXPECT_NE(text.find("toggle = None\n"), std::string::npos) << text;
    EXPECT_NE(text.find("crosshair = false\n"), std::string::npos) << text;
    vui_nes_binds_init(path_.c_str());
    EXPECT_EQ(vui_nes_binds_get(path_.c_str(), 2, 4), 44);
    EXPECT_EQ(vui_nes_camera_bind_get(path_.c_str(), 11), 0);
    int32_t mouse = 0, crosshair = 1;
    vui_nes_zapper_get(path_.c_str(), &mouse, &crosshair);
    EXPECT_EQ(mouse, 1);
    EXPECT_EQ(crosshair, 0);
    launcher_binds_reset_player(model_.get(), 3);
    launcher_binds_reset_camera(model_.get());
    EXPECT_STREQ(model_->bind_labels[2][4][0], "(unbound)");
    EXPECT_STREQ(model_->camera_labels[11], "Keypad 0");
    text = read_file(path_);
    EXPECT_NE(text.find("[player3]\na = None\n"), std::string::npos) << text;

    expect_whole_after_failures([](LauncherModel* m) { launcher_binds_set_button(m, 1, 0, 4); }, "key");
    expect_whole_after_failures([](LauncherModel* m) { launcher_binds_set_camera(m, 0, 4); }, "camera");
    expect_whole_after_failures([](LauncherModel*) { launcher_binds_set_zapper(0, 0); }, "zapper");
}

TEST_F(FamilyBinds, NesReadingRulesKeepForeignText) {
    std::ofstream(dir_.path() / "keybinds.ini")
        << "; the game's file\n\n[player1]\n  A = lshift\nb=esc\nstart = NoSuchKey\n\n[Zapper]\nmouse = on\n"
           "[zapper]\nmouse = YES\ncrosshair = on\n\n[gamepad1]\na = a,b\n";
    open("NINTENDO ENTERTAINMENT SYSTEM", "keybinds.ini");
    EXPECT_EQ(vui_nes_binds_get(path_.c_str(), 0, 4), 225);
    EXPECT_EQ(vui_nes_binds_get(path_.c_str(), 0, 5), 41);
    EXPECT_EQ(vui_nes_binds_get(path_.c_str(), 0, 6), 0);
    EXPECT_EQ(vui_nes_binds_get(path_.c_str(), 0, 0), 82);
    EXPECT_EQ(vui_nes_binds_get(path_.c_str(), 4, 0), 0);
    EXPECT_EQ(model_->zapper_mouse, 1);
    EXPECT_EQ(model_->zapper_crosshair, 0);
    // The camera section was missing: all twelve defaults are added; the
    // game's text, blank lines included, stays.
    const std::string text = read_file(path_);
    EXPECT_EQ(text.rfind("; the game's file\n\n[player1]\n  A = lshift\nb=esc\nstart = NoSuchKey\n\n[Zapper]\n", 0), 0u)
        << text;
    EXPECT_NE(text.find("[gamepad1]\na = a,b\n\n[camera]\nlook_up = Keypad 8\n"), std::string::npos) << text;
    EXPECT_NE(text.find("toggle = Keypad 0\n"), std::string::npos) << text;
}

// A game that keeps its bindings in its settings record: the switches come
// from it and the file is neither read nor made.
TEST_F(FamilyBinds, NesSettingsRecordGames) {
    MarlLauncherCGameInfo g{};
    g.system_name = "NINTENDO ENTERTAINMENT SYSTEM";
    g.host_shortcuts_offered = 1;
    MarlLauncherCSettings s{};
    s.zapper_mouse = -1;
    s.zapper_crosshair = 0;
    model_ = std::make_unique<LauncherModel>();
    launcher_model_init(model_.get(), &s, &g, nullptr);
    path_ = (dir_.path() / "keybinds.ini").string();
    launcher_binds_load(model_.get(), nullptr, path_.c_str());
    EXPECT_EQ(model_->zapper_mouse, 0);
    EXPECT_EQ(model_->zapper_crosshair, 1);
    launcher_binds_set_button(model_.get(), 1, 0, 4);
    launcher_binds_set_camera(model_.get(), 0, 4);
    EXPECT_FALSE(std::filesystem::exists(path_));
}

}  // namespace
