// Address + size checks for what tables, packs and plugins ask of guest
// memory: computed in 64 bits without wrapping, so that a start near the top
// of the address space and a huge size can never come out "inside".
#pragma once

#include <cstdint>

namespace psx_range {

// The end (one past the last byte) of [start, start + size), or false when it
// does not fit in 64 bits.
constexpr bool end_of(uint64_t start, uint64_t size, uint64_t& end) {
    if (size > UINT64_MAX - start) return false;
    end = start + size;
    return true;
}

// True when the whole of [start, start + size) lies inside
// [base, base + limit). An empty range fits when its start does (start may
// equal the window's end).
constexpr bool fits(uint64_t start, uint64_t size, uint64_t base, uint64_t limit) {
    if (start < base) return false;
    const uint64_t offset = start - base;
    return size <= limit && offset <= limit - size;
}

// The same for a 32-bit guest address with a size of any width.
constexpr bool fits32(uint32_t start, uint64_t size, uint32_t base, uint64_t limit) {
    return fits(uint64_t(start), size, uint64_t(base), limit);
}

static_assert(!fits(0x80010000u, 0x80000000u, 0x80000000u, 0x200000u));
static_assert(fits(0x80000000u, 0x200000u, 0x80000000u, 0x200000u));
static_assert(!fits(0x80000001u, 0x200000u, 0x80000000u, 0x200000u));
static_assert(!fits(UINT64_MAX, 2, 0, UINT64_MAX));

}  // namespace psx_range
