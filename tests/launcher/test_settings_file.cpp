// The SNES build's settings in config.ini (the PlayStation keeps none), the
// INI key writer that keeps the rest of the file, and the window theme.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "launcher/model/entry.h"
#include "launcher/model/settings_file.h"
#include "temp_folder.h"

namespace {

namespace fs = std::filesystem;

// Binary mode keeps CR and LF bytes as stored, so the tests compare exact file contents. A file
// that cannot be opened reads as an empty string, with no error.
std::string settings_read_all(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}
// Replaces the whole file. The temporary stream closes at the end of the statement, so the text is
// on disk before the next statement reads it.
void write_text(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

struct SettingsFile : ::testing::Test {
    fennrel_test::TempFolder dir{"launcher_settings_file"};
    std::string path;
    MarlLauncherCGameInfo g{};
    MarlLauncherCSettings s{};
    void SetUp() override {
        path = (dir.path() / "config.ini").string();
        g.system_name = "Super Nintendo";
        // Borrows the characters of path, so path must not be reassigned after this or config_path
        // would dangle.
        g.config_path = path.c_str();
        g.vsync_offered = 1;
        g.shader_offered = 1;
        // Nonzero starting values let a test tell a key that was ignored from one that reset its
        // setting to zero.
        s.volume = 80;
        s.audio_rate = 48000;
    }
};

}  // namespace

// Section and key names match whatever their case. AudioFreq=7999 is out of range, so 48000 stays;
// Volume=101 is refused as well, then "50 ; half" gives 50 with the text after the semicolon
// dropped.
TEST_F(SettingsFile, LoadingTakesKnownKeysInRange) {
    const std::string long_shader(600, 's');
    write_text(path, "[graphics]\nwindowscale = 3\nVSync=false\nShader=" + long_shader +
                         "\n[Sound]\nAudioFreq=7999\nVolume=101\nVolume = 50 ; half\n# Volume=1\nno equals\n"
                         "[Rewind]\nDepth=100\n");
    ASSERT_TRUE(launcher_settings_supported(&g));
    launcher_settings_load(&s, &g);
    EXPECT_EQ(s.window_scale, 3);
    // In the settings 2 means off: "false" loads as 2, and the saving test sees 2 written back as
    // "VSync = 0".
    EXPECT_EQ(s.vsync, 2);
    EXPECT_STREQ(s.shader_path, "") << "512 characters or more";
    EXPECT_EQ(s.audio_rate, 48000);
    EXPECT_EQ(s.volume, 50);
    EXPECT_EQ(s.rewind_depth, 0) << "rewind is not offered";
    // A line longer than a read block is skipped whole, its tail too.
    write_text(path, "[Sound]\nJunk=" + std::string(3000, 'x') + "Volume=7\nVolume=9\n");
    // This loads over the same settings, where volume is already 50, so a 9 can come only from the
    // last line.
    launcher_settings_load(&s, &g);
    EXPECT_EQ(s.volume, 9);
}

// The save compares the current settings with the baseline s, not with the file: WindowScale stays
// 2 there although both copies hold 0, and Volume, 80 in both, gets no line.
TEST_F(SettingsFile, SavingWritesOnlyChangedKeys) {
    write_text(path, "; the game's own notes\n[Graphics]\nWindowScale = 2\n# VSync = 1\n\n[Other]\nkeep = me\n");
    MarlLauncherCSettings cur = s;
    cur.vsync = 2;
    cur.input_source[0] = 2;
    // VSync takes the place of its commented-out line, while missing sections go to the end, each
    // after a blank line. Source 2 for player 1 also writes EnableGamepad1.
    launcher_settings_save(&cur, &s, &g);
    EXPECT_EQ(settings_read_all(path),
              "; the game's own notes\n[Graphics]\nWindowScale = 2\nVSync = 0\n\n[Other]\nkeep = me\n\n"
              "[Controller]\nSourceP1 = 2\n\n[GamepadMap]\nEnableGamepad1 = true\n");
    // A changed vsync outside 1..3 is not written.
    MarlLauncherCSettings base = cur;
    // base holds what was just saved, so vsync is the one difference and an unchanged file means
    // its value was refused.
    cur.vsync = 4;
    const std::string before = settings_read_all(path);
    launcher_settings_save(&cur, &base, &g);
    EXPECT_EQ(settings_read_all(path), before);
}

TEST_F(SettingsFile, OtherSystemsTouchNoFile) {
    write_text(path, "[Sound]\nVolume=5\n");
    g.system_name = "PLAYSTATION";
    EXPECT_FALSE(launcher_settings_supported(&g));
    launcher_settings_load(&s, &g);
    EXPECT_EQ(s.volume, 80);
    MarlLauncherCSettings cur = s;
    // Differs from the baseline, so the save has a change to write and only the system name holds
    // it back.
    cur.volume = 10;
    launcher_settings_save(&cur, &s, &g);
    EXPECT_EQ(settings_read_all(path), "[Sound]\nVolume=5\n");
    EXPECT_FALSE(launcher_settings_supported(nullptr));
}

TEST(LauncherIniWriter, KeepsTheRestOfTheFile) {
    fennrel_test::TempFolder dir("launcher_ini_writer");
    const std::string path = (dir.path() / "c.ini").string();
    // before and after are whole files. In the third case the first Turbo under [KeyMap] takes the
    // new value, the one under the repeated [KeyMap] is removed, and the one under [B] is left
    // alone. A new key goes after the section's last line with text, ahead of the blank line that
    // follows it.
    struct Case {
        const char* before;
        const char* section;
        const char* key;
        const char* after;
    } cases[] = {
        {"", "KeyMap", "Turbo", "[KeyMap]\nTurbo = v\n"},
        // A later line for the key would win when the file is read: it goes.
        {"[keymap]\r\nturbo=Tab\r\nturbo=dup\r\n", "KeyMap", "Turbo", "[keymap]\nTurbo = v\n"},
        {"[KeyMap]\nTurbo=1\n[B]\nTurbo=2\n[KeyMap]\nTurbo=3\nC=4\n", "KeyMap", "Turbo",
         "[KeyMap]\nTurbo = v\n[B]\nTurbo=2\n[KeyMap]\nC=4\n"},
        // A header without its ']' is no section of that name.
        {"[KeyMap\nTurbo=1\n", "KeyMap", "Turbo", "[KeyMap\nTurbo=1\n\n[KeyMap]\nTurbo = v\n"},
        {"[KeyMap]\n  # Turbo = x\nA=1\n", "KeyMap", "Turbo", "[KeyMap]\nTurbo = v\nA=1\n"},
        {"[KeyMap]\nA=1\n\n[B]\n", "KeyMap", "Turbo", "[KeyMap]\nA=1\nTurbo = v\n\n[B]\n"},
        {"[KeyMapX]\nTurbo=1", "KeyMap", "Turbo", "[KeyMapX]\nTurbo=1\n\n[KeyMap]\nTurbo = v\n"},
        {"[KeyMap]\nTurboToggle=1\n", "KeyMap", "Turbo", "[KeyMap]\nTurboToggle=1\nTurbo = v\n"},
        // A last line without its newline loses its CR as every other line
        // does, so a second write of the same value changes nothing.
        {"[X]\nA=1\r", "KeyMap", "Turbo", "[X]\nA=1\n\n[KeyMap]\nTurbo = v\n"},
        {"[X]\r\r\nA=1\r\r", "KeyMap", "Turbo", "[X]\nA=1\n\n[KeyMap]\nTurbo = v\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.before);
        write_text(path, c.before);
        ASSERT_TRUE(launcher_ini_kv_write(path.c_str(), c.section, c.key, "v"));
        EXPECT_EQ(settings_read_all(path), c.after);
    }
}

TEST(LauncherTheme, ChosenFromTheSystemId) {
    MarlLauncherCGameInfo g{};
    // Ids match whatever their case, and an unknown id and a null one get the same fallback theme,
    // with accent red 0.604 and scanlines on.
    struct Case {
        const char* id;
        float accent_red;
        int scanlines;
    } cases[] = {{"PSX", 0.18f, 0}, {"psx", 0.18f, 0}, {"gb", 0.545f, 0},      {"gbc", 0.859f, 0},
                 {"gba", 0.463f, 0}, {"gbx", 0.545f, 0}, {"genesis", 0.09f, 1}, {"nes", 0.898f, 1},
                 {"n64", 0.878f, 0}, {"nds", 0.078f, 0}, {"zzz", 0.604f, 1},    {nullptr, 0.604f, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id ? c.id : "null");
        g.system_id = c.id;
        const LauncherTheme t = launcher_entry_theme(&g);
        EXPECT_FLOAT_EQ(t.colors[7][0], c.accent_red);
        EXPECT_EQ(t.flag, c.scanlines);
        EXPECT_FLOAT_EQ(t.metrics[11], 18.0f);
    }
    EXPECT_EQ(launcher_entry_theme(nullptr).flag, 1);
}
