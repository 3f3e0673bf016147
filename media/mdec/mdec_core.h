// The MDEC decoder state, shared by the decoder and its snapshot code.
#pragma once

#include <cstdint>
#include <vector>

namespace mdec {

// The stamp of "no colour decode yet".
constexpr uint64_t kNeverDecoded = uint64_t(-1000);
constexpr uint32_t kInitialParams = 256;    // halfwords
constexpr uint32_t kInitialOutput = 4096;   // bytes
constexpr uint32_t kInputFifoWords = 32;    // words DMA hands on ahead of the decoder

struct State {
    uint32_t command = 0;
    bool bit15 = false;
    bool output_signed = false;
    uint32_t depth = 0;  // 0 4-bit, 1 8-bit, 2 24-bit, 3 15-bit (all command bits clear after reset)
    uint32_t current_block = 4;
    bool receiving = false;
    uint32_t capacity = 0;  // parameter halfwords the command takes
    uint32_t count = 0;     // received so far
    std::vector<uint16_t> params;  // storage only grows; size() is the capacity held
    std::vector<uint8_t> out;      // likewise
    uint32_t out_len = 0;
    uint32_t out_pos = 0;
    uint8_t luma[64];
    uint8_t chroma[64];
    int16_t idct[64] = {};  // P[row][col], parameter halfword >> 3
    bool dma_in = false;
    bool dma_out = false;
    uint32_t last_status = 0;
    uint64_t decode_count = 0;
    uint32_t macroblocks = 0;
    uint32_t rle_blocks = 0;
    uint32_t end_code = 0;
    uint32_t consumed = 0;
    uint32_t given = 0;
    uint32_t dma_in_words = 0;
    uint32_t words_read = 0;
    uint32_t reads_past_end = 0;
    uint64_t last_color_cycle = kNeverDecoded;
    // A decode command in work: blocks are decoded as their halfwords
    // arrive, `consumed` being the next block's start. For colour, the
    // current macroblock starts at `mb_start`, `mb_block` is its next block
    // (0 Cr, 1 Cb, 2-5 Y1-Y4), Cr and Cb are kept for the Y blocks, and of
    // the macroblock's pixels `mb_released` bytes have gone to the output.
    bool decoding = false;
    uint32_t mb_start = 0;
    uint32_t mb_block = 0;
    uint32_t mb_released = 0;
    int8_t mb_cr[64] = {};
    int8_t mb_cb[64] = {};
    uint8_t mb_pixels[768] = {};

    constexpr State() {
        for (auto& q : luma) q = 1;
        for (auto& q : chroma) q = 1;
    }
    bool output_pending() const { return out_pos < out_len; }
};

extern State g_state;

// Grows a buffer by doubling from its current size (or `initial`) until it
// holds `need` elements. False when memory cannot be had; the buffer is then
// unchanged.
template <typename T>
bool grow_to(std::vector<T>& v, uint64_t need, uint32_t initial) {
    if (v.size() >= need) return true;
    uint64_t size = v.empty() ? initial : v.size();
    while (size < need) size *= 2;
    try {
        v.resize(size_t(size));
    } catch (...) {
        return false;
    }
    return true;
}

uint32_t status_word(const State& s);

// Decodes the blocks whose halfwords have all arrived and hands out the
// output words they complete; ends the command when its last parameter has
// arrived.
void decode_advance(State& s);
// Re-decodes the current macroblock's blocks in [mb_start, consumed) into
// the macroblock buffers without handing anything out (a restored state).
// False when that range does not hold fewer than six whole blocks.
bool decode_rebuild(State& s);
// Whether src[pos..n) holds `blocks` whole blocks ending exactly at n.
bool blocks_fill(const uint16_t* src, uint32_t pos, uint32_t n, uint32_t blocks);

// Decoder pieces the source timing model shares: one run-length block,
// dequantised and inverse-transformed with `idct` (P[row][col]); one colour
// pixel in the 24-bit or 15-bit output form; one monochrome block.
bool block_decode(const int16_t* idct, const uint16_t* src, uint32_t n, uint32_t& pos, const uint8_t* q,
                  int8_t pixels[64]);
void put_colour(int32_t y, int32_t cr, int32_t cb, bool rgb24, bool output_signed, bool bit15, uint8_t*& o);
void put_mono(const int8_t blk[64], bool mono8, bool output_signed, uint8_t* o);

}  // namespace mdec
