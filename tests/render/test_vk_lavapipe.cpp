// The Vulkan renderer on a real Vulkan device (Mesa's lavapipe under Xvfb):
// bring-up, teardown and bring-up again; VRAM drawn through Vulkan and read
// back equals what the software rasteriser draws; presents survive resizes
// and a lost swapchain. Without a display a test runs itself again under
// xvfb-run; without a Vulkan device it is skipped.
#include <gtest/gtest.h>

#ifndef FENNREL_NO_VULKAN

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "display_rerun.h"
#include "gpu/gpu_device.h"
#include "gpu/renderer_front.h"
#include "host/video/software_present.h"
#include "platform/sdl/sdl_video.h"
#include "platform/sdl/sdl_vulkan.h"
#include "render/vk/vk_device.h"
#include "render/vk_renderer.h"

namespace {

bool vk_on_a_display() {
    return fennrel_test::on_a_display({{"LSAN_OPTIONS=detect_leaks=0"}, /*skip_passes=*/true});
}

// The scene every comparison draws: fills (one wrapping at the VRAM edge),
// a transfer, a copy, untextured triangles, a rectangle and lines.
void draw_scene() {
    gr_set_draw_area(0, 0, 1023, 511);
    gr_set_draw_offset(0, 0);
    gr_set_semi_transparency(0, 0);
    gr_set_mask_bits(0, 0);
    gr_fill_rect(0, 0, 1024, 512, 0x0000);
    gr_fill_rect(16, 16, 320, 240, 0x1234);
    gr_fill_rect(1000, 500, 64, 32, 0x7C1F);
    std::vector<uint16_t> block(64 * 48);
    for (size_t i = 0; i < block.size(); ++i) block[i] = uint16_t(i * 37 & 0x7FFF);
    gr_vram_transfer_in(400, 300, 64, 48, block.data());
    gr_copy_rect(400, 300, 500, 100, 64, 48);
    gr_draw_flat_triangle(20, 20, 300, 40, 100, 220, 0x03E0);
    gr_draw_gouraud_triangle(200, 50, 0x001F, 330, 200, 0x03E0, 120, 250, 0x7C00);
    gr_draw_flat_rect(600, 20, 100, 60, 0x5555);
    gr_draw_line(10, 300, 300, 380, 0x7FFF);
    gr_draw_shaded_line(10, 400, 0x001F, 300, 330, 0x7C00);
}

// Textured drawing: a 4-bit checker texture with its palette, drawn as a
// sprite and as a triangle, and a 15-bit texture drawn raw.
void draw_textured_scene() {
    gr_set_draw_area(0, 0, 1023, 511);
    gr_fill_rect(0, 0, 1024, 512, 0x0000);
    std::vector<uint16_t> tex(16 * 64);  // 64 x 64 texels, four to a word
    for (int y = 0; y < 64; ++y)
        for (int w = 0; w < 16; ++w) {
            uint16_t word = 0;
            for (int k = 0; k < 4; ++k) word |= uint16_t((((w * 4 + k) / 8 + y / 8) & 1 ? 1 : 2) << (4 * k));
            tex[size_t(y) * 16 + size_t(w)] = word;
        }
    gr_vram_transfer_in(640, 0, 16, 64, tex.data());
    const uint16_t clut[16] = {0, 0x7C00, 0x03FF};
    gr_vram_transfer_in(640, 256, 16, 1, clut);
    std::vector<uint16_t> direct(32 * 32);
    for (size_t i = 0; i < direct.size(); ++i) direct[i] = uint16_t(0x8000 | (i * 97 & 0x7FFF));
    gr_vram_transfer_in(704, 0, 32, 32, direct.data());
    const uint16_t page4 = 10;                  // x 640, y 0, 4-bit
    const uint16_t page15 = 11 | (2 << 7);      // x 704, y 0, 15-bit
    gr_set_color_modulation(128, 128, 128, 0);
    gr_draw_textured_rect(20, 20, 64, 64, 0, 0, 640, 256, page4);
    gr_draw_textured_triangle(100, 20, 0, 0, 220, 40, 63, 0, 120, 140, 0, 63, 640, 256, page4);
    gr_set_color_modulation(128, 128, 128, 1);
    gr_draw_textured_rect(300, 20, 32, 32, 0, 0, 0, 0, page15);
}

struct Match {
    size_t close = 0, total = 0;
};

Match compare(const uint16_t* a, const uint16_t* b) {
    Match m;
    for (size_t i = 0; i < 1024u * 512u; ++i) {
        ++m.total;
        bool ok = true;
        for (int s = 0; s < 15; s += 5) {
            const int ca = (a[i] >> s) & 31, cb = (b[i] >> s) & 31;
            if (std::abs(ca - cb) > 1) ok = false;
        }
        m.close += ok ? 1 : 0;
    }
    return m;
}

class VkRender : public ::testing::Test {
protected:
    SDL_Window* window = nullptr;

    bool open(int scale) {
        if (psx_sdl_video_init() != 0) return false;
        window = psx_sdl_create_vulkan_window("vk test", 640, 480, 1);
        if (!window) return false;
        gr_set_backend(2);
        if (gr_backend() != 2) return false;
        gpu_init();
        gr_set_scale(scale);
        return vk_renderer_init_context(window) == 1;
    }

    void TearDown() override {
        vk_renderer_shutdown();
        if (window) psx_sdl_destroy_window(window);
        gr_set_backend(0);
        gpu_init();
        gr_set_scale(1);
        psx_sdl_video_quit();
    }
};

TEST_F(VkRender, InitShutdownInit) {
    if (!vk_on_a_display()) return;
    if (!open(1)) GTEST_SKIP() << "no Vulkan device";
    EXPECT_EQ(vk_renderer_ready(), 1);
    EXPECT_TRUE(vkr::g_vk.targets_ready);
    vk_renderer_shutdown();
    EXPECT_EQ(vk_renderer_ready(), 0);
    EXPECT_EQ(vkr::g_vk.device, VK_NULL_HANDLE);
    vk_renderer_shutdown();  // twice is harmless
    ASSERT_EQ(vk_renderer_init_context(window), 1);
    EXPECT_EQ(vk_renderer_ready(), 1);
}

TEST_F(VkRender, ReadBackEqualsSoftwareVram) {
    if (!vk_on_a_display()) return;
    // The software rasteriser's picture first.
    gr_set_backend(0);
    gpu_init();
    draw_scene();
    std::vector<uint16_t> want(1024 * 512);
    std::memcpy(want.data(), gpu_get_vram(), want.size() * 2);

    if (!open(1)) GTEST_SKIP() << "no Vulkan device";
    draw_scene();
    gr_sync_cpu();
    const auto* got = reinterpret_cast<const uint16_t*>(gpu_get_vram());
    const Match m = compare(got, want.data());
    EXPECT_GE(m.close * 100, m.total * 99) << m.close << " of " << m.total << " within one step";
    // The fill's wrapped corner and the copy arrived exactly.
    EXPECT_EQ(got[0 * 1024 + 0] & 0x7FFF, want[0] & 0x7FFF);
    EXPECT_EQ(got[5 * 1024 + 10], want[5 * 1024 + 10]);
    EXPECT_EQ(got[100 * 1024 + 500], want[100 * 1024 + 500]);
}

// The pause loops' blank frames (behind the save-state panel) go through
// Vulkan too: the software presenter's 2D renderer would have SDL make the
// window again under the Vulkan surface.
TEST_F(VkRender, HostBlankFramesPresentThroughVulkan) {
    if (!vk_on_a_display()) return;
    if (!open(1)) GTEST_SKIP() << "no Vulkan device";
    const uint32_t before = vkr::g_vk.presented;
    EXPECT_EQ(host_present_blank(), 1);
    EXPECT_EQ(host_present_blank(), 1);
    EXPECT_GE(vkr::g_vk.presented, before + 1);
}

TEST_F(VkRender, TexturedReadBackEqualsSoftwareVram) {
    if (!vk_on_a_display()) return;
    gr_set_backend(0);
    gpu_init();
    draw_textured_scene();
    std::vector<uint16_t> want(1024 * 512);
    std::memcpy(want.data(), gpu_get_vram(), want.size() * 2);

    if (!open(1)) GTEST_SKIP() << "no Vulkan device";
    draw_textured_scene();
    gr_sync_cpu();
    const auto* got = reinterpret_cast<const uint16_t*>(gpu_get_vram());
    const Match m = compare(got, want.data());
    size_t bad = 0;
    for (int y = 20; y < 84; ++y)
        for (int x = 20; x < 84; ++x) bad += got[y * 1024 + x] != want[y * 1024 + x];
    EXPECT_EQ(bad, 0u) << "sprite texels that differ";
    EXPECT_GE(m.close * 100, m.total * 99) << m.close << " of " << m.total << " within one step";
}

TEST_F(VkRender, PresentsSurviveResizeAndLostSwapchain) {
    if (!vk_on_a_display()) return;
    if (!open(2)) GTEST_SKIP() << "no Vulkan device";
    draw_scene();
    for (int i = 0; i < 300; ++i) {
        if (i == 100) psx_sdl_set_window_size(window, 800, 600);
        if (i == 150) vk_renderer_invalidate_swapchain();
        if (i == 200) vkr::g_vk.swapchain_lost = true;  // as after a failed re-creation
        psx_sdl_pump_events();
        EXPECT_EQ(vk_renderer_present_vram(0, 0, 320, 240, i & 1, 0), 1);
    }
    vk_renderer_present_blank();
    std::vector<uint32_t> frame(320 * 200, 0xFF336699u);
    vk_renderer_present_cpu(frame.data(), 320, 200, 0, 1);
    EXPECT_GT(vkr::g_vk.presented, 250u);
    EXPECT_FALSE(vkr::g_vk.swapchain_lost);
    EXPECT_EQ(vk_renderer_present_vram(-50, 600, 5000, 5000, 0, 0), 1);  // clamped into VRAM
}

}  // namespace

#endif  // FENNREL_NO_VULKAN
