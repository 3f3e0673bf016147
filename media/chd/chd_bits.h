// Big-endian fields, the MSB-first bit reader and the small Huffman decoder
// that CHD v5 uses for its compressed hunk map.
#pragma once

#include <cstddef>
#include <cstdint>

namespace PS1::chd {

inline uint32_t be16(const uint8_t* p) { return uint32_t(p[0]) << 8 | p[1]; }
inline uint32_t be24(const uint8_t* p) { return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]; }
inline uint32_t be32(const uint8_t* p) { return be16(p) << 16 | be16(p + 2); }
inline uint64_t be48(const uint8_t* p) { return uint64_t(be16(p)) << 32 | be32(p + 2); }
inline uint64_t be64(const uint8_t* p) { return uint64_t(be32(p)) << 32 | be32(p + 4); }

// CRC-16/CCITT (polynomial 0x1021, register starting at 0xFFFF, no final
// inversion): the checksum of the map and of every decoded hunk.
uint16_t crc16(const uint8_t* data, size_t length, uint16_t crc = 0xFFFF);

// Reads bits most significant first. Past the end it yields zero bits and
// remembers that it ran over.
class BitReader {
public:
    BitReader(const uint8_t* data, size_t length) : data_(data), length_(length) {}
    uint32_t read(int bits);   // 0..32 bits
    uint32_t peek(int bits);   // without consuming
    void skip(int bits) { pos_ += uint64_t(bits); }
    bool overflowed() const { return pos_ > uint64_t(length_) * 8; }

private:
    const uint8_t* data_;
    size_t length_;
    uint64_t pos_ = 0;  // in bits
};

// The map's Huffman code: 16 symbols, codes of at most 8 bits, the code
// lengths stored run-length coded in front of the data.
class MapHuffman {
public:
    static constexpr int kSymbols = 16;
    static constexpr int kMaxBits = 8;
    // False when the stored lengths do not make a usable code.
    bool import_tree(BitReader& bits);
    uint32_t decode(BitReader& bits);

private:
    uint8_t length_[kSymbols] = {};
    uint16_t lookup_[1 << kMaxBits] = {};  // symbol << 5 | length
};

}  // namespace PS1::chd
