// Disc image reads as the CD-ROM controller makes them: user and raw sectors
// in order, Q frames, and an ISO9660 lookup.
#include <benchmark/benchmark.h>

#include "media/disc_access.h"
#include "media/iso_reader.h"
#include "tests/media/disc_fixture.h"

namespace {

struct Disc {
    disc_fixture::TempDir dir{"bench_disc"};
    PS1::ISOReader* iso = nullptr;
    Disc() { iso = iso_open(disc_fixture::make_one_file_cue(dir.path()).string().c_str()); }
    ~Disc() { iso_close(iso); }
};

Disc& disc() {
    static Disc d;
    return d;
}

// Reads sectors in order through `Read`, wrapping at `sectors`; counts
// `bytes` per sector.
template <auto Read>
void read_in_order(benchmark::State& state, uint32_t sectors, int64_t bytes) {
    PS1::ISOReader* iso = disc().iso;
    uint8_t buf[2352];
    uint32_t lba = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(Read(iso, lba, buf, sizeof buf));
        lba = (lba + 1) % sectors;
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * bytes);
}

void BM_ReadUserSectors(benchmark::State& state) { read_in_order<iso_read_sector>(state, 30, 2048); }
BENCHMARK(BM_ReadUserSectors);

void BM_ReadRawSectors(benchmark::State& state) { read_in_order<iso_read_raw_sector>(state, 255, 2352); }
BENCHMARK(BM_ReadRawSectors);

void BM_SubQ(benchmark::State& state) {
    PS1::ISOReader* iso = disc().iso;
    uint8_t q[12];
    int valid = 0;
    uint32_t lba = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(iso_read_subq(iso, lba, q, sizeof q, &valid));
        lba = (lba + 1) % 255;
    }
}
BENCHMARK(BM_SubQ);

void BM_FindFile(benchmark::State& state) {
    PS1::ISOReader* iso = disc().iso;
    PS1::ISOFileEntry e;
    for (auto _ : state) benchmark::DoNotOptimize(iso->FindFile("DATA/MOVIE.STR", e));
}
BENCHMARK(BM_FindFile);

}  // namespace
