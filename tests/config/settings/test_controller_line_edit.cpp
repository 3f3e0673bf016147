/*
 * Checks upsert_game_toml_controller_bool, which sets one boolean in the [controller] table of a
 * game.toml by editing its text. The first test compares the whole file with the expected text
 * after a successful edit. The second makes calls that must be refused and checks that the file
 * kept its old text. AtomicFault supplies the failing writes there.
 */
#include <gtest/gtest.h>

#include "config/settings/controller_line_edit.h"
#include "config/temp_tree.h"
#include "settings_fixture.h"

using namespace FennrelV4;
using namespace fennrel_test;

TEST(ControllerLineEdit, BeforeAndAfter) {
    struct Case {
        const char* name;
        const char* before;  // null: no file
        const char* key;
        const char* after;
    };
    // A replaced line is written anew, so its indent, spacing, quotes and trailing comment go. A
    // new key goes after the table's last line that is not blank, and a missing table goes to the
    // end of the file behind an empty line. With CRLF input the result depends on the table: if it
    // exists, the whole file comes out with plain line feeds; if not, the old lines keep CRLF and
    // just the added ones have line feeds.
    const Case cases[] = {
        {"no file", nullptr, "multitap_analog", "\n[controller]\nmultitap_analog = true\n"},
        {"no table, no final line feed", "[game]\nid = \"X\"", "multitap_analog",
         "[game]\nid = \"X\"\n\n[controller]\nmultitap_analog = true\n"},
        {"indented key with comment", "[controller]\n  multitap_analog=false # old\n", "multitap_analog",
         "[controller]\nmultitap_analog = true\n"},
        {"commented key", "[controller]\n# multitap_analog = false\n", "multitap_analog",
         "[controller]\n# multitap_analog = false\nmultitap_analog = true\n"},
        {"blank lines before next table", "[controller]\nmultitap = true\n\n\n[video]\nx = 1\n", "multitap_analog",
         "[controller]\nmultitap = true\nmultitap_analog = true\n\n\n[video]\nx = 1\n"},
        {"prefix of another key", "[controller]\nmultitap_analog = false\n", "multitap",
         "[controller]\nmultitap_analog = false\nmultitap = true\n"},
        {"CRLF with table", "[game]\r\nid = 1\r\n[controller]\r\nmultitap_analog = false\r\n", "multitap_analog",
         "[game]\nid = 1\n[controller]\nmultitap_analog = true\n"},
        {"CRLF without table", "[game]\r\nid = 1\r\n", "multitap_analog",
         "[game]\r\nid = 1\r\n\n[controller]\nmultitap_analog = true\n"},
        {"loose header", "[ controller ]  # pads\nmultitap = true\n", "multitap_analog",
         "[ controller ]  # pads\nmultitap = true\nmultitap_analog = true\n"},
        {"loose key", "[controller]\nmultitap_analog    =   false\n", "multitap_analog",
         "[controller]\nmultitap_analog = true\n"},
        {"quoted key", "[controller]\n\"multitap_analog\" = false\n", "multitap_analog",
         "[controller]\nmultitap_analog = true\n"},
        {"empty table", "[controller]\n[video]\n", "multitap_analog", "[controller]\nmultitap_analog = true\n[video]\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempTree t;
        // With no text to write, the path names a file that does not exist, and the call has to
        // create it.
        const auto p = c.before ? t.write("game.toml", c.before) : t.root() / "game.toml";
        ASSERT_TRUE(upsert_game_toml_controller_bool(p, c.key, true));
        // slurp reads in binary mode, so a carriage return kept or dropped shows up here.
        EXPECT_EQ(slurp(p), c.after);
    }
}

TEST(ControllerLineEdit, RefusalsKeepTheFile) {
    TempTree t;
    const std::string text = "[controller]\nmultitap_analog = false\n";
    const auto p = t.write("game.toml", text);
    EXPECT_FALSE(upsert_game_toml_controller_bool(p, "", true));
    // A game.toml that cannot be read is not replaced by a lone table.
    EXPECT_FALSE(upsert_game_toml_controller_bool(t.mkdir("folder.toml"), "multitap_analog", true));
    EXPECT_TRUE(std::filesystem::is_directory(t.root() / "folder.toml"));
    // One round fails while the new text is written, the other after that but before the rename.
    for (auto stage : {kAtomicStageWrite, kAtomicStageRename}) {
        AtomicFault fault(stage);
        EXPECT_FALSE(upsert_game_toml_controller_bool(p, "multitap_analog", true));
    }
    // The empty key and both failed writes were aimed at this file, so one comparison covers all
    // three.
    EXPECT_EQ(slurp(p), text);

    // A header inside a multi-line string ends the table for the line rules;
    // the edit would land inside the string, so the file is left alone.
    const std::string tricky = "[controller]\nnote = \"\"\"\n[controller]\n\"\"\"\n";
    const auto q = t.write("tricky.toml", tricky);
    EXPECT_FALSE(upsert_game_toml_controller_bool(q, "multitap_analog", true));
    EXPECT_EQ(slurp(q), tricky);
}
