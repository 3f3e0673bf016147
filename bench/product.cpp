// The generated product against the interpreter, in the same run: the CPU
// benchmark program (guest/programs/benchcpu.c) is put on a disc image,
// "generate" and "rebuild" of the recompiler tool (tools/fennrel_cli.py)
// build its product program against this build's runtime library, and then
// both programs run the disc headless, one whole process per iteration: the
// product with the game's code compiled and linked in, and the fennrel
// executable interpreting it. Reports guest cycles per host second and the
// ratio to the console's 33.8688 MHz clock; the product's share of native
// calls is a counter too. The set-up (generate, CMake, Ninja) is not timed.
//
// The whole-run comparison (BM_WholeRunCpu) runs the product and the
// fennrel executable on the same disc in turn, alternating which goes
// first, and compares the host CPU time (user + system) the two processes
// used; it fails when their guest cycles, final RAM CRC or TTY differ. Its
// second case does the same for the demo disc (build/guest/demo.cue) with a
// product generated from that disc, the third for the kernel disc
// (build/guest/kdisc.cue: LoadExec of a second program, a save on a card in
// the project folder), the fourth for the overlay disc (build/guest/ovldisc.cue:
// its overlay is loaded at run time, so the product interprets it as the
// fennrel executable does), the fifth for a disc of guest/programs/bigcode.c
// (a few dozen small functions and one very large one, which the generator
// writes in groups of words). The goal beside them: every product at least
// as cheap as the interpreter, benchcpu's at least 10x. Benchcpu's case also
// runs both programs on a disc of guest/programs/hello.S (one TTY line: the
// start-up and the disc boot, which the product interprets as fennrel does)
// in each iteration, and gives the CPU time of those runs and the ratio of
// what is left (`work_ratio`: the interpreter's time over the product's,
// each less its run of that disc), so the share of the fixed start-up shows.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <sys/resource.h>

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
    const char* guest_disc = "demo.cue";  // the disc of this build's guest programs (not benchcpu)
    bool cards = false;                   // its runs keep memory cards (in the project folder)
    std::vector<std::string> env{};       // set for its runs
    const char* exe = nullptr;            // a guest executable put on a disc of its own (instead of guest_disc)
    std::string start_disc{};             // (benchcpu's) the disc of the smallest program
};
Setup g;       // benchcpu's disc
Setup g_demo;  // the demo disc
Setup g_kdisc{0, {}, {}, {}, {}, "kdisc.cue", true};
// The overlay disc waits for START after its calls: it is held.
Setup g_ovldisc{0, {}, {}, {}, {}, "ovldisc.cue", false, {"PSX_HOLD_PADS=FFF7"}};
Setup g_bigcode{0, {}, {}, {}, {}, nullptr, false, {}, "bigcode"};

void remove_project() {
    for (const Setup* s : {&g, &g_demo, &g_kdisc, &g_ovldisc, &g_bigcode})
        if (!s->root.empty()) fennrel::platform::spawn_and_read({"rm", "-rf", s->root}, {}, {});
}

// Runs a set-up step; false (with its last lines as the error) when it fails.
bool step(Setup& g, const std::vector<std::string>& argv, const std::vector<std::string>& env = {}) {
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

// Makes the project folder of `g` and builds its product from its disc
// (benchcpu's, written here, or the demo disc of this build).
bool prepare(Setup& g, bool benchcpu) {
    char tmpl[] = "/tmp/fennrel-bench-product-XXXXXX";
    if (!mkdtemp(tmpl)) {
        g.error = "cannot make a project folder";
        return false;
    }
    g.root = tmpl;
    static bool registered = false;
    if (!registered) std::atexit(remove_project);
    registered = true;
    const std::string bin = FENNREL_BINARY_DIR;
    if (benchcpu || g.exe) {
        const std::string name = benchcpu ? "benchcpu" : g.exe;
        g.disc = g.root + "/" + name + ".cue";
        if (!step(g, {bin + "/tools/psxexe", "disc", std::string(FENNREL_GUEST_DIR) + "/" + name + ".exe", g.disc,
                      "--volume", benchcpu ? "BENCHCPU" : "GUESTDISC"}))
            return false;
        if (benchcpu) {
            g.start_disc = g.root + "/hello.cue";
            if (!step(g, {bin + "/tools/psxexe", "disc", std::string(FENNREL_GUEST_DIR) + "/hello.exe", g.start_disc,
                          "--volume", "GUESTDISC"}))
                return false;
        }
    } else {
        g.disc = std::string(FENNREL_GUEST_DIR) + "/" + g.guest_disc;
    }
    const std::string cli = std::string(FENNREL_SOURCE_DIR) + "/tools/fennrel_cli.py";
    // The boot ROM module goes to the project's own module store, not the
    // user's: every set-up compiles it as a player's first rebuild does.
    std::vector<std::string> env = {"FENNREL_RUNTIME_BUILD=" + bin, "FENNREL_PRODUCT_CACHE=" + g.root + "/product-cache"};
    env.insert(env.end(), g.env.begin(), g.env.end());
    if (!step(g, {"python3", cli, "generate", "--project-root", g.root, "--config", g.root + "/fennrel.toml", "--disc",
                  g.disc},
              env))
        return false;
    if (!step(g, {"python3", cli, "rebuild", "--project-root", g.root, "--config", g.root + "/fennrel.toml",
                  "--build-dir", g.root + "/build", "--target", "game_product", "--exe-basename", "game-product",
                  "--no-pgo", "--prune-after", "build-intermediates"},
              env))
        return false;
    g.product = g.root + "/build/game-product";
    return true;
}
bool ready(Setup& s, bool benchcpu, benchmark::State& state) {
    if (s.state == 0) s.state = prepare(s, benchcpu) ? 1 : -1;
    if (s.state < 0) state.SkipWithError(s.error.c_str());
    return s.state > 0;
}

// The number after `key` in the program's output (0 when missing).
unsigned long long number_after(const std::string& out, const std::string& key) {
    const size_t at = out.find(key);
    return at == std::string::npos ? 0 : std::strtoull(out.c_str() + at + key.size(), nullptr, 10);
}

void run(benchmark::State& state, bool product) {
    if (!ready(g, true, state)) return;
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

// One whole run: what must agree between the two programs, and the host
// CPU time the process used.
struct WholeRun {
    bool ok = false;
    std::string cycles, crc, tty;
    double cpu_s = 0;
};

double children_cpu_s() {
    rusage ru{};
    getrusage(RUSAGE_CHILDREN, &ru);
    return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

WholeRun whole_run(const std::string& exe, const Setup& s, const char* cards, const std::string* disc = nullptr) {
    WholeRun w;
    std::string ended;
    std::vector<std::string> argv{exe, "--headless", "--disc", disc ? *disc : s.disc};
    if (s.cards) {
        const std::string dir = s.root + "/" + cards;
        fennrel::platform::spawn_and_read({"rm", "-rf", dir}, {}, {});
        fennrel::platform::spawn_and_read({"mkdir", "-p", dir}, {}, {});
        argv.insert(argv.end(), {"--memcard-dir", dir});
    }
    fennrel::platform::SpawnOptions opt;
    opt.env = s.env;
    const double before = children_cpu_s();
    const auto r = fennrel::platform::spawn_and_read(argv, opt, [&](std::string_view line) {
        if (line.rfind("tty: ", 0) == 0) w.tty += std::string(line) + "\n";
        if (line.find("guest ended") != std::string_view::npos) ended = line;
        if (line.find("final RAM crc32") != std::string_view::npos) w.crc = line;
    });
    w.cpu_s = children_cpu_s() - before;
    const size_t at = ended.find(") after ");
    if (at != std::string::npos) w.cycles = ended.substr(at + 8);
    w.ok = r.exit_code == 0 && ended.find("(v0=0x00000000)") != std::string::npos && !w.crc.empty();
    return w;
}

// Product against interpreter on one disc, interleaved. Counters: the CPU
// time per run of each and their ratio (interpreter / product).
void whole_run_cpu(benchmark::State& state, Setup& s, bool benchcpu) {
    if (!ready(s, benchcpu, state)) return;
    double interp_s = 0, product_s = 0, interp_start_s = 0, product_start_s = 0;
    int64_t runs = 0;
    // Both programs on one disc, in the order of this iteration; false (the
    // case skipped) when a run failed or the two differ.
    auto pair = [&](const std::string* disc, double* interp, double* product) {
        WholeRun a, b;
        if (runs % 2 == 0) {
            a = whole_run(FENNREL_EXE, s, "cards-interp", disc);
            b = whole_run(s.product, s, "cards-product", disc);
        } else {
            b = whole_run(s.product, s, "cards-product", disc);
            a = whole_run(FENNREL_EXE, s, "cards-interp", disc);
        }
        if (!a.ok || !b.ok) {
            state.SkipWithError("a run did not end with status 0");
            return false;
        }
        if (a.cycles != b.cycles || a.crc != b.crc || a.tty != b.tty) {
            state.SkipWithError(("the product and the interpreter differ: " + a.cycles + " / " + b.cycles + ", " +
                                 a.crc + " / " + b.crc)
                                    .c_str());
            return false;
        }
        *interp += a.cpu_s;
        *product += b.cpu_s;
        return true;
    };
    const bool start = !s.start_disc.empty();
    for (auto _ : state) {
        if (!pair(nullptr, &interp_s, &product_s)) return;
        if (start && !pair(&s.start_disc, &interp_start_s, &product_start_s)) return;
        ++runs;
    }
    if (!runs) return;
    state.counters["interp_cpu_ms"] = 1000.0 * interp_s / double(runs);
    state.counters["product_cpu_ms"] = 1000.0 * product_s / double(runs);
    state.counters["cpu_ratio"] = product_s > 0 ? interp_s / product_s : 0.0;
    if (start) {
        state.counters["interp_start_ms"] = 1000.0 * interp_start_s / double(runs);
        state.counters["product_start_ms"] = 1000.0 * product_start_s / double(runs);
        const double left = product_s - product_start_s;
        state.counters["work_ratio"] = left > 0 ? (interp_s - interp_start_s) / left : 0.0;
    }
    state.SetLabel(benchcpu ? "goal: cpu_ratio >= 10" : "goal: cpu_ratio >= 1");
}

void BM_BenchCpuInterpreterProcess(benchmark::State& state) { run(state, false); }
void BM_BenchCpuProductProcess(benchmark::State& state) { run(state, true); }
void BM_WholeRunCpu(benchmark::State& state) {
    if (state.range(0) == 0)
        whole_run_cpu(state, g, true);
    else
        whole_run_cpu(state,
                      state.range(0) == 1   ? g_demo
                      : state.range(0) == 2 ? g_kdisc
                      : state.range(0) == 3 ? g_ovldisc
                                            : g_bigcode,
                      false);
}
BENCHMARK(BM_BenchCpuInterpreterProcess)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_BenchCpuProductProcess)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
// 0: benchcpu's disc, 1: the demo disc, 2: the kernel disc, 3: the overlay
// disc, 4: bigcode's disc.
BENCHMARK(BM_WholeRunCpu)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Arg(4)->Unit(benchmark::kMillisecond)->Iterations(8)->UseRealTime();

}  // namespace
