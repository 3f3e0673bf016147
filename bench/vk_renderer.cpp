// The Vulkan renderer on the GPU-device benchmark's display lists: the
// emulation thread's cost of turning GP0 words into batched draws recorded
// into the work command buffer ("emu_ns/prim", and "realtime": the
// console's own drawing time over it, to be 10 or more; taken as the
// emulation thread's own CPU time, which on a loaded machine leaves out
// other threads' turns), and the frame time
// until the device has drawn it all (submit and queue wait; reported, not a
// target: on Mesa's lavapipe it is the CPU rasteriser's time). Needs a
// display and a Vulkan device: run under xvfb-run.
#include <benchmark/benchmark.h>

// A build without the Vulkan renderer (-DFENNREL_VULKAN=OFF) has nothing here.
#ifndef FENNREL_NO_VULKAN

#include <time.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>

#include "gp0_frame.h"
#include "gpu/gpu_device.h"
#include "gpu/renderer_front.h"
#include "platform/sdl/sdl_video.h"
#include "platform/sdl/sdl_vulkan.h"
#include "render/vk/vk_device.h"
#include "render/vk_renderer.h"

namespace {

using bench_gp0::Frame;
using bench_gp0::make_frame;

// A window with the Vulkan renderer at the state's internal scale (its third
// argument) and the bench texture uploaded; null, with the state skipped,
// where there is no display or no Vulkan device.
SDL_Window* open_vk_bench(benchmark::State& state) {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display || psx_sdl_video_init() != 0) {
        state.SkipWithError("needs a display with a Vulkan device (run under xvfb-run)");
        return nullptr;
    }
    SDL_Window* window = psx_sdl_create_vulkan_window("bench", 640, 480, 1);
    gr_set_backend(0);
    gpu_init();
    gpu_set_draw_timing(0);
    uint16_t* vram = reinterpret_cast<uint16_t*>(gpu_get_vram());
    vk_renderer_prepare(vram, static_cast<int32_t>(state.range(2)));
    bool up = window && vk_renderer_init_context(window);
    if (up) {
        gr_set_backend(2);
        gr_init(vram);
        up = gr_backend() == 2;
    }
    if (!up) {
        vk_renderer_shutdown();
        state.SkipWithError("no Vulkan device");
        if (window) psx_sdl_destroy_window(window);
        gr_set_backend(0);
        psx_sdl_video_quit();
        return nullptr;
    }
    bench_gp0::upload_texture();
    vkr::vk_gpu_sync_internal();
    return window;
}

void close_vk_bench(SDL_Window* window) {
    vk_renderer_shutdown();
    psx_sdl_destroy_window(window);
    gr_set_backend(0);
    gpu_init();
    psx_sdl_video_quit();
}

double thread_cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

void BM_VkDisplayList(benchmark::State& state) {
    SDL_Window* window = open_vk_bench(state);
    if (!window) return;
    const Frame f = make_frame(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    const double console_seconds = bench_gp0::console_seconds(f);
    int64_t frames = 0;
    double emulation = 0, whole = 0;
    const uint32_t tex_before = vkr::g_vk.counters[vkr::kTex], geo_before = vkr::g_vk.counters[vkr::kGeo];
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        const double c0 = thread_cpu_seconds();
        for (uint32_t word : f.words) gpu_write_gp0(word);
        vkr::flush_tex_batch();  // the last batches leave the emulation thread
        vkr::flush_geometry();
        emulation += thread_cpu_seconds() - c0;
        vkr::vk_gpu_sync_internal();  // submits and waits until the device has drawn the frame
        whole += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        ++frames;
    }
    state.SetItemsProcessed(frames * f.primitives);
    if (frames > 0) {
        state.counters["tex_batches/frame"] = double(vkr::g_vk.counters[vkr::kTex] - tex_before) / double(frames);
        state.counters["geo_batches/frame"] = double(vkr::g_vk.counters[vkr::kGeo] - geo_before) / double(frames);
        state.counters["emu_ns/prim"] = emulation * 1e9 / double(frames * f.primitives);
        state.counters["realtime"] = emulation > 0 ? double(frames) * console_seconds / emulation : 0;
        state.counters["frame_ms"] = whole * 1e3 / double(frames);
    }
    close_vk_bench(window);
}
// (polygons per frame, polygon size, internal scale).
BENCHMARK(BM_VkDisplayList)
    ->Args({2000, 24, 1})
    ->Args({500, 64, 1})
    ->Args({2000, 24, 4})
    ->Unit(benchmark::kMillisecond);

}  // namespace

#endif  // FENNREL_NO_VULKAN
