// The rasteriser's state and per-pixel pipeline: scale, filter and authority
// switches, blending with and without the mask bits, texel fetch with CLUTs,
// the texture window, and the interlaced-row gate.
#include "tests/gpu/sw_fixture.h"

#include <cstring>

namespace {

using SwPipeline = SwTest;

// Requests are held to 1..4, and the enlarged copy exists only above scale 1: a request of 9 gives
// scale 4 with a copy, while 0 and -3 give scale 1 without one. The last case leaves scale 4 set
// for the checks below.
TEST_F(SwPipeline, ScaleIsClampedAndOwnsTheScaledCopy) {
    struct Case { int asked, scale; bool copy; };
    const Case cases[] = {{0, 1, false}, {1, 1, false}, {-3, 1, false}, {2, 2, true}, {9, 4, true}};
    for (const Case& c : cases) {
        sw_renderer_set_scale(c.asked);
        EXPECT_EQ(sw_renderer_scale(), c.scale) << c.asked;
        EXPECT_EQ(sw_scaled_vram() != nullptr, c.copy) << c.asked;
    }
    // Scale 4: the copy is 4096 x 2048, the hires scanout of 1 x 1 is 4 x 4.
    std::vector<uint32_t> out(16);
    // The pitch is in bytes: four pixels of 4 bytes each. The result counts hires pixels.
    EXPECT_EQ(sw_render_display_hires(out.data(), 4 * 4, 0, 0, 1, 1), 16);
    sw_fill_rect(1023, 511, 1, 1, 0x7FFF);
    // One native pixel fills a 4 x 4 block, so the last native pixel must reach the last word of
    // the copy.
    EXPECT_EQ(sw_scaled_vram()[4096 * 2048 - 1], 0x7FFF);
}

TEST_F(SwPipeline, FaithfulAuthorityHoldsFilterAndSetupsOff) {
    sw_set_faithful_authority(1);
    // The request is remembered while authority holds it off: the query reads 0 now and 1 once
    // authority is released, without a second request.
    sw_set_texture_filter(1);
    EXPECT_EQ(sw_texture_filter(), 0);
    sw_set_faithful_authority(0);
    EXPECT_EQ(sw_texture_filter(), 1);

    // The counter runs on across tests, so only its change from here is compared.
    const int before = sw_perspective_triangle_count();
    sw_set_perspective_triangle(1, 1.0f, 0.0f, 2.0f);  // a zero weight: not valid
    EXPECT_EQ(sw_perspective_triangle_count(), before);
    sw_set_faithful_authority(1);
    sw_set_perspective_triangle(1, 1.0f, 1.0f, 1.0f);  // counts even under authority
    EXPECT_EQ(sw_perspective_triangle_count(), before + 1);
    sw_set_faithful_authority(0);
}

TEST_F(SwPipeline, DrawAreaIsClampedNeverRefused) {
    // Each side is pushed past its own limit, so the four clamps are checked independently.
    sw_set_draw_area(-5, -1, 2000, 900);
    int32_t l, t, r, b;
    sw_get_draw_area(&l, &t, &r, &b);
    EXPECT_EQ(l, 0);
    EXPECT_EQ(t, 0);
    EXPECT_EQ(r, 1023);
    EXPECT_EQ(b, 511);
}

// One untextured pixel drawn by a 1 x 1 flat rectangle over a destination.
TEST_F(SwPipeline, BlendModesAndMaskBitsOnUntexturedPixels) {
    struct Case {
        const char* what;
        int semi, mode, set_mask, check_mask;
        uint16_t dest, src, expect;
    };
    // Mode 0 halves the sum: 4 and 10 give 7, 31 and 30 give 30. Mode 2 takes the source from the
    // destination, so 3 - 10 stops at 0. Mode 3 adds a quarter: 30 + 8 / 4 stops at 31. The
    // set-mask bit goes on after blending, so 1 + 1 gives 0x8002.
    const Case cases[] = {
        {"opaque", 0, 0, 0, 0, rgb15(3, 3, 3), rgb15(10, 20, 30), rgb15(10, 20, 30)},
        {"mode 0 average", 1, 0, 0, 0, rgb15(4, 10, 31), rgb15(10, 20, 30), rgb15(7, 15, 30)},
        {"mode 1 add clamps", 1, 1, 0, 0, rgb15(20, 1, 0), rgb15(20, 2, 0), rgb15(31, 3, 0)},
        {"mode 2 subtract floors", 1, 2, 0, 0, rgb15(3, 20, 0), rgb15(10, 5, 0), rgb15(0, 15, 0)},
        {"mode 3 quarter add", 1, 3, 0, 0, rgb15(30, 4, 0), rgb15(8, 8, 0), rgb15(31, 6, 0)},
        {"blend clears dest mask", 1, 0, 0, 0, 0x8000, rgb15(2, 2, 2), rgb15(1, 1, 1)},
        {"set mask", 0, 0, 1, 0, 0, rgb15(1, 2, 3), static_cast<uint16_t>(0x8000 | rgb15(1, 2, 3))},
        {"set mask after blend", 1, 1, 1, 0, rgb15(1, 0, 0), rgb15(1, 0, 0), 0x8002},
        {"check mask protects", 0, 0, 0, 1, 0x8000, rgb15(31, 31, 31), 0x8000},
        {"check mask passes clear dest", 0, 0, 0, 1, 0x1234, rgb15(5, 0, 0), rgb15(5, 0, 0)},
        {"source bit 15 ignored", 0, 0, 0, 0, 0, 0x8001, rgb15(1, 0, 0)},
    };
    for (const Case& c : cases) {
        // The destination is written straight into VRAM, past the mask check, so a pixel protected
        // by one case can still be replaced for the next.
        px(5, 5) = c.dest;
        sw_set_semi_transparency(c.semi, c.mode);
        sw_set_mask_bits(c.set_mask, c.check_mask);
        sw_draw_flat_rect(5, 5, 1, 1, c.src);
        EXPECT_EQ(px(5, 5), c.expect) << c.what;
    }
}

// Texel (u, 0) of a page at x 64 drawn by a 1 x 1 textured rectangle at (0, 300).
TEST_F(SwPipeline, TexelFetchIn4And8And15BitPagesWithClut) {
    // CLUT at (16, 480): entry i = colour 0x100 + i.
    for (int i = 0; i < 256; ++i) px(16 + i, 480) = static_cast<uint16_t>(0x100 + i);
    // Page 1 (x 64), row 0.
    px(64, 0) = 0x3210;  // 4-bit indices 0,1,2,3 / 8-bit 0x10, 0x32
    // The lowest bits hold the leftmost texel, so u 4 to 7 read 4, 5, 6 and 7, and as bytes u 2
    // and 3 read 0x54 and 0x76.
    px(65, 0) = 0x7654;  // 4-bit 4..7 / 8-bit 0x54, 0x76
    px(66, 0) = 0x2A1F;  // 15-bit texel at u = 2
    struct Case { const char* what; int depth, u; uint16_t expect; };
    const Case cases[] = {
        {"4-bit nibble 0", 0, 0, 0x100},       {"4-bit nibble 3", 0, 3, 0x103},
        {"4-bit u 5 reads nibble 1 of page x + 1", 0, 5, 0x105},
        {"8-bit low byte", 1, 0, 0x110},       {"8-bit high byte", 1, 1, 0x132},
        {"8-bit second word", 1, 3, 0x176},    {"15-bit direct", 2, 2, 0x2A1F},
        {"depth 3 is 15-bit", 3, 2, 0x2A1F},
    };
    sw_set_color_modulation(128, 128, 128, 1);  // raw: texels land unchanged (bit 15 aside)
    for (const Case& c : cases) {
        px(0, 300) = 0;
        // The low bits pick the page column, here x 64, and bits 7 and 8 the texel depth.
        const uint16_t page = static_cast<uint16_t>(1 | (c.depth << 7));
        sw_draw_textured_rect(0, 300, 1, 1, c.u, 0, 16, 480, page);
        // Each palette entry holds 0x100 plus its index, so the result shows which index was
        // fetched: u 3 in 8-bit reads byte 0x76 and lands as 0x176.
        EXPECT_EQ(px(0, 300), c.expect) << c.what;
    }
}

TEST_F(SwPipeline, PageYAndClutWrapAtVramEdges) {
    // Page y bit: rows from 256. CLUT x + index wraps at 1024.
    px(0, 256 + 3) = 0x0005;  // 4-bit index 5 at u 0, v 3
    // Index 5 from palette x 1020 comes to 1025, which wraps to x 1 of the same row and does not
    // move on to row 11.
    px((1020 + 5) & 1023, 10) = 0x4321;
    sw_set_color_modulation(128, 128, 128, 1);
    // Page 16 sets only the bit that moves the page down 256 rows, so v 3 is read from row 259.
    sw_draw_textured_rect(100, 100, 1, 1, 0, 3, 1020, 10, 16);
    EXPECT_EQ(px(100, 100), 0x4321);
}

TEST_F(SwPipeline, TextureWindowRepeatsTheMaskedTile) {
    // mask x = 1, offset x = 1 (8-texel units): u 0..7 -> 8..15, u 8..15 -> 8..15.
    for (int u = 0; u < 16; ++u) px(u, 0) = static_cast<uint16_t>(0x100 + u);
    // The mask clears the 8s bit of u and the offset sets it again, so u 3 reads 11 and u 12 stays
    // 12.
    sw_set_texture_window(1 | (1 << 10));
    sw_set_color_modulation(128, 128, 128, 1);
    sw_draw_textured_rect(0, 200, 16, 1, 0, 0, 0, 0, 2 << 7);
    for (int u = 0; u < 16; ++u) EXPECT_EQ(px(u, 200), 0x100 + 8 + (u & 7)) << u;
    // mask y = 2 (16 rows), offset 0: v 16 maps to v 0.
    px(0, 0) = 0x0777;
    // The vertical mask sits in bits 5 to 9. A value of 2 in 8-texel units clears the 16s bit of
    // v.
    sw_set_texture_window(2 << 5);
    sw_draw_textured_rect(0, 201, 1, 1, 0, 16, 0, 0, 2 << 7);
    EXPECT_EQ(px(0, 201), 0x0777);
}

// One textured pixel at (0, 100) from the 15-bit texel at page 0 (0, 0).
TEST_F(SwPipeline, TexturedPixelTransparencyModulationAndMask) {
    struct Case {
        const char* what;
        uint16_t texel, dest;
        int r, g, b, raw, semi, mode, set_mask, check_mask;
        uint16_t expect;
    };
    // Modulation is texel * colour / 128, truncated and then clamped: 20 * 255 / 128 stops at 31,
    // 10 gives 19 and 5 gives 9. Only a texel with bit 15 set blends, and the bit survives: 0x801F
    // averaged with black gives 0x800F. A zero texel is dropped before the mask bit could be
    // applied.
    const Case cases[] = {
        {"0x0000 is transparent", 0x0000, 0x1111, 128, 128, 128, 0, 0, 0, 0, 0, 0x1111},
        {"0x0000 transparent with set mask", 0x0000, 0x1111, 128, 128, 128, 0, 0, 0, 1, 0, 0x1111},
        {"0x8000 is opaque black", 0x8000, 0x1111, 128, 128, 128, 0, 0, 0, 0, 0, 0x8000},
        {"neutral modulation", rgb15(20, 10, 5), 0, 128, 128, 128, 0, 0, 0, 0, 0, rgb15(20, 10, 5)},
        {"half modulation", rgb15(20, 10, 5), 0, 64, 64, 64, 0, 0, 0, 0, 0, rgb15(10, 5, 2)},
        {"double modulation clamps", rgb15(20, 10, 5), 0, 255, 255, 255, 0, 0, 0, 0, 0, rgb15(31, 19, 9)},
        {"raw ignores modulation", rgb15(20, 10, 5), 0, 0, 0, 0, 1, 0, 0, 0, 0, rgb15(20, 10, 5)},
        {"semi texel blends mode 0", 0x801F, 0x0000, 128, 128, 128, 0, 1, 0, 0, 0, 0x800F},
        {"opaque texel does not blend", rgb15(31, 0, 0), rgb15(0, 31, 0), 128, 128, 128, 0, 1, 1, 0, 0, rgb15(31, 0, 0)},
        {"set mask forces bit 15", rgb15(1, 1, 1), 0, 128, 128, 128, 0, 0, 0, 1, 0, static_cast<uint16_t>(0x8000 | rgb15(1, 1, 1))},
        {"check mask protects", rgb15(1, 1, 1), 0x8000, 128, 128, 128, 0, 0, 0, 0, 1, 0x8000},
    };
    for (const Case& c : cases) {
        px(0, 0) = c.texel;
        // Texel and destination are 100 rows apart, so drawing cannot alter the texel under test.
        px(0, 100) = c.dest;
        sw_set_color_modulation(c.r, c.g, c.b, c.raw);
        sw_set_semi_transparency(c.semi, c.mode);
        sw_set_mask_bits(c.set_mask, c.check_mask);
        sw_draw_textured_rect(0, 100, 1, 1, 0, 0, 0, 0, 2 << 7);
        EXPECT_EQ(px(0, 100), c.expect) << c.what;
    }
}

TEST_F(SwPipeline, CheckMaskProtectsAgainstEveryPrimitive) {
    sw_fill_rect(0, 0, 64, 64, 0x8000);
    // Switched on only after the fill, so that the protected background is in place first.
    sw_set_mask_bits(0, 1);
    sw_draw_flat_triangle(0, 0, 60, 0, 0, 60, 0x7FFF);
    sw_draw_gouraud_triangle(0, 0, 0x1F, 60, 0, 0x3E0, 0, 60, 0x7C00);
    sw_draw_flat_rect(0, 0, 64, 64, 0x7FFF);
    sw_draw_line(0, 0, 63, 63, 0x7FFF);
    sw_draw_shaded_line(0, 63, 0x1F, 63, 0, 0x7C00);
    // The only non-zero texel used here. The triangle's corners all point at it, so each of its
    // pixels would be opaque and only the mask check can hold them back. It lies outside the 64 x
    // 64 area compared below.
    px(100, 100) = 0x7FFF;
    sw_draw_textured_rect(0, 0, 64, 64, 100, 100, 0, 0, 2 << 7);
    sw_draw_textured_triangle(0, 0, 100, 100, 60, 0, 100, 100, 0, 60, 100, 100, 0, 0, 2 << 7);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) ASSERT_EQ(px(x, y), 0x8000) << x << "," << y;
}

TEST_F(SwPipeline, InterlacedRowsAreSkippedInNativeAndScaledTargets) {
    sw_renderer_set_scale(2);
    // Odd native rows are left out. At scale 2 native row n covers scaled rows 2n and 2n + 1, so
    // rows 1 and 3 become 2, 3, 6 and 7.
    set_skipped_row(1);
    sw_draw_flat_rect(0, 0, 2, 4, 0x7FFF);
    EXPECT_EQ(row_mask(0, 2), "##");
    EXPECT_EQ(row_mask(1, 2), "..");
    EXPECT_EQ(row_mask(2, 2), "##");
    EXPECT_EQ(row_mask(3, 2), "..");
    const uint16_t* s = sw_scaled_vram();
    // The stride of the scaled copy in pixels: 1024 * 2.
    const int w = 2048;
    for (int y : {0, 1, 4, 5}) EXPECT_EQ(row_mask(y, 4, s, w), "####") << y;
    for (int y : {2, 3, 6, 7}) EXPECT_EQ(row_mask(y, 4, s, w), "....") << y;
}

TEST_F(SwPipeline, BilinearFilterBlendsNeighboursAndKeepsTransparency) {
    // Two texels: red 0 and red 31 side by side; a 2 x 1 sprite samples between them.
    px(0, 0) = 0x8000 | rgb15(0, 0, 0);
    // Both texels carry bit 15. For the black one this is essential, because a plain 0x0000 would
    // count as transparent.
    px(1, 0) = 0x8000 | rgb15(31, 0, 0);
    sw_set_texture_filter(1);
    sw_set_color_modulation(128, 128, 128, 1);
    // Stretched: 4 pixels over u 0..2; sample centres move from texel 0 to texel 1.
    sw_draw_textured_rect_scaled(0, 50, 4, 1, 0, 0, 2, 1, 0, 0, 2 << 7);
    int last = -1;
    for (int x = 0; x < 4; ++x) {
        const int r = px(x, 50) & 31;
        // Checks that red never falls from left to right instead of pinning exact blends; the two
        // checks after the loop make sure the ends stay near their own texels.
        EXPECT_GE(r, last) << x;
        last = r;
        EXPECT_TRUE(px(x, 50) & 0x8000) << x;
    }
    EXPECT_LT(px(0, 50) & 31, 16);
    EXPECT_GT(px(3, 50) & 31, 15);
    // A transparent base texel stays transparent even beside opaque ones.
    px(0, 1) = 0;
    // An opaque white neighbour, so that a filter which let it bleed into the empty base texel
    // would change the destination.
    px(1, 1) = 0x7FFF;
    px(10, 60) = 0x1234;
    sw_draw_textured_rect(10, 60, 1, 1, 0, 1, 0, 0, 2 << 7);
    EXPECT_EQ(px(10, 60), 0x1234);
}

TEST_F(SwPipeline, FilteredPrimitivesStoreTheirUvLimits) {
    sw_set_texture_filter(1);
    struct Case { const char* what; void (*draw)(); int32_t lim[4]; };
    // A sprite from u 16 and 8 wide ends at 23. A triangle mirrored in x runs from u 16 down to 1,
    // because the column where u reaches 0 is not drawn. In the skewed case u changes along both
    // axes and keeps 0..8, while v follows x alone and shrinks to 0..7.
    const Case cases[] = {
        {"sprite", [] { sw_draw_textured_rect(0, 0, 8, 4, 16, 32, 0, 0, 2 << 7); }, {16, 32, 23, 35}},
        {"sprite crossing u 255", [] { sw_draw_textured_rect(0, 0, 10, 4, 250, 0, 0, 0, 2 << 7); }, {0, 0, 255, 3}},
        {"mirrored stretch", [] { sw_draw_textured_rect_scaled(0, 0, 8, 8, 20, 10, 10, 30, 0, 0, 2 << 7); }, {11, 10, 20, 29}},
        {"triangle, u along x and v along y", [] {
             sw_draw_textured_triangle(0, 0, 0, 0, 16, 0, 16, 0, 0, 16, 0, 16, 0, 0, 2 << 7);
         }, {0, 0, 15, 15}},
        {"triangle mirrored in x", [] {
             sw_draw_textured_triangle(0, 0, 16, 0, 16, 0, 0, 0, 0, 16, 16, 16, 0, 0, 2 << 7);
         }, {1, 0, 16, 15}},
        {"skewed u keeps its range, v along x shrinks", [] {
             sw_draw_textured_triangle(0, 0, 0, 0, 16, 0, 8, 8, 0, 16, 8, 0, 0, 0, 2 << 7);
         }, {0, 0, 8, 7}},
        {"perspective keeps the range", [] {
             // Lasts for one triangle, so it is set again right before the draw it belongs to.
             sw_set_perspective_triangle(1, 1, 2, 3);
             sw_draw_textured_triangle(0, 0, 0, 0, 16, 0, 16, 0, 0, 16, 0, 16, 0, 0, 2 << 7);
         }, {0, 0, 16, 16}},
    };
    for (const Case& c : cases) {
        c.draw();
        int32_t l[4];
        // Reads back what the draw just stored, in the order lowest u, lowest v, highest u,
        // highest v, so it has to follow the draw directly.
        sw_get_uv_limits(&l[0], &l[1], &l[2], &l[3]);
        EXPECT_EQ(std::vector<int32_t>(l, l + 4), std::vector<int32_t>(c.lim, c.lim + 4)) << c.what;
    }
}

TEST_F(SwPipeline, RebindingVramChangesOnlyTheBuffer) {
    std::vector<uint16_t> other(1024 * 512, 0);
    // Set before the rebind, so that the clipping of the 20-pixel rectangle afterwards shows
    // whether it was kept.
    sw_set_draw_area(0, 0, 9, 9);
    EXPECT_EQ(sw_renderer_rebind_vram(other.data()), other.data());
    sw_draw_flat_rect(0, 0, 20, 1, 0x7FFF);
    EXPECT_EQ(other[9], 0x7FFF);
    EXPECT_EQ(other[10], 0);  // the draw area survived the rebind
    // The first buffer must stay untouched once another is bound.
    EXPECT_EQ(px(0, 0), 0);
    // other is freed when the test ends, so the renderer is pointed back at the fixture's buffer
    // first.
    sw_renderer_rebind_vram(vram.data());
}

}  // namespace
