// The hunk codecs of CHD v5 CD images: CD zlib, CD LZMA, CD FLAC and CD
// Zstandard (sector data and subcode compressed apart, sync and parity of
// intact sectors restored), and the plain zlib, LZMA and Zstandard codecs
// applied to whole hunks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace PS1::chd {

constexpr uint32_t fourcc(const char (&s)[5]) {
    return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 | uint32_t(uint8_t(s[2])) << 8 |
           uint32_t(uint8_t(s[3]));
}

constexpr uint32_t kCodecZlib = fourcc("zlib");
constexpr uint32_t kCodecLzma = fourcc("lzma");
constexpr uint32_t kCodecZstd = fourcc("zstd");
constexpr uint32_t kCodecCdZlib = fourcc("cdzl");
constexpr uint32_t kCodecCdLzma = fourcc("cdlz");
constexpr uint32_t kCodecCdFlac = fourcc("cdfl");
constexpr uint32_t kCodecCdZstd = fourcc("cdzs");

constexpr uint32_t kFrameBytes = 2448;   // one CD frame: a sector and its subcode
constexpr uint32_t kSectorBytes = 2352;
constexpr uint32_t kSubcodeBytes = 96;

bool codec_supported(uint32_t tag);

// Decodes hunks; holds the decompressors' state between hunks. One thread
// at a time.
class HunkDecoder {
public:
    HunkDecoder();
    ~HunkDecoder();
    HunkDecoder(const HunkDecoder&) = delete;
    HunkDecoder& operator=(const HunkDecoder&) = delete;

    // Decodes `src` (its whole stored length) into exactly `dest_len` bytes.
    // False with a reason when the data does not decode to that size.
    bool decode(uint32_t codec, const uint8_t* src, size_t src_len, uint8_t* dest, size_t dest_len,
                const char** error);

    // Frames whose sync pattern and parity were rebuilt, since construction.
    uint64_t ecc_restored() const { return ecc_restored_; }

private:
    struct State;
    bool decode_cd(uint32_t codec, const uint8_t* src, size_t src_len, uint8_t* dest, size_t dest_len,
                   const char** error);
    bool inflate_raw(const uint8_t* src, size_t len, uint8_t* dest, size_t dest_len);
    bool unlzma(const uint8_t* src, size_t len, uint8_t* dest, size_t dest_len);
    bool unzstd(const uint8_t* src, size_t len, uint8_t* dest, size_t dest_len);
    bool unflac(const uint8_t* src, size_t len, uint8_t* dest, size_t dest_len, size_t* consumed);

    std::unique_ptr<State> state_;
    std::vector<uint8_t> scratch_;
    uint64_t ecc_restored_ = 0;
};

}  // namespace PS1::chd
