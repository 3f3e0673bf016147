// The wscull guest program end to end: a row of GTE-projected objects from
// screen x -100 to 420, culled at its registered slti, bltz and view-cone
// sites. Through the fennrel executable with its game.toml, booted from its
// disc by the built-in boot ROM: at 16:9 native
// wide the objects in both 53-pixel margins are kept, at 4:3 they are culled
// at the screen edges, in squash mode a vertex at plain x 280 lands at 250,
// and a gameplay gate that reads "menu" keeps 4:3 with no margin. In this
// process: the software renderer's wide target shows the margin objects.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "config/game_config.h"
#include "geometry/widescreen.h"
#include "gpu/renderer_front.h"
#include "guest_run.h"
#include "host/widescreen_startup.h"

namespace {

namespace fs = std::filesystem;

std::string source_toml() {
    std::ifstream in(std::string(FENNREL_SOURCE_DIR) + "/guest/programs/wscull/game.toml");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string guest_file(const char* name) { return (fs::path(FENNREL_GUEST_DIR) / name).string(); }

// game.toml with `edits` (text, replacement) applied and `extra` appended,
// written into the test's folder beside the program's disc.
fs::path write_toml(const std::vector<std::pair<std::string, std::string>>& edits, const std::string& extra) {
    const fs::path cue = fs::current_path() / "wscull.cue";
    if (!fs::exists(cue)) {
        int status = -1;
        const std::string out = fennrel_test::program_output(
            {std::string(FENNREL_BINARY_DIR) + "/tools/psxexe", "disc", guest_file("wscull.exe"), cue.string(),
             "--volume", "WSCULL"},
            &status);
        EXPECT_EQ(status, 0) << out;
    }
    std::string text = source_toml();
    const std::string exe_line = "exe = \"wscull.exe\"";
    text.replace(text.find(exe_line), exe_line.size(), "exe = \"" + guest_file("wscull.exe") + "\"");
    for (const auto& [from, to] : edits) {
        const size_t at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        if (at != std::string::npos) text.replace(at, from.size(), to);
    }
    text += extra;
    const fs::path path = fs::current_path() / "game.toml";
    std::ofstream(path) << text;
    return path;
}

struct Outcome {
    std::string probe;               // the probe's screen x
    std::vector<std::string> kept;   // screen x of the kept objects
    std::string all;
};

Outcome run(const fs::path& toml) {
    int status = -1;
    Outcome o;
    o.all = guest_run::fennrel_output(
        {}, {"--game", toml.string(), "--memcard-dir", toml.parent_path().string()}, &status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << o.all;
    std::istringstream in(o.all);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("tty: probe sx ", 0) == 0) o.probe = line.substr(14);
        if (line.rfind("tty: sx ", 0) == 0 && line.size() > 5 && line.compare(line.size() - 5, 5, " kept") == 0)
            o.kept.push_back(line.substr(8, line.size() - 13));
    }
    EXPECT_NE(o.all.find("tty: wscull done"), std::string::npos) << o.all;
    return o;
}

const std::vector<std::string> kPlain = {"20", "60", "100", "140", "180", "220", "260", "300"};

TEST(WsGuest, NativeWideKeepsTheMarginObjects) {
    SKIP_WITHOUT_GUEST_ROM(guest_run::rom_path("wscull"));
    const Outcome o = run(write_toml({}, "\n[video]\naspect_ratio = \"16:9\"\n"));
    const std::vector<std::string> want = {"-20", "20", "60", "100", "140", "180", "220", "260", "300", "340"};
    EXPECT_EQ(o.kept, want) << o.all;
    EXPECT_EQ(o.probe, "280");
}

TEST(WsGuest, FourThreeCullsAtTheScreenEdges) {
    SKIP_WITHOUT_GUEST_ROM(guest_run::rom_path("wscull"));
    const Outcome o = run(write_toml({}, ""));
    EXPECT_EQ(o.kept, kPlain) << o.all;
    EXPECT_EQ(o.probe, "280");
}

// The game's field-of-view scale reaches the projection: at 2 the plane is
// half as far, so the probe 120 pixels right of the centre lands at 60.
TEST(WsGuest, FovScaleWidensTheView) {
    SKIP_WITHOUT_GUEST_ROM(guest_run::rom_path("wscull"));
    const Outcome o = run(write_toml({}, "\n[video]\nfov_scale = 2\n"));
    EXPECT_EQ(o.probe, "220") << o.all;
}

TEST(WsGuest, SquashCompressesTheProjection) {
    SKIP_WITHOUT_GUEST_ROM(guest_run::rom_path("wscull"));
    const Outcome o = run(write_toml({{"gte_game_mode = true", "gte_game_mode = true\nnative_wide = false"}},
                                     "\n[video]\naspect_ratio = \"16:9\"\n"));
    EXPECT_EQ(o.probe, "250") << o.all;
    // The same stretch of the world as native wide, squashed into 4:3.
    const std::vector<std::string> want = {"25", "55", "85", "115", "145", "175", "205", "235", "265", "295"};
    EXPECT_EQ(o.kept, want) << o.all;
}

TEST(WsGuest, MenuGateKeepsFourThree) {
    SKIP_WITHOUT_GUEST_ROM(guest_run::rom_path("wscull"));
    const Outcome o = run(write_toml({{"gte_game_mode = true", "gte_game_mode = true\nnative_wide = false"},
                                      {"gameplay_state_values = [\"0x2\"]", "gameplay_state_values = [\"0x5\"]"}},
                                     "\n[video]\naspect_ratio = \"16:9\"\n"));
    EXPECT_EQ(o.probe, "280") << o.all;
    EXPECT_EQ(o.kept, kPlain) << o.all;
}

// Native wide (the default) with the gate saying "menu": the frame is shown
// at 4:3, so the game culls at the 4:3 edges as well.
TEST(WsGuest, MenuGateKeepsFourThreeInNativeWide) {
    SKIP_WITHOUT_GUEST_ROM(guest_run::rom_path("wscull"));
    const Outcome o = run(write_toml({{"gameplay_state_values = [\"0x2\"]", "gameplay_state_values = [\"0x5\"]"}},
                                     "\n[video]\naspect_ratio = \"16:9\"\n"));
    EXPECT_EQ(o.probe, "280") << o.all;
    EXPECT_EQ(o.kept, kPlain) << o.all;
}

// In this process, with the program's game.toml pushed as start-up pushes
// it and 16:9 native wide configured: the wide target holds the objects
// drawn in both margins.
TEST(WsGuest, WideTargetShowsBothMargins) {
    const std::string rom = guest_run::rom_path("wscull");
    SKIP_WITHOUT_GUEST_ROM(rom);
    static FennrelV4::GameConfig game;
    game = FennrelV4::load_game_config(write_toml({}, ""));
    const guest_run::Result r = guest_run::boot_and_run(rom, [] {
        gpu_ws_reset();
        host_push_widescreen_config(game);
        gpu_ws_configure(16, 9, 0, 0, WS_MODE_NATIVE_WIDE);
    });
    EXPECT_NE(r.tty.find("sx -20 kept"), std::string::npos) << r.tty;
    std::vector<uint32_t> pixels(426 * 512);
    int32_t w = 0, h = 0;
    ASSERT_GT(gr_wide_dump_full(pixels.data(), int32_t(pixels.size()), &w, &h, 0), 0);
    ASSERT_EQ(w, 426);
    const uint32_t background = pixels[size_t(116) * 426 + 200 - 40];
    auto object_at = [&](int32_t x) { return pixels[size_t(120) * 426 + size_t(x)] != background; };
    // sx -20 lands at 53 - 20 = 33 (left margin), sx 340 at 393 (right margin).
    std::string row;
    for (int x = 0; x < 426; x += 6) row += object_at(x) ? '#' : '.';
    EXPECT_TRUE(object_at(33)) << row << " " << std::hex << background;
    EXPECT_TRUE(object_at(393));
    EXPECT_FALSE(object_at(13));   // sx -60 was culled
    EXPECT_FALSE(object_at(423));  // sx 380 was culled
    gpu_ws_reset();
}

}  // namespace
