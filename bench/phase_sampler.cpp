// What the debug server's phase sampler costs: one sample (the thread takes
// one a millisecond, so "share_of_one_core" is that work's part of a core),
// and the interpreter on a CPU-bound guest program without and then with
// the sampler thread running beside it (the difference is what the game
// loses to it). The sampler, once started, runs to the end of the process:
// the run without it comes first.
#include <benchmark/benchmark.h>

#include <string>

#include "bench_machine.h"
#include "core/clock/clock.h"
#include "core/cpu/cpu_state.h"
#include "core/cpu/interpreter.h"
#include "core/dispatch/dirty_dispatch.h"
#include "core/dispatch/scheduler.h"
#include "core/bios/tty.h"
#include "debug/server/phase_sampler.h"

namespace {

constexpr double kConsoleHz = 33868800.0;
CPUState g_cpu;
bool g_booted = false;

void BM_PhaseSample(benchmark::State& state) {
    const uint32_t before = g_exec_phase;
    // The interpreter phase: a bucket count and the total, as in a game
    // that runs uncompiled code.
    g_exec_phase = 1;
    for (auto _ : state) phase_sampler_sample_once();
    g_exec_phase = before;
    state.counters["share_of_one_core"] =
        benchmark::Counter(double(state.iterations()) / 1000.0, benchmark::Counter::kIsRate |
                                                                    benchmark::Counter::kInvert);
}
BENCHMARK(BM_PhaseSample);

void run_benchcpu(benchmark::State& state, bool sampler) {
    std::string error;
    if (!g_booted && !(g_booted = bench_boot_rom(std::string(FENNREL_GUEST_DIR) + "/benchcpu.rom", &g_cpu, &error))) {
        state.SkipWithError(error.c_str());
        return;
    }
    if (sampler) phase_sampler_start();
    uint64_t cycles = 0;
    for (auto _ : state) {
        if (!bench_run_from_reset(&g_cpu, &cycles)) {
            state.SkipWithError("benchcpu did not finish with status 0");
            return;
        }
    }
    state.counters["x_console_speed"] = benchmark::Counter(double(cycles) / kConsoleHz, benchmark::Counter::kIsRate);
}
void BM_InterpreterWithoutSampler(benchmark::State& state) { run_benchcpu(state, false); }
void BM_InterpreterWithSampler(benchmark::State& state) { run_benchcpu(state, true); }
BENCHMARK(BM_InterpreterWithoutSampler)->Unit(benchmark::kMillisecond)->MinTime(3.0)->Repetitions(3);
BENCHMARK(BM_InterpreterWithSampler)->Unit(benchmark::kMillisecond)->MinTime(3.0)->Repetitions(3);

}  // namespace
