// GP0 throughput through the whole path: word state machine, command decode,
// triangle preparation and the software rasteriser, on a display list shaped
// like a 3D game's frame at 320 x 240: shaded textured quads, textured and
// shaded triangles, a few sprites and a background fill. Reports primitives
// and pixels per second.
//
// "realtime" is how many times faster than the console the list is drawn:
// the console's time for it is the sum of the commands' draw-time costs
// (gpu_queue_command_cost, two units per CPU cycle of 33.8688 MHz). "goal"
// beside it is the figure each list is to reach: ten times the console.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "bench_machine.h"
#include "geometry/widescreen.h"
#include "gp0_frame.h"
#include "gpu/gpu_device.h"

namespace {

using bench_gp0::Frame;
using bench_gp0::make_frame;

constexpr double kRealtimeGoal = 10.0;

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
    state.counters["goal"] = kRealtimeGoal;
}
// (polygons per frame, polygon size): a busy 3D frame and one of larger polygons.
BENCHMARK(BM_Gp0DisplayList)->Args({2000, 24})->Args({500, 64});

// The same list drawn 16:9 native wide with the automatic UI, HUD corners and
// backdrop stretch on, every command from a guest address as a DMA list feeds
// it: each primitive passes the tag lookups and the draw-time placement.
void BM_Gp0DisplayListNativeWide(benchmark::State& state) {
    static CPUState cpu;
    bench_boot_blank_machine(&cpu);
    gpu_init();
    gpu_write_gp1(0x03000000);
    gpu_write_gp1(0x08000001);
    bench_gp0::upload_texture();
    gpu_ws_reset();
    gpu_ws_configure(16, 9, 0, 0, WS_MODE_NATIVE_WIDE);
    gpu_ws_set_auto_ui_squash(1);
    gpu_ws_set_nw_hud_corners(1);
    gpu_ws_set_nw_backdrop(1);
    gpu_ws_set_gte_game_mode(1);

    const Frame f = make_frame(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    const double console_seconds = bench_gp0::console_seconds(f);
    int64_t frames = 0;
    for (auto _ : state) {
        psx_ws_note_gte_project(3);
        uint32_t address = 0x80100000u;
        for (uint32_t word : f.words) {
            gpu_set_gp0_source(address);
            gpu_write_gp0(word);
            address += 4;
        }
        ++frames;
    }
    gpu_ws_reset();
    state.SetItemsProcessed(frames * f.primitives);
    state.counters["realtime"] =
        benchmark::Counter(static_cast<double>(frames) * console_seconds, benchmark::Counter::kIsRate);
    state.counters["goal"] = kRealtimeGoal;
}
BENCHMARK(BM_Gp0DisplayListNativeWide)->Args({2000, 24})->Args({500, 64});

}  // namespace
