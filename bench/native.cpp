// The CPU-bound guest program (guest/programs/benchcpu.c) with its functions
// compiled by our generator into a native shard and its boot ROM into a
// BIOS backend module (as a player runs a recompiled game), against the
// same program and ROM on the interpreter in the same process (native
// execution switched off, the interpreted backend active). Reports guest
// cycles per host second and the ratio to the console's 33.8688 MHz clock.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_machine.h"
#include "core/bios/tty.h"
#include "core/clock/clock.h"
#include "core/cpu/interpreter.h"
#include "core/dispatch/scheduler.h"
#include "native/bios_module.h"
#include "native/codegen/bios_module_source.h"
#include "native/mips2c/mips2c.h"
#include "native/overlay/overlay_loader.h"


namespace {

constexpr double kConsoleHz = 33868800.0;
CPUState g_cpu;
int g_state = 0;  // 0 not yet, 1 ready, -1 failed
std::string g_error;
std::string g_root;
const PsxBiosBackend* g_interp_bios = nullptr;
const PsxBiosBackend* g_native_bios = nullptr;

// FENNREL_BENCH_KEEP=1 keeps the shard (for profiling its code).
void remove_cache() {
    if (std::getenv("FENNREL_BENCH_KEEP")) return;
    std::error_code ec;
    if (!g_root.empty()) std::filesystem::remove_all(g_root, ec);
}

// The boot ROM's backend module, built as the module builder does (with
// the benchmark's optimisation) into `tmp`.
// FENNREL_BENCH_BIOS_MODULE=<path> loads a module kept from an earlier run
// instead (the compile takes minutes); it must be built from the same ROM.
const PsxBiosBackend* build_bios_module(const std::string& rom_path, const std::string& tmp) {
    using namespace fennrel;
    char err[320] = "";
    if (const char* kept = std::getenv("FENNREL_BENCH_BIOS_MODULE")) {
        const PsxBiosBackend* b = psx_bios_module_load(kept, err, sizeof err);
        if (!b) g_error = std::string("boot ROM module refused: ") + err;
        return b;
    }
    std::vector<uint8_t> rom;
    if (!bench_read_file(rom_path, &rom)) {
        g_error = "cannot open " + rom_path;
        return nullptr;
    }
    const mips2c::Image img = codegen::bios_rom_image(rom);
    std::vector<uint32_t> entries = codegen::bios_rom_entries(rom);
    size_t rejected = 0;
    const std::vector<uint32_t> constants = codegen::bios_rom_constant_entries(img, &rejected);
    entries.insert(entries.end(), constants.begin(), constants.end());
    const std::vector<mips2c::Function> fns = mips2c::discover(img, entries, true, nullptr);
    if (fns.empty()) {
        g_error = "no function found in the boot ROM";
        return nullptr;
    }
    const std::string c_path = tmp + "/OpenBIOS.c", so_path = tmp + "/OpenBIOS.so";
    const std::string src = codegen::bios_module_source(img, fns, codegen::bios_rom_identity(rom, "OpenBIOS"));
    FILE* f = std::fopen(c_path.c_str(), "wb");
    if (!f || std::fwrite(src.data(), 1, src.size(), f) != src.size() || std::fclose(f) != 0) {
        g_error = "cannot write " + c_path;
        return nullptr;
    }
    std::string out;
    if (mips2c::run_program({"cc", "-O2", "-std=c11", "-fPIC", "-shared", "-fvisibility=hidden", "-fno-strict-aliasing",
                             "-w", "-o", so_path, c_path},
                            &out) != 0) {
        g_error = "the boot ROM's module did not compile";
        return nullptr;
    }
    const PsxBiosBackend* b = psx_bios_module_load(so_path.c_str(), err, sizeof err);
    if (!b) g_error = std::string("boot ROM module refused: ") + err;
    return b;
}

bool prepare() {
    using namespace fennrel::mips2c;
    const std::string dir = FENNREL_GUEST_DIR;
    if (!bench_boot_rom(dir + "/benchcpu.rom", &g_cpu, &g_error)) return false;
    g_interp_bios = psx_bios_active;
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
    std::error_code ec;
    std::filesystem::create_directories(tier, ec);
    if (ec) {
        g_error = "cannot make the tier directory";
        return false;
    }
    BuildOptions opt;
    opt.opt_level = "-O2";
    opt.resident = true;
    if (build_shard(img, discover(img, {img.entry}, true, nullptr), tier, opt, &g_error).empty()) return false;
    g_native_bios = build_bios_module(dir + "/benchcpu.rom", tmpl);
    if (!g_native_bios) return false;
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
    psx_bios_activate(native ? g_native_bios : g_interp_bios);
    uint64_t cycles = 0;
    OverlayLoaderStats before{};
    overlay_loader_get_stats(&before);
    for (auto _ : state) {
        if (!bench_run_from_reset(&g_cpu, &cycles)) {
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
    state.counters["rom_native_calls_total"] = double(psx_bios_module_native_calls());
}

void BM_BenchCpuInterpreted(benchmark::State& state) { run(state, false); }
void BM_BenchCpuNative(benchmark::State& state) { run(state, true); }
BENCHMARK(BM_BenchCpuInterpreted)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_BenchCpuNative)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
