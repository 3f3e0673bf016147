// Root counters over long service steps (closed form) and the linked-list
// walker over a long ordering table.
#include <benchmark/benchmark.h>

#include <vector>

#include "core/dma/gpu_ll_dma.h"
#include "core/timers/timers.h"

namespace {

void BM_TimersAdvanceLongSteps(benchmark::State& state) {
    timers_init();
    timers_write(0x1F801108u, 3);
    timers_write(0x1F801104u, 0x0008);  // reset at target 3, no interrupt
    timers_write(0x1F801128u, 100);
    timers_write(0x1F801124u, 0x0208);  // /8, reset at target
    for (auto _ : state) {
        timers_advance(0x4000);
        benchmark::DoNotOptimize(timers_read(0x1F801100u));
    }
}
BENCHMARK(BM_TimersAdvanceLongSteps);

std::vector<uint32_t> g_ram;
uint32_t resolve(void*, uint32_t a) { return a & 0xFFFFFCu; }
uint32_t read(void*, uint32_t a) { return g_ram[(a / 4) % g_ram.size()]; }
void observe(void*, uint32_t, uint32_t) {}
int begin(void*, uint32_t, uint32_t) { return 1; }
uint32_t g_sink = 0;
void emit(void*, uint32_t, uint32_t w) { g_sink += w; }
void complete(void*, int) {}
const GpuLLOps kOps = {resolve, read, observe, begin, emit, complete};

// An ordering table of 4,096 entries with a 3-word packet behind every 8th.
void BM_LinkedListWalk(benchmark::State& state) {
    const uint32_t entries = 4096;
    g_ram.assign(entries * 8, 0);
    for (uint32_t i = 0; i < entries; ++i) {
        const uint32_t at = i * 16;
        const uint32_t next = i + 1 == entries ? 0xFFFFFFu : at + 16;
        const uint32_t words = (i % 8 == 0) ? 3u : 0u;
        g_ram[at / 4] = (words << 24) | next;
        for (uint32_t k = 0; k < words; ++k) g_ram[at / 4 + 1 + k] = 0x01000000u + k;
    }
    for (auto _ : state) {
        GpuLLState s;
        dma_gpu_ll_start(&s, 0, 0x40000);
        while (s.active) dma_gpu_ll_advance(&s, 64, &kOps, nullptr);
        benchmark::DoNotOptimize(s.moved);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * (entries + 3 * entries / 8));
}
BENCHMARK(BM_LinkedListWalk);

}  // namespace
