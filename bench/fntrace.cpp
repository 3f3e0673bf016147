// Cost of the function-entry hook: unarmed (the ordinary run), with a full
// armed list that does not match, and tracing every function.
#include <benchmark/benchmark.h>

#include "bench/bench_machine.h"
#include "core/clock/clock.h"
#include "core/cpu/cpu_state.h"
#include "core/diag/fntrace.h"
#include "core/bus/memory.h"

namespace {

CPUState g_cpu;

void boot_once() {
    if (!bench_boot_blank_machine(&g_cpu)) return;
    g_cpu.gpr[29] = 0x801FFF00u;
}

// Entries alternate between two functions on one stack.
void run(benchmark::State& state) {
    uint32_t pc = 0x80010000u;
    for (auto _ : state) {
        fntrace_record(&g_cpu, pc);
        pc ^= 0x100u;
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_EntryUnarmed(benchmark::State& state) {
    boot_once();
    fntrace_arm_clear();
    run(state);
}

void BM_EntryArmedListMiss(benchmark::State& state) {
    boot_once();
    fntrace_arm_clear();
    for (uint32_t i = 0; i < FNTRACE_MAX_ARMED; ++i) fntrace_arm(0x80040000u + 4 * i);
    run(state);
    fntrace_arm_clear();
}

void BM_EntryTraceAll(benchmark::State& state) {
    boot_once();
    fntrace_arm_clear();
    fntrace_arm(0xFFFFFFFFu);
    run(state);
    fntrace_arm_clear();
}

}  // namespace

BENCHMARK(BM_EntryUnarmed);
BENCHMARK(BM_EntryArmedListMiss);
BENCHMARK(BM_EntryTraceAll);
