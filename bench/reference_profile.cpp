// The reference timing profile as a whole run: `fennrel --headless --disc
// demo.cue` with an idle input route and every raster, timer, GPU and DMA
// model on (and, in the second case, the CD-ROM drive's models beside them),
// from exec to exit. "x_console" is the guest's cycles over the console's
// clock times the child's CPU seconds (user and system): how many times
// faster than the console the profile runs; "goal" is the speed the profile
// must keep up. Each iteration checks that the demo ended with status 0, with
// the TTY and final RAM CRC of a plain run of the demo (no profile) and with
// the profile's own cycle count (kCycles: the figure of the demo as it is
// built now; a change of guest/programs/demo.c changes it).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace {

constexpr double kConsoleHz = 33868800.0;
constexpr double kGoal = 2.0;
// Guest cycles of the demo under the profile, without and with the CD models.
constexpr uint64_t kCycles[2] = {43579187u, 50372640u};

bool write_bytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

void put32(std::vector<uint8_t>* b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b->push_back(uint8_t(v >> (8 * i)));
}

// The run's folder (the program keeps its memory cards and key bindings
// beside it): an idle route of 20,000 frames and a CD clock tape.
struct RunFolder {
    std::string path;
    RunFolder() {
        char name[] = "/tmp/fennrel-bench-reference-XXXXXX";
        if (!::mkdtemp(name)) return;
        std::vector<uint8_t> route = {'P', 'S', 'X', 'R', 'T', 'I', '1', 0};
        for (uint32_t v : {1u, 8u, 20000u, 0u}) put32(&route, v);  // version, record size, frames, start
        for (uint32_t i = 0; i < 20000; ++i) {
            put32(&route, i + 1);
            put32(&route, 0xFFFFu);  // nothing pressed (active-low)
        }
        std::vector<uint8_t> tape = {'P', 'S', 'X', '-', 'C', 'D', '-', 'R', 'N', 'G', '1', 0, 0, 0, 0, 0};
        constexpr uint32_t kWords = 200000;
        put32(&tape, kWords);
        uint32_t x = 0x1234567u;
        for (uint32_t k = 0; k < kWords; ++k) {
            x = x * 1664525u + 1013904223u;
            put32(&tape, x);
        }
        const std::string dir = name;
        if (write_bytes(dir + "/idle.route", route) && write_bytes(dir + "/clock.tape", tape)) path = dir;
    }
    ~RunFolder() {
        // The inputs and whatever the runs left beside them (cards, bindings,
        // run reports, the captured output).
        std::error_code ec;
        if (!path.empty()) std::filesystem::remove_all(path, ec);
    }
};

std::vector<std::string> profile_env(const std::string& dir, bool cd_models) {
    std::vector<std::string> env = {"PSX_INPUT_ROUTE_FILE=" + dir + "/idle.route",
                                    "PSX_GPU_DMA_MODEL=octoshock-2.2.2-bounded-quad",
                                    "PSX_INPUT_ROUTE_FIELD_MODEL=octoshock-2.2.2-ntsc-raster",
                                    "PSX_MDEC_SOURCE_MODEL=octoshock-2.3",
                                    "PSX_SPU_KEYOFF_MODEL=octoshock-1.11.9",
                                    "PSX_TIMER1_MODEL=octoshock-2.2.2",
                                    "PSX_INPUT_ROUTE_DMA_MODEL=octoshock-2.2.2-otc"};
    if (cd_models) {
        for (const char* e :
             {"PSX_CD_TOC_SEEK_MODEL=octoshock-2.2.2", "PSX_CD_EXPLICIT_SEEK_MODEL=octoshock-2.2.2",
              "PSX_CD_READ_START_MODEL=octoshock-2.2.2-pipeline", "PSX_CD_DRIVE_MODEL=octoshock-2.7",
              "PSX_CD_CDDA_MODEL=octoshock-2.3", "PSX_CD_DMA_MODEL=octoshock-2.2.2",
              "PSX_CD_FIRMWARE_MODEL=octoshock-2.2.2", "PSX_CD_COLD_STATUS_MODEL=octoshock-2.2.2"})
            env.emplace_back(e);
        env.push_back("PSX_CD_SOURCE_CLOCK_TAPE=" + dir + "/clock.tape");
    }
    // The rest of this process's environment, without any switch of its own
    // that would change the run.
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "PSX_", 4) != 0 && std::strncmp(*e, "FENNREL_", 8) != 0) env.emplace_back(*e);
    return env;
}

// What a run ended with: its TTY lines, the cycle count of "guest ended
// (v0=...) after N cycles" (0 when absent) and the "final RAM crc32" line.
struct RunEnd {
    std::string tty, crc;
    uint64_t cycles = 0;
};

RunEnd run_end(const std::string& path) {
    RunEnd r;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return r;
    std::string text;
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    std::fclose(f);
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        if (line.rfind("tty: ", 0) == 0) r.tty += line + "\n";
        if (line.rfind("fennrel: final RAM crc32 ", 0) == 0) r.crc = line;
        const size_t ended = line.find("fennrel: guest ended (v0=");
        const size_t after = line.find(" after ");
        if (ended != std::string::npos && after != std::string::npos)
            r.cycles = std::strtoull(line.c_str() + after + 7, nullptr, 10);
    }
    return r;
}

// Spawns the program with `envp`, output to `out`; false unless it ended with
// status 0. `ru` gets the child's resource use.
bool spawn_run(const std::string& exe, const std::string& dir, const std::string& disc, const std::string& out,
               char* const* envp, struct rusage* ru) {
    std::vector<char*> argv = {const_cast<char*>(exe.c_str()), const_cast<char*>("--headless"),
                               const_cast<char*>("--disc"), const_cast<char*>(disc.c_str()), nullptr};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    pid_t pid = 0;
    const bool started = posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv.data(), envp) == 0;
    posix_spawn_file_actions_destroy(&fa);
    if (!started) return false;
    int status = 0;
    return ::wait4(pid, &status, 0, ru) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The demo's TTY and RAM CRC without the profile (the same environment
// without the profile's switches); empty when the run fails.
const RunEnd& plain_end(const std::string& exe, const std::string& dir, const std::string& disc) {
    static RunEnd end;
    static bool done = false;
    if (done) return end;
    done = true;
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "PSX_", 4) != 0 && std::strncmp(*e, "FENNREL_", 8) != 0) env.emplace_back(*e);
    std::vector<char*> envp;
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    const std::string out = dir + "/plain.txt";
    struct rusage ru {};
    if (spawn_run(exe, dir, disc, out, envp.data(), &ru)) end = run_end(out);
    return end;
}

void run_profile(benchmark::State& state, bool cd_models) {
    static RunFolder folder;
    if (folder.path.empty()) {
        state.SkipWithError("cannot write the route and tape under /tmp");
        return;
    }
    const std::string exe = std::string(FENNREL_BINARY_DIR) + "/fennrel";
    const std::string disc = std::string(FENNREL_GUEST_DIR) + "/demo.cue";
    struct stat st {};
    if (::stat(disc.c_str(), &st) != 0) {
        state.SkipWithError(("cannot find " + disc + " (build the guest programs)").c_str());
        return;
    }
    const RunEnd& plain = plain_end(exe, folder.path, disc);
    if (plain.tty.empty() || plain.crc.empty()) {
        state.SkipWithError("the plain run of the demo named no TTY or RAM CRC");
        return;
    }
    const std::vector<std::string> env = profile_env(folder.path, cd_models);
    std::vector<char*> envp;
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    const std::string out = folder.path + "/out.txt";
    uint64_t cycles = 0;
    double cpu_seconds = 0;
    for (auto _ : state) {
        struct rusage ru {};
        if (!spawn_run(exe, folder.path, disc, out, envp.data(), &ru)) {
            state.SkipWithError(("fennrel did not end with status 0 (output in " + out + ")").c_str());
            break;
        }
        const RunEnd end = run_end(out);
        const uint64_t c = end.cycles;
        if (c != kCycles[cd_models ? 1 : 0]) {
            state.SkipWithError(("the run ended after " + std::to_string(c) + " cycles, not after " +
                                 std::to_string(kCycles[cd_models ? 1 : 0]) + " (output in " + out + ")")
                                    .c_str());
            break;
        }
        if (end.tty != plain.tty || end.crc != plain.crc) {
            state.SkipWithError(("the run's TTY or RAM CRC differs from the plain run's (" + end.crc + " / " +
                                 plain.crc + "; output in " + out + ")")
                                    .c_str());
            break;
        }
        cycles += c;
        cpu_seconds += double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
                       double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
    }
    if (cpu_seconds <= 0 || state.iterations() == 0) return;
    state.counters["x_console"] = double(cycles) / (kConsoleHz * cpu_seconds);
    state.counters["goal"] = kGoal;
    state.counters["guest_cycles_per_run"] = double(cycles) / double(state.iterations());
    state.counters["cpu_s_per_run"] = cpu_seconds / double(state.iterations());
}

void BM_ReferenceProfileDemo(benchmark::State& state) { run_profile(state, false); }
BENCHMARK(BM_ReferenceProfileDemo)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_ReferenceProfileDemoWithCdModels(benchmark::State& state) { run_profile(state, true); }
BENCHMARK(BM_ReferenceProfileDemoWithCdModels)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
