// First-run generate and rebuild, forwarding and the self-check: the
// launcher's setup offer, the generate and rebuild jobs with a fake tool
// (a shell script standing for the Python interpreter), the disc refusal
// carried into the disc check, and the fennrel executable forwarding to a
// product and answering --setup-selfcheck.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "codegen_fixture.h"
#include "command_output.h"
#include "launcher/launcher_setup.h"
#include "native/codegen/codegen_host.h"

using fennrel::codegen::host_state;
using fennrel_test::read_text;
using fennrel_test::ScratchDir;

namespace {

const CodegenHostConfig kTestConfig = {"Test Game", "TG_PROJECT_ROOT", "TG_BUILD_DIR", "TG_FORCE_SETUP", nullptr,
                                       nullptr,     nullptr,           "generated/SLUS_000.01_dispatch.c",
                                       "build-release", "psx-runtime", "testgame", nullptr, nullptr, nullptr};

int s_verify_calls = 0;
int verify_ok(const char*, MarlLauncherCDiscVerify* out) {
    ++s_verify_calls;
    std::snprintf(out->serial, sizeof out->serial, "SLUS_000.01");
    std::snprintf(out->expected, sizeof out->expected, "SLUS_000.01");
    out->track_count = 2;
    out->verdict = 1;
    return 1;
}

// A project folder whose tool is reached through a fake interpreter: the
// script `tool_body` gets the tool's arguments ($1 is the script path).
struct SetupProject {
    ScratchDir s;
    std::string root;
    SetupProject(const std::string& toml = "[game]\nid = \"x\"\n") {
        root = s.dir("proj");
        s.file("proj/game.toml", toml);
        s.file("proj/fennrel/fennrel_cli.py", "");
        s.env("TG_PROJECT_ROOT", root.c_str());
        s.env("TG_BUILD_DIR", nullptr);
        s.env("TG_FORCE_SETUP", nullptr);
        // Fake build tools on a private PATH, so the checks do not depend on
        // the machine.
        const std::string bin = s.dir("bin");
        for (const char* p : {"cmake", "ninja", "python3", "cc", "c++"}) s.program(std::string("bin/") + p);
        s.env("PATH", (bin + ":/usr/bin:/bin").c_str());
        s.env("PYTHON", nullptr);
    }
    void tool(const std::string& body) {
        s.env("DUNVALE_PYTHON", s.file("python", "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + s.path("args.txt") + "\"\n" + body, 0755).c_str());
    }
    void sources(bool game, bool bios) {
        if (game) s.file("proj/generated/SLUS_000.01_dispatch.c", "");
        if (bios) {
            s.file("proj/fennrel/generated/SCPH1001_full.c", "");
            s.file("proj/fennrel/generated/SCPH1001_dispatch.c", "const void* SCPH1001_psx_bios_backend;\n");
        }
    }
    std::string args() { return read_text(s.path("args.txt")); }
};

}  // namespace

TEST(CodegenSetup, OfferAndLoopBreaker) {
    SetupProject p("[other]\ndiscs = [\"no.cue\"]\n[game]\ndiscs = [\"disc1.cue\", # first\n  \"/abs/disc2.cue\",\n"
              "  \"sub/disc3.cue\" ]\n");
    p.sources(true, false);  // game code, but no BIOS backend
    MarlLauncherCGameInfo gi{};
    gi.disc_verify = verify_ok;
    ASSERT_EQ(fennrel_codegen_host_apply(&gi, &kTestConfig), 1);
    EXPECT_EQ(gi.setup_offered, 1);
    EXPECT_EQ(gi.setup_needed, 1);
    EXPECT_EQ(gi.setup_forced, 1);
    ASSERT_EQ(gi.disc_count, 3);
    EXPECT_EQ(std::string(gi.discs[0].default_path), p.root + "/disc1.cue");
    EXPECT_EQ(std::string(gi.discs[1].default_path), "/abs/disc2.cue");
    EXPECT_EQ(std::string(gi.discs[2].default_path), p.root + "/sub/disc3.cue");
    EXPECT_EQ(gi.discs[2].number, 3);
    EXPECT_EQ(gi.disc_verify, host_disc_verify);
    EXPECT_STREQ(gi.setup_label, "Generate & rebuild\xE2\x80\xA6");
    EXPECT_NE(gi.rebuild, nullptr);
    // A generate within the last six hours that still left the BIOS
    // backends missing: the help text says so.
    p.s.file("proj/.fennrel_last_generate", std::to_string(std::time(nullptr) - 60) + "\n");
    MarlLauncherCGameInfo again{};
    fennrel_codegen_host_apply(&again, &kTestConfig);
    ASSERT_NE(again.setup_help, nullptr);
    const std::string help = again.setup_help;
    EXPECT_NE(help.find("the BIOS backends under fennrel/generated/"), std::string::npos) << help;
    EXPECT_NE(help.find("generated/ contains: SLUS_000.01_dispatch.c"), std::string::npos) << help;
    // A FIFO in the stamp's place, or in a BIOS backend's dispatch file's,
    // is never waited on: there is no stamp, and the backend is missing.
    const std::string stamp = p.s.path("proj/.fennrel_last_generate");
    const std::string bios_dispatch = p.s.path("proj/fennrel/generated/SCPH1001_dispatch.c");
    p.s.file("proj/fennrel/generated/SCPH1001_full.c", "");
    ASSERT_EQ(unlink(stamp.c_str()), 0);
    ASSERT_EQ(mkfifo(stamp.c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(bios_dispatch.c_str(), 0600), 0);
    MarlLauncherCGameInfo fifos{};
    fennrel_codegen_host_apply(&fifos, &kTestConfig);
    EXPECT_EQ(fifos.setup_needed, 1);
    EXPECT_TRUE(!fifos.setup_help || !std::strstr(fifos.setup_help, "the BIOS backends under")) << fifos.setup_help;
    ASSERT_EQ(unlink(stamp.c_str()), 0);
    ASSERT_EQ(unlink(bios_dispatch.c_str()), 0);
    // With everything present the offer stays optional and the stamp goes.
    p.sources(true, true);
    MarlLauncherCGameInfo ready{};
    fennrel_codegen_host_apply(&ready, &kTestConfig);
    EXPECT_EQ(ready.setup_needed, 0);
    EXPECT_NE(access(p.s.path("proj/.fennrel_last_generate").c_str(), F_OK), 0);
    // A game.toml past the cap of project files (a 2 GiB sparse file) is
    // not read through: named with the cap, and no discs come from it.
    const std::string toml = p.s.path("proj/game.toml");
    ASSERT_EQ(truncate(toml.c_str(), off_t(2) << 30), 0);
    ::testing::internal::CaptureStderr();
    MarlLauncherCGameInfo big{};
    fennrel_codegen_host_apply(&big, &kTestConfig);
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("fennrel-codegen: " + toml + " is not read (it is larger than 4 MiB)"), std::string::npos) << said;
    EXPECT_EQ(big.disc_count, 0);
}

TEST(CodegenSetup, GenerateJob) {
    SetupProject p;
    MarlLauncherCGameInfo gi{};
    gi.disc_verify = verify_ok;
    ASSERT_EQ(fennrel_codegen_host_apply(&gi, &kTestConfig), 1);
    char out[1100] = "", err[512] = "";
    // A staged BIOS that is gone fails before any tool runs.
    p.tool("exit 0\n");
    host_state().staged_bios = p.s.path("gone.bin");
    EXPECT_EQ(host_prepare_generate("/d/game.cue", out, sizeof out, err, sizeof err, nullptr, nullptr), 0);
    EXPECT_EQ(std::string(err), "Staged BIOS not found: " + p.s.path("gone.bin"));
    EXPECT_EQ(p.args(), "");
    host_state().staged_bios.clear();
    // The tool refuses the disc: the launcher's later check of the same path
    // (written with backslashes) gives the refused verdict.
    p.tool("echo '{\"event\":\"error\",\"message\":\"bad disc\",\"refused_given_disc\":true}'\nexit 3\n");
    EXPECT_EQ(host_prepare_generate("/d/game.cue", out, sizeof out, err, sizeof err, nullptr, nullptr), 0);
    EXPECT_STREQ(err, "Disc verification failed: bad disc");
    MarlLauncherCDiscVerify v{};
    ASSERT_EQ(gi.disc_verify("\\d\\game.cue", &v), 1);
    EXPECT_EQ(v.verdict, MARL_DISC_VERDICT_REFUSED);
    MarlLauncherCDiscVerify other{};
    ASSERT_EQ(gi.disc_verify("/d/other.cue", &other), 1);
    EXPECT_EQ(other.verdict, 1);
    ASSERT_EQ(gi.disc_verify("/d/game.cue", &v), 1);
    EXPECT_EQ(v.verdict, 1) << "the refusal was cleared by the other disc";
    // A good run: the argument vector, the stamp and the output.
    host_state().bios_chosen = false;
    p.s.file("proj/bios/SCPH1001.BIN", std::string(16, 'b'));  // not a retail image: not adopted
    p.tool("echo '{\"event\":\"phase\",\"phase\":\"emit\",\"pct\":0.5}'\nexit 0\n");
    std::vector<std::pair<std::string, float>> seen;
    auto progress = [](void* user, const char* text, float f) {
        static_cast<std::vector<std::pair<std::string, float>>*>(user)->emplace_back(text ? text : "", f);
    };
    ASSERT_EQ(host_prepare_generate("/d/my game.cue", out, sizeof out, err, sizeof err, progress, &seen), 1) << err;
    EXPECT_STREQ(out, "/d/my game.cue");
    EXPECT_EQ(p.args(), p.root + "/fennrel/fennrel_cli.py\ngenerate\n--project-root\n" + p.root + "\n--config\n" +
                            p.root + "/game.toml\n--disc\n/d/my game.cue\n--gen-marker\nSLUS_000.01_dispatch.c\n"
                                     "--json-progress\n");
    ASSERT_GE(seen.size(), 3u);
    EXPECT_EQ(seen.front().first, "Starting fennrel generate\xE2\x80\xA6");
    EXPECT_EQ(seen[1].first, "emit");
    EXPECT_EQ(seen.back(), (std::pair<std::string, float>{"Generate complete", 1.0f}));
    EXPECT_NE(read_text(p.s.path("proj/.fennrel_last_generate")), "");
    EXPECT_EQ(read_text(p.s.path("proj/disc.cfg")), "/d/my game.cue\n");
}

TEST(CodegenSetup, RebuildJob) {
    SetupProject p;
    MarlLauncherCGameInfo gi{};
    ASSERT_EQ(fennrel_codegen_host_apply(&gi, &kTestConfig), 1);
    char out[1100] = "", err[512] = "";
    p.tool("exit 0\n");
    // FMV optimisation needs the sources, then a disc.
    EXPECT_EQ(host_pgo_optimize("", out, sizeof out, err, sizeof err, nullptr, nullptr), 0);
    EXPECT_STREQ(err, "Generated game C is missing \xE2\x80\x94 finish Generate & rebuild in the setup wizard first.");
    p.sources(true, true);
    EXPECT_EQ(host_pgo_optimize("", out, sizeof out, err, sizeof err, nullptr, nullptr), 0);
    EXPECT_STREQ(err, "Select a playable disc image before optimizing FMV.");
    EXPECT_EQ(p.args(), "");
    // The tool "builds" nothing: the binary is missing.
    EXPECT_EQ(host_rebuild_game("", out, sizeof out, err, sizeof err, nullptr, nullptr), 0);
    EXPECT_EQ(std::string(err), "Build succeeded but binary missing: " + p.root + "/build-release/testgame");
    EXPECT_EQ(p.args(), p.root + "/fennrel/fennrel_cli.py\nrebuild\n--project-root\n" + p.root + "\n--config\n" +
                            p.root + "/game.toml\n--build-dir\n" + p.root +
                            "/build-release\n--target\npsx-runtime\n--exe-basename\ntestgame\n--no-pgo\n"
                            "--prune-after\nbuild-intermediates\n--json-progress\n");
    p.tool("mkdir -p '" + p.root + "/build-release' && : > '" + p.root + "/build-release/testgame'\nexit 0\n");
    ASSERT_EQ(host_rebuild_game("/d/g.cue", out, sizeof out, err, sizeof err, nullptr, nullptr), 1) << err;
    EXPECT_EQ(std::string(out), p.root + "/build-release/testgame");
    EXPECT_NE(p.args().find("--disc\n/d/g.cue\n--no-pgo\n"), std::string::npos);
    // Missing build tools are named.
    p.s.env("PATH", p.s.dir("empty").c_str());
    EXPECT_EQ(host_rebuild_game("", out, sizeof out, err, sizeof err, nullptr, nullptr), 0);
    EXPECT_EQ(std::string(err).rfind("Native build tools are missing.", 0), 0u);
}

TEST(CodegenSetup, RelaunchClearsABuiltInBiosChoice) {
    SetupProject p;
    MarlLauncherCGameInfo gi{};
    ASSERT_EQ(fennrel_codegen_host_apply(&gi, &kTestConfig), 1);
    for (const char* where : {"proj/bios.cfg", "proj/build-release/bios.cfg"}) p.s.file(where, "/old/bios.bin\n");
    const std::string marker = p.s.path("relaunched.txt");
    const std::string exe = p.s.file("setup-host", "#!/bin/sh\necho \"$@\" > \"" + marker + "\"\n", 0755);
    const pid_t pid = fork();
    if (pid == 0) {
        marl_launcher_set_relaunch_exe(exe.c_str());
        host_state().bios_chosen = true;  // the built-in BIOS was chosen
        fennrel_codegen_host_relaunch_or_exit("");
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(read_text(marker), "--launcher\n");
    EXPECT_NE(access(p.s.path("proj/bios.cfg").c_str(), F_OK), 0);
    EXPECT_NE(access(p.s.path("proj/build-release/bios.cfg").c_str(), F_OK), 0);
}

// The fennrel executable as a setup host: --setup-selfcheck on a fresh
// project, then forwarding into a built product with the arguments.
TEST(CodegenSetup, ExecutableSelfCheckAndForwarding) {
    ScratchDir s;
    const std::string root = s.dir("proj");
    s.file("proj/game.toml", "[game]\noverlay_cache = false\noverlay_cache=true\n");
    s.file("proj/fennrel/fennrel_cli.py", "");
    const fennrel::platform::SpawnOptions env{
        {"FENNREL_PROJECT_ROOT=" + root, "FENNREL_BUILD_DIR=", "FENNREL_FORCE_SETUP=", "FENNREL_NO_FORWARD="}, ""};
    int status = 0;
    const std::string json = fennrel_test::program_output({FENNREL_EXE, "--setup-selfcheck"}, &status, env);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << json;
    for (const std::string& line :
         {"{\n  \"display_name\": \"fennrel\",\n  \"project_root\": \"" + root + "\",\n",
          std::string("  \"expected_bios_crc32\": \"0x37157331\",\n"),
          std::string("  \"game_dispatch\": \"generated/game_dispatch.c\",\n  \"game_dispatch_present\": false,\n"
                      "  \"bios_backends_present\": false,\n  \"sources_missing\": true,\n"),
          std::string("  \"overlay_cache_configured\": true,\n")})
        EXPECT_NE(json.find(line), std::string::npos) << line << "\nin:\n" << json;
    // The same check over a game.toml past the cap: named, not read through.
    {
        const std::string toml = s.path("proj/game.toml");
        ASSERT_EQ(truncate(toml.c_str(), off_t(2) << 30), 0);
        const std::string big = fennrel_test::program_output({FENNREL_EXE, "--setup-selfcheck"}, &status, env);
        EXPECT_NE(big.find("fennrel-codegen: " + toml + " is not read (it is larger than 4 MiB)"), std::string::npos)
            << big;
        EXPECT_NE(big.find("  \"overlay_cache_configured\": false,\n"), std::string::npos) << big;
        s.file("proj/game.toml", "[game]\noverlay_cache = false\noverlay_cache=true\n");
    }
    // Sources and a product: a second start forwards, arguments and all.
    s.file("proj/generated/game_dispatch.c", "");
    s.file("proj/fennrel/generated/OpenBIOS_full.c", "");
    s.file("proj/fennrel/generated/OpenBIOS_dispatch.c", "const void* OpenBIOS_psx_bios_backend;\n");
    s.file("proj/disc.cfg", "/d/game.cue\n");
    s.file("proj/build-release/fennrel-game", "#!/bin/sh\necho \"product: $*\"\necho \"cwd: $(pwd)\"\nexit 7\n", 0755);
    const std::string fwd =
        fennrel_test::program_output({"env", "-u", "PSX_HEADLESS", "-u", "PSX_NO_LAUNCHER", FENNREL_EXE, "--disc", "a b.cue"},
                                     &status, env);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7) << fwd;
    EXPECT_NE(fwd.find("fennrel-codegen: setup host forwarding to product build:\n  " + root +
                       "/build-release/fennrel-game"),
              std::string::npos)
        << fwd;
    EXPECT_NE(fwd.find("product: --disc a b.cue --launcher"), std::string::npos) << fwd;
    EXPECT_NE(fwd.find("cwd: " + root), std::string::npos) << fwd;
    EXPECT_EQ(read_text(s.path("proj/build-release/disc.cfg")), "/d/game.cue\n");
    // Headless starts never add the launcher; a switch stops forwarding.
    const std::string headless = fennrel_test::program_output({FENNREL_EXE, "--headless"}, &status, env);
    EXPECT_NE(headless.find("product: --headless\n"), std::string::npos) << headless;
    const std::string off =
        fennrel_test::program_output({FENNREL_EXE, "--help"}, nullptr, {{"FENNREL_NO_FORWARD=1", "FENNREL_PROJECT_ROOT=" + root}, ""});
    EXPECT_EQ(off.find("forwarding"), std::string::npos) << off;
}
