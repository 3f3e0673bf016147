// The bounded little-endian writer and reader of the device snapshot
// sections. A writer without a current pointer only counts, so the same
// emitting routine sizes a section and writes it.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

struct PstWriter {
    uint8_t* cur;    // null: a sizing pass
    uint8_t* end;
    uint32_t count;  // bytes emitted so far, stored or not
};

struct PstReader {
    const uint8_t* cur;
    const uint8_t* end;
};

// Each adds the value's size to the count and, when writing, stores the value
// little-endian and advances. 1 when stored; 0 (nothing stored) when it does
// not fit before the end pointer, or there is no buffer or end pointer.
int pst_w_u8(PstWriter* w, uint8_t v);
int pst_w_i16(PstWriter* w, int16_t v);
int pst_w_i32(PstWriter* w, int32_t v);
int pst_w_u64(PstWriter* w, uint64_t v);
int pst_w_bytes(PstWriter* w, const void* src, size_t length);

// Copies the next byte to `out` (unless null) and advances: 1, or 0 at the end.
int pst_r_u8(PstReader* r, uint8_t* out);

}  // extern "C"
