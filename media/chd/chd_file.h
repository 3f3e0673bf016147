// One CHD v5 CD image file (hunks of whole 2,448-byte frames): its header, its hunk map, its metadata entries and the
// decoding of single hunks. Everything read from the file is checked before
// it sizes a buffer or leads to a seek, so a damaged or crafted file ends in
// an error message, never in a huge allocation.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "media/chd/chd_codecs.h"
#include "media/image_file.h"

namespace PS1 {

class CHDFile {
public:
    // Limits past which a file is refused: a hunk of 1,024 CD frames and a
    // disc of 1,048,576 frames (far beyond any CD's 80 minutes).
    static constexpr uint32_t kMaxHunkBytes = 1024 * chd::kFrameBytes;
    static constexpr uint64_t kMaxLogicalBytes = (uint64_t(1) << 20) * chd::kFrameBytes;

    // False with a reason in `error` (a static text).
    bool open(const std::string& path, const char** error);
    void close();

    uint32_t hunk_bytes() const { return hunk_bytes_; }
    uint32_t unit_bytes() const { return unit_bytes_; }
    uint32_t hunk_count() const { return hunk_count_; }
    uint64_t logical_bytes() const { return logical_bytes_; }

    // The data of metadata entry number `index` among those tagged `tag`,
    // cut to 255 bytes. False when there is none.
    bool find_metadata(uint32_t tag, uint32_t index, std::string* out) const;

    // Decodes hunk `hunk` into `out` (hunk_bytes() bytes). False with a
    // reason when it cannot be read, does not decode or fails its checksum.
    bool read_hunk(uint32_t hunk, uint8_t* out, const char** error);

    uint64_t ecc_restored_frames() const { return decoder_.ecc_restored(); }

private:
    struct HunkEntry {
        uint8_t kind = 0;      // 0..3 codec slot, or one of the kinds below
        uint32_t length = 0;   // stored bytes
        uint64_t offset = 0;   // file offset, or the hunk copied for kSelf
        uint16_t crc = 0;
    };
    // kinds 0..3 name a codec slot; kRaw is a hunk of an uncompressed file,
    // which carries no checksum.
    enum : uint8_t { kNone = 4, kSelf = 5, kRaw = 0xFD, kZeros = 0xFE };

    bool read_map(int64_t file_size, const char** error);
    bool read_compressed_map(int64_t file_size, const char** error);
    bool read_metadata(int64_t file_size, const char** error);

    ImageFile file_;
    uint32_t codecs_[4] = {};
    uint64_t logical_bytes_ = 0;
    uint64_t map_offset_ = 0;
    uint64_t meta_offset_ = 0;
    uint32_t hunk_bytes_ = 0;
    uint32_t unit_bytes_ = 0;
    uint32_t hunk_count_ = 0;
    std::vector<HunkEntry> map_;
    struct Meta {
        uint32_t tag;
        std::string data;
    };
    std::vector<Meta> meta_;
    std::vector<uint8_t> stored_;
    chd::HunkDecoder decoder_;
};

}  // namespace PS1
