// The MDEC decoder: command and parameter intake, run-length decoding with
// dequantisation in zig-zag order, the two-pass integer IDCT, YUV to RGB and
// the four output depths.
#include "media/mdec/mdec.h"

#include <algorithm>
#include <cstring>

#include "core/clock/clock.h"
#include "media/mdec/mdec_core.h"
#include "media/mdec/mdec_source.h"

namespace mdec {

constinit State g_state;

namespace {

// Zig-zag position -> index (vertical frequency x 8 + horizontal frequency).
constexpr uint8_t kZigZag[64] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
    12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
    35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
    58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63,
};

constexpr uint32_t kEndOfBlock = 0xFE00u;
constexpr uint64_t kFrameCycles = 338688;

int32_t signed10(uint32_t h) { return int32_t((h & 0x3FFu) ^ 0x200u) - 0x200; }
int32_t bias(int32_t v) { return v > 0 ? -8 : (v < 0 ? 8 : 0); }
int32_t clamp_coef(int32_t c) { return std::clamp(c, -0x4000, 0x3FFF); }
int32_t signed9(int32_t v) { return int32_t((uint32_t(v) & 0x1FFu) ^ 0x100u) - 0x100; }
int32_t clamp8(int32_t v) { return std::clamp(v, -128, 127); }

// One 8x8 block of decoded pixel values (-128..127), row-major.
using Block = int8_t[64];

// Run-length decodes one block from src[pos..n) into coefficients (natural
// order) and inverse-transforms it into `pixels`. False when the block
// cannot start (no DC halfword left); every remaining halfword then counts
// as consumed.
bool decode_block(const int16_t* P, const uint16_t* src, uint32_t n, uint32_t& pos, const uint8_t* q,
                  Block pixels) {
    while (pos < n && src[pos] == kEndOfBlock) ++pos;
    if (pos >= n) return false;
    int32_t coef[64] = {};
    bool ac = false;
    const uint32_t h0 = src[pos++];
    const int32_t qscale = int32_t(h0 >> 10);
    int32_t v = signed10(h0);
    coef[0] = clamp_coef(q[0] == 0 ? v * 32 : v * q[0] * 16 + bias(v));
    uint32_t k = 0;
    while (pos < n && k < 63) {
        const uint32_t h = src[pos++];
        if (h == kEndOfBlock) break;
        k += (h >> 10) + 1;
        if (k > 63) break;
        v = signed10(h);
        const int32_t m = int32_t(q[k]) * qscale;
        const int32_t c = m == 0 ? v * 32 : ((v * m) >> 3) * 16 + bias(v);
        coef[kZigZag[k]] = clamp_coef(c);
        ac = true;
    }

    // Pass 1: T[y][u] = (sum_v F[v][u] P[v][y] + 4000h) >> 15, as int16.
    int32_t t[64];
    for (int u = 0; u < 8; ++u) {
        bool zero = true;
        for (int r = 0; r < 8 && zero; ++r) zero = coef[r * 8 + u] == 0;
        if (zero) {
            for (int y = 0; y < 8; ++y) t[y * 8 + u] = 0;
            continue;
        }
        for (int y = 0; y < 8; ++y) {
            uint32_t sum = 0;
            if (ac) {
                for (int r = 0; r < 8; ++r) sum += uint32_t(coef[r * 8 + u]) * uint32_t(int32_t(P[r * 8 + y]));
            } else {
                sum = uint32_t(coef[u]) * uint32_t(int32_t(P[y]));
            }
            t[y * 8 + u] = int16_t(uint16_t((int32_t(sum + 0x4000u) >> 15) & 0xFFFF));
        }
    }
    // Pass 2: pixel = bits 15-23 of (sum_u T[y][u] P[u][x]) + 4000h, signed,
    // clamped to -128..127.
    for (int y = 0; y < 8; ++y) {
        const int32_t* row = t + y * 8;
        bool zero = true;
        for (int u = 0; u < 8 && zero; ++u) zero = row[u] == 0;
        if (zero) {
            std::memset(pixels + y * 8, 0, 8);
            continue;
        }
        for (int x = 0; x < 8; ++x) {
            uint32_t sum = 0;
            for (int u = 0; u < 8; ++u) sum += uint32_t(row[u]) * uint32_t(int32_t(P[u * 8 + x]));
            const int32_t px = int32_t(sum * 256u + 0x400000u) >> 23;
            pixels[y * 8 + x] = int8_t(clamp8(px));
        }
    }
    return true;
}

// Room for `bytes` more output bytes; false when the buffer cannot grow.
bool reserve_output(State& s, uint32_t bytes) {
    return grow_to(s.out, uint64_t(s.out_len) + bytes, kInitialOutput);
}

}  // namespace

void put_colour(int32_t y, int32_t r_, int32_t b_, bool rgb24, bool output_signed, bool bit15, uint8_t*& o) {
    const int32_t r = clamp8(signed9(y + ((359 * r_ + 128) >> 8)));
    const int32_t g = clamp8(signed9(y + ((((-88 * b_) & ~0x1F) + (-183 * r_) + 128) >> 8)));
    const int32_t b = clamp8(signed9(y + ((454 * b_ + 128) >> 8)));
    if (rgb24) {
        const uint8_t x = output_signed ? 0 : 0x80;
        *o++ = uint8_t(r) ^ x;
        *o++ = uint8_t(g) ^ x;
        *o++ = uint8_t(b) ^ x;
    } else {
        auto c5 = [](int32_t v) {
            const uint32_t c = uint8_t(v) ^ 0x80u;
            return std::min(((c & 0xFCu) + 4) >> 3, 31u);
        };
        uint32_t px = c5(r) | c5(g) << 5 | c5(b) << 10;
        if (output_signed) px ^= 0x4210u;
        if (bit15) px |= 0x8000u;
        *o++ = uint8_t(px);
        *o++ = uint8_t(px >> 8);
    }
}

void put_mono(const int8_t blk[64], bool mono8, bool output_signed, uint8_t* o) {
    if (mono8) {
        const uint8_t x = output_signed ? 0 : 0x80;
        for (int i = 0; i < 64; ++i) o[i] = uint8_t(blk[i]) ^ x;
    } else {
        auto nib = [](int32_t v) { return std::min(uint32_t(v + 0x88) >> 4, 15u); };
        for (int i = 0; i < 64; i += 2) {
            uint8_t b = uint8_t(nib(blk[i]) | nib(blk[i + 1]) << 4);
            if (output_signed) b ^= 0x88;
            o[i / 2] = b;
        }
    }
}

bool block_decode(const int16_t* idct, const uint16_t* src, uint32_t n, uint32_t& pos, const uint8_t* q,
                  int8_t pixels[64]) {
    return decode_block(idct, src, n, pos, q, pixels);
}

namespace {

// Where a block's halfwords end, scanning from `pos` as `decode_block`
// consumes them: a block ends at an FE00h, at position 63 or at a run past
// it; with the command's last parameter in (`final`), also at the data's end.
enum class Scan { kIncomplete, kBlock, kNoBlock };

Scan scan_block(const uint16_t* src, uint32_t n, uint32_t pos, bool final, uint32_t* end = nullptr) {
    while (pos < n && src[pos] == kEndOfBlock) ++pos;
    if (pos >= n) return final ? Scan::kNoBlock : Scan::kIncomplete;
    ++pos;  // the DC word
    uint32_t k = 0;
    while (pos < n) {
        const uint32_t h = src[pos++];
        if (h != kEndOfBlock) k += (h >> 10) + 1;
        if (h == kEndOfBlock || k >= 63) {
            if (end) *end = pos;
            return Scan::kBlock;
        }
    }
    if (end) *end = pos;
    return final ? Scan::kBlock : Scan::kIncomplete;
}

// The status's block number of a colour macroblock's next block: Y1-Y4 are
// 0-3, Cr 4, Cb 5.
constexpr uint32_t kStatusBlock[6] = {4, 5, 0, 1, 2, 3};

// Bytes of a macroblock's row-major pixels complete once its Y block
// 1-4 is in: half of the first row, the top eight rows, half of row 8, all.
uint32_t complete_after_y(uint32_t y, uint32_t bpp) {
    static constexpr uint32_t kPixels[4] = {8, 128, 136, 256};
    return kPixels[y] * bpp;
}

void append_output(State& s, const uint8_t* bytes, uint32_t n) {
    if (!n || !reserve_output(s, n)) return;
    std::memcpy(s.out.data() + s.out_len, bytes, n);
    s.out_len += n;
}

// Converts Y block `y` (0-3: top left, top right, bottom left, bottom right)
// with the macroblock's Cr and Cb into its quadrant of the pixel buffer.
void convert_quadrant(State& s, uint32_t y, const Block yb) {
    const bool rgb24 = s.depth == 2;
    const uint32_t bpp = rgb24 ? 3 : 2;
    const int i0 = int(y >> 1) * 8, j0 = int(y & 1) * 8;
    for (int i = i0; i < i0 + 8; ++i) {
        uint8_t* o = s.mb_pixels + (uint32_t(i) * 16 + uint32_t(j0)) * bpp;
        for (int j = j0; j < j0 + 8; ++j) {
            const int32_t luma = yb[(i & 7) * 8 + (j & 7)];
            const int c = (i / 2) * 8 + j / 2;
            put_colour(luma, s.mb_cr[c], s.mb_cb[c], rgb24, s.output_signed, s.bit15, o);
        }
    }
}

// Takes block `k` of the current colour macroblock. Handing out (`emit`)
// moves the words it completes to the output; a whole macroblock is counted.
void take_colour_block(State& s, const Block blk, bool emit) {
    const uint32_t k = s.mb_block;
    if (k == 0) {
        std::memcpy(s.mb_cr, blk, 64);
    } else if (k == 1) {
        std::memcpy(s.mb_cb, blk, 64);
    } else {
        convert_quadrant(s, k - 2, blk);
        const uint32_t ready = complete_after_y(k - 2, s.depth == 2 ? 3 : 2);
        if (emit) append_output(s, s.mb_pixels + s.mb_released, ready - s.mb_released);
        s.mb_released = ready;
    }
    if (k < 5) {
        ++s.mb_block;
    } else {
        s.mb_block = 0;
        s.mb_released = 0;
        ++s.macroblocks;
        s.last_color_cycle = psx_get_cycle_count();
    }
    s.current_block = kStatusBlock[s.mb_block];
}

void emit_mono(State& s, const Block blk) {
    const bool mono8 = s.depth == 1;
    const uint32_t bytes = mono8 ? 64 : 32;
    if (!reserve_output(s, bytes)) return;
    put_mono(blk, mono8, s.output_signed, s.out.data() + s.out_len);
    s.out_len += bytes;
}

// A decode command's start. Output an earlier command left unread stays
// ahead of the new output: the decoder only goes on once it is taken.
void start_decode(State& s) {
    ++s.decode_count;
    s.end_code = 0;
    s.consumed = 0;
    s.macroblocks = s.rle_blocks = 0;
    s.words_read = s.reads_past_end = 0;
    s.given = s.capacity;
    s.decoding = true;
    s.mb_start = 0;
    s.mb_block = 0;
    s.mb_released = 0;
}

void finish_decode(State& s) {
    if (s.depth >= 2) s.last_color_cycle = psx_get_cycle_count();
    s.decoding = false;
    s.mb_start = s.mb_block = s.mb_released = 0;
}

}  // namespace

void decode_advance(State& s) {
    if (!s.decoding) return;
    const bool final = s.count >= s.capacity;
    const uint32_t n = s.count;
    const uint16_t* src = s.params.data();
    const bool colour = s.depth >= 2;
    Block blk;
    for (;;) {
        if (s.consumed >= n) {
            if (final) {
                // Data that ends inside a colour macroblock leaves it cut
                // at its next block.
                s.end_code = colour && s.mb_block ? 2 + s.mb_block : 1;
                finish_decode(s);
            }
            return;
        }
        const Scan r = scan_block(src, n, s.consumed, final);
        if (r == Scan::kIncomplete) return;
        const uint8_t* q = colour && s.mb_block < 2 ? s.chroma : s.luma;
        if (r == Scan::kNoBlock || !decode_block(s.idct, src, n, s.consumed, q, blk)) {
            // The data ends before a block could start: a colour macroblock
            // is cut there (what its decoded blocks completed is out already).
            s.consumed = n;
            s.end_code = colour ? 2 + s.mb_block : 1;
            finish_decode(s);
            return;
        }
        ++s.rle_blocks;
        if (colour) {
            take_colour_block(s, blk, true);
            if (s.mb_block == 0) s.mb_start = s.consumed;
        } else {
            emit_mono(s, blk);
            ++s.macroblocks;
            s.mb_start = s.consumed;
        }
    }
}

bool blocks_fill(const uint16_t* src, uint32_t pos, uint32_t n, uint32_t blocks) {
    for (uint32_t b = 0; b < blocks; ++b) {
        uint32_t end = 0;
        if (scan_block(src, n, pos, false, &end) != Scan::kBlock) return false;
        pos = end;
    }
    return pos == n;
}

bool decode_rebuild(State& s) {
    if (!s.decoding || s.depth < 2) return true;
    const uint32_t blocks = s.mb_block;
    if (blocks > 5 || s.mb_start > s.consumed || s.consumed > s.count) return false;
    if (!blocks_fill(s.params.data(), s.mb_start, s.consumed, blocks)) return false;
    uint32_t pos = s.mb_start;
    s.mb_block = 0;
    s.mb_released = 0;
    Block blk;
    for (uint32_t b = 0; b < blocks; ++b) {
        decode_block(s.idct, s.params.data(), s.consumed, pos, b < 2 ? s.chroma : s.luma, blk);
        // Rebuilding never completes a macroblock (fewer than six blocks).
        take_colour_block(s, blk, false);
    }
    s.current_block = kStatusBlock[s.mb_block];
    return true;
}

namespace {

void execute(State& s) {
    const uint16_t* p = s.params.data();
    switch (s.command >> 29) {
        case 1:
            decode_advance(s);
            break;
        case 2:
            for (int k = 0; k < 64; ++k) s.luma[k] = uint8_t(p[k / 2] >> (8 * (k & 1)));
            for (int k = 0; k < 64; ++k)
                s.chroma[k] = (s.command & 1) ? uint8_t(p[32 + k / 2] >> (8 * (k & 1))) : s.luma[k];
            break;
        case 3:
            for (int j = 0; j < 64; ++j) s.idct[j] = int16_t(int16_t(p[j]) >> 3);
            break;
        default:
            break;
    }
    s.capacity = s.count = 0;
    s.receiving = false;
}

void start_command(State& s, uint32_t w) {
    s.command = w;
    s.bit15 = (w >> 25) & 1;
    s.output_signed = (w >> 26) & 1;
    s.depth = (w >> 27) & 3;
    s.current_block = 4;
    s.receiving = true;
    s.count = 0;
    switch (w >> 29) {
        case 1: s.capacity = (w & 0xFFFFu) * 2; break;
        case 2: s.capacity = (w & 1) ? 64 : 32; break;
        case 3: s.capacity = 64; break;
        default: s.capacity = 0; break;
    }
    if (s.capacity == 0 || !grow_to(s.params, s.capacity, kInitialParams)) {
        s.capacity = 0;
        s.receiving = false;
        return;
    }
    if ((w >> 29) == 1) start_decode(s);
}

bool taking_params(const State& s) { return s.receiving && s.count < s.capacity; }

void port_write(State& s, uint32_t w) {
    if (!taking_params(s)) {
        start_command(s, w);
        return;
    }
    s.params[s.count++] = uint16_t(w);
    if (s.count < s.capacity) s.params[s.count++] = uint16_t(w >> 16);
    if (s.count == s.capacity)
        execute(s);
    else
        decode_advance(s);
}

uint32_t read_output(State& s) {
    ++s.words_read;
    if (!s.output_pending()) {
        ++s.reads_past_end;
        return 0;
    }
    const uint32_t take = std::min(4u, s.out_len - s.out_pos);
    uint32_t w = 0;
    for (uint32_t i = 0; i < take; ++i) w |= uint32_t(s.out[s.out_pos + i]) << (8 * i);
    s.out_pos += take;
    if (s.out_pos >= s.out_len) s.out_pos = s.out_len = 0;
    return w;
}

void reset(State& s) {
    State fresh;
    std::memcpy(fresh.luma, s.luma, sizeof fresh.luma);
    std::memcpy(fresh.chroma, s.chroma, sizeof fresh.chroma);
    std::memcpy(fresh.idct, s.idct, sizeof fresh.idct);
    fresh.params.swap(s.params);
    fresh.out.swap(s.out);
    fresh.decode_count = s.decode_count;
    s = std::move(fresh);
}

}  // namespace

uint32_t status_word(const State& s) {
    const bool pending = s.output_pending();
    const bool taking = taking_params(s);
    // Bits 0-15 count the parameter words still to come, minus one: FFFFh
    // once a command has all of them. A command without a function (0, 4-7)
    // shows its own low 16 bits there instead; reset leaves command 0, so
    // the status then reads 80040000h.
    const uint32_t op = s.command >> 29;
    const uint32_t idle_count = op >= 1 && op <= 3 ? 0xFFFFu : s.command & 0xFFFFu;
    uint32_t st = taking ? (((s.capacity - s.count + 1) >> 1) - 1) & 0xFFFFu : idle_count;
    st |= (s.current_block & 7) << 16;
    st |= uint32_t(s.bit15) << 23;
    st |= uint32_t(s.output_signed) << 24;
    st |= (s.depth & 3) << 25;
    if (pending && s.dma_out) st |= 1u << 27;
    if (!pending && (!s.receiving || s.count < s.capacity) && s.dma_in) st |= 1u << 28;
    if (s.receiving || s.out_len - s.out_pos > 128) st |= 1u << 29;
    if (pending || (s.receiving && s.count >= s.capacity)) st |= 1u << 30;
    if (!pending) st |= 1u << 31;
    return st;
}

}  // namespace mdec

using mdec::g_state;

extern "C" {

void mdec_init(void) {
    g_state = mdec::State();
    mdec_source_select();
}

uint32_t mdec_read(uint32_t address) {
    if (mdec_source_active()) return mdec_source_read(address);
    if ((address & 7) == 0) return mdec::read_output(g_state);
    g_state.last_status = mdec::status_word(g_state);
    return g_state.last_status;
}

void mdec_write(uint32_t address, uint32_t value) {
    if (mdec_source_active()) return mdec_source_write(address, value);
    if ((address & 7) == 0) return mdec::port_write(g_state, value);
    if (value & 0x80000000u) mdec::reset(g_state);
    g_state.dma_in = (value >> 30) & 1;
    g_state.dma_out = (value >> 29) & 1;
}

int mdec_dma_write_ready(void) {
    if (mdec_source_active()) return mdec_source_write_ready();
    return !g_state.output_pending() && (!g_state.receiving || g_state.count < g_state.capacity);
}
int mdec_dma_read_ready(void) {
    if (mdec_source_active()) return mdec_source_read_ready();
    return g_state.output_pending();
}

void mdec_dma_write_word(uint32_t word) {
    if (mdec_source_active()) return mdec_source_dma_write_word(word);
    mdec::port_write(g_state, word);
}

uint32_t mdec_dma_write_words(const uint32_t* words, uint32_t count) {
    if (mdec_source_active()) return mdec_source_dma_write_words(words, count);
    mdec::State& s = g_state;
    uint32_t i = 0;
    while (i < count && !s.output_pending()) {
        if (!mdec::taking_params(s)) {
            mdec::start_command(s, words[i++]);
            continue;
        }
        // At most an input FIFO's worth ahead of the decoder: the output
        // those words complete stops the intake until it is taken.
        const uint32_t run = std::min({count - i, (s.capacity - s.count + 1) / 2, mdec::kInputFifoWords});
        for (uint32_t e = i + run; i < e; ++i) {
            s.params[s.count++] = uint16_t(words[i]);
            if (s.count < s.capacity) s.params[s.count++] = uint16_t(words[i] >> 16);
        }
        if (s.count == s.capacity)
            mdec::execute(s);
        else
            mdec::decode_advance(s);
    }
    return i;
}

uint32_t mdec_dma_read_word(void) {
    if (mdec_source_active()) return mdec_source_dma_read(nullptr);
    return mdec::read_output(g_state);
}

uint32_t mdec_dma_read_words(uint32_t* out, uint32_t count) {
    uint32_t i = 0;
    if (mdec_source_active()) {
        for (; i < count && mdec_source_read_ready(); ++i) out[i] = mdec_source_dma_read(nullptr);
        return i;
    }
    for (; i < count && g_state.output_pending(); ++i) out[i] = mdec::read_output(g_state);
    return i;
}

uint64_t mdec_get_decode_count(void) { return g_state.decode_count; }

int mdec_recently_active(uint32_t frames) {
    const uint64_t now = psx_get_cycle_count();
    const uint64_t t = g_state.last_color_cycle;
    return now >= t && now - t <= uint64_t(frames) * mdec::kFrameCycles + mdec::kFrameCycles / 2;
}

int64_t mdec_color_age_cycles(void) {
    const uint64_t now = psx_get_cycle_count();
    const uint64_t t = g_state.last_color_cycle;
    if (t == mdec::kNeverDecoded || now < t) return -1;
    return int64_t(now - t);
}


void mdec_debug_get_state(MdecDebugState* out) {
    if (!out) return;
    const mdec::State& s = g_state;
    *out = MdecDebugState{s.command,        s.capacity,     s.count,       s.out_len,         s.out_pos,
                          s.depth,          s.output_signed, s.bit15,      s.receiving,       0,
                          s.dma_in,         s.dma_out,      s.last_status, s.macroblocks,     s.rle_blocks,
                          s.end_code,       s.consumed,     s.given,       s.dma_in_words,    s.words_read,
                          s.reads_past_end};
}
uint64_t mdec_debug_get_event_total(void) { return 0; }
uint32_t mdec_debug_copy_events(void*, uint32_t) { return 0; }
void mdec_debug_clear(void) {}
void mdec_debug_dma_in_start(uint32_t, uint32_t) {}
void mdec_debug_dma_in_end(uint32_t, uint32_t words) { g_state.dma_in_words += words; }
void mdec_debug_dma_out_start(uint32_t, uint32_t) {}
void mdec_debug_dma_out_end(uint32_t, uint32_t) {}
uint64_t mdec_debug_input_words(void) { return g_state.dma_in_words; }

}  // extern "C"
