// Cost of BIOS call emulation on the paths a game hits all the time: a call
// left to the BIOS (recorded, folded into the previous record), a TestEvent
// done by the host, and a round trip between two host fibers.
#include <benchmark/benchmark.h>

#include "bench/bench_machine.h"
#include "core/bios/bios_backend.h"
#include "core/bios/bios_hle.h"
#include "core/clock/clock.h"
#include "core/cpu/cpu_state.h"
#include "core/bios/fibers.h"
#include "core/bus/memory.h"

namespace {

CPUState g_cpu;
PsxBiosImage g_image{};
PsxBiosBackend g_backend{};

void no_dispatch(CPUState*, uint32_t) {}
void no_dispatch_call(CPUState*, uint32_t, uint32_t) {}

void boot_once() {
    if (!bench_boot_blank_machine(&g_cpu)) return;
    g_image.size = 524288;
    g_image.image_id = "bench";
    g_image.deliver_event_ret = 0x80030000u;
    g_image.shell_entry_phys = 0x1FC00400u;
    g_backend = PsxBiosBackend{&g_image, no_dispatch, no_dispatch_call, nullptr, 0, 0, nullptr, 0, 0, nullptr};
    psx_bios_activate(&g_backend);
    psx_bios_hle_configure(1, 0);
    // A 16-block event table at 0x80020000.
    psx_write_word(0xA0000120u, 0x80020000u);
    psx_write_word(0xA0000124u, 16 * 28);
}

void BM_CallLeftToBios(benchmark::State& state) {
    boot_once();
    g_cpu.gpr[9] = 0x3C;
    g_cpu.gpr[4] = 'x';
    for (auto _ : state) benchmark::DoNotOptimize(bios_hle_dispatch(&g_cpu, 0xA0));
    state.SetItemsProcessed(state.iterations());
}

void BM_TestEventByHost(benchmark::State& state) {
    boot_once();
    g_cpu.gpr[9] = 0x0B;
    g_cpu.gpr[4] = 0xF1000003u;
    for (auto _ : state) benchmark::DoNotOptimize(bios_hle_dispatch(&g_cpu, 0xB0));
    state.SetItemsProcessed(state.iterations());
}

PsxFiber* g_main = nullptr;
void bounce(void*) {
    for (;;) psx_fiber_switch(g_main);
}

void BM_FiberRoundTrip(benchmark::State& state) {
    g_main = psx_fiber_convert_thread();
    static PsxFiber* other = psx_fiber_create(0, bounce, nullptr);
    for (auto _ : state) psx_fiber_switch(other);
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_CallLeftToBios);
BENCHMARK(BM_TestEventByHost);
BENCHMARK(BM_FiberRoundTrip);
