// The interpreter with interrupts on: the vblanktest guest program (a raw
// vertical-blank handler behind the kernel stub, I_MASK bit 0, SR 0x401, a
// fixed busy loop) booted by the open boot ROM on the interpreted backend.
// One run per process: the machine is global and boots once.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/bios/bios_backend.h"
#include "core/clock/clock.h"
#include "core/cpu/cpu_state.h"
#include "core/irq/interrupts.h"
#include "core/bus/memory.h"
#include "core/dispatch/scheduler.h"
#include "native/bios_interp_backend.h"
#include "bench_machine.h"

namespace {

CPUState g_cpu;

void BM_InterpreterWithVblankHandler(benchmark::State& state) {
    const std::string rom = std::string(FENNREL_GUEST_DIR) + "/vblanktest.rom";
    std::vector<uint8_t> image;
    if (!bench_read_file(rom, &image) || image.size() != PSX_BIOS_IMAGE_BYTES) {
        state.SkipWithError("vblanktest.rom not built");
        return;
    }
    for (auto _ : state) {
        memory_init(rom.c_str());
        psx_cpu_state_init(&g_cpu);
        psx_cpu_state_attach(&g_cpu);
        psx_cycles_reset_for_boot();
        interrupts_init();
        const PsxBiosBackend* backend = psx_bios_interp_backend_for_image(image.data(), image.size());
        if (!backend || !psx_bios_register(backend) || !psx_bios_activate(backend)) {
            state.SkipWithError("no interpreted backend");
            return;
        }
        g_cpu.pc = 0xBFC00000u;
        psx_scheduler_run(&g_cpu);
    }
    const double cycles = double(psx_get_cycle_count());
    state.counters["guest_cycles"] = cycles;
    state.counters["guest_Hz"] = benchmark::Counter(cycles, benchmark::Counter::kIsRate);
    state.counters["interrupts"] = double(g_irq_deliver_count);
    state.counters["vblank_edges"] = double(g_vblank_raise_count);
}

BENCHMARK(BM_InterpreterWithVblankHandler)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
