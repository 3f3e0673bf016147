// The machine benchmarks run on when they need the bus and the clock but no
// guest program: an all-zero 512 KiB boot image, RAM cleared, the CPU state
// attached. Boots on the first call of the process only; returns whether this
// call booted, so that callers set up the rest of their machine once.
#pragma once

#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/clock/clock.h"
#include "core/cpu/cpu_state.h"
#include "core/cpu/interpreter.h"
#include "core/bus/memory.h"
#include "core/bios/bios_backend.h"
#include "core/bios/tty.h"
#include "core/dispatch/scheduler.h"
#include "host/host_services.h"
#include "native/bios_interp_backend.h"

inline bool bench_boot_blank_machine(CPUState* cpu) {
    static bool booted = false;
    if (booted) return false;
    booted = true;
    char path[64];
    std::snprintf(path, sizeof path, "/tmp/fennrel-bench-bios-%d.bin", int(::getpid()));
    std::vector<unsigned char> image(524288, 0);
    if (FILE* f = std::fopen(path, "wb")) {
        std::fwrite(image.data(), 1, image.size(), f);
        std::fclose(f);
    }
    fennrel_register_core_hooks();
    memory_init(path);
    std::remove(path);
    psx_cycles_reset_for_boot();
    psx_cpu_state_init(cpu);
    psx_cpu_state_attach(cpu);
    return true;
}

// A file's bytes; false when it cannot be opened.
inline bool bench_read_file(const std::string& path, std::vector<uint8_t>* bytes) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    uint8_t b[65536];
    size_t n;
    while ((n = std::fread(b, 1, sizeof b, f)) > 0) bytes->insert(bytes->end(), b, b + n);
    std::fclose(f);
    return true;
}

// Boots a guest program's boot ROM (built under FENNREL_GUEST_DIR) on the
// interpreted BIOS backend: memory, CPU, clock, registration, activation.
// The caller sets the PC and runs the scheduler.
inline bool bench_boot_rom(const std::string& rom, CPUState* cpu, std::string* error) {
    std::vector<uint8_t> image;
    if (!bench_read_file(rom, &image)) {
        *error = "cannot open " + rom + " (build the guest programs)";
        return false;
    }
    const PsxBiosBackend* backend = psx_bios_interp_backend_for_image(image.data(), image.size());
    if (!backend) {
        *error = rom + " is not a 512 KiB boot image";
        return false;
    }
    fennrel_register_core_hooks();
    memory_init(rom.c_str());
    psx_cpu_state_init(cpu);
    psx_cpu_state_attach(cpu);
    psx_cycles_reset_for_boot();
    psx_bios_register(backend);
    psx_bios_activate(backend);
    return true;
}

// Runs the booted program once more from the reset vector (CPU state fresh,
// TTY cleared), adding its cycles to *cycles; false when it did not end with
// status 0.
inline bool bench_run_from_reset(CPUState* cpu, uint64_t* cycles) {
    psx_cpu_state_init(cpu);
    psx_cpu_state_attach(cpu);
    cpu->pc = 0xBFC00000u;
    psx_guest_tty_reset();
    const uint64_t c0 = psx_get_cycle_count();
    psx_scheduler_run(cpu);
    *cycles += psx_get_cycle_count() - c0;
    return cpu->gpr[2] == 0;
}

// Guest instructions and cycles of a benchmark's runs of a guest program;
// `ok` is false when the benchmark was skipped.
struct BenchGuestRuns {
    uint64_t insns = 0;
    uint64_t cycles = 0;
    bool ok = false;
};

// Boots the guest program `rom` (a file name under FENNREL_GUEST_DIR, booted
// once per process on `cpu`) and runs it from the reset vector once per
// iteration of `state`. Reports guest instructions and cycles per host second,
// the speed against the console's clock and the instructions of one run; a
// missing ROM or a run that does not end with status 0 skips the benchmark
// with the reason.
inline BenchGuestRuns bench_run_guest_program(benchmark::State& state, const char* rom, CPUState* cpu) {
    static std::string booted;
    BenchGuestRuns runs;
    if (booted != rom) {
        std::string error;
        if (!bench_boot_rom(std::string(FENNREL_GUEST_DIR) + "/" + rom, cpu, &error)) {
            state.SkipWithError(error.c_str());
            return runs;
        }
        booted = rom;
    }
    for (auto _ : state) {
        const uint64_t i0 = g_dirty_ram_insns_run;
        const bool ok = bench_run_from_reset(cpu, &runs.cycles);
        runs.insns += g_dirty_ram_insns_run - i0;
        if (!ok) {
            state.SkipWithError((std::string(rom) + " did not finish with status 0").c_str());
            return runs;
        }
    }
    constexpr double kConsoleHz = 33868800.0;
    state.counters["guest_insns_per_s"] = benchmark::Counter(double(runs.insns), benchmark::Counter::kIsRate);
    state.counters["guest_cycles_per_s"] = benchmark::Counter(double(runs.cycles), benchmark::Counter::kIsRate);
    state.counters["x_console_speed"] =
        benchmark::Counter(double(runs.cycles) / kConsoleHz, benchmark::Counter::kIsRate);
    if (state.iterations()) state.counters["insns_per_run"] = double(runs.insns) / double(state.iterations());
    runs.ok = true;
    return runs;
}
