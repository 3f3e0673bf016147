// The identity values of a tool-assisted run (file and route digests) and
// the disc relocation file that lets a resumed run find its discs on another
// computer.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "command_output.h"
#include "config/temp_tree.h"
#include "core/checksums.h"
#include "hostile_files.h"
#include "debug/server/debug_server.h"
#include "state/replay_identity.h"
#include "state/source_stateio.h"
#include "state/tas_relocation.h"

namespace {

// Gives the expected digest from bytes in memory, so a file-reading function can be checked
// against a value that never went through a file. The 32 digest bytes become 64 hex digits, and
// the buffer's 65th byte is for the terminator.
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
    // The buffer still held the big file's digest from the call before, so an empty string here
    // shows that the failed call itself cleared it.
    EXPECT_EQ(hex[0], 0);
    EXPECT_EQ(source_stateio_file_sha256("", hex), 0);
    const char* saved = std::getenv("PSX_INPUT_ROUTE_FILE");
    // The value is copied because setenv and unsetenv may invalidate the pointer getenv returned.
    // After this line saved serves only to tell whether the variable was set, and keep holds what
    // to put back.
    const std::string keep = saved ? saved : "";
    // Clears whatever earlier tests in this process left remembered. No second reset stands
    // between the query without a route and the one with a route, so a miss must not be
    // remembered: naming the file afterwards has to give its digest.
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

// A FIFO, a device link or a folder where a digested file is named (a
// replay or clock tape bound by content, the game's game.toml): the digest
// and the binding fail at once, one line names the entry and why, and the
// entry stays. Each case runs in a child with a deadline, so a reader that
// waits on the FIFO or reads the device without end fails here instead of
// hanging.
TEST(TasIdentity, SpecialFilesAreNotDigested) {
    // Forked at the call, so the child leaves no folder of its own behind
    // (the style the executable had is put back at the end).
    struct ForkAtTheCall {
        // The member initialiser runs before the constructor body, so old takes the style as it
        // was before "fast" is set. Restoring it in the destructor also covers the early return of
        // a failed ASSERT_TRUE in the loop below.
        std::string old = GTEST_FLAG_GET(death_test_style);
        ForkAtTheCall() { GTEST_FLAG_SET(death_test_style, "fast"); }
        ~ForkAtTheCall() { GTEST_FLAG_SET(death_test_style, old); }
    } fork_at_the_call;
    const fennrel_test::HostileCase kinds[] = {
        {fennrel_test::Hostile::fifo, "fifo", "it is a FIFO"},
        {fennrel_test::Hostile::dev_zero, "dev_zero", "it is a character device"},
        {fennrel_test::Hostile::folder, "folder", "it is a folder"},
    };
    // Three kinds times two functions make six children. Both functions have to refuse the entry
    // in the same way: return 0, leave an empty string and print the same form of line.
    for (const auto& k : kinds)
        for (const bool binding : {false, true}) {
            SCOPED_TRACE(std::string(k.name) + (binding ? ", content binding" : ", digest"));
            fennrel_test::TempTree tree;
            const auto entry = tree.root() / "special.psxrpl";
            ASSERT_TRUE(fennrel_test::make_hostile(entry, k.kind));
            source_stateio_reset_caches_for_tests();
            // The child exits with 0 only if the call returned 0 and left an empty string, and its
            // stderr must also match the pattern. When the alarm fires, SIGALRM ends the child by
            // a signal, which is not an exit with code 0, so a call that hangs fails the
            // expectation. _Exit runs no destructors, so the child does not take down the folder
            // that the parent still uses.
            EXPECT_EXIT(
                {
                    ::alarm(30);
                    char out[128];
                    const int made = binding ? source_stateio_content_binding(entry.c_str(), out, sizeof out)
                                             : source_stateio_file_sha256(entry.c_str(), out);
                    std::fflush(stderr);
                    std::_Exit(made == 0 && out[0] == 0 ? 0 : 1);
                },
                testing::ExitedWithCode(0), "\\[tas-stateio\\] .*special\\.psxrpl is not read \\(" + std::string(k.reason) + "\\)");
            EXPECT_TRUE(fennrel_test::hostile_unchanged(entry, k.kind));
        }
}

// A relocation file for a roster of two cue-sheet discs.
struct Relocation {
    // Two different values of 64 digits, so a loader that mixed up the game line and the route
    // line would not accept the base text.
    std::string game = std::string(64, 'a'), route = std::string(64, 'b');
    std::vector<std::string> roster = {"/far/away/one.cue", "/far/away/two.cue"};
    // Empty until the test fills it. text() reads local[i] and digests[i] for every roster row, so
    // both need at least as many elements as roster before it is called.
    std::vector<std::string> local;
    std::vector<std::string> digests = {std::string(64, '1'), std::string(64, '2')};
    // Writes the header line, the game and route digests, the row count, then one row per disc:
    // number from 1, digest, roster path and local path, parted by tabs. The last row ends in eol
    // too, and the cases below rely on that when they cut off the final character or add bytes
    // after it.
    std::string text(const char* eol = "\n") const {
        std::string t = std::string("PSX-ROSTER-RELOCATION-1") + eol + game + eol + route + eol +
                        std::to_string(roster.size()) + eol;
        for (size_t i = 0; i < roster.size(); ++i)
            t += std::to_string(i + 1) + "\t" + digests[i] + "\t" + roster[i] + "\t" + local[i] + eol;
        return t;
    }
};

// Each refused case departs from one accepted text in a single respect, so the refusal can be put
// down to that respect. A new case should keep the rest of the file valid, or it may be refused
// for a reason other than the one it is named after.
TEST(TasRelocation, RowsMustMatchTheRosterDigestsAndEachOther) {
    fennrel_test::TempTree tree;
    const std::string one = (tree.root() / "one.cue").string(), two = (tree.root() / "two.cue").string();
    // Plays the part of the disc digest lookup and compares paths as plain strings. A path that
    // has not been normalised, such as ".../x/../one.cue", gets the empty answer, so the loader
    // must normalise a local path before it asks for its digest.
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
    // Roster path, local path and digest move together, so each row still agrees with itself. Only
    // the order differs from base.roster, which is what the loader is given.
    Relocation swapped = base;
    std::swap(swapped.roster[0], swapped.roster[1]);
    std::swap(swapped.local[0], swapped.local[1]);
    std::swap(swapped.digests[0], swapped.digests[1]);
    Relocation relative = base;
    relative.local[1] = "two.cue";
    // The second digest is made equal to the first as well. Otherwise the row would already fail
    // on its digest, and the repeated image would not be what is tested.
    Relocation same = base;
    same.local[1] = one;
    same.digests[1] = same.digests[0];
    Relocation unknown = base;
    unknown.local[1] = (tree.root() / "three.iso").string();
    // Both paths need tidying: the roster path to equal base.roster[0], the local path to be found
    // by digest_of. The output must hold the tidied local path, since it is compared with one.
    Relocation tidy = base;
    tidy.roster[0] = "/far/./away/../away/one.cue";
    tidy.local[0] = (tree.root() / "x" / ".." / "one.cue").string();
    Relocation other_game = base;
    other_game.game = std::string(64, 'c');
    // In "a row too many" the count line still says 2 while three rows follow. In "selected disc
    // is not disc 1" the file itself is the accepted one, and only the disc chosen for the run
    // differs from the first row's local image.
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
        // The marker shows whether a refused load touched the output: the list may be replaced
        // only when the whole file is accepted, never filled row by row before a later row fails.
        std::vector<std::string> out = {"untouched"};
        // The game, route and roster always come from base, so a case can vary only the file's
        // text and the selected disc.
        EXPECT_EQ(psx_tas_disc_relocation::load(file, base.game, base.route, base.roster, c.selected, digest_of, &out),
                  c.ok);
        if (c.ok) EXPECT_EQ(out, (std::vector<std::string>{one, two}));
        else EXPECT_EQ(out, std::vector<std::string>{"untouched"});
    }
    // A FIFO in the file's place is never waited on (nothing to block on);
    // a folder is no relocation file either.
    const std::string fifo = (tree.root() / "fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::filesystem::create_directories(tree.root() / "folder");
    std::vector<std::string> out;
    for (const std::string& special : {fifo, (tree.root() / "folder").string()}) {
        SCOPED_TRACE(special);
        EXPECT_FALSE(psx_tas_disc_relocation::load(special, base.game, base.route, base.roster, one, digest_of, &out));
    }
    // A digest in the file has one spelling: exactly 64 digits, with lower-case letters.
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
    // The roster holds only the far path, while the run below is given the local image with
    // --disc. The relocation row has to link the two, so its roster path must be the same text as
    // in this file.
    const std::string toml =
        tree.write("game.toml", "[game]\nname = \"Padfold\"\nexe = \"" + std::string(FENNREL_GUEST_DIR) +
                                    "/padfold.exe\"\nload_address = \"0x80010000\"\nentry_pc = \"0x80010000\"\n"
                                    "text_size = \"0x800\"\ndiscs = [\"" + far +
                                    "\"]\nprogram_discs = [1]\n[recompiler]\nseeds = \"seeds.txt\"\n")
            .string();
    // The route the states belong to: 60 frames of nothing pressed.
    std::string bytes("PSXRTI1\0\1\0\0\0\x08\0\0\0\x3c\0\0\0\0\0\0\0", 24);
    // A record is 8 bytes: the frame number, counted from 1 and filled up to four bytes, then four
    // bytes that are the same for every frame. One char is enough for the number because it stops
    // at 60. The route comes to 24 + 60 * 8 = 504 bytes.
    for (uint32_t i = 1; i <= 60; ++i) {
        bytes += std::string(1, char(i)) + std::string(3, '\0');
        bytes += std::string("\xff\xff\0\0", 4);
    }
    const std::string route = tree.write("r.route", bytes).string();
    uint32_t kind = 0;
    uint8_t d[32];
    // A null result means success here. The digest must come from the same function family the
    // program uses for its check, because the row's digest has to equal the one worked out for the
    // local image.
    ASSERT_EQ(disc_digest_path(disc.c_str(), &kind, d, 0), nullptr);
    ASSERT_EQ(kind, 1u);
    char disc_hex[65], toml_hex[65], route_hex[65];
    FennrelV4::sha256_hex(d, disc_hex);
    // Both files are digested after they are written and are not changed again. Any later edit to
    // game.toml or the route would make the relocation files below name other contents.
    ASSERT_EQ(source_stateio_file_sha256(toml.c_str(), toml_hex), 1);
    ASSERT_EQ(source_stateio_file_sha256(route.c_str(), route_hex), 1);
    const std::string good = tree.write("good.reloc", std::string("PSX-ROSTER-RELOCATION-1\n") + toml_hex + "\n" +
                                                          route_hex + "\n1\n1\t" + disc_hex + "\t" + far + "\t" +
                                                          disc + "\n")
                                 .string();
    // A file written before names the sheet by its older digest.
    uint8_t old_d[32];
    ASSERT_EQ(disc_digest_path_legacy(disc.c_str(), &kind, old_d, 0), nullptr);
    char old_hex[65];
    FennrelV4::sha256_hex(old_d, old_hex);
    // If both digests were equal, the "older digest" case would only repeat the accepted one and
    // show nothing about the older form.
    ASSERT_STRNE(old_hex, disc_hex);
    const std::string older = tree.write("older.reloc", std::string("PSX-ROSTER-RELOCATION-1\n") + toml_hex + "\n" +
                                                            route_hex + "\n1\n1\t" + old_hex + "\t" + far + "\t" +
                                                            disc + "\n")
                                  .string();
    // Differs from the good file only in the route line, so the "another route" case can be
    // refused for nothing else.
    const std::string bad = tree.write("bad.reloc", std::string("PSX-ROSTER-RELOCATION-1\n") + toml_hex + "\n" +
                                                        std::string(64, '0') + "\n1\n1\t" + disc_hex + "\t" + far +
                                                        "\t" + disc + "\n")
                                .string();
    // The accepted cases set PSX_EXIT_AFTER_MS so that a run which reaches the guest ends by
    // itself. The refused ones go without it, since they have to end during start-up. "not a
    // resume" uses the good file, which leaves the absent resume settings as the only cause.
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
        {"older digest",
         {"PSX_TAS_RESUME_DISC_RELOCATION=" + older, "PSX_TAS_RESUME_STATE=s.pst", "PSX_TAS_RESUME_COMPATIBLE_BUILD=1",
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
        // Every case names the same route, because the route digest in the relocation file is
        // checked against this file.
        env.push_back("PSX_INPUT_ROUTE_FILE=" + route);
        int status = -1;
        const std::string out = fennrel_test::program_output(
            {FENNREL_EXE, "--headless", "--game", toml, "--disc", disc, "--memcard-dir", tree.root().string()},
            &status, {env, tree.root().string()});
        // WEXITSTATUS has a meaning only after a normal exit, so a program ended by a signal stops
        // the test here and shows its output.
        ASSERT_TRUE(WIFEXITED(status)) << out;
        EXPECT_EQ(WEXITSTATUS(status), c.status) << out;
        // The exit status alone cannot tell whether the guest had started before the run ended, so
        // the guest's own first output is looked for as well.
        if (c.status == 2) EXPECT_EQ(out.find("tty: padfold:"), std::string::npos) << "the guest never ran\n" << out;
        else EXPECT_NE(out.find("tty: padfold: polling port 1"), std::string::npos) << out;
        EXPECT_NE(out.find(c.text), std::string::npos) << out;
    }
}

}  // namespace

namespace {


// Takes every PSX_ setting out of the environment for the test and puts
// them back (in their order) afterwards.
class ConfigDigest : public ::testing::Test {
protected:
    // The entries are copied whole, as NAME=value, before clear() removes them. The prefix
    // compared includes the underscore, so a variable named PSX is left alone.
    void SetUp() override {
        for (char** e = environ; e && *e; ++e)
            if (std::strncmp(*e, "PSX_", 4) == 0) saved_.emplace_back(*e);
        clear();
        source_stateio_reset_caches_for_tests();
    }
    void TearDown() override {
        // Clearing first also removes settings that the test added and that were not there before
        // it; putting back the saved ones alone would leave those behind for later tests.
        clear();
        for (const std::string& s : saved_) {
            // Splits at the first "=", so a value may contain more of them: "PSX_A=b=c" gives the
            // name PSX_A and the value b=c.
            const size_t eq = s.find('=');
            setenv(s.substr(0, eq).c_str(), s.substr(eq + 1).c_str(), 1);
        }
        source_stateio_reset_caches_for_tests();
    }
    // Works in two passes, because unsetenv changes the very array that the first loop walks;
    // removing names during the walk could skip entries.
    static void clear() {
        std::vector<std::string> names;
        for (char** e = environ; e && *e; ++e)
            if (std::strncmp(*e, "PSX_", 4) == 0) names.emplace_back(*e, std::strchr(*e, '=') - *e);
        for (const std::string& n : names) unsetenv(n.c_str());
    }
    // Replaces all PSX_ settings with the given ones, in the given order. Each entry needs an "=":
    // without one the whole string would become both name and value. The caches are not reset
    // here, so the settings digest has to follow the environment from one call to the next.
    static void set(const std::vector<std::string>& entries) {
        clear();
        for (const std::string& s : entries) {
            const size_t eq = s.find('=');
            setenv(s.substr(0, eq).c_str(), s.substr(eq + 1).c_str(), 1);
        }
    }
    // The digest of these lines (sorted by the caller), each ending in "\n".
    static std::string of(const std::vector<std::string>& lines) {
        // Builds the text by hand, so {"PSX_A=2", "PSX_B=1"} is hashed as "PSX_A=2\nPSX_B=1\n",
        // and an empty list gives the digest of the empty text.
        std::string text;
        for (const std::string& l : lines) text += l + "\n";
        return sha_hex(text);
    }
    static std::string current() {
        char hex[65];
        EXPECT_EQ(source_stateio_config_digest_hex(hex), 1);
        return hex;
    }
    // Tells three results apart: the digest on success, an empty string when the form is refused
    // and the buffer cleared, and "uncleared" when it is refused but the initial "x" or other text
    // is still there. Comparing with "" therefore checks the refusal and the clearing at once.
    static std::string legacy() {
        char hex[65] = "x";
        return source_stateio_config_digest_legacy_hex(hex) ? std::string(hex) : (hex[0] ? "uncleared" : "");
    }
    std::vector<std::string> saved_;
};

// Which settings enter the digest, and how: sorted NAME=value lines, the
// run's steering switches left out by their exact names.
TEST_F(ConfigDigest, SettingsEnterSortedAndSteeringSwitchesStayOut) {
    fennrel_test::TempTree tree;
    const std::string replay = tree.write("a.rpl", "replay bytes").string();
    // A file named by a setting enters as its digest and its length in bytes; "replay bytes" is 12
    // bytes long, hence the ending.
    const std::string binding = "content:" + sha_hex("replay bytes") + ":12";
    struct Case {
        const char* name;
        std::vector<std::string> env;
        // The order is by bytes: PSX_ABC=2 comes before PSX_ABC_D=0 because "=" is less than "_".
        // The bare prefix "PSX_" is enough for an entry to count, and a replay file that cannot be
        // read keeps its path as written.
        std::vector<std::string> hashed;  // in sorted order
    } cases[] = {
        {"nothing", {}, {}},
        {"only excluded", {"PSX_TAS_SAVE_STATE_AT=100", "PSX_LOAD_SLOT=3", "PSX_E_SURVEY=1"}, {}},
        {"sorted whole entries", {"PSX_ZED=1", "PSX_ABC=2", "PSX_ABC_D=0"}, {"PSX_ABC=2", "PSX_ABC_D=0", "PSX_ZED=1"}},
        {"one letter more is not excluded", {"PSX_LOAD_SLOTS=1", "PSX_LOAD_SLOT=2"}, {"PSX_LOAD_SLOTS=1"}},
        {"short or foreign names", {"PSX=1", "XPSX_A=1", "PSX_=4"}, {"PSX_=4"}},
        {"replay file by content", {"PSX_REPLAY_FILE=" + replay}, {"PSX_REPLAY_FILE=" + binding}},
        {"empty replay file literal", {"PSX_REPLAY_FILE="}, {"PSX_REPLAY_FILE="}},
        {"missing replay file literal",
         {"PSX_REPLAY_FILE=" + tree.root().string() + "/none"},
         {"PSX_REPLAY_FILE=" + tree.root().string() + "/none"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        set(c.env);
        EXPECT_EQ(current(), of(c.hashed));
    }
    // Environment order does not matter.
    set({"PSX_B=1", "PSX_A=2"});
    const std::string ba = current();
    set({"PSX_A=2", "PSX_B=1"});
    EXPECT_EQ(current(), ba);
}

// Two paths of the same content bind alike in the current form and differ
// in the legacy form, which takes the path.
TEST_F(ConfigDigest, ContentBindingAndLegacyForm) {
    fennrel_test::TempTree tree;
    const std::string one = tree.write("one.rpl", "same").string();
    const std::string two = tree.write("two.rpl", "same").string();
    set({"PSX_REPLAY_FILE=" + one});
    const std::string cur1 = current(), leg1 = legacy();
    set({"PSX_REPLAY_FILE=" + two});
    const std::string cur2 = current(), leg2 = legacy();
    EXPECT_EQ(cur1, cur2);
    EXPECT_NE(leg1, leg2);
    // The legacy form hashes the entry exactly as it stands in the environment, path included, so
    // moving the file changes this digest.
    EXPECT_EQ(leg2, of({"PSX_REPLAY_FILE=" + two}));
    char bound[128];
    EXPECT_EQ(source_stateio_content_binding(two.c_str(), bound, sizeof bound), 1);
    EXPECT_EQ(std::string(bound), "content:" + sha_hex("same") + ":4");
    // The binding takes 8 + 64 + 2 = 74 characters and a terminator, so 10 bytes cannot hold it.
    // It must then be cleared and not cut short, as a shortened binding would still look like a
    // value.
    EXPECT_EQ(source_stateio_content_binding(two.c_str(), bound, 10), 0) << "does not fit";
    EXPECT_EQ(bound[0], 0);
    EXPECT_EQ(source_stateio_content_binding(std::string(1024, 'a').c_str(), bound, sizeof bound), 0);
    char exe[65];
    // Only the length is checked, because the digest of the test executable changes whenever its
    // contents do.
    EXPECT_EQ(source_stateio_exe_sha256(exe), 1);
    EXPECT_EQ(std::strlen(exe), 64u);
}

// The legacy clock path stands in for the clock tape only when the tape's
// digest is named and matches; the SPU key-off forms exist only for the
// resume that asks for them.
TEST_F(ConfigDigest, LegacyClockPathAndKeyoffForms) {
    fennrel_test::TempTree tree;
    const std::string tape = tree.write("clock.tape", "tick").string();
    const std::string tape_hex = sha_hex("tick");
    const std::vector<std::string> base = {"PSX_CD_SOURCE_CLOCK_TAPE=" + tape,
                                           "PSX_TAS_RESUME_LEGACY_CLOCK_PATH=/old/clock.tape",
                                           "PSX_TAS_RESUME_LEGACY_CLOCK_SHA256=" + tape_hex};
    set(base);
    // The old path takes the place of the tape's real one in the hashed line. The two
    // PSX_TAS_RESUME_LEGACY_CLOCK settings add no lines of their own, or this single line would
    // not give the digest.
    EXPECT_EQ(legacy(), of({"PSX_CD_SOURCE_CLOCK_TAPE=/old/clock.tape"}));
    EXPECT_EQ(current(), of({"PSX_CD_SOURCE_CLOCK_TAPE=content:" + tape_hex + ":4"}));
    // Each case breaks one condition of the accepted set. The line feed matters because entries
    // are joined with line feeds before hashing: "/a\nb" would read as two lines, so the path is
    // refused.
    struct Refused {
        const char* name;
        std::vector<std::string> env;
    } refused[] = {
        {"line feed in the path", {"PSX_CD_SOURCE_CLOCK_TAPE=" + tape, "PSX_TAS_RESUME_LEGACY_CLOCK_PATH=/a\nb",
                                   "PSX_TAS_RESUME_LEGACY_CLOCK_SHA256=" + tape_hex}},
        {"digest of another file", {"PSX_CD_SOURCE_CLOCK_TAPE=" + tape, "PSX_TAS_RESUME_LEGACY_CLOCK_PATH=/a",
                                    "PSX_TAS_RESUME_LEGACY_CLOCK_SHA256=" + std::string(64, '0')}},
        {"upper-case digest", {"PSX_CD_SOURCE_CLOCK_TAPE=" + tape, "PSX_TAS_RESUME_LEGACY_CLOCK_PATH=/a",
                               "PSX_TAS_RESUME_LEGACY_CLOCK_SHA256=" + [&] {
                                   std::string u = tape_hex;
                                   for (char& ch : u) ch = char(std::toupper(ch));
                                   return u;
                               }()}},
        {"no tape", {"PSX_TAS_RESUME_LEGACY_CLOCK_PATH=/a", "PSX_TAS_RESUME_LEGACY_CLOCK_SHA256=" + tape_hex}},
    };
    for (const Refused& r : refused) {
        SCOPED_TRACE(r.name);
        set(r.env);
        EXPECT_EQ(legacy(), "");
    }
    // The SPU key-off forms.
    const std::vector<std::string> keyoff = {"PSX_SPU_KEYOFF_MODEL=octoshock-1.11.9", "PSX_OTHER=1",
                                             "PSX_TAS_RESUME_SPU_KEYOFF_FROM=unversioned",
                                             "PSX_TAS_RESUME_COMPATIBLE_BUILD=1", "PSX_TAS_RESUME_STATE=s.pst"};
    set(keyoff);
    char hex[65];
    // The key-off model and the resume settings drop out, which leaves one line to hash. Both
    // variants then give the same digest, and the accept check below has to report the first of
    // them.
    ASSERT_EQ(source_stateio_config_digest_spu_keyoff_legacy_hex(hex, 0), 1);
    EXPECT_EQ(std::string(hex), of({"PSX_OTHER=1"}));
    ASSERT_EQ(source_stateio_config_digest_spu_keyoff_legacy_hex(hex, 1), 1);
    EXPECT_EQ(std::string(hex), of({"PSX_OTHER=1"}));
    int code = -1;
    EXPECT_EQ(source_stateio_config_digest_accepts(of({"PSX_OTHER=1"}).c_str(), &code), 1);
    EXPECT_EQ(code, 2) << "the first equal form";
    // A recorded digest is tried against the current form as well, which answers with code 0. The
    // digest accepted above got code 2, so the current form here is a different value, one that
    // still takes in the key-off model.
    EXPECT_EQ(source_stateio_config_digest_accepts(current().c_str(), &code), 1);
    EXPECT_EQ(code, 0);
    std::string upper = current();
    for (char& ch : upper) ch = char(std::toupper(ch));
    EXPECT_EQ(source_stateio_config_digest_accepts(upper.c_str(), &code), 0);
    // The code is 0 after a refusal too, the same as for the current form, so only the return
    // value tells acceptance from refusal.
    EXPECT_EQ(code, 0);
    EXPECT_EQ(source_stateio_config_digest_accepts(nullptr, &code), 0);
    std::vector<std::string> not_build = keyoff;
    // Index 3 is the PSX_TAS_RESUME_COMPATIBLE_BUILD entry, so this depends on the order of the
    // list above. "10" begins with "1" but must not count as it: the whole value is compared.
    not_build[3] = "PSX_TAS_RESUME_COMPATIBLE_BUILD=10";
    set(not_build);
    EXPECT_EQ(source_stateio_config_digest_spu_keyoff_legacy_hex(hex, 0), 0);
    EXPECT_EQ(hex[0], 0);
}

// Only the first 512 PSX_ settings in environment order count.
TEST_F(ConfigDigest, AtMostFiveHundredTwelveSettings) {
    std::vector<std::string> env, first;
    // Names count down while i counts up: PSX_N519=0 is set first and PSX_N000=519 last. The 512
    // that count are thus PSX_N519 to PSX_N008. Code that sorted by name before cutting would keep
    // PSX_N000 to PSX_N511, and the digest would differ.
    for (int i = 0; i < 520; ++i) {
        char e[32];
        std::snprintf(e, sizeof e, "PSX_N%03d=%d", 519 - i, i);
        env.emplace_back(e);
        if (i < 512) first.emplace_back(e);
    }
    set(env);
    // Which 512 are first depends on the C library keeping the order of
    // setenv, which glibc does (new names go to the end).
    std::sort(first.begin(), first.end());
    // The cut is made in environment order and the sorting comes after it; first is sorted above
    // because of() hashes its lines in the order given.
    EXPECT_EQ(current(), of(first));
}

// The debug server's request answers the digests and the accept rule.
TEST_F(ConfigDigest, DebugRequestAnswersTheDigests) {
    set({"PSX_ABC=1"});
    const std::string want = of({"PSX_ABC=1"});
    auto ask = [](const std::string& line) {
        size_t n = 0;
        const char* reply = debug_server_dispatch_for_tests(line.c_str(), &n);
        // The reply is copied by the length the server reports, so the test does not depend on a
        // terminator.
        return std::string(reply, n);
    };
    const std::string reply = ask("{\"cmd\":\"tas_identity\",\"recorded\":\"" + want + "\"}");
    EXPECT_NE(reply.find("\"config_digest\":\"" + want + "\""), std::string::npos) << reply;
    EXPECT_NE(reply.find("\"accepts\":true,\"form\":\"current\""), std::string::npos) << reply;
    // The fixture removed PSX_INPUT_ROUTE_FILE and reset the caches, so the route digest has to be
    // present as an empty string.
    EXPECT_NE(reply.find("\"route_sha256\":\"\""), std::string::npos) << "no route named\n" << reply;
    // The recorded value has the right length and digits, so it is refused because it equals no
    // form and not because it is malformed.
    const std::string other = ask("{\"cmd\":\"tas_identity\",\"recorded\":\"" + std::string(64, '0') + "\"}");
    EXPECT_NE(other.find("\"accepts\":false"), std::string::npos) << other;
}

}  // namespace
