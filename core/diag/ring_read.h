// Reading the diagnostic rings: each keeps the last `size` records of a
// sequence that counts every record ever written.
#pragma once

#include <cstdint>

// 1 while the ring still holds record `seq`, copied to `out` when that is not
// null; 0 when the record was overwritten or not written yet, or the ring is
// not allocated.
template <typename T>
int psx_ring_get(const T* ring, uint64_t size, uint64_t total, uint64_t seq, T* out) {
    if (!ring || seq >= total || total - seq > size) return 0;
    if (out) *out = ring[seq % size];
    return 1;
}
