/*
 * Turns sizes, limits, option texts and coordinates into plain numbers and small structs, without
 * making OpenGL calls itself. Nothing is remembered between calls: the upload queue, the dirty map
 * and a growing rectangle belong to the caller and come in by reference. VRAM counts as 1024 x 512
 * pixels throughout, and a rectangle given by its corners includes both of them, while one given
 * by width and height ends just before its far edge. A transfer is split at VRAM's edges, its
 * parts are merged into the queue, and queued rectangles can then be converted row by row to RGBA.
 */
#include "render/gl/gl_logic.h"

#include "render/display_picture.h"

#include <algorithm>
#include <cstdlib>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace glr {

namespace {
constexpr uint64_t kMiB = 1024ull * 1024ull;
}

// Two searches run downwards from the same clamped request: n for a surface holding all of VRAM, w
// for one holding only a displayed window. Scale 1 is accepted without a test, so both end. With
// max_dim 8192, no budget and a request of 16, n stops at 8 (8 x 1024 = 8192) and w stays 16 (16 x
// 512 = 8192); unless hires_window is 0, the window then wins.
ScaleChoice scale_choose(int32_t requested, int32_t max_dim, uint64_t budget, int32_t hires_window) {
    ScaleChoice c;
    const int32_t l = std::clamp(requested, 1, 32);
    int32_t reasons = requested > 32 ? 4 : 0;
    int32_t n = l;
    for (; n > 1; --n) {
        const bool tex_ok = max_dim == 0 || int64_t(n) * 1024 <= max_dim;
        // The cost grows with the square of the scale, at 4 MiB for scale 1. A 2048 MiB budget
        // admits 22 (1936 MiB) and rejects 23 (2116 MiB).
        const bool mem_ok = budget == 0 || uint64_t(n) * uint64_t(n) * 4 * kMiB <= budget;
        if (tex_ok && mem_ok) break;
        if (!tex_ok) reasons |= 1;
        if (!mem_ok) reasons |= 2;
    }
    int32_t w = l;
    for (; w > 1; --w) {
        const bool tex_ok = max_dim == 0 || int64_t(w) * 512 <= max_dim;
        // The window is charged 1.25 MiB at scale 1, so scale 16 costs 320 MiB where the full
        // surface would need 1024 MiB.
        const bool mem_ok = budget == 0 || uint64_t(w) * uint64_t(w) * 1310720ull <= budget;
        if (tex_ok && mem_ok) break;
    }
    char line[512];
    // A window of scale 1 would gain nothing, so even the forced setting needs w of 2 or more.
    // Without forcing or forbidding, the window is taken only when it beats the full surface.
    if (w >= 2 && hires_window != 0 && (hires_window == 1 || w > n)) {
        std::snprintf(line, sizeof line,
                      "fennrel: GL internal scale %dx: the full-VRAM surface stops at %dx here (GPU max texture %d, "
                      "budget %llu MiB); keeping VRAM at 1x and the displayed area at %dx (high-resolution window)\n",
                      int(requested), int(n), int(max_dim), static_cast<unsigned long long>(budget / kMiB), int(w));
        c.line = line;
        c.window_mode = true;
        c.render_scale = w;
        c.surface_scale = 1;
        c.clamp_reasons = w < requested ? 1 : 0;
        return c;
    }
    // The full surface draws and stores at one scale; in window mode above the two differ, because
    // VRAM itself stays at 1x.
    c.render_scale = c.surface_scale = n;
    c.clamp_reasons = reasons;
    if (n != requested) {
        std::snprintf(line, sizeof line,
                      "fennrel: GL internal scale %dx clamped to %dx (%s%s%s; GPU max texture %d, budget %llu MiB)\n",
                      int(requested), int(n), (reasons & 1) ? "texture limit " : "",
                      (reasons & 2) ? "memory budget " : "", (reasons & 4) ? "ceiling " : "", int(max_dim),
                      static_cast<unsigned long long>(budget / kMiB));
        c.line = line;
    }
    return c;
}

// Only digits up to the terminator count: a sign, a space or a unit such as "512M" yields the
// fallback. "0" parses normally and gives 0, which the scale functions read as no limit.
uint64_t vram_budget_from_text(const char* text) {
    const uint64_t fallback = 2048ull * kMiB;
    if (!text || !*text) return fallback;
    uint64_t v = 0;
    const char* p = text;
    while (*p >= '0' && *p <= '9') {
        const uint64_t next = v * 10 + uint64_t(*p - '0');
        // Stopping before the excess digit is stored leaves p on that digit, so the terminator
        // test below turns an oversized number into the fallback and the multiplication by kMiB
        // cannot overflow.
        if (next > 16777216ull) break;
        v = next;
        ++p;
    }
    if (*p != '\0') return fallback;
    return v * kMiB;
}

// The text can lower a known limit but not raise it: with a GPU limit of 16384, "8192" gives 8192
// and "32768" leaves 16384. Trailing characters, zero and negative numbers keep the GPU's value.
int32_t max_dim_override(int32_t gpu_max, const char* text) {
    if (!text || !*text) return gpu_max;
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || v <= 0) return gpu_max;
    if (gpu_max == 0 || v < gpu_max) return int32_t(v);
    return gpu_max;
}

int32_t scale_report_max(int32_t max_dim, uint64_t budget) {
    auto mem_ok = [&](int32_t s) { return budget == 0 || uint64_t(s) * uint64_t(s) * 4 * kMiB <= budget; };
    if (max_dim < 1) {
        // Scale 32 costs exactly 32 x 32 x 4 = 4096 MiB, so a budget of that size passes without a
        // search.
        if (budget == 0 || budget >= 4096ull * kMiB) return 32;
        int32_t s = 32;
        while (s > 1 && !mem_ok(s)) --s;
        return s;
    }
    int32_t s = 32;
    while (s > 1 && !(int64_t(s) * 1024 <= max_dim && mem_ok(s))) --s;
    // A window needs 512 texels per scale step instead of 1024 and may therefore reach further: a
    // limit of 16384 stops the full surface at 16, while 16384 / 512 gives 32.
    if (max_dim / 512 > s) s = std::min(max_dim / 512, 32);
    return s;
}

// Each new rectangle is first tried against the queued ones, and the first entry that can absorb
// it ends the call. A grown entry is not compared with the rest, so queued rectangles may overlap.
// The left and top edges are taken as given, so callers must pass x0 and y0 of at least 0.
void upload_add(UploadQueue& q, int32_t x0, int32_t y0, int32_t x1, int32_t y1, bool gl_ready, void (*flush)()) {
    x1 = std::min(x1, kVramW - 1);
    y1 = std::min(y1, kVramH - 1);
    if (x1 < x0 || y1 < y0) return;
    for (int32_t i = 0; i < q.count; ++i) {
        Rect& r = q.r[i];
        if (x0 >= r.x0 && x1 <= r.x1 && y0 >= r.y0 && y1 <= r.y1) return;
        if (r.x0 >= x0 && r.x1 <= x1 && r.y0 >= y0 && r.y1 <= y1) {
            r = Rect{x0, y0, x1, y1};
            return;
        }
        // Two rectangles with the same rows merge when they overlap or touch. The + 1 is there
        // because edges are inclusive: columns 0..15 and 16..31 have no gap and become 0..31. A
        // merge that added unqueued pixels is avoided by demanding equal rows.
        if (r.y0 == y0 && r.y1 == y1 && r.x1 + 1 >= x0 && x1 + 1 >= r.x0) {
            r.x0 = std::min(r.x0, x0);
            r.x1 = std::max(r.x1, x1);
            return;
        }
        if (r.x0 == x0 && r.x1 == x1 && r.y1 + 1 >= y0 && y1 + 1 >= r.y0) {
            r.y0 = std::min(r.y0, y0);
            r.y1 = std::max(r.y1, y1);
            return;
        }
    }
    if (q.count >= 16) {
        // Without GL nothing can be flushed, so the 16 entries and the new one shrink to their
        // bounding box. It may cover pixels nobody queued, but it loses none that were.
        if (!gl_ready || !flush) {
            Rect b{x0, y0, x1, y1};
            for (int32_t i = 0; i < q.count; ++i) {
                b.x0 = std::min(b.x0, q.r[i].x0);
                b.y0 = std::min(b.y0, q.r[i].y0);
                b.x1 = std::max(b.x1, q.r[i].x1);
                b.y1 = std::max(b.y1, q.r[i].y1);
            }
            q.r[0] = b;
            q.count = 1;
            return;
        }
        flush();
        if (q.count >= 16) q.count = 0;  // a flush that could not run leaves nothing to overflow
    }
    q.r[q.count++] = Rect{x0, y0, x1, y1};
}

void upload_add_transfer(UploadQueue& q, int32_t x, int32_t y, int32_t w, int32_t h, bool gl_ready,
                         void (*flush)()) {
    if (w <= 0 || h <= 0) return;
    // Masking wraps the start into VRAM, for negative values too: x of -8 becomes 1016.
    const int32_t x0 = x & 1023, y0 = y & 511;
    const int32_t ww = std::min(w, kVramW), hh = std::min(h, kVramH);
    const bool wrap_x = x0 + ww > kVramW, wrap_y = y0 + hh > kVramH;
    const int32_t ex = std::min(x0 + ww, kVramW) - 1, ey = std::min(y0 + hh, kVramH) - 1;
    upload_add(q, x0, y0, ex, ey, gl_ready, flush);
    // The part past the right edge continues at column 0. For x0 1000 and a width of 100 the first
    // piece is 1000..1023 (24 columns) and this one 0..75 (76 columns); 1025 rather than 1024
    // because the end is inclusive. Rows work alike with 513.
    if (wrap_x) upload_add(q, 0, y0, x0 + ww - 1025, ey, gl_ready, flush);
    if (wrap_y) upload_add(q, x0, 0, ex, y0 + hh - 513, gl_ready, flush);
    if (wrap_x && wrap_y) upload_add(q, 0, 0, x0 + ww - 1025, y0 + hh - 513, gl_ready, flush);
}

// The output is packed to the rectangle: its first pixel lands at out[0] and rows follow without
// padding, so out needs room for width x height words. The rectangle must already lie inside VRAM.
void convert_rows(const uint16_t* vram, const Rect& r, uint32_t* out) {
    const int32_t w = r.x1 - r.x0 + 1;
    for (int32_t y = r.y0; y <= r.y1; ++y) {
        const uint16_t* row = vram + size_t(y) * kVramW + size_t(r.x0);
        uint32_t* o = out + size_t(y - r.y0) * size_t(w);
        for (int32_t x = 0; x < w; ++x) o[x] = vram_to_rgba(row[x]);
    }
}

// While valid is false the contents of into are ignored, and the first rectangle that is not empty
// after clamping replaces them.
void rect_union(Rect& into, bool& valid, Rect r) {
    r.x0 = std::max(r.x0, 0);
    r.y0 = std::max(r.y0, 0);
    r.x1 = std::min(r.x1, kVramW - 1);
    r.y1 = std::min(r.y1, kVramH - 1);
    if (r.empty()) return;
    if (!valid) {
        into = r;
        valid = true;
        return;
    }
    into.x0 = std::min(into.x0, r.x0);
    into.y0 = std::min(into.y0, r.y0);
    into.x1 = std::max(into.x1, r.x1);
    into.y1 = std::max(into.y1, r.y1);
}

int32_t vram_compare(const uint16_t* gl, const uint16_t* cpu, int32_t* count, int32_t bounds[4],
                     int32_t samples[16], int32_t values[16]) {
    int32_t n = 0, taken = 0;
    int32_t b[4] = {kVramW, kVramH, -1, -1};
    for (int32_t y = 0; y < kVramH; ++y)
        for (int32_t x = 0; x < kVramW; ++x) {
            const size_t i = size_t(y) * kVramW + size_t(x);
            if (gl[i] == cpu[i]) continue;
            // The test uses the count before this difference is added, so differences 0, 977, 1954
            // and so on are sampled. The eighth sample needs at least 6840 differing pixels.
            if (n % 977 == 0 && taken < 8) {
                if (samples) {
                    samples[taken * 2] = x;
                    samples[taken * 2 + 1] = y;
                }
                if (values) {
                    values[taken * 2] = gl[i];
                    values[taken * 2 + 1] = cpu[i];
                }
                ++taken;
            }
            ++n;
            b[0] = std::min(b[0], x);
            b[1] = std::min(b[1], y);
            b[2] = std::max(b[2], x);
            b[3] = std::max(b[3], y);
        }
    if (count) *count = n;
    if (bounds) std::memcpy(bounds, b, sizeof b);
    return 1 + taken;
}

// Tries the full width first and falls back to the full height when the result is too tall. For
// 1920 x 1080 at 4:3 the height would be 1440, so the picture becomes 1440 x 1080 with x at 240.
// The 64-bit products keep large sizes from overflowing, and a zero num or den gives a zero height
// instead of a division by zero.
Fit fit_aspect(int32_t W, int32_t H, int32_t num, int32_t den) {
    Fit f;
    f.w = W;
    f.h = num != 0 ? int32_t(int64_t(W) * den / num) : 0;
    if (H < f.h) {
        f.w = den != 0 ? int32_t(int64_t(H) * num / den) : 0;
        f.h = H;
    }
    f.x = (W - f.w) / 2;
    f.y = (H - f.h) / 2;
    return f;
}

Fit fit_4_3(int32_t W, int32_t H) {
    Fit f;
    if (H < W * 3 / 4) {
        f.h = H;
        f.w = H * 4 / 3;
    } else {
        f.w = W;
        f.h = W * 3 / 4;
    }
    f.x = (W - f.w) / 2;
    f.y = (H - f.h) / 2;
    return f;
}

Fit fit_short_picture(Fit area, int32_t lines, bool interlaced) {
    const int32_t h = display_picture_rows(lines, area.h, interlaced);
    // The offset must be computed from the old height, before area.h is replaced.
    area.y += (area.h - h) / 2;
    area.h = h;
    return area;
}

int32_t display_pieces(int32_t x, int32_t y, int32_t w, int32_t h, const Fit& view, DisplayPiece out[4]) {
    // The masks work because both VRAM sizes are powers of two.
    x &= kVramW - 1, y &= kVramH - 1;
    w = std::clamp(w, 0, kVramW), h = std::clamp(h, 0, kVramH);
    // The columns up to VRAM's right edge, then those from column 0; the
    // same for rows. Each part's share of the view is split in proportion.
    const int32_t cw[2] = {std::min(w, kVramW - x), w - std::min(w, kVramW - x)};
    const int32_t rh[2] = {std::min(h, kVramH - y), h - std::min(h, kVramH - y)};
    // For x 960, width 320 and a view 640 wide, 64 columns lie before the edge and get 640 x 64 /
    // 320 = 128 view pixels. The second part takes the remaining 512 instead of its own rounded
    // share, so the parts meet without a gap.
    const int32_t vw0 = w > 0 ? int32_t(int64_t(view.w) * cw[0] / w) : view.w;
    const int32_t vh0 = h > 0 ? int32_t(int64_t(view.h) * rh[0] / h) : view.h;
    int32_t n = 0;
    for (int32_t r = 0; r < 2; ++r)
        for (int32_t c = 0; c < 2; ++c) {
            // Only the wrapped column or row is skipped when empty. The first piece is kept even
            // for a zero-sized display, so the answer is at least 1.
            if ((c == 1 && cw[1] == 0) || (r == 1 && rh[1] == 0)) continue;
            DisplayPiece& p = out[n++];
            p.x = c == 0 ? x : 0, p.w = cw[c];
            p.y = r == 0 ? y : 0, p.h = rh[r];
            p.view.x = view.x + (c == 0 ? 0 : vw0), p.view.w = c == 0 ? vw0 : view.w - vw0;
            p.view.y = view.y + (r == 0 ? 0 : vh0), p.view.h = r == 0 ? vh0 : view.h - vh0;
        }
    return n;
}

// Works on whole tiles: marking one pixel marks its 16 x 16 tile, and clearing drops every tile
// the rectangle touches.
void present_dirty_rect(PresentDirty& d, int32_t x0, int32_t y0, int32_t x1, int32_t y1, bool set) {
    x1 = std::min(x1, kVramW - 1);
    x0 = std::max(x0, 0);
    if (x1 < x0) return;
    y1 = std::min(y1, kVramH - 1);
    y0 = std::max(y0, 0);
    if (y1 < y0) return;
    const int32_t c0 = x0 >> 4, c1 = x1 >> 4;
    // A full row needs its own case, since shifting a 64-bit value by 64 is undefined. Pixels
    // 16..47 span tile columns 1 and 2, which gives 0b11 << 1 = 0b110.
    const uint64_t mask = (c1 - c0 == 63 ? ~0ull : ((1ull << (c1 - c0 + 1)) - 1)) << c0;
    for (int32_t r = y0 >> 4; r <= (y1 >> 4); ++r) d.rows[r] = set ? (d.rows[r] | mask) : (d.rows[r] & ~mask);
    if (set) ++d.marks;
}

bool present_rect_dirty(const PresentDirty& d, int32_t x, int32_t y, int32_t w, int32_t h) {
    if (w <= 0 || h <= 0) return false;
    const int32_t x0 = std::max(x, 0), y0 = std::max(y, 0);
    const int32_t x1 = std::min(x + w, kVramW), y1 = std::min(y + h, kVramH);
    if (x1 <= x0 || y1 <= y0) return false;
    // x1 is exclusive here, hence the - 1: a rectangle 16 wide at x 0 looks at column 0 alone.
    const int32_t c0 = x0 >> 4, c1 = (x1 - 1) >> 4;
    const uint64_t mask = (c1 - c0 == 63 ? ~0ull : ((1ull << (c1 - c0 + 1)) - 1)) << c0;
    for (int32_t r = y0 >> 4; r <= ((y1 - 1) >> 4); ++r)
        if (d.rows[r] & mask) return true;
    return false;
}

void present_dirty_all(PresentDirty& d) {
    for (uint64_t& r : d.rows) r = ~0ull;
}

// Stretches the line by half a pixel at both ends along its longer axis and makes it one pixel
// thick along the other. From (10, 20) to (13, 20) the quad covers x 10..14 and y 20..21, which is
// four whole pixels.
void line_quad(int32_t x0, int32_t y0, int32_t x1, int32_t y1, float xs[6], float ys[6], int32_t end[6]) {
    const float p0x = float(x0) + 0.5f, p0y = float(y0) + 0.5f, p1x = float(x1) + 0.5f, p1y = float(y1) + 0.5f;
    const float dx = p1x - p0x, dy = p1y - p0y;
    float ex, ey, hx, hy;
    if (std::fabs(dx) >= std::fabs(dy)) {
        ex = dx < 0 ? -0.5f : 0.5f;
        // A line of zero length also comes here, with dx 0; the test avoids the division, and the
        // quad becomes a single pixel square.
        ey = dx != 0 ? dy * ex / dx : 0.0f;
        hx = 0.0f;
        hy = 0.5f;
    } else {
        ey = dy < 0 ? -0.5f : 0.5f;
        // dy cannot be 0 in this branch, because its magnitude is strictly larger than that of dx.
        ex = dx * ey / dy;
        hx = 0.5f;
        hy = 0.0f;
    }
    const float ax = p0x - ex, ay = p0y - ey, bx = p1x + ex, by = p1y + ey;
    const float vx[6] = {ax - hx, bx - hx, ax + hx, bx - hx, ax + hx, bx + hx};
    const float vy[6] = {ay - hy, by - hy, ay + hy, by - hy, ay + hy, by + hy};
    const int32_t e[6] = {0, 1, 0, 1, 0, 1};
    for (int i = 0; i < 6; ++i) {
        xs[i] = vx[i];
        ys[i] = vy[i];
        end[i] = e[i];
    }
}

void rect_uv_box(int32_t c0, int32_t c1, int32_t* lo, int32_t* hi, int32_t* shift) {
    int32_t l = std::min(c0, c1), h = std::max(c0, c1);
    // The end coordinate is one past the last texel sampled. Going from 0 to 16 gives the box
    // 0..15, and the flipped 16 to 0 gives 1..16. Equal coordinates stay as a box of one texel.
    if (l < h) {
        if (c1 > c0) h -= 1;
        else l += 1;
    }
    // Bounds inside the same block of 256 keep their low bytes. When they straddle a block edge,
    // as 250..265 does, masking would put the low bound above the high one, so the whole 0..255 is
    // allowed.
    if ((l ^ h) < 256) {
        *lo = l & 0xFF;
        *hi = h & 0xFF;
    } else {
        *lo = 0;
        *hi = 255;
    }
    *shift = c1 < c0 ? 1 : 0;
}

void tri_sampling_bounds(const int32_t xs[3], const int32_t ys[3], const int32_t us[3], const int32_t vs[3],
                         bool perspective, int32_t limits[4], bool* bump_u, bool* bump_v) {
    int32_t umin = std::min({us[0], us[1], us[2]}), umax = std::max({us[0], us[1], us[2]});
    int32_t vmin = std::min({vs[0], vs[1], vs[2]}), vmax = std::max({vs[0], vs[1], vs[2]});
    *bump_u = *bump_v = false;
    if (!perspective) {
        // Twice the signed area of the triangle. Its sign tells the winding, and zero means there
        // is no gradient to compute.
        const int64_t D = int64_t(xs[1] - xs[0]) * (ys[2] - ys[0]) - int64_t(xs[2] - xs[0]) * (ys[1] - ys[0]);
        // Answers the sign of a coordinate's growth when it changes along only one screen axis,
        // and 0 when it changes along both or not at all. gx and gy are gradients still multiplied
        // by D, so a negative D requires a sign change.
        auto direction = [&](const int32_t c[3]) -> int64_t {
            if (D == 0) return 0;
            const int64_t gx = int64_t(c[0]) * (ys[1] - ys[2]) + int64_t(c[1]) * (ys[2] - ys[0]) +
                               int64_t(c[2]) * (ys[0] - ys[1]);
            const int64_t gy = int64_t(c[0]) * (xs[2] - xs[1]) + int64_t(c[1]) * (xs[0] - xs[2]) +
                               int64_t(c[2]) * (xs[1] - xs[0]);
            int64_t dir = gy == 0 ? gx : (gx == 0 ? gy : 0);
            if (D < 0) dir = -dir;
            return dir;
        };
        const int64_t du = direction(us), dv = direction(vs);
        // The vertex at the far end lies one past the last texel. With corners (0,0), (16,0),
        // (0,16) and u of 0, 16, 0, D and gx are both 256, gy is 0, and the range 0..16 shrinks to
        // 0..15. With falling u the low end moves up instead.
        if (du > 0 && umin < umax) --umax;
        if (du < 0 && umin < umax) ++umin;
        if (dv > 0 && vmin < vmax) --vmax;
        if (dv < 0 && vmin < vmax) ++vmin;
        *bump_u = D != 0 && du < 0;
        *bump_v = D != 0 && dv < 0;
    }
    auto wrap = [](int32_t& lo, int32_t& hi) {
        if ((lo ^ hi) >= 256) {
            lo = 0;
            hi = 255;
        } else {
            lo &= 255;
            hi &= 255;
        }
    };
    wrap(umin, umax);
    wrap(vmin, vmax);
    limits[0] = umin;
    limits[1] = vmin;
    limits[2] = umax;
    limits[3] = vmax;
}

uint64_t hd_cache_budget_from_text(const char* text) {
    int64_t mib = 2048;
    if (text && *text) {
        char* end = nullptr;
        const long long v = std::strtoll(text, &end, 10);
        // Text after the number is ignored, and text without a number keeps 2048. Negative and
        // huge values are caught by the clamp below.
        if (end != text) mib = v;
    }
    mib = std::clamp<int64_t>(mib, 64, 16384);
    return uint64_t(mib) << 20;
}

float normalize_gamma(float gamma) {
    if (!std::isfinite(gamma)) return 1.0f;
    gamma = std::clamp(gamma, 0.5f, 3.0f);
    // Values within 0.005 of 1 become exactly 1, so a nearly neutral setting is the same as the
    // neutral one.
    if (std::fabs(gamma - 1.0f) < 0.005f) return 1.0f;
    return gamma;
}

float clamp_scanline_strength(float s) {
    // Written as a negated comparison so that NaN also ends up as 0.
    if (!(s >= 0.0f)) return 0.0f;
    return s > 1.0f ? 1.0f : s;
}

}  // namespace glr

extern "C" {

// Tries every assignment of the corners to K (the right angle), L (one pixel away across the
// thickness) and J (the far end), and takes the first that fits. When none does, the answer is 0
// and the outputs stay untouched.
int32_t psx_thin_tri_strip(const int32_t xs[3], const int32_t ys[3], const int32_t us[3], const int32_t vs[3],
                           const uint32_t* colours, int32_t out_us[3], int32_t out_vs[3], uint32_t* out_colours,
                           int32_t xs2[3], int32_t ys2[3], int32_t us2[3], int32_t vs2[3], uint32_t* colours2) {
    static const int kRoles[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 2, 0}, {1, 0, 2}, {2, 0, 1}, {2, 1, 0}};
    for (const auto& role : kRoles) {
        const int K = role[0], L = role[1], J = role[2];
        const bool horizontal = ys[K] == ys[L] && std::abs(xs[K] - xs[L]) == 1 && xs[J] == xs[K] && ys[J] != ys[K];
        const bool vertical = xs[K] == xs[L] && std::abs(ys[K] - ys[L]) == 1 && ys[J] == ys[K] && xs[J] != xs[K];
        if (!horizontal && !vertical) continue;
        for (int i = 0; i < 3; ++i) {
            out_us[i] = us[i];
            out_vs[i] = vs[i];
            if (colours && out_colours) out_colours[i] = colours[i];
        }
        // L takes over K's texture coordinate and colour, so nothing varies across the one-pixel
        // thickness.
        out_us[L] = us[K];
        out_vs[L] = vs[K];
        if (colours && out_colours) out_colours[L] = colours[K];
        // The missing fourth corner of the rectangle. For K (10, 0), L (11, 0), J (10, 20) it is
        // (11, 20); the second triangle joins it with L and J and gives it J's attributes.
        const int32_t dx = horizontal ? xs[L] : xs[J], dy = horizontal ? ys[J] : ys[L];
        xs2[0] = xs[L], ys2[0] = ys[L];
        xs2[1] = xs[J], ys2[1] = ys[J];
        xs2[2] = dx, ys2[2] = dy;
        us2[0] = us[K], vs2[0] = vs[K];
        us2[1] = us[J], vs2[1] = vs[J];
        us2[2] = us[J], vs2[2] = vs[J];
        if (colours && colours2) {
            colours2[0] = colours[K];
            colours2[1] = colours[J];
            colours2[2] = colours[J];
        }
        return 1;
    }
    return 0;
}

// An untextured-blend value below 0 keeps class -1, which fills the low half with ones; the cast
// to 32 bits first stops it from spreading into the isolate bit. Blend 2 or mask checking keeps
// the blend value as class, and the rest share class 4.
uint64_t gl_batch_policy_lle(int32_t blend, int32_t check_mask, int32_t batchable) {
    const int32_t cls = blend < 0 ? -1 : ((check_mask || blend == 2) ? blend : 4);
    const uint32_t isolate = (blend >= 0 && !batchable) ? 1u : 0u;
    return uint64_t(uint32_t(cls)) | uint64_t(isolate) << 32;
}

// Differs from the policy above where neither blend 2 nor mask checking is involved: everything
// there, opaque draws included, shares class 4 and is not isolated.
uint64_t gl_batch_policy_hle(int32_t blend, int32_t check_mask, int32_t batchable) {
    if (blend == 2 || check_mask) return gl_batch_policy_lle(blend, check_mask, batchable);
    return uint64_t(uint32_t(4));
}

uint64_t gl_batch_classify(int32_t blend, int32_t check_mask, int32_t batchable) {
    return gl_batch_policy_hle(blend, check_mask, batchable);
}

// Names the policy gl_batch_classify forwards to, so the two have to change together.
const char* gl_batch_policy_name(void) { return "HLE"; }

}  // extern "C"
