// GP0 throughput through the whole path: word state machine, command decode,
// triangle preparation and the software rasteriser, on a display list shaped
// like a 3D game's frame at 320 x 240: shaded textured quads, textured and
// shaded triangles, a few sprites and a background fill. Reports primitives
// and pixels per second.
//
// "realtime" is how many times faster than the console the list is drawn:
// the console's time for it is the sum of the commands' draw-time costs
// (gpu_queue_command_cost, two units per CPU cycle of 33.8688 MHz).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "gp0_frame.h"
#include "gpu/gpu_device.h"

namespace {

using bench_gp0::Frame;
using bench_gp0::make_frame;

void BM_Gp0DisplayList(benchmark::State& state) {
    gpu_init();
    // An 8-bit texture at page 10 and its palette, uploaded once.
    bench_gp0::upload_texture();

    const Frame f = make_frame(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    const double console_seconds = bench_gp0::console_seconds(f);
    int64_t frames = 0;
    for (auto _ : state) {
        for (uint32_t word : f.words) gpu_write_gp0(word);
        ++frames;
    }
    state.SetItemsProcessed(frames * f.primitives);
    state.counters["primitives/s"] =
        benchmark::Counter(static_cast<double>(frames * f.primitives), benchmark::Counter::kIsRate);
    state.counters["pixels/s"] = benchmark::Counter(static_cast<double>(frames) * f.pixels, benchmark::Counter::kIsRate);
    state.counters["realtime"] =
        benchmark::Counter(static_cast<double>(frames) * console_seconds, benchmark::Counter::kIsRate);
}
// (polygons per frame, polygon size): a busy 3D frame and one of larger polygons.
BENCHMARK(BM_Gp0DisplayList)->Args({2000, 24})->Args({500, 64});

}  // namespace
