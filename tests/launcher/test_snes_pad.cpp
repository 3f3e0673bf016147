// SNES gamepad layouts in config.ini as the launcher keeps them, reached
// through the snes family's profile: the default lists and their labels,
// a captured pad source written at its config position, controller
// profiles saved, applied, renamed and deleted, other programs' text kept,
// and a failed write leaving config.ini whole.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "config/settings/atomic_file.h"
#include "launcher/bindings/bindings.h"
#include "launcher/bindings/generic_keybinds.h"
#include "launcher/bindings/hotkeys.h"
#include "launcher/bindings/snes_pad.h"
#include "launcher/model/model.h"
#include "launcher/window/gamepads.h"
#include "platform/sdl/sdl_library.h"
#include "temp_folder.h"

namespace {

constexpr char kSnesGuid[] = "030000005e0400008e02000010010000";

std::string snes_read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class SnesPad : public ::testing::Test {
protected:
    void SetUp() override {
        fennrel::platform::sdl();
        if (!fennrel::platform::sdl_loaded()) GTEST_SKIP() << "the SDL library is missing";
        old_cwd_ = std::filesystem::current_path();
        std::filesystem::current_path(dir_.path());  // the generic keybinds.ini lands here
        MarlLauncherCGameInfo g{};
        g.system_name = "SUPER NINTENDO";
        model_ = std::make_unique<LauncherModel>();
        launcher_model_init(model_.get(), nullptr, &g, nullptr);
    }
    void TearDown() override {
        FennrelV4::set_atomic_write_fault(nullptr);
        if (!old_cwd_.empty()) std::filesystem::current_path(old_cwd_);
        marlui_keybinds_reset_player(1);
        marlui_keybinds_reset_player(2);
        launcher_binds_set_config_path(nullptr);
    }
    std::string config() const { return (dir_.path() / "config.ini").string(); }
    void load() {
        testing::internal::CaptureStdout();
        launcher_binds_load(model_.get(), config().c_str(), nullptr);
        testing::internal::GetCapturedStdout();
    }
    std::string pad_labels(int player) const {
        std::string all;
        for (int i = 0; i < 12; ++i) all += std::string(model_->bind_labels[player - 1][i][2]) + "|";
        return all;
    }
    fennrel_test::TempFolder dir_{"fennrel_snes_pad_"};
    std::filesystem::path old_cwd_;
    std::unique_ptr<LauncherModel> model_;
};

TEST_F(SnesPad, DefaultListsAndTheirLabels) {
    load();
    ASSERT_STREQ(model_->profile->id, "snes");
    const std::string want = "D-Pad Up|D-Pad Down|D-Pad Left|D-Pad Right|B|A|Y|X|L1|R1|Start|Back|";
    EXPECT_EQ(pad_labels(1), want);
    EXPECT_EQ(pad_labels(2), want);
    EXPECT_FALSE(std::filesystem::exists(config()));  // reading never writes
    // Five entries keep the defaults after them; an empty entry is unbound;
    // a comment ends the list; the section and key match without regard to case.
    std::ofstream(config()) << "[gamepadmap]\n  controls = A, , Foo ,lb,Rb # tail, X\nControlsP2=R2\n";
    launcher_binds_refresh(model_.get());
    EXPECT_EQ(pad_labels(1), "A|(unbound)|Foo|L1|B|A|Y|X|L1|R1|Start|R1|");
    char list[kSnesPadButtons][kSnesTokenSize];
    snes_gamepad_read_config_order(config().c_str(), 0, list);
    EXPECT_STREQ(list[4], "Rb");
    EXPECT_STREQ(list[5], "Start");
    EXPECT_STREQ(model_->bind_labels[1][0][2], "R2");
    // A token past 47 characters keeps its first 47 without the blank the
    // cut ends on, as it reads back once written.
    std::ofstream(config()) << "[GamepadMap]\nControls = " << std::string(46, 'a') << " bb, X\n";
    snes_gamepad_read_config_order(config().c_str(), 0, list);
    EXPECT_EQ(std::string(list[0]), std::string(46, 'a'));
    EXPECT_STREQ(list[1], "X");
}

TEST_F(SnesPad, TokensLabelsAndLegacyNames) {
    const struct {
        const char* token;
        const char* label;
        const char* legacy;
    } cases[] = {{"", "(unbound)", nullptr},  {"dpadup", "D-Pad Up", "dpup"}, {"lb", "L1", "leftshoulder"},
                 {"LB", "L1", "leftshoulder"}, {"Lb", "L1", "leftshoulder"}, {"R1", "R1", "rightshoulder"},
                 {"r2", "R2", "righttrigger"}, {"L3", "L3", "leftstick"},   {"Guide", "Guide", "guide"},
                 {"y", "y", "y"},             {"Paddle1", "Paddle1", nullptr},
                 {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefgh", "ABCDEFGHIJKLMNOPQRSTUVWXYZabcde", nullptr}};
    for (const auto& c : cases) {
        char label[32];
        snes_gamepad_label(c.token, label);
        EXPECT_STREQ(label, c.label) << c.token;
        const char* sdl = vui_snes_pad_binds_legacy_token(c.token);
        EXPECT_STREQ(sdl ? sdl : "(null)", c.legacy ? c.legacy : "(null)") << c.token;
    }
    EXPECT_EQ(vui_snes_pad_binds_legacy_token(nullptr), nullptr);
    const int32_t ui_to_config[12] = {0, 1, 2, 3, 6, 7, 8, 9, 10, 11, 5, 4};
    for (int i = 0; i < 12; ++i) EXPECT_EQ(vui_snes_pad_binds_index_from_ui(i), ui_to_config[i]);
    EXPECT_EQ(vui_snes_pad_binds_index_from_ui(12), -1);
    EXPECT_EQ(vui_snes_pad_binds_index_from_ui(-1), -1);
}

// Captures, a profile's whole life, and the file the game reads, byte for
// byte; the text of other programs (comments, blank lines) stays.
TEST_F(SnesPad, CapturesAndProfilesGiveTheFileTheGameReads) {
    std::ofstream(config()) << "# the game's own settings\n\n[Video]\nScale = 3\n\n\n[KeyMap]\nFullscreen = F11\n";
    load();
    launcher_model_set_source(model_.get(), 0, 2, 7, "Pad One", kSnesGuid);
    const struct {
        int player, input, kind, code, direction;
        const char* label;
    } captures[] = {{1, 4, 1, 0, 0, "A"},      // SNES a on the bottom face button: "A" at position 6
                    {1, 9, 2, 5, 1, "R2"},     // the right trigger
                    {1, 8, 2, 2, 1, nullptr},  // a stick axis: nothing
                    {1, 7, 2, 4, -1, nullptr}, // a trigger pushed "back": nothing
                    {1, 5, 1, 15, 0, nullptr}, // a button past the d-pad: nothing
                    {1, 11, 0, 0, 0, "(unbound)"},
                    {2, 0, 1, 9, 0, "L1"},
                    {3, 0, 1, 0, 0, nullptr}};
    for (const auto& c : captures) {
        char before[32];
        std::snprintf(before, sizeof before, "%s", c.player <= 2 ? model_->bind_labels[c.player - 1][c.input][2] : "");
        launcher_binds_set_pad_button(model_.get(), c.player, c.input, c.kind, c.code, c.direction);
        if (c.player <= 2) {
            EXPECT_STREQ(model_->bind_labels[c.player - 1][c.input][2], c.label ? c.label : before) << c.input;
        }
    }
    char list[kSnesPadButtons][kSnesTokenSize];
    snes_gamepad_read_config_order(config().c_str(), 0, list);
    EXPECT_STREQ(list[6], "A");
    EXPECT_STREQ(list[7], "A");  // duplicates are allowed
    EXPECT_STREQ(list[4], "");
    EXPECT_EQ(launcher_binds_snes_profile_exists(model_.get(), 1), 0);
    model_->settings.deadzone[0] = 140;
    launcher_binds_save_snes_gamepad(model_.get(), 1);
    EXPECT_EQ(launcher_binds_snes_profile_exists(model_.get(), 1), 1);
    launcher_binds_rename_snes_gamepad(model_.get(), 1, "Couch\npad");
    EXPECT_STREQ(model_->pad_name[0], "Couch pad");
    EXPECT_EQ(snes_read_file(config()),
              snes_read_file(std::string(FENNREL_SOURCE_DIR) + "/tests/launcher/golden/snes_config.ini"));

    // The profile goes onto player 1 again after a reset of the list.
    testing::internal::CaptureStdout();
    launcher_binds_reset_player(model_.get(), 1);
    testing::internal::GetCapturedStdout();
    EXPECT_STREQ(model_->bind_labels[0][4][2], "B");
    model_->settings.deadzone[0] = 3;
    launcher_binds_apply_snes_pad_profile(model_.get(), 1);
    EXPECT_STREQ(model_->bind_labels[0][4][2], "A");
    EXPECT_STREQ(model_->bind_labels[0][9][2], "R2");
    EXPECT_EQ(model_->settings.deadzone[0], 100);
    EXPECT_STREQ(model_->pad_name[0], "Couch pad");

    // Deleting empties the keys; the section stays and the profile is gone.
    launcher_binds_delete_snes_gamepad(model_.get(), 1);
    EXPECT_EQ(launcher_binds_snes_profile_exists(model_.get(), 1), 0);
    const std::string text = snes_read_file(config());
    EXPECT_NE(text.find(std::string("[Controller.") + kSnesGuid + "]\nControls = \nDeadzone = \nName = \nNameCustom = 0\n"),
              std::string::npos)
        << text;
    launcher_binds_apply_snes_pad_profile(model_.get(), 1);
    EXPECT_EQ(model_->settings.deadzone[0], 10);
}

TEST_F(SnesPad, PadsAreTakenAndNamedEachFrame) {
    std::ofstream(config()) << "[Controller." << kSnesGuid << "]\nControls = Y, X\nName = Stored\nDeadzone = 25\n";
    load();
    launcher_model_set_source(model_.get(), 0, 2, 0, "", "");
    launcher_model_set_source(model_.get(), 1, 2, 0, "", "");
    LauncherPadInfo pads[2] = {};
    pads[0].id = 4;
    std::snprintf(pads[0].name, sizeof pads[0].name, "Pad A");
    std::snprintf(pads[0].guid, sizeof pads[0].guid, "%s", kSnesGuid);
    pads[1].id = 5;
    std::snprintf(pads[1].name, sizeof pads[1].name, "Pad B");
    std::snprintf(pads[1].guid, sizeof pads[1].guid, "0300000000000000000000000000beef");
    launcher_binds_hydrate_snes_pad_names(model_.get(), pads, 2);
    EXPECT_STREQ(model_->settings.pad_guid[0], kSnesGuid);
    EXPECT_STREQ(model_->pad_name[0], "Stored");
    EXPECT_EQ(model_->settings.deadzone[0], 25);
    EXPECT_STREQ(model_->bind_labels[0][0][2], "Y");
    // Player 2 takes the pad of the other model, and its name.
    EXPECT_STREQ(model_->settings.pad_guid[1], pads[1].guid);
    EXPECT_STREQ(model_->pad_name[1], "Pad B");
    EXPECT_EQ(model_->settings.deadzone[1], 10);
    // Nothing attached changes nothing; null lists are no pads.
    launcher_binds_hydrate_snes_pad_names(model_.get(), nullptr, 3);
    EXPECT_STREQ(model_->pad_name[1], "Pad B");
}

// A write that stops at either stage of the atomic writer leaves config.ini
// as it was, and says so in one line naming the file.
TEST_F(SnesPad, AFailedWriteLeavesConfigWhole) {
    std::ofstream(config()) << "; foreign\n\n[GamepadMap]\nControls = B, A\n\n[Other]\nx = 1\n";
    load();
    launcher_model_set_source(model_.get(), 0, 2, 1, "Pad", kSnesGuid);
    const std::string before = snes_read_file(config());
    static FennrelV4::AtomicWriteStage s_snes_stage;
    for (const auto stage : {FennrelV4::kAtomicStageWrite, FennrelV4::kAtomicStageRename}) {
        s_snes_stage = stage;
        FennrelV4::set_atomic_write_fault(
            [](FennrelV4::AtomicWriteStage at, const char*) { return at == s_snes_stage ? ENOSPC : 0; });
        const struct {
            const char* what;
            void (*act)(LauncherModel*);
        } acts[] = {{"capture", [](LauncherModel* m) { launcher_binds_set_pad_button(m, 1, 0, 1, 3, 0); }},
                    {"save", [](LauncherModel* m) { launcher_binds_save_snes_gamepad(m, 1); }},
                    {"rename", [](LauncherModel* m) { launcher_binds_rename_snes_gamepad(m, 1, "N"); }},
                    {"delete", [](LauncherModel* m) { launcher_binds_delete_snes_gamepad(m, 1); }}};
        for (const auto& a : acts) {
            testing::internal::CaptureStderr();
            a.act(model_.get());
            const std::string err = testing::internal::GetCapturedStderr();
            EXPECT_EQ(snes_read_file(config()), before) << a.what << " " << stage;
            EXPECT_EQ(err, "[Bindings] could not write " + config() + "\n") << a.what << " " << stage;
            EXPECT_STREQ(model_->bind_labels[0][0][2], "B") << a.what;
        }
        FennrelV4::set_atomic_write_fault(nullptr);
    }
}

}  // namespace
