// Mod disc content through the real program: a test build of fennrel with
// one test plugin beside the built-ins replaces a file of the guest's disc;
// the guest reads it through the CD-ROM and prints the new bytes, the
// plugin's resident pack is built and then, at the next start, verified from
// its cache file and serves the guest's CD-ROM read, and the player's disc
// image is never written. A game of two discs with a mod for disc 2: the
// mod's bytes reach the guest once the tray holds disc 2.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <fstream>

#include "command_output.h"
#include "core/checksums.h"
#include "program_fixture.h"
#include "program_place.h"
#include "temp_folder.h"

namespace fs = std::filesystem;

namespace {

std::string file_digest(const fs::path& p) {
    unsigned char d[32];
    if (psx_sha256_file(p.c_str(), d) != 0) return {};
    char hex[65];
    FennrelV4::sha256_hex(d, hex);
    return hex;
}

bool disc_has(const std::string& out, const std::string& text) { return out.find(text) != std::string::npos; }

}  // namespace

TEST(ModDiscProgram, ReplacedFileReachesTheGuestAndThePackIsCached) {
    const fs::path exe = fs::path(FENNREL_GUEST_DIR) / "modfile.exe";
    if (!fs::exists(exe)) GTEST_SKIP() << "built without the guest programs";
    fennrel_test::TempFolder dir{"mod_disc_program"};
    const fs::path link = fennrel_test::place_program(dir.path(), FENNREL_TEST_PLUGIN_EXE);
    mods_test::write_text(dir.path() / "hello.txt", "THE ORIGINAL TEXT OF THE DISC");
    int status = -1;
    std::string out = mods_test::make_guest_disc(exe, dir.path() / "modfile.cue", "MODFILE",
                                                 {"DATA/HELLO.TXT=" + (dir.path() / "hello.txt").string()}, &status);
    ASSERT_EQ(status, 0) << out;
    mods_test::install_enabled_package(dir.path() / "mods", "df", "[[plugin]]\nfeature = \"f\"\nid = \"test.disc-files\"\n");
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

namespace {

std::string hex_of(const std::string& text) {
    static const char* const kDigits = "0123456789abcdef";
    std::string out;
    for (const unsigned char c : text) {
        out += kDigits[c >> 4];
        out += kDigits[c & 15];
    }
    return out;
}

// The user-data address of the first `text` in a Mode 2 Form 1 image of
// raw 2352-byte sectors (the user bytes start 24 bytes into a sector); -1
// when it is not there.
int64_t user_address_of(const fs::path& bin, const std::string& text) {
    std::ifstream in(bin, std::ios::binary);
    const std::string raw{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const size_t at = raw.find(text);
    if (at == std::string::npos || at % 2352 < 24 || at % 2352 + text.size() > 24 + 2048) return -1;
    return int64_t(at / 2352) * 2048 + int64_t(at % 2352 - 24);
}

}  // namespace

// A game of two discs whose mod changes a file of disc 2 (a guarded write
// of its user data): the guest reads disc 1's file, which lies where disc
// 2's does, so the write's guard fails there and turns disc 1's overlay off;
// the guest asks for disc 2, the mod's disc request swaps the tray, and the
// guest's read of the file on disc 2 returns the mod's bytes, as does the
// plugin's own read of the mounted disc. Neither image is written.
TEST(ModDiscProgram, DiscTwoModAppliesAfterTheSwap) {
    const fs::path exe = fs::path(FENNREL_GUEST_DIR) / "discswap.exe";
    if (!fs::exists(exe)) GTEST_SKIP() << "built without the guest programs";
    fennrel_test::TempFolder dir{"mod_disc_swap_program"};
    const fs::path link = fennrel_test::place_program(dir.path(), FENNREL_TEST_PLUGIN_EXE);
    const std::string kFirst = "THE FIRST DISC AS SHIPPED", kSecond = "THE SECOND DISC AS SHIPPED",
                      kModded = "THE SECOND DISC, MODDED!!!";
    ASSERT_EQ(kSecond.size(), kModded.size());
    mods_test::write_text(dir.path() / "one.txt", kFirst);
    mods_test::write_text(dir.path() / "two.txt", kSecond);
    int status = -1;
    std::string out = mods_test::make_guest_disc(exe, dir.path() / "one.cue", "ONE",
                                                 {"DATA/ONE.TXT=" + (dir.path() / "one.txt").string()}, &status);
    ASSERT_EQ(status, 0) << out;
    out = mods_test::make_guest_disc(exe, dir.path() / "two.cue", "TWO",
                                     {"DATA/TWO.TXT=" + (dir.path() / "two.txt").string()}, &status);
    ASSERT_EQ(status, 0) << out;
    const int64_t address = user_address_of(dir.path() / "two.bin", kSecond);
    ASSERT_GE(address, 0);
    ASSERT_EQ(user_address_of(dir.path() / "one.bin", kFirst), address) << "both files lie at the same place";

    // The write is guarded by disc 2's bytes and keeps the file's size.
    mods_test::install_enabled_package(dir.path() / "mods", "d2",
                                       "[[patch]]\nfeature = \"f\"\ntarget = \"disc_user\"\noffset = " +
                                           std::to_string(address) + "\nexpected = \"" + hex_of(kSecond) +
                                           "\"\nreplace = \"" + hex_of(kModded) +
                                           "\"\n[[plugin]]\nfeature = \"f\"\nid = \"test.disc-swap\"\n");
    mods_test::write_text(dir.path() / "game.toml", "[game]\nname = \"discswap\"\nexe = \"" +
                                                        exe.string() +
                                                        "\"\ndiscs = [\"one.cue\", \"two.cue\"]\n"
                                                        "entry_pc = \"0x80010000\"\n[recompiler]\nseeds = \"seeds.txt\"\n");
    const std::string one_before = file_digest(dir.path() / "one.bin"), two_before = file_digest(dir.path() / "two.bin");
    ASSERT_FALSE(two_before.empty());

    out = fennrel_test::program_output({link.string(), "--headless", "--game", (dir.path() / "game.toml").string(),
                                        "--memcard-dir", dir.path().string()},
                                       &status, {{"PSX_EXIT_AFTER_MS=60000"}, dir.path().string()});
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    EXPECT_TRUE(disc_has(out, "test plugin: disc request provider installed")) << out;
    EXPECT_TRUE(disc_has(out, "tty: file text " + kFirst + "\n")) << out;
    EXPECT_TRUE(disc_has(out, "(expected-byte guard failed; disc overlay disabled for disc 1)")) << out;
    EXPECT_TRUE(disc_has(out, "tty: file text " + kModded + "\n")) << "the guest reads the mod's bytes on disc 2\n"
                                                                    << out;
    EXPECT_FALSE(disc_has(out, kSecond)) << out;
    EXPECT_TRUE(disc_has(out, "test plugin: disc 2 mounted, read=1 text " + kModded + "\n")) << out;
    EXPECT_TRUE(disc_has(out, "tty: discswap done")) << out;
    EXPECT_EQ(file_digest(dir.path() / "one.bin"), one_before) << "the player's images are never written";
    EXPECT_EQ(file_digest(dir.path() / "two.bin"), two_before) << "the player's images are never written";
}
