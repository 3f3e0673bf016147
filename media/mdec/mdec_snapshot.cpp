// The MDEC snapshot section: a 340-byte fixed part (layout version 2 written,
// 1 and 2 read), the queued input halfwords, the undelivered output bytes.
// Little-endian, unaligned. With the source timing model on, the 913-byte
// "SMF1" tail follows the output and nothing else may; without it, bytes
// after the output are ignored. A decode in work is kept as its cursor (the
// halfwords consumed), the start of its macroblock in word 14 and a flag in
// word 13; its macroblock's buffers are decoded again on reading. Sections
// of earlier builds (word 13 zero) that stop inside a decode command take it
// up from its first halfword.
#include <algorithm>
#include <cstring>
#include <vector>

#include "core/clock/clock.h"
#include "core/le_bytes.h"
#include "media/mdec/mdec.h"
#include "media/mdec/mdec_core.h"
#include "media/mdec/mdec_source.h"
#include "core/pst_io.h"

namespace mdec {
namespace {

constexpr uint32_t kFixedBytes = 340;
constexpr uint32_t kVersion = 2;
constexpr uint32_t kMaxHalfwords = 4194304;
constexpr uint32_t kMaxOutput = 8388608;

// Offsets of the fixed part.
constexpr size_t kOffDecoding = 52;
constexpr size_t kOffMacroblockStart = 56;
constexpr size_t kOffFlags = 60;
constexpr size_t kOffLuma = 68;
constexpr size_t kOffChroma = 132;
constexpr size_t kOffIdct = 196;
constexpr size_t kOffInputCount = 324;
constexpr size_t kOffOutputSize = 328;
constexpr size_t kOffAge = 332;
static_assert(kOffAge + 8 == kFixedBytes, "the fixed part ends with the decode age");
static_assert(kOffIdct + 128 == kOffInputCount, "the IDCT table fills 196..323");

uint64_t section_size(const State& s) {
    return uint64_t(kFixedBytes) + 2ull * s.count + s.out_len + mdec_source_tail_bytes();
}

int64_t decode_age(const State& s) {
    const uint64_t now = psx_get_cycle_count();
    if (s.last_color_cycle == kNeverDecoded || s.last_color_cycle > now) return -1;
    return int64_t(now - s.last_color_cycle);
}

void emit(PstWriter& w, const State& s) {
    const uint32_t head[] = {kVersion,      s.command,       s.capacity,      s.last_status,
                             s.macroblocks, s.rle_blocks,    s.end_code,      s.consumed,
                             s.given,       s.dma_in_words,  s.words_read,    s.reads_past_end,
                             s.out_pos,     uint32_t(s.decoding), s.decoding ? s.mb_start : 0};
    for (uint32_t v : head) pst_w_i32(&w, int32_t(v));
    const bool input_full = s.output_pending() || (s.receiving && s.count >= s.capacity);
    const uint8_t flags[] = {uint8_t(s.bit15),    uint8_t(s.output_signed), uint8_t(s.depth & 3),
                             uint8_t(s.current_block & 7), uint8_t(s.receiving), uint8_t(input_full),
                             uint8_t(s.dma_in),   uint8_t(s.dma_out)};
    pst_w_bytes(&w, flags, sizeof flags);
    pst_w_bytes(&w, s.luma, 64);
    pst_w_bytes(&w, s.chroma, 64);
    for (int16_t p : s.idct) pst_w_i16(&w, p);
    pst_w_i32(&w, int32_t(s.count));
    pst_w_i32(&w, int32_t(s.out_len));
    pst_w_u64(&w, uint64_t(decode_age(s)));
    for (uint32_t i = 0; i < s.count; ++i) pst_w_i16(&w, int16_t(i < s.params.size() ? s.params[i] : 0));
    if (s.out_len) pst_w_bytes(&w, s.out.data(), s.out_len);
    if (const uint32_t tail = mdec_source_tail_bytes(); tail) {
        if (w.cur && w.cur + tail <= w.end) {
            mdec_source_tail_write(w.cur);
            w.cur += tail;
        }
        w.count += tail;
    }
}

// The counts a valid section declares.
struct Shape {
    uint32_t expected, n, out_pos, out_size;
};

// A decode in work: a decode command still receiving, its cursor within the
// queue, and between its macroblock's start and the cursor fewer than six
// whole blocks (none for monochrome), as many as the counts say.
bool decode_in_work_fits(const uint8_t* d, const Shape& sh) {
    const uint32_t flag = psx_le::get32(d + kOffDecoding);
    if (flag == 0) return true;
    if (flag != 1) return false;
    const uint32_t command = psx_le::get32(d + 4), consumed = psx_le::get32(d + 28);
    const uint32_t start = psx_le::get32(d + kOffMacroblockStart);
    if ((command >> 29) != 1 || !d[kOffFlags + 4] || sh.n >= sh.expected) return false;
    if (consumed > sh.n || start > consumed) return false;
    const uint32_t macroblocks = psx_le::get32(d + 16), blocks = psx_le::get32(d + 20);
    if ((d[kOffFlags + 2] & 3u) < 2) return start == consumed && blocks == macroblocks;
    if (uint64_t(blocks) < 6ull * macroblocks) return false;
    const uint64_t in_macroblock = uint64_t(blocks) - 6ull * macroblocks;
    if (in_macroblock > 5) return false;
    std::vector<uint16_t> h(consumed - start);
    const uint8_t* q = d + kFixedBytes + 2ull * start;
    for (size_t i = 0; i < h.size(); ++i) h[i] = uint16_t(q[2 * i] | q[2 * i + 1] << 8);
    return blocks_fill(h.data(), 0, uint32_t(h.size()), uint32_t(in_macroblock));
}

bool check(const uint8_t* d, size_t size, Shape* shape) {
    if (!d || size < kFixedBytes) return false;
    const uint32_t version = psx_le::get32(d);
    if (version != 1 && version != 2) return false;
    Shape sh{psx_le::get32(d + 8), psx_le::get32(d + kOffInputCount), psx_le::get32(d + 48),
             psx_le::get32(d + kOffOutputSize)};
    if (sh.n > kMaxHalfwords || sh.expected > kMaxHalfwords) return false;
    if (sh.out_size > kMaxOutput || sh.out_pos > sh.out_size) return false;
    const uint64_t body = uint64_t(kFixedBytes) + 2ull * sh.n + sh.out_size;
    if (uint64_t(size) < body) return false;
    if (!decode_in_work_fits(d, sh)) return false;
    if (const uint32_t tail = mdec_source_tail_bytes(); tail) {
        if (uint64_t(size) != body + tail || !mdec_source_tail_read(d + body, tail, 0)) return false;
    }
    if (shape) *shape = sh;
    return true;
}

bool prepare(State& s, const Shape& sh) {
    const uint64_t queue = std::max<uint64_t>({sh.n, sh.expected, 1});
    if (!grow_to(s.params, queue, kInitialParams)) return false;
    return grow_to(s.out, std::max<uint64_t>(sh.out_size, 1), kInitialOutput);
}

}  // namespace
}  // namespace mdec

using mdec::g_state;

extern "C" {

uint32_t mdec_snapshot_bytes(void) {
    const uint64_t n = mdec::section_size(g_state);
    return n > 0xFFFFFFFFull ? 0 : uint32_t(n);
}

void mdec_snapshot_write(uint8_t* buffer) {
    const uint32_t n = mdec_snapshot_bytes();
    if (!buffer || n == 0) return;
    PstWriter w{buffer, buffer + n, 0};
    mdec::emit(w, g_state);
}

int mdec_snapshot_validate(const uint8_t* data, size_t size) { return mdec::check(data, size, nullptr) ? 1 : 0; }

int mdec_snapshot_prepare(const uint8_t* data, size_t size) {
    mdec::Shape sh;
    if (!mdec::check(data, size, &sh)) return 0;
    return mdec::prepare(g_state, sh) ? 1 : 0;
}

int mdec_snapshot_read(const uint8_t* data, size_t size) {
    mdec::Shape sh;
    if (!mdec::check(data, size, &sh)) return 0;
    if (!mdec::prepare(g_state, sh)) return 0;
    mdec::State& s = g_state;
    const uint8_t* d = data;
    auto u32 = [d](size_t off) { return psx_le::get32(d + off); };
    const uint32_t version = u32(0);
    // Everything below fits and cannot fail: commit field by field.
    s.command = u32(4);
    s.capacity = sh.expected;
    s.last_status = u32(12);
    s.macroblocks = u32(16);
    s.rle_blocks = u32(20);
    s.end_code = u32(24);
    s.consumed = u32(28);
    s.given = u32(32);
    s.dma_in_words = u32(36);
    s.words_read = u32(40);
    s.reads_past_end = u32(44);
    const uint8_t* f = d + mdec::kOffFlags;
    s.bit15 = f[0] != 0;
    s.output_signed = f[1] != 0;
    s.depth = f[2] & 3u;
    s.current_block = f[3] & 7u;
    s.receiving = f[4] != 0;
    // f[5], "input full", follows from the rest.
    s.dma_in = f[6] != 0;
    s.dma_out = f[7] != 0;
    std::memcpy(s.luma, d + mdec::kOffLuma, 64);
    std::memcpy(s.chroma, d + mdec::kOffChroma, 64);
    for (int j = 0; j < 64; ++j) {
        const uint8_t* p = d + mdec::kOffIdct + 2 * j;
        s.idct[j] = int16_t(uint16_t(p[0] | p[1] << 8));
    }
    s.count = sh.n;
    const uint8_t* q = d + mdec::kFixedBytes;
    for (uint32_t i = 0; i < sh.n; ++i) s.params[i] = uint16_t(q[2 * i] | q[2 * i + 1] << 8);
    s.out_len = sh.out_size;
    s.out_pos = sh.out_pos;
    if (sh.out_size) std::memcpy(s.out.data(), q + 2ull * sh.n, sh.out_size);
    if (s.out_pos >= s.out_len) s.out_pos = s.out_len = 0;
    const int64_t age = int64_t(psx_le::get64(d + mdec::kOffAge));
    const uint64_t now = psx_get_cycle_count();
    const bool none = age < 0 || uint64_t(age) > now || (version == 1 && age == 1000);
    s.last_color_cycle = none ? mdec::kNeverDecoded : now - uint64_t(age);
    s.decoding = false;
    s.mb_start = s.mb_block = s.mb_released = 0;
    if (u32(mdec::kOffDecoding) == 1) {
        s.decoding = true;
        s.mb_start = u32(mdec::kOffMacroblockStart);
        s.mb_block = s.depth >= 2 ? s.rle_blocks - 6 * s.macroblocks : 0;
        mdec::decode_rebuild(s);  // checked above: cannot fail
    } else if (s.receiving && (s.command >> 29) == 1 && s.count < s.capacity) {
        // An earlier build's section inside a decode command had decoded
        // nothing of it yet: start it over the queued halfwords.
        s.end_code = s.consumed = s.macroblocks = s.rle_blocks = 0;
        s.given = s.capacity;
        s.decoding = true;
        s.current_block = 4;
        mdec::decode_advance(s);
    }
    if (const uint32_t tail = mdec_source_tail_bytes(); tail)
        mdec_source_tail_read(d + mdec::kFixedBytes + 2ull * sh.n + sh.out_size, tail, 1);
    return 1;
}

}  // extern "C"
