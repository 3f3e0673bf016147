// The launcher window's parts that run without a display: the built-in
// picker, the open-file filter, the play action and the mod commit job, the
// folder links, the window fit, asset paths, the panel registry and the
// gamepads (on SDL virtual joysticks).
#include <gtest/gtest.h>

#include <stdexcept>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "launcher/model/model.h"
#include "launcher/window/commit_job.h"
#include "launcher/window/debug_script.h"
#include "launcher/window/gamepads.h"
#include "launcher/window/native_pickers.h"
#include "launcher/window/pickers.h"
#include "launcher/window/platform_window.h"
#include "launcher/window/screens.h"
#include "platform/sdl/sdl_library.h"
#include "hostile_files.h"
#include "temp_folder.h"

namespace fs = std::filesystem;
using namespace fennrel::launcher_window;

namespace {

// Drives the launcher window code through its functions and compares the answers with small tables
// of expected values. Much of what it touches is shared by the whole process: the picker behind
// builtin_picker(), the static members of FakeProvider, the published commit state and the KTL_
// environment variables. Fixtures and tests therefore put that state back before the next test
// reads it. Mod commits go through queue or launch, then start, then wait_done, and their results
// are read after that. Debug scripts are placed in KTL_SCRIPT, parsed by launcher_debug_init and
// then run one step per call.
void touch(const fs::path& p) { std::ofstream(p) << "x"; }

// ---- Built-in picker ----

TEST(BuiltinPicker, PatternsMatchTheFileNameIgnoringCase) {
    // An empty list, an empty pattern, "*" and "*.*" accept a name without a dot. "*cue" is a
    // plain suffix, so "rescue" matches, while "*.cue" needs the dot and refuses a file called
    // "cue". The names are given as whole paths, but the patterns are held against the last part.
    const struct {
        std::vector<std::string> patterns;
        const char* name;
        bool match;
    } cases[] = {
        {{}, "anything.xyz", true},
        {{"*.cue", "*.bin"}, "/d/Game.CUE", true},
        {{"*.cue", "*.bin"}, "/d/game.cue.txt", false},
        {{"*.*"}, "/d/noext", true},
        {{"*"}, "/d/noext", true},
        {{""}, "/d/noext", true},
        {{"*cue"}, "/d/rescue", true},
        {{"card.mcd"}, "/d/CARD.MCD", true},
        {{"*.cue"}, "/d/cue", false},
    };
    for (const auto& c : cases) EXPECT_EQ(builtin_picker_matches(c.name, c.patterns), c.match) << c.name;
}

TEST(BuiltinPicker, ListsFoldersFirstThenMatchingFilesByName) {
    fennrel_test::TempFolder dir("lwin_picker_");
    // A folder whose name fits the pattern: it has to come out among the folders, and still does
    // when the patterns are applied to files.
    fs::create_directory(dir.path() / "x.cue");
    fs::create_directory(dir.path() / "Alpha");
    touch(dir.path() / "b.CUE");
    touch(dir.path() / "a.bin");
    touch(dir.path() / "game.cue.txt");
    touch(dir.path() / "ab.cue");
    std::vector<PickerEntry> list;
    ASSERT_TRUE(builtin_picker_list(dir.path().string(), 0, {"*.cue", "*.bin"}, list));
    std::vector<std::string> names;
    for (const PickerEntry& e : list) names.push_back((e.folder ? "[Folder] " : "") + e.path.filename().string());
    // "game.cue.txt" is dropped because the match must reach the end of the name, and "b.CUE" is
    // kept despite its capitals.
    EXPECT_EQ(names, (std::vector<std::string>{"[Folder] Alpha", "[Folder] x.cue", "a.bin", "ab.cue", "b.CUE"}));
    // The same vector is passed again. A size of 2 shows that the five earlier entries were
    // replaced, not added to.
    ASSERT_TRUE(builtin_picker_list(dir.path().string(), 2, {"*.cue"}, list));
    EXPECT_EQ(list.size(), 2u);  // folder mode: folders only
    // A folder that can't be listed gives false and also empties the vector, so a caller can't go
    // on showing the previous folder's entries.
    EXPECT_FALSE(builtin_picker_list((dir.path() / "missing").string(), 0, {}, list));
    EXPECT_TRUE(list.empty());
}

// The PlayStation disc picker lists every kind of image the run mounts (an
// .iso or .img other tools make included) and names them in its label.
TEST(BuiltinPicker, ThePlayStationDiscPickerListsEveryImageTheRunMounts) {
    const LauncherSystemProfile* psx = launcher_system_profiles();
    ASSERT_STREQ(psx->id, "psx");
    fennrel_test::TempFolder dir("lwin_picker_psx_");
    // The names stand in the order the picker must return, which ignores case: by plain bytes the
    // capital D would come before "a.cue". The two escaped bytes are one accented letter in UTF-8,
    // so this also covers a name outside ASCII and with a space.
    const std::vector<std::string> images = {"a.cue", "b.bin", "c.img", "D\xC3\xA9mo Game.iso", "e.car", "f.chd"};
    for (const std::string& f : images) touch(dir.path() / f);
    touch(dir.path() / "notes.txt");
    std::vector<PickerEntry> list;
    ASSERT_TRUE(builtin_picker_list(dir.path().string(), 0,
                                    std::vector<std::string>(psx->media_patterns, psx->media_patterns + psx->media_pattern_count),
                                    list));
    std::vector<std::string> names;
    for (const PickerEntry& e : list) names.push_back(e.path.filename().string());
    EXPECT_EQ(names, images);
    for (const char* ext : {".cue", ".bin", ".img", ".iso", ".car", ".chd"})
        EXPECT_NE(std::string(psx->media_picker_label).find(ext), std::string::npos) << ext;
}

class PickerState : public ::testing::Test {
protected:
    // The picker is a single object for the process, and a test may end with a pick still open.
    // Replacing the state keeps its kind, patterns and typed name out of the next test.
    void TearDown() override { builtin_picker() = BuiltinPickerState{}; }
    static void open(int kind, const fs::path& folder, std::vector<std::string> patterns, int* calls, std::string* got) {
        PickRequest r;
        r.kind = kind;
        r.start_path = folder.string();
        r.patterns = std::move(patterns);
        // The lambda copies the two pointers, not the values, so the caller's counter and string
        // must outlive the pick. A null path is stored as "(null)" to tell a cancelled pick from
        // an empty path.
        r.completion = [calls, got](const char* path) {
            ++*calls;
            *got = path ? path : "(null)";
        };
        open_builtin_picker(nullptr, std::move(r));
    }
};

TEST_F(PickerState, OverwriteNeedsASecondPressAndEditingDisarmsIt) {
    fennrel_test::TempFolder dir("lwin_picker_");
    touch(dir.path() / "out.mcd");
    int calls = 0;
    std::string got;
    // Kind 1 is the save mode, the one in which a file that exists must be confirmed twice.
    open(1, dir.path(), {"*.mcd"}, &calls, &got);
    BuiltinPickerState& g = builtin_picker();
    EXPECT_STREQ(g.title, "Save file");
    EXPECT_EQ(g.folder, dir.path().string());
    std::strcpy(g.name, "out.mcd");
    // The first press finds out.mcd on disk, so it arms the overwrite and shows the message
    // without calling the completion. The second press, with the name unchanged, completes with
    // the full path and closes the pick.
    builtin_picker_confirm(false);
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(g.overwrite_armed);
    EXPECT_STREQ(g.message, "That file already exists. Press Overwrite to replace it.");
    builtin_picker_confirm(false);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(got, (dir.path() / "out.mcd").string());
    EXPECT_FALSE(builtin_picker().open);

    open(1, dir.path(), {}, &calls, &got);
    // An absolute path in the name field is taken with its own folder, not joined to the browsed
    // one. Its parent "nowhere" is missing, so the pick stays open with a message.
    std::strcpy(builtin_picker().name, (dir.path() / "nowhere" / "x.mcd").string().c_str());
    builtin_picker_confirm(false);
    EXPECT_STREQ(builtin_picker().message, "That folder does not exist.");
    builtin_picker().name[0] = '\0';
    builtin_picker_confirm(false);
    EXPECT_STREQ(builtin_picker().message, "Type a file name to save as.");
}

TEST_F(PickerState, OpenModeTakesOnlyAnExistingMatchingFile) {
    fennrel_test::TempFolder dir("lwin_picker_");
    touch(dir.path() / "disc.cue");
    touch(dir.path() / "notes.txt");
    int calls = 0;
    std::string got;
    // A start path naming a file: its folder is browsed and the name pre-filled.
    PickRequest r;
    r.start_path = (dir.path() / "notes.txt").string();
    r.patterns = {"*.cue"};
    r.description = "PlayStation discs";
    r.completion = [&](const char* path) {
        ++calls;
        got = path ? path : "(null)";
    };
    open_builtin_picker(nullptr, std::move(r));
    BuiltinPickerState& g = builtin_picker();
    EXPECT_EQ(g.folder, dir.path().string());
    // The field holds the full path of the start file, not just its last part.
    EXPECT_EQ(std::string(g.name), (dir.path() / "notes.txt").string());
    // notes.txt exists, so it is the pattern that refuses it. The message is built from the
    // request's description, and the completion isn't called: the count is still 1 after the valid
    // choice below.
    builtin_picker_confirm(false);
    EXPECT_STREQ(g.message, "Select an existing file matching: PlayStation discs");
    std::strcpy(g.name, (dir.path() / "disc.cue").string().c_str());
    builtin_picker_confirm(false);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(got, (dir.path() / "disc.cue").string());
    // A bare name typed in the field is the browsed folder's file, given
    // with its folder, not one of the same name in the working folder.
    touch(fs::current_path() / "disc.cue");
    // The request was moved from above, so it is assigned a fresh one before being filled again.
    // This also clears the description, which the second pick doesn't set.
    r = PickRequest{};
    r.start_path = (dir.path() / "notes.txt").string();
    r.patterns = {"*.cue"};
    r.completion = [&](const char* path) {
        ++calls;
        got = path ? path : "(null)";
    };
    open_builtin_picker(nullptr, std::move(r));
    std::strcpy(builtin_picker().name, "disc.cue");
    builtin_picker_confirm(false);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(got, (dir.path() / "disc.cue").string());
}

// With no start path the pick starts in the chosen disc's folder; the
// disc's name is offered only to a pick that takes such a file (a package
// install starts with an empty name field).
TEST_F(PickerState, TheDiscsNameIsOfferedOnlyWhereItMatches) {
    fennrel_test::TempFolder dir("lwin_picker_");
    touch(dir.path() / "My Demo.cue");
    auto m = std::make_unique<LauncherModel>();
    std::snprintf(m->media_path, sizeof m->media_path, "%s", (dir.path() / "My Demo.cue").c_str());
    const struct {
        std::vector<std::string> patterns;
        std::string name;
    } cases[] = {
        {{"*.psxmod", "*.zip"}, ""},
        {{"*.cue"}, (dir.path() / "My Demo.cue").string()},
    };
    // Both picks open in the disc's folder, and what differs is the name: "*.psxmod" and "*.zip"
    // don't fit My Demo.cue, so the field stays empty, while "*.cue" gets the full path.
    for (const auto& c : cases) {
        PickRequest r;
        r.patterns = c.patterns;
        r.completion = [](const char*) {};
        open_builtin_picker(m.get(), std::move(r));
        EXPECT_EQ(std::string(builtin_picker().folder), dir.path().string());
        EXPECT_EQ(std::string(builtin_picker().name), c.name);
        // Closes this pick before the next round opens its own.
        builtin_picker_finish(nullptr);
    }
}

TEST_F(PickerState, CancelCompletesOnceWithNullAndANewPickStartsFresh) {
    fennrel_test::TempFolder dir("lwin_picker_");
    int calls = 0;
    std::string got;
    int second = 0;
    PickRequest r;
    r.kind = 2;
    r.start_path = dir.path().string();
    r.patterns = {"*.x"};
    // The completion opens another pick while the first is still being finished. This works only
    // if finishing closes the old pick before it calls out; closing afterwards would shut the new
    // pick as well.
    r.completion = [&](const char* path) {
        ++calls;
        got = path ? path : "(null)";
        PickRequest again;
        again.completion = [&](const char*) { ++second; };
        open_builtin_picker(nullptr, std::move(again));
    };
    open_builtin_picker(nullptr, std::move(r));
    EXPECT_STREQ(builtin_picker().title, "Select folder");
    builtin_picker_finish(nullptr);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(got, "(null)");
    EXPECT_TRUE(builtin_picker().open);  // the completion's own pick
    // The new request set neither patterns nor kind, so "*.x" and kind 2 from the first pick must
    // be gone.
    EXPECT_TRUE(builtin_picker().patterns.empty());
    EXPECT_EQ(builtin_picker().kind, 0);
    // Finishing the second pick reaches its own completion. The first count staying at 1 shows
    // that the old completion wasn't kept and called again.
    builtin_picker_finish(nullptr);
    EXPECT_EQ(second, 1);
    EXPECT_EQ(calls, 1);
}

// ---- Native picker filter ----

TEST(NativePicker, OpenFileFilterTakesTheWholeExtension) {
    const char* cue_bin[] = {"*.cue", "*.bin"};
    const char* upper[] = {"*.CUE"};
    const char* all[] = {"*"};
    const char* tar[] = {"*.tar.gz"};
    // The text from the last dot is what counts: archive.tar.gz ends in ".gz", which is not
    // ".tar.gz", so it is refused, and "disc.cue2" is not taken for ".cue". A dot in a folder
    // name, as in "/a.cue/game", gives the file no extension. A count of 0 accepts any file, even
    // when the pattern pointer is set.
    const struct {
        const char* const* patterns;
        int count;
        const char* path;
        bool ok;
    } cases[] = {
        {cue_bin, 2, "/g/GAME.CUE", true}, {cue_bin, 2, "/g/game", false},     {cue_bin, 2, "/g/disc.cue.txt", false},
        {cue_bin, 2, "/g/disc.cue2", false}, {upper, 1, "/g/disc.cue", true},  {all, 1, "/g/any", true},
        {tar, 1, "/g/archive.tar.gz", false}, {nullptr, 0, "/g/any", true},    {cue_bin, 0, "/g/any", true},
        {cue_bin, 2, "/a.cue/game", false},
    };
    for (const auto& c : cases) EXPECT_EQ(launcher_pick_filter_accepts(c.path, c.patterns, c.count), c.ok) << c.path;
    // Control characters are removed, not turned into spaces. The space left after "Pick" is the
    // one that followed the newline, and "a" and "disc" join where the tab was.
    EXPECT_EQ(launcher_picker_clean_text("Pick\n a\tdisc\x7f!"), "Pick adisc!");
}

// ---- Folder links ----

TEST(FolderLinks, PathsBecomeFileUrls) {
    // Dot segments are resolved first, so "/x/./y/../z" gives "/x/z". A leading double slash makes
    // the next part the host, hence two slashes after "file:" instead of three. Bytes outside
    // ASCII are escaped one by one. The colon of a drive stays when a path follows it, but is
    // escaped in a bare "C:".
    const struct {
        const char* path;
        const char* url;
    } cases[] = {
        {"/Users/a b/ROMs", "file:///Users/a%20b/ROMs"},
        {"/x/./y/../z", "file:///x/z"},
        {"//host/share", "file://host/share"},
        {"/caf\xC3\xA9", "file:///caf%C3%A9"},
        {"C:/games", "file:///C:/games"},
        {"C:", "file:///C%3A"},
    };
    for (const auto& c : cases) EXPECT_EQ(launcher_directory_path_url(c.path), c.url) << c.path;
    fennrel_test::TempFolder dir("lwin_url_");
    touch(dir.path() / "f");
    std::string url, error;
    // A regular file gets the same answer as a missing folder, while an empty path has a message
    // of its own.
    EXPECT_FALSE(launcher_directory_url((dir.path() / "f").string().c_str(), url, error));
    EXPECT_EQ(error, "The selected folder does not exist.");
    EXPECT_FALSE(launcher_directory_url("", url, error));
    EXPECT_EQ(error, "No folder selected.");
    EXPECT_TRUE(launcher_directory_url(dir.path().string().c_str(), url, error));
    EXPECT_EQ(url, launcher_directory_path_url(dir.path()));
}

TEST(FolderLinks, OnlyWebAndFileLinksOpen) {
    const struct {
        const char* url;
        bool ok;
    } cases[] = {
        {"https://example.org/x", true}, {"HTTP://example.org", true}, {"file:///home/a", true},
        {"javascript:alert(1)", false},  {"ftp://host/x", false},      {"http://", false},
        {"", false},                     {nullptr, false},             {"/etc/passwd", false},
    };
    for (const auto& c : cases) EXPECT_EQ(launcher_url_allowed(c.url), c.ok) << (c.url ? c.url : "(null)");
    // The opener applies the same rule and reports the refusal to its caller.
    EXPECT_FALSE(launcher_open_url("smb://share"));
}

// ---- Window fit, assets, registry ----

TEST(PlatformWindow, FirstFitAndForcedValues) {
    int32_t w = 0, h = 0;
    ASSERT_TRUE(launcher_platform_first_fit(1024, 700, 1100, 880, &w, &h));
    EXPECT_EQ(w, 820);
    EXPECT_EQ(h, 636);
    // False means that there is no fitted size to use: 1100 by 880 already fits in 1920 by 1080, a
    // wanted size of zero can't be fitted, and an area 64 wide is too narrow.
    EXPECT_FALSE(launcher_platform_first_fit(1920, 1080, 1100, 880, &w, &h));
    EXPECT_FALSE(launcher_platform_first_fit(1024, 700, 0, 0, &w, &h));
    EXPECT_FALSE(launcher_platform_first_fit(64, 700, 1100, 880, &w, &h));
    // 0 stands for "not forced". A factor of 1, values out of range and text are all answered that
    // way, so the caller needs no separate error path.
    for (const char* v : {"1", "0", "5", "text"}) {
        setenv("KTL_FORCE_SCALE", v, 1);
        EXPECT_EQ(launcher_platform_forced_scale(), 0.0f) << v;
    }
    setenv("KTL_FORCE_SCALE", "2", 1);
    EXPECT_EQ(launcher_platform_forced_scale(), 2.0f);
    // The variable belongs to the whole process, so it is removed before other tests ask for the
    // scale.
    unsetenv("KTL_FORCE_SCALE");
    setenv("KTL_FORCE_USABLE_BOUNDS", "1024x700", 1);
    ASSERT_TRUE(launcher_platform_forced_bounds(&w, &h));
    EXPECT_EQ(w, 1024);
    // One bad side refuses the whole value; the valid height of 700 isn't used alone.
    setenv("KTL_FORCE_USABLE_BOUNDS", "0x700", 1);
    EXPECT_FALSE(launcher_platform_forced_bounds(&w, &h));
    unsetenv("KTL_FORCE_USABLE_BOUNDS");
}

TEST(PlatformWindow, ColourKeyClearsOnlyPixelsNearTheCorner) {
    // A 2 by 2 picture, four bytes per pixel, with the key colour taken from the top left pixel.
    // The second pixel equals it, the third differs by 1 in red, and the fourth is far off.
    // Indexes 3, 7, 11 and 15 are their alpha bytes.
    uint8_t px[] = {10, 20, 30, 255, 10, 20, 30, 255, 11, 20, 30, 255, 40, 40, 40, 255};
    launcher_image_colorkey(px, 2, 2, 0);
    EXPECT_EQ(px[3], 0);
    EXPECT_EQ(px[7], 0);
    EXPECT_EQ(px[11], 255);  // one level off: kept at tolerance 0
    // The second pass runs on the already keyed picture. It works because clearing a pixel changes
    // its alpha and leaves the colour, so the corner still reads 10, 20, 30 and the red value 11
    // is now within tolerance.
    launcher_image_colorkey(px, 2, 2, 1);
    EXPECT_EQ(px[11], 0);
    EXPECT_EQ(px[15], 255);
    // The size pointers may be null on failure, and a null path is answered with null like a
    // missing file.
    EXPECT_EQ(launcher_image_load_rgba(nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(launcher_image_load_rgba("/nonexistent.png", nullptr, nullptr), nullptr);
}

// A picture is read from a regular file only: a folder, a FIFO, a device or
// a file past the cap is named and drawn without, never waited on.
TEST(PlatformWindow, PicturesAreReadOnlyFromRegularFiles) {
    fennrel_test::TempFolder dir("launcher_pictures");
    const fs::path tga = dir.path() / "dot.tga";
    const unsigned char dot[] = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 32, 8, 30, 20, 10, 255};
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the loader opens it. Binary mode keeps the bytes as they are.
    std::ofstream(tga, std::ios::binary).write(reinterpret_cast<const char*>(dot), sizeof dot);
    int32_t w = 0, h = 0;
    uint8_t* px = launcher_image_load_rgba(tga.c_str(), &w, &h);
    ASSERT_NE(px, nullptr);
    EXPECT_EQ(w, 1);
    EXPECT_EQ(h, 1);
    EXPECT_EQ(px[0], 10);  // R of the file's B,G,R,A
    // The caller owns the pixels and gives them back through the launcher's own function.
    launcher_image_free(px);
    for (const auto& c : fennrel_test::kHostileCases) {
        SCOPED_TRACE(c.name);
        const fs::path entry = dir.path() / (std::string(c.name) + ".tga");
        ASSERT_TRUE(fennrel_test::make_hostile(entry, c.kind));
        // One capture covers both loads below, so the check on the text asks for at least one
        // matching line, not one from each load.
        testing::internal::CaptureStderr();
        EXPECT_EQ(launcher_image_load_rgba(entry.c_str(), nullptr, nullptr), nullptr);
        EXPECT_EQ(launcher_texture_load(entry.c_str()).texture, 0u);  // refused before any GL call
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("[launcher] picture " + entry.string() + " is not read (" + c.reason), std::string::npos)
            << err;
        EXPECT_TRUE(fennrel_test::hostile_unchanged(entry, c.kind));
    }
}

TEST(LauncherAssets, PathsBesideTheExecutable) {
    // The two parts are joined with exactly one slash, whether or not the folder ends in one, and
    // backslashes become slashes. An absolute path replaces the folder, and a drive path such as
    // "C:\art" counts as absolute. An empty or null name returns the folder as given.
    EXPECT_EQ(asset_in("/opt/game/", "assets/img/pad.tga"), "/opt/game/assets/img/pad.tga");
    EXPECT_EQ(asset_in("/opt/game", "assets\\img\\pad.tga"), "/opt/game/assets/img/pad.tga");
    EXPECT_EQ(asset_in("/opt/game/", "/abs/x.png"), "/abs/x.png");
    EXPECT_EQ(asset_in("/opt/game/", "C:\\art\\x.png"), "C:/art/x.png");
    EXPECT_EQ(asset_in("", "rel.png"), "rel.png");
    EXPECT_EQ(asset_in("/opt/game", ""), "/opt/game");
    EXPECT_EQ(asset_in("/opt/game", nullptr), "/opt/game");
}

TEST(LauncherPanels, RegistryRowsAndAvailability) {
    int rows = 0;
    // The table has no count of its own: a row with a null id ends it, so that row must stay last.
    for (const LauncherPanel* p = launcher_panels_all(); p->id; ++p) ++rows;
    // Adding or removing a panel means changing this number too.
    EXPECT_EQ(rows, 12);
    for (const char* id : {"game", "controller", "save"}) EXPECT_NE(launcher_panel_find(id), nullptr) << id;
    const LauncherPanel* solar = launcher_panel_find("solar");
    ASSERT_NE(solar, nullptr);
    EXPECT_EQ(solar->page, 1);
    EXPECT_EQ(solar->slot, 1);
    EXPECT_EQ(launcher_panel_find(nullptr), nullptr);
    EXPECT_EQ(launcher_panel_find("unknown"), nullptr);
    // A null panel is never available, but a null model is accepted for a panel that doesn't
    // depend on one, as "game" shows.
    EXPECT_FALSE(launcher_panel_available(nullptr, nullptr));
    EXPECT_TRUE(launcher_panel_available(launcher_panel_find("game"), nullptr));
    EXPECT_STREQ(launcher_backend_name(), "Dear ImGui");
    // The system card (the BIOS choice) only where the game offers a BIOS.
    auto m = std::make_unique<LauncherModel>();
    const LauncherPanel* system = launcher_panel_find("system");
    EXPECT_FALSE(launcher_panel_available(system, m.get()));
    m->game.bios_offered = 1;
    EXPECT_TRUE(launcher_panel_available(system, m.get()));
    // The fallback flag hides the card again although the game still offers a BIOS, so both fields
    // decide.
    m->bios_fallback = 1;
    EXPECT_FALSE(launcher_panel_available(system, m.get()));
}

// ---- Pad binding labels ----

TEST(PadLabels, ButtonsAxesAndChords) {
    // The names are our own table's (no SDL needed).
    const struct {
        // Codes from 1 are a button's index plus one: 5 is index 4, "select". From 100 they are
        // axes in pairs, minus then plus, so 111 is axis 5 plus. Above 1000 the rest is a bit mask
        // of buttons: 1005 leaves 5, bits 0 and 2, "a + x", and 1016 leaves bit 4 alone. A mask of
        // 0 is unbound, and indexes without a name fall back to "button" or "axis".
        int32_t code;
        const char* text;
    } cases[] = {
        {0, "(unbound)"},     {-3, "(unbound)"},     {1, "a"},          {2, "b"},
        {5, "select"},        {100, "leftx-"},       {101, "leftx+"},   {103, "lefty+"},
        {1000, "(unbound)"},  {1003, "a + b"},       {1000 + 16, "select"},
        {-5, "(unbound)"},    {1005, "a + x"},       {10, "l1"},        {11, "r1"},
        {8, "l3"},            {9, "r3"},             {99, "button"},    {111, "righttrigger+"},
        {120, "axis-"},
    };
    for (const auto& c : cases) {
        // Filled beforehand so that a call that writes nothing fails the comparison, even for an
        // unbound code.
        char text[96] = "junk";
        fennrel::launcher_window::settings_pad_label(c.code, text, sizeof text);
        EXPECT_STREQ(text, c.text) << c.code;
    }
    char small[4] = "xyz";
    // Four bytes hold three characters of "a + b" and the terminator.
    fennrel::launcher_window::settings_pad_label(1003, small, sizeof small);
    EXPECT_STREQ(small, "a +");  // cut, always terminated
    fennrel::launcher_window::settings_pad_label(1, nullptr, 8);  // nothing to write into
}

// ---- Mod commit job and the play action ----

struct FakeProvider {
    MarlLauncherCModProvider table{};
    // The callbacks are plain functions that ignore their context pointer, so their settings have
    // to be static. One set of settings therefore serves every provider in the process. commits
    // and hold are atomic because the test uses them while the worker may be running; the rest are
    // changed before start or after wait_done.
    static inline std::atomic<int> commits{0};
    static inline int commit_result = 1;
    static inline const char* error_text = "";
    static inline int prepare_result = 0;
    static inline void* token = nullptr;
    static inline std::atomic<bool> hold{false};
    // Which callback throws: "commit", "prepare" or "token".
    static inline const char* throws = "";

    // Compares by name, so the empty default matches no callback. The message carries the
    // callback's name, which lets a test tell where a failure came from.
    static void maybe_throw(const char* which) {
        if (std::strcmp(throws, which) == 0) throw std::runtime_error(std::string(which) + " threw");
    }
    // Counts before it may throw, so a commit that throws is still counted as attempted.
    static int commit(void*, const char*) {
        ++commits;
        maybe_throw("commit");
        return commit_result;
    }
    static const char* error(void*) { return error_text; }
    static int prepare(void*, const char*, const char*, int) {
        maybe_throw("prepare");
        return prepare_result;
    }
    static void* state_token(void*) {
        maybe_throw("token");
        return token;
    }
    // Stands in for a commit that reports progress. With hold set it stays in the loop until
    // report answers 0, which is how a cancel reaches it, or until hold is cleared. It counts in
    // commits just as the plain commit does.
    static int progress(void*, const char*, LauncherReportFn report, void* context) {
        ++commits;
        report(context, 0.5f, "half");
        while (hold.load())
            if (!report(context, 0.75f, "waiting")) return 0;
        return commit_result;
    }

    // Resets every static first, so building a provider also changes how an earlier one behaves.
    // Settings a test wants must be made after this.
    explicit FakeProvider(bool async, bool with_prepare, bool with_progress) {
        commits = 0;
        commit_result = 1;
        error_text = "";
        prepare_result = 0;
        token = nullptr;
        hold = false;
        throws = "";
        // Slots are numbered from 1 and the array from 0, so index 11 is slot 12. The cast drops
        // the signature; the launcher must cast back to the same one before calling, so commit's
        // parameters have to match what the slot expects.
        table.slots_1_to_12[11] = reinterpret_cast<MarlLauncherCSlot>(&commit);
        table.error = &error;
        if (async) {
            // Index 10 here is slot 30, which holds two 32-bit numbers in the room of a pointer.
            // The second is the flag for background work. memcpy writes them without reading or
            // writing the slot as another type.
            const uint32_t words[2] = {0, 1};
            std::memcpy(&table.slots_20_to_34[10], words, sizeof words);
        }
        if (with_prepare) {
            // Slots 31 and 32 go in together: the launcher asks for the token to learn whether
            // anything changed and for prepare to learn whether there is work.
            table.slots_20_to_34[11] = reinterpret_cast<MarlLauncherCSlot>(&prepare);
            table.slots_20_to_34[12] = reinterpret_cast<MarlLauncherCSlot>(&state_token);
        }
        if (with_progress) table.slots_20_to_34[14] = reinterpret_cast<MarlLauncherCSlot>(&progress);
    }
};

// Waits up to 5000 sleeps of 1 ms, so a stuck worker fails the test instead of hanging it. The
// acquiring load makes what the worker wrote before its releasing store visible here. collect then
// has to succeed before the results are read. A failed ASSERT leaves this helper but not the
// calling test.
void wait_done(LauncherModCommitJob& job) {
    for (int i = 0; i < 5000 && !job.done.load(std::memory_order_acquire); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(job.collect());
}

TEST(ModCommitJob, QueueRefusesWithoutCommitOrWhileRunning) {
    LauncherModCommitJob job;
    EXPECT_FALSE(job.queue(nullptr, nullptr, nullptr, "x", nullptr));
    // The table isn't used here; the object is built to reset the static settings.
    FakeProvider p(true, false, false);
    // queue records the work and leaves it pending until start. A null path is stored as an empty
    // string, and the second queue below must leave that path alone.
    ASSERT_TRUE(job.queue(&FakeProvider::commit, &FakeProvider::error, nullptr, nullptr, nullptr));
    EXPECT_EQ(job.path, "");
    EXPECT_TRUE(job.running);
    EXPECT_TRUE(job.start_pending);
    EXPECT_FALSE(job.queue(&FakeProvider::commit, nullptr, nullptr, "other", nullptr));
    EXPECT_EQ(job.path, "");
    // Set after queue and before start, since the callback reads it when the worker runs. With an
    // empty error text the job supplies its own message.
    FakeProvider::commit_result = 0;
    FakeProvider::error_text = "";
    job.start();
    wait_done(job);
    EXPECT_FALSE(job.succeeded);
    EXPECT_STREQ(job.error, "The mod operation failed.");
    EXPECT_FALSE(job.running);
}

TEST(ModCommitJob, ReportClampsAndCutsAndStopsOnCancel) {
    LauncherModCommitJob job;
    // A value outside 0 to 1, or not a number, is stored as -1 and not moved to the nearest bound:
    // 1.5 gives -1, not 1. Both ends of the range are kept. The answer is 1 in each case, so a bad
    // number doesn't stop the commit.
    const struct {
        float in;
        float stored;
    } cases[] = {{1.5f, -1.0f}, {-0.2f, -1.0f}, {NAN, -1.0f}, {0.0f, 0.0f}, {1.0f, 1.0f}, {0.25f, 0.25f}};
    for (const auto& c : cases) {
        EXPECT_EQ(LauncherModCommitJob::report(&job, c.in, "t"), 1);
        // A starting value that no case expects, so a read that writes nothing shows up.
        float f = 9;
        job.read_progress(&f, nullptr, 0);
        EXPECT_EQ(f, c.stored) << c.in;
    }
    LauncherModCommitJob::report(&job, 0.5f, nullptr);
    EXPECT_STREQ(job.progress_text, "");
    const std::string long_text(2000, 'a');
    LauncherModCommitJob::report(&job, 0.5f, long_text.c_str());
    // The stored text is cut to 1023 characters and still ends in a terminator, which strlen
    // relies on.
    EXPECT_EQ(std::strlen(job.progress_text), 1023u);
    job.cancel_requested = true;
    // After a cancel the answer is 0, and neither the new progress nor its text is taken: 0.5
    // stays.
    EXPECT_EQ(LauncherModCommitJob::report(&job, 0.9f, "late"), 0);
    EXPECT_EQ(job.progress, 0.5f);
}

TEST(ModCommitJob, CancelStopsAProgressCommitOnTheWorker) {
    FakeProvider p(true, false, true);
    // Must follow the constructor, which clears hold.
    FakeProvider::hold = true;
    LauncherModCommitJob job;
    ASSERT_TRUE(job.queue(&FakeProvider::commit, &FakeProvider::error, nullptr, "/d/x.cue", &FakeProvider::progress));
    job.start();
    // Waits until the worker has reported one half, so that the cancel reaches a callback that is
    // already running and not a job that hasn't begun.
    for (int i = 0; i < 5000; ++i) {
        float f = -1;
        job.read_progress(&f, nullptr, 0);
        if (f >= 0.5f) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    job.cancel_requested.store(true);
    wait_done(job);
    EXPECT_FALSE(job.succeeded);
    // This line runs even if the wait failed, because an ASSERT in the helper returns from the
    // helper alone. A worker still in the loop is then let go.
    FakeProvider::hold = false;
}

// launch answers 1 when the game can start now, 2 when a job must finish first and 3 on failure.
TEST(ModPreparation, LaunchCodes) {
    {
        LauncherModPreparation prep;
        EXPECT_EQ(prep.launch(nullptr, false, "x"), 1);  // nothing to commit
    }
    {
        FakeProvider p(true, true, false);
        LauncherModPreparation prep;
        EXPECT_EQ(prep.launch(&p.table, true, nullptr), 1);  // synchronous in resume mode
        // The count is already 1 when launch returns, without start, so the commit ran inside the
        // call. prepare isn't consulted in this mode.
        EXPECT_EQ(FakeProvider::commits.load(), 1);
        FakeProvider::commit_result = 0;
        FakeProvider::error_text = "no room";
        EXPECT_EQ(prep.launch(&p.table, true, "x"), 3);
        EXPECT_STREQ(prep.prep_error, "no room");
    }
    {
        FakeProvider p(false, false, false);  // no background preparation: synchronous
        LauncherModPreparation prep;
        FakeProvider::commit_result = 0;
        EXPECT_EQ(prep.launch(&p.table, false, "x"), 3);
        EXPECT_STREQ(prep.failure_text(), "The mod operation failed.");
    }
    {
        FakeProvider p(true, true, false);
        LauncherModPreparation prep;
        // prepare's answer picks the path: 1 means the work is already done, 0 means a job is
        // needed, and another value such as 7 is a failure, with the default message when the
        // provider gives none.
        FakeProvider::prepare_result = 1;
        EXPECT_EQ(prep.launch(&p.table, false, "x"), 1);  // already prepared
        FakeProvider::prepare_result = 7;
        FakeProvider::error_text = "";
        EXPECT_EQ(prep.launch(&p.table, false, "x"), 3);
        EXPECT_STREQ(prep.prep_error, "The mod operation failed.");
        FakeProvider::prepare_result = 0;
        EXPECT_EQ(prep.launch(&p.table, false, "x"), 2);  // queued for the launch
        EXPECT_TRUE(prep.launch_after_commit);
        // 2 is also the answer while a job is pending. The path stays "x", so the job that runs is
        // the one first asked for.
        EXPECT_EQ(prep.launch(&p.table, false, "y"), 2);  // busy: nothing changes
        EXPECT_EQ(prep.prepared_path, "x");
        prep.start();
        wait_done(prep);
        EXPECT_TRUE(prep.succeeded);
    }
    {
        FakeProvider p(true, false, false);  // background flag without prepare: a job
        LauncherModPreparation prep;
        EXPECT_EQ(prep.launch(&p.table, false, "x"), 2);
        prep.start();
        wait_done(prep);
        EXPECT_TRUE(prep.launch_after_commit);
    }
}

// A provider callback that throws ends in a failure with its message, on the
// worker and on the interface thread alike; nothing escapes into the frame
// loop.
TEST(ModPreparation, ThrowingCallbacksBecomeFailures) {
    const struct {
        const char* throws;
        bool async, synchronous;
        int code;  // launch's answer
    } cases[] = {
        {"commit", true, true, 3},    // resume mode: the commit runs here
        {"commit", false, false, 3},  // no background preparation: here too
        {"token", true, false, 3},
        {"prepare", true, false, 3},
        {"commit", true, false, 2},   // queued: the worker fails
    };
    for (const auto& c : cases) {
        // prepare is present in every case, but without the background flag it is passed over and
        // the commit runs directly.
        FakeProvider p(c.async, true, false);
        FakeProvider::throws = c.throws;
        LauncherModPreparation prep;
        EXPECT_EQ(prep.launch(&p.table, c.synchronous, "x"), c.code) << c.throws;
        // The message is found in two places. A queued job leaves it in error once collected,
        // while a failure inside launch is read through failure_text().
        if (c.code == 2) {
            prep.start();
            wait_done(prep);
            EXPECT_FALSE(prep.succeeded);
            EXPECT_EQ(std::string(prep.error), std::string(c.throws) + " threw");
        } else {
            EXPECT_EQ(std::string(prep.failure_text()), std::string(c.throws) + " threw") << c.throws;
        }
    }
    FakeProvider p(true, true, false);
    FakeProvider::throws = "token";
    LauncherModPreparation prep;
    EXPECT_EQ(prep.prepare_if_changed(&p.table, false, "x"), 3);
    EXPECT_EQ(prep.prepare_if_changed(&p.table, false, "x"), 0);  // a failed token is not asked again
    EXPECT_STREQ(prep.failure_text(), "token threw");
}

TEST(ModPreparation, PrepareIfChangedStartsOncePerToken) {
    FakeProvider p(true, true, false);
    LauncherModPreparation prep;
    // A refusal for resume mode or for a missing path doesn't use up the token: the same token
    // still starts a job two lines below.
    EXPECT_EQ(prep.prepare_if_changed(&p.table, true, "x"), 0);   // resume mode
    EXPECT_EQ(prep.prepare_if_changed(&p.table, false, ""), 0);   // no path
    EXPECT_EQ(prep.prepare_if_changed(&p.table, false, "x"), 2);
    // Work begun here only gets the mods ready. Unlike launch, it must not start the game when the
    // job ends.
    EXPECT_FALSE(prep.launch_after_commit);
    EXPECT_EQ(prep.prepare_if_changed(&p.table, false, "x"), 0);  // running
    prep.start();
    wait_done(prep);
    // The token is null in both calls, so the first null counted as new and this one as known. "No
    // token seen yet" must therefore be kept apart from a null token.
    EXPECT_EQ(prep.prepare_if_changed(&p.table, false, "x"), 0);  // unchanged
    // A static object gives an address that differs from null and stays valid; the token is just
    // compared, so its content doesn't matter.
    static int other;
    FakeProvider::token = &other;
    EXPECT_EQ(prep.prepare_if_changed(&p.table, false, "x"), 2);
    prep.start();
    wait_done(prep);
    EXPECT_EQ(FakeProvider::commits.load(), 2);
}

class PlayNow : public ::testing::Test {
protected:
    void SetUp() override {
        model_ = std::make_unique<LauncherModel>();
        info_ = MarlLauncherCGameInfo{};
    }
    void TearDown() override {
        // The published state is a local of the test and is gone by now, so the shared pointer to
        // it must be cleared. The error text is shared as well.
        launcher_commit_state_publish(nullptr);
        launcher_window_mod_error()[0] = '\0';
    }
    // The game info is a member and not a local because the model is handed its address. Calling
    // build again sets up the same model afresh, so pointers from earlier calls show the new
    // state.
    LauncherModel* build(const MarlLauncherCModProvider* provider, bool resume) {
        info_.mod_provider = provider;
        info_.resume_mode = resume;
        launcher_model_init(model_.get(), nullptr, &info_, nullptr);
        return model_.get();
    }
    std::unique_ptr<LauncherModel> model_;
    MarlLauncherCGameInfo info_;
};

TEST_F(PlayNow, Outcomes) {
    LauncherModPreparation prep;
    // Play looks for this shared object to decide whether a commit can be queued.
    launcher_commit_state_publish(&prep);
    {
        LauncherModel* m = build(nullptr, false);
        EXPECT_TRUE(launch_play_now(m));
        EXPECT_EQ(m->action, 1);
    }
    FakeProvider p(false, false, false);
    {
        // Without background work the commit runs inside the call. Its failure leaves the action
        // at 0, moves to view 4 and puts the provider's text where that view can show it.
        FakeProvider::commit_result = 0;
        FakeProvider::error_text = "bad mods";
        LauncherModel* m = build(&p.table, false);
        EXPECT_FALSE(launch_play_now(m));
        EXPECT_EQ(m->action, 0);
        EXPECT_EQ(m->view, 4);
        EXPECT_STREQ(launcher_window_mod_error(), "bad mods");
    }
    // Building this provider also sets the shared commit result back to success.
    FakeProvider q(true, false, false);
    {
        LauncherModel* m = build(&q.table, false);
        EXPECT_TRUE(launch_play_now(m));  // a job runs for it
        // True with no action yet: the press was accepted, but the start waits for the job.
        EXPECT_EQ(m->action, 0);
        EXPECT_TRUE(prep.running);
        // The job is finished before the state is withdrawn and before prep is destroyed.
        prep.start();
        wait_done(prep);
    }
    launcher_commit_state_publish(nullptr);
    {
        FakeProvider::commit_result = 1;
        LauncherModel* m = build(&q.table, false);
        EXPECT_TRUE(launch_play_now(m));  // no published state: the plain commit
        EXPECT_EQ(m->action, 1);
    }
}

// ---- Gamepads on SDL virtual joysticks ----

TEST(LauncherGamepads, VirtualPadIsListedWithMaskAndRest) {
    using fennrel::platform::sdl;
    LauncherPadInfo pads[8];
    // A null array and a capacity of 0 are answered before any pad is looked at, so these calls
    // come ahead of SDL's start.
    EXPECT_EQ(launcher_input_poll(nullptr, 8, 0), 0);
    EXPECT_EQ(launcher_input_poll(pads, 0, 0), 0);
    if (sdl().SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0) GTEST_SKIP() << sdl().SDL_GetError();
    // A pad with 6 axes, 15 buttons and no hats. The returned device index is needed again to
    // detach it.
    const int index = sdl().SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, 6, 15, 0);
    ASSERT_GE(index, 0) << sdl().SDL_GetError();
    ASSERT_EQ(launcher_input_poll(pads, 8, 0), 1);
    EXPECT_EQ(std::strlen(pads[0].guid), 32u);
    EXPECT_EQ(pads[0].has_gyro, 0);
    // The launcher names pads by instance id, which stays with the device while it is attached; a
    // device index can shift when others come or go.
    const uint32_t id = pads[0].id;
    EXPECT_EQ(launcher_input_gamepad_at_rest(id), 1);
    EXPECT_EQ(launcher_input_gamepad_button_mask(id), 0u);
    // SDL finds a joystick by this id only while it is open, so the poll above must have opened
    // it.
    SDL_Joystick* joy = sdl().SDL_JoystickFromInstanceID(SDL_JoystickID(id));
    ASSERT_NE(joy, nullptr);
    sdl().SDL_JoystickSetVirtualButton(joy, 0, 1);
    // Values set on a virtual joystick take effect at the next update; without this the mask would
    // still read 0.
    sdl().SDL_JoystickUpdate();
    EXPECT_EQ(launcher_input_gamepad_button_mask(id), 1u);
    EXPECT_EQ(launcher_input_gamepad_at_rest(id), 0);
    // Released here and applied by the first update in the loop below.
    sdl().SDL_JoystickSetVirtualButton(joy, 0, 0);
    // A stick is at rest up to 7999 in either direction and moved from 8000 on. Axis 4 is a
    // trigger, which also has to count when pulled.
    const struct {
        int axis;
        int value;
        int at_rest;
    } axes[] = {{0, 7999, 1}, {0, -7999, 1}, {0, 8000, 0}, {1, -8000, 0}, {4, 8000, 0}};
    for (const auto& a : axes) {
        // Puts the pad back at rest so that one axis decides each case. Triggers rest at -32768
        // because SDL maps their whole raw range to 0 and up; at 0 they would count as half
        // pulled.
        for (int x = 0; x < 6; ++x) sdl().SDL_JoystickSetVirtualAxis(joy, x, x >= 4 ? -32768 : 0);
        sdl().SDL_JoystickSetVirtualAxis(joy, a.axis, Sint16(a.value));
        sdl().SDL_JoystickUpdate();
        EXPECT_EQ(launcher_input_gamepad_at_rest(id), a.at_rest) << a.axis << " " << a.value;
    }
    // An id that isn't open reads as at rest with no buttons, so a caller waiting for release
    // isn't held up by a pad that is gone.
    EXPECT_EQ(launcher_input_gamepad_at_rest(id + 1000), 1);  // not open
    EXPECT_EQ(launcher_input_gamepad_button_mask(id + 1000), 0u);
    sdl().SDL_JoystickDetachVirtual(index);
    EXPECT_EQ(launcher_input_poll(pads, 8, 0), 0);  // unplugged: closed
    // Closes the launcher's pads while SDL's controller subsystem is still running.
    launcher_input_shutdown();
    sdl().SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
}

// ---- Scripted debug steps (SDL's event queue only, no window) ----

class DebugScript : public ::testing::Test {
protected:
    void SetUp() override {
        using fennrel::platform::sdl;
        if (sdl().SDL_InitSubSystem(SDL_INIT_EVENTS) != 0) GTEST_SKIP() << sdl().SDL_GetError();
        model_ = std::make_unique<LauncherModel>();
        launcher_model_init(model_.get(), nullptr, nullptr, nullptr);
        // Events raised by SDL's own start are thrown away so that they aren't taken for the
        // script's.
        drain();
    }
    void TearDown() override {
        unsetenv("KTL_SCRIPT");
        // The script is read from the environment when this is called, so removing the variable
        // alone would leave the old script loaded.
        launcher_debug_init();
        drain();
        fennrel::platform::sdl().SDL_QuitSubSystem(SDL_INIT_EVENTS);
    }
    // The events pushed so far: "d<key>" / "u<key>" for keys, "a<axis>" for
    // pad axes, "b" for pad buttons.
    std::string drain() {
        // Polling also removes the events, so each call returns what came since the last one. The
        // cast to char suits the letter keys used here, whose SDL key codes equal their ASCII
        // values.
        std::string seen;
        SDL_Event e;
        while (fennrel::platform::sdl().SDL_PollEvent(&e)) {
            if (e.type == SDL_KEYDOWN || e.type == SDL_KEYUP)
                seen += std::string(e.type == SDL_KEYDOWN ? "d" : "u") + char(e.key.keysym.sym) + " ";
            if (e.type == SDL_CONTROLLERAXISMOTION) seen += "a" + std::to_string(e.caxis.axis) + " ";
            if (e.type == SDL_CONTROLLERBUTTONDOWN) seen += "b ";
        }
        return seen;
    }
    // Steps until the script ends (at most 20); the step count.
    int run(const char* script, std::string* events) {
        // Set before the init call, which parses it. The action is cleared too, so an action found
        // later comes from this run.
        setenv("KTL_SCRIPT", script, 1);
        launcher_debug_init();
        model_->action = 0;
        for (int step = 1; step <= 20; ++step) {
            const int32_t end = launcher_debug_step(nullptr, model_.get());
            *events += drain();
            if (end) return step;
        }
        // Tells a script that didn't end in 20 steps from one that did; the ending step is part of
        // a normal count.
        return -1;
    }
    std::unique_ptr<LauncherModel> model_;
};

TEST_F(DebugScript, StepsKeysWaitsAndEnds) {
    std::string events;
    // A key takes two steps, down and up, and the end takes one of its own: 2 + 2 + 1. Reaching
    // the end sets action 2, which closes the launcher.
    EXPECT_EQ(run("key:a;key:b", &events), 5);
    EXPECT_EQ(events, "da ua db ub ");
    EXPECT_EQ(model_->action, 2);
    events.clear();
    EXPECT_EQ(run("wait:3;key:c", &events), 7);  // 1 wait + 3 waited + key down + key up + end
    EXPECT_EQ(events, "dc uc ");
    events.clear();
    // Axis 7, the value 40000 and button 40 are out of range. They push no event but still take
    // their step: five commands and the end make 6.
    EXPECT_EQ(run("padaxis:7,100;padaxis:0,40000;padaxis:1,-20000;padbutton:40;padbutton:3", &events), 6);
    EXPECT_EQ(events, "a1 b ");
    events.clear();
    // quit ends the script in its own step, so the key after it isn't pressed.
    EXPECT_EQ(run("view:settings;view:mods;quit;key:z", &events), 3);
    EXPECT_EQ(model_->view, 1);  // the mods view has no script name
    EXPECT_EQ(events, "");
    // Blanks between separators are not commands, so no script is active. A step then answers 0
    // and doesn't close the launcher.
    setenv("KTL_SCRIPT", " ; ;  ;", 1);
    launcher_debug_init();
    EXPECT_EQ(launcher_debug_active(), 0);
    EXPECT_EQ(launcher_debug_step(nullptr, model_.get()), 0);
}

// A script whose last key asks for Play: the end waits for the launch the
// key began instead of closing the launcher in its place.
TEST_F(DebugScript, TheEndWaitsForAPlayTheLastKeyAskedFor) {
    setenv("KTL_SCRIPT", "key:Return", 1);
    launcher_debug_init();
    model_->action = 0;
    EXPECT_EQ(launcher_debug_step(nullptr, model_.get()), 0);  // key down
    launcher_model_launch_request(model_.get());                // the frame that saw it pressed Play
    EXPECT_EQ(launcher_debug_step(nullptr, model_.get()), 0);  // key up
    EXPECT_EQ(launcher_model_launch_due(model_.get()), 0);
    EXPECT_EQ(launcher_debug_step(nullptr, model_.get()), 0) << "the launch is on its way";
    EXPECT_EQ(model_->action, 0);
    // The request becomes due on the second asking, not the first, which is why the script has to
    // wait in between.
    EXPECT_EQ(launcher_model_launch_due(model_.get()), 1);
    model_->action = 1;  // started
    EXPECT_EQ(launcher_debug_step(nullptr, model_.get()), 0);
    EXPECT_EQ(model_->action, 1) << "the script's end does not turn a start into a close";
    drain();
}

TEST_F(DebugScript, ModelCommandsReachTheModelsOperations) {
    const struct {
        const char* script;
        int player_page, player_tab, card_tab;
    } cases[] = {
        {"player:3;tab:2;cardtab:1", 3, 2, 1},
        {"player:12;tab:12;cardtab:5", 7, 7, 1},
        {"player:-2;tab:-1;cardtab:0", 0, 0, 0},
        {"player:x;tab:;cardtab:junk", 0, 0, 0},  // malformed numbers read 0
    };
    for (const auto& c : cases) {
        // 5 is an answer no case expects, so a command that leaves its field untouched is caught.
        model_->config_page = model_->player_tab = model_->card_tab = 5;
        std::string events;
        // Three commands and the end. Numbers are brought into range and not refused: 12 becomes 7
        // for the page and the tab, 5 becomes 1 for the card tab, and negatives become 0.
        EXPECT_EQ(run(c.script, &events), 4) << c.script;
        EXPECT_EQ(model_->config_page, c.player_page) << c.script;
        EXPECT_EQ(model_->player_tab, c.player_tab) << c.script;
        EXPECT_EQ(model_->card_tab, c.card_tab) << c.script;
    }
}

TEST_F(DebugScript, WithoutAModelOnlyWindowCommandsRun) {
    setenv("KTL_SCRIPT", "key:a;view:settings;quit", 1);
    launcher_debug_init();
    EXPECT_EQ(launcher_debug_step_pending(nullptr), 0);  // key down
    EXPECT_EQ(launcher_debug_step_pending(nullptr), 0);  // key up
    EXPECT_EQ(launcher_debug_step_pending(nullptr), 0);  // view: waits for a model
    // Asked twice to show that the waiting command keeps its place: it is neither skipped nor
    // lost, and quit behind it doesn't overtake it.
    EXPECT_EQ(launcher_debug_step_pending(nullptr), 0);
    EXPECT_EQ(launcher_debug_step(nullptr, model_.get()), 0);  // now it runs
    EXPECT_EQ(model_->view, 1);
    // quit needs no model, so it runs here and its answer of 1 ends the script.
    EXPECT_EQ(launcher_debug_step_pending(nullptr), 1);  // quit
    std::string many;
    for (int i = 0; i < 70; ++i) many += "wait:0;";
    setenv("KTL_SCRIPT", many.c_str(), 1);
    launcher_debug_init();
    int steps = 0;
    while (!launcher_debug_step_pending(nullptr) && steps < 100) ++steps;
    // 70 commands go in and one step is spent on each that was kept, so 64 steps pass before the
    // end. The bound of 100 stops the loop if the end never comes.
    EXPECT_EQ(steps, 64);  // at most 64 commands are taken
}

}  // namespace
