// The launcher's bindings layer on the PlayStation files: labels, the
// matching of attached pads to gamepad players, per-player profiles in
// input.ini (captured, reset, renamed, deleted, stored before a launch),
// the file holding two players' profiles and refusing a 17th, the mouse
// names of keybinds.ini, what the game's readers make of both files, and a
// write that fails at each stage leaving the files whole.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "config/settings/atomic_file.h"
#include "host/input/input_config.h"
#include "host/input/keybinds.h"
#include "launcher/bindings/bindings.h"
#include "launcher/bindings/hotkeys.h"
#include "launcher/bindings/pad_binds.h"
#include "launcher/bindings/psx_keybinds.h"
#include "launcher/model/model.h"
#include "launcher/window/gamepads.h"
#include "platform/sdl/sdl_library.h"
#include "temp_folder.h"

namespace {

// Launcher input numbers, and the game's (cross, square and triangle come
// in another order there).
enum { kLayerCross = 6, kLayerSquare = 7, kLayerL1 = 8 };
enum { kLayerGameCross = 4, kLayerGameTriangle = 7, kLayerGameL1 = 8 };
constexpr const char* kLayerGuidA = "030000005e040000ea02000000007801";
constexpr const char* kLayerGuidB = "03000000de2800000112000001000000";

std::string layer_read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

LauncherPadInfo layer_pad(uint32_t id, const char* name, const char* guid) {
    LauncherPadInfo p{};
    p.id = id;
    std::snprintf(p.name, sizeof p.name, "%s", name);
    std::snprintf(p.guid, sizeof p.guid, "%s", guid);
    return p;
}

class BindingsLayer : public ::testing::Test {
protected:
    void SetUp() override {
        fennrel::platform::sdl();  // key and pad names are SDL's
        if (!fennrel::platform::sdl_loaded()) GTEST_SKIP() << "the SDL library is missing";
        g_.system_name = "PLAYSTATION";
        g_.system_id = "psx";
        g_.player_count = 4;
    }
    void TearDown() override {
        FennrelV4::set_atomic_write_fault(nullptr);
        launcher_binds_set_config_path(nullptr);
    }
    // A fresh model on the folder's files.
    LauncherModel* open() {
        m_ = std::make_unique<LauncherModel>();
        launcher_model_init(m_.get(), nullptr, &g_, nullptr);
        m_->settings.multitap = 1;  // four players shown
        launcher_binds_load(m_.get(), path("config.ini").c_str(), path("keybinds.ini").c_str());
        return m_.get();
    }
    std::string path(const char* name) const { return (dir_.path() / name).string(); }
    void write(const char* name, const std::string& text) const {
        std::ofstream(path(name), std::ios::binary) << text;
    }
    void gamepad(int player, const char* guid = "") {
        launcher_model_set_source(m_.get(), player, 2, -1, nullptr, guid);
        m_->settings.pad_device[player] = 0;
        m_->pad_device_number[player] = 0;
    }
    fennrel_test::TempFolder dir_{"fennrel_bindings_layer_"};
    MarlLauncherCGameInfo g_{};
    std::unique_ptr<LauncherModel> m_;
};

TEST_F(BindingsLayer, LabelsAndFallbackNames) {
    const struct {
        int32_t code;
        const char* label;
    } codes[] = {{0, "(unbound)"}, {513, "Mouse1"}, {517, "Mouse5"}, {4, "A"}, {-3, "(unbound)"}, {100000, "(unbound)"}};
    for (const auto& c : codes) {
        char out[64];
        scancode_label(c.code, out, sizeof out);
        EXPECT_STREQ(out, c.label) << c.code;
    }
    const struct {
        const char* guid;
        const char* name;
    } names[] = {{kLayerGuidA, "Controller \xE2\x80\xA6" "00007801"}, {"abc", "Controller abc"}, {"", "Controller"},
                 {nullptr, "Controller"}};
    for (const auto& n : names) {
        char out[64];
        launcher_binds_fallback_pad_name(n.guid, out, sizeof out);
        EXPECT_STREQ(out, n.name);
    }
    LauncherModel* m = open();
    EXPECT_STREQ(m->bind_labels[0][kLayerCross][0], "X");  // keybinds.ini's default
    EXPECT_STREQ(m->bind_labels[0][kLayerCross][1], "(unbound)");
    EXPECT_STREQ(m->bind_labels[0][kLayerCross][2], "a");
    EXPECT_STREQ(m->bind_labels[6][kLayerCross][0], "(unbound)");  // no keys past player 5
    // A key moved to slot 1 leaves slot 0 empty, and both labels say so.
    launcher_binds_set_button_slot(m, 1, kLayerCross, 1, 27);
    EXPECT_STREQ(m->bind_labels[0][kLayerCross][0], "(unbound)");
    EXPECT_STREQ(m->bind_labels[0][kLayerCross][1], "X");
    launcher_binds_set_button_slot(m, 1, kLayerCross, 0, 22);
    EXPECT_STREQ(m->bind_labels[0][kLayerCross][0], "S");
    EXPECT_STREQ(m->bind_labels[0][kLayerCross][1], "X");
}

TEST_F(BindingsLayer, PadsAreMatchedToPlayersAcrossFrames) {
    LauncherModel* m = open();
    gamepad(0);
    gamepad(1);
    // Two pads of one model: each player holds its own.
    LauncherPadInfo pads[] = {layer_pad(7, "Pad", kLayerGuidA), layer_pad(9, "Pad", kLayerGuidA)};
    launcher_binds_sync_psx_pad_sources(m, pads, 2);
    EXPECT_STREQ(m->settings.pad_guid[0], kLayerGuidA);
    EXPECT_STREQ(m->settings.pad_guid[1], kLayerGuidA);
    EXPECT_EQ(m->pad_device_number[0], 7);
    EXPECT_EQ(m->settings.pad_device[0], 8);
    EXPECT_EQ(m->pad_device_number[1], 9);
    EXPECT_EQ(m->settings.pad_device[1], 10);
    EXPECT_EQ(psx_instance_claimed_by_other(m, 0, 9), 1);
    EXPECT_EQ(psx_instance_claimed_by_other(m, 1, 9), 0);
    // The list order changes: each keeps its pad.
    LauncherPadInfo swapped[] = {pads[1], pads[0]};
    launcher_binds_sync_psx_pad_sources(m, swapped, 2);
    EXPECT_EQ(m->pad_device_number[0], 7);
    EXPECT_EQ(m->pad_device_number[1], 9);
    // Player 1's pad is unplugged: it keeps its controller without a pad.
    launcher_binds_sync_psx_pad_sources(m, &pads[1], 1);
    EXPECT_EQ(m->pad_device_number[0], 0);
    EXPECT_EQ(m->settings.pad_device[0], 0);
    EXPECT_STREQ(m->settings.pad_guid[0], kLayerGuidA);
    EXPECT_EQ(m->pad_device_number[1], 9);
    // A pad SDL calls "Gamepad" keeps the fallback name.
    gamepad(2);
    LauncherPadInfo plain = layer_pad(11, "Gamepad", kLayerGuidB);
    launcher_binds_sync_psx_pad_sources(m, &plain, 1);
    EXPECT_STREQ(m->settings.pad_guid[2], kLayerGuidB);
    EXPECT_STREQ(m->pad_name[2], "Controller \xE2\x80\xA6" "01000000");
    // A player on a gamepad with none attached takes a stored controller
    // no one else is on.
    launcher_binds_set_pad_button(m, 3, kLayerCross, 1, SDL_CONTROLLER_BUTTON_B, 0);  // stores kLayerGuidB's profile
    gamepad(3);
    launcher_binds_sync_psx_pad_sources(m, nullptr, 0);
    EXPECT_STREQ(m->settings.pad_guid[3], "");  // the only stored controller is player 3's (index 2)
    launcher_model_set_source(m, 2, 1, 0, nullptr, nullptr);
    launcher_binds_sync_psx_pad_sources(m, nullptr, 0);
    EXPECT_STREQ(m->settings.pad_guid[3], kLayerGuidB);
    EXPECT_EQ(m->pad_device_number[3], 0);
    EXPECT_EQ(m->settings.pad_device[3], 0);
}

TEST_F(BindingsLayer, ProfilesAreCapturedResetRenamedAndDeleted) {
    LauncherModel* m = open();
    const std::string ini = path("input.ini");
    gamepad(1);
    LauncherPadInfo pads[] = {layer_pad(3, "Blue Pad", kLayerGuidA)};
    launcher_binds_sync_psx_pad_sources(m, pads, 1);
    ASSERT_STREQ(m->settings.pad_guid[1], kLayerGuidA);
    EXPECT_STREQ(m->pad_name[1], "Blue Pad");
    // Captured buttons and stick pushes go to player 2's controller only.
    launcher_binds_set_pad_button(m, 2, kLayerCross, 1, SDL_CONTROLLER_BUTTON_Y, 0);
    launcher_binds_set_pad_button(m, 2, kLayerSquare, 2, SDL_CONTROLLER_AXIS_TRIGGERLEFT, 1);
    launcher_binds_set_pad_button(m, 1, kLayerCross, 1, SDL_CONTROLLER_BUTTON_X, 0);  // player 1 has no controller
    EXPECT_STREQ(m->bind_labels[1][kLayerCross][2], "y");
    EXPECT_STREQ(m->bind_labels[1][kLayerSquare][2], "lefttrigger+");
    EXPECT_STREQ(m->bind_labels[0][kLayerCross][2], "a");
    std::string text = layer_read(ini);
    EXPECT_NE(text.find(std::string("[gamepads]\n") + kLayerGuidA + " = Blue Pad\n"), std::string::npos) << text;
    EXPECT_NE(text.find("cross     = y\nsquare    = lefttrigger+\n"), std::string::npos) << text;
    // Reset: the gamepad profile only; the keys stay.
    launcher_binds_set_button_slot(m, 2, kLayerCross, 0, 14);
    launcher_binds_reset_player(m, 2);
    EXPECT_STREQ(m->bind_labels[1][kLayerCross][2], "a");
    EXPECT_STREQ(m->bind_labels[1][kLayerCross][0], "K");
    // A custom name wins over the pad's own from then on.
    launcher_binds_rename_psx_gamepad(m, 2, "Couch");
    EXPECT_EQ(launcher_binds_psx_name_is_custom(kLayerGuidA), 1);
    launcher_binds_sync_psx_pad_sources(m, pads, 1);
    EXPECT_STREQ(m->pad_name[1], "Couch");
    m->settings.deadzone[1] = 140;
    launcher_binds_save_psx_gamepad(m, 2);
    EXPECT_EQ(vui_psx_pad_binds_deadzone(ini.c_str(), kLayerGuidA), 100);
    m->settings.deadzone[1] = 0;
    launcher_binds_apply_psx_pad_profile(m, 1);
    EXPECT_EQ(m->settings.deadzone[1], 100);
    // Deleting the profile sends everyone on it back to the keyboard.
    gamepad(3, kLayerGuidA);
    launcher_binds_delete_psx_gamepad(m, 4);
    EXPECT_EQ(m->settings.input_source[1], 1);
    EXPECT_EQ(m->settings.input_source[3], 1);
    EXPECT_EQ(launcher_binds_psx_known_count(), 0);
    EXPECT_EQ(layer_read(ini).find(kLayerGuidA), std::string::npos);
}

// Before a launch every gamepad player's controller is in input.ini, and
// the game's reader finds the player's mapping under the pad's GUID.
TEST_F(BindingsLayer, TwoPlayersProfilesAreWhatTheGameReads) {
    LauncherModel* m = open();
    gamepad(0);
    gamepad(1);
    LauncherPadInfo pads[] = {layer_pad(1, "Left Pad", kLayerGuidA), layer_pad(2, "Right Pad", kLayerGuidB)};
    launcher_binds_sync_psx_pad_sources(m, pads, 2);
    launcher_binds_set_pad_button(m, 2, kLayerCross, 1, SDL_CONTROLLER_BUTTON_Y, 0);
    m->settings.deadzone[0] = 25;
    m->settings.deadzone[1] = 40;
    launcher_binds_prepare_psx_launch(m, pads, 2);
    const std::string golden = std::string(FENNREL_SOURCE_DIR) + "/tests/launcher/golden/input_two_players.ini";
    EXPECT_EQ(layer_read(path("input.ini")), layer_read(golden));

    testing::internal::CaptureStdout();
    load_input_config(path("fennrel").c_str());
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("[Input] Loaded " + path("input.ini") + " (2 gamepad profiles)"), std::string::npos) << out;
    PlayerInput p2;
    std::snprintf(p2.guid, sizeof p2.guid, "%s", kLayerGuidB);
    const PsxButtonMap* map = controller_map_for(p2);
    EXPECT_NE(map, default_controller_map());
    EXPECT_EQ(map[kLayerGameCross].sources, default_controller_map()[kLayerGameTriangle].sources);  // y
}

TEST_F(BindingsLayer, TheSeventeenthControllerIsRefused) {
    LauncherModel* m = open();
    gamepad(0);
    for (int i = 0; i < 17; ++i) {
        char guid[40];
        std::snprintf(guid, sizeof guid, "0300000000000000000000000000%04d", i);
        std::snprintf(m->settings.pad_guid[0], sizeof m->settings.pad_guid[0], "%s", guid);
        testing::internal::CaptureStderr();
        launcher_binds_set_pad_button(m, 1, kLayerCross, 1, SDL_CONTROLLER_BUTTON_X, 0);
        const std::string err = testing::internal::GetCapturedStderr();
        if (i < 16) EXPECT_EQ(err, "") << i;
        else EXPECT_NE(err.find(std::string("already holds 16 gamepads; ") + guid + " is not stored"), std::string::npos) << err;
    }
    EXPECT_EQ(launcher_binds_psx_known_count(), 16);
    EXPECT_EQ(layer_read(path("input.ini")).find("00000016"), std::string::npos);
}

// A hand-written mouse name survives a rebind of another key, and the
// game's reader takes both.
TEST_F(BindingsLayer, MouseNamesSurviveARebind) {
    const struct {
        const char* name;
        int32_t code;
    } names[] = {{"mouse left", 513}, {"Mouse Middle", 514}, {"MOUSE RIGHT", 515}, {"mouse x1", 516},
                 {"mouse x2", 517}, {"Mouse3", 515}, {"rmb", 515}};
    for (const auto& n : names) EXPECT_EQ(psx_kb_name_to_scancode(n.name), n.code) << n.name;
    write("keybinds.ini", "; mine\n[player1]\nl1 = mouse left\ncross = X\n\n[guncon]\ntrigger = Space\n");
    LauncherModel* m = open();
    EXPECT_STREQ(m->bind_labels[0][kLayerL1][0], "Mouse1");
    launcher_binds_set_button_slot(m, 1, kLayerCross, 0, 14);  // K
    const std::string text = layer_read(path("keybinds.ini"));
    EXPECT_NE(text.find("l1        = Mouse1\n"), std::string::npos) << text;
    EXPECT_NE(text.find("cross     = K\n"), std::string::npos) << text;
    EXPECT_NE(text.find("[guncon]\ntrigger = Space\n"), std::string::npos) << text;
    testing::internal::CaptureStdout();
    psx_keybinds_init(path("fennrel").c_str());
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(psx_keybinds_get_button(1, kLayerGameL1), 513u);
    EXPECT_EQ(psx_keybinds_get_button(1, kLayerGameCross), 14u);
}

// The game's reader takes every button of a player's section by its name,
// with the key after the comma as the second binding, and every GunCon input
// of its own section; a key of no button's name is passed over.
TEST_F(BindingsLayer, TheGameReaderTakesEveryKeyOfItsSections) {
    const int buttons = psx_keybinds_button_count();
    ASSERT_EQ(buttons, 24);
    std::string text = "[player2]\nnot_a_button = Z\n";
    for (int i = 0; i < buttons; ++i) {
        text += std::string(" ") + psx_keybinds_button_name(i) + " = " + char('A' + i);
        if (i < 9) text += std::string(", ") + char('1' + i);
        text += "\n";
    }
    const struct {
        const char* name;
        const char* keys;
        uint32_t first, second;
    } guncon[] = {{"trigger", "Space", 44, 0}, {"a", "Return", 40, 0}, {"b", "Tab", 43, 0},
                  {"no_light", "Q", 20, 0},    {"offscreen_shot", "W, E", 26, 8}};
    text += "[guncon]\n";
    for (const auto& g : guncon) text += std::string(g.name) + " = " + g.keys + "\n";
    write("keybinds.ini", text);
    testing::internal::CaptureStdout();
    psx_keybinds_init(path("fennrel").c_str());
    testing::internal::GetCapturedStdout();
    for (int i = 0; i < buttons; ++i) {
        EXPECT_EQ(psx_keybinds_get_button(2, i), uint32_t(4 + i)) << psx_keybinds_button_name(i);
        EXPECT_EQ(psx_keybinds_get_button_alt(2, i), i < 9 ? uint32_t(30 + i) : 0u) << psx_keybinds_button_name(i);
    }
    for (int k = 0; k < 5; ++k) {
        EXPECT_STREQ(psx_keybinds_guncon_name(k), guncon[k].name);
        EXPECT_EQ(psx_keybinds_guncon_get(k, 0), guncon[k].first) << guncon[k].name;
        EXPECT_EQ(psx_keybinds_guncon_get(k, 1), guncon[k].second) << guncon[k].name;
    }
}

// A write stopped at either stage (a full disk, a kill before the rename)
// leaves input.ini and keybinds.ini as they were and says which file.
TEST_F(BindingsLayer, AFailedWriteLeavesTheFilesWhole) {
    LauncherModel* m = open();
    gamepad(1);
    LauncherPadInfo pads[] = {layer_pad(3, "Blue Pad", kLayerGuidA)};
    launcher_binds_sync_psx_pad_sources(m, pads, 1);
    launcher_binds_set_pad_button(m, 2, kLayerCross, 1, SDL_CONTROLLER_BUTTON_Y, 0);
    const std::string ini = path("input.ini"), keys = path("keybinds.ini");
    const std::string ini_before = layer_read(ini), keys_before = layer_read(keys);
    static FennrelV4::AtomicWriteStage s_stage;
    for (const FennrelV4::AtomicWriteStage stage : {FennrelV4::kAtomicStageWrite, FennrelV4::kAtomicStageRename}) {
        s_stage = stage;
        FennrelV4::set_atomic_write_fault(
            [](FennrelV4::AtomicWriteStage at, const char*) { return at == s_stage ? ENOSPC : 0; });
        testing::internal::CaptureStderr();
        launcher_binds_set_pad_button(m, 2, kLayerCross, 1, SDL_CONTROLLER_BUTTON_X, 0);
        launcher_binds_set_button_slot(m, 2, kLayerCross, 0, 14);
        const std::string err = testing::internal::GetCapturedStderr();
        FennrelV4::set_atomic_write_fault(nullptr);
        EXPECT_EQ(layer_read(ini), ini_before) << stage;
        EXPECT_EQ(layer_read(keys), keys_before) << stage;
        EXPECT_NE(err.find("could not write " + ini), std::string::npos) << err;
        EXPECT_NE(err.find("could not write " + keys), std::string::npos) << err;
    }
    // The change was kept in memory and goes out with the next write.
    launcher_binds_set_pad_button(m, 2, kLayerSquare, 1, SDL_CONTROLLER_BUTTON_A, 0);
    EXPECT_NE(layer_read(ini).find("cross     = x\nsquare    = a\n"), std::string::npos) << layer_read(ini);
}

}  // namespace
