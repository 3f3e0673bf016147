// The wshud guest program through the software renderer: a backdrop quad, a
// GTE floor, a full-screen fade and two right-edge HUD glyphs drawn through
// an ordering table by linked-list DMA, placed only by its game.toml options.
// Squash with the automatic UI keeps the glyphs' shape (12 pixels wide,
// anchored at the right edge); native wide moves them by the side offset and
// spreads the fade and the backdrop over all 426 columns; with widescreen
// off the picture is the one drawn without any widescreen table.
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

std::string guest_file(const char* name) { return (fs::path(FENNREL_GUEST_DIR) / name).string(); }

// The program's game.toml, its exe pointed at the built program, beside a
// disc made for it in the test's folder.
fs::path write_toml() {
    const fs::path cue = fs::current_path() / "wshud.cue";
    if (!fs::exists(cue)) {
        int status = -1;
        const std::string out = fennrel_test::program_output(
            {std::string(FENNREL_BINARY_DIR) + "/tools/psxexe", "disc", guest_file("wshud.exe"), cue.string(),
             "--volume", "WSHUD"},
            &status);
        EXPECT_EQ(status, 0) << out;
    }
    std::ifstream in(std::string(FENNREL_SOURCE_DIR) + "/guest/programs/wshud/game.toml");
    std::stringstream ss;
    ss << in.rdbuf();
    std::string text = ss.str();
    const std::string exe_line = "exe = \"wshud.exe\"";
    text.replace(text.find(exe_line), exe_line.size(), "exe = \"" + guest_file("wshud.exe") + "\"");
    const fs::path path = fs::current_path() / "game.toml";
    std::ofstream(path) << text;
    return path;
}

FennrelV4::GameConfig g_game;
WidescreenMode g_mode = WS_MODE_OFF;
bool g_push = false;

void configure() {
    gpu_ws_reset();
    if (g_push) host_push_widescreen_config(g_game);
    if (g_mode != WS_MODE_OFF) gpu_ws_configure(16, 9, 0, 0, g_mode);
}

std::vector<uint16_t> run(WidescreenMode mode, bool push) {
    g_mode = mode;
    g_push = push;
    const guest_run::Result r = guest_run::boot_and_run(guest_run::rom_path("wshud"), configure);
    EXPECT_NE(r.tty.find("wshud done"), std::string::npos) << r.tty;
    std::vector<uint16_t> vram(1024 * 512);
    for (uint32_t y = 0; y < 512; ++y)
        for (uint32_t x = 0; x < 1024; ++x) vram[y * 1024 + x] = gpu_vram_peek(x, y);
    return vram;
}

constexpr uint16_t kGlyph = 30 | (30 << 5) | (30 << 10);  // 0xF0F0F0 in 15 bits

// The columns of row `y` holding the glyph colour, as a "first..last" span.
std::string glyph_span(const std::vector<uint16_t>& vram, uint32_t y) {
    int first = -1, last = -1;
    for (int x = 0; x < 320; ++x)
        if ((vram[y * 1024 + uint32_t(x)] & 0x7FFF) == kGlyph) {
            if (first < 0) first = x;
            last = x;
        }
    return std::to_string(first) + ".." + std::to_string(last);
}

class WsHudGuest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists(guest_run::rom_path("wshud"))) GTEST_SKIP() << "built without the guest programs";
        g_game = FennrelV4::load_game_config(write_toml());
    }
    void TearDown() override { gpu_ws_reset(); }
};

TEST_F(WsHudGuest, SquashKeepsTheGlyphsShapeAtTheRightEdge) {
    const std::vector<uint16_t> plain = run(WS_MODE_OFF, false);
    EXPECT_EQ(glyph_span(plain, 20), "288..319");
    const std::vector<uint16_t> squashed = run(WS_MODE_SQUASH, true);
    // Two 16-pixel glyphs become two 12-pixel ones ending at the right edge.
    EXPECT_EQ(glyph_span(squashed, 20), "296..319");
    EXPECT_EQ(glyph_span(squashed, 31), "296..319");
    EXPECT_EQ(glyph_span(squashed, 32), "-1..-1");
}

TEST_F(WsHudGuest, NativeWideMovesTheHudAndSpreadsFadeAndBackdrop) {
    run(WS_MODE_NATIVE_WIDE, true);
    std::vector<uint32_t> pixels(426 * 512);
    int32_t w = 0, h = 0;
    ASSERT_GT(gr_wide_dump_full(pixels.data(), int32_t(pixels.size()), &w, &h, 0), 0);
    ASSERT_EQ(w, 426);
    const auto at = [&](int32_t x, int32_t y) { return pixels[size_t(y) * 426 + size_t(x)]; };
    // Glyphs moved by +53: x 341..372 of the picture, 394..425 of the target.
    const uint32_t glyph = at(400, 20);
    EXPECT_EQ(at(394, 20), glyph);
    EXPECT_EQ(at(425, 20), glyph);
    EXPECT_NE(at(393, 20), glyph);
    EXPECT_NE(at(53 + 300, 20), glyph);  // nothing left at the old place
    // Backdrop under the fade: the same colour in every column below the floor.
    const uint32_t centre = at(213, 220);
    EXPECT_EQ(at(0, 220), centre);
    EXPECT_EQ(at(425, 220), centre);
    EXPECT_EQ(at(0, 5), centre);
}

TEST_F(WsHudGuest, OffEqualsTheRunWithoutTables) {
    const std::vector<uint16_t> plain = run(WS_MODE_OFF, false);
    const std::vector<uint16_t> pushed = run(WS_MODE_OFF, true);
    EXPECT_TRUE(plain == pushed);
}

}  // namespace
