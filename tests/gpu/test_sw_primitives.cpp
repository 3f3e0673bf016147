// Triangles, rectangles, lines, fills, copies and transfers of the software
// rasteriser: spans and fill rules, shading, texturing, precise vertices,
// Bresenham walks, VRAM wrap and overlapping copies.
#include "tests/gpu/sw_fixture.h"

#include <algorithm>
#include <string>

namespace {

using SwPrimitives = SwTest;

// Each case is drawn once and compared row by row as text, one character per column, with # for a
// drawn pixel. Because of the fill rule, the same three points must give the same picture in
// whatever order they are passed.
struct TriCase {
    const char* what;
    int x0, y0, x1, y1, x2, y2;
    // The length of this list sets how many rows are compared, so a pixel drawn below the last
    // listed row goes unnoticed. Listing one empty row past the shape covers the bottom edge.
    std::vector<std::string> rows;  // rows 0.. of columns 0..7
};

TEST_F(SwPrimitives, TriangleSpansFollowTheFillRule) {
    const TriCase cases[] = {
        {"right angle top-left", 0, 0, 4, 0, 0, 4,
         {"####....", "###.....", "##......", "#.......", "........"}},
        {"vertex order does not matter", 0, 4, 0, 0, 4, 0,
         {"####....", "###.....", "##......", "#.......", "........"}},
        {"right angle bottom-right", 4, 0, 4, 4, 0, 4,
         {"........", "...#....", "..##....", ".###....", "........"}},
        {"flat on one row draws nothing", 0, 2, 5, 2, 7, 2,
         {"........", "........", "........", "........"}},
        {"collinear draws nothing", 0, 0, 2, 2, 4, 4,
         {"........", "........", "........", "........", "........"}},
        {"bottom row and right column are left out", 1, 1, 5, 1, 5, 3,
         {"........", ".####...", "...##...", "........"}},
    };
    for (const TriCase& c : cases) {
        // All cases share one VRAM within the test, so pixels left from the case before would show
        // up in the next masks.
        std::fill(vram.begin(), vram.end(), 0);
        sw_draw_flat_triangle(c.x0, c.y0, c.x1, c.y1, c.x2, c.y2, 0x7FFF);
        for (size_t y = 0; y < c.rows.size(); ++y)
            EXPECT_EQ(row_mask(static_cast<int>(y), 8), c.rows[y]) << c.what << " row " << y;
    }
}

// Each quad is split along the diagonal from corner 0 to corner 2. The two triangles run along
// that diagonal in opposite directions, and each pixel on it must belong to exactly one of them.
TEST_F(SwPrimitives, TrianglesSharingAnEdgeNeitherOverlapNorLeaveGaps) {
    // Additive blending makes a doubly drawn pixel visible as a larger value.
    sw_set_semi_transparency(1, 1);
    const int quads[][4][2] = {
        {{10, 10}, {50, 10}, {50, 40}, {10, 40}},
        {{100, 100}, {137, 91}, {151, 133}, {103, 141}},
        {{200, 50}, {260, 52}, {255, 97}, {203, 95}},
    };
    for (const auto& q : quads) {
        std::fill(vram.begin(), vram.end(), 0);
        // Red 1 is the smallest visible step: under additive blending a pixel drawn once holds 1
        // and one drawn twice holds 2, far below the clamp at 31.
        sw_draw_flat_triangle(q[0][0], q[0][1], q[1][0], q[1][1], q[2][0], q[2][1], rgb15(1, 0, 0));
        sw_draw_flat_triangle(q[0][0], q[0][1], q[2][0], q[2][1], q[3][0], q[3][1], rgb15(1, 0, 0));
        int twice = 0, once = 0;
        for (uint16_t p : vram) {
            // The low five bits are the red channel, so this tells doubly drawn pixels from singly
            // drawn ones without looking at green or blue.
            twice += (p & 31) > 1;
            once += (p & 31) == 1;
        }
        EXPECT_EQ(twice, 0) << q[0][0];
        EXPECT_GT(once, 0) << q[0][0];
        // No hole inside: every row between the top and bottom is one contiguous run.
        for (int y = 0; y < 512; ++y) {
            // A convex quad crosses a row in one run, so the count must equal the distance between
            // its ends. For the first quad, columns 10 to 49 give 49 - 10 + 1 = 40 pixels; a hole
            // at the shared edge would make n smaller.
            int first = -1, last = -1, n = 0;
            for (int x = 0; x < 1024; ++x)
                if (px(x, y)) {
                    if (first < 0) first = x;
                    last = x;
                    ++n;
                }
            // Rows the quad does not touch have to be skipped: with first and last still -1 the
            // formula gives 1 while n is 0.
            if (n) {
                EXPECT_EQ(n, last - first + 1) << "row " << y;
            }
        }
    }
}

TEST_F(SwPrimitives, TrianglesAreClippedToTheDrawArea) {
    // Both corners of the draw area are inclusive, so columns 2 to 5 and rows 1 to 2 remain.
    // Unclipped, row 1 would cover columns 0 to 6 and row 2 columns 0 to 5.
    sw_set_draw_area(2, 1, 5, 2);
    sw_draw_flat_triangle(0, 0, 8, 0, 0, 8, 0x7FFF);
    EXPECT_EQ(row_mask(0, 8), "........");
    EXPECT_EQ(row_mask(1, 8), "..####..");
    EXPECT_EQ(row_mask(2, 8), "..####..");
    EXPECT_EQ(row_mask(3, 8), "........");
}

TEST_F(SwPrimitives, GouraudTrianglesInterpolateWithoutDither) {
    // Three equal corner colours must come out of the interpolation unchanged at each pixel; any
    // rounding loss or dither offset would show. The loops below stop one pixel short of the
    // slanted edge.
    sw_draw_gouraud_triangle(0, 0, 0x7FFF, 40, 0, 0x7FFF, 0, 40, 0x7FFF);
    for (int y = 0; y < 39; ++y)
        for (int x = 0; x < 39 - y; ++x) ASSERT_EQ(px(x, y), 0x7FFF) << x << "," << y;
    // Red from 0 on the left to 31 on the right: non-decreasing along a row.
    std::fill(vram.begin(), vram.end(), 0);
    sw_draw_gouraud_triangle(0, 0, rgb15(0, 0, 0), 32, 0, rgb15(31, 0, 0), 0, 32, rgb15(0, 0, 0));
    // Starting at -1 lets the first pixel pass the comparison with a red of 0.
    int last = -1;
    for (int x = 0; x < 31; ++x) {
        const int r = px(x, 0) & 31;
        EXPECT_GE(r, last);
        last = r;
    }
    EXPECT_EQ(px(0, 0) & 31, 0);
    // On the colour plane red at column 30 is 31 * 30 / 32, which truncates to 29, so a bound of
    // 28 leaves one step of slack.
    EXPECT_GE(px(30, 0) & 31, 28);
}

// Each channel is texel * colour >> 7, cut to 31. For 0xFF, 20 * 255 >> 7 is 39 and clamps to 31,
// while 10 gives 19 and 4 gives 7. For 0x9F, dropping the low three bits of the colour would give
// 20 * 152 >> 7 = 23 instead of 24.
TEST_F(SwPrimitives, ShadedTexturedTrianglesModulateByTheVertexColours) {
    px(0, 0) = rgb15(20, 10, 4);  // one texel, every u/v 0
    struct Case { const char* what; uint32_t colour; int raw; uint16_t expect; };
    const Case cases[] = {
        {"0x808080 leaves the texel unchanged", 0x808080, 0, rgb15(20, 10, 4)},
        {"0xFFFFFF brightens and clamps", 0xFFFFFF, 0, rgb15(31, 19, 7)},
        {"0x404040 halves", 0x404040, 0, rgb15(10, 5, 2)},
        {"all eight bits of the colour count", 0x9F9F9F, 0, rgb15(24, 12, 4)},  // (20 * 159) >> 7
        {"raw ignores the colours", 0x101010, 1, rgb15(20, 10, 4)},
    };
    for (const Case& c : cases) {
        // Clearing the sampled pixel makes sure the value read afterwards comes from this case and
        // not from the one before.
        px(5, 101) = 0;
        sw_draw_shaded_textured_triangle(0, 100, 0, 0, c.colour, 20, 100, 0, 0, c.colour, 0, 120,
                                         0, 0, c.colour, 0, 0, 2 << 7, c.raw);
        EXPECT_EQ(px(5, 101), c.expect) << c.what;
    }
}

// Colours are shaded as the console shades them (dithering aside): each
// channel on the triangle's plane at the pixel's own position, truncated. A
// falling colour is not rounded up along the edges and again along the rows.
TEST_F(SwPrimitives, GouraudTrianglesShadeOnThePlaneAsTheConsoleDoes) {
    // The two cases have opposite winding: twice the signed area is 8600 for the first and -48150
    // for the second, so both signs of the division below are exercised.
    struct Case { int x[3], y[3]; uint16_t c[3]; } cases[] = {
        {{120, 210, 140}, {100, 120, 200}, {rgb15(31, 0, 0), rgb15(0, 31, 0), rgb15(0, 0, 31)}},
        {{300, 10, 200}, {5, 60, 190}, {rgb15(3, 29, 17), rgb15(30, 1, 8), rgb15(11, 14, 31)}},
    };
    for (const Case& c : cases) {
        std::fill(vram.begin(), vram.end(), 0);
        sw_draw_gouraud_triangle(c.x[0], c.y[0], c.c[0], c.x[1], c.y[1], c.c[1], c.x[2], c.y[2], c.c[2]);
        // Twice the signed area of the triangle. It is also the sum of the three vertex weights,
        // which is why vertex 0 gets area - w1 - w2 further down. The products use 64 bits.
        const int64_t area = int64_t(c.x[1] - c.x[0]) * (c.y[2] - c.y[0]) - int64_t(c.x[2] - c.x[0]) * (c.y[1] - c.y[0]);
        int drawn = 0, wrong = 0;
        for (int y = 0; y < 240; ++y)
            for (int x = 0; x < 320; ++x) {
                // A zero pixel can be taken as not drawn, because no point inside either triangle
                // shades to black. In the first case the three channels add up to 31 before
                // truncation, and in the second blue is at least 8.
                if (px(x, y) == 0) continue;
                ++drawn;
                // w1 is 0 along the edge from vertex 0 to vertex 2 and equals area at vertex 1; w2
                // does the same for vertex 2. Both carry the sign of area inside the triangle.
                const int64_t w1 = int64_t(x - c.x[0]) * (c.y[2] - c.y[0]) - int64_t(c.x[2] - c.x[0]) * (y - c.y[0]);
                const int64_t w2 = int64_t(c.x[1] - c.x[0]) * (y - c.y[0]) - int64_t(x - c.x[0]) * (c.y[1] - c.y[0]);
                uint16_t want = 0;
                for (int ch = 0; ch < 3; ++ch) {
                    const int64_t n = (c.c[0] >> (5 * ch) & 31) * (area - w1 - w2) + (c.c[1] >> (5 * ch) & 31) * w1 +
                                      (c.c[2] >> (5 * ch) & 31) * w2;
                    // Division rounding down for either winding. C++ truncates toward zero, so 1
                    // is taken off when a negative value leaves a remainder: -5 over 3 gives -1,
                    // then -2. With a negative area both operands are negated first, which keeps
                    // the quotient and makes the divisor positive.
                    const int64_t q = area > 0 ? n / area - (n % area && n < 0) : (-n) / (-area) - ((-n) % (-area) && -n < 0);
                    want |= uint16_t(std::clamp<int64_t>(q, 0, 31) << (5 * ch));
                }
                // The counter moves on each mismatch, but only the first three are printed, so a
                // broken shader does not flood the log. The total is still checked below.
                if (px(x, y) != want && wrong++ < 3)
                    ADD_FAILURE() << x << "," << y << ": " << std::hex << px(x, y) << " want " << want;
            }
        // Guards against a pass with little or nothing drawn. The smaller triangle covers about
        // 8600 / 2 = 4300 pixels.
        EXPECT_GT(drawn, 3000);
        EXPECT_EQ(wrong, 0);
    }
}

TEST_F(SwPrimitives, TexturedTrianglesMapTexelsAffinelyAndPerspectiveWithEqualWeights) {
    // A 32 x 32 texture whose texel encodes its own (u, v).
    for (int v = 0; v < 32; ++v)
        for (int u = 0; u < 32; ++u) px(u, v) = static_cast<uint16_t>(0x8000 | u | (v << 5));
    sw_set_color_modulation(128, 128, 128, 1);
    sw_draw_textured_triangle(100, 100, 0, 0, 132, 100, 32, 0, 100, 132, 0, 32, 0, 0, 2 << 7);
    EXPECT_EQ(px(100, 100), 0x8000 | 0 | (0 << 5));
    // The triangle maps 32 pixels onto 32 texels on both axes, so a pixel 10 right and 5 below the
    // first corner shows texel (10, 5).
    EXPECT_EQ(px(110, 105), 0x8000 | 10 | (5 << 5));
    EXPECT_EQ(px(120, 111), 0x8000 | 20 | (11 << 5));
    // Rows 100 to 139 hold the whole triangle and some empty rows under it, so the later
    // comparison also catches pixels drawn in the wrong place.
    std::vector<uint16_t> affine(vram.begin() + 100 * 1024, vram.begin() + 140 * 1024);
    std::fill(vram.begin() + 100 * 1024, vram.begin() + 140 * 1024, 0);
    // With equal weights the perspective division cancels out, so the result must match the affine
    // one texel for texel, not just closely.
    sw_set_perspective_triangle(1, 1.0f, 1.0f, 1.0f);
    sw_draw_textured_triangle(100, 100, 0, 0, 132, 100, 32, 0, 100, 132, 0, 32, 0, 0, 2 << 7);
    EXPECT_TRUE(std::equal(affine.begin(), affine.end(), vram.begin() + 100 * 1024));
}

TEST_F(SwPrimitives, PerspectiveWeightsBendTheMappingTowardTheNearSide) {
    // u needs six bits, so the low five go into red and the sixth into bit 10, the lowest blue
    // bit. For u = 37 that is red 5 and blue 1, which is read back below as 5 + 32.
    for (int u = 0; u < 64; ++u) px(u, 0) = static_cast<uint16_t>(0x8000 | (u & 31) | ((u >> 5) << 10));
    sw_set_color_modulation(128, 128, 128, 1);
    sw_set_perspective_triangle(1, 1.0f, 4.0f, 1.0f);  // vertex 1 carries four times the weight
    sw_draw_textured_triangle(0, 200, 0, 0, 64, 200, 63, 0, 0, 264, 0, 0, 0, 0, 2 << 7);
    // Halfway along the top row the perspective u lies away from the affine 31.
    const uint16_t p = px(32, 200);
    const int u = (p & 31) | (((p >> 10) & 1) << 5);
    // The affine value is 63 * 32 / 64 = 31.5, truncated to 31. The check asks for any other texel
    // and does not pin the perspective result or its direction.
    EXPECT_NE(u, 31);
}

TEST_F(SwPrimitives, PreciseVerticesPlaceScaledEdgesAndAreConsumedByOneTriangle) {
    struct Case { int scale; int32_t precise_x; int expect_col; };
    // The precise positions are 16.16 fixed point: 688128 / 65536 is 10.5, which at scale 2 lands
    // on column 21. 10.25 at scale 3 is 30.75, and the first column not left of that edge is 31.
    const Case cases[] = {{2, 688128 /* 10.5 */, 21}, {3, 671744 /* 10.25 */, 31}};
    for (const Case& c : cases) {
        sw_renderer_set_scale(c.scale);
        const uint16_t* s = sw_scaled_vram();
        // A row of the scaled copy has 1024 * scale pixels, so indices below w stay in its top
        // row.
        const int w = 1024 * c.scale;
        // Left edge vertical at the precise x; native vertices at x 10.
        sw_set_precise_triangle(1, c.precise_x, 0, 40 << 16, 0, c.precise_x, 20 << 16);
        // The integer vertices alone would start at column 20 or 30, so reaching 21 or 31 shows
        // that the precise setup was used.
        sw_draw_flat_triangle(10, 0, 40, 0, 10, 20, 0x7FFF);
        int first = -1;
        for (int x = 0; x < w && first < 0; ++x)
            if (s[x]) first = x;
        EXPECT_EQ(first, c.expect_col) << "scale " << c.scale;
        // The setup is gone: the next triangle uses its integer positions.
        sw_fill_rect(0, 0, 1024, 512, 0);
        sw_draw_flat_triangle(10, 0, 40, 0, 10, 20, 0x7FFF);
        first = -1;
        for (int x = 0; x < w && first < 0; ++x)
            if (s[x]) first = x;
        EXPECT_EQ(first, 10 * c.scale) << "scale " << c.scale;
    }
}

TEST_F(SwPrimitives, ScaledTexturedTrianglesKeepTexelsAndColoursUnscaled) {
    // A 16 x 16 texture whose texel encodes u; drawn 1:1 natively it is drawn
    // 2:1 into the scaled copy, so each texel covers two scaled columns.
    for (int v = 0; v < 16; ++v)
        for (int u = 0; u < 16; ++u) px(u, v) = static_cast<uint16_t>(0x8000 | u);
    sw_renderer_set_scale(2);
    sw_set_color_modulation(128, 128, 128, 1);
    sw_draw_shaded_textured_triangle(100, 100, 0, 0, 0x808080, 116, 100, 16, 0, 0x808080, 100, 116,
                                     0, 16, 0x808080, 0, 0, 2 << 7, 1);
    const uint16_t* s = sw_scaled_vram();
    for (int x = 0; x < 16; ++x) {
        EXPECT_EQ(px(100 + x, 100) & 31, x) << x;
        // Native position 100 is scaled position 200. Scaled columns 204 and 205, for example,
        // both show texel 2, and the texel value itself is not scaled.
        EXPECT_EQ(s[200 * 2048 + 200 + x] & 31, x / 2) << x;
    }
}

TEST_F(SwPrimitives, RejectedOrClippedTrianglesStillConsumeThePreciseSetup) {
    sw_renderer_set_scale(2);
    const uint16_t* s = sw_scaled_vram();
    // Finds the first drawn column in the top row of the scaled copy, or -1 when that row is
    // empty.
    auto first_col = [&]() {
        for (int x = 0; x < 2048; ++x)
            if (s[x]) return x;
        return -1;
    };
    // Collinear textured triangle: nothing drawn, setup cleared.
    sw_set_precise_triangle(1, 5 << 16, 0, 40 << 16, 0, 5 << 16, 20 << 16);
    sw_draw_textured_triangle(0, 0, 0, 0, 1, 1, 0, 0, 2, 2, 0, 0, 0, 0, 2 << 7);
    sw_draw_flat_triangle(10, 0, 40, 0, 10, 20, 0x7FFF);
    EXPECT_EQ(first_col(), 20);
    // Triangle left of the draw area: nothing written, setup cleared.
    sw_fill_rect(0, 0, 1024, 512, 0);
    // The triangle ends before column 40, so an area starting at 500 leaves nothing to write. The
    // full area is restored before the follow-up triangle, which must be visible to be measured.
    sw_set_draw_area(500, 0, 1023, 511);
    sw_set_precise_triangle(1, 5 << 16, 0, 40 << 16, 0, 5 << 16, 20 << 16);
    sw_draw_flat_triangle(10, 0, 40, 0, 10, 20, 0x7FFF);
    EXPECT_EQ(count_nonzero(), 0);
    sw_set_draw_area(0, 0, 1023, 511);
    sw_draw_flat_triangle(10, 0, 40, 0, 10, 20, 0x7FFF);
    EXPECT_EQ(first_col(), 20);
}

// The points are the complete set for the line. The test checks that each one is set and that the
// total matches, so an extra pixel fails too; a point listed twice would break the count.
struct LineCase {
    const char* what;
    int x0, y0, x1, y1;
    std::vector<std::pair<int, int>> points;
};

TEST_F(SwPrimitives, LinesWalkBresenhamWithBothEndsIncluded) {
    const LineCase cases[] = {
        {"shallow", 0, 0, 3, 1, {{0, 0}, {1, 0}, {2, 1}, {3, 1}}},
        {"single point", 5, 5, 5, 5, {{5, 5}}},
        {"steep", 0, 0, 1, 3, {{0, 0}, {0, 1}, {1, 2}, {1, 3}}},
        {"right to left", 3, 1, 0, 0, {{3, 1}, {2, 1}, {1, 0}, {0, 0}}},
        {"vertical up", 2, 3, 2, 0, {{2, 3}, {2, 2}, {2, 1}, {2, 0}}},
        {"diagonal", 0, 3, 3, 0, {{0, 3}, {1, 2}, {2, 1}, {3, 0}}},
    };
    for (const LineCase& c : cases) {
        std::fill(vram.begin(), vram.end(), 0);
        sw_draw_line(c.x0 + 10, c.y0 + 10, c.x1 + 10, c.y1 + 10, 0x7FFF);
        for (auto [x, y] : c.points) EXPECT_EQ(px(x + 10, y + 10), 0x7FFF) << c.what << " " << x << "," << y;
        EXPECT_EQ(count_nonzero(), static_cast<int>(c.points.size())) << c.what;
    }
}

TEST_F(SwPrimitives, ShadedLinesStepTheColourAndEndExactly) {
    sw_draw_shaded_line(0, 0, rgb15(0, 31, 0), 2, 0, rgb15(31, 0, 0));
    EXPECT_EQ(px(0, 0), rgb15(0, 31, 0));
    // Half of 31 is cut to 15, then added to red 0 and taken from green 31, which gives 15 and 16.
    // Two such steps would stop at red 30, so the last pixel checks that the end colour is reached
    // exactly.
    EXPECT_EQ(px(1, 0), rgb15(15, 16, 0));
    EXPECT_EQ(px(2, 0), rgb15(31, 0, 0));
    // Lines are clipped point by point to the draw area and honour the field.
    std::fill(vram.begin(), vram.end(), 0);
    sw_set_draw_area(0, 0, 1023, 3);
    set_skipped_row(0);
    sw_draw_line(0, 0, 0, 6, 0x7FFF);
    // The area ends at row 3 and the even rows are skipped, which leaves rows 1 and 3 of the
    // seven.
    for (int y = 0; y <= 6; ++y) EXPECT_EQ(px(0, y) != 0, y == 1 || y == 3) << y;
}

TEST_F(SwPrimitives, FlatAndTexturedRectanglesClipAndRepeatTexelsAtScale) {
    sw_set_draw_area(2, 0, 5, 511);
    sw_draw_flat_rect(0, 0, 8, 2, 0x7FFF);
    EXPECT_EQ(row_mask(0, 8), "..####..");
    // A zero width or a negative height draws nothing, and neither may be taken as a large size.
    sw_draw_flat_rect(0, 5, 0, 2, 0x7FFF);
    sw_draw_flat_rect(0, 5, 2, -1, 0x7FFF);
    EXPECT_EQ(row_mask(5, 8), "........");
    sw_set_draw_area(0, 0, 1023, 511);

    sw_renderer_set_scale(2);
    // These texels are written to native VRAM after the scale is set and do not reach the scaled
    // copy, so the rectangle has to fetch them from native VRAM.
    px(0, 244) = 0x0001;
    px(1, 244) = 0x0002;
    sw_set_color_modulation(128, 128, 128, 1);
    sw_draw_textured_rect(10, 10, 2, 1, 0, 244, 0, 0, 2 << 7);
    const uint16_t* s = sw_scaled_vram();
    // Native (10, 10) with size 2 x 1 becomes columns 20 to 23 and rows 20 to 21, each texel
    // filling a 2 x 2 block.
    for (int y = 20; y < 22; ++y)
        for (int x = 20; x < 24; ++x) EXPECT_EQ(s[y * 2048 + x], x < 22 ? 1 : 2) << x << "," << y;
}

TEST_F(SwPrimitives, StretchedRectanglesSampleTheSourceProportionally) {
    for (int u = 0; u < 16; ++u) px(u, 0) = static_cast<uint16_t>(0x100 + u);
    sw_set_color_modulation(128, 128, 128, 1);
    sw_draw_textured_rect_scaled(0, 50, 32, 1, 0, 0, 16, 1, 0, 0, 2 << 7);
    // 32 pixels over 16 texels advance u by one half, so pixels 6 and 7 both show texel 3.
    for (int m = 0; m < 32; ++m) EXPECT_EQ(px(m, 50), 0x100 + m / 2) << m;
    // Mirrored source: u0 > u1 walks backwards.
    sw_draw_textured_rect_scaled(0, 51, 4, 1, 8, 0, 4, 1, 0, 0, 2 << 7);
    EXPECT_EQ(px(0, 51), 0x108);
    // Going from 8 to 4 over four pixels steps u by -1, giving 8, 7, 6, 5. The end value 4 is not
    // sampled.
    EXPECT_EQ(px(3, 51), 0x105);
}

TEST_F(SwPrimitives, FillsWrapAtTheVramEdgeAndIgnoreAreaAndMask) {
    sw_set_draw_area(0, 0, 10, 10);
    sw_set_mask_bits(1, 1);
    // This pixel has bit 15 set and lies inside the fill. It must still be overwritten, and the
    // result must be 0x1234 without bit 15.
    px(1020, 511) = 0x8000;
    // Columns 1016 to 1031 wrap to 1016 to 1023 and 0 to 7, and the second row wraps from 512 to
    // 0. Columns 8 and 1015 are the nearest ones that must stay empty.
    sw_fill_rect(1016, 511, 16, 2, 0x1234);
    for (int y : {511, 0}) {
        for (int x = 1016; x < 1024; ++x) EXPECT_EQ(px(x, y), 0x1234) << x << "," << y;
        for (int x = 0; x < 8; ++x) EXPECT_EQ(px(x, y), 0x1234) << x << "," << y;
        EXPECT_EQ(px(8, y), 0);
        EXPECT_EQ(px(1015, y), 0);
    }
    EXPECT_EQ(px(0, 1), 0);
    EXPECT_EQ(px(0, 510), 0);
    sw_fill_rect(0, 0, 0, 5, 0x7FFF);
    sw_fill_rect(0, 0, 5, -1, 0x7FFF);
    EXPECT_EQ(px(100, 100), 0);
}

TEST_F(SwPrimitives, CopiesGoTopDownAndHonourTheMaskBits) {
    // 1 x 2 block from (0, 0) to (0, 1): the second row repeats the first.
    px(0, 0) = 0x1111;
    px(0, 1) = 0x2222;
    // Row 1 is overwritten before it is read as the source of row 2, so 0x2222 is lost. Buffering
    // the whole block first would keep it and fail here.
    sw_copy_rect(0, 0, 0, 1, 1, 2);
    EXPECT_EQ(px(0, 1), 0x1111);
    EXPECT_EQ(px(0, 2), 0x1111);
    // Overlap along a row reads the whole row first: a shift right by 1 is exact.
    for (int x = 0; x < 8; ++x) px(x, 10) = static_cast<uint16_t>(x + 1);
    // Copying pixel by pixel from the left would spread the first value over the whole row. With
    // the row read first, column x receives the old column x - 1, whose value was x.
    sw_copy_rect(0, 10, 1, 10, 8, 1);
    for (int x = 1; x < 9; ++x) EXPECT_EQ(px(x, 10), x) << x;
    // Wrap at both edges.
    px(1023, 511) = 0x0AAA;
    // The second source column wraps to x 0 and the second source row to y 0.
    sw_copy_rect(1023, 511, 5, 5, 2, 2);
    EXPECT_EQ(px(5, 5), 0x0AAA);
    EXPECT_EQ(px(6, 5), px(0, 511));
    EXPECT_EQ(px(5, 6), px(1023, 0));
    // Mask bits: protected destinations stay, written pixels get bit 15.
    px(20, 20) = 0x0001;
    px(21, 20) = 0x0002;
    px(20, 30) = 0x8000;
    sw_set_mask_bits(1, 1);
    sw_copy_rect(20, 20, 20, 30, 2, 1);
    EXPECT_EQ(px(20, 30), 0x8000);
    EXPECT_EQ(px(21, 30), 0x8002);
}

TEST_F(SwPrimitives, ScaledCopyFollowsFillsCopiesAndWrites) {
    sw_renderer_set_scale(2);
    const uint16_t* s = sw_scaled_vram();
    sw_vram_write(3, 4, 0x0123);
    // Native (3, 4) covers scaled columns 6 to 7 and rows 8 to 9; all four pixels must follow the
    // write.
    for (int y = 8; y < 10; ++y)
        for (int x = 6; x < 8; ++x) EXPECT_EQ(s[y * 2048 + x], 0x0123);
    sw_copy_rect(3, 4, 100, 100, 1, 1);
    EXPECT_EQ(s[201 * 2048 + 201], 0x0123);
    // The second column wraps to native x 0. The two checks read the far right of scaled row 0 and
    // the far left of scaled row 1.
    sw_fill_rect(1023, 0, 2, 1, 0x0456);
    EXPECT_EQ(s[0 * 2048 + 2047], 0x0456);
    EXPECT_EQ(s[1 * 2048 + 0], 0x0456);
    std::vector<uint16_t> all(1024 * 512, 0x0777);
    sw_vram_transfer_in(0, 0, 1024, 512, all.data());
    EXPECT_EQ(s[1023 * 2048 + 2047], 0x0777);
}

TEST_F(SwPrimitives, TransfersWrapAndSinglePixelsIgnoreTheMask) {
    std::vector<uint16_t> block(16 * 2);
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint16_t>(0x100 + i);
    // Four columns fit before the right edge, so entries 0 to 3 go to 1020 to 1023 and entries 4
    // to 15 to columns 0 to 11. The second row starts at entry 16, value 0x110, and wraps to y 0.
    sw_vram_transfer_in(1020, 511, 16, 2, block.data());
    EXPECT_EQ(px(1020, 511), 0x100);
    EXPECT_EQ(px(1023, 511), 0x103);
    EXPECT_EQ(px(0, 511), 0x104);
    EXPECT_EQ(px(11, 511), 0x10F);
    EXPECT_EQ(px(1020, 0), 0x110);
    EXPECT_EQ(px(11, 0), 0x11F);
    std::vector<uint16_t> back(16 * 2);
    sw_vram_transfer_out(1020, 511, 16, 2, back.data());
    EXPECT_EQ(back, block);
    // An empty size or a null buffer must simply return. Nothing is asserted about these three
    // calls beyond surviving them.
    sw_vram_transfer_in(0, 0, 0, 4, block.data());
    sw_vram_transfer_in(0, 0, 4, 4, nullptr);
    sw_vram_transfer_out(0, 0, 4, 4, nullptr);

    px(7, 7) = 0x8000;
    sw_set_mask_bits(0, 1);
    sw_vram_write(7, 7, 0x0042);
    EXPECT_EQ(sw_vram_read(7, 7), 0x0042);
    // Single-pixel coordinates wrap at the VRAM size: 1031 and 519 both come back to 7.
    EXPECT_EQ(sw_vram_read(7 + 1024, 7 + 512), 0x0042);
}

TEST_F(SwPrimitives, ExtremeCoordinatesAreClippedSafely) {
    // Coordinates far outside VRAM (as an exported caller may pass) draw only
    // inside the draw area and never outside the buffers, at any scale.
    const int32_t big = 1 << 30, huge = 2147483647, low = -2147483647 - 1;
    for (int scale : {1, 2}) {
        sw_renderer_set_scale(scale);
        sw_wide_configure(400, 40);
        sw_wide_set_target(0);
        std::fill(vram.begin(), vram.end(), 0);
        sw_set_draw_area(100, 100, 199, 199);
        sw_draw_flat_triangle(low, low, huge, 0, 0, huge, 0x7FFF);
        // The corners lie 2^31 apart, one more than a 32-bit int holds, so edge differences need
        // wider arithmetic.
        sw_draw_gouraud_triangle(-big, -big, 1, big, -big, 2, 0, big, 3);
        // The ratio between these weights is 1e60, beyond the range of a float.
        sw_set_perspective_triangle(1, 1e-30f, 1e30f, 1.0f);
        sw_draw_textured_triangle(-big, 150, 0, 0, big, 150, 255, 0, 150, big, 0, 255, 0, 0, 2 << 7);
        sw_set_texture_filter(1);
        sw_draw_shaded_textured_triangle(low, 120, 0, 0, 0x808080, huge, 120, 255, 0, 0xFFFFFF, 150,
                                         huge, 0, 255, 0x808080, 0, 0, 8, 0);
        // The flat triangle that follows has ordinary integer vertices; it is the precise setup,
        // consumed by that draw, that carries the extreme positions.
        sw_set_precise_triangle(1, low, low, huge, 0, 0, huge);
        sw_draw_flat_triangle(0, 0, 300, 0, 0, 300, 0x7FFF);
        // Starting at the lowest int, even the largest width ends at column -2, so this rectangle
        // lies wholly outside, while the textured one after it spans the draw area.
        sw_draw_flat_rect(low, low, huge, huge, 0x7FFF);
        sw_draw_textured_rect(-big, -big, huge, huge, huge, huge, 0, 0, 2 << 7);
        sw_draw_textured_rect_scaled(-big, 150, huge, 3, 0, 0, 255, 255, 0, 0, 2 << 7);
        sw_set_texture_filter(0);
        sw_draw_line(-5000, -5000, 5000, 5000, 0x7FFF);
        sw_draw_shaded_line(150, -100000, 0, 150, 100000, 0x7FFF);
        for (int y = 0; y < 512; ++y)
            for (int x = 0; x < 1024; ++x)
                if (x < 100 || x > 199 || y < 100 || y > 199) {
                    // The assertion ends the test at the first stray pixel, as one bad clip could
                    // otherwise report thousands.
                    ASSERT_EQ(px(x, y), 0) << x << "," << y;
                }
        // Without this, a renderer that rejected all of these primitives would pass the clipping
        // check.
        EXPECT_GT(count_nonzero(), 0);
    }
}

}  // namespace
