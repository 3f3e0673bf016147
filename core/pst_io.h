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
    uint64_t count;  // bytes accounted so far (stored, or only counted in a sizing pass)
};

struct PstReader {
    const uint8_t* cur;
    const uint8_t* end;
};

// Each stores the value little-endian at cur and advances, adding its size to
// the count: 1. In a sizing pass (cur null) only the count grows: 1. With a
// buffer, a value that does not fit before end (or a null end) is neither
// stored nor counted: 0. A null writer: 0.
int pst_w_u8(PstWriter* w, uint8_t v);
int pst_w_i16(PstWriter* w, int16_t v);
int pst_w_i32(PstWriter* w, int32_t v);
int pst_w_u64(PstWriter* w, uint64_t v);
// A null source (or length 0) stores nothing but still advances by length,
// leaving the skipped bytes as they are.
int pst_w_bytes(PstWriter* w, const void* src, size_t length);

// Each copies the next value to `out` (a null out skips it) and advances: 1.
// A value that does not fit before end, a null reader or cur: 0, and the
// cursor stays where it was.
int pst_r_u8(PstReader* r, uint8_t* out);
int pst_r_i16(PstReader* r, int16_t* out);
int pst_r_i32(PstReader* r, int32_t* out);
int pst_r_u64(PstReader* r, uint64_t* out);
int pst_r_bytes(PstReader* r, void* out, size_t length);

}  // extern "C"
