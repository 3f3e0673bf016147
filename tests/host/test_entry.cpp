/*
 * Starts the built executable as a child process and judges it from outside, by its exit status
 * and the text it printed. The tests go through run(), which puts the program's path before the
 * arguments, and then search the output for fixed pieces of text. Input files such as game.toml,
 * BIOS images and mod packages are written to a temporary folder made for the test. Checks that
 * need the guest programs are skipped when the build lacks them, which is told either from the
 * program's own message or from a missing demo.cue.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>
#include <sys/wait.h>
#include <unistd.h>

#include "command_output.h"
#include "media/disc_fixture.h"

namespace {
using fennrel_test::program_output;
std::string exe() { return FENNREL_EXE; }
// Runs the executable with `args`; all it printed.
std::string run(const std::vector<std::string>& args, int* status, const fennrel::platform::SpawnOptions& setup = {}) {
    // The program's path becomes argv[0], so callers list only the options. An empty `setup` adds
    // no environment words and names no working folder.
    std::vector<std::string> argv{exe()};
    argv.insert(argv.end(), args.begin(), args.end());
    // The status stored is the raw wait status, so callers test WIFEXITED before they take
    // WEXITSTATUS from it.
    return program_output(argv, status, setup);
}
// Makes the label a failing case is traced with: {"--headless", "--game"} becomes "--headless
// --game".
std::string joined(const std::vector<std::string>& args) {
    std::string s;
    for (const std::string& a : args) s += (s.empty() ? "" : " ") + a;
    return s;
}
// Judged by the absence of one message, so empty output also counts as having the ROM; the
// caller's later checks then fail instead of being skipped.
bool has_default_rom(const std::string& out) { return out.find("no built-in boot ROM") == std::string::npos; }
}  // namespace

TEST(HostEntry, HeadlessRunsTheBuiltInRomAndExitsZero) {
    // With the usual wait-status encoding -1 does not count as a normal exit, so a status that was
    // never stored fails the WIFEXITED check.
    int status = -1;
    const std::string out = run({"--headless"}, &status);
    // The skip comes before the status checks, because without a ROM the run has nothing to boot
    // and its exit status would say nothing about this test.
    if (!has_default_rom(out)) GTEST_SKIP() << "built without the guest programs";
    ASSERT_TRUE(WIFEXITED(status)) << out;
    EXPECT_EQ(WEXITSTATUS(status), 0) << out;
    EXPECT_NE(out.find("fennrel: "), std::string::npos);
    EXPECT_NE(out.find("tty: "), std::string::npos) << out;  // the demo prints through the guest TTY
    EXPECT_NE(out.find("fennrel: guest ended"), std::string::npos) << out;
    EXPECT_NE(out.find("fennrel: game entry 0x80010000 reached"), std::string::npos) << out;
}

TEST(HostEntry, HelpAndConfigurationErrors) {
    disc_fixture::TempDir dir("entry");
    // The table header is never closed, so this is not valid TOML. missing.toml is deliberately
    // not written, and both cases expect the same opening words and status 1.
    disc_fixture::write_text(dir / "broken.toml", "[game\n");
    struct Case {
        std::vector<std::string> args;
        int exit_code;
        std::string text;
    };
    const Case cases[] = {
        {{"--help"}, 0, "usage"},
        {{"--headless", "--game", (dir / "broken.toml").string()}, 1, "fennrel: failed to load --game "},
        {{"--headless", "--game", (dir / "missing.toml").string()}, 1, "fennrel: failed to load --game "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(joined(c.args));
        int status = -1;
        const std::string out = run(c.args, &status);
        // ASSERT leaves the whole test, so a child that died from a signal ends the loop; the
        // EXPECT checks below let the other cases run.
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), c.exit_code) << out;
        EXPECT_NE(out.find(c.text), std::string::npos) << out;
    }
}

// A BIOS that cannot be used: with `openbios` on (the default) the run falls
// back to the bundled ROM after the "BIOS Mismatch" notice; with it off the
// start is refused.
TEST(HostEntry, UnusableBiosFallsBackOrIsRefused) {
    disc_fixture::TempDir dir("entry_bios");
    const std::string shortbios = (dir / "long.bin").string();
    // 524289 is 512 * 1024 + 1, one byte more than 512 KiB. The notices checked below quote this
    // size, so the numbers must change together.
    disc_fixture::write_text(shortbios, std::string(524289, '\0'));
    disc_fixture::write_text(dir / "game.exe", std::string(4096, '\0'));
    disc_fixture::write_text(dir / "strict.toml",
                             "[game]\nname = \"Strict\"\nexe = \"game.exe\"\nload_address = \"0x80010000\"\n"
                             "entry_pc = \"0x80010000\"\ntext_size = \"0x800\"\n[recompiler]\nseeds = \"seeds.txt\"\n"
                             "[runtime]\nopenbios = false\n");
    int status = -1;
    // A disc is supplied so that the BIOS is what the start gets refused for.
    const std::string iso = disc_fixture::make_iso(dir.path()).string();
    // Run in the temporary folder, where the last-run report lands.
    std::string out = run({"--headless", "--game", (dir / "strict.toml").string(), "--disc", iso, "--bios", shortbios},
                          &status, {{}, dir.path().string()});
    ASSERT_TRUE(WIFEXITED(status)) << out;
    EXPECT_EQ(WEXITSTATUS(status), 1) << out;
    EXPECT_NE(out.find("BIOS Mismatch: That BIOS (524289 bytes, CRC32 "), std::string::npos) << out;
    EXPECT_NE(out.find("fennrel: start refused (bios_mismatch)"), std::string::npos) << out;
    // No guest output at all: the refusal came before the guest could print.
    EXPECT_EQ(out.find("tty: "), std::string::npos) << out;
    // The report names the refusal.
    const std::string report = (dir / "psx_last_run_report.json").string();
    // Reading the report through a JSON parser also proves it is well formed. print() puts one
    // blank between the three fields, and since the whole output is compared, a missing file or
    // key fails the check too. It needs python3 on the path.
    EXPECT_EQ(program_output({"python3", "-c",
                              "import json,sys; d=json.load(open(sys.argv[1])); "
                              "print(d[\"reason\"], d[\"exit_origin\"], d[\"start_refused\"][\"kind\"])",
                              report}),
              "atexit start_refused bios_mismatch\n");

    // The same image without strict.toml, so `openbios` keeps its default. The unknown option
    // rides along to show that it does not stop a run, as the status is still 0.
    out = run({"--headless", "--bios", shortbios, "--no-such-option"}, &status);
    // Only the fallback needs the bundled ROM; the refusal above has been checked on either build
    // by now.
    if (!has_default_rom(out)) GTEST_SKIP() << "built without the guest programs";
    ASSERT_TRUE(WIFEXITED(status)) << out;
    EXPECT_EQ(WEXITSTATUS(status), 0) << out;
    EXPECT_NE(out.find("BIOS Mismatch: That BIOS (524289 bytes"), std::string::npos) << out;
    EXPECT_NE(out.find("fennrel: BIOS: built-in open boot ROM"), std::string::npos) << out;
    EXPECT_NE(out.find("fennrel: game entry 0x80010000 reached"), std::string::npos) << out;
}

TEST(HostEntry, ModPluginAudit) {
    disc_fixture::TempDir dir("audit");
    // A mod author's check of a package folder: a valid package naming one
    // built-in plugin passes (the program's other built-in plugins are no
    // concern of it); a plugin this build has not, or does not carry out,
    // is named with its manifest.
    std::filesystem::create_directories(dir / "good/pkg");
    // The audit is given the folder above the package, here "good", and finds pkg/manifest.toml
    // beneath it.
    disc_fixture::write_text(dir / "good/pkg/manifest.toml",
                             "format_version = 5\nid = \"pkg\"\nversion = \"1.0.0\"\nname = \"Pkg\"\n"
                             "[[target]]\ngame_id = \"SLUS-00001\"\n[[feature]]\nid = \"f\"\nname = \"F\"\n"
                             "[[plugin]]\nfeature = \"f\"\nid = \"psx.pgxp\"\n");
    std::filesystem::create_directories(dir / "unusable/pkg");
    // Two plugins in one manifest, each failing for its own reason, so the audit has to go on
    // after the first and report both.
    disc_fixture::write_text(dir / "unusable/pkg/manifest.toml",
                             "format_version = 5\nid = \"pkg\"\nversion = \"1.0.0\"\nname = \"Pkg\"\n"
                             "[[target]]\ngame_id = \"SLUS-00001\"\n[[feature]]\nid = \"f\"\nname = \"F\"\n"
                             "[[plugin]]\nfeature = \"f\"\nid = \"psx.bezel\"\n"
                             "[[plugin]]\nfeature = \"f\"\nid = \"example.nothing\"\n");
    std::filesystem::create_directories(dir / "bad/pkg");
    // Only the format version is present, with no id, version or name, so the manifest is reported
    // as an error and is not counted.
    disc_fixture::write_text(dir / "bad/pkg/manifest.toml", "format_version = 5\n");
    // A manifest that parses but breaks a rule: the reader's own message.
    std::filesystem::create_directories(dir / "rule/pkg");
    // Format 4 is what breaks the rule here, because the manifest declares a plugin. A rejected
    // manifest adds nothing to the totals, hence 0 manifests and 0 ids below.
    disc_fixture::write_text(dir / "rule/pkg/manifest.toml",
                             "format_version = 4\nid = \"pkg\"\nversion = \"1.0.0\"\nname = \"Pkg\"\n"
                             "[[target]]\ngame_id = \"G\"\n[[feature]]\nid = \"f\"\nname = \"F\"\n"
                             "[[plugin]]\nfeature = \"f\"\nid = \"psx.bezel\"\n");
    // A key the reader does not know is named; it fails nothing.
    std::filesystem::create_directories(dir / "noted/pkg");
    disc_fixture::write_text(dir / "noted/pkg/manifest.toml",
                             "format_version = 5\nid = \"pkg\"\nversion = \"1.0.0\"\nname = \"Pkg\"\n"
                             "[[target]]\ngame_id = \"G\"\n[[feature]]\nid = \"f\"\nname = \"F\"\nhiden = true\n");
    // An ordinary file given as a root, which is neither a folder nor a package archive.
    disc_fixture::write_text(dir / "file", "");
    // The audit prints paths starting with the root as it was given, so the expected lines are
    // built from the same string.
    const std::string d = dir.path().string();
    struct Case {
        std::vector<std::string> args;
        int exit_code;
        std::vector<std::string> lines;
    };
    // The 11 registered ids are the build's own plugins, whatever the packages declare; adding or
    // removing one means changing the number in the first two cases. In the case with three roots
    // the good one is still counted, which shows that a bad root does not end the scan.
    const Case cases[] = {
        {{"--audit-mod-plugins"}, 1,
         {"mod plugin audit: 0 manifest(s), 0 declared id(s), 11 registered id(s)\n", "  no package folder given\n",
          "mod plugin audit: FAIL\n"}},
        // It wins over options before it, and its roots end at the next "--" option.
        {{"--headless", "--audit-mod-plugins", d + "/good", "--launcher"}, 0,
         {"mod plugin audit: 1 manifest(s), 1 declared id(s), 11 registered id(s)\n", "mod plugin audit: PASS\n"}},
        {{"--audit-mod-plugins", d + "/unusable"}, 1,
         {"  plugin this build cannot run: " + d + "/unusable/pkg/manifest.toml: psx.bezel (",
          "  plugin this build cannot run: " + d +
              "/unusable/pkg/manifest.toml: example.nothing (no such built-in plugin)\n",
          "mod plugin audit: FAIL\n"}},
        {{"--audit-mod-plugins", d + "/good", d + "/bad", d + "/file"}, 1,
         {"mod plugin audit: 1 manifest(s)", "  manifest error: " + d + "/bad/pkg/manifest.toml: ",
          "  manifest error: " + d + "/file: not a directory or package archive\n", "mod plugin audit: FAIL\n"}},
        {{"--audit-mod-plugins", d + "/noted"}, 0,
         {"mod plugin audit: 1 manifest(s)",
          "  manifest note: " + d + "/noted/pkg/manifest.toml: [[feature]] 1: unknown key hiden (not read)\n",
          "mod plugin audit: PASS\n"}},
        {{"--audit-mod-plugins", d + "/rule"}, 1,
         {"mod plugin audit: 0 manifest(s), 0 declared id(s)",
          "  manifest error: " + d + "/rule/pkg/manifest.toml: plugins require format_version 5\n",
          "mod plugin audit: FAIL\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(joined(c.args));
        int status = -1;
        const std::string out = run(c.args, &status);
        ASSERT_TRUE(WIFEXITED(status)) << out;
        EXPECT_EQ(WEXITSTATUS(status), c.exit_code) << out;
        // Each text is searched for by itself, so their order is not checked. Those ending in a
        // newline fix the end of the line, while the others leave out a part that may vary, such
        // as the reason in parentheses.
        for (const std::string& line : c.lines) EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
        // The audit must finish without starting a run, even with --headless or --launcher beside
        // it.
        EXPECT_EQ(out.find("fennrel: starting"), std::string::npos) << out;
    }
}

// A game of several programs runs from its disc roster with the one-copy
// lock; a lock that cannot be taken is named in a warning and the run goes
// on. The game's executable arms the text image guard.
TEST(HostEntry, GameRunWithRosterLockWarningAndTextGuard) {
    const std::string demo_cue = std::string(FENNREL_GUEST_DIR) + "/demo.cue";
    const std::string demo_exe = std::string(FENNREL_GUEST_DIR) + "/demo.exe";
    if (!std::filesystem::exists(demo_cue)) GTEST_SKIP() << "built without the guest programs";
    disc_fixture::TempDir dir("entry_game");
    // The paths are pasted into quoted TOML strings, so they must hold no quotes or backslashes.
    // One disc and one program_discs entry give the registered=1 selected=1 line expected below.
    disc_fixture::write_text(dir / "game.toml", "[game]\nname = \"Demo\"\nexe = \"" + demo_exe +
                                                    "\"\nload_address = \"0x80010000\"\nentry_pc = \"0x80010000\"\n"
                                                    "text_size = \"0x800\"\ndiscs = [\"" + demo_cue +
                                                    "\"]\nprogram_discs = [1]\n[recompiler]\nseeds = \"seeds.txt\"\n");
    // The memory-card folder is created when missing; a lock file that is
    // a folder cannot be taken.
    const std::string cards = (dir / "no/such/folder").string();
    // A folder cannot be opened for writing even by root, so the lock fails whoever runs the test,
    // which a read-only file would not ensure.
    std::filesystem::create_directories(dir / "no/such/folder/.program-set.lock");
    int status = -1;
    // No --disc is passed, so the disc line checked below can only come from the roster in
    // game.toml.
    const std::string out = run({"--headless", "--game", (dir / "game.toml").string(), "--memcard-dir", cards}, &status);
    ASSERT_TRUE(WIFEXITED(status)) << out;
    EXPECT_EQ(WEXITSTATUS(status), 0) << out;
    EXPECT_NE(out.find("fennrel: warning: cannot lock " + cards + "; running without the one-copy guard"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("fennrel: disc: " + demo_cue), std::string::npos) << out;
    EXPECT_NE(out.find("fennrel: runtime disc roster registered=1 selected=1"), std::string::npos) << out;
    // The range starts at the load_address from game.toml. Its end is left out of the comparison,
    // and the closing words naming the source are looked for separately.
    EXPECT_NE(out.find("fennrel: text image guard armed (0x80010000.."), std::string::npos) << out;
    EXPECT_NE(out.find("local EXE)"), std::string::npos) << out;
}
