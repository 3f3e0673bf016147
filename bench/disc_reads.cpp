// Disc image reads as the CD-ROM controller makes them: user and raw sectors
// in order (from the cue/bin and from CHD images of the same disc), Q frames,
// and an ISO9660 lookup.
#include <benchmark/benchmark.h>

#include "media/disc_access.h"
#include "media/iso_reader.h"
#include "tests/media/chd_fixture.h"
#include "tests/media/disc_fixture.h"

namespace {

struct Disc {
    disc_fixture::TempDir dir{"bench_disc"};
    PS1::ISOReader* iso = nullptr;
    PS1::ISOReader* chd_zlib = nullptr;
    PS1::ISOReader* chd_flac = nullptr;
    Disc() {
        const auto cue = disc_fixture::make_one_file_cue(dir.path());
        iso = iso_open(cue.string().c_str());
        // chdman's default hunk of 8 frames.
        if (chd_fixture::chdman_createcd(cue, dir / "zlib.chd", "cdzl", 8))
            chd_zlib = iso_open((dir / "zlib.chd").string().c_str());
        if (chd_fixture::chdman_createcd(cue, dir / "flac.chd", "cdfl", 8))
            chd_flac = iso_open((dir / "flac.chd").string().c_str());
    }
    ~Disc() {
        iso_close(iso);
        iso_close(chd_zlib);
        iso_close(chd_flac);
    }
};

Disc& disc() {
    static Disc d;
    return d;
}

// Reads sectors of `iso` in order through `Read`, wrapping at `sectors`;
// counts `bytes` per sector and the sectors per second.
template <auto Read>
void read_in_order(benchmark::State& state, PS1::ISOReader* iso, uint32_t sectors, int64_t bytes) {
    if (!iso) {
        state.SkipWithError("chdman could not make the CHD");
        return;
    }
    uint8_t buf[2352];
    uint32_t lba = 0;
    for (auto _ : state) {
        if (!Read(iso, lba, buf, sizeof buf)) {
            state.SkipWithError("a sector read failed");
            return;
        }
        lba = (lba + 1) % sectors;
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * bytes);
    state.counters["sectors/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_ReadUserSectors(benchmark::State& state) { read_in_order<iso_read_sector>(state, disc().iso, 30, 2048); }
BENCHMARK(BM_ReadUserSectors);

// Every raw sector of the disc in order: from the .bin, and from CHDs of it
// (each hunk of 8 frames decoded once per 8 sectors).
void BM_ReadRawSectors(benchmark::State& state) {
    read_in_order<iso_read_raw_sector>(state, disc().iso, 255, 2352);
}
BENCHMARK(BM_ReadRawSectors);
void BM_ReadRawSectorsChdZlib(benchmark::State& state) {
    read_in_order<iso_read_raw_sector>(state, disc().chd_zlib, 255, 2352);
}
BENCHMARK(BM_ReadRawSectorsChdZlib);
void BM_ReadRawSectorsChdFlac(benchmark::State& state) {
    read_in_order<iso_read_raw_sector>(state, disc().chd_flac, 255, 2352);
}
BENCHMARK(BM_ReadRawSectorsChdFlac);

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
