// Resident disc packs: how fast a plugin finds and copies the pack's bytes
// of a requested sector (against the 150 sectors a second of a double-speed
// drive), and a preparation of a 64 MiB pack from its cache file against a
// build of the same pack from the disc.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>

#include "mods/plugin_api/resident_pack.h"
#include "mods/runtime/runtime_mods.h"
#include "tests/media/disc_fixture.h"

namespace {

constexpr uint32_t kBigBytes = 64u << 20;

struct ResidentDisc {
    disc_fixture::TempDir dir{"bench_resident"};
    PSXResidentFileRequest files[2] = {{"SMALL.BIN", 0, nullptr}, {"BIG.BIN", 0, nullptr}};
    ResidentDisc() {
        disc_fixture::IsoBuilder b("RESIDENT");
        b.add_file("SMALL.BIN", disc_fixture::pattern(1u << 20, 1));
        b.add_file("BIG.BIN", disc_fixture::pattern(kBigBytes, 2));
        disc_fixture::write_file(dir / "res.bin", disc_image::to_raw(b.build(), 0));
        disc_fixture::write_text(dir / "res.cue", "FILE \"res.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
        FennrelV4::RuntimeMods& r = FennrelV4::runtime_mods();
        r.disc_path = (dir / "res.cue").string();
        r.initialized = true;
        ::setenv("PSX_RESIDENT_CACHE", (dir / "cache").c_str(), 1);
    }
    // A preparation of the small file (`big`: and the 64 MiB one), cached
    // under a committed plan or built in memory without one.
    PSXResidentPack* prepare(bool big, bool cached) {
        FennrelV4::RuntimeMods& r = FennrelV4::runtime_mods();
        r.committed_plan.ok = cached;
        r.committed_plan.fingerprint = cached ? std::string(64, 'b') : std::string();
        PSXResidentRequest request{};
        request.struct_size = sizeof request;
        request.title = "BENCH";
        request.format = big ? "big" : "small";
        request.files = big ? files + 1 : files;
        request.file_count = 1;
        return psx_resident_prepare(&request);
    }
};

ResidentDisc& resident() {
    static ResidentDisc d;
    return d;
}

void BM_ResidentServeSector(benchmark::State& state) {
    PSXResidentPack* pack = resident().prepare(false, false);
    if (!pack) {
        state.SkipWithError("the pack did not build");
        return;
    }
    const uint32_t first = psx_resident_file_lba(pack, 0), sectors = (1u << 20) / 2048;
    uint8_t out[2048];
    uint32_t n = 0;
    for (auto _ : state) {
        uint32_t file = 0;
        const uint8_t* bytes = psx_resident_find_lba(pack, first + n, 2048, &file);
        if (!bytes) {
            state.SkipWithError("a sector was not found");
            return;
        }
        std::memcpy(out, bytes, sizeof out);
        benchmark::DoNotOptimize(out);
        n = (n + 1) % sectors;
    }
    state.counters["sectors/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    // A double-speed drive delivers 150 sectors a second.
    state.counters["x_2x_drive"] =
        benchmark::Counter(double(state.iterations()) / 150.0, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ResidentServeSector);

void BM_ResidentBuild64MiB(benchmark::State& state) {
    for (auto _ : state)
        if (!resident().prepare(true, false)) state.SkipWithError("the pack did not build");
    state.SetBytesProcessed(int64_t(state.iterations()) * kBigBytes);
}
BENCHMARK(BM_ResidentBuild64MiB)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ResidentCacheHit64MiB(benchmark::State& state) {
    if (!resident().prepare(true, true)) {  // writes the cache file
        state.SkipWithError("the pack did not build");
        return;
    }
    for (auto _ : state)
        if (!resident().prepare(true, true)) state.SkipWithError("the cached pack did not load");
    state.SetBytesProcessed(int64_t(state.iterations()) * kBigBytes);
}
BENCHMARK(BM_ResidentCacheHit64MiB)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
