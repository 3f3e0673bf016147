// Mod disc content through the real program: a test build of fennrel with
// one test plugin beside the built-ins replaces a file of the guest's disc;
// the guest reads it through the CD-ROM and prints the new bytes, the
// plugin's resident pack is built and then, at the next start, verified from
// its cache file and serves the guest's CD-ROM read, and the player's disc
// image is never written.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <fstream>

#include "command_output.h"
#include "core/checksums.h"
#include "mods_fixture.h"
#include "temp_folder.h"

namespace fs = std::filesystem;

namespace {

std::string file_digest(const fs::path& p) {
    unsigned char d[32];
    if (psx_sha256_file(p.c_str(), d) != 0) return {};
    char hex[65];
    sha256_hex(d, hex);
    return hex;
}

bool disc_has(const std::string& out, const std::string& text) { return out.find(text) != std::string::npos; }

}  // namespace

TEST(ModDiscProgram, ReplacedFileReachesTheGuestAndThePackIsCached) {
    const fs::path exe = fs::path(FENNREL_GUEST_DIR) / "modfile.exe";
    if (!fs::exists(exe)) GTEST_SKIP() << "built without the guest programs";
    fennrel_test::TempFolder dir{"mod_disc_program"};
    const fs::path link = dir.path() / "fennrel";
    fs::create_symlink(FENNREL_TEST_PLUGIN_EXE, link);
    mods_test::write_text(dir.path() / "hello.txt", "THE ORIGINAL TEXT OF THE DISC");
    int status = -1;
    std::string out = fennrel_test::program_output(
        {std::string(FENNREL_BINARY_DIR) + "/tools/psxexe", "disc", exe.string(), (dir.path() / "modfile.cue").string(),
         "--volume", "MODFILE", "--file", "DATA/HELLO.TXT=" + (dir.path() / "hello.txt").string()},
        &status);
    ASSERT_EQ(status, 0) << out;
    const fs::path root = dir.path() / "mods";
    mods_test::write_text(root / "installed/df/1.0.0/manifest.toml",
                          "format_version = 11\nid = \"df\"\nversion = \"1.0.0\"\nname = \"df\"\n"
                          "[[target]]\ngame_id = \"*\"\n"
                          "[[feature]]\nid = \"f\"\nname = \"F\"\ndefault_enabled = true\n"
                          "[[plugin]]\nfeature = \"f\"\nid = \"test.disc-files\"\n");
    mods_test::write_text(root / "state.toml",
                          "format_version = 2\n[[package]]\nid = \"df\"\nversion = \"1.0.0\"\nenabled = true\n"
                          "[[feature]]\npackage_id = \"df\"\nid = \"f\"\nenabled = true\n");
    const std::string before = file_digest(dir.path() / "modfile.bin");
    ASSERT_FALSE(before.empty());
    const std::string cache = (dir.path() / "cache").string();
    auto run = [&] {
        int s = -1;
        const std::string text = fennrel_test::program_output(
            {link.string(), "--headless", "--disc", (dir.path() / "modfile.cue").string(), "--memcard-dir",
             dir.path().string()},
            &s, {{"PSX_RESIDENT_CACHE=" + cache, "PSX_EXIT_AFTER_MS=20000"}, dir.path().string()});
        EXPECT_TRUE(WIFEXITED(s) && WEXITSTATUS(s) == 0) << text;
        return text;
    };
    out = run();
    EXPECT_TRUE(disc_has(out, "test plugin: replaced=1")) << out;
    EXPECT_TRUE(disc_has(out, "tty: file text REPLACED BY A MOD PLUGIN\n")) << out;
    EXPECT_TRUE(disc_has(out, "\"state\":\"prepared\"")) << out;
    EXPECT_TRUE(disc_has(out, "test plugin: pack bytes REPLACED BY A MOD PLUGIN")) << out;
    out = run();
    EXPECT_TRUE(disc_has(out, "\"state\":\"verified\"")) << out;
    EXPECT_TRUE(disc_has(out, "test plugin: read served from the pack")) << "the cached pack serves the guest's read\n"
                                                                          << out;
    EXPECT_TRUE(disc_has(out, "tty: file text REPLACED BY A MOD PLUGIN\n")) << out;
    EXPECT_EQ(file_digest(dir.path() / "modfile.bin"), before) << "the player's image is never written";
}
