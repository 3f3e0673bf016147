// A small SPU ADPCM encoder for tests: for each block of 28 samples it tries
// every filter and shift and keeps the one with the least squared error,
// tracking the decoder's history exactly, so the reconstruction it returns
// is what a correct decoder must produce.
#pragma once

#include <cstdint>
#include <vector>

namespace spu_test {

struct Encoded {
    std::vector<uint8_t> blocks;     // 16 bytes per block
    std::vector<int16_t> decoded;    // what the decoder must produce
};

inline Encoded adpcm_encode(const std::vector<int16_t>& pcm, uint8_t last_flags = 0x01) {
    static const int f0[5] = {0, 60, 115, 98, 122};
    static const int f1[5] = {0, 0, -52, -55, -60};
    Encoded e;
    int32_t h1 = 0, h2 = 0;
    const size_t blocks = (pcm.size() + 27) / 28;
    for (size_t b = 0; b < blocks; ++b) {
        int64_t best_err = -1;
        uint8_t best[16] = {};
        int16_t best_out[28] = {};
        int32_t best_h1 = 0, best_h2 = 0;
        for (int f = 0; f < 5; ++f) {
            for (int shift = 0; shift <= 12; ++shift) {
                uint8_t blk[16] = {uint8_t(f << 4 | shift)};
                int16_t out[28];
                int32_t a1 = h1, a2 = h2;
                int64_t err = 0;
                for (int j = 0; j < 28; ++j) {
                    const size_t at = b * 28 + size_t(j);
                    const int32_t want = at < pcm.size() ? pcm[at] : 0;
                    const int32_t pred = (f1[f] * a2 + f0[f] * a1 + 32) >> 6;
                    // The nibble whose reconstruction lies closest to the wanted sample.
                    int best_n = 0;
                    int32_t best_s = 0;
                    int64_t best_d = -1;
                    for (int n = -8; n <= 7; ++n) {
                        int32_t s = ((n * 4096) >> shift) + pred;
                        s = s < -32768 ? -32768 : s > 32767 ? 32767 : s;
                        const int64_t d = int64_t(s - want) * (s - want);
                        if (best_d < 0 || d < best_d) {
                            best_d = d;
                            best_n = n;
                            best_s = s;
                        }
                    }
                    err += best_d;
                    blk[2 + j / 2] |= uint8_t((best_n & 0xF) << ((j & 1) * 4));
                    out[j] = int16_t(best_s);
                    a2 = a1;
                    a1 = best_s;
                }
                if (best_err < 0 || err < best_err) {
                    best_err = err;
                    for (int k = 0; k < 16; ++k) best[k] = blk[k];
                    for (int k = 0; k < 28; ++k) best_out[k] = out[k];
                    best_h1 = a1;
                    best_h2 = a2;
                }
            }
        }
        best[1] = b + 1 == blocks ? last_flags : 0;
        e.blocks.insert(e.blocks.end(), best, best + 16);
        e.decoded.insert(e.decoded.end(), best_out, best_out + 28);
        h1 = best_h1;
        h2 = best_h2;
    }
    return e;
}

}  // namespace spu_test
