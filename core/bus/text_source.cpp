/*
 * Compares two images page by page, clipping each 4 KiB page to the bytes both cover, and marks
 * the pages that differ.
 */
#include "core/bus/text_source.h"

#include <algorithm>
#include <cstring>

extern "C" {

uint32_t psx_text_source_mismatch(const uint8_t* bytes, uint32_t length, uint32_t offset, uint32_t lo, uint32_t hi,
                                  const uint8_t* image, uint32_t* foreign_bitmap, uint32_t words, uint32_t* out) {
    if (out) *out = 0;
    if (!bytes || !image || !foreign_bitmap || hi <= lo) return 0;
    const uint64_t src_end = uint64_t(offset) + length;
    uint32_t count = 0;
    for (uint64_t page = lo & ~0xFFFu; page < hi; page += 0x1000) {
        const uint64_t a = std::max<uint64_t>({page, lo, offset});
        const uint64_t b = std::min<uint64_t>({page + 0x1000, hi, src_end});
        // Pages the source does not reach count as neither equal nor different: with lo 0x1800 and
        // offset 0x2000, page 0x1000 is skipped.
        if (a >= b) continue;
        if (std::memcmp(bytes + (a - offset), image + (a - lo), size_t(b - a)) == 0) continue;
        const uint32_t p = uint32_t(page >> 12);
        // Stops before writing past the bitmap, leaving later pages unmarked and uncounted.
        if (p / 32 >= words) break;
        foreign_bitmap[p / 32] |= 1u << (p & 31);
        if (!count++ && out) *out = uint32_t(page);
    }
    return count;
}

}  // extern "C"
