// Cost of the guest clock's hot paths: the batched base charge with its
// commit, and a timed RAM load.
#include <benchmark/benchmark.h>

#include "bench/bench_machine.h"
#include "core/clock/clock.h"
#include "core/cpu/cpu_state.h"
#include "core/bus/memory.h"
#include "core/cpu/timing.h"

namespace {

CPUState g_cpu;

void boot_once() { bench_boot_blank_machine(&g_cpu); }

// One base cycle through the batch; every 64th (or the deadline) commits and
// walks the devices.
void BM_ChargeAndCommit(benchmark::State& state) {
    boot_once();
    for (auto _ : state) {
        psx_cyc_charge(1);
        benchmark::ClobberMemory();
    }
    psx_cyc_batch_flush();
    state.counters["guest_cycles"] = double(psx_cycle_count);
}
BENCHMARK(BM_ChargeAndCommit);

// An immediate charge: batch take and commit on every call.
void BM_CpuChargeImmediate(benchmark::State& state) {
    boot_once();
    for (auto _ : state) {
        psx_cpu_charge(3);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_CpuChargeImmediate);

// Timed word loads walking 64 KiB of RAM through one of the two load paths.
template <uint32_t (*Load)(CPUState*, uint32_t, uint32_t, uint32_t)>
void timed_ram_loads(benchmark::State& state) {
    boot_once();
    uint32_t addr = 0x80010000u;
    for (auto _ : state) {
        benchmark::DoNotOptimize(Load(&g_cpu, addr, 8, 1u << 9));
        psx_cyc_step(&g_cpu, 0);
        addr = 0x80010000u + ((addr + 4) & 0xFFFFu);
    }
}

void BM_TimedRamLoadFast(benchmark::State& state) { timed_ram_loads<psx_cyc_load_word>(state); }
BENCHMARK(BM_TimedRamLoadFast);

void BM_TimedRamLoadSlow(benchmark::State& state) { timed_ram_loads<psx_cyc_load_word_slow>(state); }
BENCHMARK(BM_TimedRamLoadSlow);

void BM_BusReadWord(benchmark::State& state) {
    boot_once();
    uint32_t addr = 0x80010000u;
    for (auto _ : state) {
        benchmark::DoNotOptimize(psx_read_word(addr));
        addr = 0x80010000u + ((addr + 4) & 0xFFFFu);
    }
}
BENCHMARK(BM_BusReadWord);

}  // namespace
