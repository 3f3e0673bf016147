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

void emit_color(State& s, const Block blk[6]) {
    const bool rgb24 = s.depth == 2;
    const uint32_t bytes = rgb24 ? 768 : 512;
    if (!reserve_output(s, bytes)) return;
    uint8_t* o = s.out.data() + s.out_len;
    const Block& cr = blk[0];
    const Block& cb = blk[1];
    for (int i = 0; i < 16; ++i) {
        for (int j = 0; j < 16; ++j) {
            const Block& yb = blk[2 + (i >= 8 ? 2 : 0) + (j >= 8 ? 1 : 0)];
            const int32_t y = yb[(i & 7) * 8 + (j & 7)];
            const int32_t r_ = cr[(i / 2) * 8 + j / 2];
            const int32_t b_ = cb[(i / 2) * 8 + j / 2];
            put_colour(y, r_, b_, rgb24, s.output_signed, s.bit15, o);
        }
    }
    s.out_len += bytes;
}

void emit_mono(State& s, const Block blk) {
    const bool mono8 = s.depth == 1;
    const uint32_t bytes = mono8 ? 64 : 32;
    if (!reserve_output(s, bytes)) return;
    put_mono(blk, mono8, s.output_signed, s.out.data() + s.out_len);
    s.out_len += bytes;
}

void decode_macroblocks(State& s) {
    ++s.decode_count;
    s.out_len = s.out_pos = 0;
    s.end_code = 0;
    s.consumed = 0;
    s.macroblocks = s.rle_blocks = 0;
    s.words_read = s.reads_past_end = 0;
    const uint32_t n = s.count;
    s.given = n;
    const uint16_t* src = s.params.data();
    uint32_t pos = 0;
    if (s.depth >= 2) {
        Block blk[6];
        while (pos < n) {
            int k = 0;
            for (; k < 6; ++k) {
                if (!decode_block(s.idct, src, n, pos, k < 2 ? s.chroma : s.luma, blk[k])) break;
                ++s.rle_blocks;
            }
            if (k < 6) {
                s.end_code = 2 + uint32_t(k);
                break;
            }
            emit_color(s, blk);
            ++s.macroblocks;
        }
        if (pos >= n && s.end_code == 0) s.end_code = 1;
        s.last_color_cycle = psx_get_cycle_count();
    } else {
        Block blk;
        while (pos < n) {
            if (!decode_block(s.idct, src, n, pos, s.luma, blk)) break;
            ++s.rle_blocks;
            emit_mono(s, blk);
            ++s.macroblocks;
        }
        s.end_code = 1;
    }
    s.consumed = pos;
}

void execute(State& s) {
    const uint16_t* p = s.params.data();
    switch (s.command >> 29) {
        case 1:
            decode_macroblocks(s);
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
    }
}

bool taking_params(const State& s) { return s.receiving && s.count < s.capacity; }

void port_write(State& s, uint32_t w) {
    if (!taking_params(s)) {
        start_command(s, w);
        return;
    }
    s.params[s.count++] = uint16_t(w);
    if (s.count < s.capacity) s.params[s.count++] = uint16_t(w >> 16);
    if (s.count == s.capacity) execute(s);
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
    uint32_t st = taking ? (((s.capacity - s.count + 1) >> 1) - 1) & 0xFFFFu : 0xFFFFu;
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
        const uint32_t run = std::min(count - i, (s.capacity - s.count + 1) / 2);
        for (uint32_t e = i + run; i < e; ++i) {
            s.params[s.count++] = uint16_t(words[i]);
            if (s.count < s.capacity) s.params[s.count++] = uint16_t(words[i] >> 16);
        }
        if (s.count == s.capacity) mdec::execute(s);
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
