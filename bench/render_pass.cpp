// The fixed cost of a plain render pass on the engine: checkpoint (2 MiB of
// RAM, the scratchpad, the instruction cache, the devices' records), guest
// time frozen, a callback that draws nothing, restore. The renderer's side
// stands in as one that accepts every pass, so the figure is the machine's
// share alone. It should stay within 1/16 of a 60 Hz frame (1.04 ms): the
// planner spends spare time on passes, and a pass that costs more than that
// leaves room for few of them.
#include <benchmark/benchmark.h>

#include "bench/bench_machine.h"
#include "present/renderpass/render_pass.h"

namespace {

CPUState s_cpu;

const RenderPassGlSide kAcceptAll = {
    [](int) -> uint32_t { return 0; },
    [](int, int32_t, int32_t, int32_t, int32_t, bool, uint32_t, bool) { return true; },
    [](int, uint32_t, bool) { return 1; },
    [](RenderPassGlDiag* d) { *d = RenderPassGlDiag{}; },
    []() -> uint64_t { return 0; },
    []() { return true; },
    []() {},
    [](uint64_t, uint64_t, const int32_t (*)[3]) { return true; },
    [](int32_t, int32_t, uint8_t*) { return true; },
    []() {},
    [](int) { return true; },
    [](int) { return true; },
    [](uint32_t, uint32_t, uint32_t*, uint32_t, uint32_t*) -> uint32_t { return 0; },
    [](double) {},
    nullptr,
    [](int) {},
};

void BM_PlainPassFixedCost(benchmark::State& state) {
    bench_boot_blank_machine(&s_cpu);
    present_register_core_hooks();
    render_pass_set_gl_side(&kAcceptAll);
    render_pass_reset_session();
    s_cpu.gpr[29] = 0x801FFF00u;
    const RenderPassRequest request{16, 32768, 0, 0, 320, 240};
    const RenderPassCallback draw_nothing = [](CPUState*, void*, uint32_t) { return 1; };
    for (auto _ : state) {
        const int kept = render_transaction(&s_cpu, &request, draw_nothing, nullptr, RENDER_PASS_MODE_PLAIN);
        benchmark::DoNotOptimize(kept);
        if (!kept) {
            state.SkipWithError("the pass was not kept");
            break;
        }
    }
    RenderPassStats stats{};
    render_pass_get_stats(&stats);
    state.counters["ram_bytes"] = double(memory_get_ram_bytes());
    state.counters["kept"] = double(stats.passes);
    render_pass_set_gl_side(nullptr);
    render_pass_reset_session();
}
BENCHMARK(BM_PlainPassFixedCost)->Unit(benchmark::kMicrosecond);

}  // namespace
