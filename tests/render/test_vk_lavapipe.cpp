// The Vulkan renderer on a real Vulkan device (Mesa's lavapipe under Xvfb):
// bring-up, teardown and bring-up again; VRAM drawn through Vulkan and read
// back equals what the software rasteriser draws; presents survive resizes
// and a lost swapchain. Without a display a test runs itself again under
// xvfb-run; without a Vulkan device it is skipped.
#include <gtest/gtest.h>

#ifndef FENNREL_NO_VULKAN

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "display_rerun.h"
#include "gpu/gpu_device.h"
#include "gpu/renderer_front.h"
#include "host/video/software_present.h"
#include "platform/host_frame_services.h"
#include "platform/sdl/sdl_video.h"
#include "platform/sdl/sdl_vulkan.h"
#include "render/vk/vk_device.h"
#include "render/vk/vk_internal.h"
#include "render/vk_renderer.h"
#include "vk_fixture.h"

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

// VRAM as the software rasteriser leaves it after `scene`.
std::vector<uint16_t> software_vram(const std::function<void()>& scene) {
    gr_set_backend(0);
    gpu_init();
    scene();
    std::vector<uint16_t> vram(1024 * 512);
    std::memcpy(vram.data(), gpu_get_vram(), vram.size() * 2);
    return vram;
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

// Textures transferred in, then an untextured triangle (its flush takes
// the queued transfers to the GPU first), then a sprite sampling them.
void draw_upload_scene(int staging_refusals) {
    gr_set_draw_area(0, 0, 1023, 511);
    gr_set_draw_offset(0, 0);
    std::vector<uint16_t> tex(16 * 64);
    for (size_t i = 0; i < tex.size(); ++i) tex[i] = uint16_t(0x1111u * (i % 3 + 1) + i / 16);
    gr_vram_transfer_in(640, 0, 16, 64, tex.data());
    const uint16_t clut[16] = {0, 0x7C00, 0x03FF, 0x7FE0, 0x001F, 0x03E0, 0x4210};
    gr_vram_transfer_in(640, 256, 16, 1, clut);
    vkr::g_staging_refusals = staging_refusals;
    gr_draw_flat_triangle(20, 300, 200, 320, 60, 420, 0x03E0);
    gr_set_color_modulation(128, 128, 128, 0);
    gr_draw_textured_rect(20, 20, 64, 64, 0, 0, 640, 256, 10);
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

class VkRender : public VkWindowTest {};

// The front is offered the Vulkan table only while the renderer runs: before
// and after, asking for Vulkan falls back as on a machine without it.
TEST_F(VkRender, TableOfferedOnlyWhileTheRendererRuns) {
    if (!vk_on_a_display()) return;
    EXPECT_EQ(vk_backend_get(), nullptr);
    gr_set_backend(2);
    EXPECT_NE(gr_backend(), 2);
    if (!open(1)) GTEST_SKIP() << "no Vulkan device";
    ASSERT_NE(vk_backend_get(), nullptr);
    EXPECT_EQ(gr_active_table(), vk_backend_get());
    vk_renderer_shutdown();
    EXPECT_EQ(vk_backend_get(), nullptr);
    gr_set_backend(2);
    EXPECT_NE(gr_backend(), 2);
}

// Transfers queued while no staging memory can be had reach the GPU copies
// (the sprite samples them): after a GPU sync frees staging buffers, or at a
// later flush when even then none could be had.
TEST_F(VkRender, UploadsWithoutStagingMemoryAreRetriedNotLost) {
    if (!vk_on_a_display()) return;
    std::vector<uint16_t> want = software_vram([&] { draw_upload_scene(0); });
    if (!open(1)) GTEST_SKIP() << "no Vulkan device";
    vk_renderer_shutdown();
    struct Case {
        int refusals;
        const char* what;
    } cases[] = {{1, "one refusal: the sync frees memory and the retry stages"},
                 {2, "refused again after the sync: kept for the next flush"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        gr_set_backend(0);
        gpu_init();
        uint16_t* vram = reinterpret_cast<uint16_t*>(gpu_get_vram());
        vk_renderer_prepare(vram, 1);
        ASSERT_EQ(vk_renderer_init_context(window), 1);
        gr_set_backend(2);
        gr_init(vram);
        draw_upload_scene(c.refusals);
        gr_sync_cpu();
        EXPECT_EQ(vkr::g_staging_refusals, 0);
        const auto* got = reinterpret_cast<const uint16_t*>(gpu_get_vram());
        size_t bad = 0;
        for (int y = 20; y < 84; ++y)
            for (int x = 20; x < 84; ++x) bad += got[y * 1024 + x] != want[size_t(y) * 1024 + size_t(x)];
        EXPECT_EQ(bad, 0u) << "sprite texels that differ";
        vkr::g_staging_refusals = 0;
        vk_renderer_shutdown();
    }
}

// Alternating textured and untextured primitives draw in one VRAM render
// pass (only the pipeline changes), and still equal the software picture.
TEST_F(VkRender, AlternatingBatchesShareOneRenderPass) {
    if (!vk_on_a_display()) return;
    auto scene = [] {
        gr_set_draw_area(0, 0, 1023, 511);
        gr_set_draw_offset(0, 0);
        std::vector<uint16_t> tex(16 * 64);
        for (size_t i = 0; i < tex.size(); ++i) tex[i] = uint16_t(0x1234u + i * 7);
        gr_vram_transfer_in(640, 0, 16, 64, tex.data());
        const uint16_t clut[16] = {0x0421, 0x7C00, 0x03FF, 0x7FE0, 0x001F, 0x03E0, 0x4210, 0x2108};
        gr_vram_transfer_in(640, 256, 16, 1, clut);
        gr_set_color_modulation(128, 128, 128, 0);
        for (int i = 0; i < 10; ++i) {
            const int x = 20 + i * 40;
            gr_draw_flat_triangle(x, 100, x + 30, 110, x + 10, 140, uint16_t(0x0421 * (i + 1)));
            gr_draw_textured_triangle(x, 150, 0, 0, x + 30, 160, 31, 0, x + 5, 190, 0, 31, 640, 256, 10);
        }
    };
    std::vector<uint16_t> want = software_vram(scene);
    if (!open(1)) GTEST_SKIP() << "no Vulkan device";
    vkr::vk_gpu_sync_internal();
    const uint32_t passes = vkr::g_vk.vram_passes;
    scene();
    vkr::flush_tex_batch();
    vkr::flush_geometry();
    EXPECT_EQ(vkr::g_vk.vram_passes - passes, 1u);
    gr_sync_cpu();
    const Match m = compare(reinterpret_cast<const uint16_t*>(gpu_get_vram()), want.data());
    EXPECT_GE(m.close * 100, m.total * 99) << m.close << " of " << m.total << " within one step";
}

// Widescreen surfaces through the renderer front: a target's surface takes
// its primitives shifted by the side margin, a flat rectangle over the whole
// unwidened picture spans the margins too, margin clears touch only the
// margins, the present shows the surface, and a width of 0 releases it.
TEST_F(VkRender, WidescreenSurfacesDrawClearAndPresent) {
    if (!vk_on_a_display()) return;
    if (!open(2)) GTEST_SKIP() << "no Vulkan device";
    gr_set_draw_area(0, 0, 1023, 511);
    gr_set_draw_offset(0, 0);
    gr_set_semi_transparency(0, 0);
    gr_set_mask_bits(0, 0);
    EXPECT_EQ(gr_wide_supported(), 1);
    gr_wide_configure(424, 52);
    gr_wide_set_target(0);
    EXPECT_EQ(vk_renderer_present_wide(0, 0, 240, 0), 1);
    EXPECT_EQ(vk_renderer_present_wide(320, 0, 240, 0), 0) << "no surface for another target";

    const int s = 2, W = 424 * s;
    std::vector<uint32_t> px(size_t(W) * 512 * s);
    // A surface pixel (native coordinates) as a 15-bit BGR colour.
    auto at = [&](int x, int y) {
        const uint32_t p = px[size_t(y * s) * size_t(W) + size_t(x * s)];
        return uint32_t(((p >> 19) & 31) | ((p >> 11) & 31) << 5 | ((p >> 3) & 31) << 10);
    };
    auto read = [&] { return gr_render_wide_display(px.data(), W * 4, 0, 0, 512); };

    gr_draw_flat_rect(0, 0, 320, 240, 0x7C00);  // the whole picture: margins too
    gr_draw_flat_rect(100, 100, 20, 20, 0x001F);
    ASSERT_EQ(read(), W * 512 * s);
    EXPECT_EQ(at(2, 10), 0x7C00u) << "the full-width rectangle reaches the left margin";
    EXPECT_EQ(at(420, 10), 0x7C00u) << "and the right one";
    EXPECT_EQ(at(52 + 110, 110), 0x001Fu) << "primitives land shifted by the margin";
    EXPECT_EQ(at(110, 110), 0x7C00u);
    EXPECT_EQ(at(0, 300), 0u) << "below the rectangle the surface is still clear";

    gr_wide_clear_margins(0, 0, 240, 0x03E0, 3);
    ASSERT_EQ(read(), W * 512 * s);
    EXPECT_EQ(at(10, 50), 0x03E0u);
    EXPECT_EQ(at(400, 50), 0x03E0u);
    EXPECT_EQ(at(52 + 110, 110), 0x001Fu) << "the centre is kept";
    gr_wide_clear(0, 0, 240, 0x0000);
    ASSERT_EQ(read(), W * 512 * s);
    EXPECT_EQ(at(52 + 110, 110), 0u);

    // VRAM itself holds only the unwidened picture.
    gr_sync_cpu();
    const auto* vram = reinterpret_cast<const uint16_t*>(gpu_get_vram());
    EXPECT_EQ(vram[110 * 1024 + 110] & 0x7FFF, 0x001F);

    gr_wide_configure(0, 0);
    EXPECT_EQ(vk_renderer_present_wide(0, 0, 240, 0), 0);
    EXPECT_EQ(read(), 0);
}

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
    std::vector<uint16_t> want = software_vram(draw_scene);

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
// At 4x the scaled VRAM image itself (taken through a staging buffer) holds
// the software picture: each native pixel's 4 x 4 block, brought back to 5
// bits, within one step of the software VRAM for nearly every pixel.
TEST_F(VkRender, ScaledVramAtFourTimesMatchesSoftware) {
    if (!vk_on_a_display()) return;
    std::vector<uint16_t> want = software_vram(draw_scene);
    if (!open(4)) GTEST_SKIP() << "no Vulkan device";
    draw_scene();
    std::vector<uint8_t> rgba;
    ASSERT_TRUE(vkr::read_scaled_vram(&rgba));
    ASSERT_EQ(rgba.size(), size_t(4096) * 2048 * 4);
    size_t close = 0;
    double diff = 0;
    for (size_t y = 0; y < 512; ++y)
        for (size_t x = 0; x < 1024; ++x) {
            bool ok = true;
            for (int c = 0; c < 3; ++c) {
                int sum = 0;
                for (size_t by = 0; by < 4; ++by)
                    for (size_t bx = 0; bx < 4; ++bx) sum += rgba[((y * 4 + by) * 4096 + x * 4 + bx) * 4 + size_t(c)];
                const int got = std::min(31, (sum / 16 + 4) >> 3), exp = (want[y * 1024 + x] >> (5 * c)) & 31;
                diff += std::abs(got - exp);
                ok = ok && std::abs(got - exp) <= 1;
            }
            close += ok;
        }
    const double mean = diff / (1024.0 * 512.0 * 3.0);
    EXPECT_GE(close * 100, size_t(1024 * 512) * 98) << close << " pixels within one step";
    EXPECT_LE(mean, 1.0);
}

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
    std::vector<uint16_t> want = software_vram(draw_textured_scene);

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

// An overlay layer that is always shown (a faint red wash), so that every
// present blends it through the presenter's buffers.
int layer_shown() { return 1; }
void layer_compose(uint32_t* layer, int width, int height) {
    std::fill(layer, layer + size_t(width) * size_t(height), 0x20FF0000u);
}
void layer_done() {}

// A 5-bit colour channel of the scaled VRAM image at a native pixel (the
// top-left sample of its block).
int scaled_channel(const std::vector<uint8_t>& rgba, int scale, int x, int y, int c) {
    const size_t at = (size_t(y * scale) * size_t(1024 * scale) + size_t(x * scale)) * 4 + size_t(c);
    return std::min(31, (rgba[at] + 4) >> 3);
}

// The internal scale changed while the game runs: what was drawn is kept
// (the CPU copy and the scaled image hold it), drawing afterwards lands at
// the new scale, presents with the overlay layer go on, and a scale beyond
// the renderer's 4x is drawn at 4x.
TEST_F(VkRender, LiveRescaleKeepsThePictureAndDrawsAtTheNewScale) {
    if (!vk_on_a_display()) return;
    std::vector<uint16_t> want = software_vram(draw_scene);
    if (!open(1)) GTEST_SKIP() << "no Vulkan device";
    static const PsxHostOsdLayer kLayer = {layer_shown, layer_compose, layer_done, {}, nullptr};
    psx_host_set_osd_layer(&kLayer);
    EXPECT_EQ(vk_renderer_internal_scale_live_capable(), 1);
    draw_scene();
    ASSERT_EQ(vk_renderer_present_vram(0, 0, 320, 240, 0, 0), 1);

    ASSERT_EQ(vk_renderer_set_internal_scale_live(3), 3);
    EXPECT_EQ(gr_scale(), 3);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(vk_renderer_present_vram(0, 0, 320, 240, i & 1, 0), 1);
    gr_set_draw_area(0, 0, 1023, 511);
    gr_draw_flat_rect(800, 400, 16, 16, 0x001F);
    std::vector<uint8_t> rgba;
    ASSERT_TRUE(vkr::read_scaled_vram(&rgba));
    ASSERT_EQ(rgba.size(), size_t(3072) * 1536 * 4);
    // The rectangle drawn at 1x (0x5555), carried into the new image.
    EXPECT_NEAR(scaled_channel(rgba, 3, 650, 50, 0), 21, 1);
    EXPECT_NEAR(scaled_channel(rgba, 3, 650, 50, 1), 10, 1);
    // The one drawn after the change, at 3x: every sample of its block.
    for (int sub = 0; sub < 3; ++sub) {
        const size_t at = (size_t(405 * 3 + sub) * 3072 + size_t(805 * 3 + sub)) * 4;
        EXPECT_GE(rgba[at], 0xF0) << "red at sample " << sub;
        EXPECT_LE(rgba[at + 2], 0x08) << "no blue at sample " << sub;
    }
    gr_sync_cpu();
    for (int y = 400; y < 416; ++y)
        for (int x = 800; x < 816; ++x) want[size_t(y) * 1024 + size_t(x)] = 0x001F;
    const Match m = compare(reinterpret_cast<const uint16_t*>(gpu_get_vram()), want.data());
    EXPECT_GE(m.close * 100, m.total * 99) << m.close << " of " << m.total << " within one step";

    EXPECT_EQ(vk_renderer_set_internal_scale_live(8), 4) << "the renderer's most";
    EXPECT_EQ(gr_scale(), 4);
    EXPECT_EQ(vk_renderer_present_vram(0, 0, 320, 240, 0, 0), 1);
    EXPECT_EQ(vk_renderer_set_internal_scale_live(1), 1);
    EXPECT_EQ(vk_renderer_present_vram(0, 0, 320, 240, 0, 0), 1);
    vk_renderer_shutdown();
    EXPECT_EQ(vk_renderer_internal_scale_live_capable(), 0);
    EXPECT_EQ(vk_renderer_set_internal_scale_live(2), 0) << "nothing to rescale without the renderer";
}

}  // namespace

#endif  // FENNREL_NO_VULKAN
