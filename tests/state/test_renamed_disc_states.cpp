// A renamed copy of a disc (its .cue and track files under other names) is
// the same disc to the save states: a state saved on the original loads on
// the copy, the launcher's start-from list offers it with its thumbnail, and
// on a game of two discs the copy of disc 2 keeps disc 2's scope.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "command_output.h"
#include "guest_run.h"
#include "launcher/start_from.h"
#include "slot_save_run.h"
#include "temp_folder.h"

namespace renamed_disc_states {

namespace fs = std::filesystem;

std::string read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_text(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// A copy of the sheet `cue` and its one track file under new names.
void renamed_copy(const fs::path& cue, const std::string& track, const fs::path& to_cue, const std::string& to_track) {
    std::string sheet = read_text(cue);
    const size_t at = sheet.find("\"" + track + "\"");
    ASSERT_NE(at, std::string::npos) << sheet;
    sheet.replace(at + 1, track.size(), to_track);
    write_text(to_cue, sheet);
    fs::copy_file(cue.parent_path() / track, to_cue.parent_path() / to_track);
}

std::string final_ram(const std::string& out) {
    std::smatch m;
    return std::regex_search(out, m, std::regex("final RAM crc32 [0-9a-f]{8}")) ? m[0].str() : "";
}

// Saves slot 0 once the boot ROM has found the disc; the run's output.
std::string save_on(const std::vector<std::string>& argv, const fs::path& cwd) {
    fennrel::platform::SpawnOptions options;
    options.cwd = cwd.string();
    options.max_line = size_t(1) << 24;
    bool asked = false;
    const std::string out = fennrel_test::run_saving_slot_on(argv, options, "tty: boot: disc found", &asked);
    EXPECT_TRUE(asked) << out;
    EXPECT_NE(out.find("savestate: SAVED slot 0"), std::string::npos) << out;
    return out;
}

std::string load_on(const std::vector<std::string>& argv, const fs::path& cwd, int* status) {
    return fennrel_test::program_output(argv, status, {{"PSX_LOAD_SLOT=0"}, cwd.string()});
}

std::vector<LauncherStartEntry> start_list(const fs::path& cards) {
    std::vector<LauncherStartEntry> entries(48);
    LauncherStartSummary summary{};
    const int32_t n = psx_start_scan(cards.c_str(), nullptr, entries.data(), int32_t(entries.size()), &summary);
    entries.resize(size_t(n > 0 ? n : 0));
    return entries;
}

TEST(RenamedDiscStates, CopyOfTheDemoLoadsTheOriginalsStateAndTheLauncherOffersIt) {
    const fs::path demo = fs::path(FENNREL_GUEST_DIR) / "demo.cue";
    SKIP_WITHOUT_GUEST_ROM(demo.string());
    fennrel_test::TempFolder dir("renamed_disc_states_");
    const fs::path cards = dir.path() / "cards";
    fs::create_directories(cards);
    fs::create_directories(dir.path() / "original");
    fs::copy_file(demo, dir.path() / "original/demo.cue");
    fs::copy_file(fs::path(FENNREL_GUEST_DIR) / "demo.bin", dir.path() / "original/demo.bin");
    renamed_copy(dir.path() / "original/demo.cue", "demo.bin", dir.path() / "copy/My Game.cue", "My Game (Track 1).bin");

    const std::vector<std::string> base = {FENNREL_EXE, "--headless", "--memcard-dir", cards.string(), "--disc"};
    std::vector<std::string> original = base, copy = base;
    original.push_back((dir.path() / "original/demo.cue").string());
    copy.push_back((dir.path() / "copy/My Game.cue").string());
    const std::string saved = save_on(original, dir.path());
    ASSERT_NE(final_ram(saved), "") << saved;

    int status = -1;
    const std::string out = load_on(copy, dir.path(), &status);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    EXPECT_NE(out.find("savestate: LOADED slot 0"), std::string::npos) << out;
    EXPECT_EQ(final_ram(out), final_ram(saved)) << out;

    // The launcher on the copy offers the slot and starts from it.
    std::vector<std::string> launcher = copy;
    launcher.insert(launcher.begin() + 1, "--launcher");
    const std::string chosen = fennrel_test::program_output(
        launcher, &status, {{"MARL_LAUNCHER_SCRIPT=0;saves=" + cards.string() + ";start=0"}, dir.path().string()});
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << chosen;
    EXPECT_NE(chosen.find("fennrel: launcher start-from: 1 entries, chosen 0 (Slot 1)"), std::string::npos) << chosen;
    EXPECT_NE(chosen.find("savestate: LOADED slot 0"), std::string::npos) << chosen;
    EXPECT_EQ(final_ram(chosen), final_ram(saved)) << chosen;

    // The launcher's list for this game: the slot, with its thumbnail.
    const std::vector<LauncherStartEntry> list = start_list(cards);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].kind, 1u);
    EXPECT_EQ(list[0].slot, 0);
    EXPECT_EQ(list[0].disc, 0u);
    EXPECT_EQ(list[0].thumb_width, 128u);
    EXPECT_EQ(list[0].thumb_height, 96u);
}

// A game of two discs, each with its own boot serial: disc 2's state, saved
// on its original, is disc 2's on a renamed copy too (the roster finds the
// copy by its serial) and loads there; the launcher lists it as disc 2's.
TEST(RenamedDiscStates, RenamedSecondDiscOfASetKeepsItsScope) {
    const fs::path exe = fs::path(FENNREL_GUEST_DIR) / "demo.exe";
    const std::string psxexe = std::string(FENNREL_BINARY_DIR) + "/tools/psxexe";
    SKIP_WITHOUT_GUEST_ROM(exe.string());
    fennrel_test::TempFolder dir("renamed_disc_set_");
    int status = -1;
    for (const char* n : {"1", "2"}) {
        const std::string out = fennrel_test::program_output(
            {psxexe, "disc", exe.string(), (dir.path() / (std::string("disc") + n + ".cue")).string(), "--volume",
             std::string("DISC") + n, "--serial", std::string("SLUS_000.0") + n},
            &status);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    }
    renamed_copy(dir.path() / "disc2.cue", "disc2.bin", dir.path() / "copy/second.cue", "second.bin");
    write_text(dir.path() / "game.toml", "[game]\nname = \"Set\"\nexe = \"" + exe.string() +
                                             "\"\nload_address = \"0x80010000\"\nentry_pc = \"0x80010000\"\n"
                                             "text_size = \"0x800\"\ndiscs = [\"disc1.cue\", \"disc2.cue\"]\n"
                                             "[recompiler]\nseeds = \"seeds.txt\"\n");
    const fs::path cards = dir.path() / "cards";
    const std::vector<std::string> base = {FENNREL_EXE, "--headless", "--game", (dir.path() / "game.toml").string(),
                                           "--memcard-dir", cards.string(), "--disc"};
    std::vector<std::string> original = base, copy = base;
    original.push_back((dir.path() / "disc2.cue").string());
    copy.push_back((dir.path() / "copy/second.cue").string());
    const std::string saved = save_on(original, dir.path());
    EXPECT_NE(saved.find("fennrel: runtime disc roster registered=2 selected=2"), std::string::npos) << saved;
    EXPECT_TRUE(fs::exists(cards / "openbios/state_80010000_disc2_slot00.pst")) << saved;

    const std::string out = load_on(copy, dir.path(), &status);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    EXPECT_NE(out.find("fennrel: runtime disc roster registered=2 selected=2"), std::string::npos) << out;
    EXPECT_NE(out.find("savestate: LOADED slot 0"), std::string::npos) << out;
    EXPECT_EQ(final_ram(out), final_ram(saved)) << out;

    const std::vector<LauncherStartEntry> list = start_list(cards);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].disc, 2u);
}

}  // namespace renamed_disc_states
