// input.ini has two readers, the launcher's binding store and the game's
// mapping: whatever the file holds, after the launcher has read (and maybe
// rewritten) it, both give every button the same first source, or both
// leave it unbound: comments, unbinding words, headers without their bracket
// and per-pad profiles included.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "host/input/input_config.h"
#include "launcher/bindings/pad_binds.h"
#include "temp_folder.h"

namespace {

const char* const kButtons[kControllerMapEntries] = {
    "up", "down", "left", "right", "triangle", "circle", "cross", "square", "l1", "l2", "r1", "r2",
    "l3", "r3", "start", "select", "ls_up", "ls_down", "ls_left", "ls_right", "rs_up", "rs_down", "rs_left", "rs_right"};

class InputIniReaders : public ::testing::Test {
protected:
    void TearDown() override {
        // The game's mapping back to its defaults for the tests after.
        fennrel_test::TempFolder empty("fennrel_input_ini_reset_");
        load_input_config((empty.path() / "fennrel").c_str());
    }

    // The two readers' views of one button for one pad ("" the global one).
    void expect_same(const std::string& folder, const char* guid, const std::string& file_text) {
        const std::string path = folder + "/input.ini";
        PlayerInput player;
        std::snprintf(player.guid, sizeof player.guid, "%s", guid);
        const PsxButtonMap* game = controller_map_for(player);
        ASSERT_NE(game, nullptr);
        for (int b = 0; b < kControllerMapEntries; ++b) {
            const PsxButtonMap* entry = nullptr;
            for (int i = 0; i < kControllerMapEntries; ++i)
                if (std::string(game[i].name) == kButtons[b]) entry = &game[i];
            ASSERT_NE(entry, nullptr) << kButtons[b];
            char label[48];
            vui_psx_pad_binds_label(path.c_str(), *guid ? guid : nullptr, b, label, sizeof label);
            SCOPED_TRACE(std::string(kButtons[b]) + " of [" + guid + "] in\n" + file_text);
            if (std::string(label) == "(unbound)") {
                EXPECT_TRUE(entry->sources.empty()) << "the game binds it";
                continue;
            }
            const std::vector<PsxButtonSource> want = parse_source_list(label);
            if (want.empty()) {
                EXPECT_TRUE(entry->sources.empty()) << label;  // a name neither reader can use
                continue;
            }
            ASSERT_FALSE(entry->sources.empty()) << "the launcher shows " << label;
            EXPECT_EQ(entry->sources.front(), want.front()) << label;
        }
    }
    fennrel_test::TempFolder dir_{"fennrel_input_ini_readers_"};
};

TEST_F(InputIniReaders, BothReadersGiveEveryButtonTheSameMeaning) {
    const struct {
        const char* what;
        const char* text;
        const char* guid;  // a profile to compare too
    } cases[] = {
        {"an unbinding word", "[mapping]\ncircle = none\ntriangle = Disabled\n", ""},
        {"a comment after a value", "[mapping]\ncross = x ; my note\nsquare = y # another\n", ""},
        {"a header without its bracket", "[mapping]\ncross = x\n[mapping.abc\ncircle = y\n", "abc"},
        {"a profile that unbinds", "[mapping]\ncross = x\n[mapping.030000005e040000]\ncircle = none\nsquare = b\n",
         "030000005e040000"},
        {"a profile made from an unbound global", "[mapping]\ncircle = none\n[mapping.pad1]\ncross = b\n", "pad1"},
        {"several sources", "[mapping]\ncross = b, a\nl2 = lefttrigger, righttrigger\n", ""},
        {"sections in other case and blanks", "  [ MAPPING ]  \n  CROSS  =  Y  \n", ""},
        {"a comment line that looks like a section", "; [mapping.zzz]\n[mapping]\ncross = y\n", "zzz"},
        // A file with the stick keys is not rewritten by the launcher: both
        // read the player's text as it stands.
        {"a name no pad has before a known one", "[mapping]\nls_up = lefty-\n[mapping.p/d1]\ncross = !, a\n", "p/d1"},
        {"a stick axis without its direction first", "[mapping]\nls_up = lefty-\ncross = leftx, b\n", ""},
        {"an unbinding word first", "[mapping]\nls_up = lefty-\ncross = none, x\nsquare = disabled, ,y\n", ""},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string folder = (dir_.path() / std::to_string(n++)).string();
        std::filesystem::create_directories(folder);
        std::ofstream(folder + "/input.ini", std::ios::binary) << c.text;
        // The launcher reads first (and may rewrite the file), then the game.
        vui_psx_pad_binds_init((folder + "/input.ini").c_str());
        load_input_config((folder + "/fennrel").c_str());
        expect_same(folder, "", c.text);
        if (*c.guid) expect_same(folder, c.guid, c.text);
    }
}

// The launcher rewrites a file from before the stick keys with one source a
// button; what it writes must bind what the game bound from the player's text.
TEST_F(InputIniReaders, TheLaunchersRewriteKeepsTheGamesBinding) {
    const std::string folder = dir_.path().string();
    std::ofstream(folder + "/input.ini", std::ios::binary) << "[mapping]\ncross = !, a\ncircle = leftx, dpup\n";
    vui_psx_pad_binds_init((folder + "/input.ini").c_str());
    load_input_config((folder + "/fennrel").c_str());
    const PsxButtonMap* game = controller_map_for(PlayerInput{});
    const struct {
        const char* button;
        PsxButtonSource first;
    } want[] = {{"cross", {kSourceButton, 0}}, {"circle", {kSourceButton, 11}}};
    for (const auto& w : want)
        for (int i = 0; i < kControllerMapEntries; ++i)
            if (std::string(game[i].name) == w.button) {
                ASSERT_FALSE(game[i].sources.empty()) << w.button;
                EXPECT_EQ(game[i].sources.front(), w.first) << w.button;
            }
}

}  // namespace
