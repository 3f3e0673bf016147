// The always-on device event ring against headless speed: the vblanktest
// guest program (a vertical-blank handler, I_MASK bit 0, a fixed busy loop)
// booted on the interpreted backend records into the ring as every run
// does; the benchmark counts the records it made and times the same number
// of records alone, and reports their share of the run ("ring_share", a
// fraction; the budget is 0.01). One run per process: the machine is global
// and boots once.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "core/bios/bios_backend.h"
#include "core/bus/memory.h"
#include "core/clock/clock.h"
#include "core/cpu/cpu_state.h"
#include "core/diag/device_rings.h"
#include "core/dispatch/scheduler.h"
#include "core/irq/interrupts.h"
#include "native/bios_interp_backend.h"
#include "bench_machine.h"

namespace {

CPUState g_ring_cpu;

void BM_EventRingShareOfHeadlessRun(benchmark::State& state) {
    const std::string rom = std::string(FENNREL_GUEST_DIR) + "/vblanktest.rom";
    std::vector<uint8_t> image;
    if (!bench_read_file(rom, &image) || image.size() != PSX_BIOS_IMAGE_BYTES) {
        state.SkipWithError("vblanktest.rom not built");
        return;
    }
    using clock = std::chrono::steady_clock;
    double run_ns = 0;
    uint64_t records = 0;
    for (auto _ : state) {
        memory_init(rom.c_str());
        psx_cpu_state_init(&g_ring_cpu);
        psx_cpu_state_attach(&g_ring_cpu);
        psx_cycles_reset_for_boot();
        interrupts_init();
        const PsxBiosBackend* backend = psx_bios_interp_backend_for_image(image.data(), image.size());
        if (!backend || !psx_bios_register(backend) || !psx_bios_activate(backend)) {
            state.SkipWithError("no interpreted backend");
            return;
        }
        g_ring_cpu.pc = 0xBFC00000u;
        event_ring_clear();
        const auto t0 = clock::now();
        psx_scheduler_run(&g_ring_cpu);
        run_ns = double(std::chrono::duration_cast<std::chrono::nanoseconds>(clock::now() - t0).count());
        records = event_ring_count();
    }
    // The same number of records alone (at least a million, for a stable time).
    const uint64_t n = records > 1000000 ? records : 1000000;
    const auto t0 = clock::now();
    for (uint64_t i = 0; i < n; ++i) event_ring_record_aux(uint32_t(1 + i % 10), uint32_t(i), uint32_t(i));
    const double per_record_ns =
        double(std::chrono::duration_cast<std::chrono::nanoseconds>(clock::now() - t0).count()) / double(n);
    benchmark::DoNotOptimize(event_ring_count());
    state.counters["records"] = double(records);
    state.counters["ns_per_record"] = per_record_ns;
    state.counters["guest_cycles"] = double(psx_get_cycle_count());
    state.counters["ring_share"] = run_ns > 0 ? double(records) * per_record_ns / run_ns : 0.0;
}

BENCHMARK(BM_EventRingShareOfHeadlessRun)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
