// The dashboard's pieces without a window: the artwork catalog's keys and
// order, the tab strips' rows and shoulder steps (headless ImGui), the
// start-from list's length text and thumbnail cache, and the card helpers.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <imgui.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "launcher/launcher_theme.h"
#include "launcher/model/model.h"
#include "launcher/start_entries.h"
#include "launcher/window/artwork.h"
#include "launcher/window/dash_widgets.h"
#include "launcher/window/panels.h"
#include "launcher/window/screens.h"
#include "temp_folder.h"

namespace fs = std::filesystem;
using namespace fennrel::launcher_window;

namespace {

// The content is filler, since callers care only about the size. The parent folder must exist
// already, because ofstream makes none, and the file is closed at return, so a following scan sees
// its full length.
void dash_write_file(const fs::path& p, size_t bytes) {
    std::ofstream f(p, std::ios::binary);
    const std::string zeros(bytes, '\0');
    f.write(zeros.data(), std::streamsize(zeros.size()));
}

}  // namespace

TEST(ArtworkCatalog, KeysThatMayNameAFolder) {
    const struct {
        std::string key;
        bool ok;
    } cases[] = {
        {"SLUS-00594", true},          {"a.b_c-9", true},          {std::string(64, 'x'), true},
        {std::string(65, 'x'), false}, {"", false},                {".hidden", false},
        {"..", false},                 {"../up", false},           {"a/b", false},
        {"a b", false},                {"a\\b", false},            {"caf\xC3\xA9", false},
    };
    // The test creates nothing under this root: folder() is judged by the path it returns.
    const fs::path root = "/tmp/art-root";
    for (const auto& c : cases) {
        EXPECT_EQ(launcher_artwork::key_ok(c.key), c.ok) << c.key;
        // An empty path is how folder() refuses a key, so it has to agree with key_ok on every
        // row, the 64 and 65 character keys included.
        EXPECT_EQ(launcher_artwork::folder(root, c.key).empty(), !c.ok) << c.key;
        if (c.ok) {
            EXPECT_EQ(launcher_artwork::folder(root, c.key), root / c.key);
        }
    }
    // A trailing slash on the game folder makes no difference to the result.
    EXPECT_EQ(launcher_artwork::root("/games/x/"), fs::path("/games/x/artwork"));
    EXPECT_EQ(launcher_artwork::root("/games/x"), fs::path("/games/x/artwork"));
}

// The word is matched anywhere in the name and in either case. "back_front.jpg" holds two of them
// and ranks 0, so front wins over back, and a name with none of the words gets 3.
TEST(ArtworkCatalog, RankingAndScanOrder) {
    const struct {
        const char* name;
        int rank;
    } ranks[] = {{"Front.png", 0}, {"back_front.jpg", 0}, {"BACK.PNG", 1}, {"disc.tga", 2}, {"spine.png", 3}};
    for (const auto& r : ranks) EXPECT_EQ(launcher_artwork::rank(r.name), r.rank) << r.name;

    const fennrel_test::TempFolder dir("fennrel_artwork_");
    const fs::path key = dir.path() / "SLUS-00001";
    fs::create_directories(key / "sub.png");  // a folder named like a picture
    // The files are made in an order unlike the expected one, so a pass can't come from the order
    // of creation.
    for (const char* n : {"zz.png", "the Back.PNG", "my front.jpg", "label disc.tga", "aa.jpeg", "note.txt"})
        dash_write_file(key / n, 4);
    // One byte over the limit is enough to keep a picture out of the catalog.
    dash_write_file(key / "huge.png", size_t(launcher_artwork::kMaxPictureBytes) + 1);
    const launcher_artwork::Catalog c = launcher_artwork::scan(dir.path(), "SLUS-00001");
    std::vector<std::string> names;
    for (const auto& p : c) names.push_back(p.filename().string());
    // Ranks 0, 1 and 2 come first, then the two rank 3 pictures by name, "aa" before "zz". The
    // text file, the folder and the oversized picture are absent.
    EXPECT_EQ(names, (std::vector<std::string>{"my front.jpg", "the Back.PNG", "label disc.tga", "aa.jpeg", "zz.png"}));
    // A refused key gives an empty catalog even though the folder it names may exist; the valid
    // key below has no folder and ends the same way, without an exception.
    EXPECT_TRUE(launcher_artwork::scan(dir.path(), "../SLUS-00001").empty());
    EXPECT_TRUE(launcher_artwork::scan(dir.path(), "NONE").empty());
}

TEST(DashTabs, RowsAndShoulderSteps) {
    // Three tabs 112 wide in 300: two per row; 92 wide: all on one row.
    EXPECT_EQ(vui_tabs_per_row(3, 4, 112, 300, 4), 2);
    // 3 x 92 plus two gaps of 4 is 284, which fits in 300; at 112 the same sum is 344.
    EXPECT_EQ(vui_tabs_per_row(3, 4, 92, 300, 4), 3);
    // Two tabs of 200 need 404, so the row falls back to one tab.
    EXPECT_EQ(vui_tabs_per_row(2, 2, 200, 300, 4), 1);
    EXPECT_EQ(vui_tabs_per_row(4, 4, 200, 300, 4), 1);
    // Steps wrap at both ends: from 0 back to 3, from 3 on to 0. A selection past the end is
    // pulled to the last tab (9 of 5 gives 4), no tabs give 0, and ten tabs with 9 selected give
    // 7, the last index of a strip of eight.
    const struct {
        int count, selected, step, want;
    } steps[] = {{4, 0, -1, 3}, {4, 3, 1, 0}, {5, 9, 0, 4}, {2, 0, 1, 1}, {0, 3, 1, 0}, {10, 9, 0, 7}};
    for (const auto& s : steps) EXPECT_EQ(vui_tab_target(s.count, s.selected, s.step), s.want) << s.count << s.selected;
}

// Whole frames in a context of its own: three long labels in 300 pixels
// wrap into two rows; short ones stand in one; a click picks a tab.
TEST(DashTabs, StripDrawsInRowsHeadless) {
    ImGuiContext* ctx = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(800, 600);
    // Without this ImGui would read and write its settings file in the working folder.
    io.IniFilename = nullptr;
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    // There is no render backend to build the font atlas, so asking for its pixels does it before
    // the first NewFrame. The pixels themselves go unused.
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    const LauncherTheme theme = launcher_theme_by_name("psx");
    // The global points at a local, so it must be cleared before this test returns.
    g_th = &theme;
    // ImGui's own 13-pixel font: 7 pixels a character, so these need 109.
    const char* long_labels[] = {"Player n. 1", "Player n. 2", "Player n. 3"};
    const char* short_labels[] = {"P1", "P2", "P3"};
    float heights[2] = {};
    int result = -1;
    for (int pass = 0; pass < 2; ++pass) {
        io.DeltaTime = 1.0f / 60;
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(400, 400));
        ImGui::Begin("tabs", nullptr, ImGuiWindowFlags_NoDecoration);
        // Measured from here because the window's padding puts the first item below zero.
        const float y0 = ImGui::GetCursorPosY();
        result = vui_tab_rows("t", 3, 1, pass == 0 ? long_labels : short_labels, nullptr, 300, dash_tabs_look(theme), 4, 0);
        // ImGui leaves the cursor one item spacing below the last item, and that spacing is no
        // part of the strip's height.
        heights[pass] = ImGui::GetCursorPosY() - ImGui::GetStyle().ItemSpacing.y - y0;
        ImGui::End();
        ImGui::Render();
    }
    // With no click the strip hands back the selection it was given.
    EXPECT_EQ(result, 1);
    // Two labels of 109 and a gap take 222 of the 300 pixels, while three would take 335, so the
    // third starts a second row of 34 after a gap of 4.
    EXPECT_FLOAT_EQ(heights[0], 34 + 4 + 34);
    EXPECT_FLOAT_EQ(heights[1], 34);
    g_th = nullptr;
    ImGui::DestroyContext(ctx);
}

// Lengths are hours and minutes with the seconds cut off, not rounded: 3725 is 1 h 2 min 5 s and
// reads "1:02", and 59 still reads "0:00".
TEST(StartFromList, LengthTextAndThumbnailCache) {
    const struct {
        uint32_t seconds;
        const char* text;
    } lengths[] = {{3725, "1:02"}, {0, "0:00"}, {59, "0:00"}, {60, "0:01"}, {36000, "10:00"}};
    for (const auto& l : lengths) EXPECT_EQ(start_length_text(l.seconds), l.text) << l.seconds;
    // The offset is part of the key, so two thumbnails in one file get separate entries.
    EXPECT_EQ(start_thumb_key("/a/b.state", 4096), "/a/b.state@4096");

    const fennrel_test::TempFolder dir("fennrel_thumbs_");
    const fs::path file = dir.path() / "slot.state";
    dash_write_file(file, 8192);
    LauncherStartEntry a{};
    std::snprintf(a.thumb_path, sizeof a.thumb_path, "%s", file.c_str());
    a.thumb_width = 4;
    a.thumb_height = 4;
    a.thumb_offset = 0;
    LauncherStartEntry b = a;
    b.thumb_offset = 1024;
    LauncherStartEntry broken = a;
    broken.thumb_offset = 8190;  // a short read: cached as texture 0
    // The cache outlives a single test, so the checks count growth from here and not a total.
    const size_t before = start_thumb_cache_size();
    start_thumb(a);
    start_thumb(b);
    EXPECT_EQ(start_thumb(broken).texture, 0u);
    // The failed read takes an entry as well, next to the ones for offsets 0 and 1024.
    EXPECT_EQ(start_thumb_cache_size(), before + 3);
    start_thumb(a);
    start_thumb(broken);  // not read again
    EXPECT_EQ(start_thumb_cache_size(), before + 3);
    LauncherStartEntry none{};
    EXPECT_EQ(start_thumb(none).texture, 0u);  // no path: no entry at all
    EXPECT_EQ(start_thumb_cache_size(), before + 3);
    // A FIFO or a folder in the state file's place holds no thumbnail and
    // is never waited on.
    ASSERT_EQ(::mkfifo((dir.path() / "fifo.state").c_str(), 0600), 0);
    fs::create_directories(dir.path() / "folder.state");
    for (const char* name : {"fifo.state", "folder.state"}) {
        SCOPED_TRACE(name);
        // Only the path differs from the readable entry, so the kind of file alone decides the
        // outcome.
        LauncherStartEntry special = a;
        std::snprintf(special.thumb_path, sizeof special.thumb_path, "%s", (dir.path() / name).c_str());
        EXPECT_EQ(start_thumb(special).texture, 0u);
    }
    // Both special files add an entry with texture 0, just as the short read did.
    EXPECT_EQ(start_thumb_cache_size(), before + 5);
}

TEST(DashCards, UsedBlocksAndNames) {
    EXPECT_EQ(memcard_used_count(0x0003 | 0x8000), 2);  // bit 15 is not a block
    // Bits 0 to 14 stand for the blocks, so fifteen is the most a mask can give.
    EXPECT_EQ(memcard_used_count(0x7FFF), 15);
    EXPECT_STREQ(path_leaf("/a/b/card1.mcd"), "card1.mcd");
    // Both kinds of slash end a folder name. A path ending in one has an empty leaf, and null
    // gives an empty string that can be compared, not a null pointer.
    EXPECT_STREQ(path_leaf("C:\\cards\\x.mcr"), "x.mcr");
    EXPECT_STREQ(path_leaf("/a/b/"), "");
    EXPECT_STREQ(path_leaf(nullptr), "");
}

// The wizard needs all four flags at once: the first row sets them all, and each later row clears
// a different one.
TEST(SetupWizard, OnlyWhereTheSetupIsNeeded) {
    const struct {
        int has_game, setup_mode, setup_needed, open;
        bool shown;
    } cases[] = {
        {1, 1, 1, 1, true},   // no game code here (or forced): the wizard
        {1, 1, 0, 1, false},  // a product: the plain dashboard
        {1, 0, 1, 1, false},  {1, 1, 1, 0, false}, {0, 1, 1, 1, false},
    };
    for (const auto& c : cases) {
        // A new model for each row keeps flags from carrying over.
        auto m = std::make_unique<LauncherModel>();
        m->has_game = c.has_game;
        m->game.setup_mode = c.setup_mode;
        m->game.setup_needed = c.setup_needed;
        m->setup_open = c.open;
        EXPECT_EQ(setup_wizard_wanted(m.get()), c.shown) << c.has_game << c.setup_mode << c.setup_needed << c.open;
    }
}
