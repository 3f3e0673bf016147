// The overlay path on the interpreter: the overlay disc (build/guest/ovldisc.cue)
// loads OVERLAY.BIN into RAM at run time and calls it 200 times, so most of
// its guest instructions run in dirty RAM through the dirty-RAM dispatch.
//
// BM_OverlayHostInstructions runs the fennrel executable on that disc
// headless under cachegrind (instruction counts repeat exactly on a shared
// machine, where CPU time does not) and reports the host instructions of the
// whole run per guest instruction the run interpreted, beside the goal. Each
// iteration also runs the disc plainly and fails when the two runs differ in
// TTY, guest cycles or final RAM CRC (valgrind must not change the machine).
// Without valgrind on PATH the benchmark is skipped (tools/install-deps.sh
// installs it). The counted run follows one uncounted run under cachegrind,
// which leaves the program's and the disc's digests in the digest cache.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/process.h"

namespace {

struct Run {
    bool ok = false;
    std::string tty, cycles, crc;
    unsigned long long guest_insns = 0;
};

Run run_disc(const std::vector<std::string>& prefix) {
    Run w;
    std::vector<std::string> argv = prefix;
    argv.insert(argv.end(), {FENNREL_BINARY_DIR "/fennrel", "--headless", "--disc", FENNREL_GUEST_DIR "/ovldisc.cue"});
    fennrel::platform::SpawnOptions opt;
    opt.env = {"PSX_HOLD_PADS=FFF7", "PSX_EXIT_AFTER_MS=600000"};  // START held: the program ends after its calls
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
           w.tty.find("tty: result ") != std::string::npos && w.guest_insns > 0;
    return w;
}

// "==PID== I   refs:      10,930,303,014" in cachegrind's log.
unsigned long long instruction_refs(const std::string& log_path) {
    std::ifstream in(log_path);
    for (std::string line; std::getline(in, line);) {
        const size_t at = line.find("I   refs:");
        if (at == std::string::npos) continue;
        unsigned long long n = 0;
        for (size_t i = at + 9; i < line.size(); ++i)
            if (line[i] >= '0' && line[i] <= '9') n = n * 10 + unsigned(line[i] - '0');
        return n;
    }
    return 0;
}

bool have_valgrind() {
    const auto r = fennrel::platform::spawn_and_read({"valgrind", "--version"}, {}, {});
    return r.exit_code == 0;
}

void BM_OverlayHostInstructions(benchmark::State& state) {
    if (!have_valgrind()) {
        state.SkipWithError("valgrind is not installed (tools/install-deps.sh)");
        return;
    }
    char tmpl[] = "/tmp/fennrel-bench-overlay-XXXXXX";
    if (!mkdtemp(tmpl)) {
        state.SkipWithError("cannot make a temporary folder");
        return;
    }
    const std::string dir = tmpl;
    const std::string log = dir + "/cachegrind.log";
    double per = 0;
    unsigned long long host = 0, guest = 0;
    for (auto _ : state) {
        const Run plain = run_disc({});
        const std::vector<std::string> cachegrind{"valgrind", "--tool=cachegrind", "--cache-sim=no",
                                                  "--cachegrind-out-file=" + dir + "/cachegrind.out",
                                                  "--log-file=" + log};
        // A slow run lasts long enough for the background hash of the disc
        // and the program, which a new build of the program hashes once
        // (then kept in the digest cache): one run first, not counted.
        run_disc(cachegrind);
        const Run counted = run_disc(cachegrind);
        if (!plain.ok || !counted.ok) {
            state.SkipWithError("the overlay disc did not end with status 0 and its result");
            break;
        }
        if (plain.tty != counted.tty || plain.cycles != counted.cycles || plain.crc != counted.crc) {
            state.SkipWithError(("the counted run differs from the plain one: " + plain.cycles + " / " +
                                 counted.cycles + ", " + plain.crc + " / " + counted.crc)
                                    .c_str());
            break;
        }
        host = instruction_refs(log);
        guest = counted.guest_insns;
        if (host == 0) {
            state.SkipWithError("no instruction count in cachegrind's log");
            break;
        }
        per = double(host) / double(guest);
    }
    fennrel::platform::spawn_and_read({"rm", "-rf", dir}, {}, {});
    state.counters["host_insns"] = double(host);
    state.counters["guest_insns"] = double(guest);
    state.counters["host_per_guest_insn"] = per;
    state.SetLabel("goal: host_per_guest_insn <= 100");
}
BENCHMARK(BM_OverlayHostInstructions)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace
