// The generic keyboard-binding file of the families without a module of
// their own (SNES, GBA, ...): the file a missing one becomes, reading rules,
// the pad mask, the rows a family shows, the launcher's branches, other
// programs' sections kept, and a failed write leaving the file whole.
#include <gtest/gtest.h>

#include <unistd.h>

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
#include "launcher/model/model.h"
#include "platform/sdl/sdl_library.h"
#include "temp_folder.h"

namespace {

enum { kGenA = 0, kGenL = 4, kGenSelect = 7, kGenUp = 8, kGenL3 = 14 };

std::string generic_read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class GenericKeybinds : public ::testing::Test {
protected:
    void SetUp() override {
        fennrel::platform::sdl();  // key names are SDL's
        if (!fennrel::platform::sdl_loaded()) GTEST_SKIP() << "the SDL library is missing";
        marlui_keybinds_reset_player(1);
        marlui_keybinds_reset_player(2);
        // The launcher's generic file is in the working folder: the test's own.
        old_cwd_ = std::filesystem::current_path();
        std::filesystem::current_path(dir_.path());
    }
    void TearDown() override {
        FennrelV4::set_atomic_write_fault(nullptr);
        if (!old_cwd_.empty()) std::filesystem::current_path(old_cwd_);
        marlui_keybinds_reset_player(1);
        marlui_keybinds_reset_player(2);
        launcher_binds_set_config_path(nullptr);
    }
    std::string file() const { return (dir_.path() / "keybinds.ini").string(); }
    void init_quietly(const std::string& path) {
        testing::internal::CaptureStdout();
        marlui_keybinds_init(path.c_str());
        last_out_ = testing::internal::GetCapturedStdout();
    }
    fennrel_test::TempFolder dir_{"fennrel_generic_keybinds_"};
    std::filesystem::path old_cwd_;
    std::string last_out_;
};

TEST_F(GenericKeybinds, AMissingFileIsWrittenWithTheDefaults) {
    init_quietly((dir_.path() / "game.sfc").string());
    EXPECT_EQ(std::string(marlui_keybinds_path()), file());
    EXPECT_NE(last_out_.find("[Keybinds] Wrote " + file()), std::string::npos) << last_out_;
    EXPECT_EQ(generic_read_file(file()),
              generic_read_file(std::string(FENNREL_SOURCE_DIR) + "/tests/launcher/golden/generic_keybinds.ini"));
    EXPECT_EQ(marlui_keybinds_button_count(), 16);
    EXPECT_STREQ(marlui_keybinds_button_name(kGenL3), "l3");
    EXPECT_STREQ(marlui_keybinds_button_name(16), "?");
    const struct {
        const char* path;
        const char* want;
    } paths[] = {{nullptr, "keybinds.ini"}, {"", "keybinds.ini"}, {"rom.sfc", "keybinds.ini"}};
    for (const auto& p : paths) {
        init_quietly(p.path ? p.path : "");
        if (!p.path) marlui_keybinds_init(nullptr);
        EXPECT_STREQ(marlui_keybinds_path(), p.want);
    }
}

TEST_F(GenericKeybinds, ReadingNamesSectionsAndTheMask) {
    std::ofstream(file()) << "a = J\n[player1]\n  SELECT = rshift\nl3 = None\nup = Up\nb = NoSuchKey\n"
                             "[Player2]\na = K\n[player2]\nstart = enter\nx =\n[player3]\na = L\n";
    init_quietly(file());
    EXPECT_NE(last_out_.find("[Keybinds] Loaded " + file()), std::string::npos) << last_out_;
    const struct {
        int player, row, code;
    } cases[] = {{1, kGenSelect, 229}, {1, kGenL3, 0}, {1, kGenA, 27}, {1, 1, 0}, {2, kGenA, 27},
                 {2, 6, 40},         {2, 2, 0},        {3, kGenSelect, 229}, {1, 16, 0}};
    for (const auto& c : cases) EXPECT_EQ(marlui_keybinds_get_button(c.player, c.row), c.code) << c.player << " " << c.row;
    uint8_t keys[SDL_NUM_SCANCODES] = {};
    keys[82] = keys[27] = 1;  // Up and X
    EXPECT_EQ(marlui_keybinds_read_player(keys, 1), 0x088);
    keys[20] = 1;  // Q: l2 is not in the mask
    EXPECT_EQ(marlui_keybinds_read_player(keys, 1), 0x088);
    EXPECT_EQ(marlui_keybinds_read_player(nullptr, 1), 0);
    marlui_keybinds_save();
    EXPECT_NE(generic_read_file(file()).find("l3      = None\n"), std::string::npos);
    // The player sections are written first; the third player's stays behind.
    EXPECT_NE(generic_read_file(file()).find("\n[player3]\na = L\n"), std::string::npos) << generic_read_file(file());
}

// The launcher on a SNES and on a GBA game: the rows each shows, a key for
// a row, a reset, and a write that fails leaving the file whole.
TEST_F(GenericKeybinds, TheLauncherBindsThroughTheFamilysRows) {
    for (const char* name : {"SUPER NINTENDO", "GAME BOY ADVANCE"}) {
        SCOPED_TRACE(name);
        std::filesystem::remove(file());
        MarlLauncherCGameInfo g{};
        g.system_name = name;
        auto m = std::make_unique<LauncherModel>();
        launcher_model_init(m.get(), nullptr, &g, nullptr);
        testing::internal::CaptureStdout();
        launcher_binds_load(m.get(), nullptr, nullptr);
        testing::internal::GetCapturedStdout();
        const bool gba = std::string(name) == "GAME BOY ADVANCE";
        ASSERT_STREQ(m->profile->id, gba ? "gba" : "snes");
        int32_t count = 0;
        const int32_t* rows = active_kb_index(m.get(), &count);
        EXPECT_EQ(count, gba ? 10 : 12);
        EXPECT_EQ(rows[0], kGenUp);
        EXPECT_EQ(rows[6], gba ? kGenL : 2);
        EXPECT_STREQ(m->bind_labels[0][0][0], "Up");
        EXPECT_STREQ(m->bind_labels[0][6][0], gba ? "C" : "S");
        testing::internal::CaptureStdout();
        launcher_binds_set_button(m.get(), 1, 6, 14);  // K
        launcher_binds_set_button(m.get(), 3, 6, 14);  // players 1 and 2 only
        launcher_binds_set_button(m.get(), 1, count, 14);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(marlui_keybinds_get_button(1, gba ? kGenL : 2), 14);
        EXPECT_STREQ(m->bind_labels[0][6][0], "K");
        const std::string text = generic_read_file(file());
        EXPECT_NE(text.find(gba ? "l       = K\n" : "x       = K\n"), std::string::npos) << text;
        // A write that stops at either stage leaves the file as it was.
        static FennrelV4::AtomicWriteStage s_generic_stage;
        for (const auto stage : {FennrelV4::kAtomicStageWrite, FennrelV4::kAtomicStageRename}) {
            s_generic_stage = stage;
            FennrelV4::set_atomic_write_fault(
                [](FennrelV4::AtomicWriteStage at, const char*) { return at == s_generic_stage ? ENOSPC : 0; });
            testing::internal::CaptureStderr();
            launcher_binds_set_button(m.get(), 1, 0, 4);
            const std::string err = testing::internal::GetCapturedStderr();
            FennrelV4::set_atomic_write_fault(nullptr);
            EXPECT_EQ(generic_read_file(file()), text) << stage;
            EXPECT_NE(err.find("could not write keybinds.ini"), std::string::npos) << err;
        }
        testing::internal::CaptureStdout();
        launcher_binds_reset_player(m.get(), 1);
        testing::internal::GetCapturedStdout();
        EXPECT_STREQ(m->bind_labels[0][6][0], gba ? "C" : "S");
        EXPECT_NE(generic_read_file(file()).find("[player1]\na       = X\n"), std::string::npos);
    }
}

}  // namespace
