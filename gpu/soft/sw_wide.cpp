// Software scanout and the wide target: VRAM (or the scaled copy, or a wide
// buffer) converted into ARGB rows, and the wider second frame buffer that
// native widescreen draws into.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "geometry/ws_backdrop.h"
#include "gpu/soft/sw_internal.h"
#include "gpu/soft/sw_renderer.h"

namespace sw {
namespace {

// Each 5-bit channel becomes 8 bits by repeating its top three bits below, so 31 gives 255 and 16
// gives 132 (128 | 4). Bit 15 is dropped and alpha is opaque.
inline uint32_t to_argb(uint16_t p) {
    const uint32_t r = p & 31, gg = (p >> 5) & 31, b = (p >> 10) & 31;
    return 0xFF000000u | (((r << 3) | (r >> 2)) << 16) | (((gg << 3) | (gg >> 2)) << 8) |
           ((b << 3) | (b >> 2));
}

void convert_row(uint32_t* out, const uint16_t* src, int32_t n) {
    int32_t i = 0;
    for (; i + 8 <= n; i += 8)
        for (int32_t k = 0; k < 8; ++k) out[i + k] = to_argb(src[i + k]);
    for (; i < n; ++i) out[i] = to_argb(src[i]);
}

// The stride counts bytes, not pixels; j is 64-bit, so the offset is not cut to 32 bits.
inline uint32_t* out_row(uint32_t* out, int32_t stride, int64_t j) {
    return reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(out) + j * stride);
}

// Buffers are sized with the width and scale of the moment they are allocated, so they must be
// freed before g.wide_w or g.scale changes: row offsets elsewhere use the current values.
size_t wide_pixels() {
    return static_cast<size_t>(g.wide_w) * g.scale * static_cast<size_t>(kVramH) * g.scale;
}

// The pointer test matters as well as the id: freed slots carry id -1, which an id test alone
// could match.
int find_slot(int32_t id) {
    for (int i = 0; i < kWideSlots; ++i)
        if (g.wide_bufs[i] && g.wide_ids[i] == id) return i;
    return -1;
}

// Lookup, creating a zero-filled buffer in the first free slot when needed.
uint16_t* find_or_create(int32_t id) {
    // Null comes back when no width is configured, when the allocation fails or when the slots are
    // all taken. No buffer is evicted, so callers must test the result.
    if (g.wide_w < 1) return nullptr;
    const int found = find_slot(id);
    if (found >= 0) return g.wide_bufs[found];
    for (int i = 0; i < kWideSlots; ++i) {
        if (g.wide_bufs[i]) continue;
        auto* p = static_cast<uint16_t*>(std::calloc(wide_pixels(), sizeof(uint16_t)));
        if (!p) return nullptr;
        g.wide_bufs[i] = p;
        g.wide_ids[i] = id;
        return p;
    }
    return nullptr;
}

// Unlike find_or_create this leaves the slots alone, so displaying or dumping an unknown id
// allocates nothing.
uint16_t* lookup(int32_t id) {
    const int i = find_slot(id);
    return i >= 0 ? g.wide_bufs[i] : nullptr;
}

}  // namespace

void free_wide_buffers() {
    for (int i = 0; i < kWideSlots; ++i) {
        std::free(g.wide_bufs[i]);
        g.wide_bufs[i] = nullptr;
        g.wide_ids[i] = -1;
    }
    // The current target points into one of the slots just freed, so it has to go too; wide
    // drawing stays off until sw_wide_set_target runs again.
    g.wide_cur = nullptr;
    g.wide_cur_id = -1;
}

// Clip bounds are inclusive scaled pixels: the columns come from the view insets, the rows from
// the drawing area. With scale 2 and area_b 239 the last row is 2 * 239 + 1 = 479.
bool wide_target(Target* t) {
    if (!g.wide_cur) return false;
    const int32_t s = g.scale;
    *t = make_target(g.wide_cur, g.wide_w * s, kVramH * s, s, gpu_raster_skipped_row(),
                     s * g.view_left, s * g.area_t, s * (g.wide_w - g.view_right) - 1,
                     s * g.area_b + s - 1, false);
    return true;
}

// With centre 160 and factor 1.25, x = 0 maps to -40. The half carries v's sign so that negative
// values round to the nearest as well.
int32_t Stretch::apply(int32_t x) const {
    const float v = centre + factor * (static_cast<float>(x) - centre);
    return ftrunc(v + (v < 0 ? -0.5f : 0.5f));
}

Stretch wide_stretch() {
    Stretch st{0.0f, 1.0f, 0};
    // n is the width between the margins. A buffer's id doubles as the VRAM column of its frame's
    // left edge, so with width 426, margin 53 and id 320 the centre is 160 + 320 = 480, and
    // without a set percentage the factor is 426 / 320, about 1.33.
    const int32_t n = g.wide_w - 2 * g.wide_m;
    if (!g_ws_bd_stretch_on || g.wide_w <= 0 || !g.wide_cur || n < 1) return st;
    if (!psx_ws_prim_in_backdrop()) return st;
    st.on = 1;
    st.centre = static_cast<float>(n) * 0.5f + static_cast<float>(g.wide_cur_id);
    st.factor = g_ws_bd_stretch_pct >= 1 ? static_cast<float>(g_ws_bd_stretch_pct) / 100.0f
                                         : static_cast<float>(g.wide_w) / static_cast<float>(n);
    return st;
}

}  // namespace sw

using sw::g;

extern "C" {

int32_t sw_render_display(uint32_t* out, int32_t stride, int32_t x, int32_t y, int32_t w,
                          int32_t h) {
    if (w <= 0 || h <= 0 || !out) return 0;
    // Masking also brings negative positions into VRAM: x = -1 becomes 1023.
    x &= 1023, y &= 511;
    const int32_t bx = x;
    for (int32_t j = 0; j < h; ++j) {
        const uint16_t* src = g.vram + ((y + (j & 511)) & 511) * sw::kVramW;
        uint32_t* dst = sw::out_row(out, stride, j);
        if (bx + w <= sw::kVramW) {
            sw::convert_row(dst, src + bx, w);
        } else {
            // Past the right edge the columns wrap: x = 1000 with w = 320 reads 1000 to 1023, then
            // 0 to 295.
            for (int32_t i = 0; i < w; ++i) dst[i] = sw::to_argb(src[(x + (i & 1023)) & 1023]);
        }
    }
    return static_cast<int32_t>(int64_t{w} * h);
}

int32_t sw_render_display_hires(uint32_t* out, int32_t stride, int32_t x, int32_t y, int32_t w,
                                int32_t h) {
    // Without a scaled copy the output is w by h native pixels; the returned count tells the
    // caller which size it got.
    if (!g.scaled) return sw_render_display(out, stride, x, y, w, h);
    if (w <= 0 || h <= 0 || !out) return 0;
    const int64_t s = g.scale;
    const int64_t ow = std::min<int64_t>(int64_t{w} * s, 1 << 16);
    const int64_t oh = std::min<int64_t>(int64_t{h} * s, 1 << 16);
    const int64_t bx = ((x & 1023) * s) % g.scaled_w;
    for (int64_t j = 0; j < oh; ++j) {
        const int64_t row = ((int64_t{y & 511} * s) + j) % g.scaled_h;
        const uint16_t* src = g.scaled + row * g.scaled_w;
        uint32_t* dst = sw::out_row(out, stride, j);
        if (bx + ow <= g.scaled_w) {
            sw::convert_row(dst, src + bx, static_cast<int32_t>(ow));
        } else {
            for (int64_t i = 0; i < ow; ++i) dst[i] = sw::to_argb(src[(bx + i) % g.scaled_w]);
        }
    }
    return static_cast<int32_t>(ow * oh);
}

void sw_wide_configure(int32_t width, int32_t margin) {
    if (width <= 0) {
        sw::free_wide_buffers();
        g.wide_w = 0;
        g.wide_m = 0;
        return;
    }
    // The margin has no part in the buffer size, so changing it alone keeps the buffers and their
    // pixels. A new width changes the row pitch and discards them.
    if (width == g.wide_w) {
        g.wide_m = margin;
        return;
    }
    sw::free_wide_buffers();
    g.wide_w = width;
    g.wide_m = margin;
}

void sw_wide_set_view(int32_t enabled, int32_t shift, int32_t left, int32_t right) {
    // Zeroed insets let wide_target use them without testing view_enabled.
    if (!enabled) shift = left = right = 0;
    g.view_enabled = enabled;
    g.view_shift = shift;
    g.view_left = left;
    g.view_right = right;
}

// When no buffer can be had, wide_cur is null and wide_target answers false, which skips the wide
// drawing.
void sw_wide_set_target(int32_t id) {
    g.wide_cur = sw::find_or_create(id);
    g.wide_cur_id = id;
}

// The buffer and its id stay in their slot, so the picture can still be shown or selected again.
void sw_wide_disable_target(void) { g.wide_cur = nullptr; }

void sw_wide_clear(int32_t id, int32_t y, int32_t h, uint16_t colour) {
    if (g.wide_w <= 0) return;
    uint16_t* buf = sw::find_or_create(id);
    if (!buf) return;
    const int64_t s = g.scale, bw = int64_t{g.wide_w} * s;
    const int64_t r0 = std::max<int64_t>(0, y * s);
    // r1 is inclusive and cut to the buffer: y = 240, h = 240 at scale 2 fills rows 480 to 959. A
    // non-positive h leaves the loop empty.
    const int64_t r1 = std::min<int64_t>((int64_t{y} + h) * s, sw::kVramH * s) - 1;
    for (int64_t r = r0; r <= r1; ++r) std::fill(buf + r * bw, buf + (r + 1) * bw, colour);
}

void sw_wide_clear_margins(int32_t id, int32_t y, int32_t h, uint16_t colour, int32_t sides) {
    uint16_t* buf = sw::find_or_create(id);
    if (!buf) return;
    const int64_t s = g.scale, bw = int64_t{g.wide_w} * s, sm = int64_t{g.wide_m} * s;
    // Margins that would meet in the middle are refused. At width 426, margin 53 and scale 2 the
    // strips are columns 0 to 105 and 746 to 851.
    if (!(sm > 0 && 2 * sm < bw)) return;
    const int64_t r0 = std::max<int64_t>(0, s * y);
    const int64_t r1 = std::min<int64_t>(s * (int64_t{y} + h), sw::kVramH * s) - 1;
    for (int64_t r = r0; r <= r1; ++r) {
        uint16_t* row = buf + r * bw;
        if (sides & 1) std::fill(row, row + sm, colour);
        if (sides & 2) std::fill(row + (bw - sm), row + bw, colour);
    }
}

int32_t sw_render_wide_display(uint32_t* out, int32_t stride, int32_t id, int32_t y, int32_t h) {
    uint16_t* buf = sw::lookup(id);
    const int64_t s = g.scale;
    if (!buf || g.wide_w <= 0 || h * s <= 0 || !out) return 0;
    const int64_t bw = int64_t{g.wide_w} * s, rows = std::min<int64_t>(s * h, sw::kVramH * s * 4);
    const int64_t last = sw::kVramH * s - 1;
    for (int64_t i = 0; i < rows; ++i) {
        // Rows outside the buffer repeat its edge row, where sw_render_display wraps around.
        const int64_t r = std::clamp<int64_t>(s * y + i, 0, last);
        sw::convert_row(sw::out_row(out, stride, i), buf + r * bw, static_cast<int32_t>(bw));
    }
    return static_cast<int32_t>(bw * rows);
}

int32_t sw_wide_dump_full(uint32_t* out, int32_t capacity, int32_t* width, int32_t* height,
                          int32_t id) {
    uint16_t* buf = sw::lookup(id);
    if (!buf || g.wide_w <= 0 || !out) return 0;
    const int64_t s = g.scale, bw = int64_t{g.wide_w} * s, bh = int64_t{sw::kVramH} * s;
    // Capacity counts pixels and is tested before anything is written. Rows follow each other
    // without gaps, so one convert_row call takes the whole buffer.
    if (capacity < bw * bh) return 0;
    sw::convert_row(out, buf, static_cast<int32_t>(bw * bh));
    if (width) *width = static_cast<int32_t>(bw);
    if (height) *height = static_cast<int32_t>(bh);
    return static_cast<int32_t>(bw * bh);
}

int32_t sw_wide_width(void) { return g.wide_w; }

void sw_wide_feedback_rect(int32_t src_id, int32_t src_x, int32_t src_y, int32_t dst_x,
                           int32_t dst_y, int32_t w, int32_t h, int32_t r, int32_t gg, int32_t b,
                           int32_t raw, int32_t mode) {
    if (g.wide_w < 1) return;
    uint16_t* src = sw::lookup(src_id);
    sw::Target t;
    // A buffer is refused as its own source, since later pixels could read ones already written.
    if (!src || !sw::wide_target(&t) || g.wide_cur == src || w < 1 || h < 1) return;
    // The blend state in g is borrowed for this copy and put back after the loops, so no return
    // may come between. A negative mode turns blending off.
    const int32_t saved_semi = g.semi, saved_mode = g.mode;
    g.semi = mode >= 0;
    if (mode >= 0) g.mode = mode & 3;
    const int64_t s = g.scale, bw = int64_t{g.wide_w} * s, bh = int64_t{sw::kVramH} * s;
    const int64_t d = sw::wide_shift_d();
    // The modulation is 8-bit, 128 neutral, as for any textured pixel (cut
    // to 5 bits it darkened a neutral copy to an eighth).
    const int32_t mr = r & 255, mg = gg & 255, mb = b & 255;
    for (int64_t i = 0; i < s * h; ++i) {
        const int64_t sr = s * src_y + i;
        if (sr < 0 || sr >= bh) continue;
        const int64_t dr = s * dst_y + i;
        for (int64_t k = 0; k < s * w; ++k) {
            // src_x - src_id is the column within the frame; margin and shift move it into the
            // wide buffer. With src_x 330, src_id 320, margin 53 and no shift it is 63, or 126 at
            // scale 2.
            const int64_t sc = s * (int64_t{src_x} + g.wide_m + g.view_shift - src_id) + k;
            if (sc < 0 || sc >= bw) continue;
            const uint16_t p = src[sr * bw + sc];
            // Zero is the transparent texel and also what calloc left, so undrawn parts of the
            // source leave the target alone.
            if (p == 0) continue;
            const int64_t dc = s * (dst_x + d) + k;
            if (dc < t.cl || dc > t.cr || dr < t.ct || dr > t.cb) continue;
            // Bit 15 marks a PlayStation texel as semi-transparent; setting it makes blending,
            // when on, cover the whole copy.
            sw::put_textured(t, static_cast<int32_t>(dc), static_cast<int32_t>(dr),
                             static_cast<uint16_t>(p | 0x8000), mr, mg, mb, raw);
        }
    }
    g.semi = saved_semi;
    g.mode = saved_mode;
}

void sw_wide_emit_tile(int32_t band_top, int32_t x, int32_t y, int32_t u, int32_t v,
                       uint16_t clut_x, uint16_t clut_y, uint16_t page, uint32_t colour,
                       int32_t semi, int32_t mode, int32_t raw) {
    if (!g.wide_cur) return;
    // These settings stay in g after the call, unlike those of sw_wide_feedback_rect. The colour
    // has red in its low byte.
    g.mod_r = static_cast<uint8_t>(colour & 255);
    g.mod_g = static_cast<uint8_t>((colour >> 8) & 255);
    g.mod_b = static_cast<uint8_t>((colour >> 16) & 255);
    g.raw = raw != 0;
    g.semi = semi != 0;
    g.mode = mode & 3;
    const int32_t s = g.scale;
    // The clip is the full buffer width and 240 native rows from band_top, not the view or the
    // drawing area: band_top 256 at scale 2 gives rows 512 to 991.
    const sw::Target t = sw::make_target(
        g.wide_cur, g.wide_w * s, sw::kVramH * s, s, gpu_raster_skipped_row(), 0,
        sw::scale_coord(int64_t{s} * band_top), g.wide_w * s - 1,
        sw::scale_coord(int64_t{s} * (int64_t{band_top} + 240) - 1), false);
    const sw::Tex tex = sw::make_tex(clut_x, clut_y, page);
    sw::raster_textured_rect(t, sw::scale_coord(int64_t{s} * (int64_t{x} + sw::wide_shift_d())),
                             sw::scale_coord(int64_t{s} * y), 16 * s, 16 * s, u, v, tex);
}

}  // extern "C"
