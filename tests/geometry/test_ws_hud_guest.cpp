// The wshud guest program through the software renderer: a backdrop quad, a
// GTE floor, a full-screen fade and two right-edge HUD glyphs drawn through
// an ordering table by linked-list DMA, placed only by its game.toml options.
// Squash with the automatic UI keeps the glyphs' shape (12 pixels wide,
// anchored at the right edge); native wide moves them by the side offset and
// spreads the fade and the backdrop over all 426 columns; with widescreen
// off the picture is the one drawn without any widescreen table.
#include <gtest/gtest.h>

#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

#include <cstdlib>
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
#include "test_artefact.h"

namespace {

namespace fs = std::filesystem;

std::string hud_guest_file(const char* name) { return (fs::path(FENNREL_GUEST_DIR) / name).string(); }

// The program's game.toml, its exe pointed at the built program, beside a
// disc made for it in the test's folder.
fs::path write_hud_toml() {
    const fs::path cue = fs::current_path() / "wshud.cue";
    if (!fs::exists(cue)) {
        int status = -1;
        const std::string out = fennrel_test::program_output(
            {std::string(FENNREL_BINARY_DIR) + "/tools/psxexe", "disc", hud_guest_file("wshud.exe"), cue.string(),
             "--volume", "WSHUD"},
            &status);
        EXPECT_EQ(status, 0) << out;
    }
    std::ifstream in(std::string(FENNREL_SOURCE_DIR) + "/guest/programs/wshud/game.toml");
    std::stringstream ss;
    ss << in.rdbuf();
    std::string text = ss.str();
    const std::string exe_line = "exe = \"wshud.exe\"";
    text.replace(text.find(exe_line), exe_line.size(), "exe = \"" + hud_guest_file("wshud.exe") + "\"");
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

std::vector<uint16_t> run_hud(WidescreenMode mode, bool push) {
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

// 8-bit RGB of a 15-bit VRAM pixel.
void put_rgb(uint8_t* out, uint16_t p) {
    out[0] = uint8_t((p & 31) << 3);
    out[1] = uint8_t(((p >> 5) & 31) << 3);
    out[2] = uint8_t(((p >> 10) & 31) << 3);
}

// The displayed 320 x 240 picture at VRAM (0, 0).
std::vector<uint8_t> display_rgb(const std::vector<uint16_t>& vram) {
    std::vector<uint8_t> rgb(320 * 240 * 3);
    for (uint32_t y = 0; y < 240; ++y)
        for (uint32_t x = 0; x < 320; ++x) put_rgb(&rgb[(y * 320 + x) * 3], vram[y * 1024 + x]);
    return rgb;
}

// Compares a picture with the checked-in one, tests/geometry/golden/<name>.png:
// at most 1% of its pixels may differ by more than 16 levels in a channel.
// A picture that differs is written as an artefact for a person to look at.
void expect_picture(const std::string& name, const std::vector<uint8_t>& rgb, int w, int h) {
    const std::string golden = std::string(FENNREL_SOURCE_DIR) + "/tests/geometry/golden/" + name + ".png";
    int gw = 0, gh = 0, n = 0;
    uint8_t* expect = stbi_load(golden.c_str(), &gw, &gh, &n, 3);
    size_t off = size_t(w) * size_t(h);
    if (expect && gw == w && gh == h) {
        off = 0;
        for (size_t i = 0; i < size_t(w) * size_t(h); ++i) {
            bool far = false;
            for (int c = 0; c < 3; ++c) far |= std::abs(int(expect[i * 3 + c]) - int(rgb[i * 3 + c])) > 16;
            off += far ? 1 : 0;
        }
    }
    stbi_image_free(expect);
    if (off * 100 > size_t(w) * size_t(h)) {
        const std::string actual = fennrel_test::artefact_path(name + "_actual.png");
        stbi_write_png(actual.c_str(), w, h, 3, rgb.data(), w * 3);
        ADD_FAILURE() << name << ": " << off << " pixels differ from " << golden << "; written to " << actual;
    }
}

class WsHudGuest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists(guest_run::rom_path("wshud"))) GTEST_SKIP() << "built without the guest programs";
        g_game = FennrelV4::load_game_config(write_hud_toml());
    }
    void TearDown() override { gpu_ws_reset(); }
};

TEST_F(WsHudGuest, SquashKeepsTheGlyphsShapeAtTheRightEdge) {
    const std::vector<uint16_t> plain = run_hud(WS_MODE_OFF, false);
    EXPECT_EQ(glyph_span(plain, 20), "288..319");
    const std::vector<uint16_t> squashed = run_hud(WS_MODE_SQUASH, true);
    // Two 16-pixel glyphs become two 12-pixel ones ending at the right edge.
    EXPECT_EQ(glyph_span(squashed, 20), "296..319");
    EXPECT_EQ(glyph_span(squashed, 31), "296..319");
    EXPECT_EQ(glyph_span(squashed, 32), "-1..-1");
    expect_picture("wshud_off", display_rgb(plain), 320, 240);
    expect_picture("wshud_squash_auto_ui", display_rgb(squashed), 320, 240);
}

TEST_F(WsHudGuest, NativeWideMovesTheHudAndSpreadsFadeAndBackdrop) {
    run_hud(WS_MODE_NATIVE_WIDE, true);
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
    std::vector<uint8_t> rgb(426 * 240 * 3);
    for (size_t i = 0; i < size_t(426) * 240; ++i) {
        rgb[i * 3] = uint8_t(pixels[i] >> 16);
        rgb[i * 3 + 1] = uint8_t(pixels[i] >> 8);
        rgb[i * 3 + 2] = uint8_t(pixels[i]);
    }
    expect_picture("wshud_native_wide", rgb, 426, 240);
}

TEST_F(WsHudGuest, OffEqualsTheRunWithoutTables) {
    const std::vector<uint16_t> plain = run_hud(WS_MODE_OFF, false);
    const std::vector<uint16_t> pushed = run_hud(WS_MODE_OFF, true);
    EXPECT_TRUE(plain == pushed);
}

}  // namespace
