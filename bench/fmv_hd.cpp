// HD movie frames: the cost of matching one presented 320 x 240 picture
// against a long movie's index when nothing matches, the worst case of a
// lookup (the full search over every frame with all seven shifts, since
// every frame is near enough to keep the shifts going). A lookup runs at
// every 24-bit present; a 60 Hz frame is 16.7 ms.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "replace/fmv_hd/fmv_hd.h"

namespace {

namespace fs = std::filesystem;

void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

void BM_FmvHdSearchMiss(benchmark::State& state) {
    const uint32_t frames = uint32_t(state.range(0));
    char pattern[] = "/tmp/fennrel-bench-fmv-XXXXXX";
    if (!mkdtemp(pattern)) {
        state.SkipWithError("no temp folder");
        return;
    }
    const fs::path dir = pattern;
    fs::create_directories(dir / "m");
    std::ofstream(dir / "liste.txt") << "m\n";
    // Every frame's cells 15 grey levels above the picture's: near enough
    // (under 27) to try every shift, too far (over 9) to match.
    std::vector<uint8_t> index(64, 0);
    std::memcpy(index.data(), "FMVHD003", 8);
    put32(index, 8, frames), put32(index, 12, 16), put32(index, 16, 12), put32(index, 20, 1);
    put32(index, 32, 320), put32(index, 36, 200), put32(index, 48, ~0u), put32(index, 52, ~0u);
    put32(index, 56, 0), put32(index, 60, 1000000);
    index.resize(64 + size_t(frames) * 192, 115);
    for (uint32_t f = 0; f < frames; ++f) {
        index.resize(index.size() + 4);
        put32(index, index.size() - 4, f);
    }
    std::ofstream(dir / "m" / "index.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(index.data()), std::streamsize(index.size()));
    setenv("PSX_FMV_HD_DIR", dir.c_str(), 1);
    gpu_fmv_hd_shutdown();

    std::vector<uint32_t> picture(320 * 240, 0x00646464u);  // grey 100
    FmvHdQuery q{1, 1, 1, 1, 0, int32_t(frames), 0};
    FmvHdFrame f{};
    for (auto _ : state) {
        ++q.guest_cycle;
        benchmark::DoNotOptimize(gpu_fmv_hd_lookup(picture.data(), 320, 240, 320, &q, &f));
    }
    char json[512];
    gpu_fmv_hd_debug_json(json, sizeof json);
    if (!std::strstr(json, "\"movies\":1,") || !std::strstr(json, "\"last_best_dist\":15,"))
        state.SkipWithError(json);
    state.counters["frames"] = frames;
    gpu_fmv_hd_shutdown();
    unsetenv("PSX_FMV_HD_DIR");
    std::error_code ec;
    fs::remove_all(dir, ec);
}

// A 60-second movie at 30 frames per second, and a three-minute one.
BENCHMARK(BM_FmvHdSearchMiss)->Arg(1800)->Arg(5400)->Unit(benchmark::kMicrosecond);

}  // namespace
