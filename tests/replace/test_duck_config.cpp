// The config.yaml subset of DuckStation-layout packs: options with their
// values and limits, the notes for everything outside the subset, and the
// Aliases block against a replacement folder.
#include <gtest/gtest.h>

#include "hostile_files.h"

#include <fstream>
#include <string>
#include <vector>

#include "replace/hd/duck_config.h"
#include "temp_folder.h"

namespace {

namespace fs = std::filesystem;

// Both names are well formed and differ only in the last size, 8x8 against 16x8. An alias under
// either one can therefore be refused only for its path, not for its key.
const char* const kName = "texupload-C16-00000000DEADBEEF-64x32-0-0-8x8";
const char* const kOther = "texupload-C16-00000000DEADBEEF-64x32-0-0-16x8";

// The default folder is meant not to exist, so a well-formed alias path ends in the "missing" note
// unless a test passes a real folder.
DuckConfigRead read(const std::string& text, const std::string& replacements = "/nonexistent") {
    DuckConfigRead r;
    duck_config_read_text(text, replacements, &r);
    return r;
}

std::vector<std::string> notes(const std::string& text) { return read(text).notes; }

TEST(DuckConfig, DefaultsAndValues) {
    // Empty text leaves every option at its default; both budgets then stand at 64 MiB (67108864
    // bytes).
    const DuckConfigRead none = read("");
    EXPECT_EQ(none.config.DumpTextureWidthThreshold, 16);
    EXPECT_EQ(none.config.DumpVRAMWriteWidthThreshold, 128);
    EXPECT_EQ(none.config.DumpVRAMWriteForceAlphaChannel, 1);
    EXPECT_EQ(none.config.ReducePaletteRange, 1);
    EXPECT_EQ(none.config.DumpC16Textures, 0);
    EXPECT_EQ(none.hash_cache_limit, 256u);
    EXPECT_EQ(none.snapshot_budget, 67108864u);
    EXPECT_EQ(none.decode_budget, 67108864u);
    EXPECT_TRUE(none.notes.empty());

    // One text mixes both line endings, a quoted key and value, a trailing comment, several
    // boolean spellings and a repeated key. All of it has to pass without a note.
    const DuckConfigRead r = read(
        "# a comment\r\n"
        "DumpC16Textures: YES\r\n"
        "ReducePaletteRange: off\n"
        "DumpTexturePages: true # the comment is cut\n"
        "\"MaxVRAMWriteSplits\": '7'\n"
        "DumpTextureWidthThreshold: 0\n"
        "DumpTextureHeightThreshold: 1\n"
        "DumpTextureHeightThreshold: 65535\n"
        "MaxHashCacheEntries: 100000\n"
        "MaxHashCacheVRAMUsageMB: 1000\n"
        "MaxReplacementCacheVRAMUsage: 3\n");
    // The streamed front() is evaluated only when the check fails, and then there is a note to
    // show.
    EXPECT_TRUE(r.notes.empty()) << r.notes.front();
    EXPECT_EQ(r.config.DumpC16Textures, 1);
    EXPECT_EQ(r.config.ReducePaletteRange, 0);
    EXPECT_EQ(r.config.DumpTexturePages, 1);
    EXPECT_EQ(r.config.MaxVRAMWriteSplits, 7);
    EXPECT_EQ(r.config.DumpTextureWidthThreshold, 0);
    EXPECT_EQ(r.config.DumpTextureHeightThreshold, 65535);  // the last valid value
    // Cache limits above the maximum are lowered without a note: 100000 entries become 4096, and
    // 1000 MB becomes 64 MiB. The 3 MB below is under the cap and is kept as 3145728 bytes.
    EXPECT_EQ(r.hash_cache_limit, 4096u);
    EXPECT_EQ(r.snapshot_budget, 67108864u);
    EXPECT_EQ(r.decode_budget, 3u * 1048576u);
    // Zero is a value of its own here; it does not fall back to the default.
    EXPECT_EQ(read("MaxHashCacheVRAMUsageMB: 0\n").snapshot_budget, 0u);
    EXPECT_EQ(read("MaxHashCacheEntries: 0\n").hash_cache_limit, 0u);
}

TEST(DuckConfig, NotesForWhatTheSubsetLeavesOut) {
    struct Case {
        std::string text;
        std::vector<std::string> notes;
    };
    // Several values sit just past a limit: 65536 is one above 16 bits, 4294967296 one above 32
    // bits, and the long line has 17 + 4090 = 4107 bytes. 'true' fails because the comment after
    // it keeps the quotes in the value.
    const std::vector<Case> cases = {
        {"DumpC16Textures: y\n", {"invalid config.yaml boolean: DumpC16Textures"}},
        {"DumpC16Textures:\n", {"invalid config.yaml boolean: DumpC16Textures"}},
        {"DumpC16Textures: 'true' # quoted\n", {"invalid config.yaml boolean: DumpC16Textures"}},
        {"DumpTextureWidthThreshold: 65536\n", {"invalid config.yaml integer: DumpTextureWidthThreshold"}},
        {"DumpTextureWidthThreshold: -1\n", {"invalid config.yaml integer: DumpTextureWidthThreshold"}},
        {"DumpTextureWidthThreshold: 0x10\n", {"invalid config.yaml integer: DumpTextureWidthThreshold"}},
        {"MaxHashCacheEntries: 4294967296\n", {"invalid config.yaml cache limit: MaxHashCacheEntries"}},
        {"MaxReplacementCacheVRAMUsageMB: 3\n", {"unsupported config.yaml option: MaxReplacementCacheVRAMUsageMB"}},
        {"dumpc16textures: true\n", {"unsupported config.yaml option: dumpc16textures"}},
        // A key is shown with its control and non-ASCII bytes as \xNN, cut at 64 bytes.
        {"Dump\x1b[2J\xff: 1\n", {"unsupported config.yaml option: Dump\\x1B[2J\\xFF"}},
        {std::string(100, 'k') + ": 1\n", {"unsupported config.yaml option: " + std::string(64, 'k') + "..."}},
        {"  \x07" "bell: 1\n", {"unsupported nested config.yaml option: \\x07bell"}},
        {"just words\n", {"unsupported config.yaml syntax"}},
        {"  DumpC16Textures: true\n", {"unsupported nested config.yaml option: DumpC16Textures"}},
        {"DumpC16Textures: " + std::string(4090, '1') + "\n", {"oversized config.yaml line"}},
        // A top-level line ends the block: a later indented line is nested again.
        {"Aliases:\nDumpC16Textures: 1\n  Other: x\n", {"unsupported nested config.yaml option: Other"}},
        {"Aliases:\n  not-a-name: a.png\n", {"invalid alias key: not-a-name"}},
        {"Aliases:\n  " + std::string(kName) + ": ../a.png\n", {"unsupported alias path: ../a.png"}},
        {"Aliases:\n  " + std::string(kName) + ": /tmp/a.png\n", {"unsupported alias path: /tmp/a.png"}},
        {"Aliases:\n  " + std::string(kName) + ": a.bmp\n", {"unsupported alias path: a.bmp"}},
        {"Aliases:\n  " + std::string(kName) + ":\n", {"unsupported alias path: (none)"}},
        {"Aliases:\n  " + std::string(kName) + ": a.png\n", {"alias target missing or not a regular file: a.png"}},
        {"Aliases:\n  " + std::string(kName) + ": |\n", {"unsupported alias block"}},
        // Three spaces before the block's path: the line is used up all the same.
        {"Aliases:\n  " + std::string(kName) + ": |\n   a.png\nDumpC16Textures: 2\n",
         {"unsupported alias block", "invalid config.yaml boolean: DumpC16Textures"}},
        // A block indicator on the last line stops the reading.
        {"Aliases:\n  " + std::string(kName) + ": >-", {"unsupported alias block"}},
    };
    // The whole list is compared, so an extra note, a missing one or a changed order fails as
    // well.
    for (const Case& c : cases) EXPECT_EQ(notes(c.text), c.notes) << c.text;
}

TEST(DuckConfig, AliasesNameImagesOfTheReplacementFolder) {
    fennrel_test::TempFolder dir("duck_config");
    ASSERT_FALSE(dir.path().empty());
    const fs::path repl = dir.path() / "replacements";
    fs::create_directories(repl / "sub");
    // The upper-case extension checks that the image type is matched without regard to case.
    std::ofstream(repl / "sub" / "edited.PNG") << "x";
    std::ofstream(repl / "plain.webp") << "x";
    // This name passes the extension check, so only the test for a regular file can refuse it.
    fs::create_directories(repl / "folder.png");
    // The word after "Aliases:" must not stop the block from opening. The entries cover a path on
    // the same line, a tab indent with the path on the next line, and kName a second time with a
    // bad target, which adds a note and leaves the first alias in place.
    const std::string text = std::string("DumpC16Textures: 1\r\nAliases: ignored\r\n") + "  " + kName +
                             ": sub/edited.PNG\r\n" + "\t" + kOther + ": |\r\n    plain.webp\r\n" + "  " + kName +
                             ": folder.png\r\n";
    // The temporary stream closes at the end of the statement, so the file is complete before it
    // is read.
    std::ofstream(dir.path() / "config.yaml") << text;
    DuckConfigRead r;
    duck_config_read_file(dir.path().string(), repl.string(), &r);
    EXPECT_EQ(r.config.DumpC16Textures, 1);
    // An assertion rather than an expectation, since the lines below index both entries.
    ASSERT_EQ(r.aliases.size(), 2u);
    EXPECT_EQ(r.aliases[0].name, kName);
    EXPECT_EQ(r.aliases[0].target, (repl / "sub/edited.PNG").string());
    // The region comes from the 8x8 at the end of the name, not from the 64x32 before it.
    EXPECT_EQ(r.aliases[0].key.region_width, 8);
    EXPECT_EQ(r.aliases[1].name, kOther);
    EXPECT_EQ(r.aliases[1].target, (repl / "plain.webp").string());
    EXPECT_EQ(r.notes, std::vector<std::string>{"alias target missing or not a regular file: folder.png"});

    // A folder named config.yaml, or a file above 1 MiB, is not read.
    fennrel_test::TempFolder big("duck_config_big");
    // 19 bytes over 1 MiB, with a valid option on the first line: reading just the start of the
    // file would turn DumpC16Textures on.
    std::ofstream(big.path() / "config.yaml") << "DumpC16Textures: 1\n" << std::string(1048576, '#');
    // `r` still holds the option and the note of the previous read, so the checks below also show
    // that a read starts again from the defaults.
    duck_config_read_file(big.path().string(), repl.string(), &r);
    EXPECT_EQ(r.config.DumpC16Textures, 0);
    EXPECT_EQ(r.notes, std::vector<std::string>{"config.yaml not read: it is larger than 1 MiB"});
    // A folder, a FIFO or a device each by its own reason, never waited on.
    for (const auto& c : fennrel_test::kHostileCases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(fennrel_test::make_hostile(big.path() / "config.yaml", c.kind));
        duck_config_read_file(big.path().string(), repl.string(), &r);
        ASSERT_EQ(r.notes.size(), 1u);
        // rfind from position 0 is a prefix test, so more text may follow the reason.
        EXPECT_EQ(r.notes[0].rfind(std::string("config.yaml not read: ") + c.reason, 0), 0u) << r.notes[0];
        // The entry itself must come through the refused read as it was made.
        EXPECT_TRUE(fennrel_test::hostile_unchanged(big.path() / "config.yaml", c.kind));
    }
    // No file: the defaults, no note.
    duck_config_read_file(dir.path().string() + "/none", repl.string(), &r);
    // The last case above left a note in `r`; it has to be gone although there was no file to
    // read.
    EXPECT_TRUE(r.notes.empty());
    EXPECT_EQ(r.config.ReducePaletteRange, 1);
}

TEST(DuckConfig, TrimAndUnquote) {
    using duck_config::trim;
    using duck_config::unquote;
    EXPECT_EQ(trim(" \t\r\nx y\r\n "), "x y");
    EXPECT_EQ(trim(" \t "), "");
    // Quotes around the whole value protect a " #" inside them.
    EXPECT_EQ(unquote(" \"a # b\" "), "a # b");
    EXPECT_EQ(unquote("'x'"), "x");
    // A lone quote is both first and last character, yet it is no pair and stays.
    EXPECT_EQ(unquote("\""), "\"");
    // The cut is made at the first '#' that follows a space; in the next check "a#b" has no such
    // space and stays whole.
    EXPECT_EQ(unquote("a #b #c"), "a");
    EXPECT_EQ(unquote("a#b"), "a#b");
    // The text does not end in a quote, so only the comment is cut and the quotes remain.
    EXPECT_EQ(unquote("'a' # c"), "'a'");
}

}  // namespace
