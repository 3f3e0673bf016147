// What the mod runtime costs the guest. The CPU-bound guest program
// (guest/programs/benchcpu.c) on the interpreter, plain and with a mod plan
// committed whose plugin has no hooks (the goal: at most 2% slower); and the
// function-entry dispatcher with 100 entry hooks armed, for a function that
// has one and for one that has none.
#include <benchmark/benchmark.h>

#include <string>

#include "bench_machine.h"
#include "core/cpu/interpreter.h"
#include "core/cpu/cpu_state.h"
#include "mods/plugin_api/hook_context.h"
#include "mods/runtime/runtime_mods.h"

namespace {

CPUState g_cpu;

void run_benchcpu(benchmark::State& state) { bench_run_guest_program(state, "benchcpu.rom", &g_cpu); }

// A committed plan with one plugin and no hooks of any kind.
void commit_plan_without_hooks() {
    FennrelV4::RuntimeMods& r = FennrelV4::runtime_mods();
    r.initialized = true;
    r.committed = true;
    r.committed_plan = FennrelV4::ModResolution{};
    r.committed_plan.ok = true;
    r.committed_plan.plugins = {{"bench.plugin", "bench.pkg", "f", false, false, false, false}};
    FennrelV4::mod_clear_hook_tables();
}

void BM_BenchCpuWithoutMods(benchmark::State& state) {
    FennrelV4::mod_runtime_reset_for_tests();
    FennrelV4::mod_clear_hook_tables();
    run_benchcpu(state);
}

void BM_BenchCpuModsWithoutHooks(benchmark::State& state) {
    commit_plan_without_hooks();
    run_benchcpu(state);
    FennrelV4::mod_runtime_reset_for_tests();
}

int g_calls = 0;
void entry_hook(CPUState*, uint32_t) { ++g_calls; }

// 100 entry hooks at 100 functions; `hit` asks for one of them.
void entry_dispatch(benchmark::State& state, bool hit) {
    commit_plan_without_hooks();
    const FennrelV4::ModPlanPlugin* plugin = &FennrelV4::runtime_mods().committed_plan.plugins[0];
    auto& hooks = FennrelV4::mod_active_hook_tables().function_hooks;
    for (uint32_t i = 0; i < 100; ++i) hooks.push_back({0x00040000u + 0x100u * i, entry_hook, nullptr, plugin});
    FennrelV4::update_function_entry_count();
    CPUState cpu{};
    const uint32_t target = hit ? 0x80043200u : 0x80043210u;
    for (auto _ : state) benchmark::DoNotOptimize(psx_mod_function_entry(&cpu, target));
    state.SetItemsProcessed(state.iterations());
    FennrelV4::mod_clear_hook_tables();
    FennrelV4::mod_runtime_reset_for_tests();
}

void BM_FunctionEntry100HooksHit(benchmark::State& state) { entry_dispatch(state, true); }
void BM_FunctionEntry100HooksMiss(benchmark::State& state) { entry_dispatch(state, false); }

}  // namespace

BENCHMARK(BM_BenchCpuWithoutMods)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_BenchCpuModsWithoutHooks)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_FunctionEntry100HooksHit);
BENCHMARK(BM_FunctionEntry100HooksMiss);
