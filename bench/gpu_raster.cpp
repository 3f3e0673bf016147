// Software rasteriser throughput at native resolution: textured and Gouraud
// triangles per second, and fill rate in pixels per second for VRAM fills,
// flat rectangles and textured sprites.
#include <benchmark/benchmark.h>

#include <vector>

#include "gpu/soft/sw_renderer.h"

namespace {

// Holds one 1024 x 512 VRAM image, built on the first call and handed to the renderer again by
// setup() before each timed loop. The benchmarks draw inside 0..319 by 0..239, so they overwrite
// neither the texture at x = 640 (page 10 x 64) nor the palette on row 480.
std::vector<uint16_t>& vram() {
    static std::vector<uint16_t> v = [] {
        std::vector<uint16_t> p(1024 * 512);
        // 15-bit texture at page 10 and a 4-bit one with its palette.
        for (int y = 0; y < 256; ++y)
            for (int x = 0; x < 256; ++x) p[y * 1024 + 640 + x] = static_cast<uint16_t>(0x8000 | (x ^ y));
        // Each entry raises all three 5-bit channels by one, from 0x0421 to 0x4210. None is 0,
        // which the console treats as a transparent texel; bit 15 does the same for the texture
        // above.
        for (int i = 0; i < 16; ++i) p[480 * 1024 + i] = static_cast<uint16_t>(0x421 * (i + 1));
        return p;
    }();
    return v;
}

void setup() {
    sw_renderer_set_scale(1);
    sw_renderer_init(vram().data());
    sw_set_texture_filter(0);
}

// A right triangle with legs of `size` pixels covers about size^2 / 2 pixels.
template <typename Draw>
void triangles(benchmark::State& state, Draw draw) {
    setup();
    const int size = static_cast<int>(state.range(0));
    int64_t n = 0;
    int x = 0, y = 0;
    for (auto _ : state) {
        draw(x, y, size);
        // Moves the triangle while keeping it on the 320 x 240 picture: at size 64, x stays within
        // 0..255 and the right corner within 319. The size must stay below 240, or the modulus for
        // y reaches zero.
        x = (x + 37) % (320 - size);
        y = (y + 23) % (240 - size);
        ++n;
    }
    state.SetItemsProcessed(n);
    state.counters["pixels/s"] =
        benchmark::Counter(static_cast<double>(n) * size * size / 2.0, benchmark::Counter::kIsRate);
}

void BM_GouraudTriangle(benchmark::State& state) {
    triangles(state, [](int x, int y, int s) {
        sw_draw_gouraud_triangle(x, y, 0x001F, x + s, y, 0x03E0, x, y + s, 0x7C00);
    });
}
BENCHMARK(BM_GouraudTriangle)->Arg(16)->Arg(64)->Arg(160);

void BM_TexturedTriangle15(benchmark::State& state) {
    // 128 is the neutral factor, which leaves texel colours unchanged.
    sw_set_color_modulation(128, 128, 128, 0);
    triangles(state, [](int x, int y, int s) {
        sw_draw_textured_triangle(x, y, 0, 0, x + s, y, 255, 0, x, y + s, 0, 255, 0, 0, 10 | (2 << 7));
    });
}
BENCHMARK(BM_TexturedTriangle15)->Arg(16)->Arg(64)->Arg(160);

void BM_ShadedTexturedTriangle4(benchmark::State& state) {
    triangles(state, [](int x, int y, int s) {
        // Page 10 without mode bits reads the same VRAM words as 4-bit indices into the palette at
        // (0, 480).
        sw_draw_shaded_textured_triangle(x, y, 0, 0, 0x808080, x + s, y, 255, 0, 0x4080FF, x,
                                         y + s, 0, 255, 0xFF8040, 0, 480, 10, 0);
    });
}
BENCHMARK(BM_ShadedTexturedTriangle4)->Arg(16)->Arg(64)->Arg(160);

void BM_TexturedTriangleBilinear(benchmark::State& state) {
    triangles(state, [](int x, int y, int s) {
        // Set inside the draw because triangles() calls setup(), which would turn off a filter
        // chosen before it.
        sw_set_texture_filter(1);
        sw_draw_textured_triangle(x, y, 0, 0, x + s, y, 255, 0, x, y + s, 0, 255, 0, 0, 10 | (2 << 7));
    });
}
BENCHMARK(BM_TexturedTriangleBilinear)->Arg(64);

// The rate assumes that each draw covers exactly 320 x 240, or 76,800 pixels.
template <typename Draw>
void fill_rate(benchmark::State& state, Draw draw) {
    setup();
    int64_t n = 0;
    for (auto _ : state) {
        draw();
        ++n;
    }
    state.counters["pixels/s"] =
        benchmark::Counter(static_cast<double>(n) * 320 * 240, benchmark::Counter::kIsRate);
}

void BM_FillRateVramFill(benchmark::State& state) {
    fill_rate(state, [] { sw_fill_rect(0, 0, 320, 240, 0x1234); });
}
BENCHMARK(BM_FillRateVramFill);

void BM_FillRateFlatRect(benchmark::State& state) {
    fill_rate(state, [] { sw_draw_flat_rect(0, 0, 320, 240, 0x1234); });
}
BENCHMARK(BM_FillRateFlatRect);

void BM_FillRateSemiFlatRect(benchmark::State& state) {
    sw_set_semi_transparency(1, 0);
    fill_rate(state, [] { sw_draw_flat_rect(0, 0, 320, 240, 0x1234); });
    // setup() does not set blending itself, and the sprite benchmark below expects opaque drawing.
    sw_set_semi_transparency(0, 0);
}
BENCHMARK(BM_FillRateSemiFlatRect);

void BM_FillRateTexturedSprite(benchmark::State& state) {
    fill_rate(state, [] { sw_draw_textured_rect(0, 0, 320, 240, 0, 0, 0, 0, 10 | (2 << 7)); });
}
BENCHMARK(BM_FillRateTexturedSprite);

}  // namespace
