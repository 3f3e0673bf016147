// The background shard compiler: back-off and the degraded warning, the
// result-line grammar, failure classes, commands without a shell and the
// child's own environment, its session and priority, backend choice and
// the JSON texts.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "native/compile/autocompile.h"
#include "hostile_files.h"
#include "temp_folder.h"

namespace {

// Each test configures a command, requests a run and reads the outcome back from the status or
// report JSON, with small shell scripts and system programs in the compiler's place. Time for the
// back-off comes from this variable, which moves on only when a test adds to it, so retry delays
// can be checked to the millisecond without waiting. The compiler's state is global to the
// process: the fixture resets it around each test, and a test that tries several setups resets it
// again between them. The toolchain probe, the header check and the backend choice are called
// directly, without a run.
uint64_t s_now = 0;
uint64_t fake_now() { return s_now; }

class Autocompile : public ::testing::Test {
protected:
    void SetUp() override {
        autocompile_reset();
        s_now = 1000000;
        autocompile_set_clock(fake_now);
    }
    void TearDown() override {
        autocompile_reset();
        autocompile_set_clock(nullptr);
    }
    // Starts a run and collects it.
    void run_once() {
        // A failed assertion here leaves only this helper, and the calling test goes on. A request
        // refused by the back-off therefore shows up first here and then in the checks that
        // follow.
        ASSERT_EQ(autocompile_request(), 1);
        // The run ends only once polling has collected it, so the loop has to poll and not just
        // sleep. It has no time limit: a command used with it must end by itself.
        while (autocompile_busy()) {
            autocompile_poll_main();
            if (autocompile_busy()) usleep(1000);
        }
    }
    static std::string status() {
        // The buffer is shared between calls, but the return makes a std::string copy, so a status
        // kept by a test does not change when a later one is read.
        static char buf[8192];
        autocompile_status_json(buf, sizeof buf);
        return buf;
    }
    // Reads the number after the first "key": in the text. The opening quote is part of the
    // search, so "fails" does not match inside "consecutive_fails"; the 3 skips both quotes and
    // the colon. A missing key gives -999, which no test expects, while a value that is not a
    // number reads as 0.
    static long field(const std::string& json, const std::string& key) {
        const size_t at = json.find("\"" + key + "\":");
        return at == std::string::npos ? -999 : std::strtol(json.c_str() + at + key.size() + 3, nullptr, 10);
    }
};

TEST_F(Autocompile, FailuresBackOffAndWarnOnce) {
    autocompile_configure("echo 'SHARD FAIL [x]'; exit 1", nullptr);
    // The capture spans all four runs, so the later search for a second warning covers the fourth
    // failure too.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const long delays[] = {1000, 2000, 4000};
    for (int i = 0; i < 3; ++i) {
        run_once();
        const std::string s = status();
        EXPECT_EQ(field(s, "retry_ms"), delays[i]) << s;
        EXPECT_EQ(field(s, "last_exit"), 1);
        EXPECT_EQ(field(s, "consecutive_fails"), i + 1);
        EXPECT_EQ(autocompile_request(), 0) << "refused before the retry time";
        // Moves the clock exactly to the retry time: 1000000, then 1001000, 1003000 and 1007000.
        // The next run_once needs its request accepted on that very millisecond.
        s_now += delays[i];
    }
    run_once();  // a fourth failure: 8 s, no second warning
    EXPECT_EQ(field(status(), "retry_ms"), 8000);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    size_t first = out.find("WARNING: overlay autocompile has failed 3 consecutive runs (last exit 1)");
    EXPECT_NE(first, std::string::npos) << out;
    // The search starts one character past the first warning, so it finds only a later one.
    EXPECT_EQ(out.find("WARNING", first + 1), std::string::npos);
    EXPECT_NE(out.find("  Last compiler output:\nSHARD FAIL [x]\n"), std::string::npos);
    EXPECT_NE(err.find("a unit failed and runs interpreted: SHARD FAIL [x]"), std::string::npos);
    ASSERT_NE(autocompile_degraded_reason(), nullptr);
    // rfind with position 0 can match only at the start, so this is a prefix test; the reason may
    // go on after these words.
    EXPECT_EQ(std::string(autocompile_degraded_reason()).rfind("overlay autocompile failed 3 consecutive runs", 0), 0u);
    // Being degraded is reported beside the state, not as one: after the failures the compiler is
    // idle and can still be asked again.
    EXPECT_NE(status().find("\"state\":\"idle\""), std::string::npos);
    EXPECT_EQ(field(status(), "degraded"), 1);
}

TEST_F(Autocompile, ResultLines) {
    struct Case {
        const char* script;
        // The expected shard_ok, shard_result_seen and fails. In the second row the stray word
        // "bare" voids the whole line: ok=3 is not taken over, and the run counts as failed
        // although echo exits 0.
        long ok, result_seen, fails;
    } cases[] = {
        {"echo 'PSX_SHARD_RESULT ok=3 failed=0 skipped=1 units=4 ms=1200'", 3, 1, 0},
        {"echo 'PSX_SHARD_RESULT ok=3 failed=0 skipped=1 bare'", 0, 0, 1},
        {"echo '  PSX_SHARD_RESULT ok=2 failed=0 skipped=0'", 2, 1, 0},  // found in the tail
        {"echo 'PSX_SHARD_RESULT ok=1 failed=2 skipped=0'", 1, 1, 1},     // units failed
        {"printf 'PSX_SHARD_RESULT ok=1 failed=0 skipped=0\\nlast'", 1, 1, 1},  // unterminated line
    };
    for (const Case& k : cases) {
        // Without the reset, the failure in the second row would leave a back-off that refuses the
        // third row's request, and fails and rescans would add up across rows.
        autocompile_reset();
        autocompile_set_clock(fake_now);
        autocompile_configure(k.script, nullptr);
        run_once();
        const std::string s = status();
        EXPECT_EQ(field(s, "shard_ok"), k.ok) << k.script << "\n" << s;
        EXPECT_EQ(field(s, "shard_result_seen"), k.result_seen) << k.script;
        EXPECT_EQ(field(s, "fails"), k.fails) << k.script;
        // One rescan is counted for each finished run, the failed ones included.
        EXPECT_EQ(field(s, "rescans"), 1);
    }
}

TEST_F(Autocompile, FailureClassesAndReport) {
    std::string script = "echo 'COMPILE ERROR: x.c:1: error: boom'; echo 'SHARD FAIL [a] unit 1';";
    // With [a] this makes ten classes, [a] and [c0] to [c8]. Eight are named, so [c7] and [c8]
    // fall into the unnamed count of 2, while fail_lines still counts all 10.
    for (int i = 0; i < 9; ++i) script += " echo 'SHARD FAIL [c" + std::to_string(i) + "]';";
    script += " echo 'PSX_SHARD_RESULT ok=0 failed=10 skipped=0'";
    autocompile_configure(script.c_str(), nullptr);
    testing::internal::CaptureStderr();
    run_once();
    const std::string err = testing::internal::GetCapturedStderr();
    // The COMPILE ERROR line printed before a SHARD FAIL line is joined to it, without its prefix;
    // the report keeps it as that class's first_error.
    EXPECT_NE(err.find("runs interpreted: SHARD FAIL [a] unit 1 | x.c:1: error: boom"), std::string::npos) << err;
    EXPECT_NE(err.find("more than 8 failure classes"), std::string::npos);
    static char buf[32768];
    const int n = autocompile_report_json(buf, sizeof buf);
    ASSERT_GT(n, 2);
    const std::string r(buf, size_t(n));
    EXPECT_NE(r.find("\"fail_lines\":10"), std::string::npos) << r;
    EXPECT_NE(r.find("\"fail_lines_in_unnamed_classes\":2"), std::string::npos);
    EXPECT_NE(r.find("{\"class\":\"a\",\"count\":1,\"first\":\"SHARD FAIL [a] unit 1\",\"first_error\":\"x.c:1: error: boom\"}"),
              std::string::npos);
    char small[40];
    // A report that does not fit becomes an empty object of length 2, not a cut text, so the
    // caller still gets valid JSON.
    EXPECT_EQ(autocompile_report_json(small, sizeof small), 2);
    EXPECT_STREQ(small, "{}");
}

// The default command is an argument vector: nothing in it reaches a shell,
// and the child gets the compiler's variables without the host's own
// environment changing.
TEST_F(Autocompile, ArgumentVectorAndChildEnvironment) {
    autocompile_set_cache_paths("/cache dir", "/caps/x.json");
    // env prints the environment it was given, so the child's variables come back through the
    // output kept in the status.
    const char* const argv[] = {"/usr/bin/env"};
    autocompile_configure_argv(argv, 1, nullptr);
    run_once();
    const std::string s = status();
    EXPECT_NE(s.find("PSX_OVERLAY_LIVE_AUTOCOMPILE=1"), std::string::npos) << s;
    EXPECT_NE(s.find("PSX_OVERLAY_CACHE_DIR=/cache dir"), std::string::npos);
    EXPECT_EQ(std::getenv("PSX_OVERLAY_LIVE_AUTOCOMPILE"), nullptr);

    autocompile_reset();
    autocompile_set_clock(fake_now);
    const std::string dir_path = fennrel_test::make_temp_folder("fennrel-ac-").string();
    ASSERT_FALSE(dir_path.empty());
    const char* dir = dir_path.c_str();
    const std::string marker = std::string(dir) + "/pwned";
    // Both forms of command substitution, plus quotes. A shell anywhere on the way would create
    // the marker file; echo alone prints the text as it stands.
    const std::string hostile = "$(touch " + marker + "); `touch " + marker + "` \"quoted\"";
    const char* const echo[] = {"/bin/echo", hostile.c_str()};
    autocompile_configure_argv(echo, 2, dir);
    run_once();
    EXPECT_NE(status().find("$(touch"), std::string::npos);
    EXPECT_NE(access(marker.c_str(), F_OK), 0) << "an argument was run by a shell";
    rmdir(dir);

    // A missing program or working directory is an ordinary failed run.
    autocompile_reset();
    autocompile_set_clock(fake_now);
    // Only the configure call is captured: the missing program is named there, before any request.
    // The request then returns 0, yet it shows as one failure with the first delay of 1000 ms.
    testing::internal::CaptureStdout();
    const char* const missing[] = {"/nonexistent/compiler"};
    autocompile_configure_argv(missing, 1, nullptr);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("missing or not executable"), std::string::npos);
    EXPECT_EQ(autocompile_request(), 0);
    EXPECT_EQ(field(status(), "fails"), 1);
    EXPECT_EQ(field(status(), "retry_ms"), 1000);
}

// The compile runs below the game: nice 10, in a session (and process
// group) of its own, and where the kernel groups processes by session, that
// group at nice 10 too (the child waits for it, as the change comes from the
// watcher). The signals at shutdown reach its whole group.
TEST_F(Autocompile, TheCompileRunsBelowTheGameInASessionOfItsOwn) {
    // The script waits up to 600 times 0.05 s, about 30 s, for the group's nice value. It then
    // splits its own stat line into words: 1 is the pid, 5 the process group, 6 the session and 19
    // the nice value. Without an autogroup file it prints a line that also holds " nice 10", so
    // the same check passes on such kernels.
    autocompile_configure(
        "g=/proc/$$/autogroup; i=0; while [ -e $g ] && ! grep -q 'nice 10' $g && [ $i -lt 600 ]; do sleep 0.05; "
        "i=$((i+1)); done; read -r l < /proc/$$/stat; set -- $l; echo \"me=$1 pgrp=$5 sid=$6 nice=${19}\"; "
        "if [ -e $g ]; then echo \"group=$(cat $g)\"; else echo 'group=none nice 10'; fi",
        nullptr);
    run_once();
    const std::string s = status();
    const size_t at = s.find("me=");
    ASSERT_NE(at, std::string::npos) << s;
    const std::string me = s.substr(at + 3, s.find(' ', at) - at - 3);
    // Group and session both equal the child's own pid, which makes it the leader of each.
    EXPECT_NE(s.find("pgrp=" + me + " sid=" + me + " nice=10"), std::string::npos) << s;
    EXPECT_NE(s.find(" nice 10"), std::string::npos) << s;
    EXPECT_NE(getsid(0), std::atoi(me.c_str()));

    // Stopped at quit: the child and what it started go together.
    autocompile_reset();
    autocompile_set_clock(fake_now);
    // The shell prints the pid of its background sleep and then waits, so two processes are alive
    // when the stop comes. run_once would not return in reasonable time here.
    autocompile_configure("sleep 600 & echo child=$!; wait", nullptr);
    ASSERT_EQ(autocompile_request(), 1);
    std::string st;
    for (int i = 0; i < 20000 && (st = status()).find("child=") == std::string::npos; ++i) usleep(1000);
    const size_t c = st.find("child=");
    ASSERT_NE(c, std::string::npos) << st;
    const pid_t grandchild = std::atoi(st.c_str() + c + 6);
    ASSERT_GT(grandchild, 0);
    autocompile_shutdown();
    EXPECT_FALSE(autocompile_busy());
    // Killed: gone, or a zombie until init reaps it.
    bool gone = false;
    for (int i = 0; i < 20000 && !gone; ++i) {
        char path[64], state = 0;
        std::snprintf(path, sizeof path, "/proc/%d/stat", int(grandchild));
        if (FILE* f = std::fopen(path, "r")) {
            // Skips the pid and the name and reads the state letter. The skipped fields are not
            // counted, so success is 1. Reading the name as one word works because "sleep" has no
            // space.
            if (std::fscanf(f, "%*d %*s %c", &state) != 1) state = 0;
            std::fclose(f);
            gone = state == 'Z' || state == 'X';
        } else {
            gone = true;
        }
        if (!gone) usleep(1000);
    }
    EXPECT_TRUE(gone) << "the compile's own child outlived the stop";
}

TEST_F(Autocompile, CommandLengthLimit) {
    testing::internal::CaptureStderr();
    autocompile_configure(std::string(8191, 'x').c_str(), nullptr);
    EXPECT_EQ(autocompile_configured(), 1);
    // The longer command is refused whole, and the shorter one set before it does not stay in
    // force: configured drops to 0.
    autocompile_configure(std::string(8192, 'x').c_str(), nullptr);
    EXPECT_EQ(autocompile_configured(), 0);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("is 8192 chars, over the 8191-char limit"),
              std::string::npos);
}

TEST_F(Autocompile, BackendChoiceAndEscaping) {
    unsetenv("PSX_OVERLAY_BACKEND");
    struct Case {
        // The variable, if it names a known backend, wins over the configured wish: "auto" over
        // "gcc" without a toolchain gives tcc. An explicit "gcc" holds even with no toolchain
        // found, and "auto-no-gcc" gives tcc even with one.
        const char* env;
        const char* want;
        int gcc;
        int expect;
    } cases[] = {
        {nullptr, "gcc", 0, OVERLAY_BACKEND_GCC},       {nullptr, nullptr, 0, OVERLAY_BACKEND_TCC},
        {nullptr, "", 1, OVERLAY_BACKEND_GCC},          {nullptr, "auto-no-gcc", 1, OVERLAY_BACKEND_TCC},
        {"auto", "gcc", 0, OVERLAY_BACKEND_TCC},        {"gcc", "tcc", 0, OVERLAY_BACKEND_GCC},
        {"auto-no-gcc", "gcc", 1, OVERLAY_BACKEND_TCC}, {"bogus", "tcc", 1, OVERLAY_BACKEND_TCC},
    };
    for (const Case& k : cases) {
        if (k.env)
            setenv("PSX_OVERLAY_BACKEND", k.env, 1);
        else
            unsetenv("PSX_OVERLAY_BACKEND");
        EXPECT_EQ(overlay_backend_resolve(k.want, k.gcc), k.expect) << (k.env ? k.env : "-") << " " << (k.want ? k.want : "-");
    }
    unsetenv("PSX_OVERLAY_BACKEND");
    overlay_backend_resolve("auto-no-gcc", 1);
    EXPECT_STREQ(overlay_backend_log(), "backend resolved: want=auto-no-gcc effective=tcc (gcc_toolchain=1)");
    // Resolving to tcc has not switched the active provider; the two are separate.
    EXPECT_STREQ(code_provider_active()->name, "gcc");

    char out[64];
    json_escape_into(out, sizeof out, "a\"\\\t\n\r\xC3\xA9", 8);
    EXPECT_STREQ(out, "a\\\"\\\\\\t\\n\\u00c3\\u00a9");
    // Eight bytes would hold "abc" and its terminator, yet the result is empty: a buffer needs
    // more room than the plain text takes.
    json_escape_into(out, 8, "abc", 3);
    EXPECT_STREQ(out, "");
}

// A C compiler on PATH is a regular file that may be run: a folder, a FIFO
// (never opened, so the probe does not wait on it), a link to a device or a
// file without the right to run it under the name counts as none.
TEST_F(Autocompile, CompilerOnPathIsARunnableRegularFile) {
    const fennrel_test::TempFolder dir("fennrel-cc-path-");
    ASSERT_FALSE(dir.path().empty());
    // Puts PATH back even when an assertion leaves the test early. The value is copied because
    // setenv may invalidate the pointer from getenv, and a PATH that was unset is unset again.
    struct KeepPath {
        const char* had = std::getenv("PATH");
        const bool set = had != nullptr;
        const std::string value = set ? had : "";
        ~KeepPath() {
            if (set)
                setenv("PATH", value.c_str(), 1);
            else
                unsetenv("PATH");
        }
    } keep;
    // PATH is now this folder alone, so a real compiler on the machine cannot answer for the one
    // under test.
    setenv("PATH", dir.path().c_str(), 1);
    const std::string cc = (dir.path() / "cc").string();
    for (const auto& c : fennrel_test::kHostileCases) {
        ASSERT_TRUE(fennrel_test::make_hostile(cc, c.kind)) << c.name;
        fennrel_test::FifoWatch watch(cc);
        autocompile_reset();
        EXPECT_EQ(autocompile_toolchain_available(), 0) << c.name;
        EXPECT_FALSE(watch.stop()) << c.name << ": waited on the FIFO";
        EXPECT_TRUE(fennrel_test::hostile_unchanged(cc, c.kind)) << c.name;
    }
    std::filesystem::remove_all(cc);
    // A new file gets no execute right, so this is a regular file that still does not count.
    // Adding the right is the only change before the last check, which expects 1.
    std::ofstream(cc) << "#!/bin/sh\n";
    autocompile_reset();
    EXPECT_EQ(autocompile_toolchain_available(), 0) << "a file that may not be run";
    std::filesystem::permissions(cc, std::filesystem::perms::owner_all);
    autocompile_reset();
    EXPECT_EQ(autocompile_toolchain_available(), 1);
}

TEST_F(Autocompile, StaleToolchainHash) {
    const std::string dir_path = fennrel_test::make_temp_folder("fennrel-tc-").string();
    ASSERT_FALSE(dir_path.empty());
    const char* dir = dir_path.c_str();
    EXPECT_EQ(autocompile_check_toolchain_hash(dir, 0x1234), 1) << "no header: cannot compare";
    const std::string h = std::string(dir) + "/overlay_codegen_hash.h";
    FILE* f = std::fopen(h.c_str(), "w");
    std::fputs("#define PSX_OVERLAY_CODEGEN_HASH 0x1234u\n", f);
    std::fclose(f);
    EXPECT_EQ(autocompile_check_toolchain_hash(dir, 0x1234), 1);
    EXPECT_EQ(autocompile_degraded_reason(), nullptr);
    EXPECT_EQ(autocompile_check_toolchain_hash(dir, 0x5678), 0);
    ASSERT_NE(autocompile_degraded_reason(), nullptr);
    // Both hashes are printed as eight digits, the header's first and the runtime's second.
    EXPECT_NE(std::string(autocompile_degraded_reason()).find("names codegen hash 0x00001234 but this runtime was built with 0x00005678"),
              std::string::npos);
    unlink(h.c_str());
    // A FIFO or a folder in the header's place is named at once, never
    // waited on (the FIFO has no writer) or taken as a header without a hash.
    const struct {
        bool fifo;
        const char* reason;
    } odd[] = {{true, "(it is a FIFO)"}, {false, "(it is a folder)"}};
    for (const auto& c : odd) {
        // Clears the reason left by the check before, so the one read below belongs to this entry.
        autocompile_reset();
        ASSERT_EQ(c.fifo ? mkfifo(h.c_str(), 0600) : mkdir(h.c_str(), 0700), 0);
        fennrel_test::FifoWatch watch(h);
        // A header that is absent passes with 1, as there is nothing to compare; one that is
        // present but unreadable fails with 0 and sets a reason.
        EXPECT_EQ(autocompile_check_toolchain_hash(dir, 0x1234), 0) << c.reason;
        EXPECT_FALSE(watch.stop()) << "waited on the FIFO";
        ASSERT_NE(autocompile_degraded_reason(), nullptr) << c.reason;
        const std::string why = autocompile_degraded_reason();
        EXPECT_NE(why.find(h + " cannot be read " + c.reason), std::string::npos) << why;
        if (c.fifo) unlink(h.c_str()); else rmdir(h.c_str());
    }
    rmdir(dir);
}

}  // namespace
