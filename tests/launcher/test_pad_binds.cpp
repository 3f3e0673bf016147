// The gamepad profile store (input.ini): the global mapping and per-pad
// profiles, first-source-only and none/disabled, healing of swapped
// directions, the stick-key rewrite, what a rewrite keeps, labels and the
// list of known pads.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "launcher/bindings/pad_binds.h"
#include "platform/sdl/sdl_library.h"
#include "temp_folder.h"

namespace {

// Places of the inputs in the order the mapping lists them. The bare 5 and 7 in the tests below
// are circle and square.
enum { kPadUp = 0, kPadDown = 1, kPadTriangle = 4, kPadCross = 6, kPadL2 = 9, kPadLsUp = 16 };

// Each call of the store names its file, so the tests work on files in a temporary folder and
// compare what the calls answer with the text on disk.
class PadBinds : public ::testing::Test {
protected:
    std::string path(const char* name = "input.ini") const { return (dir_.path() / name).string(); }
    // The stream is a temporary that is closed at the end of the statement, so the text is on disk
    // before the store reads it.
    void write(const std::string& p, const std::string& text) const { std::ofstream(p, std::ios::binary) << text; }
    std::string read(const std::string& p) const {
        std::ifstream in(p, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    // A null guid asks for the global mapping, any other for the profile of that pad.
    std::string label(const std::string& p, const char* guid, int input) const {
        char out[48];
        vui_psx_pad_binds_label(p.c_str(), guid, input, out, sizeof out);
        return out;
    }
    fennrel_test::TempFolder dir_{"fennrel_pad_binds_"};
};

TEST_F(PadBinds, AMissingFileIsWrittenWithTheHeaderAndTheDefaults) {
    const std::string p = path();
    vui_psx_pad_binds_init(p.c_str());
    const std::string text = read(p);
    EXPECT_EQ(text.rfind("; Fennrel input mapping. PSX buttons are active when any listed\n", 0), 0u) << text;
    for (const char* want : {"[controller]\nenabled = true\ndevice = 0\ndeadzone = 3277\n\n[mapping]\n",
                             "up        = dpup\n", "l2        = lefttrigger\n", "rs_right  = rightx+\n"})
        EXPECT_NE(text.find(want), std::string::npos) << want << "\n" << text;
    // The line breaks in the search text make it match only a heading on a line of its own. No pad
    // is known yet, so the section is not written.
    EXPECT_EQ(text.find("\n[gamepads]\n"), std::string::npos);
    EXPECT_EQ(label(p, nullptr, kPadCross), "a");
    EXPECT_EQ(vui_psx_pad_binds_known_count(p.c_str()), 0);
    // A pad the store does not know gets the default deadzone of 10 instead of an error.
    EXPECT_EQ(vui_psx_pad_binds_deadzone(p.c_str(), "nobody"), 10);
}

TEST_F(PadBinds, ReadingMappingsProfilesAndNames) {
    const std::string p = path();
    // The first pad is written in upper case under [gamepads] and in lower case in its profile
    // heading. Both mean the same pad, which is listed once, in lower case.
    write(p,
          "; mine\n[controller]\ndevice = 1\n\n[mapping]\ncross = B, A\ntriangle = Disabled\nls_up = lefty-\n"
          "[gamepads]\n030000005E040000 = Pad One\nabcdef0123456789 = Other\n"
          "[mapping.030000005e040000]\nname = Ignored\ndeadzone = 250\nname_custom = 1\nsquare = y\n"
          "[mapping.short]\nname = Short Pad\ncircle = none\n");
    vui_psx_pad_binds_init(p.c_str());
    EXPECT_EQ(label(p, nullptr, kPadCross), "b");  // the first source only
    EXPECT_EQ(label(p, nullptr, kPadTriangle), "(unbound)");  // unbound, as the game leaves it
    EXPECT_EQ(label(p, "030000005e040000", 7), "y");
    EXPECT_EQ(label(p, "030000005e040000", kPadCross), "b");  // made from the global mapping
    EXPECT_EQ(label(p, "short", 5), "(unbound)");         // none unbinds, as in the game
    EXPECT_EQ(label(p, "short", 24), "(unbound)");
    // The file says 250; the value is limited to 100.
    EXPECT_EQ(vui_psx_pad_binds_deadzone(p.c_str(), "030000005e040000"), 100);
    EXPECT_EQ(vui_psx_pad_binds_name_is_custom(p.c_str(), "030000005e040000"), 1);
    char name[64];
    vui_psx_pad_binds_name(p.c_str(), "030000005e040000", name, sizeof name);
    EXPECT_STREQ(name, "Pad One");  // [gamepads] named it first
    vui_psx_pad_binds_name(p.c_str(), "short", name, sizeof name);
    EXPECT_STREQ(name, "Short Pad");
    // The two pads under [gamepads] come first, in file order, and then the one known only from
    // its profile section.
    ASSERT_EQ(vui_psx_pad_binds_known_count(p.c_str()), 3);
    char guid[40];
    const struct {
        int index;
        const char* guid;
        const char* name;
    } known[] = {{0, "030000005e040000", "Pad One"}, {1, "abcdef0123456789", "Other"}, {2, "short", "Short Pad"}};
    for (const auto& k : known) {
        ASSERT_EQ(vui_psx_pad_binds_known_at(p.c_str(), k.index, guid, sizeof guid, name, sizeof name), 1);
        EXPECT_STREQ(guid, k.guid);
        EXPECT_STREQ(name, k.name);
    }
    // The index equals the count, one past the last pad, and gives 0.
    EXPECT_EQ(vui_psx_pad_binds_known_at(p.c_str(), 3, guid, sizeof guid, name, sizeof name), 0);
    // The file had stick keys and needed no healing: left as it was.
    EXPECT_EQ(read(p).rfind("; mine\n[controller]\ndevice = 1\n\n[mapping]\n", 0), 0u);
}

TEST_F(PadBinds, ChangesRewriteTheFileKeepingForeignSections) {
    fennrel::platform::sdl();  // the gamepad names are SDL's
    // SDL is loaded at run time and may be absent, in which case the test is skipped instead of
    // failing on names it cannot get.
    if (!fennrel::platform::sdl_loaded()) GTEST_SKIP() << "the SDL library is missing";
    const std::string p = path();
    write(p, "; mine\n\n[controller]\ndevice = 1\n[mapping]\nls_up = lefty-\n[other]\nx = 1\n");
    vui_psx_pad_binds_init(p.c_str());
    // The argument after the input tells the kind of source: 1 is a button, 2 an axis with its
    // direction at the end, 0 nothing. The first change creates the profile for "feed", and inputs
    // that were not set get their mapping too, as the line for up shows below.
    vui_psx_pad_binds_set(p.c_str(), "feed", kPadCross, 1, SDL_CONTROLLER_BUTTON_B, 0);
    vui_psx_pad_binds_set(p.c_str(), "feed", kPadL2, 2, SDL_CONTROLLER_AXIS_TRIGGERLEFT, -1);
    vui_psx_pad_binds_set(p.c_str(), "feed", kPadTriangle, 0, 0, 0);  // unbinds
    // The placeholder name is dropped, but the deadzone of 30 passed with it is kept.
    vui_psx_pad_binds_remember(p.c_str(), "feed", "Gamepad", 30);  // "Gamepad" is no name
    std::string text = read(p);
    // The player's lines stay as they were, the blank one included.
    EXPECT_EQ(text.rfind("; mine\n\n[controller]\ndevice = 1\n[other]\nx = 1\n[mapping]\n", 0), 0u) << text;
    EXPECT_EQ(text.find("\n[gamepads]\n"), std::string::npos) << text;
    EXPECT_NE(text.find("[mapping.feed]\ndeadzone  = 30\nname_custom = 0\nup        = dpup\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("cross     = b\n"), std::string::npos) << text;
    EXPECT_NE(text.find("l2        = lefttrigger-\n"), std::string::npos) << text;
    EXPECT_NE(text.find("triangle  = none\n"), std::string::npos) << text;
    // A deadzone of -1 leaves the stored one alone; it still reads 30 further down.
    vui_psx_pad_binds_remember(p.c_str(), "feed", "Pad", -1);
    vui_psx_pad_binds_rename(p.c_str(), "feed", "Mine");
    vui_psx_pad_binds_remember(p.c_str(), "feed", "Pad Again", -1);  // a custom name stays
    text = read(p);
    EXPECT_NE(text.find("[gamepads]\nfeed = Mine\n\n[mapping]\n"), std::string::npos) << text;
    // Puts the buttons back, so cross is a again, but keeps the deadzone of the pad.
    vui_psx_pad_binds_reset(p.c_str(), "feed");
    EXPECT_EQ(label(p, "feed", kPadCross), "a");
    EXPECT_EQ(vui_psx_pad_binds_deadzone(p.c_str(), "feed"), 30);
    // Deleting removes the profile and the name, so the guid no longer appears anywhere in the
    // file.
    vui_psx_pad_binds_delete(p.c_str(), "feed");
    EXPECT_EQ(vui_psx_pad_binds_known_count(p.c_str()), 0);
    EXPECT_EQ(read(p).find("feed"), std::string::npos);
    const std::string before = read(p);
    vui_psx_pad_binds_delete(p.c_str(), "unknown");  // neither writes nor creates
    // An empty guid names no pad, so the change is ignored, and the file must be the same as
    // before both calls.
    vui_psx_pad_binds_set(p.c_str(), "", kPadCross, 1, 0, 0);
    EXPECT_EQ(read(p), before);
    EXPECT_EQ(vui_psx_pad_binds_known_count(p.c_str()), 0);
}

TEST_F(PadBinds, SwappedDirectionsHealAndOldFilesGainTheStickKeys) {
    const std::string p = path();
    // "down" took "up"'s default while up still holds it; no stick keys.
    write(p, "[mapping]\nup = dpup\ndown = dpup\n");
    vui_psx_pad_binds_init(p.c_str());
    // Only down is changed: up holds its own default, so down is the one that has the wrong
    // direction.
    EXPECT_EQ(label(p, nullptr, kPadDown), "dpdown");
    const std::string text = read(p);
    EXPECT_NE(text.find("down      = dpdown\n"), std::string::npos) << text;
    // The file had no stick keys at all, so the rewrite adds them with their defaults.
    EXPECT_NE(text.find("ls_up     = lefty-\n"), std::string::npos) << text;
    EXPECT_EQ(label(p, nullptr, kPadLsUp), "lefty-");
    EXPECT_EQ(label(p, nullptr, kPadUp), "dpup");
}

TEST(PadBindsPaths, SiblingPath) {
    // The folder of the base path is kept and its last part replaced. A base without a folder, or
    // none, gives the bare file name, and an empty or null file name gives an empty path.
    const struct {
        const char* base;
        const char* file;
        const char* want;
    } cases[] = {{"/a/b/keybinds.ini", "input.ini", "/a/b/input.ini"},
                 {"keybinds.ini", "input.ini", "input.ini"},
                 {nullptr, "input.ini", "input.ini"},
                 {"/a/keybinds.ini", "", ""},
                 {"/a/keybinds.ini", nullptr, ""}};
    for (const auto& c : cases) {
        // Filled beforehand, so the rows that expect an empty path prove that it was written.
        char out[64] = "x";
        vui_pad_binds_sibling_path(c.base, c.file, out, sizeof out);
        EXPECT_STREQ(out, c.want) << (c.base ? c.base : "(null)");
    }
    // Room for four characters and the terminator, so "/a/b/input.ini" is cut to "/a/b" and still
    // ends properly.
    char small[5];
    vui_pad_binds_sibling_path("/a/b/keybinds.ini", "input.ini", small, sizeof small);
    EXPECT_STREQ(small, "/a/b");
}

}  // namespace
