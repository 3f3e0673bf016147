// Replays as a player makes them: the fennrel executable, headless, on the
// padfold disc (a program that reads port 1 every field and folds the words
// into RAM). A recording from an anchor and one from power-on play back in
// sync; one record changed mid-file diverges; files that cannot be played
// are refused with their reason and status 4.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "command_output.h"
#include "config/temp_tree.h"
#include "platform/process.h"
#include "program_place.h"
#include "state/replay_format.h"

namespace {

namespace fs = std::filesystem;

std::string disc() { return std::string(FENNREL_GUEST_DIR) + "/padfold.cue"; }

struct RunResult {
    std::string out;
    int status = -1;
    int code() const { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }
};

// Runs the program in the test's folder, its cards and replays there too.
RunResult fennrel(const fennrel_test::TempTree& dir, std::vector<std::string> env, const std::vector<std::string>& args,
                  const std::string& image = disc()) {
    std::vector<std::string> argv{"timeout", "120", FENNREL_EXE, "--headless", "--memcard-dir",
                                  (dir.root() / "cards").string(), "--disc", image};
    argv.insert(argv.end(), args.begin(), args.end());
    env.push_back("PSX_REPLAY_EXIT_AT_END=1");
    RunResult r;
    r.out = fennrel_test::program_output(argv, &r.status, {env, dir.root().string()});
    return r;
}

std::string read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

#define SKIP_WITHOUT_DISC() \
    if (!fs::exists(disc())) GTEST_SKIP() << "built without the guest programs"

TEST(ReplayRun, AnchoredRecordingPlaysInSyncAndAChangedRecordDiverges) {
    SKIP_WITHOUT_DISC();
    fennrel_test::TempTree dir;
    const std::string file = (dir.root() / "anchored.psxrpl").string();
    RunResult rec = fennrel(dir,
                      {"PSX_REPLAY_RECORD_FILE=" + file, "PSX_REPLAY_RECORD_AT=40", "PSX_REPLAY_RECORD_FRAMES=90",
                       "PSX_REPLAY_TEST_INPUT_SEED=7"},
                      {});
    ASSERT_EQ(rec.code(), 0) << rec.out;
    ASSERT_NE(rec.out.find("replay_recorded: path=" + file + " frames=90"), std::string::npos) << rec.out;

    const std::string verdict = (dir.root() / "verdict.json").string();
    RunResult play = fennrel(dir, {}, {"--replay", file, "--replay-verdict", verdict});
    EXPECT_EQ(play.code(), 0) << play.out;
    EXPECT_NE(play.out.find("replay_end: frames=90 result=in_sync"), std::string::npos) << play.out;
    EXPECT_NE(read_text(verdict).find("\"result\": \"in_sync\""), std::string::npos) << read_text(verdict);

    // Record 45 pressed differently: the digest at frame 60 and the end differ.
    std::string bytes = read_text(file);
    const size_t record = bytes.size() - 12 * 90 + 12 * 44;
    ASSERT_EQ(uint8_t(bytes[record]), 45);
    bytes[record + 5] = char(uint8_t(bytes[record + 5]) ^ 0x40);  // Cross
    const std::string changed = (dir.root() / "changed.psxrpl").string();
    std::ofstream(changed, std::ios::binary) << bytes;
    // As changed, the file no longer matches its integrity digest; sealed
    // again (as a tool that edits records would), it plays and diverges.
    play = fennrel(dir, {}, {"--replay", changed});
    EXPECT_EQ(play.code(), 4) << play.out;
    EXPECT_NE(play.out.find("Replay not played: the file is damaged (its integrity digest differs)"), std::string::npos)
        << play.out;
    ASSERT_EQ(replay_file_seal(changed.c_str()), 1);
    play = fennrel(dir, {"PSX_REPLAY_VERDICT=" + verdict}, {"--replay", changed});
    EXPECT_EQ(play.code(), 3) << play.out;
    EXPECT_NE(play.out.find("replay_diverged: frame=60 parts="), std::string::npos) << play.out;
    EXPECT_NE(play.out.find("result=out_of_sync"), std::string::npos) << play.out;
    const std::string v = read_text(verdict);
    EXPECT_NE(v.find("\"result\": \"diverged\""), std::string::npos) << v;
    EXPECT_NE(v.find("\"first_divergence_frame\": 60"), std::string::npos) << v;
}

TEST(ReplayRun, PowerOnRecordingPlaysInSync) {
    SKIP_WITHOUT_DISC();
    fennrel_test::TempTree dir;
    RunResult rec = fennrel(dir, {"PSX_REPLAY_RECORD_BOOT=1", "PSX_REPLAY_RECORD_FRAMES=100", "PSX_REPLAY_TEST_INPUT_SEED=11"},
                      {});
    ASSERT_EQ(rec.code(), 0) << rec.out;
    EXPECT_NE(rec.out.find("power_on=1"), std::string::npos) << rec.out;
    std::string file;
    for (const auto& e : fs::directory_iterator(dir.root() / "cards" / "replays")) file = e.path().string();
    ASSERT_NE(file.find("-boot-"), std::string::npos) << file;
    EXPECT_NE(read_text(file).find("input_seed=11"), std::string::npos);
    RunResult play = fennrel(dir, {}, {"--replay", file});
    EXPECT_EQ(play.code(), 0) << play.out;
    EXPECT_NE(play.out.find("power_on=1"), std::string::npos) << play.out;
    EXPECT_NE(play.out.find("replay_end: frames=100 result=in_sync"), std::string::npos) << play.out;
}

// A recording from power-on into a file of the tool's choosing: with
// PSX_REPLAY_RECORD_FILE beside PSX_REPLAY_RECORD_BOOT the boot recording
// goes into that file (the two took the one recording session between them,
// and nothing was recorded, with status 5 and no line saying why); a
// PSX_REPLAY_RECORD_AT beside them is named as not used.
TEST(ReplayRun, PowerOnRecordingIntoANamedFile) {
    SKIP_WITHOUT_DISC();
    fennrel_test::TempTree dir;
    const fs::path named = dir.root() / "named.psxrpl";
    RunResult rec = fennrel(dir,
                            {"PSX_REPLAY_RECORD_BOOT=1", "PSX_REPLAY_RECORD_FILE=" + named.string(),
                             "PSX_REPLAY_RECORD_AT=5", "PSX_REPLAY_RECORD_FRAMES=60", "PSX_REPLAY_TEST_INPUT_SEED=3"},
                            {});
    ASSERT_EQ(rec.code(), 0) << rec.out;
    EXPECT_NE(rec.out.find("replay_recording: path=" + named.string() + " power_on=1"), std::string::npos) << rec.out;
    EXPECT_NE(rec.out.find("PSX_REPLAY_RECORD_AT is not used"), std::string::npos) << rec.out;
    ASSERT_TRUE(fs::is_regular_file(named)) << rec.out;
    EXPECT_TRUE(!fs::exists(dir.root() / "cards" / "replays") || fs::is_empty(dir.root() / "cards" / "replays"))
        << "no second, unnamed recording";
    RunResult play = fennrel(dir, {}, {"--replay", named.string()});
    EXPECT_EQ(play.code(), 0) << play.out;
    EXPECT_NE(play.out.find("replay_end: frames=60 result=in_sync"), std::string::npos) << play.out;
    // A named file that is taken (the recording just made, a folder) is
    // never replaced: the run says why, names the path, and ends with 5.
    const std::string kept = read_text(named);
    const fs::path folder = dir.root() / "folder.psxrpl";
    fs::create_directory(folder);
    const struct {
        const char* name;
        fs::path target;
        const char* start;
        std::string reason;
    } taken[] = {
        {"file, from power-on", named, "PSX_REPLAY_RECORD_BOOT=1",
         "the file is already there (a recording never replaces a file)"},
        {"file, from a frame", named, "PSX_REPLAY_RECORD_AT=5",
         "the file is already there (a recording never replaces a file)"},
        {"folder, from power-on", folder, "PSX_REPLAY_RECORD_BOOT=1", "it is a folder"},
    };
    for (const auto& c : taken) {
        SCOPED_TRACE(c.name);
        RunResult again = fennrel(
            dir, {c.start, "PSX_REPLAY_RECORD_FILE=" + c.target.string(), "PSX_REPLAY_RECORD_FRAMES=20"}, {});
        EXPECT_EQ(again.code(), 5) << again.out;
        EXPECT_NE(again.out.find("Replay not recorded: " + c.reason + " (" + c.target.string() + ")"),
                  std::string::npos)
            << again.out;
        EXPECT_EQ(read_text(named), kept) << "the recording already there is left whole";
    }
}

// The build's demo disc (boot file FNRL_000.01, serial FNRL-00001) recorded from power-on
// until its program ends: the recording ends with the program, and its
// playback reaches the same end and is compared there, in sync.
TEST(ReplayRun, DemoDiscRecordedUntilItsProgramEndsPlaysInSync) {
    const std::string demo = std::string(FENNREL_GUEST_DIR) + "/demo.cue";
    if (!fs::exists(demo)) GTEST_SKIP() << "built without the guest programs";
    fennrel_test::TempTree dir;
    const fs::path times = dir.root() / "times.csv";
    RunResult rec = fennrel(dir, {"PSX_REPLAY_RECORD_BOOT=1", "PSX_REPLAY_FRAME_TIMES=" + times.string()}, {}, demo);
    ASSERT_EQ(rec.code(), 0) << rec.out;
    const size_t at = rec.out.find("replay_recorded: path=");
    ASSERT_NE(at, std::string::npos) << rec.out;
    const unsigned frames = unsigned(std::stoul(rec.out.substr(rec.out.find(" frames=", at) + 8)));
    // The frame-times file, written at the exit: one row a vertical blank
    // (the first one starts the clock), the replay's state (2, recording)
    // and the guest cycles of an NTSC field.
    {
        std::ifstream in(times);
        std::string line;
        ASSERT_TRUE(std::getline(in, line)) << "no frame-times file";
        EXPECT_EQ(line, "vblank,us,state,cycles,pal");
        unsigned rows = 0, recording = 0;
        while (std::getline(in, line)) {
            ++rows;
            unsigned long long index = 0, us = 0, cycles = 0;
            unsigned state = 0, pal = 9;
            ASSERT_EQ(std::sscanf(line.c_str(), "%llu,%llu,%u,%llu,%u", &index, &us, &state, &cycles, &pal), 5) << line;
            EXPECT_EQ(index, rows - 1);
            EXPECT_EQ(pal, 0u);
            EXPECT_GT(cycles, 500000u) << line;
            recording += state == 2;
        }
        EXPECT_EQ(rows + 1, frames) << "one row a vertical blank after the first";
        EXPECT_GT(recording, 0u);
    }
    std::string file;
    for (const auto& e : fs::directory_iterator(dir.root() / "cards" / "replays")) file = e.path().string();
    EXPECT_NE(read_text(file).find("FNRL-00001"), std::string::npos) << "the disc's boot serial in its identity";
    const std::string verdict = (dir.root() / "verdict.json").string();
    RunResult play = fennrel(dir, {}, {"--replay", file, "--replay-verdict", verdict}, demo);
    EXPECT_EQ(play.code(), 0) << play.out;
    EXPECT_NE(play.out.find(" result=in_sync "), std::string::npos) << play.out;
    EXPECT_NE(read_text(verdict).find("\"result\": \"in_sync\""), std::string::npos) << read_text(verdict);
}

// A verdict file with no replay to judge is named by the road it came by
// (the flag or its switch), and no verdict is written; a replay from the
// switch is judged as one from the flag.
TEST(ReplayRun, AVerdictWithoutAReplayIsNamed) {
    const std::string demo = std::string(FENNREL_GUEST_DIR) + "/demo.cue";
    if (!fs::exists(demo)) GTEST_SKIP() << "built without the guest programs";
    fennrel_test::TempTree dir;
    const std::string file = (dir.root() / "boot.psxrpl").string();
    RunResult rec = fennrel(dir, {"PSX_REPLAY_RECORD_BOOT=1", "PSX_REPLAY_RECORD_FILE=" + file}, {}, demo);
    ASSERT_EQ(rec.code(), 0) << rec.out;
    const std::string verdict = (dir.root() / "verdict.json").string();
    const struct {
        const char* name;
        std::vector<std::string> env;
        std::vector<std::string> args;
        const char* line;  // null: no such line, and the verdict is written
    } cases[] = {
        {"flag alone", {}, {"--replay-verdict", verdict},
         "fennrel: --replay-verdict needs --replay FILE; no verdict is written\n"},
        {"switch alone", {"PSX_REPLAY_VERDICT=" + verdict}, {},
         "fennrel: PSX_REPLAY_VERDICT needs --replay FILE; no verdict is written\n"},
        {"replay from the switch", {"PSX_REPLAY_FILE=" + file}, {"--replay-verdict", verdict}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(verdict);
        const RunResult run = fennrel(dir, c.env, c.args, demo);
        EXPECT_EQ(run.code(), 0) << run.out;
        if (c.line) {
            EXPECT_NE(run.out.find(c.line), std::string::npos) << run.out;
            EXPECT_FALSE(fs::exists(verdict));
        } else {
            EXPECT_EQ(run.out.find("needs --replay FILE"), std::string::npos) << run.out;
            EXPECT_NE(read_text(verdict).find("\"result\": \"in_sync\""), std::string::npos) << read_text(verdict);
        }
    }
}

// Replay requests that cannot be served say so in one line and end with the
// replay's "not played" status, without blocking: a named pipe or a folder
// given as the replay, a verdict into a folder that is not there, a program
// that ends before its first vertical blank.
TEST(ReplayRun, RequestsThatCannotBeServedSaySoAndEndWithTheirStatus) {
    SKIP_WITHOUT_DISC();
    const std::string hello = std::string(FENNREL_GUEST_DIR) + "/hello.rom";
    if (!fs::exists(hello)) GTEST_SKIP() << "built without the guest programs";
    fennrel_test::TempTree dir;
    const std::string file = (dir.root() / "a.psxrpl").string();
    RunResult rec = fennrel(dir,
                            {"PSX_REPLAY_RECORD_FILE=" + file, "PSX_REPLAY_RECORD_AT=40", "PSX_REPLAY_RECORD_FRAMES=20"}, {});
    ASSERT_EQ(rec.code(), 0) << rec.out;
    const fs::path pipe = dir.root() / "pipe.psxrpl";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    fs::create_directory(dir.root() / "folder.psxrpl");
    const std::string verdict = (dir.root() / "v.json").string();
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::string line;
        bool verdict_written;
    } cases[] = {
        {"named pipe", {"--replay", pipe.string(), "--replay-verdict", verdict},
         "Replay not played: it is not a regular file", true},
        {"folder", {"--replay", (dir.root() / "folder.psxrpl").string(), "--replay-verdict", verdict},
         "Replay not played: it is a folder, not a replay file", true},
        {"verdict folder missing", {"--replay", file, "--replay-verdict", (dir.root() / "none" / "v.json").string()},
         "Replay not played: the verdict's folder does not exist", false},
        // The hello boot ROM alone (no disc): one line of TTY, then its end.
        {"program ended first", {"--replay", file, "--replay-verdict", verdict, "--bios", hello},
         "Replay not played: the program ended before its first frame", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(verdict);
        RunResult play;
        if (std::string(c.name) == "program ended first") {
            std::vector<std::string> argv{"timeout", "120", FENNREL_EXE, "--headless", "--memcard-dir",
                                          (dir.root() / "cards").string()};
            argv.insert(argv.end(), c.args.begin(), c.args.end());
            play.out = fennrel_test::program_output(argv, &play.status,
                                                    {{"PSX_REPLAY_EXIT_AT_END=1"}, dir.root().string()});
            EXPECT_NE(play.out.find("tty: hello from the guest"), std::string::npos) << play.out;
        } else {
            play = fennrel(dir, {}, c.args);
        }
        EXPECT_EQ(play.code(), 4) << play.out;
        EXPECT_NE(play.out.find(c.line), std::string::npos) << play.out;
        EXPECT_EQ(play.out.find("replay: verdict not written"), std::string::npos) << play.out;
        const std::string v = read_text(verdict);
        if (c.verdict_written) {
            EXPECT_NE(v.find("\"result\": \"failed\""), std::string::npos) << v;
        } else {
            EXPECT_FALSE(fs::exists(dir.root() / "none")) << "no folder is made for the verdict";
        }
    }
}

// A recording still going when the run is ended from outside (the exit
// timer, SIGINT) is saved up to the last frame boundary, where its end
// checkpoint stands: its playback ends there, in sync.
TEST(ReplayRun, RecordingEndedWithTheRunPlaysInSync) {
    SKIP_WITHOUT_DISC();
    for (const bool signal : {false, true}) {
        SCOPED_TRACE(signal ? "SIGINT" : "PSX_EXIT_AFTER_MS");
        fennrel_test::TempTree dir;
        const std::vector<std::string> env{"PSX_REPLAY_RECORD_BOOT=1", "PSX_REPLAY_TEST_INPUT_SEED=7"};
        std::string out;
        if (!signal) {
            RunResult rec = fennrel(dir, {env[0], env[1], "PSX_EXIT_AFTER_MS=1500"}, {});
            ASSERT_EQ(rec.code(), 0) << rec.out;
            out = rec.out;
        } else {
            const fs::path log = dir.root() / "rec.log";
            std::vector<std::string> with_reports = env;
            with_reports.push_back("PSX_FRAME_REPORT_MS=100");
            const pid_t pid = pid_t(fennrel_test::spawn_to_file(
                {FENNREL_EXE, "--headless", "--memcard-dir", (dir.root() / "cards").string(), "--disc", disc()},
                {with_reports, dir.root().string()}, log.string()));
            ASSERT_GT(pid, 0);
            // Interrupted once the recording has run a while (two frame
            // reports after it began): any moment past its start will do.
            bool recording = false;
            for (int i = 0; i < 12000 && !recording; ++i) {
                const std::string text = read_text(log);
                const size_t at = text.find("replay_recording: path=");
                const size_t first = at == std::string::npos ? at : text.find("fennrel: frames=", at);
                recording = first != std::string::npos && text.find("fennrel: frames=", first + 1) != std::string::npos;
                if (!recording) usleep(10000);
            }
            ::kill(pid, SIGINT);
            int status = 0;
            ASSERT_EQ(::waitpid(pid, &status, 0), pid);
            out = read_text(log);
            ASSERT_TRUE(recording) << out;
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
        }
        ASSERT_NE(out.find("replay_recorded: path="), std::string::npos) << out;
        std::string file;
        for (const auto& e : fs::directory_iterator(dir.root() / "cards" / "replays"))
            if (e.path().string().find(".partial.") == std::string::npos) file = e.path().string();
        ASSERT_FALSE(file.empty());
        const std::string verdict = (dir.root() / "verdict.json").string();
        RunResult play = fennrel(dir, {}, {"--replay", file, "--replay-verdict", verdict});
        EXPECT_EQ(play.code(), 0) << play.out;
        EXPECT_NE(play.out.find(" result=in_sync "), std::string::npos) << play.out;
        EXPECT_NE(read_text(verdict).find("\"result\": \"in_sync\""), std::string::npos) << read_text(verdict);
    }
}

// A FIFO put where a recording is to be saved while it runs: the save is
// refused, and the run's end (exit at end) says the recording is not saved,
// with status 5, instead of waiting at the FIFO for a writer. Run under
// `timeout`, so a run that waits fails here (status 124) rather than hangs.
TEST(ReplayRun, AFifoPutWhereARecordingIsSavedEndsTheRunNotSaved) {
    SKIP_WITHOUT_DISC();
    const struct {
        const char* name;
        std::vector<std::string> env;
    } cases[] = {
        {"from an anchor", {"PSX_REPLAY_RECORD_AT=40", "PSX_REPLAY_RECORD_FRAMES=120"}},
        {"from power-on", {"PSX_REPLAY_RECORD_BOOT=1", "PSX_REPLAY_RECORD_FRAMES=120"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fennrel_test::TempTree dir;
        const fs::path file = dir.root() / "rec.psxrpl";
        const fs::path log = dir.root() / "rec.log";
        std::vector<std::string> env = c.env;
        env.push_back("PSX_REPLAY_RECORD_FILE=" + file.string());
        env.push_back("PSX_REPLAY_EXIT_AT_END=1");
        const pid_t pid = pid_t(fennrel_test::spawn_to_file({"timeout", "120", FENNREL_EXE, "--headless", "--memcard-dir",
                                                             (dir.root() / "cards").string(), "--disc", disc()},
                                                            {env, dir.root().string()}, log.string()));
        ASSERT_GT(pid, 0);
        // The FIFO goes in once the recording has begun (its path checked).
        bool recording = false;
        for (int i = 0; i < 12000 && !recording; ++i) {
            recording = read_text(log).find("replay_recording: path=") != std::string::npos;
            if (!recording) usleep(10000);
        }
        const bool made = recording && ::mkfifo(file.c_str(), 0600) == 0;
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        const std::string out = read_text(log);
        ASSERT_TRUE(made) << out;
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 5) << "status " << status << "\n" << out;
        EXPECT_NE(out.find("fennrel: replay " + file.string() + " is not a saved recording (it is a FIFO)"),
                  std::string::npos)
            << out;
        struct stat st {};
        EXPECT_TRUE(::lstat(file.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) << "the FIFO is left as it was";
    }
}

TEST(ReplayRun, FilesThatCannotBePlayedAreRefusedWithTheirReason) {
    SKIP_WITHOUT_DISC();
    fennrel_test::TempTree dir;
    const std::string file = (dir.root() / "a.psxrpl").string();
    RunResult rec = fennrel(dir,
                      {"PSX_REPLAY_RECORD_FILE=" + file, "PSX_REPLAY_RECORD_AT=40", "PSX_REPLAY_RECORD_FRAMES=20"}, {});
    ASSERT_EQ(rec.code(), 0) << rec.out;
    const std::string bytes = read_text(file);
    const std::string verdict = (dir.root() / "v.json").string();
    const struct {
        const char* name;
        std::string content;
        std::string reason;
    } cases[] = {
        {"truncated", bytes.substr(0, bytes.size() - 1), "file size"},
        {"wrong tag", [&] {
             std::string b = bytes;
             b[28] = '\x99';  // the first entry's tag: an unknown identity tag
             return b;
         }(), "unsupported identity/marker tag"},
        {"missing", "", "cannot open the file"},
        // The middle of the file is the thumbnail: no part of a replay is
        // outside its integrity digest.
        {"damaged thumbnail", [&] {
             std::string b = bytes;
             b[b.size() / 2] = char(b[b.size() / 2] ^ 0x5A);
             return b;
         }(), "the file is damaged (its integrity digest differs)"},
        {"damaged record", [&] {
             std::string b = bytes;
             b[b.size() - 3] = char(b[b.size() - 3] ^ 0x01);
             return b;
         }(), "the file is damaged (its integrity digest differs)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = (dir.root() / (std::string(c.name) + ".psxrpl")).string();
        if (!c.content.empty()) std::ofstream(path, std::ios::binary) << c.content;
        RunResult play = fennrel(dir, {"PSX_REPLAY_VERDICT=" + verdict}, {"--replay", path});
        EXPECT_EQ(play.code(), 4) << play.out;
        EXPECT_NE(play.out.find("Replay not played: " + c.reason), std::string::npos) << play.out;
        const std::string v = read_text(verdict);
        EXPECT_NE(v.find("\"result\": \"failed\""), std::string::npos) << v;
        EXPECT_NE(v.find("\"reason\": \"" + c.reason + "\""), std::string::npos) << v;
    }
    // Another disc image (one byte of its track changed) refuses the replay.
    std::string track = read_text(std::string(FENNREL_GUEST_DIR) + "/padfold.bin");
    track[track.size() - 1] = char(track[track.size() - 1] ^ 1);
    std::ofstream(dir.root() / "padfold.bin", std::ios::binary) << track;
    fs::copy_file(disc(), dir.root() / "padfold.cue");
    std::vector<std::string> argv{"timeout", "120", FENNREL_EXE, "--headless", "--memcard-dir",
                                  (dir.root() / "cards").string(), "--disc", (dir.root() / "padfold.cue").string(),
                                  "--replay", file};
    int status = 0;
    const std::string out =
        fennrel_test::program_output(argv, &status, {{"PSX_REPLAY_EXIT_AT_END=1"}, dir.root().string()});
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 4) << out;
    EXPECT_NE(out.find("Replay not played: it was recorded on a different game or disc image"), std::string::npos)
        << out;
}

}  // namespace

namespace {

// A replay recorded on padfold plays in sync on a copy whose cue sheet and
// track file have other names: the disc is its track data.
TEST(ReplayRun, ACopyWithRenamedFilesIsTheSameDisc) {
    SKIP_WITHOUT_DISC();
    fennrel_test::TempTree dir;
    const std::string file = (dir.root() / "r.psxrpl").string();
    RunResult rec = fennrel(dir,
                      {"PSX_REPLAY_RECORD_FILE=" + file, "PSX_REPLAY_RECORD_AT=40", "PSX_REPLAY_RECORD_FRAMES=20"}, {});
    ASSERT_EQ(rec.code(), 0) << rec.out;
    fs::create_directory(dir.root() / "copy");
    fs::copy_file(std::string(FENNREL_GUEST_DIR) + "/padfold.bin", dir.root() / "copy" / "Pad Fold (Track 1).bin");
    std::string sheet = read_text(disc());
    const size_t at = sheet.find("\"padfold.bin\"");
    ASSERT_NE(at, std::string::npos) << sheet;
    sheet.replace(at, 13, "\"Pad Fold (Track 1).bin\"");
    std::ofstream(dir.root() / "copy" / "Pad Fold.cue", std::ios::binary) << sheet;
    const std::string verdict = (dir.root() / "v.json").string();
    RunResult play = fennrel(dir, {}, {"--replay", file, "--replay-verdict", verdict},
                             (dir.root() / "copy" / "Pad Fold.cue").string());
    EXPECT_EQ(play.code(), 0) << play.out;
    EXPECT_NE(play.out.find(" result=in_sync "), std::string::npos) << play.out;
    EXPECT_EQ(play.out.find("different game or disc image"), std::string::npos) << play.out;
}

// One disc whichever of its files starts the run: a replay recorded on the
// sheet plays on its track file (the run mounts the sheet for it) and back;
// a recording that names the disc by its image alone, as a disc chosen by
// its .bin was named before, plays on the sheet.
TEST(ReplayRun, TheSameDiscChosenByItsSheetOrItsTrackFile) {
    SKIP_WITHOUT_DISC();
    fennrel_test::TempTree dir;
    const std::string bin = std::string(FENNREL_GUEST_DIR) + "/padfold.bin";
    fs::create_directory(dir.root() / "lone");
    fs::copy_file(bin, dir.root() / "lone" / "padfold.bin");
    const struct {
        const char* what;
        std::string recorded_on, played_on;
    } runs[] = {
        {"sheet to track file", disc(), bin},
        {"track file to sheet", bin, disc()},
        {"image alone to sheet", (dir.root() / "lone" / "padfold.bin").string(), disc()},
    };
    int n = 0;
    for (const auto& r : runs) {
        const std::string file = (dir.root() / ("r" + std::to_string(n++) + ".psxrpl")).string();
        RunResult rec = fennrel(
            dir, {"PSX_REPLAY_RECORD_FILE=" + file, "PSX_REPLAY_RECORD_AT=40", "PSX_REPLAY_RECORD_FRAMES=10"}, {},
            r.recorded_on);
        ASSERT_EQ(rec.code(), 0) << r.what << "\n" << rec.out;
        RunResult play = fennrel(dir, {}, {"--replay", file}, r.played_on);
        EXPECT_EQ(play.code(), 0) << r.what << "\n" << play.out;
        EXPECT_NE(play.out.find(" result=in_sync "), std::string::npos) << r.what << "\n" << play.out;
        EXPECT_EQ(play.out.find("different game or disc image"), std::string::npos) << r.what << "\n" << play.out;
    }
}

// The rollback self-check on the padfold disc: the first window (armed at
// frame 900) passes, and with a fault injected after pass 1 it reports one
// cold mismatch at span/2 in ram and still passes. The run is ended by a short
// replay recording after the window.
TEST(SelfCheckRun, FirstWindowPassesAndAnInjectedFaultIsCaught) {
    SKIP_WITHOUT_DISC();
    fennrel_test::TempTree dir;
    const RunResult r = fennrel(dir,
                                {"PSX_RB_SELFCHECK=1", "PSX_RB_SELFCHECK_FAULT=1",
                                 "PSX_REPLAY_RECORD_FILE=" + (dir.root() / "end.psxrpl").string(),
                                 "PSX_REPLAY_RECORD_AT=1120", "PSX_REPLAY_RECORD_FRAMES=2"},
                                {});
    EXPECT_EQ(r.code(), 0) << r.out;
    EXPECT_NE(r.out.find("fennrel: selfcheck enabled interval=600 span=32 fault=1 prime=1"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("fennrel: selfcheck win#1 fault injected idx=16\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("fennrel: selfcheck win#1 COLD idx=16 parts=ram "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("fennrel: selfcheck win#1 PASS warm-resim(#2vs#3) 32/32; cold(#1vs#2) mismatched=1/32; "
                         "restore-drift 0/32 (pass=1 fail=0)"),
              std::string::npos)
        << r.out;
}

}  // namespace
