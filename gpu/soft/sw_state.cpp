// Software rasteriser state, setters, raster targets and the bilinear fetch.
#include <cstdlib>
#include <cstring>

#include "gpu/soft/sw_internal.h"
#include "gpu/soft/sw_renderer.h"

namespace sw {

// Holds the rasteriser's shared state in one global, g, which the setters below write and the
// targets, the bilinear fetch and the span writers read when they draw. Setters take effect on
// later drawing and draw nothing themselves. sw_renderer_init supplies the native VRAM that
// drawing needs, and sw_renderer_set_scale owns the optional enlarged copy. The faithful switch
// overrides the filter, precise and perspective settings. SW_BACKEND gathers the entry points into
// one table of function pointers, with null for the operations this backend lacks.
State g;

Target native_target() {
    return make_target(g.vram, kVramW, kVramH, 1, gpu_raster_skipped_row(), g.area_l, g.area_t,
                       g.area_r, g.area_b, true);
}

// Needs a scale of 2 or more, since g.scaled is null at scale 1. The draw area's edges are
// inclusive, so the right and bottom ones extend to the last subpixel of their native pixel: at
// scale 2, area_r 319 becomes 2 * 319 + 1 = 639.
Target scaled_target() {
    const int32_t s = g.scale;
    return make_target(g.scaled, g.scaled_w, g.scaled_h, s, gpu_raster_skipped_row(),
                       s * g.area_l, s * g.area_t, s * g.area_r + s - 1, s * g.area_b + s - 1,
                       false);
}

uint16_t texel_fetch_bilinear(const Tex& tx, float cu, float cv) {
    const int32_t iu = ffloor(cu), iv = ffloor(cv);
    int32_t fu = ftrunc((cu - static_cast<float>(iu)) * 256.0f);
    int32_t fv = ftrunc((cv - static_cast<float>(iv)) * 256.0f);
    // A coordinate just below a whole number can round to a fraction of 1.0, giving 256; the clamp
    // keeps it in the last step.
    fu = clamp_i(fu, 0, 255);
    fv = clamp_i(fv, 0, 255);
    // Texel centres lie at fraction 128, and the neighbour is the one on the nearer side. For cu =
    // 10.25, fu is 64, so the neighbour is column 9 with wu = 64, a quarter of the horizontal
    // weight.
    const int32_t du = fu < 128 ? -1 : 1, dv = fv < 128 ? -1 : 1;
    const int32_t wu = fu < 128 ? 128 - fu : fu - 128;
    const int32_t wv = fv < 128 ? 128 - fv : fv - 128;
    int32_t u0 = iu & 255, v0 = iv & 255;
    int32_t u1 = (iu + du) & 255, v1 = (iv + dv) & 255;
    // Without a texture window, both samples stay within the primitive's own u and v limits, so
    // filtering doesn't pull in texels from beside its image. With a window, they just wrap at
    // 256.
    if (!(g.tw_mask_x | g.tw_mask_y)) {
        u0 = clamp_i(u0, g.u_lo, g.u_hi);
        u1 = clamp_i(u1, g.u_lo, g.u_hi);
        v0 = clamp_i(v0, g.v_lo, g.v_hi);
        v1 = clamp_i(v1, g.v_lo, g.v_hi);
    }
    const uint16_t t00 = texel_fetch(tx, u0, v0);
    // The nearest texel alone decides transparency. Its weight is at least 128 * 128, so once it
    // is nonzero, total can't be 0 in the divisions below.
    if (t00 == 0) return 0;
    const uint16_t t[4] = {t00, texel_fetch(tx, u1, v0), texel_fetch(tx, u0, v1),
                           texel_fetch(tx, u1, v1)};
    int32_t w[4] = {(256 - wu) * (256 - wv), wu * (256 - wv), (256 - wu) * wv, wu * wv};
    int32_t total = 0, masked = 0, r = 0, gg = 0, b = 0;
    for (int i = 0; i < 4; ++i) {
        // Transparent neighbours drop out of the average instead of darkening it; dividing by
        // total rather than 65536 makes up for the lost weight.
        if (t[i] == 0) w[i] = 0;
        total += w[i];
        if (t[i] & 0x8000) masked += w[i];
        r += w[i] * (t[i] & 31);
        gg += w[i] * ((t[i] >> 5) & 31);
        b += w[i] * ((t[i] >> 10) & 31);
    }
    uint16_t out = static_cast<uint16_t>((r / total) | ((gg / total) << 5) | ((b / total) << 10));
    // Bit 15 can't be averaged, so it goes by weighted majority, a tie setting it.
    if (2 * masked >= total) out |= 0x8000;
    return out;
}

}  // namespace sw

using sw::g;

extern "C" {

void sw_renderer_init(uint16_t* vram) {
    g.vram = vram;
    g.tw_mask_x = g.tw_mask_y = g.tw_off_x = g.tw_off_y = 0;
    // 128 is the neutral modulation: the product is the texel itself.
    g.mod_r = g.mod_g = g.mod_b = 128;
    g.raw = 0;
    g.semi = 0;
    g.mode = 0;
    g.set_mask = 0;
    g.check_mask = 0;
    g.area_l = 0;
    g.area_t = 0;
    g.area_r = sw::kVramW - 1;
    g.area_b = sw::kVramH - 1;
}

uint16_t* sw_renderer_rebind_vram(uint16_t* vram) {
    g.vram = vram;
    return vram;
}

// Requests are limited to 1..4. Changing the scale discards the enlarged picture and the wide
// buffers, even when the scale stays the same, and the new picture starts zeroed.
void sw_renderer_set_scale(int32_t scale) {
    std::free(g.scaled);
    g.scaled = nullptr;
    sw::free_wide_buffers();
    int32_t s = scale < 2 ? 1 : (scale > 4 ? 4 : scale);
    // Native values go in first, so a failed allocation leaves a consistent scale of 1 with no
    // enlarged buffer; sw_renderer_scale reports the scale obtained.
    g.scale = 1;
    g.scaled_w = sw::kVramW;
    g.scaled_h = sw::kVramH;
    if (s >= 2) {
        const size_t n = static_cast<size_t>(sw::kVramW * s) * static_cast<size_t>(sw::kVramH * s);
        auto* p = static_cast<uint16_t*>(std::calloc(n, sizeof(uint16_t)));
        if (p) {
            g.scaled = p;
            g.scale = s;
            g.scaled_w = sw::kVramW * s;
            g.scaled_h = sw::kVramH * s;
        }
    }
}

int32_t sw_renderer_scale(void) { return g.scale; }

// Null at scale 1. The pointer is invalid after the next sw_renderer_set_scale, which frees the
// buffer.
const uint16_t* sw_scaled_vram(void) { return g.scaled; }

// Switching this off brings back the requested filter, but precise and perspective stay disarmed
// until their setters run again.
void sw_set_faithful_authority(int32_t on) {
    g.faithful = on ? 1 : 0;
    if (g.faithful) {
        g.filter_effective = 0;
        g.precise_armed = 0;
        g.persp_armed = 0;
    } else {
        g.filter_effective = g.filter_requested;
    }
}

int32_t sw_faithful_authority(void) { return g.faithful; }

void sw_set_texture_filter(int32_t on) {
    g.filter_requested = on != 0;
    g.filter_effective = g.faithful ? 0 : g.filter_requested;
}

int32_t sw_texture_filter(void) { return g.filter_effective; }

void sw_set_semi_transparency(int32_t enabled, int32_t mode) {
    g.semi = enabled;
    g.mode = mode & 3;
}

void sw_set_mask_bits(int32_t set_mask, int32_t check_mask) {
    g.set_mask = set_mask;
    g.check_mask = check_mask;
}

// Four 5-bit fields in units of 8 texels. With 0x401, mask and offset x are both 1, so TexWindow
// forces bit 3 of u on and u = 3 reads column 11.
void sw_set_texture_window(uint32_t value) {
    g.tw_mask_x = value & 31;
    g.tw_mask_y = (value >> 5) & 31;
    g.tw_off_x = (value >> 10) & 31;
    g.tw_off_y = (value >> 15) & 31;
}

void sw_set_color_modulation(int32_t r, int32_t gg, int32_t b, int32_t raw) {
    g.mod_r = static_cast<uint8_t>(r & 255);
    g.mod_g = static_cast<uint8_t>(gg & 255);
    g.mod_b = static_cast<uint8_t>(b & 255);
    g.raw = raw;
}

// Applies to one primitive: draw_triangle disarms it afterwards, so it must be set again before
// the next triangle.
void sw_set_precise_triangle(int32_t armed, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                             int32_t x2, int32_t y2) {
    g.precise_armed = (armed != 0 && !g.faithful) ? 1 : 0;
    g.precise_x[0] = x0;
    g.precise_x[1] = x1;
    g.precise_x[2] = x2;
    g.precise_y[0] = y0;
    g.precise_y[1] = y1;
    g.precise_y[2] = y2;
}

void sw_set_perspective_triangle(int32_t enabled, float z0, float z1, float z2) {
    // Interpolated u * z is divided by interpolated z, so each z must be positive; a NaN fails
    // these comparisons too.
    const bool valid = enabled != 0 && z0 > 0.0f && z1 > 0.0f && z2 > 0.0f;
    g.persp_armed = (valid && !g.faithful) ? 1 : 0;
    g.z[0] = z0;
    g.z[1] = z1;
    g.z[2] = z2;
    // Counts valid requests, including those the faithful switch keeps from being armed.
    if (valid) ++g.persp_count;
}

int32_t sw_perspective_triangle_count(void) { return g.persp_count; }

void sw_set_draw_area(int32_t left, int32_t top, int32_t right, int32_t bottom) {
    g.area_l = sw::clamp_i(left, 0, sw::kVramW - 1);
    g.area_t = sw::clamp_i(top, 0, sw::kVramH - 1);
    g.area_r = sw::clamp_i(right, 0, sw::kVramW - 1);
    g.area_b = sw::clamp_i(bottom, 0, sw::kVramH - 1);
}

void sw_get_draw_area(int32_t* left, int32_t* top, int32_t* right, int32_t* bottom) {
    if (left) *left = g.area_l;
    if (top) *top = g.area_t;
    if (right) *right = g.area_r;
    if (bottom) *bottom = g.area_b;
}

// The offset is ignored and not stored, so it never shifts what is drawn here.
void sw_set_draw_offset(int32_t x, int32_t y) {
    (void)x;
    (void)y;
}

void sw_get_uv_limits(int32_t* u_lo, int32_t* v_lo, int32_t* u_hi, int32_t* v_hi) {
    if (u_lo) *u_lo = g.u_lo;
    if (v_lo) *v_lo = g.v_lo;
    if (u_hi) *u_hi = g.u_hi;
    if (v_hi) *v_hi = g.v_hi;
}

// set_dither, set_skip_field, set_depth_triangle, hd_texture_note,
// vram_upload_open and display_mode_changed are absent: this rasteriser never
// dithers, asks the GPU device for the skipped rows itself, and has no depth.
const RendererBackend SW_BACKEND = {
    "software",
    sw_renderer_init,
    sw_renderer_set_scale,
    sw_renderer_scale,
    sw_set_texture_filter,
    sw_texture_filter,
    sw_set_semi_transparency,
    sw_set_mask_bits,
    sw_set_texture_window,
    sw_set_color_modulation,
    sw_set_precise_triangle,
    sw_set_perspective_triangle,
    nullptr,  // set_dither
    nullptr,  // set_skip_field
    sw_fill_rect,
    sw_copy_rect,
    sw_draw_flat_triangle,
    sw_draw_gouraud_triangle,
    sw_draw_textured_triangle,
    sw_draw_shaded_textured_triangle,
    sw_draw_flat_rect,
    sw_draw_textured_rect,
    sw_draw_textured_rect_scaled,
    sw_draw_line,
    sw_draw_shaded_line,
    sw_render_display,
    sw_render_display_hires,
    sw_vram_write,
    sw_vram_read,
    sw_vram_transfer_in,
    sw_vram_transfer_out,
    sw_set_draw_area,
    sw_get_draw_area,
    sw_set_draw_offset,
    sw_wide_configure,
    sw_wide_set_view,
    sw_wide_set_target,
    sw_wide_disable_target,
    sw_wide_clear,
    sw_wide_clear_margins,
    sw_render_wide_display,
    sw_wide_dump_full,
    nullptr,  // set_depth_triangle
    nullptr,  // hd_texture_note
    nullptr,  // vram_upload_open
    sw_wide_feedback_rect,
    nullptr,  // display_mode_changed
};

}  // extern "C"
