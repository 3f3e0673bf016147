// The disc roster: positions, expected serials, judgements and sentences.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "media/disc_roster.h"

using namespace FennrelV4;

// Positions are zero-based and -1 means no single entry fits. A match on the stem ignores letter
// case, directory and extension, so a copy kept elsewhere in another format still finds its place.
TEST(DiscRoster, Positions) {
    const std::vector<std::string> roster = {"/games/x/Disc1.cue", "/games/x/Disc2.cue"};
    EXPECT_EQ(disc_roster_index(roster, "/games/x/Disc2.bin"), 1);  // same key, other extension
    EXPECT_EQ(disc_roster_index(roster, "/elsewhere/disc2.bin"), 1);  // the stem alone
    EXPECT_EQ(disc_roster_index(roster, ""), -1);
    EXPECT_EQ(disc_roster_index({"/a/Disc1.cue", "/b/DISC1.cue"}, "/c/disc1.bin"), -1);  // ambiguous stem
    EXPECT_EQ(roster_index_for_disc(roster, "/z/DISC1.iso"), 0);
    // The disc number counts from 1, so 2 means roster[1]. A current path whose stem already fits
    // that entry is kept; otherwise, as in the next line, the roster's own path replaces it.
    EXPECT_EQ(resolve_selected_disc(roster, 2, "/mine/disc2.chd"), "/mine/disc2.chd");
    EXPECT_EQ(resolve_selected_disc(roster, 2, "/mine/disc1.chd"), "/games/x/Disc2.cue");
    // Number 3 is past the end of a two-entry roster, so the current path comes back unchanged.
    EXPECT_EQ(resolve_selected_disc(roster, 3, "/mine/disc1.chd"), "/mine/disc1.chd");
    // With a single entry there is nothing to switch between: the current path stays, even though
    // number 1 is in range.
    EXPECT_EQ(resolve_selected_disc({"/one.cue"}, 1, "cur"), "cur");
}

TEST(DiscRoster, SerialsAndJudgements) {
    const std::vector<std::string> roster = {"/g/Disc1.cue", "/g/Disc2.cue", "/g/Disc3.cue"};
    const std::vector<std::string> serials = {"SLUS-00001", "SLUS-00002", "SLUS-00003"};
    // Without a serial list the build's serial is the fallback.
    EXPECT_EQ(disc_roster_expected_serial(roster, {}, {}, "/g/Disc2.cue", "BUILD"), "BUILD");
    EXPECT_EQ(disc_roster_expected_serial(roster, serials, {}, "/g/Disc2.cue", "BUILD"), "SLUS-00002");
    EXPECT_EQ(disc_roster_expected_serial(roster, serials, {1, 2}, "/g/Disc3.cue", "BUILD"), "BUILD");
    // Once a list exists, a path off the roster expects no serial at all, not the build's.
    EXPECT_EQ(disc_roster_expected_serial(roster, serials, {}, "/other/x.cue", "BUILD"), "");

    // Serials are brought to one form, so "abcd_123.46" becomes ABCD-12346. Empty entries are
    // dropped, and text that does not fit the form is kept as it is.
    EXPECT_EQ(disc_roster_serial_list({"ABCD-12345", "abcd_123.46", "", "odd"}), "ABCD-12345, ABCD-12346, odd");
    // The result is 1 for a listed serial, 2 for one that is not listed (an empty one included),
    // and 0 for no judgement.
    EXPECT_EQ(disc_roster_judge_serial(serials, 3, "slus_000.02"), 1);
    EXPECT_EQ(disc_roster_judge_serial(serials, 3, "SLUS-00009"), 2);
    EXPECT_EQ(disc_roster_judge_serial(serials, 3, ""), 2);
    EXPECT_EQ(disc_roster_judge_serial({"SLUS-00001"}, 3, "SLUS-00009"), 0);  // shorter than the roster
    // An empty entry leaves the list incomplete although its length equals the roster's, so no
    // disc is refused.
    EXPECT_EQ(disc_roster_judge_serial({"SLUS-00001", ""}, 2, "SLUS-00009"), 0);
    EXPECT_EQ(disc_roster_judge_serial({}, 0, "SLUS-00009"), 0);

    EXPECT_EQ(disc_roster_wrong_disc_sentence("SLUS-00009", "SLUS-00001"),
              "This disc is SLUS-00009. This build needs SLUS-00001.");
    EXPECT_EQ(disc_roster_wrong_disc_sentence("SLUS-00009", ""),
              "This disc is SLUS-00009. This build is made for another disc.");
    EXPECT_EQ(disc_roster_wrong_disc_sentence("", "SLUS-00001"),
              "No serial was found on this disc. This build needs SLUS-00001.");
    // With neither serial known there is nothing to tell, and the sentence is empty.
    EXPECT_EQ(disc_roster_wrong_disc_sentence("", ""), "");

    // The prefix decides the label, in either letter case and with or without the hyphen; an
    // unknown or too short one gives an empty label.
    const struct {
        const char* serial;
        const char* label;
    } regions[] = {{"slus-00001", "(USA)"}, {"LSP12345", "(USA)"}, {"SCES-1", "(Europe)"},
                   {"SLPM-1", "(Japan)"},   {"XX", ""},              {"ABCD-1", ""}};
    for (const auto& r : regions) EXPECT_EQ(region_label_from_serial(r.serial), r.label) << r.serial;
}

// A renamed copy of a set's disc (no stem matches) is found by its boot
// serial: the serial list's entry, else the serial read from each roster image.
TEST(DiscRoster, RenamedCopyFoundByItsSerial) {
    const std::vector<std::string> roster = {"/g/Game (Disc 1).cue", "/g/Game (Disc 2).cue"};
    const std::vector<std::string> serials = {"SLUS-00001", "SLUS-00002"};
    // Stands in for reading an image. It answers in the underscore-and-dot spelling, so a match
    // with "slus00002" works only if both sides are normalised.
    static std::string (*const read)(const std::string&) = [](const std::string& p) -> std::string {
        return p.find("Disc 2") != std::string::npos ? "SLUS_000.02" : "SLUS_000.01";
    };
    struct Case {
        const char* path;
        const char* boot_serial;
        bool with_list;
        int expected;
    };
    // In the first row the name gives 1 although the serial belongs to entry 0. In the last, an
    // empty path gives -1 although its serial is listed.
    const Case cases[] = {
        {"/g/Game (Disc 2).bin", "SLUS-00001", true, 1},  // the name decides first
        {"/copy/g2.cue", "SLUS_000.02", true, 1},
        {"/copy/g2.cue", "slus00002", false, 1},  // no list: the roster images' serials
        {"/copy/g1.cue", "SLUS-00001", false, 0},
        {"/copy/other.cue", "SLUS-00009", true, -1},
        {"/copy/none.cue", "", true, -1},
        {"", "SLUS-00002", true, -1},
    };
    // Rows without the list pass an empty one, which leaves the reader as the only source of
    // roster serials.
    for (const Case& c : cases)
        EXPECT_EQ(roster_index_for_disc_identity(roster, c.with_list ? serials : std::vector<std::string>{}, c.path,
                                                 c.boot_serial, read),
                  c.expected)
            << c.path << " " << c.boot_serial;
    // Two roster discs with one serial name neither.
    EXPECT_EQ(roster_index_for_disc_identity(roster, {"SLUS-00002", "SLUS-00002"}, "/copy/x.cue", "SLUS-00002", read),
              -1);
    // No list and a null reader leave no serials to compare, so the result is -1.
    EXPECT_EQ(roster_index_for_disc_identity(roster, {}, "/copy/x.cue", "SLUS-00002", nullptr), -1);
}
