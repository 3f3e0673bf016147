// game.toml loading and the [game] table, over small fixtures written to a
// temporary project, plus a seeded mutation run over hostile files.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <map>
#include <random>
#include <stdexcept>
#include <string>

#include <sys/stat.h>

#include "config/game_config.h"
#include "config/options/option_table.h"
#include "config/ps1_exe.h"
#include "config/toml_guard.h"
#include "exe_writer.h"
#include "temp_tree.h"

using namespace FennrelV4;
namespace fs = std::filesystem;
using fennrel_test::ExeLayout;
using fennrel_test::make_exe;
using fennrel_test::TempTree;

namespace {

// The iterator pair copies the whole image, NUL bytes included. A string built from a bare char
// pointer would stop at the first zero byte.
std::string exe_bytes(const ExeLayout& s) {
    const std::vector<uint8_t> b = make_exe(s);
    return std::string(b.begin(), b.end());
}

// Executable image whose entry point lies 0x10 past its load address, so a test can tell a pc0
// taken from the header from an entry that merely fell back on the load address. The text size and
// the word at 0x38 are left to the caller, because the rounding and stack cases vary them.
ExeLayout layout_exe(uint32_t t_size, uint32_t word_38) {
    ExeLayout s;
    s.t_addr = 0x80020000;
    s.pc0 = 0x80020010;
    s.t_size = t_size;
    s.s_addr = 0x801FFF00;  // the stack word at 0x30 is not the fall-back
    // With 0 here the header cases expect the default stack base 0x801FFFF0. With 0x801FF000 they
    // expect that value itself.
    s.word_38 = word_38;
    return s;
}

// All four layout keys together, which lets a fixture name an executable that does not exist: with
// nothing left to detect, the load succeeds without the file. The text is four lines long, and the
// line numbers expected in the hostile-file test depend on that.
const char* const kLayout = R"(load_address = "0x80010000"
entry_pc = "0x80010000"
text_size = "0x1000"
stack_base = "0x801FFFF0"
)";

std::string game(const std::string& body) { return "[game]\nname = \"Demo\"\n" + body; }
std::string game_exe(const std::string& body) {
    return game("exe = \"bin/game.exe\"\n" + std::string(kLayout) + body);
}
// The list is raw TOML, so the caller supplies the brackets and the quotes. That is how "[]" and a
// list with an over-long hash go through the same helper.
std::string hashes(const char* key, const std::string& list) {
    return game_exe(std::string(key) + " = " + list + "\n");
}

// Exactly 64 lower-case characters without quotes. Tests take one off the front with substr(1) or
// add one to reach 63 and 65, and the same hash in upper case must be stored equal to this one.
const std::string kHash(64, 'a');

using Check = std::function<void(const GameConfig&, const fs::path& root)>;

// One load and the one outcome expected of it. A non-empty check means the load must succeed.
// Otherwise run_case uses the first that is set of error, prefix and library_key, so a case should
// fill just one of them.
struct Case {
    const char* name;
    std::string toml;
    Check check = {};              // the load must succeed
    std::string error = {};        // or fail with this text ("{}" = config path)
    std::string prefix = {};       // or with a text starting like this
    std::string library_key = {};  // or with a library error naming this key
    // Extra files by path relative to the temporary root, written before the load so that the
    // config can name them as its executable.
    std::map<std::string, std::string> files = {};
};

// Every game needs a [recompiler] table with its seeds, outside set mode;
// the fixtures that are not about it get one at the end.
std::string with_recompiler(const std::string& toml) {
    // This is a plain text search, so the word in a comment or a string would also count as
    // present. The table goes at the end, which keeps the line numbers of the fixture unchanged,
    // and the leading newline separates it from a text that ends without one.
    if (toml.find("[recompiler]") != std::string::npos) return toml;
    return toml + "\n[recompiler]\nseeds = \"seeds.toml\"\n";
}

std::string with_path(std::string text, const fs::path& p) {
    // Replaces the first "{}" and leaves a text without one as it is. The npos test is needed
    // because replace() throws when its position lies past the end.
    const size_t at = text.find("{}");
    if (at != std::string::npos) text.replace(at, 2, p.string());
    return text;
}

// Loads one fixture from a fresh tree and compares the outcome with the case. The check runs
// inside the try block as well, so an option missing from a map, where at() throws, is reported as
// an unexpected error under this case's name.
void run_case(const Case& c) {
    SCOPED_TRACE(c.name);
    TempTree t;
    t.write("CMakeLists.txt", "");
    for (const auto& [rel, content] : c.files) t.write(rel, content);
    // The config lies one folder below the root, so the project_root comparison further down tells
    // the project's root from the folder holding the file.
    const fs::path path = t.write("cfg/game.toml", with_recompiler(c.toml));
    try {
        const GameConfig cfg = load_game_config(path);
        // Tested before the call because an empty std::function throws when invoked. The catch
        // block would then compare that exception's text as if the loader had raised it.
        if (!c.check) {
            ADD_FAILURE() << "loaded, expected an error";
            return;
        }
        EXPECT_EQ(cfg.config_path, path);
        EXPECT_EQ(cfg.project_root, t.root());
        c.check(cfg, t.root());
    } catch (const std::exception& e) {
        const std::string what = e.what();
        if (c.check) {
            ADD_FAILURE() << "unexpected error: " << what;
        } else if (!c.error.empty()) {
            EXPECT_EQ(what, with_path(c.error, path));
        } else if (!c.prefix.empty()) {
            const std::string want = with_path(c.prefix, path);
            // substr() clamps the length, so a message shorter than the wanted prefix gives a
            // readable mismatch and not an exception.
            EXPECT_EQ(what.substr(0, want.size()), want);
        } else {
            // The wording of these errors is left open and just the key has to appear. A case that
            // reaches this branch must set library_key, since searching for an empty string
            // succeeds in any message.
            EXPECT_NE(what.find(c.library_key), std::string::npos) << what;
        }
    }
}

// Builds the complete message, so these cases compare field name, offending text and reason at
// once. The text is quoted exactly as it stood in the file.
std::string hex_error(const char* field, const char* text, const char* why) {
    return std::string("config field '") + field + "': expected hex string, got '" + text +
           "' (" + why + ")";
}

}  // namespace

TEST(GameConfig, FramingAndHexForms) {
    auto load_address_is = [](uint32_t v) -> Check {
        // The value is captured by copy because the returned check runs long after this lambda has
        // ended.
        return [v](const GameConfig& c, const fs::path&) { EXPECT_EQ(c.load_address, v); };
    };
    // The other three layout keys are given as "0", so the result hangs on load_address alone and
    // x.exe need not exist.
    auto with_load = [](const char* text) {
        return game("exe = \"x.exe\"\nload_address = \"" + std::string(text) +
                    "\"\nentry_pc = \"0\"\ntext_size = \"0\"\nstack_base = \"0\"\n");
    };
    // The entries fill Case by position: name, text, check, error, prefix, library key, files. A
    // bare {} in third place is an empty check, meaning that the load must fail, while "{}" inside
    // a message stands for the config path. Hex texts are read up to 64 bits and then cut to 32:
    // 0x180010000 becomes 0x80010000 and -1 becomes 0xFFFFFFFF, but 0x10000000000000000 needs a
    // 65th bit and is refused.
    const std::vector<Case> cases = {
        {"no [game] or [program]", "[other]\nx = 1\n", {}, "{}: missing [game] (or [program]) block"},
        {"syntax error", "[game\nname = 1\n", {}, "", "TOML syntax error in {}: "},
        {"[program] stands in",
         "[program]\nname = \"Prog\"\nexe = \"p.exe\"\n" + std::string(kLayout),
         [](const GameConfig& c, const fs::path&) { EXPECT_EQ(c.name, "Prog"); }},
        {"[game] wins over [program]",
         game_exe("") + "[program]\nname = \"Prog\"\n",
         [](const GameConfig& c, const fs::path&) { EXPECT_EQ(c.name, "Demo"); }},
        {"a [game] that is no table", "game = 3\n", {}, "", "", "table"},
        {"plain hex", with_load("80010000"), load_address_is(0x80010000)},
        {"0x prefix", with_load("0x80010000"), load_address_is(0x80010000)},
        {"blanks, 0X and trailing letters", with_load("  0X80010000zz"),
         load_address_is(0x80010000)},
        {"wider than 32 bits keeps the low bits", with_load("0x180010000"),
         load_address_is(0x80010000)},
        {"minus wraps", with_load("-1"), load_address_is(0xFFFFFFFF)},
        {"0x without digits reads the zero", with_load("0xg"), load_address_is(0)},
        {"empty text", with_load(""), {}, hex_error("game.load_address", "", "no hex digits")},
        {"no hex digits", with_load("zz"), {}, hex_error("game.load_address", "zz", "no hex digits")},
        {"more than 64 bits", with_load("0x10000000000000000"), {},
         hex_error("game.load_address", "0x10000000000000000", "value exceeds 64 bits")},
        {"bad entry_pc text",
         game("exe = \"x.exe\"\nload_address = \"0\"\nentry_pc = \"?\"\n"), {},
         hex_error("game.entry_pc", "?", "no hex digits")},
        {"bad stack_base text", game("exe = \"x.exe\"\nstack_base = \"\"\n"), {},
         hex_error("game.stack_base", "", "no hex digits")},
        {"bad disc_crc text", game_exe("disc_crc = \"xyz\"\n"), {},
         hex_error("game.disc_crc", "xyz", "no hex digits")},
        {"hex as a TOML integer", game("exe = \"x.exe\"\nload_address = 0x80010000\n"), {}, "",
         "", "load_address"},
        {"unknown tables and keys are ignored",
         game_exe("future_key = 1\n") + "[widescreen]\nsites = [\"x\"]\n[netplay]\nz = {a = 1}\n",
         [](const GameConfig& c, const fs::path&) { EXPECT_EQ(c.name, "Demo"); }},
        {"video offers vulkan", game_exe("") + "[video]\noffer_vulkan = true\nscale = 3\n",
         [](const GameConfig& c, const fs::path&) { EXPECT_TRUE(c.offer_vulkan); }},
        {"video that is no table", "video = 2\n" + game_exe(""), {}, "", "", "table"},
        {"offer_vulkan of the wrong type", game_exe("") + "[video]\noffer_vulkan = 1\n", {}, "",
         "", "offer_vulkan"},
        // The option layer holds what the readers settled: port 1's pad from
        // an older key, a word the game's reader does not take as its
        // fallback, the card folder placed against the project root.
        {"the game layer holds the readers' values",
         game_exe("") + "[controller]\ndefault_analog = false\nmultitap_analog = false\n[runtime]\nmemcard_dir = \"saves\"\n",
         [](const GameConfig& c, const fs::path& root) {
             // The fixture sets default_analog = false and no p1_mode, and the layer must hold the
             // resulting mode word, not the boolean.
             EXPECT_EQ(c.option_values.at("controller.port_mode").text, "digital");
             EXPECT_EQ(c.option_values.at("controller.multitap_analog").text, "false");
             // Compared as paths and not as text, against the normalised form of the folder under
             // the project root.
             EXPECT_EQ(fs::path(c.option_values.at("memcard.dir").text), (root / "saves").lexically_normal());
             // The origin is kept as file, table and key in the file's own spelling, which differs
             // from the option's name memcard.dir.
             EXPECT_EQ(c.option_values.at("memcard.dir").source_key, "game.toml [runtime] memcard_dir");
         }},
        {"a pad word the game's reader does not take",
         game_exe("") + "[controller]\np1_mode = \"negcon\"\n",
         [](const GameConfig& c, const fs::path&) { EXPECT_EQ(c.option_values.at("controller.port_mode").text, "analog"); }},
    };
    for (const Case& c : cases) run_case(c);
}

// A key no reader looks up is named (a misspelt key would otherwise leave
// its option at the default without a word); the keys the readers take are
// not, at any depth, and data keys (addresses) are not checked.
TEST(GameConfig, UnknownKeysAreNamed) {
    // The expected lines must be listed in sorted order, since the collected reports are sorted
    // before the comparison. An empty list means that the file must load without any report.
    struct UnknownCase {
        std::string toml;
        std::vector<std::string> lines;
    } cases[] = {
        {game_exe("") + "[runtime]\nidle_skp = true\n", {"fennrel: game.toml [runtime] idle_skp is not a known key; ignored"}},
        {game_exe("") + "[vidoe]\nbloom = 1\n", {"fennrel: game.toml [vidoe] is not a known key; ignored"}},
        {game_exe("colour_key = 3\n") + "[widescreen.cull]\nangel = 1\n",
         {"fennrel: game.toml [game] colour_key is not a known key; ignored",
          "fennrel: game.toml [widescreen.cull] angel is not a known key; ignored"}},
        {game_exe("") + "[[runtime.warm_cd_routes]]\narm_lab = 1\n",
         {"fennrel: game.toml [[runtime.warm_cd_routes]] arm_lab is not a known key; ignored"}},
        {game_exe("") + "[video]\noffer_vulkan = true\ninternal_resolution = \"2x\"\n[timing]\nguest_cycle_scale = 2\n"
                        "\"0x80010000\" = 1\nEU_SERIAL = 2\n",
         {}},
    };
    for (const UnknownCase& c : cases) {
        SCOPED_TRACE(c.toml);
        TempTree t;
        t.write("CMakeLists.txt", "");
        const fs::path path = t.write("cfg/game.toml", with_recompiler(c.toml));
        // Reports outlive a single load, so they are cleared before each one. Otherwise the lines
        // of the previous case would turn up in this comparison.
        option_reports_clear();
        try {
            load_game_config(path);
        } catch (const std::exception&) {
            // Unknown keys are named before any reader refuses the file.
        }
        std::vector<std::string> got = option_reports();  // tables keep no order
        // Sorting makes the comparison independent of the order in which the tables were walked.
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, c.lines);
    }
    // The checked-in sample files use only keys the readers take.
    for (const auto& entry : fs::directory_iterator(fs::path(FENNREL_SOURCE_DIR) / "tests/fuzz/corpus/game_toml")) {
        SCOPED_TRACE(entry.path().string());
        std::ifstream in(entry.path());
        std::stringstream text;
        text << in.rdbuf();
        TempTree t;
        t.write("CMakeLists.txt", "");
        // The sample is written unchanged, without the [recompiler] table other fixtures receive.
        // A sample may therefore be refused, which is accepted here, because the test is about
        // reports and not about loading.
        const fs::path path = t.write("cfg/game.toml", text.str());
        option_reports_clear();
        try {
            load_game_config(path);
        } catch (const std::exception&) {
        }
        EXPECT_EQ(option_reports(), std::vector<std::string>{});
    }
    // Leaves no reports behind for tests that run later in the same process.
    option_reports_clear();
}

// Goes through the ways a path can be wrong, then through relative ones. The handlers take
// std::runtime_error alone, so an exception of another type escapes and fails the test.
TEST(GameConfig, MissingAndRelativePaths) {
    TempTree t;
    const fs::path missing = t.root() / "nope/game.toml";
    try {
        load_game_config(missing);
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "game config not found: " + missing.string());
    }

    // A folder is found but cannot be read as a file.
    const fs::path folder = t.mkdir("folder.toml");
    try {
        load_game_config(folder);
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), folder.string() + ": it is a folder");
    }

    t.write("CMakeLists.txt", "");
    // One entry for each way a path can resolve: relative with "..", plainly relative, absolute
    // and empty.
    t.write("cfg/game.toml", with_recompiler(game("exe = \"../bin/a.exe\"\n" + std::string(kLayout) +
                                                  "discs = [\"d1.cue\", \"/abs/d2.cue\", \"\"]\n")));
    // Moving into cfg makes the bare name "game.toml" reach the file, while the expected
    // config_path is still absolute. The object is declared after the tree, so it is destroyed
    // before it.
    fennrel_test::ScopedCwd cwd(t.root() / "cfg");
    const GameConfig cfg = load_game_config("game.toml");
    EXPECT_EQ(cfg.config_path, t.root() / "cfg/game.toml");
    EXPECT_EQ(cfg.project_root, t.root());
    // Paths resolve against the project root, not the file's folder.
    EXPECT_EQ(cfg.exe, t.root() / "../bin/a.exe");
    // Fatal on a wrong count, because the lines below index the list.
    ASSERT_EQ(cfg.discs.size(), 3u);
    EXPECT_EQ(cfg.discs[0], t.root() / "d1.cue");
    // An absolute entry replaces the root when the two are joined, so it comes through unchanged.
    EXPECT_EQ(cfg.discs[1], fs::path("/abs/d2.cue"));
    // An empty entry must stay empty. Joined with the root it would become the root folder itself
    // and look like a disc that had been set.
    EXPECT_EQ(cfg.discs[2], fs::path());

    try {
        // The name is given relative to the working folder, but the error must show the full path
        // that was tried.
        load_game_config("other.toml");
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()),
                  "game config not found: " + (t.root() / "cfg/other.toml").string());
    }
}

TEST(GameConfig, IdentityExecutableAndLayout) {
    // Checks all four layout values together, so a case about one fall-back also shows that the
    // other three did not move.
    auto layout = [](uint32_t load, uint32_t entry, uint32_t text, uint32_t stack) -> Check {
        return [=](const GameConfig& c, const fs::path&) {
            EXPECT_EQ(c.load_address, load);
            EXPECT_EQ(c.entry_pc, entry);
            EXPECT_EQ(c.text_size, text);
            EXPECT_EQ(c.stack_base, stack);
        };
    };
    // A [game] table that lacks just its name. The layout is complete, so no error about the
    // executable can come first, and the text ends in a newline so that a [set] table can be
    // appended.
    const std::string no_name = "[game]\nexe = \"x.exe\"\n" + std::string(kLayout);
    // Each layout value comes from its key first, then from the header, then from a fall-back
    // where one exists. Entry falls back on the load address and the stack on 0x801FFFF0, but load
    // address and text size are errors outside set mode. A header text size is rounded up to
    // 4096-byte pages: 0x1800 gives 0x2000, and 0x2000 stays. For players, 4294967298 is 2^32 + 2,
    // so 2 remains.
    const std::vector<Case> cases = {
        {"identity and defaults",
         game_exe("id = \"SLUS-00001\"\nregion = \"NTSC-U\"\n"),
         [](const GameConfig& c, const fs::path& root) {
             EXPECT_EQ(c.id, "SLUS-00001");
             EXPECT_EQ(c.region, "NTSC-U");
             // The fixture has no players key, so this is the default, as are the empty disc list
             // and the two false flags below.
             EXPECT_EQ(c.players, 1);
             EXPECT_EQ(c.exe, root / "bin/game.exe");
             EXPECT_EQ(c.load_address, 0x80010000u);
             EXPECT_EQ(c.text_size, 0x1000u);
             EXPECT_TRUE(c.discs.empty());
             EXPECT_FALSE(c.has_disc_crc);
             EXPECT_FALSE(c.offer_vulkan);
         }},
        {"players keeps the low 32 bits", game_exe("players = 4294967298\n"),
         [](const GameConfig& c, const fs::path&) { EXPECT_EQ(c.players, 2); }},
        {"players as text", game_exe("players = \"2\"\n"), {}, "", "", "players"},
        {"missing name", no_name, {}, "", "", "name"},
        {"name from the set title", no_name + "[set]\ntitle = \"Collection\"\n",
         [](const GameConfig& c, const fs::path&) { EXPECT_EQ(c.name, "Collection"); }},
        {"set without a title still needs the name", no_name + "[set]\nother = 1\n", {}, "", "",
         "name"},
        {"own name beats the set title", game_exe("") + "[set]\ntitle = \"Collection\"\n",
         [](const GameConfig& c, const fs::path&) { EXPECT_EQ(c.name, "Demo"); }},
        {"missing exe", game(kLayout), {}, "{}: [game] missing 'exe' or 'rom' field"},
        {"rom stands in for exe", game("rom = \"r.exe\"\n" + std::string(kLayout)),
         [](const GameConfig& c, const fs::path& root) { EXPECT_EQ(c.exe, root / "r.exe"); }},
        {"exe wins over rom", game("exe = \"e.exe\"\nrom = \"r.exe\"\n" + std::string(kLayout)),
         [](const GameConfig& c, const fs::path& root) { EXPECT_EQ(c.exe, root / "e.exe"); }},
        {"empty exe text stays empty", game("exe = \"\"\n" + std::string(kLayout)),
         [](const GameConfig& c, const fs::path&) { EXPECT_TRUE(c.exe.empty()); }},
        {"exe of the wrong type", game("exe = 5\n" + std::string(kLayout)), {}, "", "", "exe"},
        {"set mode needs no exe and falls back", game("") + "[set]\ntitle = \"T\"\n",
         layout(0x80010000, 0x80010000, 0, 0x801FFFF0)},
        {"all layout keys: the exe is never opened", game_exe(""),
         layout(0x80010000, 0x80010000, 0x1000, 0x801FFFF0)},
        {"no load address and no header", game("exe = \"missing.exe\"\n"), {},
         "game.toml: missing 'load_address' in [game] and could not auto-detect from EXE header"},
        {"no text size and no header",
         game("exe = \"missing.exe\"\nload_address = \"0x80030000\"\n"), {},
         "game.toml: missing 'text_size' in [game] and could not auto-detect from EXE header"},
        {"entry falls back on the load address",
         game("exe = \"missing.exe\"\nload_address = \"0x80030000\"\ntext_size = \"0x800\"\n"),
         layout(0x80030000, 0x80030000, 0x800, 0x801FFFF0)},
        {"header fills every key", game("exe = \"bin/g.exe\"\n"),
         layout(0x80020000, 0x80020010, 0x2000, 0x801FFFF0),
         "", "", "", {{"bin/g.exe", exe_bytes(layout_exe(0x1800, 0))}}},
        {"page-sized text stays", game("exe = \"bin/g.exe\"\n"),
         layout(0x80020000, 0x80020010, 0x2000, 0x801FF000),
         "", "", "", {{"bin/g.exe", exe_bytes(layout_exe(0x2000, 0x801FF000))}}},
        {"given keys beat the header",
         game("exe = \"bin/g.exe\"\nentry_pc = \"0x80020100\"\nstack_base = \"0x80100000\"\n"),
         layout(0x80020000, 0x80020100, 0x2000, 0x80100000),
         "", "", "", {{"bin/g.exe", exe_bytes(layout_exe(0x1800, 0x801FF000))}}},
        {"an invalid header is no header", game("exe = \"bin/g.exe\"\n"), {},
         "game.toml: missing 'load_address' in [game] and could not auto-detect from EXE header",
         "", "", {{"bin/g.exe", exe_bytes(layout_exe(0, 0))}}},
        {"set mode with an unreadable exe", game("exe = \"bin\"\n") + "[set]\n",
         layout(0x80010000, 0x80010000, 0, 0x801FFFF0), "", "", "", {{"bin/x", ""}}},
    };
    for (const Case& c : cases) run_case(c);
}

#ifdef FENNREL_GUEST_PROGRAMS_BUILT
// Compares the loader with the header of a real built program instead of one written by the test.
// It is compiled only when those programs were built.
TEST(GameConfig, LayoutFromPackedGuestProgram) {
    TempTree t;
    t.write("CMakeLists.txt", "");
    const std::string exe = std::string(FENNREL_GUEST_DIR) + "/demo.exe";
    const fs::path path = t.write("game.toml", with_recompiler(game("exe = \"" + exe + "\"\n")));
    std::string error;
    // The expected values come from parsing the same file directly, so the test holds no addresses
    // that would go stale when the program is rebuilt.
    const auto parsed = Fennrel::PS1ExeParser::parse_file(exe, error);
    // Fatal, because the comparisons below dereference the result.
    ASSERT_TRUE(parsed) << error;
    const GameConfig cfg = load_game_config(path);
    EXPECT_EQ(cfg.load_address, parsed->header.t_addr);
    EXPECT_EQ(cfg.entry_pc, parsed->header.pc0);
    // Rounds up to the next 4096-byte page: 0x1800 + 0xFFF is 0x27FF, and clearing the low twelve
    // bits leaves 0x2000. A size already on a page boundary does not change.
    EXPECT_EQ(cfg.text_size, (parsed->header.t_size + 4095u) & ~4095u);
}
#endif

TEST(GameConfig, DiscsAndHashLists) {
    const std::string two = "discs = [\"a.cue\", \"b.cue\"]\n";
    // Takes the offending entry as text so that it can be wider than 32 bits. 4294967297 is 2^32 +
    // 1 and would become the valid position 1 if it were narrowed first, so the range has to be
    // tested on the full value.
    auto discs_error = [](const char* got, int n) {
        return "[game] program_discs must list distinct 1-based positions in [game] discs; got " +
               std::string(got) + " with " + std::to_string(n) + " disc(s)";
    };
    // Unlike kHash, this one carries its TOML quotes and can be put into a list as it is.
    const std::string upper = "\"" + std::string(64, 'A') + "\"";
    // The positions in program_discs count from 1, so with two discs 1 and 2 are valid while 0, 3
    // and a repeat are refused. An empty list there is allowed, whereas an empty hash list is an
    // error. The hash with a g has the right length and stands second, which shows that characters
    // are checked as well as length, and that checking goes past the first entry.
    const std::vector<Case> cases = {
        {"discs, serials and identity",
         game_exe(two + "disc = \"ignored.cue\"\ndisc_serials = [\"SLUS-1\", \"slus-2\"]\n"
                        "program_discs = [2, 1]\ndisc_crc = \"DEADBEEF\"\n"
                        "disc_sha1 = \"ABCdef\"\n"),
         [](const GameConfig& c, const fs::path& root) {
             // ASSERT returns from this lambda alone, which is enough to keep the indexing below
             // from running on a short list.
             ASSERT_EQ(c.discs.size(), 2u);
             EXPECT_EQ(c.discs[0], root / "a.cue");
             EXPECT_EQ(c.discs[1], root / "b.cue");
             // Serials keep their case, while disc_sha1 below is folded to lower case.
             EXPECT_EQ(c.disc_serials, (std::vector<std::string>{"SLUS-1", "slus-2"}));
             EXPECT_EQ(c.program_discs, (std::vector<int32_t>{2, 1}));
             EXPECT_TRUE(c.has_disc_crc);
             EXPECT_EQ(c.disc_crc, 0xDEADBEEFu);
             EXPECT_EQ(c.disc_sha1, "abcdef");
         }},
        {"one disc string", game_exe("disc = \"one.cue\"\n"),
         [](const GameConfig& c, const fs::path& root) {
             EXPECT_EQ(c.discs, std::vector<fs::path>{root / "one.cue"});
         }},
        {"empty program_discs", game_exe(two + "program_discs = []\n"),
         [](const GameConfig& c, const fs::path&) { EXPECT_TRUE(c.program_discs.empty()); }},
        {"repeated program disc", game_exe(two + "program_discs = [1, 1]\n"), {},
         discs_error("1", 2)},
        {"program disc 0", game_exe(two + "program_discs = [0]\n"), {}, discs_error("0", 2)},
        {"program disc past the end", game_exe(two + "program_discs = [3]\n"), {},
         discs_error("3", 2)},
        {"program disc without discs", game_exe("program_discs = [1]\n"), {}, discs_error("1", 0)},
        {"program disc beyond 32 bits", game_exe(two + "program_discs = [4294967297]\n"), {},
         discs_error("4294967297", 2)},
        {"program disc of the wrong type", game_exe(two + "program_discs = [\"1\"]\n"), {}, "",
         "", "program_discs"},
        {"discs of the wrong type", game_exe("discs = \"a.cue\"\n"), {}, "", "", "discs"},
        {"sha256 upper case is stored lower", hashes("required_disc_sha256", "[" + upper + "]"),
         [](const GameConfig& c, const fs::path&) {
             EXPECT_EQ(c.required_disc_sha256, std::vector<std::string>{std::string(64, 'a')});
         }},
        {"fps list", hashes("required_disc_fps", "[\"" + kHash + "\", " + upper + "]"),
         [](const GameConfig& c, const fs::path&) {
             EXPECT_EQ(c.required_disc_fps, (std::vector<std::string>{kHash, kHash}));
         }},
        {"empty sha256 list", hashes("required_disc_sha256", "[]"), {},
         "game.required_disc_sha256 must not be empty"},
        {"empty fps list", hashes("required_disc_fps", "[]"), {},
         "game.required_disc_fps must not be empty"},
        {"63 characters", hashes("required_disc_sha256", "[\"" + kHash.substr(1) + "\"]"), {},
         "game.required_disc_sha256 requires 64 hexadecimal characters per hash"},
        {"65 characters", hashes("required_disc_fps", "[\"" + kHash + "a\"]"), {},
         "game.required_disc_fps requires 64 hexadecimal characters per hash"},
        {"a g in the hash",
         hashes("required_disc_sha256", "[\"" + kHash + "\", \"" + kHash.substr(1) + "g\"]"), {},
         "game.required_disc_sha256 requires 64 hexadecimal characters per hash"},
    };
    for (const Case& c : cases) run_case(c);
}

// Inputs built to exhaust a parser or slip past its checks. Each must end in a normal load or in
// one exception with a usable message.
TEST(GameConfig, HostileFilesGiveOneError) {
    const std::string deep_array = "[game]\nname = " + std::string(100000, '[');
    std::string deep_inline = "[game]\nx = ";
    for (int i = 0; i < 3000; ++i) deep_inline += "{a=";
    std::string dotted = "[game]\n";
    // The same depth without any bracket: each part of a dotted key opens another table.
    for (int i = 0; i < 100000; ++i) dotted += "a.";
    dotted += "b = 1\n";
    std::string header = "[";
    for (int i = 0; i < 5000; ++i) header += "t.";
    header += "u]\n";
    std::string deep_path = "exe = \"";
    // Gives a path of more than 20000 characters, too long for the system to open. It loads while
    // the layout keys are present, and without them it counts as an executable with no readable
    // header.
    for (int i = 0; i < 5000; ++i) deep_path += "sub/";
    deep_path += "g.exe\"\n";

    const std::vector<Case> cases = {
        {"deep arrays", deep_array, {}, "", "TOML syntax error in {}: line 2: "},
        {"deep inline tables", deep_inline, {}, "", "TOML syntax error in {}: line 2: "},
        {"long dotted key", dotted, {}, "", "TOML syntax error in {}: line 2: "},
        {"long table header", header, {}, "", "TOML syntax error in {}: line 1: "},
        {"integer past 64 bits", game_exe("players = 99999999999999999999\n"), {},
         "", "TOML syntax error in {}: line 8: integer does not fit 64 bits"},
        {"hex integer past 64 bits", game_exe("players = 0x1_0000_0000_0000_0000\n"), {},
         "", "TOML syntax error in {}: line 8: integer does not fit 64 bits"},
        {"non-UTF-8 string", game_exe("id = \"\xff\xfe\"\n"), {},
         "TOML syntax error in {}: line 8: invalid UTF-8"},
        {"non-UTF-8 literal string", game_exe("id = 'a\xc3\x28'\n"), {},
         "TOML syntax error in {}: line 8: invalid UTF-8"},
        {"non-UTF-8 multi-line string", game_exe("id = '''\n\xed\xa0\x80'''\n"), {},
         "TOML syntax error in {}: line 9: invalid UTF-8"},
        {"overlong UTF-8 in a comment", game_exe("# \xc0\xaf\n"), {},
         "TOML syntax error in {}: line 8: invalid UTF-8"},
        {"valid UTF-8 text loads", game_exe("region = \"\xc3\xa9\xe2\x82\xac\xf0\x9f\x8e\xae\"\n"),
         [](const GameConfig& c, const fs::path&) { EXPECT_EQ(c.region, "\xc3\xa9\xe2\x82\xac\xf0\x9f\x8e\xae"); }},
        {"NUL byte", game_exe(std::string("id = \"a\0b\"\n", 11)), {}, "",
         "TOML syntax error in {}: "},
        {"huge hex text", game("exe = \"x\"\nload_address = \"0x" + std::string(5000, 'F') + "\"\n"),
         {}, "", "config field 'game.load_address': expected hex string, got '0xFFF"},
        {"deep exe path loads", game(deep_path + kLayout),
         [](const GameConfig& c, const fs::path&) { EXPECT_EQ(c.exe.filename(), "g.exe"); }},
        {"deep exe path without layout", game(deep_path), {},
         "game.toml: missing 'load_address' in [game] and could not auto-detect from EXE header"},
        {"largest integers still load",
         game_exe("players = 9223372036854775807\nmin = -9223372036854775808\n"),
         [](const GameConfig& c, const fs::path&) { EXPECT_EQ(c.players, -1); }},
    };
    for (const Case& c : cases) run_case(c);
}

// A FIFO named as the configuration is refused at once with one error;
// opening it for reading would wait for a writer forever.
TEST(GameConfig, FifoIsRefusedWithoutWaiting) {
    TempTree t;
    const fs::path fifo = t.root() / "game.toml";
    // Fatal on failure: without the FIFO the load would report a missing file, and the comparison
    // below would mislead.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    try {
        (void)load_game_config(fifo);
        ADD_FAILURE() << "loaded, expected an error";
    } catch (const std::exception& e) {
        EXPECT_EQ(std::string(e.what()), fifo.string() + ": it is a FIFO");
    }
}

TEST(GameConfig, NestingPassLeavesValidFilesAlone) {
    // Text the pass must not misread: brackets, dots and digits inside
    // strings and comments, floats, dates and multi-line strings.
    const std::string text = R"(# [[[[ {{{{ a.b.c.d 99999999999999999999
[game]
name = "a.b.c [[[ 99999999999999999999"
'quoted.key' = 'x.y.z'
ml = """
[[[[[[ "" 99999999999999999999 \"""
"""
lit = '''a.b.c'''
f = [1.5, 2.5e10, -0.0, +inf, nan]
d = 1979-05-27T07:32:00Z
t = 07:32:00
n = [[1, 2], [3, [4]], {a.b = 1}]
x.y.z = {p.q = [1, {r = 2}]}
[[arr.of.tables]]
v = 9223372036854775807
)";
    // Called without a limit, the pass uses its default depth, and an empty result means that it
    // found nothing to object to.
    EXPECT_EQ(toml_input_problem(text), "");
    // The same text with a limit of 5 fails first at the x.y.z line: three key parts, the inline
    // table and the two parts of p.q already make six. The exact line number also shows that lines
    // inside multi-line strings are counted.
    EXPECT_EQ(toml_input_problem(text, 5), "line 13: tables and arrays nest deeper than 5 levels");
    // This pair and the next stand on either side of the limit. One key part and four brackets
    // make 5 and pass, a fifth bracket makes 6. Likewise five dotted parts pass and six do not.
    EXPECT_EQ(toml_input_problem("a = [[[[1]]]]\n", 5), "");
    EXPECT_NE(toml_input_problem("a = [[[[[1]]]]]\n", 5), "");
    EXPECT_EQ(toml_input_problem("a.b.c.d.e = 1\n", 5), "");
    EXPECT_NE(toml_input_problem("a.b.c.d.e.f = 1\n", 5), "");
    // The lowest 64-bit value is -2^63, one further from zero than the highest, so the sign has to
    // be taken into account before the range is judged.
    EXPECT_EQ(toml_input_problem("v = -9223372036854775808\n"), "");
    EXPECT_NE(toml_input_problem("v = -9223372036854775809\n"), "");
    EXPECT_NE(toml_input_problem("v = 0o1000000000000000000000\n"), "");
}

TEST(GameConfig, PrefixedIntegersAreBoundedByDigitCount) {
    // The TOML library converts binary digits with a place value that
    // overflows after 62 digits, leading zeros included, so binary, octal and
    // hexadecimal literals are bounded by their digits, not their value.
    struct Case {
        std::string value;
        const char* problem;  // null: accepted, and the library reads `expect`
        int64_t expect;
    };
    // Underscores are not digits: 31 ones, an underscore and 32 ones count as 63 and are refused.
    // Twenty-one octal digits hold 63 bits, so their largest value is exactly INT64_MAX. Sixteen
    // hexadecimal digits hold 64 bits, so there the digit count is not enough and
    // 0x8000000000000000 is refused by its value.
    const Case cases[] = {
        {"0b" + std::string(62, '1'), nullptr, (int64_t{1} << 62) - 1},
        {"0b" + std::string(61, '0') + "1", nullptr, 1},
        {"0b1_0", nullptr, 2},
        {"0b" + std::string(63, '1'), "binary integer has more than 62 digits", 0},
        {"0b" + std::string(80, '0') + "1", "binary integer has more than 62 digits", 0},
        {"0b" + std::string(63, '1') + "x", "binary integer has more than 62 digits", 0},
        {"[0b" + std::string(31, '1') + "_" + std::string(32, '1') + "]", "binary integer has more than 62 digits", 0},
        {"0o777777777777777777777", nullptr, INT64_MAX},
        {"0o0000000000000000000001", "octal integer has more than 21 digits", 0},
        {"0x7FFF_FFFF_FFFF_FFFF", nullptr, INT64_MAX},
        {"0x00000000000000001", "hexadecimal integer has more than 16 digits", 0},
        {"0x8000000000000000", "integer does not fit 64 bits", 0},
    };
    for (const Case& c : cases) {
        const std::string text = "v = " + c.value + "\n";
        SCOPED_TRACE(text);
        if (c.problem) {
            EXPECT_EQ(toml_input_problem(text), std::string("line 1: ") + c.problem);
            // The same text must also be refused by the parsing function, which shows that the
            // check is applied on that way in and not just when called directly.
            EXPECT_THROW(parse_toml_text(text, "t.toml"), std::runtime_error);
        } else {
            EXPECT_EQ(toml_input_problem(text), "");
            // Reads the value back through the library, so an accepted literal is also shown to
            // convert correctly.
            EXPECT_EQ(toml::find<int64_t>(parse_toml_text(text, "t.toml"), "v"), c.expect);
        }
    }
}

// One valid file holding every non-widescreen table, for the mutation run.
const std::string kEveryTable = game_exe("") + R"(
[netplay]
require_cue = true
required_leadout_lba = 1000
local_viewport = "vertical_split"
local_viewport_aspect = "16:9"
local_viewport_renderer = "projection"
local_viewport_width_sites = ["0x80010000", "0x80010004"]
local_viewport_state_addr = "0x800F0000"
local_viewport_state_values = ["1"]
[recompiler]
seeds = "seeds.toml"
discovery = "reachable"
hot_funcs = ["0x80010000"]
load_charge_batch = true
mod_instruction_sites = ["0x80010010"]
[[recompiler.patch]]
id = "p"
address = "0x80010020"
expected = "0x24020001"
replacement = "0"
[data_shards]
funcs = ["0x80010040"]
[load_accel.vsync_query]
func = "0x80011000"
counter_addr = "0x800F0000"
gpustat_ptr_addr = "0x800F0004"
timer1_ptr_addr = "0x800F0008"
timer1_cache_addr = "0x800F000C"
event_horizon_sites = ["0x80012000"]
[localization]
languages = [{code = "en", label = "English"}]
[runtime]
debug_port = 4000
controller = "dualshock"
overlay_capture_persist_dir = "captures"
overlay_region_floor = "0x80010000"
[[runtime.warm_cd_routes]]
arm_lba = 16
lbas = [17, 18]
[zorvin_timing]
mode = "early"
extra_late = 3
[timing]
guest_cycle_scale = 2
guest_cycle_scale_gate = [{addr = 0x80010000, value = 1, size = 2, mask = 0xFF}]
[video]
renderer = "vulkan"
internal_resolution = "1080p"
supersample = 1.5
aspect_ratio = "16:9"
vsync = "adaptive"
[audio]
buffer_ms = 100
[controller]
p1_mode = "digital"
deadzone = 100
direct_shortcut = "rewind"
direct_shortcut_button = "l3"
)";

// One valid file holding every widescreen table.
const std::string kWidescreen = game_exe("") + R"(
[recompiler]
seeds = "seeds.toml"
[widescreen]
sprite_tag_funcs = ["0x80010000"]
sprite_anchor_addr = "0x800F0000"
auto_ui_anchor = "in_place"
gameplay_state_addr = "0x800F0010"
gameplay_state_values = ["1"]
nw_left_hud_packet_lo = "0x80100000"
nw_left_hud_packet_hi = "0x80100100"
nw_textured_edge_scale = 150
[[widescreen.signed_x_bound]]
address = "0x80010000"
expected = "0x24080140"
[widescreen.cull]
bias_sites = ["0x80010010"]
clip_edge_x_load_sites = ["0x80010014"]
clip_edge_width = 320
guard_pixels = 16
screen_w_imms = ["0x140"]
[[widescreen.cull.masked_reject]]
address = "0x80010020"
expected = "0x14800003"
reject_mask = "1"
[[widescreen.cull.packed_x]]
address = "0x80010024"
expected = "0x012A402B"
[[widescreen.cull.keep]]
address = "0x80010028"
expected = "0x28420200"
result = 1
[[widescreen.cull.sxy]]
kind = "tri"
vertex_regs = [2, 3, 4]
fold_addresses = ["0x80020000", "0x80020004", "0x80020008"]
fold_expected = ["0x00494024", "0x00684024", "0x00884024"]
consumer_address = "0x8002000C"
consumer_expected = "0x15000005"
[[widescreen.cull.scale]]
address = "0x8001002C"
expected = "0x012A402A"
operand = "rs"
half_extent = 160
[[widescreen.cull.angle]]
address = "0x80010030"
expected = "0x24080100"
[widescreen.cull.aspect_cone]
forward_addr = "0x800F0000"
object_type_offset = 4
object_reg = 4
x_reg = 5
z_reg = 6
y_reg = 7
queue_count_addrs = ["0x800F1000", "0x800F1002", "0x800F1004"]
queue_capacities = [8, 8, 8]
queue_type_masks = ["1", "2", "4"]
[[widescreen.cull.aspect_cone.sites]]
address = "0x80030000"
expected = "0x28420200"
[widescreen.bg2d]
ring_cols = 64
init_func = "0x80041000"
[widescreen.backdrop]
x_sites = ["0x80042000"]
[widescreen.dome]
call_sites = ["0x80043000"]
)";

// Damages valid files at random and demands that each load either succeeds or throws a
// std::exception with a non-empty text. An exception of another type, or a crash, fails the run.
TEST(GameConfig, SeededMutationsNeverEscape) {
    // The loop takes these four in turn, so each gets 200 of the 800 runs. Every one carries its
    // own [recompiler] table, because the mutated text is written without with_recompiler.
    const std::vector<std::string> seeds = {
        game_exe("discs = [\"a.cue\", \"b.cue\"]\nprogram_discs = [1, 2]\ndisc_crc = \"1234\"\n"
                 "required_disc_sha256 = [\"" + kHash + "\"]\n") +
            "[video]\noffer_vulkan = true\n[set]\ntitle = \"T\"\n[recompiler]\nseeds = 's.toml'\n",
        "[program]\nname = 'P'\nrom = 'r.exe'\nx = {a = [1, {b = \"c\"}], d.e = 2.5}\n"
        "ml = \"\"\"\nline\n\"\"\"\n[[w.sites]]\naddr = \"0x80010000\"\n[recompiler]\nseeds = 's'\n",
        kEveryTable,
        kWidescreen,
    };
    // Characters that carry meaning in TOML or in numbers, plus two bytes that are not valid UTF-8
    // alone. The array also holds the terminating NUL, which is why the picks below use sizeof
    // minus one.
    const char kInteresting[] = "[]{}\"'.=,\n#\\0x9-+ \xff\xc3";
    // A fixed seed, so a failing run can be repeated with the same build.
    std::mt19937 rng(20261214);
    TempTree t;
    t.write("CMakeLists.txt", "");
    int loaded = 0, refused = 0;
    // Both large fixtures must load undamaged first. If one were refused from the start, its
    // mutations would mostly stop at that same error and never reach the readers behind it.
    EXPECT_NO_THROW((void)load_game_config(t.write("game.toml", kEveryTable)));
    EXPECT_NO_THROW((void)load_game_config(t.write("game.toml", kWidescreen)));
    for (int iter = 0; iter < 800; ++iter) {
        std::string text = seeds[iter % seeds.size()];
        const int edits = 1 + static_cast<int>(rng() % 4);
        // The text can shrink to nothing through erasing, and the modulo by its size would then
        // divide by zero, so emptiness is tested before every edit.
        for (int e = 0; e < edits && !text.empty(); ++e) {
            const size_t pos = rng() % text.size();
            // The five edits overwrite with a telling character, insert one, delete up to 8 bytes,
            // copy a slice of up to 16 bytes to another place, and overwrite with an arbitrary
            // byte.
            switch (rng() % 5) {
            case 0: text[pos] = kInteresting[rng() % (sizeof kInteresting - 1)]; break;
            case 1: text.insert(pos, 1, kInteresting[rng() % (sizeof kInteresting - 1)]); break;
            // erase() clamps its count, so a deletion near the end of the text is fine.
            case 2: text.erase(pos, 1 + rng() % 8); break;
            // substr() returns a separate string, so inserting part of the text into itself does
            // not read from a buffer that is being moved.
            case 3: text.insert(pos, text.substr(rng() % text.size(), 1 + rng() % 16)); break;
            case 4: text[pos] = static_cast<char>(rng() & 0xFF); break;
            }
        }
        // The same file is overwritten in every round, and the one tree serves the whole run.
        const fs::path p = t.write("game.toml", text);
        try {
            (void)load_game_config(p);
            ++loaded;
        } catch (const std::exception& e) {
            // The mutated text is printed on failure, since it exists nowhere else once the next
            // round has overwritten the file.
            EXPECT_NE(std::string(e.what()), "") << text;
            ++refused;
        }
    }
    // Both outcomes occur, so the run exercises the readers and the refusals.
    EXPECT_GT(loaded, 0);
    // Without refusals the edits would be too mild to test the error paths, just as a run without
    // loads would never get through the readers.
    EXPECT_GT(refused, 0);
}
