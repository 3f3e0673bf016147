// The wide target's coordinate mapping: precise vertices, backdrop stretch
// and tiles drawn straight into the wide buffer.
#include "tests/gpu/sw_fixture.h"

#include "geometry/ws_backdrop.h"

// This executable decides which primitives count as backdrop (one source
// file, so these definitions replace the widescreen machinery's).
static int32_t g_backdrop = 0;
extern "C" {
int32_t g_ws_bd_stretch_on = 0;
int32_t g_ws_bd_stretch_pct = 0;
int32_t psx_ws_prim_in_backdrop(void) { return g_backdrop; }
}

namespace {

class SwWide : public SwTest {
protected:
    std::vector<uint32_t> row = std::vector<uint32_t>(424);
    void SetUp() override {
        SwTest::SetUp();
        g_backdrop = 0;
        g_ws_bd_stretch_on = 0;
        g_ws_bd_stretch_pct = 0;
        sw_wide_configure(424, 52);
        sw_wide_set_target(0);
    }
    // Covered columns of wide row y as [first, last], or {-1, -1}.
    std::pair<int, int> span(int y) {
        EXPECT_EQ(sw_render_wide_display(row.data(), 424 * 4, 0, y, 1), 424);
        int first = -1, last = -1;
        for (int x = 0; x < 424; ++x)
            if (row[x] != 0xFF000000u) {
                if (first < 0) first = x;
                last = x;
            }
        return {first, last};
    }
};

TEST_F(SwWide, PreciseVerticesLandOnTheMarginShiftedColumn) {
    // Precise x 10.5 rounds to 11, plus M: wide column 63; native stays at 10.
    sw_set_precise_triangle(1, 688128, 0, 40 << 16, 0, 688128, 20 << 16);
    sw_draw_flat_triangle(10, 0, 40, 0, 10, 20, 0x7FFF);
    EXPECT_EQ(span(0).first, 63);
    EXPECT_EQ(row_mask(0, 12), "..........##");
    // Without precise input the integer x is used.
    sw_draw_flat_triangle(10, 100, 40, 100, 10, 120, 0x7FFF);
    EXPECT_EQ(span(100).first, 62);
}

TEST_F(SwWide, BackdropStretchWidensAroundTheFrameCentre) {
    struct Case { const char* what; int on, pct, backdrop; std::pair<int, int> cols; };
    // Rectangle x 150..169 of a 320-wide frame centred on 160.
    const Case cases[] = {
        {"stretch off", 0, 200, 1, {202, 221}},
        {"not backdrop", 1, 200, 0, {202, 221}},
        {"200 percent", 1, 200, 1, {192, 231}},
        {"automatic factor W / N", 1, 0, 1, {52 + 147, 52 + 173 - 1}},
    };
    int y = 0;
    for (const Case& c : cases) {
        g_ws_bd_stretch_on = c.on;
        g_ws_bd_stretch_pct = c.pct;
        g_backdrop = c.backdrop;
        sw_draw_flat_rect(150, y, 20, 1, 0x7FFF);
        EXPECT_EQ(span(y), c.cols) << c.what;
        ++y;
    }
    // Lines are never stretched.
    g_ws_bd_stretch_on = 1;
    g_ws_bd_stretch_pct = 200;
    g_backdrop = 1;
    sw_draw_line(150, 50, 169, 50, 0x7FFF);
    EXPECT_EQ(span(50), (std::pair<int, int>{202, 221}));
    // Triangle vertices stretch too: x 100 -> 160 + 2 (100 - 160) = 40.
    sw_draw_flat_triangle(100, 60, 130, 60, 100, 80, 0x7FFF);
    EXPECT_EQ(span(60).first, 52 + 40);
}

TEST_F(SwWide, TilesDrawStraightIntoTheWideBufferWithinTheirBand) {
    for (int v = 0; v < 16; ++v)
        for (int u = 0; u < 16; ++u) px(640 + u, v) = rgb15(16, 16, 16);
    // Band 0..239; a tile at y 232 loses its rows from 240 on.
    sw_wide_emit_tile(0, -52, 232, 0, 0, 0, 0, 10 | (2 << 7), 0x808080, 0, 0, 0);
    EXPECT_EQ(span(232), (std::pair<int, int>{0, 15}));
    EXPECT_EQ(row[0], 0xFF848484u);
    EXPECT_EQ(span(239), (std::pair<int, int>{0, 15}));
    EXPECT_EQ(span(240), (std::pair<int, int>{-1, -1}));
    // The tile's colour stays as the modulation of later textured draws.
    sw_wide_emit_tile(0, 0, 0, 0, 0, 0, 0, 10 | (2 << 7), 0x404040, 0, 0, 0);
    sw_draw_textured_rect(0, 300, 1, 1, 0, 0, 0, 0, 10 | (2 << 7));
    EXPECT_EQ(px(0, 300), rgb15(8, 8, 8));
    // Nothing is drawn without a current wide buffer.
    sw_wide_disable_target();
    sw_wide_emit_tile(0, 100, 100, 0, 0, 0, 0, 10 | (2 << 7), 0x808080, 0, 0, 0);
    EXPECT_EQ(span(100), (std::pair<int, int>{-1, -1}));
}

// Native ARGB of VRAM columns x..x+w-1 of row y, and of wide columns.
std::vector<uint32_t> native_argb(int x, int y, int w) {
    std::vector<uint32_t> out(static_cast<size_t>(w));
    EXPECT_EQ(sw_render_display(out.data(), w * 4, x, y, w, 1), w);
    return out;
}

TEST_F(SwWide, SpritesOnTheWideTargetMatchTheNativeOnes) {
    // Texels of every depth at page 10 (x 640) with bit 15 on some, and
    // palettes at row 480 (8-bit) and row 481 (4-bit).
    for (int v = 0; v < 64; ++v)
        for (int u = 0; u < 64; ++u)
            px(640 + u, v) = static_cast<uint16_t>((u * 0x0421 + v * 0x1111 + 1) | ((u + v) % 3 == 0 ? 0x8000 : 0));
    for (int i = 0; i < 256; ++i) px(i, 480) = static_cast<uint16_t>((i * 0x0107 + 1) | (i % 5 == 0 ? 0x8000 : 0));
    for (int i = 0; i < 16; ++i) px(i, 481) = static_cast<uint16_t>(i == 3 ? 0 : (i * 0x0843 + 2) | (i & 1) << 15);
    struct Case {
        const char* what;
        int depth, semi, mode, set_mask, check_mask, r, g, b;
    };
    const Case cases[] = {
        {"15-bit opaque", 2, 0, 0, 0, 0, 128, 128, 128},
        {"8-bit opaque modulated", 1, 0, 0, 0, 0, 200, 64, 128},
        {"4-bit average", 0, 1, 0, 0, 0, 128, 128, 128},
        {"8-bit additive, mask set", 1, 1, 1, 1, 0, 90, 160, 255},
        {"15-bit subtractive", 2, 1, 2, 0, 0, 128, 128, 128},
        {"4-bit quarter, masked pixels kept", 0, 1, 3, 0, 1, 128, 128, 128},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sw_set_semi_transparency(0, 0);
        sw_set_mask_bits(0, 0);
        sw_set_color_modulation(128, 128, 128, 0);
        // The same backdrop on both targets, half of it with the mask bit.
        sw_draw_flat_rect(90, 40, 40, 40, rgb15(6, 12, 18));
        sw_draw_flat_rect(90, 60, 40, 20, 0x8000 | rgb15(20, 4, 9));
        sw_set_semi_transparency(c.semi, c.mode);
        sw_set_mask_bits(c.set_mask, c.check_mask);
        sw_set_color_modulation(c.r, c.g, c.b, 0);
        const uint16_t clut_y = c.depth == 0 ? 481 : 480;
        const uint16_t page = static_cast<uint16_t>(10 | c.depth << 7);
        sw_draw_textured_rect(100, 50, 16, 16, 5, 3, 0, clut_y, page);
        sw_draw_textured_rect(103, 71, 13, 5, 250, 20, 0, clut_y, page);  // columns wrap in the page
        for (int y = 40; y < 80; ++y) {
            SCOPED_TRACE(y);
            ASSERT_EQ(sw_render_wide_display(row.data(), 424 * 4, 0, y, 1), 424);
            const std::vector<uint32_t> native = native_argb(90, y, 40);
            EXPECT_EQ(std::vector<uint32_t>(row.begin() + 90 + 52, row.begin() + 130 + 52), native);
        }
    }
    sw_set_semi_transparency(0, 0);
    sw_set_mask_bits(0, 0);
    sw_set_color_modulation(128, 128, 128, 0);
}

// A sprite drawn over its own texture: the wide target reads the texels the
// native drawing left, as when each target is drawn after the other.
TEST_F(SwWide, SpriteOverItsOwnTextureGivesTheWideTargetTheTexelsLeft) {
    for (int v = 0; v < 16; ++v)
        for (int u = 0; u < 32; ++u) px(u, v) = rgb15(u, v, (u + v) & 31) | 0x0400;
    sw_set_color_modulation(128, 128, 128, 0);
    // 15-bit page 0; the sprite at x 8 reads columns 0..15 and writes 8..23.
    sw_draw_textured_rect(8, 0, 16, 16, 0, 0, 0, 0, 2 << 7);
    for (int y = 0; y < 16; ++y) {
        SCOPED_TRACE(y);
        ASSERT_EQ(sw_render_wide_display(row.data(), 424 * 4, 0, y, 1), 424);
        EXPECT_EQ(std::vector<uint32_t>(row.begin() + 8 + 52, row.begin() + 24 + 52), native_argb(0, y, 16));
    }
}

TEST_F(SwWide, ScaleChangesDiscardWideBuffersAndFeedbackNeedsTwoBuffers) {
    sw_draw_flat_rect(0, 0, 4, 1, 0x7FFF);
    EXPECT_EQ(span(0).first, 52);
    sw_renderer_set_scale(2);
    EXPECT_EQ(sw_render_wide_display(row.data(), 424 * 4, 0, 0, 1), 0);
    // At scale 2 a re-created buffer is 848 x 1024 and native x 0 lands on 104.
    sw_wide_set_target(0);
    sw_draw_flat_rect(0, 0, 4, 1, 0x7FFF);
    std::vector<uint32_t> wide(848 * 2);
    ASSERT_EQ(sw_render_wide_display(wide.data(), 848 * 4, 0, 0, 1), 848 * 2);
    EXPECT_EQ(wide[103], 0xFF000000u);
    EXPECT_EQ(wide[104], 0xFFFFFFFFu);
    EXPECT_EQ(wide[848 + 111], 0xFFFFFFFFu);
    EXPECT_EQ(wide[848 + 112], 0xFF000000u);
    // Feedback from the current buffer into itself does nothing.
    sw_wide_feedback_rect(0, 0, 0, 0, 5, 4, 1, 128, 128, 128, 1, -1);
    ASSERT_EQ(sw_render_wide_display(wide.data(), 848 * 4, 0, 5, 1), 848 * 2);
    EXPECT_EQ(wide[104], 0xFF000000u);
}

}  // namespace
