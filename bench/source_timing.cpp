// The reference-timing profile's GPU: the display list of the GPU benchmark
// fed through the reference model's FIFO as DMA channel 2 feeds it (each word
// waits for room in the FIFO, guest time moving to the model's next service),
// drawn through the reference raster path. "realtime" is guest time over
// host time: how many times faster than the console the profile keeps up.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>

#include "core/clock/clock.h"
#include "gp0_frame.h"
#include "gpu/gpu_device.h"
#include "gpu/source_gpu.h"

namespace {

constexpr double kConsoleHz = 33868800.0;

void BM_SourceGpuDisplayList(benchmark::State& state) {
    gpu_init();
    bench_gp0::upload_texture();  // before the model: an upload at one instant would overflow its FIFO
    source_gpu_runtime_test_reset();
    psx_cycle_count = 0;
    g_psx_cyc_batch = 0;
    source_gpu_runtime_init();
    const bench_gp0::Frame f = bench_gp0::make_frame(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    const uint64_t start = psx_cycle_count;
    int64_t frames = 0;
    for (auto _ : state) {
        for (uint32_t word : f.words) {
            while (!source_gpu_runtime_has_room()) {
                psx_cycle_count += std::max<uint32_t>(source_gpu_runtime_cycles_to_event(), 1);
                source_gpu_runtime_advance();
                source_gpu_runtime_take_frame_return(psx_cycle_count);
            }
            psx_cycle_count += 4;  // a DMA word's bus time
            gpu_write_gp0(word);
        }
        ++frames;
    }
    state.SetItemsProcessed(frames * f.primitives);
    state.counters["realtime"] =
        benchmark::Counter(static_cast<double>(psx_cycle_count - start) / kConsoleHz, benchmark::Counter::kIsRate);
    source_gpu_runtime_test_reset();
    psx_cycle_count = 0;
    gpu_init();
}
BENCHMARK(BM_SourceGpuDisplayList)->Args({2000, 24})->Args({500, 64});

// The raster alone: one NTSC field of guest time in 128-cycle slices, as the
// model's service slices walk it.
void BM_SourceRasterField(benchmark::State& state) {
    SourceGpuRaster r;
    input_route_raster_init(&r);
    int64_t fields = 0;
    for (auto _ : state) {
        for (int i = 0; i < 566122 / 128; ++i) input_route_raster_advance(&r, 128);
        benchmark::DoNotOptimize(r.scanline);
        ++fields;
    }
    state.counters["realtime"] =
        benchmark::Counter(static_cast<double>(fields) * 566122.0 / kConsoleHz, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SourceRasterField);

}  // namespace
