// Scanout of VRAM and of the scaled copy into ARGB rows, and the wide target.
#include "tests/gpu/sw_fixture.h"

namespace {

using SwScanout = SwTest;

TEST_F(SwScanout, ScanoutExpandsFiveBitChannels) {
    struct Case { uint16_t pixel; uint32_t argb; };
    const Case cases[] = {
        {0x7FFF, 0xFFFFFFFF}, {0x0001, 0xFF080000}, {0x8000, 0xFF000000},
        {rgb15(0, 1, 0), 0xFF000800}, {rgb15(0, 0, 16), 0xFF000084}, {0xFFFF, 0xFFFFFFFF},
    };
    for (const Case& c : cases) {
        px(0, 0) = c.pixel;
        uint32_t out = 0;
        EXPECT_EQ(sw_render_display(&out, 4, 0, 0, 1, 1), 1);
        EXPECT_EQ(out, c.argb) << std::hex << c.pixel;
    }
}

TEST_F(SwScanout, ScanoutWrapsAndHonoursTheStride) {
    for (int x = 0; x < 4; ++x) px(x, 0) = static_cast<uint16_t>(x + 1);
    for (int x = 1020; x < 1024; ++x) px(x, 0) = static_cast<uint16_t>(x - 1000);
    px(1020, 1) = 31;
    std::vector<uint32_t> out(10 * 2, 0xDEADBEEF);
    EXPECT_EQ(sw_render_display(out.data(), 10 * 4, 1020, 0, 8, 2), 16);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(out[i], 0xFF000000u | ((((20u + i) << 3) | ((20u + i) >> 2)) << 16)) << i;
    for (int i = 4; i < 8; ++i) EXPECT_EQ(out[i] & 0xFF0000u, (((i - 3u) << 3) | ((i - 3u) >> 2)) << 16) << i;
    EXPECT_EQ(out[8], 0xDEADBEEFu);   // past w: untouched
    EXPECT_EQ(out[10], 0xFFFF0000u);  // row 1 at the stride: red 31
    EXPECT_EQ(sw_render_display(out.data(), 40, 0, 0, 0, 5), 0);
    // Rows wrap too: row 511 then row 0.
    px(0, 511) = 0x7FFF;
    EXPECT_EQ(sw_render_display(out.data(), 4, 0, 511, 1, 2), 2);
    EXPECT_EQ(out[0], 0xFFFFFFFFu);
    EXPECT_EQ(out[1], 0xFF000000u | (8u << 16));
}

TEST_F(SwScanout, HiresScanoutReadsTheScaledCopy) {
    sw_renderer_set_scale(2);
    sw_draw_flat_rect(0, 0, 320, 240, 0x7FFF);
    std::vector<uint32_t> out(640 * 480);
    EXPECT_EQ(sw_render_display_hires(out.data(), 640 * 4, 0, 0, 320, 240), 307200);
    for (uint32_t p : out) ASSERT_EQ(p, 0xFFFFFFFFu);
    sw_renderer_set_scale(1);
    EXPECT_EQ(sw_render_display_hires(out.data(), 640 * 4, 0, 0, 320, 240), 76800);
}

TEST_F(SwScanout, WideTargetMapsPrimitivesIntoTheWiderBuffer) {
    // W 424, M 52, target id 0: native x 0 lands on wide column 52.
    sw_wide_configure(424, 52);
    sw_wide_set_target(0);
    EXPECT_EQ(sw_wide_width(), 424);
    sw_draw_flat_triangle(0, 0, 8, 0, 0, 8, 0x7FFF);
    std::vector<uint32_t> full(424 * 512);
    int32_t w = 0, h = 0;
    ASSERT_EQ(sw_wide_dump_full(full.data(), static_cast<int32_t>(full.size()), &w, &h, 0), 424 * 512);
    EXPECT_EQ(w, 424);
    EXPECT_EQ(h, 512);
    EXPECT_EQ(full[51], 0xFF000000u);  // zero-filled buffer scans out as black
    EXPECT_EQ(full[52], 0xFFFFFFFFu);
    EXPECT_EQ(full[59], 0xFFFFFFFFu);
    EXPECT_EQ(full[60], 0xFF000000u);
    EXPECT_EQ(sw_wide_dump_full(full.data(), 100, &w, &h, 0), 0);

    // A flat rectangle covering the whole native frame fills whole wide rows.
    sw_draw_flat_rect(0, 20, 424 - 2 * 52, 1, 0x001F);
    sw_draw_flat_rect(0, 21, 424 - 2 * 52 - 1, 1, 0x001F);
    std::vector<uint32_t> rows(424 * 2);
    EXPECT_EQ(sw_render_wide_display(rows.data(), 424 * 4, 0, 20, 2), 424 * 2);
    EXPECT_EQ(rows[0], 0xFFFF0000u);
    EXPECT_EQ(rows[423], 0xFFFF0000u);
    EXPECT_EQ(rows[424 + 51], 0xFF000000u);
    EXPECT_EQ(rows[424 + 52], 0xFFFF0000u);
    EXPECT_EQ(rows[424 + 52 + 318], 0xFFFF0000u);
    EXPECT_EQ(rows[424 + 52 + 319], 0xFF000000u);

    // The view shifts drawing and clips its edges.
    sw_wide_set_view(1, 10, 0, 0);
    sw_draw_line(0, 30, 0, 30, 0x7FFF);
    EXPECT_EQ(sw_render_wide_display(rows.data(), 424 * 4, 0, 30, 1), 424);
    EXPECT_EQ(rows[62], 0xFFFFFFFFu);
}

TEST_F(SwScanout, WideBuffersAreLimitedToFourAndLookedUpWithoutCreation) {
    uint32_t row[64];
    sw_wide_configure(64, 8);
    EXPECT_EQ(sw_render_wide_display(row, 256, 7, 0, 1), 0);  // never had a buffer
    for (int id : {0, 320, 640, 960}) sw_wide_set_target(id);
    EXPECT_EQ(sw_render_wide_display(row, 256, 7, 0, 1), 0);  // lookup did not create
    sw_wide_set_target(7);                                    // fifth id: no buffer
    sw_draw_flat_rect(0, 0, 4, 4, 0x7FFF);
    EXPECT_EQ(sw_render_wide_display(row, 256, 7, 0, 1), 0);
    EXPECT_EQ(sw_render_wide_display(row, 256, 960, 0, 1), 64);
    // A new width discards every buffer; the same width keeps them.
    sw_wide_configure(64, 4);
    EXPECT_EQ(sw_render_wide_display(row, 256, 960, 0, 1), 64);
    sw_wide_configure(80, 4);
    EXPECT_EQ(sw_render_wide_display(row, 256, 960, 0, 1), 0);
}

TEST_F(SwScanout, WideClearsAndFeedbackRectangles) {
    sw_wide_configure(64, 8);
    sw_wide_clear(1, 0, 4, 0x001F);
    sw_wide_clear_margins(1, 2, 1, 0x03E0, 2);
    uint32_t row[64];
    ASSERT_EQ(sw_render_wide_display(row, 256, 1, 2, 1), 64);
    EXPECT_EQ(row[0], 0xFFFF0000u);
    EXPECT_EQ(row[55], 0xFFFF0000u);
    EXPECT_EQ(row[56], 0xFF00FF00u);
    EXPECT_EQ(row[63], 0xFF00FF00u);

    // Feedback: copy from buffer 1 (red) into current buffer 2 over a blue field.
    sw_wide_clear(2, 0, 4, 0x7C00);
    sw_wide_set_target(2);
    sw_wide_feedback_rect(1, 0, 0, 0, 0, 4, 1, 128, 128, 128, 1, -1);
    ASSERT_EQ(sw_render_wide_display(row, 256, 2, 0, 1), 64);
    EXPECT_EQ(row[8], 0xFFFF0000u);  // copied without blending
    sw_wide_feedback_rect(1, 0, 0, 0, 1, 4, 1, 128, 128, 128, 1, 1);
    ASSERT_EQ(sw_render_wide_display(row, 256, 2, 1, 1), 64);
    EXPECT_EQ(row[8], 0xFFFF00FFu);  // added: red + blue
    EXPECT_EQ(row[5], 0xFF0000FFu);  // left of the rectangle (columns 6..9 for id 2)
    // Modulated: 128 is neutral, 64 halves (8-bit modulation as for any
    // textured pixel).
    sw_wide_feedback_rect(1, 0, 0, 0, 3, 4, 1, 128, 128, 128, 0, -1);
    ASSERT_EQ(sw_render_wide_display(row, 256, 2, 3, 1), 64);
    EXPECT_EQ(row[8], 0xFFFF0000u);
    sw_wide_feedback_rect(1, 0, 0, 0, 3, 4, 1, 64, 128, 128, 0, -1);
    ASSERT_EQ(sw_render_wide_display(row, 256, 2, 3, 1), 64);
    EXPECT_EQ(row[8], 0xFF7B0000u);
    // The saved blending state comes back.
    px(600, 0) = 0x0001;
    sw_set_semi_transparency(0, 0);
    sw_wide_feedback_rect(1, 0, 0, 0, 2, 4, 1, 128, 128, 128, 1, 1);
    sw_draw_flat_rect(600, 0, 1, 1, 0x0002);
    EXPECT_EQ(px(600, 0), 0x0002);
}

}  // namespace
