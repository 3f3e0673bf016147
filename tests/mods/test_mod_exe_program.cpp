// The plan's executable writes through the real program: the modexe guest
// on its own disc with its game.toml, a package in the mods folder beside
// the program writing a word (literal), an option's value (replace_from), two
// bytes of a word (sparse fields) and an instruction's immediate. The writes
// go in at the entry and change what the guest prints; a wrong guard leaves
// the program as it is. A plan plugin is activated at session start.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>

#include "command_output.h"
#include "core/checksums.h"
#include "guest_run.h"
#include "launcher/launcher_c_api.h"
#include "loopback_client.h"
#include "mods/mod_runtime_services.h"
#include "mods/mod_session.h"
#include "mods/runtime/runtime_mods.h"
#include "mods_fixture.h"
#include "program_fixture.h"
#include "program_place.h"
#include "temp_folder.h"

namespace fs = std::filesystem;

namespace {

// The address of `symbol` in the guest program's link map.
uint32_t symbol_address(const std::string& program, const std::string& symbol) {
    std::ifstream in(fs::path(FENNREL_GUEST_DIR) / (program + ".map"));
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string address, name, rest;
        if (!(words >> address >> name) || (words >> rest) || name != symbol || address.rfind("0x", 0) != 0) continue;
        return uint32_t(std::stoul(address, nullptr, 16));
    }
    return 0;
}

std::string hex(uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", v);
    return text;
}

class ModExeProgram : public ::testing::Test {
protected:
    fennrel_test::TempFolder dir{"mod_exe"};
    fs::path link = dir.path() / "fennrel";
    fs::path root = dir.path() / "mods";

    void SetUp() override {
        const fs::path exe = fs::path(FENNREL_GUEST_DIR) / "modexe.exe";
        if (!fs::exists(exe)) GTEST_SKIP() << "built without the guest programs";
        fennrel_test::place_program(dir.path());
        int status = -1;
        const std::string out = fennrel_test::program_output(
            {std::string(FENNREL_BINARY_DIR) + "/tools/psxexe", "disc", exe.string(),
             (dir.path() / "modexe.cue").string(), "--volume", "MODEXE"},
            &status);
        ASSERT_EQ(status, 0) << out;
        std::ifstream in(std::string(FENNREL_SOURCE_DIR) + "/guest/programs/modexe/game.toml");
        std::stringstream text;
        text << in.rdbuf();
        std::string toml = text.str();
        const std::string exe_line = "exe = \"modexe.exe\"";
        toml.replace(toml.find(exe_line), exe_line.size(), "exe = \"" + exe.string() + "\"");
        std::ofstream(dir.path() / "game.toml") << toml;
    }

    // The package "mx": its patches, its feature "f" on with level 9.
    void install(const std::string& patches) {
        mods_test::write_text(root / "installed/mx/1.0.0/manifest.toml",
                              "format_version = 11\nid = \"mx\"\nversion = \"1.0.0\"\nname = \"mx\"\n"
                              "[[target]]\ngame_id = \"*\"\n"
                              "[[feature]]\nid = \"f\"\nname = \"F\"\ndefault_enabled = true\n"
                              "[[option]]\nfeature = \"f\"\nid = \"level\"\nlabel = \"Level\"\ntype = \"integer\"\n"
                              "min = 0\nmax = 100\ndefault = 5\n" +
                                  patches);
        mods_test::write_text(root / "state.toml",
                              "format_version = 2\n[[package]]\nid = \"mx\"\nversion = \"1.0.0\"\nenabled = true\n"
                              "[[feature]]\npackage_id = \"mx\"\nid = \"f\"\nenabled = true\n"
                              "[feature.values]\n\"level\" = \"9\"\n");
    }

    std::string run() {
        int status = -1;
        const std::string out = fennrel_test::program_output(
            {link.string(), "--headless", "--game", (dir.path() / "game.toml").string(), "--memcard-dir",
             dir.path().string()},
            &status, {{}, dir.path().string()});
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
        EXPECT_NE(out.find("tty: modexe done"), std::string::npos) << out;
        return out;
    }

    static std::string patch(uint32_t address, const std::string& expected, const std::string& body) {
        return "[[patch]]\nfeature = \"f\"\ntarget = \"main_exe\"\naddress = " + hex(address) + "\nexpected = \"" +
               expected + "\"\n" + body;
    }
};

bool has(const std::string& out, const std::string& text) { return out.find(text) != std::string::npos; }

}  // namespace

TEST_F(ModExeProgram, WritesChangeWhatTheGamePrints) {
    const uint32_t word = symbol_address("modexe", "modexe_word");
    const uint32_t level = symbol_address("modexe", "modexe_level");
    const uint32_t sparse = symbol_address("modexe", "modexe_sparse");
    const uint32_t bonus = symbol_address("modexe", "modexe_bonus");
    ASSERT_TRUE(word && level && sparse && bonus);
    install(patch(word, "11111111", "replace = \"0DF0FECA\"\n") +
            patch(level, "0500", "replace_from = { option = \"level\", encoding = \"u16le\" }\n") +
            patch(sparse, "11223344", "fields = [{ offset = 0, replace = \"AA\" }, { offset = 3, replace = \"DD\" }]\n") +
            patch(bonus + 4, "07000224", "replace = \"0C000224\"\n"));
    const std::string out = run();
    EXPECT_TRUE(has(out, "fennrel: applied mod plan ")) << out;
    EXPECT_TRUE(has(out, "tty: word CAFEF00D\n")) << out;
    EXPECT_TRUE(has(out, "tty: level 9\n")) << out;
    EXPECT_TRUE(has(out, "tty: sparse DD3322AA\n")) << out;
    EXPECT_TRUE(has(out, "tty: bonus 12\n")) << out;
}

TEST_F(ModExeProgram, WrongGuardLeavesTheProgramStock) {
    const uint32_t word = symbol_address("modexe", "modexe_word");
    const uint32_t sparse = symbol_address("modexe", "modexe_sparse");
    ASSERT_TRUE(word && sparse);
    // The second write's guard is wrong in its third byte: the first write
    // does not go in either.
    install(patch(word, "11111111", "replace = \"0DF0FECA\"\n") +
            patch(sparse, "1122FF44", "replace = \"00000000\"\n"));
    const std::string out = run();
    EXPECT_TRUE(has(out, "fennrel: mod package mx left out: this game's program holds other bytes at " +
                             hex(sparse + 2) + " than its patch expects (expected-byte guard failed)\n"))
        << out;
    EXPECT_FALSE(has(out, "applied mod plan")) << out;
    EXPECT_FALSE(has(out, "fennrel: mod package mx 1.0.0")) << out;
    EXPECT_TRUE(has(out, "tty: word 11111111\n")) << out;
    EXPECT_TRUE(has(out, "tty: sparse 44332211\n")) << out;
}

// Two packages that take any disc: one made for this program, one whose
// guard names another program's bytes and which also brings disc content.
// The second sits the run out whole (its patch and its overlay), named with
// the byte that differs; the first goes in.
TEST_F(ModExeProgram, AForeignPackageIsLeftOutWholeAndTheOtherApplies) {
    const uint32_t word = symbol_address("modexe", "modexe_word");
    const uint32_t sparse = symbol_address("modexe", "modexe_sparse");
    ASSERT_TRUE(word && sparse);
    install(patch(word, "11111111", "replace = \"0DF0FECA\"\n"));
    const std::vector<uint8_t> bin = [&] {
        std::ifstream in(dir.path() / "modexe.bin", std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
    }();
    auto sha = [](const void* data, size_t size) {
        unsigned char d[32];
        psx_sha256_compute(static_cast<const uint8_t*>(data), size, d);
        char text[65];
        FennrelV4::sha256_hex(d, text);
        return std::string(text);
    };
    const std::string payload = "MODS";
    mods_test::write_text(root / "installed/foreign/1.0.0/payload.bin", payload);
    mods_test::write_text(root / "installed/foreign/1.0.0/manifest.toml",
                          "format_version = 11\nid = \"foreign\"\nversion = \"1.0.0\"\nname = \"foreign\"\n"
                          "[[target]]\ngame_id = \"*\"\ndisc_sha256 = \"" + sha(bin.data(), bin.size()) + "\"\n"
                          "[[feature]]\nid = \"g\"\nname = \"G\"\ndefault_enabled = true\n"
                          "[[patch]]\nfeature = \"g\"\ntarget = \"main_exe\"\naddress = " + hex(sparse) +
                          "\nexpected = \"1122FF44\"\nreplace = \"00000000\"\n"
                          "[[overlay]]\nfeature = \"g\"\ntarget = \"disc_user\"\noffset = 40000\n"
                          "file = \"payload.bin\"\nsha256 = \"" + sha(payload.data(), payload.size()) + "\"\n");
    int status = -1;
    const std::string out = fennrel_test::program_output(
        {link.string(), "--headless", "--disc", (dir.path() / "modexe.cue").string(), "--memcard-dir",
         dir.path().string()},
        &status, {{}, dir.path().string()});
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    EXPECT_TRUE(has(out, "fennrel: mod package foreign left out: this game's program holds other bytes at " +
                             hex(sparse + 2) + " than its patch expects (expected-byte guard failed)\n"))
        << out;
    EXPECT_TRUE(has(out, "fennrel: mod package mx 1.0.0\n")) << out;
    EXPECT_FALSE(has(out, "fennrel: mod package foreign 1.0.0")) << out;
    EXPECT_TRUE(has(out, ": 1 write(s), 0 overlay(s),")) << out;
    EXPECT_TRUE(has(out, "fennrel: applied mod plan ")) << out;
    EXPECT_FALSE(has(out, "unmodified")) << out;
    EXPECT_TRUE(has(out, "tty: word CAFEF00D\n")) << out;
    EXPECT_TRUE(has(out, "tty: sparse 44332211\n")) << out;
    // The player's choices are theirs: the run leaves state.toml as written.
    EXPECT_EQ(mods_test::read_text(root / "state.toml"),
              "format_version = 2\n[[package]]\nid = \"mx\"\nversion = \"1.0.0\"\nenabled = true\n"
              "[[feature]]\npackage_id = \"mx\"\nid = \"f\"\nenabled = true\n"
              "[feature.values]\n\"level\" = \"9\"\n");
}

// A plain --disc run, no game.toml: the game's entry and executable come
// from the disc's boot, so the writes go in as they do with a game.toml. The
// disc is a renamed copy (its cue sheet names a renamed track file) and the
// package pins the disc's content digest, which follows the data, not the
// names. A package for another game sits the run out with one line.
TEST_F(ModExeProgram, PlainDiscRunOfARenamedCopyAppliesTheWrites) {
    const uint32_t word = symbol_address("modexe", "modexe_word");
    ASSERT_TRUE(word);
    fs::copy_file(dir.path() / "modexe.bin", dir.path() / "Other Name.bin");
    mods_test::write_text(dir.path() / "copy.cue",
                          "FILE \"Other Name.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
    const std::vector<uint8_t> bin = [&] {
        std::ifstream in(dir.path() / "modexe.bin", std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
    }();
    unsigned char d[32];
    psx_sha256_compute(bin.data(), bin.size(), d);
    char digest[65];
    FennrelV4::sha256_hex(d, digest);
    install(patch(word, "11111111", "replace = \"0DF0FECA\"\n"));
    // Pin the disc: the target names the content of the data track.
    std::string manifest = mods_test::read_text(root / "installed/mx/1.0.0/manifest.toml");
    const std::string target = "game_id = \"*\"\n";
    manifest.replace(manifest.find(target), target.size(), target + "disc_sha256 = \"" + digest + "\"\n");
    mods_test::write_text(root / "installed/mx/1.0.0/manifest.toml", manifest);
    mods_test::write_text(root / "installed/other/1.0.0/manifest.toml",
                          "format_version = 11\nid = \"other\"\nversion = \"1.0.0\"\nname = \"other\"\n"
                          "[[target]]\ngame_id = \"SLUS-99999\"\n"
                          "[[feature]]\nid = \"f\"\nname = \"F\"\ndefault_enabled = true\n");
    int status = -1;
    const std::string out = fennrel_test::program_output(
        {link.string(), "--headless", "--disc", (dir.path() / "copy.cue").string(), "--memcard-dir",
         dir.path().string()},
        &status, {{}, dir.path().string()});
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    EXPECT_TRUE(has(out, "fennrel: mod package other left out: it targets another game or disc\n")) << out;
    EXPECT_TRUE(has(out, "fennrel: applied mod plan ")) << out;
    EXPECT_TRUE(has(out, "tty: word CAFEF00D\n")) << out;
    EXPECT_FALSE(has(out, "does not target")) << out;
}

// A plan's plugin is activated at session start: the built-in load
// acceleration plugin of the "psx.enhancement.fast-loading" package asks for
// the package's multiplier, and the session takes the request over (or
// refuses one out of range).
TEST_F(ModExeProgram, SessionStartActivatesThePlansPlugins) {
    const std::string pkg = "psx.enhancement.fast-loading";
    mods_test::write_text(root / ("installed/" + pkg + "/1.0.0/manifest.toml"),
                          "format_version = 11\nid = \"" + pkg + "\"\nversion = \"1.0.0\"\nname = \"Fast\"\n"
                          "[[target]]\ngame_id = \"*\"\n"
                          "[[feature]]\nid = \"fast-loading\"\nname = \"Fast\"\ndefault_enabled = true\n"
                          "[[option]]\nfeature = \"fast-loading\"\nid = \"multiplier\"\nlabel = \"M\"\n"
                          "type = \"integer\"\nmin = 1\nmax = 4096\ndefault = 4\n"
                          "[[plugin]]\nfeature = \"fast-loading\"\nid = \"psx.fast-loading\"\n");
    const struct {
        const char* multiplier;
        const char* line;
    } cases[] = {
        {"8", "fennrel: mod selected 8x load acceleration (0 release frames)\n"},
        {"2048", "fennrel: mod rejected load acceleration (multiplier 2048, release frames 0)\n"},
    };
    for (const auto& c : cases) {
        mods_test::write_text(root / "state.toml",
                              "format_version = 2\n[[package]]\nid = \"" + pkg +
                                  "\"\nversion = \"1.0.0\"\nenabled = true\n[[feature]]\npackage_id = \"" + pkg +
                                  "\"\nid = \"fast-loading\"\nenabled = true\n[feature.values]\n\"multiplier\" = \"" +
                                  c.multiplier + "\"\n");
        const std::string out = run();
        EXPECT_TRUE(has(out, c.line)) << out;
    }
}

// A replay recorded on a plain disc run (no game configuration) with the
// fast-loading package chosen names the plan the run committed, and one
// recorded without a mods folder names the empty plan, not this one.
TEST(ModReplayProgram, ReplayOfAPlainRunNamesItsModPlan) {
    const fs::path disc = fs::path(FENNREL_GUEST_DIR) / "padfold.cue";
    if (!fs::exists(disc)) GTEST_SKIP() << "built without the guest programs";
    fennrel_test::TempFolder dir{"mod_replay"};
    const fs::path link = fennrel_test::place_program(dir.path());
    const fs::path root = dir.path() / "mods";
    const std::string pkg = "psx.enhancement.fast-loading";
    mods_test::write_text(root / ("installed/" + pkg + "/1.0.0/manifest.toml"),
                          "format_version = 11\nid = \"" + pkg + "\"\nversion = \"1.0.0\"\nname = \"Fast\"\n"
                          "[[target]]\ngame_id = \"*\"\n"
                          "[[feature]]\nid = \"fast-loading\"\nname = \"Fast\"\ndefault_enabled = true\n"
                          "[[plugin]]\nfeature = \"fast-loading\"\nid = \"psx.fast-loading\"\n");
    const std::string chosen = "format_version = 2\n[[package]]\nid = \"" + pkg +
                               "\"\nversion = \"1.0.0\"\nenabled = true\n[[feature]]\npackage_id = \"" + pkg +
                               "\"\nid = \"fast-loading\"\nenabled = true\n";
    const auto record = [&](const std::string& tag, std::string* plan) {
        const fs::path cards = dir.path() / tag;
        int status = -1;
        const std::string out = fennrel_test::program_output(
            {link.string(), "--headless", "--disc", disc.string(), "--memcard-dir",
             cards.string()},
            &status,
            {{"PSX_REPLAY_RECORD_BOOT=1", "PSX_REPLAY_RECORD_FRAMES=20", "PSX_REPLAY_EXIT_AT_END=1",
              "PSX_EXIT_AFTER_MS=60000"},
             dir.path().string()});
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
        std::smatch m;
        if (plan && std::regex_search(out, m, std::regex("fennrel: mod plan ([0-9a-f]{64}):"))) *plan = m[1].str();
        std::string text;
        for (const auto& e : fs::directory_iterator(cards / "replays")) text = mods_test::read_text(e.path());
        std::smatch f;
        return std::regex_search(text, f, std::regex("\nmods=([^\n]*)\n")) ? f[1].str() : std::string("(no mods line)");
    };
    mods_test::write_text(root / "state.toml", chosen);
    std::string plan;
    const std::string with = record("with", &plan);
    ASSERT_EQ(plan.size(), 64u) << "no plan line";
    EXPECT_EQ(with, plan);
    fs::remove_all(root);
    const std::string without = record("without", nullptr);
    EXPECT_EQ(without.size(), 64u) << without;
    EXPECT_NE(without, plan);
}

// A state saved while the plan is applied, loaded at the start of the next
// run (before the entry): its bytes are the plan's, so the guards pass and
// the plan is put back; the game goes on with the mod's word.
TEST_F(ModExeProgram, ModdedStateLoadedBeforeTheEntryPasses) {
    using namespace std::chrono_literals;
    const uint32_t word = symbol_address("modexe", "modexe_word");
    const uint32_t hold = symbol_address("modexe", "modexe_hold");
    ASSERT_TRUE(word && hold);
    install(patch(word, "11111111", "replace = \"0DF0FECA\"\n") + patch(hold, "00000000", "replace = \"01000000\"\n"));

    // The first run, held by the mod, saves slot 1 once it ticks.
    std::mutex mu;
    std::condition_variable cv;
    std::string out;
    int port = 0;
    bool done = false;
    std::thread runner([&] {
        fennrel::platform::SpawnOptions o;
        o.cwd = dir.path().string();
        o.env = {"PSX_EXIT_AFTER_MS=30000"};
        fennrel_test::spawn_and_read(
            {link.string(), "--headless", "--game", (dir.path() / "game.toml").string(), "--memcard-dir",
             dir.path().string(), "--debug-port", "0"},
            o, [&](std::string_view line) {
                std::lock_guard<std::mutex> lock(mu);
                out.append(line);
                out += '\n';
                std::smatch m;
                const std::string l(line);
                if (std::regex_search(l, m, std::regex("LISTENING on 127\\.0\\.0\\.1:([0-9]+)"))) port = std::stoi(m[1].str());
                cv.notify_all();
            });
        std::lock_guard<std::mutex> lock(mu);
        done = true;
        cv.notify_all();
    });
    {
        std::unique_lock<std::mutex> lock(mu);
        cv.wait_for(lock, 60s, [&] { return done || out.find("tick word CAFEF00D") != std::string::npos; });
    }
    bool saved = false;
    if (port > 0) {
        saved = fennrel_test::loopback_ask(port, "{\"cmd\":\"savestate\",\"op\":\"save\",\"slot\":1}\n").find("\"ok\":true") !=
                std::string::npos;
        std::unique_lock<std::mutex> lock(mu);
        cv.wait_for(lock, 30s, [&] { return done || out.find("savestate: SAVED slot 1") != std::string::npos; });
        lock.unlock();
        fennrel_test::loopback_ask(port, "{\"cmd\":\"quit\"}\n");
    }
    runner.join();
    ASSERT_TRUE(saved) << out;
    ASSERT_TRUE(has(out, "savestate: SAVED slot 1")) << out;

    int status = -1;
    const std::string second = fennrel_test::program_output(
        {link.string(), "--headless", "--game", (dir.path() / "game.toml").string(), "--memcard-dir",
         dir.path().string()},
        &status, {{"PSX_LOAD_SLOT=1", "PSX_EXIT_AFTER_MS=4000"}, dir.path().string()});
    EXPECT_TRUE(has(second, "fennrel: reapplied mod plan ")) << second;
    EXPECT_FALSE(has(second, "rejected")) << second;
    EXPECT_TRUE(has(second, "tty: tick word CAFEF00D")) << second;
}

namespace {

// The indented blocks (eight spaces) of the section of `doc` that starts at
// the heading `heading`, in order, with the indentation taken off.
std::vector<std::string> section_blocks(const std::string& doc, const std::string& heading) {
    std::vector<std::string> blocks;
    const size_t at = doc.find("\n" + heading + "\n");
    if (at == std::string::npos) return blocks;
    std::istringstream in(doc.substr(at + heading.size() + 2));
    std::string block;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("## ", 0) == 0 || line.rfind("### ", 0) == 0) break;
        if (line.rfind("        ", 0) == 0) {
            block += line.substr(8) + "\n";
        } else if (!line.empty() || block.empty()) {
            if (!block.empty()) blocks.push_back(block);
            block.clear();
        } else {
            block += "\n";
        }
    }
    if (!block.empty()) blocks.push_back(block);
    return blocks;
}

}  // namespace

// The worked example of docs/file-formats.md, taken from the manual's text as
// a reader copies it (the word's address the one this build's map gives),
// on a plain run of a renamed copy of the disc: the word changes.
TEST_F(ModExeProgram, DocumentedExampleChangesTheWordOnAPlainRenamedDisc) {
    const uint32_t word = symbol_address("modexe", "modexe_word");
    ASSERT_TRUE(word);
    const std::string doc = mods_test::read_text(fs::path(FENNREL_SOURCE_DIR) / "docs/file-formats.md");
    std::string manifest, state;
    for (const std::string& b : section_blocks(doc, "### A worked example")) {
        if (manifest.empty() && b.rfind("format_version = 11\nid = \"example.hello\"", 0) == 0) manifest = b;
        if (state.empty() && b.rfind("format_version = 2\n[[feature]]", 0) == 0) state = b;
    }
    ASSERT_FALSE(manifest.empty()) << "the manual's manifest";
    ASSERT_FALSE(state.empty()) << "the manual's state.toml";
    const std::string example_address = "0x80010408";
    ASSERT_NE(manifest.find(example_address), std::string::npos) << manifest;
    manifest.replace(manifest.find(example_address), example_address.size(), hex(word));
    mods_test::write_text(root / "installed/example.hello/1.0.0/manifest.toml", manifest);
    fs::copy_file(dir.path() / "modexe.bin", dir.path() / "My Copy.bin");
    mods_test::write_text(dir.path() / "renamed.cue",
                          "FILE \"My Copy.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
    auto plain_run = [&] {
        int status = -1;
        const std::string out = fennrel_test::program_output(
            {link.string(), "--headless", "--disc", (dir.path() / "renamed.cue").string(), "--memcard-dir",
             dir.path().string()},
            &status, {{}, dir.path().string()});
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
        return out;
    };
    // No choice made: the feature's default switches it on, and the run
    // makes no state.toml.
    const std::string out = plain_run();
    EXPECT_TRUE(has(out, "fennrel: mod package example.hello 1.0.0")) << out;
    EXPECT_TRUE(has(out, "fennrel: applied mod plan ")) << out;
    EXPECT_TRUE(has(out, "tty: word CAFEF00D\n")) << out;
    EXPECT_FALSE(has(out, "left out")) << out;
    EXPECT_FALSE(fs::exists(root / "state.toml"));
    // The manual's state.toml switches it off, and stays as written.
    mods_test::write_text(root / "state.toml", state);
    const std::string off = plain_run();
    EXPECT_TRUE(has(off, "tty: word 11111111\n")) << off;
    EXPECT_FALSE(has(off, "applied mod plan")) << off;
    EXPECT_EQ(mods_test::read_text(root / "state.toml"), state);
    // A misspelt key reads as nothing: the feature stays off by default, and
    // the run names the key and where it sits.
    fs::remove(root / "state.toml");
    std::string typo = manifest;
    typo.replace(typo.find("default_enabled"), 15, "defualt_enabled");
    mods_test::write_text(root / "installed/example.hello/1.0.0/manifest.toml", typo);
    const std::string misspelt = plain_run();
    EXPECT_TRUE(has(misspelt, "fennrel: mod manifest: " +
                                  (root / "installed/example.hello/1.0.0/manifest.toml").string() +
                                  ": [[feature]] 1: unknown key defualt_enabled (not read)\n"))
        << misspelt;
    EXPECT_TRUE(has(misspelt, "tty: word 11111111\n")) << misspelt;
}

// A package of any author that names a built-in plugin sets the plugin's
// options in its own feature: its multiplier is taken (not the 4x of the
// plugin's own package), and an option none of its plugins reads is named.
TEST_F(ModExeProgram, AThirdPartyPackagesPluginOptionsAreReadAndAnUnreadOneIsNamed) {
    const std::string pkg = "example.turbo";
    mods_test::write_text(root / ("installed/" + pkg + "/1.0.0/manifest.toml"),
                          "format_version = 11\nid = \"" + pkg + "\"\nversion = \"1.0.0\"\nname = \"Turbo\"\n"
                          "[[target]]\ngame_id = \"*\"\n"
                          "[[feature]]\nid = \"turbo\"\nname = \"Turbo\"\ndefault_enabled = true\n"
                          "[[option]]\nfeature = \"turbo\"\nid = \"multiplier\"\nlabel = \"M\"\n"
                          "type = \"integer\"\nmin = 1\nmax = 64\ndefault = 8\n"
                          "[[option]]\nfeature = \"turbo\"\nid = \"speed\"\nlabel = \"S\"\n"
                          "type = \"integer\"\nmin = 1\nmax = 64\ndefault = 16\n"
                          "[[plugin]]\nfeature = \"turbo\"\nid = \"psx.fast-loading\"\n");
    mods_test::write_text(root / "state.toml",
                          "format_version = 2\n[[package]]\nid = \"" + pkg +
                              "\"\nversion = \"1.0.0\"\nenabled = true\n[[feature]]\npackage_id = \"" + pkg +
                              "\"\nid = \"turbo\"\nenabled = true\n");
    const std::string out = run();
    EXPECT_TRUE(has(out, "fennrel: mod selected 8x load acceleration (0 release frames)\n")) << out;
    EXPECT_TRUE(has(out, "fennrel: mod package example.turbo feature turbo: option speed is read by none of its "
                         "plugins (psx.fast-loading); it is ignored\n"))
        << out;
    EXPECT_FALSE(has(out, "option multiplier is read by none")) << out;
}

namespace {

// The text between single quotes of the first `printf '...' > <to>` line of
// `block` (its \n turned into line ends); empty when there is none.
std::string printed_to(const std::string& block, const std::string& to) {
    std::istringstream in(block);
    for (std::string line; std::getline(in, line);) {
        const std::string tail = "' > " + to;
        if (line.rfind("printf '", 0) != 0 || line.size() < tail.size() ||
            line.compare(line.size() - tail.size(), tail.size(), tail) != 0)
            continue;
        std::string text = line.substr(8, line.size() - 8 - tail.size());
        for (size_t at; (at = text.find("\\n")) != std::string::npos;) text.replace(at, 2, "\n");
        return text;
    }
    return {};
}

std::string digest_of(const std::vector<uint8_t>& bytes) {
    unsigned char d[32];
    psx_sha256_compute(bytes.data(), bytes.size(), d);
    char text[65];
    FennrelV4::sha256_hex(d, text);
    return text;
}

std::vector<uint8_t> file_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Replaces the first match of `pattern`'s group 1 in `text` with `value`.
bool put_value(std::string& text, const std::string& pattern, const std::string& value) {
    std::smatch m;
    if (!std::regex_search(text, m, std::regex(pattern))) return false;
    text.replace(size_t(m.position(1)), size_t(m.length(1)), value);
    return true;
}

}  // namespace

// The second worked example of docs/file-formats.md, from the manual's text:
// the disc made with the file the manual writes, the package's manifest
// and new bytes as the manual gives them (the address, offset and disc digest
// the ones this build's disc has), zipped with the manifest at the root and
// installed through the launcher's install action, then played on the
// manual's renamed copy of the disc: the code write and the disc file's new
// bytes both show in what the guest prints, and the images stay unwritten.
TEST(ModDocsExample, CodeAndDiscFilePackageInstalledFromItsArchive) {
    const fs::path exe = fs::path(FENNREL_GUEST_DIR) / "modfile.exe";
    if (!fs::exists(exe)) GTEST_SKIP() << "built without the guest programs";
    const uint32_t stars = symbol_address("modfile", "modfile_stars");
    ASSERT_TRUE(stars);
    const std::string doc = mods_test::read_text(fs::path(FENNREL_SOURCE_DIR) / "docs/file-formats.md");
    std::string stock, modded, manifest, copy_cue;
    for (const std::string& b : section_blocks(doc, "### A second worked example: code and a disc file")) {
        if (stock.empty()) stock = printed_to(b, "hello.txt");
        if (modded.empty()) modded = printed_to(b, "pkg/hello.txt");
        if (copy_cue.empty()) copy_cue = printed_to(b, "\"Disc Copy.cue\"");
        if (manifest.empty() && b.rfind("format_version = 11\nid = \"example.disc\"", 0) == 0) manifest = b;
    }
    ASSERT_FALSE(stock.empty()) << "the manual's disc file";
    ASSERT_FALSE(modded.empty()) << "the manual's new bytes";
    ASSERT_FALSE(copy_cue.empty()) << "the manual's renamed cue sheet";
    ASSERT_FALSE(manifest.empty()) << "the manual's manifest";
    ASSERT_EQ(stock.size(), modded.size()) << "an overlay keeps the file's size";

    fennrel_test::TempFolder dir{"mod_docs_disc"};
    const fs::path link = fennrel_test::place_program(dir.path());
    mods_test::write_text(dir.path() / "hello.txt", stock);
    int status = -1;
    const std::string made = mods_test::make_guest_disc(exe, dir.path() / "modfile.cue", "MODFILE",
                                                        {"DATA/HELLO.TXT=" + (dir.path() / "hello.txt").string()}, &status);
    ASSERT_EQ(status, 0) << made;
    const std::vector<uint8_t> bin = file_bytes(dir.path() / "modfile.bin");
    const auto at = std::search(bin.begin(), bin.end(), stock.begin(), stock.end());
    ASSERT_NE(at, bin.end());
    const std::string disc = digest_of(bin);

    // What the reader's build printed in place of the manual's example values;
    // the file digests are the manual's own.
    ASSERT_TRUE(put_value(manifest, "\naddress = (0x[0-9A-Fa-f]+)\n", hex(stars + 4))) << manifest;
    ASSERT_TRUE(put_value(manifest, "\noffset = ([0-9]+)\n", std::to_string(at - bin.begin()))) << manifest;
    ASSERT_TRUE(put_value(manifest, "\ndisc_sha256 = \"([0-9a-f]{64})\"\n", disc)) << manifest;
    EXPECT_NE(manifest.find("sha256 = \"" + digest_of(mods_test::bytes_of(modded)) + "\""), std::string::npos)
        << "the manual's digest of the new bytes\n" << manifest;
    EXPECT_NE(manifest.find("expected_sha256 = \"" + digest_of(mods_test::bytes_of(stock)) + "\""), std::string::npos)
        << "the manual's digest of the stock bytes\n" << manifest;
    const fs::path archive = dir.path() / "disc-mod.zip";
    mods_test::write_bytes(archive, mods_test::make_zip({{"manifest.toml", mods_test::bytes_of(manifest), true},
                                                         {"hello.txt", mods_test::bytes_of(modded), true}}));

    // The launcher's install action on a program without a mods folder yet.
    ASSERT_FALSE(fs::exists(dir.path() / "mods"));
    mod_runtime_start_up(dir.path(), "", 0, {});
    const MarlLauncherCModProvider* provider = mod_runtime_launcher_provider();
    ASSERT_NE(provider, nullptr);
    const auto install = reinterpret_cast<int (*)(void*, const char*)>(provider->slots_1_to_12[6]);
    const int installed = install(provider->user_data, archive.c_str());
    const std::string why = provider->error ? provider->error(provider->user_data) : "";
    mod_runtime_reset_for_tests();
    ASSERT_EQ(installed, 1) << why;
    EXPECT_TRUE(fs::exists(dir.path() / "mods/installed/example.disc/1.0.0/hello.txt"));

    fs::copy_file(dir.path() / "modfile.bin", dir.path() / "Disc Copy.bin");
    mods_test::write_text(dir.path() / "Disc Copy.cue", copy_cue);
    const std::string out = fennrel_test::program_output(
        {link.string(), "--headless", "--disc", (dir.path() / "Disc Copy.cue").string(), "--memcard-dir",
         dir.path().string()},
        &status, {{"PSX_EXIT_AFTER_MS=30000"}, dir.path().string()});
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    EXPECT_TRUE(has(out, "fennrel: mod package example.disc 1.0.0")) << out;
    EXPECT_TRUE(has(out, "tty: file text " + modded + "\n")) << out;
    EXPECT_TRUE(has(out, "tty: stars 5\n")) << out;
    EXPECT_FALSE(has(out, "left out")) << out;
    EXPECT_EQ(digest_of(file_bytes(dir.path() / "Disc Copy.bin")), disc) << "the player's image is never written";
    EXPECT_EQ(digest_of(file_bytes(dir.path() / "modfile.bin")), disc);
}
