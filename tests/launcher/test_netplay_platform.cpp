// Emoji scanner, flag sheet, moderation list and UDP port helpers of the
// online-play screens.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "config/settings/atomic_file.h"
#include "launcher/platform/emoji.h"
#include "launcher/platform/icons.h"
#include "launcher/platform/moderation.h"
#include "temp_folder.h"

// Writes a PNG of any size (below).
int np_test_write_png(const char* path, const uint8_t* rgba, int w, int h);

namespace {

// A file that cannot be opened reads as an empty string, the same as an empty file, because
// nothing is streamed into the buffer. Binary mode keeps line ends as they are on disk, so texts
// can be compared byte for byte.
std::string np_read_all(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Replaces the whole content of the file. The stream is closed when the function returns, so the
// next call in a test finds the text on disk.
void np_write_all(const std::filesystem::path& p, const std::string& text) {
    std::ofstream f(p, std::ios::binary);
    f << text;
}

// One scan from offset 0: {found, start, length}.
struct ScanCase {
    const char* name;
    std::string text;
    int found;
    // Both are counted in bytes, not characters, and are compared only for a case that expects an
    // emoji.
    size_t start, length;
};

TEST(EmojiScan, SequencesAsTheRulesGroupThem) {
    const std::string keycap = "1\xEF\xB8\x8F\xE2\x83\xA3";  // 1 FE0F 20E3
    const std::string heart = "\xE2\x9D\xA4";                // U+2764
    const std::string vs = "\xEF\xB8\x8F";
    const std::string zwj = "\xE2\x80\x8D";
    const std::string man = "\xF0\x9F\x91\xA8", woman = "\xF0\x9F\x91\xA9", girl = "\xF0\x9F\x91\xA7";
    // Regional indicators for D, E and F. Each takes four bytes, so a flag pair is 8 bytes long
    // and a third indicator is not part of it.
    const std::string ri_d = "\xF0\x9F\x87\xA9", ri_e = "\xF0\x9F\x87\xAA", ri_f = "\xF0\x9F\x87\xAB";
    const std::string flag_black = "\xF0\x9F\x8F\xB4";  // U+1F3F4
    // Tag characters follow a black flag and need the cancel tag to end them. Closed, the run is 4
    // + 4 + 4 = 12 bytes; without the cancel tag only the 4 bytes of the flag itself count.
    const std::string tag_g = "\xF3\xA0\x81\xA7", tag_cancel = "\xF3\xA0\x81\xBF";
    const std::string tone = "\xF0\x9F\x8F\xBD";
    const std::string wave = "\xF0\x9F\x91\x8B";
    // Lengths follow from the UTF-8 sizes: the family is three people of 4 bytes and two joiners
    // of 3, so 18. A joiner counts only when another emoji follows it, and stray continuation
    // bytes are stepped over one at a time, which puts the wave at offset 2.
    const ScanCase cases[] = {
        {"keycap", "a" + keycap + "b", 1, 1, keycap.size()},
        {"digit alone", "1", 0, 0, 0},
        {"digit with selector only", "1" + vs + "x", 0, 0, 0},
        {"heart alone", heart, 0, 0, 0},
        {"heart with selector", heart + vs, 1, 0, 6},
        {"flag pair", ri_d + ri_e, 1, 0, 8},
        {"three indicators: a pair first", ri_d + ri_e + ri_f, 1, 0, 8},
        {"family", man + zwj + woman + zwj + girl, 1, 0, 4 * 3 + 3 * 2},
        {"trailing joiner left out", man + zwj, 1, 0, 4},
        {"skin tone", wave + tone, 1, 0, 8},
        {"tag run closed", flag_black + tag_g + tag_cancel, 1, 0, 12},
        {"tag run open", flag_black + tag_g, 1, 0, 4},
        {"no emoji", "plain text", 0, 0, 0},
        {"stray continuation bytes", "\x80\x80" + wave, 1, 2, 4},
    };
    for (const ScanCase& c : cases) {
        // No row expects 99, so a scan that reports an emoji without filling in both results fails
        // the comparison.
        size_t s = 99, l = 99;
        const int found = marl_emoji_scan(c.text.data(), c.text.size(), 0, &s, &l);
        EXPECT_EQ(found, c.found) << c.name;
        // When the two disagree, the check above has already failed, and the offsets would mean
        // nothing.
        if (found && c.found) {
            EXPECT_EQ(s, c.start) << c.name;
            EXPECT_EQ(l, c.length) << c.name;
        }
    }
    size_t s = 0, l = 0;
    // A null text is answered with 0 even when the length claims three bytes.
    EXPECT_EQ(marl_emoji_scan(nullptr, 3, 0, &s, &l), 0);
    const std::string twice = wave + "-" + wave;
    // Offset 1 lies inside the first wave. Its three remaining bytes cannot start an emoji, then
    // comes the dash at 4, and the second wave is found at 5. The start is counted from the
    // beginning of the text, not from the offset passed in.
    ASSERT_EQ(marl_emoji_scan(twice.data(), twice.size(), 1, &s, &l), 1);
    EXPECT_EQ(s, 5u);
}

TEST(EmojiScan, DecoderAndSets) {
    using namespace fennrel::emoji_scan;
    // Starts at a value other than 0, so the check below proves that the decoder writes 0 for an
    // empty input, where it also consumes no bytes.
    uint32_t cp = 1;
    EXPECT_EQ(utf8_decode(reinterpret_cast<const unsigned char*>(""), 0, &cp), 0u);
    EXPECT_EQ(cp, 0u);
    // A lead byte whose continuation is cut off consumes one byte and gives the replacement
    // character, so a caller that advances by the result still moves forward. The same holds for
    // 0xF8, which starts no valid sequence.
    EXPECT_EQ(utf8_decode(reinterpret_cast<const unsigned char*>("\xC3"), 1, &cp), 1u);
    EXPECT_EQ(cp, 0xFFFDu);
    EXPECT_EQ(utf8_decode(reinterpret_cast<const unsigned char*>("\xF8\x80"), 2, &cp), 1u);
    EXPECT_EQ(cp, 0xFFFDu);
    // The payload bits of the four bytes are 0, 2, 0 and 13, which combine to 0x2000 + 0x0D =
    // 0x200D, the joiner.
    EXPECT_EQ(utf8_decode(reinterpret_cast<const unsigned char*>("\xF0\x82\x80\x8D"), 4, &cp), 4u);
    EXPECT_EQ(cp, 0x200Du);
    EXPECT_EQ(is_emoji_text_default(0x2764), 1);
    EXPECT_EQ(is_emoji_text_default(0x2693), 1);  // in both lists: presentation wins in the scan
    EXPECT_EQ(is_emoji_presentation(0x2693), 1);
    const char anchor[] = "\xE2\x9A\x93";
    // The anchor is an element by itself, three bytes without a variation selector, unlike the
    // heart in the test above, which needs one.
    EXPECT_EQ(scan_element(reinterpret_cast<const unsigned char*>(anchor), 3), 3u);
}

// Draws a sheet w x h with the cells of `present` opaque, as a PNG.
std::string np_sheet(const std::filesystem::path& folder, const char* name, int w, int h,
                     std::vector<std::pair<int, int>> present) {
    // All zero means fully transparent, which is how a cell without a flag looks; only the listed
    // cells get an alpha of 255.
    std::vector<uint8_t> px(size_t(w) * size_t(h) * 4, 0);
    // The sheet is a grid of 26 by 26 cells, the row for the first letter and the column for the
    // second. 520 x 390 gives cells of 20 x 15. The fallback keeps a cell at least one pixel wide
    // and high on a sheet smaller than the grid.
    const int cw = w / 26 ? w / 26 : 1, ch = h / 26 ? h / 26 : 1;
    for (auto [r, c] : present)
        for (int y = r * ch; y < (r + 1) * ch && y < h; ++y)
            for (int x = c * cw; x < (c + 1) * cw && x < w; ++x) {
                uint8_t* p = &px[(size_t(y) * size_t(w) + size_t(x)) * 4];
                // The red value of 200 and the alpha of 255 are looked for again in the rendered
                // flag, so the test must change with them.
                p[0] = 200, p[1] = 10, p[2] = 30, p[3] = 255;
            }
    const std::string path = (folder / name).string();
    // An EXPECT, because the ASSERT macros return without a value and cannot be used in a function
    // that returns a string.
    EXPECT_EQ(np_test_write_png(path.c_str(), px.data(), w, h), 1);
    return path;
}

class FlagSheet : public ::testing::Test {
protected:
    // The loaded sheet outlives a single call and would still be there for the next test if it
    // were not unloaded here.
    void TearDown() override { fennrel::emoji_scan::flags_unload(); }
    fennrel_test::TempFolder dir{"np_flags_"};
};

TEST_F(FlagSheet, GridSizesLettersAndRendering) {
    const std::string good = np_sheet(dir.path(), "good.png", 520, 390, {{3, 4}, {0, 0}});  // D E and A A
    // 500 is not a multiple of 26 (19 * 26 = 494, 6 left over), so the columns cannot be cut
    // evenly and the loader refuses the sheet. It is tried once before a good sheet is loaded and
    // once after.
    const std::string bad = np_sheet(dir.path(), "bad.png", 500, 390, {{0, 0}});
    EXPECT_EQ(marl_emoji_flags_load(bad.c_str()), 0);
    EXPECT_EQ(marl_emoji_flags_available(), 0);
    ASSERT_EQ(marl_emoji_flags_load(good.c_str()), 1);
    int32_t cw = 0, ch = 0;
    fennrel::emoji_scan::flags_cell_size(&cw, &ch);
    EXPECT_EQ(cw, 20);
    EXPECT_EQ(ch, 15);
    EXPECT_EQ(marl_emoji_flags_load(bad.c_str()), 0);  // the good one stays
    EXPECT_EQ(marl_emoji_flags_available(), 1);
    EXPECT_EQ(marl_emoji_flags_has('1', 'A'), 0);
    EXPECT_EQ(marl_emoji_flags_has('a', 'A'), marl_emoji_flags_has('A', 'A'));
    // Lower-case letters find the same cell: d and e are row 3, column 4, which was drawn above.
    // Swapped, they point at row 4, column 3, which is transparent and counts as no flag.
    EXPECT_EQ(marl_emoji_flags_has('d', 'e'), 1);
    EXPECT_EQ(marl_emoji_flags_has('E', 'D'), 0);
    EmojiImage img {};
    // Only the height is asked for; the width follows the shape of the cell: 30 * 20 / 15 = 40.
    ASSERT_EQ(marl_emoji_flags_render('D', 'E', 30, &img), 1);
    EXPECT_EQ(img.width, 40);
    EXPECT_EQ(img.height, 30);
    // Pixels are four bytes in the order red, green, blue, alpha. The cell has a single colour, so
    // scaling it leaves the first pixel as it was drawn.
    EXPECT_EQ(img.pixels[3], 255);
    EXPECT_EQ(img.pixels[0], 200);
    // Freeing also clears the pointer, and the same struct is then used for the next render.
    marl_emoji_free(&img);
    EXPECT_EQ(img.pixels, nullptr);
    const std::string de = "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA";
    char a = 0, b = 0;
    EXPECT_EQ(marl_emoji_flags_code(de.data(), de.size(), &a, &b), 1);
    EXPECT_EQ(a, 'D');
    EXPECT_EQ(b, 'E');
    // The general renderer recognises the indicator pair and draws it from the sheet; at a height
    // of 15 the flag keeps its own width of 20.
    ASSERT_EQ(marl_emoji_render(de.data(), de.size(), 15, &img), 1);
    EXPECT_EQ(img.width, 20);
    marl_emoji_free(&img);
    const std::string wave = "\xF0\x9F\x91\x8B";
    // A leftover value, to show that a failed render clears the struct. The wave is an emoji but
    // not a flag, so the sheet has nothing to draw for it.
    img.width = 5;
    EXPECT_EQ(marl_emoji_render(wave.data(), wave.size(), 15, &img), 0);
    EXPECT_EQ(img.width, 0);
    EXPECT_EQ(img.pixels, nullptr);
    const std::string not_png = (dir.path() / "x.png").string();
    np_write_all(not_png, "hello world");
    EXPECT_EQ(marl_emoji_flags_load(not_png.c_str()), 0);
    EXPECT_EQ(marl_emoji_flags_load("/dev/zero"), 0);  // never read from a special file
    const std::string fifo = (dir.path() / "flags.png").string();
    // Opening a FIFO for reading normally blocks until somebody opens it for writing. Nobody does
    // here, so a loader that waited would hang the test rather than fail it.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(marl_emoji_flags_load(fifo.c_str()), 0);  // nor waited on
}

class ModerationList : public ::testing::Test {
protected:
    // The list is shared by the whole process, so each test starts from the state in which nothing
    // has been loaded.
    void SetUp() override { fennrel::moderation::reset(); }
    void TearDown() override {
        // The fault hook is global as well; left in place, it would make the writes of later tests
        // fail.
        FennrelV4::set_atomic_write_fault(nullptr);
        fennrel::moderation::reset();
    }
    // Loading takes the folder and looks for this file name inside it, while the tests write and
    // read the file directly.
    std::filesystem::path ini() const { return dir.path() / "moderation.ini"; }
    fennrel_test::TempFolder dir{"np_moderation_"};
};

TEST_F(ModerationList, LoadingSkipsWhatIsNotAnEntry) {
    // Spaces and the carriage return around id1 are trimmed, and id3 counts without a label.
    // Dropped are the entry before any section, those under an unknown heading (headings are
    // case-sensitive), comments and the id of 40 characters. Four entries remain, in file order.
    np_write_all(ini(),
                 "early = before any section\n[friends]\nf1 = friend\n[ignored]\n  id1=one  \r\n"
                 "id2 = two\nid3\n# comment\n; comment\n\n[blocked]\nb1 = Bee\n" +
                     std::string(40, 'k') + " = too long\n[Blocked]\nx = wrong case\n");
    marl_moderation_load(dir.path().c_str());
    ASSERT_EQ(marl_moderation_count(), 4);
    const struct {
        const char* id;
        const char* label;
        int level;
    } want[] = {{"id1", "one", 1}, {"id2", "two", 1}, {"id3", "", 1}, {"b1", "Bee", 2}};
    for (int i = 0; i < 4; ++i) {
        char id[40], label[64];
        int level = -1;
        ASSERT_EQ(marl_moderation_get(i, id, sizeof id, label, sizeof label, &level), 1);
        EXPECT_STREQ(id, want[i].id);
        EXPECT_STREQ(label, want[i].label);
        EXPECT_EQ(level, want[i].level);
    }
    EXPECT_EQ(marl_moderation_get(4, nullptr, 0, nullptr, 0, nullptr), 0);
    // An entry in a foreign section answers 0, the same as a player who is not listed.
    EXPECT_EQ(marl_moderation_level("f1"), 0);
    EXPECT_EQ(marl_moderation_level("early"), 0);
    // Blocking includes ignoring: level 2 answers yes to both questions, level 1 only to the
    // first.
    EXPECT_EQ(marl_moderation_is_ignored("b1"), 1);
    EXPECT_EQ(marl_moderation_is_blocked("id1"), 0);
    EXPECT_EQ(marl_moderation_level(""), 0);
    EXPECT_EQ(marl_moderation_level(nullptr), 0);
}

TEST_F(ModerationList, ChangesAreWrittenThrough) {
    EXPECT_EQ(marl_moderation_save(), -1);  // not loaded yet
    // There is no file yet, so the list starts empty. The load is still needed, because it tells
    // the list which folder its changes are written to.
    marl_moderation_load(dir.path().c_str());
    marl_moderation_set("p1", "First", 1);
    // An entry is one line of the file, so line breaks are removed from a label: this one is
    // stored as "Second".
    marl_moderation_set("p2", "Sec\r\nond", 1);
    marl_moderation_set("p3", "Third", 2);
    marl_moderation_set("p1", "", 2);  // ignored -> blocked, keeps place and label
    char label[64];
    int level = 0;
    // Outputs that are not wanted may be null, with a capacity of 0.
    ASSERT_EQ(marl_moderation_get(0, nullptr, 0, label, sizeof label, &level), 1);
    EXPECT_STREQ(label, "First");
    EXPECT_EQ(level, 2);
    const std::string text = np_read_all(ini());
    EXPECT_NE(text.find("\n[ignored]\np2 = Second\n\n[blocked]"), std::string::npos);
    EXPECT_NE(text.find("\n[blocked]\np1 = First\np3 = Third\n"), std::string::npos);
    // Searching backwards from position 0 can match only at position 0, so this asks whether the
    // text starts with the line.
    EXPECT_EQ(text.rfind("# Players you have chosen not to hear from", 0), 0u);
    // The list was p1, p2, p3 and becomes p3, p2. Removing an entry therefore changes which player
    // an index stands for.
    marl_moderation_set("p1", nullptr, 0);  // the last entry takes the first's place
    char id[40];
    ASSERT_EQ(marl_moderation_get(0, id, sizeof id, nullptr, 0, nullptr), 1);
    EXPECT_STREQ(id, "p3");
    // Reloading gives the same list back.
    marl_moderation_load(dir.path().c_str());
    EXPECT_EQ(marl_moderation_count(), 2);
    EXPECT_EQ(marl_moderation_level("p3"), 2);
    EXPECT_EQ(marl_moderation_level("p2"), 1);
}

TEST_F(ModerationList, BlockedListFillsWholeIds) {
    marl_moderation_load(dir.path().c_str());
    char buf[64];
    EXPECT_EQ(marl_moderation_blocked_list(buf, sizeof buf), 0u);
    EXPECT_STREQ(buf, "");
    marl_moderation_set("a", "", 2);
    // An ignored player among the blocked ones, who must not appear in the list.
    marl_moderation_set("ig", "", 1);
    marl_moderation_set("bb", "", 2);
    marl_moderation_set("ccc", "", 2);
    // Room for five characters and the terminator. "a;bb" takes four, and ";ccc" no longer fits,
    // so that id is left out whole instead of being cut.
    char six[6];
    EXPECT_EQ(marl_moderation_blocked_list(six, sizeof six), 8u);
    EXPECT_STREQ(six, "a;bb");
    // The result is the length of the full list without the terminator, 1 + 1 + 2 + 1 + 3 = 8,
    // whatever the buffer holds. A null buffer can therefore be used to ask for the size.
    EXPECT_EQ(marl_moderation_blocked_list(nullptr, 0), 8u);
    EXPECT_EQ(marl_moderation_blocked_list(buf, sizeof buf), 8u);
    EXPECT_STREQ(buf, "a;bb;ccc");
}

TEST_F(ModerationList, FullListStillChangesKnownPlayers) {
    marl_moderation_load(dir.path().c_str());
    std::string text = "[ignored]\n";
    // 520 entries against a limit of 512, so the last eight are not taken in.
    for (int i = 0; i < 520; ++i) text += "id" + std::to_string(i) + " = n\n";
    np_write_all(ini(), text);
    marl_moderation_load(dir.path().c_str());
    ASSERT_EQ(marl_moderation_count(), 512);
    // The list is full, so a new player is not added and stays at level 0. Changing id5 needs no
    // new place and still works, and so does removing id6.
    marl_moderation_set("newcomer", "x", 2);
    EXPECT_EQ(marl_moderation_level("newcomer"), 0);
    marl_moderation_set("id5", "", 2);
    EXPECT_EQ(marl_moderation_level("id5"), 2);
    marl_moderation_set("id6", "", 0);
    EXPECT_EQ(marl_moderation_count(), 511);
}

// A moderation.ini that is a FIFO starts an empty list without waiting for a
// writer; a giant one is read as far as its first MiB: the entries there
// count, a line cut at the limit does not, and the loading takes no longer
// than that MiB.
TEST_F(ModerationList, SpecialAndGiantFilesDoNotHoldUpTheLauncher) {
    ASSERT_EQ(::mkfifo(ini().c_str(), 0600), 0);
    marl_moderation_load(dir.path().c_str());
    EXPECT_EQ(marl_moderation_count(), 0);
    // The FIFO has to go first: opening it for writing would block, as it has no reader.
    std::filesystem::remove(ini());
    // The lines before the last word add up to 10 + 10 + 2 + (1048576 - 30) + 1 bytes, 7 short of
    // 1 MiB, so the limit falls inside that word. The count of 1 below rules out a shortened id as
    // well.
    std::string text = "[blocked]\nfirst = F\n# " + std::string((1u << 20) - 30, 'c') + "\n";
    text += "cut_at_the_limit";
    np_write_all(ini(), text);
    std::filesystem::resize_file(ini(), 8ull << 30);  // a sparse 8 GiB
    marl_moderation_load(dir.path().c_str());
    ASSERT_EQ(marl_moderation_count(), 1);
    EXPECT_EQ(marl_moderation_level("first"), 2);
    EXPECT_EQ(marl_moderation_level("cut_at_the_limit"), 0);
    EXPECT_EQ(marl_moderation_level("cut_at_the_li"), 0);
}

TEST_F(ModerationList, FailedWriteLeavesTheFileWhole) {
    marl_moderation_load(dir.path().c_str());
    marl_moderation_set("keep", "Kept", 2);
    const std::string before = np_read_all(ini());
    // The hook is asked at each stage of an atomic write. An errno value makes that stage fail and
    // 0 lets it go on, so here only the writing of the data fails, as on a full disk.
    FennrelV4::set_atomic_write_fault([](FennrelV4::AtomicWriteStage stage, const char*) {
        return stage == FennrelV4::kAtomicStageWrite ? ENOSPC : 0;
    });
    marl_moderation_set("later", "Later", 2);
    EXPECT_EQ(marl_moderation_level("later"), 2);  // in memory for this run
    EXPECT_EQ(marl_moderation_save(), -1);
    FennrelV4::set_atomic_write_fault(nullptr);
    EXPECT_EQ(np_read_all(ini()), before);
    // The temporary file of a failed write must be gone too, so nothing but the list itself may be
    // in the folder.
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        EXPECT_EQ(e.path().filename(), "moderation.ini") << "left behind: " << e.path();
}

// A save keeps what the player wrote that is not the list's own: lines
// before any section, other sections, comments; and it never changes what
// the file means (the first entry of an id is the one that counts).
TEST_F(ModerationList, SavingKeepsHandEditsAndTheMeaning) {
    // X is listed twice, first as blocked and then as ignored, so it counts as blocked and the
    // list has three entries: X, B2 and I1.
    np_write_all(ini(), "# my note\nearly = before any section\n[blocked]\nX = a\n# keep me\nB2 = bee\n"
                        "[friends]\nf1 = friend\n[ignored]\nX = b\nI1 = eye\n");
    marl_moderation_load(dir.path().c_str());
    EXPECT_EQ(marl_moderation_level("X"), 2);
    EXPECT_EQ(marl_moderation_level("I1"), 1);
    ASSERT_EQ(marl_moderation_save(), 0);
    const std::string saved = np_read_all(ini());
    // Within a section the entries are written together and the player's own lines follow them,
    // which is why the comment now stands after B2.
    EXPECT_EQ(saved.rfind("# my note\nearly = before any section\n[blocked]\nX = a\nB2 = bee\n# keep me\n", 0), 0u)
        << saved;
    EXPECT_NE(saved.find("[friends]\nf1 = friend\n"), std::string::npos) << saved;
    EXPECT_NE(saved.find("[ignored]\nI1 = eye\n"), std::string::npos) << saved;
    // The second X never counted, so leaving it out does not change what the file means.
    EXPECT_EQ(saved.find("X = b"), std::string::npos) << saved;
    marl_moderation_load(dir.path().c_str());
    EXPECT_EQ(marl_moderation_level("X"), 2);
    EXPECT_EQ(marl_moderation_count(), 3);
    // A change: a new blocked player joins the [blocked] section, one taken
    // off leaves it; the player's lines stay.
    marl_moderation_set("N", "new", 2);
    marl_moderation_set("I1", nullptr, 0);
    const std::string changed = np_read_all(ini());
    EXPECT_NE(changed.find("[blocked]\nX = a\nB2 = bee\nN = new\n# keep me\n"), std::string::npos) << changed;
    EXPECT_EQ(changed.find("I1"), std::string::npos) << changed;
    EXPECT_NE(changed.find("# my note\n"), std::string::npos);
    EXPECT_NE(changed.find("[friends]\nf1 = friend\n"), std::string::npos);
    marl_moderation_load(dir.path().c_str());
    EXPECT_EQ(marl_moderation_level("X"), 2);
    EXPECT_EQ(marl_moderation_level("N"), 2);
    EXPECT_EQ(marl_moderation_level("I1"), 0);
}

// A file larger than the part that is read is not rewritten (its tail would
// be lost); the change holds for the run.
TEST_F(ModerationList, AFileTooLargeToReadWholeIsNotRewritten) {
    // The filler alone is 1 MiB long, so the [ignored] section lies beyond the part that is read,
    // and a file written from memory would be missing it.
    std::string text = "[blocked]\nfirst = F\n# " + std::string(1u << 20, 'c') + "\n[ignored]\nlast = L\n";
    np_write_all(ini(), text);
    marl_moderation_load(dir.path().c_str());
    marl_moderation_set("added", "A", 2);
    EXPECT_EQ(marl_moderation_level("added"), 2);
    EXPECT_EQ(np_read_all(ini()), text);
}

TEST(NetPorts, EndpointTexts) {
    // 7777 is the answer whenever no usable port is given: null or empty text, no colon, nothing
    // after the colon, 0, anything above 65535, or digits followed by letters. In the bracketed
    // IPv6 address the port is what follows the last colon.
    const struct {
        const char* text;
        int port;
    } ports[] = {{"127.0.0.1", 7777}, {"[::1]:9000", 9000}, {"host:0", 7777}, {"host:", 7777},
                 {"", 7777},          {"h:65535", 65535},   {"h:65536", 7777}, {"h:12ab", 7777}};
    for (const auto& c : ports) EXPECT_EQ(launcher_endpoint_port(c.text), c.port) << c.text;
    EXPECT_EQ(launcher_endpoint_port(nullptr), 7777);
    const struct {
        const char* before;
        size_t capacity;
        int port;
        int result;
        const char* after;
    } sets[] = {{":7777", 64, 9000, 0, "0.0.0.0:9000"},
                {"10.0.0.2:1", 64, 2000, 0, "10.0.0.2:2000"},
                {"hostonly", 64, 80, 0, "hostonly:80"},
                {"h:1", 64, 0, -1, "h:1"},
                {"h:1", 64, 70000, -1, "h:1"},
                {"h:1", 3, 80, -1, "h:1"},
                {"longhost:1", 8, 9000, -1, "longhos"}};
    for (const auto& c : sets) {
        // The buffer really has 64 bytes while the function is told the capacity of the row, so
        // the small capacities can be tried and the text read back afterwards.
        char buf[64];
        std::snprintf(buf, sizeof buf, "%s", c.before);
        EXPECT_EQ(launcher_endpoint_set_port(buf, c.capacity, c.port), c.result) << c.before;
        EXPECT_STREQ(buf, c.after) << c.before;
    }
}

TEST(NetPorts, SearchesStopAtTheTopPort) {
    EXPECT_EQ(launcher_udp_port_available(0), 0);
    EXPECT_EQ(launcher_udp_port_available(65536), 0);
    // Of the 32 ports asked for only 65534 and 65535 exist, so there are one or two probes,
    // depending on whether the first is free. The result is not checked, because other programs
    // may hold both.
    launcher_udp_find_free_port(65534, 32);
    ASSERT_GE(fennrel::moderation::last_probe_count(), 1);
    ASSERT_LE(fennrel::moderation::last_probe_count(), 2);
    EXPECT_EQ(fennrel::moderation::last_probe(0), 65534);
    // A taken port is passed over.
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    // The port was left at 0, so the system picks a free one and the test depends on no fixed
    // number. The socket stays open until the search is over, which keeps the port taken.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len), 0);
    const int taken = ntohs(a.sin_port);
    EXPECT_EQ(launcher_udp_port_available(taken), 0);
    // The search starts with the given port itself, which is why the first probe is the taken one,
    // and then moves on.
    const int found = launcher_udp_find_free_port(taken, 4);
    EXPECT_NE(found, taken);
    EXPECT_EQ(fennrel::moderation::last_probe(0), taken);
    ::close(fd);
    char bind[64];
    // Finding a free port depends on the machine, so the text is checked only when the call
    // succeeds.
    if (launcher_udp_prepare_guest_bind(bind, sizeof bind) == 0) {
        EXPECT_EQ(std::string(bind).rfind("0.0.0.0:", 0), 0u);
    }
    EXPECT_EQ(launcher_udp_prepare_guest_bind(bind, 15), -1);
    EXPECT_EQ(launcher_udp_prepare_guest_bind(nullptr, 64), -1);
}

}  // namespace

// A plain PNG of any size (stored deflate blocks), for the flag sheets.
int np_test_write_png(const char* path, const uint8_t* rgba, int w, int h) {
    std::vector<uint8_t> raw;
    for (int y = 0; y < h; ++y) {
        // Each row starts with its filter type; 0 means the bytes are stored unfiltered.
        raw.push_back(0);
        raw.insert(raw.end(), rgba + size_t(y) * size_t(w) * 4, rgba + size_t(y + 1) * size_t(w) * 4);
    }
    auto be32 = [](std::vector<uint8_t>& v, uint32_t x) {
        for (int s = 24; s >= 0; s -= 8) v.push_back(uint8_t(x >> s));
    };
    // The two header bytes of a zlib stream, which is the form PNG requires for its image data.
    std::vector<uint8_t> z = {0x78, 0x01};
    size_t at = 0;
    // A stored block has a 16-bit length and so holds at most 65535 bytes. A sheet of 520 x 390
    // has 390 * (1 + 2080) = 811590 bytes and needs 13 blocks. The condition comes last so that
    // empty data still gets its final block.
    do {
        const size_t n = std::min<size_t>(raw.size() - at, 65535);
        // The lowest bit marks the last block and the type bits stay 0 for stored data. The length
        // follows with its low byte first, and then its complement, which a decoder compares with
        // it.
        z.push_back(at + n == raw.size() ? 1 : 0);
        z.push_back(uint8_t(n));
        z.push_back(uint8_t(n >> 8));
        z.push_back(uint8_t(~n));
        z.push_back(uint8_t(~n >> 8));
        z.insert(z.end(), raw.begin() + ptrdiff_t(at), raw.begin() + ptrdiff_t(at + n));
        at += n;
    } while (at < raw.size());
    uint32_t s1 = 1, s2 = 0;
    // Adler-32 over the uncompressed bytes, filter bytes included. The second sum adds the first
    // one after its update, so the order of the two assignments matters.
    for (uint8_t c : raw) s1 = (s1 + c) % 65521, s2 = (s2 + s1) % 65521;
    be32(z, (s2 << 16) | s1);
    std::vector<uint8_t> f = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    auto chunk = [&](const char* type, const std::vector<uint8_t>& d) {
        be32(f, uint32_t(d.size()));
        // The checksum covers the type and the data but not the length, so its start is noted
        // after the length has been written.
        const size_t start = f.size();
        f.insert(f.end(), type, type + 4);
        f.insert(f.end(), d.begin(), d.end());
        be32(f, fennrel::launcher_platform::icon_crc32(&f[start], f.size() - start));
    };
    std::vector<uint8_t> ihdr;
    be32(ihdr, uint32_t(w));
    be32(ihdr, uint32_t(h));
    // 8 bits per channel, colour type 6 (RGBA), the standard compression and filter methods, no
    // interlacing. With width and height this makes the 13 bytes a header chunk must have.
    ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});
    chunk("IHDR", ihdr);
    chunk("IDAT", z);
    chunk("IEND", {});
    FILE* out = std::fopen(path, "wb");
    if (!out) return 0;
    // A short write counts as a failure, and the file is closed in either case before the result
    // is returned.
    const bool ok = std::fwrite(f.data(), 1, f.size(), out) == f.size();
    std::fclose(out);
    return ok ? 1 : 0;
}
