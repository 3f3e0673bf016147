// The identity values of a tool-assisted run (file and route digests) and
// the disc relocation file that lets a resumed run find its discs on another
// computer.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "command_output.h"
#include "config/temp_tree.h"
#include "core/checksums.h"
#include "state/replay_identity.h"
#include "state/source_stateio.h"
#include "state/tas_relocation.h"

namespace {

std::string sha_hex(const std::string& bytes) {
    unsigned char d[32];
    psx_sha256_compute(bytes.data(), bytes.size(), d);
    char hex[65];
    FennrelV4::sha256_hex(d, hex);
    return hex;
}

// The file and route digests: 64 lower-case hex digits of the file's
// SHA-256, cleared on failure; the route's is the file PSX_INPUT_ROUTE_FILE
// names.
TEST(TasIdentity, FileAndRouteDigests) {
    fennrel_test::TempTree tree;
    const std::string one = tree.write("a/route.bin", "same bytes").string();
    const std::string big = tree.write("big.bin", std::string(200000, 'x')).string();
    char hex[65];
    EXPECT_EQ(source_stateio_file_sha256(one.c_str(), hex), 1);
    EXPECT_EQ(std::string(hex), sha_hex("same bytes"));
    EXPECT_EQ(source_stateio_file_sha256(big.c_str(), hex), 1) << "read in several blocks";
    EXPECT_EQ(std::string(hex), sha_hex(std::string(200000, 'x')));
    EXPECT_EQ(source_stateio_file_sha256((tree.root() / "none").c_str(), hex), 0);
    EXPECT_EQ(hex[0], 0);
    EXPECT_EQ(source_stateio_file_sha256("", hex), 0);
    const char* saved = std::getenv("PSX_INPUT_ROUTE_FILE");
    const std::string keep = saved ? saved : "";
    source_stateio_reset_caches_for_tests();
    unsetenv("PSX_INPUT_ROUTE_FILE");
    EXPECT_EQ(source_stateio_route_sha256(hex), 0) << "no route named";
    setenv("PSX_INPUT_ROUTE_FILE", one.c_str(), 1);
    EXPECT_EQ(source_stateio_route_sha256(hex), 1);
    EXPECT_EQ(std::string(hex), sha_hex("same bytes"));
    if (saved) setenv("PSX_INPUT_ROUTE_FILE", keep.c_str(), 1);
    else unsetenv("PSX_INPUT_ROUTE_FILE");
    source_stateio_reset_caches_for_tests();
}

// A relocation file for a roster of two cue-sheet discs.
struct Relocation {
    std::string game = std::string(64, 'a'), route = std::string(64, 'b');
    std::vector<std::string> roster = {"/far/away/one.cue", "/far/away/two.cue"};
    std::vector<std::string> local;
    std::vector<std::string> digests = {std::string(64, '1'), std::string(64, '2')};
    std::string text(const char* eol = "\n") const {
        std::string t = std::string("PSX-ROSTER-RELOCATION-1") + eol + game + eol + route + eol +
                        std::to_string(roster.size()) + eol;
        for (size_t i = 0; i < roster.size(); ++i)
            t += std::to_string(i + 1) + "\t" + digests[i] + "\t" + roster[i] + "\t" + local[i] + eol;
        return t;
    }
};

TEST(TasRelocation, RowsMustMatchTheRosterDigestsAndEachOther) {
    fennrel_test::TempTree tree;
    const std::string one = (tree.root() / "one.cue").string(), two = (tree.root() / "two.cue").string();
    const auto digest_of = [&](const std::string& path) -> std::string {
        if (path == one) return std::string(64, '1');
        if (path == two) return std::string(64, '2');
        return "";
    };
    Relocation base;
    base.local = {one, two};
    struct Case {
        const char* name;
        std::string text;
        std::string selected;
        bool ok;
    };
    Relocation swapped = base;
    std::swap(swapped.roster[0], swapped.roster[1]);
    std::swap(swapped.local[0], swapped.local[1]);
    std::swap(swapped.digests[0], swapped.digests[1]);
    Relocation relative = base;
    relative.local[1] = "two.cue";
    Relocation same = base;
    same.local[1] = one;
    same.digests[1] = same.digests[0];
    Relocation unknown = base;
    unknown.local[1] = (tree.root() / "three.iso").string();
    Relocation tidy = base;
    tidy.roster[0] = "/far/./away/../away/one.cue";
    tidy.local[0] = (tree.root() / "x" / ".." / "one.cue").string();
    Relocation other_game = base;
    other_game.game = std::string(64, 'c');
    const Case cases[] = {
        {"accepted", base.text(), one, true},
        {"paths compared after normalising", tidy.text(), one, true},
        {"carriage returns", base.text("\r\n"), one, false},
        {"discs in the other order", swapped.text(), one, false},
        {"relative local path", relative.text(), one, false},
        {"two rows, one image", same.text(), one, false},
        {"no digest for the image", unknown.text(), one, false},
        {"another game file", other_game.text(), one, false},
        {"a row too many", base.text() + "3\t" + std::string(64, '3') + "\t/x\t/y\n", one, false},
        {"bytes after the last row", base.text() + "x", one, false},
        {"no final line feed", base.text().substr(0, base.text().size() - 1), one, false},
        {"selected disc is not disc 1", base.text(), two, false},
        {"67,201 bytes", base.text() + std::string(67201 - base.text().size(), '\n'), one, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = tree.write("relocation.txt", c.text).string();
        std::vector<std::string> out = {"untouched"};
        EXPECT_EQ(psx_tas_disc_relocation::load(file, base.game, base.route, base.roster, c.selected, digest_of, &out),
                  c.ok);
        if (c.ok) EXPECT_EQ(out, (std::vector<std::string>{one, two}));
        else EXPECT_EQ(out, std::vector<std::string>{"untouched"});
    }
    // A FIFO in the file's place is never opened (nothing to block on).
    const std::string fifo = (tree.root() / "fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::vector<std::string> out;
    EXPECT_FALSE(psx_tas_disc_relocation::load(fifo, base.game, base.route, base.roster, one, digest_of, &out));
    EXPECT_FALSE(psx_tas_disc_relocation::hex64(std::string(64, 'A')));
    EXPECT_FALSE(psx_tas_disc_relocation::hex64(std::string(63, 'a')));
}

// The real program: a resumed run whose game.toml names its disc by another
// computer's path starts from the local image the relocation file gives;
// without the resume conditions, or with a file that does not match, it ends
// with status 2 before the guest runs.
TEST(TasRelocation, StartUpReplacesTheRosterOrEndsTheRun) {
    const std::string disc = std::string(FENNREL_GUEST_DIR) + "/padfold.cue";
    if (!std::filesystem::exists(disc)) GTEST_SKIP() << "built without the guest programs";
    fennrel_test::TempTree tree;
    const std::string far = "/far/away/padfold.cue";
    const std::string toml =
        tree.write("game.toml", "[game]\nname = \"Padfold\"\nexe = \"" + std::string(FENNREL_GUEST_DIR) +
                                    "/padfold.exe\"\nload_address = \"0x80010000\"\nentry_pc = \"0x80010000\"\n"
                                    "text_size = \"0x800\"\ndiscs = [\"" + far +
                                    "\"]\nprogram_discs = [1]\n[recompiler]\nseeds = \"seeds.txt\"\n")
            .string();
    // The route the states belong to: 60 frames of nothing pressed.
    std::string bytes("PSXRTI1\0\1\0\0\0\x08\0\0\0\x3c\0\0\0\0\0\0\0", 24);
    for (uint32_t i = 1; i <= 60; ++i) {
        bytes += std::string(1, char(i)) + std::string(3, '\0');
        bytes += std::string("\xff\xff\0\0", 4);
    }
    const std::string route = tree.write("r.route", bytes).string();
    uint32_t kind = 0;
    uint8_t d[32];
    ASSERT_EQ(disc_digest_path(disc.c_str(), &kind, d, 0), nullptr);
    ASSERT_EQ(kind, 1u);
    char disc_hex[65], toml_hex[65], route_hex[65];
    FennrelV4::sha256_hex(d, disc_hex);
    ASSERT_EQ(source_stateio_file_sha256(toml.c_str(), toml_hex), 1);
    ASSERT_EQ(source_stateio_file_sha256(route.c_str(), route_hex), 1);
    const std::string good = tree.write("good.reloc", std::string("PSX-ROSTER-RELOCATION-1\n") + toml_hex + "\n" +
                                                          route_hex + "\n1\n1\t" + disc_hex + "\t" + far + "\t" +
                                                          disc + "\n")
                                 .string();
    const std::string bad = tree.write("bad.reloc", std::string("PSX-ROSTER-RELOCATION-1\n") + toml_hex + "\n" +
                                                        std::string(64, '0') + "\n1\n1\t" + disc_hex + "\t" + far +
                                                        "\t" + disc + "\n")
                                .string();
    struct Case {
        const char* name;
        std::vector<std::string> env;
        int status;
        std::string text;
    } cases[] = {
        {"accepted",
         {"PSX_TAS_RESUME_DISC_RELOCATION=" + good, "PSX_TAS_RESUME_STATE=s.pst", "PSX_TAS_RESUME_COMPATIBLE_BUILD=1",
          "PSX_EXIT_AFTER_MS=1500"},
         0, "fennrel: disc roster relocated (1 discs)"},
        {"not a resume", {"PSX_TAS_RESUME_DISC_RELOCATION=" + good}, 2, "tas-stateio: disc resource relocation rejected"},
        {"another route",
         {"PSX_TAS_RESUME_DISC_RELOCATION=" + bad, "PSX_TAS_RESUME_STATE=s.pst", "PSX_TAS_RESUME_COMPATIBLE_BUILD=1"},
         2, "tas-stateio: disc resource relocation rejected"},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> env = c.env;
        env.push_back("PSX_INPUT_ROUTE_FILE=" + route);
        int status = -1;
        const std::string out = fennrel_test::program_output(
            {FENNREL_EXE, "--headless", "--game", toml, "--disc", disc, "--memcard-dir", tree.root().string()},
            &status, {env, tree.root().string()});
        ASSERT_TRUE(WIFEXITED(status)) << out;
        EXPECT_EQ(WEXITSTATUS(status), c.status) << out;
        if (c.status == 2) EXPECT_EQ(out.find("tty: padfold:"), std::string::npos) << "the guest never ran\n" << out;
        else EXPECT_NE(out.find("tty: padfold: polling port 1"), std::string::npos) << out;
        EXPECT_NE(out.find(c.text), std::string::npos) << out;
    }
}

}  // namespace
