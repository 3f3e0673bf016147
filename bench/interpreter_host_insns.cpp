// The interpreter's cost in host instructions per guest instruction, on the
// CPU benchmark program (build/guest/benchcpu.rom) and on the overlay disc
// (build/guest/ovldisc.cue, whose overlay runs through the dirty-RAM
// dispatch), each beside its goal in one run.
//
// BM_InterpreterHostInstructions runs the fennrel executable headless under
// cachegrind (instruction counts repeat exactly on a shared machine, where
// CPU time does not) and divides the host instructions of the whole run by
// the guest instructions the run interpreted (the program's own counter,
// "N instructions interpreted"). The background digest of the disc and the
// program (a thread that starts about 2 s into a run and hashes them once
// per file) is no part of the emulation: its functions are left out of the
// count, whether or not the digest cache already held them. Each iteration
// also runs the program plainly and fails when the two runs differ in TTY,
// guest cycles or final RAM CRC. Without valgrind on PATH the benchmark is
// skipped (tools/install-deps.sh installs it).
//
// Beside the count, the CPU time of the plain run (user + system, the
// median of five runs with the benchmark pinned to one core, which the
// runs inherit), so that a change of the count can be checked against the
// time it saves.
#include <benchmark/benchmark.h>

#include <sched.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform/process.h"

namespace {

struct Subject {
    const char* name;
    std::vector<std::string> args;  // after the executable
    std::vector<std::string> env;
    double goal;
};

struct Run {
    bool ok = false;
    std::string tty, cycles, crc;
    unsigned long long guest_insns = 0;
};

Run run_program(const std::vector<std::string>& prefix, const Subject& subject) {
    Run w;
    std::vector<std::string> argv = prefix;
    argv.insert(argv.end(), {FENNREL_BINARY_DIR "/fennrel"});
    argv.insert(argv.end(), subject.args.begin(), subject.args.end());
    fennrel::platform::SpawnOptions opt;
    opt.env = subject.env;
    std::string ended, interpreted;
    const auto r = fennrel::platform::spawn_and_read(argv, opt, [&](std::string_view line) {
        if (line.rfind("tty: ", 0) == 0) w.tty += std::string(line) + "\n";
        if (line.find("guest ended") != std::string_view::npos) ended = line;
        if (line.find("final RAM crc32") != std::string_view::npos) w.crc = line;
        if (line.find(" instructions interpreted") != std::string_view::npos) interpreted = line;
    });
    const size_t at = ended.find(") after ");
    if (at != std::string::npos) w.cycles = ended.substr(at + 8);
    // "fennrel: N instructions interpreted; ..."
    const size_t colon = interpreted.find(": ");
    if (colon != std::string::npos) w.guest_insns = std::strtoull(interpreted.c_str() + colon + 2, nullptr, 10);
    w.ok = r.exit_code == 0 && ended.find("(v0=0x00000000)") != std::string::npos && !w.crc.empty() &&
           w.guest_insns > 0;
    return w;
}

// The instructions of cachegrind's output file, all of them and those of the
// digest's functions ("fn=" names holding "sha256"): the file's cost lines
// are "<line> <Ir>" under the function they belong to.
struct Counts {
    unsigned long long all = 0, digest = 0;
};
Counts instruction_counts(const std::string& out_path) {
    Counts c;
    std::ifstream in(out_path);
    bool digest = false;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("fn=", 0) == 0) {
            digest = line.find("sha256") != std::string::npos;
            continue;
        }
        if (line.empty() || line[0] < '0' || line[0] > '9') continue;
        const size_t sp = line.find(' ');
        if (sp == std::string::npos) continue;
        const unsigned long long n = std::strtoull(line.c_str() + sp + 1, nullptr, 10);
        c.all += n;
        if (digest) c.digest += n;
    }
    return c;
}

// CPU time (user + system, in milliseconds) of the runs waited for since
// the last call: the children's totals move on only when one is reaped.
double children_cpu_ms() {
    rusage ru{};
    getrusage(RUSAGE_CHILDREN, &ru);
    const auto ms = [](const timeval& t) { return double(t.tv_sec) * 1e3 + double(t.tv_usec) / 1e3; };
    return ms(ru.ru_utime) + ms(ru.ru_stime);
}

// The CPU time of `runs` plain runs, with this process (and so each run)
// pinned to the last core it may use; the affinity is put back after.
// Returns the times sorted; empty when a run failed.
std::vector<double> pinned_cpu_ms(const Subject& subject, int runs) {
    cpu_set_t before;
    CPU_ZERO(&before);
    const bool have_mask = sched_getaffinity(0, sizeof before, &before) == 0;
    if (have_mask) {
        int last = -1;
        for (int c = 0; c < CPU_SETSIZE; ++c)
            if (CPU_ISSET(c, &before)) last = c;
        if (last >= 0) {
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(last, &one);
            sched_setaffinity(0, sizeof one, &one);
        }
    }
    std::vector<double> t;
    for (int i = 0; i < runs; ++i) {
        const double start = children_cpu_ms();
        if (!run_program({}, subject).ok) {
            t.clear();
            break;
        }
        t.push_back(children_cpu_ms() - start);
    }
    if (have_mask) sched_setaffinity(0, sizeof before, &before);
    std::sort(t.begin(), t.end());
    return t;
}

bool have_valgrind() {
    const auto r = fennrel::platform::spawn_and_read({"valgrind", "--version"}, {}, {});
    return r.exit_code == 0;
}

void host_instructions(benchmark::State& state, const Subject& subject) {
    if (!have_valgrind()) {
        state.SkipWithError("valgrind is not installed (tools/install-deps.sh)");
        return;
    }
    char tmpl[] = "/tmp/fennrel-bench-interp-XXXXXX";
    if (!mkdtemp(tmpl)) {
        state.SkipWithError("cannot make a temporary folder");
        return;
    }
    const std::string dir = tmpl;
    const std::string out = dir + "/cachegrind.out";
    double per = 0;
    std::vector<double> cpu;
    Counts counts;
    unsigned long long guest = 0;
    for (auto _ : state) {
        const Run plain = run_program({}, subject);
        const std::vector<std::string> cachegrind{"valgrind", "--tool=cachegrind", "--cache-sim=no",
                                                  "--cachegrind-out-file=" + out, "--log-file=" + dir + "/log"};
        const Run counted = run_program(cachegrind, subject);
        if (!plain.ok || !counted.ok) {
            state.SkipWithError((std::string(subject.name) + " did not end with status 0").c_str());
            break;
        }
        if (plain.tty != counted.tty || plain.cycles != counted.cycles || plain.crc != counted.crc) {
            state.SkipWithError(("the counted run differs from the plain one: " + plain.cycles + " / " +
                                 counted.cycles + ", " + plain.crc + " / " + counted.crc)
                                    .c_str());
            break;
        }
        counts = instruction_counts(out);
        guest = counted.guest_insns;
        if (counts.all == 0) {
            state.SkipWithError("no instruction count in cachegrind's output");
            break;
        }
        per = double(counts.all - counts.digest) / double(guest);
        cpu = pinned_cpu_ms(subject, 5);
        if (cpu.empty()) {
            state.SkipWithError((std::string(subject.name) + " did not end with status 0 in a timed run").c_str());
            break;
        }
    }
    fennrel::platform::spawn_and_read({"rm", "-rf", dir}, {}, {});
    state.counters["host_insns"] = double(counts.all - counts.digest);
    state.counters["digest_insns_left_out"] = double(counts.digest);
    state.counters["guest_insns"] = double(guest);
    state.counters["host_per_guest_insn"] = per;
    state.counters["goal"] = subject.goal;
    const double median = cpu.empty() ? 0 : cpu[cpu.size() / 2];
    state.counters["cpu_ms_median"] = median;
    state.counters["cpu_ms_min"] = cpu.empty() ? 0 : cpu.front();
    state.counters["cpu_ms_max"] = cpu.empty() ? 0 : cpu.back();
    char label[160];
    std::snprintf(label, sizeof label,
                  "%s: %.1f host instructions per guest instruction (goal <= %.0f); %.1f CPU-ms a run (median of %zu, "
                  "pinned)",
                  subject.name, per, subject.goal, median, cpu.size());
    state.SetLabel(label);
}

void BM_InterpreterHostInstructions(benchmark::State& state) {
    host_instructions(state, {"benchcpu.rom", {"--headless", FENNREL_GUEST_DIR "/benchcpu.rom"}, {}, 55});
}
BENCHMARK(BM_InterpreterHostInstructions)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

void BM_OverlayInterpretedHostInstructions(benchmark::State& state) {
    // START held: the program ends after its calls.
    host_instructions(state, {"ovldisc.cue",
                              {"--headless", "--disc", FENNREL_GUEST_DIR "/ovldisc.cue"},
                              {"PSX_HOLD_PADS=FFF7", "PSX_EXIT_AFTER_MS=600000"},
                              100});
}
BENCHMARK(BM_OverlayInterpretedHostInstructions)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace
