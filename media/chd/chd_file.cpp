/*
 * Opens a version 5 CHD image and hands out its decompressed hunks. open checks the header, then
 * loads the hunk map and the metadata list into memory; a failure on the way closes the file again
 * and leaves a reason in *error. read_hunk looks a hunk up in that map and then zero-fills, reads,
 * follows a copy or decodes. It works through the shared stored_ buffer and decoder_, so calls
 * must not overlap. It also relies on the offsets and lengths having been checked while the map
 * was loaded.
 */
#include "media/chd/chd_file.h"

#include <algorithm>
#include <cstring>

#include "media/chd/chd_bits.h"

namespace PS1 {

namespace {

constexpr size_t kHeaderBytes = 124;
constexpr uint32_t kMaxMetadataEntries = 1024;
constexpr size_t kMetadataKept = 255;

// Map entry kinds as stored in a compressed map.
enum : uint32_t {
    // Values 0 to 3 are not listed because they pick one of the four codec slots. The codes from
    // kStoredRleSmall on are shorthand that read_compressed_map resolves, so they do not reach the
    // finished map.
    kStoredNone = 4,
    kStoredSelf = 5,
    kStoredParent = 6,
    kStoredRleSmall = 7,
    kStoredRleLarge = 8,
    kStoredSelf0 = 9,
    kStoredSelf1 = 10,
    kStoredParentSelf = 11,
    kStoredParent0 = 12,
    kStoredParent1 = 13,
};

// The length is compared with what is left after the offset, because offset + length could wrap
// around in 64 bits. In a file of 1,000 bytes, offset 990 with length 16 fails, as only 10 bytes
// remain.
bool fits(uint64_t offset, uint64_t length, int64_t file_size) {
    return offset <= uint64_t(file_size) && length <= uint64_t(file_size) - offset;
}

}  // namespace

// Emptying the map also makes read_hunk refuse any number, so a closed object reports an error and
// does not serve old data.
void CHDFile::close() {
    file_.close();
    map_.clear();
    meta_.clear();
    stored_.clear();
    hunk_count_ = hunk_bytes_ = unit_bytes_ = 0;
    logical_bytes_ = 0;
}

bool CHDFile::open(const std::string& path, const char** error) {
    close();
    auto fail = [&](const char* why) {
        close();
        *error = why;
        return false;
    };
    if (!file_.open(path)) return fail("the CHD file cannot be opened");
    const int64_t size = file_.length();
    uint8_t h[kHeaderBytes];
    // The signature is read on its own first, so that a short file of another kind is reported as
    // not being a CHD, and not as truncated.
    if (size < 8 || file_.read_at(0, h, 8) != 8 || std::memcmp(h, "MComprHD", 8) != 0)
        return fail("the file is not a CHD image (no MComprHD signature)");
    if (size < int64_t(kHeaderBytes) || file_.read_at(0, h, kHeaderBytes) != kHeaderBytes)
        return fail("the CHD file is truncated inside its header");
    if (chd::be32(h + 12) != 5 || chd::be32(h + 8) != kHeaderBytes)
        return fail("the CHD is not of version 5, the only version read (recompress it with a current chdman)");
    for (int i = 0; i < 4; ++i) codecs_[i] = chd::be32(h + 16 + 4 * i);
    logical_bytes_ = chd::be64(h + 32);
    map_offset_ = chd::be64(h + 40);
    meta_offset_ = chd::be64(h + 48);
    hunk_bytes_ = chd::be32(h + 56);
    unit_bytes_ = chd::be32(h + 60);
    for (int i = 104; i < 124; ++i)
        if (h[i] != 0) return fail("the CHD needs a parent image, which this reader does not open");
    // The zero test has to come before the remainders and the division below, which use
    // hunk_bytes_ as divisor.
    if (hunk_bytes_ == 0 || hunk_bytes_ > kMaxHunkBytes)
        return fail("the CHD hunk size is zero or larger than any CD image uses");
    if (hunk_bytes_ % chd::kFrameBytes != 0)
        return fail("the CHD hunk size is not a whole number of CD frames (2,448 bytes): not a CD image");
    if (unit_bytes_ == 0 || hunk_bytes_ % unit_bytes_ != 0)
        return fail("the CHD unit size does not divide its hunk size");
    if (logical_bytes_ == 0 || logical_bytes_ > kMaxLogicalBytes)
        return fail("the CHD claims a size no CD image has");
    // Rounded up, so a partly used last hunk counts: 20,000 bytes in hunks of 19,584 make 2.
    hunk_count_ = uint32_t((logical_bytes_ + hunk_bytes_ - 1) / hunk_bytes_);
    if (!read_map(size, error) || !read_metadata(size, error)) {
        const char* why = *error;
        return fail(why);
    }
    return true;
}

bool CHDFile::read_map(int64_t file_size, const char** error) {
    // An empty first codec slot marks an uncompressed image, whose map has the simpler layout read
    // below.
    if (codecs_[0] != 0) return read_compressed_map(file_size, error);
    // An uncompressed file: one 32-bit hunk number per hunk, 0 for a hunk
    // of zeros.
    const uint64_t bytes = uint64_t(hunk_count_) * 4;
    if (!fits(map_offset_, bytes, file_size)) {
        *error = "the CHD file is truncated: its hunk map lies past the end";
        return false;
    }
    std::vector<uint8_t> raw(bytes);
    if (file_.read_at(map_offset_, raw.data(), raw.size()) != raw.size()) {
        *error = "the CHD hunk map cannot be read";
        return false;
    }
    map_.assign(hunk_count_, HunkEntry{});
    for (uint32_t i = 0; i < hunk_count_; ++i) {
        // The product is formed in 64 bits. Entry 3 with hunks of 19,584 bytes means file offset
        // 58,752.
        const uint64_t at = uint64_t(chd::be32(&raw[size_t(i) * 4])) * hunk_bytes_;
        HunkEntry& e = map_[i];
        if (at == 0) {
            e.kind = kZeros;
            continue;
        }
        if (!fits(at, hunk_bytes_, file_size)) {
            *error = "the CHD file is truncated: a hunk lies past the end";
            return false;
        }
        // This map carries no checksums, so read_hunk returns kRaw data without comparing one.
        e.kind = kRaw;
        e.offset = at;
        e.length = hunk_bytes_;
    }
    return true;
}

bool CHDFile::read_compressed_map(int64_t file_size, const char** error) {
    auto bad = [&](const char* why) {
        *error = why;
        return false;
    };
    uint8_t h[16];
    if (!fits(map_offset_, sizeof h, file_size) || file_.read_at(map_offset_, h, sizeof h) != sizeof h)
        return bad("the CHD file is truncated: its hunk map lies past the end");
    const uint32_t map_bytes = chd::be32(h);
    uint64_t offset = chd::be48(h + 4);
    const uint16_t map_crc = uint16_t(chd::be16(h + 10));
    const int length_bits = h[12], self_bits = h[13], parent_bits = h[14];
    // A length must fit the 24 bits it gets in the checksummed record, and BitReader reads at most
    // 32 bits at once.
    if (length_bits > 24 || self_bits > 32 || parent_bits > 32) return bad("the CHD hunk map is damaged (bad field widths)");
    // No map needs more than 16 bytes a hunk.
    if (uint64_t(map_bytes) > uint64_t(hunk_count_) * 16 + 64) return bad("the CHD hunk map is damaged (absurd length)");
    // The sum cannot wrap, since the 16 bytes at map_offset_ are already known to lie inside the
    // file.
    if (!fits(map_offset_ + sizeof h, map_bytes, file_size))
        return bad("the CHD file is truncated: its hunk map lies past the end");
    std::vector<uint8_t> packed(map_bytes);
    if (file_.read_at(map_offset_ + sizeof h, packed.data(), packed.size()) != packed.size())
        return bad("the CHD hunk map cannot be read");

    chd::BitReader bits(packed.data(), packed.size());
    chd::MapHuffman code;
    if (!code.import_tree(bits)) return bad("the CHD hunk map is damaged (bad code table)");
    // The bit stream holds the kinds of the whole map first and the lengths, checksums and hunk
    // references after them. That is why two loops share one reader and the first must run to its
    // end.
    std::vector<uint8_t> kinds(hunk_count_);
    uint32_t last = 0, repeat = 0;
    for (uint32_t i = 0; i < hunk_count_; ++i) {
        if (repeat > 0) {
            kinds[i] = uint8_t(last);
            --repeat;
            continue;
        }
        const uint32_t v = code.decode(bits);
        if (v == kStoredRleSmall) {
            kinds[i] = uint8_t(last);
            // This hunk takes the last kind and so do the next 2 + n, which makes runs of 3 to 18.
            // A run that reaches beyond the map is cut off by the loop.
            repeat = 2 + code.decode(bits);
        } else if (v == kStoredRleLarge) {
            kinds[i] = uint8_t(last);
            // The high digit comes first, and separate statements keep the two reads in that
            // order. Digits 1 and 2 give 18 + 16 + 2 = 36 further hunks, 37 with this one.
            repeat = 2 + 16 + (code.decode(bits) << 4);
            repeat += code.decode(bits);
        } else {
            // Shorthand kinds are kept as they are, so that a run of them is resolved hunk by hunk
            // in the second loop.
            kinds[i] = uint8_t(last = v);
        }
    }

    map_.assign(hunk_count_, HunkEntry{});
    uint64_t last_self = 0;
    uint16_t crc = 0xFFFF;
    bool needs_parent = false;
    for (uint32_t i = 0; i < hunk_count_; ++i) {
        HunkEntry& e = map_[i];
        uint32_t kind = kinds[i];
        // Stored hunks lie one behind the other from the first offset on, so the position is a
        // running sum of lengths. Copies take no room and leave `offset` alone.
        uint64_t at = offset;
        uint32_t length = 0;
        uint16_t hunk_crc = 0;
        switch (kind) {
            case 0:
            case 1:
            case 2:
            case 3:
                length = bits.read(length_bits);
                hunk_crc = uint16_t(bits.read(16));
                offset += length;
                break;
            case kStoredNone:
                length = hunk_bytes_;
                hunk_crc = uint16_t(bits.read(16));
                offset += length;
                break;
            // For a copy `at` is a hunk number, not a file position. With last_self at 40, three
            // kStoredSelf1 entries in a row name hunks 41, 42 and 43.
            case kStoredSelf: last_self = at = bits.read(self_bits); break;
            case kStoredSelf1: ++last_self; [[fallthrough]];
            case kStoredSelf0:
                kind = kStoredSelf;
                at = last_self;
                break;
            // The field is read though its value is dropped, to keep the reader in step for the
            // hunks after it.
            case kStoredParent: bits.read(parent_bits); [[fallthrough]];
            case kStoredParentSelf:
            case kStoredParent0:
            case kStoredParent1:
                // Which parent unit it names does not matter: there is no parent.
                kind = kStoredParent;
                needs_parent = true;
                break;
            default: return bad("the CHD hunk map is damaged (unknown hunk kind)");
        }
        // The checksum covers the map as 12-byte records: kind, 24-bit
        // length, 48-bit offset, 16-bit hunk checksum.
        uint8_t rec[12] = {uint8_t(kind), uint8_t(length >> 16), uint8_t(length >> 8), uint8_t(length)};
        // Big-endian, from bits 47 to 40 down to bits 7 to 0. Copies put their hunk number here,
        // in its resolved form.
        for (int k = 0; k < 6; ++k) rec[4 + k] = uint8_t(at >> (40 - 8 * k));
        rec[10] = uint8_t(hunk_crc >> 8);
        rec[11] = uint8_t(hunk_crc);
        crc = chd::crc16(rec, sizeof rec, crc);
        // The stored number is used directly, so kNone and kSelf have to equal kStoredNone and
        // kStoredSelf.
        e.kind = uint8_t(kind);
        e.length = length;
        e.offset = at;
        e.crc = hunk_crc;
    }
    // This comes before the checksum test because the records of parent hunks were built without
    // their real offsets. Such a map would otherwise be reported as damaged.
    if (needs_parent) return bad("the CHD needs a parent image, which this reader does not open");
    // Reading past the end only yields zero bits, so an overrun has to be asked for here.
    if (bits.overflowed() || crc != map_crc) return bad("the CHD hunk map is damaged (checksum mismatch)");

    for (uint32_t i = 0; i < hunk_count_; ++i) {
        HunkEntry& e = map_[i];
        if (e.kind < 4) {
            if (codecs_[e.kind] == 0) return bad("the CHD hunk map names an empty codec slot");
            if (!chd::codec_supported(codecs_[e.kind]))
                return bad("the CHD uses a codec this reader does not decode (only CD zlib, CD LZMA, CD FLAC, "
                           "CD Zstandard, zlib, LZMA and Zstandard)");
            // The limit also bounds the buffer that read_hunk allocates for the stored bytes.
            if (e.length == 0 || e.length > hunk_bytes_ * 2u)
                return bad("the CHD hunk map is damaged (absurd hunk length)");
        }
        if (e.kind < 4 || e.kind == kNone) {
            if (!fits(e.offset, e.length, file_size)) return bad("the CHD file is truncated: a hunk lies past the end");
        } else if (e.kind == kSelf) {
            // A copy names an earlier hunk; chains end on a stored one.
            if (e.offset >= i) return bad("the CHD hunk map is damaged (a copy of a later hunk)");
            const HunkEntry& src = map_[size_t(e.offset)];
            // The source comes earlier and has already been resolved, so one step is enough. If 9
            // copies 7 and 7 copies 3, then 9 ends up naming 3.
            if (src.kind == kSelf) e.offset = src.offset;
        }
    }
    return true;
}

bool CHDFile::read_metadata(int64_t file_size, const char** error) {
    uint64_t at = meta_offset_;
    // Entries are chained by file offset and 0 ends the chain, so an image without metadata
    // passes. The limit catches a chain that loops back: 1,024 entries are accepted, one more is
    // an error.
    for (uint32_t n = 0; at != 0; ++n) {
        uint8_t h[16];
        if (n == kMaxMetadataEntries) {
            *error = "the CHD metadata list does not end";
            return false;
        }
        if (!fits(at, sizeof h, file_size) || file_.read_at(at, h, sizeof h) != sizeof h) {
            *error = "the CHD file is truncated: its metadata lies past the end";
            return false;
        }
        // The top byte of this field is not part of the length and is masked off.
        const uint32_t length = chd::be32(h + 4) & 0x00FFFFFF;
        if (!fits(at + sizeof h, length, file_size)) {
            *error = "the CHD file is truncated: its metadata lies past the end";
            return false;
        }
        // Longer entries are cut to 255 bytes, which bounds the memory used. The check above still
        // covers the full length.
        Meta m{chd::be32(h), std::string(std::min<size_t>(length, kMetadataKept), '\0')};
        if (file_.read_at(at + sizeof h, m.data.data(), m.data.size()) != m.data.size()) {
            *error = "the CHD metadata cannot be read";
            return false;
        }
        // The text ends at its first zero byte, so padding or a stored terminator does not show up
        // in comparisons.
        m.data.resize(std::strlen(m.data.c_str()));
        meta_.push_back(std::move(m));
        at = chd::be64(h + 8);
    }
    return true;
}

bool CHDFile::find_metadata(uint32_t tag, uint32_t index, std::string* out) const {
    for (const Meta& m : meta_) {
        if (m.tag != tag) continue;
        // Only entries with the wanted tag count down, so index 1 gives the second entry of that
        // tag in file order. `*out` is left alone when there is none.
        if (index-- == 0) {
            *out = m.data;
            return true;
        }
    }
    return false;
}

// `out` must have room for hunk_bytes_ bytes, even for a last hunk that is only partly used. After
// a failure it may have been partly overwritten.
bool CHDFile::read_hunk(uint32_t hunk, uint8_t* out, const char** error) {
    if (hunk >= map_.size()) {
        *error = "a CHD hunk number lies beyond the map";
        return false;
    }
    const HunkEntry& e = map_[hunk];
    switch (e.kind) {
        case kZeros: std::memset(out, 0, hunk_bytes_); return true;
        // The map loader has pointed copies at hunks that are not copies themselves, so this goes
        // one level deep. The checksum compared is that of the hunk copied from.
        case kSelf: return read_hunk(uint32_t(e.offset), out, error);
        case kRaw:
        case kNone:
            if (file_.read_at(e.offset, out, hunk_bytes_) != hunk_bytes_) {
                *error = "a CHD hunk cannot be read (the file shrank or a read failed)";
                return false;
            }
            if (e.kind == kRaw) return true;
            break;
        default:
            stored_.resize(e.length);
            if (file_.read_at(e.offset, stored_.data(), e.length) != e.length) {
                *error = "a CHD hunk cannot be read (the file shrank or a read failed)";
                return false;
            }
            // Kinds 0 to 3 index codecs_ directly; the loader has made sure that the slot is
            // filled and its codec supported.
            if (!decoder_.decode(codecs_[e.kind], stored_.data(), e.length, out, hunk_bytes_, error)) return false;
            break;
    }
    // The checksum is taken over the finished hunk, not its stored form, so it covers
    // decompression and the rebuilt parity as well.
    if (chd::crc16(out, hunk_bytes_) != e.crc) {
        *error = "a CHD hunk fails its checksum";
        return false;
    }
    return true;
}

}  // namespace PS1
