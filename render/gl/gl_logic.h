// The OpenGL renderer's decisions that need no GL: the internal scale it
// allocates, the CPU upload queue, the present fit and dirty map, the VRAM
// comparison, and the geometry helpers that turn lines, sprites and thin
// triangles into what the batches draw.
#pragma once

#include <cstdint>
#include <string>

namespace glr {

constexpr int kVramW = 1024;
constexpr int kVramH = 512;

// An inclusive VRAM rectangle.
struct Rect {
    int32_t x0 = 0, y0 = 0, x1 = -1, y1 = -1;
    bool empty() const { return x1 < x0 || y1 < y0; }
};

// ---- Internal scale ------------------------------------------------------
struct ScaleChoice {
    int32_t render_scale = 1;
    int32_t surface_scale = 1;
    bool window_mode = false;
    int32_t clamp_reasons = 0;  // bit 0 texture limit, bit 1 memory budget, bit 2 ceiling
    std::string line;           // the notice to print (empty when none)
};
// `max_dim` 0 = no known limit; `budget` 0 = no memory limit; `hires_window`
// -1 unset, 0 forbidden, 1 forced.
ScaleChoice scale_choose(int32_t requested, int32_t max_dim, uint64_t budget, int32_t hires_window);
// PSX_GL_VRAM_BUDGET_MB: whole decimal MiB (0 = unlimited), else 2 GiB.
uint64_t vram_budget_from_text(const char* text);
// PSX_GL_MAX_DIM over the GPU's limit: a positive integer below it (or any
// positive one when the limit is unknown) replaces it.
int32_t max_dim_override(int32_t gpu_max, const char* text);
// The scale report's maximum scale.
int32_t scale_report_max(int32_t max_dim, uint64_t budget);

// ---- CPU upload queue ----------------------------------------------------
struct UploadQueue {
    Rect r[16];
    int32_t count = 0;
};
// Queues an inclusive rectangle (clamped at the right and bottom). When the
// queue is full: `gl_ready` false collapses everything into one bounding
// rectangle; true calls `flush` (which must empty the queue) first.
void upload_add(UploadQueue& q, int32_t x0, int32_t y0, int32_t x1, int32_t y1, bool gl_ready,
                void (*flush)());
// Queues a w x h block at (x, y), split where it wraps at x 1024 and y 512.
void upload_add_transfer(UploadQueue& q, int32_t x, int32_t y, int32_t w, int32_t h, bool gl_ready,
                         void (*flush)());
// One 16-bit VRAM pixel as RGBA bytes (R first): 5-bit channels shifted up
// by 3, alpha 255 for the mask bit.
inline uint32_t vram_to_rgba(uint16_t p) {
    return uint32_t(p & 0x1F) << 3 | uint32_t((p >> 5) & 0x1F) << 11 | uint32_t((p >> 10) & 0x1F) << 19 |
           ((p & 0x8000) ? 0xFF000000u : 0u);
}
void convert_rows(const uint16_t* vram, const Rect& r, uint32_t* out);
// Unions `r` (clamped to VRAM, ignored when empty) into `into`.
void rect_union(Rect& into, bool& valid, Rect r);

// ---- VRAM comparison -----------------------------------------------------
// Compares two 1024 x 512 pictures: the count of differing pixels, their
// bounding box (1024, 512, -1, -1 when equal) and up to 8 samples {x, y} with
// {gl, cpu} values (the first difference and every 977th after it). Answers
// 1 + the number of samples.
int32_t vram_compare(const uint16_t* gl, const uint16_t* cpu, int32_t* count, int32_t bounds[4],
                     int32_t samples[16], int32_t values[16]);

// ---- Present -------------------------------------------------------------
struct Fit {
    int32_t x = 0, y = 0, w = 0, h = 0;
};
Fit fit_aspect(int32_t W, int32_t H, int32_t num, int32_t den);
Fit fit_4_3(int32_t W, int32_t H);
// The picture of `lines` lines inside a fitted 4:3 area: under 224 lines a
// field it takes its share of a 240-line screen, centred
// (display_picture_rows; `interlaced`: the lines count both fields).
Fit fit_short_picture(Fit area, int32_t lines, bool interlaced);

// The display's VRAM rectangle (x, y, w, h) as the GPU scans it out: the
// reads wrap at VRAM's right and bottom edges, so a display reaching past
// them shows columns (rows) from 0 on there. Answers the pieces (1 to 4),
// each a rectangle inside VRAM with the part of `view` it is shown in.
struct DisplayPiece {
    int32_t x = 0, y = 0, w = 0, h = 0;
    Fit view;
};
int32_t display_pieces(int32_t x, int32_t y, int32_t w, int32_t h, const Fit& view, DisplayPiece out[4]);

// 64 x 32 tiles of 16 x 16 VRAM pixels, one word per tile row.
struct PresentDirty {
    uint64_t rows[32] = {};
    uint64_t marks = 0;
};
void present_dirty_rect(PresentDirty& d, int32_t x0, int32_t y0, int32_t x1, int32_t y1, bool set);
// Half-open (x, y, w, h) rectangle touches a dirty tile.
bool present_rect_dirty(const PresentDirty& d, int32_t x, int32_t y, int32_t w, int32_t h);
void present_dirty_all(PresentDirty& d);

// The overlay scale of a window H pixels high.
inline int32_t osd_scale(int32_t H) {
    const int32_t m = H / 480;
    return m < 1 ? 1 : (m > 8 ? 8 : m);
}

// ---- Geometry ------------------------------------------------------------
// A line at an internal scale above 1 as two triangles (six vertices); `end`
// tells which end's colour each vertex takes (0 or 1).
void line_quad(int32_t x0, int32_t y0, int32_t x1, int32_t y1, float xs[6], float ys[6], int32_t end[6]);
// The sampling box of one axis of a sprite from its start and end texture
// coordinate; `shift` becomes 1 for a flipped axis.
void rect_uv_box(int32_t c0, int32_t c1, int32_t* lo, int32_t* hi, int32_t* shift);
// The sampling bounds of an affine triangle (perspective: plain min and
// max). `bump_u`/`bump_v` tell whether the coordinates move by +1.
void tri_sampling_bounds(const int32_t xs[3], const int32_t ys[3], const int32_t us[3], const int32_t vs[3],
                         bool perspective, int32_t limits[4], bool* bump_u, bool* bump_v);

// ---- HD replacement cache -------------------------------------------------
// PSX_HD_GL_CACHE_MIB: the cache budget in bytes (default 2048 MiB; 64 MiB at
// least, 16384 MiB at most).
uint64_t hd_cache_budget_from_text(const char* text);
// The hint slot (0..8191) of a key pair.
inline uint32_t hd_hint_slot(uint64_t key_a, uint64_t key_b) {
    return uint32_t(((key_a ^ key_b * 0x9E3779B97F4A7C15ull) * 0xD6E8FEB86659FD93ull) >> 51);
}

// ---- Options -------------------------------------------------------------
float normalize_gamma(float gamma);
float clamp_scanline_strength(float s);

}  // namespace glr

extern "C" {

// Splits a one-pixel-thin axis-aligned right triangle into two triangles
// covering its one-pixel-thick rectangle; 1 when it did.
int32_t psx_thin_tri_strip(const int32_t xs[3], const int32_t ys[3], const int32_t us[3], const int32_t vs[3],
                           const uint32_t* colours, int32_t out_us[3], int32_t out_vs[3], uint32_t* out_colours,
                           int32_t xs2[3], int32_t ys2[3], int32_t us2[3], int32_t vs2[3], uint32_t* colours2);

// Textured batch policy: class in the low 32 bits, isolate flag in the high.
uint64_t gl_batch_policy_lle(int32_t blend, int32_t check_mask, int32_t batchable);
uint64_t gl_batch_policy_hle(int32_t blend, int32_t check_mask, int32_t batchable);
uint64_t gl_batch_classify(int32_t blend, int32_t check_mask, int32_t batchable);
const char* gl_batch_policy_name(void);

}  // extern "C"
