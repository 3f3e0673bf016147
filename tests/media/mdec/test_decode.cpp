// MDEC commands, run-length decoding, output depths, status and DMA pacing.
#include <cmath>

#include "mdec_fixture.h"

using namespace mdec_test;

namespace {

bool all_bytes(const std::vector<uint8_t>& v, std::initializer_list<uint8_t> pattern) {
    const std::vector<uint8_t> p(pattern);
    for (size_t i = 0; i < v.size(); ++i)
        if (v[i] != p[i % p.size()]) return false;
    return !v.empty() && v.size() % p.size() == 0;
}

}  // namespace

TEST_F(MdecTest, StatusFollowsCommandIntake) {
    EXPECT_EQ(status(), 0x80040000u);  // command 0 after reset: block 4, idle, no output
    send(kDecode | depth(D24) | 0);    // size 0: nothing to receive
    EXPECT_EQ(status(), 0x8404FFFFu);
    EXPECT_EQ(mdec_get_decode_count(), 0u);
    EXPECT_TRUE(mdec_dma_write_ready());

    send(kDecode | depth(D8) | kSigned | 3);
    EXPECT_EQ(status(), 0xA3040002u);  // busy, three words expected
    send(0xFE00FE00u);
    EXPECT_EQ(status() & 0xFFFFu, 1u);
    mdec_write(kStatus, 0x80000000u);  // reset aborts the command
    EXPECT_EQ(status(), 0x80040000u);

    // A command without a function shows its bits 25-28 and 0-15 and takes
    // no parameters: the next word is a command again.
    send(0x1E00ABCDu);
    EXPECT_EQ(status(), 0x8784ABCDu);
    send(kDecode | depth(D8) | 2);
    EXPECT_EQ(status(), 0xA2040001u);
    mdec_write(kStatus, 0x80000000u);

    mdec_write(kStatus, 0x60000000u);  // both DMA requests on
    EXPECT_EQ(status() & 0x18000000u, 0x10000000u);
    decode(depth(D8), {dc(0), 0xFE00});
    EXPECT_EQ(status() & 0xF8000000u, 0x48000000u);  // output ready, input blocked
}

TEST_F(MdecTest, RunLengthEdges) {
    // DC 0 with q = 1 and no AC: an all-zero block, 80h in unsigned 8-bit.
    decode(depth(D8), {dc(0), 0xFE00});
    EXPECT_TRUE(all_bytes(drain(), {0x80}));
    EXPECT_EQ(debug().end_code, 1u);

    // A run past 63 ends the block and consumes the offending halfword.
    decode(depth(D8), {dc(0), uint16_t(63 << 10 | 1), dc(0), 0xFE00});
    EXPECT_EQ(drain().size(), 128u);
    EXPECT_EQ(debug().macroblocks, 2u);
    EXPECT_EQ(debug().halfwords_consumed, 4u);

    // Position 63 ends the block; the FE00 after it is skipped by the next.
    decode(depth(D8), {dc(0), uint16_t(62 << 10 | 1), 0xFE00, 0xFE00});
    EXPECT_EQ(drain().size(), 64u);
    EXPECT_EQ(debug().macroblocks, 1u);

    // A colour macroblock cut short in Y2 gives only what Y1 completed: the
    // first half row of its pixels (8 pixels of 3 bytes).
    std::vector<uint16_t> h = flat_macroblock(0, 0, 0);
    h.resize(6);  // Cr, Cb, Y1
    decode(depth(D24), h);
    EXPECT_EQ(drain(), std::vector<uint8_t>(24, 0x80));
    EXPECT_EQ(debug().end_code, 5u);
    EXPECT_EQ(debug().rle_blocks, 3u);
    EXPECT_EQ(debug().macroblocks, 0u);
}

// A colour macroblock sent block by block through the port: the status
// names the block in work (Y1-Y4 0-3, Cr 4, Cb 5) and the output words each
// block completes come at once (row by row: half of row 0 with Y1, rows 0-7
// with Y2, half of row 8 with Y3, the rest with Y4).
TEST_F(MdecTest, EachBlockMovesTheStatusOnAndHandsOutWhatItCompletes) {
    standard_tables();
    struct Step {
        uint32_t block;  // status bits 16-18 after the block's word
        uint32_t pixels; // pixels handed out by it
    };
    const Step steps[6] = {{5, 0}, {0, 0}, {1, 8}, {2, 120}, {3, 8}, {4, 120}};
    for (const Depth d : {D15, D24}) {
        const uint32_t bpp = d == D24 ? 3 : 2;
        send(kDecode | depth(d) | 12);  // two macroblocks, a word a block
        std::vector<uint8_t> all;
        for (int mb = 0; mb < 2; ++mb) {
            for (int k = 0; k < 6; ++k) {
                send(0xFE000000u | dc(k < 2 ? 0 : 16));  // Cr, Cb 0; Y 16
                const uint32_t st = status();
                EXPECT_EQ((st >> 16) & 7, steps[k].block) << "depth " << d << " block " << k;
                EXPECT_EQ(st & 0x80000000u, steps[k].pixels ? 0u : 0x80000000u) << "depth " << d << " block " << k;
                const std::vector<uint8_t> out = drain();
                EXPECT_EQ(out.size(), steps[k].pixels * bpp) << "depth " << d << " block " << k;
                all.insert(all.end(), out.begin(), out.end());
            }
        }
        EXPECT_EQ(all.size(), 2 * 256 * bpp);
        EXPECT_TRUE(all_bytes(all, d == D24 ? std::initializer_list<uint8_t>{0x90}
                                            : std::initializer_list<uint8_t>{0x52, 0x4A}));
        EXPECT_EQ(debug().end_code, 1u);
        EXPECT_EQ(debug().macroblocks, 2u);
        EXPECT_EQ(status() & 0x20000000u, 0u);  // the command is done
    }
}

// A block whose halfwords are split over several words waits for its end;
// a monochrome block is handed out whole and the status stays at block 4.
TEST_F(MdecTest, ABlockWaitsForItsLastHalfword) {
    send(kDecode | depth(D8) | 3);
    send(uint32_t(1 << 10 | 5) << 16 | dc(0));  // DC and one AC: no end yet
    EXPECT_EQ(status() & 0x80070000u, 0x80040000u);
    send(0xFE00u << 16 | uint32_t(1 << 10 | 7));  // another AC, then the end
    EXPECT_EQ(status() & 0x80070000u, 0x00040000u);
    EXPECT_EQ(drain().size(), 64u);
    EXPECT_EQ(debug().rle_blocks, 1u);
    send(0xFE00FE00u);  // the last word: nothing more to decode
    EXPECT_EQ(debug().end_code, 1u);
    EXPECT_EQ(debug().halfwords_consumed, 6u);
}

TEST_F(MdecTest, EachDepthOfAFlatBlock) {
    standard_tables();  // DC 16 decodes to a flat 16
    struct Case {
        const char* name;
        uint32_t flags;
        std::initializer_list<uint8_t> pattern;
        size_t bytes;
    };
    const Case cases[] = {
        {"4-bit", depth(D4), {0x99}, 32},
        {"4-bit signed", depth(D4) | kSigned, {0x11}, 32},
        {"8-bit", depth(D8), {0x90}, 64},
        {"8-bit signed", depth(D8) | kSigned, {0x10}, 64},
        {"24-bit", depth(D24), {0x90}, 768},
        {"24-bit signed", depth(D24) | kSigned, {0x10}, 768},
        {"15-bit", depth(D15), {0x52, 0x4A}, 512},
        {"15-bit bit 15", depth(D15) | kBit15, {0x52, 0xCA}, 512},
        {"15-bit signed", depth(D15) | kSigned, {0x42, 0x08}, 512},
    };
    for (const Case& c : cases) {
        const bool mono = ((c.flags >> 27) & 3) < 2;
        decode(c.flags, mono ? std::vector<uint16_t>{dc(16), 0xFE00} : flat_macroblock(16, 0, 0));
        const std::vector<uint8_t> out = drain();
        EXPECT_EQ(out.size(), c.bytes) << c.name;
        EXPECT_TRUE(all_bytes(out, c.pattern)) << c.name;
    }
}

TEST_F(MdecTest, ColourChannelsWrapAndClamp) {
    standard_tables();
    // Y = 127, Cr = 127: R = 305 wraps to -207 and clamps to -128.
    decode(depth(D24), flat_macroblock(127, 0, 127));
    EXPECT_TRUE(all_bytes(drain(), {0x00, 0xA4, 0xFF}));
    // 15-bit at full white: (252 + 4) >> 3 = 32 is limited to 31.
    decode(depth(D15), flat_macroblock(127, 0, 0));
    EXPECT_TRUE(all_bytes(drain(), {0xFF, 0x7F}));
}

TEST_F(MdecTest, FlatMacroblocksAgreeWithJfif) {
    standard_tables();
    const int triples[][3] = {{0, 0, 0}, {50, -40, 30}, {-60, 50, -20}, {100, -10, 60}, {-100, 60, -60}, {20, 90, -90}};
    auto level = [](int v) {
        decode(depth(D8) | kSigned, {dc(v), 0xFE00});
        const std::vector<uint8_t> out = drain();
        return int(int8_t(out.at(0)));
    };
    auto clamp = [](double v) { return std::clamp(v, -128.0, 127.0); };
    for (const auto& t : triples) {
        const int y = level(t[0]), cb = level(t[1]), cr = level(t[2]);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(level(t[i]), t[i], 1);
        const double want[3] = {clamp(y + 1.402 * cr), clamp(y - 0.344136 * cb - 0.714136 * cr),
                                clamp(y + 1.772 * cb)};
        decode(depth(D24) | kSigned, flat_macroblock(t[0], t[1], t[2]));
        const std::vector<uint8_t> out = drain();
        ASSERT_EQ(out.size(), 768u);
        for (size_t p = 0; p < out.size(); ++p)
            ASSERT_NEAR(int8_t(out[p]), want[p % 3], 1.0) << "Y " << t[0] << " Cb " << t[1] << " Cr " << t[2];
    }
}

TEST_F(MdecTest, DrainEndsAtBitThirtyOneAndTheNextDecodeStartsAtZero) {
    standard_tables();
    decode(depth(D24), flat_macroblock(16, 0, 0));
    EXPECT_EQ(status() & 0xE0000000u, 0x60000000u);  // busy (over 128 bytes), blocked
    for (int i = 0; i < 191; ++i) mdec_read(kData);
    EXPECT_EQ(status() & 0xE0000000u, 0x40000000u);  // 4 bytes left
    EXPECT_EQ(mdec_read(kData), 0x90909090u);
    EXPECT_EQ(status() & 0xE0000000u, 0x80000000u);
    EXPECT_EQ(debug().output_position, 0u);
    EXPECT_EQ(mdec_read(kData), 0u);  // past the end
    EXPECT_EQ(debug().reads_past_end, 1u);

    decode(depth(D8) | kSigned, {dc(-16), 0xFE00});
    EXPECT_EQ(mdec_read(kData), 0xF0F0F0F0u);
    EXPECT_EQ(debug().reads_past_end, 0u);
}

TEST_F(MdecTest, ResetKeepsTheTables) {
    standard_tables();
    decode(depth(D8), {dc(16), 0xFE00});
    mdec_write(kStatus, 0x80000000u);  // discards the pending output
    EXPECT_EQ(status(), 0x80040000u);
    EXPECT_EQ(mdec_get_decode_count(), 1u);
    decode(depth(D8), {dc(16), 0xFE00});
    EXPECT_TRUE(all_bytes(drain(), {0x90}));  // 80h with lost tables
}

TEST_F(MdecTest, DmaInputWaitsForTheOutputToDrain) {
    const uint32_t words[] = {kDecode | depth(D8) | 1, 0xFE000000u, kDecode | depth(D8) | 1, 0xFE000010u};
    EXPECT_EQ(mdec_dma_write_words(words, 4), 2u);  // stops at the first output
    EXPECT_FALSE(mdec_dma_write_ready());
    EXPECT_EQ(mdec_dma_write_words(words + 2, 2), 0u);
    uint32_t out[20];
    EXPECT_EQ(mdec_dma_read_words(out, 20), 16u);
    EXPECT_EQ(out[15], 0x80808080u);
    EXPECT_TRUE(mdec_dma_write_ready());
    EXPECT_EQ(mdec_dma_write_words(words + 2, 2), 2u);
    EXPECT_TRUE(mdec_dma_read_ready());
}

TEST_F(MdecTest, EncodedPictureDecodesBackByPsnr) {
    constexpr int W = 32, H = 16;  // two macroblocks
    const std::vector<uint8_t> rgb = test_picture(W, H);
    const std::vector<uint8_t> q = quant_zigzag();
    std::vector<uint16_t> h = encode_picture(rgb, W, H, q, 1);
    if (h.size() & 1) h.push_back(0xFE00);

    set_idct();
    set_quant(q, q);
    std::vector<uint32_t> words{kDecode | depth(D24) | uint32_t(h.size() / 2)};
    for (size_t i = 0; i < h.size(); i += 2) words.push_back(h[i] | uint32_t(h[i + 1]) << 16);
    // The two channels take turns as DMA runs them: input until output
    // comes, output until it is drained.
    std::vector<uint32_t> out(W * H * 3 / 4);
    uint32_t in = 0, got = 0;
    for (int turn = 0; turn < 1000 && (in < words.size() || got < out.size()); ++turn) {
        const uint32_t taken = mdec_dma_write_words(words.data() + in, uint32_t(words.size() - in));
        EXPECT_LE(taken, 33u);  // the command word and an input FIFO's worth at most
        in += taken;
        got += mdec_dma_read_words(out.data() + got, uint32_t(out.size() - got));
    }
    ASSERT_EQ(in, words.size());
    ASSERT_EQ(got, out.size());
    EXPECT_EQ(debug().macroblocks, 2u);
    EXPECT_GE(psnr_24bit(reinterpret_cast<const uint8_t*>(out.data()), rgb, W, H), 30.0);
}
