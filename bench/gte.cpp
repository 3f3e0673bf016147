// GTE throughput: RTPT (three projected vertices) and NCDS (one lit,
// depth-cued colour) through gte_execute on a typical camera setup. RTPT
// runs as a plain run has it (no projection hook: one null test) and under
// a projection capture, which records each command of a frame of 1024
// (each with a vertex of its own, as a mesh has) and pairs the frame with
// the one before.
#include <benchmark/benchmark.h>

#include <cstring>

#include "core/cpu/cpu_state.h"
#include "geometry/gte.h"
#include "present/motion/projection_capture.h"

namespace {

void setup(CPUState& cpu) {
    std::memset(&cpu, 0, sizeof cpu);
    // Camera: a slight rotation about y, pushed 2000 units away.
    gte_write_ctrl(&cpu, 0, 0x00000FB1);  // RT11 = 0.98, RT12 = 0
    gte_write_ctrl(&cpu, 1, 0x0000FCE1);  // RT13 = -0.2
    gte_write_ctrl(&cpu, 2, 0x00001000);  // RT22 = 1
    gte_write_ctrl(&cpu, 3, 0x0000031F);  // RT31 = 0.2
    gte_write_ctrl(&cpu, 4, 0x0FB1);      // RT33 = 0.98
    gte_write_ctrl(&cpu, 7, 2000);        // TRZ
    gte_write_ctrl(&cpu, 24, 160u << 16);
    gte_write_ctrl(&cpu, 25, 120u << 16);
    gte_write_ctrl(&cpu, 26, 300);
    gte_write_ctrl(&cpu, 27, static_cast<uint32_t>(-0x100));
    gte_write_ctrl(&cpu, 28, 0x01400000);
    // Lighting: one light along z, white light colour, dim background.
    gte_write_ctrl(&cpu, 10, 0x00001000);  // L22 low half
    gte_write_ctrl(&cpu, 12, 0x1000);      // L33
    gte_write_ctrl(&cpu, 16, 0x00001000);  // LR1
    gte_write_ctrl(&cpu, 18, 0x00001000);  // LG2
    gte_write_ctrl(&cpu, 20, 0x1000);      // LB3
    for (uint32_t r = 13; r <= 15; ++r) gte_write_ctrl(&cpu, r, 0x200);
    for (uint32_t r = 21; r <= 23; ++r) gte_write_ctrl(&cpu, r, 0x800);
    gte_write_data(&cpu, 0, 0xFF9C0064);  // (100, -100)
    gte_write_data(&cpu, 1, 50);
    gte_write_data(&cpu, 2, 0x0064FF9C);  // (-100, 100)
    gte_write_data(&cpu, 3, static_cast<uint32_t>(-50));
    gte_write_data(&cpu, 4, 0x00640064);
    gte_write_data(&cpu, 5, 0);
    gte_write_data(&cpu, 6, 0x30808080);
    gte_write_data(&cpu, 8, 0x400);
}

void BM_RTPT(benchmark::State& state) {
    CPUState cpu;
    setup(cpu);
    for (auto _ : state) {
        psx_hle_gte_execute(&cpu, 0x0080030);  // RTPT, sf
        benchmark::DoNotOptimize(cpu.gte_data[14]);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RTPT);

void BM_RTPT_Captured(benchmark::State& state) {
    CPUState cpu;
    setup(cpu);
    PsxProjectionCapture* capture = psx_projection_create(1024);
    uint32_t n = 0;
    psx_projection_capture_begin(capture);
    for (auto _ : state) {
        if (++n == 1024) {
            n = 0;
            psx_projection_capture_end(capture, 1, 256);
            psx_projection_capture_begin(capture);
        }
        cpu.gte_data[0] = 0x00640000u | n;  // VXY0 = (n, 100)
        psx_hle_gte_execute(&cpu, 0x0080030);  // RTPT, sf
        benchmark::DoNotOptimize(cpu.gte_data[14]);
    }
    psx_projection_capture_end(capture, 1, 256);
    psx_projection_destroy(capture);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RTPT_Captured);

void BM_NCDS(benchmark::State& state) {
    CPUState cpu;
    setup(cpu);
    for (auto _ : state) {
        psx_hle_gte_execute(&cpu, 0x0080413);  // NCDS, sf, lm
        benchmark::DoNotOptimize(cpu.gte_data[22]);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NCDS);

}  // namespace
