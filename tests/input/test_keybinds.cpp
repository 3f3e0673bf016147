// Keyboard bindings: keybinds.ini reading and writing, the pad word, sticks,
// suppression of consumed controls, rebinding and session players.
#include <gtest/gtest.h>
#include <strings.h>

#include <fstream>
#include <sstream>

#include "../config/temp_tree.h"
#include "host/input/keybinds.h"
#include "platform/input/host_input.h"
#include "platform/input/keys.h"
#include "platform/sdl/sdl_library.h"

namespace {

std::string slurp_keybinds(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

uint32_t g_mouse = 0;
void install_fake_mouse() {
    fennrel::platform::HostInputBackend b;
    b.mouse_buttons = [](void*) { return g_mouse; };
    fennrel::platform::set_host_input_backend(&b);
}

TEST(Keybinds, DefaultFileIsByteIdenticalToGolden) {
    fennrel_test::TempTree t;
    const auto exe = t.root() / "fennrel";
    testing::internal::CaptureStdout();
    psx_keybinds_init(exe.c_str());
    const std::string out = testing::internal::GetCapturedStdout();
    const auto written = t.root() / "keybinds.ini";
    EXPECT_NE(out.find("[Keybinds] Wrote " + written.string()), std::string::npos);
    EXPECT_EQ(slurp_keybinds(written), slurp_keybinds(std::filesystem::path(FENNREL_SOURCE_DIR) / "tests/input/golden/keybinds.ini"));
}

TEST(Keybinds, PathRules) {
    fennrel_test::TempTree t;
    t.mkdir("games/dir");
    const std::string root = t.root().string();
    struct Case { std::string arg, want; } cases[] = {
        {"", "keybinds.ini"},
        {root + "/games/dir", root + "/games/dir/keybinds.ini"},  // no separator given: one is inserted
        {root + "/games/dir/", root + "/games/dir/keybinds.ini"},
        {root + "/games/dir/fennrel", root + "/games/dir/keybinds.ini"},
        {"fennrel", "keybinds.ini"},
    };
    for (const auto& c : cases) {
        if (c.arg.empty()) continue;  // would write into the working folder
        testing::internal::CaptureStdout();
        psx_keybinds_init(c.arg.c_str());
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(psx_keybinds_path(), c.want) << c.arg;
    }
}

TEST(Keybinds, ReadingSectionsPairsAndDefaults) {
    fennrel_test::TempTree t;
    t.write("keybinds.ini",
            "cross = Q\n"
            "[player1]\n"
            "  CROSS = X, Mouse1  \n"
            "square = None\n"
            "circle = lmb\n"
            "start = NoSuchKey\n"
            "[Player2]\ncross = Space\n"
            "[player 3]\ncross = Tab\n"
            "[player4]\n"
            "up = None\ndown = None\nleft = None\nright = None\ncross = None\ncircle = None\nsquare = None\n"
            "triangle = None\nl1 = None\nr1 = None\nl2 = None\nr2 = None\nl3 = None\nr3 = None\n"
            "start = None\nselect = None\nls_up = None\nls_down = None\nls_left = None\nls_right = None\n"
            "[guncon]\ntrigger = Space\na = rmb, Mouse x2\n");
    for (int p = 1; p <= 5; ++p) psx_keybinds_reset_player(p);
    testing::internal::CaptureStdout();
    psx_keybinds_init(t.root().c_str());
    testing::internal::GetCapturedStdout();

    EXPECT_EQ(psx_keybinds_get_button(1, 4), 27u);
    EXPECT_EQ(psx_keybinds_get_button_alt(1, 4), 513u);
    EXPECT_EQ(psx_keybinds_get_button(1, 6), 0u);
    EXPECT_EQ(psx_keybinds_get_button(1, 5), 513u);
    EXPECT_EQ(psx_keybinds_get_button(1, 14), 0u);     // an unknown name unbinds
    EXPECT_EQ(psx_keybinds_get_button(2, 4), 27u);     // [Player2] selects nothing
    EXPECT_EQ(psx_keybinds_get_button(3, 4), 43u);     // leading blanks before the number
    EXPECT_EQ(psx_keybinds_get_button(4, 4), 27u);     // all None: the defaults come back
    EXPECT_EQ(psx_keybinds_guncon_get(0, 0), 44u);
    EXPECT_EQ(psx_keybinds_guncon_get(1, 0), 515u);
    EXPECT_EQ(psx_keybinds_guncon_get(1, 1), 517u);
    EXPECT_EQ(psx_keybinds_guncon_get(2, 1), 7u);      // reset to the defaults before reading

    install_fake_mouse();
    uint8_t keys[512] = {};
    g_mouse = 1;  // left button: cross (alternate) and circle (primary)
    EXPECT_EQ(psx_keybinds_pad_word(keys, 1), 0xFFFF & ~0x4000 & ~0x2000);
    g_mouse = 0;
    keys[27] = 1;
    EXPECT_EQ(psx_keybinds_pad_word(keys, 1), 0xFFFF & ~0x4000);
    fennrel::platform::set_host_input_backend(nullptr);
}

TEST(Keybinds, SticksSuppressionRebindAndSessions) {
    for (int p = 1; p <= 5; ++p) psx_keybinds_reset_player(p);
    uint8_t keys[512] = {};
    keys[80] = keys[79] = 1;  // Left and Right: the later one wins
    uint8_t io[4] = {128, 128, 128, 128};
    psx_keybinds_sticks(keys, 1, io);
    EXPECT_EQ(io[0], 255);
    EXPECT_EQ(io[1], 128);
    EXPECT_TRUE(psx_keybinds_dpad_active(keys, 1));
    EXPECT_EQ(psx_keybinds_pad_word(keys, 6), 0xFFFF);

    // A consumed key counts only after it has been released once.
    keys[80] = keys[79] = 0;
    keys[27] = 1;
    psx_keybinds_suppress_control(1, 27);
    EXPECT_EQ(psx_keybinds_pad_word(keys, 1), 0xFFFF);
    uint8_t host[512];
    psx_keybinds_host_keys(keys, host);
    EXPECT_EQ(host[27], 0);
    keys[27] = 0;
    EXPECT_EQ(psx_keybinds_pad_word(keys, 1), 0xFFFF);
    EXPECT_FALSE(psx_keybinds_control_suppressed(1, 27));
    keys[27] = 1;
    EXPECT_EQ(psx_keybinds_pad_word(keys, 1), 0xFFFF & ~0x4000);

    // Z moved to cross leaves square unbound.
    psx_keybinds_set_button(1, 4, 29);
    EXPECT_EQ(psx_keybinds_get_button(1, 6), 0u);
    psx_keybinds_set_button_alt(1, 7, 29);
    EXPECT_EQ(psx_keybinds_get_button(1, 4), 0u);
    EXPECT_EQ(psx_keybinds_get_button_alt(1, 7), 29u);

    uint32_t codes[24] = {};
    codes[4] = 44;
    EXPECT_EQ(psx_keybinds_set_session_player(6, codes), 0);
    EXPECT_EQ(psx_keybinds_set_session_player(2, codes), 1);
    keys[44] = 1;
    EXPECT_EQ(psx_keybinds_pad_word(keys, 2), 0xFFFF & ~0x4000);
    keys[44] = 0;
    EXPECT_EQ(psx_keybinds_pad_word(keys, 2), 0xFFFF);  // X is not bound in the session set
    psx_keybinds_clear_session_players();
    EXPECT_EQ(psx_keybinds_pad_word(keys, 2), 0xFFFF & ~0x4000);
}

TEST(Keybinds, SaveRoundTripsAlternates) {
    fennrel_test::TempTree t;
    for (int p = 1; p <= 5; ++p) psx_keybinds_reset_player(p);
    testing::internal::CaptureStdout();
    psx_keybinds_init((t.root() / "fennrel").c_str());
    psx_keybinds_set_button_alt(3, 4, 514);
    psx_keybinds_save();
    psx_keybinds_reset_player(3);
    psx_keybinds_init((t.root() / "fennrel").c_str());
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(psx_keybinds_get_button_alt(3, 4), 514u);
    EXPECT_NE(slurp_keybinds(t.root() / "keybinds.ini").find("cross     = X, Mouse2\n"), std::string::npos);
}

// Every key name is found from its own text in any case, as the first
// scancode of that name a walk of every scancode would find; texts that name
// no key (empty, a prefix, a longer text, a byte above ASCII) find none.
TEST(Keybinds, KeyNamesAreFoundInAnyCase) {
    namespace fp = fennrel::platform;
    if (fp::key_scancode_from_name(",") != 54) GTEST_SKIP() << "no key names without SDL";
    auto swap_case = [](std::string n) {
        for (char& c : n) c = char(c >= 'a' && c <= 'z' ? c - 32 : c >= 'A' && c <= 'Z' ? c + 32 : c);
        return n;
    };
    int named = 0;
    for (int sc = 1; sc < 512; ++sc) {
        const std::string name = fp::key_scancode_name(sc);
        if (name.empty()) continue;
        ++named;
        int first = sc;
        for (int o = 1; o < sc; ++o)
            if (strcasecmp(fp::key_scancode_name(o), name.c_str()) == 0) {
                first = o;
                break;
            }
        EXPECT_EQ(fp::key_scancode_from_name(name.c_str()), first) << name;
        EXPECT_EQ(fp::key_scancode_from_name(swap_case(name).c_str()), first) << swap_case(name);
    }
    EXPECT_GT(named, 100);
    for (const char* none : {"", "Keypad", "Lef", "Spacebar", "F25", "\xC3\xA4", "Return "})
        EXPECT_EQ(fp::key_scancode_from_name(none), 0) << none;
    EXPECT_EQ(fp::key_scancode_from_name(nullptr), 0);
    EXPECT_EQ(fp::key_scancode_from_name("keypad enter"), 88);
    EXPECT_EQ(fp::key_scancode_from_name("a"), 4);
}

// Every key SDL names has that name here too: a window reports SDL's keys,
// and the launcher's Controls page binds them, so a name the game's reader
// did not know would show bound there and play unbound.
TEST(Keybinds, EveryKeySdlNamesIsNamedAlike) {
    fennrel::platform::sdl();
    if (!fennrel::platform::sdl_loaded()) GTEST_SKIP() << "the SDL library is missing";
    int compared = 0;
    for (int sc = 1; sc < SDL_NUM_SCANCODES && sc < 512; ++sc) {
        const char* sdl_name = fennrel::platform::sdl().SDL_GetScancodeName(SDL_Scancode(sc));
        if (!sdl_name || !*sdl_name) continue;
        ++compared;
        EXPECT_STREQ(fennrel::platform::key_scancode_name(sc), sdl_name) << sc;
        EXPECT_EQ(fennrel::platform::key_scancode_from_name(sdl_name),
                  int(fennrel::platform::sdl().SDL_GetScancodeFromName(sdl_name)))
            << sdl_name;
    }
    EXPECT_GT(compared, 200);
}

// A value starting with a comma binds the comma key (", , X" is comma and X,
// "X, ," is X and comma), as the launcher writes it.
TEST(Keybinds, TheCommaKeyIsReadInEitherSlot) {
    if (fennrel::platform::key_scancode_from_name(",") != 54) GTEST_SKIP() << "no key names without SDL";
    fennrel_test::TempTree t;
    t.write("keybinds.ini", "[player1]\ncross = , , X\ncircle = X, ,\nsquare = ,\n");
    for (int p = 1; p <= 5; ++p) psx_keybinds_reset_player(p);
    testing::internal::CaptureStdout();
    psx_keybinds_init(t.root().c_str());
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(psx_keybinds_get_button(1, 4), 54u);
    EXPECT_EQ(psx_keybinds_get_button_alt(1, 4), 27u);
    EXPECT_EQ(psx_keybinds_get_button(1, 5), 27u);
    EXPECT_EQ(psx_keybinds_get_button_alt(1, 5), 54u);
    EXPECT_EQ(psx_keybinds_get_button(1, 6), 54u);
    for (int p = 1; p <= 5; ++p) psx_keybinds_reset_player(p);
}

}  // namespace
