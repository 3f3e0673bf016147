// The overlay start-up job: where the capture store goes (environment and
// env files), the compiler named by the toolchain, and the command the job
// configures (an argument vector by default, the user's text when given).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "config/game_config.h"
#include "host/startup_worker.h"
#include "native/capture/capture_store.h"
#include "native/compile/autocompile.h"
#include "native/compile/overlay_startup.h"
#include "native/overlay/overlay_loader.h"
#include "hostile_files.h"
#include "temp_folder.h"

namespace {

namespace fs = std::filesystem;
using namespace FennrelV4;

// Parent folders are made first because an output stream does not create them. An existing file is
// truncated, so a test can call this again on the same path to replace the contents.
void write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// Gives each test a private folder with two separate bases, project_ and exe_. The base that a
// resolved path starts with therefore tells which lookup produced it. The capture, compile and
// loader modules keep state for the whole process, so teardown resets them for the next test.
class OverlayStartup : public ::testing::Test {
protected:
    void SetUp() override {
        // Values inherited from the shell that runs the tests would otherwise decide the lookups.
        for (const char* v : kVars) unsetenv(v);
        dir_ = fennrel_test::make_temp_folder("fennrel-ovs-");
        ASSERT_FALSE(dir_.empty());
        project_ = dir_ / "game";
        exe_ = dir_ / "bin" / "x";
        fs::create_directories(project_);
        fs::create_directories(exe_);
    }
    void TearDown() override {
        for (const char* v : kVars) unsetenv(v);
        autocompile_reset();
        overlay_capture_reset();
        overlay_loader_reset();
        // With an error_code, remove_all reports a failure through ec and does not throw out of
        // the teardown.
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    // Repeats the whole lookup on each call, so a setenv or a rewritten env file just before an
    // expectation takes effect. The serial shows in the path only when the capture root decides
    // it.
    fs::path capture_file(const std::string& serial = "S") {
        return overlay_capture_file(overlay_capture_env(project_, exe_), exe_, serial);
    }
    // Cleared both before and after each test. A variable that a new test sets has to be listed
    // here too, or its value reaches the tests that follow.
    static constexpr const char* kVars[] = {"PSX_OVERLAY_CAPTURES", "PSX_OVERLAY_CAPTURE_ROOT",
                                            "PSX_OVERLAY_AUTOCOMPILE_CMD", "PSX_OVERLAY_AUTOCOMPILE_OFF",
                                            "PSX_OVERLAY_ALLOW_STALE_TOOLCHAIN", "PSX_OVERLAY_BACKEND"};
    fs::path dir_, project_, exe_;
};

TEST_F(OverlayStartup, CapturePathFromEnvironmentAndEnvFiles) {
    EXPECT_EQ(capture_file(), exe_ / "overlay_captures.json");
    // The comment line and the line without an equals sign are passed over, and the blanks around
    // the sign are dropped. The relative value is resolved against exe_, the folder that holds
    // this env file.
    write(exe_ / ".fennrel.env", "# comment\nnot a setting\nPSX_OVERLAY_CAPTURES = caps/x.json\n");
    EXPECT_EQ(capture_file(), exe_ / "caps/x.json");
    // The same text as in the env file, but now the result lies under project_. The differing base
    // proves that the value came from the environment.
    setenv("PSX_OVERLAY_CAPTURES", "caps/x.json", 1);
    EXPECT_EQ(capture_file(), project_ / "caps/x.json") << "the environment wins; no env file is read";
    setenv("PSX_OVERLAY_CAPTURES", "/abs/y.json", 1);
    EXPECT_EQ(capture_file(), fs::path("/abs/y.json"));
    setenv("PSX_OVERLAY_CAPTURE_ROOT", "/data", 1);
    EXPECT_EQ(capture_file(), fs::path("/abs/y.json")) << "PSX_OVERLAY_CAPTURES wins";
    unsetenv("PSX_OVERLAY_CAPTURES");
    // The root, the serial and the fixed file name are joined: /data, S and overlay_captures.json.
    EXPECT_EQ(capture_file("S"), fs::path("/data/S/overlay_captures.json"));
    unsetenv("PSX_OVERLAY_CAPTURE_ROOT");

    // A project .fennrel.env without either key does not stop the search;
    // the project .env comes next. Quotes go, inner blanks stay; a lone
    // quote stays.
    write(project_ / ".fennrel.env", "OTHER=1\n");
    // The env file in exe_ still names caps/x.json from the first steps, so a result under
    // project_ also shows that the project's files are searched before it.
    write(project_ / ".env", "PSX_OVERLAY_CAPTURES=\"my caps/z.json\"\n");
    EXPECT_EQ(capture_file(), project_ / "my caps/z.json");
    // The value is a single quote character with no partner to strip, so it becomes the file name
    // itself.
    write(project_ / ".env", "PSX_OVERLAY_CAPTURES=\"\n");
    EXPECT_EQ(capture_file(), project_ / "\"");

    // A FIFO (no writer) or a folder in an env file's place is named and
    // passed by; the search goes on to the next file.
    write(project_ / ".env", "PSX_OVERLAY_CAPTURES=next.json\n");
    // The earlier step left a regular file under this name, and mkfifo fails on a name that
    // exists.
    fs::remove(project_ / ".fennrel.env");
    for (const bool fifo : {true, false}) {
        const fs::path odd = project_ / ".fennrel.env";
        ASSERT_EQ(fifo ? mkfifo(odd.c_str(), 0600) : mkdir(odd.c_str(), 0700), 0);
        fennrel_test::FifoWatch watch(odd.string());
        testing::internal::CaptureStderr();
        EXPECT_EQ(capture_file(), project_ / "next.json");
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(watch.stop()) << "waited on the FIFO";
        EXPECT_NE(err.find("env file " + odd.string() + " is not read (" + (fifo ? "it is a FIFO" : "it is a folder") +
                           ")"),
                  std::string::npos)
            << err;
        // Frees the name so that the second turn can make a folder there.
        fs::remove(odd);
    }
}

// The steps share one toolchain folder and build on each other: each replaces or removes the
// compiler.txt of the step before, so their order matters.
TEST_F(OverlayStartup, CompilerFromToolchain) {
    const fs::path t = dir_ / "tc";
    fs::create_directories(t);
    EXPECT_EQ(overlay_resolve_compiler(t), fs::path());
    // An empty file without an execute bit is enough here, as the lookup only resolves the path
    // and the test never runs it.
    write(t / "bin" / "gcc", "");
    // The trailing blanks and the carriage return must go, or the joined path would name no file.
    write(t / "compiler.txt", "bin/gcc   \r\n");
    EXPECT_EQ(overlay_resolve_compiler(t), t / "bin" / "gcc");
    // A relative line is taken from the toolchain folder, and a missing file there is an error,
    // unlike the missing absolute path further down.
    write(t / "compiler.txt", "bin/nothing\n");
    try {
        overlay_resolve_compiler(t);
        // Without this the test would pass when nothing is thrown.
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "bundled overlay compiler is missing: " + (t / "bin/nothing").string());
    }
    // A FIFO or a folder as compiler.txt is named, not waited on or read as
    // "no compiler".
    for (const bool fifo : {true, false}) {
        const fs::path note = t / "compiler.txt";
        fs::remove(note);
        ASSERT_EQ(fifo ? mkfifo(note.c_str(), 0600) : mkdir(note.c_str(), 0700), 0);
        fennrel_test::FifoWatch watch(note.string());
        try {
            overlay_resolve_compiler(t);
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), "overlay compiler note cannot be read: " + note.string() + " (" +
                                                 (fifo ? "it is a FIFO" : "it is a folder") + ")");
        }
        EXPECT_FALSE(watch.stop()) << "waited on the FIFO";
        fs::remove(note);
    }
    write(t / "compiler.txt", "/nonexistent/cc\n");
    EXPECT_EQ(overlay_resolve_compiler(t), fs::path()) << "an absolute line naming nothing is no error";
    // compiler.txt still holds the missing absolute path, which gave an empty result a moment ago.
    // The store note beside it is what turns the same miss into an error.
    write(t / "compiler-store.sha256", "x\n");
    try {
        overlay_resolve_compiler(t);
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "shared overlay compiler unavailable or corrupt: " +
                                             (t / "compiler-store.sha256").string() +
                                             "; re-run the Forgehall with --repair-shared-toolchain, or rebuild as "
                                             "portable");
    }
}

TEST_F(OverlayStartup, JobConfiguresCaptureLoaderAndCommand) {
    // A toolchain whose generator exists and whose headers match.
    const fs::path t = exe_ / "overlay_toolchain";
    // Stands in for the generator: it does nothing and exits with 0, the exit code expected from
    // the compile request below.
    write(t / "mips2c", "#!/bin/sh\nexit 0\n");
    // The stream creates the file without execute permission, and the default command starts it
    // directly.
    chmod((t / "mips2c").c_str(), 0755);
    char hash[96];
    // The value comes from the loader itself, so the header matches without a constant to maintain
    // here. With eight hex digits the line takes 45 characters and a terminator, well within the
    // 96 bytes.
    std::snprintf(hash, sizeof hash, "#define PSX_OVERLAY_CODEGEN_HASH 0x%08Xu\n", overlay_loader_codegen_hash());
    write(t / "include" / "overlay_codegen_hash.h", hash);
    OverlayStartupInputs in;
    in.exe_dir = exe_;
    in.project_root = project_;
    in.serial = "SLUS-00001";
    // One address, hence the singular "1 entry" expected in the output.
    in.native_block = {0x80100000u};
    in.backend = "gcc";
    testing::internal::CaptureStdout();
    overlay_startup_job(in);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("additive overlay capture store = " + (exe_ / "overlay_captures.json").string()),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("native blocklist seeded with 1 entry\n"), std::string::npos) << out;
    EXPECT_NE(out.find("gcc tier using bundled toolchain"), std::string::npos) << out;
    EXPECT_NE(out.find("overlay autocompile enabled (gcc)"), std::string::npos) << out;
    EXPECT_EQ(overlay_loader_is_initialised(), 1);
    EXPECT_EQ(overlay_capture_enabled(), 1);
    EXPECT_EQ(autocompile_configured(), 1);
    // The default command is an argument vector: the generator runs
    // directly, with the capture file and the cache's tier folder.
    const std::vector<std::string> argv =
        overlay_default_compile_argv(t, exe_ / "caps.json", exe_ / "cache/tier", false, "/usr/bin/cc");
    const std::vector<std::string> want{(t / "mips2c").string(), "--captures", (exe_ / "caps.json").string(),
                                        "--out-dir", (exe_ / "cache/tier").string(), "--gcc", "/usr/bin/cc"};
    EXPECT_EQ(argv, want);
    // With a loaded game.toml the generator gets it as `generate` does
    // (memoised functions, option stores); one that is gone is left out.
    write(project_ / "game.toml", "[game]\n");
    std::vector<std::string> with_config = want;
    // Positions 0 to 4 hold the program, --captures with its file and --out-dir with its folder,
    // so inserting at 5 puts --config just before --gcc.
    with_config.insert(with_config.begin() + 5, {"--config", (project_ / "game.toml").string()});
    EXPECT_EQ(overlay_default_compile_argv(t, exe_ / "caps.json", exe_ / "cache/tier", false, "/usr/bin/cc",
                                           project_ / "game.toml"),
              with_config);
    EXPECT_EQ(overlay_default_compile_argv(t, exe_ / "caps.json", exe_ / "cache/tier", false, "/usr/bin/cc",
                                           project_ / "gone.toml"),
              want);
    // The request must be accepted before the loop, or the status read afterwards would not
    // describe a finished run.
    ASSERT_EQ(autocompile_request(), 1);
    while (autocompile_busy()) autocompile_poll_main();
    char st[4096];
    autocompile_status_json(st, sizeof st);
    EXPECT_NE(std::string(st).find("\"last_exit\":0"), std::string::npos) << st;

    // Switched off by the environment, even with a command given there.
    autocompile_reset();
    // The first job left a command configured. Without these resets the 0 expected at the end
    // could not be put down to the second job. The loader is not reset, so that job runs with it
    // already initialised.
    overlay_capture_reset();
    // Both variables are set to show which wins: the override is reported, yet nothing ends up
    // configured.
    setenv("PSX_OVERLAY_AUTOCOMPILE_CMD", "echo hi", 1);
    setenv("PSX_OVERLAY_AUTOCOMPILE_OFF", "1", 1);
    testing::internal::CaptureStdout();
    overlay_startup_job(in);
    const std::string off = testing::internal::GetCapturedStdout();
    EXPECT_NE(off.find("overlay autocompile command overridden by environment"), std::string::npos);
    EXPECT_NE(off.find("overlay autocompile disabled by environment"), std::string::npos);
    EXPECT_EQ(autocompile_configured(), 0);
}

}  // namespace

// The start-up worker reads the environment as it was when it was started:
// the launcher stage may unsetenv while the worker runs.
TEST_F(OverlayStartup, WorkerReadsTheEnvironmentOfItsStart) {
    const fs::path t = exe_ / "overlay_toolchain";
    write(t / "mips2c", "#!/bin/sh\nexit 0\n");
    chmod((t / "mips2c").c_str(), 0755);
    GameConfig game;
    game.runtime.overlay_cache = true;
    game.id = "SLUS-00001";
    game.project_root = project_.string();
    const std::string argv0 = (exe_ / "fennrel").string();
    // Whether the worker reads a variable before or after the unsetenv calls depends on timing, so
    // one round could pass by luck. Repeating gives a late read more chances to show.
    for (int round = 0; round < 5; ++round) {
        setenv("PSX_OVERLAY_AUTOCOMPILE_CMD", "echo hi", 1);
        setenv("PSX_OVERLAY_AUTOCOMPILE_OFF", "1", 1);
        // Capturing starts before the worker does, so that its earliest output is included.
        testing::internal::CaptureStdout();
        host_startup_worker_start(game, argv0.c_str());
        // Removed while the worker may still be running. If it read the live environment after
        // this point, the "disabled by environment" line would be missing.
        unsetenv("PSX_OVERLAY_AUTOCOMPILE_OFF");
        unsetenv("PSX_OVERLAY_AUTOCOMPILE_CMD");
        // The output is read only after the join, when the worker can no longer add to it. An
        // empty string means that it reported no error.
        EXPECT_EQ(host_startup_worker_join(), "");
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find("overlay autocompile disabled by environment"), std::string::npos) << out;
        EXPECT_EQ(autocompile_configured(), 0);
        // The fixture resets this state only once, after the last round, so each round clears it
        // for the next one.
        autocompile_reset();
        overlay_capture_reset();
        overlay_loader_reset();
    }
}
