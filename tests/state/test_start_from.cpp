// The launcher's start-from list: which save states and replays it offers,
// newest first and at most 24 of each, and the choice handed to the game.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <utime.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "config/temp_tree.h"
#include "hostile_files.h"
#include "state/replay_format.h"
#include "launcher/model/model.h"
#include "launcher/start_from.h"

namespace {

namespace fs = std::filesystem;

void state_file(const fs::path& p, time_t mtime, uint32_t codegen = 0x5E1D43A7u, const char* magic = "BXSP") {
    fs::create_directories(p.parent_path());
    std::string h(36, '\0');
    std::memcpy(h.data(), magic, 4);
    for (int i = 0; i < 4; ++i) h[16 + i] = char(codegen >> (8 * i));
    std::ofstream(p, std::ios::binary) << h;
    struct utimbuf t {mtime, mtime};
    utime(p.c_str(), &t);
}

void replay_file(const fs::path& p, time_t mtime, const std::string& name = "", const std::string& product = "") {
    fs::create_directories(p.parent_path());
    auto put32 = [](std::string& s, uint32_t v) {
        for (int i = 0; i < 4; ++i) s.push_back(char(v >> (8 * i)));
    };
    std::string ext;
    auto entry = [&](uint32_t tag, const std::string& payload) {
        put32(ext, tag);
        put32(ext, uint32_t(payload.size()));
        ext += payload;
        while (ext.size() % 4) ext.push_back('\0');
    };
    if (!name.empty()) entry(REPLAY_TAG_NAME, name);
    if (!product.empty()) entry(REPLAY_TAG_PRODUCT, product);
    entry(REPLAY_TAG_POWER_ON, std::string(4, '\0'));
    std::string f("PSXRTI3\0", 8);
    put32(f, 3);
    put32(f, 12);
    put32(f, 7);
    put32(f, 0);
    put32(f, uint32_t(ext.size()));
    std::ofstream(p, std::ios::binary) << f << ext << std::string(7 * 12, '\0');
    struct utimbuf t {mtime, mtime};
    utime(p.c_str(), &t);
}

struct Scan {
    std::vector<LauncherStartEntry> entries = std::vector<LauncherStartEntry>(48);
    LauncherStartSummary summary{};
    int32_t n = 0;
    Scan(const fs::path& saves, const fs::path& root) {
        n = psx_start_scan(saves.c_str(), root.c_str(), entries.data(), 48, &summary);
    }
};

TEST(StartFrom, NewestStatesOfTheCurrentGameThenItsReplays) {
    fennrel_test::TempTree dir;
    const fs::path saves = dir.root() / "saves", bios = saves / "openbios";
    dir.write("overlay_codegen_hash.h", "#define PSX_OVERLAY_CODEGEN_HASH 0x5E1D43A7u\n");
    // 30 states of game 1234ABCD (slots 0..9 on discs 1..3); the newest state
    // decides the game, so another game's older state is skipped.
    int made = 0;
    for (int disc = 1; disc <= 3; ++disc)
        for (int slot = 0; slot < 10; ++slot)
            state_file(bios / ("state_1234ABCD_disc" + std::to_string(disc) + "_slot" +
                               (slot < 10 ? "0" : "") + std::to_string(slot) + ".pst"),
                       1000 + made++, slot == 3 ? 0x11111111u : 0x5E1D43A7u);
    state_file(bios / "state_99999999_slot01.pst", 500);        // an older game: skipped
    state_file(bios / "state_1234ABCD_slot12.pst", 5000);       // slot 12: not listed
    state_file(bios / "state_1234ABCD_slot05.pst", 400, 0, "XXXX");  // no BXSP: not listed
    replay_file(bios / "replay_1234ABCD_slot12.psxrpl", 3000, "", "renderer=software\ncodegen=5e1d43a7\n");
    replay_file(bios / "replay_1234ABCD_slot00.psxrpl", 3001);  // slot 0: not listed
    replay_file(bios / "replay_99999999_slot01.psxrpl", 3002);  // another game's slot
    replay_file(saves / "replays" / "Run.psxrpl", 2000, "Best\trun");
    replay_file(saves / "replays" / "Run.partial.psxrpl", 2001);
    // A FIFO named as a state or a replay is not listed, nor waited on.
    ASSERT_EQ(::mkfifo((bios / "state_1234ABCD_disc1_slot11.pst").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((saves / "replays" / "Fifo.psxrpl").c_str(), 0600), 0);
    Scan s(saves, dir.root());
    EXPECT_EQ(s.summary.codegen_known, 1u);
    EXPECT_EQ(s.summary.states_skipped, 1u);
    EXPECT_EQ(s.summary.states_dropped, 6u);
    ASSERT_EQ(s.n, 24 + 3);
    EXPECT_EQ(s.entries[0].kind, 1u);
    EXPECT_EQ(s.entries[0].modified, 1029);  // newest first
    EXPECT_EQ(s.entries[0].disc, 3u);
    EXPECT_STREQ(s.entries[0].label, "Slot 10");
    for (int i = 0; i < 24; ++i) EXPECT_EQ(s.entries[i].codegen_match, s.entries[i].slot == 3 ? 2u : 1u);
    const LauncherStartEntry* r = &s.entries[24];
    EXPECT_STREQ(r[0].label, "Replay 12");
    EXPECT_EQ(r[0].slot, 11);
    EXPECT_EQ(r[0].codegen_match, 1u);
    EXPECT_EQ(r[0].power_on, 1u);
    EXPECT_EQ(r[0].frames, 7u);
    EXPECT_STREQ(r[1].label, "Run.partial");
    EXPECT_EQ(r[1].partial, 1u);
    EXPECT_STREQ(r[2].label, "Best run");  // the name entry, its tab a space
    EXPECT_EQ(r[2].slot, -1);
    EXPECT_EQ(r[2].codegen_match, 0u);

    // Without the code generator header every match is 0.
    Scan bare(saves, dir.root() / "elsewhere");
    EXPECT_EQ(bare.summary.codegen_known, 0u);
    for (int i = 0; i < bare.n; ++i) EXPECT_EQ(bare.entries[i].codegen_match, 0u);
}

// The quick-save key's state is listed too ("Quick save", slot 12) and its
// choice reaches the run as slot 12; a quick name with disc 0 is not one.
// A folder, a FIFO, a device or an oversized file as the code generator's
// header: never waited on, named in one line, and the build counts as
// unknown.
TEST(StartFrom, SpecialFilesAsTheCodegenHeaderAreNamed) {
    for (const auto& c : fennrel_test::kHostileCases) {
        SCOPED_TRACE(c.name);
        fennrel_test::TempTree dir;
        const fs::path header = dir.root() / "overlay_codegen_hash.h";
        ASSERT_TRUE(fennrel_test::make_hostile(header, c.kind));
        uint32_t hash = 7;
        testing::internal::CaptureStderr();
        EXPECT_EQ(psx_start_codegen_hash(dir.root().c_str(), &hash), 0);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(hash, 7u);
        EXPECT_NE(err.find("[launcher] " + header.string() + " is not read (" + c.reason), std::string::npos) << err;
        EXPECT_TRUE(fennrel_test::hostile_unchanged(header, c.kind));
    }
}

TEST(StartFrom, TheQuickSaveIsListed) {
    fennrel_test::TempTree dir;
    const fs::path bios = dir.root() / "openbios";
    state_file(bios / "state_1234ABCD_slot00.pst", 100);
    state_file(bios / "state_1234ABCD_quick.pst", 300);
    state_file(bios / "state_1234ABCD_disc2_quick.pst", 200);
    state_file(bios / "state_1234ABCD_disc0_quick.pst", 400);
    Scan s(dir.root(), dir.root());
    ASSERT_EQ(s.n, 3);
    EXPECT_STREQ(s.entries[0].label, "Quick save");
    EXPECT_EQ(s.entries[0].slot, 12);
    EXPECT_EQ(s.entries[0].disc, 0u);
    EXPECT_STREQ(s.entries[1].label, "Quick save");
    EXPECT_EQ(s.entries[1].disc, 2u);
    EXPECT_STREQ(s.entries[2].label, "Slot 1");
    static LauncherModel model;
    launcher_model_init(&model, nullptr, nullptr, nullptr);
    launcher_model_start_reset(&model, 1);
    launcher_model_set_start_entries(&model, s.entries.data(), s.n, nullptr);
    launcher_model_choose_start(&model, 0);
    PsxStartVar vars[2];
    psx_start_from_vars(&model, 0, vars);
    EXPECT_STREQ(vars[0].value, "12");
}

TEST(StartFrom, OnlyReplaySlotsPickTheGameOfTheNewest) {
    fennrel_test::TempTree dir;
    const fs::path bios = dir.root() / "scph1001";
    replay_file(bios / "replay_AAAA0000_slot01.psxrpl", 100);
    replay_file(bios / "replay_BBBB0000_slot01.psxrpl", 200);
    replay_file(bios / "replay_BBBB0000_disc2_slot02.psxrpl", 150);
    Scan s(dir.root(), dir.root());
    ASSERT_EQ(s.n, 2);
    EXPECT_NE(std::string(s.entries[0].path).find("BBBB0000_slot01"), std::string::npos);
    EXPECT_EQ(s.entries[1].disc, 2u);
}

TEST(StartFrom, TheChoiceReachesTheGameThroughTheEnvironment) {
    static LauncherModel model;
    launcher_model_init(&model, nullptr, nullptr, nullptr);
    launcher_model_start_reset(&model, 1);
    LauncherStartEntry e[2]{};
    e[0].kind = 1;
    e[0].slot = 3;
    e[1].kind = 2;
    std::snprintf(e[1].path, sizeof e[1].path, "%s", std::string(511, 'p').c_str());
    launcher_model_set_start_entries(&model, e, 2, nullptr);
    PsxStartVar vars[2];
    launcher_model_choose_start(&model, 0);
    psx_start_from_vars(&model, 0, vars);
    EXPECT_STREQ(vars[0].name, "PSX_LOAD_SLOT");
    EXPECT_STREQ(vars[0].value, "3");
    EXPECT_STREQ(vars[1].value, "");
    psx_start_from_vars(&model, 1, vars);  // skip: nothing
    EXPECT_STREQ(vars[0].value, "");
    launcher_model_choose_start(&model, 1);
    psx_start_from_vars(&model, 0, vars);
    EXPECT_EQ(std::strlen(vars[1].value), 511u);
    // Apply keeps the choice for the run set-up (not in the environment), a
    // later skip withdraws it, and without one the outside start-up's value
    // (the switch as the environment layer read it) counts; the environment
    // itself is never asked.
    ASSERT_EQ(std::getenv("PSX_LOAD_SLOT"), nullptr);
    launcher_model_choose_start(&model, 0);
    psx_start_from_apply(&model, 0);
    EXPECT_STREQ(psx_start_from_value("PSX_LOAD_SLOT"), "3");
    EXPECT_EQ(psx_start_from_value("PSX_REPLAY_FILE"), nullptr);
    EXPECT_EQ(std::getenv("PSX_LOAD_SLOT"), nullptr) << "the environment is not a hand-off";
    psx_start_from_set_outside("PSX_LOAD_SLOT", "5");
    EXPECT_STREQ(psx_start_from_value("PSX_LOAD_SLOT"), "3") << "the launcher's choice wins";
    psx_start_from_apply(&model, 1);
    EXPECT_STREQ(psx_start_from_value("PSX_LOAD_SLOT"), "5");
    ::setenv("PSX_REPLAY_FILE", "late.psxrpl", 1);
    EXPECT_EQ(psx_start_from_value("PSX_REPLAY_FILE"), nullptr) << "a switch set after the start-up is not read";
    ::unsetenv("PSX_REPLAY_FILE");
    psx_start_from_set_outside("PSX_LOAD_SLOT", "");
    EXPECT_EQ(psx_start_from_value("PSX_LOAD_SLOT"), nullptr);
    psx_start_from_forget();
}

}  // namespace
