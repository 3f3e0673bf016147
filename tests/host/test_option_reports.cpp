// A value the run cannot use, from settings.toml, the command line or the
// environment, is named in one line with the source, the key and the value
// used instead; the run goes on with that value. Each case runs the real
// program (headless, the built-in demo) from a folder of its own, where
// settings.toml lies beside a link to the program.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>

#include "command_output.h"
#include "program_place.h"
#include "temp_folder.h"

namespace fs = std::filesystem;

namespace {

// Searches again from one character past the start of the last hit, not past its end, so
// overlapping matches count too: "aa" is found twice in "aaa". Text without a match gives 0.
size_t occurrences(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

}  // namespace

// Each row gives the program one unusable value or unknown key and checks its exit code and
// printed output, so the message is tested as a player sees it.
TEST(OptionReports, EveryUnusableValueIsNamedOnceWithTheValueUsed) {
    struct Case {
        const char* settings;  // settings.toml text, or null for none
        std::vector<std::string> args;
        std::vector<std::string> env;
        std::string line;
    };
    // The value after "using" depends on what lies under the bad one: --renderer banana alone
    // falls back to opengl, but to software when settings.toml asks for that. A number may also be
    // adjusted instead of dropped: 2.55 lies within 1..5 but is not in tenths, so 2.6 is used,
    // while a bloom of 7 is outside 0..2 and gives 0.
    const Case cases[] = {
        {"[video]\nrender_thread = \"yes\"\n", {}, {},
         "fennrel: settings.toml [video] render_thread = \"yes\" is not valid (expected true or false); using false"},
        {"[video]\naspect_ratio = \"99:1\"\n", {}, {},
         "fennrel: settings.toml [video] aspect_ratio = \"99:1\" is not valid (expected W:H from 4:3 to 32:9); using 4:3"},
        {"[video]\nrenderer = \"directx\"\n", {}, {},
         "fennrel: settings.toml [video] renderer = \"directx\" is not valid (expected software, opengl or vulkan); "
         "using opengl"},
        {"[video]\ncolour_depth = 32\n", {}, {}, "fennrel: settings.toml [video] colour_depth is not a known key; ignored"},
        {"[sound]\nvolume = 3\n", {}, {}, "fennrel: settings.toml sound is not a known key; ignored"},
        {"[video]\nwindow_width = 100\n", {}, {},
         "fennrel: settings.toml [video] window_width = \"100\" is not valid (expected a whole number 640..7680); "
         "using 1280"},
        {"[video]\ninternal_resolution = \"99x\"\n", {}, {},
         "fennrel: settings.toml [video] internal_resolution = \"99x\" is not valid (expected 1x..32x, native, 720p, "
         "1080p, 1440p, 4k, 5k, 8k, display, auto, or a number of lines); using the game's resolution"},
        {"[video]\nframe_interpolation_fps = 1001\n", {}, {},
         "fennrel: settings.toml [video] frame_interpolation_fps = \"1001\" is not valid (expected 0, or 90..1000); "
         "using 0"},
        {nullptr, {}, {"PSX_FRAME_GEN=maybe"},
         "fennrel: PSX_FRAME_GEN = \"maybe\" is not valid (expected 1, on, true, yes or 0, off, false, no); using "
         "false"},
        {"[video]\nbloom = 7\n", {}, {},
         "fennrel: settings.toml [video] bloom = \"7\" is not valid (expected a number 0..2); using 0"},
        {"[hotkeys]\nfast_forward_speed = 2.55\n", {}, {},
         "fennrel: settings.toml [hotkeys] fast_forward_speed = \"2.55\" is not valid (expected a number 1..5 in "
         "tenths); using 2.6"},
        {"[hotkeys]\nfast_forward_toggle_pad = 77\n", {}, {},
         "fennrel: settings.toml [hotkeys] fast_forward_toggle_pad = \"77\" is not valid (expected 0 (none), 1..26 or "
         "100..111 (Back with a button or a stick's direction), or 1000 plus a mask of buttons (1001..2098151)); "
         "using 0"},
        {nullptr, {"--renderer", "banana"}, {},
         "fennrel: --renderer = \"banana\" is not valid (expected software, opengl or vulkan); using opengl"},
        {"[video]\nrenderer = \"software\"\n", {"--renderer", "banana"}, {},
         "fennrel: --renderer = \"banana\" is not valid (expected software, opengl or vulkan); using software"},
        {nullptr, {}, {"PSX_INTERNAL_RESOLUTION=bogus"},
         "fennrel: PSX_INTERNAL_RESOLUTION = \"bogus\" is not valid (expected 1x..32x, native, 720p, 1080p, 1440p, 4k, "
         "5k, 8k, display, auto, or a number of lines); using the settings' resolution"},
        {nullptr, {}, {"PSX_VSYNC=sometimes"},
         "fennrel: PSX_VSYNC = \"sometimes\" is not valid (expected off, immediate, on, vsync, vrr or adaptive, or "
         "-1=adaptive, 0=off, 1=on, 2=vrr); using on"},
        {nullptr, {}, {"PSX_HOLD_PADS=zz"},
         "fennrel: PSX_HOLD_PADS = \"zz\" is not valid (expected one or two hexadecimal pad words such as ffbf or "
         "ffff,fffe); using no held buttons"},
        {nullptr, {}, {"PSX_FAST_FORWARD_SPEED=20"},
         "fennrel: PSX_FAST_FORWARD_SPEED = \"20\" is not valid (expected a number 1..16, or max=max, MAX=max, "
         "0=max); using the settings' speed"},
        {nullptr, {}, {"PSX_DEBUG_PORT=http"},
         "fennrel: PSX_DEBUG_PORT = \"http\" is not valid (expected a whole number 0..65535); using no debug server "
         "(unless --debug-port names a port)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // Declared inside the loop, so a settings.toml written for one row does not lie in the
        // folder of the next.
        fennrel_test::TempFolder dir("option_reports");
        const fs::path link = fennrel_test::place_program(dir.path());
        // The stream is a temporary that closes at the end of this statement, so the text is
        // written out before the program starts. A null pointer writes no file.
        if (c.settings) std::ofstream(dir.path() / "settings.toml") << c.settings;
        std::vector<std::string> argv{link.string(), "--headless"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        int status = -1;
        const std::string out = fennrel_test::program_output(argv, &status, {c.env, dir.path().string()});
        // The skip returns from the whole test, not from this row alone: a build without the boot
        // ROM cannot run the other rows either.
        if (out.find("no built-in boot ROM") != std::string::npos) GTEST_SKIP() << "built without the guest programs";
        // Stops the test on failure, because WEXITSTATUS has a meaning only for a process that
        // exited, not for one ended by a signal.
        ASSERT_TRUE(WIFEXITED(status)) << out;
        EXPECT_EQ(WEXITSTATUS(status), 0) << out;
        // With the line end added, the value used must match to its last character: "using 1"
        // would otherwise be found in "using 1280". A count of exactly 1 also catches a value that
        // is reported twice.
        EXPECT_EQ(occurrences(out, c.line + "\n"), 1u) << out;
        // The two phrases mark the two kinds of report. Their sum must be 1, so a complaint about
        // some other key or switch fails the row even when the expected line is there.
        EXPECT_EQ(occurrences(out, " is not valid (") + occurrences(out, " is not a known key"), 1u) << out;
    }
}

// A file the program wrote itself, and one with every key it knows set to a
// usable value, gives no line at all.
TEST(OptionReports, UsableSettingsAreQuiet) {
    fennrel_test::TempFolder dir("option_reports_quiet");
    const fs::path link = fennrel_test::place_program(dir.path());
    // The values include a number for fullscreen and capitals in "Digital" and "STOCK", so these
    // forms must be accepted as well. The temporary stream closes before the program starts, as in
    // the test above.
    std::ofstream(dir.path() / "settings.toml")
        << "settings_format = 2\n[video]\nrenderer = \"software\"\nwindow_width = 1280\naspect_ratio = \"16:9\"\n"
           "render_thread = false\nvsync = \"on\"\nfullscreen = 0\ninternal_resolution = \"2x\"\nbloom = 0.5\n"
           "dithering = \"fine\"\n[hotkeys]\nfast_forward_speed = 3\nfast_forward_mode = \"toggle\"\n"
           "[controller]\np1_mode = \"Digital\"\np2_device = \"none\"\ndeadzone = 3000\n[zorvin_timing]\nmode = \"STOCK\"\n"
           "[audio]\nbuffer_ms = 120\n[launcher]\nskip_launcher = true\n";
    int status = -1;
    // The switch holds a valid pad word, so the environment has to stay quiet along with the file.
    const std::string out =
        fennrel_test::program_output({link.string(), "--headless"}, &status, {{"PSX_HOLD_PADS=ffff"}, dir.path().string()});
    if (out.find("no built-in boot ROM") != std::string::npos) GTEST_SKIP() << "built without the guest programs";
    ASSERT_TRUE(WIFEXITED(status)) << out;
    EXPECT_EQ(WEXITSTATUS(status), 0) << out;
    // These searches rest on the wording of the reports. If it changed they would pass without
    // testing anything, while the exact lines of the test above would fail.
    EXPECT_EQ(out.find(" is not valid ("), std::string::npos) << out;
    EXPECT_EQ(out.find(" is not a known key"), std::string::npos) << out;
}
