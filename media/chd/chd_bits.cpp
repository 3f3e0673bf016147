/*
 * Supplies the bit-level tools for reading a compressed hunk map: a table-driven CRC-16, a reader
 * that takes fields most significant bit first, and a prefix decoder that runs on that reader. A
 * read is a peek followed by a skip, and decode peeks eight bits but skips only the length of the
 * code it found. import_tree has to succeed before decode is used, since it fills the lookup table
 * from the same bit stream.
 */
#include "media/chd/chd_bits.h"

namespace PS1::chd {

uint16_t crc16(const uint8_t* data, size_t length, uint16_t crc) {
    static const auto table = [] {
        struct T {
            uint16_t v[256];
        } t{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i << 8;
            for (int k = 0; k < 8; ++k) c = (c & 0x8000) ? (c << 1) ^ 0x1021 : c << 1;
            t.v[i] = uint16_t(c);
        }
        return t;
    }();
    // Passing an earlier result back in as `crc` continues it, so data checked in pieces gives the
    // same value as one pass.
    for (size_t i = 0; i < length; ++i) crc = uint16_t((crc << 8) ^ table.v[(crc >> 8) ^ data[i]]);
    return crc;
}

uint32_t BitReader::peek(int bits) {
    if (bits == 0) return 0;
    uint64_t acc = 0;
    const uint64_t first = pos_ / 8;
    const int shift = int(pos_ % 8);
    // Five bytes cover any 32 bits at any bit position.
    for (int i = 0; i < 5; ++i) {
        const uint64_t at = first + uint64_t(i);
        acc = (acc << 8) | (at < length_ ? data_[at] : 0);
    }
    // A read of 8 bits at position 13 starts in byte 1 with shift 5, so the 40 gathered bits move
    // right by 27.
    return uint32_t((acc >> (40 - shift - bits)) & ((uint64_t(1) << bits) - 1));
}

uint32_t BitReader::read(int bits) {
    const uint32_t v = peek(bits);
    skip(bits);
    return v;
}

bool MapHuffman::import_tree(BitReader& bits) {
    // Lengths come as 4-bit values; a 1 escapes: 1 again is a length of
    // one, anything else is a length repeated (next value + 3) times.
    constexpr int kField = 4;
    int n = 0;
    while (n < kSymbols) {
        uint32_t v = bits.read(kField);
        if (v != 1) {
            length_[n++] = uint8_t(v);
            continue;
        }
        v = bits.read(kField);
        if (v == 1) {
            length_[n++] = 1;
            continue;
        }
        const uint32_t repeat = bits.read(kField) + 3;
        if (n + int(repeat) > kSymbols) return false;
        for (uint32_t r = 0; r < repeat; ++r) length_[n++] = uint8_t(v);
    }
    if (bits.overflowed()) return false;

    // Canonical codes, the longest lengths taking the lowest numbers.
    uint32_t histogram[33] = {};
    for (int s = 0; s < kSymbols; ++s) {
        if (length_[s] > kMaxBits) return false;
        ++histogram[length_[s]];
    }
    uint32_t start = 0;
    for (int len = 32; len > 0; --len) {
        const uint32_t next = (start + histogram[len]) >> 1;
        // Codes of one length must pair off into prefixes one bit shorter, or the code has a gap.
        // Lengths 1, 2, 2 pass and give the codes 1, 00 and 01.
        if (len != 1 && next * 2 != start + histogram[len]) return false;
        histogram[len] = start;
        start = next;
    }
    uint32_t code[kSymbols] = {};
    for (int s = 0; s < kSymbols; ++s)
        if (length_[s] > 0) code[s] = histogram[length_[s]]++;

    for (uint16_t& e : lookup_) e = 0;
    for (int s = 0; s < kSymbols; ++s) {
        const int len = length_[s];
        if (len == 0) continue;
        const int shift = kMaxBits - len;
        const uint32_t first = code[s] << shift;
        const uint32_t last = ((code[s] + 1) << shift) - 1;
        if (last >= (1u << kMaxBits)) return false;
        // Each 8-bit window that begins with the code gets its entry: code 01 of length 2 fills 64
        // to 127.
        for (uint32_t i = first; i <= last; ++i) lookup_[i] = uint16_t(s << 5 | len);
    }
    return true;
}

uint32_t MapHuffman::decode(BitReader& bits) {
    const uint16_t e = lookup_[bits.peek(kMaxBits)];
    bits.skip(e & 0x1F);
    return e >> 5;
}

}  // namespace PS1::chd
