// Raw DEFLATE: the first four bytes give the expected size (at most 1 MiB),
// the rest is the stream. The decoder answers as zlib's own raw inflate
// does: the same bytes when the stream ends its final block at exactly that
// size, a refusal otherwise.
#include <zlib.h>

#include <cstdlib>
#include <cstring>

#include "fuzz/fuzz_target.h"
#include "mods/archive/inflate.h"
#include "mods/mods_fixture.h"

FENNREL_FUZZ_TARGET(mod_inflate) {
    if (size < 4) return 0;
    uint32_t expected = 0;
    std::memcpy(&expected, data, 4);
    expected &= (1u << 20) - 1;
    data += 4, size -= 4;
    std::vector<uint8_t> ours;
    const bool ok = FennrelV4::inflate_deflate(data, size, expected, ours);

    std::vector<uint8_t> theirs(size_t(expected) + 1);
    z_stream z{};
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK) std::abort();
    z.next_in = const_cast<Bytef*>(data);
    z.avail_in = uInt(size);
    z.next_out = theirs.data();
    z.avail_out = uInt(theirs.size());
    int rc = Z_OK;
    while (rc == Z_OK) rc = inflate(&z, Z_FINISH);
    const bool zlib_ok = rc == Z_STREAM_END && z.total_out == expected;
    inflateEnd(&z);
    if (ok != zlib_ok) std::abort();
    if (ok && (ours.size() != expected || std::memcmp(ours.data(), theirs.data(), expected) != 0)) std::abort();
    return 0;
}

FENNREL_FUZZ_SEEDS(mod_inflate) {
    std::vector<fennrel_fuzz::Seed> seeds;
    for (int level : {0, 1, 9}) {
        std::vector<uint8_t> data(3000);
        for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i % 17 * (i / 100));
        const std::vector<uint8_t> packed = mods_test::deflate_raw(data, level);
        std::vector<uint8_t> seed = {uint8_t(data.size()), uint8_t(data.size() >> 8), 0, 0};
        seed.insert(seed.end(), packed.begin(), packed.end());
        seeds.push_back({"level" + std::to_string(level) + ".bin", seed});
    }
    return seeds;
}
