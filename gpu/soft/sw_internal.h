// Shared internals of the software rasteriser: its state record, raster
// targets and the per-pixel pipeline (gate, texel fetch, bilinear filter,
// modulation, blending, mask bit). Not part of any exported interface.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "gpu/device/vram_dirty.h"

#include "gpu/device/raster_field.h"

namespace sw {

constexpr int kVramW = 1024;
constexpr int kVramH = 512;
constexpr int kWideSlots = 4;

struct State {
    uint16_t* vram = nullptr;
    uint16_t* scaled = nullptr;  // present only for scale > 1
    int32_t scale = 1;
    int32_t scaled_w = kVramW, scaled_h = kVramH;
    uint8_t tw_mask_x = 0, tw_mask_y = 0, tw_off_x = 0, tw_off_y = 0;
    uint8_t mod_r = 128, mod_g = 128, mod_b = 128;  // 8-bit modulation, 128 neutral
    int32_t raw = 0;
    int32_t semi = 0;
    int32_t mode = 0;
    int32_t set_mask = 0;
    int32_t check_mask = 0;
    int32_t area_l = 0, area_t = 0, area_r = kVramW - 1, area_b = kVramH - 1;
    int32_t filter_requested = 0;
    int32_t filter_effective = 0;
    int32_t faithful = 0;
    int32_t precise_armed = 0;
    int32_t precise_x[3] = {0, 0, 0}, precise_y[3] = {0, 0, 0};
    int32_t persp_armed = 0;
    float z[3] = {0, 0, 0};
    int32_t persp_count = 0;
    int32_t u_lo = 0, v_lo = 0, u_hi = 255, v_hi = 255;
    // Wide target.
    int32_t wide_w = 0, wide_m = 0;
    int32_t view_enabled = 0, view_shift = 0, view_left = 0, view_right = 0;
    int32_t wide_ids[kWideSlots] = {-1, -1, -1, -1};
    uint16_t* wide_bufs[kWideSlots] = {nullptr, nullptr, nullptr, nullptr};
    int32_t wide_cur_id = -1;
    uint16_t* wide_cur = nullptr;
};

extern State g;

// One buffer a primitive is drawn into. The clip rectangle is already limited
// to the buffer, so a pixel inside the clip and off the skipped parity passes
// the gate.
struct Target {
    uint16_t* buf;
    int32_t width, height, scale;
    int32_t skip;  // -1, or the parity of the native rows not drawn
    int32_t cl, ct, cr, cb;
    bool native;  // the authoritative VRAM: written rows are marked dirty
};

inline int32_t clamp_i(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

inline Target make_target(uint16_t* buf, int32_t w, int32_t h, int32_t scale, int32_t skip,
                          int32_t cl, int32_t ct, int32_t cr, int32_t cb, bool native) {
    Target t{buf, w, h, scale, skip, cl < 0 ? 0 : cl, ct < 0 ? 0 : ct, cr > w - 1 ? w - 1 : cr,
             cb > h - 1 ? h - 1 : cb, native};
    return t;
}

Target native_target();
Target scaled_target();  // only meaningful while g.scaled is set
// The wide draw target; false when no wide buffer is current.
bool wide_target(Target* t);
// Horizontal shift D of the wide mapping: VRAM x = target id lands on M + shift.
inline int32_t wide_shift_d() { return g.view_shift + g.wide_m - g.wide_cur_id; }
// Backdrop stretch for the primitive now drawn into the wide buffer.
// Returned in registers as it is built: the two floats in one SSE register,
// the flag (a whole word: a one-byte flag was stored and loaded back as a
// word, which the store cannot forward) in a general one.
struct Stretch {
    float centre, factor;
    int32_t on;  // 0 or 1
    int32_t apply(int32_t x) const;
};
Stretch wide_stretch();

inline bool row_drawn(const Target& t, int32_t y) {
    if (y < t.ct || y > t.cb) return false;
    return t.skip < 0 || ((y / t.scale) & 1) != t.skip;
}

inline bool gate(const Target& t, int32_t x, int32_t y) {
    return x >= t.cl && x <= t.cr && row_drawn(t, y);
}

// Whether mark_row does anything for t: writers that know it does not skip
// finding out whether a row was written.
inline bool marks_rows(const Target& t) { return t.native && g_psx_vram_dirty_tracking; }

inline void mark_row(const Target& t, int32_t y) {
    if (marks_rows(t)) gpu_vram_dirty_mark_row_impl(y);
}

inline uint16_t blend_pixels(uint16_t dest, uint16_t src, int32_t mode) {
    int32_t br = dest & 31, bg = (dest >> 5) & 31, bb = (dest >> 10) & 31;
    int32_t fr = src & 31, fg = (src >> 5) & 31, fb = (src >> 10) & 31;
    int32_t r, gg, b;
    switch (mode & 3) {
        case 0:
            r = (br + fr) >> 1, gg = (bg + fg) >> 1, b = (bb + fb) >> 1;
            break;
        case 1:
            r = br + fr, gg = bg + fg, b = bb + fb;
            r = r > 31 ? 31 : r, gg = gg > 31 ? 31 : gg, b = b > 31 ? 31 : b;
            break;
        case 2:
            r = br - fr, gg = bg - fg, b = bb - fb;
            r = r < 0 ? 0 : r, gg = gg < 0 ? 0 : gg, b = b < 0 ? 0 : b;
            break;
        default:
            r = br + (fr >> 2), gg = bg + (fg >> 2), b = bb + (fb >> 2);
            r = r > 31 ? 31 : r, gg = gg > 31 ? 31 : gg, b = b > 31 ? 31 : b;
            break;
    }
    return static_cast<uint16_t>(r | (gg << 5) | (b << 10));
}

// A texel's 5-bit channels times 8-bit colours (128 leaves them as they
// are), as the console modulates: (texel * colour) >> 7, at most 31.
inline uint16_t modulate(uint16_t texel, int32_t mr, int32_t mg, int32_t mb) {
    int32_t r = ((texel & 31) * mr) >> 7;
    int32_t gg = (((texel >> 5) & 31) * mg) >> 7;
    int32_t b = (((texel >> 10) & 31) * mb) >> 7;
    r = r > 31 ? 31 : r, gg = gg > 31 ? 31 : gg, b = b > 31 ? 31 : b;
    return static_cast<uint16_t>(r | (gg << 5) | (b << 10));
}

// Untextured write of a gated pixel: mask check, blending of every pixel when
// semi-transparency is on, set mask.
inline void put_untextured(const Target& t, int32_t x, int32_t y, uint16_t colour) {
    uint16_t* p = t.buf + static_cast<ptrdiff_t>(y) * t.width + x;
    uint16_t d = *p;
    if (g.check_mask && (d & 0x8000)) return;
    uint16_t c = colour & 0x7FFF;
    if (g.semi) c = blend_pixels(d, c, g.mode);
    *p = static_cast<uint16_t>(c | (g.set_mask ? 0x8000 : 0));
    mark_row(t, y);
}

// Textured write of a gated pixel: transparent texel skipped, mask check,
// modulation, blending of texels with bit 15, bit 15 from the texel or set mask.
inline void put_textured_gated(const Target& t, int32_t x, int32_t y, uint16_t texel, int32_t mr,
                               int32_t mg, int32_t mb, int32_t raw) {
    if (texel == 0) return;
    uint16_t* p = t.buf + static_cast<ptrdiff_t>(y) * t.width + x;
    uint16_t d = *p;
    if (g.check_mask && (d & 0x8000)) return;
    uint16_t c = raw ? static_cast<uint16_t>(texel & 0x7FFF) : modulate(texel, mr, mg, mb);
    if (g.semi && (texel & 0x8000)) c = blend_pixels(d, c, g.mode);
    *p = static_cast<uint16_t>(c | ((g.set_mask || (texel & 0x8000)) ? 0x8000 : 0));
    mark_row(t, y);
}

inline void put_textured(const Target& t, int32_t x, int32_t y, uint16_t texel, int32_t mr,
                         int32_t mg, int32_t mb, int32_t raw) {
    if (gate(t, x, y)) put_textured_gated(t, x, y, texel, mr, mg, mb, raw);
}

// Texture source of one primitive.
struct Tex {
    int32_t px, py;  // page origin
    int32_t depth;   // 0 4-bit, 1 8-bit, 2 15-bit
    const uint16_t* clut_row;
    int32_t clut_x;
};

inline Tex make_tex(uint16_t clut_x, uint16_t clut_y, uint16_t page) {
    Tex t;
    t.px = (page & 15) * 64;
    t.py = (page & 16) ? 256 : 0;
    int32_t d = (page >> 7) & 3;
    t.depth = d >= 2 ? 2 : d;
    t.clut_row = g.vram + (clut_y & 511) * kVramW;
    t.clut_x = clut_x;
    return t;
}

// u and v in 0..255.
inline uint16_t texel_fetch(const Tex& tx, int32_t u, int32_t v) {
    if (g.tw_mask_x | g.tw_mask_y) {
        u = (u & ~(g.tw_mask_x * 8)) | ((g.tw_off_x & g.tw_mask_x) * 8);
        v = (v & ~(g.tw_mask_y * 8)) | ((g.tw_off_y & g.tw_mask_y) * 8);
    }
    const uint16_t* row = g.vram + ((v + tx.py) & 511) * kVramW;
    switch (tx.depth) {
        case 2:
            return row[(tx.px + u) & 1023];
        case 1: {
            uint16_t w = row[(tx.px + u / 2) & 1023];
            int32_t idx = (u & 1) ? (w >> 8) : (w & 0xFF);
            return tx.clut_row[(tx.clut_x + idx) & 1023];
        }
        default: {
            uint16_t w = row[(tx.px + u / 4) & 1023];
            int32_t idx = (w >> ((u & 3) * 4)) & 15;
            return tx.clut_row[(tx.clut_x + idx) & 1023];
        }
    }
}

// Float to int conversions that stay defined for any input.
inline int32_t ftrunc(float f) {
    if (!(f > -2147483520.0f && f < 2147483520.0f)) return 0;
    return static_cast<int32_t>(f);
}
inline int32_t ffloor(float f) { return ftrunc(std::floor(f)); }

uint16_t texel_fetch_bilinear(const Tex& tx, float cu, float cv);

// Filter offset for a target of scale k.
inline float filter_offset(int32_t k) { return 0.5f / static_cast<float>(k) - 1.0f / 64.0f; }

// Rectangle rasterisers shared by rectangles, the wide target and tiles.
void raster_flat_rect(const Target& t, int32_t x, int32_t y, int32_t w, int32_t h,
                      uint16_t colour);
// The rectangle drawn into `a` at x and into `b` at bx in one pass, when b has
// a's rows, scale and clip over it and no row of it in a reads its own
// pixels; false (nothing drawn) otherwise.
bool raster_textured_rect_pair(const Target& a, const Target& b, int32_t x, int32_t bx, int32_t y, int32_t w,
                               int32_t h, int32_t u, int32_t v, const Tex& tex);
void raster_textured_rect(const Target& t, int32_t x, int32_t y, int32_t w, int32_t h, int32_t u,
                          int32_t v, const Tex& tex);
void raster_textured_rect_scaled(const Target& t, int32_t x, int32_t y, int32_t w, int32_t h,
                                 int32_t u0, int32_t v0, int32_t u1, int32_t v1, const Tex& tex);

// Round a 16.16 value times s to an integer, halves away from zero.
inline int32_t round_precise(int32_t s, int32_t p) {
    int64_t v = static_cast<int64_t>(s) * p;
    if (v >= 0) return static_cast<int32_t>((v + 32768) >> 16);
    return -static_cast<int32_t>((-v + 32768) >> 16);
}

// Scale a coordinate, saturating far outside anything drawable.
inline int32_t scale_coord(int64_t v) {
    constexpr int64_t kLim = int64_t{1} << 28;
    return static_cast<int32_t>(v < -kLim ? -kLim : (v > kLim ? kLim : v));
}

void free_wide_buffers();

}  // namespace sw
