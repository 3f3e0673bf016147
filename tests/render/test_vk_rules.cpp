// The Vulkan renderer's device-free decisions: device and present-mode
// choice, swapchain sizing, staging best fit, upload merging and wrap
// split, present fits, the copy clip, the 24-bit full-frame rule and the
// timing ring's JSON.
#include <gtest/gtest.h>

#ifndef FENNREL_NO_VULKAN

#include <string>
#include <vector>

#include "render/vk/vk_rules.h"
#include "render/vk_renderer.h"

namespace {

using namespace vkr;

DeviceCandidate dev(int32_t type, std::vector<std::pair<bool, bool>> families) {
    DeviceCandidate d{};
    d.type = type;
    d.family_count = uint32_t(families.size());
    for (size_t i = 0; i < families.size(); ++i) {
        d.graphics[i] = families[i].first;
        d.present[i] = families[i].second;
    }
    return d;
}

constexpr int32_t kIntegrated = 1, kDiscrete = 2, kCpu = 4;

TEST(VkRules, DeviceChoice) {
    {  // Two discrete GPUs: the first one.
        const DeviceCandidate d[] = {dev(kDiscrete, {{true, true}}), dev(kDiscrete, {{true, true}})};
        EXPECT_EQ(choose_device(d, 2).device, 0);
    }
    {  // An integrated GPU before a discrete one loses to it.
        const DeviceCandidate d[] = {dev(kIntegrated, {{true, true}}), dev(kDiscrete, {{false, true}, {true, true}})};
        const DeviceChoice c = choose_device(d, 2);
        EXPECT_EQ(c.device, 1);
        EXPECT_EQ(c.family, 1u);
    }
    {  // A graphics family that cannot present, and a present family without
       // graphics: no candidate.
        const DeviceCandidate d[] = {dev(kDiscrete, {{true, false}, {false, true}})};
        EXPECT_EQ(choose_device(d, 1).device, -1);
    }
    {  // lavapipe alone (a CPU device) is taken.
        const DeviceCandidate d[] = {dev(kCpu, {{true, true}})};
        EXPECT_EQ(choose_device(d, 1).device, 0);
    }
}

TEST(VkRules, PresentModeAndImageCount) {
    const int32_t fifo_only[] = {2};
    const int32_t all[] = {2, 1, 0};
    EXPECT_EQ(choose_present_mode(0, fifo_only, 1), 2);
    EXPECT_EQ(choose_present_mode(1, all, 3), 1);
    EXPECT_EQ(choose_present_mode(-1, all, 3), 1);
    EXPECT_EQ(choose_present_mode(0, all, 3), 0);
    EXPECT_EQ(choose_present_mode(1, fifo_only, 1), 2);
    EXPECT_EQ(swap_image_count(2, 0), 3u);
    EXPECT_EQ(swap_image_count(2, 2), 2u);
    EXPECT_EQ(swap_image_count(3, 8), 4u);
}

TEST(VkRules, ExtentIsClampedToTheSurface) {
    uint32_t w = 0, h = 0;
    swap_extent(800, 600, 0, 0, 1, 1, 4096, 4096, &w, &h);
    EXPECT_EQ(w, 800u);
    EXPECT_EQ(h, 600u);
    // The surface leaves the size to us: the window's pixels, within limits.
    swap_extent(0xFFFFFFFFu, 0xFFFFFFFFu, 9000, 300, 64, 64, 4096, 4096, &w, &h);
    EXPECT_EQ(w, 4096u);
    EXPECT_EQ(h, 300u);
    // A minimised window reports 0 x 0: kept 0 so that no swapchain is made.
    swap_extent(0, 0, 0, 0, 0, 0, 0, 0, &w, &h);
    EXPECT_EQ(w, 0u);
}

TEST(VkRules, StagingBestFit) {
    const uint64_t sizes[] = {4096, 1024, 1024, 65536};
    const bool exists[] = {true, true, true, true};
    bool in_use[] = {false, false, false, false};
    EXPECT_EQ(staging_best_fit(sizes, exists, in_use, 4, 1000), 1);  // smallest, lowest of equals
    in_use[1] = true;
    EXPECT_EQ(staging_best_fit(sizes, exists, in_use, 4, 1000), 2);
    EXPECT_EQ(staging_best_fit(sizes, exists, in_use, 4, 5000), 3);
    EXPECT_EQ(staging_best_fit(sizes, exists, in_use, 4, 70000), -1);
}

TEST(VkRules, UploadMerging) {
    UploadList l;
    upload_add(l, {10, 5, 19, 5}, true);
    upload_add(l, {20, 5, 20, 5}, true);  // touching on the same rows: widens
    ASSERT_EQ(l.count, 1);
    EXPECT_EQ(l.rects[0].right, 20);
    upload_add(l, {12, 5, 14, 5}, true);  // inside: nothing
    EXPECT_EQ(l.count, 1);
    upload_add(l, {10, 6, 20, 9}, true);  // same columns, touching rows: grows down
    ASSERT_EQ(l.count, 1);
    EXPECT_EQ(l.rects[0].bottom, 9);
    upload_add(l, {0, 0, 1100, 600}, true);  // clamped, and swallows the old one
    ASSERT_EQ(l.count, 1);
    EXPECT_EQ(l.rects[0].right, 1023);
    EXPECT_EQ(l.rects[0].bottom, 511);
    upload_add(l, {5, 5, 4, 5}, true);  // empty: ignored
    EXPECT_EQ(l.count, 1);

    // 64 distinct rectangles, then one more.
    UploadList full;
    for (int i = 0; i < 64; ++i) upload_add(full, {i * 4, i * 3, i * 4, i * 3}, false);
    ASSERT_EQ(full.count, 64);
    UploadList ready = full;
    EXPECT_EQ(upload_add(ready, {1000, 500, 1000, 500}, true), UpAdd::kFlushFirst);
    EXPECT_EQ(ready.count, 64);
    EXPECT_EQ(upload_add(full, {1000, 500, 1000, 500}, false), UpAdd::kQueued);
    ASSERT_EQ(full.count, 1);
    EXPECT_EQ(full.rects[0].left, 0);
    EXPECT_EQ(full.rects[0].top, 0);
    EXPECT_EQ(full.rects[0].right, 1000);
    EXPECT_EQ(full.rects[0].bottom, 500);
}

TEST(VkRules, TransferWrapSplit) {
    UploadRect r[4];
    ASSERT_EQ(upload_transfer_split(1000, 500, 100, 20, r), 4);
    const UploadRect want[4] = {{1000, 500, 1023, 511}, {0, 500, 75, 511}, {1000, 0, 1023, 7}, {0, 0, 75, 7}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(r[i].left, want[i].left) << i;
        EXPECT_EQ(r[i].top, want[i].top) << i;
        EXPECT_EQ(r[i].right, want[i].right) << i;
        EXPECT_EQ(r[i].bottom, want[i].bottom) << i;
    }
    ASSERT_EQ(upload_transfer_split(0, 0, 5000, 1, r), 1);  // capped at 1024
    EXPECT_EQ(r[0].right, 1023);
    EXPECT_EQ(upload_transfer_split(3, 3, 0, 4, r), 0);
    ASSERT_EQ(upload_transfer_split(1030, 520, 2, 2, r), 1);  // coordinates wrap
    EXPECT_EQ(r[0].left, 6);
    EXPECT_EQ(r[0].top, 8);
}

TEST(VkRules, AspectFits) {
    View v = aspect_fit(1280, 720, 4, 3);
    EXPECT_EQ(v.w, 960);
    EXPECT_EQ(v.h, 720);
    EXPECT_EQ(v.x, 160);
    v = aspect_fit(1024, 1024, 4, 3);
    EXPECT_EQ(v.w, 1024);
    EXPECT_EQ(v.h, 768);
    EXPECT_EQ(v.y, 128);
    v = aspect_fit(1280, 720, 0, 5);  // a bad aspect is 4:3
    EXPECT_EQ(v.w, 960);
    // A 320 x 200 CPU frame in 800 x 600: a band 500 high from y = 50.
    v = cpu_frame_band(aspect_fit(800, 600, 4, 3), 200, false);
    EXPECT_EQ(v.w, 800);
    EXPECT_EQ(v.h, 500);
    EXPECT_EQ(v.y, 50);
    // 224 lines and more fill the view; 223 take their share of 240.
    EXPECT_EQ(cpu_frame_band(aspect_fit(800, 600, 4, 3), 224, false).h, 600);
    EXPECT_EQ(cpu_frame_band(aspect_fit(800, 600, 4, 3), 223, false).h, 557);
    // Interlaced, the lines count both fields: 448 fill, 400 a field's share.
    EXPECT_EQ(cpu_frame_band(aspect_fit(800, 600, 4, 3), 448, true).h, 600);
    EXPECT_EQ(cpu_frame_band(aspect_fit(800, 600, 4, 3), 400, true).h, 500);
    EXPECT_EQ(cpu_frame_band(aspect_fit(800, 600, 4, 3), 400, true).y, 50);
    // 252 pixels of a 320-pixel range: 630 of 800 columns, centred; the
    // usual range and wider ones fill the view.
    v = picture_columns(aspect_fit(800, 600, 4, 3), 252, 320);
    EXPECT_EQ(v.w, 630);
    EXPECT_EQ(v.x, 85);
    EXPECT_EQ(picture_columns(aspect_fit(800, 600, 4, 3), 320, 320).w, 800);
    EXPECT_EQ(picture_columns(aspect_fit(800, 600, 4, 3), 336, 320).w, 800);
}

TEST(VkRules, CopyClipAndDisplayClamp) {
    int32_t w = 100, h = 10;
    ASSERT_TRUE(copy_clip(1000, 0, 0, 0, &w, &h));
    EXPECT_EQ(w, 24);
    w = 10, h = 50;
    ASSERT_TRUE(copy_clip(0, 0, 0, 480, &w, &h));
    EXPECT_EQ(h, 32);
    w = 0, h = 5;
    EXPECT_FALSE(copy_clip(0, 0, 0, 0, &w, &h));

    int32_t x = 900, y = -10, dw = 320, dh = 240;
    ASSERT_TRUE(clamp_display_rect(&x, &y, &dw, &dh));
    EXPECT_EQ(x, 900);
    EXPECT_EQ(y, 0);
    EXPECT_EQ(dw, 124);
    EXPECT_EQ(dh, 240);
    x = 2000, y = 0, dw = 10, dh = 10;
    ASSERT_TRUE(clamp_display_rect(&x, &y, &dw, &dh));
    EXPECT_EQ(dw, 1);
}

TEST(VkRules, Depth24FullFrame) {
    struct Case {
        int32_t x, y, w, h;
        bool full;
    };
    // A 320 x 240 24-bit display at (0, 0) is 480 words wide.
    const Case cases[] = {
        {0, 0, 480, 240, true},      // the whole frame
        {0, 0, 320, 240, true},      // a 320 x 240 transfer onto it
        {0, 0, 200, 200, false},     // small: always uploaded
        {600, 0, 300, 300, false},   // beside the display
        {0, 0, 1024, 512, false},    // the whole of VRAM is still uploaded
        {0, 100, 480, 140, true},    // half the frame's area
        {0, 0, 300, 100, false},     // neither frame-shaped nor half
    };
    for (const Case& c : cases)
        EXPECT_EQ(depth24_full_frame(c.x, c.y, c.w, c.h, 0, 0, 320, 240), c.full) << c.x << "," << c.y << " " << c.w
                                                                                  << "x" << c.h;
}

// Where each overlay lands in the swapchain image and how much of it is
// copied: the rewind strip shows the slid-up part of its rows at the bottom
// edge; images cut at the right and bottom edges; a margin-placed image in
// a window too small for it is cut to what fits.
TEST(VkRules, OverlayPlaces) {
    struct Case {
        const char* what;
        OverlayPlace got, want;
    } cases[] = {
        {"strip half slid", overlay_place_rewind(1280, 720, 640, 176, 0.5f), {320, 632, 640, 88}},
        {"strip fully up", overlay_place_rewind(1280, 720, 640, 176, 1.0f), {320, 544, 640, 176}},
        {"strip hidden", overlay_place_rewind(1280, 720, 640, 176, 0.0f), {320, 720, 640, 0}},
        {"strip in a narrow window", overlay_place_rewind(600, 400, 640, 176, 1.0f), {0, 224, 600, 176}},
        {"menu centred", overlay_place_menu(1280, 960, 640, 480), {320, 240, 640, 480}},
        {"menu in a small window", overlay_place_menu(500, 300, 640, 480), {0, 0, 500, 300}},
        {"messages", overlay_place_messages(1280, 720, 400, 50), {8, 8, 400, 50}},
        {"messages wider than the window", overlay_place_messages(300, 40, 400, 50), {8, 8, 292, 32}},
        {"volume bar", overlay_place_volume(1280, 720, 32, 240), {1240, 240, 32, 240}},
        {"volume bar taller than the window", overlay_place_volume(640, 200, 32, 240), {600, 8, 32, 192}},
        {"badge", overlay_place_badge(1280, 720, 72, 16), {1200, 8, 72, 16}},
        {"badge in a tiny window", overlay_place_badge(60, 20, 72, 16), {8, 8, 52, 12}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.got.x, c.want.x);
        EXPECT_EQ(c.got.y, c.want.y);
        EXPECT_EQ(c.got.w, c.want.w);
        EXPECT_EQ(c.got.h, c.want.h);
    }
}

TEST(VkRules, PerfJsonKeepsTheLast256) {
    vk_perf_reset_for_tests();
    for (int i = 0; i < 300; ++i) vk_perf_push_for_tests();
    std::string out(65536, '\0');
    const int32_t n = vk_perf_json(out.data(), int32_t(out.size()), 1000);
    out.resize(size_t(n));
    ASSERT_GE(out.size(), 2u);
    EXPECT_EQ(out.front(), '[');
    EXPECT_EQ(out.back(), ']');
    size_t records = 0;
    for (size_t p = out.find("{\"f\":"); p != std::string::npos; p = out.find("{\"f\":", p + 1)) ++records;
    EXPECT_EQ(records, 256u);
    EXPECT_EQ(out.compare(0, 9, "[{\"f\":44,"), 0);
    // A small buffer stops early but stays well-formed.
    std::string small(600, '\0');
    const int32_t m = vk_perf_json(small.data(), int32_t(small.size()), 1000);
    small.resize(size_t(m));
    EXPECT_EQ(small.back(), ']');
    EXPECT_LT(small.size(), 600u);
    vk_perf_reset_for_tests();
}

}  // namespace

#endif  // FENNREL_NO_VULKAN
