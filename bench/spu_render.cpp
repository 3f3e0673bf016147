// SPU rendering with all 24 guest voices playing looped ADPCM at different
// pitches and the reverb on, in output frames per second (real time is
// 44,100); once as the console mixes, once with the high-quality shadow mix
// and its verifier running beside it, once under the reference model.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>

#include "media/spu/spu.h"
#include "media/spu/spu_shadow.h"

namespace {

void w(uint32_t address, uint32_t value) { spu_write(address, value); }

void setup_busy_spu() {
    spu_init();
    // 64 blocks of pseudo-random ADPCM, every filter and shift, looping from
    // the first block.
    uint32_t x = 12345;
    w(0x1F801DA6u, 0x1000 / 8);
    for (int b = 0; b < 64; ++b) {
        for (int k = 0; k < 8; ++k) {
            x = x * 1103515245u + 12345u;
            uint16_t half = uint16_t(x >> 8);
            if (k == 0) half = uint16_t(((b % 5) << 4) | (b % 13)) | uint16_t((b == 0 ? 0x04 : b == 63 ? 0x03 : 0) << 8);
            w(0x1F801DA8u, half);
        }
    }
    // A reverb preset-like layout in the upper half of sound RAM.
    w(0x1F801DA2u, 0xC000);
    const uint16_t reverb[32] = {0x007D, 0x005B, 0x6D80, 0x54B8, 0xBED0, 0x0000, 0x0000, 0xBA80,
                                 0x5800, 0x5300, 0x04D6, 0x0333, 0x03F0, 0x0227, 0x0374, 0x01EF,
                                 0x0334, 0x01B5, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000,
                                 0x0000, 0x0000, 0x01B4, 0x0136, 0x00B8, 0x005C, 0x8000, 0x8000};
    for (int k = 0; k < 32; ++k) w(0x1F801DC0u + 2 * k, reverb[k]);
    w(0x1F801D84u, 0x3000);
    w(0x1F801D86u, 0x3000);
    w(0x1F801D80u, 0x3FFF);
    w(0x1F801D82u, 0x3FFF);
    for (int v = 0; v < 24; ++v) {
        const uint32_t base = 0x1F801C00u + 16 * v;
        w(base + 0, 0x1000 + 0x80 * v);
        w(base + 2, 0x2000 - 0x80 * v);
        w(base + 4, 0x0400 + 0x1A0 * v);
        w(base + 6, 0x1000 / 8);
        w(base + 8, 0x00FF);
        w(base + 10, 0x1FC0);
    }
    w(0x1F801D98u, 0xFFFF);
    w(0x1F801D9Au, 0x00FF);
    w(0x1F801DAAu, 0xC080);  // on, reverb writes
    w(0x1F801D88u, 0xFFFF);
    w(0x1F801D8Au, 0x00FF);
}

void BM_SpuRender24VoicesReverb(benchmark::State& state) {
    setup_busy_spu();
    for (auto _ : state) spu_render_block(SPU_BLOCK_FRAMES);
    state.SetItemsProcessed(int64_t(state.iterations()) * SPU_BLOCK_FRAMES);
    state.counters["x_realtime"] = benchmark::Counter(double(state.iterations()) * double(SPU_BLOCK_FRAMES) / 44100.0,
                                                      benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SpuRender24VoicesReverb);

// The same with the high-quality SPU on: the voice taps, the second mix and
// the verifier for every block.
void BM_SpuRender24VoicesShadow(benchmark::State& state) {
    spu_shadow_set_enabled(1);
    setup_busy_spu();
    for (auto _ : state) spu_render_block(SPU_BLOCK_FRAMES);
    state.SetItemsProcessed(int64_t(state.iterations()) * SPU_BLOCK_FRAMES);
    state.counters["x_realtime"] = benchmark::Counter(double(state.iterations()) * double(SPU_BLOCK_FRAMES) / 44100.0,
                                                      benchmark::Counter::kIsRate);
    spu_shadow_set_enabled(0);
    spu_init();
}
BENCHMARK(BM_SpuRender24VoicesShadow);

// The same under the reference model of comparison runs (source mode):
// every guest voice every frame, and its reverb network every second frame
// at full precision with the half-band filters around it.
void BM_SpuRender24VoicesSource(benchmark::State& state) {
    setenv("PSX_GPU_DMA_MODEL", "octoshock-2.2.2-bounded-quad", 1);
    setup_busy_spu();
    for (auto _ : state) spu_render_block(SPU_BLOCK_FRAMES);
    state.SetItemsProcessed(int64_t(state.iterations()) * SPU_BLOCK_FRAMES);
    state.counters["x_realtime"] = benchmark::Counter(double(state.iterations()) * double(SPU_BLOCK_FRAMES) / 44100.0,
                                                      benchmark::Counter::kIsRate);
    unsetenv("PSX_GPU_DMA_MODEL");
    spu_init();
}
BENCHMARK(BM_SpuRender24VoicesSource);

}  // namespace
