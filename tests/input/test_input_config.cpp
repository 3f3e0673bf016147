// input.ini: source lists, sections and GUID maps, the enabled switch and
// deadzone, the default file, player devices; and stick conversion.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "../config/temp_tree.h"
#include "host/input/input_config.h"
#include "host/input/stick.h"
#include "launcher/bindings/pad_binds.h"

namespace {

using Sources = std::vector<PsxButtonSource>;

// Binary mode keeps line endings as they are, so comparisons are byte for byte. A file that cannot
// be opened reads as an empty string.
std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Only stdout is captured, which leaves stderr to a caller that captures it around this call.
// gtest allows one stdout capture at a time, so this must not run while another is open. The tests
// never create the program file itself; its path only leads to the folder of input.ini.
void load_quietly(const std::filesystem::path& exe) {
    testing::internal::CaptureStdout();
    load_input_config(exe.c_str());
    testing::internal::GetCapturedStdout();
}

TEST(InputConfig, SourceListSyntax) {
    // A source is a pair of kind and index: kind 1 is a button, 2 an axis in its positive
    // direction, 3 in its negative. A trigger without a sign counts as positive, but "lefty"
    // without one gives nothing. "lsup" is the same source as "lefty-", {3, 1}. Empty items, none
    // and disabled add nothing, an unknown name drops only itself, and order and duplicates are
    // kept.
    struct Case { const char* text; Sources want; } cases[] = {
        {"a, x", {{1, 0}, {1, 2}}},
        {"lefttrigger", {{2, 4}}},
        {"lefttrigger+", {{2, 4}}},
        {"lefttrigger-", {{3, 4}}},
        {"lefty", {}},
        {"lefty-", {{3, 1}}},
        {"-", {}},
        {"DPUP", {{1, 11}}},
        {"none, disabled, , view, menu, lb", {{1, 4}, {1, 6}, {1, 9}}},
        {"lsup, rsright, a, a", {{3, 1}, {2, 2}, {1, 0}, {1, 0}}},
        {"paddle1, misc1, righttrigger-", {{1, 16}, {1, 15}, {3, 5}}},
        {"rightx+, nosuch", {{2, 2}}},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_source_list(c.text), c.want) << c.text;
}

TEST(InputConfig, DefaultFileIsByteIdenticalToGolden) {
    fennrel_test::TempTree t;
    // The folder starts empty, so this load has to write both ini files and still leave the
    // default map filled.
    load_quietly(t.root() / "fennrel");
    EXPECT_EQ(slurp(t.root() / "input.ini"),
              slurp(std::filesystem::path(FENNREL_SOURCE_DIR) / "tests/input/golden/input.ini"));
    EXPECT_TRUE(std::filesystem::exists(t.root() / "keybinds.ini"));
    // Entry 4 is cross; the tests below also use 5 for circle, 6 for square and 7 for triangle.
    EXPECT_EQ(default_controller_map()[4].sources, (Sources{{1, 0}}));
    EXPECT_EQ(default_controller_map()[16].dpad_mask, 0x0010);
}

TEST(InputConfig, SectionsGuidMapsAndDeadzone) {
    fennrel_test::TempTree t;
    // The order of sections matters here: [mapping] is opened again after [Mapping.ABC], to show
    // which of its lines the GUID's map receives.
    t.write("input.ini",
            "[controller]\ndeadzone = 40000\nenabled = maybe\n"
            "[mapping]\ncross = b   ; a comment\n"
            "[Mapping.ABC]\ncircle = y\n"
            "[mapping]\nsquare = guide\n"
            "[mapping.]\ntriangle = a\n"
            "[gamepads]\ncross = x\n");
    load_quietly(t.root() / "fennrel");
    // 40000 is cut to the top of the range, and "maybe" leaves the mapping switched on.
    EXPECT_EQ(global_deadzone(), 32767);
    EXPECT_TRUE(input_mapping_enabled());
    const PsxButtonMap* def = default_controller_map();
    // The text after the semicolon is dropped from the value, and cross = x under [gamepads] does
    // not reach the map.
    EXPECT_EQ(def[4].sources, (Sources{{1, 1}}));
    EXPECT_EQ(def[6].sources, (Sources{{1, 5}}));
    // Triangle keeps its default, y: a [mapping.] section with no GUID does not feed the default
    // map.
    EXPECT_EQ(def[7].sources, (Sources{{1, 3}}));

    PlayerInput p;
    // The section is spelled ABC and the pad AbC, so the lookup has to ignore case.
    std::snprintf(p.guid, sizeof p.guid, "AbC");
    const PsxButtonMap* abc = controller_map_for(p);
    EXPECT_NE(abc, def);
    EXPECT_EQ(abc[4].sources, (Sources{{1, 1}}));  // copied from the default map at that line
    EXPECT_EQ(abc[5].sources, (Sources{{1, 3}}));
    EXPECT_EQ(abc[6].sources, (Sources{{1, 2}}));  // the later [mapping] line does not reach it
    std::snprintf(p.guid, sizeof p.guid, "other");
    // A GUID without a section gets the default map itself, not a copy, hence the comparison of
    // pointers.
    EXPECT_EQ(controller_map_for(p), def);

    // Leading digits count and the rest is ignored, so 1200x gives 1200; text without digits gives
    // 0, and negative numbers are raised to 0.
    struct Dz { const char* v; int want; } dz[] = {{"-5", 0}, {"abc", 0}, {"1200x", 1200}};
    for (const auto& d : dz) {
        t.write("input.ini", std::string("[controller]\ndeadzone = ") + d.v + "\n");
        load_quietly(t.root() / "fennrel");
        EXPECT_EQ(global_deadzone(), d.want) << d.v;
    }
}

// A value the game cannot use is named in one line with the file, the line
// and what serves instead; a good file says nothing of the kind.
TEST(InputConfig, BadValuesAreNamed) {
    fennrel_test::TempTree t;
    const std::string file = (t.root() / "input.ini").string();
    const struct {
        const char* text;
        const char* line;  // nullptr: no value is named
    } cases[] = {
        {"[mapping]\ncross = !, a\n", "line 2: [mapping] cross: \"!\" names no gamepad source; it is passed over"},
        {"[mapping.p/d1]\n\ncircle = b, leftx\r\n", "line 3: [mapping.p/d1] circle: \"leftx\" names no gamepad source"},
        {"[controller]\nenabled = maybe\n", "line 2: [controller] enabled: \"maybe\" is not true or false"},
        {"[controller]\ndeadzone = 1200x\n", "line 2: [controller] deadzone: \"1200x\" is not a whole number in 0..32767; 1200 serves"},
        {"[controller]\ndeadzone = 40000\n", "line 2: [controller] deadzone: \"40000\" is not a whole number in 0..32767; 32767 serves"},
        {"[controller]\ndeadzone = 99999999999999999999\n",
         "line 2: [controller] deadzone: \"99999999999999999999\" is not a whole number in 0..32767; 32767 serves"},
        {"[controller]\nenabled = yes\ndeadzone = 3000\n[mapping]\ncross = none, a, lefty-\nname = x\n", nullptr},
    };
    // The output is captured here instead of through load_quietly because it is what the test
    // examines. The wanted text may be just the start of a message, as in the leftx case, so it is
    // searched for rather than compared whole.
    for (const auto& c : cases) {
        t.write("input.ini", c.text);
        testing::internal::CaptureStdout();
        load_input_config((t.root() / "fennrel").c_str());
        const std::string out = testing::internal::GetCapturedStdout();
        if (c.line)
            EXPECT_NE(out.find("[Input] " + file + " " + c.line), std::string::npos) << c.text << "\n" << out;
        else
            EXPECT_EQ(out.find(" line "), std::string::npos) << c.text << "\n" << out;
    }
}

// A key of a mapping section that names no button is named once on stderr
// with the file and the line it first stands on, and the rest of the file
// still applies; the keys the launcher's binding store writes are not named.
TEST(InputConfig, UnknownMappingKeysAreNamedOnce) {
    fennrel_test::TempTree t;
    const std::string file = (t.root() / "input.ini").string();
    // This begins with the quote that closes the key, so a case supplies only the text up to the
    // end of the key.
    const std::string pass = "\" is no button of the mapping; the line is passed over\n";
    // Keys are reported in lower case and compared that way, so Circel and circel in three
    // sections give one message, for the first. A key of 100 characters is shown as its first 64
    // and three dots.
    const struct {
        std::string text;
        std::string line;  // empty: nothing is named
    } cases[] = {
        {"[mapping]\ncrosss = a\ncross = b\n", "line 2: [mapping] \"crosss" + pass},
        {"[mapping.abc]\nCircel = a\n[mapping.def]\ncircel = x\n[mapping]\ncircel = y\ncross = b\n",
         "line 2: [mapping.abc] \"circel" + pass},
        {"[mapping]\ncross = b\n" + std::string(100, 'k') + " = a\n",
         "line 3: [mapping] \"" + std::string(64, 'k') + "..." + pass},
        {"[controller]\nenabled = true\n[gamepads]\nabc = Pad\n[other]\ncrosss = a\n"
         "[mapping.abc]\ndeadzone = 20\nname_custom = 1\nname = Pad\n[mapping]\n; crosss = a\ncross = b\n",
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        t.write("input.ini", c.text);
        testing::internal::CaptureStderr();
        load_quietly(t.root() / "fennrel");
        const std::string err = testing::internal::GetCapturedStderr();
        if (c.line.empty()) {
            EXPECT_EQ(err.find("[Input]"), std::string::npos) << err;
        } else {
            const std::string want = "[Input] " + file + " " + c.line;
            EXPECT_NE(err.find(want), std::string::npos) << err;
            // The search restarts one character after the first hit, so it fails only on a second
            // message.
            EXPECT_EQ(err.find("[Input]", err.find("[Input]") + 1), std::string::npos) << "named twice:\n" << err;
        }
        EXPECT_EQ(default_controller_map()[4].sources, (Sources{{1, 1}}));  // cross = b still applies
    }

    // A file as the launcher writes it, with two pads' own sections, reads
    // back without a word.
    fennrel_test::TempTree written;
    const std::string path = (written.root() / "input.ini").string();
    vui_psx_pad_binds_save_profile(path.c_str(), "03000000abcd", "My Pad", 1, 25);
    // The launcher's store numbers buttons differently: its 6 turns up below as entry 4, cross,
    // with button 1 as its source.
    vui_psx_pad_binds_set(path.c_str(), "03000000abcd", 6, 1, 1, 0);
    vui_psx_pad_binds_remember(path.c_str(), "03000000ef01", "Other Pad", 10);
    vui_psx_pad_binds_set(path.c_str(), "03000000ef01", 20, 2, 3, -1);
    const std::string text = slurp(path);
    // Without these two checks, silence from the reader could merely mean that the launcher had
    // not written the lines in question.
    ASSERT_NE(text.find("[mapping.03000000ef01]"), std::string::npos) << text;
    ASSERT_NE(text.find("name_custom"), std::string::npos) << text;
    testing::internal::CaptureStderr();
    load_quietly(written.root() / "fennrel");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("[Input]"), std::string::npos) << err << "\nin\n" << text;
    PlayerInput p;
    std::snprintf(p.guid, sizeof p.guid, "03000000abcd");
    EXPECT_EQ(controller_map_for(p)[4].sources, (Sources{{1, 1}}));
}

TEST(InputConfig, DisabledEmptiesEveryMap) {
    fennrel_test::TempTree t;
    // The GUID section stands before the switch, so turning the mapping off must also empty what
    // was already read.
    t.write("input.ini", "[mapping.abc]\ncross = a\n[controller]\nenabled = false\n");
    load_quietly(t.root() / "fennrel");
    EXPECT_FALSE(input_mapping_enabled());
    PlayerInput p;
    std::snprintf(p.guid, sizeof p.guid, "abc");
    for (int i = 0; i < kControllerMapEntries; ++i) {
        EXPECT_TRUE(default_controller_map()[i].sources.empty());
        EXPECT_TRUE(controller_map_for(p)[i].sources.empty());
    }
}

TEST(InputConfig, PlayerDevicesAndWheels) {
    // Blanks around the name and its case are ignored. Text that is no known word is taken as a
    // gamepad's GUID and cut to 39 characters, as the last case shows with 42.
    struct Case { const char* name; uint32_t kind; const char* guid; } cases[] = {
        {"", kDeviceNone, ""}, {" None ", kDeviceNone, ""}, {"Keyboard", kDeviceKeyboard, ""},
        {"mouse", kDeviceMouse, ""}, {"GunCon", kDeviceGuncon, ""}, {"auto", kDeviceGamepad, ""},
        {"controller", kDeviceGamepad, ""},
        {" 030000005e0400008e02000014010000 ", kDeviceGamepad, "030000005e0400008e02000014010000"},
        {"0123456789012345678901234567890123456789AB", kDeviceGamepad, "012345678901234567890123456789012345678"},
    };
    for (const auto& c : cases) {
        set_player_device(c.name, 3);
        EXPECT_EQ(player_input().kind, c.kind) << c.name;
        EXPECT_STREQ(player_input().guid, c.guid) << c.name;
        EXPECT_EQ(player_input().pad_mode, 3);
    }
    EXPECT_TRUE(psx_controller_name_is_wheel("Logitech G920 Driving Force Racing Wheel"));
    EXPECT_TRUE(psx_controller_name_is_wheel("LOGITECH g920"));
    EXPECT_FALSE(psx_controller_name_is_wheel("Xbox 360 Controller"));
    EXPECT_FALSE(psx_controller_name_is_wheel(nullptr));
}

TEST(StickConversion, DeadzoneAndAntiDeadzone) {
    // The deadzone is measured on the length of both axes together: 2000 and 3000 are each below
    // 3277, but their length is about 3606, so y moves to 129. With an anti-deadzone of 8000, one
    // step past the zone jumps to 159 instead of staying at 128. A deadzone of 32767 leaves no
    // travel, so even a corner reads as centre.
    struct Case { int x, y, dz, anti; uint8_t bx, by; } cases[] = {
        {3000, 0, 3277, 0, 128, 128},      {3278, 0, 3277, 0, 128, 128},
        {3278, 0, 3277, 8000, 159, 128},   {32767, 0, 3277, 0, 255, 128},
        {-32768, 0, 3277, 0, 0, 128},      {0, 0, 3277, 0, 128, 128},
        {32767, -32768, 32767, 0, 128, 128}, {200, 0, -10, 0, 128, 128},
        {0, 32767, 0, 0, 128, 255},        {2000, 3000, 3277, 0, 128, 129},
    };
    for (const auto& c : cases) {
        // No case expects 1, so an output the conversion failed to write would show.
        uint8_t bx = 1, by = 1;
        psx_stick_to_dualshock(c.x, c.y, c.dz, c.anti, &bx, &by);
        EXPECT_EQ(bx, c.bx) << c.x << "," << c.y << " dz " << c.dz << " anti " << c.anti;
        EXPECT_EQ(by, c.by) << c.x << "," << c.y << " dz " << c.dz << " anti " << c.anti;
    }
    // The single-axis form has to agree with the two-axis form when the other axis is at rest.
    EXPECT_EQ(psx_stick_axis_to_byte(3278, 3277, 8000), 159);
    EXPECT_EQ(psx_stick_axis_to_byte(-32768, 3277, 0), 0);
    EXPECT_EQ(psx_stick_axis_to_byte(32767, 32767, 0), 128);
    EXPECT_EQ(psx_stick_axis_to_byte(300, -1, 0), 129);  // a negative deadzone acts as 0
}

}  // namespace
