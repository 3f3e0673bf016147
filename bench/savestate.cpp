// Save states and rewind: the time to save and load a full machine state
// (compressed, as slot files are, and raw, as rewind and rollback keep them),
// and the rewind ring's capture cost per frame at its default interval of 15
// frames, as a share of an NTSC frame (16.68 ms).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "bench_devices.h"
#include "bench_machine.h"
#include "core/dma/dma.h"
#include "core/irq/interrupts.h"
#include "core/timers/timers.h"
#include "gpu/device/vram_dirty.h"
#include "gpu/gpu_device.h"
#include "input/sio.h"
#include "media/cdrom/cdrom.h"
#include "media/mdec/mdec.h"
#include "media/spu/spu.h"
#include "state/boot_state.h"
#include "state/snap_ring.h"

namespace {

CPUState g_cpu;

// A machine with busy-looking memory: RAM, VRAM and SPU RAM hold varied data
// so that compression does real work.
void setup() {
    if (!bench_boot_blank_machine(&g_cpu)) return;
    bench_init_devices();
    uint8_t* ram = memory_get_ram_ptr();
    uint32_t x = 12345;
    for (uint32_t i = 0; i < memory_get_ram_bytes(); ++i) {
        x = x * 1103515245u + 12345u;
        ram[i] = (i & 0x3FF) < 0x300 ? uint8_t(i >> 9) : uint8_t(x >> 24);
    }
    uint8_t* spu = spu_get_ram_ptr();
    for (uint32_t i = 0; i < spu_get_ram_bytes(); ++i) spu[i] = uint8_t((i * 31) ^ (i >> 7));
    for (uint32_t y = 0; y < 512; y += 16) {
        psx_write_word(0x1F801810u, 0x02000000u | (y * 0x010203u & 0xFFFFFF));
        psx_write_word(0x1F801810u, y << 16);
        psx_write_word(0x1F801810u, (16u << 16) | 1024u);
    }
    g_cpu.pc = 0x80010000u;
}

std::vector<uint8_t> saved(bool raw) {
    uint8_t* data = nullptr;
    size_t length = 0;
    if (raw)
        boot_state_save_buffer_raw(&g_cpu, 1, 2, &data, &length);
    else
        boot_state_save_buffer(&g_cpu, 1, 2, &data, &length);
    std::vector<uint8_t> out(data, data + length);
    std::free(data);
    return out;
}

void BM_SaveCompressed(benchmark::State& state) {
    setup();
    size_t bytes = 0;
    for (auto _ : state) {
        uint8_t* data = nullptr;
        size_t length = 0;
        if (!boot_state_save_buffer(&g_cpu, 1, 2, &data, &length)) state.SkipWithError("save failed");
        bytes = length;
        std::free(data);
    }
    state.counters["state_bytes"] = double(bytes);
}
BENCHMARK(BM_SaveCompressed)->Unit(benchmark::kMillisecond);

void BM_LoadCompressed(benchmark::State& state) {
    setup();
    const std::vector<uint8_t> s = saved(false);
    for (auto _ : state)
        if (!boot_state_load_buffer_quiet(s.data(), s.size(), 1, 2, &g_cpu)) state.SkipWithError("load failed");
}
BENCHMARK(BM_LoadCompressed)->Unit(benchmark::kMillisecond);

void BM_SaveRaw(benchmark::State& state) {
    setup();
    uint8_t* buffer = nullptr;
    size_t capacity = 0, length = 0;
    for (auto _ : state)
        if (!boot_state_capture_raw(&g_cpu, 1, 2, &buffer, &capacity, &length)) state.SkipWithError("save failed");
    std::free(buffer);
    state.counters["state_bytes"] = double(length);
}
BENCHMARK(BM_SaveRaw)->Unit(benchmark::kMillisecond);

void BM_LoadRaw(benchmark::State& state) {
    setup();
    const std::vector<uint8_t> s = saved(true);
    for (auto _ : state)
        if (!boot_state_load_buffer_quiet(s.data(), s.size(), 1, 2, &g_cpu)) state.SkipWithError("load failed");
}
BENCHMARK(BM_LoadRaw)->Unit(benchmark::kMillisecond);

// One rewind capture into a warm ring of the default depth (50), with the
// VRAM rows of a 240-line picture redrawn since the previous capture. The
// counter share_of_frame_pct is the capture spread over the 15 frames of the
// default interval, in percent of a 16.68 ms frame.
void BM_RewindCapturePerFrame(benchmark::State& state) {
    setup();
    gpu_vram_dirty_set_tracking(1);
    boot_state_vram_mirror_reset();
    RbeSnapRing* ring = rbe_snap_ring_create(50);
    uint32_t tick = 0;
    for (int i = 0; i < 60; ++i) psx_capture_ring_save(ring, ++tick, &g_cpu, 1, 2);  // warm: every buffer made
    for (auto _ : state) {
        gpu_vram_dirty_mark_rows(0, 240);
        if (!psx_capture_ring_save(ring, ++tick, &g_cpu, 1, 2)) state.SkipWithError("capture failed");
    }
    state.counters["share_of_frame_pct"] = benchmark::Counter(
        double(state.iterations()) * 15.0 * 0.01668 / 100.0, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    rbe_snap_ring_destroy(ring);
}
BENCHMARK(BM_RewindCapturePerFrame)->Unit(benchmark::kMillisecond);

}  // namespace
