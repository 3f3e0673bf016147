// The launcher model without a window: construction from the host's
// records, media and disc roster, the BIOS status and Play gating, the
// entry's files (launcher-window.ini, the launch record and its status) and
// the round trip of the host's settings record through the model.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "command_output.h"
#include "config/game_config.h"
#include "host/bios_resolution.h"
#include "core/checksums.h"
#include "host/disc_resolution.h"
#include "host/launcher_game_info.h"
#include "host/launcher_handoff.h"
#include "host/session_state.h"
#include "hostile_files.h"
#include "media/disc_fixture.h"
#include "host/run_settings.h"
#include "launcher/launcher.h"
#include "launcher/model/entry.h"
#include "launcher/model/settings_ops.h"
#include "launcher/model/model.h"
#include "launcher/model/sidecar.h"
#include "config/settings/atomic_file.h"
#include "config/settings/settings_write.h"
#include "hostile_files.h"
#include "temp_folder.h"
#include "program_place.h"

namespace {

namespace fs = std::filesystem;

// The model is about 120 KiB: kept off the test's stack.
std::unique_ptr<LauncherModel> new_model() { return std::make_unique<LauncherModel>(); }

// Replaces the whole file, since an ofstream truncates by default, so a loop that writes one path
// again leaves nothing of the earlier case in it. Binary mode keeps "\r\n" and NUL bytes as the
// test spelled them.
void model_write_bytes(const fs::path& p, const std::string& bytes) {
    std::ofstream f(p, std::ios::binary);
    f << bytes;
}

// Reads the bytes as they stand, line ends included. A file that cannot be opened reads as an
// empty string, so comparing against non-empty text also proves that the file is there.
std::string model_read_all(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

}  // namespace

// One model is initialised again for each case, so the test also shows that init starts afresh: a
// profile or player count left from the case before would fail the next one.
TEST(LauncherModel, InitNormalisesTheGameInfo) {
    auto m = new_model();
    struct Case {
        int32_t players;
        const char* system;
        int32_t renderer_offered;
        int32_t want_players;
        const char* want_profile;
    };
    // A count of 0 gives 2 and one above the profile's limit comes down to it: 9 becomes 8 on psx,
    // 3 and 5 become 2 on snes. The profile comes from the system name whatever its letter case.
    // Without a usable name it is snes, unless the host offers a renderer, which gives psx (the
    // third case against the fourth).
    const Case cases[] = {
        {0, "PLAYSTATION", 0, 2, "psx"},   {9, "PLAYSTATION", 0, 8, "psx"},
        {3, nullptr, 1, 3, "psx"},         {3, nullptr, 0, 2, "snes"},  // snes allows 2
        {1, "sega genesis", 0, 1, "genesis"}, {1, "Nintendo", 0, 1, "nes"},
        {5, "NO SUCH", 0, 2, "snes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.players);
        MarlLauncherCGameInfo g{};
        g.player_count = c.players;
        g.system_name = c.system;
        g.renderer_offered = c.renderer_offered;
        launcher_model_init(m.get(), nullptr, &g, nullptr);
        EXPECT_EQ(m->player_count, c.want_players);
        EXPECT_STREQ(m->profile->id, c.want_profile);
        EXPECT_STREQ(m->title, "Unknown Game");
        EXPECT_STREQ(m->media_noun, "ROM");
    }
    // The host's records may be null altogether: init must still leave a model that can be used,
    // with two players, no shortcut picked out (-1) and an empty roster.
    launcher_model_init(m.get(), nullptr, nullptr, nullptr);
    EXPECT_EQ(m->player_count, 2);
    EXPECT_EQ(m->shortcut_index, -1);
    EXPECT_EQ(m->roster_count, 0);
}

// "Find other discs": a disc not found yet is looked up by its file name
// beside the discs that are; a name that climbs out is never looked up.
TEST(LauncherModel, SiblingDiscsAreFoundBesideAReadyOne) {
    // Only names that exist in "mine" can be filled in, so three.cue is left out on purpose.
    // four.cue is there as well, but disc 4's own path ends in "..", and nothing may lead from
    // that to this file.
    const fennrel_test::TempFolder dir("fennrel_roster_");
    fs::create_directories(dir.path() / "mine");
    for (const char* f : {"mine/one.cue", "mine/two.cue", "mine/four.cue"}) model_write_bytes(dir.path() / f, "x");
    auto m = new_model();
    // The records number discs from 1 while the model's calls take a row index from 0: disc 2 is
    // row 1 below. None of these paths exists, so no row is ready after init. Joined to the ready
    // disc's folder, disc 4's ".." would name a folder that does exist, which is why the name
    // itself has to be refused.
    const MarlLauncherCDisc discs[4] = {{1, nullptr, "/nowhere/one.cue"},
                                        {2, nullptr, "/nowhere/two.cue"},
                                        {3, nullptr, "/nowhere/three.cue"},
                                        {4, nullptr, "/nowhere/.."}};
    MarlLauncherCGameInfo g{};
    g.system_name = "PLAYSTATION";
    g.discs = discs;
    g.disc_count = 4;
    launcher_model_init(m.get(), nullptr, &g, nullptr);
    ASSERT_EQ(launcher_model_disc_count(m.get()), 4);
    EXPECT_STREQ(launcher_model_disc_suggested_name(m.get(), 1), "two.cue");
    EXPECT_EQ(launcher_model_autofill_sibling_discs(m.get()), 0);  // nothing ready to look beside
    // Giving row 0 a file that exists makes it ready, and its folder is then where the others are
    // looked for. The next call returns the number of rows it filled: 1, for two.cue, as three.cue
    // is not there and ".." is not tried.
    launcher_model_set_disc_path(m.get(), 0, (dir.path() / "mine/one.cue").c_str());
    EXPECT_EQ(launcher_model_discs_ready_count(m.get()), 1);
    EXPECT_EQ(launcher_model_autofill_sibling_discs(m.get()), 1);
    EXPECT_EQ(fs::path(launcher_model_disc_path(m.get(), 1)), dir.path() / "mine/two.cue");
    EXPECT_FALSE(launcher_model_disc_ready(m.get(), 2));
    EXPECT_STREQ(launcher_model_disc_path(m.get(), 3), "/nowhere/..");
    // A second call finds nothing more to do: the rows already ready are not counted again, and
    // discs 3 and 4 are as unfindable as before.
    EXPECT_EQ(launcher_model_autofill_sibling_discs(m.get()), 0);
    // Two discs of one file name: the first's file is not taken for the second.
    const MarlLauncherCDisc same[2] = {{1, nullptr, "/nowhere/a/one.cue"}, {2, nullptr, "/nowhere/b/one.cue"}};
    // Row 1's file name is one.cue too, so beside the ready disc it leads to mine/one.cue, the
    // file row 0 holds. Filling it in would put one disc in two rows, so the result must be 0 and
    // row 1 stays not ready.
    g.discs = same;
    g.disc_count = 2;
    launcher_model_init(m.get(), nullptr, &g, nullptr);
    launcher_model_set_disc_path(m.get(), 0, (dir.path() / "mine/one.cue").c_str());
    EXPECT_EQ(launcher_model_autofill_sibling_discs(m.get()), 0);
    EXPECT_FALSE(launcher_model_disc_ready(m.get(), 1));
}

// Both kinds of missing path are covered: an empty string in the middle of the first list and a
// null pointer at the head of the second. The discs after the gap are dropped even when they have
// a path of their own.
TEST(LauncherModel, RosterEndsAtTheFirstDiscWithoutAPath) {
    auto m = new_model();
    const MarlLauncherCDisc three[3] = {{1, nullptr, "/a/disc1.cue"}, {2, nullptr, ""}, {3, nullptr, "/a/disc3.cue"}};
    const MarlLauncherCDisc first_empty[2] = {{1, nullptr, nullptr}, {2, nullptr, "/a/disc2.cue"}};
    MarlLauncherCGameInfo g{};
    g.system_name = "PLAYSTATION";
    g.discs = three;
    g.disc_count = 3;
    MarlLauncherCSettings s{};
    // The settings ask for disc 3, which the roster loses at the gap after disc 1. The selection
    // must then fall back to a row that exists, index 0, and to -1 once the roster is empty; an
    // index kept from the settings would reach past the rows.
    s.disc_number = 3;
    launcher_model_init(m.get(), &s, &g, nullptr);
    EXPECT_EQ(launcher_model_disc_count(m.get()), 1);
    EXPECT_EQ(launcher_model_disc_selected(m.get()), 0);
    EXPECT_STREQ(launcher_model_disc_label(m.get(), 0), "Disc 1");
    g.discs = first_empty;
    g.disc_count = 2;
    launcher_model_init(m.get(), &s, &g, nullptr);
    EXPECT_EQ(launcher_model_disc_count(m.get()), 0);
    EXPECT_EQ(m->roster, nullptr);
    EXPECT_EQ(launcher_model_disc_selected(m.get()), -1);
}

TEST(LauncherModel, InitNormalisesTheSettings) {
    auto m = new_model();
    MarlLauncherCGameInfo g{};
    g.system_name = "PLAYSTATION";
    // These two bound the fast-forward speed. In the cases below 0 and 5 are raised to 10, 70 is
    // lowered to 50, and 20 lies between them and is kept.
    g.fast_forward_min = 10;
    g.fast_forward_max = 50;
    g.window_size_offered = 1;
    g.host_shortcut_count = 4;
    // The defaults stand in only where the settings hold no binding. Slot 0 is zero in the
    // settings and becomes 11, slot 1 holds 99 and keeps it, and pad slot 2 becomes 1528. The
    // entries past the fourth are zero by initialisation, beyond the four shortcuts the host
    // offers.
    const int32_t keys[8] = {11, 12, 13, 14};
    const int32_t pads[8] = {1272, 2040, 1528, 0};
    g.default_shortcut_keys = keys;
    g.default_shortcut_pads = pads;
    struct Case {
        int32_t interval, depth, ff, aspect, mask, want_interval, want_depth, want_ff, want_aspect;
    };
    // An interval of 10 becomes 8 and 30 becomes 15, but 0 also becomes 15, although 1 is a value
    // that is kept. A depth of 75 goes to 50 and 120 to 100. The aspect is checked against the
    // mask's bits: asked for 2, mask 3 (bits 0 and 1) gives 1 and mask 7 gives 2. Mask 4 has only
    // bit 2, above the 1 asked for, and the result is 0.
    const Case cases[] = {
        // Rewind's buffer and interval as the run takes them: the nearest kept.
        {10, 75, 0, 2, 1, 8, 50, 10, 0},  {30, 100, 70, 2, 3, 15, 100, 50, 1},
        {0, 120, 0, 2, 1, 15, 100, 10, 0},
        {12, 200, 20, 2, 7, 12, 200, 20, 2}, {1, 150, 5, 1, 4, 1, 150, 10, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.interval);
        MarlLauncherCSettings s{};
        s.rewind_interval = c.interval;
        s.rewind_depth = c.depth;
        s.fast_forward = c.ff;
        s.aspect = c.aspect;
        s.window_width = 1000;
        s.shortcut_keys[1] = 99;  // bound by the player
        // Out of range on both sides: the value is clamped to 0..1 and not read as true or false,
        // so -1 ends as 0 while 7 ends as 1.
        s.memcard_enabled[0] = -1;
        s.memcard_enabled[1] = 7;
        // A match launch left in the caller's record must not pass into the model. Init clears the
        // flag, so the settings below come out with valid at 0.
        s.netplay_launch.valid = 1;
        g.aspect_mask = c.mask;
        launcher_model_init(m.get(), &s, &g, nullptr);
        const MarlLauncherCSettings& o = m->settings;
        EXPECT_EQ(o.rewind_interval, c.want_interval);
        EXPECT_EQ(o.rewind_depth, c.want_depth);
        EXPECT_EQ(o.fast_forward, c.want_ff);
        EXPECT_EQ(o.aspect, c.want_aspect);
        EXPECT_EQ(o.window_width, 1000);  // off the row's steps, as the run takes it
        EXPECT_EQ(o.shortcut_keys[0], 11);
        EXPECT_EQ(o.shortcut_keys[1], 99);
        EXPECT_EQ(o.shortcut_pads[2], 1528);
        EXPECT_EQ(o.memcard_enabled[0], 0);
        EXPECT_EQ(o.memcard_enabled[1], 1);
        EXPECT_EQ(o.netplay_launch.valid, 0);
    }
}

namespace {
// Indexed by what the callback was told: [1] counts views shown, [0] views hidden. The callback
// takes no context pointer, so the counts have to live outside the test.
int g_view_calls[2];
void view_changed(int shown) { ++g_view_calls[shown ? 1 : 0]; }
}  // namespace

TEST(LauncherModel, NetplayViewsTellTheHostOnce) {
    auto m = new_model();
    MarlLauncherCGameInfo g{};
    g.netplay_offered = 1;
    g.netplay_view_changed = view_changed;
    launcher_model_init(m.get(), nullptr, &g, nullptr);
    // Reset after init, so that only calls caused by the view changes below are counted.
    g_view_calls[0] = g_view_calls[1] = 0;
    // View 12 is refused and the model stays on view 0. Then 7 is set twice and tells the host
    // once, because only a change between an ordinary view and a netplay one is reported; going
    // back to 0 reports the hiding once.
    launcher_model_set_view(m.get(), 12);
    EXPECT_EQ(m->view, 0);
    launcher_model_set_view(m.get(), 7);
    launcher_model_set_view(m.get(), 7);
    EXPECT_EQ(g_view_calls[1], 1);
    launcher_model_set_view(m.get(), 0);
    EXPECT_EQ(g_view_calls[0], 1);
}

TEST(LauncherModel, PasswordRecord) {
    fennrel_test::TempFolder dir("launcher_password");
    const fs::path file = dir.path() / "save.bin";
    // Builds the record as the model expects to find it: four filler bytes, which
    // password_save_offset skips, an eight-byte mark whose NUL is kept by the explicit length, a
    // byte of 1, the twelve digits and a check byte. check_delta spoils that check byte without
    // touching the digits.
    auto record = [](const uint8_t digits[12], int check_delta) {
        std::string r("FNRLPWD\0", 8);
        r.push_back(char(1));
        uint8_t c = 0x5A;
        // Each of the first eleven digits is mixed into one byte, the product cut to its low eight
        // bits; the twelfth is only XORed in. With the digits of `good` the first round is (0x5A ^
        // 1) * 31 = 2821, kept as 5, and the second is (5 ^ 2) * 31 = 217.
        for (int i = 0; i < 11; ++i) c = uint8_t((c ^ digits[i]) * 31u);
        c = uint8_t(c ^ digits[11]);
        for (int i = 0; i < 12; ++i) r.push_back(char(digits[i]));
        r.push_back(char(c + check_delta));
        return std::string(4, 'x') + r;
    };
    const uint8_t good[12] = {1, 2, 3, 4, 5, 6, 7, 8, 1, 2, 3, 4};
    // The eighth digit is 9 and the check byte is computed to match, so this record can be refused
    // only for the digit's range and not for a bad sum.
    const uint8_t nine[12] = {1, 2, 3, 4, 5, 6, 7, 9, 1, 2, 3, 4};
    const struct {
        std::string bytes;
        const char* want;
    } cases[] = {{record(good, 0), "1234-5678-1234"}, {record(good, 1), ""}, {record(nine, 0), ""}, {"short", ""}};
    auto m = new_model();
    MarlLauncherCGameInfo g{};
    const std::string path = file.string();
    g.password_save_path = path.c_str();
    g.password_save_offset = 4;
    // The good record comes first and the same model is reused, so an empty password in the later
    // cases also shows that init cleared the one read before.
    for (const auto& c : cases) {
        model_write_bytes(file, c.bytes);
        launcher_model_init(m.get(), nullptr, &g, nullptr);
        EXPECT_STREQ(m->password, c.want);
    }
}

TEST(LauncherWindowIni, OnlyWholeValuesInRange) {
    fennrel_test::TempFolder dir("launcher_ini");
    const std::string folder = dir.path().string() + "/";
    // The two values are taken as a pair: one bad value leaves both defaults, even when the other
    // is good (199 with 900). Blanks and a carriage return after the number are accepted, but not
    // a letter. A key with a blank before it is not recognised at all, so that file fails without
    // a message.
    const struct {
        const char* text;
        bool ok;
        int32_t w, h;
        const char* said;  // the value named on standard error, or null for none
    } cases[] = {
        {"logical_width=199\nlogical_height=900\n", false, 1100, 880, "\"logical_width=199\" is not"},
        {"logical_width=1300\nlogical_height=1500x\n", false, 1100, 880, "\"logical_height=1500x\" is not"},
        {"logical_width=1300 \r\nlogical_height=900\n", true, 1300, 900, nullptr},
        {" logical_width=1300\nlogical_height=900\n", false, 1100, 880, nullptr},
        {"logical_width=16385\r\nlogical_height=900\n", false, 1100, 880, "\"logical_width=16385\" is not"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        model_write_bytes(dir.path() / "launcher-window.ini", c.text);
        // Preset to the defaults, since the reader writes them only when both values are good; on
        // failure the caller goes on with what it put here.
        int32_t w = 1100, h = 880;
        testing::internal::CaptureStderr();
        EXPECT_EQ(launcher_window_ini_read(folder.c_str(), &w, &h), c.ok);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(w, c.w);
        EXPECT_EQ(h, c.h);
        if (!c.said) {
            EXPECT_EQ(err, "");
            continue;
        }
        // The message must quote the setting as key and value without the line's carriage return:
        // the 16385 case ends in "\r\n", yet the text closes its quotes straight after the number.
        const std::string line = "[launcher] " + folder + "launcher-window.ini: " + c.said +
                                 " a whole number 200..16384; the default size serves\n";
        EXPECT_EQ(err, line);
    }
    ASSERT_TRUE(launcher_window_ini_write(folder.c_str(), 1280, 720));
    EXPECT_EQ(model_read_all(dir.path() / "launcher-window.ini"),
              "# Launcher dimensions in logical UI units.\nlogical_width=1280\nlogical_height=720\n");
    // Writing checks the same range as reading, so the launcher cannot leave a file that its own
    // next start would refuse.
    EXPECT_FALSE(launcher_window_ini_write(folder.c_str(), 199, 720));
    std::string f;
    // The folder keeps its closing slash, so a file name can be appended as it is, and a bare file
    // name gives an empty folder, meaning the working one. The last path is refused for its
    // length: its folder is 1006 bytes with the slash, and the 19 bytes of launcher-window.ini
    // would bring it to 1025.
    EXPECT_TRUE(launcher_window_ini_folder("/x/y/config.ini", f));
    EXPECT_EQ(f, "/x/y/");
    EXPECT_TRUE(launcher_window_ini_folder("config.ini", f));
    EXPECT_EQ(f, "");
    EXPECT_FALSE(launcher_window_ini_folder((std::string(1005, 'a') + "/c.ini").c_str(), f));
}

namespace {
// Records what the launch road did with the netplay callbacks. The fakes ignore the context
// pointer and write to one global, so a test has to reset it before a call whose counts it checks.
struct FakeClient {
    int parsed = 0, done = 0;
    size_t length = 0;
};
FakeClient g_client;
// Accepts whatever text it is given, so a refusal in these tests comes from the launcher and not
// from the parser. The length is taken with strlen, which also shows that the record's bytes
// arrive ended by a NUL and uncut.
int fake_parse(void*, const char* text, char*, size_t) {
    ++g_client.parsed;
    g_client.length = std::strlen(text);
    return 1;
}
// Hands over a launch with a session number that the tests can recognise in the settings record,
// which proves the road passed its own record here.
int fake_take(void*, MarlLauncherCNetplayLaunch* l) {
    l->valid = 1;
    l->slot = 2;
    l->session_id = 77;
    return 1;
}
void fake_done(void*) { ++g_client.done; }
}  // namespace

TEST(LauncherEntry, LaunchRecordRoad) {
    fennrel_test::TempFolder dir("launcher_record");
    const fs::path rec = dir.path() / "match.rec";
    const std::string path = rec.string();
    MarlLauncherCNetplayCallbacks cb{};
    cb.launch_record_parse = fake_parse;
    cb.launch_take = fake_take;
    cb.launch_done = fake_done;
    MarlLauncherCGameInfo g{};
    g.netplay_callbacks = &cb;
    MarlLauncherCSettings s{};
    char out[64] = "x";
    g_client = {};
    // Exactly 4 MiB is the largest record taken; one byte more is refused further down. The return
    // value is 0 when the match may start and 1 when it may not.
    model_write_bytes(rec, std::string(4194304, 'r'));
    EXPECT_EQ(launcher_netplay_launch_road(path.c_str(), &s, &g, "/disc.cue", out, sizeof out), 0);
    EXPECT_EQ(g_client.length, 4194304u);
    EXPECT_EQ(g_client.done, 1);
    EXPECT_EQ(s.netplay_launch.session_id, 77u);
    // A launch that is taken puts the disc path handed in into the output buffer, in place of the
    // "x" it held before.
    EXPECT_STREQ(out, "/disc.cue");
    EXPECT_EQ(model_read_all(path + ".status"), "{\"ok\":true}\n");
    model_write_bytes(rec, std::string(4194305, 'r'));
    EXPECT_EQ(launcher_netplay_launch_road(path.c_str(), &s, &g, "/disc.cue", out, sizeof out), 1);
    // The count is still 1 from the first call: the size is checked before the client sees any
    // text. The status file, which held the first call's answer, is replaced by the refusal.
    EXPECT_EQ(g_client.parsed, 1);
    EXPECT_EQ(model_read_all(path + ".status"),
              "{\"ok\":false,\"why\":\"the launch record " + path + " is empty or too large\"}\n");
    // The reason is put inside a JSON string, so quotes and backslashes are escaped; a tab, which
    // JSON does not allow raw, becomes a blank.
    EXPECT_EQ(launcher_launch_status_json(false, "a\"b\\c\td"), "{\"ok\":false,\"why\":\"a\\\"b\\\\c d\"}\n");
}

namespace {
int g_status_fault_errno = 0;
// Fails only the stage that writes the bytes, with the errno set above, and lets the other stages
// through (0 means no fault). That is how a disk filling up in the middle of the answer is
// imitated.
int status_fault(FennrelV4::AtomicWriteStage stage, const char*) {
    return stage == FennrelV4::kAtomicStageWrite ? g_status_fault_errno : 0;
}
}  // namespace

// The record is read only as a regular file: anything else in its place is
// refused with its reason, never waited on. The answer is written whole: a
// FIFO in its place is left alone, and a write that fails (a full disk)
// leaves the earlier answer as it was.
TEST(LauncherEntry, LaunchRecordRoadTakesRegularFilesAndAnswersWhole) {
    fennrel_test::TempFolder dir("launcher_record_kinds");
    MarlLauncherCNetplayCallbacks cb{};
    cb.launch_record_parse = fake_parse;
    cb.launch_take = fake_take;
    cb.launch_done = fake_done;
    MarlLauncherCGameInfo g{};
    g.netplay_callbacks = &cb;
    MarlLauncherCSettings s{};
    char out[64] = "";
    // Each entry goes under a name of its own, as its status file sits beside it and must belong
    // to this case alone. The parser's count staying at 0 shows that the refusal comes before the
    // client is asked.
    for (const auto& c : fennrel_test::kHostileCases) {
        SCOPED_TRACE(c.name);
        const std::string path = (dir.path() / (std::string(c.name) + ".rec")).string();
        ASSERT_TRUE(fennrel_test::make_hostile(path, c.kind));
        g_client = {};
        testing::internal::CaptureStderr();
        EXPECT_EQ(launcher_netplay_launch_road(path.c_str(), &s, &g, "/disc.cue", out, sizeof out), 1);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(g_client.parsed, 0);
        // The 2 GiB file is a regular file, so it passes the check of kind and is stopped by the
        // size limit, with that message. The others are refused for what they are, with the reason
        // the table gives.
        const std::string why = c.kind == fennrel_test::Hostile::sparse_2g
                                    ? "the launch record " + path + " is empty or too large"
                                    : "cannot read the launch record " + path + ": " + c.reason;
        // One reason serves both readers: on standard error it follows the "netplay handoff: "
        // prefix, and in the status file it is the "why" text.
        EXPECT_EQ(err, "netplay handoff: " + why + "\n");
        EXPECT_EQ(model_read_all(path + ".status"), "{\"ok\":false,\"why\":\"" + why + "\"}\n");
        EXPECT_TRUE(fennrel_test::hostile_unchanged(path, c.kind));
    }

    const fs::path rec = dir.path() / "match.rec";
    const std::string status = rec.string() + ".status";
    model_write_bytes(rec, "record");
    // A FIFO where the answer goes: named, left alone, and no wait.
    ASSERT_TRUE(fennrel_test::make_hostile(status, fennrel_test::Hostile::fifo));
    testing::internal::CaptureStderr();
    // The result is still 0: an answer that cannot be written is reported on standard error but
    // does not stop a match whose record was good.
    EXPECT_EQ(launcher_netplay_launch_road(rec.c_str(), &s, &g, "/disc.cue", out, sizeof out), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("netplay handoff: the answer " + status + " was not written: "), std::string::npos) << err;
    EXPECT_TRUE(fennrel_test::hostile_unchanged(status, fennrel_test::Hostile::fifo));
    // A full disk: the earlier answer stays whole.
    fs::remove(status);
    // The earlier answer says ok, while the record written next is empty and would be answered
    // with a refusal. The two texts differ, so finding the old one afterwards proves the failed
    // write changed nothing.
    model_write_bytes(status, "{\"ok\":true}\n");
    g_status_fault_errno = ENOSPC;
    FennrelV4::set_atomic_write_fault(status_fault);
    model_write_bytes(rec, std::string());
    testing::internal::CaptureStderr();
    EXPECT_EQ(launcher_netplay_launch_road(rec.c_str(), &s, &g, "/disc.cue", out, sizeof out), 1);
    // Called to end the capture; the text is not checked here, only kept out of the test's output.
    testing::internal::GetCapturedStderr();
    // The fault hook is shared by the whole process. Left in place it would make the atomic writes
    // of later tests fail as well.
    FennrelV4::set_atomic_write_fault(nullptr);
    EXPECT_EQ(model_read_all(status), "{\"ok\":true}\n");
}

// A record path the launcher cannot hold whole is refused by name, nothing
// read and nothing written: cut to 1023 bytes it names another file, which
// would be read and answered in the record's place.
TEST(LauncherEntry, LaunchRecordPathLongerThanKeptIsRefused) {
    fennrel_test::TempFolder dir("launcher_record_long");
    fs::path folder = dir.path();
    while (folder.string().size() < 900) folder /= std::string(100, 'd');
    fs::create_directories(folder);
    // Joining an empty name adds the closing separator, so that file names can be appended to the
    // prefix directly.
    const std::string prefix = (folder / "").string();
    // Keeps room for a file name in the shortest case: with a prefix of 999 bytes, a path of 1023
    // still has 20 filler letters before ".rec". Were the prefix too long, the subtraction in the
    // helper below would wrap round, as the sizes are unsigned.
    ASSERT_LT(prefix.size(), 1000u);
    // The record named by `length` bytes, ending in ".rec".
    auto record = [&](size_t length) { return prefix + std::string(length - prefix.size() - 4, 'm') + ".rec"; };
    MarlLauncherCNetplayCallbacks cb{};
    cb.launch_record_parse = fake_parse;
    cb.launch_take = fake_take;
    cb.launch_done = fake_done;
    MarlLauncherCGameInfo g{};
    g.netplay_callbacks = &cb;
    char out[64] = "";
    // 1023 is the longest path taken, 1024 the first one refused; 1100 shows the same well past
    // the edge.
    const struct {
        size_t length;
        bool taken;
    } cases[] = {{1023, true}, {1024, false}, {1100, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        const std::string path = record(c.length);
        ASSERT_EQ(path.size(), c.length);
        model_write_bytes(path, "the record");
        // What the path's first 1023 bytes name: another record.
        if (c.length > 1023) model_write_bytes(path.substr(0, 1023), "another record");
        // A fresh record for each case: the first case fills in a launch, and left there it would
        // make the refused cases look as if they had taken one.
        MarlLauncherCSettings s{};
        g_client = {};
        testing::internal::CaptureStderr();
        const int32_t got = launcher_netplay_launch_road(path.c_str(), &s, &g, "/disc.cue", out, sizeof out);
        const std::string err = testing::internal::GetCapturedStderr();
        if (c.taken) {
            EXPECT_EQ(got, 0);
            EXPECT_EQ(g_client.length, std::strlen("the record"));
            EXPECT_EQ(model_read_all(path + ".status"), "{\"ok\":true}\n");
        } else {
            EXPECT_EQ(got, 1);
            EXPECT_EQ(err, "netplay handoff: cannot read the launch record " + path +
                               ": its path is longer than 1023 bytes\n");
            EXPECT_EQ(g_client.parsed, 0);
            EXPECT_EQ(s.netplay_launch.valid, 0);
            // The whole tree is searched and not just the expected name, because an answer written
            // to a cut path would sit under a different file name.
            for (const auto& e : fs::recursive_directory_iterator(dir.path()))
                EXPECT_NE(e.path().extension(), ".status") << e.path().string().size();
        }
        // Takes away the answer of the case that succeeded, so that the search in the next case
        // starts from a tree without one.
        for (const auto& e : fs::recursive_directory_iterator(dir.path()))
            if (e.path().extension() == ".status") fs::remove(e.path());
    }
}

// The real program: a match record this build cannot start is refused
// without a window, on standard error and in the status file, exit 0.
TEST(LauncherEntry, NetplayLaunchThroughTheProgram) {
    // The record is handed to the started program as MARL_NETPLAY_LAUNCH, so the refusal passes
    // through the real start and the real closing, and not through calls made by the test.
    fennrel_test::TempFolder dir("launcher_netplay");
    const fs::path rec = dir.path() / "launch.json";
    model_write_bytes(rec, "{}");
    // Through a link in the test's folder: the program keeps its settings
    // beside itself, and the launcher's closing writes them.
    const fs::path exe = fennrel_test::place_program(dir.path());
    int status = -1;
    const std::string out = fennrel_test::program_output(
        {exe.string(), "--launcher"}, &status,
        {{"MARL_NETPLAY_LAUNCH=" + rec.string()}, dir.path().string()});
    // WIFEXITED comes first because the exit status means something only for a program that ended
    // by itself; one killed by a signal must not pass for exit 0.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    EXPECT_NE(out.find("netplay handoff: this build of the game cannot start a match it did not negotiate itself; "
                       "update the game\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(model_read_all(rec.string() + ".status"),
              "{\"ok\":false,\"why\":\"this build of the game cannot start a match it did not negotiate itself; "
              "update the game\"}\n");
    EXPECT_TRUE(fs::exists(dir.path() / "settings.toml"));
}

namespace {
// What the fake check answers, set by each case before init calls it: its return value (0 for a
// check that could not run) and the regional flag it fills in.
int g_model_verify_result = 1;
int g_regional = 0;
// Fills in a serial and a good verdict even when it returns 0. A model that looked at the record
// without heeding the return value would then show both, which the second case catches.
int fake_disc_verify(const char*, MarlLauncherCDiscVerify* r) {
    std::snprintf(r->serial, sizeof r->serial, "SLUS_000.01");
    r->serial_found = 1;
    r->verdict = 1;
    r->regional_take = g_regional;
    return g_model_verify_result;
}
}  // namespace

// Play needs a disc verdict other than none or refused, and a usable BIOS
// where the game needs one. A disc check that could not run leaves no
// verdict: Play stays off.
TEST(LauncherModel, PlayGating) {
    fennrel_test::TempFolder dir("launcher_play");
    const std::string disc = (dir.path() / "game.cue").string();
    model_write_bytes(disc, "FILE \"game.bin\" BINARY\n");
    auto m = new_model();
    MarlLauncherCGameInfo g{};
    g.system_name = "PLAYSTATION";
    g.disc_verify = fake_disc_verify;
    // The regional flag does not turn Play off by itself: the third case can still launch, with
    // the flag passed on to the model. Without media there is nothing to check, so the last case
    // has no verdict although the fake would give one.
    const struct {
        int result, regional;
        const char* media;
        int want_verdict, want_play, want_regional;
    } cases[] = {
        {1, 0, disc.c_str(), 1, 1, 0},
        {0, 0, disc.c_str(), 0, 0, 0},
        {1, 1, disc.c_str(), 1, 1, 1},
        {1, 0, nullptr, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.result);
        g_model_verify_result = c.result;
        g_regional = c.regional;
        launcher_model_init(m.get(), nullptr, &g, c.media);
        EXPECT_EQ(m->disc.verdict, c.want_verdict);
        EXPECT_EQ(launcher_model_can_launch(m.get()), c.want_play);
        EXPECT_EQ(m->regional_take, c.want_regional);
        // The serial is shown only together with a verdict, so a failed check also leaves the
        // serial empty.
        EXPECT_EQ(m->disc.serial[0] != '\0', c.want_verdict != 0);
    }
}

TEST(LauncherModel, BiosStatusThroughTheHostCheck) {
    fennrel_test::TempFolder dir("launcher_bios");
    const std::string bios = (dir.path() / "big.bin").string();
    // One byte over the 524288 that a BIOS must have, so only an exact size check turns it away.
    // The content is of no matter, as the message asked for below is the one about the size.
    model_write_bytes(bios, std::string(524289, '\0'));
    auto m = new_model();
    MarlLauncherCGameInfo g{};
    g.system_name = "PLAYSTATION";
    g.bios_offered = 1;
    g.bios_verify = zq_bios_verify;
    MarlLauncherCSettings s{};
    std::snprintf(s.bios_path, sizeof s.bios_path, "%s", bios.c_str());
    launcher_model_init(m.get(), &s, &g, nullptr);
    // rfind with position 0 tests the beginning of the text only; the message may go on after it.
    EXPECT_EQ(std::string(m->bios_message).rfind("BIOS must be exactly 524288 bytes (got 524289). ", 0), 0u)
        << m->bios_message;
    EXPECT_EQ(m->bios_usable, 0);
    // No callback: the path must open; none chosen is the open BIOS.
    g.bios_verify = nullptr;
    s.bios_path[0] = '\0';
    launcher_model_init(m.get(), &s, &g, nullptr);
    EXPECT_EQ(m->bios_usable, 1);
    EXPECT_STREQ(m->bios_message, "Using OpenBIOS.");
    std::snprintf(s.bios_path, sizeof s.bios_path, "%s", (dir.path() / "none.bin").c_str());
    launcher_model_init(m.get(), &s, &g, nullptr);
    EXPECT_EQ(m->bios_usable, 0);
    EXPECT_STREQ(m->bios_message, "BIOS file not found.");
    // A folder, a FIFO, a device link: looked at, never opened (the watch
    // lets a check that waits on the FIFO go, and the test fails), and the
    // row says why; a 2 GiB file is the size check's own matter.
    for (const auto& c : fennrel_test::kHostileCases) {
        if (c.kind == fennrel_test::Hostile::sparse_2g) continue;
        SCOPED_TRACE(c.name);
        const fs::path entry = dir.path() / (std::string("special_") + c.name + ".bin");
        ASSERT_TRUE(fennrel_test::make_hostile(entry, c.kind));
        std::snprintf(s.bios_path, sizeof s.bios_path, "%s", entry.c_str());
        fennrel_test::FifoWatch watch(entry.string());
        launcher_model_init(m.get(), &s, &g, nullptr);
        EXPECT_FALSE(watch.stop()) << "the BIOS row waited on the FIFO";
        EXPECT_EQ(m->bios_usable, 0);
        EXPECT_EQ(std::string(m->bios_message), std::string("The BIOS file cannot be used (") + c.reason + ").");
        EXPECT_TRUE(fennrel_test::hostile_unchanged(entry, c.kind));
    }
}

// A small disc of ours through the host's own check.
TEST(LauncherModel, HostDiscCheckGivesSerialAndVerdict) {
    const std::string cue = std::string(FENNREL_GUEST_DIR) + "/demo.cue";
    // The disc image comes from the guest programs' build, so a build without them skips the test
    // and does not fail it.
    if (!fs::exists(cue)) GTEST_SKIP() << "built without the guest programs";
    auto m = new_model();
    MarlLauncherCGameInfo g{};
    g.system_name = "PLAYSTATION";
    g.disc_verify = zq_disc_verify;
    launcher_model_init(m.get(), nullptr, &g, cue.c_str());
    // The same check is called directly and the model's fields are compared with its answer, so
    // the test names no serial itself and holds for whatever the disc carries. The two checks
    // after it make sure the answer is not merely empty on both sides.
    MarlLauncherCDiscVerify direct{};
    ASSERT_EQ(zq_disc_verify(cue.c_str(), &direct), 1);
    EXPECT_STREQ(m->disc.serial, direct.serial);
    EXPECT_NE(m->disc.serial[0], '\0');
    EXPECT_EQ(m->disc.verdict, direct.verdict);
    EXPECT_GE(m->disc.verdict, 1);
    EXPECT_STREQ(m->file_name, "demo.cue");
    EXPECT_NE(std::string(m->size_text), "--");
}

TEST(LauncherModel, StartFromFollowsTheRosterDisc) {
    fennrel_test::TempFolder dir("launcher_roster");
    const std::string d1 = (dir.path() / "Game (Disc 1).cue").string();
    const std::string d2 = (dir.path() / "Game (Disc 2).cue").string();
    model_write_bytes(d1, "x");
    model_write_bytes(d2, "x");
    const MarlLauncherCDisc discs[2] = {{1, nullptr, d1.c_str()}, {2, nullptr, d2.c_str()}};
    MarlLauncherCGameInfo g{};
    g.system_name = "PLAYSTATION";
    g.discs = discs;
    g.disc_count = 2;
    auto m = new_model();
    launcher_model_init(m.get(), nullptr, &g, d1.c_str());
    EXPECT_EQ(m->settings.disc_number, 1);
    // Two saves, the first made on disc 1 and the second on disc 2. The disc number is the
    // records' own, counted from 1, while the model's calls take the entry's and the disc's index
    // from 0.
    LauncherStartEntry e[2]{};
    e[0].kind = 1, e[0].slot = 0, e[0].disc = 1;
    e[1].kind = 1, e[1].slot = 1, e[1].disc = 2;
    launcher_model_set_start_entries(m.get(), e, 2, nullptr);
    launcher_model_choose_start(m.get(), 1);  // a save made on disc 2
    // Moving to disc 2 keeps the chosen save, as it belongs to that disc, and the path and the
    // settings' disc number move along with the row.
    launcher_model_select_disc(m.get(), 1);
    EXPECT_EQ(launcher_model_start_selected(m.get()), 1);
    EXPECT_STREQ(launcher_model_rom_path(m.get()), d2.c_str());
    EXPECT_EQ(m->settings.disc_number, 2);
    // Back on disc 1 the chosen save no longer fits the disc, so the choice is dropped (-1) and
    // the game would not be started from a save of the other disc.
    launcher_model_select_disc(m.get(), 0);
    EXPECT_EQ(launcher_model_start_selected(m.get()), -1);
    // Choosing the file of disc 2 by name binds the roster to it.
    launcher_model_set_rom(m.get(), d2.c_str());
    EXPECT_EQ(launcher_model_disc_selected(m.get()), 1);
}

// A renamed disc of a set, picked while another disc's row is selected, is
// filed under the row of the disc whose boot serial it carries (the host's
// disc check tells which), and the launcher says so; the row that was
// selected keeps its own disc.
TEST(LauncherModel, ARenamedDiscLandsInTheRowOfItsSerial) {
    disc_fixture::TempDir dir("launcher_renamed");
    // Makes a small disc that carries a serial the way a PlayStation disc does: SYSTEM.CNF names
    // the boot program, whose file name is the serial respelled. "SLUS-00102" gives "SLUS_001.02":
    // four letters, three digits from position 5 and two from position 8.
    const auto volume = [](const std::string& serial) {
        disc_fixture::IsoBuilder b("SET");
        const std::string exe = serial.substr(0, 4) + "_" + serial.substr(5, 3) + "." + serial.substr(8, 2);
        const std::string cnf = "BOOT = cdrom:\\" + exe + ";1\r\nTCB = 4\r\n";
        b.add_file("SYSTEM.CNF", disc_fixture::Bytes(cnf.begin(), cnf.end()));
        b.add_file(exe, disc_fixture::pattern(5000, 1));
        return b.build();
    };
    const std::string d1 = (dir / "Game (Disc 1).iso").string(), d2 = (dir / "Game (Disc 2).iso").string();
    disc_fixture::write_file(d1, volume("SLUS-00101"));
    // The file for disc 2 is written under this name only; the path in d2 never gets a file. The
    // serial inside is thus the one thing that ties this image to the second row.
    disc_fixture::write_file(dir / "my second disc.iso", volume("SLUS-00102"));
    disc_fixture::write_file(dir / "unknown.iso", volume("SLUS-00555"));
    // The host's disc check is the real one and works with the host's session, which is global.
    // The set is put there for this test, each serial at the index of its disc, and the earlier
    // state is put back at the end.
    const HostSessionState saved = host_session();
    host_session().roster = {d1, d2};
    host_session().disc_serials = {"SLUS-00101", "SLUS-00102"};
    const MarlLauncherCDisc discs[2] = {{1, nullptr, d1.c_str()}, {2, nullptr, d2.c_str()}};
    MarlLauncherCGameInfo g{};
    g.system_name = "PLAYSTATION";
    g.discs = discs;
    g.disc_count = 2;
    g.disc_verify = zq_disc_verify;
    auto m = new_model();
    launcher_model_init(m.get(), nullptr, &g, d1.c_str());
    ASSERT_EQ(launcher_model_disc_selected(m.get()), 0);
    char note[256];
    EXPECT_STREQ(launcher_model_disc_note(m.get(), note, sizeof note, nullptr), "");

    const std::string renamed = (dir / "my second disc.iso").string();
    launcher_model_set_rom(m.get(), renamed.c_str());
    // roster_disc is a disc number counted from 1, so 2 here is row index 1 on the next line; 0,
    // as with the unknown disc further down, means the serial belongs to no disc of the set.
    EXPECT_EQ(m->disc.roster_disc, 2);
    EXPECT_EQ(launcher_model_disc_selected(m.get()), 1);
    EXPECT_EQ(m->settings.disc_number, 2);
    EXPECT_STREQ(launcher_model_disc_path(m.get(), 1), renamed.c_str());
    EXPECT_STREQ(launcher_model_disc_path(m.get(), 0), d1.c_str()) << "disc 1 keeps its file";
    // Preset to a value the call does not give, so the 0 checked below shows that it was written:
    // the note is information and not a warning.
    int warning = -1;
    EXPECT_STREQ(launcher_model_disc_note(m.get(), note, sizeof note, &warning),
                 "This is Disc 2 (SLUS-00102): it was placed in that disc's row.");
    EXPECT_EQ(warning, 0);

    // Picked again with its row selected: nothing to say.
    launcher_model_set_rom(m.get(), renamed.c_str());
    EXPECT_EQ(launcher_model_disc_selected(m.get()), 1);
    EXPECT_STREQ(launcher_model_disc_note(m.get(), note, sizeof note, nullptr), "");

    // A disc of no row's serial stays in the selected row (and the check
    // refuses it: this set has no such disc).
    launcher_model_select_disc(m.get(), 0);
    const std::string stranger = (dir / "unknown.iso").string();
    launcher_model_set_rom(m.get(), stranger.c_str());
    EXPECT_EQ(m->disc.roster_disc, 0);
    EXPECT_EQ(launcher_model_disc_selected(m.get()), 0);
    EXPECT_EQ(m->disc.verdict, MARL_DISC_VERDICT_REFUSED);
    host_session() = saved;
}

TEST(LauncherModel, CartridgeIdentification) {
    auto m = new_model();
    MarlLauncherCGameInfo g{};
    g.system_name = "SUPER NINTENDO";
    launcher_model_init(m.get(), nullptr, &g, nullptr);
    const std::string body(1048576, 'b');
    // A copier header of 512 bytes before a 1 MiB image. The checksum must be taken without it, or
    // the same game would have one CRC with the header and another without.
    const std::string with_header = std::string(512, 'h') + body;
    lm_identify_rom(m.get(), reinterpret_cast<const unsigned char*>(with_header.data()), with_header.size());
    char crc[9];
    std::snprintf(crc, sizeof crc, "%08X", crc32_compute(body.data(), body.size()));
    EXPECT_STREQ(m->crc32, crc);
    EXPECT_EQ(m->verdict, 2);  // nothing to verify against
    // Only the four signature bytes are needed: the archive is recognised by them before any
    // checksum is compared with the known ROM's, hence verdict 5 and not 4.
    const std::string zip = std::string("PK\x03\x04", 4) + "rest";
    MarlLauncherCKnownRom known{"Game (USA)", nullptr, nullptr, "12345678", 1, nullptr};
    g.known_roms = &known;
    g.known_rom_count = 1;
    launcher_model_init(m.get(), nullptr, &g, nullptr);
    lm_identify_rom(m.get(), reinterpret_cast<const unsigned char*>(zip.data()), zip.size());
    EXPECT_EQ(m->verdict, 5);
    char headline[64];
    launcher_model_rom_headline(m.get(), headline, sizeof headline);
    EXPECT_STREQ(headline, "Archive, not a ROM");
    EXPECT_STREQ(m->explanation,
                 "This is a ZIP archive, not a ROM. Extract it first, then select the ROM file that was inside.");
    const std::string other = "other image";
    // The same model is used without a new init, so identifying another image must replace the
    // archive's verdict and explanation. The image matches no known ROM, and the text then names
    // the one that is needed.
    lm_identify_rom(m.get(), reinterpret_cast<const unsigned char*>(other.data()), other.size());
    EXPECT_EQ(m->verdict, 4);
    EXPECT_NE(std::string(m->explanation).find("needs Game (USA) (CRC32 12345678)."), std::string::npos)
        << m->explanation;
}

// Media picked in a FIFO's or a folder's place: the model names it without
// waiting on the FIFO for a writer (the window would hang before its next
// frame), for a disc and for a cartridge.
TEST(LauncherModel, MediaThatIsNoFileIsNamedWithoutWaiting) {
    fennrel_test::TempFolder dir("fennrel_media_fifo_");
    const std::string fifo = (dir.path() / "game.bin").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string folder = (dir.path() / "folder.sfc").string();
    fs::create_directories(folder);
    const struct {
        const char* system;
        std::string path;
        const char* explanation;  // a cartridge's
    } cases[] = {
        {"PLAYSTATION", fifo, nullptr},
        {"SUPER NINTENDO", fifo, "This is not a regular file (a pipe or a device)."},
        {"SUPER NINTENDO", folder, "This is a folder, not a file."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.system) + " " + c.path);
        auto m = new_model();
        MarlLauncherCGameInfo g{};
        g.system_name = c.system;
        launcher_model_init(m.get(), nullptr, &g, nullptr);
        // Picked on another thread, so that the test can notice a wait and still end. The objects
        // captured by reference outlive it: get or wait is called below before they go out of
        // scope.
        auto picked = std::async(std::launch::async, [&] { launcher_model_set_rom(m.get(), c.path.c_str()); });
        // The future of std::async waits for its thread when destroyed, so returning at once would
        // hang the test itself. Opening the write end with O_NONBLOCK releases a reader that is
        // waiting and fails at once when there is none, and so cannot block in its turn.
        if (picked.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
            // A writer lets the waiting open go, so the test can end.
            const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            picked.wait();
            if (fd >= 0) ::close(fd);
            FAIL() << "picking the media waited on the FIFO";
        }
        // Besides waiting, get throws again here whatever the picking threw, so an exception on
        // the other thread fails the test.
        picked.get();
        EXPECT_STREQ(m->size_text, "--");
        if (c.explanation) {
            EXPECT_STREQ(m->explanation, c.explanation);
        }
    }
}

// What the host fills, passed through the model untouched by the player,
// reads back as it was filled.
TEST(LauncherRecords, HostRoundTripThroughTheModel) {
    HostRunSettings s;
    FennrelV4::UserSettings u;
    u.window_width = 1280;
    u.fullscreen = 1;
    u.aspect_width = 16;
    u.aspect_height = 9;
    u.port_device[0] = "keyboard";
    u.port_deadzone[0] = 6553;
    u.renderer = PSX_RENDERER_OPENGL;
    u.has_renderer = true;
    u.vsync = 0;
    u.frame_interpolation = true;
    u.frame_interpolation_fps = 120;
    u.fast_forward_speed = 2.5;
    u.fast_forward_mode = true;
    u.enable1 = true;
    u.enable2 = false;
    u.player_name = "Ann";
    u.render_thread = true;
    u.frame_generation = true;
    u.has_internal_resolution = true;
    u.internal_resolution = -104;  // 4x: offered, so kept through the model
    u.has_spu_hq = true;
    u.spu_hq = true;
    MarlLauncherCSettings filled;
    // The host turns its settings into the launcher's record; the model is initialised from that,
    // and nothing is changed before the commit below. A difference at the end can therefore only
    // come from the model.
    host_fill_launcher_record(u, s, nullptr, filled);
    EXPECT_EQ(filled.spu_hq, 1);
    MarlLauncherCGameInfo* info = host_launcher_game_info(s, nullptr);
    auto m = new_model();
    launcher_model_init(m.get(), &filled, info, nullptr);
    MarlLauncherCSettings committed;
    // Filled with a pattern first, so a field that the commit leaves unwritten holds garbage and
    // shows up in the comparisons, where zeros might have matched by chance.
    std::memset(&committed, 0xAB, sizeof committed);
    launcher_model_commit(m.get(), &committed);
    FennrelV4::UserSettings a, b;
    // Both records are read back by the same host function. What that conversion itself rounds or
    // drops falls on both sides alike, so comparing a with b tests the model alone.
    host_read_launcher_record(filled, s, nullptr, "", a);
    host_read_launcher_record(committed, s, nullptr, "", b);
    EXPECT_EQ(a.fullscreen, b.fullscreen);
    EXPECT_EQ(a.aspect_width, b.aspect_width);
    EXPECT_EQ(a.aspect_height, b.aspect_height);
    EXPECT_EQ(a.port_device[0], b.port_device[0]);
    EXPECT_EQ(a.port_mode[0], b.port_mode[0]);
    EXPECT_EQ(a.port_deadzone[0], b.port_deadzone[0]);
    EXPECT_EQ(a.window_width, b.window_width);
    EXPECT_EQ(a.renderer, b.renderer);
    EXPECT_EQ(a.render_thread, b.render_thread);
    EXPECT_EQ(a.present_thread, b.present_thread);
    EXPECT_EQ(a.frame_generation, b.frame_generation);
    EXPECT_EQ(a.vsync, b.vsync);
    // Checked against the values set at the top and not only against the other record: a setting
    // lost on both roads would otherwise compare equal.
    EXPECT_TRUE(b.has_internal_resolution);
    EXPECT_EQ(b.internal_resolution, -104);
    EXPECT_EQ(a.frame_interpolation, b.frame_interpolation);
    EXPECT_EQ(a.frame_interpolation_fps, b.frame_interpolation_fps);
    EXPECT_EQ(a.rewind_pad, b.rewind_pad);
    EXPECT_EQ(a.save_state_menu_pad, b.save_state_menu_pad);
    EXPECT_EQ(a.fast_forward_pad, b.fast_forward_pad);
    EXPECT_EQ(a.fast_forward_toggle_pad, b.fast_forward_toggle_pad);
    EXPECT_EQ(a.fast_forward_speed, b.fast_forward_speed);
    EXPECT_EQ(a.fast_forward_mode, b.fast_forward_mode);
    EXPECT_EQ(a.enable1, b.enable1);
    EXPECT_EQ(a.enable2, b.enable2);
    EXPECT_EQ(a.multitap, b.multitap);
    EXPECT_EQ(a.multitap_analog, b.multitap_analog);
    EXPECT_EQ(a.language, b.language);
    EXPECT_EQ(a.player_name, b.player_name);
    EXPECT_EQ(a.skip_launcher, b.skip_launcher);
    EXPECT_TRUE(b.has_spu_hq);
    EXPECT_TRUE(b.spu_hq);
    EXPECT_EQ(filled.record_replay, committed.record_replay);
    EXPECT_EQ(filled.disc_number, committed.disc_number);
    // The arrays are compared whole, not as strings, so the bytes after each text's end have to
    // come through unchanged too.
    EXPECT_EQ(std::memcmp(filled.memcard_path, committed.memcard_path, sizeof filled.memcard_path), 0);
    EXPECT_EQ(std::memcmp(filled.input_device_name, committed.input_device_name, sizeof filled.input_device_name), 0);
}

// A value settings.toml holds that no step of its row does (an aspect of
// 16:10, a language code the game does not list) is shown as it stands and
// reads back unchanged while the row is left alone; the first step goes to
// the offered steps, and that step is what reads back.
TEST(LauncherRecords, RowsOffTheirStepsShowTheValueInForce) {
    FennrelV4::GameConfig game;
    game.runtime.languages = {{"en", "English"}, {"fr", "French"}};
    struct Case {
        const char* name;
        int32_t aspect_w, aspect_h;
        const char* language;
        int aspect_steps, language_steps;
        const char* aspect_label;
        const char* window_label;
        const char* language_label;
        int32_t read_w, read_h;
        const char* read_language;
    };
    // The window's height follows from the width of 1280 and the ratio, rounded down: 1280 * 10 /
    // 16 = 800, and 1280 * 9 / 21 = 548.57 gives 548. From 16:10 the first step is the next wider
    // one, 16:9; from 32:9 there is none wider, so it starts over at 4:3. A ratio of 8:6 equals
    // 4:3, is shown as that step and reads back in its terms.
    const Case cases[] = {
        {"left alone", 16, 10, "xx", 0, 0, "16:10", "1280 \xC3\x97 800", "xx", 16, 10, "xx"},
        {"one step each", 16, 10, "xx", 1, 1, "16:9 (Widescreen)", "1280 \xC3\x97 720", "English", 16, 9, "en"},
        {"two steps each", 16, 10, "xx", 2, 2, "21:9 (Ultrawide)", "1280 \xC3\x97 548", "French", 21, 9, "fr"},
        {"wider than every step", 32, 9, "fr", 0, 0, "32:9", "1280 \xC3\x97 360", "French", 32, 9, "fr"},
        {"wider than every step, one step", 32, 9, "fr", 1, 1, "4:3 (Native)", "1280 \xC3\x97 960", "English", 4, 3,
         "en"},
        {"on the steps", 16, 9, "en", 1, 0, "21:9 (Ultrawide)", "1280 \xC3\x97 548", "English", 21, 9, "en"},
        {"a ratio written otherwise", 8, 6, "en", 0, 0, "4:3 (Native)", "1280 \xC3\x97 960", "English", 4, 3, "en"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HostRunSettings s;
        s.language = c.language;
        FennrelV4::UserSettings u;
        u.window_width = 1280;
        u.aspect_width = c.aspect_w;
        u.aspect_height = c.aspect_h;
        MarlLauncherCSettings filled;
        host_fill_launcher_record(u, s, &game, filled);
        MarlLauncherCGameInfo* info = host_launcher_game_info(s, &game);
        auto m = new_model();
        launcher_model_init(m.get(), &filled, info, nullptr);
        // The steps are taken through the same calls a row uses, so a count of 0 leaves the row as
        // filled and tests the "left alone" half of the rule.
        for (int i = 0; i < c.aspect_steps; ++i) launcher_model_cycle_aspect(m.get(), 0);
        for (int i = 0; i < c.language_steps; ++i) launcher_model_cycle_language(m.get(), 0);
        EXPECT_STREQ(launcher_model_aspect_label(m.get()), c.aspect_label);
        EXPECT_STREQ(launcher_model_window_size_label(m.get()), c.window_label);
        EXPECT_STREQ(launcher_model_language_label(m.get()), c.language_label);
        MarlLauncherCSettings committed;
        launcher_model_commit(m.get(), &committed);
        FennrelV4::UserSettings back;
        host_read_launcher_record(committed, s, &game, "", back);
        EXPECT_EQ(back.aspect_width, c.read_w);
        EXPECT_EQ(back.aspect_height, c.read_h);
        // The language is marked as present even when the row was left alone; it is the code kept
        // with it, "xx", that must not have changed.
        EXPECT_TRUE(back.has_language);
        EXPECT_EQ(back.language, c.read_language);
    }
}

// Player 1's named gamepad (settings.toml's p1_device, a pad's GUID) follows
// the player's own picks on the controller page: another named pad replaces
// it, any other source drops it. The launcher taking a pad by itself, or a
// gamepad reached by cycling the sources, names no pad of the player's.
TEST(LauncherRecords, PlayerOnePadFollowsThePlayersPick) {
    static const char kPadA[] = "030000005e0400008e02000010010000";
    static const char kPadB[] = "050000004c050000cc09000000810000";
    struct Pick {
        int source;
        const char* guid;  // null: the source alone
        bool chosen;       // the player's pick, else the launcher's own
    };
    struct Case {
        const char* what;
        std::vector<Pick> picks;
        int cycles;  // the source cycled this many times after the picks
        const char* p1_device;
    };
    // Sources are numbers: 0 none, 1 the keyboard, 2 a gamepad. One cycle from the gamepad reaches
    // the mouse and five come round to a gamepad again, but the name is lost on the way, so the
    // last case reads back as plain "gamepad" and not as the second pad.
    const Case cases[] = {
        {"untouched", {}, 0, kPadA},
        {"another pad", {{2, kPadB, true}}, 0, kPadB},
        {"there and back", {{2, kPadB, true}, {2, kPadA, true}}, 0, kPadA},
        {"the launcher takes a pad", {{2, kPadB, false}}, 0, kPadA},
        {"the keyboard", {{1, nullptr, true}}, 0, "keyboard"},
        {"no source", {{2, kPadB, true}, {0, nullptr, true}}, 0, "none"},
        {"a gamepad without a name", {{2, nullptr, true}}, 0, "gamepad"},
        {"a pointer", {{2, kPadB, true}}, 1, "mouse"},
        {"cycled round to a gamepad", {{2, kPadB, true}}, 5, "gamepad"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HostRunSettings s;
        FennrelV4::UserSettings u;
        u.port_device[0] = kPadA;
        MarlLauncherCSettings filled;
        host_fill_launcher_record(u, s, nullptr, filled);
        // Checks the starting point: a GUID in the settings must arrive as a gamepad with its name
        // kept, or the "untouched" case would prove nothing.
        ASSERT_EQ(filled.input_source[0], 2);
        ASSERT_STREQ(filled.input_device_name, kPadA);
        MarlLauncherCGameInfo* info = host_launcher_game_info(s, nullptr);
        auto m = new_model();
        launcher_model_init(m.get(), &filled, info, nullptr);
        for (const Pick& p : c.picks) {
            // Compares pointers and not texts, which works because the table's entries point to
            // the same two arrays. It gives the second pad device index 1, and the first, or none,
            // index 0.
            const int device = p.guid == kPadB ? 1 : 0;
            // The two calls take the same arguments and differ in meaning: choose_source is the
            // player's own pick and changes the named pad, while set_source is the launcher taking
            // a device and must leave that name alone.
            if (p.chosen) launcher_model_choose_source(m.get(), 0, p.source, device, "Pad", p.guid);
            else launcher_model_set_source(m.get(), 0, p.source, device, "Pad", p.guid);
        }
        for (int i = 0; i < c.cycles; ++i) launcher_model_cycle_player_src(m.get(), 0);
        MarlLauncherCSettings committed;
        launcher_model_commit(m.get(), &committed);
        FennrelV4::UserSettings back;
        host_read_launcher_record(committed, s, nullptr, "", back);
        EXPECT_TRUE(back.has_port_device[0]);
        EXPECT_EQ(back.port_device[0], c.p1_device);
    }
}

// The other ports' sources come from settings.toml and go back only where
// the player changed them on the controller page.
TEST(LauncherRecords, OtherPortsSourcesGoBackWhenChanged) {
    // Array index 1 is port 2, and so on: the ports are counted from 1 in the comments and from 0
    // in the records.
    HostRunSettings s;
    FennrelV4::UserSettings u;
    u.port_device[1] = "keyboard";
    u.port_device[2] = "none";
    u.port_device[3] = "DualShock 4";
    MarlLauncherCSettings filled;
    host_fill_launcher_record(u, s, nullptr, filled);
    EXPECT_EQ(filled.input_source[1], 1);
    EXPECT_EQ(filled.input_source[2], 0);
    EXPECT_EQ(filled.input_source[3], 2);
    // A copy with the player's changes, while `filled` stays as the launcher was opened with. The
    // carry below finds the changed rows by comparing the two, so both must come from the same
    // fill.
    MarlLauncherCSettings record = filled;
    record.input_source[2] = 1;   // port 3 to the keyboard
    record.input_source[4] = 2;   // port 5 to a gamepad
    record.deadzone[1] = 40;      // dead zones are not carried
    FennrelV4::UserSettings back = u;
    host_carry_launcher_registry(record, filled, back);
    // The has_ flags mark what is to be written back. Port 2 was not changed, so its flag stays
    // off although the settings hold a device for it.
    EXPECT_FALSE(back.has_port_device[1]);
    EXPECT_TRUE(back.has_port_device[2]);
    EXPECT_EQ(back.port_device[2], "keyboard");
    EXPECT_FALSE(back.has_port_device[3]);
    // The record's source number says only that it is a gamepad. Writing back a row left alone
    // would turn the device's name into plain "gamepad", which is why unchanged rows are not
    // carried.
    EXPECT_EQ(back.port_device[3], "DualShock 4");
    EXPECT_TRUE(back.has_port_device[4]);
    EXPECT_EQ(back.port_device[4], "gamepad");
    EXPECT_FALSE(back.has_port_deadzone[1]);
    // Unchanged, nothing is named.
    FennrelV4::UserSettings same = u;
    // The same record on both sides means no change, and comparing the whole settings also catches
    // a field touched beyond the ports.
    host_carry_launcher_registry(filled, filled, same);
    EXPECT_EQ(same, u);
}

// A chord settings.toml holds in a form the run refuses ("L1+R1", a mask
// out of range) is named at start and shown as the chord the run uses
// instead; closing the launcher keeps the player's line as it stands, and
// only a chord the player picks on the row replaces it.
TEST(LauncherRecords, RefusedChordIsKeptUntilTheRowChanges) {
    struct Case {
        const char* what;
        int32_t picked;  // the rewind row's new chord, or -1 when left alone
        const char* rewind_line;
    };
    const Case cases[] = {
        {"left alone", -1, "rewind_pad = \"L1+R1\"\n"},
        {"a chord picked", 1008, "rewind_pad = 1008\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fennrel_test::TempFolder dir("launcher_refused_chord");
        const fs::path p = dir.path() / "settings.toml";
        // Two of the three chords are in a form the loader refuses, a text and a mask that is too
        // large, hence the two problems expected below; 1016 is a good one and shows that an
        // accepted line is kept as well.
        model_write_bytes(p.string(), "[hotkeys]\nrewind_pad = \"L1+R1\"\nfast_forward_pad = 99999999\n"
                                      "save_state_menu_pad = 1016\n");
        HostRunSettings s;  // the run's chords: the defaults in place of the refused ones
        s.hotkey_pad[HOST_HOTKEY_SAVE_STATE_MENU] = 1016;
        std::vector<FennrelV4::SettingsProblem> refused;
        const FennrelV4::UserSettings file = FennrelV4::load_user_settings(p, &refused);
        ASSERT_EQ(refused.size(), 2u);
        FennrelV4::UserSettings u = file;
        // The launcher is to show the chords in force, so the run's values go over the refused
        // ones, each marked as present. `file` keeps what was loaded and is needed later to tell
        // the two apart.
        u.has_rewind_pad = u.has_save_state_menu_pad = u.has_fast_forward_pad = u.has_fast_forward_toggle_pad = true;
        u.rewind_pad = s.hotkey_pad[HOST_HOTKEY_REWIND];
        u.save_state_menu_pad = s.hotkey_pad[HOST_HOTKEY_SAVE_STATE_MENU];
        u.fast_forward_pad = s.hotkey_pad[HOST_HOTKEY_FAST_FORWARD];
        u.fast_forward_toggle_pad = s.hotkey_pad[HOST_HOTKEY_FAST_FORWARD_TOGGLE];
        MarlLauncherCSettings filled;
        host_fill_launcher_record(u, s, nullptr, filled);
        MarlLauncherCSettings record = filled;
        if (c.picked >= 0) record.shortcut_pads[0] = c.picked;
        // `shown` is the untouched record read back and `back` the one the player leaves. Reading
        // both through the same function makes a difference between them the player's doing and
        // not the conversion's.
        FennrelV4::UserSettings shown = u, back = u;
        host_read_launcher_record(filled, s, nullptr, "", shown);
        host_read_launcher_record(record, s, nullptr, "", back);
        // Rows equal in `shown` and `back` go back to what the file holds, the refused ones
        // included. The settings as opened and as they are now are the same object here, because
        // nobody else wrote the file meanwhile. This must come before the save, or the run's
        // defaults would replace the player's lines.
        host_keep_untouched_launcher_rows(shown, file, file, refused, FennrelV4::ResolvedOptions{}, back);
        ASSERT_TRUE(FennrelV4::save_user_settings(p, back));
        const std::string saved = model_read_all(p.string());
        EXPECT_NE(saved.find(c.rewind_line), std::string::npos) << saved;
        // Expected in both cases: picking a rewind chord must not disturb another row's refused
        // line.
        EXPECT_NE(saved.find("fast_forward_pad = 99999999\n"), std::string::npos) << saved;
        EXPECT_NE(saved.find("save_state_menu_pad = 1016\n"), std::string::npos) << saved;
    }
}

// Two launchers open at once: a row one of them saved while the other was
// open is not put back by the other's closing with the row left alone; a
// row the player changed there is the player's.
TEST(LauncherRecords, RowSavedByAnotherLauncherMeanwhileIsKept) {
    struct Case {
        const char* what;
        int32_t meanwhile;  // the width the other launcher saved, or 0 for none
        int32_t picked;     // this launcher's Window size row, or 0 when left alone
        int32_t want;
    };
    const Case cases[] = {
        {"nothing saved meanwhile", 0, 0, 1280},
        {"saved meanwhile, left alone here", 1600, 0, 1600},
        {"saved meanwhile, changed here", 1600, 1920, 1920},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fennrel_test::TempFolder dir("launcher_two_open");
        const fs::path p = dir.path() / "settings.toml";
        model_write_bytes(p.string(), "[video]\nwindow_width = 1280\n[controller]\np2_device = \"keyboard\"\n");
        // The file as it was when this launcher opened. It is kept apart from the copy loaded
        // before saving, since the difference between the two is what another launcher did.
        const FennrelV4::UserSettings opened = FennrelV4::load_user_settings(p);
        HostRunSettings s;
        FennrelV4::UserSettings u = opened;
        MarlLauncherCSettings filled;
        host_fill_launcher_record(u, s, nullptr, filled);
        MarlLauncherCSettings record = filled;
        if (c.picked) record.window_width = c.picked;
        if (c.meanwhile) {
            // The other launcher starts from the same file and changes two rows, the width and
            // port 2's device, so the test can tell a row that is contested from one that is not.
            FennrelV4::UserSettings other = opened;
            other.window_width = c.meanwhile;
            other.port_device[1] = "none";
            ASSERT_TRUE(FennrelV4::save_user_settings(p, other));
        }
        FennrelV4::UserSettings shown = u, back = u;
        host_read_launcher_record(filled, s, nullptr, "", shown);
        host_read_launcher_record(record, s, nullptr, "", back);
        // Loaded again just before saving, after the other launcher's save. With the copy from the
        // opening in its place, the other's width of 1600 would be lost and 1280 written back.
        const FennrelV4::UserSettings file = FennrelV4::load_user_settings(p);
        host_keep_untouched_launcher_rows(shown, opened, file, {}, FennrelV4::ResolvedOptions{}, back);
        ASSERT_TRUE(FennrelV4::save_user_settings(p, back));
        const FennrelV4::UserSettings saved = FennrelV4::load_user_settings(p);
        EXPECT_EQ(saved.window_width, c.want);
        // This launcher leaves port 2 alone in all three cases, so the other's "none" must stand
        // even where the window width is decided by the player's change here.
        EXPECT_EQ(saved.port_device[1], c.meanwhile ? "none" : "keyboard");
    }
}

TEST(LauncherSidecar, AtomicOneLineFiles) {
    fennrel_test::TempFolder dir("launcher_sidecar");
    const std::string p = (dir.path() / "rom.cfg").string();
    ASSERT_TRUE(launcher_sidecar_write(p.c_str(), "/games/a.sfc"));
    EXPECT_EQ(model_read_all(p), "/games/a.sfc\n");
    std::string line;
    // Only the first line counts, and the blanks and the carriage return around it are taken off,
    // so a file edited by hand with other line ends still gives a usable path.
    model_write_bytes(p, "  /games/b.sfc \r\nsecond\n");
    ASSERT_TRUE(launcher_sidecar_read(p.c_str(), line));
    EXPECT_EQ(line, "/games/b.sfc");
    // Writing an empty text removes the file and does not leave an empty one, so nothing is
    // remembered. The last check shows that a folder that does not exist is a failure and is not
    // created.
    EXPECT_TRUE(launcher_sidecar_write(p.c_str(), ""));
    EXPECT_FALSE(fs::exists(p));
    EXPECT_FALSE(launcher_sidecar_write((dir.path() / "no/such/dir/rom.cfg").c_str(), "x"));
}

// The setup's one-line files go to the program's folder as the host sees
// it (beside its config.ini: for a program started through a link, the
// link's folder), never beside the resolved executable; the next start
// finds the disc there.
TEST(LauncherSidecar, SetupFilesBesideTheProgramsFolder) {
    fennrel_test::TempFolder dir("launcher_sidecar_dir");
    const std::string disc = (dir.path() / "game.cue").string(), config = (dir.path() / "config.ini").string();
    model_write_bytes(disc, "x");
    const fs::path beside_exe = fs::path(launcher_exe_folder()) / "disc.cfg";
    // The folder of the test's own executable may already hold such a file, so the test notes
    // whether it is there and later asks only that this has not changed.
    const bool was_there = fs::exists(beside_exe);
    MarlLauncherCGameInfo g{};
    g.system_name = "PLAYSTATION";
    g.config_path = config.c_str();
    EXPECT_EQ(launcher_exe_folder(&g), dir.path().string());
    auto m = new_model();
    launcher_model_init(m.get(), nullptr, &g, disc.c_str());
    lm_persist_setup_sidecars(m.get());
    EXPECT_EQ(model_read_all((dir.path() / "disc.cfg").string()), disc + "\n");
    EXPECT_EQ(fs::exists(beside_exe), was_there) << "nothing written beside " << beside_exe;
    // Relative names, so these are files in the working folder. They are cleared so that the path
    // found next cannot have come from there; removing a file that does not exist is no error.
    fs::remove("disc.cfg");
    fs::remove("rom.cfg");
    fs::remove("bios.cfg");
    char out[1024];
    ASSERT_EQ(lm_load_cached_rom_path(&g, nullptr, out), 1);
    EXPECT_EQ(std::string(out), disc);
}

// The disc played last, renamed or removed since: the game panel says so
// (PLAY needs a disc and stays off), and a disc that is there names nothing.
TEST(LauncherSidecar, RememberedDiscThatIsGoneIsNamed) {
    fennrel_test::TempFolder dir("launcher_gone_disc");
    const std::string config = (dir.path() / "config.ini").string();
    // This name is only remembered and no file is made for it, while here.cue is written, so the
    // two differ in nothing but being there.
    const std::string gone = (dir.path() / "renamed since.cue").string();
    const std::string here = (dir.path() / "here.cue").string();
    model_write_bytes(here, "x");
    MarlLauncherCGameInfo g{};
    g.system_name = "PLAYSTATION";
    g.config_path = config.c_str();
    struct Case {
        const char* what;
        std::string remembered;
        const char* media;  // the disc the host hands over, or null
        bool has_media;
        std::string note;
    };
    // The note appears only when there is no disc to play. In the last case the remembered disc is
    // gone as well, but the host hands over another, so there is nothing for the player to choose
    // and nothing is said.
    const Case cases[] = {
        {"gone", gone, nullptr, false,
         "The last disc, " + gone + ", is no longer there (moved, renamed or removed). Browse For Disc to choose it "
         "again."},
        {"there", here, nullptr, true, ""},
        {"gone, another disc handed over", gone, here.c_str(), true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Written before init, because that is when the model looks up the remembered disc beside
        // config.ini.
        model_write_bytes(dir.path() / "disc.cfg", c.remembered + "\n");
        auto m = new_model();
        launcher_model_init(m.get(), nullptr, &g, c.media);
        EXPECT_EQ(m->has_media != 0, c.has_media);
        char note[512];
        int warning = -1;
        launcher_model_disc_note(m.get(), note, sizeof note, &warning);
        EXPECT_EQ(std::string(note), c.note);
    }
}

TEST(LauncherModel, LaunchSequenceAndStartSlotSwitchesTheDisc) {
    fennrel_test::TempFolder dir("launcher_launch");
    const std::string d1 = (dir.path() / "a1.cue").string(), d2 = (dir.path() / "a2.cue").string();
    model_write_bytes(d1, "x");
    model_write_bytes(d2, "x");
    const MarlLauncherCDisc discs[2] = {{1, nullptr, d1.c_str()}, {2, nullptr, d2.c_str()}};
    MarlLauncherCGameInfo g{};
    g.system_name = "PLAYSTATION";
    g.discs = discs;
    g.disc_count = 2;
    g.replay_recording_offered = 1;
    auto m = new_model();
    launcher_model_init(m.get(), nullptr, &g, d1.c_str());
    launcher_model_launch_request(m.get());
    // A second press of Play while a launch is under way must not start it over or advance it: the
    // state stays 1.
    launcher_model_launch_request(m.get());
    EXPECT_EQ(m->launch_state, 1);
    // The launch is not due at the first asking; a later one lets it go, provided no other action
    // is pending. Asking changes the state, so these checks depend on their order.
    EXPECT_FALSE(launcher_model_launch_due(m.get()));
    m->action = 2;  // a pending quit holds the launch
    EXPECT_FALSE(launcher_model_launch_due(m.get()));
    m->action = 0;
    EXPECT_TRUE(launcher_model_launch_due(m.get()));
    launcher_model_launch_finish(m.get(), 0);
    EXPECT_FALSE(launcher_model_launch_announced(m.get()));
    // The first entry can be started from and was made on disc 2, while disc 1 is the one
    // selected; the second is of a kind that cannot be selected. The two-disc roster above is
    // needed for the switch.
    LauncherStartEntry e[2]{};
    e[0].kind = 1, e[0].slot = 4, e[0].disc = 2;
    e[1].kind = 7;
    launcher_model_set_start_entries(m.get(), e, 2, nullptr);
    m->settings.record_replay = 1;
    // Unlike choosing an entry in the roster test, this also moves to the save's disc. It turns
    // replay recording off as well, as the two exclude each other; the toggle further down shows
    // the other direction, where recording drops the chosen start.
    launcher_model_select_start(m.get(), 0);
    EXPECT_EQ(launcher_model_disc_selected(m.get()), 1);
    EXPECT_STREQ(launcher_model_rom_path(m.get()), d2.c_str());
    EXPECT_EQ(launcher_model_start_selected(m.get()), 0);
    EXPECT_EQ(m->settings.record_replay, 0);
    int32_t slot = -1;
    EXPECT_EQ(launcher_model_start_handover(m.get(), &slot, nullptr), 1);
    EXPECT_EQ(slot, 4);
    launcher_model_toggle_record_replay(m.get());
    EXPECT_EQ(launcher_model_start_selected(m.get()), -1);
    launcher_model_select_start(m.get(), 1);  // not selectable
    EXPECT_EQ(launcher_model_start_selected(m.get()), -1);
    // Far beyond the two entries set above: an index out of range is ignored and leaves the
    // selection at none.
    launcher_model_select_start(m.get(), 48);
    EXPECT_EQ(launcher_model_start_selected(m.get()), -1);
}

// The entry's steps after the frame loop, by the action the loop left.
TEST(LauncherEntry, FinishCodes) {
    auto m = new_model();
    auto settings = std::make_unique<MarlLauncherCSettings>();
    MarlLauncherCGameInfo g{};
    g.system_name = "PLAYSTATION";
    LauncherEntryRun run{};
    run.model = m.get();
    // Action 1 ends in 0 with the disc handed over. Actions 2 and 0 both end in 1, where the
    // settings are still committed but no disc is. A regional disc ends in 4 with nothing written
    // to the caller's record.
    struct Case {
        int32_t action;
        int32_t regional;
        int32_t want;
        bool touched;
    } cases[] = {{1, 0, 0, true}, {2, 0, 1, true}, {0, 0, 1, true}, {1, 1, 4, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action);
        launcher_model_init(m.get(), nullptr, &g, "/discs/game.cue");
        // Taken after init and before the volume is changed below, so the run can see what the
        // player changed.
        run.baseline = m->settings;
        m->action = c.action;
        m->regional_take = c.regional;
        m->settings.volume = 42;
        *settings = MarlLauncherCSettings{};
        // Set beforehand so that the check at the end means something: leaving without a launch
        // has to clear a match that the caller's record still holds.
        settings->netplay_launch.valid = 1;
        char out[64] = "untouched";
        EXPECT_EQ(launcher_entry_finish(&run, settings.get(), &g, "/fallback.cue", out, sizeof out), c.want);
        EXPECT_EQ(settings->volume, c.touched ? 42 : 0);
        // The model's own disc is handed over, not the fallback path. The buffer starts as
        // "untouched", so any write to it on the other outcomes would show.
        EXPECT_STREQ(out, c.want == 0 ? "/discs/game.cue" : "untouched");
        if (c.want == 1) {
            EXPECT_EQ(settings->netplay_launch.valid, 0);
        }
    }
    // With nothing to work on the entry ends as if the player had left, and writes through none of
    // the null pointers.
    EXPECT_EQ(launcher_entry_finish(nullptr, nullptr, nullptr, nullptr, nullptr, 0), 1);
}
