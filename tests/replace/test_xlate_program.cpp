// Text translation in the real program: a game whose message routine gets
// Shift-JIS text (guest/programs/xlatetext.c) prints the table's
// translation in full-width Shift-JIS when its game.toml has a table beside
// it, and the original text without one or with translation turned off.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "command_output.h"
#include "guest_run.h"
#include "temp_folder.h"

namespace {

namespace fs = std::filesystem;

// The game folder: game.toml naming the program and its disc image.
struct XlateGame {
    fennrel_test::TempFolder dir{"xlate-program"};
    std::string toml, cue;
    explicit XlateGame(const std::string& extra = "") {
        const std::string exe = std::string(FENNREL_GUEST_DIR) + "/xlatetext.exe";
        toml = (dir.path() / "game.toml").string();
        cue = (dir.path() / "xlatetext.cue").string();
        std::ofstream(toml) << "[game]\nname = \"Xlate text\"\nexe = \"" << exe
                            << "\"\nload_address = \"0x80010000\"\nentry_pc = \"0x80010000\"\n[recompiler]\n"
                               "seeds = \"seeds.txt\"\n"
                            << extra;
        fennrel_test::program_output({FENNREL_BINARY_DIR "/tools/psxexe", "disc", exe, cue, "--volume", "FENNREL_TEST"});
        fs::create_directories(dir.path() / "cards");
    }
    void table(const std::string& text) {
        fs::create_directories(dir.path() / "translations");
        std::ofstream(dir.path() / "translations" / "msgs.toml") << text;
    }
    std::string run(const std::vector<std::string>& env = {}) {
        int status = 0;
        const std::string out = guest_run::fennrel_output(
            env, {"--game", toml, "--disc", cue, "--memcard-dir", (dir.path() / "cards").string()}, &status);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
        EXPECT_NE(out.find("tty: xlatetext done"), std::string::npos) << out;
        return out;
    }
};

const std::string kOriginal = "msg[\x83\x65\x83\x58\x83\x67]";
const std::string kFullWidthTest = "msg[\x82\x73\x82\x85\x82\x93\x82\x94]";  // "Ｔｅｓｔ"

TEST(XlateProgram, TheGamesMessageRoutinePrintsTheTranslationFromTheTable) {
    SKIP_WITHOUT_GUEST_ROM(std::string(FENNREL_GUEST_DIR) + "/xlatetext.exe");
    XlateGame g;
    g.table("[[entry]]\nsrc_hex = \"836583588367\"\nen = \"Test\"\nfr = \"Essai\"\n");
    std::string out = g.run();
    EXPECT_NE(out.find("[xlate] loaded 1 entries + 0 glyph-labels + 0 vram-patches + 0 msg-inplace from 1 file(s) in " +
                       (g.dir.path() / "translations").string() + " (lang=en apply=on)"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("tty: " + kFullWidthTest + "\ntty: " + kFullWidthTest + "\n"), std::string::npos) << out;
    EXPECT_EQ(out.find(kOriginal), std::string::npos) << out;

    // The run's language picks the row's text; "off" leaves the game as it is.
    out = g.run({"PSX_LANG=fr"});
    EXPECT_NE(out.find("msg[\x82\x64\x82\x93\x82\x93\x82\x81\x82\x89]"), std::string::npos) << out;
    out = g.run({"PSX_LANG=off"});
    EXPECT_NE(out.find("apply=off)"), std::string::npos) << out;
    EXPECT_NE(out.find("tty: " + kOriginal), std::string::npos) << out;

    // A code the game's languages do not list is named at start and kept:
    // the row's English text shows. A listed one is not named.
    XlateGame listed("[localization]\nlanguages = [{ code = \"en\" }, { code = \"fr\", label = \"French\" }]\n");
    listed.table("[[entry]]\nsrc_hex = \"836583588367\"\nen = \"Test\"\nfr = \"Essai\"\n");
    const std::string unlisted = "fennrel: language \"xx\" (PSX_LANG) is not one of the game's languages (en, fr); "
                                 "the run keeps it: the translation tables show their English (\"en\") text where "
                                 "they have none in it\n";
    out = listed.run({"PSX_LANG=xx"});
    EXPECT_NE(out.find(unlisted), std::string::npos) << out;
    EXPECT_NE(out.find("(lang=xx apply=on)"), std::string::npos) << out;
    EXPECT_NE(out.find("tty: " + kFullWidthTest), std::string::npos) << out;
    out = listed.run({"PSX_LANG=fr"});
    EXPECT_EQ(out.find("is not one of the game's languages"), std::string::npos) << out;
}

TEST(XlateProgram, WithoutATableTheOriginalTextIsPrinted) {
    SKIP_WITHOUT_GUEST_ROM(std::string(FENNREL_GUEST_DIR) + "/xlatetext.exe");
    XlateGame g;
    const std::string out = g.run();
    EXPECT_EQ(out.find("[xlate]"), std::string::npos) << out;
    EXPECT_NE(out.find("tty: " + kOriginal + "\ntty: " + kOriginal + "\n"), std::string::npos) << out;
}

// A row whose address and width wrap past guest RAM is refused with its
// reason and never touches RAM; a 300 MB table is set aside by its size
// before it is read; the other rows still translate.
TEST(XlateProgram, WrappingRowsAndOversizedTablesAreNamedAndTheRestTranslates) {
    SKIP_WITHOUT_GUEST_ROM(std::string(FENNREL_GUEST_DIR) + "/xlatetext.exe");
    XlateGame g;
    g.table("[[entry]]\nsrc_hex = \"836583588367\"\nen = \"Test\"\n"
            "[[glyph_label]]\naddr = 0x80010000\nwidth = 0x80000000\nsrc_hex = \"8365\"\nen = \"A\"\n");
    {
        std::ofstream big(g.dir.path() / "translations" / "zz_big.toml");
    }
    fs::resize_file(g.dir.path() / "translations" / "zz_big.toml", 300u << 20);
    const std::string out = g.run();
    const std::string folder = (g.dir.path() / "translations").string();
    EXPECT_NE(out.find("[xlate] " + folder + "/msgs.toml: glyph_label row 1 refused: addr 0x80010000 + length "
                       "2147483648 runs past guest RAM"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("[xlate] table " + folder + "/zz_big.toml skipped: " + folder +
                       "/zz_big.toml: it is larger than 16 MiB"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("[xlate] loaded 1 entries + 0 glyph-labels"), std::string::npos) << out;
    EXPECT_NE(out.find("tty: " + kFullWidthTest + "\n"), std::string::npos) << out;
}

}  // namespace
