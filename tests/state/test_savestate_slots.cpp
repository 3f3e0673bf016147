// Save-state slots on disk: names and scopes, the legacy move, thumbnails,
// and requests served by the poll (deferral, refusals, failed loads that
// leave the machine as it was).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <fstream>

#include "config/settings/atomic_file.h"
#include "menu/osd.h"
#include "menu/savestate_menu.h"
#include "state/savestate_requests.h"
#include "state/savestate_slots.h"
#include "state/snapshot_polls.h"
#include "state/state_fixture.h"
#include "hostile_files.h"
#include "present/host_font.h"

namespace {

using namespace state_fixture;

// The save-state panel's picture while open on `slot`.
std::vector<uint32_t> panel_image(int slot) {
    // The tests write, damage and delete slot files directly on disk, so the panel is told that
    // the slots changed before it is opened.
    psx_savestate_menu_note_slots_changed();
    psx_savestate_menu_set_state(1, slot);
    const uint32_t* px = nullptr;
    int w = 0, h = 0;
    std::vector<uint32_t> img;
    // The pixels are copied while the panel is still open. If there is no overlay, or it has
    // another size than 640x480, the returned vector stays empty, and callers that index into it
    // must allow for that.
    if (psx_savestate_menu_overlay_image(&px, &w, &h) && w == 640 && h == 480) img.assign(px, px + 640 * 480);
    psx_savestate_menu_set_state(0, slot);
    return img;
}

// Whether the panel shows `text` in `colour` over `background` at (x, y)
// (the text's cells and one cell beyond).
bool panel_shows(const std::vector<uint32_t>& img, int x, int y, const std::string& text, uint32_t colour,
                 uint32_t background) {
    // An empty vector from panel_image counts as "not shown" here, before any pixel is indexed.
    if (img.size() != 640u * 480u) return false;
    // The expected pixels come from drawing the same text with the host font on a canvas of plain
    // background colour, so no reference picture has to be stored.
    std::vector<uint32_t> want(640 * 480, background);
    FennrelMenu::HostCanvas c{want.data(), 640, 480, 425, 0xFF171B25u};
    c.draw_text(x, y, text.c_str(), colour, 1);
    // The compared box is 8 rows high and one 8-pixel cell wider than the text, cut off at column
    // 640. "NEW SLOT" at x = 306 covers columns 306 to 377: 64 for the letters and 8 that must be
    // background, so a longer text with the same beginning does not match. The row is not clipped,
    // so y must be at most 472.
    for (int yy = y; yy < y + 8; ++yy)
        for (int xx = x; xx < x + 8 * int(text.size()) + 8 && xx < 640; ++xx)
            if (img[size_t(yy) * 640 + xx] != want[size_t(yy) * 640 + xx]) return false;
    return true;
}

// Gives a test its own root folder path, with whatever an earlier run left there removed. The
// folder is not created: a test that puts files in it before savestate_configure has to create it
// first.
std::string fresh_dir(const char* name) {
    const std::string d = (std::filesystem::current_path() / (std::string("state_slots_") + name)).string();  // the test's own folder
    std::filesystem::remove_all(d);
    return d;
}

// Returns the file name a slot maps to, without its folder, or an empty string when
// savestate_slot_path refuses the slot. The tests use the empty result to check refusals.
std::string slot_name(int32_t slot) {
    char path[SAVESTATE_PATH_MAX];
    if (!savestate_slot_path(slot, path, sizeof path)) return "";
    return std::filesystem::path(path).filename().string();
}

TEST(SavestateSlots, NamesFollowTheEntryDiscAndContentScopes) {
    const std::string root = fresh_dir("names");
    // The doubled slash at the end of the root must not show up in the folder name that
    // savestate_dir reports.
    savestate_configure((root + "//").c_str(), 0x1111, 0x80010000u, "scph1001", 0);
    EXPECT_EQ(std::string(savestate_dir()), root + "/scph1001");
    EXPECT_TRUE(std::filesystem::is_directory(root + "/scph1001"));
    EXPECT_EQ(slot_name(0), "state_80010000_slot00.pst");
    // Slot 12 is the quick slot, with a word in place of a number. Slot 13 is past the last one
    // and gets no path.
    EXPECT_EQ(slot_name(12), "state_80010000_quick.pst");
    EXPECT_EQ(slot_name(13), "");
    // A content scope is 64 lower-case hex digits. The disc part comes before the content part in
    // the file name, and the slot comes last.
    const std::string hex(64, 'a');
    savestate_set_disc_scope(2);
    EXPECT_TRUE(savestate_set_content_scope(hex.c_str()));
    EXPECT_EQ(slot_name(3), "state_80010000_disc2_mods_" + hex + "_slot03.pst");
    // One scope is a digit short and the other has the right length but starts with a capital
    // letter.
    for (const std::string& bad : {std::string(63, 'a'), "A" + std::string(63, 'a')}) {
        EXPECT_FALSE(savestate_set_content_scope(bad.c_str()));
        // A refused scope leaves the slots without any path. Falling back to the unscoped name
        // would let one set of content read or overwrite the states of another.
        EXPECT_EQ(slot_name(0), "");
    }
    EXPECT_TRUE(savestate_set_content_scope(""));
    savestate_set_disc_scope(0);
    EXPECT_EQ(slot_name(0), "state_80010000_slot00.pst");
}

// Old files lying directly in the root are sorted into one folder per BIOS by the first
// savestate_configure, which then writes a marker file that stops later calls from moving
// anything.
TEST(SavestateSlots, LegacyFilesMoveOnceByTheirBios) {
    const std::string root = fresh_dir("legacy");
    std::filesystem::create_directories(root);
    // This content holds no BIOS checksum to go by. The file is expected under scph1001, although
    // the machine is configured as openbios.
    std::ofstream(root + "/state_1a_slot07.pst") << "not a snapshot";
    {
        std::ofstream f(root + "/state_80010000_slot01.pst", std::ios::binary);
        // The third word is the BIOS checksum the state was made with. It equals the last argument
        // given to savestate_configure below, which sends this file to the openbios folder.
        const uint32_t head[3] = {BOOT_STATE_MAGIC, 17, 0xABCD};
        f.write(reinterpret_cast<const char*>(head), sizeof head);
    }
    std::ofstream(root + "/state_80010000_quick.pst") << "x";  // not a legacy name
    savestate_configure(root.c_str(), 0x1111, 0x80010000u, "openbios", 0xABCD);
    EXPECT_TRUE(std::filesystem::exists(root + "/scph1001/state_1a_slot07.pst"));
    EXPECT_TRUE(std::filesystem::exists(root + "/openbios/state_80010000_slot01.pst"));
    EXPECT_TRUE(std::filesystem::exists(root + "/state_80010000_quick.pst"));
    std::ifstream marker(root + "/.pst_bios_isolated");
    std::string text((std::istreambuf_iterator<char>(marker)), std::istreambuf_iterator<char>());
    // The quick-slot file is counted neither as moved nor as skipped: two legacy files were moved,
    // and a name that is not a legacy one is left out of the tally.
    EXPECT_EQ(text, "fennrel-pst-bios-isolated-v1\nmoved=2\nskipped=0\n");
    // With the marker there nothing moves again.
    std::ofstream(root + "/state_2b_slot02.pst") << "late";
    savestate_configure(root.c_str(), 0x1111, 0x80010000u, "openbios", 0xABCD);
    EXPECT_TRUE(std::filesystem::exists(root + "/state_2b_slot02.pst"));
}

// Puts each kind of odd entry where the marker belongs. Since it cannot be told whether the move
// was done, the old files must stay where they are.
TEST(SavestateSlots, AnOddEntryAsTheMoveMarkerIsNamedOnceAndNothingMoves) {
    for (const fennrel_test::HostileCase& c : fennrel_test::kHostileCases) {
        SCOPED_TRACE(c.name);
        const std::string root = fresh_dir((std::string("marker_") + c.name).c_str());
        std::filesystem::create_directories(root);
        std::ofstream(root + "/state_1a_slot07.pst") << "old";
        const std::string marker = root + "/.pst_bios_isolated";
        // The skip returns from the whole test, so the cases after one that cannot be made on this
        // system are not run either.
        if (!fennrel_test::make_hostile(marker, c.kind)) GTEST_SKIP() << "cannot make " << c.name;
        testing::internal::CaptureStderr();
        // Two configurations in one process stand for two starts on the same folder; the message
        // about the marker must still appear once in the captured output.
        for (int start = 0; start < 2; ++start) savestate_configure(root.c_str(), 0x1111, 0x80010000u, "openbios", 0xABCD);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(std::filesystem::exists(root + "/state_1a_slot07.pst"));
        // A move would have created this folder: the previous test shows a file of this name and
        // without a readable header going to scph1001.
        EXPECT_FALSE(std::filesystem::exists(root + "/scph1001"));
        EXPECT_TRUE(fennrel_test::hostile_unchanged(marker, c.kind));
        // A large regular file is a marker like any other: nothing to say.
        const std::string line =
            "savestate marker " + marker + " is not a file (" + c.reason;
        size_t count = 0;
        // Counts the occurrences by searching again from one character after each match.
        for (size_t at = err.find(line); at != std::string::npos; at = err.find(line, at + 1)) ++count;
        EXPECT_EQ(count, c.kind == fennrel_test::Hostile::sparse_2g ? 0u : 1u) << err;
        std::filesystem::remove_all(root);
    }
}

// Follows a thumbnail from capture to reading back, then edits its header on disk to show that the
// stored size is checked as well as the requested one.
TEST(SavestateSlots, ThumbnailsAreWrittenAndOnlyTheirOwnSizeIsRead) {
    make_machine();
    const std::string root = fresh_dir("thumb");
    savestate_configure(root.c_str(), 0x1111, 0x80010000u, "openbios", 0);
    uint8_t one = 1;
    // One byte is enough to make the slot exist, but it is no complete state. The compatibility
    // check at the end relies on that.
    ASSERT_TRUE(savestate_write_slot(4, &one, 1));
    EXPECT_TRUE(savestate_slot_exists(4));
    ASSERT_TRUE(savestate_capture_thumb(4));
    std::vector<uint32_t> px(128 * 96);
    ASSERT_TRUE(savestate_read_thumb(4, px.data(), 128, 96));
    // The top byte of a pixel is its alpha, so the stored picture is opaque.
    EXPECT_EQ(px[0] >> 24, 0xFFu);
    EXPECT_FALSE(savestate_read_thumb(4, px.data(), 128, 95));
    // A file of height 95 is refused.
    const std::string thumb = std::string(savestate_dir()) + "/state_80010000_slot04.thumb";
    std::fstream f(thumb, std::ios::in | std::ios::out | std::ios::binary);
    // The thumbnail starts with three 32-bit words: magic, width and height. The height is
    // therefore at byte 8.
    f.seekp(8);
    const uint32_t h95 = 95;
    f.write(reinterpret_cast<const char*>(&h95), 4);
    // Closing flushes the changed height to disk; without it the read below could still see the
    // old 96.
    f.close();
    EXPECT_FALSE(savestate_read_thumb(4, px.data(), 128, 96));
    char reason[128];
    // Slot 4 has its one-byte file and slot 5 has none, which gives the two different reasons.
    EXPECT_FALSE(savestate_slot_compatible(4, reason, sizeof reason));
    EXPECT_STREQ(reason, "missing_or_truncated");
    EXPECT_FALSE(savestate_slot_compatible(5, reason, sizeof reason));
    EXPECT_STREQ(reason, "missing");
}

// A slot's HD texture tracking that is no file it can read is named with
// why (never waited on, read without end or taken as nothing there) and left
// as it is; a missing one passes without a word.
TEST(SavestateSlots, AnHdResidencyThatCannotBeReadIsNamedAndLeftAsItIs) {
    make_machine();
    const std::string root = fresh_dir("hdres");
    savestate_configure(root.c_str(), 0x1111, 0x80010000u, "openbios", 0);
    const std::string path = std::string(savestate_dir()) + "/state_80010000_slot03.hdres";
    // The shared odd entries are extended by two cases: an empty file, which must be reported, and
    // a missing one, which must not.
    std::vector<fennrel_test::HostileCase> cases(std::begin(fennrel_test::kHostileCases),
                                                 std::end(fennrel_test::kHostileCases));
    cases.push_back({fennrel_test::Hostile::empty, "empty", "the file is empty"});
    cases.push_back({fennrel_test::Hostile::missing, "missing", ""});
    for (const fennrel_test::HostileCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(fennrel_test::make_hostile(path, c.kind));
        // The watch has to be running before the read, so that a reader that opens the FIFO and
        // waits on it is noticed and reported by stop().
        fennrel_test::FifoWatch watch(path);
        testing::internal::CaptureStderr();
        // The result is 0 in every case, the missing file included, so what tells the cases apart
        // is the text on standard error.
        EXPECT_EQ(savestate_read_hd_residency(3), 0);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(watch.stop()) << "waited on the FIFO";
        if (c.kind == fennrel_test::Hostile::missing) {
            EXPECT_EQ(err.find("HD texture residency"), std::string::npos) << err;
        } else {
            EXPECT_NE(err.find("savestate: slot 3 HD texture residency not restored (" + path + ": " + c.reason),
                      std::string::npos)
                << err;
        }
        EXPECT_TRUE(fennrel_test::hostile_unchanged(path, c.kind));
    }
    std::filesystem::remove_all(path);
    savestate_unconfigure();
}

// The time used by the deferral test, in milliseconds. The test moves it by hand, so the
// two-second limit is reached without waiting.
uint64_t g_ms = 0;
uint64_t fake_ms() { return g_ms; }

TEST(SavestateRequests, ASaveWithNoSafeResumePcGivesUpAfterTwoSeconds) {
    make_machine();
    host_osd_reset();
    savestate_configure(fresh_dir("defer").c_str(), 0x1111, 0x80010000u, "openbios", 0);
    savestate_set_clock(fake_ms);
    // The generation counts every finished save or load of the process.
    SaveStateStatus before{};
    // The counter runs on over the whole process, so the test compares with its value at the start
    // and not with a fixed number.
    savestate_get_status(&before);
    cpu().pc = 0x80000080u;  // the exception vector: never a resume point
    // Register 31 holds the MIPS return address. With it at zero, and zero passed to the polls as
    // well, none of these offers an address to resume from.
    cpu().gpr[31] = 0;
    ASSERT_TRUE(savestate_request_save(2));
    EXPECT_TRUE(g_psx_savestate_pending);
    testing::internal::CaptureStderr();
    // Five polls at the same time must produce one "deferring" line between them, not five.
    for (int i = 0; i < 5; ++i) savestate_poll(&cpu(), 0);
    // At 1999 ms the request is still waiting; one more millisecond reaches the limit and the next
    // poll gives up.
    g_ms += 1999;
    savestate_poll(&cpu(), 0);
    EXPECT_TRUE(savestate_pending());
    g_ms += 1;
    savestate_poll(&cpu(), 0);
    // A poll with nothing pending: it must print nothing more, and it is not in the count of 7
    // below (5 + 1 + 1).
    savestate_poll(&cpu(), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    // Two lines in total, one for the deferral and one for the failure.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 2) << err;
    EXPECT_NE(err.find("savestate: deferring slot 2"), std::string::npos);
    EXPECT_NE(err.find("savestate: SAVE FAILED slot 2"), std::string::npos);
    EXPECT_FALSE(savestate_pending());
    EXPECT_FALSE(g_psx_savestate_pending);
    // Taking the flag clears it, so a failure is reported to one caller once.
    EXPECT_TRUE(savestate_take_save_failed());
    EXPECT_FALSE(savestate_take_save_failed());
    // Slots are numbered from 0 in the code and on standard error, but from 1 on screen: slot 2 is
    // "slot 3" to the player.
    EXPECT_STREQ(host_osd_message(), "Save failed slot 3");
    char json[256];
    ASSERT_TRUE(savestate_status_json(json, sizeof json));
    // Giving up counts as a finished operation, so the generation rises by one. The text is a list
    // of JSON members without the surrounding braces.
    EXPECT_EQ(std::string(json), "\"generation\":" + std::to_string(before.generation + 1) +
                                     ",\"pending\":0,\"last_ok\":0,\"last_op\":\"save\",\"last_slot\":2,\"polls\":7,"
                                     "\"wait\":\"\"");
    // The clock is process-wide, and g_ms stands still after this test, so it must not stay
    // installed for later ones.
    savestate_set_clock(nullptr);
    savestate_unconfigure();
}

// Covers the two places a request can be turned down: in the poll, once the file or blob has been
// looked at, and at once in the request call.
TEST(SavestateRequests, RefusedLoadsLeaveTheMachineAsItWas) {
    make_machine();
    host_osd_reset();
    const std::string root = fresh_dir("refused");
    savestate_configure(root.c_str(), 0x1111, 0x80010000u, "openbios", 0);
    scribble(2);
    cpu().pc = 0x80010000u;
    ASSERT_TRUE(savestate_request_save(0));
    // The program counter is a usable resume address here, so a single poll completes the save.
    savestate_poll(&cpu(), cpu().pc);
    ASSERT_FALSE(savestate_pending());
    ASSERT_TRUE(savestate_slot_exists(0));
    EXPECT_EQ(savestate_last_save_pc(), 0x80010000u);
    // Damage the slot file; the load is refused, the rollback put back.
    char path[SAVESTATE_PATH_MAX];
    ASSERT_TRUE(savestate_slot_path(0, path, sizeof path));
    std::vector<uint8_t> file = guest_run::read_all(path);
    // Inverting one byte in the middle leaves the length and the header as they were, so the
    // damage lies in the content.
    file[file.size() / 2] ^= 0xFF;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
    // The machine now differs from the saved one (pattern 2), so a load that was applied even in
    // part would change the digest.
    scribble(4);
    save(true);  // devices brought up to now, as the load's rollback capture does
    const Digest running = digest();
    ASSERT_TRUE(savestate_request_load(0));
    savestate_poll(&cpu(), cpu().pc);
    EXPECT_FALSE(savestate_pending());
    EXPECT_TRUE(savestate_take_load_failed());
    // rfind with position 0 tests for a prefix. The next check makes sure that a reason follows
    // it.
    EXPECT_EQ(std::string(host_osd_message()).rfind("Load failed slot 1: ", 0), 0u) << host_osd_message();
    EXPECT_GT(std::strlen(host_osd_message()), std::strlen("Load failed slot 1: ")) << "a reason follows";
    EXPECT_EQ(digest(), running);
    // A quiet blob that fails tells the menu nothing.
    host_osd_reset();
    const std::vector<uint8_t> junk(100, 0x5A);
    // The quiet request still sets the failure flag for its caller; what it leaves out is the
    // message on screen.
    ASSERT_TRUE(savestate_request_load_blob_quiet(junk.data(), junk.size()));
    savestate_poll(&cpu(), cpu().pc);
    EXPECT_TRUE(savestate_take_load_failed());
    EXPECT_STREQ(host_osd_message(), "");
    EXPECT_EQ(digest(), running);
    // Blocked titles and unverified content refuse at once, with a reason.
    savestate_set_title_blocked(1);
    // No poll is needed: the request itself returns false and puts the reason on screen.
    EXPECT_FALSE(savestate_request_save(1));
    EXPECT_STREQ(host_osd_message(), "Save states are unavailable in this game mode");
    savestate_set_title_blocked(0);
    // This is not a 64-digit scope, so the content counts as unverified and requests are refused.
    savestate_set_content_scope("nope");
    EXPECT_FALSE(savestate_request_load(1));
    EXPECT_STREQ(host_osd_message(), "Save states require a verified content plan");
    savestate_set_content_scope(nullptr);
    savestate_unconfigure();
}

// A damaged or missing slot file is refused with its reason, whichever
// way it was damaged, before anything is applied; a missing one is an
// empty slot. None of them blocks (a named pipe in the file's place). The
// save-state panel's row says the same once the file has changed on disk:
// "CANNOT LOAD" and the reason, or "NEW SLOT" without the picture of the
// state that is gone.
TEST(SavestateRequests, DamagedSlotFilesAreRefusedWithTheirReason) {
    make_machine();
    host_osd_reset();
    const std::string root = fresh_dir("damaged");
    savestate_configure(root.c_str(), 0x1111, 0x80010000u, "openbios", 0);
    scribble(3);
    cpu().pc = 0x80010000u;
    ASSERT_TRUE(savestate_request_save(0));
    savestate_poll(&cpu(), cpu().pc);
    char path[SAVESTATE_PATH_MAX];
    ASSERT_TRUE(savestate_slot_path(0, path, sizeof path));
    const std::vector<uint8_t> good = guest_run::read_all(path);
    // The bytes at 36 to 41 are read next, so the file has to be longer than that.
    ASSERT_GT(good.size(), 64u);
    // The first section begins at byte 36, right after the file header: its id is at 36 and its
    // encoding at 40, low byte first. The values are read from the good file so that the expected
    // message can name them. An encoding of 1, for example, would read as 254 once its low byte is
    // inverted.
    const uint32_t first_id = uint32_t(good[36]) | uint32_t(good[37]) << 8;
    const uint32_t flipped_enc = (uint32_t(good[40]) ^ 0xFF) | uint32_t(good[41]) << 8;
    const std::string first_name = boot_state_section_name(first_id);
    // The row of the good file, and a picture kept beside it.
    constexpr uint32_t kRowText = 0xFFFFFFFFu, kRowBack = 0xFF2B2830u, kRed = 0xFFFF6B6Bu, kPicture = 0xFF20C0A0u;
    char why[320];
    // The check returns 1 for a file that can be loaded, 0 for one that cannot, and -1 for no
    // file.
    EXPECT_EQ(savestate_slot_check(0, why, sizeof why), 1) << why;
    EXPECT_FALSE(panel_shows(panel_image(0), 306, 100, "CANNOT LOAD", kRed, kRowBack));
    char thumb_path[SAVESTATE_PATH_MAX];
    ASSERT_TRUE(savestate_slot_file(0, 0, "thumb", thumb_path, sizeof thumb_path));
    {
        // The picture file is written by hand: the three header words, then every pixel in one
        // colour that is easy to recognise in the panel.
        std::vector<uint32_t> thumb{STATE_THUMB_MAGIC, STATE_THUMB_W, STATE_THUMB_H};
        thumb.resize(3 + STATE_THUMB_W * STATE_THUMB_H, kPicture);
        std::ofstream(thumb_path, std::ios::binary)
            .write(reinterpret_cast<const char*>(thumb.data()), std::streamsize(thumb.size() * 4));
    }
    // Row 108, column 200 lies inside the picture shown for the slot. This proves the picture is
    // visible while the file is good, which gives the later check for its absence a meaning.
    EXPECT_EQ(panel_image(0)[size_t(58 + 50) * 640 + 200], kPicture);
    auto bytes = [](std::vector<uint8_t> b) { return b; };
    auto cut = [&](size_t n) { return std::vector<uint8_t>(good.begin(), good.begin() + std::ptrdiff_t(n)); };
    enum Kind { kFile, kFolder, kPipe, kMissing };
    const struct Case {
        const char* name;
        Kind kind;
        std::vector<uint8_t> content;
        std::string text;
    } cases[] = {
        {"empty file", kFile, {}, "Load failed slot 1: the file is empty"},
        {"all zeros", kFile, std::vector<uint8_t>(good.size(), 0),
         "Load failed slot 1: it is not a save state (magic=00000000, want 50535842)"},
        {"cut to 20 bytes", kFile, cut(20), "Load failed slot 1: the file is cut short (20 bytes)"},
        {"cut to 36 bytes", kFile, cut(36), "Load failed slot 1: the file is cut short (36 bytes, section 1 of "},
        {"cut in a section", kFile, cut(good.size() - 100), "Load failed slot 1: the file is cut short ("},
        {"byte 40 flipped", kFile,
         [&] {
             std::vector<uint8_t> b = good;
             // Byte 40 is the low byte of the first section's encoding. The id before it is
             // untouched, so the message can still name the section.
             b[40] ^= 0xFF;
             return bytes(b);
         }(),
         "Load failed slot 1: section " + std::to_string(first_id) + " (" + first_name + ") is damaged (encoding " +
             std::to_string(flipped_enc) + ")"},
        {"a folder", kFolder, {}, "Load failed slot 1: a folder stands where the file should be"},
        {"a named pipe", kPipe, {}, "Load failed slot 1: it is not a regular file"},
        {"no file", kMissing, {}, "Slot 1 is empty"},
    };
    // Brings the devices up to the present before the digest is taken, as a load's rollback
    // capture does. Otherwise the capture alone would change the digest.
    save(true);
    const Digest running = digest();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // remove_all clears the entry of the previous case whatever it was, a folder included.
        std::filesystem::remove_all(path);
        if (c.kind == kFile) {
            std::ofstream(path, std::ios::binary)
                .write(reinterpret_cast<const char*>(c.content.data()), std::streamsize(c.content.size()));
        } else if (c.kind == kFolder) {
            std::filesystem::create_directory(path);
        } else if (c.kind == kPipe) {
            // Nobody holds the other end of this pipe, so a plain blocking open for reading would
            // hang the test.
            ASSERT_EQ(::mkfifo(path, 0600), 0);
        }
        const std::vector<uint32_t> img = panel_image(0);
        const int check = savestate_slot_check(0, why, sizeof why);
        if (c.kind == kMissing) {
            EXPECT_EQ(check, -1);
            EXPECT_TRUE(panel_shows(img, 306, 100, "NEW SLOT", kRowText, kRowBack));
            ASSERT_FALSE(img.empty());
            EXPECT_NE(img[size_t(58 + 50) * 640 + 200], kPicture) << "the picture of a state that is gone";
        } else {
            EXPECT_EQ(check, 0);
            // The check gives the bare reason, while the expected text carries the on-screen
            // prefix, so the prefix is put in front before comparing. The texts are beginnings;
            // some leave off where sizes or counts follow.
            EXPECT_EQ(("Load failed slot 1: " + std::string(why)).rfind(c.text, 0), 0u) << why;
            EXPECT_TRUE(panel_shows(img, 306, 100, "CANNOT LOAD", kRed, kRowBack));
        }
        // The start's road (PSX_LOAD_SLOT) and the save-state panel's.
        for (const bool panel : {false, true}) {
            SCOPED_TRACE(panel ? "panel" : "PSX_LOAD_SLOT");
            host_osd_reset();
            testing::internal::CaptureStderr();
            // The second argument of savestate_submit_slot is 0 for a load and 1 for a save. The
            // same poll serves both roads.
            const int asked = panel ? savestate_submit_slot(0, 0) : savestate_request_load(0);
            savestate_poll(&cpu(), cpu().pc);
            const std::string err = testing::internal::GetCapturedStderr();
            EXPECT_FALSE(savestate_pending());
            EXPECT_EQ(std::string(host_osd_message()).rfind(c.text, 0), 0u) << host_osd_message();
            // The panel's road finds the empty slot before queuing anything, so it returns 0. The
            // direct request is accepted and fails in the poll. The message on screen is the same.
            if (panel && c.kind == kMissing) {
                EXPECT_FALSE(asked) << "an empty slot is not asked for";
            } else {
                EXPECT_TRUE(asked);
                // This also clears the flag, so the next round cannot pass on an old failure.
                EXPECT_TRUE(savestate_take_load_failed());
                EXPECT_NE(err.find("savestate: " + c.text), std::string::npos) << err;
            }
            EXPECT_EQ(digest(), running);
        }
    }
    std::filesystem::remove_all(path);
    std::filesystem::remove(thumb_path);
    // Keeps the panel's knowledge of these slots from reaching the next test.
    psx_savestate_menu_reset();
    savestate_unconfigure();
}

// A quick save (F5) or a slot save never replaces what the player put in the
// slot file's place: a folder, a FIFO (opened by nobody, so nothing blocks),
// a link to a device. The save is refused naming the entry, and the entry is
// left as it was; a state file there is replaced as before.
TEST(SavestateRequests, SavesPassBySpecialEntriesInTheSlotFilesPlace) {
    make_machine();
    const std::string root = fresh_dir("special");
    savestate_configure(root.c_str(), 0x1111, 0x80010000u, "openbios", 0);
    scribble(5);
    cpu().pc = 0x80010000u;
    const struct Road {
        int32_t slot;
        const char* prefix;
    } roads[] = {{SAVESTATE_QUICK_SLOT, "Quick save failed: "}, {1, "Save failed slot 2: "}};
    for (const Road& road : roads) {
        char path[SAVESTATE_PATH_MAX];
        ASSERT_TRUE(savestate_slot_path(road.slot, path, sizeof path));
        for (const fennrel_test::HostileCase& c : fennrel_test::kHostileCases) {
            if (c.kind == fennrel_test::Hostile::sparse_2g) continue;  // a regular file: a state file's place
            SCOPED_TRACE(std::string(road.prefix) + c.name);
            ASSERT_TRUE(fennrel_test::make_hostile(path, c.kind));
            struct stat before {};
            // lstat looks at the entry itself. For a link to a device, stat would describe the
            // device and miss a replaced link.
            ASSERT_EQ(::lstat(path, &before), 0);
            host_osd_reset();
            testing::internal::CaptureStderr();
            ASSERT_TRUE(savestate_submit_slot(road.slot, 1));  // the F5 key's and the panel's road
            savestate_poll(&cpu(), cpu().pc);
            const std::string err = testing::internal::GetCapturedStderr();
            EXPECT_FALSE(savestate_pending());
            const std::string want = std::string(road.prefix) + c.reason + " (" + path + ")";
            // The screen shows exactly this text, while standard error adds that the entry was
            // left as it is.
            EXPECT_EQ(host_osd_message(), want);
            EXPECT_NE(err.find("savestate: " + want + "; left as it is"), std::string::npos) << err;
            struct stat after {};
            ASSERT_EQ(::lstat(path, &after), 0);
            // A file renamed over the entry would have another inode. The mode below covers the
            // entry's type and permissions.
            EXPECT_EQ(after.st_ino, before.st_ino) << "the entry is left as it was";
            EXPECT_EQ(after.st_mode, before.st_mode);
        }
        std::filesystem::remove_all(path);
        // The same road succeeds as soon as the entry is gone, so the refusals leave nothing
        // behind that blocks later saves.
        ASSERT_TRUE(savestate_submit_slot(road.slot, 1));
        savestate_poll(&cpu(), cpu().pc);
        EXPECT_TRUE(savestate_slot_exists(road.slot)) << "an empty place takes the state";
    }
    savestate_unconfigure();
}

// A save the disk does not take (full, or the process gone before the
// rename) says on screen and on standard error why, for the quick slot and a
// numbered one, and the file the slot held is left whole. A save whose
// picture alone is not taken is saved, and the slot's old picture, which
// showed the state replaced, is gone.
TEST(SavestateRequests, AFailedSaveSaysWhyAndKeepsTheSlotsFile) {
    make_machine();
    const std::string root = fresh_dir("failed_save");
    savestate_configure(root.c_str(), 0x1111, 0x80010000u, "openbios", 0);
    scribble(6);
    cpu().pc = 0x80010000u;
    // The fault function below is a lambda without captures. It can use these three because they
    // are static, and each case sets them before the save.
    static int fault_errno = 0;
    static FennrelV4::AtomicWriteStage fault_stage = FennrelV4::kAtomicStageWrite;
    static bool fault_picture_only = false;
    const struct Case {
        const char* name;
        FennrelV4::AtomicWriteStage stage;
        int err;
        const char* reason;
        bool picture_only;
    } cases[] = {
        {"a full disk", FennrelV4::kAtomicStageWrite, ENOSPC, std::strerror(ENOSPC), false},
        {"stopped before the rename", FennrelV4::kAtomicStageRename, 1, "stopped before the rename", false},
        {"no room for the picture", FennrelV4::kAtomicStageWrite, ENOSPC, std::strerror(ENOSPC), true},
    };
    const struct Road {
        int32_t slot;
        const char* prefix;
    } roads[] = {{SAVESTATE_QUICK_SLOT, "Quick save failed: "}, {2, "Save failed slot 3: "}};
    for (const Road& road : roads) {
        // A first save without faults gives the slot a state file and a picture for the failing
        // saves to threaten.
        ASSERT_TRUE(savestate_submit_slot(road.slot, 1));
        savestate_poll(&cpu(), cpu().pc);
        char path[SAVESTATE_PATH_MAX];
        ASSERT_TRUE(savestate_slot_path(road.slot, path, sizeof path));
        const std::vector<uint8_t> held = guest_run::read_all(path);
        ASSERT_FALSE(held.empty());
        std::string picture(path);
        // Swaps the last three letters, "pst", for "thumb": a name ending in slot02.pst becomes
        // one ending in slot02.thumb.
        picture.replace(picture.size() - 3, 3, "thumb");
        ASSERT_TRUE(std::filesystem::is_regular_file(picture));
        scribble(7);  // a later machine, which the failed save must not leave behind
        // The order matters: the picture-only case really replaces the state file, after which
        // "held" no longer matches. It has to stay last.
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(road.prefix) + c.name);
            fault_errno = c.err;
            fault_stage = c.stage;
            fault_picture_only = c.picture_only;
            FennrelV4::set_atomic_write_fault([](FennrelV4::AtomicWriteStage stage, const char* temp) {
                // A save writes two files, the state and its picture. The temporary file's name
                // tells which one is being written, so the fault hits just the one the case is
                // about.
                const bool picture = std::strstr(temp, ".thumb") != nullptr;
                // Returning 0 lets the step go ahead; any other value makes it fail with that
                // error.
                return stage == fault_stage && picture == fault_picture_only ? fault_errno : 0;
            });
            host_osd_reset();
            testing::internal::CaptureStderr();
            ASSERT_TRUE(savestate_submit_slot(road.slot, 1));
            savestate_poll(&cpu(), cpu().pc);
            const std::string err = testing::internal::GetCapturedStderr();
            // The fault is process-wide and is taken out right after the save, so it cannot hit
            // any later write.
            FennrelV4::set_atomic_write_fault(nullptr);
            EXPECT_FALSE(savestate_pending());
            const std::string osd = host_osd_message();
            if (c.picture_only) {
                EXPECT_TRUE(savestate_slot_exists(road.slot));
                // The saved machine has pattern 7 and the held file pattern 6, so different bytes
                // show that the new state was written.
                EXPECT_NE(guest_run::read_all(path), held) << "the state itself is saved";
                EXPECT_NE(err.find(std::string("savestate: the slot's picture was not written: ")), std::string::npos)
                    << err;
                EXPECT_NE(err.find(c.reason), std::string::npos) << err;
                EXPECT_FALSE(std::filesystem::exists(picture)) << "no picture of the replaced state";
                // This save succeeded, so the checks for a failed one below do not apply.
                continue;
            }
            EXPECT_EQ(osd.rfind(road.prefix, 0), 0u) << osd;
            EXPECT_NE(osd.find(c.reason), std::string::npos) << osd;
            EXPECT_NE(err.find("savestate: " + osd), std::string::npos) << err;
            EXPECT_EQ(guest_run::read_all(path), held) << "the slot keeps its file";
        }
        // Goes back to the first pattern, so that the next road's first save again differs from
        // the later ones.
        scribble(6);
    }
    savestate_unconfigure();
}

}  // namespace
