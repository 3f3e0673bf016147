// The OpenGL renderer on the GPU-device benchmark's display lists: the
// emulation thread's cost of turning GP0 words into batched GL draws, as a
// multiple of the console's own drawing time ("realtime"), and the frame
// time until the GL driver has drawn it all (reported, not a target: on
// Mesa's llvmpipe it is the CPU rasteriser's time). Needs a display: run
// under xvfb-run.
#include <benchmark/benchmark.h>

#include <time.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "gp0_frame.h"
#include "gpu/gpu_device.h"
#include "gpu/renderer_front.h"
#include "platform/sdl/sdl_gl.h"
#include "platform/sdl/sdl_video.h"
#include "render/gl_render_thread.h"
#include "render/gl_renderer.h"

namespace {

using bench_gp0::Frame;
using bench_gp0::make_frame;

// A frame that mixes what a game draws beside its textured polygons:
// semi-transparent flat triangles (shadows, fades), mono and shaded lines,
// opaque shaded triangles and textured triangles, in turn.
Frame make_mixed_frame(int n, int size) {
    Frame f = make_frame(0, size);
    auto& w = f.words;
    const uint32_t clut = (480u << 6) << 16, page = (10u | 1u << 7) << 16;
    uint32_t seed = 777;
    auto rnd = [&](int m) {
        seed = seed * 1103515245u + 12345u;
        return static_cast<int>((seed >> 16) % static_cast<uint32_t>(m));
    };
    using bench_gp0::xy;
    for (int i = 0; i < n; ++i) {
        const int x = rnd(320 - size), y = rnd(240 - size), s = size / 2 + rnd(size / 2 + 1);
        switch (i % 5) {
            case 0:  // semi-transparent flat triangle (mode 0, from the texture page)
                w.insert(w.end(), {0x22404040u, xy(x, y), xy(x + s, y + s / 3), xy(x + s / 3, y + s)});
                break;
            case 1:  // mono line
                w.insert(w.end(), {0x4000FFFFu, xy(x, y), xy(x + s, y + s / 2)});
                break;
            case 2:  // shaded line
                w.insert(w.end(), {0x500000FFu, xy(x, y + s), 0x00FF0000u, xy(x + s, y)});
                break;
            case 3:  // shaded triangle
                w.insert(w.end(), {0x300000FFu, xy(x, y), 0x0000FF00u, xy(x + s, y + s / 3), 0x00FF0000u, xy(x + s / 3, y + s)});
                break;
            default:  // textured triangle
                w.insert(w.end(), {0x24808080u, xy(x, y), clut, xy(x + s, y), page | 0x003F, xy(x, y + s), 0x3F00});
                break;
        }
        ++f.primitives;
        f.ends.push_back(w.size());
    }
    return f;
}

// A window with the OpenGL renderer at the state's internal scale (its third
// argument) and the bench texture uploaded; null, with the state skipped,
// where there is no display or no OpenGL 3.3.
SDL_Window* open_gl_bench(benchmark::State& state) {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display || psx_sdl_video_init() != 0) {
        state.SkipWithError("needs a display with OpenGL 3.3 (run under xvfb-run)");
        return nullptr;
    }
    configure_core_gl_context_attributes();
    SDL_Window* window = psx_sdl_create_gl_window("bench", 640, 480, 0, 1);
    gr_set_backend(1);
    gpu_init();
    gpu_set_draw_timing(0);
    gr_set_scale(static_cast<int32_t>(state.range(2)));
    if (!window || !gl_renderer_init_context(window)) {
        state.SkipWithError("no OpenGL 3.3 core context");
        psx_sdl_destroy_window(window);
        gr_set_backend(0);
        return nullptr;
    }
    bench_gp0::upload_texture();
    return window;
}

void close_gl_bench(SDL_Window* window) {
    gl_renderer_shutdown();
    psx_sdl_destroy_window(window);
    gr_set_backend(0);
    gpu_init();
    psx_sdl_video_quit();
}

void BM_GlDisplayList(benchmark::State& state) {
    SDL_Window* window = open_gl_bench(state);
    if (!window) return;
    const bool mixed = state.range(3) != 0;
    const Frame f = mixed ? make_mixed_frame(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)))
                          : make_frame(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    const double console_seconds = bench_gp0::console_seconds(f);
    uint16_t px = 0;
    gl_renderer_fbo_peek(0, 0, 1, 1, &px);
    int64_t frames = 0;
    double emulation = 0, whole = 0;
    uint64_t diag_before[9], diag_after[9];
    gl_renderer_batch_diag(diag_before);
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        for (uint32_t word : f.words) gpu_write_gp0(word);
        gl_renderer_flush_cpu_uploads();  // the last batch leaves the emulation thread
        const auto t1 = std::chrono::steady_clock::now();
        gl_renderer_fbo_peek(0, 0, 1, 1, &px);  // waits until the driver has drawn the frame
        const auto t2 = std::chrono::steady_clock::now();
        emulation += std::chrono::duration<double>(t1 - t0).count();
        whole += std::chrono::duration<double>(t2 - t0).count();
        ++frames;
    }
    gl_renderer_batch_diag(diag_after);
    state.SetItemsProcessed(frames * f.primitives);
    if (frames > 0) state.counters["tex_batches/frame"] = double(diag_after[0] - diag_before[0]) / double(frames);
    state.counters["emu_ns/prim"] = emulation * 1e9 / double(frames * f.primitives);
    state.counters["realtime"] = emulation > 0 ? double(frames) * console_seconds / emulation : 0;
    state.counters["frame_ms"] = whole * 1e3 / double(frames);
    close_gl_bench(window);
}
// (polygons per frame, polygon size, internal scale, mixed list).
BENCHMARK(BM_GlDisplayList)
    ->Args({2000, 24, 1, 0})
    ->Args({500, 64, 1, 0})
    ->Args({2000, 24, 4, 0})
    ->Args({500, 64, 4, 0})
    ->Args({2000, 24, 1, 1})
    ->Args({2000, 24, 4, 1})
    ->Unit(benchmark::kMillisecond);

// The textured batches' two programs side by side on one display list:
// each iteration draws the frame with the general program (every branch:
// replacement images, filters) and then with the plain one, interleaved, and
// times each until the driver has drawn it, in the process's CPU time (on
// llvmpipe that is the rasteriser's threads). "general/plain" is the cost
// ratio; the goal is a frame of no more CPU than the software renderer's
// (7.2 ms at 1x on the reference machine) and a 4x frame within 2x of
// Vulkan's.
void BM_GlTexturedProgramPair(benchmark::State& state) {
    SDL_Window* window = open_gl_bench(state);
    if (!window) return;
    const Frame f = state.range(3) ? make_mixed_frame(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)))
                                   : make_frame(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    auto process_cpu = [] {
        timespec ts{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
        return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
    };
    uint16_t px = 0;
    auto draw = [&](bool general) {
        gl_renderer_force_general_textured(general ? 1 : 0);
        const double t0 = process_cpu();
        for (uint32_t word : f.words) gpu_write_gp0(word);
        gl_renderer_flush_cpu_uploads();
        gl_renderer_fbo_peek(0, 0, 1, 1, &px);  // waits until the driver has drawn the frame
        return process_cpu() - t0;
    };
    draw(false);
    draw(true);
    double cpu_general = 0, cpu_plain = 0;
    int64_t frames = 0;
    for (auto _ : state) {
        cpu_general += draw(true);
        cpu_plain += draw(false);
        ++frames;
    }
    gl_renderer_force_general_textured(0);
    if (frames > 0) {
        state.counters["general_cpu_ms"] = cpu_general * 1e3 / double(frames);
        state.counters["plain_cpu_ms"] = cpu_plain * 1e3 / double(frames);
        state.counters["general/plain"] = cpu_plain > 0 ? cpu_general / cpu_plain : 0;
    }
    state.SetLabel("goal: plain_cpu_ms <= software renderer's frame; 4x within 2x of Vulkan");
    close_gl_bench(window);
}
BENCHMARK(BM_GlTexturedProgramPair)
    ->Args({2000, 24, 1, 0})
    ->Args({2000, 24, 1, 1})
    ->Args({500, 64, 4, 0})
    ->Args({2000, 24, 4, 1})
    ->Unit(benchmark::kMillisecond);

// The same display lists with the render thread on: the emulation thread
// only records (the GP0 words into ring records), the render thread draws.
// "realtime" is the console's drawing time over the emulation thread's
// recording time, taken as the emulation thread's own CPU time (on a loaded
// machine its wall time also holds the other threads' turns); the frame
// boundary's throttle (the render thread's own pace) is not counted.
void BM_GlRenderThreadRecording(benchmark::State& state) {
    SDL_Window* window = open_gl_bench(state);
    if (!window) return;
    const Frame f = state.range(3) ? make_mixed_frame(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)))
                                   : make_frame(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    const double console_seconds = bench_gp0::console_seconds(f);
    if (!gl_renderer_render_thread_start(2)) {
        state.SkipWithError(gl_renderer_render_thread_refusal());
        close_gl_bench(window);
        return;
    }
    auto thread_cpu = [] {
        timespec ts{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
    };
    int64_t frames = 0;
    double recording = 0;
    for (auto _ : state) {
        const double t0 = thread_cpu();
        for (uint32_t word : f.words) gpu_write_gp0(word);
        recording += thread_cpu() - t0;
        gl_renderer_render_thread_frame_boundary();  // may wait for the render thread: not counted
        ++frames;
    }
    gl_renderer_render_thread_stop();
    state.SetItemsProcessed(frames * f.primitives);
    state.counters["emu_ns/prim"] = recording * 1e9 / double(frames * f.primitives);
    state.counters["realtime"] = recording > 0 ? double(frames) * console_seconds / recording : 0;
    close_gl_bench(window);
}
BENCHMARK(BM_GlRenderThreadRecording)
    ->Args({2000, 24, 1, 0})
    ->Args({500, 64, 4, 0})
    ->Args({2000, 24, 4, 1})
    ->Unit(benchmark::kMillisecond);

}  // namespace
