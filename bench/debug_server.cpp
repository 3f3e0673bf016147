// The debug server's cost to the game and its answer time, on the real
// program: a headless run of the CPU benchmark program with and without a
// listening server (the difference is what an idle server costs, start-up
// included), the CPU ratio of the built-in demo and the CPU benchmark run
// with and without one side by side, the steady frame rate of long-running programs with and
// without one, the round trip of a `frame` request to a running headless
// program (reported as the median of the repetitions), the memory a started
// server adds to a running program (resident set after a few seconds, with
// and without), and the recorder the I/O decoder calls on every register
// read while a server runs, alone and behind the decoder.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "../tests/loopback_client.h"
#include "core/bus/io_ports.h"
#include "core/clock/clock.h"
#include "debug/diagnostics.h"
#include "debug/server/trace_rings.h"

using fennrel_test::loopback_ask;

extern char** environ;

namespace {

const std::string kExe = std::string(FENNREL_BINARY_DIR) + "/fennrel";

// Starts fennrel with `args`; its standard output on a pipe when `out` is given.
pid_t start(const std::vector<std::string>& args, int* out) {
    std::vector<char*> argv{const_cast<char*>(kExe.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    int p[2] = {-1, -1};
    if (out) {
        if (pipe(p) != 0) return -1;
        posix_spawn_file_actions_adddup2(&fa, p[1], 1);
        posix_spawn_file_actions_addclose(&fa, p[0]);
    } else {
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    }
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawn(&pid, kExe.c_str(), &fa, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    if (out) {
        close(p[1]);
        *out = p[0];
    }
    return pid;
}

void run_benchcpu(benchmark::State& state, bool server) {
    const std::string rom = std::string(FENNREL_GUEST_DIR) + "/benchcpu.rom";
    std::vector<std::string> args{"--headless", "--bios", rom};
    if (server) args.insert(args.end(), {"--debug-port", "0"});
    for (auto _ : state) {
        const pid_t pid = start(args, nullptr);
        int st = 0;
        rusage ru{};
        if (pid < 0 || wait4(pid, &st, 0, &ru) != pid || !WIFEXITED(st) || WEXITSTATUS(st) != 0) {
            state.SkipWithError("the run did not end with status 0");
            break;
        }
        // The program's own CPU time (all its threads), not this process's:
        // this process only waits.
        state.SetIterationTime(double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
                               double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) * 1e-6);
    }
}
void BM_HeadlessRun(benchmark::State& state) { run_benchcpu(state, false); }
void BM_HeadlessRunWithIdleServer(benchmark::State& state) { run_benchcpu(state, true); }
BENCHMARK(BM_HeadlessRun)->Unit(benchmark::kMillisecond)->MinTime(3)->UseManualTime();
BENCHMARK(BM_HeadlessRunWithIdleServer)->Unit(benchmark::kMillisecond)->MinTime(3)->UseManualTime();

// The CPU time (user and system, all threads) of one headless run of the
// built-in demo (`rom` empty) or of a guest program, with or without a
// listening server; negative when the run did not end with status 0.
double run_cpu_seconds(const std::string& rom, bool server) {
    std::vector<std::string> args{"--headless"};
    if (!rom.empty()) args.insert(args.end(), {"--bios", std::string(FENNREL_GUEST_DIR) + "/" + rom});
    if (server) args.insert(args.end(), {"--debug-port", "0"});
    const pid_t pid = start(args, nullptr);
    int st = 0;
    rusage ru{};
    if (pid < 0 || wait4(pid, &st, 0, &ru) != pid || !WIFEXITED(st) || WEXITSTATUS(st) != 0) return -1;
    return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) * 1e-6;
}

// What a listening server that no client talks to costs a whole run, side by
// side: `range(0)` interleaved pairs of runs without and with
// `--debug-port 0` (both of a pair see the same machine), the median CPU time
// of each side, and the median of the pairs' ratios beside the goal (below
// 1.02: an idle server costs the game nothing that counts). Medians, since a
// busy machine stretches single runs by more than the cost; run it on
// processors nothing else uses (taskset).
void idle_server_cpu_ratio(benchmark::State& state, const std::string& rom) {
    std::vector<double> plain, served, ratio;
    for (auto _ : state) {
        for (int64_t i = 0; i < state.range(0); ++i) {
            const double a = run_cpu_seconds(rom, false), b = run_cpu_seconds(rom, true);
            if (a <= 0 || b < 0) {
                state.SkipWithError("a run did not end with status 0");
                return;
            }
            plain.push_back(a);
            served.push_back(b);
            ratio.push_back(b / a);
        }
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0.0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
    };
    const double r = median(ratio);
    state.counters["cpu_ms_plain"] = median(plain) * 1e3;
    state.counters["cpu_ms_server"] = median(served) * 1e3;
    state.counters["cpu_ratio"] = r;
    state.counters["goal_below"] = 1.02;
    state.SetLabel(r > 0 && r < 1.02 ? "within goal" : "over goal");
}
void BM_IdleServerCpuRatioDemo(benchmark::State& state) { idle_server_cpu_ratio(state, ""); }
void BM_IdleServerCpuRatioBenchcpu(benchmark::State& state) { idle_server_cpu_ratio(state, "benchcpu.rom"); }
BENCHMARK(BM_IdleServerCpuRatioDemo)->Arg(40)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_IdleServerCpuRatioBenchcpu)->Arg(20)->Iterations(1)->Unit(benchmark::kSecond);

void BM_FrameRequestRoundTrip(benchmark::State& state) {
    const std::string rom = std::string(FENNREL_GUEST_DIR) + "/debugtarget.rom";
    int out = -1;
    const pid_t pid = start({"--headless", "--debug-port", "0", "--bios", rom}, &out);
    if (pid < 0) {
        state.SkipWithError("cannot start fennrel");
        return;
    }
    // The port from the LISTENING line.
    std::string text;
    int port = 0;
    char buf[4096];
    for (ssize_t n; port == 0 && (n = read(out, buf, sizeof buf)) > 0;) {
        text.append(buf, size_t(n));
        const size_t at = text.find("LISTENING on 127.0.0.1:");
        if (at != std::string::npos && text.find('\n', at) != std::string::npos)
            port = std::atoi(text.c_str() + at + 23);
    }
    if (port == 0) {
        state.SkipWithError("no LISTENING line");
    } else {
        loopback_ask(port, "frame\n");
        for (auto _ : state) {
            const auto t0 = std::chrono::steady_clock::now();
            const std::string r = loopback_ask(port, "frame\n");
            state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
            if (r.find("\"ok\":true") == std::string::npos) {
                state.SkipWithError("no reply");
                break;
            }
        }
        loopback_ask(port, "{\"cmd\":\"quit\"}\n");
    }
    close(out);
    int st = 0;
    waitpid(pid, &st, 0);
}
BENCHMARK(BM_FrameRequestRoundTrip)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200)->Repetitions(3);

// Frames per second of a headless run of guest program `program` over its
// steady second (the frame report's interval from 1 s to 2 s, after the
// start-up), with or without an idle server; 0 when the run said nothing.
double steady_fps(const std::string& program, bool server) {
    const std::string rom = std::string(FENNREL_GUEST_DIR) + "/" + program + ".rom";
    std::vector<std::string> args{"--headless", "--bios", rom};
    if (server) args.insert(args.end(), {"--debug-port", "0"});
    setenv("PSX_FRAME_REPORT_MS", "1000", 1);
    setenv("PSX_EXIT_AFTER_MS", "2100", 1);
    int out = -1;
    const pid_t pid = start(args, &out);
    unsetenv("PSX_FRAME_REPORT_MS");
    unsetenv("PSX_EXIT_AFTER_MS");
    if (pid < 0) return 0;
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = read(out, buf, sizeof buf)) > 0;) text.append(buf, size_t(n));
    close(out);
    int st = 0;
    waitpid(pid, &st, 0);
    const size_t at = text.find("elapsed_ms=2");
    const size_t fps = at == std::string::npos ? at : text.find(" fps=", at);
    return fps == std::string::npos ? 0 : std::atof(text.c_str() + fps + 5);
}

// What an idle started server costs a running game: interleaved pairs of
// runs without and with it (`range(0)` pairs, one after the other so both
// of a pair see the same machine), the median of each pair's loss in
// percent. Run it on processors nothing else uses (taskset), since a busy
// machine moves single runs by more than the cost. irqoffspin only counts
// with interrupts off (the interpreter's own speed); debugtarget draws,
// polls its pad and waits for each vertical blank as a game does.
void idle_server_cost(benchmark::State& state, const char* program) {
    std::vector<double> loss, plain, served;
    for (auto _ : state) {
        for (int64_t i = 0; i < state.range(0); ++i) {
            const double a = steady_fps(program, false), b = steady_fps(program, true);
            if (a <= 0 || b <= 0) {
                state.SkipWithError("a run gave no frame report");
                return;
            }
            plain.push_back(a);
            served.push_back(b);
            loss.push_back((1.0 - b / a) * 100.0);
        }
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0.0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
    };
    state.counters["fps_plain"] = median(plain);
    state.counters["fps_server"] = median(served);
    state.counters["cost_pct"] = median(loss);
}
void BM_IdleServerCostCpuBound(benchmark::State& state) { idle_server_cost(state, "irqoffspin"); }
void BM_IdleServerCostGameLike(benchmark::State& state) { idle_server_cost(state, "debugtarget"); }
BENCHMARK(BM_IdleServerCostCpuBound)->Arg(8)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_IdleServerCostGameLike)->Arg(8)->Iterations(1)->Unit(benchmark::kSecond);

// The resident set (VmRSS) of process `pid`, in MiB; -1 when unreadable.
double rss_mib(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
    return -1;
}

// A long-running program of ours for 5 s, then its resident set; the child
// is ended with SIGTERM.
double rss_after_run(bool server) {
    const std::string rom = std::string(FENNREL_GUEST_DIR) + "/debugtarget.rom";
    std::vector<std::string> args{"--headless", "--bios", rom};
    if (server) args.insert(args.end(), {"--debug-port", "0"});
    const pid_t pid = start(args, nullptr);
    if (pid < 0) return -1;
    std::this_thread::sleep_for(std::chrono::seconds(5));
    const double mib = rss_mib(pid);
    kill(pid, SIGTERM);
    int st = 0;
    waitpid(pid, &st, 0);
    return mib;
}

void BM_IdleServerMemory(benchmark::State& state) {
    double plain = 0, served = 0;
    for (auto _ : state) {
        plain = rss_after_run(false);
        served = rss_after_run(true);
    }
    if (plain < 0 || served < 0) {
        state.SkipWithError("cannot read the resident set");
        return;
    }
    state.counters["rss_plain_MiB"] = plain;
    state.counters["rss_server_MiB"] = served;
    state.counters["added_MiB"] = served - plain;
}
BENCHMARK(BM_IdleServerMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

// The I/O-register trace's cost per register read while a server runs
// (the recorder the I/O decoder calls on every read): a wait loop polling
// one register that reads one value at a steady pace, and reads of changing
// values, each a record of its own. `range(0)` 1: the address is also in a
// read-trace range (I_STAT), so the read ring records it too.
void register_reads(benchmark::State& state, bool changing) {
    dbg_trace_rings_reset();
    dbg_trace_rings_start();
    const uint32_t address = state.range(0) ? 0x1F801070u : 0x1F801044u;
    uint32_t value = 0x5u;
    for (auto _ : state) {
        psx_advance_cycles(12);
        debug_server_trace_mmio_read(address, value, 4);
        if (changing) ++value;
    }
    dbg_trace_rings_reset();
}
// A wait loop's register reads as the game makes them, through the I/O
// decoder: `range(0)` 0 without a server, 1 with its traces on (the decoder
// joins the reads to the trace's open run).
void BM_RegisterPollThroughDecoder(benchmark::State& state) {
    dbg_trace_rings_reset();
    debug_register_core_hooks();
    if (state.range(0)) dbg_trace_rings_start();
    for (auto _ : state) {
        psx_advance_cycles(12);
        benchmark::DoNotOptimize(mmio_read32(0x1F801074u));
    }
    dbg_trace_rings_reset();
}
BENCHMARK(BM_RegisterPollThroughDecoder)->Arg(0)->Arg(1);

void BM_RegisterReadTracePoll(benchmark::State& state) { register_reads(state, false); }
void BM_RegisterReadTraceChanging(benchmark::State& state) { register_reads(state, true); }
BENCHMARK(BM_RegisterReadTracePoll)->Arg(0)->Arg(1);
BENCHMARK(BM_RegisterReadTraceChanging)->Arg(0)->Arg(1);

}  // namespace
