// The command-line scan: joined paths, options without their value, the
// renderer names, positional BIOS paths, and the start switches.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "host/command_line.h"
#include "host/start_refusal.h"
#include "media/disc_fixture.h"

namespace {
HostCommandLine scan(std::vector<std::string> args) {
    args.insert(args.begin(), "fennrel");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    return host_parse_command_line(int(args.size()), argv.data());
}
}  // namespace

TEST(CommandLine, Scan) {
    disc_fixture::TempDir dir("cmdline");
    std::filesystem::create_directories(dir / "My BIOS");
    disc_fixture::write_text(dir / "My BIOS/scph.bin", "x");
    const std::string d = dir.path().string();

    // A path split at its space is joined again, and the scan goes on after it.
    HostCommandLine c = scan({"--bios", d + "/My", "BIOS/scph.bin", "--disc", "x.cue"});
    EXPECT_EQ(c.bios, d + "/My BIOS/scph.bin");
    EXPECT_TRUE(c.bios_given && c.bios_explicit);
    EXPECT_EQ(c.disc, "x.cue");

    // Nothing joined exists: the first argument alone; the next is positional.
    testing::internal::CaptureStderr();
    c = scan({"--bios", d + "/a", "b"});
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(c.bios, d + "/a");
    EXPECT_NE(err.find("ignoring unexpected positional argument after BIOS selection: b"), std::string::npos);

    // An option without its value matches nothing, is named, and never
    // takes the next option as its value.
    testing::internal::CaptureStderr();
    c = scan({"--disc"});
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "fennrel: --disc needs a value; ignored\n");
    EXPECT_TRUE(c.disc.empty());
    const struct {
        std::vector<std::string> args;
        const char* line;
    } swallow[] = {
        {{"--debug-port", "--bios", "x.bin"}, "fennrel: --debug-port needs a value; ignored (next: --bios)\n"},
        {{"--disc", "--bios", "x.bin"}, "fennrel: --disc needs a value; ignored (next: --bios)\n"},
        {{"--net-slot", "--bios", "x.bin"}, "fennrel: --net-slot needs a value; ignored (next: --bios)\n"},
    };
    for (const auto& w : swallow) {
        SCOPED_TRACE(w.args[0]);
        testing::internal::CaptureStderr();
        c = scan(w.args);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), w.line);
        EXPECT_EQ(c.bios, "x.bin");
        EXPECT_TRUE(c.bios_explicit);
        EXPECT_EQ(c.debug_port, -1);
        EXPECT_TRUE(c.disc.empty());
    }
    c = scan({"--renderer", "metal"});
    EXPECT_FALSE(c.renderer_given);
    c = scan({"--renderer", "opengl", "--renderer", "nope"});
    EXPECT_TRUE(c.renderer_given);
    EXPECT_EQ(c.renderer, PSX_RENDERER_OPENGL);
    c = scan({"--renderer", "vulkan"});
    EXPECT_EQ(c.renderer, PSX_RENDERER_VULKAN);

    // The debug port's value is skipped; the next argument is the BIOS.
    c = scan({"--debug-port", "4370", "game.bin"});
    EXPECT_EQ(c.bios, "game.bin");
    EXPECT_TRUE(c.bios_given);

    // Defaults, later values replacing earlier ones, flags.
    c = scan({});
    EXPECT_EQ(c.bios, "bios/SCPH1001.BIN");
    EXPECT_FALSE(c.bios_given);
    testing::internal::CaptureStderr();
    c = scan({"--memcard-dir", "one", "--memcard-dir", "two", "--headless", "--no-such-option", "--game-mode",
              "--regional-probe", "--setup-selfcheck", "-psn_0_42"});
    const std::string unknown = testing::internal::GetCapturedStderr();
    // Only the option nobody reads is named; the run goes on.
    EXPECT_EQ(unknown, "fennrel: unknown option --no-such-option ignored (--help lists the options)\n");
    EXPECT_EQ(c.memcard_dir, "two");
    EXPECT_TRUE(c.headless && c.no_launcher);
    EXPECT_EQ(c.game_mode, 1);
    testing::internal::CaptureStderr();
    c = scan({"--hidden-window", "--launcher", "--net-bind", std::string(80, 'a'), "--net-delay", "3"});
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(c.hidden_window && c.no_launcher && c.launcher_forced && c.netplay);
    EXPECT_EQ(c.net_delay, 3);
}

// An address for online play fits the match's 63-byte field whole, or is
// named and left out: never cut short onto another address.
TEST(CommandLine, NetAddressesAreWholeOrNamed) {
    const std::string fits = "match-host." + std::string(46, 'h') + ".:7777";  // 63 bytes
    const std::string longer = "match-host." + std::string(47, 'h') + ".:7777";  // 64 bytes
    ASSERT_EQ(fits.size(), 63u);
    const struct {
        const char* option;
        std::string value;
        unsigned bit;
        bool kept;
    } cases[] = {
        {"--net-bind", "0.0.0.0:7000", HostCommandLine::kNetBind, true},
        {"--net-bind", fits, HostCommandLine::kNetBind, true},
        {"--net-bind", longer, HostCommandLine::kNetBind, false},
        {"--net-bind", std::string(80, 'a'), HostCommandLine::kNetBind, false},
        {"--net-peer", "127.0.0.1:7001", HostCommandLine::kNetPeer, true},
        {"--net-peer", fits, HostCommandLine::kNetPeer, true},
        {"--net-peer", longer, HostCommandLine::kNetPeer, false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(std::string(k.option) + " " + k.value);
        testing::internal::CaptureStderr();
        const HostCommandLine c = scan({k.option, k.value, "--net-delay", "3"});
        const std::string err = testing::internal::GetCapturedStderr();
        const std::string& got = std::string(k.option) == "--net-bind" ? c.net_bind : c.net_peer;
        EXPECT_TRUE(c.netplay);
        EXPECT_EQ(c.net_delay, 3);  // the scan goes on after it
        if (k.kept) {
            EXPECT_EQ(err, "");
            EXPECT_EQ(got, k.value);
            EXPECT_TRUE(c.net_given & k.bit);
        } else {
            EXPECT_EQ(err, "fennrel: " + std::string(k.option) + " " + k.value +
                               " ignored (expected an address and port of at most 63 bytes)\n");
            EXPECT_EQ(got, "");
            EXPECT_FALSE(c.net_given & k.bit);
        }
    }
}

TEST(CommandLine, StartSwitches) {
    struct Case {
        const char* headless;
        const char* no_launcher;
        std::vector<std::string> args;
        bool want_headless;
        bool want_launcher;
        const char* hidden = nullptr;
    };
    const Case cases[] = {
        {nullptr, nullptr, {}, false, true},
        {"0", nullptr, {}, false, true},       // PSX_HEADLESS=0 is off
        {"1", nullptr, {}, true, false},
        {nullptr, "0", {}, false, false},      // PSX_NO_LAUNCHER counts by presence
        {nullptr, "", {}, false, false},
        {nullptr, "1", {"--launcher"}, false, true},  // a forced launcher wins
        // Nothing is shown in a headless run, a forced launcher included.
        {nullptr, nullptr, {"--headless", "--netplay-query", "x"}, true, false},
        {nullptr, nullptr, {"--launcher", "--headless"}, true, false},
        {"1", nullptr, {"--launcher"}, true, false},
        {nullptr, nullptr, {"--launcher", "--headless-opengl"}, true, false},
        // A hidden window shows no launcher either, forced or not.
        {nullptr, nullptr, {"--launcher", "--hidden-window"}, false, false},
        {nullptr, nullptr, {}, false, false, "1"},
        {nullptr, nullptr, {"--launcher"}, false, false, "1"},
        {nullptr, nullptr, {"--no-launcher"}, false, false},
        {nullptr, nullptr, {"--no-launcher", "--launcher"}, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        c.headless ? ::setenv("PSX_HEADLESS", c.headless, 1) : ::unsetenv("PSX_HEADLESS");
        c.no_launcher ? ::setenv("PSX_NO_LAUNCHER", c.no_launcher, 1) : ::unsetenv("PSX_NO_LAUNCHER");
        c.hidden ? ::setenv("PSX_HIDDEN_WINDOW", c.hidden, 1) : ::unsetenv("PSX_HIDDEN_WINDOW");
        HostCommandLine cl = scan(c.args);
        host_apply_start_switches(cl);
        EXPECT_EQ(host_start_flags().headless, c.want_headless);
        EXPECT_EQ(host_start_flags().launcher_wanted, c.want_launcher);
        // The player's skip_launcher turns off only the unforced launcher.
        EXPECT_EQ(host_launcher_wanted(cl, true), c.want_launcher && cl.launcher_forced);
    }
    ::unsetenv("PSX_HEADLESS");
    ::unsetenv("PSX_NO_LAUNCHER");
    ::unsetenv("PSX_HIDDEN_WINDOW");
}
