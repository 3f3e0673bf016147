// MDEC decoding at 24-bit depth in macroblocks per second, through the DMA
// entry points a movie player's transfers use. A 320x240 movie at 30 frames
// per second needs 9,000 macroblocks per second.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "media/mdec/mdec.h"
#include "tests/media/mdec/mdec_encoder.h"

namespace {

void send_table(uint32_t command, const std::vector<uint16_t>& h) {
    mdec_dma_write_word(command);
    for (size_t i = 0; i < h.size(); i += 2) mdec_dma_write_word(h[i] | uint32_t(h[i + 1]) << 16);
}

// One row of 20 macroblocks (a 320x16 strip) of a busy picture, fine
// quantiser: many AC codes per block.
std::vector<uint32_t> encoded_strip(uint32_t& macroblocks) {
    constexpr int W = 320, H = 16;
    std::vector<uint8_t> rgb(W * H * 3);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            for (int c = 0; c < 3; ++c)
                rgb[size_t((y * W + x) * 3 + c)] =
                    uint8_t(128 + 100 * std::sin(x * (0.3 + 0.1 * c) + y * 0.7) * std::cos(y * 0.5 - x * 0.05));
    const std::vector<uint8_t> q = mdec_test::quant_zigzag();
    std::vector<uint16_t> h;
    for (int mb = 0; mb < W / 16; ++mb) mdec_test::encode_macroblock(&rgb[size_t(mb * 48)], W * 3, q, 2, h);
    if (h.size() & 1) h.push_back(0xFE00);
    macroblocks = W / 16;
    std::vector<uint32_t> words{(1u << 29) | (2u << 27) | uint32_t(h.size() / 2)};
    for (size_t i = 0; i < h.size(); i += 2) words.push_back(h[i] | uint32_t(h[i + 1]) << 16);
    return words;
}

void BM_MdecDecode24(benchmark::State& state) {
    mdec_init();
    send_table(3u << 29, mdec_test::idct_table());
    std::vector<uint8_t> q = mdec_test::quant_zigzag();
    q.insert(q.end(), q.begin(), q.end());
    std::vector<uint16_t> qh;
    for (size_t i = 0; i < q.size(); i += 2) qh.push_back(uint16_t(q[i] | q[i + 1] << 8));
    send_table((2u << 29) | 1, qh);

    uint32_t macroblocks = 0;
    const std::vector<uint32_t> words = encoded_strip(macroblocks);
    std::vector<uint32_t> out(macroblocks * 768 / 4);
    for (auto _ : state) {
        // Channels 0 and 1 take turns: input until output comes, output
        // until it is drained.
        uint32_t in = 0, got = 0;
        while (in < words.size() || got < out.size()) {
            const uint32_t taken = mdec_dma_write_words(words.data() + in, uint32_t(words.size() - in));
            const uint32_t read = mdec_dma_read_words(out.data() + got, uint32_t(out.size() - got));
            if (!taken && !read) break;
            in += taken;
            got += read;
        }
        benchmark::DoNotOptimize(got);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * macroblocks);
    state.counters["macroblocks/s"] =
        benchmark::Counter(double(state.iterations()) * macroblocks, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MdecDecode24);

}  // namespace
