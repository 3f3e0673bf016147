// The generated product against the interpreter, in the same run: the CPU
// benchmark program (guest/programs/benchcpu.c) is put on a disc image,
// "generate" and "rebuild" of the recompiler tool (tools/fennrel_cli.py)
// build its product program against this build's runtime library, and then
// both programs run the disc headless, one whole process per iteration: the
// product with the game's code compiled and linked in, and the fennrel
// executable interpreting it. Reports guest cycles per host second and the
// ratio to the console's 33.8688 MHz clock; the product's share of native
// calls is a counter too. The set-up (generate, CMake, Ninja) is not timed.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/process.h"

namespace {

constexpr double kConsoleHz = 33868800.0;

struct Setup {
    int state = 0;  // 0 not yet, 1 ready, -1 failed
    std::string error, root, disc, product;
};
Setup g;

void remove_project() {
    if (!g.root.empty()) fennrel::platform::spawn_and_read({"rm", "-rf", g.root}, {}, {});
}

// Runs a set-up step; false (with its last lines as the error) when it fails.
bool step(const std::vector<std::string>& argv, const std::vector<std::string>& env = {}) {
    std::string tail;
    fennrel::platform::SpawnOptions opt;
    opt.env = env;
    const auto r = fennrel::platform::spawn_and_read(argv, opt, [&](std::string_view line) {
        tail += std::string(line) + "\n";
        if (tail.size() > 2000) tail.erase(0, tail.size() - 2000);
    });
    if (r.exit_code == 0) return true;
    g.error = argv[0] + " " + (argv.size() > 1 ? argv[1] : "") + " failed:\n" + tail;
    return false;
}

bool prepare() {
    char tmpl[] = "/tmp/fennrel-bench-product-XXXXXX";
    if (!mkdtemp(tmpl)) {
        g.error = "cannot make a project folder";
        return false;
    }
    g.root = tmpl;
    std::atexit(remove_project);
    const std::string bin = FENNREL_BINARY_DIR;
    g.disc = g.root + "/benchcpu.cue";
    if (!step({bin + "/tools/psxexe", "disc", std::string(FENNREL_GUEST_DIR) + "/benchcpu.exe", g.disc, "--volume",
               "BENCHCPU"}))
        return false;
    const std::string cli = std::string(FENNREL_SOURCE_DIR) + "/tools/fennrel_cli.py";
    const std::vector<std::string> env = {"FENNREL_RUNTIME_BUILD=" + bin};
    if (!step({"python3", cli, "generate", "--project-root", g.root, "--config", g.root + "/fennrel.toml", "--disc",
               g.disc},
              env))
        return false;
    if (!step({"python3", cli, "rebuild", "--project-root", g.root, "--config", g.root + "/fennrel.toml",
               "--build-dir", g.root + "/build", "--target", "game_product", "--exe-basename", "game-product",
               "--no-pgo", "--prune-after", "build-intermediates"},
              env))
        return false;
    g.product = g.root + "/build/game-product";
    return true;
}

// The number after `key` in the program's output (0 when missing).
unsigned long long number_after(const std::string& out, const std::string& key) {
    const size_t at = out.find(key);
    return at == std::string::npos ? 0 : std::strtoull(out.c_str() + at + key.size(), nullptr, 10);
}

void run(benchmark::State& state, bool product) {
    if (g.state == 0) g.state = prepare() ? 1 : -1;
    if (g.state < 0) {
        state.SkipWithError(g.error.c_str());
        return;
    }
    const std::vector<std::string> argv = {product ? g.product : std::string(FENNREL_EXE), "--headless", "--disc",
                                           g.disc};
    uint64_t cycles = 0, native = 0, dispatched = 0;
    for (auto _ : state) {
        std::string out;
        const auto r = fennrel::platform::spawn_and_read(argv, {}, [&](std::string_view line) {
            if (line.find("guest ended") != std::string_view::npos || line.find("native calls") != std::string_view::npos)
                out += std::string(line) + "\n";
        });
        if (r.exit_code != 0 || out.find("guest ended (v0=0x00000000)") == std::string::npos) {
            state.SkipWithError("benchcpu did not finish with status 0");
            return;
        }
        cycles += number_after(out, ") after ");
        const size_t at = out.find("native calls: ");
        if (at != std::string::npos) {
            native += number_after(out.substr(at), "native calls: ");
            dispatched += number_after(out.substr(at), " of ");
        }
    }
    state.counters["guest_cycles_per_s"] = benchmark::Counter(double(cycles), benchmark::Counter::kIsRate);
    state.counters["x_console_speed"] = benchmark::Counter(double(cycles) / kConsoleHz, benchmark::Counter::kIsRate);
    if (product) state.counters["native_share"] = dispatched ? double(native) / double(dispatched) : 0.0;
}

void BM_BenchCpuInterpreterProcess(benchmark::State& state) { run(state, false); }
void BM_BenchCpuProductProcess(benchmark::State& state) { run(state, true); }
BENCHMARK(BM_BenchCpuInterpreterProcess)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_BenchCpuProductProcess)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

}  // namespace
