// The OpenGL renderer on the GPU-device benchmark's display lists: the
// emulation thread's cost of turning GP0 words into batched GL draws, as a
// multiple of the console's own drawing time ("realtime"), and the frame
// time until the GL driver has drawn it all (reported, not a target: on
// Mesa's llvmpipe it is the CPU rasteriser's time). Needs a display: run
// under xvfb-run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "gpu/gpu_device.h"
#include "gpu/renderer_front.h"
#include "platform/sdl/sdl_gl.h"
#include "platform/sdl/sdl_video.h"
#include "render/gl_renderer.h"

namespace {

struct Frame {
    std::vector<uint32_t> words;
    std::vector<size_t> ends;
    int64_t primitives = 0;
};

uint32_t xy(int x, int y) { return (static_cast<uint32_t>(y) & 0xFFFF) << 16 | (static_cast<uint32_t>(x) & 0xFFFF); }

// The same deterministic frame as the GPU-device benchmark's.
Frame make_frame(int n, int size) {
    Frame f;
    auto& w = f.words;
    w.reserve(size_t(n) * 13 + 16);
    w.insert(w.end(), {0xE1000200u | 10u | 1u << 7, 0xE2000000u, 0xE3000000u, 0xE4000000u | 319u | 239u << 10,
                       0xE5000000u, 0xE6000000u});
    for (size_t i = 1; i <= w.size(); ++i) f.ends.push_back(i);
    w.insert(w.end(), {0x02202020u, xy(0, 0), xy(320, 240)});
    f.ends.push_back(w.size());
    f.primitives += 1;
    const uint32_t clut = (480u << 6) << 16, page = (10u | 1u << 7) << 16;
    uint32_t seed = 12345;
    auto rnd = [&](int m) {
        seed = seed * 1103515245u + 12345u;
        return static_cast<int>((seed >> 16) % static_cast<uint32_t>(m));
    };
    for (int i = 0; i < n; ++i) {
        const int x = rnd(320 - size), y = rnd(240 - size), s = size / 2 + rnd(size / 2 + 1);
        switch (i % 8) {
        case 0:
        case 1:
        case 2:
            w.insert(w.end(), {0x3C808080u, xy(x, y), clut, 0x00604020u, xy(x + s, y), page | 0x003F, 0x00206040u,
                               xy(x, y + s), 0x3F00, 0x00402060u, xy(x + s, y + s), 0x3F3F});
            break;
        case 3:
        case 4:
            w.insert(w.end(), {0x24808080u, xy(x, y), clut, xy(x + s, y), page | 0x003F, xy(x, y + s), 0x3F00});
            break;
        case 5:
        case 6:
            w.insert(w.end(), {0x300000FFu, xy(x, y), 0x0000FF00u, xy(x + s, y + s / 3), 0x00FF0000u, xy(x + s / 3, y + s)});
            break;
        default:
            w.insert(w.end(), {0x7C808080u, xy(x, y), clut});
            break;
        }
        ++f.primitives;
        f.ends.push_back(w.size());
    }
    return f;
}

void BM_GlDisplayList(benchmark::State& state) {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display || psx_sdl_video_init() != 0) {
        state.SkipWithError("needs a display with OpenGL 3.3 (run under xvfb-run)");
        return;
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
        return;
    }
    gpu_write_gp0(0xA0000000);
    gpu_write_gp0(xy(640, 0));
    gpu_write_gp0(xy(128, 256));
    for (int i = 0; i < 128 * 256 / 2; ++i) gpu_write_gp0(static_cast<uint32_t>(i * 0x01030507u));
    gpu_write_gp0(0xA0000000);
    gpu_write_gp0(xy(0, 480));
    gpu_write_gp0(xy(256, 1));
    for (int i = 0; i < 128; ++i) gpu_write_gp0(0x00010001u * static_cast<uint32_t>(i * 0x421 & 0x7FFF));
    const Frame f = make_frame(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    double cost = 0;
    size_t next = 0;
    for (size_t end : f.ends) {
        for (; next < end; ++next) gpu_write_gp0(f.words[next]);
        cost += gpu_queue_command_cost();
    }
    const double console_seconds = cost / (2.0 * 33868800.0);
    uint16_t px = 0;
    gl_renderer_fbo_peek(0, 0, 1, 1, &px);
    int64_t frames = 0;
    double emulation = 0, whole = 0;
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
    state.SetItemsProcessed(frames * f.primitives);
    state.counters["emu_ns/prim"] = emulation * 1e9 / double(frames * f.primitives);
    state.counters["realtime"] = emulation > 0 ? double(frames) * console_seconds / emulation : 0;
    state.counters["frame_ms"] = whole * 1e3 / double(frames);
    gl_renderer_shutdown();
    psx_sdl_destroy_window(window);
    gr_set_backend(0);
    gpu_init();
    psx_sdl_video_quit();
}
// (polygons per frame, polygon size, internal scale).
BENCHMARK(BM_GlDisplayList)->Args({2000, 24, 1})->Args({500, 64, 1})->Args({2000, 24, 4})->Args({500, 64, 4})
    ->Unit(benchmark::kMillisecond);

}  // namespace
