// The OpenGL renderer's decisions that need no GL: internal scale choice and
// its limits, the CPU upload queue, the VRAM comparison, the present fit and
// dirty map, line widening, sprite boxes, thin strips, the batch policy and
// the option normalisation.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "render/gl/gl_logic.h"
#include "render/gl_renderer.h"

namespace {

using namespace glr;

// Unsigned 64-bit on purpose: 2048 * kMiB is 2^31, one more than a signed 32-bit int can hold.
constexpr uint64_t kMiB = 1024ull * 1024ull;

// A full-VRAM surface costs 4 MiB times the scale squared and is 1024 times the scale wide. So 4x
// needs exactly 64 MiB: a 64 MiB budget keeps the full surface, while 63 MiB drops it to 1x and
// adds the window. A budget of 0 sets no limit, as the first case reaches 32x, which takes 4096
// MiB.
TEST(GlScale, ChoiceFollowsLimitsBudgetAndCeiling) {
    struct Case {
        int32_t req, max_dim;
        uint64_t budget;
        // -1 lets the choice fall back to a window when the full surface does not fit, 0 forbids
        // the window so that the scale itself drops, and 1 takes the window even where the surface
        // would fit.
        int32_t hires;
        int32_t render, surface;
        bool window;
        const char* names;  // reasons in the clamp line, "" for none, null for no line
    } cases[] = {
        {40, 32768, 0, -1, 32, 32, false, "ceiling "},
        {4, 8192, 2048 * kMiB, -1, 4, 4, false, nullptr},
        {8, 16384, 2048 * kMiB, -1, 8, 8, false, nullptr},
        {4, 32768, 64 * kMiB, -1, 4, 4, false, nullptr},
        {4, 32768, 63 * kMiB, -1, 4, 1, true, nullptr},
        {4, 32768, 63 * kMiB, 0, 3, 3, false, "memory budget "},
        {32, 65536, 2048 * kMiB, -1, 32, 1, true, nullptr},
        {4, 32768, 2048 * kMiB, 1, 4, 1, true, nullptr},
        {8, 4096, 2048 * kMiB, 0, 4, 4, false, "texture limit "},
    };
    for (const Case& c : cases) {
        const ScaleChoice s = scale_choose(c.req, c.max_dim, c.budget, c.hires);
        SCOPED_TRACE(std::to_string(c.req) + "x, limit " + std::to_string(c.max_dim));
        EXPECT_EQ(s.render_scale, c.render);
        EXPECT_EQ(s.surface_scale, c.surface);
        EXPECT_EQ(s.window_mode, c.window);
        if (c.window) {
            EXPECT_NE(s.line.find("(high-resolution window)"), std::string::npos) << s.line;
        }
        // The trailing space in each name is part of the match: the reason stands in the line as
        // an opening bracket, the name, then the semicolon right after that space.
        if (c.names && *c.names) {
            EXPECT_NE(s.line.find(std::string("(") + c.names + ";"), std::string::npos) << s.line;
        } else if (!c.window) {
            // A request granted in full prints nothing, so the log line appears only when
            // something was limited or a window is used.
            EXPECT_EQ(s.line, "");
        }
    }
    // 22x is the largest full-VRAM surface of 2 GiB (22 * 22 * 4 MiB).
    EXPECT_NE(scale_choose(32, 65536, 2048 * kMiB, -1).line.find("stops at 22x"), std::string::npos);
}

// Text that is not wholly a number gives the default budget, even with leading digits as in "12x",
// whereas "0" is a real value. For the texture limit, 0 from the GPU means unknown, so the
// override is taken as it stands instead of being compared with it.
TEST(GlScale, BudgetAndLimitSwitches) {
    EXPECT_EQ(vram_budget_from_text(nullptr), 2048 * kMiB);
    EXPECT_EQ(vram_budget_from_text("abc"), 2048 * kMiB);
    EXPECT_EQ(vram_budget_from_text("12x"), 2048 * kMiB);
    EXPECT_EQ(vram_budget_from_text("0"), 0u);
    EXPECT_EQ(vram_budget_from_text("64"), 64 * kMiB);
    EXPECT_EQ(max_dim_override(16384, "4096"), 4096);
    EXPECT_EQ(max_dim_override(16384, "32768"), 16384) << "only lowers the GPU's limit";
    EXPECT_EQ(max_dim_override(0, "2048"), 2048);
    EXPECT_EQ(max_dim_override(16384, "-5"), 16384);
    EXPECT_EQ(scale_report_max(0, 0), 32);
    EXPECT_EQ(scale_report_max(8192, 0), 16) << "8192 / 512 shown above the full-VRAM limit of 8";
    // The reported maximum does not shrink to the 22x that this budget allows for a full surface,
    // because a window can still reach 32x.
    EXPECT_EQ(scale_report_max(65536, 2048 * kMiB), 32);
}

// Queue rectangles have inclusive corners, so 0..9 and 10..19 touch and merge, while 21..30 leaves
// column 20 uncovered and stays apart.
TEST(GlUploads, QueueMergesSplitsAndCollapses) {
    UploadQueue q;
    upload_add(q, 0, 0, 9, 0, false, nullptr);
    upload_add(q, 10, 0, 19, 0, false, nullptr);
    ASSERT_EQ(q.count, 1);
    EXPECT_EQ(q.r[0].x0, 0);
    EXPECT_EQ(q.r[0].x1, 19);
    upload_add(q, 21, 0, 30, 0, false, nullptr);
    EXPECT_EQ(q.count, 2) << "no touch, no merge";
    upload_add(q, 2, 0, 5, 0, false, nullptr);
    EXPECT_EQ(q.count, 2) << "inside a queued one";
    // The new rectangle also covers the queued 21..30, yet the count stays 2: one add does not
    // compact the whole queue, so overlapping entries are possible.
    upload_add(q, 0, 0, 40, 3, false, nullptr);
    EXPECT_EQ(q.count, 2) << "around the first one replaces it";
    EXPECT_EQ(q.r[0].x1, 40);
    for (int i = 0; i < 10; ++i) upload_add(q, 0, 10 + i * 2, 0, 10 + i * 2, false, nullptr);  // one column merges
    UploadQueue rows;
    for (int y = 0; y < 100; ++y) upload_add(rows, 5, y, 50, y, false, nullptr);
    EXPECT_EQ(rows.count, 1) << "a row-by-row upload is one rectangle";

    UploadQueue full;
    // Gaps of eight columns keep these rectangles from merging, so the seventeenth finds sixteen
    // entries queued. With no flush possible, they all collapse into one box ending at 16 * 10 + 1
    // = 161; it uploads more than was asked for but loses nothing.
    for (int i = 0; i < 17; ++i) upload_add(full, i * 10, 0, i * 10 + 1, 0, false, nullptr);
    ASSERT_EQ(full.count, 1) << "GL not ready: one bounding rectangle";
    EXPECT_EQ(full.r[0].x0, 0);
    EXPECT_EQ(full.r[0].x1, 161);
    // Static, so that the lambda can reach them without a capture; a lambda that captures would
    // not convert to a plain function pointer.
    static int flushes = 0;
    static UploadQueue* target = nullptr;
    UploadQueue ready;
    target = &ready;
    flushes = 0;
    for (int i = 0; i < 17; ++i)
        upload_add(ready, i * 10, 0, i * 10 + 1, 0, true, [] {
            ++flushes;
            // Stands in for a real flush, which leaves the queue empty. The seventeenth rectangle
            // is then queued alone, hence one flush and a final count of 1.
            target->count = 0;
        });
    EXPECT_EQ(flushes, 1);
    EXPECT_EQ(ready.count, 1);

    UploadQueue wrap;
    // The transfer runs past both edges of the 1024x512 VRAM: columns 1020..1027 split into
    // 1020..1023 and 0..3, and rows 510..513 into 510..511 and 0..1. That makes four rectangles,
    // with the unwrapped corner first.
    upload_add_transfer(wrap, 1020, 510, 8, 4, false, nullptr);
    ASSERT_EQ(wrap.count, 4);
    const int want[4][4] = {{1020, 510, 1023, 511}, {0, 510, 3, 511}, {1020, 0, 1023, 1}, {0, 0, 3, 1}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(wrap.r[i].x0, want[i][0]);
        EXPECT_EQ(wrap.r[i].y0, want[i][1]);
        EXPECT_EQ(wrap.r[i].x1, want[i][2]);
        EXPECT_EQ(wrap.r[i].y1, want[i][3]);
    }
    UploadQueue clamp;
    upload_add(clamp, 5, 5, 2000, 600, false, nullptr);
    EXPECT_EQ(clamp.r[0].x1, 1023);
    EXPECT_EQ(clamp.r[0].y1, 511);
    // A transfer of zero width queues nothing; the count of 1 is the clamped rectangle from
    // before.
    upload_add_transfer(clamp, 0, 0, 0, 5, false, nullptr);
    EXPECT_EQ(clamp.count, 1);
}

// Each 5-bit channel moves up by three bits without filling the low ones, so 31 becomes 0xF8 and
// not 0xFF. Bit 15 becomes the whole alpha byte, which is how the mask bit survives in an RGBA
// texture.
TEST(GlUploads, PixelConversion) {
    EXPECT_EQ(vram_to_rgba(0x8000), 0xFF000000u) << "black with the mask bit";
    EXPECT_EQ(vram_to_rgba(0x7FFF), 0x00F8F8F8u);
    EXPECT_EQ(vram_to_rgba(0x001F), 0x000000F8u) << "red first in memory";
    std::vector<uint16_t> vram(1024 * 512, 0);
    vram[3 * 1024 + 7] = 0x8000 | 31 << 5;
    uint32_t out[4];
    // The corners are inclusive, so this is a 2x2 block, written row by row without padding:
    // out[0] is the pixel at (6,3) and out[1] the one at (7,3).
    convert_rows(vram.data(), Rect{6, 3, 7, 4}, out);
    EXPECT_EQ(out[0], 0u);
    EXPECT_EQ(out[1], 0xFF00F800u);
}

TEST(GlVram, ComparisonCountsBoundsAndSamples) {
    std::vector<uint16_t> a(1024 * 512, 0), b(1024 * 512, 0);
    int32_t count = -1, box[4], samples[16], values[16];
    // The result is not the number of differences. It is 1 for equal images and 4 for the 2000
    // differences below, which fits one plus the number of samples taken at differences 0, 977 and
    // 1954.
    EXPECT_EQ(vram_compare(a.data(), b.data(), &count, box, samples, values), 1);
    EXPECT_EQ(count, 0);
    // With no difference the box keeps its inverted start values, minimum above maximum; callers
    // must look at the count before using it.
    EXPECT_EQ(box[0], 1024);
    EXPECT_EQ(box[1], 512);
    EXPECT_EQ(box[2], -1);
    EXPECT_EQ(box[3], -1);
    // The run fills the 1024 pixels of row 100 and the first 976 of row 101, so the box spans all
    // columns and ends at row 101. Pixel i holds i + 1, which lets a sampled value tell which
    // difference it came from.
    for (int i = 0; i < 2000; ++i) b[size_t(100 * 1024 + i)] = uint16_t(i + 1);
    EXPECT_EQ(vram_compare(a.data(), b.data(), &count, box, samples, values), 4);
    EXPECT_EQ(count, 2000);
    // Samples are x, y pairs and values are pairs with one entry per image, so index 2 and 3
    // belong to the second sample.
    EXPECT_EQ(samples[2], 977 % 1024);
    EXPECT_EQ(samples[3], 100);
    EXPECT_EQ(values[3], 978) << "cpu value of difference 978";
    EXPECT_EQ(box[0], 0);
    EXPECT_EQ(box[2], 1023);
    EXPECT_EQ(box[3], 101);

    Rect r;
    bool valid = false;
    rect_union(r, valid, Rect{-5, -5, 2000, 2000});
    EXPECT_TRUE(valid);
    EXPECT_EQ(r.x1, 1023);
    EXPECT_EQ(r.y1, 511);
    Rect e;
    bool ev = false;
    // A rectangle whose right edge lies left of its left edge is empty and must not make the union
    // valid.
    rect_union(e, ev, Rect{10, 0, 5, 0});
    EXPECT_FALSE(ev);
}

// The picture is centred in what is left over: 1080 lines at 4:3 give 1440 columns and a margin of
// (1920 - 1440) / 2 = 240. For short pictures, 191 lines take 960 * 191 / 240 = 764 rows, with
// (960 - 764) / 2 = 98 above.
TEST(GlPresent, FitShortPicturesDirtyMapAndOverlayScale) {
    const Fit f = fit_4_3(1920, 1080);
    EXPECT_EQ(f.w, 1440);
    EXPECT_EQ(f.h, 1080);
    EXPECT_EQ(f.x, 240);
    const Fit wide = fit_aspect(1280, 1024, 16, 9);
    EXPECT_EQ(wide.h, 720);
    EXPECT_EQ(wide.y, 152);
    EXPECT_EQ(fit_aspect(100, 100, 0, 0).h, 0) << "a zero divisor gives 0";
    const Fit area{0, 0, 1280, 960};
    const Fit short_pic = fit_short_picture(area, 191, false);
    EXPECT_EQ(short_pic.h, 764);
    EXPECT_EQ(short_pic.y, 98);
    EXPECT_EQ(fit_short_picture(area, 223, false).h, 892) << "under 224 lines: its share of 240";
    EXPECT_EQ(fit_short_picture(area, 224, false).h, 960) << "224 lines and more fill the area";
    EXPECT_EQ(fit_short_picture(area, 256, false).h, 960);
    // Interlaced, the lines count both fields: a field's share.
    const Fit laced = fit_short_picture(area, 382, true);
    // 382 interlaced lines are 191 per field, so the result equals that of the progressive
    // 191-line picture.
    EXPECT_EQ(laced.h, 764);
    EXPECT_EQ(laced.y, 98);
    EXPECT_EQ(fit_short_picture(area, 446, true).h, 892) << "under 448 interlaced lines: a field's share";
    EXPECT_EQ(fit_short_picture(area, 448, true).h, 960) << "448 interlaced lines and more fill the area";

    PresentDirty d;
    // Marking takes inclusive corners, while the query takes a position and a size. An inverted
    // rectangle marks nothing and does not advance the counter either.
    present_dirty_rect(d, 10, 0, 5, 20, true);
    EXPECT_EQ(d.marks, 0u);
    EXPECT_FALSE(present_rect_dirty(d, 0, 0, 1024, 512));
    present_dirty_rect(d, 100, 100, 100, 100, true);
    EXPECT_EQ(d.marks, 1u);
    EXPECT_TRUE(present_rect_dirty(d, 96, 96, 8, 8));
    EXPECT_FALSE(present_rect_dirty(d, 0, 0, 96, 96)) << "half-open: ends at the tile's start";
    // The last argument set to false clears the tiles instead of marking them.
    present_dirty_rect(d, 0, 0, 1023, 511, false);
    EXPECT_FALSE(present_rect_dirty(d, 0, 0, 1024, 512));
    present_dirty_all(d);
    EXPECT_TRUE(present_rect_dirty(d, 1008, 496, 16, 16));

    EXPECT_EQ(osd_scale(1440), 3);
    EXPECT_EQ(8 * osd_scale(1440), 24);
    EXPECT_EQ(osd_scale(4320), 8);
    EXPECT_EQ(osd_scale(300), 1);
}

TEST(GlGeometry, LinesSpritesAndThinStrips) {
    float xs[6], ys[6];
    int32_t end[6];
    line_quad(0, 0, 10, 0, xs, ys, end);
    float x0 = 99, x1 = -99, y0 = 99, y1 = -99;
    for (int i = 0; i < 6; ++i) {
        x0 = std::min(x0, xs[i]), x1 = std::max(x1, xs[i]);
        y0 = std::min(y0, ys[i]), y1 = std::max(y1, ys[i]);
    }
    EXPECT_FLOAT_EQ(x0, 0.0f);
    EXPECT_FLOAT_EQ(x1, 11.0f);
    EXPECT_FLOAT_EQ(y0, 0.0f);
    EXPECT_FLOAT_EQ(y1, 1.0f);
    line_quad(5, 0, 5, 10, xs, ys, end);
    EXPECT_FLOAT_EQ(std::max({xs[0], xs[1], xs[2], xs[3], xs[4], xs[5]}), 6.0f) << "y-major: one pixel wide";

    int32_t lo, hi, shift;
    // The box is the inclusive range of texels that may be sampled. Ten texels rising from 10 are
    // 10..19, but falling from 20 they are 20 down to 11, so the coordinates need a shift of 1 to
    // start on the right texel.
    rect_uv_box(10, 20, &lo, &hi, &shift);
    EXPECT_EQ(lo, 10);
    EXPECT_EQ(hi, 19);
    EXPECT_EQ(shift, 0);
    rect_uv_box(20, 10, &lo, &hi, &shift);
    EXPECT_EQ(lo, 11);
    EXPECT_EQ(hi, 20);
    EXPECT_EQ(shift, 1);
    // Coordinates wrap at 256, so 250..259 becomes 250..255 plus 0..3. One low and high pair
    // cannot express that, and the whole block is allowed.
    rect_uv_box(250, 260, &lo, &hi, &shift);
    EXPECT_EQ(lo, 0);
    EXPECT_EQ(hi, 255) << "crossing a 256-texel block";

    // A sprite-like pair: u grows to the right, so the box ends one short.
    const int32_t tx[3] = {0, 16, 0}, ty[3] = {0, 0, 16}, tu[3] = {0, 16, 0}, tv[3] = {0, 0, 16};
    // Index 0 is the lowest u allowed, 2 the highest u and 3 the highest v.
    int32_t lim[4];
    bool bu = false, bv = false;
    tri_sampling_bounds(tx, ty, tu, tv, false, lim, &bu, &bv);
    EXPECT_EQ(lim[2], 15);
    EXPECT_EQ(lim[3], 15);
    EXPECT_FALSE(bu);
    const int32_t fu[3] = {16, 0, 16};
    tri_sampling_bounds(tx, ty, fu, tv, false, lim, &bu, &bv);
    EXPECT_TRUE(bu) << "u falling to the right moves by +1";
    EXPECT_EQ(lim[0], 1);
    const int32_t cu[3] = {250, 260, 250};
    tri_sampling_bounds(tx, ty, cu, tv, true, lim, &bu, &bv);
    EXPECT_EQ(lim[0], 0);
    EXPECT_EQ(lim[2], 255);

    const int32_t sx[3] = {0, 1, 0}, sy[3] = {0, 0, 5}, su[3] = {1, 2, 3}, sv[3] = {4, 5, 6};
    const uint32_t col[3] = {10, 20, 30};
    int32_t ou[3], ov[3], x2[3], y2[3], u2[3], v2[3];
    uint32_t oc[3], c2[3];
    // The triangle is one pixel wide. The second triangle (1,0), (0,5), (1,5) completes it to a
    // rectangle, and both corners of an edge share one vertex's attributes: u is 1 along the top
    // and 3 along the bottom, so nothing varies across the width.
    ASSERT_EQ(psx_thin_tri_strip(sx, sy, su, sv, col, ou, ov, oc, x2, y2, u2, v2, c2), 1);
    EXPECT_EQ(x2[0], 1);
    EXPECT_EQ(y2[0], 0);
    EXPECT_EQ(x2[1], 0);
    EXPECT_EQ(y2[1], 5);
    EXPECT_EQ(x2[2], 1);
    EXPECT_EQ(y2[2], 5);
    EXPECT_EQ(u2[0], 1);
    EXPECT_EQ(u2[1], 3);
    EXPECT_EQ(u2[2], 3);
    EXPECT_EQ(ou[1], 1) << "vertex 1 takes vertex 0's coordinates";
    EXPECT_EQ(oc[1], 10u);
    // Two pixels wide is no longer a thin strip, so the function returns 0 and the caller has no
    // second triangle to draw.
    const int32_t wx[3] = {0, 2, 0};
    EXPECT_EQ(psx_thin_tri_strip(wx, sy, su, sv, col, ou, ov, oc, x2, y2, u2, v2, c2), 0);
}

TEST(GlBatching, TexturedPolicy) {
    // The policy packs two values into 64 bits: the batch class below and the isolation flag
    // above. Narrowing through uint32_t first keeps only the low half, so class -1 comes back as
    // -1.
    auto cls = [](uint64_t v) { return int32_t(uint32_t(v)); };
    auto iso = [](uint64_t v) { return int32_t(v >> 32); };
    EXPECT_EQ(cls(gl_batch_classify(1, 0, 0)), 4);
    EXPECT_EQ(iso(gl_batch_classify(1, 0, 0)), 0);
    // Both policies put blend mode 1 in the mixed class 4; they differ in the upper half, where
    // this one asks for isolation.
    EXPECT_EQ(cls(gl_batch_policy_lle(1, 0, 0)), 4);
    EXPECT_EQ(iso(gl_batch_policy_lle(1, 0, 0)), 1);
    EXPECT_EQ(cls(gl_batch_classify(-1, 0, 1)), 4) << "opaque shares the mixed class";
    EXPECT_EQ(cls(gl_batch_classify(-1, 1, 1)), -1) << "check-mask keeps opaque apart";
    EXPECT_EQ(cls(gl_batch_classify(2, 0, 1)), 2) << "subtraction needs its own pass";
    EXPECT_EQ(cls(gl_batch_classify(3, 1, 1)), 3);
    EXPECT_STREQ(gl_batch_policy_name(), "HLE");
}

class GlOptions : public ::testing::Test {
protected:
    // The options live in the renderer and not in the fixture, so values left by one test would be
    // seen by the next.
    void TearDown() override {
        gl_renderer_set_post_gamma(1.0f);
        gl_renderer_set_display_aspect(4, 3);
        gl_renderer_set_scanlines(0, 0.5f);
        gl_renderer_set_fmv_filter(0);
        gl_renderer_set_fmv_chroma_smoothing(0);
        gl_renderer_set_dithering(1);
        gl_renderer_set_texture_lod(0, 1);
    }
};

TEST_F(GlOptions, NormalisedAsStored) {
    // Values near 1 snap to exactly 1, the rest is held within 0.5 to 3, and NaN, which would pass
    // through plain comparisons, becomes 1.
    EXPECT_FLOAT_EQ(normalize_gamma(1.004f), 1.0f);
    EXPECT_FLOAT_EQ(normalize_gamma(10.0f), 3.0f);
    EXPECT_FLOAT_EQ(normalize_gamma(0.1f), 0.5f);
    EXPECT_FLOAT_EQ(normalize_gamma(std::numeric_limits<float>::quiet_NaN()), 1.0f);
    gl_renderer_set_post_gamma(1.004f);
    EXPECT_FLOAT_EQ(gl_renderer_get_post_gamma(), 1.0f);
    gl_renderer_set_post_gamma(10.0f);
    EXPECT_FLOAT_EQ(gl_renderer_get_post_gamma(), 3.0f);
    int32_t forced = 0;
    gl_renderer_present_probe_take(nullptr, nullptr, nullptr, &forced);
    EXPECT_EQ(forced, 2) << "a gamma change forces two presents";
    gl_renderer_set_post_gamma(1.0f);
    gl_renderer_set_post_gamma(1.0f);

    // An aspect with a zero divisor is not stored; 4:3 reads back.
    gl_renderer_set_display_aspect(16, 0);
    int32_t n = 0, d = 0;
    gl_renderer_display_aspect(&n, &d);
    EXPECT_EQ(n, 4);
    EXPECT_EQ(d, 3);
    gl_renderer_set_scanlines(1, 1.5f);
    float strength = 0;
    EXPECT_EQ(gl_renderer_get_scanlines(&strength), 1);
    EXPECT_FLOAT_EQ(strength, 1.0f);
    gl_renderer_set_fmv_filter(2);
    // Out-of-range filters are ignored and the earlier 2 stays. Dithering below behaves
    // differently: an unknown mode turns it off.
    gl_renderer_set_fmv_filter(4);
    gl_renderer_set_fmv_filter(-1);
    EXPECT_EQ(gl_renderer_fmv_filter(), 2);
    gl_renderer_set_dithering(3);
    EXPECT_EQ(gl_renderer_dithering(), 0);
    gl_renderer_set_dithering(2);
    EXPECT_EQ(gl_renderer_dithering(), 2);
    gl_renderer_set_texture_lod(1, 40);
    EXPECT_EQ(gl_renderer_anisotropy(), 16);
    gl_renderer_set_texture_lod(1, 0);
    EXPECT_EQ(gl_renderer_anisotropy(), 1);
}

// These calls must return 0 without touching GL while no context exists, and the scale report
// stays zeroed. A null report is accepted as well.
TEST(GlReadback, RefusedWithoutAContext) {
    uint16_t px[4] = {};
    EXPECT_EQ(gl_renderer_fbo_peek(1020, 0, 4, 1, px), 0);
    uint32_t argb[4] = {};
    EXPECT_EQ(gl_read_display_argb(0, 0, 1, 1, argb, 4, 4, nullptr, nullptr), 0);
    int32_t count = 0;
    EXPECT_EQ(gl_renderer_vram_diff(&count, nullptr, nullptr, nullptr), 0);
    GlScaleReport r{};
    EXPECT_EQ(gl_renderer_scale_info(&r), 0);
    EXPECT_EQ(r.render_scale, 0);
    EXPECT_EQ(gl_renderer_scale_info(nullptr), 0);
}

}  // namespace

// The HD replacement cache's budget and hint slots.
TEST(GlLogic, HdCacheBudgetAndHintSlots) {
    // Unlike the VRAM budget, small numbers are raised to a floor: 10 becomes 64 MiB, and 100000
    // is cut to 16384 MiB.
    const uint64_t mib = 1ull << 20;
    EXPECT_EQ(glr::hd_cache_budget_from_text(nullptr), 2048 * mib);
    EXPECT_EQ(glr::hd_cache_budget_from_text(""), 2048 * mib);
    EXPECT_EQ(glr::hd_cache_budget_from_text("10"), 64 * mib);
    EXPECT_EQ(glr::hd_cache_budget_from_text("100000"), 16384 * mib);
    EXPECT_EQ(glr::hd_cache_budget_from_text("300"), 300 * mib);
    for (uint64_t a : {0ull, 1ull, 0xFFFFFFFFFFFFFFFFull})
        for (uint64_t b : {0ull, 7ull, 0x123456789ABCDEFull}) EXPECT_LT(glr::hd_hint_slot(a, b), 8192u);
    // The order of the two keys matters, so a swapped pair does not land in the same slot here.
    EXPECT_NE(glr::hd_hint_slot(1, 2), glr::hd_hint_slot(2, 1));
}
