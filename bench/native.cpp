// The CPU-bound guest program (guest/programs/benchcpu.c) with its functions
// compiled by our generator into a native shard, against the same program
// on the interpreter in the same process (native execution switched off).
// Reports guest cycles per host second and the ratio to the console's
// 33.8688 MHz clock.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "bench_machine.h"
#include "core/bios/tty.h"
#include "core/clock/clock.h"
#include "core/cpu/interpreter.h"
#include "core/dispatch/scheduler.h"
#include "native/mips2c/mips2c.h"
#include "native/overlay/overlay_loader.h"

namespace {

constexpr double kConsoleHz = 33868800.0;
CPUState g_cpu;
int g_state = 0;  // 0 not yet, 1 ready, -1 failed
std::string g_error;
std::string g_root;

// FENNREL_BENCH_KEEP=1 keeps the shard (for profiling its code).
void remove_cache() {
    if (std::getenv("FENNREL_BENCH_KEEP")) return;
    if (!g_root.empty()) std::system(("rm -rf '" + g_root + "'").c_str());
}

bool prepare() {
    using namespace fennrel::mips2c;
    const std::string dir = FENNREL_GUEST_DIR;
    if (!bench_boot_rom(dir + "/benchcpu.rom", &g_cpu, &g_error)) return false;
    const Image img = load_image(dir + "/benchcpu.exe", 0, &g_error);
    if (img.bytes.empty()) return false;
    char tmpl[] = "/tmp/fennrel-bench-native-XXXXXX";
    if (!mkdtemp(tmpl)) {
        g_error = "cannot make a cache directory";
        return false;
    }
    g_root = tmpl;
    std::atexit(remove_cache);
    char tier[1024];
    overlay_cache_tier_dir(tmpl, "BENCH", 0, 2, tier, sizeof tier);
    if (std::system((std::string("mkdir -p '") + tier + "'").c_str()) != 0) {
        g_error = "cannot make the tier directory";
        return false;
    }
    BuildOptions opt;
    opt.opt_level = "-O2";
    opt.resident = true;
    if (build_shard(img, discover(img, {img.entry}, true, nullptr), tier, opt, &g_error).empty()) return false;
    overlay_loader_init(tmpl, "BENCH", 0);
    return true;
}

void run(benchmark::State& state, bool native) {
    if (g_state == 0) g_state = prepare() ? 1 : -1;
    if (g_state < 0) {
        state.SkipWithError(g_error.c_str());
        return;
    }
    overlay_loader_set_native_exec(native ? 1 : 0);
    uint64_t cycles = 0;
    OverlayLoaderStats before{};
    overlay_loader_get_stats(&before);
    for (auto _ : state) {
        psx_cpu_state_init(&g_cpu);
        psx_cpu_state_attach(&g_cpu);
        g_cpu.pc = 0xBFC00000u;
        psx_guest_tty_reset();
        const uint64_t c0 = psx_get_cycle_count();
        psx_scheduler_run(&g_cpu);
        cycles += psx_get_cycle_count() - c0;
        if (g_cpu.gpr[2] != 0) {
            state.SkipWithError("benchcpu did not finish with status 0");
            return;
        }
    }
    OverlayLoaderStats after{};
    overlay_loader_get_stats(&after);
    state.counters["guest_cycles_per_s"] = benchmark::Counter(double(cycles), benchmark::Counter::kIsRate);
    state.counters["x_console_speed"] = benchmark::Counter(double(cycles) / kConsoleHz, benchmark::Counter::kIsRate);
    state.counters["native_calls_per_run"] =
        double(after.native_calls - before.native_calls) / double(state.iterations());
}

void BM_BenchCpuInterpreted(benchmark::State& state) { run(state, false); }
void BM_BenchCpuNative(benchmark::State& state) { run(state, true); }
BENCHMARK(BM_BenchCpuInterpreted)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_BenchCpuNative)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
