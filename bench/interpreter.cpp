// Interpreter speed on a CPU-bound guest program (guest/programs/benchcpu.c)
// booted from the open boot ROM through the interpreted BIOS backend.
// Reports guest instructions and guest cycles per host second and the ratio
// of guest time to the console's 33.8688 MHz clock. The second benchmark runs
// it with every widescreen address list full (256 sites each, none of them in
// the program) and a margin above 0: the cost of the widescreen hooks of
// interpreted code against the plain run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/bios/bios_backend.h"
#include "core/clock/clock.h"
#include "core/cpu/cpu_state.h"
#include "core/cpu/interpreter.h"
#include "core/bus/memory.h"
#include "core/dispatch/scheduler.h"
#include "core/bios/tty.h"
#include "geometry/widescreen.h"
#include "native/bios_interp_backend.h"
#include "bench_machine.h"

namespace {

constexpr double kConsoleHz = 33868800.0;
CPUState g_cpu;
bool g_booted = false;

void run_benchcpu(benchmark::State& state);

void BM_InterpreterBenchCpu(benchmark::State& state) { run_benchcpu(state); }

void BM_InterpreterBenchCpuWideSites(benchmark::State& state) {
    std::vector<uint32_t> sites(256);
    for (uint32_t i = 0; i < 256; ++i) sites[i] = 0x80100000u + 4 * i;  // above the program
    const uint32_t* p = sites.data();
    gpu_ws_set_cull_screen_x_sites(p, 256);
    gpu_ws_set_slti_lower_cull_sites(p, 256);
    gpu_ws_set_negsub_cull_sites(p, 256);
    gpu_ws_set_vxrange_cull_sites(p, 256);
    gpu_ws_set_depth_cull_sites(p, 256);
    gpu_ws_set_plane_nx_sites(p, 256);
    gpu_ws_set_xclip_load_sites(p, 256);
    gpu_ws_set_explicit_cull_sites(p, 256, p, 256, p, 256);
    gpu_ws_set_branch_cull_sites(p, 256, p, 256, p, 256);
    gpu_ws_set_clip_edge_x_load_sites(p, 256, 0);
    gpu_ws_set_bias_lower_cull_sites(p, 256);
    gpu_ws_set_margin_override(53);
    run_benchcpu(state);
    gpu_ws_reset();
}

void run_benchcpu(benchmark::State& state) {
    std::string error;
    if (!g_booted && !(g_booted = bench_boot_rom(std::string(FENNREL_GUEST_DIR) + "/benchcpu.rom", &g_cpu, &error))) {
        state.SkipWithError(error.c_str());
        return;
    }
    uint64_t insns = 0, cycles = 0;
    for (auto _ : state) {
        // Each iteration boots the program again from the reset vector.
        psx_cpu_state_init(&g_cpu);
        psx_cpu_state_attach(&g_cpu);
        g_cpu.pc = 0xBFC00000u;
        psx_guest_tty_reset();
        const uint64_t i0 = g_dirty_ram_insns_run;
        const uint64_t c0 = psx_get_cycle_count();
        psx_scheduler_run(&g_cpu);
        insns += g_dirty_ram_insns_run - i0;
        cycles += psx_get_cycle_count() - c0;
        if (g_cpu.gpr[2] != 0) {
            state.SkipWithError("benchcpu did not finish with status 0");
            return;
        }
    }
    state.counters["guest_insns_per_s"] = benchmark::Counter(double(insns), benchmark::Counter::kIsRate);
    state.counters["guest_cycles_per_s"] = benchmark::Counter(double(cycles), benchmark::Counter::kIsRate);
    state.counters["x_console_speed"] =
        benchmark::Counter(double(cycles) / kConsoleHz, benchmark::Counter::kIsRate);
    state.counters["insns_per_run"] = double(insns) / double(state.iterations());
}
BENCHMARK(BM_InterpreterBenchCpu)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_InterpreterBenchCpuWideSites)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
