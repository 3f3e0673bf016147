// The interpreter on a GTE-heavy guest program (guest/programs/gtebench.c)
// with precise geometry off, on, and on in CPU mode: guest cycles per host
// second and the ratio to the console's 33.8688 MHz clock. Precise geometry
// tracks every load, store and ALU instruction, so the "on" runs show what
// it costs; the "off" run is the plain interpreter.
#include <benchmark/benchmark.h>

#include <string>

#include "bench_machine.h"
#include "core/bios/tty.h"
#include "core/clock/clock.h"
#include "core/cpu/cpu_state.h"
#include "core/dispatch/scheduler.h"
#include "geometry/pgxp.h"

namespace {

constexpr double kConsoleHz = 33868800.0;
CPUState g_cpu;
bool g_booted = false;

void run_gtebench(benchmark::State& state, bool pgxp, bool cpu_mode) {
    std::string error;
    if (!g_booted && !(g_booted = bench_boot_rom(std::string(FENNREL_GUEST_DIR) + "/gtebench.rom", &g_cpu, &error))) {
        state.SkipWithError(error.c_str());
        return;
    }
    pgxp_set_enabled(pgxp ? 1 : 0);
    pgxp_set_cpu_mode(cpu_mode ? 1 : 0);
    uint64_t cycles = 0;
    PgxpStats before{}, after{};
    pgxp_get_stats(&before);
    for (auto _ : state) {
        if (!bench_run_from_reset(&g_cpu, &cycles)) {
            state.SkipWithError("gtebench did not finish with status 0");
            break;
        }
    }
    pgxp_get_stats(&after);
    pgxp_set_enabled(0);
    pgxp_set_cpu_mode(0);
    // Projections that reached the shadows: 0 with precise geometry off.
    state.counters["sxy_pushes_per_run"] =
        double(after.counter[PGXP_STAT_SXY_PUSHES] - before.counter[PGXP_STAT_SXY_PUSHES]) /
        double(state.iterations() ? state.iterations() : 1);
    state.counters["guest_cycles_per_s"] = benchmark::Counter(double(cycles), benchmark::Counter::kIsRate);
    state.counters["x_console_speed"] = benchmark::Counter(double(cycles) / kConsoleHz, benchmark::Counter::kIsRate);
}

void BM_GteLoopPgxpOff(benchmark::State& state) { run_gtebench(state, false, false); }
void BM_GteLoopPgxpOn(benchmark::State& state) { run_gtebench(state, true, false); }
void BM_GteLoopPgxpCpuMode(benchmark::State& state) { run_gtebench(state, true, true); }

}  // namespace

BENCHMARK(BM_GteLoopPgxpOff)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_GteLoopPgxpOn)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_GteLoopPgxpCpuMode)->Unit(benchmark::kMillisecond)->MinTime(2.0);
