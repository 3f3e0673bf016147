// Start refusals: the folder-stripping copy, the JSON writers, the first
// refusal winning and a refusal after a step's own notice.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "host/start_refusal.h"

namespace {
// The result is copied into a std::string before the local buffer goes away. The size is the room
// the callee is told it has, so it must not exceed the 1024 bytes of out.
std::string strip(const char* s, size_t size = 1024) {
    char out[1024];
    psx_start_refusal_without_folders(out, size, s);
    return out;
}
}  // namespace

TEST(StartRefusal, FolderStrippingKeepsTheLastComponentOfEveryPath) {
    struct Case {
        const char* in;
        const char* out;
    };
    // A path may contain spaces, so the cut runs to the last separator on the line: in "open
    // /a/b.cue or /c/d.cue" everything from "/a" through "/c/" goes, leaving d.cue. A newline ends
    // a path, so the three-line case keeps its middle line. The slash in 4/3 follows a digit and
    // starts no path, and "/single" has no folder to drop.
    const Case cases[] = {
        {"Cannot open /Users/someone/games/disc.cue", "Cannot open disc.cue"},
        {"C:\\Games\\disc.cue", "disc.cue"},
        {"\\\\server\\share\\disc.cue", "disc.cue"},
        {"ratio 4/3", "ratio 4/3"},
        {"open /a/b.cue or /c/d.cue", "open d.cue"},
        {"path=\"/home/p/x.bin\" ok", "path=\"x.bin\" ok"},
        {"see (C:\\a\\b.txt)", "see (b.txt)"},
        {"/single", "/single"},
        {"first /a/b/c.bin\nsecond line\n/x/y.iso", "first c.bin\nsecond line\ny.iso"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(strip(c.in), c.out) << c.in;
    EXPECT_EQ(strip(nullptr), "");
    // Room for 4 bytes means three characters and the terminator.
    EXPECT_EQ(strip("abcdef", 4), "abc");
}

TEST(StartRefusal, JsonStringEscapesAndRoom) {
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"a\tb", "\"a b\""},
        {"line\r\nnext", "\"line\\nnext\""},
        {"q\"b\\", "\"q\\\"b\\\\\""},
        {"caf\xC3\xA9", "\"caf\xC3\xA9\""},
        {"x\xE9y", "\"x\\u00e9y\""},
        {"\xED\xA0\x80", "\"\\u00ed\\u00a0\\u0080\""},  // a surrogate is not well-formed
    };
    for (const Case& c : cases) {
        char buf[64];
        size_t pos = 0;
        ASSERT_EQ(put_json_string(buf, sizeof buf, &pos, c.in), 1) << c.in;
        EXPECT_STREQ(buf, c.out);
        EXPECT_EQ(pos, std::strlen(c.out));
    }
    // "abc" quoted needs 5 characters and the terminator.
    char buf[8];
    size_t pos = 0;
    // A write that does not fit leaves pos unmoved, so the next call can start from the same place
    // with one byte more.
    EXPECT_EQ(put_json_string(buf, 5, &pos, "abc"), 0);
    EXPECT_EQ(pos, 0u);
    EXPECT_EQ(put_json_string(buf, 6, &pos, "abc"), 1);
    EXPECT_STREQ(buf, "\"abc\"");
}

TEST(StartRefusal, EmptyRecordWritesNullOrNothing) {
    psx_start_refusal_reset();
    char buf[16];
    // The word null takes 4 characters plus the terminator, so 4 bytes of room give an empty
    // string and 5 are enough.
    EXPECT_EQ(psx_start_refusal_json(buf, 4), 0u);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(psx_start_refusal_json(buf, 5), 4u);
    EXPECT_STREQ(buf, "null");
    EXPECT_EQ(psx_start_refusal_json(nullptr, 16), 0u);
    EXPECT_EQ(psx_start_launcher_status_json(buf, sizeof buf), 4u);
    EXPECT_STREQ(buf, "null");
}

TEST(StartRefusal, FirstRefusalWinsAndJsonCarriesIt) {
    // The flags are shared by the whole process, so they go back to their defaults before the test
    // sets its own.
    host_start_flags() = HostStartFlags{};
    host_start_flags().headless = true;
    psx_start_refusal_reset();
    refuse_start("no_disc", "No disc selected", "No disc image was selected, so the game cannot start.",
                 host_start_warning_count());
    // The record is already filled, so this call must leave the kind, title and message alone
    // until the next reset.
    refuse_start("no_bios", "Other", "Other", host_start_warning_count());
    EXPECT_STREQ(psx_start_refusal_kind(), "no_disc");
    char buf[512];
    const size_t n = psx_start_refusal_json(buf, sizeof buf);
    EXPECT_STREQ(buf,
                 "{\"kind\": \"no_disc\", \"title\": \"No disc selected\", \"message\": \"No disc image was selected, "
                 "so the game cannot start.\"}");
    EXPECT_EQ(n, std::strlen(buf));
    // Too small for the whole text: the fallback.
    EXPECT_EQ(psx_start_refusal_json(buf, 20), 4u);
    EXPECT_STREQ(buf, "null");
    psx_start_refusal_reset();
    EXPECT_EQ(psx_start_refusal_kind(), nullptr);
}

TEST(StartRefusal, RefusalAfterANoticeTakesTheNoticeAndShowsNoSecondBox) {
    host_start_flags() = HostStartFlags{};
    host_start_flags().launcher_wanted = true;  // a windowed run with a launcher: boxes are shown
    psx_start_refusal_reset();
    // Taken before the notice, so that refuse_start can see from the risen count that the step has
    // already told the player.
    const uint32_t before = host_start_warning_count();
    const uint32_t boxes = host_message_boxes_shown();
    launcher_warning("Already running", "Another program of this game is running from /home/p/cards.");
    // The empty message is filled from the notice, with /home/p/cards cut to cards.
    refuse_start("already_running", "Already running", "", before);
    EXPECT_STREQ(psx_start_refusal_kind(), "already_running");
    EXPECT_STREQ(psx_start_refusal_title(), "Already running");
    EXPECT_STREQ(psx_start_refusal_message(), "Another program of this game is running from cards.");
    EXPECT_EQ(host_message_boxes_shown(), boxes + 1);

    // Without a launcher, or headless, a refusal shows no box.
    psx_start_refusal_reset();
    host_start_flags().launcher_wanted = false;
    refuse_start("no_bios", "t", "m", host_start_warning_count());
    host_start_flags().launcher_wanted = true;
    host_start_flags().headless = true;
    // Without this reset the earlier refusal would still stand, and the headless case would be
    // passed over as a second refusal.
    psx_start_refusal_reset();
    refuse_start("no_bios", "t", "m", host_start_warning_count());
    EXPECT_EQ(host_message_boxes_shown(), boxes + 1);
}

TEST(StartRefusal, LauncherStatusJson) {
    psx_start_refusal_reset();
    psx_start_note_launcher("disc", "verdict=ok serial=SLUS-00001 expected= tracks=1");
    psx_start_note_launcher("other", "ignored");
    psx_start_note_launcher(nullptr, "ignored");
    char buf[256];
    psx_start_launcher_status_json(buf, sizeof buf);
    // Once one note is held the status is an object, and the part without a note is an empty
    // string.
    EXPECT_STREQ(buf, "{\"bios\": \"\", \"disc\": \"verdict=ok serial=SLUS-00001 expected= tracks=1\"}");
    psx_start_note_launcher("bios", "Using bundled OpenBIOS.");
    psx_start_launcher_status_json(buf, sizeof buf);
    EXPECT_STREQ(buf,
                 "{\"bios\": \"Using bundled OpenBIOS.\", \"disc\": \"verdict=ok serial=SLUS-00001 expected= "
                 "tracks=1\"}");
}
