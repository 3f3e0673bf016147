// Replays: the replay session's work per frame while it records (a copy of
// the first 2 MiB of RAM every frame, the four part digests every 60 frames)
// and while it plays (one step counter, the digests every 60 frames), each as
// a share of an NTSC frame (16.68 ms) in the counter share_of_frame_pct.
// The goal is below 2 %. A recording from power-on also writes its partial
// copy every 1,800 frames; that write falls inside the minute measured.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_devices.h"
#include "bench_machine.h"
#include "core/dma/dma.h"
#include "core/irq/interrupts.h"
#include "core/timers/timers.h"
#include "gpu/gpu_device.h"
#include "input/memcard/memcard.h"
#include "input/sio.h"
#include "media/cdrom/cdrom.h"
#include "media/mdec/mdec.h"
#include "media/spu/spu.h"
#include "state/replay_host.h"
#include "state/replay_identity.h"
#include "state/replay_session.h"
#include "state/savestate_slots.h"

namespace {

namespace fs = std::filesystem;

CPUState g_cpu;
constexpr int kFrames = 3600;  // a minute of play

const fs::path& folder() {
    static const fs::path p = [] {
        fs::path d = fs::temp_directory_path() / ("fennrel-bench-replay-" + std::to_string(::getpid()));
        fs::create_directories(d);
        return d;
    }();
    return p;
}

// A machine with varied RAM, save states and cards in a folder of its own,
// and an identity (a one-file disc with a serial, the open boot ROM).
void setup() {
    if (!bench_boot_blank_machine(&g_cpu)) return;
    bench_init_devices();
    uint8_t* ram = memory_get_ram_ptr();
    uint32_t x = 12345;
    for (uint32_t i = 0; i < memory_get_ram_bytes(); ++i) {
        x = x * 1103515245u + 12345u;
        ram[i] = uint8_t(x >> 24);
    }
    memcard_init(folder().c_str());
    savestate_configure(folder().c_str(), 1, 0x80010000u, "openbios", 0);
    const std::string disc = (folder() / "disc.bin").string();
    if (FILE* f = std::fopen(disc.c_str(), "wb")) {
        std::vector<uint8_t> sectors(2352 * 32, 0x33);
        std::fwrite(sectors.data(), 1, sectors.size(), f);
        std::fclose(f);
    }
    replay_identity_set_product("FNRL_000.54", disc.c_str(), "openbios");
    std::atexit([] {
        std::error_code ec;
        fs::remove_all(folder(), ec);
    });
}

const std::string& recorded_path() {
    static const std::string p = (folder() / "bench.psxrpl").string();
    return p;
}

void BM_RecordPerFrame(benchmark::State& state) {
    setup();
    fs::remove(recorded_path());
    replay_host_set_first_frame(1);
    if (!replay_session_record_power_on(recorded_path().c_str())) {
        state.SkipWithError("recording refused");
        return;
    }
    replay_host_set_first_frame(0);
    const uint8_t sticks[4] = {128, 128, 128, 128};
    uint16_t out = 0;
    uint8_t out_sticks[4];
    uint32_t frame = 0;
    for (auto _ : state) {
        const uint16_t buttons = (frame++ / 20) & 1 ? 0xBFFF : 0xFFFF;
        replay_session_boundary(buttons, sticks, &out, out_sticks);
    }
    // Past the timed loop: the file is written.
    replay_session_toggle_record();
    replay_session_boundary(0xFFFF, sticks, &out, out_sticks);
    state.counters["share_of_frame_pct"] = benchmark::Counter(
        double(state.iterations()) * 0.01668 / 100.0, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_RecordPerFrame)->Iterations(kFrames)->Unit(benchmark::kMicrosecond);

void BM_PlayPerFrame(benchmark::State& state) {
    setup();
    if (!fs::exists(recorded_path())) {
        state.SkipWithError("no recording (run BM_RecordPerFrame first)");
        return;
    }
    replay_host_set_first_frame(1);
    if (!replay_session_play_file(recorded_path().c_str())) {
        state.SkipWithError("playback refused");
        return;
    }
    replay_host_set_first_frame(0);
    const uint8_t sticks[4] = {128, 128, 128, 128};
    uint16_t out = 0;
    uint8_t out_sticks[4];
    for (auto _ : state) replay_session_boundary(0xFFFF, sticks, &out, out_sticks);
    state.counters["share_of_frame_pct"] = benchmark::Counter(
        double(state.iterations()) * 0.01668 / 100.0, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    replay_session_shutdown();
}
BENCHMARK(BM_PlayPerFrame)->Iterations(kFrames)->Unit(benchmark::kMicrosecond);

}  // namespace
