// Displayed pixels as 8-bit RGB: the 5-to-8-bit expansion or a colour table
// that models a CRT, composite or Trinitron look, the 24-bit display reads
// and the whole-picture snapshot.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "gpu/device/gpu_state.h"
#include "media/mdec/mdec.h"
#include "gpu/gpu_device.h"


namespace gpu_dev {
namespace {

// Copies the top three bits into the low end so that both ends of the range map exactly: 0 gives 0
// and 31 gives 248 | 7 = 255, where a bare shift would stop at 248.
inline uint8_t expand5(uint32_t c) { return static_cast<uint8_t>((c << 3) | (c >> 2)); }

struct Mat {
    double m[3][3];
};

// Meant for column vectors, so mul(a, b) applies b first and then a. The products are summed in
// place, which is why r starts zeroed.
Mat mul(const Mat& a, const Mat& b) {
    Mat r{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) r.m[i][j] += a.m[i][k] * b.m[k][j];
    return r;
}

// Adjugate over determinant. det is not tested, so the matrix has to be invertible; here the
// inputs come from the fixed primary tables, whose three points do not lie on one line.
Mat inverse(const Mat& a) {
    const auto& m = a.m;
    const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                       m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                       m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    Mat r{};
    r.m[0][0] = (m[1][1] * m[2][2] - m[1][2] * m[2][1]) / det;
    r.m[0][1] = (m[0][2] * m[2][1] - m[0][1] * m[2][2]) / det;
    r.m[0][2] = (m[0][1] * m[1][2] - m[0][2] * m[1][1]) / det;
    r.m[1][0] = (m[1][2] * m[2][0] - m[1][0] * m[2][2]) / det;
    r.m[1][1] = (m[0][0] * m[2][2] - m[0][2] * m[2][0]) / det;
    r.m[1][2] = (m[0][2] * m[1][0] - m[0][0] * m[1][2]) / det;
    r.m[2][0] = (m[1][0] * m[2][1] - m[1][1] * m[2][0]) / det;
    r.m[2][1] = (m[0][1] * m[2][0] - m[0][0] * m[2][1]) / det;
    r.m[2][2] = (m[0][0] * m[1][1] - m[0][1] * m[1][0]) / det;
    return r;
}

// Normalised primary matrix (RGB to XYZ) from primaries and a white point.
Mat rgb_to_xyz(const double p[3][2], double wx, double wy) {
    Mat P{};
    for (int c = 0; c < 3; ++c) {
        const double x = p[c][0], y = p[c][1];
        // Each column is one primary's XYZ scaled to Y = 1; the true brightness of each is still
        // unknown here and follows from the white point below.
        P.m[0][c] = x / y;
        P.m[1][c] = 1.0;
        P.m[2][c] = (1.0 - x - y) / y;
    }
    const double W[3] = {wx / wy, 1.0, (1.0 - wx - wy) / wy};
    const Mat inv = inverse(P);
    double S[3];
    // Solves P * S = W for the share each primary has in white. Scaling the columns by S makes
    // equal full inputs (1, 1, 1) land on the white point with Y = 1.
    for (int i = 0; i < 3; ++i) S[i] = inv.m[i][0] * W[0] + inv.m[i][1] * W[1] + inv.m[i][2] * W[2];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) P.m[r][c] *= S[c];
    return P;
}

// Linear light to an sRGB byte, rounded to nearest: 0.5 becomes about 0.735 on the curve and so
// 188. The range tests stand before the cast because converting a double that does not fit uint8_t
// is undefined.
uint8_t encode_srgb(double v) {
    v = v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055;
    if (v < 0) return 0;
    if (v > 1) return 255;
    return static_cast<uint8_t>(std::floor(v * 255.0 + 0.5));
}

// Builds the table on the first pixel read after a change of kind and keeps it in
// g_gpu.screen_lut, which owns it. Null tells the caller to use expand5: that covers the raw kind,
// a table flagged as plain expansion and a failed allocation. The pointer holds only until the
// next rebuild.
const uint8_t* current_lut() {
    GpuState& s = g_gpu;
    if (!s.screen_lut_valid) {
        color_lut_destroy(static_cast<uint8_t*>(s.screen_lut));
        s.screen_lut = nullptr;
        int32_t kind = s.screen_kind;
        if (kind != SCREEN_RAW) {
            // The negative strength asks for the kind's own default, and gamut 0 selects the sRGB
            // primaries.
            const ColorLutParams p{kind, -1.0, 0};
            uint8_t* t = color_lut_create(&p);
            if (t && color_lut_is_passthrough(t)) {
                color_lut_destroy(t);
                t = nullptr;
            }
            s.screen_lut = t;
        }
        // Set even when no table came out, so a failed or needless build is not repeated for each
        // pixel.
        s.screen_lut_valid = true;
    }
    return static_cast<const uint8_t*>(s.screen_lut);
}

inline uint32_t argb(uint8_t r, uint8_t g, uint8_t b) {
    return 0xFF000000u | uint32_t(r) << 16 | uint32_t(g) << 8 | b;
}

// Kept width of a 24-bit row: the uploaded picture width right of display x.
int32_t upload_width(int32_t display_x) {
    const int32_t right = g_gpu.depth24_upload_right, x = display_x & 0x3FF;
    if (right <= x) return 0;
    // VRAM columns are two bytes wide and pixels three. With right = 480 and x = 0 that is 960
    // bytes, or 320 pixels.
    const int32_t bytes = 2 * (right - x);
    return bytes < 4 ? 0 : bytes / 3;
}

}  // namespace
}  // namespace gpu_dev

using namespace gpu_dev;

extern "C" {

// The match is exact, including case. *out is written only on success, so a caller's default
// survives an unknown name.
int screen_kind_from_name(const char* name, int32_t* out) {
    if (!name) return 0;
    static const char* const kNames[4] = {"raw", "crt", "composite", "trinitron"};
    for (int32_t i = 0; i < 4; ++i)
        if (std::strcmp(name, kNames[i]) == 0) {
            *out = i;
            return 1;
        }
    return 0;
}

// Only marks the table stale; current_lut rebuilds it. Setting the same kind again costs nothing,
// and a kind out of range becomes raw.
void gpu_set_screen_kind(int32_t kind) {
    if (kind < 0 || kind > 3) kind = SCREEN_RAW;
    if (kind != g_gpu.screen_kind) {
        g_gpu.screen_kind = kind;
        g_gpu.screen_lut_valid = false;
    }
}

// Returns a new table that the caller frees with color_lut_destroy, or null when memory runs out.
// Entries are RGB triples indexed by the 15-bit pixel, red in the low five bits. The last byte is
// a flag, 1 for the plain expansion, which color_lut_is_passthrough reads. Null params give the
// plain table.
uint8_t* color_lut_create(const ColorLutParams* params) {
    uint8_t* t = new (std::nothrow) uint8_t[COLOR_LUT_BYTES];
    if (!t) return nullptr;
    const int32_t kind = params ? params->kind : SCREEN_RAW;
    if (kind < SCREEN_CRT || kind > SCREEN_TRINITRON) {
        // The plain expansion; kinds outside the known ones get it too.
        for (uint32_t i = 0; i < 32768; ++i) {
            t[i * 3 + 0] = expand5(i & 31);
            t[i * 3 + 1] = expand5((i >> 5) & 31);
            t[i * 3 + 2] = expand5((i >> 10) & 31);
        }
        t[COLOR_LUT_BYTES - 1] = 1;
        return t;
    }
    static const double kCrt[3][2] = {{0.63, 0.34}, {0.31, 0.595}, {0.155, 0.07}};
    static const double kTrinitron[3][2] = {{0.625, 0.34}, {0.28, 0.595}, {0.155, 0.07}};
    static const double kSrgb[3][2] = {{0.64, 0.33}, {0.30, 0.60}, {0.15, 0.06}};
    static const double kP3[3][2] = {{0.68, 0.32}, {0.265, 0.69}, {0.15, 0.06}};
    double s = params->strength;
    double exponent, peak, black;
    if (kind == SCREEN_TRINITRON) {
        exponent = 2.35, peak = 0.95, black = 0.002;
    } else {
        // Strength only bends the exponent: the CRT default 0 gives 2.4, the composite default
        // 0.25 gives 2.5, and anything from 1 up gives 2.8. The Trinitron branch ignores it.
        if (s < 0) s = kind == SCREEN_CRT ? 0.0 : 0.25;
        s = std::min(s, 1.0);
        exponent = 2.4 + 0.4 * s;
        peak = kind == SCREEN_CRT ? 0.92 : 0.9;
        black = kind == SCREEN_CRT ? 0.004 : 0.012;
    }
    // Both white points are D65, so no chromatic adaptation is needed.
    const Mat src = rgb_to_xyz(kind == SCREEN_TRINITRON ? kTrinitron : kCrt, 0.3127, 0.329);
    const Mat dst = rgb_to_xyz(params->wide_gamut == 1 ? kP3 : kSrgb, 0.3127, 0.329);
    // Source RGB to XYZ, then XYZ to destination RGB, folded into one matrix so that the loop does
    // a single product per entry.
    const Mat M = mul(inverse(dst), src);
    double level[32];
    // A channel has just 32 levels, so the costly pow runs 32 times instead of three times for
    // each of the 32768 entries.
    for (int c = 0; c < 32; ++c) level[c] = std::min(std::pow(c / 31.0, exponent) * peak, 1.0);
    for (uint32_t i = 0; i < 32768; ++i) {
        const double in[3] = {level[i & 31], level[(i >> 5) & 31], level[(i >> 10) & 31]};
        for (int r = 0; r < 3; ++r) {
            double v = M.m[r][0] * in[0] + M.m[r][1] * in[1] + M.m[r][2] * in[2];
            // A source colour outside the destination gamut gives components below 0 or above 1.
            // Clamping before the black lift keeps the result between black and 1.
            v = std::clamp(v, 0.0, 1.0);
            // Raises the floor while leaving 1 at 1. For the CRT kind pixel 0 becomes 0.004, which
            // encodes to 13 rather than 0.
            v = black + v * (1.0 - black);
            t[i * 3 + r] = encode_srgb(v);
        }
    }
    t[COLOR_LUT_BYTES - 1] = 0;
    return t;
}

void color_lut_destroy(uint8_t* table) { delete[] table; }
int color_lut_is_passthrough(const uint8_t* table) { return table && table[COLOR_LUT_BYTES - 1] == 1; }

void color_lut_map555(const uint8_t* table, uint16_t pixel, uint8_t* r, uint8_t* g, uint8_t* b) {
    // Bit 15 is not part of the colour; left in, it would index past the table.
    const uint32_t i = (pixel & 0x7FFFu) * 3;
    *r = table[i];
    *g = table[i + 1];
    *b = table[i + 2];
}

void gpu_display_pixel_rgb_in(const uint16_t* vram, const GpuDisplayInfo* info, int32_t x, int32_t y, uint8_t* r,
                              uint8_t* g, uint8_t* b) {
    const int32_t row = (info->display_y + y) & 0x1FF;
    if (info->depth24) {
        const int64_t off = int64_t{info->display_x & 0x3FF} * 2 + int64_t{x} * 3;
        // The last offset whose three bytes still fit a 2048-byte row is 2045. Pixels beyond it
        // are black, while the 15-bit path below wraps around at column 1024.
        if (off < 0 || off > 2045) {
            *r = *g = *b = 0;
            return;
        }
        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(vram + row * kVramW);
        *r = bytes[off];
        *g = bytes[off + 1];
        *b = bytes[off + 2];
        return;
    }
    const uint16_t px = vram[row * kVramW + ((info->display_x + x) & 0x3FF)];
    if (const uint8_t* lut = current_lut()) {
        color_lut_map555(lut, px, r, g, b);
        return;
    }
    *r = expand5(px & 31);
    *g = expand5((px >> 5) & 31);
    *b = expand5((px >> 10) & 31);
}

void gpu_display_pixel_rgb(const GpuDisplayInfo* info, int32_t x, int32_t y, uint8_t* r, uint8_t* g, uint8_t* b) {
    gpu_display_pixel_rgb_in(g_vram, info, x, y, r, g, b);
}

uint32_t gpu_display_pixel_argb(const GpuDisplayInfo* info, int32_t x, int32_t y) {
    uint8_t r, g, b;
    gpu_display_pixel_rgb(info, x, y, &r, &g, &b);
    return argb(r, g, b);
}

int gpu_display_is_depth24(void) { return g_gpu.display_depth & 1; }

int32_t gpu_depth24_rgb_limit(int32_t x, int32_t n) {
    const GpuState& s = g_gpu;
    // Outside 24-bit display there is nothing to limit, so n comes back unchanged. In 24-bit
    // display the result is the number of pixels, at most n, that lie left of the upload's right
    // edge, and 0 when nothing was uploaded.
    if (n == 0 || !s.display_depth) return n;
    if (s.depth24_upload_right == 0 || (x & 0x3FF) >= s.depth24_upload_right) return 0;
    const int32_t bytes = 2 * (s.depth24_upload_right - (x & 0x3FF));
    return bytes < 4 ? 0 : std::min(bytes / 3, n);
}

void gpu_depth24_upload_span_reset(void) { g_gpu.depth24_upload_right = 0; }
int gpu_depth24_present_hold_tick(void) { return g_gpu.depth24_hold_active ? 1 : 0; }

void gpu_depth24_on_savestate_loaded(void) {
    GpuState& s = g_gpu;
    // The row marks describe uploads made before the load. With depth24_mdec_seen at 0 as well,
    // the first row presented while the decoder is active clears the marks once more.
    s.depth24_hold_frames = s.depth24_hold_active = 0;
    std::memset(s.depth24_row_uploaded, 0, sizeof s.depth24_row_uploaded);
    s.depth24_mdec_seen = 0;
}

void gpu_set_depth24_crop_to_picture(int on) { g_gpu.depth24_crop_to_picture = on ? 1 : 0; }
int gpu_depth24_crop_to_picture(void) { return g_gpu.depth24_crop_to_picture; }

void gpu_depth24_present_row(const GpuDisplayInfo* info, int32_t row, uint32_t* out, int32_t count) {
    GpuState& s = g_gpu;
    if (!out || count <= 0) return;
    const bool mdec = mdec_recently_active(10) != 0;
    // Clears the marks once, when the decoder goes from idle to active, so that rows marked
    // earlier do not count as part of the new picture.
    if (mdec && !s.depth24_mdec_seen) std::memset(s.depth24_row_uploaded, 0, sizeof s.depth24_row_uploaded);
    s.depth24_mdec_seen = mdec ? 1 : 0;
    const int32_t vrow = (info->display_y + row) & 0x1FF;
    int32_t n = 0;
    // While the decoder is active, a row with no mark is shown black instead of whatever VRAM
    // holds there.
    if (!mdec || s.depth24_row_uploaded[vrow]) {
        const int32_t b = (info->display_x & 0x3FF) * 2;
        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(g_vram + vrow * kVramW);
        // Counts the whole pixels left in the row: from b = 0 that is 2045 / 3 + 1 = 682. The rest
        // of the output row is filled with black.
        if (b <= 2045) n = std::min(count, (2045 - b) / 3 + 1);
        for (int32_t i = 0; i < n; ++i) out[i] = argb(bytes[b + 3 * i], bytes[b + 3 * i + 1], bytes[b + 3 * i + 2]);
    }
    for (int32_t i = n; i < count; ++i) out[i] = 0xFF000000u;
}

int32_t gpu_depth24_stage_scanout(const GpuDisplayInfo* info, uint32_t* out, int32_t stride, int32_t right_margin) {
    if (!info || !out || stride <= 0 || info->screen_height <= 0) return 0;
    // Paints the whole target first, so the lines above and below the picture are opaque black
    // even on the early return.
    std::fill(out, out + static_cast<size_t>(stride) * info->screen_height, 0xFF000000u);
    if (info->screen_origin_y >= info->screen_height) return 0;
    const int32_t rows = std::max(0, std::min(info->height, info->screen_height - info->screen_origin_y));
    for (int32_t i = 0; i < rows; ++i)
        gpu_depth24_present_row(info, info->source_offset_y + i,
                                out + static_cast<size_t>(info->screen_origin_y + i) * stride, stride);
    if (stride > 7 && right_margin < stride && (right_margin != 0 || g_gpu.depth24_crop_to_picture)) {
        const int32_t uploaded = std::min(upload_width(info->display_x), stride);
        // The upload width wins only when it is known and narrower than the margin leaves. With
        // stride 320 and margin 8, an upload of 300 keeps 300 pixels, while 0 or 318 keeps 312.
        const int32_t kept = uploaded != 0 && uploaded < stride - right_margin ? uploaded : stride - right_margin;
        for (int32_t i = 0; i < rows; ++i) {
            uint32_t* r = out + static_cast<size_t>(info->screen_origin_y + i) * stride;
            std::fill(r + std::max(kept, 0), r + stride, 0xFF000000u);
        }
    }
    return rows;
}

int32_t gpu_display_snapshot(uint32_t* out, size_t capacity, GpuDisplayInfo* info) {
    GpuDisplayInfo local;
    if (!info) info = &local;
    gpu_get_display_info(info);
    const int32_t w = info->width, h = info->screen_height;
    // info is already filled in at this point, so a caller that gets 0 for a small buffer can read
    // the size it needs from it.
    if (!out || w <= 0 || h <= 0 || capacity < static_cast<size_t>(w) * h) return 0;
    // The staging call counts picture rows but paints the full height, so the answer is h as soon
    // as at least one row was staged.
    if (info->depth24) return gpu_depth24_stage_scanout(info, out, w, 0) > 0 ? h : 0;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) out[static_cast<size_t>(y) * w + x] = gpu_display_pixel_argb(info, x, y);
    return h;
}

}  // extern "C"
