// Mod archive entries: the installer's raw inflate against zlib's own
// inflate loop on the same stream (the goal is at least 0.9 times zlib's
// throughput). 4 MiB of mixed data: half random bytes, half repeats.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <random>
#include <vector>

#include "mods/archive/inflate.h"

namespace {

// Built once on the first call and then shared, so the packer and both benchmarks work on the same
// bytes. The fixed seed repeats them from run to run.
const std::vector<uint8_t>& plain() {
    static const std::vector<uint8_t> data = [] {
        std::vector<uint8_t> d(size_t(4) << 20);
        std::mt19937 rng(59);
        // The first 512 bytes of each 1024 are random; the others step up by one every 13 bytes,
        // so i = 512 to 519 give 39 and 520 gives 40.
        for (size_t i = 0; i < d.size(); ++i) d[i] = i % 1024 < 512 ? uint8_t(rng()) : uint8_t(i / 13);
        return d;
    }();
    return data;
}

const std::vector<uint8_t>& packed() {
    static const std::vector<uint8_t> out = [] {
        const std::vector<uint8_t>& d = plain();
        z_stream z{};
        // Negative window bits give raw deflate with no zlib header or checksum; the zlib decoder
        // below has to use the same setting.
        deflateInit2(&z, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
        // Room for the worst case lets a single deflate call with Z_FINISH take the whole input;
        // the unused tail is cut off after it.
        std::vector<uint8_t> o(deflateBound(&z, uLong(d.size())));
        z.next_in = const_cast<Bytef*>(d.data());
        z.avail_in = uInt(d.size());
        z.next_out = o.data();
        z.avail_out = uInt(o.size());
        deflate(&z, Z_FINISH);
        o.resize(z.total_out);
        deflateEnd(&z);
        return o;
    }();
    return out;
}

void BM_ModInflate(benchmark::State& state) {
    const std::vector<uint8_t>& in = packed();
    std::vector<uint8_t> out;
    for (auto _ : state) {
        if (!FennrelV4::inflate_deflate(in.data(), in.size(), plain().size(), out)) state.SkipWithError("inflate");
        benchmark::DoNotOptimize(out.data());
    }
    // Unpacked bytes are counted in both benchmarks, so their rates compare directly.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(plain().size()));
}
BENCHMARK(BM_ModInflate);

void BM_ZlibInflate(benchmark::State& state) {
    const std::vector<uint8_t>& in = packed();
    std::vector<uint8_t> out(plain().size());
    for (auto _ : state) {
        z_stream z{};
        inflateInit2(&z, -MAX_WBITS);
        z.next_in = const_cast<Bytef*>(in.data());
        z.avail_in = uInt(in.size());
        z.next_out = out.data();
        z.avail_out = uInt(out.size());
        if (inflate(&z, Z_FINISH) != Z_STREAM_END) state.SkipWithError("zlib");
        inflateEnd(&z);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(plain().size()));
}
BENCHMARK(BM_ZlibInflate);

}  // namespace
