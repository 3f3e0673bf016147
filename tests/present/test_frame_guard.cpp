// The exported frame blend and flash guard filters on caller frames.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "present/blend/frame_guard.h"

namespace {

// A 32-bit frame whose rows may carry pad pixels after the visible width, for filters that write
// in place. The stride is in bytes: width 8 with pad 3 gives 44, and the buffer holds the padding
// too.
struct GuardFrame {
    int32_t w, h, stride;
    std::vector<uint32_t> px;
    GuardFrame(int32_t width, int32_t height, uint32_t fill, int32_t pad = 0)
        : w(width), h(height), stride((width + pad) * 4), px(size_t(width + pad) * height, fill) {}
    uint32_t at(int32_t x, int32_t y) const { return px[size_t(y) * size_t(stride / 4) + size_t(x)]; }
    void fill(uint32_t v) { std::fill(px.begin(), px.end(), v); }
};

// Opaque grey. v must stay within 0 to 255, since a larger value would spill into the next channel
// and alpha.
uint32_t grey(uint32_t v) { return 0xFF000000u | v << 16 | v << 8 | v; }

TEST(FrameBlend, AveragesPerByteTruncating) {
    struct Row {
        uint32_t a, b, want;
    };
    // The pairs pin the rounding and the width of the sum: 0 and 1 give 0 because the half is
    // dropped, and 255 and 1 give 128 although their sum of 256 does not fit in a byte.
    const Row rows[] = {
        {255, 1, 128}, {0, 1, 0}, {64, 112, 88}, {1, 255, 128}, {200, 200, 200},
    };
    // A fresh blend per row keeps the previous row's frame out of the average. With channel 1 at
    // 0, a carry out of channel 0 would show up there.
    for (const Row& r : rows) {
        MarlFrameBlend* b = marl_frame_blend_create();
        ASSERT_NE(b, nullptr);
        // Channel 0, 2 and alpha carry the pair; channel 1 stays 0.
        GuardFrame first(8, 4, r.a | r.a << 16 | r.a << 24, 3);
        EXPECT_EQ(marl_frame_blend_apply(b, first.px.data(), first.w, first.h, first.stride), 0);
        EXPECT_EQ(first.at(7, 3), r.a | r.a << 16 | r.a << 24) << "the first frame stays as it was";
        GuardFrame second(8, 4, r.b | r.b << 16 | r.b << 24, 3);
        EXPECT_EQ(marl_frame_blend_apply(b, second.px.data(), second.w, second.h, second.stride), 1);
        EXPECT_EQ(second.at(5, 2), r.want | r.want << 16 | r.want << 24) << r.a << "/" << r.b;
        // The padding beyond the width is not touched.
        EXPECT_EQ(second.px[8], r.b | r.b << 16 | r.b << 24);
        marl_frame_blend_destroy(b);
    }
}

TEST(FrameBlend, SizeChangeResetAndHolding) {
    MarlFrameBlend* b = marl_frame_blend_create();
    GuardFrame a(4, 4, grey(100));
    EXPECT_EQ(marl_frame_blend_apply(b, a.px.data(), 4, 4, 16), 0);
    // A size change restarts: 0 and the new frame kept.
    GuardFrame big(6, 4, grey(20));
    EXPECT_EQ(marl_frame_blend_apply(b, big.px.data(), 6, 4, 24), 0);
    EXPECT_EQ(big.at(0, 0), grey(20));
    GuardFrame next(6, 4, grey(40));
    // 20 and 40 average to 30, but the frame remembered for the next call is the input 40, not the
    // blended 30.
    EXPECT_EQ(marl_frame_blend_apply(b, next.px.data(), 6, 4, 24), 1);
    EXPECT_EQ(next.at(1, 1), grey(30));
    // Holding blends with the remembered frame (40) and leaves it.
    GuardFrame held(6, 4, grey(60));
    EXPECT_EQ(marl_frame_blend_apply_holding(b, held.px.data(), 6, 4, 24), 1);
    EXPECT_EQ(held.at(2, 2), grey(50));
    GuardFrame held2(6, 4, grey(80));
    // Still averaged with 40: (40 + 80) / 2 = 60. Had the first holding call stored its input of
    // 60, this would give 70.
    EXPECT_EQ(marl_frame_blend_apply_holding(b, held2.px.data(), 6, 4, 24), 1);
    EXPECT_EQ(held2.at(2, 2), grey(60));
    // After a reset holding does nothing and stores nothing.
    marl_frame_blend_reset(b);
    GuardFrame after(6, 4, grey(10));
    EXPECT_EQ(marl_frame_blend_apply_holding(b, after.px.data(), 6, 4, 24), 0);
    EXPECT_EQ(after.at(0, 0), grey(10));
    // The repeat shows that nothing was stored: a remembered frame would make this call blend and
    // return 1.
    EXPECT_EQ(marl_frame_blend_apply_holding(b, after.px.data(), 6, 4, 24), 0);
    marl_frame_blend_destroy(b);
    marl_frame_blend_destroy(nullptr);
}

TEST(FrameGuardFilters, BadFramesAreRefused) {
    MarlFrameBlend* b = marl_frame_blend_create();
    MarlFlashGuard* g = marl_flash_guard_create();
    GuardFrame f(4, 4, grey(0));
    struct Row {
        uint32_t* pixels;
        int32_t w, h, stride;
    };
    const Row rows[] = {
        {nullptr, 4, 4, 16}, {f.px.data(), 0, 4, 16}, {f.px.data(), 4, -1, 16},
        {f.px.data(), 4, 4, 15},  // stride below 4 x width
        {f.px.data(), 4, 4, -16},
        // Too large to buffer: refused, never wrapped into a small buffer.
        {f.px.data(), 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF},
    };
    // A first accepted frame also returns 0, so the return value alone does not tell refusal
    // apart; for the flash guard the frame count read afterwards does.
    for (const Row& r : rows) {
        EXPECT_EQ(marl_frame_blend_apply(b, r.pixels, r.w, r.h, r.stride), 0);
        EXPECT_EQ(marl_frame_blend_apply_holding(b, r.pixels, r.w, r.h, r.stride), 0);
        EXPECT_EQ(marl_flash_guard_apply(g, r.pixels, r.w, r.h, r.stride), 0);
    }
    EXPECT_EQ(marl_frame_blend_apply(nullptr, f.px.data(), 4, 4, 16), 0);
    EXPECT_EQ(marl_flash_guard_apply(nullptr, f.px.data(), 4, 4, 16), 0);
    // Nothing was counted for the refused frames of the flash guard.
    MarlFlashGuardStats st{};
    marl_flash_guard_get_stats(g, &st);
    EXPECT_EQ(st.frames, 0u);
    marl_frame_blend_destroy(b);
    marl_flash_guard_destroy(g);
}

TEST(FlashGuard, LimitIsClamped) {
    MarlFlashGuard* g = marl_flash_guard_create();
    EXPECT_EQ(marl_flash_guard_get_limit(g), 12);
    struct Row {
        int32_t set, want;
    };
    // The range is 0 to 255. The row that sets 0 has to stay last, because the applies below rely
    // on the limit the loop leaves behind.
    for (const Row& r : {Row{300, 255}, Row{-5, 0}, Row{40, 40}, Row{0, 0}}) {
        marl_flash_guard_set_limit(g, r.set);
        EXPECT_EQ(marl_flash_guard_get_limit(g), r.want) << r.set;
    }
    EXPECT_EQ(marl_flash_guard_get_limit(nullptr), 0);
    // Limit 0: apply does nothing.
    GuardFrame black(8, 8, grey(0)), white(8, 8, grey(255));
    EXPECT_EQ(marl_flash_guard_apply(g, black.px.data(), 8, 8, 32), 0);
    EXPECT_EQ(marl_flash_guard_apply(g, white.px.data(), 8, 8, 32), 0);
    EXPECT_EQ(white.at(3, 3), grey(255));
    MarlFlashGuardStats st{};
    marl_flash_guard_get_stats(g, &st);
    EXPECT_EQ(st.frames, 0u);
    marl_flash_guard_get_stats(nullptr, &st);
    EXPECT_EQ(st.frames, 0u);
    marl_flash_guard_get_stats(g, nullptr);
    marl_flash_guard_destroy(g);
    marl_flash_guard_destroy(nullptr);
}

TEST(FlashGuard, CutToWhiteIsLimitedForTwoFrames) {
    MarlFlashGuard* g = marl_flash_guard_create();
    GuardFrame f(16, 8, grey(0));
    EXPECT_EQ(marl_flash_guard_apply(g, f.px.data(), 16, 8, 64), 0);
    // Each limited frame moves limit x 256 / d of the way: about 11 levels.
    const uint32_t want[] = {11, 22};
    // For the first white frame, 12 x 256 / 255 truncates to 12, and 255 x 12 / 256 to 11. The
    // second goes on from the 11 already shown and reaches 22.
    for (uint32_t w : want) {
        // The filter overwrites the frame, so white has to be filled in again before the next
        // call.
        f.fill(grey(255));
        EXPECT_EQ(marl_flash_guard_apply(g, f.px.data(), 16, 8, 64), 1);
        EXPECT_EQ(f.at(5, 5), grey(w)) << "alpha keeps the input";
    }
    f.fill(grey(255));
    // The third white frame passes whole although 22 to 255 is still far above the limit: a single
    // cut is held back for two frames, not faded in.
    EXPECT_EQ(marl_flash_guard_apply(g, f.px.data(), 16, 8, 64), 0);
    EXPECT_EQ(f.at(5, 5), grey(255));
    MarlFlashGuardStats st{};
    marl_flash_guard_get_stats(g, &st);
    EXPECT_EQ(st.frames, 4u);
    EXPECT_EQ(st.limited, 2u);
    EXPECT_EQ(st.flickers, 0u);
    EXPECT_EQ(st.peak, 255);
    EXPECT_EQ(st.flicker_active, 0);
    marl_flash_guard_destroy(g);
}

TEST(FlashGuard, AlternationCountsOneFlickerAndHolds) {
    MarlFlashGuard* g = marl_flash_guard_create();
    GuardFrame f(16, 8, grey(0));
    marl_flash_guard_apply(g, f.px.data(), 16, 8, 64);
    int white_passed = 0;
    for (int i = 1; i <= 40; ++i) {
        const bool white = i % 2 == 1;
        f.fill(grey(white ? 255 : 0));
        marl_flash_guard_apply(g, f.px.data(), 16, 8, 64);
        if (white && f.at(0, 0) == grey(255)) ++white_passed;
    }
    MarlFlashGuardStats st{};
    marl_flash_guard_get_stats(g, &st);
    // The whole run of alternating frames counts as one flicker, not one per change.
    EXPECT_EQ(st.flickers, 1u);
    EXPECT_EQ(st.flicker_active, 1);
    EXPECT_EQ(white_passed, 0) << "white frames stay limited while the alternation lasts";
    // Steady white afterwards: limited (about 12 levels a frame) until it
    // comes within the limit; the hold of 45 runs down meanwhile.
    int limited_after = 0;
    for (int i = 1; i <= 45; ++i) {
        f.fill(grey(255));
        limited_after += marl_flash_guard_apply(g, f.px.data(), 16, 8, 64);
        marl_flash_guard_get_stats(g, &st);
        // Together with the check after the loop, this places the end of the hold between the 41st
        // and the 45th steady frame.
        if (i == 40) {
            EXPECT_EQ(st.flicker_active, 1);
        }
    }
    // From black to within 12 of white takes about 20 steps of 12; asking for 15 leaves room for
    // rounding and a start that is not quite black.
    EXPECT_GE(limited_after, 15);
    EXPECT_EQ(f.at(0, 0), grey(255));
    marl_flash_guard_get_stats(g, &st);
    EXPECT_EQ(st.flicker_active, 0);
    EXPECT_EQ(st.flickers, 1u);
    // After a reset the next frame is taken as it is.
    marl_flash_guard_reset(g);
    f.fill(grey(0));
    // Black straight after white is a full-range change; the 0 shows that the guard no longer
    // compares with the white frame.
    EXPECT_EQ(marl_flash_guard_apply(g, f.px.data(), 16, 8, 64), 0);
    EXPECT_EQ(f.at(0, 0), grey(0));
    marl_flash_guard_destroy(g);
}

}  // namespace
