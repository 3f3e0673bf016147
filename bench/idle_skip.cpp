// Cost of the idle note that the interrupt check takes whenever nothing is
// pending: the quick refusal when the guest is not waiting at one PC, and the
// snapshot comparison of a loop being watched.
#include <benchmark/benchmark.h>

#include "bench/bench_machine.h"
#include "core/clock/clock.h"
#include "core/cpu/cpu_state.h"
#include "core/dma/dma.h"
#include "core/clock/idle_skip.h"
#include "core/irq/interrupts.h"
#include "core/bus/memory.h"
#include "core/timers/timers.h"

namespace {

CPUState g_cpu;

void boot_once() {
    if (!bench_boot_blank_machine(&g_cpu)) return;
    interrupts_init();
    timers_init();
    dma_init();
    g_idle_skip_enabled = 1;
    g_idle_skip_ext = 0;
}

// Notes at ever other PCs: every note re-arms.
void BM_IdleNoteRearm(benchmark::State& state) {
    boot_once();
    uint32_t pc = 0x80010000u;
    for (auto _ : state) {
        psx_idle_note_check(&g_cpu, pc);
        pc += 4;
        psx_cycle_count += 20;
    }
}
BENCHMARK(BM_IdleNoteRearm);

// A loop at one PC whose registers keep changing in more than one place:
// each note compares the snapshot and drops the pattern.
void BM_IdleNoteCompare(benchmark::State& state) {
    boot_once();
    psx_idle_skip_set_audited_only(0);
    for (auto _ : state) {
        g_cpu.gpr[8] += 3;
        g_cpu.gpr[9] += 5;
        psx_cycle_count += 20;
        psx_idle_note_check(&g_cpu, 0x80020000u);
    }
}
BENCHMARK(BM_IdleNoteCompare);

}  // namespace
