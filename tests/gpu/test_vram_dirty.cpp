// VRAM dirty-row tracking and the rows the rasteriser marks.
#include "tests/gpu/sw_fixture.h"

#include <cstdlib>
#include <set>

namespace {

using VramDirty = SwTest;

// Turns the bit mask into a set of row numbers, so a case can list its rows in any order, as in
// {510, 511, 0, 1}. Row r is bit r & 63 of word r >> 6. The answer only means something while
// tracking is on: with tracking off the row count is 512 although mask words may be zero.
std::set<int> dirty_rows() {
    std::set<int> rows;
    const uint64_t* m = gpu_vram_dirty_mask();
    for (int r = 0; r < 512; ++r)
        if (m[r >> 6] >> (r & 63) & 1) rows.insert(r);
    return rows;
}

TEST_F(VramDirty, TrackingStatesAndWholesaleMarks) {
    // Without tracking every row counts as dirty, so a reader that relies on the count misses no
    // change.
    EXPECT_EQ(gpu_vram_dirty_tracking(), 0);
    EXPECT_EQ(gpu_vram_dirty_row_count(), 512);
    EXPECT_EQ(gpu_vram_dirty_any(), 1);
    gpu_vram_dirty_clear();  // off: no effect
    EXPECT_EQ(gpu_vram_dirty_row_count(), 512);

    // Switching on starts with all 512 rows dirty; only the clear that follows gives an empty mask
    // to measure from.
    gpu_vram_dirty_set_tracking(1);
    EXPECT_EQ(gpu_vram_dirty_row_count(), 512);
    EXPECT_EQ(gpu_vram_dirty_any(), 1);
    gpu_vram_dirty_clear();
    EXPECT_EQ(gpu_vram_dirty_row_count(), 0);
    EXPECT_EQ(gpu_vram_dirty_any(), 0);

    // The marks are plain function pointers, so the lambdas cannot capture anything. In cases with
    // count 512 the rows field stays empty and is not compared.
    struct Case { const char* what; void (*mark)(); std::set<int> rows; int count; };
    const Case cases[] = {
        {"run across row 511", [] { gpu_vram_dirty_mark_rows(510, 4); }, {510, 511, 0, 1}, 4},
        {"empty run", [] { gpu_vram_dirty_mark_rows(5, 0); }, {}, 0},
        {"rect rows only", [] { gpu_vram_dirty_mark_rect(900, 7, 500, 2); }, {7, 8}, 2},
        {"zero-width rect", [] { gpu_vram_dirty_mark_rect(0, 0, 0, 8); }, {}, 0},
        {"rect of 512 rows marks all", [] { gpu_vram_dirty_mark_rect(0, 0, 16, 512); }, {}, 512},
        {"run of 600 marks all", [] { gpu_vram_dirty_mark_rows(3, 600); }, {}, 512},
        {"mark all", [] { gpu_vram_dirty_mark_all(); }, {}, 512},
    };
    for (const Case& c : cases) {
        gpu_vram_dirty_clear();
        c.mark();
        EXPECT_EQ(gpu_vram_dirty_row_count(), c.count) << c.what;
        if (c.count < 512) {
            EXPECT_EQ(dirty_rows(), c.rows) << c.what;
        }
    }
    // Once tracking is off, the count and the mask disagree: 512 rows are reported while word 0 is
    // zero. The mask alone cannot tell clean rows from untracked ones.
    gpu_vram_dirty_set_tracking(0);
    EXPECT_EQ(gpu_vram_dirty_row_count(), 512);
    EXPECT_EQ(gpu_vram_dirty_mask()[0], 0u);
}

TEST_F(VramDirty, DrawingMarksTheRowsItWrites) {
    gpu_vram_dirty_set_tracking(1);
    struct Case { const char* what; void (*draw)(); std::set<int> rows; };
    // The expected rows follow each primitive's edge rule: the triangle from y 10 to 13 leaves out
    // row 13, while the line from 20 to 22 includes both ends.
    const Case cases[] = {
        {"one pixel at row 100", [] { sw_draw_flat_rect(3, 100, 1, 1, 1); }, {100}},
        {"triangle rows", [] { sw_draw_flat_triangle(0, 10, 4, 10, 0, 13, 1); }, {10, 11, 12}},
        {"line rows", [] { sw_draw_line(0, 20, 5, 22, 1); }, {20, 21, 22}},
        {"clipped pixels mark nothing", [] { sw_draw_flat_rect(-10, -10, 5, 5, 1); }, {}},
        {"transparent texels mark nothing", [] { sw_draw_textured_rect(0, 40, 4, 4, 200, 200, 0, 0, 2 << 7); }, {}},
        {"fill wraps", [] { sw_fill_rect(0, 511, 4, 2, 1); }, {511, 0}},
        {"copy marks destination rows", [] { sw_copy_rect(0, 0, 0, 300, 2, 2); }, {300, 301}},
        {"single pixel", [] { sw_vram_write(0, 77, 1); }, {77}},
        {"block upload", [] { static uint16_t p[6] = {1, 1, 1, 1, 1, 1}; sw_vram_transfer_in(1022, 5, 3, 2, p); }, {5, 6}},
        {"check mask blocks mark nothing", [] {
             // Mask checking is on for this one draw and goes off again at once, so the draws
             // after the loop run without it.
             sw_set_mask_bits(0, 1);
             sw_draw_flat_rect(0, 200, 1, 1, 1);  // the destination (0, 200) has bit 15
             sw_set_mask_bits(0, 0);
         }, {}},
    };
    // This must be in place before the loop: the mask-check case expects no rows only because bit
    // 15 is already set here.
    px(0, 200) = 0x8000;
    for (const Case& c : cases) {
        gpu_vram_dirty_clear();
        c.draw();
        EXPECT_EQ(dirty_rows(), c.rows) << c.what;
    }
    gpu_vram_dirty_clear();
    sw_draw_flat_rect(3, 100, 1, 1, 1);
    EXPECT_EQ(gpu_vram_dirty_row_count(), 1);
    // Row 100 is 64 + 36, hence word 1, bit 36.
    EXPECT_EQ(gpu_vram_dirty_mask()[1], uint64_t{1} << 36);

    // Scaled-copy writes do not mark beyond the native rows.
    sw_renderer_set_scale(2);
    // Clearing after the scale change leaves only the rectangle's marks. Native row 250 covers
    // rows 500 and 501 of the scaled copy, yet the mask still counts in native rows.
    gpu_vram_dirty_clear();
    sw_draw_flat_rect(0, 250, 2, 1, 1);
    EXPECT_EQ(dirty_rows(), std::set<int>{250});

    std::vector<uint16_t> all(1024 * 512);
    gpu_vram_dirty_clear();
    sw_vram_transfer_in(0, 0, 1024, 512, all.data());
    EXPECT_EQ(gpu_vram_dirty_row_count(), 512);
}

// The span writers of each triangle kind, with the wide target drawn in the
// same walk or not: the native rows written are marked, and a triangle whose
// texels are all transparent marks none.
TEST_F(VramDirty, TriangleKindsMarkTheirRowsWithAndWithoutTheWideTarget) {
    // The low four bits count columns in steps of 64, so 8 gives 512; the depth sits from bit 7
    // up, where 2 means 15-bit.
    constexpr uint16_t kPage15 = 2 << 7 | 8;  // 15-bit texels from column 512
    // The textured cases read u 0 to 9 and v 0 to 4, inside this block; the transparent case reads
    // from v 40 down, outside it.
    for (int y = 0; y < 16; ++y)
        for (int x = 512; x < 528; ++x) px(x, y) = rgb15(20, 10, 5);
    struct Case { const char* what; void (*draw)(); std::set<int> rows; };
    const Case cases[] = {
        {"textured", [] { sw_draw_textured_triangle(0, 100, 0, 0, 9, 100, 9, 0, 0, 104, 0, 4, 0, 0, kPage15); },
         {100, 101, 102, 103}},
        {"shaded textured",
         [] {
             sw_draw_shaded_textured_triangle(0, 100, 0, 0, 0x808080, 9, 100, 9, 0, 0x402010, 0, 104, 0, 4, 0x204080,
                                              0, 0, kPage15, 0);
         },
         {100, 101, 102, 103}},
        {"transparent texels", [] { sw_draw_textured_triangle(0, 100, 0, 40, 9, 100, 9, 40, 0, 104, 0, 44, 0, 0, kPage15); },
         {}},
        {"opaque Gouraud", [] { sw_draw_gouraud_triangle(0, 100, 1, 20, 100, 2, 0, 103, 3); }, {100, 101, 102}},
        {"semi-transparent Gouraud",
         [] {
             sw_set_semi_transparency(1, 1);
             sw_draw_gouraud_triangle(0, 100, 1, 20, 100, 2, 0, 103, 3);
             // Back to opaque, or the second pass of the loop below would draw its opaque cases
             // blended.
             sw_set_semi_transparency(0, 0);
         },
         {100, 101, 102}},
    };
    // The pass without the wide target has to come first, since nothing in the loop turns the
    // target off again. Both passes expect the same rows.
    for (const bool wide : {false, true}) {
        if (wide) {
            sw_wide_configure(400, 40);
            sw_wide_set_target(0);
        }
        gpu_vram_dirty_set_tracking(1);
        for (const Case& c : cases) {
            gpu_vram_dirty_clear();
            c.draw();
            EXPECT_EQ(dirty_rows(), c.rows) << c.what << (wide ? " with the wide target" : "");
        }
    }
}

TEST(VramDirtyVerify, SwitchValues) {
    // The switch is read once per process, so each value runs in a child.
    struct Case { const char* value; int expect; };
    // Unset, empty and a leading 0 all mean off, so "0yes" gives 0 while "yes" gives 1.
    const Case cases[] = {{nullptr, 0}, {"", 0}, {"0", 0}, {"0yes", 0}, {"1", 1}, {"yes", 1}};
    for (const Case& c : cases) {
        // The child reads the switch, flips the variable and reads again, and exits with 0 only if
        // the first answer was the expected one and the second equals it. For "0yes" the first
        // read gives 0, the variable becomes "1", and the answer must still be 0.
        EXPECT_EXIT(
            {
                if (c.value)
                    setenv("PSX_NET_VRAM_DIRTY_VERIFY", c.value, 1);
                else
                    unsetenv("PSX_NET_VRAM_DIRTY_VERIFY");
                const int first = gpu_vram_dirty_verify_enabled();
                setenv("PSX_NET_VRAM_DIRTY_VERIFY", first ? "0" : "1", 1);
                std::exit(first == c.expect && gpu_vram_dirty_verify_enabled() == first ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "")
            << (c.value ? c.value : "(unset)");
    }
}

}  // namespace
