// Input routes: what a route costs a run.
// - The interpreter on benchcpu with an instruction-histogram hook installed
//   but idle (a flag test per fetch) against the plain run. Any installed
//   per-instruction hook takes the interpreter off its fast path, so an idle
//   hook is not free: the histogram has to install its hook only for the
//   frames it records and take it away between them. The histogram as a run
//   configures it, outside its frames (no hook: the plain run's speed), and
//   recording a frame (a hash probe per fetch for a frame's first million
//   fetches, a count of the dropped after them).
// - The route's per-frame work (its boundary and the word it supplies) over a
//   minute of play of a PSXRTI3 route whose words change every 10 frames, as
//   seconds a frame (s_per_frame; an NTSC frame is 16.68 ms).
// - Appending a 300-byte receipt or checkpoint line to a route's log file,
//   the same at the first line and the 20,000th (the file is not rewritten).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_devices.h"
#include "bench_machine.h"
#include "core/cpu/icache.h"
#include "state/input_route.h"
#include "state/instruction_histogram.h"
#include "state/replay_format.h"
#include "state/route_files.h"

namespace {

namespace fs = std::filesystem;

CPUState g_cpu;

volatile int g_hist_active = 0;
volatile uint32_t g_hist_seen = 0;
void idle_histogram(uint32_t pc) {
    if (g_hist_active) g_hist_seen = pc;
}

void BM_InterpreterBenchCpu(benchmark::State& state) {
    input_instruction_histogram_install(nullptr);
    bench_run_guest_program(state, "benchcpu.rom", &g_cpu);
}

void BM_InterpreterBenchCpuIdleHistogramHook(benchmark::State& state) {
    input_instruction_histogram_install(idle_histogram);
    bench_run_guest_program(state, "benchcpu.rom", &g_cpu);
    input_instruction_histogram_install(nullptr);
}

const fs::path& folder();

// The histogram configured for frames 100..107 in a folder: `record` opens
// frame 100 (its hook in place), else it stays between its frames.
void BM_InterpreterBenchCpuHistogram(benchmark::State& state, bool record) {
    input_instruction_histogram_reset();
    ::setenv("PSX_INPUT_HISTOGRAM_RANGE", "100,107", 1);
    const int ok = input_instruction_histogram_configure(folder().c_str());
    ::unsetenv("PSX_INPUT_HISTOGRAM_RANGE");
    if (!ok) {
        state.SkipWithError(input_instruction_histogram_refusal());
        return;
    }
    input_instruction_histogram_boundary(record ? 100 : 99);
    bench_run_guest_program(state, "benchcpu.rom", &g_cpu);
    input_instruction_histogram_reset();  // the open frame is not written
}
void BM_InterpreterBenchCpuHistogramBetweenFrames(benchmark::State& state) {
    BM_InterpreterBenchCpuHistogram(state, false);
}
void BM_InterpreterBenchCpuHistogramRecording(benchmark::State& state) {
    BM_InterpreterBenchCpuHistogram(state, true);
}

const fs::path& folder() {
    static const fs::path p = [] {
        fs::path d = fs::temp_directory_path() / ("fennrel-bench-route-" + std::to_string(::getpid()));
        fs::create_directories(d);
        return d;
    }();
    return p;
}

void put32(std::string& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b += char(uint8_t(v >> (8 * i)));
}

// A PSXRTI3 digital route of `frames` frames, a new word every 10 frames,
// one marker at its last frame (so its boundary work runs every frame; the
// benchmark stops before it).
std::string route_file(uint32_t frames) {
    std::string ext;
    put32(ext, ROUTE_TAG_MARKER);
    put32(ext, 8);
    put32(ext, frames);
    put32(ext, 2);
    std::string f("PSXRTI3", 8);
    put32(f, 3);
    put32(f, 8);
    put32(f, frames);
    put32(f, 0);
    put32(f, uint32_t(ext.size()));
    f += ext;
    for (uint32_t i = 0; i < frames; ++i) {
        put32(f, i + 1);
        const uint16_t w = uint16_t(0xFFFF ^ (1u << ((i / 10) % 16)));
        f += char(uint8_t(w));
        f += char(uint8_t(w >> 8));
        f += std::string(2, '\0');
    }
    const std::string path = (folder() / "bench.route").string();
    if (FILE* out = std::fopen(path.c_str(), "wb")) {
        std::fwrite(f.data(), 1, f.size(), out);
        std::fclose(out);
    }
    return path;
}

void BM_RouteFrameWork(benchmark::State& state) {
    constexpr uint32_t kFrames = 3600;
    static const bool machine = [] {
        if (!bench_boot_blank_machine(&g_cpu)) return false;
        bench_init_devices();
        return true;
    }();
    if (!machine) {
        state.SkipWithError("no machine");
        return;
    }
    const std::string path = route_file(kFrames);
    uint64_t frames = 0;
    for (auto _ : state) {
        state.PauseTiming();
        input_route_session_reset_for_tests();
        // Admission's lines stay out of the report.
        std::fflush(stdout);
        const int saved = ::dup(1);
        if (FILE* null = std::fopen("/dev/null", "w")) {
            ::dup2(::fileno(null), 1);
            std::fclose(null);
        }
        const int admitted = input_route_session_admit(path.c_str());
        std::fflush(stdout);
        ::dup2(saved, 1);
        ::close(saved);
        state.ResumeTiming();
        if (!admitted) {
            state.SkipWithError("route not admitted");
            return;
        }
        uint32_t sum = 0;
        for (uint32_t f = 0; f < kFrames; ++f) {
            input_route_session_set_runtime_frame(f);
            if (input_route_session_boundary() >= 0) break;
            sum += uint32_t(input_route_session_release_override());
        }
        benchmark::DoNotOptimize(sum);
        frames += kFrames;
    }
    input_route_session_reset_for_tests();
    state.counters["frames"] = double(frames);
    state.counters["s_per_frame"] =
        benchmark::Counter(double(frames), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_RouteLogAppend(benchmark::State& state) {
    const std::string line = "{\"source_input_frame\":1,\"route_boundary\":0,\"runtime_frame\":40," +
                             std::string(230, 'x') + "}\n";
    int round = 0;
    uint64_t lines = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const std::string path = (folder() / ("log-" + std::to_string(round++) + ".jsonl")).string();
        RouteLineLog log;
        const bool ok = log.create(path, 0600);
        state.ResumeTiming();
        if (!ok) {
            state.SkipWithError("cannot create the log");
            return;
        }
        for (int i = 0; i < 20000; ++i)
            if (!log.append(line)) {
                state.SkipWithError("append failed");
                return;
            }
        lines += 20000;
        state.PauseTiming();
        log.close();
        fs::remove(path);
        state.ResumeTiming();
    }
    state.counters["s_per_line"] =
        benchmark::Counter(double(lines), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_InterpreterBenchCpu)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_InterpreterBenchCpuIdleHistogramHook)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_InterpreterBenchCpuHistogramBetweenFrames)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_InterpreterBenchCpuHistogramRecording)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_RouteFrameWork)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RouteLogAppend)->Unit(benchmark::kMillisecond);

}  // namespace
