/*
 * Writes integers as little-endian bytes into a caller's buffer and reads single bytes back, with
 * a bounds check before each access.
 */
#include "state/pst_io.h"

#include <cstring>

namespace {

int emit(PstWriter* w, const uint8_t* bytes, size_t n) {
    if (!w) return 0;
    // Counted before the room check, so a sizing pass and a write that does not fit still add up
    // the bytes needed.
    w->count += uint32_t(n);
    if (!w->cur || !w->end || w->cur > w->end || size_t(w->end - w->cur) < n) return 0;
    if (n) std::memcpy(w->cur, bytes, n);
    w->cur += n;
    return 1;
}

template <typename T>
int emit_le(PstWriter* w, T v) {
    uint8_t b[sizeof(T)];
    // 0x1234 goes out as 34 12 whatever the host's byte order.
    for (size_t i = 0; i < sizeof(T); ++i) b[i] = uint8_t(uint64_t(v) >> (8 * i));
    return emit(w, b, sizeof b);
}

}  // namespace

extern "C" {

int pst_w_u8(PstWriter* w, uint8_t v) { return emit(w, &v, 1); }
int pst_w_i16(PstWriter* w, int16_t v) { return emit_le(w, uint16_t(v)); }
int pst_w_i32(PstWriter* w, int32_t v) { return emit_le(w, uint32_t(v)); }
int pst_w_u64(PstWriter* w, uint64_t v) { return emit_le(w, v); }

int pst_w_bytes(PstWriter* w, const void* src, size_t length) {
    if (length && !src) return 0;
    return emit(w, static_cast<const uint8_t*>(src), length);
}

int pst_r_u8(PstReader* r, uint8_t* out) {
    if (!r || !r->cur || !r->end || r->cur >= r->end) return 0;
    if (out) *out = *r->cur;
    ++r->cur;
    return 1;
}

}  // extern "C"
