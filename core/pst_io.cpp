/*
 * Moves integers and raw bytes through a bounded cursor, one byte at a time from the lowest, so
 * the stored form does not depend on the host's byte order. Every writer ends in emit and every
 * reader in take, which hold the bounds checks; the typed functions only choose the width.
 */
#include "core/pst_io.h"

#include <cstring>

namespace {

// `bytes` null: the room is skipped, nothing stored.
int emit(PstWriter* w, const uint8_t* bytes, size_t n) {
    if (!w) return 0;
    if (!w->cur) {  // sizing pass
        w->count += n;
        return 1;
    }
    // Compares the room left with n instead of forming cur + n, which could run past the buffer
    // for a large n.
    if (!w->end || w->cur > w->end || size_t(w->end - w->cur) < n) return 0;
    if (n && bytes) std::memcpy(w->cur, bytes, n);
    w->cur += n;
    w->count += n;
    return 1;
}

template <typename T>
int emit_le(PstWriter* w, T v) {
    uint8_t b[sizeof(T)];
    for (size_t i = 0; i < sizeof(T); ++i) b[i] = uint8_t(uint64_t(v) >> (8 * i));
    return emit(w, b, sizeof b);
}

const uint8_t* take(PstReader* r, size_t n) {
    if (!r || !r->cur || !r->end || r->cur >= r->end || size_t(r->end - r->cur) < n) return nullptr;
    const uint8_t* at = r->cur;
    r->cur += n;
    return at;
}

template <typename T>
int take_le(PstReader* r, T* out) {
    const uint8_t* b = take(r, sizeof(T));
    if (!b) return 0;
    uint64_t v = 0;
    for (size_t i = 0; i < sizeof(T); ++i) v |= uint64_t(b[i]) << (8 * i);
    // The cast back to T restores the sign: bytes FE FF give 0xFFFE, which an int16_t holds as -2.
    if (out) *out = T(v);
    return 1;
}

}  // namespace

extern "C" {

int pst_w_u8(PstWriter* w, uint8_t v) { return emit(w, &v, 1); }
int pst_w_i16(PstWriter* w, int16_t v) { return emit_le(w, uint16_t(v)); }
int pst_w_i32(PstWriter* w, int32_t v) { return emit_le(w, uint32_t(v)); }
int pst_w_u64(PstWriter* w, uint64_t v) { return emit_le(w, v); }

int pst_w_bytes(PstWriter* w, const void* src, size_t length) {
    return emit(w, static_cast<const uint8_t*>(src), length);
}

int pst_r_u8(PstReader* r, uint8_t* out) { return take_le(r, out); }
int pst_r_i16(PstReader* r, int16_t* out) { return take_le(r, out); }
int pst_r_i32(PstReader* r, int32_t* out) { return take_le(r, out); }
int pst_r_u64(PstReader* r, uint64_t* out) { return take_le(r, out); }

int pst_r_bytes(PstReader* r, void* out, size_t length) {
    const uint8_t* b = take(r, length);
    if (!b) return 0;
    if (out && length) std::memcpy(out, b, length);
    return 1;
}

}  // extern "C"
