// `fennrel --headless --disc demo.cue` in the reference-timing profile: a
// route and every model switch. Each model names itself, the demo runs to
// its end through the reference GPU's FIFO and raster path.
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "core/checksums.h"

#include "command_output.h"
#include "guest_run.h"
#include "platform/process.h"
#include "program_place.h"
#include "slot_save_run.h"
#include "temp_folder.h"

namespace {

// A digital-pad route of `frames` frames with nothing pressed. The first
// form leaves the port to the game; the third (`owned`) owns port 1, as a
// capture folder's observer needs: the demo's pad then stays digital.
std::string write_route(const std::filesystem::path& dir, uint32_t frames, bool owned) {
    const std::string path = (dir / (owned ? "owned.route" : "idle.route")).string();
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return "";
    auto put32 = [&](uint32_t v) {
        const unsigned char b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
        std::fwrite(b, 1, 4, f);
    };
    std::fwrite(owned ? "PSXRTI3" : "PSXRTI1", 1, 8, f);
    // Version, record size, frames, start (and, in the third form, no extensions).
    for (uint32_t v : {owned ? 3u : 1u, 8u, frames, 0u}) put32(v);
    if (owned) put32(0);
    for (uint32_t i = 0; i < frames; ++i) {
        put32(i + 1);
        put32(0xFFFFu);  // buttons active-low, then two zero bytes
    }
    std::fclose(f);
    return path;
}
std::string write_idle_route(const std::filesystem::path& dir, uint32_t frames) {
    return write_route(dir, frames, false);
}
std::string write_owned_route(const std::filesystem::path& dir, uint32_t frames) {
    return write_route(dir, frames, true);
}

std::string slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

std::string sha256_hex(const std::string& bytes) {
    unsigned char d[32];
    psx_sha256_compute(bytes.data(), bytes.size(), d);
    char hex[65];
    for (int i = 0; i < 32; ++i) std::snprintf(hex + 2 * i, 3, "%02x", d[i]);
    return hex;
}

// The text value of a manifest member ("" when absent).
std::string member(const std::string& json, const std::string& name) {
    std::smatch m;
    if (!std::regex_search(json, m, std::regex("\"" + name + "\": (\"([^\"]*)\"|[0-9]+)"))) return "";
    return m[2].matched ? m[2].str() : m[1].str();
}

// Every model switch of the profile, beside the route.
std::vector<std::string> source_profile_env(const std::string& route) {
    return {"PSX_INPUT_ROUTE_FILE=" + route, "PSX_GPU_DMA_MODEL=octoshock-2.2.2-bounded-quad",
            "PSX_INPUT_ROUTE_FIELD_MODEL=octoshock-2.2.2-ntsc-raster", "PSX_MDEC_SOURCE_MODEL=octoshock-2.3",
            "PSX_SPU_KEYOFF_MODEL=octoshock-1.11.9", "PSX_TIMER1_MODEL=octoshock-2.2.2",
            "PSX_INPUT_ROUTE_DMA_MODEL=octoshock-2.2.2-otc"};
}

// Its waits on I_STAT are skipped as on the plain path, to the end the
// read-by-read run reaches (output, cycles, RAM, instructions).
TEST(SourceProfileProgram, DemoRunsToTheEndUnderEveryModel) {
    const std::string disc = std::string(FENNREL_GUEST_DIR) + "/demo.cue";
    SKIP_WITHOUT_GUEST_ROM(disc);
    fennrel_test::TempFolder dir("source_profile_");
    const std::string route = write_idle_route(dir.path(), 3000);
    ASSERT_FALSE(route.empty());
    int status = 0;
    const std::string out = guest_run::fennrel_output(source_profile_env(route), {"--disc", disc}, &status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    for (const char* line : {"fennrel: reference GPU timing model on", "fennrel: MDEC source timing model octoshock-2.3",
                             "fennrel: SPU source mode: keys at the sample end, key-off rule octoshock-1.11.9",
                             "[source-gpu-service] first quad at ", "tty: demo done", "final RAM crc32"})
        EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
    const unsigned long long skips = guest_run::number_after(out, "poll skip ");
    EXPECT_GT(skips, 0ull) << out;
    EXPECT_NE(skips, ~0ull) << out;

    std::vector<std::string> env = source_profile_env(route);
    env.push_back("PSX_POLL_SKIP=0");
    int status_off = 0;
    const std::string off = guest_run::fennrel_output(env, {"--disc", disc}, &status_off);
    EXPECT_TRUE(WIFEXITED(status_off) && WEXITSTATUS(status_off) == 0) << off;
    EXPECT_NE(off.find("poll skip 0 time(s)"), std::string::npos) << off;
    EXPECT_EQ(guest_run::end_lines(out), guest_run::end_lines(off));
}

// The GPU test program, which waits for the GPU as a game does before each
// read-back, sees every drawn pixel through the reference FIFO, raster path
// and GPUSTAT timing, as it does on the plain path.
TEST(SourceProfileProgram, GpuTestReadsBackWhatItDrewUnderEveryModel) {
    const std::string rom = guest_run::rom_path("gputest");
    SKIP_WITHOUT_GUEST_ROM(rom);
    fennrel_test::TempFolder dir("source_gputest_");
    const std::string route = write_idle_route(dir.path(), 1200);
    ASSERT_FALSE(route.empty());
    int status = 0;
    const std::string out = guest_run::fennrel_output(source_profile_env(route), guest_run::bios_args(rom), &status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    EXPECT_NE(out.find("fennrel: reference GPU timing model on"), std::string::npos) << out;
    EXPECT_EQ(out.find("tty: FAIL"), std::string::npos) << out;
    EXPECT_NE(out.find("tty: DONE passed=65 failed=0"), std::string::npos) << out;
}

// The run's closing figures: guest cycles and the RAM's crc32.
std::string closing_figures(const std::string& out) {
    std::smatch a, b;
    if (!std::regex_search(out, a, std::regex("guest ended \\(v0=0x[0-9A-F]{8}\\) after [0-9]+ cycles")) ||
        !std::regex_search(out, b, std::regex("final RAM crc32 [0-9a-f]{8}")))
        return "";
    return a[0].str() + " / " + b[0].str();
}

// The output of `argv` run with `--debug-port 0`, saving a state into slot
// 0 over the port when the line `at` is printed.
std::string run_saving_at(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                          const std::string& cwd, const std::string& at) {
    fennrel::platform::SpawnOptions options;
    options.env = env;
    options.cwd = cwd;
    options.max_line = size_t(1) << 24;
    bool asked = false;
    std::string out = fennrel_test::run_saving_slot_on(argv, options, at, &asked);
    EXPECT_TRUE(asked) << "the line \"" << at << "\" never came\n" << out;
    return out;
}

// A program run under every model with its memory cards and states in a
// test's folder: once saving a state into slot 0 as it prints a line, then
// started again from that state.
struct SlotZeroRuns {
    std::string route, dir;
    std::vector<std::string> argv;

    SlotZeroRuns(const std::filesystem::path& folder, const std::vector<std::string>& args)
        : route(write_idle_route(folder, 3000)), dir(folder.string()) {
        const std::string cards = (folder / "cards").string();
        std::filesystem::create_directories(cards);
        argv = {FENNREL_EXE, "--headless", "--memcard-dir", cards};
        argv.insert(argv.end(), args.begin(), args.end());
    }
    std::string saving_at(const std::string& at) const {
        return run_saving_at(argv, source_profile_env(route), dir, at);
    }
    std::string resumed(const std::vector<std::string>& extra_env, int* status) const {
        std::vector<std::string> env = source_profile_env(route);
        env.push_back("PSX_LOAD_SLOT=0");
        env.insert(env.end(), extra_env.begin(), extra_env.end());
        return fennrel_test::program_output(argv, status, {env, dir});
    }
};

// The program saved into slot 0 as it prints `at` reaches `done`; started
// from that state it skips `before` (a line printed before the save),
// reaches `done` again and ends with the same closing figures, which are
// returned ("" when a run failed).
std::string expect_resumed_as_unbroken(const SlotZeroRuns& runs, const std::string& at, const std::string& before,
                                       const std::string& done) {
    const std::string first = runs.saving_at(at);
    EXPECT_NE(first.find("savestate: SAVED slot 0"), std::string::npos) << first;
    EXPECT_NE(first.find(done), std::string::npos) << first;
    const std::string want = closing_figures(first);
    EXPECT_NE(want, "") << first;
    int status = -1;
    const std::string out = runs.resumed({}, &status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    EXPECT_NE(out.find("savestate: LOADED slot 0"), std::string::npos) << out;
    EXPECT_EQ(out.find(before), std::string::npos) << out;
    EXPECT_NE(out.find(done), std::string::npos) << out;
    EXPECT_EQ(closing_figures(out), want) << out;
    return ::testing::Test::HasFailure() ? "" : want;
}

// A state saved over the debug port while the demo runs under every model
// carries the models with it: the run started from it ends as the unbroken
// run ended.
TEST(SourceProfileProgram, StateSavedMidRunEndsAsTheUnbrokenRun) {
    const std::string disc = std::string(FENNREL_GUEST_DIR) + "/demo.cue";
    SKIP_WITHOUT_GUEST_ROM(disc);
    fennrel_test::TempFolder dir("source_profile_state_");
    const SlotZeroRuns runs(dir.path(), {"--disc", disc});
    ASSERT_FALSE(runs.route.empty());
    // Saved once the jingle is done and the picture begins: the second run
    // does not print it again.
    const std::string want = expect_resumed_as_unbroken(runs, "tty: jingle C E G C", "tty: jingle C E G C", "tty: demo done");
    ASSERT_NE(want, "");

    // The negative control: the raster clock one cycle on after the same
    // load, and the run no longer ends as the unbroken run did.
    int status = -1;
    const std::string perturbed = runs.resumed({"PSX_TAS_PERTURB_RESTORE=raster_cycle"}, &status);
    EXPECT_NE(perturbed.find("savestate: LOADED slot 0"), std::string::npos) << perturbed;
    EXPECT_NE(perturbed.find("[tas-stateio] negative control: raster.cycle -> "), std::string::npos) << perturbed;
    EXPECT_NE(closing_figures(perturbed), want) << perturbed;
}

// The SPU's reference reverb in a save state: spurev saved while its
// network writes the work area (its input and output histories full) and
// started again from that state passes every check and ends as the
// unbroken run did.
TEST(SourceProfileProgram, StateSavedInTheReverbWindowEndsAsTheUnbrokenRun) {
    const std::string rom = std::string(FENNREL_GUEST_DIR) + "/spurev.rom";
    SKIP_WITHOUT_GUEST_ROM(rom);
    fennrel_test::TempFolder dir("source_profile_reverb_state_");
    const SlotZeroRuns runs(dir.path(), {"--bios", rom});
    ASSERT_FALSE(runs.route.empty());
    EXPECT_NE(expect_resumed_as_unbroken(runs, "tty: reverb writes on", "tty: spu reference test",
                                         "tty: DONE passed=17 failed=0"),
              "");
}

TEST(SourceProfileProgram, GpuModelWithoutTheRasterSelectorIsRefused) {
    const std::string disc = std::string(FENNREL_GUEST_DIR) + "/demo.cue";
    SKIP_WITHOUT_GUEST_ROM(disc);
    fennrel_test::TempFolder dir("source_profile_");
    const std::string route = write_idle_route(dir.path(), 10);
    int status = 0;
    const std::string out = guest_run::fennrel_output(
        {"PSX_INPUT_ROUTE_FILE=" + route, "PSX_GPU_DMA_MODEL=octoshock-2.2.2-bounded-quad"}, {"--disc", disc},
        &status);
    EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    EXPECT_NE(out.find("source GPU model requires the source NTSC raster selector"), std::string::npos) << out;
    EXPECT_EQ(out.find("tty: fennrel demo"), std::string::npos) << out;
}

// The demo under the whole profile with an owned route, for the probes
// and TAS saves of its frame returns.
class SourceCaptureProgram : public ::testing::Test {
protected:
    void SetUp() override {
        SKIP_WITHOUT_GUEST_ROM(disc_);
        route_ = write_owned_route(dir_.path(), 3000);
        ASSERT_FALSE(route_.empty());
    }
    // A run with the capture folder `cap` (none when empty) and `extra`
    // switches; `args` before the disc.
    std::string run(const std::filesystem::path& cap, const std::vector<std::string>& extra, int* status,
                    std::vector<std::string> args = {}) const {
        std::vector<std::string> env = source_profile_env(route_);
        if (!cap.empty()) {
            std::filesystem::create_directories(cap);
            env.push_back("PSX_INPUT_ROUTE_CAPTURE_DIR=" + cap.string());
        }
        env.insert(env.end(), extra.begin(), extra.end());
        args.insert(args.end(), {"--disc", disc_});
        return guest_run::fennrel_output(env, args, status);
    }
    std::filesystem::path path(const char* name) const { return dir_.path() / name; }
    const std::string disc_ = std::string(FENNREL_GUEST_DIR) + "/demo.cue";
    fennrel_test::TempFolder dir_{"source_capture_program_"};
    std::string route_;
};

// The CPU return probe in the program: each frame return of the reference
// GPU is a CPU boundary of the interpreted demo, so returns 1 to 5 are
// written, one row a field apart, and return 6 ends the run.
TEST_F(SourceCaptureProgram, ReturnProbeWritesReturnsOneToFiveAndSixEndsTheRun) {
    const std::filesystem::path cap = path("cap");
    int status = 0;
    const std::string out = run(cap, {"PSX_SOURCE_CPU_RETURN_PROBE=1", "PSX_SOURCE_CPU_MAX_FRAMES=5"}, &status);
    ASSERT_TRUE(WIFEXITED(status)) << out;
    EXPECT_EQ(WEXITSTATUS(status), 2) << out;
    EXPECT_NE(out.find("[source-probe] return 6 is past PSX_SOURCE_CPU_MAX_FRAMES=5"), std::string::npos) << out;
    for (const char* name : {"cpu-extended.tsv", "cpu-pipeline.tsv", "dma-boundary.tsv", "gpu-clock.tsv"}) {
        const std::vector<std::string> rows = lines_of(slurp(cap / name));
        const size_t per_return = std::string(name) == "dma-boundary.tsv" ? 7 : 1;
        EXPECT_EQ(rows.size(), 1 + 5 * per_return) << name;
    }
    const std::vector<std::string> rows = lines_of(slurp(cap / "cpu-return.tsv"));
    ASSERT_EQ(rows.size(), 6u) << slurp(cap / "cpu-return.tsv");
    const std::vector<std::string> clock = lines_of(slurp(cap / "gpu-clock.tsv"));
    ASSERT_EQ(clock.size(), 6u);
    EXPECT_EQ(rows[0].rfind("frame\tpc\tcycle\tsr\tcause\tepc\tr0\t", 0), 0u);
    unsigned long long last = 0;
    for (uint32_t n = 1; n <= 5; ++n) {
        unsigned frame = 0, pc = 0;
        unsigned long long cycle = 0;
        ASSERT_EQ(std::sscanf(rows[n].c_str(), "%u\t%x\t%llu", &frame, &pc, &cycle), 3) << rows[n];
        EXPECT_EQ(frame, n);
        EXPECT_NE(pc, 0u) << rows[n];
        // The GPU model was served up to the return's own cycle, at scanline 256.
        unsigned clock_frame = 0;
        unsigned long long service_cycle = 0;
        ASSERT_EQ(std::sscanf(clock[n].c_str(), "%u\t%llu", &clock_frame, &service_cycle), 2) << clock[n];
        EXPECT_EQ(clock_frame, n);
        EXPECT_EQ(service_cycle, cycle) << clock[n];
        // Returns come once a field: 566,121 cycles on average, give or take one.
        if (n > 1) {
            EXPECT_NEAR(double(cycle - last), 566121.0, 2.0) << rows[n];
        }
        last = cycle;
    }
}

// A TAS save at return 4 in the program, with the run's memory cards: the
// state, both cards and the manifest, whose digests are those of the files.
// The state loads at the next start, whose first return is number 5; a
// negative control that names no model field ends the loaded run with its
// line.
TEST_F(SourceCaptureProgram, TasSaveAtReturnFourLoadsAndGoesOnAtReturnFive) {
    const std::filesystem::path cards = path("cards"), cap = path("cap"), cap2 = path("next");
    for (const auto& d : {cards, cap2}) std::filesystem::create_directories(d);
    const std::vector<std::string> args = {"--memcard-dir", cards.string()};
    int status = 0;
    std::string out =
        run(cap, {"PSX_TAS_SAVE_STATE_AT=4,x,9", "PSX_SOURCE_CPU_RETURN_PROBE=1", "PSX_SOURCE_CPU_MAX_FRAMES=5"},
            &status, args);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << out;
    const std::filesystem::path state = cap / "tas-state-000004.pst";
    EXPECT_NE(out.find("[tas-stateio] saved return 4 cycle "), std::string::npos) << out;
    EXPECT_NE(out.find("-> " + state.string()), std::string::npos) << out;
    const std::string json = slurp(state.string() + ".json");
    const std::string bytes = slurp(state);
    ASSERT_FALSE(bytes.empty()) << out;
    EXPECT_EQ(member(json, "schema"), "psx-tas-stateio-v3") << json;
    EXPECT_EQ(member(json, "frame"), "4") << json;
    EXPECT_EQ(member(json, "requested_frame"), "4") << json;
    EXPECT_EQ(member(json, "state_path"), state.string()) << json;
    EXPECT_EQ(member(json, "state_sha256"), sha256_hex(bytes)) << json;
    EXPECT_EQ(member(json, "state_bytes"), std::to_string(bytes.size())) << json;
    EXPECT_EQ(member(json, "route_sha256"), sha256_hex(slurp(route_))) << json;
    for (int card = 1; card <= 2; ++card) {
        const std::string image = slurp(state.string() + ".card" + std::to_string(card) + ".mcd");
        EXPECT_EQ(image.size(), 131072u) << card;
        EXPECT_EQ(member(json, "card" + std::to_string(card) + "_sha256"), sha256_hex(image)) << json;
    }
    // The open boot ROM's slot 0 of the demo (entry 0x80010000).
    const std::filesystem::path slot = cards / "openbios" / "state_80010000_slot00.pst";
    std::filesystem::create_directories(slot.parent_path());
    std::filesystem::copy_file(state, slot);

    // A route capture does not go on from a machine state, so the loaded run
    // saves its next return at a fixed path instead of the capture folder.
    const std::string next = (cap2 / "next.pst").string();
    out = run({}, {"PSX_LOAD_SLOT=0", "PSX_TAS_SAVE_STATE_AT=5", "PSX_TAS_SAVE_STATE_PATH=" + next}, &status, args);
    ASSERT_TRUE(WIFEXITED(status)) << out;
    EXPECT_EQ(WEXITSTATUS(status), 0) << out;
    EXPECT_NE(out.find("savestate: LOADED slot 0"), std::string::npos) << out;
    EXPECT_NE(out.find("[tas-stateio] saved return 5 cycle "), std::string::npos) << out;
    EXPECT_NE(out.find("tty: demo done"), std::string::npos) << out;
    EXPECT_EQ(member(slurp(next + ".json"), "frame"), "5") << out;

    out = run({}, {"PSX_LOAD_SLOT=0", "PSX_TAS_PERTURB_RESTORE=raster_bogus"}, &status, args);
    ASSERT_TRUE(WIFEXITED(status)) << out;
    EXPECT_EQ(WEXITSTATUS(status), 2) << out;
    EXPECT_NE(out.find("[tas-stateio] PSX_TAS_PERTURB_RESTORE=raster_bogus names no field of the running models"),
              std::string::npos)
        << out;
}

// TAS states of the boot ROM's disc wait: returns 3 and 4 fall while its
// Pause waits for the second answer (half a million cycles away at return 4),
// return 10 while a ReadN seeks to the executable's first sector. Each state,
// loaded at the next start, goes on on the drive's own schedule and ends as
// the unbroken run ended, to the cycle; the state it saves at its first
// return is the unbroken run's state of that return, byte for byte. (A load
// used to cap those waits at a few thousand cycles, as it does in a plain
// run: return 3 then ended a field early, return 4 three cycles early and
// return 10 two fields early. And the load's cycle was taken as the last
// serial-port activity, so every later state differed from the unbroken
// run's.)
TEST_F(SourceCaptureProgram, TasStatesOfTheDiscWaitEndAsTheUnbrokenRun) {
    const std::filesystem::path cards = path("cards"), cap = path("cap"), next = path("next");
    for (const auto& d : {cards, next}) std::filesystem::create_directories(d);
    const std::vector<std::string> args = {"--memcard-dir", cards.string()};
    int status = 0;
    // The demo ends long before the route's 3,000 frames: the capture is
    // incomplete (status 3), its TAS states are written all the same.
    const std::string out = run(cap, {"PSX_TAS_SAVE_STATE_AT=3,4,5,10,11"}, &status, args);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << out;
    EXPECT_NE(out.find("of the capture's 3000 frames; the capture is incomplete"), std::string::npos) << out;
    EXPECT_NE(out.find("tty: boot: FNRL_000.01"), std::string::npos) << out;
    const std::string want = closing_figures(out);
    ASSERT_NE(want, "") << out;
    auto tas_state = [&](unsigned n) {
        char name[32];
        std::snprintf(name, sizeof name, "tas-state-%06u.pst", n);
        return cap / name;
    };
    const std::filesystem::path slot = cards / "openbios" / "state_80010000_slot00.pst";
    std::filesystem::create_directories(slot.parent_path());
    for (unsigned n : {3u, 4u, 10u}) {
        SCOPED_TRACE(n);
        ASSERT_TRUE(std::filesystem::exists(tas_state(n))) << out;
        std::filesystem::copy_file(tas_state(n), slot, std::filesystem::copy_options::overwrite_existing);
        const std::string again = (next / ("after-" + std::to_string(n) + ".pst")).string();
        const std::string resumed = run(
            {}, {"PSX_LOAD_SLOT=0", "PSX_TAS_SAVE_STATE_AT=" + std::to_string(n + 1), "PSX_TAS_SAVE_STATE_PATH=" + again},
            &status, args);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << resumed;
        EXPECT_NE(resumed.find("savestate: LOADED slot 0"), std::string::npos) << resumed;
        // Loaded before the boot ROM found SYSTEM.CNF: it still reads it.
        EXPECT_NE(resumed.find("tty: boot: FNRL_000.01"), std::string::npos) << resumed;
        EXPECT_EQ(closing_figures(resumed), want) << resumed;
        const std::string saved = slurp(again + ".json"), unbroken = slurp(tas_state(n + 1).string() + ".json");
        EXPECT_EQ(member(saved, "frame"), std::to_string(n + 1)) << saved;
        EXPECT_EQ(member(saved, "cycle"), member(unbroken, "cycle")) << saved << unbroken;
        EXPECT_EQ(member(saved, "state_sha256"), member(unbroken, "state_sha256")) << saved << unbroken;
    }
}

// The device history and the survey in the program: the traces from the
// first return on, and the survey's five lines at the end, also when the
// return probe ends the run.
TEST_F(SourceCaptureProgram, DeviceHistoryAndSurveyOfTheFirstReturns) {
    const std::filesystem::path cap = path("cap");
    int status = 0;
    const std::string out = run(cap,
                                {"PSX_SOURCE_CPU_RETURN_PROBE=1", "PSX_SOURCE_CPU_MAX_FRAMES=3",
                                 "PSX_SOURCE_DEVICE_HISTORY_PROBE=1", "PSX_E_SURVEY=1"},
                                &status);
    ASSERT_TRUE(WIFEXITED(status)) << out;
    EXPECT_EQ(WEXITSTATUS(status), 2) << out;
    EXPECT_NE(out.find("[e-survey] boundaries=3 "), std::string::npos) << out;
    for (const char* line : {"[e-survey] source-dma live: upload=", "[e-survey] IRQ_TIMING transient: ",
                             "[e-survey] source-sio fsm live: ", "[e-survey] source-sio sizes: pads="})
        EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
    // The CD-ROM and SPU rows begin under return 1; the boot ROM's first
    // disc read by DMA comes before return 3.
    const struct {
        const char* file;
        const char* header;
        const char* first_row;
    } files[] = {{"cd-history.tsv", "return\tseq\tcycle\tkind\taddr\tval\tpc\t", "1\t"},
                 {"dma-history.tsv", "return\tseq\tcycle\tkind\tchannel\twords\t", "3\t0\t"},
                 {"spu-boundary.tsv", "return\tctrl\tcapture_pos\tirq_flag", "1\t"}};
    for (const auto& f : files) {
        SCOPED_TRACE(f.file);
        const std::vector<std::string> rows = lines_of(slurp(cap / f.file));
        ASSERT_GE(rows.size(), 2u);
        EXPECT_EQ(rows[0].rfind(f.header, 0), 0u) << rows[0];
        EXPECT_EQ(rows[1].rfind(f.first_row, 0), 0u) << rows[1];
    }
    // That read's start and completion on channel 3.
    const std::string dma = slurp(cap / "dma-history.tsv");
    EXPECT_NE(dma.find("\tS\t3\t"), std::string::npos) << dma;
    EXPECT_NE(dma.find("\tC\t3\t"), std::string::npos) << dma;
}

// A CPU boundary window around the first return: a row per interpreted
// instruction, the return's own boundary among them, and the MDEC section
// beside the return's rows.
TEST_F(SourceCaptureProgram, BoundaryWindowAroundTheFirstReturn) {
    auto first_return = [&](const std::filesystem::path& cap, const std::string& window) {
        std::vector<std::string> extra = {"PSX_SOURCE_CPU_RETURN_PROBE=1", "PSX_SOURCE_CPU_MAX_FRAMES=1"};
        if (!window.empty()) extra.push_back("PSX_SOURCE_CPU_BOUNDARY_WINDOW=" + window);
        int status = 0;
        const std::string out = run(cap, extra, &status);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << out;
        const std::vector<std::string> rows = lines_of(slurp(cap / "cpu-return.tsv"));
        unsigned frame = 0, pc = 0;
        unsigned long long cycle = 0;
        if (rows.size() != 2 || std::sscanf(rows[1].c_str(), "%u\t%x\t%llu", &frame, &pc, &cycle) != 3) return 0ull;
        return cycle;
    };
    const unsigned long long first = first_return(path("cap"), "");
    ASSERT_GT(first, 0u);
    const std::filesystem::path cap = path("windowed");
    EXPECT_EQ(first_return(cap, std::to_string(first - 100) + "," + std::to_string(first + 100)), first);
    const std::vector<std::string> rows = lines_of(slurp(cap / "cpu-boundary.tsv"));
    ASSERT_GT(rows.size(), 10u);
    EXPECT_EQ(rows[0].rfind("pc\tcycle\tcache_tag\tcache_active\tsr\tcause\tepc\tr0\t", 0), 0u);
    bool at_return = false;
    for (size_t i = 1; i < rows.size(); ++i) {
        unsigned pc = 0;
        unsigned long long cycle = 0;
        ASSERT_EQ(std::sscanf(rows[i].c_str(), "%x\t%llu", &pc, &cycle), 2) << rows[i];
        EXPECT_GE(cycle, first - 100);
        EXPECT_LE(cycle, first + 100);
        at_return |= cycle == first;
    }
    EXPECT_TRUE(at_return);
    const std::string mdec = slurp(cap / "mdec-boundary.bin");
    ASSERT_GE(mdec.size(), 8u);
    uint32_t head[2];
    std::memcpy(head, mdec.data(), 8);
    EXPECT_EQ(head[0], 1u);
    EXPECT_EQ(mdec.size(), 8u + head[1]);
}

// The RAM page probe in the program: a row of page hashes per return, and
// whole dumps of returns 3 and 7 whose pages hash to their rows' values.
TEST_F(SourceCaptureProgram, RamPagesAndDumpsOfTheListedReturns) {
    const std::filesystem::path cap = path("cap");
    int status = 0;
    const std::string out = run(
        cap, {"PSX_SOURCE_RAM_PAGE_PROBE=1", "PSX_SOURCE_RAM_MAX_FRAMES=7", "PSX_SOURCE_RAM_SNAPSHOT_FRAMES=3,7"},
        &status);
    ASSERT_TRUE(WIFEXITED(status)) << out;
    EXPECT_EQ(WEXITSTATUS(status), 2) << out;
    EXPECT_NE(out.find("[source-probe] return 8 is past PSX_SOURCE_RAM_MAX_FRAMES=7"), std::string::npos) << out;
    const std::vector<std::string> rows = lines_of(slurp(cap / "ram-pages.tsv"));
    ASSERT_EQ(rows.size(), 2u + 7u);
    EXPECT_EQ(rows[0], "# psx-ram-pages-v1 page_bytes=4096 ram_bytes=2097152 hash=fnv1a64");
    EXPECT_FALSE(std::filesystem::exists(cap / "ram-frame-000004.bin"));
    for (uint32_t n : {3u, 7u}) {
        SCOPED_TRACE(n);
        char name[32];
        std::snprintf(name, sizeof name, "ram-frame-%06u.bin", n);
        const std::string ram = slurp(cap / name);
        ASSERT_EQ(ram.size(), 2097152u);
        std::vector<std::string> cols;
        std::istringstream in(rows[1 + n]);
        for (std::string c; std::getline(in, c, '\t');) cols.push_back(c);
        ASSERT_EQ(cols.size(), 2u + 512u);
        EXPECT_EQ(cols[0], std::to_string(n));
        for (size_t page : {size_t(0), size_t(16), size_t(511)}) {
            uint64_t h = 0xCBF29CE484222325ull;
            for (size_t i = 0; i < 4096; ++i) h = (h ^ uint8_t(ram[page * 4096 + i])) * 0x100000001B3ull;
            char hex[17];
            std::snprintf(hex, sizeof hex, "%016llX", static_cast<unsigned long long>(h));
            EXPECT_EQ(cols[2 + page], hex) << page;
        }
    }
}

}  // namespace
