// The Vulkan backend table: guest primitives become vertices of the
// geometry and textured batches; fills, single-pixel writes and transfers
// go through the software rasteriser (the authoritative CPU copy) and are
// queued for upload; VRAM-to-VRAM copies run on the GPU and in the CPU copy;
// every read is answered from the CPU copy after a read-back.
#include "render/vk_renderer.h"

#ifdef FENNREL_NO_VULKAN
// A build without the Vulkan renderer: no table (the front falls back) and
// entry points that do nothing.
extern "C" {
const RendererBackend* vk_backend_get(void) { return nullptr; }
void vk_renderer_prepare(uint16_t*, int32_t) {}
int32_t vk_renderer_set_internal_scale_live(int32_t) { return 0; }
int32_t vk_renderer_internal_scale_live_capable(void) { return 0; }
int32_t vk_renderer_init_context(SDL_Window*) { return 0; }
void vk_renderer_shutdown(void) {}
void vk_renderer_set_present_mode(int32_t) {}
int32_t vk_renderer_ready(void) { return 0; }
void vk_renderer_invalidate_swapchain(void) {}
void vk_renderer_set_display_aspect(int32_t, int32_t) {}
int32_t vk_renderer_present_vram(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) { return 0; }
int32_t vk_renderer_present_wide(int32_t, int32_t, int32_t, int32_t) { return 0; }
void vk_renderer_present_cpu(const uint32_t*, int32_t, int32_t, int32_t, int32_t) {}
void vk_renderer_present_blank(void) {}
// Writes an empty JSON array, which takes three bytes with its terminator; a smaller buffer is
// left alone. The result is the length without the terminator.
int32_t vk_perf_json(char* out, int32_t size, int32_t) {
    if (!out || size < 3) return 0;
    out[0] = '[', out[1] = ']', out[2] = 0;
    return 2;
}
void vk_perf_reset_for_tests(void) {}
void vk_perf_push_for_tests(void) {}
void vk_renderer_sync_cpu(void) {}
void vk_renderer_restage_vram_after_savestate(void) {}
}
#else

#include <algorithm>
#include <cmath>
#include <cstring>

#include "gpu/gpu_device.h"
#include "gpu/soft/sw_renderer.h"
#include "render/gl/gl_logic.h"
#include "render/vk/vk_device.h"
#include "render/vk/vk_internal.h"
#include "render/vk/vk_pipeline.h"
#include "render/vk/vk_rules.h"

using namespace vkr;

namespace {

// Push constants for the blit shaders, handed over byte for byte. The two pads bring the edges to
// offset 32. Left and top are inclusive, right and bottom exclusive, all in unscaled VRAM pixels,
// while the offsets are in internal pixels.
struct BlitConstants {
    float bias;
    int32_t pass, set_mask, divisor;
    int32_t off_x, off_y, pad0, pad1;
    int32_t left, top, right, bottom;
};
// Twelve fields of four bytes. A field added or resized here would shift what the shaders receive.
static_assert(sizeof(BlitConstants) == 48);

// Half an internal pixel less 1/64, in VRAM pixels: 0.484375 at scale 1 and 0.109375 at scale 4.
// It is worked out at each use because the scale can change while running.
float bias() { return 0.5f / float(g_vk.scale) - 0.015625f; }

// The precise and perspective settings serve one triangle. The triangle operations call this last,
// so that positions meant for one triangle do not move the vertices of the next.
void disarm() {
    g_vk.precise_armed = 0;
    g_vk.perspective_armed = 0;
}

// One 5-bit channel as 0..1; dividing by 31 makes the full value exactly 1, so 0x7C00 with shift
// 10 gives 1.0.
float c5(uint16_t c, int shift) { return float((c >> shift) & 31) / 31.0f; }

// Before every untextured draw: earlier uploads and textured work land
// first, and a batch of another blend or mask state is drawn.
void geometry_prepare() {
    flush_cpu_upload();
    flush_tex_batch();
    // -1 stands for opaque, which keeps it apart from the blend modes 0 to 3.
    const int32_t blend = g_vk.semi_enabled ? g_vk.semi_mode : -1;
    // Blend and mask state hold for a whole batch, so a change has to draw what is queued first.
    // Because the test is made here and not in the setters, a state that is changed and put back
    // between two draws costs no flush.
    if (g_vk.geo_count &&
        (g_vk.geo_mode != blend || g_vk.geo_set_mask != g_vk.set_mask || g_vk.geo_check_mask != g_vk.check_mask))
        flush_geometry();
    // An empty batch takes on the current state, and the vertices that follow rely on it until the
    // next flush.
    if (g_vk.geo_count == 0) {
        g_vk.geo_mode = blend;
        g_vk.geo_set_mask = g_vk.set_mask;
        g_vk.geo_check_mask = g_vk.check_mask;
    }
}

// Room for n more geometry vertices.
bool geo_room(uint32_t n) {
    // Vertices already handed to a draw lie below geo_first and stay there while the GPU may still
    // read them. A flush alone may therefore leave too little room, and the sync waits so that the
    // buffer can be used again. The last test tells the caller to drop a primitive that still does
    // not fit.
    if (g_vk.geo_first + g_vk.geo_count + n > kGeoCapacity) {
        flush_geometry();
        if (g_vk.geo_first >= kGeoCapacity - n + 1) vk_gpu_sync_internal();
    }
    return g_vk.geo_first + g_vk.geo_count + n <= kGeoCapacity;
}

// Keeps the whole-pixel bounds of the queued vertices. Floor and ceil keep a fractional vertex of
// a precise triangle inside: x = 10.25 widens the box to 10..11. When geo_box_valid is false the
// first vertex replaces the old box and does not grow it.
void box_grow(float x, float y) {
    const int32_t l = int32_t(std::floor(x)), t = int32_t(std::floor(y));
    const int32_t r = int32_t(std::ceil(x)), b = int32_t(std::ceil(y));
    if (!g_vk.geo_box_valid) {
        g_vk.geo_box = {l, t, r, b};
        g_vk.geo_box_valid = true;
        return;
    }
    g_vk.geo_box.left = std::min(g_vk.geo_box.left, l);
    g_vk.geo_box.top = std::min(g_vk.geo_box.top, t);
    g_vk.geo_box.right = std::max(g_vk.geo_box.right, r);
    g_vk.geo_box.bottom = std::max(g_vk.geo_box.bottom, b);
}

struct Rgb {
    float r, g, b;
};

// Appends one vertex straight into the mapped buffer without testing for space, so geo_room must
// have answered true for the whole primitive first. The mask bit goes along as the sixth float.
void put_geo(float x, float y, const Rgb& c) {
    float* v = reinterpret_cast<float*>(g_vk.geo_mapped + size_t(g_vk.geo_first + g_vk.geo_count) * kGeoVertexBytes);
    v[0] = x, v[1] = y, v[2] = c.r, v[3] = c.g, v[4] = c.b, v[5] = float(g_vk.geo_set_mask);
    ++g_vk.geo_count;
    box_grow(x, y);
}

// Does nothing without targets or a mapped buffer. Room is asked for all three vertices at once,
// so a flush cannot cut a triangle apart.
void tri3(const Rgb& c0, const Rgb& c1, const Rgb& c2, float x0, float y0, float x1, float y1, float x2, float y2) {
    if (!g_vk.targets_ready || !g_vk.geo_mapped) return;
    if (!geo_room(3)) return;
    put_geo(x0, y0, c0);
    put_geo(x1, y1, c1);
    put_geo(x2, y2, c2);
}

Rgb rgb555(uint16_t c) { return {c5(c, 0), c5(c, 5), c5(c, 10)}; }

// The armed sub-pixel positions replace the integer ones. They are matched by index alone, so the
// corners must come in the order given to vkb_set_precise_triangle.
void tri_positions(const int32_t xi[3], const int32_t yi[3], float xs[3], float ys[3]) {
    for (int i = 0; i < 3; ++i) {
        xs[i] = g_vk.precise_armed ? g_vk.precise_x[i] : float(xi[i]);
        ys[i] = g_vk.precise_armed ? g_vk.precise_y[i] : float(yi[i]);
    }
}

// Draws a line as a quad one pixel wide by moving both ends half a pixel along the normal. From
// (0,0) to (10,0), k is 0.05 and the normal (0, 0.5), so the quad covers y from -0.5 to 0.5. Each
// end keeps its colour across the width.
void line_quad(float x0, float y0, float x1, float y1, const Rgb& c0, const Rgb& c1) {
    if (!g_vk.targets_ready) return;
    const float dx = x1 - x0, dy = y1 - y0, len2 = dx * dx + dy * dy;
    float nx = 0.5f, ny = 0.5f;
    if (len2 > 0.0001f) {
        const float k = 0.5f / std::sqrt(len2);
        nx = -dy * k;
        ny = dx * k;
    }
    // Asking for both triangles up front means that the tri3 calls below find their space without
    // a flush between them.
    if (!geo_room(6)) return;
    tri3(c0, c1, c1, x0 + nx, y0 + ny, x1 + nx, y1 + ny, x1 - nx, y1 - ny);
    tri3(c0, c1, c0, x0 + nx, y0 + ny, x1 - nx, y1 - ny, x0 - nx, y0 - ny);
}

// ---- Textured -------------------------------------------------------------

struct TexVertex {
    // One vertex as it lies in the buffer, so the field order is the memory layout. Page, palette,
    // depth, raw flag and box repeat the same values in a triangle's three vertices; carrying them
    // here lets triangles with different textures share one batch.
    float x, y, u, v, r, g, b, a, page_x, page_y, clut_x, clut_y, depth, raw, box[4], q;
};
static_assert(sizeof(TexVertex) == kTexVertexBytes);

// Both rectangles are inclusive, hence the <=: columns 0..63 overlap 63..127 but not 64..127.
bool overlaps(const Rect& a, int32_t l, int32_t t, int32_t r, int32_t b) {
    return a.left <= r && l <= a.right && a.top <= b && t <= a.bottom;
}

// The sampling box of one axis (U or V) of an affine triangle.
void axis_box(const int32_t xs[3], const int32_t ys[3], int32_t s[3], int32_t* lo, int32_t* hi) {
    *lo = std::min({s[0], s[1], s[2]});
    *hi = std::max({s[0], s[1], s[2]});
    // Twice the signed area, in 64 bits because it multiplies coordinate differences. At zero the
    // triangle is degenerate, and the box stays the plain minimum and maximum.
    const int64_t a2 = int64_t(xs[1] - xs[0]) * (ys[2] - ys[0]) - int64_t(ys[1] - ys[0]) * (xs[2] - xs[0]);
    if (a2 == 0) return;
    // The slopes of s without the division: gx is minus a2 times the change per pixel in x, and gy
    // is a2 times the change per pixel in y.
    const int64_t gx = int64_t(s[0]) * (ys[2] - ys[1]) + int64_t(s[1]) * (ys[0] - ys[2]) + int64_t(s[2]) * (ys[1] - ys[0]);
    const int64_t gy = int64_t(s[0]) * (xs[2] - xs[1]) + int64_t(s[1]) * (xs[0] - xs[2]) + int64_t(s[2]) * (xs[1] - xs[0]);
    int64_t t = 0;
    // A direction exists when s follows one screen axis alone. If it changes along both, t stays 0
    // and the box keeps both ends.
    if (gx == 0) t = gy;
    else if (gy == 0) t = -gx;
    // Taking out the sign of a2 makes the result independent of winding: positive where s rises
    // along the screen axis, negative where it falls.
    const int64_t dir = a2 > 0 ? t : -t;
    if (dir == 0 || *lo >= *hi) {
        if (dir < 0) for (int i = 0; i < 3; ++i) ++s[i];
        return;
    }
    // The far corner's coordinate lies one past the last texel. With xs 0,16,0, ys 0,0,16 and s
    // 0,16,0, a2 is 256, gx -256 and gy 0, so dir is 256 and the box becomes 0..15.
    if (dir > 0) {
        --*hi;
    } else {
        // A mirrored axis drops the low end and moves the coordinates up by one. With s 16,0,16 on
        // the same corners dir is -256, the box becomes 1..16 and s 17,1,17, so pixel centres run
        // from 16.5 down to 1.5 and stay within the box.
        ++*lo;
        for (int i = 0; i < 3; ++i) ++s[i];
    }
}

// Queues one textured triangle for the triangle and rectangle operations alike. The sampling box
// is settled first, then other pending work goes out, then the page and palette are checked
// against recent drawing, and then the batch is flushed if its state or space does not suit. The
// vertices have to come after all of these, since each flush may end the batch.
void gpu_textured_triangle(const int32_t xs[3], const int32_t ys[3], const int32_t us_in[3], const int32_t vs_in[3],
                           const float colours[9], uint16_t page, int32_t clut_x, int32_t clut_y, int32_t raw,
                           int32_t blend, const int32_t* box_in) {
    if (!g_vk.targets_ready || !g_vk.tex_mapped) return;
    int32_t us[3] = {us_in[0], us_in[1], us_in[2]}, vs[3] = {vs_in[0], vs_in[1], vs_in[2]};
    int32_t box[4];
    // A box that is passed in is used as it stands, and the coordinates are left alone;
    // gpu_textured_rect has already adjusted both.
    if (box_in) {
        std::memcpy(box, box_in, sizeof box);
    } else if (g_vk.perspective_armed) {
        for (int a = 0; a < 2; ++a) {
            const int32_t* s = a ? vs : us;
            const int32_t lo = std::min({s[0], s[1], s[2]}), hi = std::max({s[0], s[1], s[2]});
            // Coordinates wrap at 256. 300 and 400 lie in the same block of 256, so the box is
            // 44..144; 250 and 260 straddle a border, so the whole range 0..255 is allowed.
            if ((lo ^ hi) < 256) box[a] = lo & 0xFF, box[a + 2] = hi & 0xFF;
            else box[a] = 0, box[a + 2] = 255;
        }
    } else {
        axis_box(xs, ys, us, &box[0], &box[2]);
        axis_box(xs, ys, vs, &box[1], &box[3]);
    }
    // Untextured work queued earlier must land below this triangle. geometry_prepare does the same
    // in the other direction, which keeps the drawing order across the two batches.
    flush_geometry();
    flush_cpu_upload();
    // Page 0x115 gives depth 2, px 320 and py 256. A depth field of 3 is handled as 2.
    int32_t depth = (page >> 7) & 3;
    if (depth == 3) depth = 2;
    const int32_t px = (page & 15) * 64, py = (page & 16) ? 256 : 0;
    // The pack rectangle takes in areas that textured triangles and copies have written. A
    // triangle that samples from there depends on that drawing, so the batch and the pack are
    // flushed before it is queued.
    if (g_vk.pack_valid) {
        // The page's width in VRAM columns of 16 bits: 256 texels take 64 columns at 4 bits, 128
        // at 8 bits and 256 at 16 bits.
        const int32_t words = depth == 0 ? 64 : depth == 1 ? 128 : 256;
        bool stale = overlaps(g_vk.pack, px, py, px + words - 1, py + 255);
        // With bit 8 clear the depth is 0 or 1 and colours come from a palette, one row of 16 or
        // 256 entries. Fresh drawing over that row matters as much as drawing over the page.
        if (!(page & 0x100)) {
            const int32_t n = depth == 0 ? 16 : 256;
            stale = stale || overlaps(g_vk.pack, clut_x, clut_y, clut_x + n - 1, clut_y);
        }
        if (stale) {
            flush_tex_batch();
            pack_flush();
        }
    }
    // A blended triangle does not join a batch, and nothing joins a blended one, so several
    // triangles gather only while they are opaque. The other tests cover state that holds for a
    // whole batch: mask bits, filter and texture window.
    if (g_vk.tex_count &&
        (blend >= 0 || g_vk.tex_mode != -1 || g_vk.tex_set_mask != g_vk.set_mask ||
         g_vk.tex_check_mask != g_vk.check_mask || g_vk.tex_filter != g_vk.filter ||
         g_vk.tex_tw_mask_x != g_vk.tw_mask_x || g_vk.tex_tw_mask_y != g_vk.tw_mask_y ||
         g_vk.tex_tw_off_x != g_vk.tw_off_x || g_vk.tex_tw_off_y != g_vk.tw_off_y))
        flush_tex_batch();
    // Three more vertices fit while first plus count is at most kTexCapacity - 3. As in geo_room,
    // a flush may not be enough, and the sync follows when the buffer's end is still too near.
    if (g_vk.tex_first + g_vk.tex_count >= kTexCapacity - 2) {
        flush_tex_batch();
        if (g_vk.tex_first >= kTexCapacity - 2) vk_gpu_sync_internal();
    }
    if (g_vk.tex_count == 0) {
        g_vk.tex_mode = blend;
        g_vk.tex_set_mask = g_vk.set_mask;
        g_vk.tex_check_mask = g_vk.check_mask;
        g_vk.tex_filter = g_vk.filter;
        g_vk.tex_tw_mask_x = g_vk.tw_mask_x;
        g_vk.tex_tw_mask_y = g_vk.tw_mask_y;
        g_vk.tex_tw_off_x = g_vk.tw_off_x;
        g_vk.tex_tw_off_y = g_vk.tw_off_y;
    }
    float fx[3], fy[3];
    tri_positions(xs, ys, fx, fy);
    for (int i = 0; i < 3; ++i) {
        TexVertex t{};
        t.x = fx[i], t.y = fy[i];
        t.u = float(us[i]), t.v = float(vs[i]);
        t.r = colours[i * 3], t.g = colours[i * 3 + 1], t.b = colours[i * 3 + 2], t.a = 1.0f;
        t.page_x = float(px), t.page_y = float(py);
        t.clut_x = float(clut_x), t.clut_y = float(clut_y);
        t.depth = float(depth);
        t.raw = float(raw);
        for (int k = 0; k < 4; ++k) t.box[k] = float(box[k]);
        // 0 marks a triangle without perspective. Armed weights are all above 0, so the two cases
        // cannot be mixed up.
        t.q = g_vk.perspective_armed ? g_vk.perspective_w[i] : 0.0f;
        std::memcpy(g_vk.tex_mapped + size_t(g_vk.tex_first + g_vk.tex_count) * kTexVertexBytes, &t, sizeof t);
        ++g_vk.tex_count;
    }
    // Precise positions can lie a fraction beyond the integer ones, so the touched area is taken
    // one pixel wider to the right and below.
    const int32_t extra = g_vk.precise_armed ? 1 : 0;
    Rect r{std::min({xs[0], xs[1], xs[2]}), std::min({ys[0], ys[1], ys[2]}), std::max({xs[0], xs[1], xs[2]}) + extra,
           std::max({ys[0], ys[1], ys[2]}) + extra};
    // Pixels outside the draw area would make later triangles flush for nothing, so they are cut
    // from the area. A triangle wholly outside leaves an inverted rectangle, which is not added to
    // the pack.
    r.left = std::max(r.left, g_vk.area_left);
    r.top = std::max(r.top, g_vk.area_top);
    r.right = std::min(r.right, g_vk.area_right);
    r.bottom = std::min(r.bottom, g_vk.area_bottom);
    if (r.left <= r.right && r.top <= r.bottom) pack_grow(r);
    g_vk.gpu_dirty = true;
}

// Draws a rectangle as two triangles that share the diagonal from top right to bottom left. Both
// get the same box, worked out from the full u and v ranges, so texels on either side of the
// diagonal obey the same limits. A width or height below 1 draws nothing.
void gpu_textured_rect(int32_t x, int32_t y, int32_t w, int32_t h, int32_t u0, int32_t v0, int32_t u1, int32_t v1,
                       uint16_t clut_x, uint16_t clut_y, uint16_t page, int32_t blend) {
    if (w < 1 || h < 1) return;
    const float m[3] = {float(g_vk.mod_r) / 255.0f, float(g_vk.mod_g) / 255.0f, float(g_vk.mod_b) / 255.0f};
    const float colours[9] = {m[0], m[1], m[2], m[0], m[1], m[2], m[0], m[1], m[2]};
    int32_t lim[4], shift_u = 0, shift_v = 0;
    glr::rect_uv_box(u0, u1, &lim[0], &lim[2], &shift_u);
    glr::rect_uv_box(v0, v1, &lim[1], &lim[3], &shift_v);
    // Both ends move by the same shift, so the texel step per pixel does not change.
    u0 += shift_u, u1 += shift_u;
    v0 += shift_v, v1 += shift_v;
    const int32_t xs1[3] = {x, x + w, x}, ys1[3] = {y, y, y + h};
    const int32_t us1[3] = {u0, u1, u0}, vs1[3] = {v0, v0, v1};
    const int32_t xs2[3] = {x + w, x, x + w}, ys2[3] = {y, y + h, y + h};
    const int32_t us2[3] = {u1, u0, u1}, vs2[3] = {v0, v1, v1};
    gpu_textured_triangle(xs1, ys1, us1, vs1, colours, page, clut_x, clut_y, g_vk.raw_texture, blend, lim);
    gpu_textured_triangle(xs2, ys2, us2, vs2, colours, page, clut_x, clut_y, g_vk.raw_texture, blend, lim);
}

int32_t blend_arg() { return g_vk.semi_enabled ? g_vk.semi_mode : -1; }

// ---- Table operations ------------------------------------------------------

void vkb_init(uint16_t* vram) {
    // The pointer is kept and shared with the software rasteriser, so both work on the same
    // memory, which must outlive their use of it.
    g_vk.cpu_vram = vram;
    sw_renderer_init(vram);
}
void vkb_set_scale(int32_t s) {
    // A scale outside 1 to kMaxScale is ignored and the old one stays. This stores the number and
    // builds no targets; a change while running goes through vk_renderer_set_internal_scale_live.
    if (s >= 1 && s <= kMaxScale) g_vk.scale = s;
}
int32_t vkb_scale() { return g_vk.scale; }
// No flush is needed: the batch remembers the filter it began with, and the next textured triangle
// compares the two.
void vkb_set_texture_filter(int32_t f) { g_vk.filter = f != 0; }
int32_t vkb_texture_filter() { return g_vk.filter; }
void vkb_set_semi_transparency(int32_t enabled, int32_t mode) {
    g_vk.semi_enabled = enabled != 0;
    g_vk.semi_mode = mode & 3;
}
void vkb_set_mask_bits(int32_t set, int32_t check) {
    g_vk.set_mask = set != 0;
    g_vk.check_mask = check != 0;
    // The CPU copy's VRAM-to-VRAM copies honour the mask bits too.
    sw_set_mask_bits(set, check);
}
// Four 5-bit fields from the lowest bit up: mask x, mask y, offset x, offset y. The word 0x20C41
// gives 1, 2, 3 and 4.
void vkb_set_texture_window(uint32_t word) {
    g_vk.tw_mask_x = int32_t(word & 31);
    g_vk.tw_mask_y = int32_t((word >> 5) & 31);
    g_vk.tw_off_x = int32_t((word >> 10) & 31);
    g_vk.tw_off_y = int32_t((word >> 15) & 31);
}
void vkb_set_color_modulation(int32_t r, int32_t g, int32_t b, int32_t raw) {
    g_vk.mod_r = r, g_vk.mod_g = g, g_vk.mod_b = b;
    g_vk.raw_texture = raw != 0;
}
// Positions are 16.16 fixed point, so 98304 becomes 1.5. Disabling leaves the old positions in
// place, and tri_positions ignores them while nothing is armed.
void vkb_set_precise_triangle(int32_t enable, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    g_vk.precise_armed = enable != 0;
    if (!g_vk.precise_armed) return;
    g_vk.precise_x[0] = float(x0) / 65536.0f, g_vk.precise_y[0] = float(y0) / 65536.0f;
    g_vk.precise_x[1] = float(x1) / 65536.0f, g_vk.precise_y[1] = float(y1) / 65536.0f;
    g_vk.precise_x[2] = float(x2) / 65536.0f, g_vk.precise_y[2] = float(y2) / 65536.0f;
}
void vkb_set_perspective_triangle(int32_t enable, float w0, float w1, float w2) {
    // One weight of 0 or less turns perspective off for the whole triangle, which is then drawn
    // with affine coordinates.
    g_vk.perspective_armed = enable != 0 && w0 > 0 && w1 > 0 && w2 > 0;
    g_vk.perspective_w[0] = w0, g_vk.perspective_w[1] = w1, g_vk.perspective_w[2] = w2;
    sw_set_perspective_triangle(enable, w0, w1, w2);
}

void vkb_fill_rect(int32_t x, int32_t y, int32_t w, int32_t h, uint16_t colour) {
    // The CPU copy is changed at once. The GPU image follows when the queued area is uploaded,
    // which the draw and copy operations trigger before they start.
    sw_fill_rect(x, y, w, h, colour);
    if (g_vk.ready) up_add_transfer(x, y, w, h);
}

void vkb_copy_rect(int32_t sx, int32_t sy, int32_t dx, int32_t dy, int32_t w, int32_t h) {
    if (w < 1 || h < 1 || !g_vk.ready) return;
    // Pending uploads and drawing may touch the source or the destination, so they go out before
    // the copy reads or writes either.
    flush_cpu_upload();
    flush_tex_batch();
    flush_geometry();
    if (!copy_clip(sx, sy, dx, dy, &w, &h)) return;
    auto& fn = g_vk.fn;
    const int32_t s = g_vk.scale;
    ++g_vk.counters[kCopy];
    // The copy takes two steps. The source area is first saved into copy_src and then drawn from
    // there into VRAM, because an image cannot normally be sampled while it is being rendered to.
    // Overlapping areas thus still read the old source pixels.
    VkCommandBuffer cmd = begin_oneshot();
    if (!cmd) return;  // no command buffer: the GPU copy is skipped
    img_to(cmd, g_vk.vram, g_vk.vram_layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    img_to(cmd, g_vk.copy_src, g_vk.copy_src_layout, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    VkImageCopy c{};
    c.srcSubresource = c.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    // The saved area keeps its VRAM position, so one set of coordinates serves both images.
    c.srcOffset = c.dstOffset = {sx * s, sy * s, 0};
    c.extent = {uint32_t(w * s), uint32_t(h * s), 1};
    fn.vkCmdCopyImage(cmd, g_vk.vram, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, g_vk.copy_src,
                      VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &c);
    g_vk.work_pending = true;
    ++g_vk.counters[kBlit];
    const int32_t check = g_vk.check_mask, set = g_vk.set_mask;
    // Two draws cover the same area, told apart by k.pass. Whether mask bits are checked and set
    // decides the stencil mode of each. Pipelines and the descriptor set are fetched before the
    // render pass opens.
    const VkPipeline first = get_pipeline(2, 0, check ? (set ? 2 : 1) : 0, 0);
    const VkPipeline second = get_pipeline(2, 0, check ? 2 : 0, 0);
    const VkDescriptorSet dset = next_blit_set(g_vk.copy_src_view);
    cmd = begin_oneshot();
    if (!cmd) return;
    img_to(cmd, g_vk.copy_src, g_vk.copy_src_layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    open_pass(cmd, g_vk.vram, g_vk.vram_layout, g_vk.depth, g_vk.framebuffer, kVramWidth * uint32_t(s),
              kVramHeight * uint32_t(s));
    const VkRect2D sc{{dx * s, dy * s}, {uint32_t(w * s), uint32_t(h * s)}};
    fn.vkCmdSetScissor(cmd, 0, 1, &sc);
    fn.vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, g_vk.pl_blit, 0, 1, &dset, 0, nullptr);
    // The offsets lead from a destination pixel back to its source. At scale 2, sx = 100 and dx =
    // 300 give -400, so internal pixel 600 reads 200, which is 100 * 2.
    BlitConstants k{bias(), 1, set, 1, s * (sx - dx), s * (sy - dy), 0, 0, dx, dy, dx + w, dy + h};
    const VkShaderStageFlags st = VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT;
    // A pipeline that cannot be built skips its draw (get_pipeline reports it).
    if (first) {
        fn.vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, first);
        fn.vkCmdSetStencilReference(cmd, VK_STENCIL_FACE_FRONT_AND_BACK, check ? 0 : uint32_t(set));
        fn.vkCmdPushConstants(cmd, g_vk.pl_blit, st, 0, sizeof k, &k);
        fn.vkCmdDraw(cmd, 6, 1, 0, 0);
    }
    if (second) {
        k.pass = 2;
        fn.vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, second);
        fn.vkCmdSetStencilReference(cmd, VK_STENCIL_FACE_FRONT_AND_BACK, check ? 0 : 1);
        fn.vkCmdPushConstants(cmd, g_vk.pl_blit, st, 0, sizeof k, &k);
        fn.vkCmdDraw(cmd, 6, 1, 0, 0);
    }
    fn.vkCmdEndRenderPass(cmd);
    img_to(cmd, g_vk.vram, g_vk.vram_layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    g_vk.work_pending = true;
    g_vk.gpu_dirty = true;
    // Rect edges are inclusive, hence the - 1. A later triangle that samples the copied area then
    // flushes first.
    pack_grow(Rect{dx, dy, dx + w - 1, dy + h - 1});
    // The CPU copy follows by the software rasteriser's own copy: it honours
    // the mask bits and copies overlapping areas without smearing.
    if (g_vk.cpu_vram) sw_copy_rect(sx, sy, dx, dy, w, h);
}

// geometry_prepare comes first because it may flush and set the batch state that put_geo writes
// into the vertices. disarm comes last because tri_positions still needs the armed positions.
void vkb_draw_flat_triangle(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint16_t colour) {
    geometry_prepare();
    const int32_t xi[3] = {x0, x1, x2}, yi[3] = {y0, y1, y2};
    float xs[3], ys[3];
    tri_positions(xi, yi, xs, ys);
    const Rgb c = rgb555(colour);
    tri3(c, c, c, xs[0], ys[0], xs[1], ys[1], xs[2], ys[2]);
    disarm();
}

void vkb_draw_gouraud_triangle(int32_t x0, int32_t y0, uint16_t c0, int32_t x1, int32_t y1, uint16_t c1, int32_t x2,
                               int32_t y2, uint16_t c2) {
    geometry_prepare();
    const int32_t xi[3] = {x0, x1, x2}, yi[3] = {y0, y1, y2};
    float xs[3], ys[3];
    tri_positions(xi, yi, xs, ys);
    // One colour per corner is the difference from the flat triangle; the colours are blended
    // across the surface between the corners.
    tri3(rgb555(c0), rgb555(c1), rgb555(c2), xs[0], ys[0], xs[1], ys[1], xs[2], ys[2]);
    disarm();
}

void vkb_draw_textured_triangle(int32_t x0, int32_t y0, int32_t u0, int32_t v0, int32_t x1, int32_t y1, int32_t u1,
                                int32_t v1, int32_t x2, int32_t y2, int32_t u2, int32_t v2, uint16_t clut_x,
                                uint16_t clut_y, uint16_t page) {
    // The modulation colour is the same at the three corners, with 255 mapped to 1.0. The raw flag
    // comes from the stored state, whereas the shaded version takes it as an argument.
    const float m[3] = {float(g_vk.mod_r) / 255.0f, float(g_vk.mod_g) / 255.0f, float(g_vk.mod_b) / 255.0f};
    const float colours[9] = {m[0], m[1], m[2], m[0], m[1], m[2], m[0], m[1], m[2]};
    const int32_t xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2}, us[3] = {u0, u1, u2}, vs[3] = {v0, v1, v2};
    gpu_textured_triangle(xs, ys, us, vs, colours, page, clut_x, clut_y, g_vk.raw_texture, blend_arg(), nullptr);
    disarm();
}

void vkb_draw_shaded_textured_triangle(int32_t x0, int32_t y0, int32_t u0, int32_t v0, uint32_t c0, int32_t x1,
                                       int32_t y1, int32_t u1, int32_t v1, uint32_t c1, int32_t x2, int32_t y2,
                                       int32_t u2, int32_t v2, uint32_t c2, uint16_t clut_x, uint16_t clut_y,
                                       uint16_t page, int32_t raw) {
    float colours[9];
    const uint32_t cs[3] = {c0, c1, c2};
    // Each colour holds red in its low byte, then green, then blue: 0x0000FF gives 1, 0, 0.
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 3; ++k) colours[i * 3 + k] = float((cs[i] >> (8 * k)) & 0xFF) / 255.0f;
    const int32_t xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2}, us[3] = {u0, u1, u2}, vs[3] = {v0, v1, v2};
    gpu_textured_triangle(xs, ys, us, vs, colours, page, clut_x, clut_y, raw, blend_arg(), nullptr);
    disarm();
}

// A valid index is not enough: the slot must also hold an image, since surfaces can be freed while
// wide_active still names their slot.
bool wide_slot_active() {
    return g_vk.wide_active >= 0 && g_vk.wide_active < kWideSlots && g_vk.wide[g_vk.wide_active].color;
}

// A flat rectangle that covers the whole unwidened picture (a clear of the
// game's backdrop) spans the whole widescreen surface, margins included:
// six vertices drawn at once into the active surface only.
void wide_full_width_rect(int32_t y, int32_t h, const Rgb& c) {
    // Draws the rectangle that vkb_draw_flat_rect queued for VRAM, so the vertices written below
    // belong to the widescreen surface alone. This happens before the early returns, so the VRAM
    // part does not depend on them.
    flush_geometry();
    if (!wide_slot_active() || !g_vk.targets_ready || !g_vk.geo_mapped) return;
    if (!geo_room(6)) return;
    const float W = float(g_vk.wide_width), fy = float(y), fh = float(y + h);
    // The index of the first new vertex is taken now, because the counters move on before the draw
    // is recorded.
    const uint32_t first = g_vk.geo_first + g_vk.geo_count;
    put_geo(0, fy, c);
    put_geo(W, fy, c);
    put_geo(W, fh, c);
    put_geo(0, fy, c);
    put_geo(W, fh, c);
    put_geo(0, fh, c);
    // Consumed at once: they are drawn here, not by the next batch.
    g_vk.geo_count = 0;
    // The recorded draw still reads these six vertices, so the next batch has to start behind
    // them.
    g_vk.geo_first = first + 6;
    g_vk.geo_box_valid = false;
    VkCommandBuffer cmd = begin_oneshot();
    if (!cmd) return;  // no command buffer: the surface's copy of the rectangle is skipped
    const DrawState d = geometry_draw(g_vk.semi_enabled ? g_vk.semi_mode : -1, g_vk.check_mask, g_vk.set_mask);
    const VkPipeline p = get_pipeline(d.kind, d.blend_type, d.stencil_mode, d.colour_off);
    wide_pass_begin(cmd);
    if (p) {
        auto& fn = g_vk.fn;
        fn.vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, p);
        fn.vkCmdSetStencilReference(cmd, VK_STENCIL_FACE_FRONT_AND_BACK, d.reference);
        const GeoPush push{bias(), 0.0f, W / 2.0f};
        fn.vkCmdPushConstants(cmd, g_vk.pl_geo, VK_SHADER_STAGE_VERTEX_BIT, 0, sizeof push, &push);
        const VkDeviceSize offset = 0;
        fn.vkCmdBindVertexBuffers(cmd, 0, 1, &g_vk.geo_buffer, &offset);
        // The buffer is bound at offset 0, so first counts from the buffer's start.
        fn.vkCmdDraw(cmd, 6, 1, first, 0);
    }
    // The pass was opened whether or not a pipeline was found, so it is ended in both cases.
    g_vk.fn.vkCmdEndRenderPass(cmd);
    g_vk.work_pending = true;
}

void vkb_draw_flat_rect(int32_t x, int32_t y, int32_t w, int32_t h, uint16_t colour) {
    // The width of the unwidened picture: a surface 428 wide with 54 on each side leaves 320. The
    // rectangle must reach from wide_target to that far edge, and the sums are made in 64 bits so
    // that large values cannot overflow.
    const int32_t centre = g_vk.wide_width - 2 * g_vk.wide_side;
    const bool full_width = wide_slot_active() && centre >= 1 && x <= g_vk.wide_target &&
                            int64_t(x) + w >= int64_t(g_vk.wide_target) + centre;
    // Anything still queued would fall under skip_wide as well and be missing from the surface, so
    // it is drawn before the flag is set.
    if (full_width) {
        flush_tex_batch();
        flush_geometry();
    }
    geometry_prepare();
    // Keeps this batch off the widescreen surface, where wide_full_width_rect draws its own, wider
    // rectangle.
    if (full_width) g_vk.skip_wide = true;
    const Rgb c = rgb555(colour);
    const float fx = float(x), fy = float(y), fw = float(x + w), fh = float(y + h);
    tri3(c, c, c, fx, fy, fw, fy, fw, fh);
    tri3(c, c, c, fx, fy, fw, fh, fx, fh);
    if (full_width) wide_full_width_rect(y, h, c);
}

void vkb_draw_textured_rect(int32_t x, int32_t y, int32_t w, int32_t h, int32_t u, int32_t v, uint16_t clut_x,
                            uint16_t clut_y, uint16_t page) {
    // One texel per pixel: the end coordinates are the start plus the size, and lie one past the
    // last texel.
    gpu_textured_rect(x, y, w, h, u, v, u + w, v + h, clut_x, clut_y, page, blend_arg());
}

void vkb_draw_textured_rect_scaled(int32_t x, int32_t y, int32_t w, int32_t h, int32_t u0, int32_t v0, int32_t u1,
                                   int32_t v1, uint16_t clut_x, uint16_t clut_y, uint16_t page) {
    gpu_textured_rect(x, y, w, h, u0, v0, u1, v1, clut_x, clut_y, page, blend_arg());
}

void vkb_draw_line(int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint16_t colour) {
    geometry_prepare();
    const Rgb c = rgb555(colour);
    line_quad(float(x0), float(y0), float(x1), float(y1), c, c);
}

void vkb_draw_shaded_line(int32_t x0, int32_t y0, uint16_t c0, int32_t x1, int32_t y1, uint16_t c1) {
    geometry_prepare();
    line_quad(float(x0), float(y0), float(x1), float(y1), rgb555(c0), rgb555(c1));
}

// ---- Widescreen surfaces ----------------------------------------------------

// The surface for a target: the slot that holds it, else a free slot made
// for it (cleared to transparent black, stencil 0); -1 when none can be had.
int32_t wide_surf_for(int32_t target) {
    if (g_vk.wide_width <= 0 || !g_vk.targets_ready) return -1;
    // Surfaces are found by target, so returning to an earlier target goes on with the picture
    // already drawn there.
    for (int32_t i = 0; i < kWideSlots; ++i)
        if (g_vk.wide[i].color && g_vk.wide[i].key == target) return i;
    int32_t i = 0;
    while (i < kWideSlots && g_vk.wide[i].color) ++i;
    // With all slots taken no surface is evicted; the caller gets -1 and goes without one.
    if (i == kWideSlots) return -1;
    WideSlot& slot = g_vk.wide[i];
    auto& fn = g_vk.fn;
    // A surface has its own width but VRAM's height, both at the internal scale, so a change of
    // scale calls for new images.
    const uint32_t w = uint32_t(g_vk.wide_width) * uint32_t(g_vk.scale), h = kVramHeight * uint32_t(g_vk.scale);
    // What was made before a failure goes again, and the slot stays free.
    const auto undo = [&] {
        // The framebuffer goes before its views, a view before its image and an image before its
        // memory. Handles not made yet are skipped, so this serves a failure at any of the steps
        // below.
        if (slot.framebuffer) fn.vkDestroyFramebuffer(g_vk.device, slot.framebuffer, nullptr);
        if (slot.color_view) fn.vkDestroyImageView(g_vk.device, slot.color_view, nullptr);
        if (slot.color) fn.vkDestroyImage(g_vk.device, slot.color, nullptr);
        if (slot.color_memory) fn.vkFreeMemory(g_vk.device, slot.color_memory, nullptr);
        if (slot.depth_view) fn.vkDestroyImageView(g_vk.device, slot.depth_view, nullptr);
        if (slot.depth) fn.vkDestroyImage(g_vk.device, slot.depth, nullptr);
        if (slot.depth_memory) fn.vkFreeMemory(g_vk.device, slot.depth_memory, nullptr);
        slot = WideSlot{};
        slot.key = -1;
        slot.layout = VK_IMAGE_LAYOUT_UNDEFINED;
        return -1;
    };
    // The transfer source use is for the read-back in vkb_render_wide_display, the attachment use
    // for drawing and for wide_clear_rows.
    if (!make_image(VK_FORMAT_R8G8B8A8_UNORM, w, h,
                    VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT |
                        VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT,
                    VK_IMAGE_ASPECT_COLOR_BIT, &slot.color, &slot.color_memory, &slot.color_view))
        return undo();
    if (!make_image(g_vk.depth_format, w, h,
                    VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT,
                    VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT, &slot.depth, &slot.depth_memory,
                    &slot.depth_view))
        return undo();
    const VkImageView views[2] = {slot.color_view, slot.depth_view};
    VkFramebufferCreateInfo fb{};
    fb.sType = VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO;
    fb.renderPass = g_vk.render_pass;
    fb.attachmentCount = 2;
    fb.pAttachments = views;
    fb.width = w;
    fb.height = h;
    fb.layers = 1;
    if (fn.vkCreateFramebuffer(g_vk.device, &fb, nullptr, &slot.framebuffer) != VK_SUCCESS) {
        // A failed create leaves the handle undefined, and undo must not try to destroy it.
        slot.framebuffer = VK_NULL_HANDLE;
        return undo();
    }
    VkCommandBuffer cmd = begin_oneshot();
    if (!cmd) return undo();  // a surface that cannot be cleared is not offered
    // The new image holds nothing worth keeping, and the undefined layout lets the first
    // transition discard it.
    slot.layout = VK_IMAGE_LAYOUT_UNDEFINED;
    clear_target(cmd, slot.color, slot.layout, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, slot.depth);
    g_vk.work_pending = true;
    // The key is set last, so a lookup by target cannot find a half-made surface.
    slot.key = target;
    return i;
}

void vkb_wide_configure(int32_t width, int32_t side) {
    if (!g_vk.targets_ready) return;
    if (width == g_vk.wide_width && side == g_vk.wide_side) return;
    // Queued vertices belong to the surfaces and margins as they are now, so they are drawn before
    // those change.
    flush_tex_batch();
    flush_geometry();
    if (width < 1) {
        wide_free_all();
        g_vk.wide_width = g_vk.wide_side = 0;
        return;
    }
    // A new width needs new images. A new side alone moves the margins within the ones that exist,
    // and their contents stay.
    if (width != g_vk.wide_width) wide_free_all();
    g_vk.wide_width = width;
    g_vk.wide_side = side;
}

void vkb_wide_set_view(int32_t enabled, int32_t offset, int32_t left, int32_t right) {
    // With the view off, the other values become 0, so that repeated calls to disable it compare
    // equal below and do not break up batches.
    if (!enabled) offset = left = right = 0;
    enabled = enabled != 0;
    if (enabled == g_vk.view_enabled && offset == g_vk.view_offset && left == g_vk.view_left &&
        right == g_vk.view_right)
        return;
    // The view applies when a batch is drawn, so vertices queued under the old view go out first.
    flush_tex_batch();
    flush_geometry();
    g_vk.view_enabled = enabled;
    g_vk.view_offset = offset;
    g_vk.view_left = left;
    g_vk.view_right = right;
}

void vkb_wide_set_target(int32_t target) {
    if (!g_vk.targets_ready) {
        g_vk.wide_active = -1;
        return;
    }
    // The target is already active with a live image, so the batches can go on growing without a
    // flush.
    if (wide_slot_active() && g_vk.wide[g_vk.wide_active].key == target) {
        g_vk.wide_target = target;
        return;
    }
    flush_tex_batch();
    flush_geometry();
    // This may be -1 when no surface can be had. Drawing then goes to VRAM alone, while
    // wide_target still records the request.
    g_vk.wide_active = wide_surf_for(target);
    g_vk.wide_target = target;
}

void vkb_wide_disable_target() {
    if (g_vk.wide_active < 0) return;
    // Queued drawing was meant for the surface too, so it goes out while the surface is still
    // active.
    flush_tex_batch();
    flush_geometry();
    g_vk.wide_active = -1;
}

// Clears rows of a target's surface: the whole width, or the margins
// `sides` names (bit 0 left, bit 1 right) when `margins` is set.
void wide_clear_rows(int32_t target, int32_t y, int32_t height, uint16_t colour, bool margins, int32_t sides) {
    if (!g_vk.targets_ready || g_vk.wide_width <= 0) return;
    if (margins && g_vk.wide_side <= 0) return;
    // Earlier drawing must be under the clear; drawn later, it would show on top of it.
    flush_tex_batch();
    flush_geometry();
    const int32_t i = wide_surf_for(target);
    if (i < 0) return;
    ++g_vk.counters[kWclr];
    const int32_t s = g_vk.scale, ww = g_vk.wide_width * s, side = g_vk.wide_side * s;
    // Rows are cut to the surface at the internal scale: y = -8 with height 16 at scale 2 gives
    // rows 0 to 16, the end being exclusive.
    const int32_t first = std::max(y * s, 0), end = std::min((y + height) * s, int32_t(kVramHeight) * s);
    if (first >= end) return;
    // The margins must leave a centre between them. Otherwise the two rectangles would meet or
    // overlap and the clear would take the whole width.
    if (margins && !(2 * side < ww)) return;
    VkClearRect rects[2] = {};
    uint32_t n = 0;
    const auto add = [&](int32_t x, int32_t w) {
        rects[n].rect = {{x, first}, {uint32_t(w), uint32_t(end - first)}};
        rects[n].baseArrayLayer = 0;
        rects[n].layerCount = 1;
        ++n;
    };
    if (!margins) {
        add(0, ww);
    } else {
        if (sides & 1) add(0, side);
        if (sides & 2) add(ww - side, side);
    }
    // Vulkan does not accept a clear with no rectangles, and with neither side bit set there is
    // nothing to do.
    if (n == 0) return;
    VkCommandBuffer cmd = begin_oneshot();
    if (!cmd) return;  // no command buffer: the clear is skipped
    WideSlot& slot = g_vk.wide[i];
    auto& fn = g_vk.fn;
    img_to(cmd, slot.color, slot.layout, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
    VkImageMemoryBarrier cb{};
    cb.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
    cb.srcAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
    cb.dstAccessMask = VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
    // Old and new layout are the same, so this barrier only sets an order: colour writes made
    // earlier finish before this pass reads or writes the image.
    cb.oldLayout = cb.newLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    cb.srcQueueFamilyIndex = cb.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    cb.image = slot.color;
    cb.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    fn.vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
                            VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, 0, 0, nullptr, 0, nullptr, 1, &cb);
    VkRenderPassBeginInfo rb{};
    rb.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
    rb.renderPass = g_vk.render_pass;
    rb.framebuffer = slot.framebuffer;
    rb.renderArea = {{0, 0}, {uint32_t(ww), kVramHeight * uint32_t(s)}};
    fn.vkCmdBeginRenderPass(cmd, &rb, VK_SUBPASS_CONTENTS_INLINE);
    VkClearAttachment att[2] = {};
    att[0].aspectMask = VK_IMAGE_ASPECT_COLOR_BIT;
    att[0].colorAttachment = 0;
    att[0].clearValue.color.float32[0] = c5(colour, 0);
    att[0].clearValue.color.float32[1] = c5(colour, 5);
    att[0].clearValue.color.float32[2] = c5(colour, 10);
    // Bit 15 is the mask bit. It is kept twice, in alpha for reading back and in the stencil for
    // mask checks, so both are cleared together: 0x801F gives red 1.0, alpha 1.0 and stencil 1.
    att[0].clearValue.color.float32[3] = (colour & 0x8000) ? 1.0f : 0.0f;
    att[1].aspectMask = VK_IMAGE_ASPECT_STENCIL_BIT;
    att[1].clearValue.depthStencil = {0.0f, uint32_t(colour >> 15)};
    // vkCmdClearAttachments takes rectangles and works inside a render pass, which is why a pass
    // is opened although nothing is drawn.
    fn.vkCmdClearAttachments(cmd, 2, att, n, rects);
    fn.vkCmdEndRenderPass(cmd);
    g_vk.work_pending = true;
}

void vkb_wide_clear(int32_t target, int32_t y, int32_t height, uint16_t colour) {
    wide_clear_rows(target, y, height, colour, false, 0);
}

void vkb_wide_clear_margins(int32_t target, int32_t y, int32_t height, uint16_t colour, int32_t sides) {
    wide_clear_rows(target, y, height, colour, true, sides);
}

// Rows of a target's surface at the internal scale, as 0xFFRRGGBB; the
// pixels written (width x rows), 0 when there is no such surface.
int32_t vkb_render_wide_display(uint32_t* dst, int32_t stride, int32_t target, int32_t y, int32_t height) {
    if (!g_vk.targets_ready || g_vk.wide_width <= 0 || !dst) return 0;
    // A lookup without creation, unlike wide_surf_for: a surface made just for reading would show
    // an empty picture.
    int32_t i = 0;
    while (i < kWideSlots && !(g_vk.wide[i].color && g_vk.wide[i].key == target)) ++i;
    if (i == kWideSlots) return 0;
    // The picture must hold everything queued so far, so uploads and both batches go out before
    // the copy is recorded.
    flush_cpu_upload();
    flush_tex_batch();
    flush_geometry();
    const int32_t s = g_vk.scale;
    const int32_t first = std::max(y * s, 0);
    const int32_t rows = std::min(height * s, int32_t(kVramHeight) * s - first);
    if (rows <= 0) return 0;
    const int32_t width = g_vk.wide_width * s;
    VkBuffer buffer = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    void* mapped = nullptr;
    // Four bytes per pixel, rows packed without padding. The buffer belongs to this call, so each
    // way out from here releases it.
    if (!make_staging(uint64_t(width) * 4 * uint64_t(rows), &buffer, &memory, &mapped)) return 0;
    VkCommandBuffer cmd = begin_oneshot();
    if (!cmd) {
        staging_release(buffer, memory);
        return 0;
    }
    WideSlot& slot = g_vk.wide[i];
    img_to(cmd, slot.color, slot.layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    VkBufferImageCopy r{};
    r.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    r.imageOffset = {0, first, 0};
    r.imageExtent = {uint32_t(width), uint32_t(rows), 1};
    g_vk.fn.vkCmdCopyImageToBuffer(cmd, slot.color, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, buffer, 1, &r);
    img_to(cmd, slot.color, slot.layout, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
    g_vk.work_pending = true;
    // Waits for the copy to finish. The mapped memory holds no valid pixels before that, and the
    // buffer may not be released while the GPU uses it.
    vk_gpu_sync_internal();
    const uint8_t* src = static_cast<const uint8_t*>(mapped);
    for (int32_t row = 0; row < rows; ++row) {
        // stride counts bytes, not pixels, and may be larger than a row, hence the byte pointer.
        uint32_t* out = reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(dst) + size_t(row) * size_t(stride));
        const uint8_t* in = src + size_t(row) * size_t(width) * 4;
        // The image stores red, green, blue, alpha bytes. Alpha carries the mask bit and is
        // replaced by 0xFF, so the result is opaque.
        for (int32_t x = 0; x < width; ++x)
            out[x] = 0xFF000000u | uint32_t(in[x * 4]) << 16 | uint32_t(in[x * 4 + 1]) << 8 | uint32_t(in[x * 4 + 2]);
    }
    staging_release(buffer, memory);
    return width * rows;
}

int32_t vkb_render_display(uint32_t* out, int32_t stride, int32_t x, int32_t y, int32_t w, int32_t h) {
    // Brings GPU drawing back into the CPU copy first; the software picture would otherwise lack
    // it.
    ensure_cpu();
    return sw_render_display(out, stride, x, y, w, h);
}

// The display area at the internal scale, read from the GPU's VRAM image
// (rows of `stride` bytes, 0xFFRRGGBB); at 1x, or for an area that wraps
// around VRAM's edges, the software copy's picture.
int32_t vkb_render_display_hires(uint32_t* out, int32_t stride, int32_t x, int32_t y, int32_t w, int32_t h) {
    const int32_t s = g_vk.scale;
    // A direct read-back needs the whole area inside VRAM and a stride that holds a scaled row:
    // 320 pixels at scale 4 need at least 5120 bytes. If a condition or a step below fails, the
    // software path at the end takes over.
    if (s >= 2 && g_vk.targets_ready && out && x >= 0 && y >= 0 && w > 0 && h > 0 && x + w <= int32_t(kVramWidth) &&
        y + h <= int32_t(kVramHeight) && stride >= w * s * 4) {
        flush_cpu_upload();
        flush_tex_batch();
        flush_geometry();
        const int32_t width = w * s, rows = h * s;
        VkBuffer buffer = VK_NULL_HANDLE;
        VkDeviceMemory memory = VK_NULL_HANDLE;
        void* mapped = nullptr;
        if (make_staging(uint64_t(width) * 4 * uint64_t(rows), &buffer, &memory, &mapped)) {
            VkCommandBuffer cmd = begin_oneshot();
            if (cmd) {
                img_to(cmd, g_vk.vram, g_vk.vram_layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
                VkBufferImageCopy r{};
                r.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
                r.imageOffset = {x * s, y * s, 0};
                r.imageExtent = {uint32_t(width), uint32_t(rows), 1};
                g_vk.fn.vkCmdCopyImageToBuffer(cmd, g_vk.vram, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, buffer, 1, &r);
                g_vk.work_pending = true;
                // The pixels may be read, and the buffer released, only once the GPU has finished
                // the copy.
                vk_gpu_sync_internal();
                const uint8_t* src = static_cast<const uint8_t*>(mapped);
                for (int32_t row = 0; row < rows; ++row) {
                    uint32_t* o =
                        reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(out) + size_t(row) * size_t(stride));
                    const uint8_t* in = src + size_t(row) * size_t(width) * 4;
                    for (int32_t i = 0; i < width; ++i)
                        o[i] = 0xFF000000u | uint32_t(in[i * 4]) << 16 | uint32_t(in[i * 4 + 1]) << 8 |
                               uint32_t(in[i * 4 + 2]);
                }
                staging_release(buffer, memory);
                return width * rows;
            }
            staging_release(buffer, memory);
        }
    }
    ensure_cpu();
    return sw_render_display_hires(out, stride, x, y, w, h);
}

// Entering or leaving 24-bit display mode empties the upload list; leaving
// it also resets the GPU core's 24-bit upload span. Answers the mode.
int32_t depth24_note() {
    const int32_t d = gpu_display_is_depth24() ? 1 : 0;
    // The comparison with the last known mode makes the reset happen once per change and not at
    // each write.
    if (d != g_vk.last_depth24) {
        upload_list_clear();
        if (!d) gpu_depth24_upload_span_reset();
    }
    g_vk.last_depth24 = d;
    return d;
}

void vkb_vram_write(int32_t x, int32_t y, uint16_t pixel) {
    sw_vram_write(x, y, pixel);
    if (!g_vk.ready) return;
    depth24_note();
    // Coordinates wrap like the software write's target in VRAM, and equal edges make a rectangle
    // of one pixel, since edges are inclusive.
    up_add(x & 1023, y & 511, x & 1023, y & 511);
}

uint16_t vkb_vram_read(int32_t x, int32_t y) {
    ensure_cpu();
    if (!g_vk.cpu_vram) return 0;
    // Wraps at VRAM's edges, so x = 1030 reads column 6. ensure_cpu has to come first, or drawing
    // done on the GPU would be missed.
    return g_vk.cpu_vram[size_t(y & 511) * kVramWidth + size_t(x & 1023)];
}

void vkb_vram_transfer_in(int32_t x, int32_t y, int32_t w, int32_t h, const uint16_t* pixels) {
    // The CPU copy gets the pixels in every case; the rest decides whether the GPU image needs
    // them too.
    sw_vram_transfer_in(x, y, w, h, pixels);
    if (!g_vk.ready) return;
    if (!depth24_note()) {
        up_add_transfer(x, y, w, h);
        return;
    }
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    // A full frame of 24-bit video is shown from the CPU copy, so queuing it would cost an upload
    // that the display does not use.
    if (depth24_full_frame(x, y, w, h, info.display_x, info.display_y, info.width, info.height)) return;
    up_add_transfer(x, y, w, h);
}

void vkb_vram_transfer_out(int32_t x, int32_t y, int32_t w, int32_t h, uint16_t* buffer) {
    ensure_cpu();
    if (w <= 0 || h <= 0) return;
    // Without VRAM the buffer is filled with zeros, two bytes per pixel, so the caller does not
    // read stale memory.
    if (!g_vk.cpu_vram) {
        std::memset(buffer, 0, size_t(w) * size_t(h) * 2);
        return;
    }
    // Each pixel wraps on its own, so an area across the right or bottom edge goes on at the
    // opposite side. The output is packed at w pixels per row.
    for (int32_t r = 0; r < h; ++r)
        for (int32_t c = 0; c < w; ++c)
            buffer[size_t(r) * size_t(w) + size_t(c)] =
                g_vk.cpu_vram[size_t((y + r) & 511) * kVramWidth + size_t((x + c) & 1023)];
}

void vkb_set_draw_area(int32_t left, int32_t top, int32_t right, int32_t bottom) {
    // The draw area applies when a batch is drawn, so vertices queued under the old one go out
    // first. Setting the same area again keeps the batch. The edges are inclusive.
    if (left != g_vk.area_left || top != g_vk.area_top || right != g_vk.area_right || bottom != g_vk.area_bottom) {
        flush_tex_batch();
        flush_geometry();
    }
    g_vk.area_left = left, g_vk.area_top = top, g_vk.area_right = right, g_vk.area_bottom = bottom;
}

void vkb_get_draw_area(int32_t* left, int32_t* top, int32_t* right, int32_t* bottom) {
    if (left) *left = g_vk.area_left;
    if (top) *top = g_vk.area_top;
    if (right) *right = g_vk.area_right;
    if (bottom) *bottom = g_vk.area_bottom;
}

void vkb_set_draw_offset(int32_t, int32_t) {}

// Filled once by the lambda when the program starts. The table begins zeroed, so an operation not
// assigned here stays null.
const RendererBackend VK_BACKEND = [] {
    RendererBackend b{};
    b.name = "vulkan";
    b.init = vkb_init;
    b.set_scale = vkb_set_scale;
    b.scale = vkb_scale;
    b.set_texture_filter = vkb_set_texture_filter;
    b.texture_filter = vkb_texture_filter;
    b.set_semi_transparency = vkb_set_semi_transparency;
    b.set_mask_bits = vkb_set_mask_bits;
    b.set_texture_window = vkb_set_texture_window;
    b.set_color_modulation = vkb_set_color_modulation;
    b.set_precise_triangle = vkb_set_precise_triangle;
    b.set_perspective_triangle = vkb_set_perspective_triangle;
    b.fill_rect = vkb_fill_rect;
    b.copy_rect = vkb_copy_rect;
    b.draw_flat_triangle = vkb_draw_flat_triangle;
    b.draw_gouraud_triangle = vkb_draw_gouraud_triangle;
    b.draw_textured_triangle = vkb_draw_textured_triangle;
    b.draw_shaded_textured_triangle = vkb_draw_shaded_textured_triangle;
    b.draw_flat_rect = vkb_draw_flat_rect;
    b.draw_textured_rect = vkb_draw_textured_rect;
    b.draw_textured_rect_scaled = vkb_draw_textured_rect_scaled;
    b.draw_line = vkb_draw_line;
    b.draw_shaded_line = vkb_draw_shaded_line;
    b.render_display = vkb_render_display;
    b.render_display_hires = vkb_render_display_hires;
    b.vram_write = vkb_vram_write;
    b.vram_read = vkb_vram_read;
    b.vram_transfer_in = vkb_vram_transfer_in;
    b.vram_transfer_out = vkb_vram_transfer_out;
    b.set_draw_area = vkb_set_draw_area;
    b.get_draw_area = vkb_get_draw_area;
    b.set_draw_offset = vkb_set_draw_offset;
    b.wide_configure = vkb_wide_configure;
    b.wide_set_view = vkb_wide_set_view;
    b.wide_set_target = vkb_wide_set_target;
    b.wide_disable_target = vkb_wide_disable_target;
    b.wide_clear = vkb_wide_clear;
    b.wide_clear_margins = vkb_wide_clear_margins;
    b.render_wide_display = vkb_render_wide_display;
    return b;
}();

}  // namespace

extern "C" {

// The table is handed out only once the renderer is ready, so a caller that gets null has to use
// another backend.
const RendererBackend* vk_backend_get(void) { return g_vk.ready ? &VK_BACKEND : nullptr; }

void vk_renderer_prepare(uint16_t* vram, int32_t scale) {
    // A null pointer keeps the VRAM set before, which allows a call that changes the scale alone.
    if (vram) vkb_init(vram);
    vkb_set_scale(scale);
}

int32_t vk_renderer_internal_scale_live_capable(void) { return g_vk.ready && g_vk.targets_ready ? 1 : 0; }

int32_t vk_renderer_set_internal_scale_live(int32_t scale) {
    // The widescreen surface in use is made again at the new scale (its
    // drawing so far is not in the CPU copy: the next frame draws it anew).
    const int32_t target = g_vk.wide_active >= 0 ? g_vk.wide_target : -1;
    // The target was noted above because rebuilding the targets can drop the widescreen surfaces
    // and the active slot with them.
    const int32_t n = rescale_targets(scale);
    // The surface is made again only after a successful rescale and when one was in use. If it
    // cannot be made, wide_active becomes -1 and drawing goes on in VRAM alone.
    if (n > 0 && target >= 0 && g_vk.wide_width > 0) g_vk.wide_active = wide_surf_for(target);
    return n;
}

}  // extern "C"

#endif  // FENNREL_NO_VULKAN
