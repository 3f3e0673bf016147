// What the manual quotes, shown by the program: a command a reader types is
// found in its page and run on the build, and the lines the page says it
// prints are found in the page and in the run's output; the defaults and
// layers a page states are read from the option table and the run.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <cstring>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "command_output.h"
#include "config/options/option_table.h"
#include "media/disc_fixture.h"
#include "platform/input/gamepad_names.h"

namespace {

namespace fs = std::filesystem;
using namespace FennrelV4;

std::string dc_page(const char* name) {
    std::ifstream in(fs::path(FENNREL_SOURCE_DIR) / name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The page's text with its line breaks and runs of blanks made single
// blanks, so a quote that the page wraps is still found.
std::string dc_flat(const std::string& text) {
    std::string out;
    for (const char c : text) {
        const char d = c == '\n' ? ' ' : c;
        if (d == ' ' && !out.empty() && out.back() == ' ') continue;
        out += d;
    }
    return out;
}

// A command as the manual writes it ("PSX_X=1 ./build/fennrel --headless
// --disc build/guest/demo.cue") as an argument vector on this build, with
// its leading NAME=VALUE words as the environment.
fennrel::platform::SpawnOptions dc_command(const std::string& command, std::vector<std::string>& argv) {
    fennrel::platform::SpawnOptions options;
    std::istringstream words(command);
    for (std::string w; words >> w;) {
        if (argv.empty() && w.find('=') != std::string::npos) {
            options.env.push_back(w);
            continue;
        }
        if (w == "./build/fennrel") w = FENNREL_EXE;
        else if (w.rfind("build/guest/", 0) == 0) w = std::string(FENNREL_GUEST_DIR) + "/" + w.substr(12);
        argv.push_back(w);
    }
    return options;
}

struct DcCommand {
    const char* page;
    const char* command;               // as the page quotes it, on a line of its own
    int status;                        // the exit status the page states
    std::vector<const char*> printed;  // lines the page quotes, found in the output
};

}  // namespace

// The commands of the manual's pages, run as written.
TEST(DocsClaims, QuotedCommandsPrintTheQuotedLines) {
    if (!fs::exists(std::string(FENNREL_GUEST_DIR) + "/demo.cue")) GTEST_SKIP() << "built without the guest programs";
    const DcCommand cases[] = {
        {"README.md", "./build/fennrel --headless", 0, {"tty: demo done"}},
        {"docs/running.md", "./build/fennrel --headless", 0, {"tty: demo done"}},
        {"docs/running.md", "./build/fennrel --headless --bios build/guest/cputest.rom", 0, {}},
        {"docs/running.md", "./build/fennrel --headless --disc build/guest/demo.cue", 0, {"tty: demo done"}},
        {"docs/running.md", "PSX_HOLD_PADS=7FFE ./build/fennrel --headless --disc build/guest/kdisc.cue", 0, {}},
    };
    disc_fixture::TempDir dir("docs_commands");
    for (const DcCommand& c : cases) {
        SCOPED_TRACE(std::string(c.page) + ": " + c.command);
        const std::string page = dc_page(c.page);
        EXPECT_NE(page.find(" " + std::string(c.command) + "\n"), std::string::npos) << "the page no longer quotes it";
        std::vector<std::string> argv;
        fennrel::platform::SpawnOptions options = dc_command(c.command, argv);
        options.cwd = dir.path().string();
        int status = -1;
        const std::string out = fennrel_test::program_output(argv, &status, options);
        ASSERT_TRUE(WIFEXITED(status)) << out;
        EXPECT_EQ(WEXITSTATUS(status), c.status) << out;
        EXPECT_EQ(out.find("FAIL"), std::string::npos) << out;
        for (const char* line : c.printed) {
            EXPECT_NE(dc_flat(page).find(std::string(line).substr(std::string(line).rfind(' ') + 1)), std::string::npos)
                << line << " is not in the page";
            EXPECT_NE(out.find(std::string(line) + "\n"), std::string::npos) << line << "\n" << out;
        }
    }
}

// A disc that cannot be opened: the page's two lines and status 1.
TEST(DocsClaims, MissingDiscIsRefusedAsThePageSays) {
    const std::string page = dc_flat(dc_page("docs/running.md"));
    EXPECT_NE(page.find("(\"Disc Image Not Found\", then \"fennrel: start refused (no_disc)\", exit status 1)"),
              std::string::npos);
    disc_fixture::TempDir dir("docs_no_disc");
    int status = -1;
    fennrel::platform::SpawnOptions options;
    options.cwd = dir.path().string();
    const std::string out = fennrel_test::program_output(
        {FENNREL_EXE, "--headless", "--disc", (dir / "missing.cue").string()}, &status, options);
    ASSERT_TRUE(WIFEXITED(status)) << out;
    EXPECT_EQ(WEXITSTATUS(status), 1) << out;
    EXPECT_NE(out.find("Disc Image Not Found"), std::string::npos) << out;
    EXPECT_NE(out.find("fennrel: start refused (no_disc)\n"), std::string::npos) << out;
}

// configuration.md's example lines of values a layer cannot use: each line
// the page quotes is printed by a run given such a value.
TEST(DocsClaims, ConfigurationExampleLinesArePrinted) {
    const std::string page = dc_page("docs/configuration.md");
    std::vector<std::string> quoted;
    const std::regex line("\n    (fennrel: [^\n]*)");
    for (std::sregex_iterator it(page.begin(), page.end(), line), end; it != end; ++it) quoted.push_back((*it)[1]);
    ASSERT_EQ(quoted.size(), 8u) << "the page's example lines changed: give each its case here";
    disc_fixture::TempDir dir("docs_layers");
    disc_fixture::write_text(dir / "settings.toml",
                             "[video]\nrenderer = \"directx\"\ncolour_depth = 32\n[hotkeys]\nfast_forward_speed = 2.55\n");
    std::filesystem::create_directories(dir / "game");
    disc_fixture::write_text(dir / "game" / "game.toml", "[runtime]\nidle_skp = true\n");
    fennrel::platform::SpawnOptions options;
    options.cwd = dir.path().string();
    int status = -1;
    // settings.toml beside the program, an unknown option; then a game.toml
    // with an unknown key (it lacks its [game] table too, so that run stops
    // at it, after the line).
    std::string out = fennrel_test::program_output({FENNREL_EXE, "--headless", "--headles"}, &status, options);
    out += fennrel_test::program_output({FENNREL_EXE, "--headless", "--game", (dir / "game" / "game.toml").string()}, &status,
                                        options);
    // settings.toml that is a FIFO, and a game.toml past its size cap (sparse).
    disc_fixture::TempDir fifo_dir("docs_layers_fifo");
    ASSERT_EQ(::mkfifo((fifo_dir / "settings.toml").c_str(), 0600), 0);
    fennrel::platform::SpawnOptions fifo_options;
    fifo_options.cwd = fifo_dir.path().string();
    out += fennrel_test::program_output({FENNREL_EXE, "--headless"}, &status, fifo_options);
    const std::filesystem::path big = dir / "big" / "game.toml";
    std::filesystem::create_directories(big.parent_path());
    {
        std::ofstream f(big, std::ios::binary);
        f << "[game]\n";
    }
    std::filesystem::resize_file(big, std::uintmax_t(5) << 20);
    out += fennrel_test::program_output({FENNREL_EXE, "--headless", "--game", big.string()}, &status, options);
    // The start line of the options set over settings.toml: a flag and a
    // switch (the disc check ends the run right after the layers).
    disc_fixture::TempDir line_dir("docs_layers_line");
    fennrel::platform::SpawnOptions line_options;
    line_options.cwd = line_dir.path().string();
    line_options.env = {"PSX_INTERNAL_RESOLUTION=2x"};
    out += fennrel_test::program_output({FENNREL_EXE, "--launcher-disc-check", "--renderer", "software"}, &status,
                                        line_options);
    for (const std::string& q : quoted) {
        // PATH stands for the file the run names.
        std::string pattern;
        for (size_t i = 0; i < q.size();) {
            if (q.compare(i, 4, "PATH") == 0) {
                pattern += "[^\n]*";
                i += 4;
                continue;
            }
            if (std::strchr("\\^$.|?*+()[]{}", q[i])) pattern += '\\';
            pattern += q[i++];
        }
        EXPECT_TRUE(std::regex_search(out, std::regex(pattern + "\n"))) << q << "\n" << out;
    }
}

// `--help` lists every option of the table, as the README says.
TEST(DocsClaims, HelpListsEveryOption) {
    EXPECT_NE(dc_flat(dc_page("README.md")).find("`./build/fennrel --help` lists every option"), std::string::npos);
    int status = -1;
    const std::string out = fennrel_test::program_output({FENNREL_EXE, "--help"}, &status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    for (const OptionRow& r : kOptionRows) {
        if (*r.flag) {
            const std::string flag(r.flag);
            EXPECT_NE(out.find(flag.substr(0, flag.find(' '))), std::string::npos) << r.name;
        }
        if (*r.env) {
            EXPECT_NE(out.find(r.env), std::string::npos) << r.name;
        }
    }
}

// hotkeys.md's gamepad shortcuts are the table's default chords: 1000 plus
// the bits of the buttons the page names.
TEST(DocsClaims, GamepadShortcutsAreTheTablesChords) {
    const std::string page = dc_flat(dc_page("docs/hotkeys.md"));
    struct Chord {
        const char* words;   // as the page writes them
        const char* option;  // the table's row of the chord
        std::vector<const char*> buttons;
    };
    const Chord chords[] = {
        {"Back with Right Stick rewinds", "hotkeys.rewind_pad", {"back", "rightstick"}},
        {"Back with Right Shoulder opens the save-state menu", "hotkeys.save_state_menu_pad", {"back", "rightshoulder"}},
        {"Back with Left Shoulder fast-forwards while held", "hotkeys.fast_forward_pad", {"back", "leftshoulder"}},
    };
    for (const Chord& c : chords) {
        SCOPED_TRACE(c.option);
        EXPECT_NE(page.find(c.words), std::string::npos) << c.words;
        int code = 1000;
        for (const char* b : c.buttons) {
            const int n = fennrel::platform::gamepad_button_from_name(b);
            ASSERT_GE(n, 0) << b;
            code += 1 << n;
        }
        EXPECT_EQ(std::to_string(code), option_named(c.option)->fallback);
    }
    // The keys that choose others are settings.toml's [hotkeys] keys.
    EXPECT_NE(page.find("settings.toml's `[hotkeys]` `rewind_pad`, `save_state_menu_pad`, `fast_forward_pad` and "
                        "`fast_forward_toggle_pad`"),
              std::string::npos);
    for (const char* key : {"rewind_pad", "save_state_menu_pad", "fast_forward_pad", "fast_forward_toggle_pad"})
        EXPECT_NE(option_for_settings_key("hotkeys", key), nullptr) << key;
}
