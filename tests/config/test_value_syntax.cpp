// Pad-mode words, resolution codes, aspect ratios, movie filters, the
// numeric reader and the path helpers.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <stdexcept>
#include <string>

#include "config/ir_presets.h"
#include "config/pad_mode.h"
#include "config/video_syntax.h"
#include "host/host_services.h"
#include "temp_tree.h"

using namespace FennrelV4;
namespace fs = std::filesystem;
using fennrel_test::ScopedCwd;
using fennrel_test::TempTree;

// The two readers share "analog" and "digital" in any letter case but part on the rest: the
// settings reader knows "negcon" and turns "hybrid" into analog, while the game reader falls back
// on the first and throws on the second. Neither trims spaces.
TEST(PadMode, WordsFromBothFiles) {
    struct Case {
        const char* word;
        int game;  // -1: throws
        int settings;
    };
    const Case cases[] = {
        {"analog", 1, 1},   {"Digital", 2, 2}, {"DIGITAL", 2, 2}, {"digital", 2, 2},
        {" digital", 7, 7}, {"digital ", 7, 7}, {"negcon", 7, 3}, {"NeGcon", 7, 3},
        {"hybrid", -1, 1},  {"Hybrid", -1, 1}, {"", 7, 7},       {"analogue", 7, 7},
        {"dig", 7, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        // The fallback passed in is 7, which is no code that a known word gives, so a 7 coming
        // back proves that the word was not recognised.
        EXPECT_EQ(pad_mode_from_settings_string(c.word, 7), c.settings);
        if (c.game >= 0) {
            EXPECT_EQ(pad_mode_from_string(c.word, 7), c.game);
        } else {
            // Caught by hand because the wording is checked as well, which EXPECT_THROW alone
            // would not do.
            try {
                pad_mode_from_string(c.word, 7);
                ADD_FAILURE() << "hybrid accepted";
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(),
                             "[controller] pad mode \"hybrid\" is not selectable. Hybrid is a "
                             "game-owned mod policy, not a game.toml value. Use \"analog\" or "
                             "\"digital\" here.");
            }
        }
    }
    // Numbers without a word of their own, here 0, 7 and -1, all print as "analog", so turning a
    // number into text and back does not always return the same number.
    EXPECT_STREQ(pad_mode_to_string(0), "analog");
    EXPECT_STREQ(pad_mode_to_string(1), "analog");
    EXPECT_STREQ(pad_mode_to_string(2), "digital");
    EXPECT_STREQ(pad_mode_to_string(3), "negcon");
    EXPECT_STREQ(pad_mode_to_string(7), "analog");
    EXPECT_STREQ(pad_mode_to_string(-1), "analog");
}

TEST(ProjectRoot, MarkersInATemporaryTree) {
    // Folder chain r/a1/a2/.../a9, game.toml in the deepest folder unless the
    // case says otherwise. Markers are placed per case.
    struct Case {
        const char* name;
        // A trailing slash asks for a folder; anything else becomes a small file.
        std::vector<std::string> markers;  // relative paths to create
        std::string game_dir;              // relative to the tree root
        std::string expect;                // relative to the tree root
    };
    // Counting from a9, the first ancestor is a8, the third a6, the seventh a2 and the eighth a1.
    // The chain is deep enough that a search of seven ancestors stays inside the temporary tree,
    // where markers elsewhere on the machine cannot affect it.
    const std::string deep = "a1/a2/a3/a4/a5/a6/a7/a8/a9";
    // The nearest marker wins. The licence file counts only in the game's own folder, where it
    // stops the search before any parent is looked at; in a parent it is ignored. When nothing is
    // found, the answer is the game's own folder.
    const std::vector<Case> cases = {
        {"licence beats parent git", {"a1/licenses/fennrel-LICENSE", ".git/"}, "a1", "a1"},
        {"third ancestor git", {"a1/a2/a3/a4/a5/a6/.git/"}, deep, "a1/a2/a3/a4/a5/a6"},
        {"gitignore nearer than git",
         {"a1/a2/a3/a4/a5/a6/a7/a8/.gitignore", "a1/a2/a3/a4/a5/a6/.git/"}, deep,
         "a1/a2/a3/a4/a5/a6/a7/a8"},
        {"cmake file in own folder", {"a1/a2/a3/a4/a5/a6/a7/a8/a9/CMakeLists.txt"}, deep, deep},
        {"seventh ancestor is the last looked at", {"a1/a2/.git/"}, deep, "a1/a2"},
        {"eighth ancestor is too far", {"a1/.git/"}, deep, deep},
        {"licence only in a parent", {"a1/a2/a3/a4/a5/a6/a7/a8/licenses/fennrel-LICENSE"}, deep,
         deep},
        {"licence in parent, git above", {"a1/licenses/fennrel-LICENSE", ".gitignore"}, "a1/a2",
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new tree for each case keeps the markers of one from being found by the next.
        TempTree t;
        t.mkdir(deep);
        for (const std::string& m : c.markers) {
            if (m.back() == '/') t.mkdir(m);
            else t.write(m, "x");
        }
        const fs::path game = t.write(c.game_dir + "/game.toml", "");
        // An empty expectation is handled apart because appending an empty path adds a trailing
        // separator, and the result would not compare equal to the root.
        EXPECT_EQ(find_project_root(game), c.expect.empty() ? t.root() : t.root() / c.expect);
    }
}

TEST(ProjectRoot, RelativePathDanglingLinkAndRootFolder) {
    TempTree t;
    t.mkdir("p/q");
    t.write("p/CMakeLists.txt", "");
    {
        // A bare file name has no parent to climb to, so it must first be made absolute from the
        // current folder, p/q. The marker is then found one level up.
        ScopedCwd cwd(t.root() / "p/q");
        EXPECT_EQ(find_project_root("game.toml"), t.root() / "p");
    }
    // A dangling link is no marker.
    fs::create_symlink(t.root() / "nowhere", t.root() / "p/q/.git");
    // The link sits in the starting folder, so if it counted, the answer would be p/q and not p.
    EXPECT_EQ(find_project_root(t.root() / "p/q/game.toml"), t.root() / "p");
    // A file directly in the file-system root: the root comes back either way.
    EXPECT_EQ(find_project_root("/game.toml"), fs::path("/"));
}

TEST(Resolution, PresetTable) {
    EXPECT_STREQ(k_psx_ir_presets[0].token, "1x");
    EXPECT_STREQ(k_psx_ir_presets[0].label, "1x (Native)");
    for (int n = 1; n <= 32; ++n) {
        const PsxIrPreset& p = k_psx_ir_presets[n - 1];
        EXPECT_EQ(p.token, std::to_string(n) + "x");
        if (n > 1) {
            EXPECT_STREQ(p.label, p.token);
        }
        // Multiples are stored as negative codes, 16x as -116, which keeps them apart from line
        // counts such as 720 and from the special codes -1 and -2.
        EXPECT_EQ(p.code, -(100 + n));
    }
    struct Row {
        const char* token;
        const char* label;
        int code;
    };
    const Row tail[] = {{"native", "Native", 1},     {"720p", "720p", 720},
                        {"1080p", "1080p", 1080},    {"1440p", "1440p", 1440},
                        {"4k", "4K", 2160},          {"5k", "5K", 2880},
                        {"8k", "8K", 4320},          {"display", "Match display", -1},
                        {"auto", "Auto", -2}};
    for (int i = 0; i < 9; ++i) {
        // The named entries follow the 32 multiples directly, so "native" is at index 32 and
        // "auto" at 40. Moving a row breaks this test even if its contents stay the same.
        const PsxIrPreset& p = k_psx_ir_presets[32 + i];
        EXPECT_STREQ(p.token, tail[i].token);
        EXPECT_STREQ(p.label, tail[i].label);
        EXPECT_EQ(p.code, tail[i].code);
    }
}

TEST(Resolution, TextAndTomlValues) {
    struct Case {
        const char* text;
        int code;  // 0: refused
    };
    // Bare numbers are accepted from 2 to 8640 and may have leading zeros. "1" is refused although
    // "1x" and "native" are not. Letter case is ignored, but spaces are not trimmed, and the
    // twenty-digit number must be refused and not wrapped into range.
    const Case texts[] = {
        {"1080P", 1080}, {"4K", 2160},  {"16X", -116}, {"Display", -1}, {"0720", 720},
        {"720", 720},    {"2", 2},      {"8640", 8640}, {"AUTO", -2},   {"native", 1},
        {"1x", -101},    {"32x", -132}, {"1", 0},       {"0", 0},       {"8641", 0},
        {"720 ", 0},     {" 720", 0},   {"", 0},        {"33x", 0},     {"-720", 0},
        {"99999999999999999999", 0},    {"720p ", 0},   {"4kk", 0},
    };
    for (const Case& c : texts) {
        SCOPED_TRACE(c.text);
        // 12345 is a value that no row expects, so finding it afterwards shows that a refusal left
        // the output alone.
        int out = 12345;
        EXPECT_EQ(psx_ir_parse(c.text, &out), c.code != 0 ? 1 : 0);
        EXPECT_EQ(out, c.code != 0 ? c.code : 12345);
        int tout = 12345;
        EXPECT_EQ(resolution_from_toml(toml::value(c.text), tout), c.code != 0);
        EXPECT_EQ(tout, c.code != 0 ? c.code : 12345);
    }
    int out = 5;
    EXPECT_EQ(psx_ir_parse(nullptr, &out), 0);
    // A text with a NUL inside is never a resolution value.
    EXPECT_FALSE(resolution_from_toml(toml::value(std::string("720\0x", 5)), out));

    struct TomlCase {
        toml::value v;
        int code;
    };
    // Only TOML integers follow the numeric range. 720.0 is refused even though it is a whole
    // number, and so is an array holding a valid value.
    const TomlCase values[] = {
        {toml::value(720), 720},   {toml::value(2), 2},          {toml::value(8640), 8640},
        {toml::value(1), 0},       {toml::value(0), 0},          {toml::value(8641), 0},
        {toml::value(-1), 0},      {toml::value(720.0), 0},      {toml::value(true), 0},
        {toml::value(toml::array{toml::value(720)}), 0},
    };
    for (const TomlCase& c : values) {
        int code = 12345;
        EXPECT_EQ(resolution_from_toml(c.v, code), c.code != 0) << c.v;
        EXPECT_EQ(code, c.code != 0 ? c.code : 12345);
    }
}

TEST(VideoSyntax, AspectRatios) {
    struct Case {
        const char* text;
        bool ok;
        int w, h;
    };
    // The numbers come back as written: 32:18 is not reduced to 16:9. The ratio alone does not
    // decide, since 100:75 equals 4:3 and is refused. Leading spaces and a plus sign are allowed
    // before a number, but nothing may follow the second one.
    const Case cases[] = {
        {"4:3", true, 4, 3},    {"16:9", true, 16, 9},  {"21:9", true, 21, 9},
        {"32:9", true, 32, 9},  {"32:18", true, 32, 18}, {" 16:9", true, 16, 9},
        {"+16:9", true, 16, 9}, {"5:4", false, 0, 0},   {"33:9", false, 0, 0},
        {"100:75", false, 0, 0}, {":9", false, 0, 0},   {"16:", false, 0, 0},
        {"16/9", false, 0, 0},  {"16:9 ", false, 0, 0}, {"0:1", false, 0, 0},
        {"-16:9", false, 0, 0}, {"", false, 0, 0},      {":", false, 0, 0},
        {"16:9:1", false, 0, 0}, {"99999999999999999999:9", false, 0, 0},
        {"16: 9", true, 16, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        int w = -7, h = -7;
        EXPECT_EQ(parse_aspect_ratio(c.text, w, h), c.ok);
        EXPECT_EQ(w, c.ok ? c.w : -7);
        EXPECT_EQ(h, c.ok ? c.h : -7);
    }
}

TEST(VideoSyntax, MovieFiltersAndNumbers) {
    // Unlike pad words and resolutions, filter names must match in letter case too, so "Bilinear"
    // is refused.
    const std::pair<const char*, int> filters[] = {
        {"nearest", 0}, {"bilinear", 1}, {"sharp", 2}, {"bicubic", 3},
        {"Bilinear", -1}, {"sharp ", -1}, {"", -1}, {"linear", -1},
    };
    for (const auto& [text, code] : filters) {
        int out = -1;
        EXPECT_EQ(video_fmv_filter_parse(text, out), code >= 0) << text;
        EXPECT_EQ(out, code) << text;
    }

    std::istringstream in("i = 2\nf = 2.5\nb = true\ns = \"2\"\n");
    const toml::value t = toml::parse(in, "numbers.toml");
    // An integer is widened to a floating-point value, but a boolean or a quoted number is not
    // converted. A missing key throws a different type, so callers can tell it from a wrong value.
    EXPECT_EQ(toml_number(t, "i"), 2.0);
    EXPECT_EQ(toml_number(t, "f"), 2.5);
    EXPECT_THROW(toml_number(t, "b"), toml::type_error);
    EXPECT_THROW(toml_number(t, "s"), toml::type_error);
    EXPECT_THROW(toml_number(t, "missing"), std::out_of_range);
}

TEST(HostPaths, Resolve) {
    const fs::path cwd = fs::current_path();
    // An absolute second path ignores the base. A relative result is completed from the current
    // folder, and an empty base means that folder itself.
    EXPECT_EQ(host_resolve("/proj", "/abs/x.exe"), fs::path("/abs/x.exe"));
    EXPECT_EQ(host_resolve("/proj", "bin/x.exe"), fs::path("/proj/bin/x.exe"));
    EXPECT_EQ(host_resolve("rel", "x.exe"), cwd / "rel/x.exe");
    EXPECT_EQ(host_resolve("", "x.exe"), cwd / "x.exe");
    // Nothing is checked on disc.
    EXPECT_EQ(host_resolve("/proj", "../nowhere"), fs::path("/proj/../nowhere"));
}

TEST(HostPaths, BiosRomSearch) {
    TempTree t;
    // Has the same stem as the name searched for below, but its extension keeps it out of the
    // search. It is returned only when asked for by its full path.
    t.write("profiles/scph1001.toml", "");
    t.write("profiles/notes-SCPH1001.txt", "");        // wrong extension
    t.write("profiles/bios/us-scph1001.BIN", "rom");   // in the bios folder
    t.write("profiles/bios/eu-scph7502.rom", "rom");
    t.mkdir("profiles/bios/x-scph9000.bin");            // a folder is no image
    t.write("other/image.bin", "rom");
    fs::create_symlink(t.root() / "other/image.bin", t.root() / "profiles/link-SCPH5501.bin");
    fs::create_symlink(t.root() / "gone.bin", t.root() / "profiles/dead-scph5000.bin");

    const fs::path dir = t.root() / "profiles";
    struct Case {
        fs::path in;
        fs::path expect;
    };
    // A path that does not exist is searched for by the part of its name after the dash, or the
    // whole name without one, ignoring letter case. So "psx-SCPH7502" looks for SCPH7502 and finds
    // the eu- file, while "SCPH-7502" looks for 7502 and does not. A search without a match
    // returns the input unchanged, and a match through a link returns the link's own path.
    const Case cases[] = {
        {"", ""},
        {dir / "scph1001.toml", dir / "scph1001.toml"},               // exists: unchanged
        {dir / "scph1001", dir / "bios/us-scph1001.BIN"},             // searched, bios folder
        {dir / "SCPH-7502.bin", dir / "SCPH-7502.bin"},                 // token 7502: none
        {dir / "psx-SCPH7502.bin", dir / "bios/eu-scph7502.rom"},
        {dir / "psx-scph5501.bin", dir / "link-SCPH5501.bin"},        // through a link
        {dir / "scph5000.bin", dir / "scph5000.bin"},                 // dangling: no match
        {dir / "scph9000.bin", dir / "scph9000.bin"},                 // folder: no match
        {dir / "bios", dir / "bios"},                                 // token BIOS: none
        {dir / "trailing-.bin", dir / "trailing-.bin"},               // empty token
        {t.root() / "missing/scph1001.bin", t.root() / "missing/scph1001.bin"},
    };
    for (const Case& c : cases) EXPECT_EQ(resolve_bios_rom(c.in), c.expect) << c.in;
}

